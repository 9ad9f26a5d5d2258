// A large SFTP upload spread over several channels of the session: the
// file arrives whole with its time, an interrupted one resumes to the same
// bytes, and a refusal on any channel fails the file with the server's
// words. Spreading is made to begin early and near, so loopback shows it.

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/sftp.h"
#include "connection/connectionsettings.h"
#include "connection/wininet.h"
#include "support/filepanes.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"

namespace {

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        b[i] = char(i);
    return b;
}

// Writes `bytes` from `from` in 1,024-byte blocks, as a transfer does;
// false at the first refused write.
bool writeFrom(HINTERNET f, const QByteArray& bytes, qsizetype from, qsizetype to = -1)
{
    if (to < 0)
        to = bytes.size();
    for (qsizetype at = from; at < to; at += 1024) {
        std::uint32_t n = 0;
        const auto len = std::uint32_t(std::min<qsizetype>(1024, to - at));
        if (!InternetWriteFile(f, bytes.constData() + at, len, &n))
            return false;
    }
    return true;
}

class SpreadUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSshTestHome();
        inet::ConnectionSettings given;
        given.timeouts = {5000, 5000, 5000};
        given.sftp.spreadAfterBytes = 1u << 20;
        given.sftp.spreadRoundTripUs = 0;
        given.sftp.spreadAnyServer = true;  // the scripted server's faults need it
        given.protocolHook = [this](bool sent, const QString& line) {
            if (sent && line.startsWith("OPEN "))
                ++opens;
        };
        hOpen = inet::openInternet("test", given);
        ASSERT_NE(hOpen, 0u);
    }
    void TearDown() override
    {
        InternetCloseHandle(hOpen);
    }
    HINTERNET connectTo(const SshdServer& s)
    {
        return InternetConnectA(hOpen, s.host(), s.port(), s.user(), s.password(), INTERNET_SERVICE_SFTP, 0, 0);
    }
    HINTERNET hOpen = 0;
    int opens = 0;  // OPEN requests sent, one per channel that opened the file
};

TEST_F(SpreadUpload, ALargeUploadOverSeveralChannelsArrivesWholeWithItsTime)
{
    SshdServer& server = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    const HINTERNET h = connectTo(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(981173106, Qt::UTC);
    const struct {
        qsizetype size;
        int channels;
        int opens;  // the file's own channel and each further one
    } rows[] = {
        {24 * 1024 * 1024 + 123, 4, 4},
        {24 * 1024 * 1024 + 123, 2, 2},
        {24 * 1024 * 1024 + 123, 1, 1},
        {1024 * 1024 - 5, 4, 1},  // ends before spreading begins
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QString("%1 bytes, %2 channels").arg(r.size).arg(r.channels).toStdString());
        inet::ConnectionSettings now = inet::settingsOf(h);
        now.sftp.uploadChannels = r.channels;
        inet::changeSettings(h, now);
        const QByteArray bytes = randomBytes(r.size);
        const QString path = server.writableRemote() + "/spread.bin";
        // Longer than the new file: what lies past it must go.
        QFile old(server.writableLocal() + "/spread.bin");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write(randomBytes(r.size + 4096)) > 0);
        old.close();
        opens = 0;
        inet::FileStart up;
        up.modified = when;
        const HINTERNET f = inet::openFileAt(h, path, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, up);
        ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
        ASSERT_TRUE(writeFrom(f, bytes, 0)) << inet::lastFailure(h).text.toStdString();
        ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
        EXPECT_EQ(opens, r.opens);
        EXPECT_EQ(inet::uploadTimeSet(h), inet::TimeSet::Set);
        QFile written(server.writableLocal() + "/spread.bin");
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray got = written.readAll();
        EXPECT_TRUE(got == bytes) << got.size() << " bytes";
        EXPECT_EQ(QFileInfo(written).lastModified().toUTC(), when);
    }
    // The connection goes on as before: its own channel lists and removes.
    EXPECT_TRUE(FtpDeleteFileA(h, server.writableRemote() + "/spread.bin")) << inet::lastFailure(h).text.toStdString();
    InternetCloseHandle(h);
}

// A server that allows fewer channels than asked for: those it refuses
// are left out, and the file goes on the rest.
TEST_F(SpreadUpload, ChannelsTheServerRefusesAreLeftOut)
{
    SshdServer server;
    server.setMaxSessions(2);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = connectTo(server);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QByteArray bytes = randomBytes(16 * 1024 * 1024 + 9);
    const HINTERNET f =
        inet::openFileAt(h, server.writableRemote() + "/few.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {});
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(writeFrom(f, bytes, 0)) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
    EXPECT_EQ(opens, 2);
    QFile written(server.writableLocal() + "/few.bin");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == bytes);
    // Later files spread again as far as the server allows.
    opens = 0;
    const HINTERNET g =
        inet::openFileAt(h, server.writableRemote() + "/few.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {});
    ASSERT_NE(g, 0u) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(writeFrom(g, bytes, 0)) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(InternetCloseHandle(g)) << inet::lastFailure(h).text.toStdString();
    EXPECT_EQ(opens, 2);
    InternetCloseHandle(h);
}

// rclone's server writes a file in order alone ("Illegal seek" for any
// other WRITE): a server other than OpenSSH's gets the file on one channel.
TEST_F(SpreadUpload, AServerOtherThanOpenSshsGetsTheFileOnOneChannel)
{
    inet::ConnectionSettings now = inet::settingsOf(hOpen);
    now.sftp.spreadAnyServer = false;
    inet::changeSettings(hOpen, now);
    ScriptedSshServer server("rclone");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(981173106, Qt::UTC);
    const QByteArray bytes = randomBytes(24 * 1024 * 1024 + 5);
    inet::FileStart up;
    up.modified = when;
    const HINTERNET f = inet::openFileAt(h, "/spread.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, up);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(writeFrom(f, bytes, 0)) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
    InternetCloseHandle(h);
    EXPECT_EQ(opens, 1);
    QFile written(server.root() + "/spread.bin");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == bytes);
    EXPECT_EQ(QFileInfo(written).lastModified().toUTC(), when);
}

// The connection dropped while one WRITE, across 8 MiB, was never taken
// and those after it were: the server's copy has a hole below its size.
// The resume point is below the hole, and continuing from it gives the
// file byte for byte.
TEST_F(SpreadUpload, AnUploadCutMidWayResumesToTheSameBytes)
{
    ScriptedSshServer server("faults");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const auto connect = [&] {
        return InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                INTERNET_SERVICE_SFTP, 0, 0);
    };
    const QByteArray bytes = randomBytes(48 * 1024 * 1024 + 777);
    const QString local = server.root() + "/holes.bin";
    HINTERNET h = connect();
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    HINTERNET f = inet::openFileAt(h, "/holes.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {});
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    EXPECT_FALSE(writeFrom(f, bytes, 0) && InternetCloseHandle(f)) << "the cut went unseen";
    InternetCloseHandle(f);
    InternetCloseHandle(h);
    EXPECT_GT(opens, 1) << "the WRITEs were not spread";

    const std::uint64_t size = std::uint64_t(QFileInfo(local).size());
    ASSERT_GT(size, 12u << 20);
    h = connect();
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const std::uint64_t at = inet::uploadResumeAt(h, size, std::uint64_t(bytes.size()));
    {
        QFile there(local);
        ASSERT_TRUE(there.open(QIODevice::ReadOnly));
        EXPECT_TRUE(there.read(qint64(at)) == bytes.left(qsizetype(at)))
            << "below the resume point, " << at << " of " << size << ", is not all written";
    }
    inet::FileStart rest;
    rest.offset = at;
    f = inet::openFileAt(h, "/holes.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, rest);
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(writeFrom(f, bytes, qsizetype(at))) << inet::lastFailure(h).text.toStdString();
    ASSERT_TRUE(InternetCloseHandle(f)) << inet::lastFailure(h).text.toStdString();
    QFile written(local);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray got = written.readAll();
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size() << ", resumed at " << at << " of " << size;

    // A file too small to be spread resumes where the server's copy ends.
    EXPECT_EQ(inet::uploadResumeAt(h, 1000, 1024 * 1024), 1000u);
    InternetCloseHandle(h);
}

TEST_F(SpreadUpload, AWriteRefusedOnAnyChannelFailsTheFileWithTheServersWords)
{
    ScriptedSshServer server("faults");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const HINTERNET h = InternetConnectA(hOpen, server.host(), server.port(), server.user(), server.password(),
                                         INTERNET_SERVICE_SFTP, 0, 0);
    ASSERT_NE(h, 0u) << inet::lastFailure(hOpen).text.toStdString();
    const QByteArray bytes = randomBytes(16 * 1024 * 1024);
    const HINTERNET f = inet::openFileAt(h, "/writefail.bin", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {});
    ASSERT_NE(f, 0u) << inet::lastFailure(h).text.toStdString();
    const bool wrote = writeFrom(f, bytes, 0);
    const bool closed = InternetCloseHandle(f);
    EXPECT_FALSE(wrote && closed);
    const inet::LastFailure why = inet::lastFailure(h);
    EXPECT_EQ(int(why.cause), int(inet::Cause::Reply)) << why.text.toStdString();
    EXPECT_EQ(why.text, "WRITE: write refused by the script");
    EXPECT_FALSE(why.connectionLost);
    EXPECT_EQ(opens, 4) << "the WRITEs were not spread";
    // The connection stays usable.
    EXPECT_TRUE(FtpDeleteFileA(h, "/writefail.bin")) << inet::lastFailure(h).text.toStdString();
    InternetCloseHandle(h);
}

// Resume in the window: a large file's copy on the server that lacks a
// piece below its end (as a spread upload cut short may leave it) is
// continued from below the piece, and arrives whole.
class SpreadResumeWindow : public ServerWindowTest {};

TEST_P(SpreadResumeWindow, AResumedLargeUploadStartsBelowWhatMayHoldHoles)
{
    const QByteArray whole = randomBytes(48 * 1024 * 1024);
    QByteArray there = whole.left(40 * 1024 * 1024);
    there.replace(30 * 1024 * 1024, 256 * 1024, QByteArray(256 * 1024, '\0'));
    ASSERT_TRUE(server->putFile(remoteDir + "big.bin", there));
    QFile file(localPath + "/big.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(whole) == whole.size());
    file.close();
    ScriptedDialogs dialogs;
    ScriptedOverwrite question;
    question.answer(OverwriteQuestion::Answer::Resume);
    window->LocalList();
    window->log().clear();
    panes::select(window->ListView1, {"big.bin"});
    window->zLokUp();
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(server->fileBytes(remoteDir + "big.bin") == whole);
    const QStringList log = panes::logLines(window->log().text());
    EXPECT_TRUE(log.contains(QString("T > Resuming at byte %1 of %2.").arg(8 * 1024 * 1024).arg(whole.size())))
        << log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, SpreadResumeWindow, ::testing::Values(FtpServerKind::Sshd),
                         [](const auto& info) { return serverKindName(info.param); });

}  // namespace
