// Folder downloads against servers that make their tree up as it is walked:
// folders that answer slowly (Cancel, the program's end), a tree without end
// (the walk's bounds), and listings full of names that are no plain names.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "support/faultserver.h"
#include "support/filepanes.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/ui/frmprog.h"
#include "support/servicesettings.h"
#include "transfer/transferservice.h"
#include "transfer/walk.h"

namespace {

// The window's own connection, which waits while the transfer connection
// walks.
void mainSession(FaultSession& s)
{
    s.login();
    s.serveUntilGone();
}

using Listing = std::function<QByteArray(const QByteArray& folder)>;

// The transfer connection: a tree made up by `listingOf`, every CWD answered
// after `delayMs`; `listings` counts the listings sent.
FaultServer::Script madeUpTree(Listing listingOf, std::atomic<int>& listings, int delayMs = 0,
                               const QStringList& features = {QStringLiteral("UTF8"),
                                                              QStringLiteral("MLST type*;size*;modify*;")})
{
    return [listingOf, &listings, delayMs, features](FaultSession& s) {
        s.login(features);
        s.serveFolders(
            [&](const QByteArray& folder) {
                ++listings;
                return listingOf(folder);
            },
            delayMs);
    };
}

// Every folder holds two folders: 2^n listings to the depth cap.
QByteArray twoFolders(const QByteArray&) { return "type=dir; a\r\ntype=dir; b\r\n"; }
// Every folder holds one: the depth cap comes after 33 listings.
QByteArray oneFolder(const QByteArray&) { return "type=dir; d\r\n"; }

class FolderWalks : public ::testing::Test {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {2000, 2000, 2000};
        ASSERT_TRUE(localDir.isValid());
        userfolders::setProgramFolder(localDir.path());
        usersettings::startLocalIn(localDir.path());
        window = std::make_unique<frmmain>();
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
    // Server > Download folder on `remote`, queued as the tree queues it.
    void downloadFolder(const QString& remote)
    {
        QueuedFile q;
        q.folder = true;
        q.name = remote.mid(remote.lastIndexOf('/') + 1);
        q.remote = remote;
        q.local = localDir.path() + "/" + q.name;
        q.type = FTP_TRANSFER_TYPE_BINARY;
        window->transfers().add({q});
    }
    // Lets the window's events through until `done` holds; false after `ms`.
    static bool waitUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        QTimer wake;
        wake.start(10);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    QStringList log() const { return panes::logLines(window->log().text()); }
    std::string logText() const { return log().join('\n').toStdString(); }

    QTemporaryDir localDir;
    std::unique_ptr<frmmain> window;
    ScriptedDialogs dialogs;
};

// A walk is one long request: Cancel stops the listing under way, and no
// further folder is listed.
TEST_F(FolderWalks, CancelStopsAWalkOfSlowFoldersAtOnce)
{
    std::atomic<int> listings{0};
    FaultServer server({mainSession, madeUpTree(twoFolders, listings, 300)});
    connectTo(server);
    downloadFolder("/top");
    ASSERT_TRUE(waitUntil([&] { return listings >= 3; }, 10000)) << logText();

    const int before = listings;
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    frmProg::loaded()->Command1->click();
    ASSERT_TRUE(waitForTransfers(*window, 10000));
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_LE(listings - before, 1);
    EXPECT_TRUE(dialogs.texts().contains("Opertion Canceled.")) << dialogs.texts().join('|').toStdString();
    EXPECT_FALSE(dialogs.texts().join('|').contains("Data transfer completed"));
    // Nothing goes on listing behind the window.
    const int after = listings;
    QTest::qWait(700);
    EXPECT_EQ(listings, after);
}

// Ending the program while a walk waits on slow folders: the window goes
// within 2 s, and the transfer thread has ended before the service it uses
// is freed (built with AddressSanitizer too, this is where a use after free
// shows).
TEST_F(FolderWalks, TheProgramEndsDuringAWalkOfSlowFoldersWithNothingLeftRunning)
{
    std::atomic<int> listings{0};
    FaultServer server({mainSession, madeUpTree(twoFolders, listings, 150)});
    connectTo(server);
    downloadFolder("/top");
    ASSERT_TRUE(waitUntil([&] { return listings >= 3; }, 10000)) << logText();

    QElapsedTimer sinceClose;
    sinceClose.start();
    dialogs.answer(Dialogs::Answer::Yes);
    window->close();
    EXPECT_TRUE(window->shuttingDown());
    // The session's connection closes with the window (the session goes
    // with it).
    EXPECT_EQ(currentState().hConnection, 0u);
    frmProg::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    EXPECT_LT(sinceClose.elapsed(), 2000);
    const int atEnd = listings;
    // Events still posted by the transfer thread find nothing freed.
    QTest::qWait(1200);
    QCoreApplication::sendPostedEvents();
    EXPECT_LE(listings - atEnd, 0);
}

// A tree without end stops at the first bound met, says which, and the run
// ends as one that failed in part; the depth cap does the same.
TEST_F(FolderWalks, AWalkWithoutEndStopsAtItsBoundAndSaysWhich)
{
    const struct {
        const char* what;
        transfer::WalkLimits limits;
        Listing listing;
        int delayMs;
        QString bound;  // in the log line and the message
        int maxListings;
    } cases[] = {
        {"folders", {40, 2000000, 60000}, twoFolders, 0, "40 folders", 40},
        {"entries", {50000, 25, 60000}, twoFolders, 0, "25 entries", 13},
        {"time", {50000, 2000000, 1500}, twoFolders, 100, "1.5 seconds", 16},
        {"depth", {}, oneFolder, 0, "", 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        changeSettings(window->transfers(), [&](auto& s) { s.walkLimits = c.limits; });
        dialogs.clear();
        std::atomic<int> listings{0};
        FaultServer server({mainSession, madeUpTree(c.listing, listings, c.delayMs)});
        connectTo(server);
        downloadFolder("/top");
        ASSERT_TRUE(waitForTransfers(*window, 20000)) << "listings: " << listings;

        EXPECT_LE(listings, c.maxListings);
        const QStringList texts = dialogs.texts();
        ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
        if (!c.bound.isEmpty()) {
            EXPECT_EQ(texts[0], "The folder \"/top\" was not listed whole: the walk stopped at its limit of " +
                                    c.bound + ". Only what was listed up to there is downloaded; see the log.");
            EXPECT_EQ(log().filter(" > Folder walk stopped at its limit of " + c.bound +
                                   "; the rest of \"/top\" was not listed.").size(), 1)
                << logText();
        } else {
            EXPECT_EQ(texts[0], "The folder \"/top\" holds folders nested deeper than 32 levels; 1 of them were not "
                                "listed and nothing in them is downloaded; see the log.");
            EXPECT_EQ(log().filter(" > Folder nested too deep, not listed: ").size(), 1) << logText();
        }
        EXPECT_EQ(texts[1], "No file was transferred: 1 of 1 file failed; see the log.");
        disconnect();
        frmProg::unload();
        window->log().clear();
    }
}

// Names that are no plain file names are left out, and each folder says how
// many and why; in both listing forms.
TEST_F(FolderWalks, NamesLeftOutOfAFolderAreCountedInTheLog)
{
    const QByteArray nul("nu\0l", 4);
    const struct {
        const char* what;
        QStringList features;
        QByteArray listing;
        QString why;  // of the line that says what was left out
    } cases[] = {
        {"MLSD",
         {"UTF8", "MLST type*;size*;modify*;"},
         "type=cdir; /top\r\ntype=pdir; /\r\n"
         "type=dir; good one\r\ntype=dir; good two\r\n"
         "type=file;size=1; ..\r\ntype=file;size=1; a/b\r\ntype=file;size=1; x\\y\r\n"
         "type=file;size=1; c\rd\r\ntype=file;size=1; \nlf\r\ntype=file;size=1; " + nul + "\r\n",
         // The name split by its LF leaves two lines that are no entries.
         "1 named . or .. or without a name, 2 holding / or \\, 2 holding CR, LF or NUL, 2 line(s) not understood"},
        {"LIST",
         {},
         "total 9\r\n"
         "drwxr-xr-x 2 u g 4096 Jan 01 2020 .\r\ndrwxr-xr-x 2 u g 4096 Jan 01 2020 ..\r\n"
         "drwxr-xr-x 2 u g 4096 Jan 01 2020 good one\r\ndrwxr-xr-x 2 u g 4096 Jan 01 2020 good two\r\n"
         "-rw-r--r-- 1 u g 1 Jan 01 2020 ..\r\n-rw-r--r-- 1 u g 1 Jan 01 2020 a/b\r\n"
         "-rw-r--r-- 1 u g 1 Jan 01 2020 x\\y\r\n-rw-r--r-- 1 u g 1 Jan 01 2020 c\rd\r\n"
         "-rw-r--r-- 1 u g 1 Jan 01 2020 \nlf\r\n-rw-r--r-- 1 u g 1 Jan 01 2020 " + nul + "\r\n",
         // Here it leaves an entry without a name and a line that is none.
         "2 named . or .. or without a name, 2 holding / or \\, 2 holding CR, LF or NUL, 1 line(s) not understood"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        std::atomic<int> listings{0};
        const QByteArray top = c.listing;
        FaultServer server({mainSession, madeUpTree([top](const QByteArray& folder) {
                                return folder == "/top" ? top : QByteArray();
                            }, listings, 0, c.features)});
        connectTo(server);
        downloadFolder("/top");
        ASSERT_TRUE(waitForTransfers(*window, 20000));

        const QStringList lines = log();
        EXPECT_EQ(lines.filter(" > Listed folder: \"/top\" (2 entries)").size(), 1) << logText();
        const QString leftOut = " > Left out of \"/top\": 7 entries that are not plain file names (" + c.why + ")";
        EXPECT_EQ(lines.filter(leftOut).size(), 1) << logText();
        // One line for the top only: the empty folder below left nothing out.
        EXPECT_EQ(lines.filter(" > Left out of ").size(), 1) << logText();
        disconnect();
        frmProg::unload();
        window->log().clear();
        QDir(localDir.path() + "/top").removeRecursively();
    }
}

}  // namespace
