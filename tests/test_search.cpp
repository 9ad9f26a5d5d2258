// Find files: a search of a server's tree over FTP and SFTP, its Cancel on
// servers that answer each listing slowly, and the Find files window's
// Delete and Download.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/hostkeys.h"
#include "connection/state.h"
#include "support/faultserver.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"
#include "transfer/search.h"
#include "transfer/ui/frmfind.h"

namespace {

using transfer::Search;

// What a search reported through its signals, as collected by runSearch. If the deadline passes
// first, ended stays false and end still holds its initial Done, so each test asserts ended before
// it reads the rest.
struct Outcome {
    bool ended = false;
    Search::End end = Search::End::Done;
    QString message;
    QStringList found;  // "folder/name", sorted
    int progressCalls = 0;
};

// Runs the event loop until the search has ended (bounded); `whileRunning`
// is called once after each progress report.
Outcome runSearch(Search& search, const std::function<void(Search&)>& whileRunning = {}, int ms = 60000)
{
    Outcome o;
    QObject::connect(&search, &Search::found, [&](const QList<transfer::SearchHit>& hits) {
        // A slash is added only where the folder lacks one: "/" and "x.txt" give "/x.txt", while
        // "/top/a" and "y.txt" give "/top/a/y.txt".
        for (const transfer::SearchHit& h : hits)
            o.found << (h.folder.endsWith('/') ? h.folder : h.folder + "/") + h.name;
    });
    QObject::connect(&search, &Search::progress, [&](int, int) {
        ++o.progressCalls;
        if (whileRunning)
            whileRunning(search);
    });
    QObject::connect(&search, &Search::finished, [&](Search::End end, const QString& message) {
        o.ended = true;
        o.end = end;
        o.message = message;
    });
    // The connects above must come first, so that nothing reported from here on is lost.
    search.start();
    QDeadlineTimer deadline(ms);
    // Ends at the finished signal or at the deadline. A timeout is not an error here; the caller
    // sees it as ended being false.
    while (!o.ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Hits come in the order the search meets them, so they are sorted to let tests compare whole
    // lists.
    o.found.sort();
    return o;
}

// 200 folders (20, each with 9 below) of 10 files: 2,000 files, of which
// 7 are named needle-N.dat (3 of them over 1 KiB); decoys beside them.
QStringList needles(const QString& top)
{
    // The tests index this list, so its order counts. The digit in each name also sets the file's
    // size in makeTree. `top` must end in a slash, as names are simply appended to it.
    return {top + "needle-0.dat",          top + "d00/s0/needle-1.dat", top + "d04/needle-2.dat",
            top + "d07/s8/needle-3.dat",   top + "d11/s3/needle-4.dat", top + "d15/s5/needle-5.dat",
            top + "d19/s8/needle-6.dat"};
}

// Builds the tree under `top`, which must end in a slash, and gives false at the first folder or
// file the server helper fails to make. Each needle is put in its own folder and takes the place
// of one filler file, so the total stays at 2,000: 199 folders of 10, the first with 9, and one
// file at the top.
bool makeTree(TestFtpServer& server, const QString& top)
{
    // Each parent goes in before its children, so d00 exists by the time d00/s0 is made. 20
    // parents and 20 × 9 children make 200.
    QStringList folders;
    for (int d = 0; d < 20; ++d) {
        // Padded to two digits, so 7 gives "d07", as the paths in needles() are spelled.
        const QString dir = top + QStringLiteral("d%1").arg(d, 2, 10, QLatin1Char('0'));
        folders << dir;
        for (int s = 0; s < 9; ++s)
            folders << dir + QStringLiteral("/s%1").arg(s);
    }
    const QStringList want = needles(top);
    int n = 0;
    for (const QString& folder : folders) {
        if (!server.makeFolder(folder))
            return false;
        const QString at = folder + "/";
        int files = folder == folders.front() ? 9 : 10;  // 2,000 with the one at the top
        // Only needles lying directly in this folder count. "d00/s0/needle-1.dat" also starts with
        // "d00/", but the rest, "s0/needle-1.dat", still has a slash, so it waits for the turn of
        // d00/s0. needle-0 lies in none of these folders and is put last.
        for (const QString& needle : want)
            if (needle.startsWith(at) && !needle.mid(at.size()).contains('/')) {
                // The digit before ".dat": "needle-3.dat" gives "3.dat", then 3, which is odd, so
                // 2000 bytes. An even one gets 10. With needle-0, written below at 2000, the ones
                // over 1024 bytes are 0, 1, 3 and 5.
                const int k = needle.right(5).left(1).toInt();
                if (!server.putFile(needle, QByteArray(k % 2 ? 2000 : 10, 'n')))
                    return false;
                --files;
            }
        // n runs on across folders and is counted for the two decoys too, so the "hay" names have
        // gaps but never repeat: the first folder gets hay2 to hay8.
        for (int i = 0; i < files; ++i, ++n) {
            // Names that look close: "needle.dat", "needle-1.txt", "haystack".
            const QString name = i == 0 ? "needle.dat" : i == 1 ? "needle-1.txt" : QStringLiteral("hay%1.bin").arg(n);
            if (!server.putFile(at + name, "x"))
                return false;
        }
    }
    // The seventh lies at the top, where the first folders' search starts.
    return server.putFile(want[0], QByteArray(2000, 'n'));
}

class SearchOnServers : public ServerWindowTest {
protected:
    // With a connection given, Search walks the server; SearchLocal below passes an empty optional
    // to search the disk instead.
    std::optional<ConnectionState> details() const { return currentState(); }
    ScriptedDialogs dialogs;
};

TEST_P(SearchOnServers, ATreeOf2000FilesIn200FoldersGivesTheSevenThatMatch)
{
    ASSERT_TRUE(makeTree(*server, remoteDir));
    struct Row {
        const char* what;
        transfer::SearchQuery query;
        QStringList want;
        int folders;
    };
    transfer::SearchQuery all;
    all.pattern = "needle-*.dat";
    // Copied from `all`, so the two rows differ in nothing but the subfolders.
    transfer::SearchQuery here = all;
    here.subfolders = false;
    transfer::SearchQuery big;
    // The leading slash marks an expression instead of a wildcard. The names end in ".dat", so
    // ".DAT" matches only if case is ignored; the anchors and the digit keep out "needle.dat" and
    // "needle-1.txt".
    big.pattern = "/^needle-\\d\\.DAT$";
    big.sizeAbove = 1024;
    const QStringList seven = needles(remoteDir);
    // 201 is the 200 folders made plus the one the search starts in.
    const Row rows[] = {
        {"wildcard, subfolders", all, seven, 201},
        {"wildcard, the folder alone", here, {seven[0]}, 1},
        {"expression, case ignored, over 1 KiB", big,
         {seven[0], seven[1], seven[3], seven[5]}, 201},
    };
    for (const Row& r : rows) {
        Search search(details(), remoteDir, r.query);
        const Outcome o = runSearch(search);
        ASSERT_TRUE(o.ended) << r.what;
        EXPECT_EQ(int(o.end), int(Search::End::Done)) << r.what << ": " << o.message.toStdString();
        // needles() is not in sorted order: needle-0 comes first there, but at the top its "n"
        // sorts after the "d" of the folders. The found list is sorted, so this one must be too.
        QStringList want = r.want;
        want.sort();
        EXPECT_EQ(o.found, want) << r.what;
        // The counts decide the wording: "1 file found in 1 folder" for the second row, "7 files
        // found in 201 folders" for the first.
        EXPECT_EQ(o.message, QStringLiteral("Search done: %1 found in %2.")
                                 .arg(want.size() == 1 ? "1 file" : QStringLiteral("%1 files").arg(want.size()),
                                      r.folders == 1 ? "1 folder" : QStringLiteral("%1 folders").arg(r.folders)))
            << r.what;
    }
}

// The window: results as they come, then the usual question naming the
// files before Delete, and a Download into the folder the local pane shows.
TEST_P(SearchOnServers, TheWindowDeletesAfterTheQuestionAndDownloads)
{
    ASSERT_TRUE(makeTree(*server, remoteDir));
    window->zRemFind();
    frmFind* find = window->findWindow(true);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->lblFrom->text(), remoteDir);
    find->txtPattern->setText("needle-*.dat");
    find->cmdFind->click();
    QDeadlineTimer deadline(60000);
    // The Cancel button serves as the sign that the search is still running. If time runs out, the
    // count below fails and shows the status text.
    while (find->cmdCancel->isEnabled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(find->lstResults->topLevelItemCount(), 7) << find->lblStatus->text().toStdString();
    find->lstResults->sortItems(1, Qt::AscendingOrder);  // by folder

    // Two chosen: d00/s0/needle-1.dat and d04/needle-2.dat.
    find->lstResults->clearSelection();
    for (int i = 0; i < 7; ++i) {
        QTreeWidgetItem* item = find->lstResults->topLevelItem(i);
        if (item->text(0) == "needle-1.dat" || item->text(0) == "needle-2.dat")
            item->setSelected(true);
    }
    // The answer is set before the click because the question is asked during it: the call is
    // checked as soon as click() returns.
    dialogs.answer(Dialogs::Answer::Yes);
    find->cmdDelete->click();
    ASSERT_FALSE(dialogs.calls().empty());
    // chopped(1) drops the trailing slash of remoteDir. The files are named relative to that
    // folder.
    EXPECT_EQ(dialogs.calls()[0].text, "Are you sure to delete all of these files?\r\n\r\n2 files on " +
                                           currentState().ServerName + ", in " + remoteDir.chopped(1) +
                                           ":\r\nd00/s0/needle-1.dat\r\nd04/needle-2.dat");
    // Neither file was empty when made (2000 and 10 bytes), so empty bytes here mean the file is
    // gone.
    EXPECT_TRUE(server->fileBytes(remoteDir + "d00/s0/needle-1.dat").isEmpty());
    EXPECT_TRUE(server->fileBytes(remoteDir + "d04/needle-2.dat").isEmpty());
    EXPECT_EQ(find->lstResults->topLevelItemCount(), 5) << "what went is off the list";

    // Copy path names what the list shows, folder and name.
    find->lstResults->clearSelection();
    // With nothing selected, all the rows left are copied, one per line. The 5 also shows there is
    // no trailing line break, which would split into a sixth, empty part.
    find->cmdCopyPath->click();
    EXPECT_EQ(QApplication::clipboard()->text().split('\n').size(), 5);

    // Download: into the local pane's folder.
    for (int i = 0; i < find->lstResults->topLevelItemCount(); ++i)
        find->lstResults->topLevelItem(i)->setSelected(find->lstResults->topLevelItem(i)->text(0) == "needle-3.dat");
    dialogs.clear();
    find->cmdTransfer->click();
    // The transfer may still be running after the click, so the local file is read only once the
    // wait is over.
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(localPath + "/needle-3.dat"), QByteArray(2000, 'n'));

    // Open folder: the remote pane lists the result's folder.
    for (int i = 0; i < find->lstResults->topLevelItemCount(); ++i)
        find->lstResults->topLevelItem(i)->setSelected(find->lstResults->topLevelItem(i)->text(0) == "needle-4.dat");
    find->cmdOpenFolder->click();
    EXPECT_EQ(currentState().RemoteDir, remoteDir + "d11/s3/");
}

// Runs each TEST_P above once for either server, with the server's name as part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Servers, SearchOnServers, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// Servers whose every listing takes seconds: Cancel ends the search within
// a second all the same, the listing under way included.
TEST(SearchCancel, EndsWithinASecondOnSlowServers)
{
    // FTP: a tree made up as it is walked, each CWD answered after 3 s.
    FaultServer ftp([](FaultSession& s) {
        s.login();
        // The same listing is given for any path, so each folder holds another "a" and the walk
        // cannot finish before Cancel comes.
        s.serveFolders([](const QByteArray&) { return QByteArray("type=dir; a\r\ntype=file;size=3; x.txt\r\n"); },
                       3000);
    });
    ftp.setStepLimit(20000);
    ConnectionState f;
    f.ServerName = "127.0.0.1";
    f.ServerPort = ftp.port();
    f.UserName = "user";
    f.Password = "pass";
    f.SiteName = "Zephtra";

    // SFTP: asyncssh answering each folder's listing after 2 s.
    ScriptedSshServer ssh("slowlist");
    ASSERT_TRUE(ssh.start()) << ssh.error().toStdString();
    for (const char* p : {"/top/a/b/x.txt", "/top/c/y.txt"})
        ASSERT_TRUE(ssh.putFile(p, "x"));
    ConnectionState s;
    s.ServerName = ssh.host();
    s.ServerPort = ssh.port();
    s.UserName = ssh.user();
    s.Password = ssh.password();
    // The FTP details above leave Service at its default; this is what makes the second pass use
    // SFTP.
    s.Service = INTERNET_SERVICE_SFTP;
    s.AcceptedHostKey = inet::hostkeys::fingerprint(ssh.hostKeyBlob());
    s.SiteName = "Zephtra";

    for (const auto& [what, details, top] :
         {std::tuple<const char*, ConnectionState, QString>{"FTP", f, "/"}, {"SFTP", s, "/top"}}) {
        transfer::SearchQuery q;
        q.pattern = "*.txt";
        Search search(details, top, q);
        QElapsedTimer since;
        bool asked = false;
        // Cancel once the search has connected and waits for a listing.
        QTimer::singleShot(1500, [&] {
            asked = true;
            // Started here and not before the search, so that only the time from Cancel to the end
            // is measured.
            since.start();
            search.cancel();
        });
        const Outcome o = runSearch(search, {}, 20000);
        ASSERT_TRUE(o.ended) << what;
        // Must be checked before elapsed() is read: had the search ended early, the timer would
        // never have been started.
        ASSERT_TRUE(asked) << what << ": ended before Cancel: " << o.message.toStdString();
        EXPECT_LT(since.elapsed(), 1000) << what;
        EXPECT_EQ(int(o.end), int(Search::End::Cancelled)) << what << ": " << o.message.toStdString();
        EXPECT_TRUE(o.message.startsWith("Search cancelled")) << o.message.toStdString();
    }
}

// A tree without end (every folder holds two) stops at the walk's bound,
// said as a folder walk says it.
TEST(SearchBound, ATreeWithoutEndStopsAtTheWalksBound)
{
    FaultServer ftp([](FaultSession& s) {
        s.login();
        s.serveFolders([](const QByteArray&) { return QByteArray("type=dir; a\r\ntype=dir; b\r\ntype=file;size=1; f.txt\r\n"); });
    });
    ConnectionState f;
    f.ServerName = "127.0.0.1";
    f.ServerPort = ftp.port();
    f.UserName = "user";
    f.Password = "pass";
    f.SiteName = "Zephtra";
    transfer::SearchQuery q;
    q.pattern = "f.txt";
    // The first number is the limit on folders, the one this test runs into; the messages below
    // name it.
    q.limits = {40, 2000000, 60000};
    Search search(f, "/", q);
    QStringList lines;
    QObject::connect(&search, &Search::logged, [&](const QString& line) { lines << line; });
    const Outcome o = runSearch(search);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(int(o.end), int(Search::End::Bound)) << o.message.toStdString();
    // Each listed folder holds one f.txt, so 40 hits mean that 40 folders were listed and what
    // they held was kept despite the stop.
    EXPECT_EQ(o.found.size(), 40);
    EXPECT_TRUE(lines.contains(" > Folder walk stopped at its limit of 40 folders; the rest of \"/\" was not listed."))
        << lines.join(" | ").toStdString();
    EXPECT_TRUE(o.message.startsWith("The folder \"/\" was not searched whole: the walk stopped at its limit of 40 folders."))
        << o.message.toStdString();
}

// Client > "Find files…": the same search on the disk, by size and time too.
TEST(SearchLocal, FindsOnTheDiskBySizeAndTime)
{
    QTemporaryDir dir;
    // Links in the temporary path are resolved first, so that the expected paths are spelled as
    // the search reports them.
    const QString top = QDir(dir.path()).canonicalPath();
    const QDateTime old(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    // An empty date leaves the file with the time it was written, so only report-1.pdf is dated
    // 2020.
    for (const auto& [rel, bytes, when] : std::vector<std::tuple<QString, int, QDateTime>>{
             {"a/report-1.pdf", 5000, old}, {"a/b/report-2.pdf", 10, {}}, {"report-3.pdf", 5000, {}}, {"notes.txt", 1, {}}}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(top + "/" + rel).path()));
        QFile f(top + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'r'));
        f.flush();  // a write after the time would set it again
        if (when.isValid())
            f.setFileTime(when, QFileDevice::FileModificationTime);
    }
    struct Row {
        const char* what;
        transfer::SearchQuery q;
        QStringList want;
    };
    transfer::SearchQuery pdf;
    pdf.pattern = "*.pdf";
    // Both queries below start from `pdf` and add one condition each. Of the three reports, 1 and
    // 3 have 5000 bytes and pass the 1024; report-2 has 10 and does not.
    transfer::SearchQuery large = pdf;
    large.sizeAbove = 1024;
    transfer::SearchQuery older = pdf;
    older.before = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    // These lists are compared as they stand, so they must be written in sorted order: "/a/b/"
    // before "/a/r", and that before "/r".
    const Row rows[] = {
        {"wildcard", pdf, {top + "/a/b/report-2.pdf", top + "/a/report-1.pdf", top + "/report-3.pdf"}},
        {"larger than 1 KiB", large, {top + "/a/report-1.pdf", top + "/report-3.pdf"}},
        {"older than 2021", older, {top + "/a/report-1.pdf"}},
    };
    for (const Row& r : rows) {
        // No connection is given, so the search walks the local disk from `top`.
        Search search(std::nullopt, top, r.q);
        const Outcome o = runSearch(search);
        ASSERT_TRUE(o.ended) << r.what;
        EXPECT_EQ(int(o.end), int(Search::End::Done)) << r.what;
        EXPECT_EQ(o.found, r.want) << r.what;
    }
}

TEST(SearchQuery, ProblemsAreSaidBeforeTheSearchRuns)
{
    struct Row {
        const char* pattern;
        std::optional<std::uint64_t> above, below;
        bool problem;
    };
    // Both bounds are exclusive: above 100 and below 102 leaves 101, while above 100 and below 101
    // leaves nothing. "/(x" is an expression whose group is never closed. An empty optional sets
    // no bound.
    const Row rows[] = {
        {"*.txt", {}, {}, false},
        {"", {}, {}, false},  // any name
        {"/(x", {}, {}, true},
        {"a", 100, 50, true},
        {"a", 100, 102, false},
        {"a", 100, 101, true},  // no whole number between
    };
    for (const Row& r : rows) {
        transfer::SearchQuery q;
        q.pattern = r.pattern;
        q.sizeAbove = r.above;
        q.sizeBelow = r.below;
        // queryProblem gives an empty text for a query that can run, so no Search is needed to
        // check one.
        EXPECT_EQ(!transfer::queryProblem(q).isEmpty(), r.problem) << r.pattern;
    }
}

}  // namespace
