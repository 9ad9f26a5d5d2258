/*
 * Keeps the state that a run's connections share across their threads, under one mutex. One
 * condition variable serves two kinds of waiter, callers queued in inTurn() and those in
 * settledGrants(), so changes wake all of them and each tests its own condition again.
 */
#include "transfer/runshare.h"

#include <chrono>
#include <utility>

namespace transfer {

int RunShare::nextNumber()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_number;
}

void RunShare::inTurn(const std::function<void()>& turn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The first caller draws 0, equal to m_serving, and goes at once; the next draws 1 and waits
    // until that turn has ended.
    const std::uint64_t ticket = m_nextTicket++;
    m_changed.wait(lock, [&] { return m_serving == ticket; });
    // The turn runs unlocked so that it may call remembered() or remember(), which take this same
    // mutex. It must not call inTurn() itself: the inner ticket would wait for the outer turn to
    // end.
    lock.unlock();
    // The next in line goes on however this turn ends.
    struct Next {
        RunShare* s;
        ~Next()
        {
            std::lock_guard<std::mutex> l(s->m_mutex);
            ++s->m_serving;
            s->m_changed.notify_all();
        }
    } next{this};
    turn();
}

std::optional<OverwriteQuestion::Answer> RunShare::remembered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rest;
}

void RunShare::remember(std::optional<OverwriteQuestion::Answer> a)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rest = a;
}

void RunShare::connecting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connecting;
}

void RunShare::connected(bool granted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_connecting;
    m_granted += granted ? 1 : 0;
    m_changed.notify_all();
}

void RunShare::granted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_granted;
    m_changed.notify_all();
}

void RunShare::closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_granted > 0)
        --m_granted;
}

int RunShare::settledGrants(const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Nothing signals a change in `stop`, so it is asked again at least every 50 ms or so. It runs
    // with the mutex held and must not call back into the locking methods.
    while (m_connecting > 0 && !stop())
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    return m_granted;
}

bool RunShare::claimFallback()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !std::exchange(m_fallbackClaimed, true);
}

bool RunShare::claimCancelBox()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !std::exchange(m_cancelBoxClaimed, true);
}

bool RunShare::metOtherHostKey(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherHostKeys.push_back(connection);
    return m_otherHostKeys.size() == 1;
}

std::vector<int> RunShare::otherHostKeys() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_otherHostKeys;
}

}  // namespace transfer
