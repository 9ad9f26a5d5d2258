// The handles both engines keep, their one-at-a-time operations and closing.

#include <algorithm>
#include <atomic>

#include "connection/enginecore.h"

#include "connection/engine_internal.h"

namespace inet {

namespace {
// Ids start at 1 and are not reused, so takeFromLoan() can tell an engine's own loan from
// another's by comparing the owner id. Atomic, so engines made on different threads still get
// different ids.
std::atomic<std::uint64_t> g_nextEngineId{1};
}

EngineCore::EngineCore(HINTERNET tag) : m_id(g_nextEngineId++), m_tag(tag)
{
    m_sinceHook.start();
}

EngineCore::~EngineCore() = default;

// A handle is the counter with the tag's bits set. The loop skips a counter of zero and handles
// still open, which matters once the counter has wrapped. With a tag of 0x80000000 and m_next at
// 0x7FFFFFFF, the handle is 0xFFFFFFFF, the counter wraps to 0, and the next handle is 0x80000001
// if that is free.
HINTERNET EngineCore::add(std::unique_ptr<HandleObject> object)
{
    while ((m_next & ~m_tag) == 0 || m_handles.count(m_next | m_tag))
        m_next = (m_next + 1) & ~m_tag;
    const HINTERNET h = m_next | m_tag;
    m_next = (m_next + 1) & ~m_tag;
    m_handles.emplace(h, std::move(object));
    return h;
}

// Only raises a flag for the running operation. Op clears it at both ends, so a stop cannot carry
// over into the next operation.
bool EngineCore::stop()
{
    if (m_depth == 0)
        return false;
    m_stop = true;
    return true;
}

qint64 EngineCore::busyMs() const
{
    return m_depth > 0 && m_opClock.isValid() ? m_opClock.elapsed() : -1;
}

void EngineCore::fail(EngineConnection& c, Cause cause, const QString& text)
{
    c.failure = {cause, text};
}

// Clears the last failure first, so what is recorded afterwards belongs to this request.
bool EngineCore::takesRequests(EngineConnection& c)
{
    c.failure = {};
    if (c.lent) {
        // Set when the borrowed connection is destroyed still holding its loan; putBack() moves
        // the loan out first.
        if (!c.loan->dropped) {
            fail(c, Cause::Busy, QString::fromLatin1(kBusyText));
            return false;
        }
        // Closed where it was lent: lost, as if the server had closed it.
        // The stand-in holds nothing of the protocol's to end.
        c.lent = false;
        // A loan without `lent` marks a borrowed connection, so it goes together with the flag.
        c.loan.reset();
        if (!c.lost) {
            c.lost = true;
            c.lostBy = {Cause::Closed, QStringLiteral("The connection was closed while it was lent")};
        }
    }
    if (c.lost)
        return false;  // its cause is why it was lost
    if (c.file != 0) {
        fail(c, Cause::Busy, QStringLiteral("A file transfer holds the connection"));
        return false;
    }
    return true;
}

bool EngineCore::lendable(EngineConnection& c)
{
    if (c.loan) {
        fail(c, Cause::Busy, QStringLiteral("A borrowed connection cannot be lent on"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Closing

bool EngineCore::close(HINTERNET handle)
{
    if (m_depth > 0) {
        // From inside the wait hook: done once the running operation returns.
        const auto it = m_handles.find(handle);
        if (handle == 0 || it == m_handles.end())
            return false;
        // Op's destructor runs the queue once the depth is back to 0.
        m_pendingClose.push_back(handle);
        if (std::find(m_busy.begin(), m_busy.end(), handle) != m_busy.end())
            m_cancel = true;
        // A file's result comes from endFile(), which has not run yet, so a queued file close
        // reports false.
        return it->second->kind != HandleObject::Kind::File;
    }
    Op op(*this, {handle});
    bool result = false;
    closeNow(handle, &result);
    return result;
}

// Needs a running Op. Owned handles are closed before their owner's entry is erased, so a file can
// still find its connection.
void EngineCore::closeNow(HINTERNET handle, bool* result)
{
    const auto it = m_handles.find(handle);
    if (handle == 0 || it == m_handles.end()) {
        *result = false;
        return;
    }
    *result = true;
    HandleObject& o = *it->second;
    switch (o.kind) {
    case HandleObject::Kind::Session: {
        bool ignored;
        // Iterates over a copied list, as each closeNow() erases from m_handles.
        for (HINTERNET h : connectionsOf(handle))
            closeNow(h, &ignored);
        break;
    }
    case HandleObject::Kind::Connection:
        closeChildren(handle);
        endConnection(static_cast<EngineConnection&>(o));
        break;
    case HandleObject::Kind::Find:
        break;
    case HandleObject::Kind::File: {
        auto& f = static_cast<ConnectionChild&>(o);
        *result = endFile(f);
        if (EngineConnection* c = lookup<EngineConnection>(f.connection); c && c->file == handle)
            c->file = 0;
        break;
    }
    }
    m_handles.erase(handle);
    // Found again from the handles still there, should the operation wait on.
    m_running = nullptr;
}

// Null for an Internet handle: only connections, and listings or files through theirs, lead to
// settings here.
ConnectionSettings* EngineCore::heldSettings(HINTERNET handle)
{
    const auto it = m_handles.find(handle);
    if (handle == 0 || it == m_handles.end())
        return nullptr;
    HandleObject* o = it->second.get();
    if (o->kind == HandleObject::Kind::Find || o->kind == HandleObject::Kind::File)
        o = lookup<EngineConnection>(static_cast<ConnectionChild*>(o)->connection);
    return o && o->kind == HandleObject::Kind::Connection ? &static_cast<EngineConnection*>(o)->settings : nullptr;
}

void EngineCore::forEachConnectionOf(HINTERNET hOpen, const std::function<void(ConnectionSettings&)>& f)
{
    for (HINTERNET h : connectionsOf(hOpen))
        f(lookup<EngineConnection>(h)->settings);
}

const ConnectionSettings& EngineCore::running()
{
    if (m_running)
        return *m_running;
    // The first busy handle that leads to a connection decides. The defaults are not cached, so a
    // handle added later by uses() is still found.
    for (HINTERNET h : m_busy)
        if (const ConnectionSettings* s = heldSettings(h))
            return *(m_running = s);
    static const ConnectionSettings defaults;
    return defaults;
}

void EngineCore::callWaitHook()
{
    // Runs a copy, so the hook may replace the settings' function while it executes.
    if (const std::function<void()> hook = running().waitHook)
        hook();
}

void EngineCore::closeOwnedBy(HINTERNET hOpen)
{
    for (HINTERNET h : connectionsOf(hOpen))
        close(h);
}

void EngineCore::closeChildren(HINTERNET hConnection)
{
    std::vector<HINTERNET> children;
    for (const auto& [h, o] : m_handles)
        if ((o->kind == HandleObject::Kind::Find || o->kind == HandleObject::Kind::File)
            && static_cast<const ConnectionChild*>(o.get())->connection == hConnection)
            children.push_back(h);
    bool ignored;
    for (HINTERNET h : children)
        closeNow(h, &ignored);
}

std::vector<HINTERNET> EngineCore::connectionsOf(HINTERNET hOpen) const
{
    std::vector<HINTERNET> owned;
    for (const auto& [h, o] : m_handles)
        if (o->kind == HandleObject::Kind::Connection
            && static_cast<const EngineConnection*>(o.get())->session == hOpen)
            owned.push_back(h);
    return owned;
}

void EngineCore::runPendingCloses()
{
    while (m_depth == 0 && !m_pendingClose.empty()) {
        const HINTERNET h = m_pendingClose.front();
        // Removed before closing, because close() ends its own Op, which drains this queue again.
        m_pendingClose.erase(m_pendingClose.begin());
        close(h);
    }
}

}  // namespace inet
