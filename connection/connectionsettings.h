#pragma once
// What a connection is made with and holds for its life: its time limits,
// the bounds on what a server can make it hold, its SFTP request sizes, the
// TLS version it offers and the hooks it calls. An Internet handle holds the
// value its next connections start with; each connection holds a copy of
// its own, so two connections of one thread can wait and bound differently.
// The defaults are these members' initial values, here alone.

#include <QSsl>
#include <QString>

#include <cstdint>
#include <functional>

#include "connection/wininet.h"

namespace inet {

// Bounds on what a server can make the engine hold, or keep it busy with.
// A listing past one of its bounds fails as a whole: none of it is kept.
struct Limits {
    std::int64_t replyLineBytes = 64 * 1024;     // one reply line
    std::int64_t replyBytes = 1024 * 1024;       // a whole reply, line ends counted
    std::int64_t listEntries = 500000;           // entries of one listing
    std::int64_t listBytes = 256 * 1024 * 1024;  // bytes of one listing
    int listMs = 10 * 60 * 1000;                 // one listing, from the request to its end
    // Listed links of one listing whose kind neither the listing nor the
    // target tells, probed on the server (CWD into it and back; SIZE when it
    // is no folder). The rest stay RemoteLink::Unknown.
    int linkProbes = 32;
};

// Requests of SFTP reads and writes: bytes each and how many in flight. The
// defaults are the measured ones; benchmarks try others. Out-of-range values
// are brought within bounds where they are used.
struct SftpTuning {
    std::uint32_t requestBytes = 32 * 1024;
    int inFlight = 64;
    // Uploads: the largest WRITE (the server's limit and whole SSH packets
    // may make it smaller), as many in flight as carry the reads' bytes in
    // flight. The server answers each WRITE with a packet of its own, whose
    // MAC and calls cost as much as a data packet's: fewer, larger writes,
    // fewer answers. 0: writes as reads.
    std::uint32_t writeBytes = 256 * 1024;
    // A large upload across distance: once `spreadAfterBytes` of it have
    // gone, on a connection whose round trip is at least `spreadRoundTripUs`,
    // its WRITEs go over `uploadChannels` SFTP channels of the one session
    // (sshd gives each channel its own 2 MiB window). 1: one channel. Only
    // OpenSSH's server, unless `spreadAnyServer`: others may take a file's
    // WRITEs in order alone (rclone's refuses any other with "Illegal seek").
    int uploadChannels = 4;
    std::uint64_t spreadAfterBytes = 8u << 20;
    std::uint32_t spreadRoundTripUs = 4000;
    bool spreadAnyServer = false;
};

struct ConnectionSettings {
    Timeouts timeouts;
    Limits limits;
    SftpTuning sftp;
    // The only TLS version offered; SecureProtocols lets the peers agree.
    QSsl::SslProtocol tlsProtocol = QSsl::SecureProtocols;
    // Called at least every 50 ms while the connection waits on the network.
    std::function<void()> waitHook;
    // Called with every command sent (`sent` true) and every reply line
    // received; a PASS command arrives as "PASS ****".
    std::function<void(bool sent, const QString& line)> protocolHook;
};
// What a transfer thread starts its connections with.
using EngineSettings = ConnectionSettings;

// InternetOpenA whose handle gives `settings` to every connection made with it.
HINTERNET openInternet(const QString& agent, const ConnectionSettings& settings);
// What a handle holds: a connection its own (a find or file handle, its
// connection's), an Internet handle what its next connections get. The
// defaults for an empty or unknown handle.
ConnectionSettings settingsOf(HINTERNET handle);
// Changes what a handle holds: a connection's alone, or an Internet
// handle's and those of its open connections (of every protocol). Takes
// effect from the next wait on. False for an empty or unknown handle.
bool changeSettings(HINTERNET handle, const ConnectionSettings& settings);
// The same for the time limits alone (a program or a transfer thread
// ending: what is still said waits briefly).
bool changeTimeouts(HINTERNET handle, const Timeouts& timeouts);
// The same for a hook alone; an empty function stops the calls.
bool changeWaitHook(HINTERNET handle, const std::function<void()>& hook);
bool changeProtocolHook(HINTERNET handle, const std::function<void(bool sent, const QString& line)>& hook);

// What InternetOpenA gives a new Internet handle on the calling thread: the
// way the window's thread (its wait and protocol hooks) and a transfer
// thread (the window's limits) say what their next connections get. Open
// handles keep what they were given (changeSettings() changes those).
ConnectionSettings& defaultSettings();

}  // namespace inet
