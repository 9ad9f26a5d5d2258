// The transfer queue over SFTP where no second connection logs in: a
// scripted server that takes one connection only, and one whose log-in asks
// a one-time code the transfer connection cannot answer. The run borrows the
// main connection, says so, and gives it back.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/filemoves.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "transfer/transferservice.h"

namespace {

// Reads the whole root listing over hConn and says whether name was in it. A find that yields no
// handle counts as "not there", so a caller can poll with this while the connection is still away.
bool lists(HINTERNET hConn, const QString& name)
{
    WIN32_FIND_DATA fd;
    const HINTERNET h = FtpFindFirstFileA(hConn, "/*.*", fd, 0, 0);
    bool found = false;
    if (h) {
        do
            found = found || fd.cFileName == name;
        while (InternetFindNextFileA(h, fd));
    }
    InternetCloseHandle(h);
    return found;
}

// A file that cannot be opened reads as empty, which fails the comparison with the non-empty
// payloads below.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CoreSftpQueue, TheRunBorrowsTheMainConnectionWhenNoSecondOneLogsIn)
{
    // In the second row "auth begins for" is expected twice, once for the main log-in and once for
    // the attempt at another, while "answers " appears once because only the main log-in has a
    // code to give.
    const struct {
        const char* mode;
        QStringList answers;  // what the user answered for the main connection
        // In the server's log: the line that shows a second connection
        // tried, how many times; and how many log-ins were answered.
        const char* tried;
        int triedTimes;
        int answered;
    } rows[] = {
        {"one", {}, "second connection closed", 1, 0},                  // one connection only
        {"kbdint-otp", {"secret", "123456"}, "auth begins for", 2, 1},  // a one-time code, never guessed
    };
    const inet::Timeouts before = inet::defaultSettings().timeouts;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        useSshTestHome();
        ScriptedSshServer server(r.mode);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        QTemporaryDir localDir;
        ASSERT_TRUE(localDir.isValid());
        // Neither size is a round number of KiB (2097157 and 716801 bytes), so a lost or repeated
        // tail shows in the byte comparison.
        const QByteArray big = randomBytes(2 * 1024 * 1024 + 5);
        const QByteArray up = randomBytes(700 * 1024 + 1);
        ASSERT_TRUE(server.putFile("/big.bin", big));
        QFile upFile(localDir.path() + "/up.bin");
        ASSERT_TRUE(upFile.open(QIODevice::WriteOnly) && upFile.write(up) == up.size());
        upFile.close();

        ConnectionState s;
        s.hOpen = InternetOpenA("Zephtra", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        inet::SshLogin login;
        // With the agent off and a key path that does not exist, the log-in rests on the password
        // and the prepared answers, whatever keys the machine has.
        login.useAgent = false;
        login.keyFiles = {"/nonexistent"};
        login.answers = r.answers;
        s.hConnection = inet::connectSftp(s.hOpen, server.host(), server.port(), server.user(), server.password(), login);
        ASSERT_NE(s.hConnection, 0u) << inet::lastFailure(s.hOpen).text.toStdString();
        s.Service = INTERNET_SERVICE_SFTP;
        // The service is handed only this state, so it repeats what the main log-in used. The
        // prepared answers are not copied into it.
        s.AcceptedHostKey = inet::sshOutcomeOf(s.hConnection).fingerprint;
        s.KeyFile = "/nonexistent";
        s.ServerName = server.host();
        s.ServerPort = server.port();
        s.UserName = server.user();
        s.Password = server.password();
        s.TransferType = FTP_TRANSFER_TYPE_BINARY;
        s.RemoteDir = "/";
        s.LocalDir = localDir.path() + "/";

        ScriptedDialogs dialogs;
        // Declared outside the block below because the slot writes to it by reference and the
        // checks read it after the service is gone.
        QStringList logLines;
        {
            // The inner block ends the service's life before the handles in s are closed and s is
            // reset.
            TransferService service(s, {.transfersAtOnce = 1, .verify = false});
            QObject::connect(&service, &TransferService::logged, &service, [&](const TransferService::LogLines& lines) {
                for (const auto& l : lines)
                    logLines << l.first;
            });
            bool ended = false;
            QObject::connect(&service, &TransferService::runEnded, &service, [&](bool, bool) { ended = true; });
            QueuedFile d;
            d.name = "big.bin";
            d.local = localDir.path() + "/big.bin";
            d.remote = "/big.bin";
            d.size = big.size();
            d.type = FTP_TRANSFER_TYPE_BINARY;
            // The copy carries the binary type over; direction, name, paths and size are then
            // replaced.
            QueuedFile u = d;
            u.upload = true;
            u.name = "up.bin";
            u.local = localDir.path() + "/up.bin";
            u.remote = "/up.bin";
            u.size = up.size();
            service.add({d, u});
            // Processing events lets signals queued for this thread reach the slots; the loop ends
            // on runEnded or after 30 seconds.
            for (QDeadlineTimer deadline(30000); !ended && !deadline.hasExpired();)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_TRUE(ended) << dialogs.texts().join('\n').toStdString();
            // The connection comes back to this thread once the run has ended.
            for (QDeadlineTimer back(5000); !back.hasExpired() && !lists(s.hConnection, "up.bin");)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Shut down while s and both of its handles are still valid.
            service.shutdown(5000);
        }

        // The whole list is compared, so an extra question or error box fails the test too.
        EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
        EXPECT_FALSE(logLines.filter("use the main connection").isEmpty()) << logLines.join('\n').toStdString();
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
        EXPECT_TRUE(readFile(localDir.path() + "/big.bin") == big);
        EXPECT_TRUE(readFile(server.root() + "/up.bin") == up);
        EXPECT_EQ(server.log().count(r.tried), r.triedTimes) << server.log().toStdString();
        EXPECT_EQ(server.log().count("answers "), r.answered) << server.log().toStdString();
        // The main connection serves this side again.
        EXPECT_TRUE(lists(s.hConnection, "up.bin")) << inet::lastFailure(s.hConnection).text.toStdString();
        // Cast to int so that a failure prints a readable number for the enum.
        EXPECT_EQ(int(inet::lastFailure(s.hConnection).cause), int(inet::Cause::None));
        InternetCloseHandle(s.hConnection);
        InternetCloseHandle(s.hOpen);
        s = ConnectionState();
    }
    // The defaults are shared by the whole process, so later tests would otherwise run with these
    // shorter-lived values.
    inet::defaultSettings().timeouts = before;
}

}  // namespace
