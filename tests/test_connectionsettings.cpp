// Each connection holds the limits and time-outs it was made with: two FTP
// and two SFTP connections of one thread, each pair one with a short reply
// limit and one with a long one, against servers that go silent or answer
// late.

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/sftp.h"
#include "connection/wininet.h"
#include "support/faultserver.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"

namespace {

inet::ConnectionSettings shortLimits()
{
    inet::ConnectionSettings s;
    s.timeouts = {3000, 250, 250};
    // A listing of more than one entry fails whole under this bound.
    s.limits.listEntries = 1;
    return s;
}

inet::ConnectionSettings longLimits()
{
    inet::ConnectionSettings s;
    s.timeouts = {20000, 20000, 20000};
    return s;
}

int entries(HINTERNET hConnection, const QString& folder)
{
    WIN32_FIND_DATA fd;
    const HINTERNET hFind = FtpFindFirstFileA(hConnection, folder + "/*.*", fd, 0, 0);
    if (!hFind)
        return -1;
    int n = 0;
    do
        ++n;
    while (InternetFindNextFileA(hFind, fd));
    InternetCloseHandle(hFind);
    return n;
}

void expectTimedOutSoon(HINTERNET hConnection, qint64 tookMs)
{
    const inet::LastFailure why = inet::lastFailure(hConnection);
    EXPECT_EQ(int(why.cause), int(inet::Cause::TimedOut)) << why.text.toStdString();
    EXPECT_TRUE(why.connectionLost);
    EXPECT_LT(tookMs, 2000) << "the short reply limit was not the one in force";
}

}  // namespace

// Made in the order long, short, short, long: were the limits the thread's,
// the last one set would rule, and the long FTP connection would give up on
// its late server (or fail its listing of three on the short one's bound),
// or the short SFTP one wait 20 s on its silent one.
TEST(ConnectionSettings, EachConnectionKeepsItsOwnLimitsAndTimeouts)
{
    useSshTestHome();
    PyftpdlibServer late;
    late.setReplyDelayMs(400);  // every reply later than the short limit
    ASSERT_TRUE(late.start()) << late.error().toStdString();
    for (const char* name : {"/three/a", "/three/b", "/three/c"})
        ASSERT_TRUE(late.putFile(name, "abc"));
    FaultServer silent([](FaultSession& s) {
        s.login({});
        s.expect("PWD");
        s.waitClientGone();  // never answers it
    });
    SshdServer sshd;
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    for (const char* name : {"/three/a", "/three/b", "/three/c"})
        ASSERT_TRUE(sshd.putFile(name, "abc"));
    ScriptedSshServer stopsAnswering("raw-silent");
    ASSERT_TRUE(stopsAnswering.start()) << stopsAnswering.error().toStdString();

    const HINTERNET hLong = inet::openInternet("long", longLimits());
    const HINTERNET hShort = inet::openInternet("short", shortLimits());
    ASSERT_NE(hLong, 0u);
    ASSERT_NE(hShort, 0u);

    const HINTERNET longFtp = InternetConnectA(hLong, late.host(), late.port(), late.user(), late.password(),
                                               INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(longFtp, 0u) << inet::lastFailure(hLong).text.toStdString();
    const HINTERNET shortFtp =
        InternetConnectA(hShort, "127.0.0.1", silent.port(), "user", "pass", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(shortFtp, 0u) << inet::lastFailure(hShort).text.toStdString();
    const HINTERNET shortSftp = InternetConnectA(hShort, stopsAnswering.host(), stopsAnswering.port(),
                                                 stopsAnswering.user(), stopsAnswering.password(),
                                                 INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(shortSftp, 0u) << inet::lastFailure(hShort).text.toStdString();
    const HINTERNET longSftp = InternetConnectA(hLong, sshd.host(), sshd.port(), sshd.user(), sshd.password(),
                                                INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(longSftp, 0u) << inet::lastFailure(hLong).text.toStdString();

    QElapsedTimer clock;
    QString dir;
    clock.start();
    EXPECT_FALSE(FtpGetCurrentDirectoryA(shortFtp, dir));
    expectTimedOutSoon(shortFtp, clock.elapsed());

    EXPECT_TRUE(FtpGetCurrentDirectoryA(longFtp, dir)) << inet::lastFailure(longFtp).text.toStdString();
    EXPECT_EQ(entries(longFtp, "/three"), 3) << inet::lastFailure(longFtp).text.toStdString();

    clock.restart();
    EXPECT_EQ(entries(shortSftp, "/"), -1);
    expectTimedOutSoon(shortSftp, clock.elapsed());

    EXPECT_EQ(entries(longSftp, "/three"), 3) << inet::lastFailure(longSftp).text.toStdString();
    EXPECT_TRUE(FtpGetCurrentDirectoryA(longSftp, dir));

    InternetCloseHandle(hShort);
    InternetCloseHandle(hLong);
    EXPECT_TRUE(silent.finish()) << silent.failures().toStdString();
}
