// Which engine a handle, a service or a loan belongs to: the one place that
// knows every protocol. A third protocol adds its engine here.

#include "connection/enginecore.h"

#include "connection/ftpengine.h"
#include "connection/sftpengine.h"

namespace inet {

Engine& engineOf(HINTERNET handle)
{
    // A handle with no engine's tag is the FTP engine's, as are the
    // Internet handles.
    if (SftpEngine::owns(handle))
        return SftpEngine::instance();
    return FtpEngine::instance();
}

Engine* engineOfService(std::uint32_t service)
{
    switch (service) {
    case INTERNET_SERVICE_FTP:
        return &FtpEngine::instance();
    case INTERNET_SERVICE_SFTP:
        return &SftpEngine::instance();
    default:
        return nullptr;
    }
}

Engine* engineOfLoan(const ConnectionLoan& loan)
{
    for (Engine* e : threadEngines())
        if (e->carries(loan))
            return e;
    return nullptr;
}

std::vector<Engine*> threadEngines()
{
    return {&FtpEngine::instance(), &SftpEngine::instance()};
}

InternetHandles& internetHandles()
{
    return FtpEngine::instance();
}

// ---------------------------------------------------------------------------
// Settings (connectionsettings.h)

ConnectionSettings& defaultSettings()
{
    static thread_local ConnectionSettings given;
    return given;
}

HINTERNET openInternet(const QString& agent, const ConnectionSettings& settings)
{
    return internetHandles().openWith(agent, settings);
}

ConnectionSettings settingsOf(HINTERNET handle)
{
    const ConnectionSettings* s = engineOf(handle).heldSettings(handle);
    return s ? *s : ConnectionSettings{};
}

namespace {

// Applies `change` to what `handle` holds, and for an Internet handle to
// its connections of every protocol.
bool changeHeld(HINTERNET handle, const std::function<void(ConnectionSettings&)>& change)
{
    ConnectionSettings* s = engineOf(handle).heldSettings(handle);
    if (!s)
        return false;
    change(*s);
    if (internetHandles().isSession(handle))
        for (Engine* e : threadEngines())
            e->forEachConnectionOf(handle, change);
    return true;
}

}  // namespace

bool changeSettings(HINTERNET handle, const ConnectionSettings& settings)
{
    return changeHeld(handle, [&](ConnectionSettings& s) { s = settings; });
}

bool changeTimeouts(HINTERNET handle, const Timeouts& timeouts)
{
    return changeHeld(handle, [&](ConnectionSettings& s) { s.timeouts = timeouts; });
}

bool changeWaitHook(HINTERNET handle, const std::function<void()>& hook)
{
    return changeHeld(handle, [&](ConnectionSettings& s) { s.waitHook = hook; });
}

bool changeProtocolHook(HINTERNET handle, const std::function<void(bool, const QString&)>& hook)
{
    return changeHeld(handle, [&](ConnectionSettings& s) { s.protocolHook = hook; });
}

}  // namespace inet
