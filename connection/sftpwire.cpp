// SFTP version 3 packets over the SSH channel: each request a length, a
// type and an id; any number in flight; replies taken by id in whatever
// order they come. Every length from the wire is checked against a bound
// before anything is made of it.

#include <cstring>

#include "connection/sftp_internal.h"

namespace inet {

namespace {

std::uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

QString statusName(std::uint32_t code)
{
    switch (code) {
    case fx::Eof: return QStringLiteral("End of file");
    case fx::NoSuchFile: return QStringLiteral("No such file");
    case fx::PermissionDenied: return QStringLiteral("Permission denied");
    case fx::Failure: return QStringLiteral("Failure");
    case fx::BadMessage: return QStringLiteral("Bad message");
    case fx::NoConnection: return QStringLiteral("No connection");
    case fx::ConnectionLost: return QStringLiteral("Connection lost");
    case fx::OpUnsupported: return QStringLiteral("Operation unsupported");
    default: return QStringLiteral("Status %1").arg(code);
    }
}

}  // namespace

bool SftpReader::u8(std::uint8_t& v)
{
    if (left() < 1)
        return false;
    v = std::uint8_t(m_b[m_pos++]);
    return true;
}

bool SftpReader::u32(std::uint32_t& v)
{
    if (left() < 4)
        return false;
    v = be32(m_b.constData() + m_pos);
    m_pos += 4;
    return true;
}

bool SftpReader::u64(std::uint64_t& v)
{
    std::uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo))
        return false;
    v = (std::uint64_t(hi) << 32) | lo;
    return true;
}

bool SftpReader::string(QByteArray& v, std::uint32_t bound)
{
    std::uint32_t n = 0;
    if (!u32(n) || qsizetype(n) > left() || n > bound)
        return false;
    v = QByteArray(m_b.constData() + m_pos, qsizetype(n));
    m_pos += n;
    return true;
}

bool SftpReader::skipString()
{
    std::uint32_t n = 0;
    if (!u32(n) || qsizetype(n) > left())
        return false;
    m_pos += n;
    return true;
}

bool readAttrs(SftpReader& r, SftpAttrs& a)
{
    if (!r.u32(a.flags))
        return false;
    std::uint32_t skip = 0;
    if (a.has(fx::AttrSize) && !r.u64(a.size))
        return false;
    if (a.has(fx::AttrUidGid) && !(r.u32(skip) && r.u32(skip)))
        return false;
    if (a.has(fx::AttrPermissions) && !r.u32(a.permissions))
        return false;
    if (a.has(fx::AttrAcModTime) && !(r.u32(skip) && r.u32(a.mtime)))
        return false;
    if (a.has(fx::AttrExtended)) {
        std::uint32_t count = 0;
        if (!r.u32(count))
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!r.skipString() || !r.skipString())
                return false;
    }
    return true;
}

SftpWriter& SftpWriter::u8(std::uint8_t v)
{
    bytes.append(char(v));
    return *this;
}

SftpWriter& SftpWriter::u32(std::uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bytes.append(b, 4);
    return *this;
}

SftpWriter& SftpWriter::u64(std::uint64_t v)
{
    return u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v));
}

SftpWriter& SftpWriter::string(const QByteArray& v)
{
    return string(v.constData(), std::uint32_t(v.size()));
}

SftpWriter& SftpWriter::string(const char* p, std::uint32_t n)
{
    u32(n);
    bytes.append(p, qsizetype(n));
    return *this;
}

std::uint32_t SftpEngine::requestId(Connection& c, bool fits)
{
    if (!fits) {
        fail(c, Cause::Invalid, QStringLiteral("The request is longer than SFTP allows"));
        return 0;
    }
    if (c.nextId == 0)
        ++c.nextId;  // 0 means no request
    return c.nextId++;
}

std::uint32_t SftpEngine::send(Connection& c, std::uint8_t type, const QByteArray& body)
{
    // length, type, id, body
    const std::size_t length = 1 + 4 + std::size_t(body.size());
    const std::uint32_t id = requestId(c, length <= kSftpMaxPacket);
    if (!id)
        return 0;
    SftpWriter w;
    w.u32(std::uint32_t(length)).u8(type).u32(id);
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    }
    c.out += w.bytes;
    c.out += body;
    c.waiting.insert(id);
    if (c.settings.protocolHook) {
        const QString text = sftpRequestText(type, body);
        if (!text.isEmpty()) {
            showProtocol(c, true, text);
            c.logged.insert(id);
        }
    }
    return id;
}

std::uint32_t SftpEngine::sendWriteRequest(Connection& c, const QByteArray& handle, std::uint64_t offset,
                                          const char* data, std::uint32_t n)
{
    const std::size_t length = 1 + 4 + 4 + std::size_t(handle.size()) + 8 + 4 + n;
    const std::uint32_t id = requestId(c, length <= kSftpMaxPacket);
    if (!id)
        return 0;
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    }
    SftpWriter w;
    w.u32(std::uint32_t(length)).u8(fx::Write).u32(id).string(handle).u64(offset).u32(n);
    c.out.reserve(c.out.size() + w.bytes.size() + qsizetype(n));
    c.out += w.bytes;
    c.out.append(data, qsizetype(n));
    c.waiting.insert(id);
    return id;
}

qsizetype writeHeaderBytes(const QByteArray& handle)
{
    // length, type, id, handle, offset, the data's length
    return 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
}

std::uint32_t SftpEngine::sendWritePacket(Connection& c, const QByteArray& handle, std::uint64_t offset,
                                         QByteArray& packet)
{
    const qsizetype head = writeHeaderBytes(handle);
    const std::size_t length = std::size_t(packet.size()) - 4;
    const std::uint32_t id = requestId(c, length <= kSftpMaxPacket && packet.size() >= head);
    if (!id)
        return 0;
    SftpWriter w;
    w.u32(std::uint32_t(length)).u8(fx::Write).u32(id).string(handle).u64(offset).u32(std::uint32_t(packet.size() - head));
    std::memcpy(packet.data(), w.bytes.constData(), std::size_t(head));
    if (c.outPos == c.out.size()) {
        c.out = std::move(packet);
        c.outPos = 0;
    } else {
        c.out += packet;
    }
    packet = QByteArray();
    c.waiting.insert(id);
    return id;
}

namespace {

// How many times the channel is asked for bytes, finding none, before the
// caller sleeps on the socket: libssh reads the socket in small pieces, and
// a call that finds nothing costs little.
constexpr int kReadTries = 12;

// The channel's data as libssh hands it over: framed into packets here, each
// body copied once, from libssh's buffer into the packet that keeps it. All
// of it is taken, so libssh's own buffer stays empty and the channel's
// window is opened again as the packets come, not when they are read.
int channelData(ssh_session, ssh_channel, void* data, std::uint32_t len, int isStderr, void* user)
{
    auto& c = *static_cast<SftpEngine::Connection*>(user);
    c.bytesIn += len;
    if (isStderr || !c.frameError.isEmpty())
        return int(len);
    const char* p = static_cast<const char*>(data);
    std::uint32_t left = len;
    while (left > 0) {
        if (!c.inBody) {
            const int take = std::min<int>(int(sizeof c.head) - c.headHave, int(left));
            std::memcpy(c.head + c.headHave, p, std::size_t(take));
            c.headHave += take;
            p += take;
            left -= std::uint32_t(take);
            if (c.headHave < int(sizeof c.head))
                break;
            const std::uint32_t length = be32(c.head);
            const std::uint8_t type = std::uint8_t(c.head[4]);
            // The version reply alone carries no id: its body starts at once.
            const std::uint32_t bodyAt = type == fx::Version ? 5 : 9;
            // Every reply holds an id (the version reply: its version) after its type.
            if (length > kSftpMaxPacket || length < 5) {
                c.frameError = QStringLiteral("The server sent a packet of %1 bytes, more than SFTP allows").arg(length);
                return int(len);
            }
            c.incoming = SftpPacket{};
            c.incoming.type = type;
            c.incoming.id = type == fx::Version ? 0 : be32(c.head + 5);
            c.incoming.body = QByteArray(qsizetype(length + 4 - bodyAt), Qt::Uninitialized);
            c.bodyHave = 0;
            if (bodyAt == 5) {
                std::memcpy(c.incoming.body.data(), c.head + 5, 4);
                c.bodyHave = 4;
            }
            c.inBody = true;
        }
        const qsizetype take = std::min<qsizetype>(c.incoming.body.size() - c.bodyHave, qsizetype(left));
        if (take > 0) {
            std::memcpy(c.incoming.body.data() + c.bodyHave, p, std::size_t(take));
            c.bodyHave += take;
            p += take;
            left -= std::uint32_t(take);
        }
        if (c.bodyHave == c.incoming.body.size()) {
            c.arrived.push_back(std::move(c.incoming));
            c.inBody = false;
            c.headHave = 0;
        }
    }
    return int(len);
}

}  // namespace

void SftpEngine::Connection::frameChannel()
{
    callbacks = {};
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = this;
    callbacks.channel_data_function = channelData;
    ssh_set_channel_callbacks(channel, &callbacks);
}

int SftpEngine::sendOut(Connection& c, bool whole)
{
    bool sent = false;
    while (c.outPos < c.out.size()) {
        // What the channel's window lets through now; the rest waits for the
        // server's window adjustment.
        const std::uint32_t window = ssh_channel_window_size(c.channel);
        std::uint32_t n = std::uint32_t(std::min<qsizetype>({qsizetype(window), c.out.size() - c.outPos,
                                                             qsizetype(kSftpMaxPacket)}));
        if (whole)
            n = n / kSshPacketData * kSshPacketData;
        if (n == 0)
            break;
        const int rc = ssh_channel_write(c.channel, c.out.constData() + c.outPos, n);
        if (rc == SSH_ERROR) {
            markLost(c, Cause::Closed, sshFailureText(c));
            return -1;
        }
        if (rc <= 0)
            break;
        c.outPos += rc;
        sent = true;
    }
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    } else if (c.outPos > qsizetype(4 * kSftpMaxPacket)) {
        c.out.remove(0, c.outPos);
        c.outPos = 0;
    }
    return sent ? 1 : 0;
}

bool SftpEngine::pump(Connection& c, const QDeadlineTimer& deadline, Pump how)
{
    if (c.lost)
        return false;
    if (c.windowWanted > 0 && (!c.windowGranted || c.bytesIn - c.windowFrom >= c.windowWanted / 2)) {
        // libssh grows the channel's window to what a read asks beyond what
        // it holds; it holds nothing (channelData() takes all), so the read
        // returns at once without touching the room it is given.
        if (c.windowScratch.size() < qsizetype(c.windowWanted))
            c.windowScratch = QByteArray(qsizetype(c.windowWanted), Qt::Uninitialized);
        if (ssh_channel_read_timeout(c.channel, c.windowScratch.data(), c.windowWanted, 0, 0) == SSH_ERROR) {
            markLost(c, Cause::Closed, QStringLiteral("The server closed the connection"));
            return false;
        }
        c.windowGranted = true;
        c.windowFrom = c.bytesIn;
    }
    // The window the server opens seldom ends where a packet does, and a
    // WRITE need not either: handed over as they come, each would add a
    // short packet, with a MAC of its own to set up and a send() of its own.
    // While requests follow, only whole packets go.
    const int sent = sendOut(c, how != Pump::Wait);
    if (sent < 0)
        return false;
    bool progressed = sent > 0;

    // Requests held back by a full window go as soon as the server opens it
    // again: its adjustment comes in among the polls below, and no wait
    // follows it while something is left to send.
    const qsizetype left = c.out.size() - c.outPos;
    const std::uint32_t unit = how == Pump::Wait ? 1 : std::uint32_t(std::min<qsizetype>(left, kSshPacketData));
    const bool windowShut = left > 0 && ssh_channel_window_size(c.channel) < unit;
    // Each poll hands what libssh has decrypted to channelData(); it goes on
    // while bytes come and no packet is whole yet.
    int empty = 0;
    while (c.arrived.empty() && c.frameError.isEmpty() && empty < kReadTries) {
        const std::uint64_t before = c.bytesIn;
        const int rc = ssh_channel_poll(c.channel, 0);
        if (rc == SSH_ERROR) {
            markLost(c, Cause::Closed, sshFailureText(c));
            return false;
        }
        if (windowShut && ssh_channel_window_size(c.channel) >= unit) {
            progressed = true;
            break;
        }
        if (c.bytesIn != before)
            progressed = true;
        else if (rc == SSH_EOF)
            break;
        else
            ++empty;
    }
    if (!c.frameError.isEmpty()) {
        markLost(c, Cause::Protocol, c.frameError);
        return false;
    }
    if (progressed || !c.arrived.empty()) {
    } else if (ssh_channel_is_eof(c.channel) || !ssh_channel_is_open(c.channel) || !ssh_is_connected(c.ssh)) {
        markLost(c, Cause::Closed, sshFailureText(c));
        return false;
    }

    while (!c.arrived.empty()) {
        SftpPacket packet = std::move(c.arrived.front());
        c.arrived.pop_front();
        progressed = true;
        if (!c.logged.empty() && c.logged.erase(packet.id))
            showProtocol(c, false, sftpReplyText(packet, {c.secret}));
        if (c.dropped.erase(packet.id)) {
            c.waiting.erase(packet.id);
            continue;
        }
        if (!c.waiting.erase(packet.id)) {
            markLost(c, Cause::Protocol,
                     QStringLiteral("The server answered a request that was never made (id %1)").arg(packet.id));
            return false;
        }
        c.replies[packet.id] = std::move(packet);
    }
    if (progressed || how == Pump::Queue)
        return true;
    // Nothing came: the rest goes now, whole packets or not, so that no
    // reply waits on bytes still here.
    if (how == Pump::QueueFull) {
        const int rest = sendOut(c, false);
        if (rest != 0)
            return rest > 0;
    }
    const Wait w = pause(c.ssh, deadline);
    if (w == Wait::Timeout) {
        markLost(c, w);
        return false;
    }
    if (w == Wait::Stopped) {
        fail(c, Cause::Stopped, QStringLiteral("Stopped"));
        return false;
    }
    return true;
}

bool SftpEngine::awaitReply(Connection& c, std::uint32_t id, SftpPacket& out, int limitMs)
{
    const QDeadlineTimer deadline(std::max(1, limitMs));
    for (;;) {
        const auto it = c.replies.find(id);
        if (it != c.replies.end()) {
            out = std::move(it->second);
            c.replies.erase(it);
            return true;
        }
        if (!pump(c, deadline, Pump::Wait)) {
            abandon(c, id);
            return false;
        }
    }
}

bool SftpEngine::request(Connection& c, std::uint8_t type, const QByteArray& body, SftpPacket& out, int limitMs)
{
    const std::uint32_t id = send(c, type, body);
    return id != 0 && awaitReply(c, id, out, limitMs < 0 ? running().timeouts.replyMs : limitMs);
}

void SftpEngine::abandon(Connection& c, std::uint32_t id)
{
    if (c.replies.erase(id) == 0 && c.waiting.count(id))
        c.dropped.insert(id);
}

bool SftpEngine::statusOk(Connection& c, const SftpPacket& p, const QString& what)
{
    if (p.type != fx::Status) {
        fail(c, Cause::Protocol, what + QStringLiteral(": the server's answer is not a status"));
        return false;
    }
    SftpReader r(p.body);
    std::uint32_t code = 0;
    QByteArray message;
    if (!r.u32(code)) {
        fail(c, Cause::Protocol, what + QStringLiteral(": the server's status is cut short"));
        return false;
    }
    if (code == fx::Ok)
        return true;
    r.string(message, 64 * 1024);  // version 3 servers may leave it out
    const QString said = message.trimmed().isEmpty() ? statusName(code) : serverText(fromWire(message.trimmed()), {c.secret});
    const QString text = what + QStringLiteral(": ") + said;
    switch (code) {
    case fx::NoConnection:
    case fx::ConnectionLost:
        markLost(c, Cause::Closed, text);
        break;
    case fx::BadMessage:
        fail(c, Cause::Protocol, text);
        break;
    default:
        fail(c, Cause::Reply, text);
        break;
    }
    return false;
}

bool SftpEngine::handleOf(Connection& c, const SftpPacket& p, QByteArray& handle, const QString& what)
{
    if (p.type != fx::Handle) {
        if (statusOk(c, p, what))
            fail(c, Cause::Protocol, what + QStringLiteral(": the server gave no handle"));
        return false;
    }
    SftpReader r(p.body);
    if (!r.string(handle, 256) || handle.isEmpty()) {
        fail(c, Cause::Protocol, what + QStringLiteral(": the server's handle is not one"));
        return false;
    }
    return true;
}

bool SftpEngine::closeRemote(Connection& c, const QByteArray& handle)
{
    SftpWriter w;
    w.string(handle);
    SftpPacket p;
    // A close after a stop is not awaited: its reply is dropped when it comes.
    if (stopAsked() || c.lost) {
        if (!c.lost)
            if (const std::uint32_t id = send(c, fx::Close, w.bytes))
                abandon(c, id);
        return false;
    }
    return request(c, fx::Close, w.bytes, p) && statusOk(c, p, QStringLiteral("CLOSE"));
}

bool SftpEngine::handshake(Connection& c)
{
    // INIT and VERSION are the two packets without an id.
    SftpWriter init;
    init.u32(5).u8(fx::Init).u32(3);
    c.out += init.bytes;
    c.waiting.insert(0);
    showProtocol(c, true, QStringLiteral("INIT, version 3"));
    SftpPacket p;
    if (!awaitReply(c, 0, p, running().timeouts.replyMs))
        return false;
    SftpReader r(p.body);
    std::uint32_t version = 0;
    if (p.type != fx::Version || !r.u32(version) || version < 3) {
        fail(c, Cause::Protocol, QStringLiteral("The server does not speak SFTP version 3"));
        return false;
    }
    bool limits = false;
    QStringList offered;
    while (r.left() > 0) {
        QByteArray name, data;
        if (!r.string(name, 1024) || !r.string(data, 64 * 1024))
            break;
        offered << shown(name);
        if (name == "posix-rename@openssh.com" && data == "1")
            c.posixRename = true;
        else if (name == "limits@openssh.com" && data == "1")
            limits = true;
        else if (name == "check-file" || name == "check-file-name")
            c.checkFile = true;
    }
    showProtocol(c, false, QStringLiteral("VERSION %1").arg(version)
                               + (offered.isEmpty() ? QString() : QStringLiteral(", extensions: ") + offered.join(QStringLiteral(", "))));
    // Asked whenever offered: a server that takes less than the requests'
    // size would answer every READ short and refuse every WRITE.
    if (limits) {
        SftpWriter w;
        w.string(QByteArray("limits@openssh.com"));
        SftpPacket reply;
        if (!request(c, fx::Extended, w.bytes, reply))
            return false;
        SftpReader lr(reply.body);
        std::uint64_t packet = 0, readLength = 0, writeLength = 0;
        if (reply.type == fx::ExtendedReply && lr.u64(packet) && lr.u64(readLength) && lr.u64(writeLength)) {
            c.maxRead = std::uint32_t(std::min<std::uint64_t>(readLength, kSftpMaxData));
            c.maxWrite = std::uint32_t(std::min<std::uint64_t>(writeLength, kSftpMaxData));
        }
    }
    // SFTP has no current folder: the engine keeps one, starting where the
    // server puts a session.
    SftpWriter where;
    where.string(QByteArray("."));
    SftpPacket name;
    if (!request(c, fx::Realpath, where.bytes, name))
        return false;
    SftpReader nr(name.body);
    std::uint32_t count = 0;
    QByteArray path;
    if (name.type != fx::Name || !nr.u32(count) || count < 1 || !nr.string(path, kSftpMaxName)
        || !path.startsWith('/')) {
        if (name.type == fx::Status && !statusOk(c, name, QStringLiteral("REALPATH .")))
            return false;
        path = "/";
    }
    c.cwd = path;
    return true;
}

}  // namespace inet
