// Sessions and connect requests with no window in the program: what a
// request plans (a table), what the quick-connect bar makes of its boxes,
// and two sessions connected at once to different servers, each moving its
// own files on its own queue.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/connectrequest.h"
#include "app/session.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/filemoves.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "transfer/transferservice.h"

namespace {

using address::Encryption;
using Refusal = ConnectDecision::Refusal;

// Each planConnect call here gets these defaults. Two of them show up plainly in the expected
// plans: an SFTP request with no usable user logs in as "me", and a request with no siteName is
// planned under the third value.
const ConnectDefaults kDefaults{QStringLiteral("me"), QStringLiteral("guest@example.org"), QStringLiteral("Zephtra")};

// The port stays text, as typed in a box, so rows can try a blank or out-of-range one. An empty
// password argument still sets the optional, which is not the same as a request without a
// password. Fields not named here keep their ConnectRequest defaults.
ConnectRequest request(const char* server, const char* port, const char* user = "bob", const char* password = "pw")
{
    ConnectRequest r;
    r.server = QString::fromUtf8(server);
    r.port = QString::fromUtf8(port);
    r.user = QString::fromUtf8(user);
    r.password = QString::fromUtf8(password);
    return r;
}

// Flattens a decision to one line so a single comparison covers the log-in, host, port, mode, key
// file and site. Passive, ASCII, folders and time offset are not in it and are checked separately
// at the end of the plan test.
std::string describe(const ConnectDecision& d)
{
    // A refused decision is described by its reason alone, before the plan is read. Whatever is
    // neither None nor Address reads as "refused: port".
    if (d.refusal != Refusal::None)
        return d.refusal == Refusal::Address ? "refused: address" : "refused: port";
    const ConnectPlan& p = d.plan;
    return (p.sftp ? "sftp " : "ftp ") + p.user.toStdString() + ":" + p.password.toStdString() + "@"
           + p.host.toStdString() + ":" + std::to_string(p.port) + " mode " + std::to_string(int(p.encryption))
           + " key " + p.keyFile.toStdString() + " site " + p.siteName.toStdString();
}

TEST(ConnectPlan, EachRequestIsPlannedFromItsOwnFields)
{
    struct Row {
        const char* what;
        ConnectRequest in;
        std::string want;
    };
    // No scheme and no user: the sftp flag alone chooses SSH, the box's port 2222 is kept, and the
    // empty user becomes "me".
    ConnectRequest sftpBox = request("files.example.org", "", "", "");
    sftpBox.sftp = true;
    sftpBox.port = "2222";
    sftpBox.keyFile = "  /keys/id  ";
    ConnectRequest sftpAnonymous = request("sftp://h", "21", "anonymous", "guest@example.org");
    // Both the box's port 22 and the SFTP flag disagree with the address; the plan is FTP on 990
    // in mode 2.
    ConnectRequest ftpsOverSftp = request("ftps://h", "22");
    ftpsOverSftp.sftp = true;  // the scheme decides
    ConnectRequest ftpKey = request("h", "21");
    ftpKey.keyFile = "/keys/id";  // not sent over FTP
    ConnectRequest named = request("h", "21");
    named.siteName = "Office";
    // With no scheme in the address, port 990 does not turn the mode implicit: the chosen mode 1
    // and the box's port are both kept.
    ConnectRequest chosenMode = request("h", "990");
    chosenMode.encryption = Encryption::ExplicitRequired;
    const Row rows[] = {
        {"host and port box", request(" ftp.example.org ", "2121"), "ftp bob:pw@ftp.example.org:2121 mode 0 key  site Zephtra"},
        {"ftps:// is implicit on 990", request("ftps://h", "21"), "ftp bob:pw@h:990 mode 2 key  site Zephtra"},
        {"ftpes:// is explicit on 21", request("ftpes://h", "2121"), "ftp bob:pw@h:21 mode 1 key  site Zephtra"},
        {"sftp:// is SSH on 22", request("sftp://h", "21"), "sftp bob:pw@h:22 mode 0 key  site Zephtra"},
        {"the address's port", request("sftp://h:2200", "21"), "sftp bob:pw@h:2200 mode 0 key  site Zephtra"},
        {"the address's user and password", request("ftp://ann:secret@h:2121", "21"),
         "ftp ann:secret@h:2121 mode 0 key  site Zephtra"},
        {"the boxes' default user", request("h", "21", "annonymous", "x"), "ftp anonymous:x@h:21 mode 0 key  site Zephtra"},
        {"SFTP chosen, key file trimmed", sftpBox, "sftp me:@files.example.org:2222 mode 0 key /keys/id site Zephtra"},
        {"no anonymous over SSH", sftpAnonymous, "sftp me:@h:22 mode 0 key  site Zephtra"},
        {"an FTP scheme over the SFTP choice", ftpsOverSftp, "ftp bob:pw@h:990 mode 2 key  site Zephtra"},
        {"no key file over FTP", ftpKey, "ftp bob:pw@h:21 mode 0 key  site Zephtra"},
        {"the profile's name", named, "ftp bob:pw@h:21 mode 0 key  site Office"},
        {"the chosen mode at its port", chosenMode, "ftp bob:pw@h:990 mode 1 key  site Zephtra"},
        {"empty server", request("", "21"), "refused: address"},
        {"not a host", request("bad host!", "21"), "refused: address"},
        {"unknown scheme", request("http://h", "21"), "refused: address"},
        {"blank port box", request("h", " "), "refused: port"},
        {"port 0", request("h", "0"), "refused: port"},
        {"port 65536", request("h", "65536"), "refused: port"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(describe(planConnect(r.in, kDefaults)), r.want) << r.what;

    // What the request says beyond the log-in goes into the plan unchanged.
    ConnectRequest full = request("h", "21");
    // Takes the password away altogether, where an empty string would be a given but empty one.
    // The plan's password is a plain string, so it comes out as "".
    full.password.reset();
    full.passive = false;
    full.ascii = true;
    // The spaces are deliberate: the local folder is expected trimmed, while the remote one keeps
    // its trailing slash.
    full.localDir = " /home/me/site ";
    full.remoteDir = "/www/";
    full.timeOffsetMinutes = -90;
    const ConnectPlan p = planConnect(full, kDefaults).plan;
    EXPECT_EQ(p.password, "") << "no password given: none sent";
    EXPECT_FALSE(p.passive);
    EXPECT_TRUE(p.ascii);
    EXPECT_EQ(p.localDir, "/home/me/site");
    EXPECT_EQ(p.remoteDir, "/www/");
    EXPECT_EQ(p.timeOffsetMinutes, -90);
}

TEST(ConnectPlan, TheQuickConnectBarShowsWhatItConnectsTo)
{
    struct Row {
        // What is typed into the bar; the next field is what the bar must show after the connect
        // request is made from it.
        QuickConnectBar bar;
        QuickConnectBar shown;
        const char* password;  // sent
        bool sftp;
        Encryption mode;
        const char* path;
    };
    const Row rows[] = {
        // A host alone: the boxes as they are.
        {{"ftp.example.org", "bob", "pw", "21"}, {"ftp.example.org", "bob", "pw", "21"}, "pw", false,
         Encryption::ExplicitIfAvailable, ""},
        // An address fills the boxes; its password serves this connect only.
        {{"ftp://ann:secret@h:2121/pub/", "bob", "pw", "21"}, {"h", "ann", "pw", "2121"}, "secret", false,
         Encryption::ExplicitIfAvailable, "/pub/"},
        // No user anywhere: anonymous, with the anonymous password.
        {{"ftp://h", "", "", "2121"}, {"h", "anonymous", "", "21"}, "guest@example.org", false,
         Encryption::ExplicitIfAvailable, ""},
        // No user in the address: the boxes' user and password.
        {{"ftpes://h", "bob", "pw", "990"}, {"ftpes://h", "bob", "pw", "21"}, "pw", false,
         Encryption::ExplicitRequired, ""},
        {{"ftps://h:2990", "bob", "pw", "21"}, {"ftps://h:2990", "bob", "pw", "2990"}, "pw", false,
         Encryption::Implicit, ""},
        // SSH has no anonymous log-in: the user box stays empty.
        {{"sftp://[::1]/srv", "", "", "21"}, {"sftp://[::1]", "", "", "22"}, "", true,
         Encryption::ExplicitIfAvailable, "/srv"},
    };
    for (const Row& r : rows) {
        const QuickConnect q = quickConnect(r.bar, false, QStringLiteral("guest@example.org"));
        const std::string what = r.bar.server.toStdString();
        // Ends the whole test at the first address that is not understood, since the remaining
        // fields would then say nothing useful.
        ASSERT_FALSE(q.wrongAddress) << what;
        EXPECT_EQ(q.shown.server, r.shown.server) << what;
        EXPECT_EQ(q.shown.user, r.shown.user) << what;
        EXPECT_EQ(q.shown.password, r.shown.password) << what;
        EXPECT_EQ(q.shown.port, r.shown.port) << what;
        // The request must carry the same server, user and port as the bar shows, so both are
        // compared with the same expected values. Only the password has an expectation of its own.
        EXPECT_EQ(q.request.server, r.shown.server) << what;
        EXPECT_EQ(q.request.user, r.shown.user) << what;
        EXPECT_EQ(q.request.port, r.shown.port) << what;
        EXPECT_EQ(q.request.password.value_or("(none)"), QString::fromUtf8(r.password)) << what;
        EXPECT_EQ(q.request.sftp, r.sftp) << what;
        EXPECT_EQ(q.request.encryption, r.mode) << what;
        EXPECT_FALSE(q.request.passive) << what;
        // The path is handed back beside the request, not left in the server: "/pub/" comes out
        // here while the server shown is just "h".
        EXPECT_EQ(q.path, QString::fromUtf8(r.path)) << what;
        // What the bar shows connects the same way the next time.
        const ConnectPlan once = planConnect(q.request, kDefaults).plan;
        ConnectRequest again = q.request;
        again.server = q.shown.server;
        again.port = q.shown.port;
        const ConnectPlan next = planConnect(again, kDefaults).plan;
        EXPECT_EQ(next.port, once.port) << what;
        EXPECT_EQ(next.sftp, once.sftp) << what;
        EXPECT_EQ(next.encryption, once.encryption) << what;
    }
    // An unusable host and an unknown scheme both set the flag.
    EXPECT_TRUE(quickConnect({"ftp://bad host!/", "", "", "21"}, true, {}).wrongAddress);
    EXPECT_TRUE(quickConnect({"gopher://h", "", "", "21"}, true, {}).wrongAddress);
}

TEST(ConnectPlan, AServerOfTheHistoryComesBackWithoutItsPassword)
{
    // Over FTP the server stays a bare name and the port goes into its own field as text.
    const ConnectRequest ftp = historyRequest("ftp.example.org", "bob", 2121, false);
    EXPECT_EQ(ftp.server, "ftp.example.org");
    EXPECT_EQ(ftp.port, "2121");
    EXPECT_EQ(ftp.user, "bob");
    // The password is absent, not empty, so a caller can tell that it was never kept.
    EXPECT_FALSE(ftp.password.has_value());
    // SFTP goes back as its address, so the connect is SFTP again.
    const ConnectRequest ssh = historyRequest("::1", "me", 2222, true);
    // The brackets keep the colons of the IPv6 address apart from the one before the port.
    // Planning takes them off again, so the host below is "::1" and the port 2222 comes out of the
    // address.
    EXPECT_EQ(ssh.server, "sftp://[::1]:2222");
    const ConnectPlan p = planConnect(ssh, kDefaults).plan;
    EXPECT_TRUE(p.sftp);
    EXPECT_EQ(p.host, "::1");
    EXPECT_EQ(p.port, 2222);
}

// Connects a session as the window's connect does, without a window.
bool connectSession(Session& session, const TestFtpServer& server, int timeOffset)
{
    ConnectRequest r;
    r.server = server.host();
    r.port = QString::number(server.port());
    r.user = server.user();
    r.password = server.password();
    // The one helper serves both kinds of server: the test server's service picks the protocol,
    // since its bare host name has no scheme to do so.
    r.sftp = server.service() == INTERNET_SERVICE_SFTP;
    r.encryption = Encryption::PlainOnly;
    r.timeOffsetMinutes = timeOffset;
    r.siteName = server.name();
    const ConnectDecision d = planConnect(r, kDefaults);
    // A refused request returns before the session is touched, so there is no plan to begin with.
    if (d.refusal != Refusal::None)
        return false;
    // The plan goes in first, then the internet handle is opened, then the connection is made. If
    // opening fails, the && keeps connect from being called.
    session.begin(d.plan);
    Session::Opened opened;
    return session.openInternet() && session.connect(opened);
}

// Local and remote name the same sides in both directions; only the upload flag says which one is
// the source. The binary type matters because the contents are random bytes, which a text transfer
// could alter at line ends.
QueuedFile queued(const QString& name, const QString& local, const QString& remote, qint64 size, bool upload)
{
    QueuedFile f;
    f.name = name;
    f.local = local;
    f.remote = remote;
    f.size = size;
    f.upload = upload;
    f.type = FTP_TRANSFER_TYPE_BINARY;
    return f;
}

// Two sessions at once, one over FTP to pyftpdlib and one over SFTP to
// sshd: each has its own state and queue, and a download in one runs while
// an upload runs in the other, every byte arriving.
TEST(Sessions, TwoSessionsAtOnceEachWithItsOwnStateAndQueue)
{
    useSshTestHome();
    PyftpdlibServer ftp;
    SshdServer sshd;
    ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    ScriptedDialogs dialogs;
    // The default settings are shared by both sessions, so the old timeouts are kept for the last
    // line of the test to put back. The new ones are set before either session opens.
    const inet::Timeouts before = inet::defaultSettings().timeouts;
    inet::defaultSettings().timeouts = {5000, 5000, 5000};

    // 3,145,739 and 2,097,159 bytes: the odd 11 and 7 leave a short last block, so a lost tail
    // would show in the comparison.
    const QByteArray down = randomBytes(3 * 1024 * 1024 + 11);
    const QByteArray up = randomBytes(2 * 1024 * 1024 + 7);
    ASSERT_TRUE(ftp.putFile("/upload/down.bin", down));
    {
        // The inner block closes the file, and so flushes it, before the upload reads it.
        QFile f(local.filePath("up.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(up) == up.size());
    }
    {
        // Both sessions live in this block and are gone before the transferred files are compared.
        Session overFtp;
        Session overSsh;
        // The offsets 0 and 60 differ on purpose, so a value leaking from one session into the
        // other would show below.
        ASSERT_TRUE(connectSession(overFtp, ftp, 0)) << inet::lastFailure(overFtp.state().hOpen).text.toStdString();
        ASSERT_TRUE(connectSession(overSsh, sshd, 60)) << dialogs.texts().join(" | ").toStdString();

        // Each state is its own connect's.
        EXPECT_EQ(overFtp.state().Service, std::uint32_t(INTERNET_SERVICE_FTP));
        EXPECT_EQ(overSsh.state().Service, std::uint32_t(INTERNET_SERVICE_SFTP));
        EXPECT_EQ(overFtp.state().ServerPort, ftp.port());
        EXPECT_EQ(overSsh.state().ServerPort, sshd.port());
        EXPECT_EQ(overFtp.state().SiteName, "pyftpdlib");
        EXPECT_EQ(overSsh.state().SiteName, "sshd");
        EXPECT_EQ(overFtp.state().TimeOffsetMinutes, 0);
        EXPECT_EQ(overSsh.state().TimeOffsetMinutes, 60);
        EXPECT_NE(overFtp.state().hConnection, overSsh.state().hConnection);

        // Counts finished runs from both queues. The signals are connected before anything is
        // added, so no end can be missed.
        int ended = 0;
        for (Session* s : {&overFtp, &overSsh})
            QObject::connect(&s->transfers(), &TransferService::runEnded, &s->transfers(), [&ended](bool, bool) { ++ended; });
        overFtp.transfers().add({queued("down.bin", local.filePath("down.bin"), "/upload/down.bin", down.size(), false)});
        overSsh.transfers().add({queued("up.bin", local.filePath("up.bin"), "/upload/up.bin", up.size(), true)});
        // Both queues run at once, each on its own connections.
        EXPECT_TRUE(overFtp.transfers().busy());
        EXPECT_TRUE(overSsh.transfers().busy());
        const QDeadlineTimer deadline(60000);
        // The events must be pumped here for the runs to report back. The 60-second deadline turns
        // a stuck transfer into a failed count instead of a hang.
        while (ended < 2 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(ended, 2) << dialogs.texts().join(" | ").toStdString();

        // Each queue holds its own file alone.
        ASSERT_EQ(overFtp.transfers().runFiles().size(), 1u);
        ASSERT_EQ(overSsh.transfers().runFiles().size(), 1u);
        EXPECT_EQ(overFtp.transfers().runFiles()[0].name, "down.bin");
        EXPECT_EQ(overSsh.transfers().runFiles()[0].name, "up.bin");
        // The counter ignores the arguments of runEnded, so a run that ended with failures has to
        // be caught here.
        EXPECT_TRUE(overFtp.transfers().failures().empty());
        EXPECT_TRUE(overSsh.transfers().failures().empty());

        // Ending one session leaves the other connected.
        overFtp.end();
        EXPECT_FALSE(overFtp.connected());
        EXPECT_TRUE(overSsh.connected());
        EXPECT_EQ(overFtp.state().ServerName, ftp.host()) << "its details stay for a reconnect";
    }
    QFile got(local.filePath("down.bin"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(got.readAll() == down) << "the download differs";
    EXPECT_TRUE(sshd.fileBytes("/upload/up.bin") == up) << "the upload differs";
    inet::defaultSettings().timeouts = before;
}

}  // namespace
