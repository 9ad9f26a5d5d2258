#pragma once
// The Internet-client operations the program needs, in the form the rest of
// the program calls them. They are synchronous: each returns after the server
// has answered, or has failed to within its time limit. Handles are small
// integers owned by the engine; 0 is the empty handle.

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/systemtime.h"

using HINTERNET = std::uint32_t;

inline constexpr std::uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr std::uint32_t INTERNET_SERVICE_FTP = 1;
inline constexpr std::uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr std::uint32_t INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr std::uint32_t INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
inline constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t FTP_TRANSFER_TYPE_UNKNOWN = 0;
inline constexpr std::uint32_t FTP_TRANSFER_TYPE_ASCII = 1;
inline constexpr std::uint32_t FTP_TRANSFER_TYPE_BINARY = 2;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr int MAX_PATH = 260;

// One entry of a folder listing.
struct WIN32_FIND_DATA {
    std::uint32_t dwFileAttributes = 0;   // FILE_ATTRIBUTE_DIRECTORY for a folder
    SYSTEMTIME ftLastWriteTime;           // as the server gives it, no time-zone change
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    QString cFileName;                    // a plain file name, never a path

    std::uint64_t size() const { return (std::uint64_t(nFileSizeHigh) << 32) | nFileSizeLow; }
};

HINTERNET InternetOpenA(const QString& agent, std::uint32_t accessType, const QString& proxy,
                        const QString& proxyBypass, std::uint32_t flags);
HINTERNET InternetConnectA(HINTERNET hOpen, const QString& server, std::uint16_t port,
                           const QString& user, const QString& password, std::uint32_t service,
                           std::uint32_t flags, std::uintptr_t context);
// Fills `dir` with the server's current folder. Returns false on failure.
bool FtpGetCurrentDirectoryA(HINTERNET hConnection, QString& dir);
HINTERNET FtpFindFirstFileA(HINTERNET hConnection, const QString& searchPath,
                            WIN32_FIND_DATA& findData, std::uint32_t flags,
                            std::uintptr_t context);
bool InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATA& findData);
// Makes `path` the server's current folder; false when the server refuses.
bool FtpSetCurrentDirectoryA(HINTERNET hConnection, const QString& path);
bool FtpCreateDirectoryA(HINTERNET hConnection, const QString& path);
bool FtpRemoveDirectoryA(HINTERNET hConnection, const QString& path);
bool FtpDeleteFileA(HINTERNET hConnection, const QString& path);
bool FtpRenameFileA(HINTERNET hConnection, const QString& existing, const QString& newName);
HINTERNET FtpOpenFileA(HINTERNET hConnection, const QString& path, std::uint32_t access,
                       std::uint32_t flags, std::uintptr_t context);
// Reads up to `toRead` bytes; `*read` is the count delivered (0 at the end).
// Returns false when the read failed.
bool InternetReadFile(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read);
bool InternetWriteFile(HINTERNET hFile, const void* buffer, std::uint32_t toWrite,
                       std::uint32_t* written);
// Closes any handle; closing an empty, closed or unknown handle is harmless.
// For a file handle it reads the server's final reply and returns false when
// the transfer did not end with a positive one.
bool InternetCloseHandle(HINTERNET handle);

namespace inet {

// Time limits of every network wait, in milliseconds.
struct Timeouts {
    int connectMs = 30000;
    int replyMs = 60000;
    int dataMs = 60000;
};
void setTimeouts(const Timeouts& t);
Timeouts timeouts();

// Called at least every 50 ms while the engine waits on the network.
void setWaitHook(std::function<void()> hook);

// Called with every command sent (`sent` true) and every reply line
// received, on the thread that runs the engine; a PASS command arrives as
// "PASS ****". An empty function stops the calls.
void setProtocolHook(std::function<void(bool sent, const QString& line)> hook);

}  // namespace inet
