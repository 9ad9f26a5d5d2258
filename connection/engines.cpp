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

}  // namespace inet
