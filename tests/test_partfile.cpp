// The .part file of a download: where a later download continues, links
// refused, the target replaced only by a whole file, groups made durable
// together.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/uihelpers.h"
#include "transfer/partfile.h"

using transfer::CommitGroup;
using transfer::PartFile;

namespace {

const QDateTime kTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);

// True only if the device took the full count; a short write or an error result of -1 gives false.
bool writeAll(PartFile& p, const QByteArray& bytes)
{
    return p.device().write(bytes) == bytes.size();
}

// Each test gets its own temporary directory, removed with its contents when the fixture is
// destroyed.
class Part : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// The first PartFile goes out of scope before a second one is made for the same target. The offset
// can therefore come only from what is on disk: the length of the .part, and the .part.meta that
// describes the remote file.
TEST_F(Part, KeptPartResumesOnlyForTheSameRemoteFile)
{
    const QString target = path("a b ü.bin");
    ASSERT_TRUE(writeLocal(target, "old target"));
    {
        PartFile p(target);
        // Announces 1000 bytes from offset 0, but only 400 are written, as in a download that
        // broke off.
        ASSERT_TRUE(p.open(0, 1000, kTime)) << p.error().toStdString();
        ASSERT_TRUE(writeAll(p, QByteArray(400, 'x')));
        p.keep();
    }
    EXPECT_EQ(readLocal(target), "old target") << "the target stays as it was";
    EXPECT_EQ(readLocal(target + ".part"), QByteArray(400, 'x'));

    PartFile p(target);
    // Size and instant must both match before the 400 bytes are reused. Times are compared as
    // instants, so an offset of 3600 seconds changes nothing while one second more does. A null
    // time proves nothing about the remote file and gives 0.
    const struct {
        const char* what;
        std::uint64_t size;
        QDateTime time;
        std::uint64_t want;
    } cases[] = {
        {"unchanged", 1000, kTime, 400},
        {"same instant in another zone", 1000, kTime.toOffsetFromUtc(3600), 400},
        {"size changed", 1001, kTime, 0},
        {"time changed", 1000, kTime.addSecs(1), 0},
        {"no exact time", 1000, QDateTime(), 0},
        {"remote now shorter than the part", 300, kTime, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.resumeOffset(c.size, c.time), c.want) << c.what;

    // Without its meta a .part cannot be trusted.
    QFile::remove(target + ".part.meta");
    EXPECT_EQ(p.resumeOffset(1000, kTime), 0u);
}

TEST_F(Part, OpenAtAnOffsetCutsAndWritesOn)
{
    const QString target = path("f.bin");
    // This .part is written by hand without a meta, and open() still accepts the offset: the
    // caller decides where to continue.
    ASSERT_TRUE(writeLocal(target + ".part", "0123456789"));
    PartFile p(target);
    ASSERT_TRUE(p.open(4, 20, kTime));
    ASSERT_TRUE(writeAll(p, "abcdefghijklmnop"));
    p.keep();
    // The first 4 of the 10 old bytes stay, the rest is cut, and 16 new ones follow, which makes
    // the announced 20.
    EXPECT_EQ(readLocal(target + ".part"), "0123abcdefghijklmnop");
    // open() must have written a new meta, as none existed before. A complete part reports its
    // full length, so the offset may equal the size.
    EXPECT_EQ(p.resumeOffset(20, kTime), 20u);

    // Starting again drops what was there and the description with it.
    ASSERT_TRUE(p.open(0, 7, kTime.addDays(1)));
    ASSERT_TRUE(writeAll(p, "new"));
    p.keep();
    EXPECT_EQ(readLocal(target + ".part"), "new");
    EXPECT_EQ(p.resumeOffset(20, kTime), 0u);
    // The meta now describes the 7-byte file of the next day, so only that one matches, with the 3
    // bytes of "new" as the offset.
    EXPECT_EQ(p.resumeOffset(7, kTime.addDays(1)), 3u);

    // An offset past the end is a caller's fault, not a hole of zeros.
    EXPECT_FALSE(p.open(10, 20, kTime));
}

TEST_F(Part, AFailedMarkKeepsAWholePartFromBeingTakenForTheFile)
{
    const QString target = path("m.bin");
    PartFile p(target);
    ASSERT_TRUE(p.open(0, 10, kTime));
    ASSERT_TRUE(writeAll(p, "0123456789"));
    EXPECT_TRUE(p.failedReason().isEmpty());
    ASSERT_TRUE(p.markFailed("checksum")) << p.error().toStdString();
    p.keep();
    EXPECT_EQ(p.failedReason(), "checksum");
    EXPECT_EQ(p.resumeOffset(10, kTime), 0u) << "a whole but failed .part is fetched again";

    // Only a reason word is recorded: nothing can add a line to the meta.
    for (const char* bad : {"", "two words", "x\nsize=5", "Checksum", "a-very-long-reason-word-of-forty-letters"})
        EXPECT_FALSE(p.markFailed(bad)) << bad;
    EXPECT_EQ(p.failedReason(), "checksum");

    // Writing the file again drops the mark.
    ASSERT_TRUE(p.open(0, 10, kTime));
    ASSERT_TRUE(writeAll(p, "9876543210"));
    p.keep();
    EXPECT_TRUE(p.failedReason().isEmpty());
    EXPECT_EQ(p.resumeOffset(10, kTime), 10u);

    // A file that ended early goes on from its end; a later mark replaces
    // the first, and the meta still describes the remote file.
    PartFile q(path("short.bin"));
    ASSERT_TRUE(q.open(0, 20, kTime));
    ASSERT_TRUE(writeAll(q, "0123456789"));
    ASSERT_TRUE(q.markFailed("checksum"));
    ASSERT_TRUE(q.markFailed("ended-early"));
    q.keep();
    EXPECT_EQ(q.failedReason(), "ended-early");
    EXPECT_EQ(readLocal(q.metaPath()).count("failed="), 1);
    EXPECT_EQ(q.resumeOffset(20, kTime), 10u);
}

// Commit moves the finished bytes over the old target and leaves neither the .part nor its meta
// behind. Discard drops an unfinished download, here 2 of 5 bytes, without creating a target.
TEST_F(Part, CommitReplacesTheTargetAndDiscardRemovesThePart)
{
    const QString target = path("c.bin");
    ASSERT_TRUE(writeLocal(target, "old"));
    PartFile p(target);
    ASSERT_TRUE(p.open(0, 5, kTime));
    ASSERT_TRUE(writeAll(p, "whole"));
    ASSERT_TRUE(p.commit()) << p.error().toStdString();
    EXPECT_EQ(readLocal(target), "whole");
    EXPECT_FALSE(QFile::exists(target + ".part"));
    EXPECT_FALSE(QFile::exists(target + ".part.meta"));

    PartFile q(path("d.bin"));
    ASSERT_TRUE(q.open(0, 5, kTime));
    ASSERT_TRUE(writeAll(q, "xy"));
    q.discard();
    // The filter matches substrings, so it would also find d.bin.part and d.bin.part.meta.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).filter("d.bin").isEmpty());
}

TEST_F(Part, LinksAtThePartItsMetaOrTheTargetAreRefused)
{
    const QString outside = path("outside.txt");
    // The empty suffix puts the link at the target itself.
    for (const char* at : {".part", ".part.meta", ""}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(writeLocal(outside, "keep me"));
        const QString target = path("t.bin");
        const QString link = target + at;
        // Creates the link at the second path, pointing to the first.
        ASSERT_TRUE(QFile::link(outside, link));
        PartFile p(target);
        EXPECT_FALSE(p.open(0, 10, kTime));
        EXPECT_TRUE(p.error().contains("symbolic link")) << p.error().toStdString();
        EXPECT_EQ(readLocal(outside), "keep me");
        // outside.txt is 7 bytes long, so size 7 is what would match if the link at the .part were
        // followed. The answer still has to be 0.
        EXPECT_EQ(p.resumeOffset(7, kTime), 0u);
        // Removes the link and not the file it points to, so the next round starts without
        // leftovers.
        QFile::remove(link);
        QFile::remove(target + ".part");
        QFile::remove(target + ".part.meta");
    }
    // A link put at the target while the download ran: the commit refuses
    // it and keeps the .part.
    const QString target = path("late.bin");
    PartFile p(target);
    ASSERT_TRUE(p.open(0, 4, kTime));
    ASSERT_TRUE(writeAll(p, "data"));
    // The link appears after open() has accepted the path, so this passes only if commit() checks
    // the target again.
    ASSERT_TRUE(QFile::link(outside, target));
    EXPECT_FALSE(p.commit());
    EXPECT_EQ(readLocal(outside), "keep me");
    EXPECT_EQ(readLocal(target + ".part"), "data");
}

TEST_F(Part, AGroupIsCommittedTogetherAndAFailureNamesItsFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    const QStringList targets{path("one.bin"), path("sub/two.bin"), path("sub/three.bin")};
    CommitGroup group;
    // Each PartFile is destroyed at the end of its round, so after add() the group must be able to
    // finish the file without it.
    for (const QString& t : targets) {
        PartFile p(t);
        ASSERT_TRUE(p.open(0, 3, kTime));
        ASSERT_TRUE(writeAll(p, QFileInfo(t).baseName().toUtf8()));
        ASSERT_TRUE(group.add(p));
        EXPECT_FALSE(QFile::exists(t)) << "in place only once the group is durable";
    }
    EXPECT_EQ(group.pending(), 3u);
    // Placed after add(), since open() would already have refused a target that is a link.
    ASSERT_TRUE(QFile::link(path("one.bin.part"), targets[2]));  // a link where one would land
    // One failure does not stop the group: the other two files are still put in place, and only
    // the failed target is returned.
    const QStringList failed = group.commitAll();
    EXPECT_EQ(failed, QStringList{targets[2]});
    EXPECT_TRUE(group.error().contains("symbolic link"));
    EXPECT_EQ(readLocal(targets[0]), "one");
    EXPECT_EQ(readLocal(targets[1]), "two");
    EXPECT_FALSE(QFile::exists(targets[1] + ".part.meta"));
    EXPECT_EQ(readLocal(targets[2] + ".part"), "three");
    // The failed file is no longer pending either; its bytes remain in the .part.
    EXPECT_EQ(group.pending(), 0u);
}

// Groups committed on a thread of their own: a target is pending until its
// group is in place, and what fails is told by the next wait().
TEST_F(Part, BackgroundCommitsPutGroupsInPlaceAndTellWhatFailed)
{
    transfer::BackgroundCommits commits;
    const QStringList targets{path("a.bin"), path("b.bin"), path("c.bin")};
    // The first group holds a.bin and b.bin, the second only c.bin, so the failure of one group
    // can be told apart from the success of the other.
    for (int g = 0; g < 2; ++g) {
        auto group = std::make_unique<CommitGroup>();
        for (const QString& t : g == 0 ? targets.mid(0, 2) : targets.mid(2)) {
            PartFile p(t);
            // A null time prevents a later resume but does not prevent a commit.
            ASSERT_TRUE(p.open(0, 1, QDateTime()));
            ASSERT_TRUE(writeAll(p, QFileInfo(t).baseName().toUtf8()));
            ASSERT_TRUE(group->add(p));
        }
        // The link has to exist before the group is handed over, because the background thread may
        // start on it at once.
        if (g == 1)
            ASSERT_TRUE(QFile::link(path("a.bin.part"), targets[2]));  // a link where c would land
        commits.commit(std::move(group));
    }
    // Blocks until both groups are dealt with, so the files may be read only after this. Failures
    // from either group are gathered in one result.
    const transfer::BackgroundCommits::Failures failed = commits.wait();
    // c.bin failed, yet it must not stay pending.
    for (const QString& t : targets)
        EXPECT_FALSE(commits.pending(t));
    EXPECT_EQ(readLocal(targets[0]), "a");
    EXPECT_EQ(readLocal(targets[1]), "b");
    EXPECT_EQ(failed.targets, QStringList{targets[2]});
    EXPECT_TRUE(failed.error.contains("symbolic link"));
    EXPECT_EQ(readLocal(targets[2] + ".part"), "c");
    // Told once.
    EXPECT_TRUE(commits.wait().targets.isEmpty());
}

}  // namespace
