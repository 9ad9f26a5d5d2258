#pragma once
// The Internet-client operations the program needs, in the form the rest of
// the program calls them. They are synchronous: each returns after the server
// has answered, or has failed to within its time limit. Handles are small
// integers owned by the engine; 0 is the empty handle. Each thread has an
// engine of its own: handles are per thread, and each connection holds its
// own time limits and hooks (connectionsettings.h).

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "connection/hashing.h"
#include "platform/systemtime.h"

using HINTERNET = std::uint32_t;

inline constexpr std::uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr std::uint32_t INTERNET_SERVICE_FTP = 1;
// The program's own: SFTP over SSH (see sftp.h).
inline constexpr std::uint32_t INTERNET_SERVICE_SFTP = 0x5346;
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
// Set on every entry the server lists as a symbolic link, with
// FILE_ATTRIBUTE_DIRECTORY too when the link leads to a folder.
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr int MAX_PATH = 260;

// What a listed symbolic link leads to, as decided while listing. A walk of
// a folder tree does not descend into any entry whose link is not None.
enum class RemoteLink : std::uint8_t {
    None,     // not a link
    Folder,   // opens as a folder
    File,     // downloads the file it points to; the size is that file's
    Unknown,  // dangling, or not decided (the probes ran out); listed as a file of size 0
    Special,  // leads to a device, FIFO, socket or other entry: never downloaded
};

// What a listed entry is, from the server's attributes or its listing line;
// for a link decided while listing, what it leads to (Link while that is
// not known: dangling, a loop, or not probed). Only regular files are
// downloaded, and a walk enters folders alone.
enum class EntryKind : std::uint8_t {
    File,    // a regular file, or an entry the server gave no kind for
    Folder,
    Link,
    Device,  // character or block device
    Fifo,
    Socket,
    Other,
};
inline bool isSpecialKind(EntryKind k)
{
    return k == EntryKind::Device || k == EntryKind::Fifo || k == EntryKind::Socket || k == EntryKind::Other;
}

// How much a listed time tells. MLSD gives UTC to the second or better;
// a LIST line gives the server's own clock, to the minute ("Mon dd hh:mm",
// whose year is guessed, or the DOS form) or to the day ("Mon dd yyyy").
enum class TimePrecision : std::uint8_t {
    None,    // no usable time
    Day,
    Minute,
    Second,
};

// One entry of a folder listing.
struct WIN32_FIND_DATA {
    std::uint32_t dwFileAttributes = 0;   // FILE_ATTRIBUTE_DIRECTORY for a folder
    RemoteLink link = RemoteLink::None;
    EntryKind kind = EntryKind::File;
    SYSTEMTIME ftLastWriteTime;           // as the server gives it, no time-zone change
    TimePrecision timePrecision = TimePrecision::None;
    bool timeUtc = false;                 // MLSD: the time is UTC, not the server's clock
    bool yearGuessed = false;             // "Mon dd hh:mm": the listing named no year
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    QString cFileName;                    // a plain file name, never a path, as
                                          // the server sent it (see wiretext.h)
    // The permission bits (07777) the server listed, or -1 where it gave
    // none (connection/permissions.h reads and writes them).
    std::int32_t mode = -1;

    std::uint64_t size() const { return (std::uint64_t(nFileSizeHigh) << 32) | nFileSizeLow; }
};

HINTERNET InternetOpenA(const QString& agent, std::uint32_t accessType, const QString& proxy,
                        const QString& proxyBypass, std::uint32_t flags);
HINTERNET InternetConnectA(HINTERNET hOpen, const QString& server, std::uint16_t port,
                           const QString& user, const QString& password, std::uint32_t service,
                           std::uint32_t flags, std::uintptr_t context);
// Names and paths given and returned are in the form of wiretext.h.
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

// Time limits of every network wait, in milliseconds; each connection holds
// its own (connectionsettings.h).
struct Timeouts {
    int connectMs = 30000;
    int replyMs = 60000;
    int dataMs = 60000;
    // The server's first answer to a new connection (its greeting, or the
    // handshake of implicit TLS), when shorter than the reply limit; 0: the
    // reply limit. A second connection to a server that holds it unanswered
    // is given up on sooner than a reply is.
    int greetingMs = 0;
};

// Why a request failed, in the spirit of InternetGetLastResponseInfo: kept
// per connection for its last request, and per Internet handle for its last
// connect.
enum class Cause {
    None,
    NoMoreFiles,   // not a failure: a listing that found nothing
    Reply,         // the server refused: `text` is its reply line
    Refused,       // nothing listens at the server's port
    HostNotFound,
    TimedOut,
    Closed,        // closed or reset by the server, or a 421 reply
    Stopped,       // stopped by the user from the wait hook
    Busy,          // another request or a transfer holds the connection
    Invalid,       // a name or path that cannot be sent, or an unknown handle
    Protocol,      // the server's answer was not FTP
    EndedEarly,    // a download's data ended before the size the server gave at its start
};
struct LastFailure {
    Cause cause = Cause::None;
    QString text;                 // for the user; never holds the password
    bool connectionLost = false;  // the connection can serve no further request
    // A connect refused because the server takes no more connections from
    // us (421 before the log-in ended, or a 530 that says so): another
    // connection beside an open one will not be had now.
    bool tooManyConnections = false;
    // A connect the server took but never answered (no greeting, or no
    // implicit TLS handshake) within the greeting limit.
    bool noGreeting = false;
    // A connect whose log-in needs what only the user can give: SSH
    // keyboard-interactive questions the password does not answer (a
    // one-time code), or a key file's passphrase. A connection beside an
    // open one borrows that one instead of asking again.
    bool asksTheUser = false;
};
// The failure of the last request on a connection handle (or on the
// connection a file handle belongs to), or of the last connect made with an
// Internet handle. Cause::None after a success.
LastFailure lastFailure(HINTERNET handle);

// What a connection's protocol (and, for FTP, its server) can do. A caller
// asks this instead of testing which protocol a handle speaks.
struct Capabilities {
    bool restarts = false;         // a transfer may begin at an offset (REST STREAM; SFTP always)
    bool resumesUploads = false;   // an upload may go on where the server's copy ends
    bool setsTimes = false;        // a file's modification time can be set
    bool setsTimeAtClose = false;  // an upload's time is set as its file closes (FileStart::modified)
    bool hasPermissions = false;   // permission bits can be changed
    bool listsExactTimes = false;  // listed times are UTC to the second (MLSD, SFTP)
    bool hostKeys = false;         // the server is known by an SSH host key
    bool certificates = false;     // the server may show a TLS certificate
};

// All false for a handle that is no connection.
Capabilities capabilitiesOf(HINTERNET hConnection);

// Restarted transfers (RFC 3659). True when the server listed REST STREAM
// in FEAT at log-in, so a transfer may begin at an offset.
bool canRestart(HINTERNET hConnection);

// Where a file transfer begins. A download from `offset` sends REST n before
// RETR; an upload from `offset` sends REST n before STOR, and `append` sends
// APPE instead (the server adds to what it has). A refused REST fails the
// open with the server's reply, and nothing else is sent.
struct FileStart {
    std::uint64_t offset = 0;
    bool append = false;
    // A download: the size the listing gave (-1: none, and no size asked
    // over FTP). SFTP takes it where FSTAT gives no size, and asks ahead the
    // reads it covers.
    std::int64_t listedSize = -1;
    // An upload: the time the file gets, set on the open handle before it
    // closes where the protocol can (SFTP: FSETSTAT sent with the CLOSE).
    // uploadTimeSet() tells afterwards whether it was.
    QDateTime modified;
};
// FtpOpenFileA beginning at `start`; the transfer type is that of `flags`.
// Restarting an ASCII transfer is refused: its offsets do not match the
// bytes on either side. A binary download whose data ends before the size
// the server gave at its start (SFTP: FSTAT, else the listed size; FTP:
// SIZE, asked when FEAT lists it and a listed size is given) fails at its close with
// Cause::EndedEarly; a file that grows meanwhile is read to its end.
HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access,
                     std::uint32_t flags, const FileStart& start);

// The size of a remote file (SIZE, asked in TYPE I so it counts the bytes a
// binary download gives); nullopt when the server refuses or does not know.
std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path);
// A remote file's modification time (MDTM), exact and in UTC; an invalid
// QDateTime when the server refuses or answers in another form.
QDateTime remoteTime(HINTERNET hConnection, const QString& path);

// Checksums of remote files, for a transfer checked end to end (hashing.h).
// What the server will be asked to hash with next, as far as the connection
// knows now (None: it offers nothing, or nothing that worked): a transfer
// hashes its bytes with this while they pass. `byCommand`: over SSH, a hash
// command on a channel of its own may be run where SFTP offers no check-file.
hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand);
// The server's checksum of the whole file at `path`, `size` bytes long as the
// transfer saw it (the server's own file, whatever its length: a checksum of
// a part of it gives none; over SSH the shell's file must have SFTP's size
// and time). Each way that fails is not asked again on the connection. No hash is a failed request
// only when the connection was lost on the way.
hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size, bool byCommand);

// Setting a remote file's modification time (the time in UTC, to the
// second): MFMT when FEAT listed it, the two-argument "MDTM time path" on
// vsftpd, which takes it, SETSTAT over SFTP; any other FTP server is sent
// nothing (NotOffered).
enum class TimeSet { Set, NotOffered, Refused };
bool canSetTime(HINTERNET hConnection);
TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when);
// What became of FileStart::modified for the last upload closed on the
// connection: Set, Refused (`why` gets the server's words; the upload itself
// stands), or NotOffered where the engine sets no time at the close (FTP:
// setRemoteTime() after it).
TimeSet uploadTimeSet(HINTERNET hConnection, QString* why = nullptr);

// Where an interrupted upload of a local file of `localLength` bytes may
// continue, given the server's size of its copy: that size, except where
// the file was large enough to be written in several ranges at once (SFTP),
// whose last ones may have left holes below the server's size (OpenSSH's
// server); there it is the point below which every byte is known written.
std::uint64_t uploadResumeAt(HINTERNET hConnection, std::uint64_t serverSize, std::uint64_t localLength);

// Changes the permission bits (07777) of a file or folder: SITE CHMOD
// over FTP, SETSTAT over SFTP. False when the server refuses (lastFailure
// holds its reply) or the path cannot be sent.
bool setPermissions(HINTERNET hConnection, const QString& path, int mode);

// What the last listing of a connection (FtpFindFirstFileA) left out, by
// reason: names that are not plain file names, and lines that could not be
// read as entries. Lines that name no entry by design (MLSD cdir/pdir, LIST's
// "total N", a folder listed as "." or "..") are not counted.
struct ListingSkips {
    int noName = 0;          // empty, "." or ".." given as an entry
    int separator = 0;       // holding "/" or "\\"
    int lineBreakOrNul = 0;  // holding CR, LF or NUL
    int unreadable = 0;      // lines not understood (a name split by a line break leaves one)
    int tooLong = 0;         // a name (SFTP) or a line (FTP) longer than the engine keeps
    // SFTP: entries whose attributes cannot be decoded, with those that
    // followed them in the same reply, which can then no longer be found.
    int undecodable = 0;
    int total() const { return noName + separator + lineBreakOrNul + unreadable + tooLong + undecodable; }
};
ListingSkips lastListingSkips(HINTERNET hConnection);

// From inside the wait hook: asks the running request to stop. It fails with
// Cause::Stopped; the engine gives the server a second to end it cleanly and
// otherwise counts the connection as lost. False when nothing runs.
bool stop();
// Milliseconds the running request has been under way; -1 when none runs.
qint64 busyMs();

// Tells the server an idle connection is still wanted: NOOP over FTP,
// REALPATH "." over SFTP, each answered by the server itself. Sends nothing
// and returns false at once while the connection is busy (a request of this
// thread runs: a call from inside the wait hook; a file is open on it; it is
// lent), and for a lost one; a connection the server has closed meanwhile
// is found lost, for the next request to mend. The answer is awaited no
// longer than the reply limit or 10 s, the shorter.
bool keepAlive(HINTERNET hConnection);

}  // namespace inet
