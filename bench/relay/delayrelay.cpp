/*
 * Accepts TCP connections and carries each on a thread of its own, through two queues of
 * time-stamped pieces, one per direction. acceptLoop() polls the listeners and hands clients to
 * run(), which connects to the target, queues what it reads and sends it once due. On a control
 * connection the server's lines pass through the 227 and 229 parsers, and a rewritten reply opens
 * a new listener, served by acceptData(), which ends in run() again. The threads share the
 * options, the stop eventfd and a mutex-guarded thread count that stop() waits on.
 */
#include "delayrelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 256 * 1024;
// A control line longer than this is passed on unread.
constexpr std::size_t kLongestLine = 64 * 1024;
// How long a data port waits for the client's connection.
constexpr auto kDataAcceptWait = std::chrono::seconds(30);

// Reads up to six digits and moves `at` past them; false when none stands there. The limit keeps
// `value` below 1000000, so it cannot overflow.
bool digitsAt(std::string_view s, std::size_t& at, unsigned& value)
{
    const std::size_t from = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - from < 6)
        value = value * 10 + unsigned(s[at++] - '0');
    return at > from;
}

// Where the six numbers of a 227 reply stand: [begin, end) and the port.
struct Span {
    std::size_t begin = 0, end = 0;
    std::uint16_t port = 0;
};

// Tries each digit after the reply code as the start of six comma-separated numbers up to 255, so
// the parentheses around them are not required.
std::optional<Span> span227(std::string_view line)
{
    if (!line.starts_with("227"))
        return std::nullopt;
    for (std::size_t start = 4; start < line.size(); ++start) {
        if (line[start] < '0' || line[start] > '9')
            continue;
        std::size_t at = start;
        unsigned n[6];
        int got = 0;
        while (got < 6 && digitsAt(line, at, n[got]) && n[got] <= 255) {
            ++got;
            if (got < 6) {
                if (at >= line.size() || line[at] != ',')
                    break;
                ++at;
            }
        }
        if (got == 6) {
            // The last two numbers are the port's high and low byte: 195,80 gives 195 * 256 + 80 =
            // 50000.
            const unsigned port = n[4] * 256 + n[5];
            if (port == 0)
                return std::nullopt;
            return Span{start, at, std::uint16_t(port)};
        }
    }
    return std::nullopt;
}

// Takes the form (|||50000|), where the bar may be another printable character as long as all four
// are the same. The span covers the digits alone, so a rewrite keeps the delimiters.
std::optional<Span> span229(std::string_view line)
{
    if (!line.starts_with("229"))
        return std::nullopt;
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos || open + 4 >= line.size())
        return std::nullopt;
    const char d = line[open + 1];
    if (d < 33 || d > 126 || line[open + 2] != d || line[open + 3] != d)
        return std::nullopt;
    std::size_t at = open + 4;
    unsigned port = 0;
    // Six digits can reach 999999, so the range is checked before the port is narrowed to 16 bits.
    if (!digitsAt(line, at, port) || port == 0 || port > 65535 || at + 1 >= line.size() || line[at] != d
        || line[at + 1] != ')')
        return std::nullopt;
    return Span{open + 4, at, std::uint16_t(port)};
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Without this, Nagle's algorithm could hold a small piece back until earlier data is
// acknowledged, adding to the set delay.
void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// inet_pton takes only a dotted IPv4 address, so a host name makes this false.
bool addressOf(const std::string& host, std::uint16_t port, sockaddr_in& a)
{
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1;
}

// Returns a non-blocking listener the caller must close, or -1 with `error` filled in; `error`
// must not be null here.
int listenOn(const std::string& host, std::uint16_t port, std::string* error)
{
    sockaddr_in a{};
    if (!addressOf(host, port, a)) {
        *error = "not an IPv4 address: " + host;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The message is built before close(), which could change errno.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // A client can vanish between poll() and accept4(); the accept then returns instead of
    // blocking the thread.
    setNonBlocking(fd);
    return fd;
}

// Tells which port the kernel picked when the socket was bound to port 0.
std::uint16_t localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Waits for `fds` until `wake` at the latest (to the microsecond: a delay
// line must not round its times up to milliseconds).
int pollUntil(pollfd* fds, nfds_t n, std::optional<Clock::time_point> wake)
{
    if (!wake)
        return ::ppoll(fds, n, nullptr, nullptr);
    // A time already past becomes 0, so the call only looks and returns; ppoll refuses a negative
    // timeout.
    const auto left = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count());
    const timespec t{time_t(left / 1000000000), long(left % 1000000000)};
    return ::ppoll(fds, n, &t, nullptr);
}

// One direction of a connection: what was read, each piece with the time
// it may be sent on; an empty piece stands for the end of the stream.
struct Piece {
    Clock::time_point due;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t kept = 0;  // bytes allocated, what counts against the bound
    bool end = false;
};

// A piece of `n` bytes read into `buffer` (kReadPiece long, not zeroed):
// a large one keeps the buffer, a small one is copied into one that fits,
// so a trickle of small reads does not hold 256 KiB each.
Piece pieceOf(std::unique_ptr<char[]>& buffer, std::size_t n, Clock::time_point due)
{
    Piece p{due, nullptr, n, n, false};
    // With 256 KiB reads the line is drawn at 131072 bytes: a read of 200000 hands over the buffer
    // and counts as 262144, one of 1000 is copied and counts as 1000.
    if (n >= kReadPiece / 2) {
        p.bytes = std::move(buffer);
        p.kept = kReadPiece;
        // The caller reads into `buffer` again, so the one given away has to be replaced.
        buffer.reset(new char[kReadPiece]);
    } else {
        p.bytes.reset(new char[n]);
        std::memcpy(p.bytes.get(), buffer.get(), n);
    }
    return p;
}

// Copies the text, so the caller may clear its string afterwards.
Piece pieceOf(std::string_view text, Clock::time_point due)
{
    Piece p{due, std::unique_ptr<char[]>(new char[text.size()]), text.size(), text.size(), false};
    std::memcpy(p.bytes.get(), text.data(), text.size());
    return p;
}

// `from` and `to` stay -1 for the server's side until its socket exists, and run() skips a
// direction's end that is -1. `held` must change by a piece's `kept` whenever one joins or leaves
// `line`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Piece> line;
    std::size_t held = 0;  // bytes in `line`
    // Bytes of the first piece already sent; back to 0 when that piece is dropped.
    std::size_t sentOfHead = 0;
    bool readEnd = false;
    bool sentEnd = false;
    bool blocked = false;  // `to` would not take more
};

}  // namespace

std::uint16_t passivePort(std::string_view line)
{
    if (const auto s = span227(line))
        return s->port;
    if (const auto s = span229(line))
        return s->port;
    return 0;
}

// A line that is neither reply comes back unchanged.
std::string rewritePassive(std::string_view line, std::string_view ipv4, std::uint16_t port)
{
    std::string out(line);
    if (const auto s = span227(line)) {
        std::string numbers(ipv4);
        std::replace(numbers.begin(), numbers.end(), '.', ',');
        numbers += "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
        out.replace(s->begin, s->end - s->begin, numbers);
    } else if (const auto s = span229(line)) {
        out.replace(s->begin, s->end - s->begin, std::to_string(port));
    }
    return out;
}

Relay::Relay(Options options) : m_options(std::move(options)) {}

// The detached threads use this object, so they must be gone before its members are.
Relay::~Relay()
{
    stop();
}

bool Relay::start(std::string* error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    // Checked before any socket is opened; run() relies on it and does not test the address again.
    sockaddr_in probe{};
    if (!addressOf(m_options.targetAddress, m_options.targetPort, probe)) {
        *error = "not an IPv4 address: " + m_options.targetAddress;
        return false;
    }
    std::vector<int> listeners;
    std::vector<std::uint16_t> targets;
    // Undoes the listeners made so far, and returns false so that a failure can return its result
    // directly.
    const auto closeAll = [&] {
        for (const int fd : listeners)
            ::close(fd);
        return false;
    };
    const int main = listenOn(m_options.listenAddress, m_options.listenPort, error);
    if (main < 0)
        return false;
    // The main listener has to come first: acceptLoop() treats index 0 as the control port.
    listeners.push_back(main);
    targets.push_back(m_options.targetPort);
    m_port = localPort(main);
    if (m_options.portsFrom != 0) {
        // The counter is wider than 16 bits, so a range ending at 65535 still ends the loop.
        for (unsigned p = m_options.portsFrom; p <= m_options.portsTo; ++p) {
            const int fd = listenOn(m_options.listenAddress, std::uint16_t(p), error);
            if (fd < 0)
                return closeAll();
            listeners.push_back(fd);
            targets.push_back(std::uint16_t(p));
        }
    }
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::lock_guard lock(m_mutex);
    // Counted before the thread exists, so stop() cannot find zero while it is starting. The
    // thread takes over the listeners and closes them.
    ++m_threads;
    std::thread([this, listeners, targets] { acceptLoop(listeners, targets); }).detach();
    return true;
}

// Does nothing if start() never got as far as the eventfd, or after an earlier stop().
void Relay::stop()
{
    if (m_stop < 0)
        return;
    // Set before the eventfd is written, so a woken thread already sees it. It is not cleared
    // again, and spawn() refuses from here on.
    m_stopping = true;
    const std::uint64_t one = 1;
    // No thread reads the eventfd, so one write keeps it readable and wakes every poller, however
    // late it polls.
    [[maybe_unused]] const auto n = ::write(m_stop, &one, sizeof one);
    std::unique_lock lock(m_mutex);
    // The eventfd may be closed only after this, since running threads still poll it.
    m_done.wait(lock, [this] { return m_threads == 0; });
    ::close(m_stop);
    m_stop = -1;
}

// Callers run on counted threads themselves, so the count cannot reach zero between the check and
// the increase. On false, a descriptor meant for `body` still belongs to the caller.
bool Relay::spawn(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    ++m_threads;
    std::thread([this, body = std::move(body)] {
        body();
        // Notifying under the lock keeps stop() from returning, and the object from being
        // destroyed, before notify_all() is done.
        std::lock_guard lock(m_mutex);
        if (--m_threads == 0)
            m_done.notify_all();
    }).detach();
    return true;
}

void Relay::acceptLoop(std::vector<int> listeners, std::vector<std::uint16_t> targetPorts)
{
    std::vector<pollfd> fds;
    for (const int fd : listeners)
        fds.push_back({fd, POLLIN, 0});
    // Last in the list, so the other indexes match `targetPorts`; the loop below leaves this slot
    // out.
    fds.push_back({m_stop, POLLIN, 0});
    while (!m_stopping) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                continue;
            const bool control = m_options.ftp && i == 0;
            const std::uint16_t target = targetPorts[i];
            // Taken at the accept, so the time a thread needs to start does not add to the connect
            // delay.
            const Clock::time_point now = Clock::now();
            if (!spawn([this, client, now, target, control] { run(client, now, target, control); }))
                ::close(client);
        }
    }
    // Closed before the count drops, so the ports are released by the time stop() returns.
    for (const int fd : listeners)
        ::close(fd);
    std::lock_guard lock(m_mutex);
    if (--m_threads == 0)
        m_done.notify_all();
}

// Owns `listener` and serves one client from it. Gives up when nobody connects in time or the
// relay stops.
void Relay::acceptData(int listener, std::uint16_t targetPort)
{
    pollfd fds[2] = {{listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(kDataAcceptWait).count());
    int client = -1;
    while (client < 0 && ::poll(fds, 2, ms) > 0 && !(fds[1].revents & POLLIN)) {
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    ::close(listener);
    // The listener is closed by now, so the port takes no second client. The connection runs on
    // this thread, which is already counted.
    if (client >= 0)
        run(client, Clock::now(), targetPort, false);
}

// Carries one connection both ways until both ends have closed (or one
// fails, or the relay stops).
void Relay::run(int client, Clock::time_point accepted, std::uint16_t targetPort, bool control)
{
    noDelay(client);
    const auto delay = m_options.delay;
    // With a delay of 25 ms the target is dialled 75 ms after the accept; what the client sends
    // meanwhile waits in `up`.
    const Clock::time_point connectAt = accepted + 3 * delay;
    int server = -1;
    bool connecting = false;
    bool rewriting = control;
    std::string partial;  // an unfinished control line from the server

    Direction up;    // client to server
    Direction down;  // server to client
    up.from = client;
    down.to = client;
    std::unique_ptr<char[]> piece(new char[kReadPiece]);
    bool failed = false;

    // A line from the server as the client gets it: a passive reply names a
    // relayed port.
    const auto fromServer = [&](std::string_view line) -> std::string {
        if (line.starts_with("234"))
            rewriting = false;  // TLS from here on
        const std::uint16_t port = passivePort(line);
        if (port == 0)
            return std::string(line);
        std::string error;
        const int data = listenOn(m_options.listenAddress, 0, &error);
        // If no listener or thread can be had, the reply goes on as the server wrote it.
        if (data < 0)
            return std::string(line);
        // Read before spawn(), as the new thread may close the listener at any moment.
        const std::uint16_t ours = localPort(data);
        if (!spawn([this, data, port] { acceptData(data, port); })) {
            ::close(data);
            return std::string(line);
        }
        return rewritePassive(line, m_options.listenAddress, ours);
    };
    // Queues the `n` bytes just read into `piece`, due one delay from `now`. It may give the
    // buffer away and put a new one in its place.
    const auto take = [&](Direction& d, std::size_t n, Clock::time_point now) {
        if (&d != &down || !rewriting) {
            d.line.push_back(pieceOf(piece, n, now + delay));
            d.held += d.line.back().kept;
            return;
        }
        // The control connection from the server: whole lines, each passive
        // reply rewritten; an unfinished line waits for its end.
        partial.append(piece.get(), n);
        std::string text;
        std::size_t from = 0;
        // If `partial` holds one full line and then "22", the line goes out and "22" waits for the
        // next read.
        for (std::size_t eol; (eol = partial.find('\n', from)) != std::string::npos; from = eol + 1) {
            const std::string_view line = std::string_view(partial).substr(from, eol + 1 - from);
            // Tested for each line, because a 234 earlier in the same read ends the rewriting.
            text += rewriting ? fromServer(line) : std::string(line);
        }
        partial.erase(0, from);
        // Once rewriting is off, later reads bypass `partial`, so it must be emptied here or its
        // bytes would be lost from their place.
        if (partial.size() > kLongestLine || !rewriting) {
            text += partial;
            partial.clear();
        }
        if (text.empty())
            return;
        d.line.push_back(pieceOf(text, now + delay));
        d.held += d.line.back().kept;
    };

    // Each round connects if it is time, sends what is due, waits, then reads.
    while (!m_stopping && !failed && !(up.sentEnd && down.sentEnd)) {
        Clock::time_point now = Clock::now();
        if (server < 0 && now >= connectAt) {
            sockaddr_in a{};
            addressOf(m_options.targetAddress, targetPort, a);
            server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            noDelay(server);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                // A non-blocking connect normally reports EINPROGRESS; its result is fetched after
                // the poll.
                if (errno != EINPROGRESS) {
                    failed = true;
                    break;
                }
                connecting = true;
            }
            up.to = server;
            down.from = server;
        }
        // Send on what is due.
        for (Direction* d : {&up, &down}) {
            if (d->to < 0 || (d == &up && connecting))
                continue;
            d->blocked = false;
            while (!d->line.empty() && d->line.front().due <= now) {
                Piece& head = d->line.front();
                // The end is queued behind the data, so it arrives late by the same delay. Only
                // the sending side is shut, and the other direction carries on.
                if (head.end) {
                    ::shutdown(d->to, SHUT_WR);
                    d->sentEnd = true;
                    d->line.pop_front();
                    continue;
                }
                const ssize_t n = ::send(d->to, head.bytes.get() + d->sentOfHead, head.size - d->sentOfHead,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        d->blocked = true;
                        break;
                    }
                    failed = true;
                    break;
                }
                d->sentOfHead += std::size_t(n);
                // A short send means the socket is full; the rest goes out after POLLOUT, from
                // `sentOfHead`.
                if (d->sentOfHead < head.size) {
                    d->blocked = true;
                    break;
                }
                // Released only when the whole piece is sent, because its memory is held until
                // then.
                d->held -= head.kept;
                d->sentOfHead = 0;
                d->line.pop_front();
            }
        }
        if (failed || (up.sentEnd && down.sentEnd))
            break;

        // Wait for input, room to send, or the next piece falling due.
        pollfd fds[5];
        // Five slots are enough: two to read, two to write and the eventfd. While connecting, the
        // server's own read and write slots are unused and one slot watches the connect.
        int n = 0;
        int upFrom = -1, downFrom = -1;
        std::optional<Clock::time_point> wake;
        if (server < 0)
            wake = connectAt;
        for (Direction* d : {&up, &down}) {
            const bool toReady = d->to >= 0 && !(d == &up && connecting);
            const bool fromReady = d->from >= 0 && !(d == &down && connecting);
            // Checked before the read, so `held` can pass the bound by what one read adds.
            if (fromReady && !d->readEnd && d->held < m_options.bufferBytes) {
                (d == &up ? upFrom : downFrom) = n;
                fds[n++] = {d->from, POLLIN, 0};
            }
            // A blocked piece is already due, so waking by its time would spin; room in the socket
            // is what counts.
            if (toReady && d->blocked) {
                fds[n++] = {d->to, POLLOUT, 0};
            } else if (toReady && !d->line.empty()) {
                // Pieces are queued in order of arrival with the same delay, so the first is the
                // earliest due.
                wake = wake ? std::min(*wake, d->line.front().due) : d->line.front().due;
            }
        }
        int connectIndex = -1;
        if (connecting) {
            connectIndex = n;
            fds[n++] = {server, POLLOUT, 0};
        }
        const int stopIndex = n;
        fds[n++] = {m_stop, POLLIN, 0};
        if (pollUntil(fds, nfds_t(n), wake) < 0 && errno != EINTR)
            break;
        if (fds[stopIndex].revents)
            break;
        if (connectIndex >= 0 && fds[connectIndex].revents) {
            // Writable only says that the connect has ended; SO_ERROR says whether it worked.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(server, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                failed = true;
                break;
            }
            connecting = false;
        }
        // The poll may have slept, so arrival times are taken from a fresh clock.
        now = Clock::now();
        for (Direction* d : {&up, &down}) {
            const int i = d == &up ? upFrom : downFrom;
            // Hang-ups and errors count too: recv() then reports the end or the failure.
            if (i < 0 || !fds[i].revents)
                continue;
            const ssize_t got = ::recv(d->from, piece.get(), kReadPiece, 0);
            if (got > 0) {
                take(*d, std::size_t(got), now);
            } else if (got == 0) {
                // A last line without its newline must go ahead of the end piece, or it would
                // never be sent.
                if (d == &down && !partial.empty()) {
                    d->line.push_back(pieceOf(partial, now + delay));
                    d->held += partial.size();
                    partial.clear();
                }
                d->readEnd = true;
                d->line.push_back({now + delay, nullptr, 0, 0, true});
            } else if (errno != EAGAIN && errno != EINTR) {
                failed = true;
            }
        }
    }
    ::close(client);
    // Still -1 when the loop ended before the connect time.
    if (server >= 0)
        ::close(server);
}

}  // namespace relay
