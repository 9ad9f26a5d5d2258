// A synchronize's local steps checked against what the preview listed: a
// file or folder changed since is left alone, and a folder swapped for a
// link never leads outside.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include "transfer/syncsteps.h"

namespace {

using namespace compare;

// Makes missing parent folders and replaces an existing file's contents, so the tests use it both
// to build the tree and to change it later. A short write counts as failure.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && f.open(QIODevice::WriteOnly) &&
           f.write(bytes) == bytes.size();
}

// A shown folder with a folder "old" and a file "gone.txt" to delete, and
// beside it an outside folder that nothing may touch, with the preview's
// listings of them.
struct Tree {
    // The listings are taken last, so they record the finished tree as the preview would. A
    // constructor cannot use ASSERT, so each step's result is gathered in ok, which the users of a
    // Tree check first.
    Tree()
    {
        top = dir.path() + "/top";
        outside = dir.path() + "/outside";
        ok = dir.isValid() && write(top + "/old/a.txt", "aaa") && write(top + "/old/sub/b.txt", "bb") &&
             QFile::link(dir.path() + "/outside/keep.txt", top + "/old/link") && write(top + "/gone.txt", "12345") &&
             // Outside, the same names and sizes as inside: only the kind
             // of what stands at the path tells them apart.
             write(outside + "/a.txt", "aaa") && write(outside + "/sub/b.txt", "bb") &&
             write(outside + "/keep.txt", "keep");
        // The keys are paths relative to top, with "" for top itself. The outside folder is not
        // listed.
        for (const char* rel : {"", "old", "old/sub"}) {
            std::vector<LocalEntry> v;
            ok = ok && listLocalFolder(top + "/" + rel, v);
            listings.local[rel] = v;
        }
    }
    // The sizes are those of "aaa", "bb" and "keep". A missing file has size 0 in QFileInfo, so a
    // deletion is noticed as well as a change of length.
    bool outsideIntact() const
    {
        return QFileInfo(outside + "/a.txt").size() == 3 && QFileInfo(outside + "/sub/b.txt").size() == 2 &&
               QFileInfo(outside + "/keep.txt").size() == 4;
    }
    // The folder has to go first, because QFile::link does not replace what already stands at the
    // path.
    static bool swapForLink(const QString& path, const QString& target)
    {
        return QDir(path).removeRecursively() && QFile::link(target, path);
    }

    QTemporaryDir dir;
    QString top, outside;
    SyncListings listings;
    bool ok = false;
};

// Each test gets a freshly built Tree and reaches its members by name.
class SyncSteps : public ::testing::Test, public Tree {
protected:
    // A tree that could not be built fails here, and the test body is then not run.
    void SetUp() override { ASSERT_TRUE(ok); }
};

TEST_F(SyncSteps, AnUnchangedFolderGoesEntryByEntryAndItsLinkAsALink)
{
    // The empty text stands for no drift. Comparing texts instead of enum values makes a failure
    // readable.
    EXPECT_EQ(driftText(deleteLocalFolder(top, "old", listings)).toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(top + "/old"));
    EXPECT_TRUE(outsideIntact()) << "the link inside went, not what it points to";
}

TEST_F(SyncSteps, AFolderChangedSinceThePreviewIsLeftWhole)
{
    struct Row {
        const char* what;
        // Run on a Tree whose listings are already taken, so each change is one made after the
        // preview.
        std::function<bool(Tree&)> change;
        Drift want;
    };
    // A change to the folder itself is reported by its own kind, one anywhere below it as Inside.
    // The swapped subfolder holds a b.txt of the same size, so only its being a link gives it
    // away.
    const Row rows[] = {
        {"the folder swapped for a link to an outside folder",
         [](Tree& t) { return swapForLink(t.top + "/old", t.outside); }, Drift::NowLink},
        {"a subfolder swapped for a link", [](Tree& t) { return swapForLink(t.top + "/old/sub", t.outside + "/sub"); },
         Drift::Inside},
        {"a file inside grew", [](Tree& t) { return write(t.top + "/old/sub/b.txt", "bbbb"); }, Drift::Inside},
        {"a new file inside", [](Tree& t) { return write(t.top + "/old/new.txt", "n"); }, Drift::Inside},
        {"the folder gone", [](Tree& t) { return QDir(t.top + "/old").removeRecursively(); }, Drift::Gone},
        {"a file in its place",
         [](Tree& t) { return QDir(t.top + "/old").removeRecursively() && write(t.top + "/old", "x"); },
         Drift::KindChanged},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row damages its tree, so it gets a new one and the fixture's own is not used.
        Tree t;
        ASSERT_TRUE(t.ok);
        ASSERT_TRUE(r.change(t));
        EXPECT_EQ(driftText(deleteLocalFolder(t.top, "old", t.listings)).toStdString(), driftText(r.want).toStdString());
        EXPECT_TRUE(t.outsideIntact());
        // Only in these rows is "old" still the original folder. Finding a.txt there shows that
        // the deletion did not start before the change deeper down was found.
        if (r.want == Drift::Inside)
            EXPECT_TRUE(QFileInfo::exists(t.top + "/old/a.txt")) << "checked whole before anything goes";
    }
}

TEST_F(SyncSteps, AFileIsDeletedOnlyAsListed)
{
    const LocalEntry* planned = plannedLocal(listings, "gone.txt");
    ASSERT_NE(planned, nullptr);
    // Copied, so the same listed entry serves all the checks that follow.
    const LocalEntry listed = *planned;
    // Six bytes against the five listed. The rewrite may move the time too, but the size is what
    // must be reported.
    ASSERT_TRUE(write(top + "/gone.txt", "123456"));
    EXPECT_EQ(deleteLocalFile(top, "gone.txt", listed), Drift::SizeChanged);
    ASSERT_TRUE(write(top + "/gone.txt", "12345"));
    QFile f(top + "/gone.txt");
    // The size is five again, so only the time, now a minute early, can differ. ReadWrite opens
    // the file without emptying it.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) &&
                f.setFileTime(listed.time.addSecs(-60), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(deleteLocalFile(top, "gone.txt", listed), Drift::TimeChanged);
    ASSERT_TRUE(QFile::remove(top + "/gone.txt") && QFile::link(outside + "/keep.txt", top + "/gone.txt"));
    EXPECT_EQ(deleteLocalFile(top, "gone.txt", listed), Drift::NowLink);
    // Looks at the link itself, to show that it was left in place.
    EXPECT_TRUE(QFileInfo(top + "/gone.txt").isSymLink());
    // A folder on the way swapped for a link: the file beyond is not reached.
    const LocalEntry a = *plannedLocal(listings, "old/a.txt");
    // The outside folder has its own a.txt with the same three bytes, so the path would still lead
    // to a matching file if the link were followed.
    ASSERT_TRUE(swapForLink(top + "/old", outside));
    EXPECT_EQ(deleteLocalFile(top, "old/a.txt", a), Drift::NowLink);
    EXPECT_TRUE(outsideIntact());
    // As listed: deleted.
    ASSERT_TRUE(QFile::remove(top + "/old") && write(top + "/old/a.txt", "aaa"));
    QFile g(top + "/old/a.txt");
    // The rewritten file has a new time, so the listed one is put back; otherwise the result would
    // be TimeChanged.
    ASSERT_TRUE(g.open(QIODevice::ReadWrite) && g.setFileTime(a.time, QFileDevice::FileModificationTime));
    g.close();
    EXPECT_EQ(deleteLocalFile(top, "old/a.txt", a), Drift::None);
    EXPECT_FALSE(QFileInfo::exists(top + "/old/a.txt"));
}

TEST_F(SyncSteps, ACopyFindsWhatAppearedAtItsTarget)
{
    // A null entry means the preview listed nothing at this path, so finding nothing there now is
    // no drift.
    EXPECT_EQ(checkLocal(top, "new.txt", nullptr), Drift::None);
    EXPECT_EQ(checkLocal(top, "not-yet/new.txt", nullptr), Drift::None) << "its folder is made by the run";
    ASSERT_TRUE(write(top + "/new.txt", "x"));
    EXPECT_EQ(checkLocal(top, "new.txt", nullptr), Drift::Appeared);
    EXPECT_EQ(checkLocal(top, "old/a.txt", plannedLocal(listings, "old/a.txt")), Drift::None);
}

TEST(SyncStepsRemote, AFreshListingAgainstThePlannedEntry)
{
    RemoteTime t;
    t.precision = TimePrecision::Second;
    t.utc = true;
    t.time.wYear = 2024;
    t.time.wMonth = 3;
    t.time.wDay = 5;
    RemoteTime later = t;
    // 00:01 against 00:00. With times given to the second, a minute is a real difference.
    later.time.wMinute = 1;
    const RemoteEntry file{"f.txt", "f.txt", false, 10, t, false};
    const RemoteEntry folder{"d", "d", true, 0, t, false};
    struct Row {
        const char* what;
        RemoteEntry now;
        // Null where the preview had no such entry, as for a copy to a new name.
        const RemoteEntry* planned;
        Drift want;
    };
    const Row rows[] = {
        {"as listed", file, &file, Drift::None},
        {"size changed", {"f.txt", "f.txt", false, 11, t, false}, &file, Drift::SizeChanged},
        {"time changed", {"f.txt", "f.txt", false, 10, later, false}, &file, Drift::TimeChanged},
        {"a folder now a link", {"d", "d", true, 0, t, true}, &folder, Drift::NowLink},
        {"a folder now a file", {"d", "d", false, 0, t, false}, &folder, Drift::KindChanged},
        {"a copy's target appeared", file, nullptr, Drift::Appeared},
    };
    for (const Row& r : rows)
        EXPECT_EQ(driftText(checkRemote({r.now}, r.now.name, r.planned)).toStdString(), driftText(r.want).toStdString())
            << r.what;
    // With an empty listing the planned entry alone decides: one that was listed is gone, one that
    // was not is as expected.
    EXPECT_EQ(checkRemote({}, "f.txt", &file), Drift::Gone);
    EXPECT_EQ(checkRemote({}, "f.txt", nullptr), Drift::None);
}

}  // namespace
