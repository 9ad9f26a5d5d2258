// Transfers across a transfer connection the server has lost: restarted,
// closed while idle, stopped for longer than the data limit, or gone for
// good. What a file decides is asked on a live connection, a mended
// connection carries the run on, and a connection that cannot be mended
// stops the run with its reason.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "support/filemoves.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/ui/frmprog.h"
#include "transfer/transferservice.h"

namespace {

// A server of its own for each test, which the test restarts, stops or
// pauses; the window connected to it in its writable folder.
class LostConnection : public ::testing::Test {
protected:
    void TearDown() override
    {
        trigger.stop();
        window.reset();
        frmProg::unload();
        userfolders::setProgramFolder({});
        inet::defaultSettings().timeouts = {};
        if (server)
            server->resume();
    }
    // Starts `kind` (at `rate` bytes a second on each data connection when
    // set) and connects the window to it.
    void serve(FtpServerKind kind, int rate = 0, const std::function<void(TestFtpServer&)>& configure = {})
    {
        server = makeTestFtpServer(kind);
        if (rate > 0)
            server->setRate(rate);
        if (configure)
            configure(*server);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        ASSERT_TRUE(localDir.isValid());
        localPath = QDir(localDir.path()).canonicalPath();
        userfolders::setProgramFolder(localPath);
        usersettings::startLocalIn(localPath);
        window = std::make_unique<frmmain>();
        base = server->writableRemote() + "/";
        connectState(*server, base);
        ASSERT_TRUE(window->openRemotePath(base));
    }
    // Runs `action` once, from the event loop, when the running file holds
    // `bytes`.
    void whenFileHolds(std::int64_t bytes, std::function<void()> action)
    {
        QObject::disconnect(&trigger, nullptr, nullptr, nullptr);
        QObject::connect(&trigger, &QTimer::timeout, [this, bytes, action] {
            frmProg* p = frmProg::loaded();
            if (p && p->state() == frmProg::State::Running && p->figures().fileBytes() >= bytes) {
                trigger.stop();
                action();
            }
        });
        trigger.start(5);
    }
    void download(const QStringList& names)
    {
        // Listed as the refresh does, which mends the window's own connection.
        window->List();
        panes::select(window->ListView2, names);
        window->zRemDown();
    }
    void upload(const QStringList& names)
    {
        window->LocalList();
        panes::select(window->ListView1, names);
        window->zLokUp();
    }
    QStringList log() const { return panes::logLines(window->log().text()); }
    std::string logText() const { return log().join('\n').toStdString(); }
    QString local(const QString& name) const { return localPath + "/" + name; }

    std::unique_ptr<TestFtpServer> server;
    QTemporaryDir localDir;
    QString localPath;
    QString base;
    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;
    QTimer trigger;
};

// The transfer connection of an earlier run has gone stale on the server's
// side; an upload onto a file the server has still asks before replacing
// it, and Skip leaves the server's file as it was.
struct Stale {
    const char* name;
    FtpServerKind kind;
    std::function<void(TestFtpServer&)> configure;
    std::function<bool(TestFtpServer&)> makeStale;
};

class StaleUpload : public LostConnection, public ::testing::WithParamInterface<Stale> {};

TEST_P(StaleUpload, AnExistingRemoteFileIsStillAskedAboutAndSkipLeavesIt)
{
    inet::defaultSettings().timeouts = {3000, 3000, 3000};
    serve(GetParam().kind, 0, GetParam().configure);
    ASSERT_TRUE(writeLocal(local("first.bin"), "first") && writeLocal(local("kept.bin"), "the new kept"));
    ASSERT_TRUE(server->putFile(base + "kept.bin", "the kept file on the server"));
    // A first run opens the transfer connection, which stays open after it.
    upload({"first.bin"});
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_EQ(server->fileBytes(base + "first.bin"), "first");
    ASSERT_TRUE(overwrite.asked.empty());

    ASSERT_TRUE(GetParam().makeStale(*server)) << server->error().toStdString();
    dialogs.clear();
    window->log().clear();
    overwrite.answer(OverwriteQuestion::Answer::Skip);
    upload({"kept.bin"});
    ASSERT_TRUE(waitForTransfers(*window));

    ASSERT_EQ(overwrite.asked.size(), 1u) << "uploaded without the question\n" << logText();
    EXPECT_FALSE(overwrite.asked[0].download);
    EXPECT_EQ(overwrite.asked[0].targetSize, 27u);
    EXPECT_EQ(server->fileBytes(base + "kept.bin"), "the kept file on the server");
    EXPECT_TRUE(log().contains("T > Skipped: " + base + "kept.bin exists.")) << logText();
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StaleUpload,
    ::testing::Values(
        Stale{"pyftpdlib_restarted", FtpServerKind::Pyftpdlib, {},
              [](TestFtpServer& s) { return static_cast<PyftpdlibServer&>(s).restart(); }},
        // vsftpd ends a session idle for a second with "421 Timeout.".
        Stale{"vsftpd_idle_timeout", FtpServerKind::Vsftpd,
              [](TestFtpServer& s) { static_cast<VsftpdServer&>(s).setIdleTimeout(1); },
              [](TestFtpServer&) {
                  QTest::qWait(1800);
                  return true;
              }}),
    [](const auto& info) { return std::string(info.param.name); });

// A download broken off when the server went down is retried after it came
// back: it continues from the .part (REST) and arrives byte for byte.
TEST_F(LostConnection, DownloadBrokenByARestartContinuesFromItsPart)
{
    inet::defaultSettings().timeouts = {3000, 3000, 3000};
    serve(FtpServerKind::Pyftpdlib, 1 << 20);
    const QByteArray big = randomBytes(8 << 20);
    ASSERT_TRUE(server->putFile(base + "big.bin", big));
    auto* py = static_cast<PyftpdlibServer*>(server.get());
    bool restarted = false;
    whenFileHolds(256 * 1024, [&] {
        // Held first, so what it had sent is all that arrives; back at full speed.
        server->pause();
        server->setRate(0);
        restarted = py->restart();
    });
    download({"big.bin"});
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_TRUE(restarted) << server->error().toStdString();
    const qint64 kept = QFileInfo(local("big.bin.part")).size();
    ASSERT_GE(kept, 256 * 1024) << logText();
    ASSERT_LT(kept, big.size()) << logText();
    EXPECT_FALSE(QFileInfo::exists(local("big.bin")));
    EXPECT_EQ(dialogs.texts().value(0), "Downloading big.bin failed; the local file was left as it was.");

    window->log().clear();
    dialogs.clear();
    download({"big.bin"});
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_TRUE(log().contains(QStringLiteral("T > Resuming at byte %1 of %2.").arg(kept).arg(big.size())))
        << logText();
    EXPECT_TRUE(readLocal(local("big.bin")) == big);
    EXPECT_FALSE(QFileInfo::exists(local("big.bin.part")));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
}

// Three files; the server stops answering for longer than the data limit
// during the first. The first fails with its reason; the connection is
// mended and the other two arrive.
TEST_F(LostConnection, AServerSilentPastTheDataLimitFailsOneFileAndTheRunGoesOn)
{
    inet::defaultSettings().timeouts = {4000, 4000, 1000};
    serve(FtpServerKind::Pyftpdlib, 1 << 20);
    const QByteArray big = randomBytes(3 << 20), b = randomBytes(70000), c = randomBytes(5000);
    ASSERT_TRUE(server->putFile(base + "a.bin", big) && server->putFile(base + "b.bin", b) &&
                server->putFile(base + "c.bin", c));
    bool paused = false;
    whenFileHolds(256 * 1024, [&] {
        paused = server->pause();
        // Back after the data limit has passed, within the greeting limit of
        // the connection made again.
        QTimer::singleShot(2000, [&] { server->resume(); });
    });
    download({"a.bin", "b.bin", "c.bin"});
    ASSERT_TRUE(waitForTransfers(*window));
    ASSERT_TRUE(paused);

    EXPECT_TRUE(readLocal(local("b.bin")) == b) << logText();
    EXPECT_TRUE(readLocal(local("c.bin")) == c);
    EXPECT_FALSE(QFileInfo::exists(local("a.bin")));
    EXPECT_EQ(dialogs.texts(), QStringList({"Downloading a.bin failed; the local file was left as it was.",
                                            "Data transfer completed.\n1 of 3 files failed; see the log."}));
    const QStringList lines = log();
    const qsizetype failedAt = lines.indexOf("T > Data transfer failed! " + base + "a.bin not saved!");
    ASSERT_GE(failedAt, 0) << logText();
    EXPECT_EQ(lines.value(failedAt + 1), "T > Reason: No answer from the server within the time limit");
    EXPECT_EQ(lines.filter("T > Connection lost, connected again.").size(), 1) << logText();
    EXPECT_EQ(lines.filter("T > OK").size(), 2);
}

// The server goes for good during the first file: the run stops at the
// next file, and the box says why rather than only that a file did not open.
TEST_F(LostConnection, AServerGoneForGoodStopsTheRunWithTheReason)
{
    inet::defaultSettings().timeouts = {2000, 2000, 2000};
    serve(FtpServerKind::Pyftpdlib, 1 << 20);
    ASSERT_TRUE(server->putFile(base + "a.bin", randomBytes(3 << 20)) && server->putFile(base + "b.bin", "b") &&
                server->putFile(base + "c.bin", "c"));
    whenFileHolds(256 * 1024, [&] { server->stop(); });
    download({"a.bin", "b.bin", "c.bin"});
    ASSERT_TRUE(waitForTransfers(*window));

    const QStringList texts = dialogs.texts();
    ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
    EXPECT_EQ(texts[0], "Downloading a.bin failed; the local file was left as it was.");
    EXPECT_TRUE(texts[1].startsWith("The connection to the server was lost.\r\n")) << texts[1].toStdString();
    EXPECT_TRUE(texts[1].contains("connecting again: Connection refused")) << texts[1].toStdString();
    EXPECT_EQ(frmProg::loaded() ? frmProg::loaded()->state() : frmProg::State::Running, frmProg::State::Stopped);
    EXPECT_FALSE(QFileInfo::exists(local("b.bin")));
    EXPECT_FALSE(QFileInfo::exists(local("c.bin")));
    EXPECT_FALSE(log().filter("T > Connection to server lost. Reason: ").isEmpty()) << logText();
}

}  // namespace
