// Transfers against the scripted server: a connection dropped or a transfer
// refused mid-file, Cancel and closing the main window during a download, a
// failed write mid-upload.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include <functional>

#include "app/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "sites/frmconnect.h"
#include "support/faultserver.h"
#include "support/filepanes.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/frmprog.h"
#include "support/usersettings.h"

namespace {

using Icon = Dialogs::Icon;

QByteArray pattern(qsizetype n, char seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(seed + i * 7 + i / 1000);
    return b;
}

// Log-in and the binary type, as the engine asks before its first file.
void loginBinary(FaultSession& s)
{
    s.login({});
    s.expect("TYPE");
    s.reply("200 binary");
}

void quit(FaultSession& s)
{
    s.expect("QUIT");
    s.reply("221 bye");
}

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        inet::setTimeouts({2000, 2000, 2000});
        ASSERT_TRUE(localDir.isValid());
        settings::setProgramFolder(localDir.path());
        usersettings::startLocalIn(localDir.path());
        window = std::make_unique<frmmain>();
    }
    void TearDown() override
    {
        disconnect();
        frmProg::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        settings::setProgramFolder({});
        inet::setTimeouts({});
    }
    void connectTo(const FaultServer& server)
    {
        ConnectionState& s = cs();
        s.hOpen = InternetOpenA("Zephtra", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        s.hConnection = InternetConnectA(s.hOpen, "127.0.0.1", server.port(), "user", "pass",
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(s.hConnection, 0u);
        s.ServerName = "127.0.0.1";
        s.ServerPort = server.port();
        s.TransferType = FTP_TRANSFER_TYPE_BINARY;
        s.RemoteDir = "/";
        s.LocalDir = localDir.path() + "/";
        window->log().clear();
    }
    void disconnect()
    {
        InternetCloseHandle(cs().hConnection);
        InternetCloseHandle(cs().hOpen);
        cs() = ConnectionState();
    }
    // Runs `action` once, from the event loop, as soon as the running
    // download holds `bytes` of its current file.
    void whenFileHolds(std::int64_t bytes, std::function<void()> action)
    {
        trigger.setInterval(5);
        QObject::disconnect(&trigger, nullptr, nullptr, nullptr);
        QObject::connect(&trigger, &QTimer::timeout, [this, bytes, action] {
            frmProg* p = frmProg::loaded();
            if (p && p->state() == frmProg::State::Running && p->figures().fileBytes() >= bytes) {
                trigger.stop();
                action();
            }
        });
        trigger.start();
    }

    QString local(const QString& name) const { return localDir.path() + "/" + name; }
    QStringList localNames() const
    {
        return QDir(localDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QStringList log() const { return panes::logLines(window->log().text()); }

    QTemporaryDir localDir;
    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;
    QTimer trigger;
};

TEST_F(TransferFaults, DownloadThatFailsMidwayLeavesTheOldFileAndIsReported)
{
    const QByteArray b = pattern(5000, 'b');
    const struct {
        const char* what;
        bool dropped;  // the whole connection goes, or the server ends the transfer with 426
    } cases[] = {{"connection dropped", true}, {"transfer refused", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        FaultServer server([&](FaultSession& s) {
            loginBinary(s);
            s.passive();
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(pattern(100 * 1024, 'a'));
            if (c.dropped) {
                s.abortData();
                s.drop();
                return;
            }
            s.closeData();
            s.reply("426 Connection closed; transfer aborted.");
            s.passive();
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(b);
            s.closeData();
            s.reply("226 done");
            quit(s);
        });
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("a.bin"), "the old a"));
        QFile::remove(local("b.bin"));
        panes::fill(window->ListView2, {{"a.bin", 200 * 1024}, {"b.bin", 5000}});
        panes::select(window->ListView2, {"a.bin", "b.bin"});

        window->zRemDown();

        EXPECT_EQ(readLocal(local("a.bin")), "the old a");
        ASSERT_GE(dialogs.calls().size(), 2u);
        EXPECT_EQ(dialogs.calls()[0].text, "Downloading a.bin failed; the local file was left as it was.");
        EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
        const QStringList lines = log();
        EXPECT_TRUE(lines.contains("T > Data transfer failed! /a.bin not saved!")) << lines.join('\n').toStdString();
        if (c.dropped) {
            // Nothing more can be fetched: the connection cannot be mended
            // (the server takes no second one), which stops the batch.
            EXPECT_EQ(dialogs.calls()[1].text, "The connection to the server was lost.\r\n"
                                               "Connection closed by the server; connecting again: "
                                               "Connection refused");
            EXPECT_FALSE(cs().connected());
            EXPECT_EQ(localNames(), QStringList{"a.bin"});
            EXPECT_EQ(lines.filter("T > OK").size(), 0);
        } else {
            EXPECT_EQ(dialogs.calls()[1].text, "Data transfer completed. 1 of 2 files failed; see the log.");
            EXPECT_EQ(dialogs.calls()[1].icon, Icon::Warning);
            EXPECT_EQ(readLocal(local("b.bin")), b);
            EXPECT_EQ(localNames(), QStringList({"a.bin", "b.bin"}));
            EXPECT_EQ(lines.filter("T > OK").size(), 1);
        }
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        frmProg::unload();
    }
}

// The server sends the first MiB of a larger file and then waits until the
// client lets the data connection go.
FaultServer::Script stallingDownload(bool quits)
{
    return [quits](FaultSession& s) {
        loginBinary(s);
        s.passive();
        s.expect("RETR");
        s.acceptData();
        s.reply("150 go");
        s.sendData(pattern(1 << 20, 'x'));
        s.receiveData();
        s.reply("426 Connection closed; transfer aborted.");
        if (quits)
            quit(s);
    };
}

TEST_F(TransferFaults, CancelDuringALargeDownloadStopsBetweenBlocksAndKeepsNoPart)
{
    FaultServer server(stallingDownload(true));
    connectTo(server);
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}, {"next.bin", 10}});
    panes::select(window->ListView2, {"big.bin", "next.bin"});
    whenFileHolds(1 << 20, [] { frmProg::loaded()->Command1->click(); });

    window->zRemDown();

    EXPECT_TRUE(localNames().isEmpty()) << localNames().join(',').toStdString();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Opertion Canceled.");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Information);
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    // Nothing was read after the click.
    EXPECT_EQ(prog->figures().fileBytes(), 1 << 20);
    EXPECT_EQ(prog->hFtpFile, 0u);
    // The next file was not attempted and nothing is logged as done.
    const QStringList lines = log();
    EXPECT_EQ(lines.filter("next.bin").size(), 1) << lines.join('\n').toStdString();  // its "2.)" line
    EXPECT_EQ(lines.filter("T > OK").size(), 0);
    EXPECT_TRUE(window->isEnabled());
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(TransferFaults, ClosingTheTransferWindowDuringADownloadCancelsIt)
{
    FaultServer server(stallingDownload(true));
    connectTo(server);
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
    panes::select(window->ListView2, {"big.bin"});
    whenFileHolds(1 << 20, [] { frmProg::loaded()->close(); });

    window->zRemDown();

    EXPECT_TRUE(localNames().isEmpty());
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
    EXPECT_EQ(frmProg::loaded(), nullptr);
    EXPECT_TRUE(window->isEnabled());
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// Closing the main window cancels the batch quietly and soon, also when the
// server no longer answers: the waits of the shut-down are short, whatever
// the limits in force (2 s here).
TEST_F(TransferFaults, ClosingTheMainWindowDuringADownloadLeavesNoPartialFile)
{
    const struct {
        const char* what;
        FaultServer::Script script;
    } cases[] = {
        {"server answering", stallingDownload(false)},
        {"server silent",
         [](FaultSession& s) {
             loginBinary(s);
             s.passive();
             s.expect("RETR");
             s.acceptData();
             s.reply("150 go");
             s.sendData(pattern(1 << 20, 'x'));
             s.waitClientGone();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inet::setTimeouts({2000, 2000, 2000});
        window = std::make_unique<frmmain>();
        dialogs.clear();
        FaultServer server(c.script);
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("big.bin"), "the old one"));
        panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
        panes::select(window->ListView2, {"big.bin"});
        QElapsedTimer sinceClose;
        whenFileHolds(1 << 20, [&] {
            sinceClose.start();
            window->close();
        });

        window->zRemDown();

        ASSERT_TRUE(sinceClose.isValid());
        EXPECT_LT(sinceClose.elapsed(), 1500);
        EXPECT_EQ(localNames(), QStringList{"big.bin"});
        EXPECT_EQ(readLocal(local("big.bin")), "the old one");
        EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join(',').toStdString();
        EXPECT_EQ(cs().hConnection, 0u);
        EXPECT_EQ(frmProg::loaded(), nullptr);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// The transfer window is a window of the main window, so it stays above it.
// While the batch runs the main window is enabled (its close box works) but
// greyed inside, and input aimed at it does nothing; Cancel still works.
TEST_F(TransferFaults, TheMainWindowWaitsBehindItsTransferWindow)
{
    FaultServer server(stallingDownload(true));
    connectTo(server);
    window->show();
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
    panes::select(window->ListView2, {"big.bin"});
    // Greyed or not, and whether the site manager's shortcut, typed into the
    // active main window, opens it.
    auto expectHeld = [&](bool held) {
        EXPECT_EQ(window->centralWidget()->isEnabled(), !held);
        EXPECT_EQ(window->menuBar()->isEnabled(), !held);
        EXPECT_EQ(window->Toolbar1->isEnabled(), !held);
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(FrmConnect::loaded() != nullptr, !held);
        FrmConnect::unload();
    };
    bool checked = false;
    whenFileHolds(1 << 20, [&] {
        frmProg* prog = frmProg::loaded();
        EXPECT_EQ(prog->parentWidget(), window.get());
        EXPECT_TRUE(prog->isWindow());
        EXPECT_EQ(prog->windowModality(), Qt::NonModal);
        EXPECT_TRUE(prog->isEnabled());
        EXPECT_TRUE(prog->Command1->isEnabled());
        EXPECT_TRUE(window->isEnabled());
        expectHeld(true);
        checked = true;
        prog->Command1->click();
    });

    window->zRemDown();

    EXPECT_TRUE(checked);
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
    expectHeld(false);
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

TEST_F(TransferFaults, FailedWriteMidUploadIsLoggedAndTheNextFileIsSent)
{
    const QByteArray big = pattern(4 << 20, 'u');
    const QByteArray small = pattern(3000, 's');
    const struct {
        const char* what;
        std::function<void(FaultSession&)> refuse;
    } cases[] = {
        {"data connection reset",
         [](FaultSession& s) {
             s.abortData();
             s.reply("426 Connection closed; transfer aborted.");
         }},
        {"final reply negative",
         [](FaultSession& s) {
             s.receiveData();
             s.reply("452 Insufficient storage space.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        QByteArray received;
        FaultServer server([&](FaultSession& s) {
            loginBinary(s);
            s.passive();
            s.expect("STOR");
            s.acceptData();
            s.reply("150 go");
            c.refuse(s);
            s.passive();
            s.expect("STOR");
            s.acceptData();
            s.reply("150 go");
            received = s.receiveData();
            s.reply("226 done");
            quit(s);
        });
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("big.bin"), big));
        ASSERT_TRUE(writeLocal(local("small.bin"), small));
        panes::fill(window->ListView1, {{"big.bin", big.size()}, {"small.bin", small.size()}});
        panes::select(window->ListView1, {"big.bin", "small.bin"});

        window->zLokUp();
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();

        EXPECT_TRUE(received == small);
        ASSERT_EQ(dialogs.calls().size(), 2u);
        EXPECT_TRUE(dialogs.calls()[0].text.contains("big.bin")) << dialogs.calls()[0].text.toStdString();
        EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
        EXPECT_EQ(dialogs.calls()[1].text, "Data transfer completed. 1 of 2 files failed; see the log.");
        const QStringList expected{
            "T > Colecting files information:",
            "1.) big.bin",
            "2.) small.bin",
            "T > Begining data transfer...",
            " > Uploading from: " + local("big.bin") + ", to: /big.bin",
            "T > Nastala chyba pøi pøevodu dat! Požadavek stornován!",
            "T > Begining data transfer...",
            " > Uploading from: " + local("small.bin") + ", to: /small.bin",
            "T > OK",
        };
        EXPECT_EQ(log(), expected);
    }
}

}  // namespace
