// The Internet-client operations, each handed to the engine of the
// protocol its handle speaks: here alone is the protocol decided. Internet
// handles are the FTP engine's; a connection, find or file handle is the
// SFTP engine's when it carries kSftpHandle.

#include "connection/wininet.h"

#include "connection/ftpengine.h"
#include "connection/sftpengine.h"

namespace {
inet::FtpEngine& engine()
{
    return inet::FtpEngine::instance();
}

inet::SftpEngine* sftp(HINTERNET h)
{
    return inet::SftpEngine::owns(h) ? &inet::SftpEngine::instance() : nullptr;
}
}  // namespace

HINTERNET InternetOpenA(const QString& agent, std::uint32_t, const QString&, const QString&, std::uint32_t)
{
    return engine().open(agent);
}

HINTERNET InternetConnectA(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                           const QString& password, std::uint32_t service, std::uint32_t flags, std::uintptr_t)
{
    if (service == INTERNET_SERVICE_SFTP)
        return inet::SftpEngine::instance().connect(hOpen, server, port, user, password, inet::SshLogin{}, nullptr);
    if (service != INTERNET_SERVICE_FTP)
        return 0;
    return engine().connect(hOpen, server, port, user, password, flags);
}

bool FtpGetCurrentDirectoryA(HINTERNET hConnection, QString& dir)
{
    if (auto* e = sftp(hConnection))
        return e->currentDirectory(hConnection, dir);
    return engine().currentDirectory(hConnection, dir);
}

HINTERNET FtpFindFirstFileA(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& findData,
                            std::uint32_t, std::uintptr_t)
{
    if (auto* e = sftp(hConnection))
        return e->findFirst(hConnection, searchPath, findData);
    return engine().findFirst(hConnection, searchPath, findData);
}

bool InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATA& findData)
{
    if (auto* e = sftp(hFind))
        return e->findNext(hFind, findData);
    return engine().findNext(hFind, findData);
}

bool FtpSetCurrentDirectoryA(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->changeDirectory(hConnection, path);
    return engine().changeDirectory(hConnection, path);
}

bool FtpCreateDirectoryA(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->makeDirectory(hConnection, path);
    return engine().makeDirectory(hConnection, path);
}

bool FtpRemoveDirectoryA(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->removeDirectory(hConnection, path);
    return engine().removeDirectory(hConnection, path);
}

bool FtpDeleteFileA(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->deleteFile(hConnection, path);
    return engine().deleteFile(hConnection, path);
}

bool FtpRenameFileA(HINTERNET hConnection, const QString& existing, const QString& newName)
{
    if (auto* e = sftp(hConnection))
        return e->rename(hConnection, existing, newName);
    return engine().rename(hConnection, existing, newName);
}

HINTERNET FtpOpenFileA(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                       std::uintptr_t)
{
    if (auto* e = sftp(hConnection))
        return e->openFileAt(hConnection, path, access, flags, inet::FileStart{});
    return engine().openFile(hConnection, path, access, flags);
}

bool InternetReadFile(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    if (auto* e = sftp(hFile))
        return e->read(hFile, buffer, toRead, read);
    return engine().read(hFile, buffer, toRead, read);
}

bool InternetWriteFile(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    if (auto* e = sftp(hFile))
        return e->write(hFile, buffer, toWrite, written);
    return engine().write(hFile, buffer, toWrite, written);
}

bool InternetCloseHandle(HINTERNET handle)
{
    if (auto* e = sftp(handle))
        return e->close(handle);
    // An Internet handle takes its SFTP connections along.
    if (engine().isSession(handle))
        inet::SftpEngine::instance().closeOwnedBy(handle);
    return engine().close(handle);
}

namespace inet {

void setTimeouts(const Timeouts& t)
{
    FtpEngine::instance().setTimeouts(t);
}

Timeouts timeouts()
{
    return FtpEngine::instance().timeouts();
}

void setWaitHook(std::function<void()> hook)
{
    FtpEngine::instance().setWaitHook(std::move(hook));
}

std::function<void()> waitHook()
{
    return FtpEngine::instance().waitHook();
}

LastFailure lastFailure(HINTERNET handle)
{
    if (auto* e = sftp(handle))
        return e->lastFailure(handle);
    return FtpEngine::instance().lastFailure(handle);
}

bool canRestart(HINTERNET hConnection)
{
    if (auto* e = sftp(hConnection))
        return e->canRestart(hConnection);
    return FtpEngine::instance().canRestart(hConnection);
}

HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                     const FileStart& start)
{
    if (auto* e = sftp(hConnection))
        return e->openFileAt(hConnection, path, access, flags, start);
    return FtpEngine::instance().openFileAt(hConnection, path, access, flags, start);
}

std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->remoteSize(hConnection, path);
    return FtpEngine::instance().remoteSize(hConnection, path);
}

bool setPermissions(HINTERNET hConnection, const QString& path, int mode)
{
    if (auto* e = sftp(hConnection))
        return e->setPermissions(hConnection, path, mode);
    return FtpEngine::instance().setPermissions(hConnection, path, mode);
}

QDateTime remoteTime(HINTERNET hConnection, const QString& path)
{
    if (auto* e = sftp(hConnection))
        return e->remoteTime(hConnection, path);
    return FtpEngine::instance().remoteTime(hConnection, path);
}

bool canSetTime(HINTERNET hConnection)
{
    if (sftp(hConnection))
        return true;  // SETSTAT
    return FtpEngine::instance().canSetTime(hConnection);
}

TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when)
{
    if (auto* e = sftp(hConnection))
        return e->setRemoteTime(hConnection, path, when);
    return FtpEngine::instance().setRemoteTime(hConnection, path, when);
}

hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand)
{
    if (auto* e = sftp(hConnection))
        return e->expectedHash(hConnection, byCommand);
    return FtpEngine::instance().expectedHash(hConnection);
}

hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size, bool byCommand)
{
    if (auto* e = sftp(hConnection))
        return e->remoteHash(hConnection, path, size, byCommand);
    return FtpEngine::instance().remoteHash(hConnection, path, size);
}

TimeSet uploadTimeSet(HINTERNET hConnection, QString* why)
{
    if (auto* e = sftp(hConnection))
        return e->uploadTimeSet(hConnection, why);
    return TimeSet::NotOffered;
}

bool keepAlive(HINTERNET hConnection)
{
    if (auto* e = sftp(hConnection))
        return e->keepAlive(hConnection);
    return FtpEngine::instance().keepAlive(hConnection);
}

bool stop()
{
    // Only one of the two runs a request at a time on a thread.
    const bool ftp = FtpEngine::instance().stop();
    return SftpEngine::instance().stop() || ftp;
}

qint64 busyMs()
{
    const qint64 ftp = FtpEngine::instance().busyMs();
    return ftp >= 0 ? ftp : SftpEngine::instance().busyMs();
}

HINTERNET connectSftp(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, const SshLogin& login, SshOutcome* outcome)
{
    return SftpEngine::instance().connect(hOpen, server, port, user, password, login, outcome);
}

SshOutcome sshOutcomeOf(HINTERNET hConnection)
{
    if (auto* e = sftp(hConnection))
        return e->outcomeOf(hConnection);
    return {};
}

bool isSftpHandle(HINTERNET handle)
{
    auto* e = sftp(handle);
    return e && e->knows(handle);
}

void setProtocolHook(std::function<void(bool, const QString&)> hook)
{
    FtpEngine::instance().setProtocolHook(std::move(hook));
}

}  // namespace inet
