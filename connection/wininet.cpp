// The Internet-client operations, each handed to the one FTP engine.

#include "connection/wininet.h"

#include "connection/ftpengine.h"

namespace {
inet::FtpEngine& engine()
{
    return inet::FtpEngine::instance();
}
}  // namespace

HINTERNET InternetOpenA(const QString& agent, std::uint32_t, const QString&, const QString&, std::uint32_t)
{
    return engine().open(agent);
}

HINTERNET InternetConnectA(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                           const QString& password, std::uint32_t service, std::uint32_t flags, std::uintptr_t)
{
    if (service != INTERNET_SERVICE_FTP)
        return 0;
    return engine().connect(hOpen, server, port, user, password, flags);
}

bool FtpGetCurrentDirectoryA(HINTERNET hConnection, QString& dir)
{
    return engine().currentDirectory(hConnection, dir);
}

HINTERNET FtpFindFirstFileA(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& findData,
                            std::uint32_t, std::uintptr_t)
{
    return engine().findFirst(hConnection, searchPath, findData);
}

bool InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATA& findData)
{
    return engine().findNext(hFind, findData);
}

bool FtpSetCurrentDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine().changeDirectory(hConnection, path);
}

bool FtpCreateDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine().makeDirectory(hConnection, path);
}

bool FtpRemoveDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine().removeDirectory(hConnection, path);
}

bool FtpDeleteFileA(HINTERNET hConnection, const QString& path)
{
    return engine().deleteFile(hConnection, path);
}

bool FtpRenameFileA(HINTERNET hConnection, const QString& existing, const QString& newName)
{
    return engine().rename(hConnection, existing, newName);
}

HINTERNET FtpOpenFileA(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                       std::uintptr_t)
{
    return engine().openFile(hConnection, path, access, flags);
}

bool InternetReadFile(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    return engine().read(hFile, buffer, toRead, read);
}

bool InternetWriteFile(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    return engine().write(hFile, buffer, toWrite, written);
}

bool InternetCloseHandle(HINTERNET handle)
{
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
    return FtpEngine::instance().lastFailure(handle);
}

bool canRestart(HINTERNET hConnection)
{
    return FtpEngine::instance().canRestart(hConnection);
}

HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                     const FileStart& start)
{
    return FtpEngine::instance().openFileAt(hConnection, path, access, flags, start);
}

std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path)
{
    return FtpEngine::instance().remoteSize(hConnection, path);
}

QDateTime remoteTime(HINTERNET hConnection, const QString& path)
{
    return FtpEngine::instance().remoteTime(hConnection, path);
}

bool canSetTime(HINTERNET hConnection) { return FtpEngine::instance().canSetTime(hConnection); }

TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when)
{
    return FtpEngine::instance().setRemoteTime(hConnection, path, when);
}

bool stop()
{
    return FtpEngine::instance().stop();
}

qint64 busyMs()
{
    return FtpEngine::instance().busyMs();
}

void setProtocolHook(std::function<void(bool, const QString&)> hook)
{
    FtpEngine::instance().setProtocolHook(std::move(hook));
}

}  // namespace inet
