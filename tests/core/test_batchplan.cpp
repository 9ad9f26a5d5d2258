// What the transfer commands queue for the selected rows, decided without
// a window.
#include <gtest/gtest.h>

#include "connection/state.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "transfer/batchplan.h"

namespace {

using transfer::SelectedRow;

// Text that is empty, negative or not wholly a number counts as 0. "12 KB" must not come out as
// 12, since a wrong size is worse than none.
TEST(TransferBatch, ListedSizeReadsTheHiddenColumn)
{
    const struct {
        const char* text;
        std::int64_t want;
    } rows[] = {
        {"1024", 1024},
        {" 17", 17},                      // the column may begin with a blank
        {"5000000000", 5000000000LL},     // past 32 bits
        {"0", 0},
        {"", 0},
        {"-5", 0},
        {"12 KB", 0},
        {"abc", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(transfer::listedSize(QString::fromLatin1(r.text)), r.want) << "text \"" << r.text << "\"";
}

// Both folders end in a slash, so the expected paths are plain joins: "/pub/files/" and "a.bin"
// give "/pub/files/a.bin". The ASCII type is there to be found again in the queued files.
ConnectionState folders()
{
    ConnectionState s;
    s.LocalDir = QStringLiteral("/home/me/in/");
    s.RemoteDir = QStringLiteral("/pub/files/");
    s.TransferType = std::int32_t(FTP_TRANSFER_TYPE_ASCII);
    return s;
}

TEST(TransferBatch, ADownloadKeepsTheServersBytesAndNamesTheLocalFileReadably)
{
    // "caf\xE9.txt" from a Latin-1 server: held in the lossless form, sent
    // back as it came, written here under the name a person reads.
    const QString latin1Name = inet::fromWire(QByteArray("caf\xE9.txt"));
    // The second row has a null size text, which must give size 0 and still queue the file.
    const std::vector<QueuedFile> files =
        transfer::downloadBatch(folders(), {{QStringLiteral("a.bin"), QStringLiteral(" 300")}, {latin1Name, QString()}});

    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].upload);
    EXPECT_EQ(files[0].remote, "/pub/files/a.bin");
    EXPECT_EQ(files[0].local, "/home/me/in/a.bin");
    EXPECT_EQ(files[0].size, 300);
    EXPECT_EQ(files[0].type, FTP_TRANSFER_TYPE_ASCII);
    // The remote path must turn back into the single byte E9, or the server would not find the
    // file. The local path holds the same letter as real text, C3 A9 in UTF-8.
    EXPECT_EQ(inet::toWire(files[1].remote), QByteArray("/pub/files/caf\xE9.txt"));
    EXPECT_EQ(files[1].local, QString::fromUtf8("/home/me/in/caf\xC3\xA9.txt"));
    EXPECT_EQ(files[1].name, QString::fromUtf8("caf\xC3\xA9.txt"));
    EXPECT_EQ(files[1].size, 0);
}

TEST(TransferBatch, AnUploadGoesToTheCurrentRemoteFolderUnderTheSameName)
{
    const std::vector<QueuedFile> files =
        transfer::uploadBatch(folders(), {{QStringLiteral("notes 1.txt"), QStringLiteral("42")}});

    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].upload);
    EXPECT_EQ(files[0].local, "/home/me/in/notes 1.txt");
    EXPECT_EQ(files[0].remote, "/pub/files/notes 1.txt");
    EXPECT_EQ(files[0].size, 42);
    EXPECT_EQ(files[0].type, FTP_TRANSFER_TYPE_ASCII);
    // An empty selection gives an empty batch.
    EXPECT_TRUE(transfer::uploadBatch(folders(), {}).empty());
}

}  // namespace
