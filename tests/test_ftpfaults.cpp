// The FTP engine against a scripted server doing what real servers do not do
// on demand, and the engine's line-end and text helpers.

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <set>

#include "connection/connectionsettings.h"
#include "connection/ftpengine.h"
#include "connection/lending.h"
#include "connection/security.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "support/faultserver.h"
#include "support/filemoves.h"

namespace {

using Script = FaultServer::Script;

// A byte string with NUL bytes kept.
template <std::size_t N> QByteArray bytes(const char (&s)[N])
{
    // N counts the literal's closing NUL, so the length is N - 1. Passing it explicitly keeps a
    // NUL inside the text, which a plain char pointer would end at.
    return QByteArray(s, qsizetype(N - 1));
}

// Fixture for the tests that talk to a scripted server. inet::defaultSettings() is shared by the
// whole process, so whatever a test changes there must be put back in TearDown or it leaks into
// the next test. A test sets its timeouts, limits and hook first and calls connect() after,
// because connect() is what carries them to the Internet handle.
class Faults : public ::testing::Test {
protected:
    // The values are milliseconds. The second bounds the wait for a reply and the third the wait
    // for data, as the tests that lower them one at a time show.
    void SetUp() override { inet::defaultSettings().timeouts = {2000, 2000, 2000}; }
    void TearDown() override
    {
        // A hook set by a test may hold references to that test's local variables, which are gone
        // by the time TearDown runs, so it must be cleared here.
        inet::defaultSettings().waitHook = {};
        InternetCloseHandle(hOpen);
        inet::defaultSettings().timeouts = {};
        inet::defaultSettings().limits = {};
    }
    // Returns the connection handle, or 0 when the connection or log-in failed. The reason can
    // then still be read from hOpen, which stays open until TearDown.
    HINTERNET connect(FaultServer& server, bool passive = true, const QString& user = "user",
                      const QString& password = "pass")
    {
        // Each connection starts with what the test set up last.
        if (!hOpen)
            hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        else
            inet::changeSettings(hOpen, inet::defaultSettings());
        // With passive false the client has to offer a port of its own, and the script must answer
        // with active() instead of passive(), or the two sides wait for different commands.
        return InternetConnectA(hOpen, "127.0.0.1", server.port(), user, password, INTERNET_SERVICE_FTP,
                                passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT, 0);
    }
    // Zero until the first connect(), which is how connect() tells opening the handle from
    // updating its settings. Loops over cases therefore share one handle.
    HINTERNET hOpen = 0;
};

// Doubles as a check that both sides are still in step. Placed after a failure, it shows that the
// client read every earlier reply and sent nothing extra: a leftover reply would be taken as the
// answer to PWD, and a stray command would arrive in its place.
void pwdIs(FaultSession& s, const QByteArray& dir)
{
    s.expect("PWD");
    s.reply("257 \"" + dir + "\" is current");
}

// Gives an empty list both for a failed request and for a folder without entries, so a test that
// must tell the two apart has to look at inet::lastFailure() or at the script.
QStringList namesOf(HINTERNET hConn, const QString& searchPath)
{
    QStringList names;
    WIN32_FIND_DATA fd;
    const HINTERNET h = FtpFindFirstFileA(hConn, searchPath, fd, 0, 0);
    if (!h)
        return names;
    // The find call has already filled fd with the first entry, so the name is taken before asking
    // for the next one. A plain while loop would lose the first name.
    do
        names << fd.cFileName;
    while (InternetFindNextFileA(h, fd));
    InternetCloseHandle(h);
    return names;
}

// The peak resident memory of this process starts again from what it holds now.
void resetPeakMemory()
{
    // On Linux, writing 5 to this file sets the peak, VmHWM, back to the current resident size.
    // Without it a peak left by an earlier test would count against the present one.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("5") == 1);
}

// Peak resident memory since the last reset, in MiB.
double peakMemoryMiB()
{
    // The line has the form "VmHWM:   51200 kB": six characters are cut off, the blanks trimmed,
    // and the first word taken, so 51200 becomes 50 MiB. The result is -1 when the file cannot be
    // opened or has no such line. The scripts run in this process too, so their buffers are part
    // of the figure.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// ---------------------------------------------------------------------------
// Log-in

TEST_F(Faults, LogInStepsRefusedOrTakenInStride)
{
    // Each script plays the server from its greeting up to the point where the log-in is settled.
    // The accepted ones end with a PWD answered "/ok", which the loop below asks for to prove that
    // the connection can be used.
    const struct {
        const char* what;
        Script script;
        bool accepted;
    } cases[] = {
        {"greeting 421", [](FaultSession& s) { s.reply("421 too many users"); }, false},
        {"dropped before greeting", [](FaultSession& s) { s.drop(); }, false},
        {"greeting not a reply", [](FaultSession& s) { s.reply("hello there"); }, false},
        {"USER refused",
         [](FaultSession& s) {
             s.reply("220 hi");
             // The script has to answer commands in the order the client sends them, so the
             // refusal of AUTH stands between the greeting and USER in the scripts that get this
             // far.
             s.refuseAuth();
             s.expect("USER");
             s.reply("530 not you");
         },
         false},
        {"PASS refused",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             s.reply("331 password");
             s.expect("PASS");
             s.reply("530 wrong");
         },
         false},
        {"account asked",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             s.reply("331 password");
             s.expect("PASS");
             // 332 is a 3xx reply like 331, but it asks for an account, so it must not be taken as
             // a completed log-in.
             s.reply("332 need account");
         },
         false},
        {"dropped after PASS",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             s.reply("331 password");
             s.expect("PASS");
             s.drop();
         },
         false},
        {"dropped at FEAT",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             s.reply("230 in");
             s.expect("FEAT");
             // The user is already logged in here, yet the connection must fail because it is
             // gone. The next case shows the contrast: a FEAT that is merely refused does no harm.
             s.drop();
         },
         false},
        {"USER answered 230, FEAT refused",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             // 230 in answer to USER means that no password is wanted, so the script expects FEAT
             // next and a PASS would be out of place.
             s.reply("230 no password needed");
             s.expect("FEAT");
             s.reply("500 what?");
             pwdIs(s, "/ok");
         },
         true},
        {"OPTS UTF8 refused",
         [](FaultSession& s) {
             s.reply("220 hi");
             s.refuseAuth();
             s.expect("USER");
             s.reply("331 password");
             s.expect("PASS");
             s.reply("230 in");
             s.expect("FEAT");
             // Listing UTF8 makes the client send OPTS. The 501 that follows must not end the
             // log-in, since the option is a convenience and not a condition.
             s.raw("211-Features:\r\n UTF8\r\n211 End\r\n");
             s.expect("OPTS");
             s.reply("501 no");
             pwdIs(s, "/ok");
         },
         true},
        {"120 then a multi-line greeting",
         [](FaultSession& s) {
             // A 1xx greeting is preliminary, so the client must go on waiting for the real one
             // instead of logging in or giving up.
             s.reply("120 ready soon");
             // A reply opened by "220-" ends only at a line that starts with "220 ". The line
             // beginning with "230 " is therefore text. Taking it as the end would leave "220
             // ready" behind, to be read as the answer to a later command.
             s.raw("220-Welcome\r\n220-still greeting\r\n230 looks like a code\r\n220 ready\r\n");
             s.refuseAuth();
             s.expect("USER");
             s.raw("331-tell me\r\n331 the password\r\n");
             s.expect("PASS");
             s.reply("230 in");
             s.expect("FEAT");
             s.reply("211 none");
             pwdIs(s, "/ok");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server(c.script);
        const HINTERNET h = connect(server);
        EXPECT_EQ(h != 0, c.accepted);
        if (h) {
            QString dir;
            EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
            EXPECT_EQ(dir, "/ok");
        }
        InternetCloseHandle(h);
        // What the script found wrong, such as an unexpected command, is collected on the server's
        // side, so finish() has to be checked as well as the client's results.
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Faults, ReplyLinesOverTheLimitEndTheConnection)
{
    // That is 65532 bytes, and 65536 with the four of "220 ". The line end does not count towards
    // the limit: the first case is accepted with CR LF on top, while one more 'x' makes 65537 and
    // is refused.
    const QByteArray limit(64 * 1024 - 4, 'x');  // "220 " + this is 64 KiB
    const struct {
        const char* what;
        // The endless line carries no line end at all, so the client must give up on the size
        // alone. The last case puts 71680 bytes in the middle of a reply, so checking only the
        // first line would not be enough.
        QByteArray greeting;
        bool accepted;
    } cases[] = {
        {"line of 64 KiB", "220 " + limit + "\r\n", true},
        {"line over 64 KiB", "220 " + limit + "x\r\n", false},
        {"endless line", "220 " + QByteArray(300 * 1024, 'y'), false},
        {"long line inside a multi-line reply", "220-hi\r\n" + QByteArray(70 * 1024, 'z') + "\r\n220 end\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultSession& s) {
            s.raw(c.greeting);
            if (!c.accepted) {
                // Here the client has to hang up by itself, so the script sends nothing more and
                // waits for that.
                s.waitClientGone();
                return;
            }
            s.refuseAuth();
            s.expect("USER");
            s.reply("230 in");
            s.expect("FEAT");
            s.reply("500 no");
        });
        const HINTERNET h = connect(server);
        EXPECT_EQ(h != 0, c.accepted);
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Faults, EndlessEmptyReplyLinesEndAtTheReplyLimit)
{
    // The reply limit is raised to 4 s so that a failure within 2 s, checked below, can only come
    // from the size limit.
    inet::defaultSettings().timeouts = {2000, 4000, 2000};
    FaultServer server([](FaultSession& s) {
        s.raw("220-welcome\r\n");
        // These are 32 * 1024 lines of two bytes, 64 KiB in one piece, so sixteen pieces make 1
        // MiB. No line is long, so the limit for a single line never steps in.
        const QByteArray empty = QByteArray("\r\n").repeated(32 * 1024);
        QElapsedTimer clock;
        clock.start();
        // Ends as soon as sending fails because the client has gone. The 6 s bound keeps the
        // script from running on if the client never stops reading.
        while (clock.elapsed() < 6000 && s.raw(empty)) {
        }
    });
    // Done right before connecting, so that the peak read below covers this reply and not the
    // tests that ran earlier.
    resetPeakMemory();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(connect(server), 0u);
    EXPECT_LT(clock.elapsed(), 2000);  // the 1 MiB limit, not the 4 s reply limit
    EXPECT_LT(peakMemoryMiB(), 100);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Faults, SilentServerFailsWithinItsLimitWhileTheHookRuns)
{
    inet::defaultSettings().timeouts = {2000, 600, 2000};
    std::vector<qint64> calls;
    QElapsedTimer clock;
    // Set before connect(), which hands the defaults to the Internet handle. The hook runs inside
    // the wait for the greeting, when the clock has already been started.
    inet::defaultSettings().waitHook = [&] { calls.push_back(clock.elapsed()); };
    FaultServer server([](FaultSession& s) { s.waitClientGone(); });
    clock.start();
    EXPECT_EQ(connect(server), 0u);
    const qint64 took = clock.elapsed();
    // The limit is 600 ms. A little less is allowed for timer rounding and much more for a slow
    // machine, but a return at once would mean that the client did not wait at all.
    EXPECT_GE(took, 550);
    EXPECT_LT(took, 3000);
    // At one call in 50 ms, 600 ms gives about twelve calls. Half of that is enough here, so a
    // busy machine does not fail the test.
    ASSERT_GE(calls.size(), 6u);
    // The clock starts just before connect(), so the time of the first call is itself a gap and
    // has to be compared with the others.
    qint64 gap = calls.front();
    for (size_t i = 1; i < calls.size(); ++i)
        gap = std::max(gap, calls[i] - calls[i - 1]);
    EXPECT_LE(gap, 200) << "the hook waited too long between calls";  // 50 ms, with room for a busy machine
    EXPECT_TRUE(server.finish());
}

// After a timeout a late reply could still arrive and be taken for the answer to the next command.
// The connection therefore counts as lost, and later requests must fail without waiting or
// sending.
TEST_F(Faults, TimedOutConnectionFailsLaterRequestsAtOnceSendingNothing)
{
    const struct {
        const char* what;
        Script silence;                       // after the log-in
        std::function<bool(HINTERNET)> stall; // the request that times out
    } cases[] = {
        {"reply never comes",
         [](FaultSession& s) {
             s.expect("PWD");
             s.waitClientGone();
         },
         [](HINTERNET h) {
             QString dir;
             return FtpGetCurrentDirectoryA(h, dir);
         }},
        {"data stops coming",
         [](FaultSession& s) {
             s.expect("TYPE");
             s.reply("200 ok");
             s.passive();
             s.expect("RETR");
             s.acceptData();
             s.reply("150 here it comes");
             // Some data arrives and then nothing, with the data connection left open, so the read
             // can be ended only by the data limit and not by an end of file.
             s.sendData(QByteArray(3000, 'd'));
             s.waitClientGone();
         },
         [](HINTERNET h) {
             const HINTERNET f = FtpOpenFileA(h, "/f", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
             QByteArray data;
             const bool ok = f && readAll(f, data);
             // Closing the file must report failure too: the download was cut short and no final
             // reply ever came.
             EXPECT_FALSE(InternetCloseHandle(f));
             return ok;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set inside the loop and before connect(), so both the reply limit and the data limit are
        // 300 ms for either kind of stall.
        inet::defaultSettings().timeouts = {2000, 300, 300};
        FaultServer server([&](FaultSession& s) {
            s.login();
            c.silence(s);
        });
        const HINTERNET h = connect(server);
        ASSERT_NE(h, 0u);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(c.stall(h));
        EXPECT_LT(clock.elapsed(), 2000);
        // Remembered here and compared after the connection is closed and the script has finished,
        // so a command sent by the refused requests, or by the close itself, would show up as
        // well.
        const int seen = int(server.commands().size());
        // The three requests below share 200 ms, less than a single 300 ms limit, so not even one
        // of them can have waited for the server.
        clock.restart();
        QString dir;
        EXPECT_FALSE(FtpGetCurrentDirectoryA(h, dir));
        EXPECT_FALSE(FtpCreateDirectoryA(h, "/new"));
        EXPECT_EQ(FtpOpenFileA(h, "/f", GENERIC_READ, 0, 0), 0u);
        EXPECT_LT(clock.elapsed(), 200);  // no waiting for the 300 ms limits
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        EXPECT_EQ(server.commands().size(), seen) << server.commands().join(" | ").toStdString();
    }
}

// Each failed request leaves its cause: the server's reply, or why the
// connection went; an empty listing is no failure.
TEST_F(Faults, FailuresKeepTheirCause)
{
    // login() without an argument leads the client to list with MLSD, while login({}) in other
    // tests leads to LIST. The script must expect the command that matches.
    FaultServer server([](FaultSession& s) {
        s.login();
        s.expect("MKD");
        s.reply("550 Permission denied.");
        s.expect("CWD");
        s.reply("250 ok");
        s.passive();
        s.expect("MLSD");
        s.acceptData();
        s.reply("150 here");
        // The data connection closes without a byte and 226 follows, so the listing is complete
        // and empty. The client reports that as NoMoreFiles, although the find call returns 0 as
        // it does on an error.
        s.closeData();
        s.reply("226 done");
        s.expect("DELE");
        // 421 means that the server is closing the connection. It is therefore recorded as Closed
        // with the connection lost, unlike the 550 above, which refuses one request and leaves the
        // connection usable.
        s.reply("421 Idle timeout.");
        s.waitClientGone();
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    // The causes are compared as int so that a mismatch prints as two readable numbers.
    const auto is = [](const inet::LastFailure& f, inet::Cause cause, const QString& text, bool lost) {
        EXPECT_EQ(int(f.cause), int(cause));
        EXPECT_EQ(f.text, text);
        EXPECT_EQ(f.connectionLost, lost);
    };
    EXPECT_FALSE(FtpCreateDirectoryA(h, "/x"));
    is(inet::lastFailure(h), inet::Cause::Reply, "550 Permission denied.", false);
    WIN32_FIND_DATA fd;
    EXPECT_EQ(FtpFindFirstFileA(h, "/*.*", fd, 0, 0), 0u);
    EXPECT_EQ(int(inet::lastFailure(h).cause), int(inet::Cause::NoMoreFiles));
    EXPECT_FALSE(FtpDeleteFileA(h, "/f"));
    is(inet::lastFailure(h), inet::Cause::Closed, "421 Idle timeout.", true);
    // Nothing more is sent, and the cause stays why the connection went.
    EXPECT_FALSE(FtpRemoveDirectoryA(h, "/d"));
    is(inet::lastFailure(h), inet::Cause::Closed, "421 Idle timeout.", true);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// A refused log-in keeps the server's reply on the Internet handle, with the
// password taken out where the server quotes it.
TEST_F(Faults, RefusedLogInKeepsTheReplyWithoutThePassword)
{
    FaultServer server([](FaultSession& s) {
        s.reply("220 hello");
        s.refuseAuth();
        s.expect("USER");
        s.reply("331 password please");
        s.expect("PASS");
        s.reply("530 Password hunter2 is not the one");
        s.waitClientGone();
    });
    EXPECT_EQ(connect(server, true, "user", "hunter2"), 0u);
    // connect() returned 0, so there is no connection handle to ask and the cause has to be read
    // from the Internet handle.
    const inet::LastFailure f = inet::lastFailure(hOpen);
    EXPECT_EQ(int(f.cause), int(inet::Cause::Reply));
    // Seven letters are replaced by four asterisks, so the text does not even show how long the
    // password is. The rest of the reply stays as the server sent it.
    EXPECT_EQ(f.text, "530 Password **** is not the one");
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// The same for a refused data connection's reply, which the window logs.
TEST_F(Faults, RefusedDataConnectionKeepsTheReplyWithoutThePassword)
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
        // The listing is refused only in the final reply, after 150 and an orderly end of the
        // data, so the empty result must count as a failure and not as an empty folder.
        s.reply("425 no data for hunter2");
        s.waitClientGone();
    });
    const HINTERNET h = connect(server, true, "user", "hunter2");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(namesOf(h, "/*.*"), QStringList());
    // The reply is kept in two places, the data refusal and the last failure, and the password has
    // to be masked in both.
    EXPECT_EQ(inet::dataRefusal(h).toStdString(), "425 no data for ****");
    EXPECT_EQ(inet::lastFailure(h).text.toStdString(), "425 no data for ****");
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Transfers

TEST_F(Faults, TransferWithoutAPositiveFinalReplyFails)
{
    const QByteArray payload(5000, 'p');
    const struct {
        const char* what;
        // Runs when 2500 of the 5000 bytes have been sent, and decides how the data connection
        // ends and what the control connection says about it.
        std::function<void(FaultSession&)> end;  // after half the data went
        bool ok;
    } cases[] = {
        {"data reset, 426",
         [](FaultSession& s) {
             s.abortData();
             s.reply("426 connection lost");
         },
         false},
        {"data closed, 426",
         [](FaultSession& s) {
             // To the reader an orderly close looks like the end of the file. Only the reply that
             // follows tells a truncated download from a complete one, here and in the 451 case.
             s.closeData();
             s.reply("426 transfer aborted");
         },
         false},
        {"data closed, 451",
         [](FaultSession& s) {
             s.closeData();
             s.reply("451 local error");
         },
         false},
        {"data closed, control dropped",
         [](FaultSession& s) {
             s.closeData();
             // The data ended in order but no final reply ever comes, so the client cannot know
             // that the file is whole and must report failure.
             s.drop();
         },
         false},
        {"data closed, multi-line 226",
         [&](FaultSession& s) {
             // The second half of the payload, which makes this the one case in which the whole
             // file arrives.
             s.sendData(payload.mid(2500));
             s.closeData();
             // The client must read up to "226 Bye". If it stopped at the first line, the second
             // would be taken as the answer to the PWD that follows.
             s.raw("226-Transfer complete\r\n226 Bye\r\n");
             pwdIs(s, "/after");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultSession& s) {
            s.login();
            s.expect("TYPE");
            s.reply("200 ok");
            s.passive();
            s.expect("RETR");
            s.acceptData();
            // 125 is a preliminary reply like 150 and comes in two lines here, so the client has
            // to read both and still wait for a final reply after the data.
            s.raw("125-Data connection already open\r\n125 transfer starting\r\n");
            s.sendData(payload.left(2500));
            c.end(s);
        });
        const HINTERNET h = connect(server);
        ASSERT_NE(h, 0u);
        const HINTERNET f = FtpOpenFileA(h, "/file.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(f, 0u);
        QByteArray got;
        // The result is ignored on purpose, since reading may well reach an apparent end of file.
        // Whether the transfer succeeded is decided by the close on the next line.
        readAll(f, got);
        EXPECT_EQ(InternetCloseHandle(f), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, payload);
            QString dir;
            EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
        }
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Faults, UploadCutOffByTheServerFails)
{
    FaultServer server([](FaultSession& s) {
        s.login();
        s.expect("TYPE");
        s.reply("200 ok");
        s.passive();
        s.expect("STOR");
        s.acceptData();
        s.reply("150 send it");
        s.receiveData(10000);
        // The script takes 10000 bytes and then resets the data connection while the client is
        // still writing.
        s.abortData();
        s.reply("452 disk full");
        pwdIs(s, "/after");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    const HINTERNET f = FtpOpenFileA(h, "/up.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    const QByteArray block(1024, 'u');
    int written = 0;
    std::uint32_t n = 0;
    // Offers up to 8 * 1024 blocks of 1 KiB, 8 MiB in all. The first writes after the reset may
    // still succeed because the system buffers them, so the test asks only that some write fails
    // before the end.
    while (written < 8 * 1024 && InternetWriteFile(f, block.constData(), 1024, &n))
        ++written;
    EXPECT_LT(written, 8 * 1024) << "writes went on after the data connection was reset";
    // The close must report failure and also read the 452, or that reply would be taken as the
    // answer to the PWD below.
    EXPECT_FALSE(InternetCloseHandle(f));
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Faults, AsciiLineEndsOnTheWire)
{
    QByteArray stored;
    FaultServer server([&](FaultSession& s) {
        s.login({});
        s.expect("TYPE");
        s.reply("200 ascii");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 go");
        // The data holds a CR before CR LF, a lone CR, and a CR LF at the end of the first piece.
        // The second piece opens with a bare LF and ends the file with a CR.
        s.sendData("a\r\nb\r\r\n\rc\r\n\r\n");
        s.sendData("\nd\r");
        s.closeData();
        s.reply("226 done");
        s.passive();
        s.expect("STOR");
        s.acceptData();
        s.reply("150 go");
        stored = s.receiveData();
        s.reply("226 done");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    const HINTERNET f = FtpOpenFileA(h, "/t", GENERIC_READ, FTP_TRANSFER_TYPE_ASCII, 0);
    QByteArray got;
    ASSERT_TRUE(readAll(f, got));
    EXPECT_TRUE(InternetCloseHandle(f));
    // Only a CR directly before an LF is dropped: "b\r\r\n" becomes "b\r\n", the CR before "c"
    // stays, and so does the one that ends the file.
    EXPECT_EQ(got, "a\nb\r\n\rc\n\n\nd\r");
    const HINTERNET u = FtpOpenFileA(h, "/u", GENERIC_WRITE, FTP_TRANSFER_TYPE_ASCII, 0);
    std::uint32_t n = 0;
    // The first write ends in CR and the second starts with LF. Together they are one line end
    // already, so the wire must carry "y\r\n" and not "y\r\r\n". The bare LFs after "z" each gain
    // a CR.
    EXPECT_TRUE(InternetWriteFile(u, "x\ny\r", 4, &n));
    EXPECT_TRUE(InternetWriteFile(u, "\nz\n\n", 4, &n));
    EXPECT_TRUE(InternetCloseHandle(u));
    // The script fills the variable stored while it runs, so finish() must come before the
    // comparison.
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    EXPECT_EQ(stored, "x\r\ny\r\nz\r\n\r\n");
    // The script answers TYPE once, and both transfers are ASCII, so the client must remember the
    // type and not send it again for the upload.
    EXPECT_EQ(server.commands().filter("TYPE").join(","), "TYPE A");
}

TEST_F(Faults, CloseFromTheWaitHookStopsTheReadAndOtherCallsAreRefused)
{
    FaultServer server([](FaultSession& s) {
        s.login();
        s.expect("TYPE");
        s.reply("200 ok");
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 go");
        // Fewer bytes than the 1024 that are asked for below, so the read goes on waiting and the
        // hook gets its turn.
        s.sendData(QByteArray(100, 'x'));
        s.receiveData();  // until the client lets the data connection go
        s.reply("426 aborted");
        pwdIs(s, "/still here");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    const HINTERNET f = FtpOpenFileA(h, "/f", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    // Both flags start at the opposite of what is expected, so the test also fails if the hook
    // never runs.
    bool closedFromHook = true;
    bool refusedFromHook = false;
    int calls = 0;
    inet::changeWaitHook(h, [&] {
        // Only the first call acts. Later turns of the same wait must not close the file a second
        // time or overwrite the results.
        if (++calls != 1)
            return;
        QString dir;
        // A PWD sent now would reach the server in the middle of a transfer and mix its reply with
        // the transfer's own, so the request has to be refused.
        refusedFromHook = !FtpGetCurrentDirectoryA(h, dir);
        closedFromHook = InternetCloseHandle(f);
    });
    QElapsedTimer clock;
    clock.start();
    char block[1024];
    std::uint32_t got = 0;
    EXPECT_FALSE(InternetReadFile(f, block, sizeof block, &got));
    // The data limit is 2 s, so a return within 1 s shows that the close ended the read and not
    // the timeout.
    EXPECT_LT(clock.elapsed(), 1000);
    inet::changeWaitHook(h, {});
    EXPECT_TRUE(refusedFromHook);
    EXPECT_FALSE(closedFromHook);  // a stopped download is no complete one
    // The file handle is finished once it has been closed, even though the close came from inside
    // its own read.
    EXPECT_FALSE(InternetReadFile(f, block, sizeof block, &got));
    QString dir;
    // Works only if the client has also read the 426 that ended the stopped transfer.
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    EXPECT_EQ(dir, "/still here");
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Data connections

TEST_F(Faults, PassiveDataGoesToTheControlPeerWhatever227Says)
{
    FaultServer server([](FaultSession& s) {
        s.login({});
        s.expect("CWD");
        s.reply("250 ok");
        // Nothing listens on 127.0.0.2: following the reply would fail.
        s.pasvNaming("127,0,0,2");
        s.expect("LIST");
        s.acceptData();
        s.reply("150 listing");
        s.sendData("-rw-r--r-- 1 u g 7 Jan 02 2020 one.txt\r\n");
        s.closeData();
        s.reply("226 done");
        // EPSV was refused once: PASV straight away from now on.
        s.expect("CWD");
        s.reply("250 ok");
        s.expect("PASV");
        // The last two numbers are the port, as high * 256 + low, so 0,0 gives 0. The client has
        // nowhere to connect to and must fail without sending LIST, which is why the script
        // expects PWD next.
        s.reply("227 Entering Passive Mode (10,255,255,1,0,0)");  // port 0: unusable
        pwdIs(s, "/");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(namesOf(h, "/pub/*.*"), QStringList{"one.txt"});
    EXPECT_TRUE(namesOf(h, "/pub/*.*").isEmpty());
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Faults, ActiveDataFromAnotherAddressIsRefused)
{
    const QByteArray payload = "the real content";
    FaultServer server([&](FaultSession& s) {
        s.login({});
        s.expect("TYPE");
        s.reply("200 ok");
        // passive is false in this test, so the client opens a port and announces it, first with
        // EPRT and, after the refusal, with PORT.
        s.active(true);  // EPRT refused, PORT taken
        s.expect("RETR");
        s.reply("150 go");
        // Connects to the client's port from another loopback address before the server does. The
        // client has to drop that connection and keep listening, since taking the first comer
        // would either yield the forged content or shut the server out.
        s.intrudeData("127.0.0.2", "forged content");
        s.acceptData();
        s.sendData(payload);
        s.closeData();
        s.reply("226 done");
    });
    const HINTERNET h = connect(server, false);
    ASSERT_NE(h, 0u);
    const HINTERNET f = FtpOpenFileA(h, "/f", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    QByteArray got;
    EXPECT_TRUE(readAll(f, got));
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_EQ(got, payload);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    // The two filters do not overlap, as "EPRT" does not contain "PORT". One of each shows a
    // single try with EPRT and a single fallback.
    EXPECT_TRUE(server.commands().filter("EPRT").size() == 1 && server.commands().filter("PORT").size() == 1);
}

TEST_F(Faults, UnusableEpsvFallsBackToPasvForTheRestOfTheConnection)
{
    // The system picks a free port for the probe, which stops listening at the end of the block.
    // What remains is a port number at which a connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // The three replies all carry the positive code 229 but fail at different stages: a port that
    // cannot be used, a reply without one, and a valid port that refuses the connection. The
    // client must fall back to PASV in each case.
    const struct {
        const char* what;
        QByteArray reply;
    } cases[] = {
        {"port 0", "229 Entering Extended Passive Mode (|||0|)"},
        {"no port", "229 Entering Extended Passive Mode"},
        {"closed port", "229 Entering Extended Passive Mode (|||" + QByteArray::number(closedPort) + "|)"},
    };
    const QByteArray payload(3000, 'q');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultSession& s) {
            s.login({});
            s.expect("CWD");
            s.reply("250 ok");
            s.expect("EPSV");
            s.reply(c.reply);
            s.pasv();
            s.expect("LIST");
            s.acceptData();
            s.reply("150 listing");
            s.sendData("-rw-r--r-- 1 u g 3000 Jan 02 2020 one.bin\r\n");
            s.closeData();
            s.reply("226 done");
            s.expect("TYPE");
            s.reply("200 ok");
            s.pasv();  // no second EPSV
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(payload);
            s.closeData();
            s.reply("226 done");
        });
        const HINTERNET h = connect(server);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(namesOf(h, "/pub/*.*"), QStringList{"one.bin"});
        const HINTERNET f = FtpOpenFileA(h, "/pub/one.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        QByteArray got;
        EXPECT_TRUE(f && readAll(f, got));
        EXPECT_TRUE(InternetCloseHandle(f));
        EXPECT_EQ(got, payload);
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// The server answers 226 at once, having already connected: a connection
// from another host that came first is not the data.
TEST_F(Faults, ActiveDataBeforeAFinalFirstReplyIsTakenOnlyFromTheServer)
{
    const QByteArray payload = "the real content";
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        QByteArray stored;
        FaultServer server([&](FaultSession& s) {
            s.login({});
            s.expect("TYPE");
            s.reply("200 ok");
            s.active();
            s.expect(upload ? "STOR" : "RETR");
            s.intrudeData("127.0.0.2", "forged content");
            s.acceptData();
            // For a download the data is complete and closed before the client has seen any reply
            // at all, so it has to be kept for reading after the 226.
            if (!upload) {
                s.sendData(payload);
                s.closeData();
            }
            // This single reply is both first and final. The client must not wait for another
            // after the data, and the PWD that follows checks that it does not.
            s.reply("226 done at once");
            if (upload)
                stored = s.receiveData();
            pwdIs(s, "/after");
        });
        const HINTERNET h = connect(server, false);
        ASSERT_NE(h, 0u);
        const HINTERNET f = FtpOpenFileA(h, "/f", upload ? GENERIC_WRITE : GENERIC_READ,
                                         FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(f, 0u);
        QByteArray got;
        std::uint32_t n = 0;
        if (upload)
            EXPECT_TRUE(InternetWriteFile(f, payload.constData(), std::uint32_t(payload.size()), &n));
        else
            EXPECT_TRUE(readAll(f, got));
        EXPECT_TRUE(InternetCloseHandle(f));
        QString dir;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        EXPECT_EQ(upload ? stored : got, payload);
    }
}

TEST_F(Faults, HostsKnockingAtTheActivePortDoNotStretchTheDataLimit)
{
    // Only the data limit is lowered, to 500 ms. With a knock about every 50 ms, a limit that
    // started again for each refused host would never run out.
    inet::defaultSettings().timeouts = {2000, 2000, 500};
    FaultServer server([](FaultSession& s) {
        s.login({});
        s.expect("TYPE");
        s.reply("200 ok");
        s.active();
        s.expect("RETR");
        s.reply("150 go");
        QElapsedTimer knocking;
        knocking.start();
        // Stops early when the client no longer takes connections, and in any case after 4 s, so
        // the script ends either way.
        while (knocking.elapsed() < 4000 && s.tryIntrude("127.0.0.2", "x"))
            QThread::msleep(50);
        s.waitClientGone();
    });
    const HINTERNET h = connect(server, false);
    ASSERT_NE(h, 0u);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FtpOpenFileA(h, "/f", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
    // Three times the limit leaves room for a slow machine and is still well below the 4 s for
    // which the knocking could last.
    EXPECT_LT(clock.elapsed(), 1500);
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Listings

QByteArray listLines(int count, const QByteArray& prefix = "f")
{
    // The names are numbered from 0, so listLines(2) gives f0.txt and f1.txt. Every line is a
    // valid listing entry, so the count is also the number of entries.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "-rw-r--r-- 1 u g 7 Jan 02 2020 " + prefix + QByteArray::number(i) + ".txt\r\n";
    return out;
}

TEST_F(Faults, ListingPastItsBoundsFailsWholeAndTheConnectionGoesOn)
{
    // Each feed goes on for 4 s unless the client stops it.
    const auto endless = [](const QByteArray& chunk) {
        // The chunk is captured by value because the returned function runs long after the
        // temporary passed to endless() has gone.
        return [chunk](FaultSession& s) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 4000)
                if (!s.trySendData(chunk))
                    return false;
            return true;
        };
    };
    // Each case lowers one bound and feeds past it. Entries: the third chunk of 1000 passes 2000,
    // though the names repeat. Bytes: a chunk is 90000 bytes, so the third passes 262144, and none
    // of it counts as an entry. Trickle: data keeps coming, so the wait for data does not run out
    // and the limit on the whole listing has to end it.
    const struct {
        const char* what;
        std::function<void(inet::Limits&)> bound;
        std::function<bool(FaultSession&)> feed;  // true when all was sent
    } cases[] = {
        {"entries", [](inet::Limits& l) { l.listEntries = 2000; }, endless(listLines(1000))},
        {"bytes, no line a listing entry", [](inet::Limits& l) { l.listBytes = 256 * 1024; },
         endless(QByteArray("garbage\r\n").repeated(10000))},
        {"trickle", [](inet::Limits& l) { l.listMs = 800; },
         [](FaultSession& s) { return s.trickle(listLines(1), 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inet::Limits limits;
        c.bound(limits);
        inet::defaultSettings().limits = limits;
        FaultServer server([&](FaultSession& s) {
            s.login({});
            s.expect("CWD");
            s.reply("250 ok");
            s.passive();
            s.expect("LIST");
            s.acceptData();
            s.reply("150 listing");
            const bool all = c.feed(s);
            s.closeData();
            // When the client has let go of the data connection, the server answers 426 as a real
            // one would. The client has to read that reply, or the PWD after it would get the
            // wrong answer.
            s.reply(all ? "226 done" : "426 aborted");
            pwdIs(s, "/after");
        });
        const HINTERNET h = connect(server);
        ASSERT_NE(h, 0u);
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        WIN32_FIND_DATA fd;
        // The entries that arrived before the bound was passed are not handed out: a partial
        // listing would look like a complete one.
        EXPECT_EQ(FtpFindFirstFileA(h, "/pub/*.*", fd, 0, 0), 0u);
        // Below the 4 s for which the feeds go on, so the client must have stopped by itself.
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_LT(peakMemoryMiB(), 100);
        QString dir;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
        EXPECT_EQ(dir, "/after");
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Faults, ListingAtItsEntryCapIsKept)
{
    inet::Limits limits;
    limits.listEntries = 3;
    inet::defaultSettings().limits = limits;
    FaultServer server([](FaultSession& s) {
        s.login({});
        // The first listing has exactly as many entries as the cap allows and must be kept. The
        // second has one more and must fail whole, not come back cut to three.
        for (const int count : {3, 4}) {
            s.expect("CWD");
            s.reply("250 ok");
            // The client tries EPSV once per connection. The first round includes its refusal, so
            // the second round has to expect PASV straight away.
            if (count == 3)
                s.pasvNaming("127,0,0,1");
            else
                s.pasv();
            s.expect("LIST");
            s.acceptData();
            s.reply("150 listing");
            s.sendData(listLines(count));
            s.closeData();
            s.reply("226 done");
        }
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(namesOf(h, "/pub/*.*").size(), 3);
    EXPECT_TRUE(namesOf(h, "/pub/*.*").isEmpty());
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Faults, ListingKeepsOnlyPlainNamesWithTheirBytes)
{
    // Built with bytes() because one name holds a NUL, at which an ordinary conversion would cut
    // the body short. Refused are the entries for the folder itself and its parent, names with a
    // slash or backslash, "." and "..", names with CR or NUL, and the empty one. The line that
    // ends in a bare LF and the last one without a line end still count.
    const QByteArray mlsd = bytes("type=cdir;modify=20200101000000; /pub\r\n"
                            "type=pdir;modify=20200101000000; /\r\n"
                            "type=file;size=1;modify=20200101000000; ../x\r\n"
                            "type=file;size=1;modify=20200101000000; a/b\r\n"
                            "type=file;size=1;modify=20200101000000; a\\b\r\n"
                            "type=dir;modify=20200101000000; .\r\n"
                            "type=dir;modify=20200101000000; ..\r\n"
                            "type=file;size=1;modify=20200101000000; bad\rname\r\n"
                            "type=file;size=1;modify=20200101000000; nul\0name\r\n"
                            "type=file;size=1;modify=20200101000000; \r\n"
                            "type=file;size=3;modify=20200101000000; good one.txt\r\n"
                            "type=file;size=4;modify=20200101000000; caf\xe9\r\n"
                            "type=dir;modify=20200101000000; \xce\xa9mega\n"
                            "not a fact line at all\r\n"
                            "type=file;size=9;modify=20200101000000; last without line end");
    const QByteArray list = "total 12\r\n"
                            "-rw-r--r-- 1 u g 1 Jan 02 2020 ../x\r\n"
                            "-rw-r--r-- 1 u g 1 Jan 02 2020 a/b\r\n"
                            "drwxr-xr-x 1 u g 1 Jan 02 2020 .\r\n"
                            "drwxr-xr-x 1 u g 1 Jan 02 2020 ..\r\n"
                            "-rw-r--r-- 1 u g 1 Jan 02 2020 bad\rname\r\n"
                            "-rw-r--r-- 1 u g 3 Jan 02 2020 good one.txt\r\n"
                            "-rw-r--r-- 1 u g 4 Jan 02 2020 caf\xe9\r\n"
                            "drwxr-xr-x 1 u g 1 Jan 02 2020 \xce\xa9mega\r\n"
                            "garbage\r\n"
                            "-rw-r--r-- 1 u g 9 Jan 02 2020 last without line end";
    // 0xE9 alone is not valid UTF-8, so that name has to keep its byte through fromWire(), while
    // the bytes CE A9 are valid and decode to one letter. Both forms must survive in the same
    // listing.
    const std::set<QString> wanted = {"good one.txt", inet::fromWire("caf\xe9"),
                                      QString::fromUtf8("\xce\xa9mega"), "last without line end"};
    const struct {
        const char* what;
        // Decides the command: announcing MLST makes the client list with MLSD, and without it the
        // client uses LIST.
        QStringList features;
        QByteArray command;
        QByteArray body;
    } cases[] = {
        {"MLSD", {"MLST type*;size*;modify*;"}, "MLSD", mlsd},
        {"LIST", {}, "LIST", list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultSession& s) {
            s.login(c.features);
            s.expect("CWD");
            s.reply("250 ok");
            s.passive();
            s.expect(c.command);
            s.acceptData();
            s.reply("150 listing");
            s.sendData(c.body);
            s.closeData();
            s.reply("226 done");
        });
        const HINTERNET h = connect(server);
        ASSERT_NE(h, 0u);
        const QStringList names = namesOf(h, "/pub/*.*");
        // Compared as sets, so the order of the entries does not matter. The joined names are
        // printed because the sets alone would say little about a mismatch.
        EXPECT_EQ(std::set<QString>(names.begin(), names.end()), wanted) << names.join(" | ").toStdString();
        InternetCloseHandle(h);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Faults, MlsdRefusedFallsBackToList)
{
    FaultServer server([](FaultSession& s) {
        s.login({"MLST type*;size*;"});
        s.expect("CWD");
        s.reply("250 ok");
        s.passive();
        s.expect("MLSD");
        s.reply("500 unknown command");
        // The data connection prepared for MLSD is not used again: the client has to set up a new
        // one before it sends LIST.
        s.passive();
        s.expect("LIST");
        s.acceptData();
        s.reply("150 listing");
        s.sendData("-rw-r--r-- 1 u g 7 Jan 02 2020 one.txt\r\n");
        s.closeData();
        s.reply("226 done");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(namesOf(h, "/pub/*.*"), QStringList{"one.txt"});
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(Faults, CurrentFolderReplies)
{
    const struct {
        // Inside the quotes a doubled quote stands for one, so "/a ""b"" c" names the folder /a
        // "b" c. Without quotes the path ends at the first blank. A quote that is never closed
        // leaves the path unknown, so the request fails although the code is 257.
        QByteArray reply;
        bool ok;
        QString dir;
    } cases[] = {
        {"257 \"/a \"\"b\"\" c\" is current", true, "/a \"b\" c"},
        {"257 /plain/path is current", true, "/plain/path"},
        {"257 \"/caf\xc3\xa9\"", true, QString::fromUtf8("/caf\xc3\xa9")},
        {"257 \"/caf\xe9\"", true, inet::fromWire("/caf\xe9")},  // kept as the server's bytes
        {"257 \"/unterminated", false, {}},
        {"550 no current folder", false, {}},
    };
    FaultServer server([&](FaultSession& s) {
        s.login();
        // Goes through the same table in the same order as the client loop below, so reply and
        // expectation belong together. A failed case must leave the connection usable for the next
        // one.
        for (const auto& c : cases) {
            s.expect("PWD");
            s.reply(c.reply);
        }
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    for (const auto& c : cases) {
        QString dir;
        EXPECT_EQ(FtpGetCurrentDirectoryA(h, dir), c.ok) << c.reply.toStdString();
        if (c.ok)
            EXPECT_EQ(dir, c.dir);
    }
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Arguments that could add a command

TEST_F(Faults, PathsWithLineBreaksOrNulAreRefusedUnsent)
{
    FaultServer server([](FaultSession& s) {
        // The script knows a single command after the log-in, so anything sent for a bad path
        // would arrive where PWD is expected and be reported.
        s.login();
        pwdIs(s, "/next");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);
    // The first path would make the server see a second command, DELE. The NUL is added as a QChar
    // because a literal containing it would end there.
    const QString bad[] = {"/a\r\nDELE /b", "/a\nb", "/a\rb", QString("/a") + QChar(0) + "b"};
    for (const QString& p : bad) {
        SCOPED_TRACE(p.toStdString());
        WIN32_FIND_DATA fd;
        EXPECT_FALSE(FtpCreateDirectoryA(h, p));
        EXPECT_FALSE(FtpRemoveDirectoryA(h, p));
        EXPECT_FALSE(FtpDeleteFileA(h, p));
        EXPECT_FALSE(FtpRenameFileA(h, p, "/ok"));
        // The new name is the bad one here. Both names must be checked before anything goes out,
        // or RNFR for the good one would already have been sent.
        EXPECT_FALSE(FtpRenameFileA(h, "/ok", p));
        EXPECT_EQ(FtpOpenFileA(h, p, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
        EXPECT_EQ(FtpOpenFileA(h, p, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0), 0u);
        EXPECT_EQ(FtpFindFirstFileA(h, p + "/*.*", fd, 0, 0), 0u);
    }
    // A user name or password that could add a command: no connection at all.
    FaultServer probe([](FaultSession& s) { s.fail("a connection came"); });
    for (const QString& p : bad) {
        EXPECT_EQ(InternetConnectA(hOpen, "127.0.0.1", probe.port(), p, "pass", INTERNET_SERVICE_FTP,
                                   INTERNET_FLAG_PASSIVE, 0),
                  0u);
        EXPECT_EQ(InternetConnectA(hOpen, "127.0.0.1", probe.port(), "user", p, INTERNET_SERVICE_FTP,
                                   INTERNET_FLAG_PASSIVE, 0),
                  0u);
    }
    // No client ever connects to this server, so the result of finish() is not checked. What
    // matters is that the script's own message is missing from the failures.
    probe.finish(100);
    EXPECT_FALSE(probe.failures().contains("a connection came"));
    // The next command the server sees is this one.
    QString dir;
    EXPECT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    EXPECT_EQ(dir, "/next");
    InternetCloseHandle(h);
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// ---------------------------------------------------------------------------
// Helpers

TEST(LineEnds, ConversionsHoldAcrossEverySplit)
{
    // Only CR LF changes, to LF. "\r\r\n" keeps its first CR, and a CR without an LF after it
    // stays where it is.
    const struct {
        QByteArray wire, text;
    } down[] = {
        {"a\r\nb", "a\nb"},
        {"\r\n\r\n", "\n\n"},
        {"a\rb\r", "a\rb\r"},
        {"\r\r\n", "\r\n"},
        {"x\n\r\ny", "x\n\ny"},
        {"", ""},
    };
    for (const auto& c : down) {
        // The split runs from 0 to the full size, so an empty first or second piece is covered
        // too. With "a\r\nb" split at 2, the first call ends in a CR and cannot know yet that an
        // LF follows.
        for (int split = 0; split <= c.wire.size(); ++split) {
            inet::CrLfToLf conv;
            QByteArray out(c.wire.size() + 2, '\0');
            std::size_t n = conv.convert(c.wire.constData(), split, out.data());
            n += conv.convert(c.wire.constData() + split, c.wire.size() - split, out.data() + n);
            // A CR that ends the input may still be held back by the converter, as in "a\rb\r".
            // Without finish() it would be lost.
            n += conv.finish(out.data() + n);
            EXPECT_EQ(out.left(qsizetype(n)), c.text) << c.wire.toStdString() << " split at " << split;
        }
    }
    const struct {
        QByteArray text, wire;
    } up[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"a\rb\r", "a\rb\r"},
    };
    for (const auto& c : up) {
        for (int split = 0; split <= c.text.size(); ++split) {
            inet::LfToCrLf conv;
            // In the worst case every byte is an LF that gains a CR, as "\n\n" grows from two
            // bytes to four, so twice the size is enough.
            QByteArray out(c.text.size() * 2, '\0');
            std::size_t n = conv.convert(c.text.constData(), split, out.data());
            // The converter has to remember the last byte of the first piece. With "a\r\nb" split
            // at 2, the LF opens the second piece and must not get another CR. Nothing is held
            // back in this direction, so no finish() is needed.
            n += conv.convert(c.text.constData() + split, c.text.size() - split, out.data() + n);
            EXPECT_EQ(out.left(qsizetype(n)), c.wire) << c.text.toStdString() << " split at " << split;
        }
    }
}

// A keep-alive is a NOOP whose answer is read; it sends nothing from inside
// another request's wait or while the connection is lent, and leaves that
// request's record alone; a 421 to it leaves the connection lost, for the
// next request to mend.
TEST_F(Faults, KeepAliveIsANoopNeverSentInsideAnotherRequest)
{
    FaultServer server([](FaultSession& s) {
        s.login();
        s.expect("PWD");
        QThread::msleep(300);  // long enough for the wait hook to run
        s.reply("257 \"/pub\" is current");
        s.expect("NOOP");
        s.reply("200 NOOP ok.");
        s.expect("NOOP");
        s.reply("421 Timeout.");
    });
    const HINTERNET h = connect(server);
    ASSERT_NE(h, 0u);

    int hookCalls = 0;
    int sentFromHook = 0;
    inet::changeWaitHook(h, [&] {
        ++hookCalls;
        // Runs while the PWD above is still unanswered. A NOOP sent now would reach the server
        // ahead of its turn, and the two replies could be mixed up, so keepAlive() must return
        // false.
        if (inet::keepAlive(h))
            ++sentFromHook;
    });
    QString dir;
    ASSERT_TRUE(FtpGetCurrentDirectoryA(h, dir));
    EXPECT_EQ(dir, "/pub");
    // Guards the next check: if the hook had never run, a count of 0 would prove nothing.
    EXPECT_GT(hookCalls, 0);
    EXPECT_EQ(sentFromHook, 0);
    inet::defaultSettings().waitHook = {};

    // Lent: refused at once, nothing sent, the connection not marked.
    const inet::ConnectionLoan loan = inet::lendConnection(h);
    ASSERT_TRUE(loan.holdsConnection());
    EXPECT_FALSE(inet::keepAlive(h));
    // The connection has to be back before the next keep-alive, whose success also shows that the
    // refusal during the loan did not mark it as lost.
    ASSERT_TRUE(inet::restoreConnection(loan));

    EXPECT_TRUE(inet::keepAlive(h));

    // The second NOOP is answered with 421, so this one fails because the server is leaving, and
    // the reply is recorded as the cause.
    EXPECT_FALSE(inet::keepAlive(h));
    const inet::LastFailure lost = inet::lastFailure(h);
    EXPECT_TRUE(lost.connectionLost);
    EXPECT_EQ(lost.cause, inet::Cause::Closed);
    EXPECT_EQ(lost.text.toStdString(), "421 Timeout.");
    // Lost: nothing more is sent (the script has ended).
    EXPECT_FALSE(inet::keepAlive(h));
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

}  // namespace
