// The download's disk writer: pieces arrive in order and whole, also a
// file of one piece, a failed write is reported, and abandoning drops what
// is queued.

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "transfer/chunkwriter.h"

namespace {

TEST(ChunkWriter, PiecesReachTheFileInOrder)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("out.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QByteArray expected;
    int waits = 0;
    {
        // Two small buffers, so the caller must wait for the writer often.
        ChunkWriter writer(file, 4096, 2, [&] { ++waits; });
        for (int i = 0; i < 300; ++i) {
            char* p = writer.next();
            ASSERT_NE(p, nullptr);
            const std::size_t n = 1 + std::size_t(i * 37) % 4096;
            for (std::size_t k = 0; k < n; ++k)
                p[k] = char(i + k);
            expected.append(p, qsizetype(n));
            writer.submit(n);
        }
        EXPECT_TRUE(writer.finish());
        EXPECT_FALSE(writer.failed());
    }
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == expected);
}

// A reader beside the writer (a checksum of what arrives) sees every piece
// in order and whole: a slow reader holds its buffer, which is not filled
// again under it. Also for a file of one piece, read at the finish.
TEST(ChunkWriter, AReaderSeesEveryPieceBeforeItsBufferIsFilledAgain)
{
    for (const int pieces : {1, 200}) {
        QTemporaryDir dir;
        QFile file(dir.filePath("out.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QByteArray expected;
        QByteArray seen;
        int count = 0;
        {
            ChunkWriter writer(file, 4096, 3, [] {}, [&](const char* data, std::size_t n) {
                const QByteArray before(data, qsizetype(n));
                if (++count % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_TRUE(QByteArray(data, qsizetype(n)) == before) << "piece " << count << " changed while read";
                seen.append(before);
            });
            for (int i = 0; i < pieces; ++i) {
                char* p = writer.next();
                ASSERT_NE(p, nullptr);
                const std::size_t n = 1 + std::size_t(i * 53) % 4096;
                for (std::size_t k = 0; k < n; ++k)
                    p[k] = char(i * 7 + k);
                expected.append(p, qsizetype(n));
                writer.submit(n);
            }
            EXPECT_TRUE(writer.finish());
        }
        EXPECT_EQ(count, pieces);
        EXPECT_TRUE(seen == expected) << pieces << " pieces: the reader saw " << seen.size() << " bytes";
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == expected);
    }
}

// The writer sleeps until several pieces are due: fewer than that, at any
// point of the file, still reach it by the finish, which would otherwise
// wait for ever.
TEST(ChunkWriter, PiecesHeldBackReachTheFileAtTheFinish)
{
    for (const int pieces : {2, 3, 5, 8, 9, 13}) {
        SCOPED_TRACE(pieces);
        QTemporaryDir dir;
        QFile file(dir.filePath("out.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QByteArray expected;
        {
            ChunkWriter writer(file, 1024, 8, {});
            for (int i = 0; i < pieces; ++i) {
                char* p = writer.next();
                ASSERT_NE(p, nullptr);
                std::memset(p, 'a' + i, 1000);
                expected.append(p, 1000);
                writer.submit(1000);
            }
            EXPECT_TRUE(writer.finish());
        }
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == expected);
    }
}

// A file of one piece, or none, is written by finish() itself; a failed
// write is reported there too.
TEST(ChunkWriter, OnePieceIsWrittenAtTheFinish)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("one.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    {
        ChunkWriter writer(file, 4096, 8, {});
        std::memcpy(writer.next(), "piece", 5);
        writer.submit(5);
        EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(file.size(), 5);
    {
        ChunkWriter writer(file, 4096, 8, {});
        writer.next();  // taken, never filled: an empty file
        EXPECT_TRUE(writer.finish());
    }
    EXPECT_EQ(file.size(), 5);
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("piece"));

    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "no /dev/full";
    ChunkWriter writer(full, 1024, 2, {});
    std::memset(writer.next(), 'x', 1024);
    writer.submit(1024);
    EXPECT_FALSE(writer.finish());
    EXPECT_TRUE(writer.failed());
}

TEST(ChunkWriter, FailedWriteIsReported)
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        GTEST_SKIP() << "no /dev/full";
    ChunkWriter writer(full, 1024, 2, {});
    char* p = nullptr;
    // The first write fails; soon no buffer is handed out any more.
    for (int i = 0; i < 100 && (p = writer.next()) != nullptr; ++i) {
        std::memset(p, 'x', 1024);
        writer.submit(1024);
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.finish());
}

TEST(ChunkWriter, AbandonStopsWithoutWritingTheRest)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("out.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    {
        ChunkWriter writer(file, 1 << 20, 4, {});
        for (int i = 0; i < 4; ++i) {
            std::memset(writer.next(), 'y', 1 << 20);
            writer.submit(1 << 20);
        }
        writer.abandon();
    }
    // Whatever was written already, never more than was handed over, and the
    // file is the caller's again.
    EXPECT_LE(file.size(), 4 << 20);
    EXPECT_EQ(file.write("z", 1), 1);
}

}  // namespace
