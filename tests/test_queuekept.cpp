// The queue outlives the program: a program killed in the middle of its
// downloads leaves its queue behind, and the window's next connect to that
// server offers it; the files arrive whole.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <signal.h>

#include "app/ui/frmmain.h"
#include "sites/ui/frmconnect.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/queuefile.h"
#include "transfer/transferservice.h"

namespace {

// The value depends on the position and on the seed, so files differ from one another and a
// misplaced stretch shows. Without i / 251 the bytes would repeat every 256: with seed 1, index 0
// gives 7, and index 256 gives 8 instead of 7 again.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + seed * 7 + i / 251) & 0xff);
    return b;
}

// The child process and the window under test share the data folder: the child leaves its queue
// there, and the window looks for it there because SetUp makes it the profile folder.
class QueueKept : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(data.isValid() && local.isValid());
        FrmConnect::setProfileFolder(data.path());
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave the child running, so it is ended here
        // while the server and both folders still exist.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        ui::MainWindowTest::TearDown();
        // The setting is static and outlives the fixture, while the folder it names is deleted
        // with data.
        FrmConnect::setProfileFolder({});
    }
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
    // The child takes its arguments by position: profile folder, download folder, host, port,
    // user, password, then one remote=size per file, such as /kept/file0.bin=120000.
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
    const QString kept = queuefile::pathIn(data.path());
    QDeadlineTimer deadline(20000);
    // Both conditions matter: enough of the first file must be down, and the queue must already be
    // on the disk. At 40000 of 120000 bytes some 80000 remain, over two seconds at that rate, so a
    // 50 ms poll lands well before the end.
    while (!(QFileInfo(part).size() >= 40000 && QFile::exists(kept)) && !deadline.hasExpired())
        QTest::qWait(50);
    ASSERT_FALSE(deadline.hasExpired()) << "the child never got partly through its first file";
    // SIGKILL cannot be caught, so whatever is on the disk was saved during the run and not on the
    // way out.
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(5000));
    ASSERT_LT(QFileInfo(part).size(), sizes[0]) << "the first file had arrived before the kill";
    EXPECT_FALSE(QFile::exists(local.filePath("file2.bin")));

    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The raw text is searched before it is decoded, so the password would be found in whatever
    // field it stood.
    EXPECT_FALSE(text.contains(server.password().toUtf8())) << "the password was kept on the disk";
    // The file in motion is kept with the waiting ones, first.
    const std::optional<SavedQueue> saved = queuefile::decode(text);
    ASSERT_TRUE(saved) << text.toStdString();
    ASSERT_EQ(saved->files.size(), 3u);
    EXPECT_EQ(saved->files[0].remote, "/kept/file0.bin");
    f.close();

    ScriptedDialogs dialogs;
    // The answer is scripted before connecting, because the question comes up as a result of the
    // connect.
    dialogs.answer(Dialogs::Answer::Yes);
    connectWindow();
    ASSERT_TRUE(waitForTransfers(*window)) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(dialogs.texts().contains(QStringLiteral("3 files from the last session are waiting. Resume them?")))
        << dialogs.texts().join(" | ").toStdString();
    // Whole contents are compared, so a first file continued at the wrong offset would fail even
    // if its size were right.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readLocal(local.filePath(QStringLiteral("file%1.bin").arg(i))), pattern(sizes[i], i)) << i;
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_FALSE(QFile::exists(kept)) << "the queue's file stayed after the queue emptied";
    EXPECT_TRUE(window->log().text().contains(QStringLiteral("file0.bin"))) << "nothing was said of the resumed files";
}

TEST_F(QueueKept, NoForgetsTheKeptQueueAndAnotherServerIsNotOffered)
{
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
    // Only the user differs from the connection made below; host, port and service match.
    other.user = QStringLiteral("someone-else");
    ASSERT_TRUE(queuefile::write(kept, other));
    {
        // The block ends this ScriptedDialogs before the next one is made.
        ScriptedDialogs dialogs;
        connectWindow();
        // There is no event to wait for when nothing should be asked, so a fixed time is given for
        // the question to appear.
        QTest::qWait(300);
        EXPECT_FALSE(dialogs.texts().join(" ").contains("last session")) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(QFile::exists(kept));
    }

    // This replaces the other user's queue, which the first connect left in place.
    ASSERT_TRUE(queuefile::write(kept, q));
    ScriptedDialogs dialogs;
    dialogs.answer(Dialogs::Answer::No);
    connectWindow();
    QTest::qWait(300);
    EXPECT_TRUE(dialogs.texts().contains(QStringLiteral("1 files from the last session are waiting. Resume them?")))
        << dialogs.texts().join(" | ").toStdString();
    // Answering No deletes the kept queue, so it cannot be offered again, and no transfer starts.
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_FALSE(window->transfers().busy());
    EXPECT_FALSE(QFile::exists(f.local));
}

}  // namespace
