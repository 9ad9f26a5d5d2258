// The engine's handles, its waits on the network and closing.

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>

#include "connection/ftpengine.h"

#include "connection/engine_internal.h"

namespace inet {

namespace {
std::atomic<std::uint64_t> g_nextEngineId{1};
}

FtpEngine::FtpEngine() : m_id(g_nextEngineId++)
{
    m_sinceHook.start();
}

FtpEngine::~FtpEngine() = default;

FtpEngine& FtpEngine::instance()
{
    // Each thread has an engine of its own: its handles, sockets and hooks
    // are that thread's alone, and it is destroyed on that thread's exit.
    static thread_local FtpEngine engine;
    return engine;
}

EngineSettings settings()
{
    const FtpEngine& e = FtpEngine::instance();
    return {e.timeouts(), e.limits(), e.tlsProtocol(), e.protocolHook()};
}

void applySettings(const EngineSettings& s)
{
    FtpEngine& e = FtpEngine::instance();
    e.setTimeouts(s.timeouts);
    e.setLimits(s.limits);
    e.setTlsProtocol(s.tlsProtocol);
    e.setProtocolHook(s.protocolHook);
}

void setLimits(const Limits& l)
{
    FtpEngine::instance().setLimits(l);
}

Limits limits()
{
    return FtpEngine::instance().limits();
}

HINTERNET FtpEngine::add(std::unique_ptr<Object> object)
{
    while (m_next == 0 || m_handles.count(m_next))
        ++m_next;
    const HINTERNET h = m_next++;
    m_handles.emplace(h, std::move(object));
    return h;
}

// The connection a request goes over, or null when the request must fail at
// once: unknown handle, lost connection, a file open on it, or a call from
// inside the wait hook.
FtpEngine::Connection* FtpEngine::usableConnection(Op& op, HINTERNET hConnection)
{
    // A call from inside the wait hook leaves the running request's record
    // alone.
    Connection* c = op.ok() ? lookup<Connection>(hConnection) : nullptr;
    if (!c)
        return nullptr;
    c->reply.clear();
    c->failure = {};
    if (c->lent) {
        if (!c->loan->dropped) {
            fail(*c, Cause::Busy, QString::fromLatin1(kBusyText));
            return nullptr;
        }
        // Closed where it was lent: lost, as if the server had closed it.
        c->lent = false;
        c->loan.reset();
        markLost(*c, Cause::Closed, QStringLiteral("The connection was closed while it was lent"));
    }
    if (c->lost)
        return nullptr;  // its cause is why it was lost
    if (c->file != 0) {
        fail(*c, Cause::Busy, QStringLiteral("A file transfer holds the connection"));
        return nullptr;
    }
    op.uses(c->session);
    return c;
}

void FtpEngine::fail(Connection& c, Cause cause, const QString& text)
{
    c.failure = {cause, text};
}

LastFailure FtpEngine::lastFailureOf(const Connection& c)
{
    Failure why;
    if (c.failure.cause != Cause::None)
        why = c.failure;
    else if (c.lost)
        why = c.lostBy;
    else if (!c.reply.isEmpty())
        why = {Cause::Reply, c.reply};
    // A server may quote what it was sent; the password never leaves here.
    return {why.cause, withoutSecrets(why.text, c.secrets), c.lost};
}

LastFailure FtpEngine::lastFailure(HINTERNET handle)
{
    if (const Session* s = lookup<Session>(handle))
        return {s->failure.cause, s->failure.text, false, s->failure.tooMany, s->failure.silent, s->failure.asks};
    if (const FileTransfer* f = lookup<FileTransfer>(handle))
        handle = f->connection;
    if (const Connection* c = lookup<Connection>(handle))
        return lastFailureOf(*c);
    return {Cause::Invalid, QStringLiteral("Not connected"), true};
}

bool FtpEngine::isSession(HINTERNET hOpen)
{
    return lookup<Session>(hOpen) != nullptr;
}

void FtpEngine::setConnectFailure(HINTERNET hOpen, Cause cause, const QString& text, bool tooManyConnections,
                                  bool asksTheUser)
{
    if (Session* s = lookup<Session>(hOpen))
        s->failure = {cause, text, tooManyConnections, false, asksTheUser};
}

bool FtpEngine::stop()
{
    if (m_depth == 0)
        return false;
    m_stop = true;
    return true;
}

qint64 FtpEngine::busyMs() const
{
    return m_depth > 0 && m_opClock.isValid() ? m_opClock.elapsed() : -1;
}

// ---------------------------------------------------------------------------
// Waiting

void FtpEngine::callHook()
{
    if (m_hook)
        m_hook();
}

FtpEngine::Wait FtpEngine::waitLoop(int limitMs, const std::function<bool()>& ready,
                                    const std::function<void(int)>& slice,
                                    const std::function<bool()>& gone)
{
    QDeadlineTimer deadline(std::max(0, limitMs));
    for (;;) {
        if (ready())
            return Wait::Ready;
        if (gone())
            return Wait::Closed;
        if (m_cancel || (m_stop && !m_ending))
            return Wait::Cancelled;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Wait::Timeout;
        // The hook's clock runs across waits, so a long operation made of
        // many short waits (a big listing) still calls it in time.
        const qint64 toHook = std::max<qint64>(1, kSliceMs - m_sinceHook.elapsed());
        slice(int(std::min(left, toHook)));
        if (m_sinceHook.elapsed() >= kHookEveryMs) {
            callHook();
            m_sinceHook.restart();
        }
    }
}

FtpEngine::Wait FtpEngine::waitReadable(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.bytesAvailable() > 0; },
        [&](int ms) { s.waitForReadyRead(ms); },
        [&] { return s.state() != QAbstractSocket::ConnectedState || s.property(kTlsClosed).toBool(); });
}

FtpEngine::Wait FtpEngine::waitWritten(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.bytesToWrite() == 0; },
        [&](int ms) { s.waitForBytesWritten(ms); },
        [&] { return s.state() != QAbstractSocket::ConnectedState; });
}

FtpEngine::Wait FtpEngine::waitDisconnected(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.state() == QAbstractSocket::UnconnectedState; },
        [&](int ms) { s.waitForDisconnected(ms); }, [] { return false; });
}

// ---------------------------------------------------------------------------
// Closing

bool FtpEngine::close(HINTERNET handle)
{
    if (m_depth > 0) {
        // From inside the wait hook: done once the running operation returns.
        const auto it = m_handles.find(handle);
        if (handle == 0 || it == m_handles.end())
            return false;
        m_pendingClose.push_back(handle);
        if (std::find(m_busy.begin(), m_busy.end(), handle) != m_busy.end())
            m_cancel = true;
        return it->second->kind != Object::Kind::File;
    }
    Op op(*this, {handle});
    bool result = false;
    closeNow(handle, &result);
    return result;
}

void FtpEngine::closeNow(HINTERNET handle, bool* result)
{
    const auto it = m_handles.find(handle);
    if (handle == 0 || it == m_handles.end()) {
        *result = false;
        return;
    }
    *result = true;
    switch (it->second->kind) {
    case Object::Kind::Session: {
        std::vector<HINTERNET> children;
        for (const auto& [h, o] : m_handles)
            if (o->kind == Object::Kind::Connection && static_cast<Connection*>(o.get())->session == handle)
                children.push_back(h);
        bool ignored;
        for (HINTERNET h : children)
            closeNow(h, &ignored);
        break;
    }
    case Object::Kind::Connection: {
        closeChildren(handle);
        // A lent connection's stand-in has no socket: the connection is
        // closed when it comes back (restore()).
        if (auto* c = static_cast<Connection*>(it->second.get()); !c->lent)
            quit(*c);
        break;
    }
    case Object::Kind::Find:
        break;
    case Object::Kind::File: {
        auto* f = static_cast<FileTransfer*>(it->second.get());
        *result = finishFile(*f);
        if (Connection* c = lookup<Connection>(f->connection); c && c->file == handle)
            c->file = 0;
        break;
    }
    }
    m_handles.erase(handle);
}

void FtpEngine::closeChildren(HINTERNET hConnection)
{
    std::vector<HINTERNET> children;
    for (const auto& [h, o] : m_handles)
        if ((o->kind == Object::Kind::Find && static_cast<FindList*>(o.get())->connection == hConnection)
            || (o->kind == Object::Kind::File && static_cast<FileTransfer*>(o.get())->connection == hConnection))
            children.push_back(h);
    bool ignored;
    for (HINTERNET h : children)
        closeNow(h, &ignored);
}

void FtpEngine::quit(Connection& c)
{
    if (!c.lost) {
        Reply r;
        if (send(c, "QUIT"))
            readReply(c, r, std::min(kQuitMs, m_timeouts.replyMs));
    }
    if (c.ctl)
        c.ctl->abort();
}

void FtpEngine::runPendingCloses()
{
    while (m_depth == 0 && !m_pendingClose.empty()) {
        const HINTERNET h = m_pendingClose.front();
        m_pendingClose.erase(m_pendingClose.begin());
        close(h);
    }
}

}  // namespace inet
