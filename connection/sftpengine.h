#pragma once
// The SFTP engine behind the Internet-client operations: one instance per
// thread, beside that thread's FTP engine, whose time limits, bounds, wait
// hook and protocol hook it uses. Its handles carry kSftpHandle so the
// operations can tell them from the FTP engine's; the Internet handle a
// connection belongs to is the FTP engine's.
//
// The SSH transport is libssh in its non-blocking mode: every call that can
// wait (connect, key exchange, each authentication step, channel opening)
// is repeated while it says SSH_AGAIN, with the wait hook, the stop request
// and the time limit checked in between. The SFTP requests are the engine's
// own (sftpwire.cpp): ids, several in flight, replies taken in any order.
//
// Not re-entrant, as the FTP engine: a call from inside the wait hook fails
// at once, except a close, which is carried out when the running operation
// returns. A stopped request leaves the connection usable: its reply, when
// it comes, is dropped by id.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libssh/libssh.h>

#include "connection/enginecore.h"
#include "connection/ftpengine.h"
#include "connection/lending.h"
#include "connection/sftp.h"
#include "connection/wininet.h"

namespace inet {

inline constexpr HINTERNET kSftpHandle = 0x40000000;

// SFTP version 3 packet types and status codes.
namespace fx {
enum : std::uint8_t {
    Init = 1, Version = 2, Open = 3, Close = 4, Read = 5, Write = 6, Lstat = 7, Fstat = 8, Setstat = 9,
    Fsetstat = 10, Opendir = 11, Readdir = 12, Remove = 13, Mkdir = 14, Rmdir = 15, Realpath = 16, Stat = 17,
    Rename = 18, Readlink = 19, Symlink = 20,
    Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105,
    Extended = 200, ExtendedReply = 201,
};
enum : std::uint32_t {
    Ok = 0, Eof = 1, NoSuchFile = 2, PermissionDenied = 3, Failure = 4, BadMessage = 5, NoConnection = 6,
    ConnectionLost = 7, OpUnsupported = 8,
};
enum : std::uint32_t { AttrSize = 1, AttrUidGid = 2, AttrPermissions = 4, AttrAcModTime = 8, AttrExtended = 0x80000000u };
enum : std::uint32_t { OpenRead = 1, OpenWrite = 2, OpenAppend = 4, OpenCreate = 8, OpenTruncate = 16, OpenExclusive = 32 };
}  // namespace fx

// The longest packet sent or taken: OpenSSH drops a session that sends more.
inline constexpr std::uint32_t kSftpMaxPacket = 256 * 1024;
// The most data one READ or WRITE carries, leaving room for its header.
inline constexpr std::uint32_t kSftpMaxData = 255 * 1024;
// The channel data libssh puts in one SSH packet to OpenSSH's sshd, the
// server most often met: sshd's 32 KiB packet less the 10 bytes libssh
// leaves for the headers.
inline constexpr std::uint32_t kSshPacketData = 32 * 1024 - 10;
// The longest name taken from a listing; longer ones are skipped.
inline constexpr int kSftpMaxName = 4096;

// One decoded reply: its type and what follows the id.
struct SftpPacket {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    QByteArray body;
};

// Reads the fields of a packet body, each checked against what is left.
class SftpReader {
public:
    explicit SftpReader(const QByteArray& b) : m_b(b) {}
    bool u8(std::uint8_t& v);
    bool u32(std::uint32_t& v);
    bool u64(std::uint64_t& v);
    bool string(QByteArray& v, std::uint32_t bound = kSftpMaxPacket);
    bool skipString();
    qsizetype left() const { return m_b.size() - m_pos; }

private:
    const QByteArray& m_b;
    qsizetype m_pos = 0;
};

struct SftpAttrs {
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t mtime = 0;
    bool has(std::uint32_t f) const { return flags & f; }
    bool isFolder() const { return has(fx::AttrPermissions) && (permissions & 0170000) == 0040000; }
    bool isLink() const { return has(fx::AttrPermissions) && (permissions & 0170000) == 0120000; }
    // From the file type bits; a server that sends none (or no permissions)
    // lists a file.
    EntryKind kind() const;
};
bool readAttrs(SftpReader& r, SftpAttrs& a);

// The request bodies, built field by field.
class SftpWriter {
public:
    SftpWriter& u8(std::uint8_t v);
    SftpWriter& u32(std::uint32_t v);
    SftpWriter& u64(std::uint64_t v);
    SftpWriter& string(const QByteArray& v);
    SftpWriter& string(const char* p, std::uint32_t n);
    QByteArray bytes;
};

class SftpEngine : public EngineCore {
public:
    SftpEngine();
    ~SftpEngine() override;
    SftpEngine(const SftpEngine&) = delete;
    SftpEngine& operator=(const SftpEngine&) = delete;
    static SftpEngine& instance();
    static bool owns(HINTERNET h) { return (h & kSftpHandle) != 0; }

    HINTERNET connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, std::uint32_t flags) override;
    HINTERNET connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                      const QString& password, const SshLogin& login, SshOutcome* outcome);
    Capabilities capabilities(HINTERNET hConnection) override;
    SshOutcome outcomeOf(HINTERNET hConnection);
    bool currentDirectory(HINTERNET hConnection, QString& dir) override;
    HINTERNET findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd) override;
    bool findNext(HINTERNET hFind, WIN32_FIND_DATA& fd) override;
    bool changeDirectory(HINTERNET hConnection, const QString& path) override;
    bool makeDirectory(HINTERNET hConnection, const QString& path) override;
    bool removeDirectory(HINTERNET hConnection, const QString& path) override;
    bool deleteFile(HINTERNET hConnection, const QString& path) override;
    bool rename(HINTERNET hConnection, const QString& from, const QString& to) override;
    bool setPermissions(HINTERNET hConnection, const QString& path, int mode) override;
    HINTERNET openFileAt(HINTERNET hConnection, const QString& path, std::uint32_t access, std::uint32_t flags,
                         const FileStart& start) override;
    std::optional<std::uint64_t> remoteSize(HINTERNET hConnection, const QString& path) override;
    QDateTime remoteTime(HINTERNET hConnection, const QString& path) override;
    // SETSTAT with the access and modification times (whole seconds, UTC).
    TimeSet setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when) override;
    TimeSet uploadTimeSet(HINTERNET hConnection, QString* why) override;
    bool read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read) override;
    bool write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written) override;
    bool keepAlive(HINTERNET hConnection) override;
    // Checksums (sftphash.cpp): check-file, else a hash command over SSH.
    hashing::Algo expectedHash(HINTERNET hConnection, bool byCommand) override;
    hashing::RemoteHash remoteHash(HINTERNET hConnection, const QString& path, std::uint64_t size,
                                   bool byCommand) override;
    ListingSkips listingSkips(HINTERNET hConnection) override;
    std::uint64_t uploadResumeAt(HINTERNET hConnection, std::uint64_t serverSize, std::uint64_t localLength) override;

    // Lending a connection to another thread's engine (lending.h): the SSH
    // session and its channel go along, used by one thread at a time.
    ConnectionLoan lend(HINTERNET hConnection) override;
    HINTERNET adopt(HINTERNET hOpen, const ConnectionLoan& loan) override;
    ConnectionLoan giveBack(HINTERNET hBorrowed) override;
    bool restore(const ConnectionLoan& loan) override;
    bool carries(const ConnectionLoan& loan) const override;

    LastFailure lastFailure(HINTERNET handle) override;

    using Object = HandleObject;
    struct Connection;
    struct File;
    struct Lane;  // a further channel of a large upload

private:
    enum class Wait { Ready, Timeout, Closed, Stopped };
    Connection* usable(Op& op, HINTERNET h);
    void markLost(Connection& c, Cause cause, const QString& text);
    void markLost(Connection& c, Wait why);
    // After a libssh call that said SSH_ERROR: libssh's own words for it
    // ("The SSH connection failed: Packet filter: rejected packet (type
    // 94)"), or that the server closed the connection where it has none.
    static QString sshFailureText(const Connection& c);
    bool stopAsked() const { return m_stop || m_cancel; }
    void callHook();
    // Sleeps on the session's socket for at most one slice, calls the hook
    // when due; Stopped when a stop or a close asks.
    Wait pause(ssh_session s, const QDeadlineTimer& deadline);

    // The SSH transport (sshconnect.cpp).
    struct Attempt;
    bool sshConnect(Attempt& a);
    bool checkHostKey(Attempt& a);
    bool authenticate(Attempt& a);
    // The log-in's ways, each as sshlogin decides: true when it ended the
    // log-in, accepted or failed.
    struct Auth;
    bool tryNoAuthentication(Auth& u);
    bool tryKeys(Auth& u);
    bool tryKeyFile(Auth& u, const QString& file);
    bool passphraseWanted(Auth& u);
    bool tryKeyboardInteractive(Auth& u);
    bool tryPassword(Auth& u);
    bool authEnded(Auth& u, int rc, const QString& way);
    bool closedDuringLogin(Auth& u);
    bool openChannel(Attempt& a);
    // Repeats a libssh call while it says SSH_AGAIN (or SSH_AUTH_AGAIN).
    template <class F> int again(Attempt& a, int limitMs, F call);

    // The packet layer (sftpwire.cpp).
    // Sends what waits and takes what came. Wait: everything the window
    // lets through goes, then, if nothing moved, waits for the server.
    // Queue (the caller queues more at once): only whole SSH packets go and
    // nothing is waited for. QueueFull (the caller waits for a reply to queue
    // more): whole packets first, the rest only once nothing came in.
    enum class Pump { Wait, Queue, QueueFull };
    bool pump(Connection& c, const QDeadlineTimer& deadline, Pump how);
    // Hands libssh what the window takes (with `whole`, in whole SSH packets
    // only); -1 once the connection is lost, else whether anything went.
    int sendOut(Connection& c, bool whole);
    // The next request's id, or 0 (and the failure set) when the request
    // does not fit in a packet.
    std::uint32_t requestId(Connection& c, bool fits);
    std::uint32_t send(Connection& c, std::uint8_t type, const QByteArray& body);
    // A WRITE, built where it waits to be sent: its data copied once.
    std::uint32_t sendWriteRequest(Connection& c, const QByteArray& handle, std::uint64_t offset, const char* data,
                                   std::uint32_t n);
    // A WRITE built by the caller behind writeHeaderBytes() of room, which
    // is filled in here: the packet is handed over, not copied, when nothing
    // else waits to be sent.
    std::uint32_t sendWritePacket(Connection& c, const QByteArray& handle, std::uint64_t offset, QByteArray& packet);
    bool awaitReply(Connection& c, std::uint32_t id, SftpPacket& out, int limitMs);
    bool request(Connection& c, std::uint8_t type, const QByteArray& body, SftpPacket& out, int limitMs = -1);
    void abandon(Connection& c, std::uint32_t id);
    bool statusOk(Connection& c, const SftpPacket& p, const QString& what);
    bool handshake(Connection& c);
    bool handleOf(Connection& c, const SftpPacket& p, QByteArray& handle, const QString& what);
    bool closeRemote(Connection& c, const QByteArray& handle);

    // Operations' helpers (sftpops.cpp).
    QByteArray remotePath(const Connection& c, const QString& path) const;
    bool stat(Connection& c, std::uint8_t type, const QByteArray& path, SftpAttrs& a, const QString& what);
    bool simple(HINTERNET h, std::uint8_t type, const QString& path, const QString& what);
    void decideLinks(Connection& c, const QByteArray& folder, struct FtpEngine::FindList& list,
                     std::vector<std::size_t>& links);

    // Files (sftpfiles.cpp).
    bool topUpReads(Connection& c, File& f);
    bool takeReply(Connection& c, File& f, SftpPacket& p);
    bool sendWrite(Connection& c, File& f, const char* data, std::uint32_t n);
    bool startReading(Connection& c, File& f, const FileStart& start);
    void takeSize(Connection& c, File& f);
    void endReading(Connection& c, File& f);
    bool reopen(Connection& c, File& f);
    bool finishFile(File& f);

    // A large upload over several channels of the session (sftpranges.cpp).
    static bool writesAnywhere(const Connection& c, const SftpTuning& tuning);
    bool spreadNow(Connection& c, File& f);
    bool sendRange(Connection& c, File& f, const char* data, std::uint32_t n);
    bool turnLanes(Connection& c, File& f, const QDeadlineTimer& deadline, bool wait);
    bool advanceLane(Connection& c, const File& f, Lane& lane);
    bool takeLaneReplies(Connection& c, Lane& lane);
    bool endLanes(Connection& c, File& f);
    void dropLanes(Connection& c, const File& f);
    // Runs `command` on an SSH channel of its own; its output (bounded),
    // false when it could not be run or said too much.
    bool runCommand(Connection& c, const QByteArray& command, QByteArray& out);

    // The protocol hook's line, the password masked.
    void showProtocol(const Connection& c, bool sent, const QString& line);

    // Closing (EngineCore): the session ends with its object; a file's
    // close awaits its last replies.
    void endConnection(EngineConnection&) override {}
    bool endFile(ConnectionChild& file) override;
};

}  // namespace inet
