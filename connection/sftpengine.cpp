// The SFTP engine's handles, its waits, closing and settings.

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>

#include "connection/hostkeys.h"
#include "connection/sftp_internal.h"

namespace inet {

namespace {

std::atomic<std::uint64_t> g_nextEngineId{1};
std::mutex g_settingsLock;
SshFiles g_files;
SftpTuning g_tuning;

}  // namespace

void setSshFiles(const SshFiles& files)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_files = files;
}

SshFiles sshFiles()
{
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

void setSftpTuning(const SftpTuning& t)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_tuning = t;
    g_tuning.requestBytes = std::clamp<std::uint32_t>(t.requestBytes, 1024, kSftpMaxData);
    g_tuning.inFlight = std::clamp(t.inFlight, 1, 1024);
}

SftpTuning sftpTuning()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_tuning;
}

SftpEngine::SftpEngine() : m_id(g_nextEngineId++)
{
    m_sinceHook.start();
}

SftpEngine::~SftpEngine() = default;

SftpEngine& SftpEngine::instance()
{
    // One per thread, as libssh wants a session used by one thread.
    static thread_local SftpEngine engine;
    return engine;
}

HINTERNET SftpEngine::add(std::unique_ptr<Object> o)
{
    while ((m_next & ~kSftpHandle) == 0 || m_handles.count(m_next | kSftpHandle))
        m_next = (m_next + 1) & ~kSftpHandle;
    const HINTERNET h = m_next | kSftpHandle;
    m_next = (m_next + 1) & ~kSftpHandle;
    m_handles.emplace(h, std::move(o));
    return h;
}

SftpEngine::Connection* SftpEngine::usable(Op& op, HINTERNET h)
{
    Connection* c = op.ok() ? lookup<Connection>(h) : nullptr;
    if (!c)
        return nullptr;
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
        return nullptr;
    if (c->file != 0) {
        fail(*c, Cause::Busy, QStringLiteral("A file transfer holds the connection"));
        return nullptr;
    }
    return c;
}

void SftpEngine::fail(Connection& c, Cause cause, const QString& text)
{
    c.failure = {cause, text};
}

void SftpEngine::markLost(Connection& c, Cause cause, const QString& text)
{
    if (!c.lost) {
        c.lost = true;
        c.lostBy = {cause, text};
    }
    c.failure = {};
}

void SftpEngine::markLost(Connection& c, Wait why)
{
    switch (why) {
    case Wait::Timeout:
        markLost(c, Cause::TimedOut, QStringLiteral("The server did not answer in time"));
        break;
    case Wait::Closed:
        markLost(c, Cause::Closed, QStringLiteral("The server closed the connection"));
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
    if (const File* f = lookup<File>(handle))
        handle = f->connection;
    if (const SftpFind* f = lookup<SftpFind>(handle))
        handle = f->connection;
    const Connection* c = lookup<Connection>(handle);
    if (!c)
        return {Cause::Invalid, QStringLiteral("Not connected"), true};
    Failure why = c->failure.cause != Cause::None ? c->failure : (c->lost ? c->lostBy : Failure{});
    if (!c->secret.isEmpty())
        why.text.replace(c->secret, QStringLiteral("****"));
    return {why.cause, why.text, c->lost};
}

SshOutcome SftpEngine::outcomeOf(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->outcome : SshOutcome{};
}

bool SftpEngine::stop()
{
    if (m_depth == 0)
        return false;
    m_stop = true;
    return true;
}

qint64 SftpEngine::busyMs() const
{
    return m_depth > 0 && m_opClock.isValid() ? m_opClock.elapsed() : -1;
}

void SftpEngine::callHook()
{
    if (const auto& hook = FtpEngine::instance().waitHook())
        hook();
}

SftpEngine::Wait SftpEngine::pause(ssh_session s, const QDeadlineTimer& deadline)
{
    if (stopAsked())
        return Wait::Stopped;
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return Wait::Timeout;
    // Short sleeps: libssh's own buffers may hold what the socket no
    // longer shows, and a call that finds nothing costs little.
    const qint64 toHook = std::max<qint64>(1, kSliceMs - m_sinceHook.elapsed());
    const int ms = int(std::min<qint64>({left < 0 ? toHook : left, toHook, 10}));
    const int fd = s ? ssh_get_fd(s) : -1;
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (s && (ssh_get_poll_flags(s) & SSH_WRITE_PENDING))
            p.events |= POLLOUT;
        ::poll(&p, 1, ms);
    } else {
        ::poll(nullptr, 0, ms);
    }
    if (m_sinceHook.elapsed() >= kHookEveryMs) {
        callHook();
        m_sinceHook.restart();
    }
    return stopAsked() ? Wait::Stopped : Wait::Ready;
}

// ---------------------------------------------------------------------------
// Closing

bool SftpEngine::close(HINTERNET handle)
{
    if (m_depth > 0) {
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

void SftpEngine::closeNow(HINTERNET handle, bool* result)
{
    const auto it = m_handles.find(handle);
    if (handle == 0 || it == m_handles.end()) {
        *result = false;
        return;
    }
    *result = true;
    switch (it->second->kind) {
    case Object::Kind::Connection: {
        std::vector<HINTERNET> children;
        for (const auto& [h, o] : m_handles) {
            if (o->kind == Object::Kind::File && static_cast<File*>(o.get())->connection == handle)
                children.push_back(h);
            if (o->kind == Object::Kind::Find && static_cast<SftpFind*>(o.get())->connection == handle)
                children.push_back(h);
        }
        bool ignored;
        for (HINTERNET h : children)
            closeNow(h, &ignored);
        break;
    }
    case Object::Kind::Find:
        break;
    case Object::Kind::File: {
        auto* f = static_cast<File*>(it->second.get());
        *result = finishFile(*f);
        if (Connection* c = lookup<Connection>(f->connection); c && c->file == handle)
            c->file = 0;
        break;
    }
    }
    m_handles.erase(handle);
}

void SftpEngine::closeOwnedBy(HINTERNET hOpen)
{
    std::vector<HINTERNET> owned;
    for (const auto& [h, o] : m_handles)
        if (o->kind == Object::Kind::Connection && static_cast<Connection*>(o.get())->session == hOpen)
            owned.push_back(h);
    for (HINTERNET h : owned)
        close(h);
}

void SftpEngine::runPendingCloses()
{
    while (m_depth == 0 && !m_pendingClose.empty()) {
        const HINTERNET h = m_pendingClose.front();
        m_pendingClose.erase(m_pendingClose.begin());
        close(h);
    }
}

}  // namespace inet
