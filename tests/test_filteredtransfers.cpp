// Folder downloads and uploads with filter sets on, against pyftpdlib and
// sshd: what the sets leave out is neither sent nor made, and the walk's
// last line counts it; with Tools > "Apply filters to transfers" off the
// folder goes whole.

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "remote/ui/remotetree.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

// A tree on the disk as relative paths, folders ending in "/".
QStringList treeOf(const QString& top)
{
    QStringList out;
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths come from cutting `top` and one separator, so `top` must be given without
        // a trailing slash: "/x/top/src" with top "/x/top" becomes "src", then "src/" because it
        // is a folder.
        out << path.mid(top.size() + 1) + (it.fileInfo().isDir() ? "/" : "");
    }
    // QDirIterator promises no order, so the list is sorted to compare equal to the constants
    // below, which must stay in sorted order themselves.
    out.sort();
    return out;
}

// Each file is written with its own path as content, so sizes follow from the names. A folder
// stands before what it holds.
const QStringList kTree = {".git/", ".git/HEAD", "keep.txt", "main.o", "notes~", "src/", "src/a.c", "src/a.o"};
const QStringList kKept = {"keep.txt", "src/", "src/a.c"};

class FilteredTransfers : public ServerWindowTest {
protected:
    void SetUp() override
    {
        ServerWindowTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would go on with a window that may not be ready.
        if (HasFatalFailure())
            return;
        // The sets are switched on in a local copy; the window uses them only once setFilterSets
        // hands them back.
        filters::FilterSets sets = window->filterSets();
        sets.find("Build outputs and editor files")->on = true;
        sets.find("Version-control folders")->on = true;
        window->setFilterSets(sets);
    }
    bool putTree(const QString& rel)
    {
        for (const QString& p : kTree) {
            const QString at = remoteDir + rel + "/" + p;
            // A folder entry loses its trailing slash before it is made. For a file the parent is
            // made first, so "src/a.c" asks for "src" a second time and makeFolder has to succeed
            // on a folder that exists.
            if (!(p.endsWith('/') ? server->makeFolder(at.chopped(1))
                                  : server->makeFolder(at.left(at.lastIndexOf('/'))) && server->putFile(at, p.toUtf8())))
                return false;
        }
        return true;
    }
    QString lastWalkLine() const
    {
        // The pattern matches both directions and the log is not cleared between runs, so the last
        // hit belongs to the newest walk.
        const QStringList hits = panes::logLines(window->log().text()).filter(QRegularExpression(" bytes to (down|up)load"));
        return hits.isEmpty() ? QString() : hits.last();
    }
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
};

TEST_P(FilteredTransfers, FolderDownloadAndUploadLeaveOutWhatTheSetsFilterAndCountIt)
{
    ASSERT_TRUE(putTree("top"));
    ASSERT_TRUE(window->openRemotePath(remoteDir + "top"));
    window->zRemDownDir();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(treeOf(localPath + "/top"), kKept);
    // The 15 bytes are "keep.txt" (8) and "src/a.c" (7), and the 2 folders are top and src. A
    // filtered folder counts as one entry: .git/HEAD is not counted on its own.
    EXPECT_TRUE(lastWalkLine().endsWith(" > 2 files in 2 folders, 15 bytes to download; 4 entries left out by a filter."))
        << lastWalkLine().toStdString() << " (main.o, notes~, .git and src/a.o)";

    // Up again, from a local tree that holds the same outputs.
    for (const QString& p : kTree)
        if (!p.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(localPath + "/up/" + p).absolutePath()));
            ASSERT_TRUE(writeLocal(localPath + "/up/" + p, p.toUtf8()));
        }
    ASSERT_TRUE(window->openLocalPath(localPath + "/up"));
    // The upload lands in the remote folder that is open, so the pane must leave "top" first;
    // otherwise the tree would arrive below it.
    ASSERT_TRUE(window->openRemotePath(remoteDir));
    window->zLokUpDir();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(treeOf(server->localPath(remoteDir + "up")), kKept);
    EXPECT_TRUE(lastWalkLine().endsWith(" > 2 files in 2 folders, 15 bytes to upload; 4 entries left out by a filter."))
        << lastWalkLine().toStdString();

    // With the filters kept to the lists, the folder goes whole.
    window->menuItem("zApplyFilters")->trigger();
    // The local pane still shows "up" from the upload; the download has to go to localPath again.
    ASSERT_TRUE(window->openLocalPath(localPath));
    ASSERT_TRUE(window->openRemotePath(remoteDir + "top"));
    // The filtered copy from the first download is removed, so what is compared below comes from
    // this run alone.
    ASSERT_TRUE(QDir(localPath + "/top").removeRecursively());
    window->zRemDownDir();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(treeOf(localPath + "/top"), kTree);
    EXPECT_FALSE(lastWalkLine().contains("filter")) << lastWalkLine().toStdString();
}

// The folders a set leaves out are hidden in the tree too, unless the
// folder shown is in them.
TEST_P(FilteredTransfers, FoldersTheSetsLeaveOutAreHiddenInTheTree)
{
    ASSERT_TRUE(putTree("top"));
    ASSERT_TRUE(window->openRemotePath(remoteDir + "top"));
    QTreeWidgetItem* top = remotetree::find(window->TView1, remoteDir + "top/");
    ASSERT_NE(top, nullptr);
    QStringList shown, hidden;
    // Only folders are expected as nodes here, which is why keep.txt, main.o and notes~ appear in
    // neither list.
    for (int i = 0; i < top->childCount(); ++i)
        (top->child(i)->isHidden() ? hidden : shown) << top->child(i)->text(0);
    EXPECT_EQ(shown, QStringList{"src"});
    EXPECT_EQ(hidden, QStringList{".git"});

    ASSERT_TRUE(window->openRemotePath(remoteDir + "top/.git"));
    EXPECT_FALSE(remotetree::find(window->TView1, remoteDir + "top/.git/")->isHidden()) << "the folder shown stays";
    ASSERT_TRUE(window->openRemotePath(remoteDir + "top"));
    filters::FilterSets none = window->filterSets();
    for (filters::FilterSet& set : none.sets())
        set.on = false;
    // Switching the sets off must show .git again at once, without the folder being reopened.
    window->setFilterSets(none);
    EXPECT_FALSE(remotetree::find(window->TView1, remoteDir + "top/.git/")->isHidden());
}

// Every TEST_P above runs once per server listed here, with the server's name as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Servers, FilteredTransfers, ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
