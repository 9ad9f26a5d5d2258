// Transfers against the scripted server: a connection dropped or a transfer
// refused mid-file, Cancel and closing the main window during a download, a
// failed write mid-upload.

#include <QApplication>
#include <QCryptographicHash>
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

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "sites/ui/frmconnect.h"
#include "support/faultserver.h"
#include "support/servicesettings.h"
#include "support/filepanes.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "transfer/partfile.h"
#include "transfer/ui/frmprog.h"
#include "transfer/transferservice.h"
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

// The window's own connection, which waits while the transfer connection
// (the next session) moves the files.
void mainSession(FaultSession& s)
{
    s.login();
    s.serveUntilGone();
}

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {2000, 2000, 2000};
        ASSERT_TRUE(localDir.isValid());
        userfolders::setProgramFolder(localDir.path());
        usersettings::startLocalIn(localDir.path());
        window = std::make_unique<frmmain>();
        // The transfer connection goes soon after its run: its script ends
        // with the QUIT.
        changeSettings(window->transfers(), [](auto& s) { s.idleMs = 200; });
    }
    void TearDown() override
    {
        disconnect();
        frmProg::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        userfolders::setProgramFolder({});
        inet::defaultSettings().timeouts = {};
    }
    void connectTo(const FaultServer& server)
    {
        ConnectionState& s = currentState();
        s.hOpen = InternetOpenA("Zephtra", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        s.hConnection = InternetConnectA(s.hOpen, "127.0.0.1", server.port(), "user", "pass",
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(s.hConnection, 0u);
        s.ServerName = "127.0.0.1";
        s.ServerPort = server.port();
        s.UserName = "user";
        s.Password = "pass";
        s.TransferType = FTP_TRANSFER_TYPE_BINARY;
        s.RemoteDir = "/";
        s.LocalDir = localDir.path() + "/";
        window->log().clear();
    }
    void disconnect()
    {
        if (!window)
            return;  // its session went with it
        InternetCloseHandle(currentState().hConnection);
        InternetCloseHandle(currentState().hOpen);
        currentState() = ConnectionState();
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
    // The log without the transfer connection's own lines.
    QStringList fileLog() const
    {
        QStringList lines = log();
        lines.removeIf([](const QString& l) { return l.contains("ransfer connection"); });
        return lines;
    }

    QTemporaryDir localDir;
    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;
    QTimer trigger;
};

// A transfer the server refuses midway, or a transfer connection it drops:
// the file fails with its message, the old local file stays, and the next
// file goes (over a new transfer connection after a drop). The window's own
// connection is not touched.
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
        auto sendB = [&](FaultSession& s) {
            s.passive();
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(b);
            s.closeData();
            s.reply("226 done");
            quit(s);
        };
        std::vector<FaultServer::Script> sessions{mainSession, [&](FaultSession& s) {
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
            sendB(s);
        }};
        if (c.dropped)
            sessions.push_back([&](FaultSession& s) {
                loginBinary(s);
                sendB(s);
            });
        FaultServer server(sessions);
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("a.bin"), "the old a"));
        QFile::remove(local("b.bin"));
        panes::fill(window->ListView2, {{"a.bin", 200 * 1024}, {"b.bin", 5000}});
        panes::select(window->ListView2, {"a.bin", "b.bin"});

        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));

        EXPECT_EQ(readLocal(local("a.bin")), "the old a");
        EXPECT_EQ(readLocal(local("b.bin")), b);
        // What arrived stays beside the old file, as a visible partial file.
        // No meta: this server gives no exact time, so the .part is never continued.
        EXPECT_EQ(localNames(), QStringList({"a.bin", "a.bin.part", "b.bin"}));
        EXPECT_EQ(readLocal(local("a.bin.part")), pattern(100 * 1024, 'a'));
        QFile::remove(local("a.bin.part"));
        QFile::remove(local("a.bin.part.meta"));
        EXPECT_EQ(dialogs.texts(), QStringList({"Downloading a.bin failed; the local file was left as it was.",
                                                "Data transfer completed.\n1 of 2 files failed; see the log."}));
        EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
        const QStringList lines = log();
        EXPECT_TRUE(lines.contains("T > Data transfer failed! /a.bin not saved!")) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("T > OK").size(), 1);
        EXPECT_EQ(lines.filter("T > Connection lost, connected again.").size(), c.dropped ? 1 : 0)
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("T > Opening a transfer connection to 127.0.0.1...").size(), 1);
        EXPECT_TRUE(currentState().connected());
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        frmProg::unload();
    }
}

// A download broken off at half keeps what arrived as its .part; the next
// download of the same file continues from there (REST) when the server can
// restart and the file has not changed, and starts again otherwise.
TEST_F(TransferFaults, BrokenDownloadIsResumedFromItsPartOnlyWhenThatIsSafe)
{
    const QByteArray whole = pattern(300 * 1024, 'r');
    const qsizetype half = 150 * 1024;
    const struct {
        const char* what;
        bool restStream;   // FEAT lists REST STREAM
        bool changed;      // MDTM differs the second time
        bool resumes;
    } cases[] = {
        {"unchanged, server restarts", true, false, true},
        {"remote file changed", true, true, false},
        {"server without REST STREAM", false, false, false},
    };
    changeSettings(window->transfers(), [](auto& s) { s.idleMs = 1000; });  // one transfer connection for both downloads
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        const auto mdtm = [&](FaultSession& s, const QByteArray& time) {
            if (c.restStream) {
                s.expect("MDTM");
                s.reply("213 " + time);
            }
        };
        FaultServer server({mainSession, [&](FaultSession& s) {
            s.login(c.restStream ? QStringList{"REST STREAM"} : QStringList{});
            mdtm(s, "20240101000000");
            s.expect("TYPE");
            s.reply("200 binary");
            s.passive();
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(whole.left(half));
            s.closeData();
            s.reply("426 Connection closed; transfer aborted.");

            mdtm(s, c.changed ? "20250101000000" : "20240101000000");
            s.passive();
            qsizetype from = 0;
            if (c.resumes) {
                from = s.expect("REST").toLongLong();
                s.reply("350 Restarting");
            }
            s.expect("RETR");
            s.acceptData();
            s.reply("150 go");
            s.sendData(whole.mid(from));
            s.closeData();
            s.reply("226 done");
            quit(s);
        }});
        connectTo(server);
        QFile::remove(local("r.bin"));
        panes::fill(window->ListView2, {{"r.bin", whole.size()}});
        panes::select(window->ListView2, {"r.bin"});

        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_FALSE(QFile::exists(local("r.bin")));
        EXPECT_EQ(readLocal(local("r.bin.part")), whole.left(half));

        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_EQ(readLocal(local("r.bin")), whole);
        EXPECT_EQ(localNames(), QStringList{"r.bin"});
        const QStringList lines = log();
        EXPECT_EQ(lines.contains(QString("T > Resuming at byte %1 of %2.").arg(half).arg(whole.size())), c.resumes)
            << lines.join('\n').toStdString();
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
        EXPECT_EQ(server.commands().contains(QString("REST %1").arg(half)), c.resumes);
        frmProg::unload();
        window->log().clear();
    }
}

// One file's download as the transfer connection asks it: its time, the
// type before the first file, its size where FEAT lists SIZE, then REST
// where it continues, RETR and `upTo` of its bytes, ended by `final`.
void fileDialogue(FaultSession& s, const QByteArray& bytes, qsizetype from, qsizetype upTo, bool first, bool size,
                  const QByteArray& final)
{
    s.expect("MDTM");
    s.reply("213 20240101000000");
    if (first) {
        s.expect("TYPE");
        s.reply("200 binary");
    }
    if (size) {
        s.expect("SIZE");
        s.reply("213 " + QByteArray::number(bytes.size()));
    }
    s.passive();
    if (from > 0) {
        EXPECT_EQ(s.expect("REST").toLongLong(), from);
        s.reply("350 Restarting");
    }
    s.expect("RETR");
    s.acceptData();
    s.reply("150 go");
    s.sendData(bytes.mid(from, upTo - from));
    s.closeData();
    s.reply(final);
}

// Two of three files the server breaks off midway: the run goes on, the
// window stays with both listed and their reason, and "Try again" fetches
// them once more, each from the end of its .part.
TEST_F(TransferFaults, FailedFilesAreListedWithTheirReasonsAndTriedAgainFromTheirPart)
{
    const QByteArray a = pattern(200 * 1024, 'a'), b = pattern(50 * 1024, 'b'), c = pattern(300 * 1024, 'c');
    const qsizetype aHalf = 80 * 1024, cHalf = 120 * 1024;
    changeSettings(window->transfers(), [](auto& s) { s.idleMs = 2000; });  // one transfer connection for both runs
    const auto file = [](FaultSession& s, const QByteArray& bytes, qsizetype from, qsizetype upTo, bool first) {
        fileDialogue(s, bytes, from, upTo, first, false,
                     upTo < bytes.size() ? "426 Connection closed; transfer aborted." : "226 done");
    };
    FaultServer server({mainSession, [&](FaultSession& s) {
        s.login({"REST STREAM"});
        file(s, a, 0, aHalf, true);
        file(s, b, 0, b.size(), false);
        file(s, c, 0, cHalf, false);
        // Try again.
        file(s, a, aHalf, a.size(), false);
        file(s, c, cHalf, c.size(), false);
        quit(s);
    }});
    connectTo(server);
    panes::fill(window->ListView2, {{"a.bin", a.size()}, {"b.bin", b.size()}, {"c.bin", c.size()}});
    panes::select(window->ListView2, {"a.bin", "b.bin", "c.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr) << "the window closed with failed files";
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    QStringList rows;
    for (int i = 0; i < prog->Failed->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = prog->Failed->topLevelItem(i);
        rows << row->text(0) + " | " + row->text(1) + " | " + row->text(2);
    }
    EXPECT_EQ(rows, QStringList({"a.bin | Download | 426 Connection closed; transfer aborted.",
                                 "c.bin | Download | 426 Connection closed; transfer aborted."}));
    EXPECT_TRUE(prog->RetryButton->isEnabled());
    EXPECT_EQ(readLocal(local("b.bin")), b);
    EXPECT_EQ(readLocal(local("a.bin.part")), a.left(aHalf));
    EXPECT_EQ(dialogs.texts().last(), "Data transfer completed.\n2 of 3 files failed; see the log.");

    dialogs.clear();
    prog->RetryButton->click();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(local("a.bin")), a);
    EXPECT_EQ(readLocal(local("c.bin")), c);
    EXPECT_EQ(localNames(), QStringList({"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    EXPECT_TRUE(window->transfers().failures().empty());
    EXPECT_FALSE(window->transfers().retryFailed());
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// A 226 after half the bytes SIZE gave: the file fails with where it
// ended, its .part kept and marked, the next file arrives, and "Try again"
// continues from the .part.
TEST_F(TransferFaults, A226BeforeTheSizeFailsTheFileAndTryAgainContinuesFromItsPart)
{
    const QByteArray a = pattern(200 * 1024, 'a'), b = pattern(1000, 'b');
    const qsizetype half = a.size() / 2;
    changeSettings(window->transfers(), [](auto& s) { s.idleMs = 2000; });  // one transfer connection for both runs
    const auto file = [](FaultSession& s, const QByteArray& bytes, qsizetype from, qsizetype upTo, bool first) {
        fileDialogue(s, bytes, from, upTo, first, true, "226 done");
    };
    FaultServer server({mainSession, [&](FaultSession& s) {
        s.login({"REST STREAM", "SIZE"});
        file(s, a, 0, half, true);
        file(s, b, 0, b.size(), false);
        file(s, a, half, a.size(), false);  // Try again
        quit(s);
    }});
    connectTo(server);
    panes::fill(window->ListView2, {{"a.bin", a.size()}, {"b.bin", b.size()}});
    panes::select(window->ListView2, {"a.bin", "b.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    const QString ended = QString("The file ended at %1 of %2 bytes").arg(half).arg(a.size());
    EXPECT_TRUE(dialogs.texts().contains(ended + "; what arrived is kept in a.bin.part."))
        << dialogs.texts().join(" | ").toStdString();
    const QStringList lines = panes::logLines(window->log().text());
    EXPECT_TRUE(lines.contains("T > Reason: " + ended)) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("T > What arrived is kept in " + local("a.bin.part"))) << lines.join('\n').toStdString();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr) << "the window closed with a failed file";
    ASSERT_EQ(prog->Failed->topLevelItemCount(), 1);
    EXPECT_EQ(prog->Failed->topLevelItem(0)->text(2), ended);
    EXPECT_EQ(readLocal(local("b.bin")), b);
    EXPECT_EQ(readLocal(local("a.bin.part")), a.left(half));
    EXPECT_FALSE(QFile::exists(local("a.bin")));
    EXPECT_EQ(transfer::PartFile(local("a.bin")).failedReason(), "ended-early");

    dialogs.clear();
    prog->RetryButton->click();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(local("a.bin")), a);
    EXPECT_EQ(localNames(), QStringList({"a.bin", "b.bin"}));
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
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

TEST_F(TransferFaults, CancelDuringALargeDownloadStopsBetweenBlocksAndKeepsWhatArrivedAsPart)
{
    FaultServer server({mainSession, stallingDownload(true)});
    connectTo(server);
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}, {"next.bin", 10}});
    panes::select(window->ListView2, {"big.bin", "next.bin"});
    whenFileHolds(1 << 20, [] { frmProg::loaded()->Command1->click(); });

    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_EQ(localNames(), QStringList({"big.bin.part"}));
    EXPECT_EQ(readLocal(local("big.bin.part")), pattern(1 << 20, 'x'));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Opertion Canceled.");
    EXPECT_EQ(dialogs.calls()[0].icon, Icon::Information);
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->state(), frmProg::State::Stopped);
    // Nothing was read after the click.
    EXPECT_EQ(prog->figures().fileBytes(), 1 << 20);
    // The next file was not attempted and nothing is logged as done.
    const QStringList lines = log();
    EXPECT_EQ(lines.filter("next.bin").size(), 1) << lines.join('\n').toStdString();  // its "2.)" line
    EXPECT_EQ(lines.filter("T > OK").size(), 0);
    EXPECT_TRUE(window->isEnabled());
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// Closing the transfer window hides it; the queue runs on, and Tools >
// Transfers shows it again.
TEST_F(TransferFaults, ClosingTheTransferWindowHidesItWhileTheQueueRunsOn)
{
    FaultServer server({mainSession, stallingDownload(true)});
    connectTo(server);
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
    panes::select(window->ListView2, {"big.bin"});
    bool checked = false;
    whenFileHolds(1 << 20, [&] {
        frmProg* prog = frmProg::loaded();
        prog->close();
        EXPECT_EQ(frmProg::loaded(), prog);
        EXPECT_FALSE(prog->isVisible());
        EXPECT_EQ(prog->state(), frmProg::State::Running);
        window->menuItem("zTransfers")->trigger();
        EXPECT_TRUE(prog->isVisible());
        EXPECT_EQ(prog->state(), frmProg::State::Running);
        checked = true;
        prog->Command1->click();
    });

    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_TRUE(checked);
    EXPECT_EQ(localNames(), QStringList({"big.bin.part"}));
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// Closing the main window during a download asks first. No: the download
// goes on. Yes: the queue is cancelled quietly and soon, also when the server
// no longer answers; the waits of the shut-down are short, whatever the
// limits in force (2 s here).
TEST_F(TransferFaults, ClosingTheMainWindowDuringADownloadAsksAndKeepsTheOldFile)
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
        inet::defaultSettings().timeouts = {2000, 2000, 2000};
        window = std::make_unique<frmmain>();
        dialogs.clear();
        FaultServer server({mainSession, c.script});
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("big.bin"), "the old one"));
        panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
        panes::select(window->ListView2, {"big.bin"});
        QElapsedTimer sinceClose;
        bool keptOpen = false;
        whenFileHolds(1 << 20, [&] {
            dialogs.answer(Dialogs::Answer::No);
            window->close();
            keptOpen = window->isVisible() || !window->shuttingDown();
            dialogs.answer(Dialogs::Answer::Yes);
            sinceClose.start();
            window->close();
        });

        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window, 5000) || window->shuttingDown());

        EXPECT_TRUE(keptOpen);
        ASSERT_TRUE(sinceClose.isValid());
        EXPECT_LT(sinceClose.elapsed(), 1500);
        EXPECT_TRUE(window->shuttingDown());
        // The old file stays whole; what arrived is the .part beside it.
        EXPECT_EQ(localNames(), QStringList({"big.bin", "big.bin.part"}));
        EXPECT_EQ(readLocal(local("big.bin")), "the old one");
        const QString question = "Files are still being transferred. Cancel the transfers and quit?";
        EXPECT_EQ(dialogs.texts(), QStringList({question, question}));
        EXPECT_EQ(currentState().hConnection, 0u);
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// While a file moves, the main window takes input: its menus and panes are
// enabled, a shortcut opens the site manager; Cancel still works.
TEST_F(TransferFaults, TheMainWindowStaysUsableWhileFilesMove)
{
    FaultServer server({mainSession, stallingDownload(true)});
    connectTo(server);
    window->show();
    panes::fill(window->ListView2, {{"big.bin", 50 << 20}});
    panes::select(window->ListView2, {"big.bin"});
    bool checked = false;
    whenFileHolds(1 << 20, [&] {
        frmProg* prog = frmProg::loaded();
        EXPECT_EQ(prog->parentWidget(), window.get());
        EXPECT_EQ(prog->windowModality(), Qt::NonModal);
        EXPECT_TRUE(window->centralWidget()->isEnabled());
        EXPECT_TRUE(window->menuBar()->isEnabled());
        EXPECT_TRUE(window->Toolbar1->isEnabled());
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_NE(FrmConnect::loaded(), nullptr);
        FrmConnect::unload();
        checked = true;
        prog->Command1->click();
    });

    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    EXPECT_TRUE(checked);
    EXPECT_EQ(dialogs.texts(), QStringList{"Opertion Canceled."});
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
        const char* reason;  // the server's word, logged as the failure's reason
    } cases[] = {
        {"data connection reset",
         [](FaultSession& s) {
             s.abortData();
             s.reply("426 Connection closed; transfer aborted.");
         },
         "T > Reason: 426 Connection closed; transfer aborted."},
        {"final reply negative",
         [](FaultSession& s) {
             s.receiveData();
             s.reply("452 Insufficient storage space.");
         },
         "T > Reason: 452 Insufficient storage space."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        QByteArray received;
        // Before each upload SIZE asks whether the server has the file.
        const auto notThere = [](FaultSession& s) {
            s.expect("SIZE");
            s.reply("550 No such file.");
        };
        FaultServer server({mainSession, [&](FaultSession& s) {
            loginBinary(s);
            notThere(s);
            s.passive();
            s.expect("STOR");
            s.acceptData();
            s.reply("150 go");
            c.refuse(s);
            notThere(s);
            s.passive();
            s.expect("STOR");
            s.acceptData();
            s.reply("150 go");
            received = s.receiveData();
            s.reply("226 done");
            quit(s);
        }});
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("big.bin"), big));
        ASSERT_TRUE(writeLocal(local("small.bin"), small));
        panes::fill(window->ListView1, {{"big.bin", big.size()}, {"small.bin", small.size()}});
        panes::select(window->ListView1, {"big.bin", "small.bin"});

        window->zLokUp();
        ASSERT_TRUE(waitForTransfers(*window));
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();

        EXPECT_TRUE(received == small);
        ASSERT_EQ(dialogs.calls().size(), 2u);
        EXPECT_TRUE(dialogs.calls()[0].text.contains("big.bin")) << dialogs.calls()[0].text.toStdString();
        EXPECT_EQ(dialogs.calls()[0].icon, Icon::Warning);
        EXPECT_EQ(dialogs.calls()[1].text, "Data transfer completed.\n1 of 2 files failed; see the log.");
        const QStringList expected{
            "T > Colecting files information:",
            "1.) big.bin",
            "2.) small.bin",
            "T > Begining data transfer...",
            " > Uploading from: " + local("big.bin") + ", to: /big.bin",
            "T > Nastala chyba pøi pøevodu dat! Požadavek stornován!",
            c.reason,
            "T > Begining data transfer...",
            " > Uploading from: " + local("small.bin") + ", to: /small.bin",
            "T > OK",
        };
        EXPECT_EQ(fileLog(), expected);
    }
}

// A server that takes a second connection and never greets it: the run
// gives up on it within the transfer connection's own greeting limit, well
// before the reply limit, and moves its files over the main connection.
TEST_F(TransferFaults, ASilentSecondConnectionBorrowsTheMainOneWithinItsGreetingLimit)
{
    inet::defaultSettings().timeouts = {2000, 20000, 2000};
    changeSettings(window->transfers(), [](auto& s) { s.greetingMs = 300; });
    const QByteArray b = pattern(5000, 'g');
    FaultServer server({[&](FaultSession& s) {
                            s.login();
                            // The run's requests, on the lent connection.
                            s.expect("TYPE");
                            s.reply("200 binary");
                            s.passive();
                            s.expect("RETR");
                            s.acceptData();
                            s.reply("150 go");
                            s.sendData(b);
                            s.closeData();
                            s.reply("226 done");
                            s.serveUntilGone();
                        },
                        [](FaultSession& s) { s.waitClientGone(); }});
    connectTo(server);
    QFile::remove(local("g.bin"));
    panes::fill(window->ListView2, {{"g.bin", b.size()}});
    panes::select(window->ListView2, {"g.bin"});

    QElapsedTimer took;
    took.start();
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window, 30000));
    EXPECT_LT(took.elapsed(), 10000) << "waited for the greeting as for a reply";
    EXPECT_EQ(readLocal(local("g.bin")), b);
    EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains("T > The server did not greet the transfer connection within 0.3 s."))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("use the main connection until they end").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(currentState().connected());
    disconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Verified transfers: the server's checksum against what arrived or was sent

namespace {

QByteArray sha256Hex(const QByteArray& b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex();
}

// HASH for a file whose server copy is `onServer`.
void hashReply(FaultSession& s, const QByteArray& onServer)
{
    s.expect("HASH");
    s.reply("213-Computing SHA-256 digest");
    s.reply("213 SHA-256 0-" + QByteArray::number(onServer.size()) + " " + sha256Hex(onServer) + " f");
}

QByteArray flipped(QByteArray b)
{
    b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20);
    return b;
}

QStringList failedRows(const frmProg* prog)
{
    QStringList rows;
    for (int i = 0; i < prog->Failed->topLevelItemCount(); ++i)
        rows << prog->Failed->topLevelItem(i)->text(0) + " | " + prog->Failed->topLevelItem(i)->text(2);
    return rows;
}

}  // namespace

// A file whose bytes are changed on the way, or cut short, while the server
// reports success: the server's checksum finds it, the .part stays (marked,
// not committed), the next file arrives verified, and "Try again" fetches
// the file whole, from its first byte.
TEST_F(TransferFaults, ADownloadThatIsNotTheServersFileIsKeptAsItsPartAndFetchedWholeAgain)
{
    const QByteArray a = pattern(200 * 1024, 'a'), b = pattern(30 * 1024, 'b');
    const struct {
        const char* what;
        QByteArray sent;
    } cases[] = {{"one byte flipped", flipped(a)}, {"cut short", a.left(120 * 1024)}};
    changeSettings(window->transfers(), [](auto& s) { s.idleMs = 2000; });  // one transfer connection for both runs
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        changeSettings(window->transfers(), [](auto& s) { s.verify = s.verifyByCommand = true; });
        dialogs.clear();
        for (const char* name : {"a.bin", "a.bin.part", "a.bin.part.meta", "b.bin"})
            QFile::remove(local(name));
        FaultServer server({mainSession, [&](FaultSession& s) {
            s.login({"REST STREAM", "HASH SHA-256*;MD5"});
            fileDialogue(s, c.sent, 0, c.sent.size(), true, false, "226 done");
            hashReply(s, a);
            fileDialogue(s, b, 0, b.size(), false, false, "226 done");
            hashReply(s, b);
            fileDialogue(s, a, 0, a.size(), false, false, "226 done");  // Try again: no REST
            hashReply(s, a);
            quit(s);
        }});
        connectTo(server);
        panes::fill(window->ListView2, {{"a.bin", a.size()}, {"b.bin", b.size()}});
        panes::select(window->ListView2, {"a.bin", "b.bin"});
        window->zRemDown();
        ASSERT_TRUE(waitForTransfers(*window));

        const QString mismatch = "The file's SHA-256 on the server (" + sha256Hex(a) + ") is not what arrived ("
                                 + sha256Hex(c.sent) + ").";
        EXPECT_TRUE(dialogs.texts().contains(mismatch)) << dialogs.texts().join(" | ").toStdString();
        EXPECT_EQ(dialogs.texts().last(),
                  "Data transfer completed.\n1 file, 1 verified by SHA-256.\n1 of 2 files failed; see the log.");
        frmProg* prog = frmProg::loaded();
        ASSERT_NE(prog, nullptr) << "the window closed with a failed file";
        EXPECT_EQ(failedRows(prog), QStringList{"a.bin | " + mismatch});
        EXPECT_FALSE(QFile::exists(local("a.bin")));
        EXPECT_EQ(readLocal(local("a.bin.part")), c.sent);
        EXPECT_EQ(transfer::PartFile(local("a.bin")).failedReason(), transfer::PartFile::kChecksumFailed);
        EXPECT_EQ(readLocal(local("b.bin")), b);
        const QStringList lines = panes::logLines(window->log().text());
        EXPECT_TRUE(lines.contains("T > Verified: SHA-256.")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("T > What arrived is kept in " + local("a.bin.part")))
            << lines.join('\n').toStdString();

        dialogs.clear();
        prog->RetryButton->click();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_EQ(readLocal(local("a.bin")), a);
        EXPECT_FALSE(QFile::exists(local("a.bin.part")));
        EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed.\n1 file, 1 verified by SHA-256."});
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

// An upload the server keeps otherwise than sent (a byte changed, or cut
// short with a 226): the file fails, its reason naming the server's copy.
TEST_F(TransferFaults, AnUploadTheServerKeepsOtherwiseFailsWithTheMismatch)
{
    const QByteArray up = pattern(150 * 1024, 'u');
    const struct {
        const char* what;
        QByteArray kept;
    } cases[] = {{"one byte flipped", flipped(up)}, {"cut short", up.left(100 * 1024)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        changeSettings(window->transfers(), [](auto& s) { s.verify = s.verifyByCommand = true; });
        dialogs.clear();
        QByteArray received;
        FaultServer server({mainSession, [&](FaultSession& s) {
            s.login({"HASH SHA-256"});
            s.expect("TYPE");
            s.reply("200 binary");
            s.expect("SIZE");
            s.reply("550 No such file.");
            s.passive();
            s.expect("STOR");
            s.acceptData();
            s.reply("150 go");
            received = s.receiveData();
            s.reply("226 done");
            s.expect("OPTS");  // HASH SHA-256 chosen: FEAT marked none current
            s.reply("200 SHA-256");
            hashReply(s, c.kept);
            quit(s);
        }});
        connectTo(server);
        ASSERT_TRUE(writeLocal(local("up.bin"), up));
        panes::fill(window->ListView1, {{"up.bin", up.size()}});
        panes::select(window->ListView1, {"up.bin"});
        window->zLokUp();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_EQ(received, up);
        const QString mismatch = "The file's SHA-256 on the server (" + sha256Hex(c.kept) + ") is not what was sent ("
                                 + sha256Hex(up) + "). The server's copy is left as /up.bin.";
        EXPECT_TRUE(dialogs.texts().contains(mismatch)) << dialogs.texts().join(" | ").toStdString();
        frmProg* prog = frmProg::loaded();
        ASSERT_NE(prog, nullptr);
        EXPECT_EQ(failedRows(prog), QStringList{"up.bin | " + mismatch});
        disconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}
