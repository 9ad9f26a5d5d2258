#pragma once
// What the SFTP engine's own files share. Nothing outside connection/
// includes this.

#include <QDeadlineTimer>

#include <libssh/callbacks.h>

#include "connection/engine_internal.h"
#include "connection/sftpengine.h"

namespace inet {

// A large upload's further channels (sftpranges.cpp), ended before the
// session they belong to.
struct SftpLanes;
struct SftpLanesEnd {
    void operator()(SftpLanes* lanes) const;
};

struct SftpEngine::Connection : EngineConnection {
    ~Connection() override
    {
        lanes.reset();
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
    // `session` is the FTP engine's Internet handle.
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
    // The receive window the reads in flight need. libssh keeps its own at
    // 1,280,000 bytes, topped up below half: across distance that, not the
    // reads, bounds a download. A read with a larger count grows it to that
    // count (ssh_channel_read_timeout), so it is granted again each time
    // half of it has come.
    std::uint32_t windowWanted = 0;
    qint64 roundTripNs = 0;          // the shortest OPEN round trip seen
    std::uint64_t windowFrom = 0;    // bytesIn when it was last granted
    bool windowGranted = false;
    QByteArray windowScratch;        // the read's room, never filled: the data callback takes every byte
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
    // The last upload closed: whether the server took its time, and its words if not.
    TimeSet uploadTime = TimeSet::NotOffered;
    QString uploadTimeWhy;
    ListingSkips skips;          // what the last listing left out
    // Checksums (sftphash.cpp): check-file as VERSION offered it, else a
    // hash command, its way learnt by the first file asked.
    enum class CommandWay { Unknown, Shell, Plain, None };
    bool checkFile = false;
    bool checkFileFailed = false;
    hashing::Algo checkFileAlgo = hashing::Algo::None;  // what it answered with last
    CommandWay commandWay = CommandWay::Unknown;
    bool noShell = false;            // the shell form gave no stat line
    hashing::Algos commandFailed;    // hash commands the server does not run

    QString secret;
    SshOutcome outcome;
    // The open upload's further channels, while its WRITEs are spread.
    std::unique_ptr<SftpLanes, SftpLanesEnd> lanes;
};

struct SftpEngine::File : ConnectionChild {
    static constexpr Kind kKind = Kind::File;
    File() : ConnectionChild(kKind) {}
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
        bool last = false;       // its data ends at the size FSTAT gave: the file ends with it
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
    QByteArray path;              // as sent in the OPEN
    // Reading: the size FSTAT gave on the handle (asked with the first
    // READs), else the listed one; the file must reach it. A reply past it
    // means the file grows, and is read to its end.
    std::uint32_t statId = 0;     // the FSTAT not yet answered
    bool sized = false;           // FSTAT gave the size
    std::uint64_t size = 0;
    std::int64_t listed = -1;
    bool grows = false;
    std::uint64_t endedAt = 0;    // where an end met before the size was
    bool endedEarly = false;
    // A CLOSE sent right behind READs that cover the listed size: a small
    // file costs no round trip for its close. Should the file go on past
    // them, it is opened again.
    std::uint32_t closeId = 0;
    // Writing: the time FSETSTAT gives the file before its CLOSE.
    QDateTime modified;
    bool spreadAsked = false;     // writing: whether to spread its WRITEs was decided
};

struct SftpFind : ConnectionChild {
    static constexpr Kind kKind = Kind::Find;
    SftpFind() : ConnectionChild(kKind) {}
    FtpEngine::FindList list;
};

// Request sizes within what a packet carries, and a count in flight that
// is at least one.
inline SftpTuning boundedTuning(SftpTuning t)
{
    t.requestBytes = std::clamp<std::uint32_t>(t.requestBytes, 1024, kSftpMaxData);
    t.inFlight = std::clamp(t.inFlight, 1, 1024);
    return t;
}

// The bytes of a WRITE before its data.
qsizetype writeHeaderBytes(const QByteArray& handle);

// A server's bytes as text for a message.
inline QString shown(const QByteArray& bytes)
{
    return serverText(fromWire(bytes));
}

// The protocol log's words for a request (empty: not shown) and a reply.
QString sftpRequestText(std::uint8_t type, const QByteArray& body);
// A status message's words are shown with `secrets` masked in them.
QString sftpReplyText(const SftpPacket& p, const QStringList& secrets = {});

}  // namespace inet
