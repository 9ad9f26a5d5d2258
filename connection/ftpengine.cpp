// The engine's handles, its waits on the network and closing.

#include <QDeadlineTimer>

#include <algorithm>

#include "connection/ftpengine.h"

#include "connection/engine_internal.h"

namespace inet {

FtpEngine::FtpEngine() : EngineCore(0) {}

FtpEngine::~FtpEngine() = default;

FtpEngine& FtpEngine::instance()
{
    // Each thread has an engine of its own: its handles, sockets and hooks
    // are that thread's alone, and it is destroyed on that thread's exit.
    static thread_local FtpEngine engine;
    return engine;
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
    if (!takesRequests(*c))
        return nullptr;
    op.uses(c->session);
    return c;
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
    // The server's words in it were masked and escaped as they came.
    return {why.cause, why.text, c.lost};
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

ConnectionSettings* FtpEngine::heldSettings(HINTERNET handle)
{
    if (Session* s = lookup<Session>(handle))
        return &s->settings;
    return EngineCore::heldSettings(handle);
}

const ConnectionSettings* FtpEngine::settingsFor(HINTERNET hOpen)
{
    const Session* s = lookup<Session>(hOpen);
    return s ? &s->settings : nullptr;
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

// ---------------------------------------------------------------------------
// Waiting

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
            callWaitHook();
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

void FtpEngine::endConnection(EngineConnection& ec)
{
    // A lent connection's stand-in has no socket: the connection is
    // closed when it comes back (restore()).
    if (auto& c = static_cast<Connection&>(ec); !c.lent)
        quit(c);
}

bool FtpEngine::endFile(ConnectionChild& file)
{
    return finishFile(static_cast<FileTransfer&>(file));
}

void FtpEngine::quit(Connection& c)
{
    if (!c.lost) {
        Reply r;
        if (send(c, "QUIT"))
            readReply(c, r, std::min(kQuitMs, c.settings.timeouts.replyMs));
    }
    if (c.ctl)
        c.ctl->abort();
}

}  // namespace inet
