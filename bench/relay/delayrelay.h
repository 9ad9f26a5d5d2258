#pragma once
// A relay that carries TCP connections both ways and delays each direction
// by a set time, so that benchmarks on one machine see a distant server
// (this kernel has no netem). It is a delay line, not a rate limit: every
// piece read is sent on at its arrival time plus the delay, and the relay
// keeps reading meanwhile, so what is in flight is bounded only by the
// buffer (per connection and direction, 64 MiB by default: above the
// 50 MB that 1 GB/s holds in flight at 50 ms). When a direction's buffer is
// full the relay stops reading it, and TCP holds the sender back.
//
// A connection costs what a real one does before its first byte: the relay
// opens its own connection to the target three delays after accepting
// (the handshake's round trip and a half), so the server sees the client
// when it would, and the client's first bytes arrive no earlier than they
// would have.
//
// Plain FTP: with `ftp` set, the control connection's 227 and 229 replies
// are rewritten to name a port of the relay's, and each of those ports
// relays one data connection to the port the server named, on the
// target's address (never the address inside a reply). Once the server
// accepts AUTH (234) the stream is encrypted and passes unchanged.
// FTP over TLS, whose replies cannot be rewritten: `portsFrom`..`portsTo`
// relays each port of the server's passive range one to one, from the
// listening address to the same port on the target's address; so listen on
// another loopback address (127.0.0.2) than the server's. Active mode
// (PORT, EPRT) is not relayed.
//
// Nothing here uses Qt: plain sockets, poll and a thread per connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace relay {

struct Options {
    std::chrono::microseconds delay{0};  // each direction
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = 0;        // 0: a free one (see Relay::port())
    std::string targetAddress = "127.0.0.1";
    std::uint16_t targetPort = 0;
    bool ftp = false;
    std::uint16_t portsFrom = 0;         // a passive range relayed one to one
    std::uint16_t portsTo = 0;
    std::size_t bufferBytes = std::size_t(64) << 20;  // per connection and direction
};

// The port a "227" or "229" reply line names, 0 when the line is neither or
// names no valid port.
std::uint16_t passivePort(std::string_view line);
// The same reply naming `port` instead (and, in a 227, `ipv4`, dotted); the
// rest of the line, its end included, kept.
std::string rewritePassive(std::string_view line, std::string_view ipv4, std::uint16_t port);

class Relay {
public:
    explicit Relay(Options options);
    ~Relay();  // stop()
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Binds the listening sockets and starts accepting. False, with `error`
    // telling why, when a socket could not be made.
    bool start(std::string* error);
    std::uint16_t port() const { return m_port; }
    // Ends every connection and waits for the relay's threads.
    void stop();

private:
    void acceptLoop(std::vector<int> listeners, std::vector<std::uint16_t> targetPorts);
    // Runs `body` on a thread of its own, counted for stop(); false (and
    // nothing run) once stopping.
    bool spawn(std::function<void()> body);
    void acceptData(int listener, std::uint16_t targetPort);
    void run(int client, std::chrono::steady_clock::time_point accepted, std::uint16_t targetPort, bool control);

    Options m_options;
    std::uint16_t m_port = 0;
    int m_stop = -1;  // an eventfd every thread polls: readable once stopping
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_threads = 0;
    std::atomic<bool> m_stopping{false};
};

}  // namespace relay
