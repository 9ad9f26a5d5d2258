// Walks of folder trees: the remote walk against pyftpdlib and vsftpd, the
// local walk on disk, both with blanks, UTF-8 names, an empty folder and
// links.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unistd.h>

#include "connection/connectionsettings.h"
#include "connection/wiretext.h"
#include "support/ftpservers.h"
#include "support/uihelpers.h"
#include "remote/removetree.h"
#include "transfer/walk.h"

using transfer::LocalWalk;
using transfer::RemoteWalk;
using transfer::WalkEntry;
using transfer::WalkResult;

namespace {

// Keeps the order the walk found the entries in, which the parents-before-children checks need.
// The other comparisons go through sortedPaths, so they don't depend on the order in which a
// server or a disk lists a folder.
QStringList paths(const std::vector<WalkEntry>& v)
{
    QStringList out;
    for (const WalkEntry& e : v)
        out << inet::readable(e.path);
    return out;
}

// Sorts by code unit, not by language rules, so expected lists must be written that way: ".hidden"
// before "a b.txt", and "ü dir/deep" before "ü dir/ñ file.bin", because ñ comes after every ASCII
// letter.
QStringList sortedPaths(const std::vector<WalkEntry>& v)
{
    QStringList out = paths(v);
    out.sort();
    return out;
}

// The same tree on either side, under `root`:
//   a b.txt (100)   empty/   ü dir/ñ file.bin (2000)   ü dir/deep/z.txt (5)
//   ü dir/deep/empty too/   link-to-file -> a b.txt   link-to-dir -> ü dir
//   dangling -> nowhere
struct Tree {
    // Kept in sortedPaths order, as is files(), because the tests compare these lists directly.
    // The links are left out: what becomes of them differs by server and by side, so each test
    // adds its own.
    static QStringList folders() { return {"empty", "ü dir", "ü dir/deep", "ü dir/deep/empty too"}; }
    static QStringList files() { return {"a b.txt", "ü dir/deep/z.txt", "ü dir/ñ file.bin"}; }
    static std::uint64_t fileBytes() { return 100 + 2000 + 5; }
};

class RemoteWalkTest : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {};
        server = &sharedServer(GetParam());
        root = "/walk-" + QString::fromStdString(serverKindName(GetParam()));
        // The tree is built once per server kind and process, then shared by the tests, which only
        // read it. A test that changed it would affect those that run later.
        static std::set<QString> made;
        if (made.insert(root).second) {
            ASSERT_TRUE(server->putFile(root + "/a b.txt", QByteArray(100, 'a')));
            ASSERT_TRUE(server->makeFolder(root + "/empty"));
            ASSERT_TRUE(server->putFile(root + "/ü dir/ñ file.bin", QByteArray(2000, 'n')));
            ASSERT_TRUE(server->putFile(root + "/ü dir/deep/z.txt", "zzzzz"));
            ASSERT_TRUE(server->makeFolder(root + "/ü dir/deep/empty too"));
            // The link comes first here and its target second, the reverse of QFile::link in the
            // local test. The targets are relative, so they resolve beside the link wherever the
            // server keeps its files.
            ASSERT_TRUE(server->makeLink(root + "/link-to-file", "a b.txt"));
            ASSERT_TRUE(server->makeLink(root + "/link-to-dir", "ü dir"));
            ASSERT_TRUE(server->makeLink(root + "/dangling", "nowhere"));
        }
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        hConn = InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                                 server->service(), INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(hConn, 0u);
    }
    void TearDown() override
    {
        // The connection was opened from hOpen, so it is closed before it.
        InternetCloseHandle(hConn);
        InternetCloseHandle(hOpen);
    }
    bool showsLinks() const { return GetParam() != FtpServerKind::Pyftpdlib; }
    TestFtpServer* server = nullptr;
    QString root;
    // Both handles start at 0 because googletest runs TearDown even when an ASSERT in SetUp stops
    // before they are opened.
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

TEST_P(RemoteWalkTest, ListsEveryFolderFirstAndKeepsLinksToFilesOnly)
{
    RemoteWalk walk(hConn, transfer::kWalkDepth, {});
    QStringList listed, skipped;
    RemoteWalk::Hooks hooks;
    // Hooks get paths relative to the folder given to run, so the top itself arrives as an empty
    // string.
    hooks.listed = [&](const QString& f, std::size_t) { listed << inet::readable(f); };
    hooks.skipped = [&](const WalkEntry& e) { skipped << inet::readable(e.path); };
    ASSERT_TRUE(walk.run(root, hooks)) << inet::lastFailure(hConn).text.toStdString();
    const WalkResult& r = walk.result();

    QStringList folders = Tree::folders();
    QStringList files{"a b.txt", "link-to-file", "ü dir/deep/z.txt", "ü dir/ñ file.bin"};
    // 2105 for the plain files plus 100 for the link makes 2205. Where the server hides links, the
    // 2005 bytes below link-to-dir are counted a second time, giving 4210.
    std::uint64_t bytes = Tree::fileBytes() + 100;  // the link to a file counts its target's bytes
    QStringList notFollowed{"dangling", "link-to-dir"};
    if (!showsLinks()) {
        // pyftpdlib serves a link as what it points to (MLSD facts from
        // stat): the link to a folder is a folder there, the dangling one
        // is not listed. Only the depth cap bounds such a walk.
        folders << "link-to-dir" << "link-to-dir/deep" << "link-to-dir/deep/empty too";
        files << "link-to-dir/deep/z.txt" << "link-to-dir/ñ file.bin";
        bytes += 2005;
        notFollowed.clear();
        // The link-to-dir names were appended at the end but belong between "empty" and "ü dir",
        // so both lists are sorted again before the comparison.
        folders.sort();
        files.sort();
    }
    EXPECT_EQ(sortedPaths(r.folders), folders);
    EXPECT_EQ(sortedPaths(r.files), files);
    EXPECT_EQ(r.totalBytes, bytes);
    // Sorted once, this list is checked against the expected links and then serves as the expected
    // value for r.skipped, so the hook and the result must report the same entries.
    skipped.sort();
    EXPECT_EQ(skipped, notFollowed);
    EXPECT_EQ(sortedPaths(r.skipped), skipped);
    // Each folder is listed once, parents before their children.
    EXPECT_EQ(listed.size(), folders.size() + 1);
    EXPECT_EQ(listed.value(0), "");
    // Unsorted on purpose, since the order is what is tested. indexOf gives -1 for a missing name,
    // which would satisfy the first comparison, so this leans on the folder check above to show
    // that all three are present.
    const QStringList order = paths(r.folders);
    EXPECT_LT(order.indexOf("ü dir"), order.indexOf("ü dir/deep"));
    EXPECT_LT(order.indexOf("ü dir/deep"), order.indexOf("ü dir/deep/empty too"));
    EXPECT_TRUE(r.tooDeep.empty());
}

TEST_P(RemoteWalkTest, DepthCapStopsTheListingAndSaysWhere)
{
    // With a cap of 1 the top (depth 0) and its direct subfolders (depth 1) are listed. "ü
    // dir/deep" would be depth 2, so it goes to the tooDeep hook and stays out of folders.
    // Reaching the cap is not a failure: run still returns true.
    RemoteWalk walk(hConn, 1, {});
    QStringList tooDeep;
    RemoteWalk::Hooks hooks;
    hooks.tooDeep = [&](const QString& f) { tooDeep << inet::readable(f); };
    // The trailing slash must leave the relative paths as they are without it.
    ASSERT_TRUE(walk.run(root + "/", hooks));
    tooDeep.sort();
    if (showsLinks()) {
        EXPECT_EQ(tooDeep, QStringList{"ü dir/deep"});
        EXPECT_EQ(sortedPaths(walk.result().folders), (QStringList{"empty", "ü dir"}));
    } else {
        EXPECT_EQ(tooDeep, (QStringList{"link-to-dir/deep", "ü dir/deep"}));
        EXPECT_EQ(sortedPaths(walk.result().folders), (QStringList{"empty", "link-to-dir", "ü dir"}));
    }
    EXPECT_FALSE(sortedPaths(walk.result().files).contains("ü dir/deep/z.txt"));
}

TEST_P(RemoteWalkTest, AMissingFolderFailsWithTheServersReply)
{
    RemoteWalk walk(hConn, transfer::kWalkDepth, {});
    EXPECT_FALSE(walk.run(root + "/no such folder"));
    // The failed folder is reported by its full path, unlike the relative paths in the results and
    // hooks.
    EXPECT_EQ(walk.failedFolder(), root + "/no such folder");
    EXPECT_EQ(inet::lastFailure(hConn).cause, inet::Cause::Reply);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteWalkTest,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd, FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

// Unlike the remote walk, this one skips links to files too, so link-to-file adds neither a file
// entry nor its target's 100 bytes.
TEST(LocalWalkTest, WalksWithoutFollowingLinksAndKeepsHiddenFiles)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("top");
    ASSERT_TRUE(QDir().mkpath(root + "/empty"));
    ASSERT_TRUE(QDir().mkpath(root + "/ü dir/deep/empty too"));
    ASSERT_TRUE(writeLocal(root + "/a b.txt", QByteArray(100, 'a')));
    ASSERT_TRUE(writeLocal(root + "/ü dir/ñ file.bin", QByteArray(2000, 'n')));
    ASSERT_TRUE(writeLocal(root + "/ü dir/deep/z.txt", "zzzzz"));
    ASSERT_TRUE(writeLocal(root + "/.hidden", "h"));
    ASSERT_TRUE(QFile::link(root + "/a b.txt", root + "/link-to-file"));
    ASSERT_TRUE(QFile::link(root + "/ü dir", root + "/link-to-dir"));
    ASSERT_TRUE(QFile::link(dir.path(), root + "/ü dir/link-out"));  // would loop back above

    QStringList skipped, listed;
    LocalWalk::Hooks hooks;
    hooks.skipped = [&](const WalkEntry& e) { skipped << e.path; };
    hooks.listed = [&](const QString& f, std::size_t) { listed << f; };
    LocalWalk walk;
    ASSERT_TRUE(walk.run(root, hooks)) << walk.error().toStdString();
    const WalkResult& r = walk.result();
    EXPECT_EQ(sortedPaths(r.folders), Tree::folders());
    EXPECT_EQ(sortedPaths(r.files), (QStringList{".hidden", "a b.txt", "ü dir/deep/z.txt", "ü dir/ñ file.bin"}));
    EXPECT_EQ(r.totalBytes, Tree::fileBytes() + 1);
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{"link-to-dir", "link-to-file", "ü dir/link-out"}));
    // The top plus the four folders of Tree; a followed link would raise the count.
    EXPECT_EQ(listed.size(), 5);
    for (const WalkEntry& f : r.files)
        EXPECT_TRUE(f.localTime.isValid());

    // A cap of 0 lists the top alone. Its two subfolders, "empty" and "ü dir", are then reported
    // as too deep rather than as folders.
    LocalWalk capped(0);
    ASSERT_TRUE(capped.run(root));
    EXPECT_TRUE(capped.result().folders.empty());
    EXPECT_EQ(capped.result().tooDeep.size(), 2u);

    // The top itself being a link is not walked.
    ASSERT_TRUE(QFile::link(root, dir.filePath("top-link")));
    LocalWalk viaLink;
    EXPECT_FALSE(viaLink.run(dir.filePath("top-link")));
}

// The loop under every walk and the synchronize's listings: each folder
// listed once, level by level (parents before children), nothing past the
// depth cap, and the walk ends at the first folder its lister refuses.
TEST(TreeWalk, ListsLevelByLevelWithinTheCapAndEndsWhereTheListerSays)
{
    // Maps a folder's relative path to its subfolder names. A folder without a key, such as
    // "a/a2", is a leaf.
    const std::map<QString, QStringList> tree = {
        {"", {"a", "b"}}, {"a", {"a1", "a2"}}, {"b", {"b1"}}, {"a/a1", {"deep"}}, {"b/b1", {"deep"}},
    };
    struct Row {
        int maxDepth;
        QString refuse;  // the folder whose listing fails ("": none)
        bool want;
        QStringList listed, tooDeep;
    };
    // In the last row "a" has already offered a1 and a2 when "b" is refused, yet neither is
    // listed, because the walk ends there. "b" itself still appears, since the lister notes a
    // folder before refusing it.
    const Row rows[] = {
        {32, "", true, {"", "a", "b", "a/a1", "a/a2", "b/b1", "a/a1/deep", "b/b1/deep"}, {}},
        {1, "", true, {"", "a", "b"}, {"a/a1", "a/a2", "b/b1"}},
        {0, "", true, {""}, {"a", "b"}},
        {32, "b", false, {"", "a", "b"}, {}},
    };
    for (const Row& r : rows) {
        QStringList listed, tooDeep;
        const bool ok = transfer::walkTree({r.maxDepth}, [&](const transfer::TreeFolder& at,
                                                            const transfer::EnterFolder& enter) {
            listed << at.rel;
            // Depth is the number of path parts: 0 for the top, 1 for "a", 2 for "a/a1".
            EXPECT_EQ(at.depth, at.rel.isEmpty() ? 0 : int(at.rel.count('/')) + 1) << at.rel.toStdString();
            if (!r.refuse.isEmpty() && at.rel == r.refuse)
                return false;
            const auto sub = tree.find(at.rel);
            // enter takes a child for a later listing, or returns false when it would lie past the
            // cap; the lister must then record it itself.
            for (const QString& name : sub == tree.end() ? QStringList() : sub->second)
                if (!enter(name))
                    tooDeep << transfer::joinPath(at.rel, name);
            return true;
        });
        EXPECT_EQ(ok, r.want) << "cap " << r.maxDepth;
        EXPECT_EQ(listed, r.listed) << "cap " << r.maxDepth;
        EXPECT_EQ(tooDeep, r.tooDeep) << "cap " << r.maxDepth;
    }
}

// A folder can be removed only once it is empty, so everything inside it has to come earlier in
// the list. The input has parents first, as a walk gives them, and the result turns that round.
TEST(RemovalOrder, DeepestFirstFilesBeforeTheirFolderTopLast)
{
    WalkResult r;
    r.folders = {{"a"}, {"b"}, {"a/x"}};
    r.files = {{"top.txt"}, {"a/f1"}, {"a/x/f2"}, {"b/f3"}};
    // A link to a folder is removed with DELE like a file, never RMD, and nothing below it is
    // visited.
    r.skipped = {{"a/x/link", 0, {}, {}, RemoteLink::Folder}};
    QStringList got;
    // The slash at the end of "/pub/t/" is neither doubled in the joined paths nor kept in the
    // final "RMD /pub/t".
    for (const remote::RemovalStep& s : remote::removalOrder("/pub/t/", r))
        got << (s.folder ? "RMD " : "DELE ") + s.path;
    EXPECT_EQ(got, (QStringList{"DELE /pub/t/a/x/f2", "DELE /pub/t/a/x/link", "RMD /pub/t/a/x", "DELE /pub/t/a/f1",
                                "RMD /pub/t/a", "DELE /pub/t/b/f3", "RMD /pub/t/b", "DELE /pub/t/top.txt",
                                "RMD /pub/t"}));
}

// Units are decimal, with one digit after the point: 5368709120 / 1,000,000,000 is 5.37, shown as
// 5.4 GB. Only a count of exactly 1 takes the singular; 0 is plural.
TEST(RemovalOrder, Summaries)
{
    const struct {
        std::size_t files, folders;
        std::uint64_t bytes;
        QString want;
    } rows[] = {
        {12, 3, 48200000, "12 files and 3 folders, 48.2 MB"},
        {1, 1, 1, "1 file and 1 folder, 1 byte"},
        {0, 1, 0, "0 files and 1 folder, 0 bytes"},
        {2, 2, 1500, "2 files and 2 folders, 1.5 KB"},
        {2, 2, 5368709120ull, "2 files and 2 folders, 5.4 GB"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(remote::contentsSummary(r.files, r.folders, r.bytes), r.want);
}

}  // namespace
