#include "connection/ftpengine.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection/listparse.h"

namespace inet {

namespace {

constexpr int kSliceMs = 50;              // longest wait between two calls of the hook
constexpr int kHookEveryMs = 20;          // the hook is not called more often than this
constexpr qsizetype kMaxReplyLine = 64 * 1024;
constexpr qsizetype kMaxReply = 1024 * 1024;  // a whole multi-line reply
constexpr qsizetype kMaxListLine = 64 * 1024; // longer listing lines are skipped
constexpr std::size_t kIoBuffer = 256 * 1024;
constexpr qint64 kSocketBuffer = 1024 * 1024; // bound on what Qt reads ahead for us
constexpr int kQuitMs = 3000;

bool safeArg(const QString& s)
{
    for (QChar c : s)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    return true;
}

QByteArray wire(const QString& s)
{
    return s.toUtf8();
}

// The address a peer really has, IPv4 addresses mapped into IPv6 unwrapped.
QHostAddress plainAddress(const QHostAddress& a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line ends and text

std::size_t CrLfToLf::convert(const char* in, std::size_t n, char* out)
{
    std::size_t o = 0;
    std::size_t i = 0;
    if (m_heldCr && n > 0) {
        m_heldCr = false;
        if (in[0] != '\n')
            out[o++] = '\r';
    }
    while (i < n) {
        const void* cr = std::memchr(in + i, '\r', n - i);
        const std::size_t end = cr ? std::size_t(static_cast<const char*>(cr) - in) : n;
        std::memcpy(out + o, in + i, end - i);
        o += end - i;
        if (!cr)
            break;
        if (end + 1 == n) {
            m_heldCr = true;  // its LF may come with the next piece
            break;
        }
        if (in[end + 1] != '\n')
            out[o++] = '\r';
        i = end + 1;
    }
    return o;
}

std::size_t CrLfToLf::finish(char* out)
{
    if (!m_heldCr)
        return 0;
    m_heldCr = false;
    out[0] = '\r';
    return 1;
}

std::size_t LfToCrLf::convert(const char* in, std::size_t n, char* out)
{
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char ch = in[i];
        if (ch == '\n' && !m_lastCr)
            out[o++] = '\r';
        out[o++] = ch;
        m_lastCr = ch == '\r';
    }
    return o;
}

bool isValidUtf8(const char* bytes, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

QString decodeServerText(const QByteArray& bytes)
{
    if (isValidUtf8(bytes.constData(), std::size_t(bytes.size())))
        return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

// ---------------------------------------------------------------------------
// Sockets

namespace {

// Accepted data connections are made by the same factory as all others.
class Listener : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto socket = makeSocket();
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket.release());
        else
            ::close(int(descriptor));
    }
};

}  // namespace

std::unique_ptr<QTcpSocket> makeSocket()
{
    return std::make_unique<QTcpSocket>();
}

std::unique_ptr<QTcpServer> makeListener()
{
    return std::make_unique<Listener>();
}

// ---------------------------------------------------------------------------
// Handles

struct FtpEngine::Object {
    enum class Kind { Session, Connection, Find, File } kind;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct FtpEngine::Session : Object {
    Session() : Object(Kind::Session) {}
    QString agent;
};

struct FtpEngine::Connection : Object {
    Connection() : Object(Kind::Connection) {}
    HINTERNET session = 0;
    std::unique_ptr<QTcpSocket> ctl;
    QByteArray in;           // control bytes read but not yet used
    bool passive = true;
    bool lost = false;       // timed out or broken: every later request fails at once
    bool mlsd = false;
    bool epsvRefused = false;
    bool eprtRefused = false;
    char type = 0;           // the TYPE last agreed, 0 before the first
    HINTERNET file = 0;      // the open file handle, which holds the connection
};

struct FtpEngine::FindList : Object {
    FindList() : Object(Kind::Find) {}
    // Kept compact and in fixed-size pieces that never move: a listing of
    // 100,000 names costs about 6 MiB, with no doubling on the way.
    struct Record {
        std::uint64_t size;
        SYSTEMTIME time;
        std::uint32_t attributes;
        std::uint32_t nameBlock;
        std::uint32_t nameStart;
        std::uint32_t nameLength;  // UTF-8 bytes
    };
    static constexpr std::size_t kRecordsPerChunk = 4096;
    static constexpr std::size_t kNameBlock = 256 * 1024;

    HINTERNET connection = 0;
    std::vector<std::unique_ptr<Record[]>> chunks;
    std::vector<std::unique_ptr<char[]>> nameBlocks;
    std::size_t nameUsed = kNameBlock;  // in the last block
    std::size_t count = 0;
    std::size_t next = 0;

    void add(const WIN32_FIND_DATA& fd)
    {
        const QByteArray name = fd.cFileName.toUtf8();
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
                                                   std::uint32_t(len)};
        nameUsed += len;
        ++count;
    }
    bool fill(WIN32_FIND_DATA& fd)
    {
        if (next >= count)
            return false;
        const Record& r = chunks[next / kRecordsPerChunk][next % kRecordsPerChunk];
        ++next;
        fd.dwFileAttributes = r.attributes;
        fd.ftLastWriteTime = r.time;
        fd.nFileSizeHigh = std::uint32_t(r.size >> 32);
        fd.nFileSizeLow = std::uint32_t(r.size);
        fd.cFileName = QString::fromUtf8(nameBlocks[r.nameBlock].get() + r.nameStart, qsizetype(r.nameLength));
        return true;
    }
};

struct FtpEngine::FileTransfer : Object {
    FileTransfer() : Object(Kind::File) {}
    HINTERNET connection = 0;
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
};

struct FtpEngine::Reply {
    int code = 0;
    QByteArray first;  // the first line, without its code
    QList<QByteArray> lines;
    int kind() const { return code / 100; }
};

struct FtpEngine::DataChannel {
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<QTcpServer> listener;
};

// One public operation. The engine runs one at a time; a call from inside the
// wait hook is refused (see the header), closes are queued.
class FtpEngine::Op {
public:
    Op(FtpEngine& e, std::initializer_list<HINTERNET> uses) : m_e(e), m_nested(e.m_depth > 0)
    {
        if (m_nested)
            return;
        ++m_e.m_depth;
        m_e.m_busy.assign(uses.begin(), uses.end());
        m_e.m_cancel = false;
    }
    ~Op()
    {
        if (m_nested)
            return;
        m_e.m_busy.clear();
        m_e.m_cancel = false;
        --m_e.m_depth;
        m_e.runPendingCloses();
    }
    bool ok() const { return !m_nested; }
    void uses(HINTERNET h) { m_e.m_busy.push_back(h); }

private:
    FtpEngine& m_e;
    bool m_nested;
};

FtpEngine::FtpEngine()
{
    m_sinceHook.start();
}

FtpEngine::~FtpEngine() = default;

FtpEngine& FtpEngine::instance()
{
    static FtpEngine engine;
    return engine;
}

template <class T> T* FtpEngine::lookup(HINTERNET h)
{
    if (h == 0)
        return nullptr;
    const auto it = m_handles.find(h);
    if (it == m_handles.end())
        return nullptr;
    Object* o = it->second.get();
    Object::Kind want;
    if constexpr (std::is_same_v<T, Session>)
        want = Object::Kind::Session;
    else if constexpr (std::is_same_v<T, Connection>)
        want = Object::Kind::Connection;
    else if constexpr (std::is_same_v<T, FindList>)
        want = Object::Kind::Find;
    else
        want = Object::Kind::File;
    return o->kind == want ? static_cast<T*>(o) : nullptr;
}

HINTERNET FtpEngine::add(std::unique_ptr<Object> object)
{
    while (m_next == 0 || m_handles.count(m_next))
        ++m_next;
    const HINTERNET h = m_next++;
    m_handles.emplace(h, std::move(object));
    return h;
}

// The connection a request goes over, or null when the request must fail at
// once: unknown handle, lost connection, a file open on it, or a call from
// inside the wait hook.
FtpEngine::Connection* FtpEngine::usableConnection(Op& op, HINTERNET hConnection)
{
    Connection* c = op.ok() ? lookup<Connection>(hConnection) : nullptr;
    if (!c || c->lost || c->file != 0)
        return nullptr;
    op.uses(c->session);
    return c;
}

// ---------------------------------------------------------------------------
// Waiting

void FtpEngine::callHook()
{
    if (m_hook)
        m_hook();
}

FtpEngine::Wait FtpEngine::waitLoop(int limitMs, const std::function<bool()>& ready,
                                    const std::function<void(int)>& slice,
                                    const std::function<bool()>& gone)
{
    QDeadlineTimer deadline(std::max(0, limitMs));
    for (;;) {
        if (ready())
            return Wait::Ready;
        if (gone())
            return Wait::Closed;
        if (m_cancel)
            return Wait::Cancelled;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return Wait::Timeout;
        // The hook's clock runs across waits, so a long operation made of
        // many short waits (a big listing) still calls it in time.
        const qint64 toHook = std::max<qint64>(1, kSliceMs - m_sinceHook.elapsed());
        slice(int(std::min(left, toHook)));
        if (m_sinceHook.elapsed() >= kHookEveryMs) {
            callHook();
            m_sinceHook.restart();
        }
    }
}

FtpEngine::Wait FtpEngine::waitReadable(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.bytesAvailable() > 0; },
        [&](int ms) { s.waitForReadyRead(ms); },
        [&] { return s.state() != QAbstractSocket::ConnectedState; });
}

FtpEngine::Wait FtpEngine::waitWritten(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.bytesToWrite() == 0; },
        [&](int ms) { s.waitForBytesWritten(ms); },
        [&] { return s.state() != QAbstractSocket::ConnectedState; });
}

FtpEngine::Wait FtpEngine::waitDisconnected(QTcpSocket& s, int limitMs)
{
    return waitLoop(
        limitMs, [&] { return s.state() == QAbstractSocket::UnconnectedState; },
        [&](int ms) { s.waitForDisconnected(ms); }, [] { return false; });
}

// ---------------------------------------------------------------------------
// Connecting

namespace {

struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QList<QHostAddress> addresses;
};

bool toSockaddr(const QHostAddress& a, quint16 port, sockaddr_storage& ss, socklen_t& len)
{
    std::memset(&ss, 0, sizeof ss);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = htonl(a.toIPv4Address());
        len = sizeof *sin;
        return true;
    }
    if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = a.toIPv6Address();
        std::memcpy(&sin6->sin6_addr, &v6, 16);
        sin6->sin6_scope_id = a.scopeId().toUInt();
        len = sizeof *sin6;
        return true;
    }
    return false;
}

}  // namespace

// The connect runs on a non-blocking native socket so that its wait can be
// cut into slices (a sliced QAbstractSocket::waitForConnected gives up at the
// first slice); the connected descriptor is then handed to `s`.
bool FtpEngine::connectSocket(QTcpSocket& s, const QString& host, std::uint16_t port, bool* timedOut)
{
    if (timedOut)
        *timedOut = false;
    QDeadlineTimer deadline(m_timeouts.connectMs);
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        if (host.isEmpty())
            return false;
        // Name look-up blocks, so it runs on its own thread while we wait here.
        auto lookup = std::make_shared<Lookup>();
        std::thread([lookup, host] {
            const QHostInfo info = QHostInfo::fromName(host);
            std::lock_guard<std::mutex> lock(lookup->m);
            lookup->addresses = info.addresses();
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
        const Wait w = waitLoop(
            int(deadline.remainingTime()),
            [&] {
                std::lock_guard<std::mutex> lock(lookup->m);
                return lookup->done;
            },
            [&](int ms) {
                std::unique_lock<std::mutex> lock(lookup->m);
                lookup->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return lookup->done; });
            },
            [] { return false; });
        if (w != Wait::Ready) {
            if (timedOut)
                *timedOut = true;
            return false;
        }
        std::lock_guard<std::mutex> lock(lookup->m);
        addresses = lookup->addresses;
    }

    for (const QHostAddress& address : addresses) {
        sockaddr_storage ss;
        socklen_t len = 0;
        if (!toSockaddr(address, port, ss, len))
            continue;
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        enum { Pending, Connected, Failed } state = Pending;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0)
            state = Connected;
        else if (errno != EINPROGRESS)
            state = Failed;
        const Wait w = waitLoop(
            int(deadline.remainingTime()), [&] { return state == Connected; },
            [&](int ms) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, ms) > 0) {
                    int err = 0;
                    socklen_t errLen = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
                    state = err == 0 ? Connected : Failed;
                }
            },
            [&] { return state == Failed; });
        if (w == Wait::Ready && s.setSocketDescriptor(fd))
            return true;
        ::close(fd);
        if (w == Wait::Timeout || w == Wait::Cancelled) {
            if (timedOut)
                *timedOut = true;
            return false;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The control connection

void FtpEngine::markLost(Connection& c)
{
    c.lost = true;
    if (c.ctl)
        c.ctl->abort();
}

bool FtpEngine::readReply(Connection& c, Reply& r, int limitMs)
{
    if (c.lost)
        return false;
    QDeadlineTimer deadline(limitMs < 0 ? m_timeouts.replyMs : limitMs);
    r = Reply();
    qsizetype total = 0;
    for (;;) {
        const qsizetype nl = c.in.indexOf('\n');
        if (nl < 0) {
            if (c.in.size() > kMaxReplyLine + 1) {
                markLost(c);
                return false;
            }
            const Wait w = waitReadable(*c.ctl, int(deadline.remainingTime()));
            if (w != Wait::Ready) {
                markLost(c);
                return false;
            }
            c.in += c.ctl->readAll();
            continue;
        }
        QByteArray line = c.in.left(nl);
        c.in.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        total += line.size();
        if (line.size() > kMaxReplyLine || total > kMaxReply) {
            markLost(c);
            return false;
        }
        const bool coded = line.size() >= 3 && line[0] >= '1' && line[0] <= '5'
                           && std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2]))
                           && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (r.code == 0) {
            if (!coded) {
                markLost(c);  // not a reply: we no longer know where we are
                return false;
            }
            r.code = line.left(3).toInt();
            r.first = line.mid(4);
            if (line.size() == 3 || line[3] == ' ')
                return true;
            continue;
        }
        if (coded && line.left(3).toInt() == r.code && (line.size() == 3 || line[3] == ' '))
            return true;
        r.lines << line;
    }
}

bool FtpEngine::send(Connection& c, const QByteArray& line)
{
    if (c.lost)
        return false;
    c.ctl->write(line + "\r\n");
    if (waitWritten(*c.ctl, m_timeouts.replyMs) != Wait::Ready) {
        markLost(c);
        return false;
    }
    return true;
}

bool FtpEngine::command(Connection& c, const QByteArray& line, Reply& r)
{
    if (!send(c, line) || !readReply(c, r))
        return false;
    if (r.code == 421) {  // the server is closing the connection
        markLost(c);
        return false;
    }
    return true;
}

bool FtpEngine::setType(Connection& c, char type)
{
    if (c.type == type)
        return true;
    Reply r;
    if (!command(c, QByteArray("TYPE ") + type, r) || r.kind() != 2)
        return false;
    c.type = type;
    return true;
}

HINTERNET FtpEngine::open(const QString& agent)
{
    Op op(*this, {});
    if (!op.ok())
        return 0;
    auto s = std::make_unique<Session>();
    s->agent = agent;
    return add(std::move(s));
}

HINTERNET FtpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port,
                             const QString& user, const QString& password, std::uint32_t flags)
{
    Op op(*this, {hOpen});
    if (!op.ok() || !lookup<Session>(hOpen))
        return 0;
    if (!safeArg(server) || !safeArg(user) || !safeArg(password))
        return 0;
    auto c = std::make_unique<Connection>();
    c->session = hOpen;
    c->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    c->ctl = makeSocket();
    if (!connectSocket(*c->ctl, server.trimmed(), port ? port : 21))
        return 0;
    c->ctl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c->ctl->setReadBufferSize(kSocketBuffer);

    Reply r;
    for (int i = 0; i < 10; ++i) {  // "120 ready in n minutes" comes before the 220
        if (!readReply(*c, r))
            return 0;
        if (r.code != 120)
            break;
    }
    if (r.code != 220)
        return 0;
    if (!command(*c, "USER " + wire(user.isEmpty() ? QStringLiteral("anonymous") : user), r))
        return 0;
    if (r.code == 331 && !command(*c, "PASS " + wire(password), r))
        return 0;
    if (r.kind() != 2)
        return 0;

    bool utf8 = false;
    if (!command(*c, "FEAT", r))
        return 0;
    if (r.code == 211) {
        for (const QByteArray& line : r.lines) {
            const QByteArray feature = line.trimmed().split(' ').value(0).toUpper();
            if (feature == "UTF8")
                utf8 = true;
            else if (feature == "MLST" || feature == "MLSD")
                c->mlsd = true;
        }
    }
    // Names go as UTF-8 either way; a refusal here changes nothing.
    if (utf8 && !command(*c, "OPTS UTF8 ON", r))
        return 0;
    return add(std::move(c));
}

bool FtpEngine::currentDirectory(HINTERNET hConnection, QString& dir)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return false;
    Reply r;
    if (!command(*c, "PWD", r) || r.code != 257)
        return false;
    // 257 "/a ""quoted"" name" is current directory
    const QByteArray& t = r.first;
    const qsizetype q = t.indexOf('"');
    QByteArray path;
    if (q < 0) {
        path = t.trimmed().split(' ').value(0);
    } else {
        bool closed = false;
        for (qsizetype i = q + 1; i < t.size(); ++i) {
            if (t[i] == '"') {
                if (i + 1 < t.size() && t[i + 1] == '"') {
                    path += '"';
                    ++i;
                    continue;
                }
                closed = true;
                break;
            }
            path += t[i];
        }
        if (!closed)
            return false;
    }
    if (path.isEmpty())
        return false;
    dir = decodeServerText(path);
    return true;
}

bool FtpEngine::simple(HINTERNET hConnection, const QByteArray& verb, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || path.isEmpty() || !safeArg(path))
        return false;
    Reply r;
    return command(*c, verb + ' ' + wire(path), r) && r.kind() == 2;
}

bool FtpEngine::makeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "MKD", path);
}

bool FtpEngine::removeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "RMD", path);
}

bool FtpEngine::deleteFile(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "DELE", path);
}

bool FtpEngine::rename(HINTERNET hConnection, const QString& from, const QString& to)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || from.isEmpty() || to.isEmpty() || !safeArg(from) || !safeArg(to))
        return false;
    Reply r;
    if (!command(*c, "RNFR " + wire(from), r) || r.code != 350)
        return false;
    return command(*c, "RNTO " + wire(to), r) && r.kind() == 2;
}

// ---------------------------------------------------------------------------
// Data connections

bool FtpEngine::prepareData(Connection& c, DataChannel& d)
{
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    Reply r;
    if (c.passive) {
        quint16 port = 0;
        if (!c.epsvRefused) {
            if (!command(c, "EPSV", r))
                return false;
            if (r.code == 229) {
                static const QRegularExpression re(QStringLiteral("\\((.)\\1\\1(\\d{1,5})\\1\\)"));
                const auto m = re.match(QString::fromLatin1(r.first));
                if (m.hasMatch())
                    port = quint16(std::min(m.captured(2).toUInt(), 65536u) & 0xFFFF);
                if (port == 0)
                    return false;
            } else {
                c.epsvRefused = true;
            }
        }
        if (port == 0) {
            if (!command(c, "PASV", r))
                return false;
            if (r.code != 227)
                return false;
            // Only the port is used: the data connection always goes to the
            // control connection's peer, whatever address the reply names.
            static const QRegularExpression re(
                QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
            const auto m = re.match(QString::fromLatin1(r.first));
            if (!m.hasMatch())
                return false;
            const uint hi = m.captured(5).toUInt();
            const uint lo = m.captured(6).toUInt();
            if (hi > 255 || lo > 255 || (hi == 0 && lo == 0))
                return false;
            port = quint16(hi * 256 + lo);
        }
        d.socket = makeSocket();
        bool timedOut = false;
        if (!connectSocket(*d.socket, peer.toString(), port, &timedOut)) {
            d.socket.reset();
            if (timedOut)
                markLost(c);
            return false;
        }
        return true;
    }

    const QHostAddress local = plainAddress(c.ctl->localAddress());
    d.listener = makeListener();
    if (!d.listener->listen(local, 0))
        return false;
    const quint16 port = d.listener->serverPort();
    const bool v4 = local.protocol() == QAbstractSocket::IPv4Protocol;
    if (!c.eprtRefused) {
        const QByteArray line = "EPRT |" + QByteArray(v4 ? "1" : "2") + '|' + local.toString().toLatin1()
                                + '|' + QByteArray::number(port) + '|';
        if (!command(c, line, r))
            return false;
        if (r.kind() == 2)
            return true;
        c.eprtRefused = true;
    }
    if (!v4)
        return false;
    const quint32 a = local.toIPv4Address();
    const QByteArray line = "PORT " + QByteArray::number(a >> 24) + ',' + QByteArray::number((a >> 16) & 255)
                            + ',' + QByteArray::number((a >> 8) & 255) + ',' + QByteArray::number(a & 255)
                            + ',' + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 255);
    return command(c, line, r) && r.kind() == 2;
}

bool FtpEngine::startTransfer(Connection& c, DataChannel& d, const QByteArray& line, Reply& first)
{
    if (!command(c, line, first))
        return false;
    if (first.kind() != 1 && first.kind() != 2)
        return false;
    if (d.socket)
        return true;
    if (first.kind() == 2) {
        // Done before it began (nothing to send): take a connection only if
        // one is already there.
        d.listener->waitForNewConnection(0);
        if (d.listener->hasPendingConnections()) {
            d.socket.reset(d.listener->nextPendingConnection());
            d.socket->setParent(nullptr);
        }
        return true;
    }
    // Active: wait for the server to connect, and take no connection from
    // anywhere else than the server itself.
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    QTcpServer& l = *d.listener;
    for (;;) {
        const Wait w = waitLoop(
            m_timeouts.dataMs, [&] { return l.hasPendingConnections(); },
            [&](int ms) { l.waitForNewConnection(ms); }, [] { return false; });
        if (w != Wait::Ready) {
            markLost(c);
            return false;
        }
        std::unique_ptr<QTcpSocket> s(l.nextPendingConnection());
        s->setParent(nullptr);
        if (plainAddress(s->peerAddress()) == peer) {
            d.socket = std::move(s);
            d.listener.reset();
            return true;
        }
        s->abort();
    }
}

bool FtpEngine::readListing(Connection& c, DataChannel& d, bool mlsd, const QString& mask,
                            FindList& out)
{
    const QDate today = QDate::currentDate();
    QByteArray partial;      // a line split across two reads
    bool skipping = false;   // inside a line too long to keep
    std::vector<char> buf(kIoBuffer);
    auto takeLine = [&](const char* p, qsizetype n) {
        if (n > 0 && p[n - 1] == '\r')
            --n;
        if (n == 0)
            return;
        const QString text = isValidUtf8(p, std::size_t(n)) ? QString::fromUtf8(p, n) : QString::fromLatin1(p, n);
        std::optional<WIN32_FIND_DATA> fd = mlsd ? listparse::parseMlsdLine(text)
                                                 : listparse::parseListLine(text, today);
        if (fd && listparse::isPlainName(fd->cFileName) && listparse::maskMatches(mask, fd->cFileName))
            out.add(*fd);
    };
    if (!d.socket)
        return true;  // the server said it is done without sending anything
    d.socket->setReadBufferSize(kSocketBuffer);
    for (;;) {
        const Wait w = waitReadable(*d.socket, m_timeouts.dataMs);
        if (w == Wait::Closed)
            break;
        if (w != Wait::Ready) {
            markLost(c);
            return false;
        }
        const qint64 n = d.socket->read(buf.data(), qint64(buf.size()));
        if (n <= 0)
            continue;
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (!skipping) {
                if (partial.size() + (stop - p) > kMaxListLine) {
                    skipping = true;
                    partial.clear();
                } else if (nl && partial.isEmpty()) {
                    takeLine(p, stop - p);
                } else {
                    partial.append(p, stop - p);
                    if (nl) {
                        takeLine(partial.constData(), partial.size());
                        partial.clear();
                    }
                }
            }
            if (nl)
                skipping = false;
            p = nl ? nl + 1 : end;
        }
    }
    if (!skipping && !partial.isEmpty())
        takeLine(partial.constData(), partial.size());
    return true;
}

// ---------------------------------------------------------------------------
// Listing

HINTERNET FtpEngine::findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || !safeArg(searchPath))
        return 0;
    const qsizetype slash = searchPath.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QString() : searchPath.left(slash);
    QString mask = searchPath.mid(slash + 1);
    if (mask.isEmpty())
        mask = QStringLiteral("*.*");
    if (slash == 0)
        folder = QStringLiteral("/");
    Reply r;
    if (!folder.isEmpty() && (!command(*c, "CWD " + wire(folder), r) || r.kind() != 2))
        return 0;

    auto list = std::make_unique<FindList>();
    list->connection = hConnection;
    for (;;) {
        const bool mlsd = c->mlsd;
        DataChannel d;
        if (!prepareData(*c, d))
            return 0;
        Reply first;
        if (!startTransfer(*c, d, mlsd ? "MLSD" : "LIST", first)) {
            // A server that names MLST but cannot list with MLSD.
            if (mlsd && !c->lost && (first.code == 500 || first.code == 502)) {
                c->mlsd = false;
                continue;
            }
            return 0;
        }
        if (!readListing(*c, d, mlsd, mask, *list))
            return 0;
        d.socket.reset();
        if (first.kind() == 1 && (!readReply(*c, r) || r.kind() != 2))
            return 0;
        break;
    }
    if (list->count == 0)
        return 0;
    list->fill(fd);
    return add(std::move(list));
}

bool FtpEngine::findNext(HINTERNET hFind, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hFind});
    FindList* list = op.ok() ? lookup<FindList>(hFind) : nullptr;
    return list && list->fill(fd);
}

// ---------------------------------------------------------------------------
// Files

HINTERNET FtpEngine::openFile(HINTERNET hConnection, const QString& path, std::uint32_t access,
                              std::uint32_t flags)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c || path.isEmpty() || !safeArg(path))
        return 0;
    if (access != GENERIC_READ && access != GENERIC_WRITE)
        return 0;
    const bool ascii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    if (!setType(*c, ascii ? 'A' : 'I'))
        return 0;
    DataChannel d;
    if (!prepareData(*c, d))
        return 0;
    const bool reading = access == GENERIC_READ;
    Reply first;
    if (!startTransfer(*c, d, (reading ? "RETR " : "STOR ") + wire(path), first))
        return 0;

    if (!d.socket && !reading)
        return 0;  // "done" before a byte was sent: no upload can go there
    auto f = std::make_unique<FileTransfer>();
    f->connection = hConnection;
    f->reading = reading;
    f->ascii = ascii;
    f->data = std::move(d.socket);
    if (f->data)
        f->data->setReadBufferSize(kSocketBuffer);
    else
        f->eof = true;
    f->buffer.resize(kIoBuffer + 1);
    if (reading && ascii)
        f->raw.resize(kIoBuffer);
    if (first.kind() == 2) {
        f->finalSeen = true;
        f->finalOk = true;
    }
    const HINTERNET h = add(std::move(f));
    c->file = h;
    return h;
}

bool FtpEngine::fillRead(FileTransfer& f)
{
    Connection* c = lookup<Connection>(f.connection);
    f.pos = f.len = 0;
    const Wait w = waitReadable(*f.data, m_timeouts.dataMs);
    if (w == Wait::Closed) {
        f.eof = true;
        if (f.ascii)
            f.len = f.down.finish(f.buffer.data());
        return true;
    }
    if (w != Wait::Ready) {
        f.failed = true;
        if (w == Wait::Timeout && c)
            markLost(*c);
        return false;
    }
    if (!f.ascii) {
        const qint64 n = f.data->read(f.buffer.data(), qint64(kIoBuffer));
        if (n < 0) {
            f.failed = true;
            return false;
        }
        f.len = std::size_t(n);
    } else {
        const qint64 n = f.data->read(f.raw.data(), qint64(kIoBuffer));
        if (n < 0) {
            f.failed = true;
            return false;
        }
        f.len = f.down.convert(f.raw.data(), std::size_t(n), f.buffer.data());
    }
    return true;
}

bool FtpEngine::read(HINTERNET hFile, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    if (read)
        *read = 0;
    Op op(*this, {hFile});
    FileTransfer* f = op.ok() ? lookup<FileTransfer>(hFile) : nullptr;
    if (!f || !f->reading || f->failed || !read || (!buffer && toRead))
        return false;
    if (auto* c = lookup<Connection>(f->connection))
        op.uses(c->session), op.uses(f->connection);
    char* out = static_cast<char*>(buffer);
    std::uint32_t got = 0;
    while (got < toRead) {
        if (f->pos < f->len) {
            const std::size_t n = std::min<std::size_t>(toRead - got, f->len - f->pos);
            std::memcpy(out + got, f->buffer.data() + f->pos, n);
            f->pos += n;
            got += std::uint32_t(n);
            continue;
        }
        if (f->eof)
            break;
        if (!fillRead(*f))
            return false;
    }
    *read = got;
    return true;
}

bool FtpEngine::flushWrite(FileTransfer& f)
{
    if (f.len == 0)
        return true;
    // While the socket's own buffer is empty, hand the data to the kernel
    // directly, one copy less; what the kernel does not take at once goes
    // through the socket's buffer as before.
    std::size_t sent = 0;
    const qintptr fd = f.data->socketDescriptor();
    if (fd >= 0 && f.data->bytesToWrite() == 0) {
        while (sent < f.len) {
            const ssize_t n =
                ::send(int(fd), f.buffer.data() + sent, f.len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
    }
    const qint64 rest = qint64(f.len - sent);
    if (rest > 0 && f.data->write(f.buffer.data() + sent, rest) != rest) {
        f.failed = true;
        return false;
    }
    f.len = 0;
    const Wait w = waitWritten(*f.data, m_timeouts.dataMs);
    if (w == Wait::Ready)
        return true;
    f.failed = true;
    if (w == Wait::Timeout)
        if (Connection* c = lookup<Connection>(f.connection))
            markLost(*c);
    return false;
}

bool FtpEngine::write(HINTERNET hFile, const void* buffer, std::uint32_t toWrite, std::uint32_t* written)
{
    if (written)
        *written = 0;
    Op op(*this, {hFile});
    FileTransfer* f = op.ok() ? lookup<FileTransfer>(hFile) : nullptr;
    if (!f || f->reading || f->failed || !written || (!buffer && toWrite))
        return false;
    if (auto* c = lookup<Connection>(f->connection))
        op.uses(c->session), op.uses(f->connection);
    const char* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < toWrite) {
        if (!f->ascii) {
            const std::size_t n = std::min<std::size_t>(toWrite - done, kIoBuffer - f->len);
            std::memcpy(f->buffer.data() + f->len, in + done, n);
            f->len += n;
            done += n;
        } else {
            // Each input byte can take two in the buffer.
            const std::size_t n = std::min<std::size_t>(toWrite - done, (kIoBuffer - f->len) / 2);
            f->len += f->up.convert(in + done, n, f->buffer.data() + f->len);
            done += n;
        }
        if (kIoBuffer - f->len < 2 && !flushWrite(*f))
            return false;
    }
    *written = toWrite;
    return true;
}

// Ends a transfer: the data connection is closed (at once when a download
// stops early, after the last byte for an upload) and the final reply read.
bool FtpEngine::finishFile(FileTransfer& f)
{
    Connection* c = lookup<Connection>(f.connection);
    bool ok = !f.failed;
    if (f.data && f.reading) {
        if (!f.eof) {
            ok = false;
            f.data->abort();  // the server sees the data connection go and ends with 426
        } else {
            f.data->close();
        }
    } else if (f.data) {
        if (ok && !flushWrite(f))
            ok = false;
        if (ok) {
            f.data->disconnectFromHost();  // sends what is left, then the end of file
            if (waitDisconnected(*f.data, m_timeouts.dataMs) != Wait::Ready) {
                ok = false;
                f.data->abort();
                if (c)
                    markLost(*c);
            }
        } else {
            f.data->abort();
        }
    }
    f.data.reset();
    if (!c || c->lost)
        return false;
    if (!f.finalSeen) {
        Reply r;
        f.finalOk = readReply(*c, r) && r.kind() == 2;
        if (r.code == 421)
            markLost(*c);
    }
    return ok && f.finalOk;
}

// ---------------------------------------------------------------------------
// Closing

bool FtpEngine::close(HINTERNET handle)
{
    if (m_depth > 0) {
        // From inside the wait hook: done once the running operation returns.
        const auto it = m_handles.find(handle);
        if (handle == 0 || it == m_handles.end())
            return false;
        m_pendingClose.push_back(handle);
        if (std::find(m_busy.begin(), m_busy.end(), handle) != m_busy.end())
            m_cancel = true;
        return it->second->kind != Object::Kind::File;
    }
    Op op(*this, {handle});
    bool result = false;
    closeNow(handle, &result);
    return result;
}

void FtpEngine::closeNow(HINTERNET handle, bool* result)
{
    const auto it = m_handles.find(handle);
    if (handle == 0 || it == m_handles.end()) {
        *result = false;
        return;
    }
    *result = true;
    switch (it->second->kind) {
    case Object::Kind::Session: {
        std::vector<HINTERNET> children;
        for (const auto& [h, o] : m_handles)
            if (o->kind == Object::Kind::Connection && static_cast<Connection*>(o.get())->session == handle)
                children.push_back(h);
        bool ignored;
        for (HINTERNET h : children)
            closeNow(h, &ignored);
        break;
    }
    case Object::Kind::Connection: {
        auto* c = static_cast<Connection*>(it->second.get());
        std::vector<HINTERNET> children;
        for (const auto& [h, o] : m_handles)
            if ((o->kind == Object::Kind::Find && static_cast<FindList*>(o.get())->connection == handle)
                || (o->kind == Object::Kind::File && static_cast<FileTransfer*>(o.get())->connection == handle))
                children.push_back(h);
        bool ignored;
        for (HINTERNET h : children)
            closeNow(h, &ignored);
        if (!c->lost) {
            Reply r;
            if (send(*c, "QUIT"))
                readReply(*c, r, std::min(kQuitMs, m_timeouts.replyMs));
        }
        if (c->ctl)
            c->ctl->abort();
        break;
    }
    case Object::Kind::Find:
        break;
    case Object::Kind::File: {
        auto* f = static_cast<FileTransfer*>(it->second.get());
        *result = finishFile(*f);
        if (Connection* c = lookup<Connection>(f->connection); c && c->file == handle)
            c->file = 0;
        break;
    }
    }
    m_handles.erase(handle);
}

void FtpEngine::runPendingCloses()
{
    while (m_depth == 0 && !m_pendingClose.empty()) {
        const HINTERNET h = m_pendingClose.front();
        m_pendingClose.erase(m_pendingClose.begin());
        close(h);
    }
}

}  // namespace inet
