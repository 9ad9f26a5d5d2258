// Where every socket comes from, and the connect with its time limit.

#include <QDeadlineTimer>
#include <QHostInfo>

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

#include "connection/engine_internal.h"

namespace inet {

namespace {

// Accepted data connections are made by the same factory as all others.
class Listener : public QTcpServer {
public:
    explicit Listener(bool tls) : m_tls(tls) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket must be of the listener's kind before the descriptor goes in, because a later
        // AUTH or handshake needs a QSslSocket object. If it cannot adopt the descriptor, nothing
        // else owns it, so it is closed here; the unused socket object goes with its unique_ptr.
        auto socket = makeSocket(m_tls);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket.release());
        else
            ::close(int(descriptor));
    }

private:
    bool m_tls;
};

}  // namespace

std::unique_ptr<QTcpSocket> makeSocket(bool tls)
{
    // The QSslSocket comes back through its base class and stays in plain mode: no handshake is
    // started here, so the caller has to begin encryption itself.
    if (tls)
        return std::make_unique<QSslSocket>();
    return std::make_unique<QTcpSocket>();
}

std::unique_ptr<QTcpServer> makeListener(bool tls)
{
    return std::make_unique<Listener>(tls);
}

namespace {

// Shared by the waiting caller and the look-up thread. `addresses` may be read only after `done`
// was seen true, and both are touched only with `m` held.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QList<QHostAddress> addresses;
};

// Returns false for an address that is neither IPv4 nor IPv6; `len` is then left as it was, and
// the caller skips the address.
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
        // A numeric scope such as "2" becomes 2; an address without a scope has an empty string,
        // which converts to 0, meaning no scope.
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
    // Why it failed, for lastFailure().
    const auto because = [this](Cause cause, const QString& text) {
        m_connectCause = cause;
        m_connectText = text;
        return false;
    };
    const auto waitFailed = [&](Wait w) {
        return w == Wait::Timeout
                   ? because(Cause::TimedOut, QStringLiteral("No answer from the server within the time limit"))
                   : because(Cause::Stopped, QStringLiteral("Stopped by the user"));
    };
    m_connectCause = Cause::None;
    m_connectText.clear();
    // One deadline covers the look-up and all addresses together. With a limit of 10000 ms, a
    // look-up of 3000 ms leaves 7000 for the first address, and if that is refused after 1000 ms,
    // 6000 remain for the next.
    QDeadlineTimer deadline(running().timeouts.connectMs);
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        if (host.isEmpty())
            return because(Cause::Invalid, QStringLiteral("No server address"));
        // Name look-up blocks, so it runs on its own thread while we wait here.
        auto lookup = std::make_shared<Lookup>();
        // The thread is detached, as fromName() cannot be interrupted. It holds its own shared_ptr
        // and copy of the host, so it can finish and write its result even after this function has
        // given up and returned.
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
                // The predicate is tested before sleeping, so a notification sent between two
                // slices is not missed.
                lookup->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return lookup->done; });
            },
            [] { return false; });
        if (w != Wait::Ready) {
            if (timedOut)
                *timedOut = true;
            return waitFailed(w);
        }
        std::lock_guard<std::mutex> lock(lookup->m);
        addresses = lookup->addresses;
        if (addresses.isEmpty())
            return because(Cause::HostNotFound, QStringLiteral("Host not found: ") + host);
    }
    // Sets a reason in advance: if every address is skipped below, the final return still has one
    // to report.
    because(Cause::Refused, QStringLiteral("No usable address for ") + host);

    for (const QHostAddress& address : addresses) {
        sockaddr_storage ss;
        socklen_t len = 0;
        if (!toSockaddr(address, port, ss, len))
            continue;
        // Non-blocking, so connect() returns at once with EINPROGRESS and the wait is left to
        // poll(). Close-on-exec keeps the descriptor out of programs started later.
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        enum { Pending, Connected, Failed } state = Pending;
        int error = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0)
            state = Connected;
        else if (errno != EINPROGRESS)
            state = Failed, error = errno;
        const Wait w = waitLoop(
            int(deadline.remainingTime()), [&] { return state == Connected; },
            [&](int ms) {
                // A socket turns writable when the connect has ended, whether well or badly, so
                // SO_ERROR has to be read to tell which: 0 means connected, anything else is the
                // errno of the failure.
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, ms) > 0) {
                    int err = 0;
                    socklen_t errLen = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
                    state = err == 0 ? Connected : Failed;
                    error = err;
                }
            },
            [&] { return state == Failed; });
        // On success `s` owns the descriptor, which is why this path returns before the close. The
        // reason set in advance or left by an earlier address is wiped too.
        if (w == Wait::Ready && s.setSocketDescriptor(fd)) {
            m_connectCause = Cause::None;
            m_connectText.clear();
            return true;
        }
        ::close(fd);
        // The time limit is shared, and a stop is meant for the whole connect, so neither goes on
        // to the next address as a refusal does.
        if (w == Wait::Timeout || w == Wait::Cancelled) {
            if (timedOut)
                *timedOut = true;
            return waitFailed(w);
        }
        // `error` is still 0 when the connect worked but `s` did not take the descriptor; EIO then
        // stands in so that the text does not say "Success".
        if (error == ECONNREFUSED)
            because(Cause::Refused, QStringLiteral("Connection refused"));
        else
            because(Cause::Refused, QString::fromLocal8Bit(std::strerror(error ? error : EIO)));
    }
    // The reason reported is that of the last address that got as far as a connect.
    return false;
}

}  // namespace inet
