// The transfer engine on its own: files and whole folders go down and up
// through the queue's service and its worker thread against a real server,
// with no window in the program. What a window would show arrives as the
// service's signals.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "support/filetree.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "transfer/transferservice.h"

namespace {

// Gives the same bytes for the same size and seed. The i >> 9 term shifts the pattern every 512
// bytes, so neighbouring blocks differ and a misplaced one shows: with seed 1, byte 0 is 7 and
// byte 512 is 8. The pattern repeats after 128 KiB. The product stays within int up to about 16
// million bytes.
QByteArray patterned(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return b;
}

// Opening with WriteOnly empties an existing file first, so this also serves to replace one. True
// means the file opened and took every byte; f closes as it goes out of scope.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing file and an empty one look the same here, so a test that needs to know a file is
// absent has to ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a window following the service would have been told.
struct Seen {
    // Counts only the filesQueued signals that announce a new run.
    int runsQueued = 0;
    std::vector<int> started;         // file numbers, in order
    std::vector<std::uint64_t> skipped;
    QStringList logLines;
    int figures = 0;
    int expanded = 0;                 // folders whose files took their place
    std::vector<bool> stopped;        // runStopped(finished)
    // Set by the runEnded slot and polled by run(), which stops waiting on it.
    bool ended = false;
    bool endedDownloads = false, endedUploads = false;
};

// Each test gets its own server, local folder, state and service. SetUp points the state at the
// started server and connects the signals; a test then calls run() and checks the files on both
// sides, the boxes and what was gathered in seen.
class CoreTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        ASSERT_TRUE(local.isValid());
        // Taken before the next line overwrites the process-wide defaults, so that TearDown can
        // put them back.
        before = inet::defaultSettings().timeouts;
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        useServer(server, state);
        state.SiteName = QStringLiteral("core test");
        follow();
    }
    void TearDown() override
    {
        // The service works on state, so it is shut down before state is cleared.
        service.shutdown(5000);
        inet::defaultSettings().timeouts = before;
        state = ConnectionState();
    }

    // Called once per test. The slots reach seen through this, so they keep working when run()
    // assigns a fresh record to it.
    void follow()
    {
        QObject::connect(&service, &TransferService::filesQueued, &service,
                         [this](const std::vector<QueuedFile>&, bool newRun, const std::vector<QueuedFile>&) {
                             seen.runsQueued += newRun ? 1 : 0;
                         });
        QObject::connect(&service, &TransferService::fileStarted, &service,
                         [this](const QueuedFile&, int number) { seen.started.push_back(number); });
        // Files reported here may never come through fileStarted, so the two lists have to be read
        // together to account for a run.
        QObject::connect(&service, &TransferService::fileSkippedOver, &service,
                         [this](std::uint64_t id) { seen.skipped.push_back(id); });
        QObject::connect(&service, &TransferService::logged, &service, [this](const TransferService::LogLines& lines) {
            for (const auto& l : lines)
                seen.logLines << l.first;
        });
        QObject::connect(&service, &TransferService::figuresReported, &service,
                         [this](const TransferFigures&) { ++seen.figures; });
        QObject::connect(&service, &TransferService::folderExpanded, &service,
                         [this](const std::vector<QueuedFile>&, const std::vector<QueuedFile>&) { ++seen.expanded; });
        QObject::connect(&service, &TransferService::runStopped, &service,
                         [this](bool finished) { seen.stopped.push_back(finished); });
        QObject::connect(&service, &TransferService::runEnded, &service, [this](bool downloads, bool uploads) {
            seen.ended = true;
            seen.endedDownloads = downloads;
            seen.endedUploads = uploads;
        });
    }

    // Queues the files and runs the event loop until the run's end is told.
    bool run(std::vector<QueuedFile> files)
    {
        // Cleared before the files are added, so the counts belong to this run alone and an ended
        // flag left by an earlier run cannot end the wait at once.
        seen = Seen();
        service.add(std::move(files));
        // A run that hangs makes this return false after 60 seconds, and the caller's ASSERT_TRUE
        // then ends the test.
        const QDeadlineTimer deadline(60000);
        while (!seen.ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return seen.ended;
    }

    // Leaves folder, approved and preview at their defaults; tests that need them set them on the
    // result.
    QueuedFile file(bool upload, const QString& name, const QString& localPath, const QString& remote, qint64 size)
    {
        QueuedFile f;
        f.upload = upload;
        f.name = name;
        f.local = localPath;
        f.remote = remote;
        f.size = size;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        return f;
    }

    // The name is the last part of the local path, "tree" for ".../tree". It is taken from the
    // text alone, so the folder need not exist yet, as with a download. The size is given as 0.
    QueuedFile folder(bool upload, const QString& localPath, const QString& remote)
    {
        QueuedFile f = file(upload, QFileInfo(localPath).fileName(), localPath, remote, 0);
        f.folder = true;
        return f;
    }

    // The text of every box shown so far, for failure messages.
    QString said() const { return dialogs.texts().join(QStringLiteral(" | ")); }

    PyftpdlibServer server;
    QTemporaryDir local;
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    inet::Timeouts before;
    ConnectionState state;  // of the session the queue belongs to
    // Declared after state because it is built from it: members are constructed in order of
    // declaration and destroyed in reverse.
    TransferService service{state, {.transfersAtOnce = 1, .verify = false}};
    Seen seen;
};

TEST_F(CoreTransfer, DownloadsAndUploadsFilesThroughTheWorker)
{
    const QByteArray down = patterned(700 * 1024 + 3, 1);  // several of the worker's pieces
    // A different seed and size from the download, so mixing up the two files would fail the
    // comparisons.
    const QByteArray up = patterned(300 * 1024 + 17, 2);
    ASSERT_TRUE(server.putFile("/pub/down.bin", down));
    ASSERT_TRUE(writeFile(local.filePath("up.bin"), up));

    ASSERT_TRUE(run({file(false, "down.bin", local.filePath("down.bin"), "/pub/down.bin", down.size()),
                     file(true, "up.bin", local.filePath("up.bin"), "/upload/up.bin", up.size())}))
        << "the run did not end; said: " << said().toStdString();

    EXPECT_EQ(readFile(local.filePath("down.bin")), down);
    EXPECT_EQ(server.fileBytes("/upload/up.bin"), up);
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    // What a window would show: one run, both files in order, figures,
    // the log, and a finished run whose view may close.
    EXPECT_EQ(seen.runsQueued, 1);
    std::vector<int> numbers = seen.started;
    // A file may be told as skipped over instead of started, so each skipped one adds a 0 to the
    // count. Started {1, 2} gives two entries, and so does started {2} with one skipped, which
    // becomes {2, 0}. Either way the last file started is number 2.
    numbers.insert(numbers.end(), seen.skipped.size(), 0);
    EXPECT_EQ(numbers.size(), 2u);
    if (!seen.started.empty())
        EXPECT_EQ(seen.started.back(), 2);
    EXPECT_GT(seen.figures, 0);
    EXPECT_FALSE(seen.logLines.isEmpty());
    // Exactly one stop, told as finished.
    EXPECT_EQ(seen.stopped, std::vector<bool>{true});
    // The run held one file each way, so both flags are expected.
    EXPECT_TRUE(seen.endedDownloads);
    EXPECT_TRUE(seen.endedUploads);
}

// A remote file that cannot be opened stops the run: said through the
// scripted boxes, nothing replaced, the files after it left for Start.
TEST_F(CoreTransfer, AFileThatCannotBeOpenedStopsTheRunAndReplacesNothing)
{
    // Recognisable old content: emptying or replacing the local file before the remote one is
    // known to open would lose it.
    const QByteArray kept("what was here before");
    ASSERT_TRUE(writeFile(local.filePath("missing.bin"), kept));
    ASSERT_TRUE(server.putFile("/pub/there.bin", "there"));

    ASSERT_TRUE(run({file(false, "missing.bin", local.filePath("missing.bin"), "/pub/missing.bin", 10),
                     file(false, "there.bin", local.filePath("there.bin"), "/pub/there.bin", 5)}));

    EXPECT_EQ(readFile(local.filePath("missing.bin")), kept);
    EXPECT_FALSE(QFile::exists(local.filePath("there.bin")));
    // Ends the test here unless there is exactly one box, since the next lines index the first
    // call.
    ASSERT_EQ(dialogs.calls().size(), 1u) << said().toStdString();
    EXPECT_EQ(dialogs.calls()[0].text, "Can't open file path!");
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(seen.stopped, std::vector<bool>{false});
    // Both the file that failed and the one never tried are still listed.
    EXPECT_EQ(service.runFiles().size(), 2u);
}

// A replacement chosen in a synchronize preview is not asked about, but its
// target is checked once more right before it is written: one that changed
// while the file waited in the queue is left alone, named with the reason.
TEST_F(CoreTransfer, ASynchronizedReplacementLeavesATargetChangedSinceThePreviewAlone)
{
    ASSERT_TRUE(server.putFile("/pub/same.txt", "new server bytes"));
    ASSERT_TRUE(server.putFile("/pub/grown.txt", "new server bytes"));
    ASSERT_TRUE(server.putFile("/upload/theirs.txt", "the server's copy, changed meanwhile"));
    ASSERT_TRUE(writeFile(local.filePath("same.txt"), "old"));
    ASSERT_TRUE(writeFile(local.filePath("grown.txt"), "old"));
    ASSERT_TRUE(writeFile(local.filePath("theirs.txt"), "mine"));
    // Records size and modification time as they are at the moment of the call, so it has to run
    // before grown.txt is rewritten below.
    const auto shownLocal = [&](const char* name) {
        const QFileInfo info(local.filePath(name));
        return QueuedFile::PreviewTarget{true, std::uint64_t(info.size()), info.lastModified().toUTC()};
    };
    std::vector<QueuedFile> files{file(false, "same.txt", local.filePath("same.txt"), "/pub/same.txt", 16),
                                  file(false, "grown.txt", local.filePath("grown.txt"), "/pub/grown.txt", 16),
                                  file(true, "theirs.txt", local.filePath("theirs.txt"), "/upload/theirs.txt", 4)};
    files[0].preview = shownLocal("same.txt");
    files[1].preview = shownLocal("grown.txt");
    // The server's file is really 36 bytes long, so the recorded 5 stands for an older copy. No
    // time is given, which leaves the size as the difference to be found.
    files[2].preview = QueuedFile::PreviewTarget{true, 5, {}};  // the server's file as the preview listed it
    for (QueuedFile& f : files)
        f.approved = true;
    // Takes the file from the recorded 3 bytes to 23. A change in size is noticed even where two
    // writes fall within the same file time.
    ASSERT_TRUE(writeFile(local.filePath("grown.txt"), "grown since the preview"));

    // The run goes on past files left alone and still reaches its end, unlike one whose remote
    // file cannot be opened.
    ASSERT_TRUE(run(files)) << said().toStdString();
    EXPECT_EQ(readFile(local.filePath("same.txt")), "new server bytes");
    EXPECT_EQ(readFile(local.filePath("grown.txt")), "grown since the preview");
    EXPECT_EQ(server.fileBytes("/upload/theirs.txt"), "the server's copy, changed meanwhile");
    EXPECT_TRUE(seen.logLines.contains(" > Left alone, changed since the preview: " + local.filePath("grown.txt") +
                                       " (its size changed)"))
        << seen.logLines.join('\n').toStdString();
    EXPECT_TRUE(seen.logLines.contains(" > Left alone, changed since the preview: /upload/theirs.txt (its size changed)"))
        << seen.logLines.join('\n').toStdString();
    // Files left alone count as failed: grown.txt and theirs.txt out of three.
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed.\n2 of 3 files failed; see the log."});
    const std::vector<TransferService::Failure> failures = service.failures();
    // Must hold before failures[0] is read.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].reason.contains("changed after the preview")) << failures[0].reason.toStdString();
}

TEST_F(CoreTransfer, WalksWholeFoldersDownAndUp)
{
    RandomTree tree;
    tree.files = 60;
    tree.folders = 4;
    tree.minSize = 1;
    tree.maxSize = 20000;
    tree.seed = 23;
    // Puts each generated file on the server under /tree. The later digests are computed from the
    // same description, so the comparison does not depend on what the server holds.
    ASSERT_TRUE(tree.forEach([&](const QString& rel, const QByteArray& bytes) {
        return server.putFile(QStringLiteral("/tree/") + rel, bytes);
    }));

    ASSERT_TRUE(run({folder(false, local.filePath("tree"), "/tree")})) << said().toStdString();
    // An empty string means the two trees do not differ.
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(local.filePath("tree"))), QString());
    // One folder was queued, and it is expanded once even though the tree has folders inside it.
    EXPECT_EQ(seen.expanded, 1);
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.");

    // The same tree goes up again under another name.
    ASSERT_TRUE(run({folder(true, local.filePath("tree"), "/upload/again")})) << said().toStdString();
    // Reads the uploaded tree from the server's own disk, not through another transfer.
    EXPECT_EQ(treeDifference(digestOf(tree), digestTree(server.localPath("/upload/again"))), QString());
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.");
    // The flags describe the second run only, which had nothing to download.
    EXPECT_TRUE(seen.endedUploads);
    EXPECT_FALSE(seen.endedDownloads);
}

}  // namespace
