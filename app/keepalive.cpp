#include "app/keepalive.h"

#include <QRandomGenerator>
#include <algorithm>

#include "platform/clock.h"

int KeepAlive::intervalMs(const Timing& t, std::uint32_t r)
{
    const int lo = std::max(0, std::min(t.minMs, t.maxMs));
    const int hi = std::max(lo, std::max(t.minMs, t.maxMs));
    return lo + int(r % std::uint32_t(hi - lo + 1));
}

KeepAlive::KeepAlive(std::function<bool()> mayBeat, std::function<void()> beat, std::function<bool()> on,
                     QObject* parent, Timing timing)
    : QObject(parent), m_mayBeat(std::move(mayBeat)), m_beat(std::move(beat)), m_on(std::move(on)), m_timing(timing)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { due(); });
}

void KeepAlive::used()
{
    m_lastUse = Clock::instance().tickCount();
    schedule();
}

void KeepAlive::stop() { m_timer.stop(); }

void KeepAlive::schedule()
{
    m_timer.start(intervalMs(m_timing, QRandomGenerator::global()->generate()));
}

void KeepAlive::due()
{
    // Ticks wrap modulo 2^32; the difference does not.
    const std::uint32_t idle = Clock::instance().tickCount() - m_lastUse;
    if (idle >= std::uint32_t(std::max(0, m_timing.forMs)))
        return;  // an hour unused: the server may let it go
    if (m_on() && m_mayBeat()) {
        ++m_beats;
        m_beat();
    }
    schedule();
}
