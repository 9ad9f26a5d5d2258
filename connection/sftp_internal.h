#pragma once
// What the SFTP engine's own files share. Nothing outside connection/
// includes this.

#include <QDeadlineTimer>

#include <libssh/callbacks.h>

#include "connection/engine_internal.h"
#include "connection/sftpengine.h"

namespace inet {

struct SftpEngine::Object {
    enum class Kind { Connection, Find, File } kind;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct SftpEngine::Connection : Object {
    Connection() : Object(Kind::Connection) {}
    ~Connection() override
    {
        if (loan && !lent)
            loan->dropped = true;
        if (channel) {
            ssh_remove_channel_callbacks(channel, &callbacks);
            ssh_channel_free(channel);
        }
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
    }
    // Takes the channel's bytes through the framing below from now on.
    void frameChannel();
    HINTERNET session = 0;   // the FTP engine's Internet handle
    ssh_session ssh = nullptr;
    ssh_channel channel = nullptr;
    QString host;
    std::uint16_t port = 0;

    // The channel's bytes are framed as libssh hands them over (its data
    // callback), each packet's body filled where it stays: the length, type
    // and id of the packet under way, then its body.
    ssh_channel_callbacks_struct callbacks{};
    char head[9] = {};
    int headHave = 0;
    bool inBody = false;
    SftpPacket incoming;
    qsizetype bodyHave = 0;
    std::deque<SftpPacket> arrived;  // whole, not yet matched to their requests
    QString frameError;              // the framing met what SFTP does not allow
    std::uint64_t bytesIn = 0;
    // Packets not yet taken by the channel (its window was full).
    QByteArray out;
    qsizetype outPos = 0;
    std::uint32_t nextId = 1;
    std::unordered_set<std::uint32_t> waiting;   // asked, not answered
    std::unordered_set<std::uint32_t> dropped;   // asked, the answer unwanted
    std::unordered_map<std::uint32_t, SftpPacket> replies;
    std::unordered_set<std::uint32_t> logged;    // asked, shown in the protocol log

    bool posixRename = false;
    std::uint32_t maxRead = 0;   // limits@openssh.com, 0 when not told
    std::uint32_t maxWrite = 0;
    QByteArray cwd;              // the current folder, absolute, as the server's bytes

    bool lost = false;
    Failure failure;             // of the last request
    Failure lostBy;
    QString secret;
    HINTERNET file = 0;          // the open file handle, which holds the connection
    SshOutcome outcome;
    // Lending (lending.h): `lent` marks the stand-in the owner keeps while the
    // session itself is away; `loan` is shared by the two.
    bool lent = false;
    std::shared_ptr<LoanState> loan;
};

struct SftpEngine::File : Object {
    File() : Object(Kind::File) {}
    HINTERNET connection = 0;
    bool reading = true;
    QByteArray handle;           // the server's
    std::uint64_t offset = 0;    // reading: the next byte to ask for; writing: the next to write
    struct Request {
        Request(std::uint32_t i, std::uint64_t o, std::uint32_t n) : id(i), offset(o), length(n) {}
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
        bool done = false;
        bool eof = false;
        QByteArray data;         // the DATA reply's body: the length, then the bytes
        qsizetype taken = 0;     // of data, delivered (the length counts as taken)
    };
    std::deque<Request> requests;  // reading: in the order of their offsets; writing: by id
    std::uint32_t chunk = 32 * 1024;
    int inFlight = 64;
    int window = 2;               // reads asked ahead now; grows with every whole reply
    bool endSeen = false;         // reading: the end of the file was met
    bool failed = false;
    QByteArray staging;           // writing: a WRITE being filled, its header's room first
};

struct SftpFind : SftpEngine::Object {
    SftpFind() : Object(Kind::Find) {}
    HINTERNET connection = 0;
    FtpEngine::FindList list;
};

class SftpEngine::Op {
public:
    Op(SftpEngine& e, std::initializer_list<HINTERNET> uses) : m_e(e), m_nested(e.m_depth > 0)
    {
        if (m_nested)
            return;
        ++m_e.m_depth;
        m_e.m_busy.assign(uses.begin(), uses.end());
        m_e.m_cancel = false;
        m_e.m_stop = false;
        m_e.m_opClock.start();
    }
    ~Op()
    {
        if (m_nested)
            return;
        m_e.m_busy.clear();
        m_e.m_cancel = false;
        m_e.m_stop = false;
        m_e.m_opClock.invalidate();
        --m_e.m_depth;
        m_e.runPendingCloses();
    }
    bool ok() const { return !m_nested; }
    void uses(HINTERNET h) { m_e.m_busy.push_back(h); }

private:
    SftpEngine& m_e;
    bool m_nested;
};

template <class T> T* SftpEngine::lookup(HINTERNET h)
{
    const auto it = m_handles.find(h);
    if (h == 0 || it == m_handles.end())
        return nullptr;
    Object* o = it->second.get();
    Object::Kind want;
    if constexpr (std::is_same_v<T, Connection>)
        want = Object::Kind::Connection;
    else if constexpr (std::is_same_v<T, File>)
        want = Object::Kind::File;
    else
        want = Object::Kind::Find;
    return o->kind == want ? static_cast<T*>(o) : nullptr;
}

// The bytes of a WRITE before its data.
qsizetype writeHeaderBytes(const QByteArray& handle);

// A server's bytes as text for a message.
inline QString shown(const QByteArray& bytes)
{
    return readable(fromWire(bytes));
}

// The protocol log's words for a request (empty: not shown) and a reply.
QString sftpRequestText(std::uint8_t type, const QByteArray& body);
QString sftpReplyText(const SftpPacket& p);

}  // namespace inet
