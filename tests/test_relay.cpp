// The benchmarks' delaying relay: bytes carried both ways unchanged and
// late by the delay, the end of each direction passed on, passive replies
// rewritten to relayed ports, and FTP through it against a real server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "connection/security.h"
#include "delayrelay.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"

namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 that sends back every byte it gets, turned
// (each byte + 1), and closes its side once the client has closed its own.
class TurningEcho {
public:
    TurningEcho()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int c = ::accept(m_listener, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[65536];
            for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
                for (ssize_t i = 0; i < n; ++i)
                    buf[i] = char(buf[i] + 1);
                if (::send(c, buf, std::size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(c);
        });
    }
    ~TurningEcho()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly `n` bytes (false on an early end or a time-out).
bool readExactly(int fd, char* into, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::recv(fd, into + got, n - got, 0);
        if (r <= 0)
            return false;
        got += std::size_t(r);
    }
    return true;
}

// Milliseconds a one-byte message takes there and back.
double roundTripMs(int fd)
{
    QElapsedTimer t;
    t.start();
    char c = 'a';
    if (::send(fd, &c, 1, 0) != 1 || !readExactly(fd, &c, 1))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

TEST(Relay, CarriesBytesBothWaysEachDirectionLateByTheDelayAndPassesTheEndOn)
{
    TurningEcho echo;
    relay::Relay r({.delay = 20ms, .targetPort = echo.port()});
    std::string error;
    ASSERT_TRUE(r.start(&error)) << error;
    const int fd = connectTo(r.port());
    ASSERT_GE(fd, 0);

    // A round trip crosses the delay twice; never shorter (the bound is
    // loose on purpose: a loaded machine only makes it longer).
    std::vector<double> trips;
    for (int i = 0; i < 5; ++i)
        trips.push_back(roundTripMs(fd));
    std::sort(trips.begin(), trips.end());
    EXPECT_GE(trips.front(), 39.0) << "the shortest of five round trips took " << trips.front() << " ms";

    // More than a socket buffer holds each way at once, while the echo sends
    // back: every byte arrives, in order.
    std::vector<char> out(8 << 20), back(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char((i * 2654435761u) >> 11);
    std::thread reader([&] { EXPECT_TRUE(readExactly(fd, back.data(), back.size())) << "the echo came back short"; });
    EXPECT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
    reader.join();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        wrong += back[i] != char(out[i] + 1);
    EXPECT_EQ(wrong, 0u) << "bytes changed on the way";

    // The client's end reaches the server, and the server's end comes back.
    ::shutdown(fd, SHUT_WR);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the server's close did not come through";
    ::close(fd);
}

TEST(Relay, ConnectionToATargetThatRefusesIsClosed)
{
    relay::Relay r({.targetPort = 1});  // nothing listens on port 1 here
    ASSERT_TRUE(r.start(nullptr));
    const int fd = connectTo(r.port());
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

TEST(Relay, PassiveRepliesNameTheRelayedPort)
{
    struct Row {
        const char* line;
        std::uint16_t port;     // what the server named; 0: not a passive reply
        const char* rewritten;  // naming 127.0.0.2 port 5001 (19*256 + 137)
    };
    const Row rows[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).\r\n", 50000,
         "227 Entering Passive Mode (127,0,0,2,19,137).\r\n"},
        {"227 =10,1,2,3,4,1\r\n", 1025, "227 =127,0,0,2,19,137\r\n"},
        {"227 Entering Passive Mode 127,0,0,1,0,21\r\n", 21, "227 Entering Passive Mode 127,0,0,2,19,137\r\n"},
        {"229 Entering Extended Passive Mode (|||50000|)\r\n", 50000,
         "229 Entering Extended Passive Mode (|||5001|)\r\n"},
        {"229 Extended (!!!7!)\n", 7, "229 Extended (!!!5001!)\n"},
        // Not passive replies, or naming no usable port: left alone.
        {"227 Entering Passive Mode (127,0,0,1,0,0).\r\n", 0, nullptr},
        {"227 Entering Passive Mode (127,0,0,1,300,1).\r\n", 0, nullptr},
        {"227 Entering Passive Mode (127,0,0,1,195).\r\n", 0, nullptr},
        {"229 Entering Extended Passive Mode (|||70000|)\r\n", 0, nullptr},
        {"229 Entering Extended Passive Mode (||50000|)\r\n", 0, nullptr},
        {"229 Entering Extended Passive Mode (|||50000)\r\n", 0, nullptr},
        {"200 PORT (127,0,0,1,195,80) ok\r\n", 0, nullptr},
        {"150 Opening data connection (|||50000|)\r\n", 0, nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(relay::passivePort(row.line), row.port) << row.line;
        EXPECT_EQ(relay::rewritePassive(row.line, "127.0.0.2", 5001), row.rewritten ? row.rewritten : row.line)
            << row.line;
    }
}

// The relay on another loopback address than the server's: a data
// connection that went to the port the server named, not the relayed one,
// would find nothing there.
TEST(Relay, PlainFtpListsDownloadsAndUploadsThroughIt)
{
    PyftpdlibServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray bytes = randomBytes(3 << 20);
    ASSERT_TRUE(server.putFile("/big.bin", bytes));
    relay::Relay r({.delay = 5ms, .listenAddress = "127.0.0.2", .targetPort = server.port(), .ftp = true});
    std::string error;
    ASSERT_TRUE(r.start(&error)) << error;

    const HINTERNET o = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    const HINTERNET c = InternetConnectA(o, "127.0.0.2", r.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(c, 0u) << inet::lastFailure(o).text.toStdString();
    WIN32_FIND_DATA fd;
    const HINTERNET find = FtpFindFirstFileA(c, "/*.*", fd, 0, 0);
    ASSERT_NE(find, 0u) << inet::lastFailure(c).text.toStdString();
    bool listed = false;
    do
        listed = listed || QString(fd.cFileName) == "big.bin";
    while (InternetFindNextFileA(find, fd));
    InternetCloseHandle(find);
    EXPECT_TRUE(listed);

    QByteArray got;
    EXPECT_TRUE(download(c, "/big.bin", FTP_TRANSFER_TYPE_BINARY, got)) << inet::lastFailure(c).text.toStdString();
    EXPECT_TRUE(got == bytes) << "downloaded " << got.size() << " bytes of " << bytes.size();
    EXPECT_TRUE(upload(c, "/upload/up.bin", FTP_TRANSFER_TYPE_BINARY, bytes)) << inet::lastFailure(c).text.toStdString();
    EXPECT_TRUE(server.fileBytes("/upload/up.bin") == bytes);
    InternetCloseHandle(o);
}

// `n` ports in a row that nothing uses on 127.0.0.1 or 127.0.0.2 (0 when
// none was found).
std::uint16_t freePortsInARow(int n)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto from = std::uint16_t(QRandomGenerator::global()->bounded(20000, 60000));
        bool free = true;
        for (int i = 0; i < n && free; ++i)
            for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(std::uint16_t(from + i));
                ::inet_pton(AF_INET, host, &a.sin_addr);
                free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
            }
        if (free)
            return from;
    }
    return 0;
}

// Over TLS the replies cannot be rewritten: the server's passive range is
// relayed port for port from the relay's own loopback address.
TEST(Relay, FtpOverTlsGoesThroughThePassiveRangeRelayedOneToOne)
{
    const std::uint16_t from = freePortsInARow(4);
    ASSERT_NE(from, 0);
    VsftpdServer server;
    server.setPassivePorts(from, std::uint16_t(from + 3));
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit, "IP:127.0.0.2")) << server.error().toStdString();
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray bytes = randomBytes(1 << 20);
    relay::Relay r({.delay = 2ms,
                    .listenAddress = "127.0.0.2",
                    .targetPort = server.port(),
                    .portsFrom = from,
                    .portsTo = std::uint16_t(from + 3)});
    std::string error;
    ASSERT_TRUE(r.start(&error)) << error;

    QFile pem(server.certificateFile());
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QByteArray accepted = inet::certificateDigest(QSslCertificate(pem.readAll(), QSsl::Pem));
    const HINTERNET o = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    inet::SecurityOutcome outcome;
    const HINTERNET c = inet::connectSecured(o, "127.0.0.2", r.port(), server.user(), server.password(),
                                             INTERNET_FLAG_PASSIVE, {address::Encryption::ExplicitRequired, accepted},
                                             &outcome);
    ASSERT_NE(c, 0u) << inet::lastFailure(o).text.toStdString();
    EXPECT_TRUE(upload(c, "/upload/up.bin", FTP_TRANSFER_TYPE_BINARY, bytes)) << inet::lastFailure(c).text.toStdString();
    QByteArray got;
    EXPECT_TRUE(download(c, "/upload/up.bin", FTP_TRANSFER_TYPE_BINARY, got)) << inet::lastFailure(c).text.toStdString();
    EXPECT_TRUE(got == bytes) << "downloaded " << got.size() << " bytes of " << bytes.size();
    InternetCloseHandle(o);
}

}  // namespace
