// The SFTP engine's handles, its waits, closing and settings.

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <poll.h>

#include "connection/hostkeys.h"
#include "connection/sftp_internal.h"

namespace inet {

namespace {

// Guards g_files, which the whole program shares although each thread has an engine of its own.
std::mutex g_settingsLock;
SshFiles g_files;

}  // namespace

void setSshFiles(const SshFiles& files)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_files = files;
}

SshFiles sshFiles()
{
    // Only the copy is made under the lock. Defaults go into the copy, never into g_files, so an
    // empty field stays empty there and is worked out again at each call.
    SshFiles f;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        f = g_files;
    }
    if (f.home.isEmpty())
        f.home = QDir::homePath();
    if (f.trustedKeys.isEmpty())
        f.trustedKeys = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                        + QStringLiteral("/known_hosts");
    return f;
}

bool trustHostKey(const QString& host, std::uint16_t port, const QByteArray& keyBlob)
{
    return hostkeys::keep(sshFiles().trustedKeys, host, port, keyBlob);
}

SftpEngine::SftpEngine() : EngineCore(kSftpHandle) {}

SftpEngine::~SftpEngine() = default;

SftpEngine& SftpEngine::instance()
{
    // One per thread, as libssh wants a session used by one thread.
    static thread_local SftpEngine engine;
    // Built at a thread's first call and destroyed when that thread ends. The free functions below
    // reach the engine of the thread they are called on, so a connection has to be used from the
    // thread that opened it.
    return engine;
}

SftpEngine::Connection* SftpEngine::usable(Op& op, HINTERNET h)
{
    Connection* c = op.ok() ? lookup<Connection>(h) : nullptr;
    // Null covers three cases: the operation could not start, the handle names no SFTP connection,
    // or the connection takes no requests now.
    return c && takesRequests(*c) ? c : nullptr;
}

void SftpEngine::markLost(Connection& c, Cause cause, const QString& text)
{
    // The first cause stays: a connection lost by a time limit and then found closed still reports
    // TimedOut. Clearing the request's failure lets lastFailure() fall back to lostBy.
    if (!c.lost) {
        c.lost = true;
        c.lostBy = {cause, text};
    }
    c.failure = {};
}

QString SftpEngine::sshFailureText(const Connection& c)
{
    // A refused log-in way leaves a text behind too, which is no failure
    // of the session: only a fatal error's text is the reason.
    const char* error = c.ssh && ssh_get_error_code(c.ssh) == SSH_FATAL ? ssh_get_error(c.ssh) : nullptr;
    if (!error || !*error)
        return QStringLiteral("The server closed the connection");
    return QStringLiteral("The SSH connection failed: ") + QString::fromUtf8(error);
}

// Turns the end of a wait into the connection's state. A stop is recorded as the request's failure
// only and does not mark the connection lost here; Ready changes nothing.
void SftpEngine::markLost(Connection& c, Wait why)
{
    switch (why) {
    case Wait::Timeout:
        markLost(c, Cause::TimedOut, QStringLiteral("The server did not answer in time"));
        break;
    case Wait::Closed:
        markLost(c, Cause::Closed, sshFailureText(c));
        break;
    case Wait::Stopped:
        fail(c, Cause::Stopped, QStringLiteral("Stopped"));
        break;
    case Wait::Ready:
        break;
    }
}

LastFailure SftpEngine::lastFailure(HINTERNET handle)
{
    // Failures are kept on the connection, so a file or find handle is first exchanged for that of
    // its connection.
    if (const File* f = lookup<File>(handle))
        handle = f->connection;
    if (const SftpFind* f = lookup<SftpFind>(handle))
        handle = f->connection;
    const Connection* c = lookup<Connection>(handle);
    if (!c)
        return {Cause::Invalid, QStringLiteral("Not connected"), true};
    // The server's words in it were masked and escaped as they came.
    const Failure why = c->failure.cause != Cause::None ? c->failure : (c->lost ? c->lostBy : Failure{});
    // The request's own failure goes before the cause of the loss, while the flag is reported on
    // its own: a stop on a lost connection gives Stopped with connectionLost true.
    return {why.cause, why.text, c->lost};
}

SshOutcome SftpEngine::outcomeOf(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->outcome : SshOutcome{};
}

void SftpEngine::callHook()
{
    callWaitHook();
}

// Waits one short slice. Ready means only that the caller should try its libssh call again, not
// that data has come, since the result of poll is not looked at.
SftpEngine::Wait SftpEngine::pause(ssh_session s, const QDeadlineTimer& deadline)
{
    if (stopAsked())
        return Wait::Stopped;
    // A deadline that never expires gives -1 here, so only 0 means that the time is up.
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return Wait::Timeout;
    // Short sleeps: libssh's own buffers may hold what the socket no
    // longer shows, and a call that finds nothing costs little.
    const qint64 toHook = std::max<qint64>(1, kSliceMs - m_sinceHook.elapsed());
    // The nearest limit wins: with 4 ms left and 30 to the hook it sleeps 4, with no deadline 10.
    const int ms = int(std::min<qint64>({left < 0 ? toHook : left, toHook, 10}));
    const int fd = s ? ssh_get_fd(s) : -1;
    if (fd >= 0) {
        // POLLOUT is added only while libssh has output waiting; a socket is nearly always
        // writable, and asking for it each time would end the poll at once and make the wait spin.
        pollfd p{fd, POLLIN, 0};
        if (s && (ssh_get_poll_flags(s) & SSH_WRITE_PENDING))
            p.events |= POLLOUT;
        ::poll(&p, 1, ms);
    } else {
        ::poll(nullptr, 0, ms);
    }
    // The clock restarts after the hook returns, so time spent inside the hook does not count
    // towards the next call.
    if (m_sinceHook.elapsed() >= kHookEveryMs) {
        callHook();
        m_sinceHook.restart();
    }
    // Asked again because a stop may have come during the sleep or from within the hook.
    return stopAsked() ? Wait::Stopped : Wait::Ready;
}

HINTERNET connectSftp(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, const SshLogin& login, SshOutcome* outcome)
{
    return SftpEngine::instance().connect(hOpen, server, port, user, password, login, outcome);
}

SshOutcome sshOutcomeOf(HINTERNET hConnection)
{
    return SftpEngine::owns(hConnection) ? SftpEngine::instance().outcomeOf(hConnection) : SshOutcome{};
}

bool isSftpHandle(HINTERNET handle)
{
    return SftpEngine::owns(handle) && SftpEngine::instance().knows(handle);
}

// ---------------------------------------------------------------------------
// Closing

bool SftpEngine::endFile(ConnectionChild& file)
{
    // The cast is unchecked: the child must be a File, not an SftpFind, which has the same base.
    return finishFile(static_cast<File&>(file));
}

}  // namespace inet
