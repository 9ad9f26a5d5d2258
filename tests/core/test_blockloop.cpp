// The receive and send loops on their own against pyftpdlib: every byte
// reaches the disk or the server and an observer, in order, and a stop
// between blocks keeps what arrived.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "connection/wininet.h"
#include "support/ftpservers.h"
#include "transfer/blockloop.h"
#include "transfer/blocks.h"

namespace {

QByteArray patterned(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + (i >> 10)) & 0xff);
    return b;
}

struct Collect : transfer::BlockObserver {
    QByteArray seen;
    void passed(const char* data, std::size_t bytes) override { seen.append(data, qsizetype(bytes)); }
};

// Counts the blocks and stops after `stopAfter` of them (0: never).
struct Counting : transfer::BlockPace {
    int stopAfter = 0;
    int blocks = 0;
    std::uint64_t bytes = 0;
    bool inside = false;
    bool callsPaired = true;
    void blockCall(bool in) override
    {
        callsPaired = callsPaired && in != inside;
        inside = in;
    }
    void blockDone(std::uint32_t n) override
    {
        ++blocks;
        bytes += n;
    }
    bool stopAsked() const override { return stopAfter > 0 && blocks >= stopAfter; }
};

class BlockLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        hConn = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                 server.service(), 0, 0);
        ASSERT_NE(hConn, 0u);
    }
    void TearDown() override { InternetCloseHandle(hOpen); }

    PyftpdlibServer server;
    QTemporaryDir here;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

// Two disk pieces and a tail that is no whole block: the short last block
// ends the receive, and the piece boundaries lose nothing.
const int kSize = int(2 * transfer::kDiskChunk + 3 * transfer::kBlock + 517);

TEST_F(BlockLoop, EveryByteReachesTheFileAndTheObserverInBothDirections)
{
    const QByteArray bytes = patterned(kSize);
    ASSERT_TRUE(server.putFile("/upload/down.bin", bytes));

    QFile to(here.filePath("down.bin"));
    ASSERT_TRUE(to.open(QIODevice::WriteOnly));
    HINTERNET f = FtpOpenFileA(hConn, "/upload/down.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    Counting pace;
    Collect down;
    const transfer::LoopResult got = transfer::receive(f, to, pace, &down);
    EXPECT_TRUE(InternetCloseHandle(f));
    to.close();
    EXPECT_FALSE(got.stopped || got.connectionFailed || got.diskFailed);
    EXPECT_EQ(got.bytes, std::uint64_t(kSize));
    EXPECT_EQ(pace.bytes, std::uint64_t(kSize));
    EXPECT_TRUE(pace.callsPaired && !pace.inside);
    EXPECT_TRUE(down.seen == bytes) << "the observer saw " << down.seen.size() << " bytes";
    ASSERT_TRUE(to.open(QIODevice::ReadOnly));
    EXPECT_TRUE(to.readAll() == bytes);
    to.close();

    // Up again from byte 5000, where a resumed upload starts: the server
    // and the observer get the rest alone.
    const std::int64_t from = 5000;
    ASSERT_TRUE(to.open(QIODevice::ReadOnly) && to.seek(from));
    f = FtpOpenFileA(hConn, "/upload/up.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    Counting upPace;
    Collect up;
    std::vector<char> buffer;
    const transfer::LoopResult sent = transfer::send(f, to, from, kSize, buffer, upPace, &up);
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_FALSE(sent.stopped || sent.connectionFailed || sent.diskFailed);
    EXPECT_EQ(sent.bytes, std::uint64_t(kSize - from));
    EXPECT_TRUE(up.seen == bytes.mid(from)) << "the observer saw " << up.seen.size() << " bytes";
    EXPECT_TRUE(server.fileBytes("/upload/up.bin") == bytes.mid(from));
}

TEST_F(BlockLoop, AStopBetweenBlocksEndsTheLoopAndKeepsWhatArrived)
{
    ASSERT_TRUE(server.putFile("/upload/down.bin", patterned(kSize)));
    QFile to(here.filePath("down.bin"));
    ASSERT_TRUE(to.open(QIODevice::WriteOnly));
    const HINTERNET f = FtpOpenFileA(hConn, "/upload/down.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    Counting pace;
    pace.stopAfter = 70;  // past the first disk piece
    const transfer::LoopResult got = transfer::receive(f, to, pace);
    InternetCloseHandle(f);
    to.close();
    EXPECT_TRUE(got.stopped);
    EXPECT_FALSE(got.connectionFailed || got.diskFailed);
    EXPECT_EQ(got.bytes, 70u * transfer::kBlock);
    EXPECT_EQ(QFile(to.fileName()).size(), qint64(70 * transfer::kBlock));

    // A local file shorter than it was said to be: the send stops where
    // its bytes end, a disk failure, with what it had sent.
    QFile shortFile(here.filePath("short.bin"));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write(patterned(3000));
    shortFile.close();
    ASSERT_TRUE(shortFile.open(QIODevice::ReadOnly));
    const HINTERNET up = FtpOpenFileA(hConn, "/upload/short.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(up, 0u);
    Counting upPace;
    std::vector<char> buffer;
    const transfer::LoopResult sent = transfer::send(up, shortFile, 0, 10000, buffer, upPace);
    InternetCloseHandle(up);
    EXPECT_TRUE(sent.diskFailed);
    EXPECT_FALSE(sent.stopped || sent.connectionFailed);
    EXPECT_EQ(sent.bytes, 2u * transfer::kBlock);
}

}  // namespace
