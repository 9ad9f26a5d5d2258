// The transfer queue's bookkeeping, where whole folders meet files: a walked
// folder's files take its place and join the run's total.

#include <gtest/gtest.h>

#include "transfer/queue.h"

namespace {

QueuedFile file(const char* name, std::int64_t size)
{
    QueuedFile f;
    f.name = QString::fromLatin1(name);
    f.size = size;
    return f;
}

QueuedFile folder(const char* name)
{
    QueuedFile f = file(name, 0);
    f.folder = true;
    return f;
}

std::vector<QString> names(const std::vector<QueuedFile>& files)
{
    std::vector<QString> n;
    for (const QueuedFile& f : files)
        n.push_back(f.name);
    return n;
}

TEST(Queue, AWalkedFolderIsReplacedByItsFilesInItsPlace)
{
    TransferQueue q;
    std::vector<QueuedFile> batch{file("a", 10), folder("dir"), file("b", 20), folder("empty")};
    ASSERT_TRUE(q.add(batch));
    EXPECT_EQ(q.runTotal(), 30);

    const std::optional<QueuedFile> dir = q.firstFolder();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->name, "dir");
    std::vector<QueuedFile> inside{file("dir/x", 5), file("dir/y", 7)};
    ASSERT_TRUE(q.expand(dir->id, inside, false));
    EXPECT_EQ(names(q.waiting()), (std::vector<QString>{"a", "dir/x", "dir/y", "b", "empty"}));
    EXPECT_EQ(q.takeJoinedBytes(), 12);
    // Each file has an id of its own and knows the folder it came from.
    EXPECT_NE(inside[0].id, inside[1].id);
    EXPECT_EQ(inside[0].group, dir->id);

    // An empty folder leaves nothing behind; a removed one is not expanded.
    std::vector<QueuedFile> none;
    const std::uint64_t emptyId = q.firstFolder()->id;
    ASSERT_TRUE(q.expand(emptyId, none, false));
    EXPECT_FALSE(q.firstFolder());
    EXPECT_FALSE(q.expand(emptyId, inside, false));
    EXPECT_EQ(q.waiting().size(), 4u);
}

// A download that arrived whole and waits in its commit group stays in what
// is kept, named once, and no second download of its target is handed out
// until the group has put it in place.
TEST(Queue, AFileWaitingForItsGroupIsKeptOnceAndItsTargetHeld)
{
    TransferQueue q;
    const auto at = [](const char* name) {
        QueuedFile f = file(name, 1);
        f.local = QStringLiteral("/dl/") + f.name;
        f.remote = QStringLiteral("/pub/") + f.name;
        return f;
    };
    std::vector<QueuedFile> batch{at("a"), at("b"), at("a")};
    ASSERT_TRUE(q.add(batch));
    QueuedFile first;
    ASSERT_EQ(q.takeFor(0, q.run(), first), TransferQueue::Take::Item);
    EXPECT_EQ(first.name, "a");
    q.arrived(first);  // joined its group; its connection still has it in hand
    EXPECT_EQ(names(q.unfinished()), (std::vector<QString>{"a", "b", "a"}));
    q.release(0);
    EXPECT_EQ(names(q.unfinished()), (std::vector<QString>{"a", "b", "a"}));

    QueuedFile next;
    ASSERT_EQ(q.takeFor(1, q.run(), next), TransferQueue::Take::Item);
    EXPECT_EQ(next.name, "b");
    q.release(1);
    EXPECT_EQ(q.takeFor(1, q.run(), next), TransferQueue::Take::Wait) << "the second a would cut the first's .part";
    q.placed({first.local});
    EXPECT_EQ(names(q.unfinished()), (std::vector<QString>{"a"}));
    ASSERT_EQ(q.takeFor(1, q.run(), next), TransferQueue::Take::Item);
    EXPECT_EQ(next.id, batch[2].id);
}

TEST(Queue, AFolderAlreadyTakenPutsItsFilesFirstUnlessTheRunEnded)
{
    TransferQueue q;
    std::vector<QueuedFile> batch{folder("dir"), file("later", 1)};
    q.add(batch);
    const std::optional<QueuedFile> taken = q.takeNext();
    ASSERT_TRUE(taken && taken->folder);
    EXPECT_FALSE(q.firstFolder());
    std::vector<QueuedFile> inside{file("dir/x", 5)};
    ASSERT_TRUE(q.expand(taken->id, inside, true));
    EXPECT_EQ(names(q.waiting()), (std::vector<QString>{"dir/x", "later"}));

    q.endRun();
    std::vector<QueuedFile> more{file("dir/y", 5)};
    EXPECT_FALSE(q.expand(taken->id, more, true));
    EXPECT_TRUE(q.waiting().empty());
}

}  // namespace
