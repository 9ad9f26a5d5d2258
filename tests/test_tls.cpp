// FTP over TLS against real servers (vsftpd demanding session reuse and
// close_notify, vsftpd implicit, pyftpdlib) and the scripted fault server:
// the modes, the data connections, the certificate checks.

#include <QFile>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/reconnect.h"
#include "connection/security.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/faultserver.h"
#include "support/ftpservers.h"

namespace {

using address::Encryption;
using Failure = inet::SecurityOutcome::Failure;

// Reads the PEM file the server was given. A file that cannot be opened yields a null certificate
// instead of a test failure, so the callers ask only after useTls() and start() have succeeded.
QSslCertificate certificateOf(const TestFtpServer& server)
{
    QFile f(server.certificateFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate(f.readAll(), QSsl::Pem);
}

// Test bytes that can be recomputed and that show misplaced blocks. The i * 7 part alone would
// repeat every 256 bytes; i / 251 shifts it by one after each 251. So byte 0 is 0, byte 256 is
// (1792 + 1) & 0xff = 1 and byte 1024 is (7168 + 4) & 0xff = 4: two swapped 1024-byte blocks do
// not compare equal.
QByteArray pattern(qsizetype n)
{
    // Uninitialized is fine because the loop writes each of the n bytes; n = 0 gives an empty
    // array.
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 7 + i / 251) & 0xff);
    return b;
}

// Shared ground of the connection tests: one lazily opened root handle and the outcome of the
// latest attempt. The TLS protocol and the timeouts live in inet::defaultSettings(), outside the
// fixture, so they must be put back after each test.
class Tls : public ::testing::Test {
protected:
    void SetUp() override { inet::defaultSettings().timeouts = {5000, 5000, 5000}; }
    void TearDown() override
    {
        // Runs after a failed ASSERT as well, so a test that stops early does not leave its
        // protocol or timeouts to the next one. hOpen is still 0 here when the test never reached
        // connect().
        InternetCloseHandle(hOpen);
        inet::defaultSettings().tlsProtocol = QSsl::SecureProtocols;
        inet::defaultSettings().timeouts = {};
    }
    // Takes port and log-in from a real test server and hands over to the overload below.
    HINTERNET connect(const TestFtpServer& s, Encryption mode, const QByteArray& accepted, bool passive = true)
    {
        return connect(s.port(), s.user(), s.password(), mode, accepted, passive);
    }
    // For a scripted server or a fixed port, where port and log-in are given directly. Returns 0
    // when the attempt fails; the details are then in `outcome` and in inet::lastFailure(hOpen),
    // as there is no connection handle to ask.
    HINTERNET connect(quint16 port, const QString& user, const QString& password, Encryption mode,
                      const QByteArray& accepted = {}, bool passive = true)
    {
        // Opened once and kept, so several attempts in one test share the root handle and a failed
        // one can still be looked up on it.
        if (!hOpen)
            hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        return inet::connectSecured(hOpen, "127.0.0.1", port, user, password,
                                    passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                    {mode, accepted}, &outcome);
    }
    HINTERNET hOpen = 0;
    // Handed to every connect() of the test, so checks on one attempt must come before the next.
    inet::SecurityOutcome outcome;
};

// Fetches a whole file through the handle API. `*ok` becomes true only if the open, each read and
// the close succeeded; after a failed read the bytes received so far are still returned, so
// callers check both.
QByteArray download(HINTERNET hConn, const QString& path, bool* ok)
{
    *ok = false;
    const HINTERNET f = FtpOpenFileA(hConn, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f)
        return {};
    QByteArray out;
    char buf[1024];
    std::uint32_t got = 0;
    bool readOk = true;
    // Two ways out: a read that fails leaves readOk false, while a successful read of 0 bytes is
    // the end of the file and leaves it true.
    while ((readOk = InternetReadFile(f, buf, sizeof buf, &got)) && got > 0)
        out.append(buf, got);
    *ok = InternetCloseHandle(f) && readOk;
    return out;
}

// Sends the bytes in pieces of at most 1024. An empty array skips the loop but still opens and
// closes the file, which is how the empty test file gets to the server. A failed or short write
// ends the loop.
bool upload(HINTERNET hConn, const QString& path, const QByteArray& bytes)
{
    const HINTERNET f = FtpOpenFileA(hConn, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f)
        return false;
    bool ok = true;
    for (qsizetype at = 0; ok && at < bytes.size(); at += 1024) {
        std::uint32_t n = 0;
        // The last piece is what remains: for 1025 bytes the lengths are 1024 and then 1.
        const auto len = std::uint32_t(std::min<qsizetype>(1024, bytes.size() - at));
        ok = InternetWriteFile(f, bytes.constData() + at, len, &n) && n == len;
    }
    // Closed first, whatever the writes did, so the handle is not left open after a failure.
    return InternetCloseHandle(f) && ok;
}

// Sorted names of a listing, so the order a server lists in does not matter. A listing that fails
// gives the same empty list as an empty folder; tests that must tell them apart ask
// inet::lastFailure() or inet::dataRefusal().
QStringList names(HINTERNET hConn, const QString& searchPath)
{
    QStringList out;
    WIN32_FIND_DATA fd;
    const HINTERNET h = FtpFindFirstFileA(hConn, searchPath, fd, 0, 0);
    if (!h)
        return out;
    // FtpFindFirstFileA has already filled fd with the first entry, so it is stored before the
    // next one is asked for.
    do
        out << fd.cFileName;
    while (InternetFindNextFileA(h, fd));
    InternetCloseHandle(h);
    out.sort();
    return out;
}

// ---- a whole session over TLS, on every server and path ----

struct TlsSetup {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    FtpServerKind kind;
    TestFtpServer::Tls tls;
    // The client is held to this protocol through the default settings; protocolText is how the
    // outcome must then report it.
    QSsl::SslProtocol protocol;
    const char* protocolText;
    bool passive;
};

class TlsSession : public Tls, public ::testing::WithParamInterface<TlsSetup> {};

// Runs one log-in through many transfers with each setup. Every round makes seven data connections
// (a listing, three downloads, three uploads), fourteen in all, so a session that can be resumed
// only once would show in a later transfer.
TEST_P(TlsSession, ListsDownloadsAndUploadsByteForByteSeveralTimesInARow)
{
    const TlsSetup& p = GetParam();
    auto server = makeTestFtpServer(p.kind);
    ASSERT_TRUE(server->useTls(p.tls)) << server->error().toStdString();
    ASSERT_TRUE(server->start()) << server->error().toStdString();
    // Must be set before connect(); TearDown() opens the range again.
    inet::defaultSettings().tlsProtocol = p.protocol;
    // Sizes at the edges of the helpers' 1024-byte buffers: nothing at all, one full buffer plus a
    // single byte, and 3 MiB, which is 3072 full buffers and no rest.
    const QList<QByteArray> files{{}, pattern(1025), pattern(3 * 1024 * 1024)};
    for (int i = 0; i < files.size(); ++i)
        ASSERT_TRUE(server->putFile(QStringLiteral("/f%1.bin").arg(i), files[i]));

    const Encryption mode = p.tls == TestFtpServer::Tls::Implicit ? Encryption::Implicit : Encryption::ExplicitRequired;
    // The server's own digest is passed as accepted, so this test depends neither on trusted
    // authorities nor on the host name.
    const HINTERNET h = connect(*server, mode, inet::certificateDigest(certificateOf(*server)), p.passive);
    ASSERT_NE(h, 0u) << "failure " << int(outcome.failure) << ": " << outcome.reasons.join("; ").toStdString();
    EXPECT_TRUE(outcome.encrypted);
    EXPECT_TRUE(outcome.dataEncrypted);
    EXPECT_EQ(outcome.protocol, p.protocolText);
    EXPECT_FALSE(outcome.cipher.isEmpty());

    // Several data connections in a row: every one must resume the session.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The uploads go into /upload and not into the root, so the second round must list the
        // same four names as the first.
        EXPECT_EQ(names(h, "/*.*"), QStringList({"f0.bin", "f1.bin", "f2.bin", "upload"}))
            << inet::dataRefusal(h).toStdString();
        for (int i = 0; i < files.size(); ++i) {
            bool ok = false;
            const QByteArray got = download(h, QStringLiteral("/f%1.bin").arg(i), &ok);
            EXPECT_TRUE(ok) << i << " " << inet::dataRefusal(h).toStdString();
            // The size is compared apart from the content: a mismatch prints two numbers, and the
            // EXPECT_TRUE on the content keeps gtest from printing megabytes.
            EXPECT_EQ(got.size(), files[i].size()) << i;
            EXPECT_TRUE(got == files[i]) << i;
        }
        for (int i = 0; i < files.size(); ++i) {
            // The round is part of the name, so the second round cannot pass on a file the first
            // one stored.
            const QString remote = QStringLiteral("/upload/u%1-%2.bin").arg(round).arg(i);
            EXPECT_TRUE(upload(h, remote, files[i])) << i << " " << inet::dataRefusal(h).toStdString();
            const QByteArray stored = server->fileBytes(remote);
            EXPECT_EQ(stored.size(), files[i].size()) << i;
            EXPECT_TRUE(stored == files[i]) << i;
        }
    }
    EXPECT_TRUE(inet::dataRefusal(h).isEmpty()) << inet::dataRefusal(h).toStdString();
    InternetCloseHandle(h);
}

// vsftpd in explicit mode is run with both protocols on both the passive and the active path;
// implicit mode and pyftpdlib are sampled with fewer rows.
const TlsSetup kSetups[] = {
    {"vsftpd_tls12_passive", FtpServerKind::Vsftpd, TestFtpServer::Tls::Explicit, QSsl::TlsV1_2, "TLS 1.2", true},
    {"vsftpd_tls13_passive", FtpServerKind::Vsftpd, TestFtpServer::Tls::Explicit, QSsl::TlsV1_3, "TLS 1.3", true},
    {"vsftpd_tls12_active", FtpServerKind::Vsftpd, TestFtpServer::Tls::Explicit, QSsl::TlsV1_2, "TLS 1.2", false},
    {"vsftpd_tls13_active", FtpServerKind::Vsftpd, TestFtpServer::Tls::Explicit, QSsl::TlsV1_3, "TLS 1.3", false},
    {"vsftpd_implicit_passive", FtpServerKind::Vsftpd, TestFtpServer::Tls::Implicit, QSsl::TlsV1_3, "TLS 1.3", true},
    {"pyftpdlib_tls12_passive", FtpServerKind::Pyftpdlib, TestFtpServer::Tls::Explicit, QSsl::TlsV1_2, "TLS 1.2", true},
    {"pyftpdlib_tls13_active", FtpServerKind::Pyftpdlib, TestFtpServer::Tls::Explicit, QSsl::TlsV1_3, "TLS 1.3", false},
};

INSTANTIATE_TEST_SUITE_P(Servers, TlsSession, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<TlsSetup>& info) { return std::string(info.param.name); });

// ---- a server without TLS ----

TEST_F(Tls, RefusedAuthGoesOnInClearOnlyWhenTheModeAllowsIt)
{
    // `sent` is the complete list of commands the server may see. For ExplicitRequired it ends at
    // AUTH TLS: neither a user name nor a password follows the refusal.
    const struct {
        Encryption mode;
        bool connects;
        QStringList sent;
    } cases[] = {
        {Encryption::ExplicitIfAvailable, true, {"AUTH TLS", "USER user", "PASS pass", "FEAT", "QUIT"}},
        {Encryption::ExplicitRequired, false, {"AUTH TLS"}},
        {Encryption::PlainOnly, true, {"USER user", "PASS pass", "FEAT", "QUIT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The script follows the case: no AUTH is awaited for PlainOnly, and after a refusal that
        // ends the attempt it only waits for the client to leave. Any other client behaviour makes
        // finish() or the command list fail.
        FaultServer server([&](FaultSession& s) {
            s.reply("220 no TLS here");
            if (c.mode != Encryption::PlainOnly)
                s.refuseAuth();
            if (!c.connects) {
                s.waitClientGone();
                return;
            }
            s.expect("USER");
            s.reply("331 password");
            s.expect("PASS");
            s.reply("230 in");
            s.expect("FEAT");
            s.reply("211 none");
            s.expect("QUIT");
            s.reply("221 bye");
        });
        const HINTERNET h = connect(server.port(), "user", "pass", c.mode);
        EXPECT_EQ(h != 0, c.connects);
        EXPECT_FALSE(outcome.encrypted);
        EXPECT_EQ(outcome.failure, c.connects ? Failure::None : Failure::AuthRefused);
        if (!c.connects) {
            EXPECT_EQ(outcome.serverReply, "500 AUTH not understood");
            // The attempt gave no connection handle, so the reason is read from the root handle.
            const inet::LastFailure why = inet::lastFailure(hOpen);
            EXPECT_EQ(int(why.cause), int(inet::Cause::Reply));
            EXPECT_TRUE(why.text.contains("500 AUTH not understood")) << why.text.toStdString();
        } else {
            // A refused AUTH that the mode tolerates must not stay behind as a failure, or a later
            // message would blame a connect that worked.
            EXPECT_EQ(int(inet::lastFailure(hOpen).cause), int(inet::Cause::None));
        }
        // This close is what sends the QUIT the script waits for, so it has to come before
        // finish().
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        EXPECT_EQ(server.commands(), c.sent);
    }
}

// The same rule against a real vsftpd that was started without useTls(). The server's own log
// shows what arrived, as there is no script to record the commands.
TEST_F(Tls, RealServersWithoutTlsRefuseAuthAndRequireSendsNoLogIn)
{
    VsftpdServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // The refused attempt goes first on purpose: the search below takes the first AUTH TLS in the
    // log as belonging to it.
    EXPECT_EQ(connect(server, Encryption::ExplicitRequired, {}), 0u);
    EXPECT_EQ(outcome.failure, Failure::AuthRefused);
    const HINTERNET h = connect(server, Encryption::ExplicitIfAvailable, {});
    EXPECT_NE(h, 0u);
    EXPECT_FALSE(outcome.encrypted);
    EXPECT_EQ(names(h, "/*.*"), QStringList({"upload"}));
    InternetCloseHandle(h);
    // The refused attempt (the first to send AUTH) sent nothing after it.
    const QStringList lines = server.protocolLog().split('\n');
    // Cuts the process number out of a log line: "[pid 41] FTP command" becomes "41] FTP command"
    // and then "41". A line without the marker gives an empty string.
    const auto pidOf = [](const QString& line) { return line.section("[pid ", 1).section(']', 0, 0); };
    const auto auth = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("AUTH TLS"); });
    ASSERT_NE(auth, lines.end()) << server.protocolLog().toStdString();
    // vsftpd serves each connection in a process of its own, so the number separates the refused
    // attempt from the second one, whose USER is expected in the same log.
    const QString pid = pidOf(*auth);
    for (const QString& line : lines)
        EXPECT_FALSE(pidOf(line) == pid && line.contains("FTP command") && line.contains("\"USER")) << line.toStdString();
}

// The server opens the data connection, closes it without a byte and answers with 522 where 226
// would stand. Judged by its data alone this is an empty folder, so the client has to read the
// final reply and keep it.
TEST_F(Tls, RefusedDataConnectionKeepsTheServersReply)
{
    FaultServer server([](FaultSession& s) {
        s.login({});
        s.expect("CWD");
        s.reply("250 ok");
        s.passive();
        s.expect("LIST");
        s.acceptData();
        s.reply("150 here it comes");
        s.closeData();
        s.reply("522 SSL connection failed: session reuse required");
        s.expect("PWD");
        s.reply("257 \"/\"");
    });
    const HINTERNET h = connect(server.port(), "user", "pass", Encryption::ExplicitIfAvailable);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(names(h, "/*.*"), QStringList());
    EXPECT_EQ(inet::dataRefusal(h), "522 SSL connection failed: session reuse required");
    const inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Reply));
    EXPECT_TRUE(why.text.contains("522 SSL connection failed")) << why.text.toStdString();
    // Only the transfer failed. A true value here would call for a new connection although this
    // one still answers.
    EXPECT_FALSE(why.connectionLost);
    QString dir;
    // If the 522 had been left unread, it would be taken for the answer to this PWD and the call
    // would fail.
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));  // the control connection is still in step
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// A server that secures the log-in but refuses PROT P: "if available" goes
// on with the data in clear (the server would not speak TLS on them), the
// other modes that ask for TLS end the connect with the server's reply.
TEST_F(Tls, RefusedProtGoesOnWithDataInClearOnlyWhenTheModeAllowsIt)
{
    // Both connects use the same server and an accepted digest, so the refused PROT is the only
    // thing that can separate the two modes.
    PyftpdlibServer server;
    server.refuseDataProtection(true);
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit)) << server.error().toStdString();
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // 307207 bytes: 300 full buffers and a last one of 7.
    const QByteArray file = pattern(300 * 1024 + 7);
    ASSERT_TRUE(server.putFile("/f.bin", file));
    const QByteArray digest = inet::certificateDigest(certificateOf(server));

    EXPECT_EQ(connect(server, Encryption::ExplicitRequired, digest), 0u);
    EXPECT_EQ(outcome.failure, Failure::ProtRefused);
    EXPECT_TRUE(outcome.serverReply.startsWith("536 PROT P not supported")) << outcome.serverReply.toStdString();
    const inet::LastFailure why = inet::lastFailure(hOpen);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Reply));
    EXPECT_TRUE(why.text.contains("536 PROT P")) << why.text.toStdString();

    const HINTERNET h = connect(server, Encryption::ExplicitIfAvailable, digest);
    ASSERT_NE(h, 0u) << int(outcome.failure);
    EXPECT_EQ(outcome.failure, Failure::None);
    EXPECT_TRUE(outcome.encrypted);
    EXPECT_FALSE(outcome.dataEncrypted);
    // The handle must tell the same as the outcome, since code that only holds the connection asks
    // it through securityOf().
    EXPECT_FALSE(inet::securityOf(h).dataEncrypted);
    // The second round shows that the control connection, still encrypted, stays usable after
    // transfers in clear.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(names(h, "/*.*"), QStringList({"f.bin", "upload"}));
        bool ok = false;
        EXPECT_TRUE(download(h, "/f.bin", &ok) == file);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(upload(h, QStringLiteral("/upload/u%1.bin").arg(round), file));
        EXPECT_TRUE(server.fileBytes(QStringLiteral("/upload/u%1.bin").arg(round)) == file);
    }
    InternetCloseHandle(h);
}

// A server that agrees to AUTH TLS and then answers the handshake with
// something that is not TLS: the connect fails in every mode that asks for
// TLS, and the cause names the handshake.
TEST_F(Tls, FailedHandshakeEndsTheConnectWithItsCause)
{
    // ExplicitIfAvailable is in the list because its way back to clear text covers a refused AUTH,
    // not a handshake that fails after the server agreed with 234.
    for (const Encryption mode : {Encryption::ExplicitIfAvailable, Encryption::ExplicitRequired}) {
        SCOPED_TRACE(int(mode));
        FaultServer server([](FaultSession& s) {
            s.reply("220 ready");
            s.expect("AUTH");
            s.reply("234 go ahead");
            s.raw("this is not a TLS record\r\n");
            s.drop();
        });
        EXPECT_EQ(connect(server.port(), "user", "pass", mode), 0u);
        EXPECT_EQ(outcome.failure, Failure::Handshake);
        const inet::LastFailure why = inet::lastFailure(hOpen);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol));
        EXPECT_TRUE(why.text.contains("TLS handshake")) << why.text.toStdString();
        // The result of finish() is not checked: the script drops the connection itself. What
        // matters is that no USER came after the broken handshake.
        server.finish();
        EXPECT_FALSE(server.commands().contains("USER user")) << server.commands().join(", ").toStdString();
    }
}

// ---- what a server sends in clear around the handshake ----

// Two certificates for the scripted server, made once for the program.
const TlsIdentity& identity(int which)
{
    // Function-local, so the keys are made at the first call and kept until the program ends; the
    // returned reference stays valid for any script. `which` must be 0 or 1: 0 serves the control
    // connection, 1 plays the other certificate.
    static const TlsIdentity ids[2] = {TlsIdentity::make(), TlsIdentity::make()};
    return ids[which];
}

// The scripted server's log-in over TLS: AUTH TLS, the handshake with
// `identity(0)`, USER, PASS, PBSZ, PROT P and FEAT.
void tlsLogin(FaultSession& s)
{
    // The replies are tied to the order in which the client sends its commands, so a change to the
    // client's log-in needs the same change here. Callers go on with the first command after FEAT.
    s.reply("220 ready");
    s.expect("AUTH");
    s.reply("234 go ahead");
    if (!s.startTls(identity(0)))
        s.fail("no TLS handshake");
    s.expect("USER");
    s.reply("331 password please");
    s.expect("PASS");
    s.reply("230 logged in");
    s.expect("PBSZ");
    s.reply("200 PBSZ=0");
    // The 200 to PROT is what makes the client encrypt its data connections; the tests that use
    // this log-in depend on it.
    s.expect("PROT");
    s.reply("200 PROT P ok");
    s.expect("FEAT");
    s.reply("211 no features");
}

// Replies sent in clear right behind the 234 to AUTH TLS would be read as
// the answers to the encrypted USER and PASS (a forged 230 skips the
// password). Whatever came before the handshake ends the connect with that
// reason, and nothing of the log-in is sent.
TEST_F(Tls, RepliesSentInClearBeforeTheHandshakeEndTheConnect)
{
    // A null certificate would make the connects below fail for the wrong reason.
    ASSERT_FALSE(identity(0).certificate.isNull());
    const QByteArray accepted = inet::certificateDigest(identity(0).certificate);
    const struct {
        const char* what;
        Encryption mode;
        QByteArray afterAuth;
    } table[] = {
        {"forged 230, explicit if available", Encryption::ExplicitIfAvailable, "234 go ahead\r\n230 logged in\r\n"},
        {"forged 230, explicit required", Encryption::ExplicitRequired, "234 go ahead\r\n230 logged in\r\n"},
        {"a part of a line", Encryption::ExplicitRequired, "234 go ahead\r\n2"},
        {"in the 234's segment after a multi-line 234", Encryption::ExplicitRequired,
         "234-go\r\n234 ahead\r\n331 password please\r\n230 logged in\r\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        FaultServer server([&row](FaultSession& s) {
            s.reply("220 ready");
            s.expect("AUTH");
            // raw() takes the line ends from the row, so the 234 and the surplus are handed over
            // in one piece and a line can be left unfinished.
            s.raw(row.afterAuth);
            // Only a client that went on regardless completes the handshake.
            if (s.startTls(identity(0)))
                s.serveUntilGone();
        });
        // The certificate is accepted in advance, so it cannot be the cause of the failure.
        EXPECT_EQ(connect(server.port(), "user", "pass", row.mode, accepted), 0u);
        EXPECT_EQ(outcome.failure, Failure::Handshake);
        EXPECT_FALSE(outcome.encrypted);
        const inet::LastFailure why = inet::lastFailure(hOpen);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol));
        EXPECT_EQ(why.text.toStdString(), "The server sent unencrypted data before the TLS handshake");
        EXPECT_TRUE(outcome.reasons.contains(why.text)) << outcome.reasons.join("; ").toStdString();
        // As above, finish() is only waited for; the commands received are the proof that neither
        // the user name nor the password left the client.
        server.finish();
        for (const QString& command : server.commands())
            EXPECT_FALSE(command.startsWith("USER") || command.startsWith("PASS")) << command.toStdString();
    }
}

// The same on a data connection: bytes the server sends in clear before the
// handshake are never read as the listing or the file, and the reason says
// so. The control connection stays in step.
TEST_F(Tls, DataSentInClearBeforeTheDataHandshakeIsRefused)
{
    // The control connection is secured in the normal way with identity 0, so the failure can only
    // come from the data connection.
    const QByteArray accepted = inet::certificateDigest(identity(0).certificate);
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "listing" : "download");
        FaultServer server([listing](FaultSession& s) {
            tlsLogin(s);
            if (listing) {
                s.expect("CWD");
                s.reply("250 ok");
            } else {
                s.expect("TYPE");
                s.reply("200 binary");
            }
            s.passive();
            s.expect(listing ? "LIST" : "RETR");
            s.acceptData();
            // A well-formed listing line: if the client did read these bytes, "injected.txt" would
            // appear among the names, or the line itself as the file's content.
            s.sendData("-rw-r--r-- 1 u g 5 Jan  1  2020 injected.txt\r\n");
            s.reply("150 here it comes");
            // False when the client turns away before the handshake, and the script then answers
            // 425. A client that went on would get real.txt and a 226, and the checks for an empty
            // result would fail.
            const bool secured = s.secureData(identity(0));
            if (secured)
                s.sendData("-rw-r--r-- 1 u g 5 Jan  1  2020 real.txt\r\n");
            s.closeData();
            s.reply(secured ? "226 done" : "425 TLS failed on the data connection");
            s.expect("PWD");
            s.reply("257 \"/\"");
        });
        const HINTERNET h = connect(server.port(), "user", "pass", Encryption::ExplicitRequired, accepted);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
        ASSERT_TRUE(outcome.dataEncrypted);
        if (listing) {
            EXPECT_EQ(names(h, "/*.*"), QStringList());
        } else {
            bool ok = true;
            EXPECT_EQ(download(h, "/injected.txt", &ok), QByteArray());
            EXPECT_FALSE(ok);
        }
        const inet::LastFailure why = inet::lastFailure(h);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol));
        EXPECT_EQ(why.text.toStdString(),
                  "The server sent unencrypted data on the data connection before the TLS handshake");
        // The server did answer 425, but only because the client had closed the connection. The
        // client's own finding must remain the reason and the 425 must not be kept as a refusal.
        EXPECT_TRUE(inet::dataRefusal(h).isEmpty()) << inet::dataRefusal(h).toStdString();
        QString dir;
        // Succeeds only if the 425 was read off the control connection; otherwise it would stand
        // in for the answer to PWD.
        EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// ---- the certificate ----

TEST_F(Tls, UntrustedCertificateEndsTheAttemptWithItsChainAndNothingIsSent)
{
    VsftpdServer server;
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit)) << server.error().toStdString();
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray digest = inet::certificateDigest(certificateOf(server));
    // The length of a SHA-256 digest. The wrong digest tried further down has this length too, so
    // it is turned down for its content and not for its size.
    ASSERT_EQ(digest.size(), 32);

    for (const Encryption mode : {Encryption::ExplicitIfAvailable, Encryption::ExplicitRequired}) {
        EXPECT_EQ(connect(server, mode, {}), 0u);
        EXPECT_EQ(outcome.failure, Failure::Untrusted);
        // ASSERT and not EXPECT, because front() on an empty list is undefined. The server's own
        // certificate must come first in the chain: its digest is the one a user would accept.
        ASSERT_FALSE(outcome.chain.isEmpty());
        EXPECT_EQ(inet::certificateDigest(outcome.chain.front()), digest);
        EXPECT_FALSE(outcome.reasons.isEmpty());
    }
    const inet::LastFailure why = inet::lastFailure(hOpen);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol));
    EXPECT_TRUE(why.text.contains("certificate", Qt::CaseInsensitive)) << why.text.toStdString();
    // Another certificate's digest does not open the door either.
    EXPECT_EQ(connect(server, Encryption::ExplicitRequired, QByteArray(32, 'x')), 0u);
    EXPECT_EQ(outcome.failure, Failure::Untrusted);
    // Has to stand before the connect below, which does log in and puts a USER into the same log.
    EXPECT_FALSE(server.protocolLog().contains("USER")) << server.protocolLog().toStdString();

    // The counter-check: with the right digest the same server lets the client in, so the refusals
    // above were about trust alone.
    const HINTERNET h = connect(server, Encryption::ExplicitRequired, digest);
    EXPECT_NE(h, 0u);
    InternetCloseHandle(h);
}

// With the test's certificate among the trusted authorities, only the name
// decides: the typed address must be the certificate's.
TEST_F(Tls, TrustedCertificateIsCheckedAgainstTheTypedHost)
{
    const struct {
        const char* altName;
        bool connects;
    } cases[] = {{"IP:127.0.0.1", true}, {"DNS:other.example", false}};
    // The default configuration holds for the whole program. Each case starts from this copy, so
    // the authority added for one server is gone for the next.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.altName);
        VsftpdServer server;
        ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit, c.altName)) << server.error().toStdString();
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        QSslConfiguration conf = saved;
        conf.addCaCertificate(certificateOf(server));
        QSslConfiguration::setDefaultConfiguration(conf);
        // No digest is accepted here, which leaves the decision to the authorities and the name.
        // The saved configuration returns right after the call, before any check can end the test.
        const HINTERNET h = connect(server, Encryption::ExplicitRequired, {});
        QSslConfiguration::setDefaultConfiguration(saved);
        EXPECT_EQ(h != 0, c.connects) << outcome.reasons.join("; ").toStdString();
        if (!c.connects) {
            EXPECT_EQ(outcome.failure, Failure::Untrusted);
            // Exactly one reason: the chain itself is trusted, and only the name does not fit
            // 127.0.0.1.
            EXPECT_EQ(outcome.reasons.size(), 1) << outcome.reasons.join("; ").toStdString();
            EXPECT_TRUE(outcome.reasons.join(' ').contains("host name", Qt::CaseInsensitive))
                << outcome.reasons.join("; ").toStdString();
        } else {
            EXPECT_TRUE(outcome.reasons.isEmpty()) << outcome.reasons.join("; ").toStdString();
            EXPECT_EQ(names(h, "/*.*"), QStringList({"upload"}));
        }
        InternetCloseHandle(h);
    }
}

// A data connection presenting another certificate than the control
// connection is refused, and the reason says so; the server's answer to the
// closed connection is not taken for a refusal of its own.
TEST_F(Tls, DataConnectionWithAnotherCertificateIsRefusedForThat)
{
    // Two different, valid certificates are the premise; with equal digests the data connection
    // would rightly be accepted.
    ASSERT_FALSE(identity(1).certificate.isNull());
    const QByteArray accepted = inet::certificateDigest(identity(0).certificate);
    const QByteArray other = inet::certificateDigest(identity(1).certificate);
    ASSERT_NE(accepted, other);
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "listing" : "download");
        FaultServer server([listing](FaultSession& s) {
            tlsLogin(s);
            if (listing) {
                s.expect("CWD");
                s.reply("250 ok");
            } else {
                s.expect("TYPE");
                s.reply("200 binary");
            }
            s.passive();
            s.expect(listing ? "LIST" : "RETR");
            s.acceptData();
            s.reply("150 here it comes");
            // The control connection used identity 0. The handshake can be complete on this side
            // before the client has turned the certificate down, so the line is only tried: the
            // client may already be gone.
            if (s.secureData(identity(1)))
                s.trySendData("-rw-r--r-- 1 u g 5 Jan  1  2020 f.txt\r\n");
            s.closeData();
            s.reply("522 SSL connection failed");
            s.expect("PWD");
            s.reply("257 \"/\"");
        });
        const HINTERNET h = connect(server.port(), "user", "pass", Encryption::ExplicitRequired, accepted);
        ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
        if (listing) {
            EXPECT_EQ(names(h, "/*.*"), QStringList());
        } else {
            bool ok = true;
            EXPECT_EQ(download(h, "/f.txt", &ok), QByteArray());
            EXPECT_FALSE(ok);
        }
        const inet::LastFailure why = inet::lastFailure(h);
        EXPECT_EQ(int(why.cause), int(inet::Cause::Protocol));
        // The text carries the fingerprint of the certificate that was presented, not of the
        // accepted one, so it tells the user what turned up.
        EXPECT_EQ(why.text.toStdString(), "The TLS data connection presented another certificate than the control "
                                          "connection (SHA-256 " + inet::fingerprintText(other).toStdString() + ")");
        EXPECT_FALSE(why.text.contains("refused")) << why.text.toStdString();
        // The 522 was read, as the PWD below shows, but it only answers the client's own close and
        // is not reported as the server's refusal.
        EXPECT_TRUE(inet::dataRefusal(h).isEmpty()) << inet::dataRefusal(h).toStdString();
        QString dir;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));  // still in step
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// A connection the server closed is mended with the mode and the certificate
// of the last connect: only the accepted certificate will do, and a mode
// without TLS cannot log in where the server demands it.
TEST_F(Tls, ReconnectKeepsTheModeAndTheAcceptedCertificate)
{
    VsftpdServer server;
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Explicit)) << server.error().toStdString();
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray digest = inet::certificateDigest(certificateOf(server));
    ASSERT_EQ(digest.size(), 32);

    const struct {
        Encryption mode;
        QByteArray accepted;
        bool reconnects;
        const char* cause;  // a part of the failure's text
    } cases[] = {
        {Encryption::ExplicitRequired, digest, true, ""},
        {Encryption::ExplicitIfAvailable, digest, true, ""},
        {Encryption::ExplicitRequired, QByteArray(32, 'x'), false, "certificate"},
        {Encryption::PlainOnly, digest, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // Filled by hand with what a connect leaves behind: address, log-in, mode and digest. The
        // state has its own hOpen, closed at the end of each case, and the fixture's handle stays
        // unused.
        ConnectionState s;
        s.ServerName = "127.0.0.1";
        s.ServerPort = server.port();
        s.UserName = server.user();
        s.Password = server.password();
        s.SiteName = "test";
        s.Encryption = c.mode;
        s.AcceptedDigest = c.accepted;
        s.hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        Reconnector r(s);
        // On success the new handle is in s.hConnection; after a failure it must be 0, so nobody
        // goes on with a dead connection.
        EXPECT_EQ(r.reconnect(), c.reconnects) << r.failure().text.toStdString();
        if (c.reconnects) {
            const inet::SecurityOutcome how = inet::securityOf(s.hConnection);
            EXPECT_TRUE(how.encrypted);
            EXPECT_TRUE(how.dataEncrypted);
            EXPECT_EQ(names(s.hConnection, "/*.*"), QStringList({"upload"}));
        } else {
            EXPECT_EQ(s.hConnection, 0u);
            // Unlike a refused data connection, a failed reconnect leaves nothing to work with,
            // and the failure has to say so.
            EXPECT_TRUE(r.failure().connectionLost);
            EXPECT_TRUE(r.failure().text.contains(c.cause, Qt::CaseInsensitive)) << r.failure().text.toStdString();
        }
        InternetCloseHandle(s.hConnection);
        InternetCloseHandle(s.hOpen);
    }
}

// The default mode at port 990 is implicit TLS, as ftps:// is; a mode the
// user chose is kept at every port.
TEST(EncryptionAtAPort, TheDefaultModeAt990IsImplicit)
{
    // Only the first row changes the mode. Port 2990 shows that the number must be 990 as a whole
    // and not merely end in it, and 2121 that a chosen implicit mode does not depend on the port.
    const struct {
        Encryption mode;
        std::uint16_t port;
        Encryption want;
    } cases[] = {
        {Encryption::ExplicitIfAvailable, 990, Encryption::Implicit},
        {Encryption::ExplicitIfAvailable, 21, Encryption::ExplicitIfAvailable},
        {Encryption::ExplicitIfAvailable, 2990, Encryption::ExplicitIfAvailable},
        {Encryption::ExplicitRequired, 990, Encryption::ExplicitRequired},
        {Encryption::PlainOnly, 990, Encryption::PlainOnly},
        {Encryption::Implicit, 990, Encryption::Implicit},
        {Encryption::Implicit, 2121, Encryption::Implicit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address::encryptionFor(c.mode, c.port), c.want) << "mode " << int(c.mode) << " port " << c.port;
}

// A real implicit server at port 990, reached in the default mode: the
// handshake comes first, instead of a wait for a greeting that never comes
// in clear. Binding port 990 needs root (CI runs as root).
TEST_F(Tls, TheDefaultModeAtPort990ConnectsWithImplicitTls)
{
    VsftpdServer server;
    // Set before start(), which is when the port is bound.
    server.setListenPort(990);
    ASSERT_TRUE(server.useTls(TestFtpServer::Tls::Implicit)) << server.error().toStdString();
    // A port that cannot be bound says nothing about the client, so the test is skipped; a failing
    // useTls() above still counts as a failure.
    if (!server.start())
        GTEST_SKIP() << "no implicit server could listen on port 990 here (binding it needs root, and the port "
                        "free): "
                     << server.error().toStdString();
    // The explicit mode is passed on purpose: the connect itself has to turn it into implicit
    // because of the port. A client that kept it would wait for a greeting while the server waits
    // for the handshake.
    const HINTERNET h = connect(990, server.user(), server.password(), Encryption::ExplicitIfAvailable,
                                inet::certificateDigest(certificateOf(server)));
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    EXPECT_TRUE(outcome.encrypted);
    EXPECT_TRUE(outcome.dataEncrypted);
    EXPECT_EQ(names(h, "/*.*"), QStringList({"upload"}));
}

}  // namespace
