// The queue outlives the program: a program killed in the middle of its
// downloads leaves its queue behind, and the window's next connect to that
// server offers it; the files arrive whole.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <signal.h>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "platform/userfolders.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "sites/ui/frmconnect.h"
#include "support/filetree.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"
#include "transfer/partfile.h"
#include "transfer/queuefile.h"
#include "transfer/transferservice.h"

namespace {

// Fills n bytes from the position and the seed, so a wrong offset, length or file shows in a
// comparison. With seed 0, byte 0 is 0 and byte 1 is 131. Without the i / 251 term byte 256 would
// be 0 again and the content would repeat every 256 bytes; with it byte 256 is 1. The products are
// plain int, so n has to stay far below the 16 million or so where i * 131 overflows.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + seed * 7 + i / 251) & 0xff);
    return b;
}

// A run on a transfer service of its own (with `atOnce` transfer
// connections), begun by `start`, until it ends (true) or `ms` passes; its
// log lines are added to `log`.
bool runService(const ConnectionState& session, const std::function<void(TransferService&)>& start, QStringList& log,
                int ms, int atOnce = 1)
{
    // The service lives only inside this call, so nothing of it is left over for the next run;
    // checksums or other checking after the transfer is switched off through verify.
    TransferService service(session, {.transfersAtOnce = atOnce, .verify = false});
    bool ended = false;
    // Both handlers are connected before start is called, so a run that logs or ends while still
    // inside start is noticed. They hold references to locals and to the caller's log, and the
    // service as context object ties the connections to its lifetime.
    QObject::connect(&service, &TransferService::runEnded, &service, [&](bool, bool) { ended = true; });
    QObject::connect(&service, &TransferService::logged, &service, [&](const TransferService::LogLines& lines) {
        for (const auto& l : lines)
            log << l.first;
    });
    start(service);
    // Waiting with qWait keeps the event loop turning, which the service's signals and timers may
    // need; a plain sleep would block them. The flag is looked at about every 20 ms, and a run
    // that never ends leaves the loop through the deadline with ended still false.
    for (QDeadlineTimer until(ms); !ended && !until.hasExpired();)
        QTest::qWait(20);
    // Reached after a timeout as well as after a normal end, so the service is told to stop before
    // it goes out of scope in both cases.
    service.shutdown(5000);
    return ended;
}

// Runs the main window against a real FTP server, with the profile folder moved to a temporary
// one. The child process is given that same folder, so the queue it leaves behind is the one the
// window finds when it connects. Downloads go to a second temporary folder, which both sides share
// too.
class QueueKept : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(data.isValid() && local.isValid());
        // The override is global to the program. The tests put their queue in this folder after
        // the window exists and before connectWindow, which is early enough because the queue is
        // looked up at the connect.
        userfolders::setProfileFolder(data.path());
    }
    void TearDown() override
    {
        // An ASSERT that fails midway leaves the test body at once, possibly with the child still
        // downloading. It is ended here, before the temporary folders it writes to are removed
        // with the fixture.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        ui::MainWindowTest::TearDown();
        // Clears the override, so that later tests in the same program do not go on using a folder
        // that is about to be deleted.
        userfolders::setProfileFolder({});
    }
    // Connects the way a user would, through the window's own fields and button, because the offer
    // of a kept queue belongs to that path. Any ScriptedDialogs must exist before the call, and
    // callers wait afterwards for the transfers or for a short while.
    void connectWindow()
    {
        window->txtserver->setText(server.host());
        window->txtport->setText(QString::number(server.port()));
        window->txtuser->setText(server.user());
        window->txtpass->setText(server.password());
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }

    PyftpdlibServer server;
    QTemporaryDir data, local;
    QProcess child;
};

TEST_F(QueueKept, KilledMidRunAndResumedAtTheNextConnect)
{
    const int sizes[] = {120000, 70000, 90000};
    // The child reads its arguments by position: profile folder, download folder, host, port,
    // user, password, then what to fetch. Here each file is given as path=size, for instance
    // /kept/file0.bin=120000.
    QStringList args{data.path(), local.path(), server.host(), QString::number(server.port()), server.user(),
                     server.password()};
    for (int i = 0; i < 3; ++i) {
        const QString remote = QStringLiteral("/kept/file%1.bin").arg(i);
        ASSERT_TRUE(server.putFile(remote, pattern(sizes[i], i)));
        args << remote + QLatin1Char('=') + QString::number(sizes[i]);
    }
    child.start(QStringLiteral(QUEUE_CHILD), args);
    ASSERT_TRUE(child.waitForStarted(5000));

    // Killed once the first file is partly down (32 KiB/s: about 4 s for it).
    const QString part = local.filePath("file0.bin.part");
    // Worked out from the folder the child was given, so the test watches the very file the child
    // writes.
    const QString kept = queuefile::pathIn(data.path());
    QDeadlineTimer deadline(20000);
    // Both conditions must hold before the kill: enough of the first file on the disk to have
    // something to resume, and a queue file already written. With 40000 of 120000 bytes as the
    // mark, some 80000 are still to come, which leaves time for the signal. A new QFileInfo on
    // each round reads the size afresh.
    while (!(QFileInfo(part).size() >= 40000 && QFile::exists(kept)) && !deadline.hasExpired())
        QTest::qWait(50);
    ASSERT_FALSE(deadline.hasExpired()) << "the child never got partly through its first file";
    // SIGKILL cannot be caught, so the child gets no chance to save anything on its way out;
    // whatever is found below was written while it ran. The wait that follows makes sure it is
    // gone before its files are read.
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(5000));
    ASSERT_LT(QFileInfo(part).size(), sizes[0]) << "the first file had arrived before the kill";
    EXPECT_FALSE(QFile::exists(local.filePath("file2.bin")));

    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains(server.password().toUtf8())) << "the password was kept on the disk";
    // The file in motion is kept with the waiting ones, first.
    const std::optional<SavedQueue> saved = queuefile::decode(text);
    ASSERT_TRUE(saved) << text.toStdString();
    // All three are still listed although the first had begun, so taking a file for transfer does
    // not drop it from what is kept.
    ASSERT_EQ(saved->files.size(), 3u);
    EXPECT_EQ(saved->files[0].remote, "/kept/file0.bin");
    f.close();

    ScriptedDialogs dialogs;
    dialogs.answer(Dialogs::Answer::Yes);
    connectWindow();
    ASSERT_TRUE(waitForTransfers(*window)) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(dialogs.texts().contains(
        QStringLiteral("3 files from the last session are waiting (on 127.0.0.1, from /kept to %1):\r\n"
                       "file0.bin\r\nfile1.bin\r\nfile2.bin\r\n\r\nResume them?")
            .arg(local.path())))
        << dialogs.texts().join(" | ").toStdString();
    // The first file is made of bytes from two sessions. As every byte depends on its position, a
    // resume from the wrong offset would show here even if the length came out right.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readLocal(local.filePath(QStringLiteral("file%1.bin").arg(i))), pattern(sizes[i], i)) << i;
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_FALSE(QFile::exists(kept)) << "the queue's file stayed after the queue emptied";
    EXPECT_TRUE(window->log().text().contains(QStringLiteral("file0.bin"))) << "nothing was said of the resumed files";
}

TEST_F(QueueKept, NoForgetsTheKeptQueueAndAnotherServerIsNotOffered)
{
    // No remote or local folder is set in this queue, yet the question further down names / and
    // the local folder, which are the parents of the one file's two paths.
    SavedQueue q;
    q.host = server.host();
    q.port = server.port();
    q.user = server.user();
    q.service = INTERNET_SERVICE_FTP;
    QueuedFile f;
    f.name = QStringLiteral("a.bin");
    f.local = local.filePath("a.bin");
    f.remote = QStringLiteral("/a.bin");
    f.type = FTP_TRANSFER_TYPE_BINARY;
    q.files = {f};
    const QString kept = queuefile::pathIn(data.path());

    // Another user on the same server: not offered, left for later.
    SavedQueue other = q;
    // Only the user differs from q; host, port and service are the same, so this shows that the
    // user counts in deciding whether a queue belongs to the connection.
    other.user = QStringLiteral("someone-else");
    ASSERT_TRUE(queuefile::write(kept, other));
    {
        ScriptedDialogs dialogs;
        connectWindow();
        // There is no event to wait for when a question is not asked, so the test gives it a fixed
        // time to appear. The inner scope ends this set of dialogs before the next one is
        // installed.
        QTest::qWait(300);
        EXPECT_FALSE(dialogs.texts().join(" ").contains("last session")) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(QFile::exists(kept));
    }

    // Overwrites the other user's queue with one that does match, so the second connect of the
    // same window is offered it.
    ASSERT_TRUE(queuefile::write(kept, q));
    ScriptedDialogs dialogs;
    dialogs.answer(Dialogs::Answer::No);
    connectWindow();
    QTest::qWait(300);
    EXPECT_TRUE(dialogs.texts().contains(
        QStringLiteral("1 file from the last session is waiting (on 127.0.0.1, from / to %1):\r\na.bin\r\n\r\n"
                       "Resume them?")
            .arg(local.path())))
        << dialogs.texts().join(" | ").toStdString();
    // Declining removes the queue file, while the mismatch above left it alone. The two checks
    // after it make sure that No also started no transfer.
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_FALSE(window->transfers().busy());
    EXPECT_FALSE(QFile::exists(f.local));
}

// Anyone who can write queue.txt could name any path in it: entries outside
// the run's folders, or through a link, are dropped with a log line; the
// question names the rest with No as its default; a link put at queue.txt
// is removed before the queue is written, never written through.
TEST_F(QueueKept, CraftedEntriesAreRefusedAndALinkAtTheFileIsReplaced)
{
    // The run's folder is a subfolder of the temporary one, so paths beside it, such as
    // local/bashrc and local/outside, lie outside the run but can still be checked and are cleaned
    // up with the rest.
    const QString dl = local.filePath("dl");
    const QString outside = local.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(dl) && QDir().mkpath(outside));
    ASSERT_TRUE(writeLocal(outside + "/secret", "keep me"));
    ASSERT_TRUE(QFile::link(outside, dl + "/linked"));
    ASSERT_TRUE(QFile::link(outside + "/secret", dl + "/up-link"));
    ASSERT_TRUE(writeLocal(dl + "/up.txt", "up"));
    ASSERT_TRUE(server.putFile("/pub/a.bin", "aaaa"));

    SavedQueue q;
    q.host = server.host();
    q.port = server.port();
    q.user = server.user();
    q.service = INTERNET_SERVICE_FTP;
    q.remoteFolder = QStringLiteral("/pub");
    q.localFolder = dl;
    // Appends one entry to q and takes its name from the last part of the local path, so
    // dl/linked/secret is named secret. All entries must be added before q is written below. Of
    // the seven, the first and the last are expected to survive.
    const auto entry = [&](bool upload, const QString& localPath, const QString& remote) {
        QueuedFile f;
        f.upload = upload;
        f.name = QFileInfo(localPath).fileName();
        f.local = localPath;
        f.remote = remote;
        f.size = 4;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        q.files.push_back(f);
    };
    entry(false, dl + "/a.bin", "/pub/a.bin");                   // kept
    entry(false, local.filePath("bashrc"), "/pub/a.bin");        // outside the folder
    entry(false, dl + "/../bashrc", "/pub/a.bin");               // out through ".."
    entry(false, dl + "/linked/secret", "/pub/a.bin");           // through a link
    entry(true, dl + "/up-link", "/pub/up-link");                // a link as the source
    entry(true, dl + "/up.txt", "/etc/up.txt");                  // a target outside /pub
    entry(true, dl + "/up.txt", "/pub/up.txt");                  // kept
    // The file itself is a link, to a file of the user's.
    const QString kept = queuefile::pathIn(data.path());
    const QString victim = outside + "/victim.txt";
    // The queue is written to the victim first and the link made afterwards. Reading through the
    // link therefore yields a valid queue, and the question is asked; the bytes saved here show
    // later whether anything was written back through it.
    ASSERT_TRUE(queuefile::write(victim, q));
    const QByteArray victimBytes = readLocal(victim);
    ASSERT_TRUE(QFile::link(victim, kept));

    ScriptedDialogs dialogs;
    dialogs.answer(Dialogs::Answer::Yes);
    connectWindow();
    ASSERT_TRUE(waitForTransfers(*window)) << dialogs.texts().join(" | ").toStdString();
    // Other dialogs may come up during the run, so the question is searched for by its text. The
    // whole call is needed, not just the text, to see which answer was the default.
    const auto asked = std::find_if(dialogs.calls().begin(), dialogs.calls().end(),
                                    [](const ScriptedDialogs::Call& c) { return c.text.contains("last session"); });
    ASSERT_NE(asked, dialogs.calls().end()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(asked->text, QStringLiteral("2 files from the last session are waiting (on 127.0.0.1, from /pub to %1):"
                                          "\r\na.bin\r\nup.txt\r\n\r\nResume them?")
                               .arg(dl));
    EXPECT_EQ(asked->byDefault, Dialogs::Answer::No);
    const QString log = window->log().text();
    // Each refused entry has its own reason in the log: five lines for the five entries dropped,
    // and a sixth for the link found in place of the queue file.
    for (const QString& line :
         {" > Not resumed from the last session: " + local.filePath("bashrc") + " from /pub/a.bin (not a plain name "
              "inside " + dl + ").",
          " > Not resumed from the last session: " + dl + "/../bashrc from /pub/a.bin (not a plain name inside " + dl +
              ").",
          " > Not resumed from the last session: " + dl + "/linked/secret from /pub/a.bin (" + dl +
              "/linked on the way is a symbolic link).",
          " > Not resumed from the last session: " + dl + "/up-link (a symbolic link).",
          " > Not resumed from the last session: " + dl + "/up.txt (its target is not a plain name inside /pub).",
          " > A symbolic link at " + kept + " was removed; the queue is kept in a file of its own there."})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(readLocal(dl + "/a.bin"), "aaaa");
    EXPECT_EQ(server.fileBytes("/pub/up.txt"), "up");
    // Covers two of the entries at once, since dl/../bashrc and local/bashrc are the same file.
    EXPECT_FALSE(QFile::exists(local.filePath("bashrc")));
    EXPECT_EQ(readLocal(outside + "/secret"), "keep me");
    EXPECT_FALSE(server.existsAt("/pub/up-link"));
    EXPECT_EQ(readLocal(victim), victimBytes) << "the queue was written through the link";
    // True both when a plain file has taken the link's place and when nothing is there any more,
    // as after a queue that has run empty.
    EXPECT_FALSE(QFileInfo(kept).isSymLink());
}

// A .part that its meta and length say is whole, for the unchanged remote
// file, is put in place without fetching it again; one marked failed, or
// written for another version of the file, is fetched again whole.
TEST(WholePart, PutInPlaceUnlessMarkedFailedOrTheRemoteFileChanged)
{
    PyftpdlibServer server;
    // The server's own record of transfers is what later tells a file that was fetched from one
    // that was only put in place.
    server.logTransfers(true);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QTemporaryDir local;
    const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const struct Row {
        const char* name;
        const char* failed;   // the mark, or nullptr
        // An offset of 1 makes the meta claim a remote time one second later than the server's,
        // which is enough to count as another version.
        int metaSecondsOff;   // the meta's time against the server's
        bool fetched;
    } rows[] = {
        {"whole.bin", nullptr, 0, false},
        {"checksum.bin", "checksum", 0, true},
        {"changed.bin", nullptr, 1, true},
    };
    std::vector<QueuedFile> files;
    for (const Row& r : rows) {
        // The seed is the length of the name, 9, 12 and 11 for the three rows, so the contents
        // differ from file to file.
        const QByteArray bytes = pattern(70000, int(qstrlen(r.name)));
        ASSERT_TRUE(server.putFile(QStringLiteral("/") + r.name, bytes, when));
        transfer::PartFile part(local.filePath(r.name));
        ASSERT_TRUE(part.open(0, std::uint64_t(bytes.size()), when.addSecs(r.metaSecondsOff)));
        // What the earlier download wrote is told apart from the server's.
        QByteArray kept = bytes;
        // One inverted byte marks the local copy while its length stays right. For whole.bin the
        // first byte is 9 * 7 = 63, or 0x3f, and becomes 0xc0; finding 0xc0 at the end means the
        // .part was used, 0x3f that the server's bytes were fetched.
        kept[0] = char(~kept[0]);
        ASSERT_EQ(part.device().write(kept), kept.size());
        if (r.failed)
            ASSERT_TRUE(part.markFailed(r.failed));
        // Leaves the .part and its meta on the disk when the object goes out of scope, so the
        // service finds them as an interrupted program would have left them.
        part.keep();
        QueuedFile f;
        f.name = r.name;
        f.local = local.filePath(r.name);
        f.remote = QStringLiteral("/") + r.name;
        f.size = bytes.size();
        f.type = FTP_TRANSFER_TYPE_BINARY;
        files.push_back(f);
    }
    ConnectionState state;
    useServer(server, state);
    ScriptedDialogs dialogs;
    QStringList logLines;
    EXPECT_TRUE(runService(state, [&](TransferService& service) { service.add(files); }, logLines, 30000));
    // Compares the whole list, so a question about resuming or overwriting would fail the test as
    // well.
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    QStringList fetched;
    for (const auto& t : server.transfers())
        fetched << t.path;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString target = local.filePath(r.name);
        QByteArray want = server.fileBytes(QStringLiteral("/") + r.name);
        // Repeats the inversion on the server's bytes to get the content expected of a file that
        // was not downloaded again.
        if (!r.fetched)
            want[0] = char(~want[0]);
        EXPECT_EQ(readLocal(target), want);
        EXPECT_EQ(fetched.contains(QStringLiteral("/") + r.name), r.fetched) << fetched.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(target + ".part"));
        EXPECT_FALSE(QFile::exists(target + ".part.meta"));
        // Holds for all three rows: the file put in place from its .part must carry the remote
        // time just as the fetched ones do.
        EXPECT_EQ(QFileInfo(target).lastModified().toUTC(), when);
    }
    EXPECT_TRUE(logLines.contains(" > Already whole in " + local.filePath("whole.bin") +
                                  ".part, unchanged on the server: put in place without downloading it again."))
        << logLines.join('\n').toStdString();
}

// A folder of 300 small files downloaded by a child program on four
// connections, ended after about 100 have arrived (killed, or closed as
// the window is closed); the kept queue resumed here. Files that had
// arrived whole wait in their commit group for their rename: they must be
// kept with the queue until they are under their names.
struct EndedFolderRun : ::testing::TestWithParam<std::tuple<FtpServerKind, int>> {
    void SetUp() override
    {
        // The ssh test home is set up before the server object is made, and the test body later
        // passes the same home to the child for its SFTP connection.
        if (std::get<0>(GetParam()) == FtpServerKind::Sshd) {
            useSshTestHome();
            server = std::make_unique<SshdServer>();
        } else {
            server = std::make_unique<PyftpdlibServer>();
        }
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(data.isValid() && local.isValid());
        tree.files = 300;
        tree.folders = 6;
        tree.minSize = 500;
        tree.maxSize = 3000;
        // A fixed seed gives the same tree on each run, and the digest compared at the end is
        // taken from this same object.
        tree.seed = 32;
        ASSERT_TRUE(tree.forEach([&](const QString& rel, const QByteArray& bytes) {
            return server->putFile(QStringLiteral("/tree/") + rel, bytes, kTreeTime);
        }));
    }
    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
    }
    // Files of the tree here, whole or as their .part.
    int arrivedOrMoving() const
    {
        int n = 0;
        for (QDirIterator it(local.filePath("tree"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            n += it.next().endsWith(".part.meta") ? 0 : 1;
        return n;
    }
    // Lists only names that end in .part, so the .part.meta files are not among them. It walks the
    // whole download folder, not just the tree.
    QStringList parts() const
    {
        QStringList found;
        for (QDirIterator it(local.path(), {"*.part"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found << it.next();
        return found;
    }

    static inline const QDateTime kTreeTime{QDate(2023, 4, 5), QTime(6, 7, 8), Qt::UTC};
    std::unique_ptr<TestFtpServer> server;
    RandomTree tree;
    QTemporaryDir data, local;
    QProcess child;
};

TEST_P(EndedFolderRun, EveryFileThatArrivedIsKeptAndTheResumeCompletesTheFolder)
{
    const bool sftp = std::get<0>(GetParam()) == FtpServerKind::Sshd;
    const int endWith = std::get<1>(GetParam());
    // Same positions as for single files, but a folder: argument makes the child walk the folder
    // itself. Its four connections are the reason for the limit of four .part files checked after
    // a close.
    QStringList args{data.path(), local.path(), server->host(), QString::number(server->port()), server->user(),
                     server->password(), QStringLiteral("folder:/tree"), QStringLiteral("--connections=4"),
                     QStringLiteral("--rate=96")};
    if (sftp)
        args << QStringLiteral("--sftp=") + sshTestHome();
    child.start(QStringLiteral(QUEUE_CHILD), args);
    ASSERT_TRUE(child.waitForStarted(5000));
    QDeadlineTimer deadline(30000);
    // Also stops when the child ends by itself, so a child that fails early is reported at once
    // with its error output instead of after the full deadline.
    while (arrivedOrMoving() < 100 && !deadline.hasExpired() && child.state() == QProcess::Running)
        QTest::qWait(10);
    ASSERT_GE(arrivedOrMoving(), 100) << "the child never got a third through: "
                                      << child.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(child.processId()), endWith), 0);
    // For SIGTERM this wait is also the time the child has to put arrived files in place and save
    // its queue; after SIGKILL it only waits for the process to be gone.
    ASSERT_TRUE(child.waitForFinished(10000));
    const QString kept = queuefile::pathIn(data.path());
    ASSERT_TRUE(QFile::exists(kept)) << "no queue was kept";
    if (endWith == SIGTERM) {
        // Closed: what had arrived is under its name; only the files in
        // motion, one a connection, stay as their .part.
        EXPECT_LE(parts().size(), 4) << parts().join(' ').toStdString();
    }

    ConnectionState state;
    useServer(*server, state);
    // The timeouts are defaults shared by the whole program, so the old values are put back as
    // soon as the run is over, before the checks that follow.
    const inet::Timeouts before = inet::defaultSettings().timeouts;
    inet::defaultSettings().timeouts = {5000, 5000, 5000};
    ScriptedDialogs dialogs;
    dialogs.answer(Dialogs::Answer::Yes);
    // Records each question about an existing target. The list is only required to be empty after
    // a close.
    ScriptedOverwrite overwrite;
    QStringList logLines;
    EXPECT_TRUE(runService(
        state,
        [&](TransferService& service) {
            // The service has to know the folder before it can offer what is saved there.
            // Accepting the offer, with the Yes scripted above, is what begins the run that
            // runService waits for.
            service.keepQueueIn(data.path());
            EXPECT_GT(service.offerSaved(), 0) << dialogs.texts().join(" | ").toStdString();
        },
        logLines, 60000, 4));
    inet::defaultSettings().timeouts = before;
    // An empty string means no difference, so the comparison with QString() covers the whole tree,
    // and on failure the text says what differs.
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(local.filePath("tree"))), QString())
        << dialogs.texts().join(" | ").toStdString() << "\n" << logLines.join("\n").toStdString();
    EXPECT_TRUE(parts().isEmpty()) << parts().join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(kept));
    // Resumed files keep the time their listing gave, as the others do.
    tree.forEach([&](const QString& rel, const QByteArray&) {
        EXPECT_EQ(QFileInfo(local.filePath("tree/" + rel)).lastModified().toUTC(), kTreeTime) << rel.toStdString();
        return true;
    });
    // Closed: the queue kept no file that was already under its name.
    if (endWith == SIGTERM)
        EXPECT_TRUE(overwrite.asked.empty()) << overwrite.asked.front().targetPath.toStdString();
}

// Two servers times two signals give four cases.
INSTANTIATE_TEST_SUITE_P(Servers, EndedFolderRun,
                         ::testing::Combine(::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Sshd),
                                            ::testing::Values(SIGKILL, SIGTERM)),
                         [](const auto& info) {
                             // Builds names such as sshdKilled or pyftpdlibClosed. GoogleTest
                             // needs them unique and made of letters, digits and underscores, so
                             // the raw parameter values are not used.
                             return std::string(std::get<0>(info.param) == FtpServerKind::Sshd ? "sshd" : "pyftpdlib") +
                                    (std::get<1>(info.param) == SIGKILL ? "Killed" : "Closed");
                         });

}  // namespace
