// The panes compared, browsed together and synchronized through the main
// window, against pyftpdlib (MLSD) and vsftpd (LIST without seconds).

#include <QAction>
#include <QDateTime>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "remote/ui/remotetree.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/servicesettings.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"
#include "transfer/compare.h"
#include "transfer/filters.h"
#include "transfer/ui/frmsync.h"

namespace {

using compare::Mark;

// Answers Synchronize's windows: the options given, and the preview seen
// (with the named items unticked).
class ScriptedSync : public SyncQuestions {
public:
    // The object answers from its construction until its destructor installs null, so it has to
    // live as long as any zRemSync that may ask. As a member of the fixture it lasts for the whole
    // test.
    ScriptedSync() { SyncQuestions::install(this); }
    ~ScriptedSync() override { SyncQuestions::install(nullptr); }
    // Overwrites the caller's options with `choice`, all but offsetMinutes, which stays as the
    // caller passed it because the tests set no value of their own for it. The incoming
    // leaveOutHidden has to be saved before the assignment, which would lose it. Returning true
    // stands for the user pressing on.
    bool options(compare::SyncOptions& o, const QString&, const QString&) override
    {
        const int offset = o.offsetMinutes;
        keptHiddenChoice = o.leaveOutHidden;
        o = choice;
        o.offsetMinutes = offset;
        return true;
    }
    // The order matters: ticks are changed first, then the plan is copied and its totals counted,
    // and only then does afterPreview run. So `seen` and `totals` describe what the user was
    // shown, before anything on the disks changed.
    bool preview(compare::SyncPlan& plan, const compare::SyncOptions&) override
    {
        ++previews;
        for (compare::SyncAction& a : plan.actions) {
            // Paths are matched whole, relative to the synchronized folder, as in
            // "newer-here.txt". An action named in neither list keeps the tick it came with; one
            // named in both ends up ticked, as `tick` is applied last.
            if (untick.contains(a.path))
                a.ticked = false;
            if (tick.contains(a.path))
                a.ticked = true;
        }
        seen = plan;
        totals = compare::totals(plan);
        // Still inside the preview call, so the caller cannot have started the run yet: whatever
        // this changes falls between the plan and its carrying out.
        if (afterPreview)
            afterPreview();  // what changes while the user looks
        return true;
    }
    compare::SyncOptions choice;
    QStringList untick, tick;
    std::function<void()> afterPreview;
    // Both keep the values of the last preview. A run that ends without one leaves them as they
    // were, so check `previews` before reading them as the result of the latest run.
    compare::SyncPlan seen;
    compare::SyncTotals totals;
    bool keptHiddenChoice = false;  // the window's choice as it came in
    // Counts the calls, which is how a test tells that a run with nothing to do never came as far
    // as the preview.
    int previews = 0;
};

QDateTime modified(const QString& path) { return QFileInfo(path).lastModified().toUTC(); }

// Setting the time needs an open file. ReadWrite keeps the content, where WriteOnly alone would
// empty the file. It would also create a missing file, so write the bytes before calling this.
bool setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Fixture for the tests that drive a real window against a real server. The tests write files
// straight to the disk and the server, call showBoth() to bring them into the panes, act through
// the window, and then check the panes, the log or the files themselves. The scripted members
// answer the questions the window would put to a user.
class SyncWindow : public ServerWindowTest {
protected:
    // The time is 10:20:42 in UTC, so a listing that shows only 10:20 is 42 seconds off. Files
    // given the same `t` on both sides must still come out as the same.
    void SetUp() override
    {
        ServerWindowTest::SetUp();
        // Recent enough for vsftpd to list "Mon dd hh:mm", with seconds the
        // listing does not show.
        t = QDateTime(QDateTime::currentDateTimeUtc().date().addDays(-20), QTime(10, 20, 42), Qt::UTC);
    }
    // localPath has no slash at its end and remoteDir has one, so only this one adds a slash.
    // Given "both", they yield localPath + "/both" and remoteDir + "both".
    QString local(const QString& rel) const { return localPath + "/" + rel; }
    QString remote(const QString& rel) const { return remoteDir + rel; }

    bool localFile(const QString& rel, const QByteArray& bytes, const QDateTime& when)
    {
        // The time is set last because writing the bytes gives the file a new one. The chain stops
        // at the first step that fails and returns false.
        return QDir().mkpath(QFileInfo(local(rel)).absolutePath()) && writeLocal(local(rel), bytes) &&
               setModified(local(rel), when);
    }
    bool remoteFile(const QString& rel, const QByteArray& bytes, const QDateTime& when)
    {
        // QFileInfo only cuts the text of the path here and does not look at the disk. For
        // "same.txt" the parent is remoteDir itself, so makeFolder is also called for folders that
        // already exist and has to accept that.
        return server->makeFolder(QFileInfo(remote(rel)).path()) && server->putFile(remote(rel), bytes, when);
    }

    // Every kind of difference between the local folder and the remote one.
    void makeTrees()
    {
        // ASSERT macros need a function that returns void, and a failing one leaves only this
        // function. The files are chosen so that each pair differs in one way; tests below rely on
        // their exact sizes and names for their counts, so a file added here changes those
        // numbers.
        ASSERT_TRUE(localFile("same.txt", "0123456789", t));
        ASSERT_TRUE(remoteFile("same.txt", "0123456789", t));
        ASSERT_TRUE(localFile("only-here.txt", "here", t));
        ASSERT_TRUE(remoteFile("only-there.txt", "there!", t));
        ASSERT_TRUE(localFile("size.txt", "short", t));
        ASSERT_TRUE(remoteFile("size.txt", "much longer", t));
        // Both sides of the two newer files have four bytes, so only the time tells them apart,
        // and by size alone they are the same. An hour is far more than the seconds a listing may
        // drop.
        ASSERT_TRUE(localFile("newer-here.txt", "aaaa", t.addSecs(3600)));
        ASSERT_TRUE(remoteFile("newer-here.txt", "bbbb", t));
        ASSERT_TRUE(localFile("newer-there.txt", "cccc", t));
        ASSERT_TRUE(remoteFile("newer-there.txt", "dddd", t.addSecs(3600)));
        ASSERT_TRUE(localFile("kind", "a file here", t));
        ASSERT_TRUE(server->makeFolder(remote("kind")));
        ASSERT_TRUE(QDir().mkpath(local("dir-here")));
        ASSERT_TRUE(server->makeFolder(remote("dir-there")));
        ASSERT_TRUE(QDir().mkpath(local("dir-both")));
        ASSERT_TRUE(server->makeFolder(remote("dir-both")));
    }
    // Both folders shown, the remote one with its node in the tree.
    void showBoth()
    {
        // Call this after the files are in place: they are written behind the window's back, and
        // LocalList reads the local folder again.
        window->LocalList();
        ASSERT_TRUE(window->openRemotePath(remoteDir));
    }

    // The comparison runs beside the window: its marks are shown once done.
    bool marksShown()
    {
        // Handles events in slices of at most 10 ms until the comparison is no longer busy, and
        // gives up after 10 seconds with false, so that the caller's ASSERT fails instead of the
        // test hanging. With no comparison running it returns true at once, so call it after the
        // action that starts one.
        QDeadlineTimer deadline(10000);
        while (window->compareState().busy && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !window->compareState().busy;
    }
    Mark markOf(const QTreeWidgetItem* item) const { return window->compareMark(item); }
    // Hidden rows are included, unlike in visible(). The marks are turned into their texts so that
    // a failed comparison of two maps prints words, and the map orders by name, so the order of
    // the rows in the list does not matter.
    std::map<QString, QString> marks(const QTreeWidget* list) const
    {
        std::map<QString, QString> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out[list->topLevelItem(i)->text(0)] = compare::markText(markOf(list->topLevelItem(i)));
        return out;
    }
    // Sorted, so that a test can name the expected rows without knowing how the list is ordered at
    // the moment.
    QStringList visible(const QTreeWidget* list) const
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (!list->topLevelItem(i)->isHidden())
                out << list->topLevelItem(i)->text(0);
        out.sort();
        return out;
    }
    // Tells three cases apart. A folder that was compared gives the text of its mark, even for
    // Mark::None; one without data under CompareRole gives "unmarked"; a name not in Dir1 gives
    // "missing". A test for marks that went away must therefore expect "unmarked" and not the text
    // of Mark::None.
    QString folderMark(const QString& name) const
    {
        for (int i = 0; i < window->Dir1->count(); ++i)
            if (window->Dir1->item(i)->text() == name) {
                const QVariant v = window->Dir1->item(i)->data(remotetree::CompareRole);
                return v.isValid() ? compare::markText(Mark(v.toInt())) : QStringLiteral("unmarked");
            }
        return QStringLiteral("missing");
    }
    // Looks at the children of remoteDir's node whatever folder the server's pane shows, so marks
    // can be checked after the window went elsewhere. The results are those of folderMark(). A
    // tree without that node skips the loop and gives "missing".
    QString nodeMark(const QString& name) const
    {
        const QTreeWidgetItem* node = remotetree::find(window->TView1, remoteDir);
        for (int i = 0; node && i < node->childCount(); ++i)
            if (node->child(i)->text(0) == name) {
                const QVariant v = node->child(i)->data(0, remotetree::CompareRole);
                return v.isValid() ? compare::markText(Mark(v.toInt())) : QStringLiteral("unmarked");
            }
        return QStringLiteral("missing");
    }
    // Triggering flips the menu item, so a second call with the same name puts it back. The wait
    // lets a test read the marks on the next line; for an item that starts no comparison it ends
    // at once.
    void toggle(const char* item)
    {
        window->menuItem(item)->trigger();
        ASSERT_TRUE(marksShown());
    }
    QStringList logLines() const { return panes::logLines(window->log().text()); }

    QDateTime t;
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    ScriptedSync sync;
};

// Builds the expected marks in the same form as marks(), names to texts, so the two maps compare
// directly.
std::map<QString, QString> named(std::initializer_list<std::pair<const char*, Mark>> l)
{
    std::map<QString, QString> out;
    for (const auto& [n, m] : l)
        out[n] = compare::markText(m);
    return out;
}

// Goes through the toggles in turn on one pair of folders: compared, the same files hidden, by
// size only, refilled, and off again. Files are checked in the two lists, folders in Dir1 and the
// server's tree. That is why "kind" is a row in ListView1 but a node in the tree: it is a file
// here and a folder there.
TEST_P(SyncWindow, CompareMarksEveryDifferenceOnBothSides)
{
    makeTrees();
    showBoth();
    QAction* compareItem = window->menuItem("zCompare");
    ASSERT_TRUE(compareItem && compareItem->isCheckable());
    // The toolbar holds the same toggle.
    EXPECT_TRUE(window->Toolbar1->actions().contains(compareItem));
    toggle("zCompare");

    EXPECT_EQ(marks(window->ListView1), named({{"same.txt", Mark::Same},
                                               {"only-here.txt", Mark::LocalOnly},
                                               {"size.txt", Mark::SizeDiffers},
                                               {"newer-here.txt", Mark::LocalNewer},
                                               {"newer-there.txt", Mark::RemoteNewer},
                                               {"kind", Mark::KindDiffers}}));
    // A mark says the same thing in both panes: newer-here.txt is LocalNewer in the server's list
    // too, not "older".
    EXPECT_EQ(marks(window->ListView2), named({{"same.txt", Mark::Same},
                                               {"only-there.txt", Mark::RemoteOnly},
                                               {"size.txt", Mark::SizeDiffers},
                                               {"newer-here.txt", Mark::LocalNewer},
                                               {"newer-there.txt", Mark::RemoteNewer}}));
    EXPECT_EQ(folderMark("dir-here"), compare::markText(Mark::LocalOnly));
    // dir-both is on both sides, so it was compared and carries Mark::None. That is not the same
    // as "unmarked", which is expected once the comparison is off.
    EXPECT_EQ(folderMark("dir-both"), compare::markText(Mark::None));
    EXPECT_EQ(nodeMark("dir-there"), compare::markText(Mark::RemoteOnly));
    EXPECT_EQ(nodeMark("kind"), compare::markText(Mark::KindDiffers));
    EXPECT_EQ(nodeMark("dir-both"), compare::markText(Mark::None));
    // The four different ones are size.txt, newer-here.txt, newer-there.txt and kind. dir-here and
    // dir-there have marks but are not in the counts, or there would be two on each side alone.
    EXPECT_TRUE(logLines().contains("T > Compared " + localPath + " with " + remoteDir +
                                    ": 1 same, 1 only here, 1 only on the server, 4 different."))
        << logLines().join("\n").toStdString();

    toggle("zHideSame");
    EXPECT_FALSE(visible(window->ListView1).contains("same.txt"));
    EXPECT_FALSE(visible(window->ListView2).contains("same.txt"));
    // Six files less same.txt.
    EXPECT_EQ(visible(window->ListView1).size(), 5);

    // By size only the newer files are the same: hidden too.
    toggle("zCompareSize");
    // The two newer files have four bytes on each side, so by size they count as the same: five
    // rows less two leaves three.
    EXPECT_EQ(visible(window->ListView1), (QStringList{"kind", "only-here.txt", "size.txt"}));
    EXPECT_EQ(visible(window->ListView2), (QStringList{"only-there.txt", "size.txt"}));

    // Marks follow a refill, and go with the toggle.
    window->LocalList();
    // The refill makes a new comparison necessary, so wait for it before reading a mark, and look
    // the item up again rather than keep a pointer from before.
    ASSERT_TRUE(marksShown());
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView1, "size.txt"))),
              compare::markText(Mark::SizeDiffers));
    toggle("zCompare");
    // All six rows are back although zHideSame is still on: rows are hidden by their marks, and
    // without a comparison there are none.
    EXPECT_EQ(visible(window->ListView1).size(), 6);
    EXPECT_EQ(markOf(ui::itemNamed(window->ListView1, "size.txt")), Mark::None);
    EXPECT_EQ(folderMark("dir-here"), "unmarked");
    toggle("zHideSame");
    toggle("zCompareSize");
}

// Browsed apart, the panes show two folders that need not be alike: the
// marks of the folders shown before go at every change of folder, the new
// ones are compared, and the log names both. Hidden names are left out of
// the comparison and counted (vsftpd lists none).
TEST_P(SyncWindow, CompareMarksFollowTheFoldersAndTheLogNamesThem)
{
    makeTrees();
    ASSERT_TRUE(remoteFile("dir-both/inner.txt", "x", t));
    ASSERT_TRUE(remoteFile(".profile", "p", t));
    showBoth();
    toggle("zCompare");
    ASSERT_EQ(nodeMark("dir-there"), compare::markText(Mark::RemoteOnly));
    const QString hidden = GetParam() == FtpServerKind::Vsftpd ? QString(".") : QString("; 1 hidden name left out.");
    EXPECT_TRUE(logLines().contains("T > Compared " + localPath + " with " + remoteDir +
                                    ": 1 same, 1 only here, 1 only on the server, 4 different" + hidden))
        << logLines().join("\n").toStdString();

    // The server's side alone goes into dir-both: the marks of its siblings go.
    window->log().clear();
    ASSERT_TRUE(window->openRemotePath(remote("dir-both")));
    ASSERT_TRUE(marksShown());
    // The nodes are still in the tree, or nodeMark would say "missing"; only their marks went,
    // that of the opened dir-both included.
    for (const char* sibling : {"dir-there", "kind", "dir-both"})
        EXPECT_EQ(nodeMark(sibling), "unmarked") << sibling;
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView2, "inner.txt"))),
              compare::markText(Mark::RemoteOnly));
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView1, "same.txt"))),
              compare::markText(Mark::LocalOnly));
    // All six local files of makeTrees, same.txt among them, have no partner in dir-both, and
    // inner.txt has none here.
    EXPECT_TRUE(logLines().contains("T > Compared " + localPath + " with " + remoteDir +
                                    "dir-both/: 0 same, 6 only here, 1 only on the server, 0 different."))
        << logLines().join("\n").toStdString();

    // Back up: the shown folder's subfolders are marked again.
    window->remoteUp();
    ASSERT_TRUE(marksShown());
    EXPECT_EQ(nodeMark("dir-there"), compare::markText(Mark::RemoteOnly));
    // The local side into a folder of its own: its old folder's marks go too.
    ASSERT_TRUE(window->openLocalPath(local("dir-here")));
    ASSERT_TRUE(marksShown());
    // Not "missing": Dir1 still has an item of that name after the folder is opened, and just its
    // mark is gone.
    EXPECT_EQ(folderMark("dir-here"), "unmarked");
    EXPECT_EQ(nodeMark("dir-there"), compare::markText(Mark::RemoteOnly)) << "dir-here holds no dir-there either";
    toggle("zCompare");
}

// A name changed in the list itself (as a rename in place does, without a
// refill) is what the next comparison reads: the local list's name is
// compared; a server's item is marked by its shown name, and the server's
// side is compared as last listed.
TEST_P(SyncWindow, CompareReadsNamesChangedInTheListsSinceTheListing)
{
    makeTrees();
    showBoth();
    toggle("zCompare");
    ASSERT_EQ(markOf(ui::itemNamed(window->ListView1, "same.txt")), Mark::Same);
    // Only the shown text changes; the file on the disk and the one on the server keep their
    // names.
    ui::itemNamed(window->ListView1, "same.txt")->setText(0, "renamed.txt");
    ui::itemNamed(window->ListView2, "size.txt")->setText(0, "size-renamed.txt");
    // Off and on again starts a new comparison without refilling either list, which would bring
    // the old names back.
    toggle("zCompare");
    toggle("zCompare");
    // renamed.txt has no partner on the server, and the server's same.txt has lost its own. The
    // local size.txt still finds one, because the server's side is taken from its listing and not
    // from the changed row; the row size-renamed.txt matches no compared name and gets Mark::None.
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView1, "renamed.txt"))),
              compare::markText(Mark::LocalOnly));
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView2, "same.txt"))),
              compare::markText(Mark::RemoteOnly));
    EXPECT_EQ(compare::markText(markOf(ui::itemNamed(window->ListView1, "size.txt"))),
              compare::markText(Mark::SizeDiffers));
    EXPECT_EQ(markOf(ui::itemNamed(window->ListView2, "size-renamed.txt")), Mark::None);
}

TEST_P(SyncWindow, BrowsingTogetherFollowsIntoFoldersAndSaysWhenOneIsMissing)
{
    ASSERT_TRUE(QDir().mkpath(local("both/deeper")));
    ASSERT_TRUE(server->makeFolder(remote("both/deeper")));
    ASSERT_TRUE(server->makeFolder(remote("remote-only")));
    ASSERT_TRUE(QDir().mkpath(local("local-only")));
    showBoth();
    toggle("zSyncBrowse");
    ASSERT_TRUE(window->menuItem("zSyncBrowse")->isChecked());

    // The local side opens a folder: the server's follows.
    ASSERT_TRUE(window->openLocalPath(local("both")));
    // The path is opened without a slash at its end, but the state holds folders with one, on both
    // sides.
    EXPECT_EQ(currentState().RemoteDir, remote("both/"));
    // The server's side goes deeper and back up: the local side follows.
    ASSERT_TRUE(window->openRemotePath(remote("both/deeper")));
    EXPECT_EQ(currentState().LocalDir, local("both/deeper/"));
    // The first step leads from deeper to both, the second to the top. The local side has to
    // follow each of them to end at its own top folder.
    window->remoteUp();
    window->remoteUp();
    EXPECT_EQ(currentState().LocalDir, localPath + "/");
    EXPECT_EQ(currentState().RemoteDir, remoteDir);
    // As long as the folder exists on the other side, browsing together asks nothing.
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.lastText().toStdString();

    // A folder missing on the local side, and the user says No: said, and off.
    ASSERT_TRUE(window->openRemotePath(remote("remote-only")));
    // No answer was set, and the question then counts as No. The server's side stays in
    // remote-only, while the local side does not move and no folder is made.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Question);
    EXPECT_TRUE(dialogs.lastText().contains(local("remote-only"))) << dialogs.lastText().toStdString();
    EXPECT_FALSE(window->menuItem("zSyncBrowse")->isChecked());
    EXPECT_EQ(currentState().LocalDir, localPath + "/");
    EXPECT_FALSE(QFileInfo::exists(local("remote-only")));

    // On again, and Yes: the folder is made on the server and opened.
    window->remoteUp();
    // Browsing together is off at this point, so going up moved the server's side alone. Both
    // panes are at their top folders again before it is switched on, and form a pair.
    toggle("zSyncBrowse");
    dialogs.clear();
    dialogs.answer(Dialogs::Answer::Yes);
    ASSERT_TRUE(window->openLocalPath(local("local-only")));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.lastText().contains("does not exist on the server")) << dialogs.lastText().toStdString();
    // Checked on the server's own disk, so a folder that merely appears in the window would not
    // pass.
    EXPECT_TRUE(QFileInfo(server->localPath(remote("local-only"))).isDir());
    EXPECT_EQ(currentState().RemoteDir, remote("local-only/"));
    EXPECT_TRUE(window->menuItem("zSyncBrowse")->isChecked());
    toggle("zSyncBrowse");
}

// Three runs with the same choice: the first leaves one item unticked, the second does just that
// item, and the third finds nothing. A file is added to each folder that is on one side only, to
// see that a new folder goes with its content and a deleted one too.
TEST_P(SyncWindow, SynchronizeUpWithDeletionLeavesAnUntickedItemAndASecondRunFindsNothing)
{
    makeTrees();
    ASSERT_TRUE(localFile("dir-here/new.txt", "new file", t));
    ASSERT_TRUE(remoteFile("dir-there/gone.txt", "gone", t));
    showBoth();
    sync.choice.upload = true;
    sync.choice.deleteMissing = true;
    sync.choice.subfolders = true;
    sync.untick = {"newer-here.txt"};
    window->zRemSync();
    // The options and the preview are answered while zRemSync runs, but the files may still be on
    // their way when it returns, so wait before looking at them.
    ASSERT_TRUE(waitForTransfers(*window));

    ASSERT_EQ(sync.previews, 1);
    EXPECT_EQ(sync.totals.copies, 2);           // only-here.txt, dir-here/new.txt
    EXPECT_EQ(sync.totals.copyBytes, 4u + 8);
    EXPECT_EQ(sync.totals.replaces, 1);         // size.txt (newer-here.txt unticked)
    // The bytes are those of the file to be sent: "short" has 5, while the one it replaces has 11.
    EXPECT_EQ(sync.totals.replaceBytes, 5u);
    EXPECT_EQ(sync.totals.deletes, 1);          // only-there.txt
    EXPECT_EQ(sync.totals.folderDeletes, 1);    // dir-there
    // gone.txt goes with its folder: its 4 bytes are added to the 6 of only-there.txt, but it is
    // not counted as a deletion of its own.
    EXPECT_EQ(sync.totals.deleteBytes, 6u + 4);
    EXPECT_EQ(sync.totals.folders, 1);          // dir-here
    EXPECT_EQ(sync.seen.conflicts, 1);          // kind

    EXPECT_EQ(server->fileBytes(remote("only-here.txt")), "here");
    EXPECT_EQ(server->fileBytes(remote("dir-here/new.txt")), "new file");
    EXPECT_EQ(server->fileBytes(remote("size.txt")), "short");
    EXPECT_EQ(server->fileBytes(remote("newer-here.txt")), "bbbb") << "unticked: left alone";
    EXPECT_EQ(server->fileBytes(remote("newer-there.txt")), "dddd") << "a newer target is not replaced";
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote("only-there.txt"))));
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote("dir-there"))));
    EXPECT_TRUE(QFileInfo(server->localPath(remote("kind"))).isDir());
    EXPECT_TRUE(overwrite.asked.empty()) << "the preview showed the replacements";
    EXPECT_EQ(modified(server->localPath(remote("size.txt"))), t) << "the time went with the file";

    // The unticked file is still newer here; with it ticked once more, then nothing.
    sync.untick.clear();
    dialogs.clear();
    // The plan is made anew from both sides, so the item unticked before turns up again, while all
    // that was done in the first run does not.
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.previews, 2);
    EXPECT_EQ(sync.totals.replaces, 1);
    EXPECT_EQ(server->fileBytes(remote("newer-here.txt")), "aaaa");
    dialogs.clear();
    window->zRemSync();
    // kind and newer-there.txt still differ between the sides. A conflict and a newer target are
    // no work to do, so they do not bring up the preview.
    EXPECT_EQ(sync.previews, 2) << "no preview when there is nothing to do";
    EXPECT_EQ(dialogs.lastText(), "Nothing to synchronize: the folders are alike as chosen.");
}

TEST_P(SyncWindow, SynchronizeDownWithoutDeletionThenNothingToDo)
{
    makeTrees();
    // Two folders deep, so both dir-there and dir-there/sub have to be made here before the file
    // can arrive. They are the two folders counted below.
    ASSERT_TRUE(remoteFile("dir-there/sub/deep.txt", "deep", t));
    showBoth();
    sync.choice.upload = false;
    sync.choice.subfolders = true;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.copies, 2);  // only-there.txt, dir-there/sub/deep.txt
    EXPECT_EQ(sync.totals.copyBytes, 6u + 4);
    EXPECT_EQ(sync.totals.replaces, 2);  // size.txt, newer-there.txt
    // "much longer" has 11 bytes and "dddd" has 4: going down, the sizes are those of the server's
    // files.
    EXPECT_EQ(sync.totals.replaceBytes, 11u + 4);
    EXPECT_EQ(sync.totals.deletes, 0);
    EXPECT_EQ(sync.totals.folders, 2);
    EXPECT_EQ(readLocal(local("only-there.txt")), "there!");
    EXPECT_EQ(readLocal(local("dir-there/sub/deep.txt")), "deep");
    EXPECT_EQ(readLocal(local("size.txt")), "much longer");
    EXPECT_EQ(readLocal(local("newer-there.txt")), "dddd");
    EXPECT_EQ(readLocal(local("newer-here.txt")), "aaaa") << "a newer target is not replaced";
    EXPECT_TRUE(QFileInfo::exists(local("only-here.txt"))) << "no deletion unless asked";
    EXPECT_TRUE(overwrite.asked.empty());

    dialogs.clear();
    window->zRemSync();
    EXPECT_EQ(sync.previews, 1);
    EXPECT_EQ(dialogs.lastText(), "Nothing to synchronize: the folders are alike as chosen.");

    // Size only replaces a newer target too.
    sync.choice.what = compare::SyncOptions::What::SizeDiffers;
    // Ten bytes against four, but an hour older than the local file: by time it would be left out,
    // by size it replaces. The server's pane is not refreshed here, so the run has to find the new
    // file by listing the folder itself.
    ASSERT_TRUE(remoteFile("newer-here.txt", "other size", t));
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(local("newer-here.txt")), "other size");
}

TEST_P(SyncWindow, SynchronizeDownWithDeletion)
{
    makeTrees();
    ASSERT_TRUE(localFile("dir-here/x.txt", "x", t));
    showBoth();
    sync.choice.upload = false;
    sync.choice.deleteMissing = true;
    sync.choice.subfolders = true;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.deletes, 1);
    EXPECT_EQ(sync.totals.folderDeletes, 1);
    // only-here.txt has 4 bytes and dir-here/x.txt has 1. The file inside the folder adds its byte
    // to the sum but not to the number of deletions.
    EXPECT_EQ(sync.totals.deleteBytes, 4u + 1);
    EXPECT_FALSE(QFileInfo::exists(local("only-here.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("dir-here")));
    EXPECT_TRUE(QFileInfo(local("kind")).isFile()) << "a file here and a folder there is left alone";
    dialogs.clear();
    window->zRemSync();
    EXPECT_EQ(dialogs.lastText(), "Nothing to synchronize: the folders are alike as chosen.");
}

// Hidden names go like any other: `.htaccess` and `.well-known/x` are
// uploaded; with "Leave out hidden files" they stay behind and the preview
// counts them, and the choice is kept for the next time. A hidden name the
// run would delete waits for a tick (vsftpd lists none).
TEST_P(SyncWindow, HiddenFilesAreSynchronizedUnlessLeftOut)
{
    ASSERT_TRUE(localFile(".htaccess", "deny from all", t));
    ASSERT_TRUE(localFile(".well-known/x", "token", t));
    ASSERT_TRUE(localFile("index.html", "<p>", t));
    ASSERT_TRUE(remoteFile(".old-config", "stale", t));
    showBoth();
    sync.choice.upload = true;
    sync.choice.subfolders = true;
    sync.choice.deleteMissing = true;
    sync.choice.leaveOutHidden = true;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.copies, 1);
    // .well-known counts once, as a folder, whatever it holds. vsftpd does not list .old-config,
    // so there the window cannot know of it and counts one less.
    EXPECT_EQ(sync.seen.hiddenLeftOut, GetParam() == FtpServerKind::Vsftpd ? 2 : 3)
        << ".htaccess, .well-known and the server's .old-config";
    EXPECT_EQ(server->fileBytes(remote("index.html")), "<p>");
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote(".htaccess"))));
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote(".well-known"))));
    EXPECT_TRUE(QFileInfo::exists(server->localPath(remote(".old-config"))));

    sync.choice.leaveOutHidden = false;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    // Saved by ScriptedSync before it put its own choice in, so this is what the run before left
    // behind and not the false set above.
    EXPECT_TRUE(sync.keptHiddenChoice) << "the choice comes back as last left";
    EXPECT_EQ(sync.seen.hiddenLeftOut, 0);
    EXPECT_EQ(sync.totals.copies, 2);
    EXPECT_EQ(server->fileBytes(remote(".htaccess")), "deny from all");
    EXPECT_EQ(server->fileBytes(remote(".well-known/x")), "token");
    EXPECT_TRUE(QFileInfo::exists(server->localPath(remote(".old-config")))) << "unticked until the user ticks it";
    // Where the server does not list the hidden file there is no action for it, so there is
    // nothing to tick.
    if (GetParam() != FtpServerKind::Vsftpd) {
        bool listedUnticked = false;
        for (const compare::SyncAction& a : sync.seen.actions)
            if (a.path == ".old-config")
                listedUnticked = a.kind == compare::SyncAction::Kind::Delete && a.hidden && !a.ticked;
        EXPECT_TRUE(listedUnticked);
        // The plan brings the deletion in unticked again, and ScriptedSync ticks it by its path,
        // as a user would.
        sync.tick = {".old-config"};
        window->zRemSync();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_FALSE(QFileInfo::exists(server->localPath(remote(".old-config")))) << "ticked: deleted";
    }
}

// Between the preview and the run a folder to delete is swapped for a link
// to a folder outside both, and a file to delete grows: neither is touched,
// nothing outside is, and both are named as left alone.
TEST_P(SyncWindow, SynchronizeLeavesAloneWhatChangedAfterThePreview)
{
    QTemporaryDir outsideDir;
    ASSERT_TRUE(outsideDir.isValid());
    const QString outside = outsideDir.path();
    // a.txt has the name and the bytes of old/a.txt. A run that followed the link would find just
    // the file it expects to delete, so name and size alone cannot save it; precious.txt shows
    // whether the folder is emptied as a whole.
    ASSERT_TRUE(writeLocal(outside + "/a.txt", "aaa") && writeLocal(outside + "/precious.txt", "keep me"));
    ASSERT_TRUE(localFile("old/a.txt", "aaa", t));
    ASSERT_TRUE(localFile("stale.txt", "12345", t));
    ASSERT_TRUE(localFile("gone-as-listed.txt", "x", t));
    showBoth();
    sync.choice.upload = false;
    sync.choice.deleteMissing = true;
    sync.choice.subfolders = true;
    sync.afterPreview = [&] {
        // The folder has to go first, as a link cannot be made under a name that is taken. Its
        // name stays the same, so the plan still points to it.
        ASSERT_TRUE(QDir(local("old")).removeRecursively() && QFile::link(outside, local("old")));
        // Grows from 5 bytes to 6, under the same name.
        ASSERT_TRUE(writeLocal(local("stale.txt"), "123456"));
    };
    dialogs.clear();
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.folderDeletes, 1);
    // stale.txt and gone-as-listed.txt. The totals were counted before the changes above were
    // made, so they still include what the run then leaves alone.
    EXPECT_EQ(sync.totals.deletes, 2);
    EXPECT_EQ(readLocal(outside + "/a.txt"), "aaa");
    EXPECT_EQ(readLocal(outside + "/precious.txt"), "keep me");
    EXPECT_TRUE(QFileInfo(local("old")).isSymLink());
    EXPECT_EQ(readLocal(local("stale.txt")), "123456");
    EXPECT_FALSE(QFileInfo::exists(local("gone-as-listed.txt"))) << "what did not change goes as previewed";
    const QString box = dialogs.lastText();
    EXPECT_TRUE(box.startsWith("Synchronize left 2 items alone: they changed after the preview.")) << box.toStdString();
    EXPECT_TRUE(box.contains("old (it is a link now)")) << box.toStdString();
    EXPECT_TRUE(box.contains("stale.txt (its size changed)")) << box.toStdString();
    EXPECT_TRUE(logLines().contains("T > Left alone, changed since the preview: old (it is a link now)"))
        << logLines().join("\n").toStdString();

    // The server's side: a folder to delete that became a link to a folder
    // outside, and a file that grew, against a fresh listing.
    const QString away = server->writableRemote() + "/away-" + QString::number(int(GetParam()));
    ASSERT_TRUE(server->putFile(away + "/a.txt", "aaa") && server->putFile(away + "/precious.txt", "keep me"));
    ASSERT_TRUE(remoteFile("rold/a.txt", "aaa", t));
    ASSERT_TRUE(remoteFile("rstale.txt", "12345", t));
    // Removing the link takes away just the link, not the folder it leads to. Both must go before
    // the upload below, or they would be sent instead of the server's side being checked for
    // deletions.
    ASSERT_TRUE(QFile::remove(local("stale.txt")) && QFile::remove(local("old")));
    showBoth();
    // Deletion and subfolders are still on from the first half; only the direction changes.
    sync.choice.upload = true;
    sync.afterPreview = [&] {
        ASSERT_TRUE(QDir(server->localPath(remote("rold"))).removeRecursively());
        // The link's target is given as a path on the server's disk, the link itself as a path on
        // the server.
        ASSERT_TRUE(server->makeLink(remote("rold"), server->localPath(away)));
        ASSERT_TRUE(server->putFile(remote("rstale.txt"), "123456", t));
    };
    dialogs.clear();
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.folderDeletes, 1);
    EXPECT_EQ(server->fileBytes(away + "/a.txt"), "aaa");
    EXPECT_EQ(server->fileBytes(away + "/precious.txt"), "keep me");
    EXPECT_EQ(server->fileBytes(remote("rstale.txt")), "123456");
    const QString serverBox = dialogs.lastText();
    EXPECT_TRUE(serverBox.startsWith("Synchronize left 2 items alone")) << serverBox.toStdString();
    // Only the name and the bracket are pinned, so the reason given for the folder may be worded
    // differently.
    EXPECT_TRUE(serverBox.contains("rold (")) << serverBox.toStdString();
    EXPECT_TRUE(serverBox.contains("rstale.txt (its size changed)")) << serverBox.toStdString();
}

// The preview window itself: every item ticked, the totals follow each
// tick, and only what stays ticked goes back to the plan.
TEST(SyncPreviewWindow, UntickedItemsLeaveThePlanAndTheTotals)
{
    compare::SyncPlan plan;
    using K = compare::SyncAction::Kind;
    // The order counts: row i of the window is action i of the plan, and the checks below use
    // these positions, with the replacement of b.txt at 2.
    for (const auto& [kind, path, bytes] : std::vector<std::tuple<K, QString, std::uint64_t>>{
             {K::MakeFolder, "new", 0}, {K::Copy, "new/a.txt", 2000}, {K::Replace, "b.txt", 3000},
             {K::Delete, "c.txt", 500}}) {
        compare::SyncAction a;
        a.kind = kind;
        a.path = path;
        a.bytes = bytes;
        plan.actions.push_back(a);
    }
    frmSyncPreview w(plan, compare::SyncOptions{});
    ASSERT_EQ(w.Preview1->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w.Preview1->topLevelItem(i)->checkState(0), Qt::Checked);
    EXPECT_EQ(w.Preview1->topLevelItem(2)->text(0), "Replace");
    const QString all = w.lblTotals->text();
    // Sizes are in steps of 1000, not 1024, and show three digits: 2000 bytes are 2.00 KB, 12500
    // are 12.5 KB and 3400000 are 3.40 MB. Below 1000 the bytes are written out, with the singular
    // for 1.
    EXPECT_TRUE(all.startsWith("Copy 1 new file(s) (2.00 KB)")) << all.toStdString();
    EXPECT_TRUE(all.contains("replace 1")) << all.toStdString();
    EXPECT_TRUE(all.contains("delete 1 (500 bytes)")) << all.toStdString();
    EXPECT_TRUE(all.contains("make 1 folder(s)")) << all.toStdString();
    // No event loop runs between this and the next line, so the totals have to follow the tick
    // directly.
    w.Preview1->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(w.lblTotals->text().contains("replace 0 (0 bytes)")) << w.lblTotals->text().toStdString();
    EXPECT_EQ(syncBytesText(1), "1 byte");
    EXPECT_EQ(syncBytesText(999), "999 bytes");
    EXPECT_EQ(syncBytesText(12500), "12.5 KB");
    EXPECT_EQ(syncBytesText(3400000), "3.40 MB");
    EXPECT_TRUE(plan.actions[2].ticked) << "the plan changes only when the preview is accepted";
    // The window works on the caller's plan, and this is the step that writes the ticks back.
    // Until then a preview that is given up leaves the plan as it was.
    w.apply();
    EXPECT_FALSE(plan.actions[2].ticked);
    EXPECT_TRUE(plan.actions[1].ticked);
    // Row 2 was unticked above, so these three are the last ones.
    for (int i : {0, 1, 3})
        w.Preview1->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(w.cmdRun->isEnabled()) << "nothing ticked, nothing to run";
}

TEST(SyncOptionsWindow, DeletionIsOffByDefaultAndChoicesComeBack)
{
    frmSyncOptions w(compare::SyncOptions{}, "/home/me", "/pub/");
    EXPECT_FALSE(w.chkDelete->isChecked());
    EXPECT_FALSE(w.chkHidden->isChecked()) << "hidden files are synchronized unless left out";
    EXPECT_EQ(w.chkHidden->text(), "Leave out hidden files (names starting with .)");
    EXPECT_TRUE(w.optUpload->isChecked());
    EXPECT_TRUE(w.optBoth->isChecked());
    // Choosing this takes the tick from optUpload, which is how `upload` becomes false below.
    w.optDownload->setChecked(true);
    w.optSize->setChecked(true);
    w.chkDelete->setChecked(true);
    w.chkSubfolders->setChecked(true);
    w.chkHidden->setChecked(true);
    const compare::SyncOptions o = w.options();
    EXPECT_FALSE(o.upload);
    EXPECT_EQ(o.what, compare::SyncOptions::What::SizeDiffers);
    EXPECT_TRUE(o.deleteMissing);
    EXPECT_TRUE(o.subfolders);
    EXPECT_TRUE(o.leaveOutHidden);
}

// Deletions of hidden names stand apart in the preview, unticked, and count
// only once ticked; what was left out or alone is said.
TEST(SyncPreviewWindow, HiddenDeletionsApartAndUnticked)
{
    compare::SyncPlan plan;
    using K = compare::SyncAction::Kind;
    // .htaccess is hidden as well but is to be copied, so it belongs in the main list. Only a
    // deletion of a hidden name goes to the list apart.
    for (const auto& [kind, path, hidden] : std::vector<std::tuple<K, QString, bool>>{
             {K::Copy, ".htaccess", true}, {K::Delete, "old.txt", false}, {K::Delete, ".env", true}}) {
        compare::SyncAction a;
        a.kind = kind;
        a.path = path;
        a.bytes = 100;
        a.hidden = hidden;
        // False for .env alone: being hidden does not untick a copy, and being a deletion does not
        // untick old.txt.
        a.ticked = !(hidden && kind == K::Delete);
        plan.actions.push_back(a);
    }
    plan.caseOnly = 2;
    frmSyncPreview w(plan, compare::SyncOptions{});
    ASSERT_EQ(w.Preview1->topLevelItemCount(), 2);
    // The second list exists only when there is something to put in it, so test the pointer before
    // using it. The plan further down has no hidden deletion and gets null.
    ASSERT_NE(w.PreviewHidden, nullptr);
    ASSERT_EQ(w.PreviewHidden->topLevelItemCount(), 1);
    EXPECT_EQ(w.PreviewHidden->topLevelItem(0)->text(1), ".env");
    EXPECT_EQ(w.PreviewHidden->topLevelItem(0)->checkState(0), Qt::Unchecked);
    ASSERT_NE(w.lblLeftOut, nullptr);
    EXPECT_TRUE(w.lblLeftOut->text().contains("2 name(s) that differ from the other side's only by case"))
        << w.lblLeftOut->text().toStdString();
    EXPECT_TRUE(w.lblTotals->text().contains("delete 1 (100 bytes)")) << w.lblTotals->text().toStdString();
    w.PreviewHidden->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(w.lblTotals->text().contains("delete 2 (200 bytes)")) << w.lblTotals->text().toStdString();
    w.apply();
    // .env is row 0 of its own list but action 2 of the plan: the tick must go back to the action
    // and not to the row's number.
    EXPECT_TRUE(plan.actions[2].ticked);

    compare::SyncPlan leftOut;
    leftOut.actions = {plan.actions[1]};
    leftOut.hiddenLeftOut = 3;
    frmSyncPreview v(leftOut, compare::SyncOptions{});
    EXPECT_EQ(v.PreviewHidden, nullptr);
    ASSERT_NE(v.lblLeftOut, nullptr);
    EXPECT_EQ(v.lblLeftOut->text(), "Left out: 3 hidden names (names starting with .).");
}

// With "Version-control folders" and "Build outputs" on, what they filter
// is neither sent nor deleted on either side, and the preview names it.
TEST_P(SyncWindow, FilteredNamesAreLeftAloneOnBothSidesAndListed)
{
    ASSERT_TRUE(localFile("main.c", "int main;", t));
    ASSERT_TRUE(localFile("main.o", "object", t));
    ASSERT_TRUE(localFile(".svn/entries", "12", t));
    ASSERT_TRUE(remoteFile("stale.o", "old object", t));
    ASSERT_TRUE(remoteFile("stale.txt", "old", t));
    // This is a copy: the two sets switched on here count only after setFilterSets hands it back,
    // which has to happen before the run.
    filters::FilterSets sets = window->filterSets();
    sets.find("Build outputs and editor files")->on = true;
    sets.find("Version-control folders")->on = true;
    window->setFilterSets(sets);
    showBoth();
    sync.choice.upload = true;
    sync.choice.subfolders = true;
    sync.choice.deleteMissing = true;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    // Sorted because the order in which the names were found does not matter here. .svn stands for
    // all it holds, so its entries file is not named.
    QStringList filtered(sync.seen.filtered.begin(), sync.seen.filtered.end());
    filtered.sort();
    EXPECT_EQ(filtered, (QStringList{".svn", "main.o", "stale.o"}));
    // Only main.c is sent and only stale.txt deleted; without the filters main.o, .svn/entries and
    // stale.o would take part as well.
    EXPECT_EQ(sync.totals.copies, 1);
    EXPECT_EQ(sync.totals.deletes, 1);
    EXPECT_EQ(server->fileBytes(remote("main.c")), "int main;");
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote("main.o"))));
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote(".svn"))));
    EXPECT_EQ(server->fileBytes(remote("stale.o")), "old object") << "filtered on the server: not deleted";
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote("stale.txt"))));

    // The preview's own list of them.
    frmSyncPreview preview(sync.seen, sync.choice);
    ASSERT_NE(preview.PreviewFiltered, nullptr);
    ASSERT_EQ(preview.PreviewFiltered->topLevelItemCount(), 3);
    EXPECT_EQ(preview.PreviewFiltered->topLevelItem(0)->text(0), "left out by a filter");

    // Tools > "Apply filters to transfers" off: they take part again.
    window->menuItem("zApplyFilters")->trigger();
    ASSERT_FALSE(window->menuItem("zApplyFilters")->isChecked());
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(sync.seen.filtered.empty());
    EXPECT_EQ(server->fileBytes(remote("main.o")), "object");
    EXPECT_FALSE(QFileInfo::exists(server->localPath(remote("stale.o"))));
}

// Runs each TEST_P of this fixture once for each of these servers and puts the server's name into
// the test's name. gtest wants those names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, SyncWindow,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// A server that cannot set times: what was uploaded is newer there, and a
// second Synchronize the same way finds nothing to do.
class SyncWithoutTimes : public SyncWindow {
protected:
    // The order is needed: the server is told to refuse times before it starts, and ownServer is
    // set before the base SetUp, so that the window is set up against this server. Tests here are
    // TEST_F and have no parameter, so they must not call GetParam().
    void SetUp() override
    {
        own.setMfmtAllowed(false);
        ASSERT_TRUE(own.start()) << own.error().toStdString();
        ownServer = &own;
        SyncWindow::SetUp();
    }
    PyftpdlibServer own;
};

TEST_F(SyncWithoutTimes, ASecondUploadFindsNothingToDo)
{
    ASSERT_TRUE(localFile("a.txt", "aaa", t));
    ASSERT_TRUE(localFile("b.txt", "bbbb", t));
    // Older and of another size, so the first run has one file to copy and one to replace, which
    // makes the two expected below.
    ASSERT_TRUE(remoteFile("b.txt", "old", t.addSecs(-3600)));
    showBoth();
    sync.choice.upload = true;
    window->zRemSync();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(sync.totals.copies + sync.totals.replaces, 2);
    EXPECT_EQ(server->fileBytes(remote("b.txt")), "bbbb");
    EXPECT_NE(modified(server->localPath(remote("b.txt"))), t) << "this server keeps its own time";
    dialogs.clear();
    // The server's files now have the time of the upload, much later than `t`, and the size of the
    // local ones. A newer target of the same size is not replaced, so nothing is left to do.
    window->zRemSync();
    EXPECT_EQ(dialogs.lastText(), "Nothing to synchronize: the folders are alike as chosen.");
}

// Compare by checksum on servers that hash (proftpd with mod_digest, sshd
// with a shell running sha256sum) and on one that does not (pyftpdlib):
// files of the same size and time whose bytes differ are told apart only by
// content; a file of another size is not asked about.
class CompareByChecksumWindow : public SyncWindow {
protected:
    // The switches for hashing are not used through the common server type, so each server is set
    // up through its own pointer before `own` takes it over, and before it starts. For pyftpdlib
    // `own` stays null and the base class is left to provide the server.
    void SetUp() override
    {
        useSshTestHome();
        if (GetParam() == FtpServerKind::Proftpd) {
            auto* p = new ProftpdServer;
            p->setDigest(true);
            own.reset(p);
        } else if (GetParam() == FtpServerKind::Sshd) {
            auto* p = new SshdServer;
            p->setShell(true);
            own.reset(p);
        }
        if (own) {
            ASSERT_TRUE(own->start()) << own->error().toStdString();
            ownServer = own.get();
        }
        SyncWindow::SetUp();
        // Needs the window, so it can only come after the base SetUp.
        changeSettings(window->transfers(), [](auto& s) { s.verifyByCommand = true; });
        // Without a chroot, sshd's paths are the machine's.
        served = remoteDir;
        // The window needs the full path on the machine, while putFile takes the path below the
        // server's root. `served` has to be copied first, as remoteDir is changed here. The cast
        // holds because the branch for Sshd above made exactly this type.
        if (GetParam() == FtpServerKind::Sshd)
            remoteDir = static_cast<SshdServer*>(own.get())->root() + remoteDir;
    }
    // Hides the base class's function and does not override it: makeTrees() would still call the
    // other one, which uses the changed remoteDir. No folders are made here, so `rel` has to be a
    // plain file name.
    bool remoteFile(const QString& rel, const QByteArray& bytes, const QDateTime& when)
    {
        return server->putFile(served + rel, bytes, when);
    }
    std::unique_ptr<TestFtpServer> own;
    QString served;  // remoteDir as the server's files are put
};

TEST_P(CompareByChecksumWindow, FilesOfTheSameSizeAreMarkedByContent)
{
    const bool hashes = GetParam() != FtpServerKind::Pyftpdlib;
    QByteArray bytes(40000, '\0');
    // Fills the file with changing bytes instead of one repeated value; the largest product, about
    // 5.2 million, fits an int.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 3);
    QByteArray flipped = bytes;
    // A single bit in the middle differs, so size and time agree and nothing but the content can
    // tell the two files apart.
    flipped[20000] = char(flipped[20000] ^ 1);
    ASSERT_TRUE(localFile("alike.bin", bytes, t));
    ASSERT_TRUE(remoteFile("alike.bin", bytes, t));
    ASSERT_TRUE(localFile("differs.bin", bytes, t));
    ASSERT_TRUE(remoteFile("differs.bin", flipped, t));
    ASSERT_TRUE(localFile("newer.bin", bytes, t.addSecs(3600)));
    ASSERT_TRUE(remoteFile("newer.bin", bytes, t));
    ASSERT_TRUE(localFile("size.bin", bytes, t));
    ASSERT_TRUE(remoteFile("size.bin", bytes + "x", t));
    showBoth();
    QAction* item = window->menuItem("zCompareChecksum");
    ASSERT_TRUE(item && item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    toggle("zCompare");
    // Without it, the same size and time are the same.
    EXPECT_EQ(markOf(ui::itemNamed(window->ListView1, "differs.bin")), Mark::Same);

    window->log().clear();
    toggle("zCompareChecksum");
    // Content outweighs time: newer.bin is an hour apart but has the same bytes, so a server that
    // hashes makes it the same. Without a hash, size and time decide as before, and differs.bin
    // passes for the same.
    const auto want = hashes ? named({{"alike.bin", Mark::SameContent},
                                      {"differs.bin", Mark::ContentDiffers},
                                      {"newer.bin", Mark::SameContent},
                                      {"size.bin", Mark::SizeDiffers}})
                             : named({{"alike.bin", Mark::Same},
                                      {"differs.bin", Mark::Same},
                                      {"newer.bin", Mark::LocalNewer},
                                      {"size.bin", Mark::SizeDiffers}});
    EXPECT_EQ(marks(window->ListView1), want);
    EXPECT_EQ(marks(window->ListView2), want);
    // The counts agree by chance of the files chosen: with hashes alike.bin and newer.bin are the
    // same, without them alike.bin and differs.bin are. The three are all but size.bin, whose size
    // already settles it.
    const QString line = "T > Compared " + localPath + " with " + remoteDir +
                         (hashes ? ": 2 same, 0 only here, 0 only on the server, 2 different; 3 decided by checksum."
                                 : ": 2 same, 0 only here, 0 only on the server, 2 different; 0 decided by checksum, "
                                   "3 without a checksum from the server.");
    EXPECT_TRUE(logLines().contains(line)) << logLines().join("\n").toStdString();

    // Files alike by content are identical files.
    toggle("zHideSame");
    EXPECT_EQ(visible(window->ListView1),
              hashes ? QStringList({"differs.bin", "size.bin"}) : QStringList({"newer.bin", "size.bin"}));
    toggle("zHideSame");
    toggle("zCompareChecksum");
    // With the checksum off again the mark found by content must not linger: size and time alone
    // say the same once more.
    EXPECT_EQ(markOf(ui::itemNamed(window->ListView1, "differs.bin")), Mark::Same);
    toggle("zCompare");
}

INSTANTIATE_TEST_SUITE_P(Servers, CompareByChecksumWindow,
                         ::testing::Values(FtpServerKind::Proftpd, FtpServerKind::Sshd, FtpServerKind::Pyftpdlib),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
