// The Internet-client operations, each handed to the engine its handle
// belongs to (inet::engineOf(), the one place that knows the protocols).
// What a protocol cannot do is its engine's answer or a capability, never a
// branch here.

#include "connection/wininet.h"

#include "connection/enginecore.h"

namespace {
// Every call below that takes an existing handle finds its engine here, so the same operation
// serves connections of any protocol. The result is a reference, so callers have no null to check;
// a handle that belongs to nothing is answered by whichever engine comes back.
inet::Engine& engine(HINTERNET h)
{
    return inet::engineOf(h);
}
}  // namespace

// Only the agent is used. The access type, proxy, bypass list and flags are accepted for the shape
// of the call and ignored, so passing a proxy here has no effect.
HINTERNET InternetOpenA(const QString& agent, std::uint32_t, const QString&, const QString&, std::uint32_t)
{
    return inet::internetHandles().open(agent);
}

HINTERNET InternetConnectA(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                           const QString& password, std::uint32_t service, std::uint32_t flags, std::uintptr_t)
{
    // The engine is chosen by service, not by hOpen: an Internet handle comes from the shared
    // internetHandles() and is tied to no protocol, so connections of several protocols can hang
    // from one.
    inet::Engine* e = inet::engineOfService(service);
    // A service without an engine gives 0, the empty handle, before any connect is tried.
    return e ? e->connect(hOpen, server, port, user, password, flags) : 0;
}

bool FtpGetCurrentDirectoryA(HINTERNET hConnection, QString& dir)
{
    return engine(hConnection).currentDirectory(hConnection, dir);
}

HINTERNET FtpFindFirstFileA(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& findData,
                            std::uint32_t, std::uintptr_t)
{
    return engine(hConnection).findFirst(hConnection, searchPath, findData);
}

// Takes the handle FtpFindFirstFileA returned, not the connection's; the engine is looked up from
// it afresh on each call.
bool InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATA& findData)
{
    return engine(hFind).findNext(hFind, findData);
}

bool FtpSetCurrentDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).changeDirectory(hConnection, path);
}

bool FtpCreateDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).makeDirectory(hConnection, path);
}

bool FtpRemoveDirectoryA(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).removeDirectory(hConnection, path);
}

bool FtpDeleteFileA(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).deleteFile(hConnection, path);
}

bool FtpRenameFileA(HINTERNET hConnection, const QString& existing, const QString& newName)
{
    return engine(hConnection).rename(hConnection, existing, newName);
}

HINTERNET FtpOpenFileA(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                       std::uintptr_t)
{
    // A default FileStart means offset 0, no append, no modification time and a listed size of -1,
    // so this is a plain transfer from the beginning. Callers that resume or know the size use
    // inet::openFileAt().
    return engine(hConnection).openFileAt(hConnection, path, access, flags, inet::FileStart{});
}

bool InternetReadFile(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    return engine(hFile).read(hFile, buffer, toRead, read);
}

bool InternetWriteFile(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    return engine(hFile).write(hFile, buffer, toWrite, written);
}

bool InternetCloseHandle(HINTERNET handle)
{
    // The owner is settled before anything is closed, and the loop skips it because its own
    // close() comes last.
    inet::Engine& owner = engine(handle);
    // An Internet handle takes its connections of every protocol along.
    for (inet::Engine* e : inet::threadEngines())
        if (e != &owner)
            e->closeOwnedBy(handle);
    // Only the owner's result reaches the caller, which for a file handle tells whether the
    // transfer ended well; closeOwnedBy() reports nothing here.
    return owner.close(handle);
}

namespace inet {

LastFailure lastFailure(HINTERNET handle)
{
    return engine(handle).lastFailure(handle);
}

Capabilities capabilitiesOf(HINTERNET hConnection)
{
    return engine(hConnection).capabilities(hConnection);
}

// Read from the same capabilities as every other check, so a handle that is no connection gives
// false.
bool canRestart(HINTERNET hConnection)
{
    return capabilitiesOf(hConnection).restarts;
}

HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                     const FileStart& start)
{
    return engine(hConnection).openFileAt(hConnection, path, access, flags, start);
}

std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).remoteSize(hConnection, path);
}

bool setPermissions(HINTERNET hConnection, const QString& path, int mode)
{
    return engine(hConnection).setPermissions(hConnection, path, mode);
}

QDateTime remoteTime(HINTERNET hConnection, const QString& path)
{
    return engine(hConnection).remoteTime(hConnection, path);
}

bool canSetTime(HINTERNET hConnection)
{
    return capabilitiesOf(hConnection).setsTimes;
}

TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when)
{
    return engine(hConnection).setRemoteTime(hConnection, path, when);
}

hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand)
{
    return engine(hConnection).expectedHash(hConnection, byCommand);
}

hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size, bool byCommand)
{
    return engine(hConnection).remoteHash(hConnection, path, size, byCommand);
}

TimeSet uploadTimeSet(HINTERNET hConnection, QString* why)
{
    return engine(hConnection).uploadTimeSet(hConnection, why);
}

std::uint64_t uploadResumeAt(HINTERNET hConnection, std::uint64_t serverSize, std::uint64_t localLength)
{
    return engine(hConnection).uploadResumeAt(hConnection, serverSize, localLength);
}

bool keepAlive(HINTERNET hConnection)
{
    return engine(hConnection).keepAlive(hConnection);
}

bool stop()
{
    // Only one engine runs a request at a time on a thread; each is asked.
    bool stopped = false;
    // e->stop() stands left of || so that it runs even once stopped is true. With the operands
    // swapped, a first engine answering true would keep the later ones from being asked.
    for (Engine* e : threadEngines())
        stopped = e->stop() || stopped;
    return stopped;
}

qint64 busyMs()
{
    // Zero counts as running: with engines answering -1 and 0, the result is 0, a request that has
    // just begun. The first engine with a non-negative time wins.
    for (const Engine* e : threadEngines())
        if (const qint64 ms = e->busyMs(); ms >= 0)
            return ms;
    return -1;
}
}  // namespace inet
