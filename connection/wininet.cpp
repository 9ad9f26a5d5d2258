// Placeholder until the FTP engine lands: every operation fails.
#include "connection/wininet.h"

namespace {
inet::Timeouts g_timeouts;
std::function<void()> g_hook;
}

HINTERNET InternetOpenA(const QString&, std::uint32_t, const QString&, const QString&, std::uint32_t) { return 0; }
HINTERNET InternetConnectA(HINTERNET, const QString&, std::uint16_t, const QString&, const QString&,
                           std::uint32_t, std::uint32_t, std::uintptr_t) { return 0; }
bool FtpGetCurrentDirectoryA(HINTERNET, QString&) { return false; }
HINTERNET FtpFindFirstFileA(HINTERNET, const QString&, WIN32_FIND_DATA&, std::uint32_t, std::uintptr_t) { return 0; }
bool InternetFindNextFileA(HINTERNET, WIN32_FIND_DATA&) { return false; }
bool FtpCreateDirectoryA(HINTERNET, const QString&) { return false; }
bool FtpRemoveDirectoryA(HINTERNET, const QString&) { return false; }
bool FtpDeleteFileA(HINTERNET, const QString&) { return false; }
bool FtpRenameFileA(HINTERNET, const QString&, const QString&) { return false; }
HINTERNET FtpOpenFileA(HINTERNET, const QString&, std::uint32_t, std::uint32_t, std::uintptr_t) { return 0; }
bool InternetReadFile(HINTERNET, void*, std::uint32_t, std::uint32_t* read) { if (read) *read = 0; return false; }
bool InternetWriteFile(HINTERNET, const void*, std::uint32_t, std::uint32_t* w) { if (w) *w = 0; return false; }
bool InternetCloseHandle(HINTERNET) { return true; }
namespace inet {
void setTimeouts(const Timeouts& t) { g_timeouts = t; }
Timeouts timeouts() { return g_timeouts; }
void setWaitHook(std::function<void()> hook) { g_hook = std::move(hook); }
}
