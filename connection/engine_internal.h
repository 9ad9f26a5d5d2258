#pragma once
// What the engine's own files share: the handle objects, the limits and the
// small helpers. Nothing outside connection/ includes this.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "connection/ftpengine.h"
#include "connection/hashing.h"
#include "connection/servertext.h"
#include "connection/sftpengine.h"
#include "connection/wiretext.h"

namespace inet {

inline constexpr int kSliceMs = 50;              // longest wait between two calls of the hook
inline constexpr int kHookEveryMs = 20;          // the hook is not called more often than this
inline constexpr qsizetype kMaxListLine = 64 * 1024; // longer listing lines are skipped
inline constexpr std::size_t kIoBuffer = 256 * 1024;
inline constexpr qint64 kSocketBuffer = 1024 * 1024; // bound on what Qt reads ahead for us
// The same bound on a TLS data socket. Kept small: a TLS socket copies each
// refill through buffers of the refill's size that it allocates anew, and at
// 1 MiB those come from freshly mapped memory every time (page faults on each
// page moved, three times the processor time of this size).
inline constexpr qint64 kTlsReadAhead = 64 * 1024;
// TLS uploads poll a waiting socket this long before they sleep, and after a
// poll that found nothing skip polling for this many waits.
inline constexpr qint64 kTlsSpinNs = 1000 * 1000;
inline constexpr int kTlsSpinSkip = 64;
inline constexpr int kQuitMs = 3000;
// A keep-alive waits no longer than this for its answer: the window takes no
// input meanwhile, and a server this slow is left to the next request.
inline constexpr int kKeepAliveMs = 10000;
inline constexpr int kStopGraceMs = 1000;        // a stopped request may end cleanly this long
inline constexpr std::size_t kSecretsKept = 8;   // earlier passwords still masked in the protocol log

// The limit on a new connection's first answer: the greeting limit where one
// is set and shorter, the reply limit otherwise.
inline int greetingLimit(const Timeouts& t)
{
    return t.greetingMs > 0 ? std::min(t.greetingMs, t.replyMs) : t.replyMs;
}

// Set on a TLS data socket once the server's close_notify came: its data
// has ended although the TCP connection may still be open.
inline constexpr char kTlsClosed[] = "zephtraTlsClosed";

// Bounds what Qt reads ahead on a data socket. A TLS socket's bound holds
// for its encrypted and its decrypted bytes alike; its refill needs no queued
// call, as the engine waits only once it has taken all the socket holds, and
// what the wait then reads from the kernel is decrypted at once.
inline void boundReadAhead(QTcpSocket& s)
{
    s.setReadBufferSize(qobject_cast<QSslSocket*>(&s) ? kTlsReadAhead : kSocketBuffer);
}

// A path, name or log-in text is refused when it could end the command line.
inline bool safeArg(const QString& s)
{
    for (QChar c : s)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    return true;
}

// A search path (`/pub/*.*`) as the folder to list (empty: the current one)
// and the mask names are matched against ("*.*" where it names none).
struct SearchPath {
    QString folder;
    QString mask;
};
inline SearchPath splitSearchPath(const QString& searchPath)
{
    const qsizetype slash = searchPath.lastIndexOf(QLatin1Char('/'));
    SearchPath p{slash < 0 ? QString() : searchPath.left(slash), searchPath.mid(slash + 1)};
    if (p.mask.isEmpty())
        p.mask = QStringLiteral("*.*");
    if (slash == 0)
        p.folder = QStringLiteral("/");
    return p;
}

// A path or name as it goes on the command line.
inline QByteArray wire(const QString& s)
{
    return toWire(s);
}

// The address a peer really has, IPv4 addresses mapped into IPv6 unwrapped.
inline QHostAddress plainAddress(const QHostAddress& a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

// What a handle of either engine names: an Internet handle (the FTP
// engine's alone), a connection, a listing or an open file.
struct HandleObject {
    enum class Kind { Session, Connection, Find, File } kind;
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() = default;
};

// A failure as the engine records it: why, and the text for the user.
struct Failure {
    Cause cause = Cause::None;
    QString text;
    bool tooMany = false;    // a connect refused for too many connections
    bool silent = false;     // a connect taken but never answered in time
    bool asks = false;       // a log-in that needs the user's answers
};

// Shared by a lent connection and the stand-in its owner keeps.
struct LoanState {
    LoanState(std::uint64_t ownerEngine, HINTERNET ownerHandle) : owner(ownerEngine), handle(ownerHandle) {}
    const std::uint64_t owner;  // the owner engine's id
    const HINTERNET handle;     // the connection's handle there
    // Closed, or dropped on the way, instead of given back: the owner's
    // stand-in then counts as lost.
    std::atomic<bool> dropped{false};
};

// What every connection carries, whatever its protocol.
struct EngineConnection : HandleObject {
    static constexpr Kind kKind = Kind::Connection;
    EngineConnection() : HandleObject(kKind) {}
    ~EngineConnection() override
    {
        if (loan && !lent)
            loan->dropped = true;
    }
    HINTERNET session = 0;   // the Internet handle it belongs to
    HINTERNET file = 0;      // the open file handle, which holds the connection
    bool lost = false;       // timed out or broken: every later request fails at once
    // What the last request ended with, named by the engine itself, and why
    // the connection was lost.
    Failure failure;
    Failure lostBy;
    // Lending (lending.h): `lent` marks the stand-in the owner keeps while the
    // connection itself is away; `loan` is shared by the two.
    bool lent = false;
    std::shared_ptr<LoanState> loan;
    // What it was made with (its Internet handle's), changed by changeSettings().
    ConnectionSettings settings;
};

// A listing or an open file: each belongs to one connection.
struct ConnectionChild : HandleObject {
    using HandleObject::HandleObject;
    HINTERNET connection = 0;
};

struct FtpEngine::Session : Object {
    static constexpr Kind kKind = Kind::Session;
    Session() : Object(kKind) {}
    QString agent;
    Failure failure;         // of the last connect made with this handle
    ConnectionSettings settings;  // what its next connections start with
};

struct FtpEngine::Connection : EngineConnection {
    std::unique_ptr<QTcpSocket> ctl;
    QByteArray in;           // control bytes read but not yet used
    bool passive = true;
    bool mlsd = false;
    bool restStream = false; // FEAT lists REST STREAM: a transfer may start at an offset
    bool mfmt = false;       // FEAT lists MFMT: a file's time can be set
    bool sizeCmd = false;    // FEAT lists SIZE: a binary download learns the size it must reach
    bool sizeInReply = false; // its replies to RETR have named that size
    hashing::FtpHashes hashes; // the checksums FEAT offered, less those that failed
    bool mdtmWrite = false;  // a server known to set a time with "MDTM time path" (vsftpd)
    bool epsvRefused = false;
    bool eprtRefused = false;
    char type = 0;           // the TYPE last agreed, 0 before the first
    // TLS
    QString host;            // as typed: the name the certificate must carry
    Security security;
    SecurityOutcome outcome;
    QByteArray certDigest;   // the certificate accepted on the control connection
    QString dataRefusal;     // the reply that refused the last data connection
    ListingSkips skips;      // what the last listing left out
    // The last reply line read (beside the failure the engine names itself).
    QString reply;
    // The password and earlier ones typed for the same server and user: kept
    // out of failure texts and the protocol log.
    QStringList secrets;
};

// What a ConnectionLoan carries between threads: an FTP connection, whose
// sockets belong to no thread while here (whoever takes it pulls them to its
// own), or an SFTP one, whose SSH session is used by whoever holds it.
struct LoanParcel {
    std::mutex m;
    std::unique_ptr<FtpEngine::Connection> connection;
    std::unique_ptr<SftpEngine::Connection> sftp;
    bool returning = false;  // given back: only its owner may take it
    ~LoanParcel();
    // The slot of a connection of type C.
    template <class C> std::unique_ptr<C>& slot();
};
template <> inline std::unique_ptr<FtpEngine::Connection>& LoanParcel::slot() { return connection; }
template <> inline std::unique_ptr<SftpEngine::Connection>& LoanParcel::slot() { return sftp; }

// Whether a loan carries a connection of type C.
template <class C> bool loanCarries(const ConnectionLoan& loan)
{
    const auto& parcel = loan.parcel();
    if (!parcel)
        return false;
    std::lock_guard<std::mutex> lock(parcel->m);
    return parcel->slot<C>() != nullptr;
}

struct FtpEngine::FindList : ConnectionChild {
    static constexpr Kind kKind = Kind::Find;
    FindList() : ConnectionChild(kKind) {}
    // Kept compact and in fixed-size pieces that never move: a listing of
    // 100,000 names costs about 6 MiB, with no doubling on the way.
    struct Record {
        std::uint64_t size;
        SYSTEMTIME time;
        std::uint32_t attributes;
        std::uint32_t nameBlock;
        std::uint32_t nameStart;
        std::uint32_t nameLength;  // the name's bytes as the server sent them
        RemoteLink link;
        EntryKind kind;
        std::uint16_t mode;        // kNoMode16 when the server gave none
        // How much the time tells: TimePrecision, then 4 for UTC and 8 for
        // a guessed year (fits the record's padding).
        std::uint8_t timeFacts;
    };
    static constexpr std::uint16_t kNoMode16 = 0xFFFF;
    // A listed link whose kind is still to be decided: what its target's
    // form told (Folder, or Unknown), and the name of the entry of the same
    // folder the target names, if any (the server's bytes, as the names are kept).
    struct PendingLink {
        std::size_t index;
        RemoteLink kind;
        QByteArray sibling;
    };
    static constexpr std::size_t kRecordsPerChunk = 4096;
    static constexpr std::size_t kNameBlock = 256 * 1024;

    std::vector<std::unique_ptr<Record[]>> chunks;
    std::vector<std::unique_ptr<char[]>> nameBlocks;
    std::size_t nameUsed = kNameBlock;  // in the last block
    std::size_t count = 0;
    std::size_t next = 0;
    std::vector<PendingLink> links;

    void add(const WIN32_FIND_DATA& fd)
    {
        const QByteArray name = toWire(fd.cFileName);
        const std::size_t len = std::size_t(name.size());
        if (len > kNameBlock)
            return;  // cannot come from a listing line, which is shorter
        if (nameUsed + len > kNameBlock) {
            nameBlocks.push_back(std::make_unique<char[]>(kNameBlock));
            nameUsed = 0;
        }
        std::memcpy(nameBlocks.back().get() + nameUsed, name.constData(), len);
        if (count % kRecordsPerChunk == 0)
            chunks.push_back(std::make_unique<Record[]>(kRecordsPerChunk));
        chunks.back()[count % kRecordsPerChunk] = {fd.size(), fd.ftLastWriteTime, fd.dwFileAttributes,
                                                   std::uint32_t(nameBlocks.size() - 1), std::uint32_t(nameUsed),
                                                   std::uint32_t(len), fd.link, fd.kind,
                                                   fd.mode < 0 ? kNoMode16 : std::uint16_t(fd.mode & 07777),
                                                   std::uint8_t(std::uint8_t(fd.timePrecision) | (fd.timeUtc ? 4 : 0) |
                                                                (fd.yearGuessed ? 8 : 0))};
        nameUsed += len;
        ++count;
    }
    Record& at(std::size_t i) { return chunks[i / kRecordsPerChunk][i % kRecordsPerChunk]; }
    // The name's bytes, valid as long as the list.
    QByteArray nameOf(const Record& r) const
    {
        return QByteArray::fromRawData(nameBlocks[r.nameBlock].get() + r.nameStart, qsizetype(r.nameLength));
    }
    bool fill(WIN32_FIND_DATA& fd)
    {
        if (next >= count)
            return false;
        const Record& r = at(next);
        ++next;
        fd.dwFileAttributes = r.attributes;
        fd.link = r.link;
        fd.kind = r.kind;
        fd.mode = r.mode == kNoMode16 ? -1 : int(r.mode);
        fd.ftLastWriteTime = r.time;
        fd.timePrecision = TimePrecision(r.timeFacts & 3);
        fd.timeUtc = (r.timeFacts & 4) != 0;
        fd.yearGuessed = (r.timeFacts & 8) != 0;
        fd.nFileSizeHigh = std::uint32_t(r.size >> 32);
        fd.nFileSizeLow = std::uint32_t(r.size);
        fd.cFileName = fromWire(QByteArray::fromRawData(nameBlocks[r.nameBlock].get() + r.nameStart,
                                                        qsizetype(r.nameLength)));
        return true;
    }
};

struct FtpEngine::FileTransfer : ConnectionChild {
    static constexpr Kind kKind = Kind::File;
    FileTransfer() : ConnectionChild(kKind) {}
    bool reading = true;
    bool ascii = false;
    std::unique_ptr<QTcpSocket> data;
    std::vector<char> buffer;  // reading: bytes not yet delivered; writing: bytes not yet sent
    std::vector<char> raw;     // reading in ASCII: the bytes before conversion
    std::size_t pos = 0;
    std::size_t len = 0;
    CrLfToLf down;
    LfToCrLf up;
    bool eof = false;
    bool failed = false;
    bool finalSeen = false;    // the final reply came with the first one
    bool finalOk = false;
    // A binary download: where it began plus the bytes that came, and the
    // size SIZE gave before it (`sized`), which it must reach.
    std::uint64_t reached = 0;
    std::uint64_t size = 0;
    bool sized = false;
    int spinSkip = 0;          // TLS writes: waits left before polling briefly again
};

struct FtpEngine::Reply {
    int code = 0;
    QByteArray first;  // the first line, without its code
    QList<QByteArray> lines;
    QByteArray last;   // the final line, without its code (the first too when it is one line)
    int kind() const { return code / 100; }
};

struct FtpEngine::DataChannel {
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<QTcpServer> listener;
};

// One public operation. The engine runs one at a time; a call from inside the
// wait hook is refused (see ftpengine.h), closes are queued.
class EngineCore::Op {
public:
    Op(EngineCore& e, std::initializer_list<HINTERNET> uses) : m_e(e), m_nested(e.m_depth > 0)
    {
        if (m_nested)
            return;
        ++m_e.m_depth;
        m_e.m_busy.assign(uses.begin(), uses.end());
        m_e.m_cancel = false;
        m_e.m_stop = false;
        m_e.m_running = nullptr;
        m_e.m_opClock.start();
    }
    ~Op()
    {
        if (m_nested)
            return;
        m_e.m_busy.clear();
        m_e.m_running = nullptr;
        m_e.m_cancel = false;
        m_e.m_stop = false;
        m_e.operationEnded();
        m_e.m_opClock.invalidate();
        --m_e.m_depth;
        m_e.runPendingCloses();
    }
    bool ok() const { return !m_nested; }
    void uses(HINTERNET h) { m_e.m_busy.push_back(h); }

private:
    EngineCore& m_e;
    bool m_nested;
};

// The object of handle `h` when it is a T (whose kKind tells its kind).
template <class T> T* EngineCore::lookup(HINTERNET h)
{
    if (h == 0)
        return nullptr;
    const auto it = m_handles.find(h);
    if (it == m_handles.end())
        return nullptr;
    HandleObject* o = it->second.get();
    return o->kind == T::kKind ? static_cast<T*>(o) : nullptr;
}

// ---------------------------------------------------------------------------
// Lending's hand-over (see enginecore.h)

template <class C> std::unique_ptr<C> EngineCore::lendOut(HINTERNET hConnection, std::unique_ptr<C> standIn)
{
    auto& slot = m_handles[hConnection];
    std::unique_ptr<C> away(static_cast<C*>(slot.release()));
    standIn->session = away->session;
    standIn->settings = away->settings;
    standIn->lent = true;
    standIn->loan = std::make_shared<LoanState>(m_id, hConnection);
    away->loan = standIn->loan;
    slot = std::move(standIn);
    return away;
}

template <class C> std::unique_ptr<C> EngineCore::takeFromLoan(const ConnectionLoan& loan, bool asOwner)
{
    const auto& parcel = loan.parcel();
    if (!parcel)
        return nullptr;
    std::lock_guard<std::mutex> lock(parcel->m);
    std::unique_ptr<C>& c = parcel->slot<C>();
    if (!c)
        return nullptr;
    // Its own loan is restored, not adopted, by the owner; one given back
    // is for the owner alone.
    const bool own = c->loan->owner == m_id;
    if (asOwner ? own : !own && !parcel->returning)
        return std::move(c);
    return nullptr;
}

template <class C> std::unique_ptr<C> EngineCore::takeBorrowed(HINTERNET hBorrowed)
{
    {
        Op op(*this, {hBorrowed});
        const C* c = op.ok() ? lookup<C>(hBorrowed) : nullptr;
        if (!c || !c->loan || c->lent)
            return nullptr;
        // A file's close is awaited as on any close.
        closeChildren(hBorrowed);
    }
    if (!lookup<C>(hBorrowed))
        return nullptr;  // closed from the wait hook meanwhile
    auto node = m_handles.extract(hBorrowed);
    std::unique_ptr<C> c(static_cast<C*>(node.mapped().release()));
    c->file = 0;
    return c;
}

template <class C> bool EngineCore::putBack(std::unique_ptr<C>& c)
{
    const std::shared_ptr<LoanState> state = std::move(c->loan);
    const EngineConnection* standIn = lookup<EngineConnection>(state->handle);
    if (!standIn || !standIn->lent || standIn->loan != state)
        return false;
    c->session = standIn->session;
    c->settings = standIn->settings;
    c->file = 0;
    // The borrower's last request is not the owner's.
    c->failure = {};
    m_handles[state->handle] = std::move(c);
    return true;
}

template <class C> ConnectionLoan EngineCore::loanOf(std::unique_ptr<C> c, bool returning)
{
    auto parcel = std::make_shared<LoanParcel>();
    parcel->slot<C>() = std::move(c);
    parcel->returning = returning;
    return ConnectionLoan(std::move(parcel));
}

}  // namespace inet
