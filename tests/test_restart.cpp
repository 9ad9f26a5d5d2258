// Restarted transfers in the engine: REST STREAM from FEAT, downloads and
// uploads from an offset, APPE, SIZE and MDTM, against real servers and a
// scripted one.

#include <QDateTime>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/wininet.h"
#include "support/faultserver.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/uihelpers.h"

namespace {

// Sends the bytes in pieces of up to 1024, the last one shorter: 3000 bytes go out as 1024, 1024
// and 952. A piece taken only in part counts as a failure, because the loop moves on by a fixed
// 1024 and would otherwise leave a gap. An empty array returns true without a single write.
bool writeAll(HINTERNET f, const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += 1024) {
        std::uint32_t n = 0;
        const auto len = std::uint32_t(std::min<qsizetype>(1024, bytes.size() - at));
        if (!InternetWriteFile(f, bytes.constData() + at, len, &n) || n != len)
            return false;
    }
    return true;
}

// Connects to a scripted server on this machine in passive mode, which is what the passive() steps
// of the scripts answer. A result of 0 means no connection, so callers assert on it before going
// on. The caller closes the handle.
HINTERNET connectTo(HINTERNET hOpen, quint16 port, const QString& user = "user", const QString& password = "pass")
{
    return InternetConnectA(hOpen, "127.0.0.1", port, user, password, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
}

// Fixture for the scripted tests. It holds only the root handle; each test opens its own
// connection, because each script describes one session from login onwards.
class Restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default settings are shared by the whole process, so what is set here reaches past
        // this fixture until TearDown resets it.
        inet::defaultSettings().timeouts = {2000, 2000, 2000};
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
        // Puts the timeouts back to their defaults. Without this the values from SetUp would carry
        // over to whatever test runs next in the same process.
        inet::defaultSettings().timeouts = {};
    }
    HINTERNET hOpen = 0;
};

// The two feature lists differ in the REST STREAM entry alone, so a different answer from
// canRestart can come from nothing else.
const QStringList kWithRest{"UTF8", "REST STREAM", "SIZE", "MDTM"};
const QStringList kWithoutRest{"UTF8", "SIZE", "MDTM"};

TEST_F(Restart, RestStreamInFeatIsRecordedPerConnection)
{
    for (const bool rest : {true, false}) {
        SCOPED_TRACE(rest ? "REST STREAM listed" : "not listed");
        // The script captures locals by reference and runs while the client calls below are made.
        // Those locals therefore have to outlive the server, which is why they are declared before
        // it.
        FaultServer server([&](FaultSession& s) {
            s.login(rest ? kWithRest : kWithoutRest);
            s.expect("QUIT");
            s.reply("221 bye");
        });
        const HINTERNET h = connectTo(hOpen, server.port());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(inet::canRestart(h), rest);
        InternetCloseHandle(h);
        EXPECT_FALSE(inet::canRestart(h)) << "a closed handle cannot restart";
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// The first download breaks at half; the second asks for the rest only.
TEST_F(Restart, DownloadDroppedAtHalfContinuesFromWhatArrived)
{
    // Random content makes a repeated, skipped or shifted stretch show up when the two halves are
    // joined and compared.
    const QByteArray payload = randomBytes(6000);
    FaultServer server([&](FaultSession& s) {
        s.login(kWithRest);
        s.expect("TYPE");
        s.reply("200 ok");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 here");
        // The client need not end up with all 3000 bytes after the abort. The checks below accept
        // any count above 0 and below 6000, and the second half of the script follows the offset
        // the client asks for.
        s.sendData(payload.left(3000));
        s.abortData();
        s.reply("426 connection lost");
        // No second TYPE is expected here: the connection is still in binary mode from the first
        // download, so the next transfer starts straight with the passive step.
        s.passive();
        // expect() hands back the argument of the command. With REST 3000 the server answers for
        // 3000 and sends payload.mid(3000), the last 3000 bytes.
        const QByteArray at = s.expect("REST");
        s.reply("350 restarting at " + at);
        s.expect("RETR");
        s.acceptData();
        s.reply("150 here");
        s.sendData(payload.mid(at.toLongLong()));
        s.closeData();
        s.reply("226 done");
    });
    const HINTERNET h = connectTo(hOpen, server.port());
    ASSERT_NE(h, 0u);
    HINTERNET f = FtpOpenFileA(h, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    QByteArray got;
    readAll(f, got);
    // Closing the file is where the broken transfer must be reported. The result of readAll is
    // left unchecked, since only the bytes it collected matter here.
    EXPECT_FALSE(InternetCloseHandle(f));
    // Both bounds are needed for the second open to mean anything: with 0 bytes there would be no
    // offset to restart from, and with all 6000 nothing would be left to fetch.
    ASSERT_GT(got.size(), 0);
    ASSERT_LT(got.size(), payload.size());

    // The braces fill in the offset only, leaving append off. The offset is the count of bytes
    // really received, so the two parts join without gap or overlap.
    f = inet::openFileAt(h, "/big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {std::uint64_t(got.size())});
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    QByteArray rest;
    EXPECT_TRUE(readAll(f, rest));
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_EQ(got + rest, payload);
    EXPECT_EQ(rest.size(), payload.size() - got.size()) << "only the rest is sent";
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    EXPECT_TRUE(server.commands().contains("REST " + QString::number(got.size())));
}

// A 226 after fewer bytes than SIZE gave fails a binary download of a
// listed file, the connection serving on; in ASCII mode, where line ends
// change the count, no SIZE is asked and the 226 ends the file. A server
// whose RETR reply has named the size SIZE gave is taken at its word for
// the next files, with no SIZE.
TEST_F(Restart, A226BeforeTheSizeFailsABinaryDownloadAlone)
{
    const QByteArray part = randomBytes(40);
    FaultServer server([&](FaultSession& s) {
        s.login(kWithRest);
        s.expect("TYPE");
        s.reply("200 ascii");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 here");
        s.sendData("ab\r\n");
        s.closeData();
        s.reply("226 done");
        // The switch from ASCII to binary needs a new TYPE. The third file is binary too, so the
        // script has none before it.
        s.expect("TYPE");
        s.reply("200 binary");
        EXPECT_EQ(s.expect("SIZE"), "/b.bin");
        s.reply("213 100");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        // The 100 named here agrees with the SIZE reply just given. That agreement is what lets
        // the client skip SIZE for /c.bin.
        s.reply("150 Opening BINARY mode data connection for /b.bin (100 bytes).");
        s.sendData(part);
        s.closeData();
        s.reply("226 done");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 Opening BINARY mode data connection for /c.bin (60 bytes).");
        s.sendData(part.left(30));
        s.closeData();
        s.reply("226 done");
        // A further command on the same connection shows that two short files have not cost the
        // session.
        s.expect("PWD");
        s.reply("257 \"/\"");
    });
    const HINTERNET h = connectTo(hOpen, server.port());
    ASSERT_NE(h, 0u);
    inet::FileStart start;
    // The same start is used for all three files. For /c.bin the listed size of 100 is out of step
    // with the 60 in the server's reply, and the expected text "30 of 60" shows that the reply
    // wins.
    start.listedSize = 100;
    HINTERNET f = inet::openFileAt(h, "/a.txt", GENERIC_READ, FTP_TRANSFER_TYPE_ASCII, start);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    QByteArray got;
    EXPECT_TRUE(readAll(f, got));
    EXPECT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
    // ASCII mode turns the line end CR LF into LF, so the 4 bytes sent arrive as 3. This is why a
    // byte count cannot be held against a size in this mode.
    EXPECT_EQ(got, "ab\n");

    f = inet::openFileAt(h, "/b.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, start);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    got.clear();
    // Reading succeeds because the data connection closed in the normal way. The shortfall of 40
    // against 100 only comes out when the file is closed.
    EXPECT_TRUE(readAll(f, got));
    EXPECT_FALSE(InternetCloseHandle(f));
    EXPECT_EQ(got, part);
    const inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(why.cause, inet::Cause::EndedEarly);
    EXPECT_EQ(why.text, "The file ended at 40 of 100 bytes");
    EXPECT_FALSE(why.connectionLost);

    f = inet::openFileAt(h, "/c.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, start);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    got.clear();
    EXPECT_TRUE(readAll(f, got));
    EXPECT_FALSE(InternetCloseHandle(f));
    EXPECT_EQ(inet::lastFailure(h).text, "The file ended at 30 of 60 bytes");
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Restart, RefusedRestFailsTheOpenWithTheReplyAndSendsNothingMore)
{
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "download" : "upload");
        FaultServer server([&](FaultSession& s) {
            s.login(kWithRest);
            s.expect("TYPE");
            s.reply("200 ok");
            // The passive step comes before REST, so the data connection is already arranged when
            // the refusal arrives. The client has to give it up and leave the control connection
            // ready for the next command.
            s.passive();
            s.expect("REST");
            s.reply("502 REST not implemented");
            s.expect("PWD");  // the next command is the caller's, not RETR/STOR
            s.reply("257 \"/\"");
        });
        const HINTERNET h = connectTo(hOpen, server.port());
        ASSERT_NE(h, 0u);
        EXPECT_EQ(inet::openFileAt(h, "/f.bin", reading ? GENERIC_READ : GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY,
                                   {100}),
                  0u);
        const inet::LastFailure why = inet::lastFailure(h);
        // Cause::Reply marks a refusal by the server, whose line is kept word for word as the
        // text, as opposed to Cause::Invalid for requests the client turns down itself.
        EXPECT_EQ(why.cause, inet::Cause::Reply);
        EXPECT_EQ(why.text, "502 REST not implemented");
        EXPECT_FALSE(why.connectionLost);
        QString dir;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Restart, UploadRestartsWithRestAndStorOrAppends)
{
    const QByteArray tail = randomBytes(3000);
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "APPE" : "REST + STOR");
        QByteArray received;
        FaultServer server([&](FaultSession& s) {
            s.login(kWithRest);
            s.expect("TYPE");
            s.reply("200 ok");
            s.passive();
            if (!append) {
                // The offset travels in REST only. For APPE the client is given 5000 as well but
                // sends no REST, because the server adds to the end of whatever it holds.
                EXPECT_EQ(s.expect("REST"), "5000");
                s.reply("350 ok");
                s.expect("STOR");
            } else {
                s.expect("APPE");
            }
            s.acceptData();
            s.reply("150 send");
            received = s.receiveData();
            s.reply("226 stored");
        });
        const HINTERNET h = connectTo(hOpen, server.port());
        ASSERT_NE(h, 0u);
        const HINTERNET f =
            inet::openFileAt(h, "/up.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {5000, append});
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        EXPECT_TRUE(writeAll(f, tail));
        EXPECT_TRUE(InternetCloseHandle(f));
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        // Compared only after finish(), since the script fills received while the client is still
        // at work. Only the tail must have been sent, not the 5000 bytes before it.
        EXPECT_EQ(received, tail);
    }
}

TEST_F(Restart, AsciiTransfersAndAppendingDownloadsAreRefusedUnsent)
{
    FaultServer server([](FaultSession& s) {
        s.login(kWithRest);
        // PWD is the first command expected after login, so anything sent by one of the refused
        // calls would break the script.
        s.expect("PWD");
        s.reply("257 \"/\"");
    });
    const HINTERNET h = connectTo(hOpen, server.port());
    ASSERT_NE(h, 0u);
    // Three refusals: an offset in ASCII mode, where converted line ends make byte positions
    // unreliable; appending in ASCII mode; and appending on a download, which has no meaning.
    EXPECT_EQ(inet::openFileAt(h, "/a.txt", GENERIC_READ, FTP_TRANSFER_TYPE_ASCII, {10}), 0u);
    EXPECT_EQ(inet::openFileAt(h, "/a.txt", GENERIC_WRITE, FTP_TRANSFER_TYPE_ASCII, {0, true}), 0u);
    EXPECT_EQ(inet::openFileAt(h, "/a.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {0, true}), 0u);
    EXPECT_EQ(inet::lastFailure(h).cause, inet::Cause::Invalid);
    // A line break inside a name would end the command early and turn the remainder, here DELE /b,
    // into a command of its own. The null character is added as a QChar because a plain string
    // literal would stop at it.
    for (const QString bad : {QString("/a\r\nDELE /b"), QString("/a") + QChar(0)}) {
        EXPECT_EQ(inet::openFileAt(h, bad, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {10}), 0u);
        EXPECT_FALSE(inet::remoteSize(h, bad).has_value());
        EXPECT_FALSE(inet::remoteTime(h, bad).isValid());
    }
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Restart, SizeAndTimeReplies)
{
    // Script and client both walk this table in order, so the nth request meets the nth reply. The
    // fraction is read as a decimal: .5 means 500 milliseconds, not 5.
    const struct {
        QByteArray reply;
        bool valid;
        QDateTime want;
    } times[] = {
        {"213 20231216123456", true, QDateTime(QDate(2023, 12, 16), QTime(12, 34, 56), Qt::UTC)},
        {"213 20231216123456.789", true, QDateTime(QDate(2023, 12, 16), QTime(12, 34, 56, 789), Qt::UTC)},
        {"213 20231216123456.5", true, QDateTime(QDate(2023, 12, 16), QTime(12, 34, 56, 500), Qt::UTC)},
        {"213 191231216123456", false, {}},  // the old "19" + years-since-1900 fault
        {"213 20231316123456", false, {}},   // month 13
        {"213 2023-12-16 12:34:56", false, {}},
        {"550 no such file", false, {}},
    };
    // A size of 0 is a valid answer and differs from no answer. 5368709120 does not fit in 32
    // bits, where it would shrink to 1073741824. Text after the number makes the whole reply
    // invalid.
    const struct {
        QByteArray reply;
        std::optional<std::uint64_t> want;
    } sizes[] = {
        {"213 0", 0},
        {"213 5368709120", 5368709120ull},
        {"213 12 bytes", std::nullopt},
        {"550 not a plain file", std::nullopt},
    };
    FaultServer server([&](FaultSession& s) {
        s.login(kWithRest);
        for (const auto& t : times) {
            s.expect("MDTM");
            s.reply(t.reply);
        }
        // TYPE is expected once, before the first SIZE, since a size depends on the transfer mode.
        // The later SIZE requests find the connection already in binary, and MDTM needs no mode at
        // all.
        s.expect("TYPE");
        s.reply("200 binary");
        for (const auto& z : sizes) {
            // The space in the name has to reach the server as it is, without quotes and without
            // cutting the argument short.
            EXPECT_EQ(s.expect("SIZE"), "/dir/a b.bin");
            s.reply(z.reply);
        }
    });
    const HINTERNET h = connectTo(hOpen, server.port());
    ASSERT_NE(h, 0u);
    for (const auto& t : times) {
        SCOPED_TRACE(t.reply.toStdString());
        const QDateTime got = inet::remoteTime(h, "/dir/a b.bin");
        EXPECT_EQ(got.isValid(), t.valid);
        if (t.valid) {
            EXPECT_EQ(got, t.want);
            // QDateTime compares moments, so a local time for the same instant would pass the
            // check above. The time spec is therefore checked separately.
            EXPECT_EQ(got.timeSpec(), Qt::UTC);
        }
    }
    for (const auto& z : sizes) {
        SCOPED_TRACE(z.reply.toStdString());
        EXPECT_EQ(inet::remoteSize(h, "/dir/a b.bin"), z.want);
    }
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Real servers

class RealRestart : public ::testing::TestWithParam<FtpServerKind> {
protected:
    // Runs against a server shared between tests, with the default timeouts. The service comes
    // from the server because the kinds do not all speak FTP. If the assertion fails, GoogleTest
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {};
        server = &sharedServer(GetParam());
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        hConn = InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                                 server->service(), INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(hConn, 0u);
    }
    void TearDown() override
    {
        // The connection is closed before the root handle it was opened from.
        InternetCloseHandle(hConn);
        InternetCloseHandle(hOpen);
    }
    // Puts the server kind into the name, so runs against different kinds cannot meet in the same
    // file even if they share a directory.
    QString path(const QString& name) const
    {
        return server->writableRemote() + "/restart-" + QString::fromStdString(serverKindName(GetParam())) + "-"
               + name;
    }
    // Points at the shared server and does not own it, so TearDown leaves it running.
    TestFtpServer* server = nullptr;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

TEST_P(RealRestart, DownloadFromAnOffsetGivesTheRest)
{
    EXPECT_TRUE(inet::canRestart(hConn));
    const QByteArray payload = randomBytes(200000);
    const QString p = path("down.bin");
    ASSERT_TRUE(server->putFile(p, payload));
    // The offsets cover the edges and an odd place in the middle: 1 skips a single byte, 123457
    // leaves 76543, and 199999 leaves just the last byte.
    for (const std::uint64_t at : {std::uint64_t(1), std::uint64_t(123457), std::uint64_t(199999)}) {
        SCOPED_TRACE(at);
        const HINTERNET f = inet::openFileAt(hConn, p, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {at});
        ASSERT_NE(f, 0u) << inet::lastFailure(hConn).text.toStdString();
        QByteArray got;
        EXPECT_TRUE(readAll(f, got));
        EXPECT_TRUE(InternetCloseHandle(f));
        EXPECT_EQ(got, payload.mid(qsizetype(at)));
    }
}

TEST_P(RealRestart, UploadContinuesWithRestOrAppe)
{
    const QByteArray payload = randomBytes(150000);
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "APPE" : "REST + STOR");
        const QString p = path(append ? "appe.bin" : "rest.bin");
        ASSERT_TRUE(server->putFile(p, payload.left(60000)));
        // Confirms the starting point on which both ways rely. APPE in particular gives the right
        // file only if exactly 60000 bytes are there already.
        ASSERT_EQ(inet::remoteSize(hConn, p), std::optional<std::uint64_t>(60000));
        const HINTERNET f = inet::openFileAt(hConn, p, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {60000, append});
        ASSERT_NE(f, 0u) << inet::lastFailure(hConn).text.toStdString();
        EXPECT_TRUE(writeAll(f, payload.mid(60000)));
        EXPECT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(hConn).text.toStdString();
        // The whole file is compared, so a first part that was cut off, overwritten or doubled
        // shows up as well as a faulty tail.
        EXPECT_EQ(server->fileBytes(p), payload);
    }
}

TEST_P(RealRestart, SizeAndTimeOfAFile)
{
    const QString p = path("timed.bin");
    // A time in whole seconds, so a server that reports no fractions can still match it exactly.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    ASSERT_TRUE(server->putFile(p, QByteArray(4321, 'z'), when));
    EXPECT_EQ(inet::remoteSize(hConn, p), std::optional<std::uint64_t>(4321));
    EXPECT_EQ(inet::remoteTime(hConn, p), when);
    EXPECT_FALSE(inet::remoteSize(hConn, path("missing.bin")).has_value());
    // Checked straight after the size request, before the time request below can record a failure
    // of its own.
    EXPECT_EQ(inet::lastFailure(hConn).cause, inet::Cause::Reply);
    EXPECT_FALSE(inet::remoteTime(hConn, path("missing.bin")).isValid());
}

// The last argument names each test after its server kind, so those names must be unique and use
// only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Servers, RealRestart,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

TEST(RestartWithoutRest, AServerWithoutRestStreamIsToldApart)
{
    // Uses a server of its own, because REST is switched off before the start and the shared
    // servers must keep it.
    PyftpdlibServer server;
    server.setRestAllowed(false);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(inet::canRestart(h));
    // Asked anyway, the refusal is the server's own.
    ASSERT_TRUE(server.putFile("/upload/x.bin", "0123456789"));
    EXPECT_EQ(inet::openFileAt(h, "/upload/x.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, {4}), 0u);
    EXPECT_EQ(inet::lastFailure(h).cause, inet::Cause::Reply);
    // After the refused restart, a plain download on the same connection must still give all ten
    // bytes from the beginning.
    const HINTERNET f = FtpOpenFileA(h, "/upload/x.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    QByteArray got;
    EXPECT_TRUE(readAll(f, got));
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_EQ(got, "0123456789");
    InternetCloseHandle(h);
    InternetCloseHandle(hOpen);
}

}  // namespace
