// The queue kept on the disk: what is written reads back whole, a damaged
// file is refused, and a queue that changes constantly is written at most
// once a second.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "platform/clock.h"
#include "transfer/queuefile.h"

namespace {

// Builds a queue whose values are hard to store in tab-separated, percent-escaped lines. The tests
// below rely on its exact contents: five entries, port 2121, and a first entry that is a download
// of type 1 and size 0. Changing any of these breaks the byte patterns searched for in the encoded
// text.
SavedQueue sample()
{
    SavedQueue q;
    q.host = QStringLiteral("ftp.example.org");
    q.port = 2121;
    q.user = QStringLiteral("anna\tb");
    q.service = 1;
    // Tab and newline are the format's own separators. "100%25 sure" would come back as "100%
    // sure" if the percent sign itself were not escaped, and the last name needs more than ASCII.
    const QString odd[] = {QStringLiteral("plain.bin"), QStringLiteral("tab\there"), QStringLiteral("line\nend"),
                           QStringLiteral("100%25 sure"), QStringLiteral("žluťoučký kůň")};
    for (int i = 0; i < 5; ++i) {
        QueuedFile f;
        f.upload = i % 2 == 1;
        f.folder = i == 4;
        f.name = odd[i];
        f.local = QStringLiteral("/home/anna/") + odd[i];
        f.remote = QStringLiteral("/pub/") + odd[i];
        // From the second entry on, the size is over 4,294,967,295, so a size cut to 32 bits would
        // not read back equal.
        f.size = qint64(i) * 5000000000LL;
        f.type = std::uint32_t(i % 2 + 1);
        // Groups run 0, 7, 14, 0, 7, so zero, non-zero and repeated groups all occur.
        f.group = std::uint64_t(i % 3) * 7;
        // Entries 1 and 3 keep an invalid time, which must read back as invalid too. The others
        // carry milliseconds, so a time stored in whole seconds would compare unequal.
        if (i % 2 == 0)
            f.time = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC).addDays(i);
        q.files.push_back(f);
    }
    return q;
}

}  // namespace

TEST(QueueFile, WhatIsWrittenReadsBackWhole)
{
    QTemporaryDir dir;
    const QString path = queuefile::pathIn(dir.path());
    const SavedQueue q = sample();
    ASSERT_TRUE(queuefile::write(path, q));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the queue is the user's alone";
    const std::optional<SavedQueue> back = queuefile::read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sameServer(q.host, q.port, q.user, q.service));
    // One differing part is enough to make it another server: here the port, on the next line the
    // service.
    EXPECT_FALSE(back->sameServer(q.host, q.port + 1, q.user, q.service));
    EXPECT_FALSE(back->sameServer(q.host, q.port, q.user, 2));
    // Stops the test on a length mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(back->files.size(), q.files.size());
    for (std::size_t i = 0; i < q.files.size(); ++i) {
        const QueuedFile& a = q.files[i];
        const QueuedFile& b = back->files[i];
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.local, b.local) << i;
        EXPECT_EQ(a.remote, b.remote) << i;
        EXPECT_EQ(a.upload, b.upload) << i;
        EXPECT_EQ(a.folder, b.folder) << i;
        EXPECT_EQ(a.size, b.size) << i;
        EXPECT_EQ(a.type, b.type) << i;
        EXPECT_EQ(a.group, b.group) << i;
        EXPECT_EQ(a.time, b.time) << i;
    }
    // A file line of an older version, without the folder and time, reads.
    QByteArray older = queuefile::encode(q);
    // The match starts at the newline before the line, so 1 is added to point at "file" itself.
    const qsizetype line = older.indexOf("\nfile\t") + 1;
    const qsizetype end = older.indexOf('\n', line);
    // Finds the second-last tab of the first file line. Removing from there up to, but not
    // including, the newline drops the last two fields and keeps the line count. The other four
    // entries stay in the longer form, so both forms are read from one file.
    const qsizetype cut = older.lastIndexOf('\t', older.lastIndexOf('\t', end - 1) - 1);
    older.remove(cut, end - cut);
    const std::optional<SavedQueue> old = queuefile::decode(older);
    ASSERT_TRUE(old) << older.toStdString();
    EXPECT_EQ(old->files[0].remote, q.files[0].remote);
    EXPECT_EQ(old->files[0].group, 0u);
    EXPECT_FALSE(old->files[0].time.isValid());
    // Names cannot add lines or fields: magic, server, five files, end.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // "line\nend" stands in the name, local and remote fields of one entry, so unescaped newlines
    // would give 11 instead of 8.
    EXPECT_EQ(f.readAll().count('\n'), 8);
}

TEST(QueueFile, DamagedFilesAreRefused)
{
    const QByteArray good = queuefile::encode(sample());
    ASSERT_TRUE(queuefile::decode(good));
    // Cut anywhere (a crash mid-write of a plain write): never taken for a
    // shorter queue.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(queuefile::decode(good.left(n))) << "cut at " << n;

    struct Row {
        const char* what;
        QByteArray from, to;
    };
    // Each pattern is written as it appears in the encoded text, with slashes as %2F.
    // "\tfile\t1\t0\t" fits the first entry alone, as the later type 1 entries have sizes other
    // than 0.
    const Row rows[] = {
        {"another version", "Zephtra queue 1", "Zephtra queue 9"},
        {"a file fewer than the end says", "end\t5", "end\t6"},
        {"port out of range", "\t2121\t", "\t70000\t"},
        {"port not a number", "\t2121\t", "\t21x\t"},
        {"relative local path", "\t%2Fhome%2Fanna%2Fplain.bin\t", "\tplain.bin\t"},
        {"relative remote path", "%2Fpub%2Fplain.bin", "pub%2Fplain.bin"},
        {"unknown direction", "file\tdown\t", "file\tsideways\t"},
        {"negative type", "\tfile\t1\t0\t", "\tfile\t-1\t0\t"},
        {"field missing", "\tfile\t1\t0\t", "\tfile\t1\t"},
    };
    for (const Row& r : rows) {
        QByteArray bad = good;
        // Without this check, a pattern that no longer fits the format would leave the row testing
        // something other than its label says.
        ASSERT_TRUE(bad.contains(r.from)) << r.what;
        bad.replace(bad.indexOf(r.from), r.from.size(), r.to);
        EXPECT_FALSE(queuefile::decode(bad)) << r.what;
    }

    QTemporaryDir dir;
    const QString path = queuefile::pathIn(dir.path());
    EXPECT_FALSE(queuefile::read(path)) << "no file";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(65 * 1024 * 1024, 'x'));
    // Closing flushes QFile's buffer, so read() meets the file at its full size.
    f.close();
    EXPECT_FALSE(queuefile::read(path)) << "a file too big to be ours";
}

TEST(QueueFile, ChangesAreWrittenAtMostOnceASecond)
{
    ManualClock clock;
    clock.set(500000);
    Clock::install(&clock);
    QTemporaryDir dir;
    const QString path = queuefile::pathIn(dir.path());
    int files = 0;
    int snapshots = 0;
    // The callback reads `files` when the keeper calls it, so a write holds the queue as it is at
    // that moment, not as it was at the change. `files` must stay within 0 to 5, since resize()
    // beyond the sample would add blank entries.
    QueueKeeper keeper(path, [&] {
        ++snapshots;
        SavedQueue q = sample();
        q.files.resize(std::size_t(files));
        return q;
    });

    // A walked folder of 10,000 files joins in a second: one write at the
    // first change, the rest wait for the second to pass.
    files = 3;
    for (int i = 0; i < 10000; ++i) {
        keeper.changed();
        // Advances 1 ms on every hundredth turn, so the loop ends at 500100, well within the
        // second that began with the write at 500000.
        clock.advance(i % 100 == 0 ? 1 : 0);
    }
    EXPECT_EQ(keeper.writes(), 1);
    EXPECT_TRUE(keeper.pending());
    clock.set(500000 + 999);
    keeper.tick();
    EXPECT_EQ(keeper.writes(), 1) << "written before its second had passed";
    // Exactly 1000 ms after the first write is already enough; 999 was not.
    clock.set(500000 + 1000);
    keeper.tick();
    EXPECT_EQ(keeper.writes(), 2) << "the last change was never written";
    EXPECT_FALSE(keeper.pending());
    keeper.tick();
    keeper.flush();
    EXPECT_EQ(keeper.writes(), 2) << "written with nothing changed";
    EXPECT_EQ(snapshots, 2) << "the queue was copied for nothing";

    // The end writes what is pending at once, without the second.
    clock.advance(1000);
    files = 5;
    keeper.changed();
    clock.advance(10);
    files = 4;
    keeper.changed();
    EXPECT_EQ(keeper.writes(), 3);
    keeper.flush();
    EXPECT_EQ(keeper.writes(), 4);
    std::optional<SavedQueue> back = queuefile::read(path);
    ASSERT_TRUE(back);
    // Four, not five: flush() took a new snapshot instead of reusing the one from the earlier
    // write.
    EXPECT_EQ(back->files.size(), 4u);

    // An empty queue leaves no file, and neither does forget().
    keeper.forget();
    EXPECT_FALSE(QFile::exists(path));
    // Moves well past the one-second limit, so changed() acts immediately and the file can be
    // checked without a tick().
    clock.advance(5000);
    files = 2;
    keeper.changed();
    EXPECT_TRUE(QFile::exists(path));
    clock.advance(5000);
    files = 0;
    keeper.changed();
    EXPECT_FALSE(QFile::exists(path));
    // The installed clock is a local of this test, so the pointer to it is withdrawn before it
    // goes out of scope.
    Clock::install(nullptr);
}

// The question before a kept queue is resumed names where the files go and
// the first ten of them; the folders it names are kept in the file.
TEST(QueueFile, TheResumeQuestionNamesTheFoldersAndTheFirstTenFiles)
{
    // The files lie in "sub" below the two named folders, so the question has to show them
    // relative to those folders, as "sub/f0.bin".
    const auto queue = [](int n, bool upload) {
        SavedQueue q;
        q.host = QStringLiteral("127.0.0.1");
        q.port = 21;
        q.remoteFolder = QStringLiteral("/pub");
        q.localFolder = QStringLiteral("/home/me/dl");
        for (int i = 0; i < n; ++i) {
            QueuedFile f;
            f.upload = upload;
            f.name = QStringLiteral("f%1.bin").arg(i);
            f.local = QStringLiteral("/home/me/dl/sub/") + f.name;
            f.remote = QStringLiteral("/pub/sub/") + f.name;
            q.files.push_back(f);
        }
        return q;
    };
    // The rows cover the singular wording, the cut after ten names (12 files leave "and 2 more"),
    // and an upload, where the two folders change places.
    const struct {
        int files;
        bool upload;
        QString want;
    } rows[] = {
        {1, false,
         "1 file from the last session is waiting (on 127.0.0.1, from /pub to /home/me/dl):\r\nsub/f0.bin\r\n\r\n"
         "Resume them?"},
        {12, false,
         "12 files from the last session are waiting (on 127.0.0.1, from /pub to /home/me/dl):\r\nsub/f0.bin\r\n"
         "sub/f1.bin\r\nsub/f2.bin\r\nsub/f3.bin\r\nsub/f4.bin\r\nsub/f5.bin\r\nsub/f6.bin\r\nsub/f7.bin\r\n"
         "sub/f8.bin\r\nsub/f9.bin\r\nand 2 more\r\n\r\nResume them?"},
        {2, true,
         "2 files from the last session are waiting (on 127.0.0.1, from /home/me/dl to /pub):\r\nsub/f0.bin\r\n"
         "sub/f1.bin\r\n\r\nResume them?"},
    };
    for (const auto& r : rows) {
        const SavedQueue q = queue(r.files, r.upload);
        EXPECT_EQ(queuefile::question(q), r.want) << r.files;
        const std::optional<SavedQueue> back = queuefile::decode(queuefile::encode(q));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->localFolder, q.localFolder);
        EXPECT_EQ(back->remoteFolder, q.remoteFolder);
    }
    // A file of an older version has no folders: those its entries share.
    SavedQueue old = queue(3, false);
    // The local paths now share only /home/me. The remote ones share the characters "/pub/sub/f",
    // yet the expected result is /pub/sub, so the shared part must end at a whole folder name.
    old.files[2].local = QStringLiteral("/home/me/other/x.bin");
    old.localFolder.clear();
    old.remoteFolder.clear();
    std::optional<SavedQueue> back = queuefile::decode(queuefile::encode(old));
    ASSERT_TRUE(back);
    queuefile::check(*back);
    EXPECT_EQ(back->localFolder, "/home/me");
    EXPECT_EQ(back->remoteFolder, "/pub/sub");
}
