/*
 * Sets up and takes down the main window for UI tests, and offers small readers for what it shows.
 * The fixtures write folders and settings before they create the window, because it takes its
 * starting state from them. ServerWindowTest then fills the session's state directly through
 * connectState(), without the connect dialog, against a server that tests of the same kind share.
 * Teardown runs while the window still exists, as the session is reached through it, and the
 * window goes afterwards.
 */
#include "uihelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "transfer/ui/frmprog.h"
#include "transfer/transferservice.h"
#include "ftpservers.h"
#include "platform/userfolders.h"
#include "sites/ui/frmconnect.h"
#include "sites/truststore.h"

#include "remote/ui/remotetree.h"
#include "support/usersettings.h"

TestFtpServer& sharedServer(FtpServerKind kind)
{
    static std::map<FtpServerKind, std::unique_ptr<TestFtpServer>> servers;
    auto& s = servers[kind];
    // operator[] leaves a null pointer for a new kind, so the server is made once. One that failed
    // to start stays in the map: later calls return it without a second try or report.
    if (!s) {
        s = makeTestFtpServer(kind);
        if (!s->start())
            ADD_FAILURE() << s->error().toStdString();
    }
    return *s;
}

QByteArray readLocal(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeLocal(const QString& path, const QByteArray& bytes)
{
    // WriteOnly alone truncates, so older content is replaced.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

namespace ui {

void MainWindowTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // Set before the window exists, so that whatever it opens gets these limits; TearDown() puts
    // the defaults back.
    inet::defaultSettings().timeouts = {5000, 5000, 5000};
    userfolders::setProgramFolder(dir.path());
    userfolders::setTrustFile(dir.path() + QStringLiteral("/trusted-certificates"));
    usersettings::startLocalIn(dir.path());
    window = std::make_unique<frmmain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void MainWindowTest::TearDown()
{
    // Handles are closed first, since the session belongs to the window. Objects waiting in
    // deleteLater() go only when their event is delivered, so it is sent by hand before the window
    // is destroyed.
    window->session().closeHandles();
    FrmConnect::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    userfolders::setProgramFolder({});
    inet::defaultSettings().timeouts = {};
}

QStringList listingLines(const QString& searchPath)
{
    return {QStringLiteral(" > Transfering data..."),
            QStringLiteral(" > Opening folder: \"") + searchPath + QLatin1Char('"'),
            QStringLiteral(" > Data transfer completed succesfully.")};
}

QStringList childKeys(const QTreeWidgetItem* node)
{
    QStringList keys;
    // A null node gives an empty list, so the result of a failed lookup can be passed straight in.
    for (int i = 0; node && i < node->childCount(); ++i)
        keys << remotetree::key(node->child(i));
    keys.sort();
    return keys;
}

QStringList shownNames(const QTreeWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(0);
    return names;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

QTreeWidgetItem* itemNamed(const QTreeWidget* list, const QString& name)
{
    // Compares column 0, case included; of several equal names the first wins.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

}  // namespace ui

ConnectionState& currentState() { return frmmain::instance()->state(); }

void connectState(const TestFtpServer& server, const QString& folder, quint16 port)
{
    if (port == 0)
        port = server.port();
    ConnectionState& s = currentState();
    // A failed ASSERT leaves only this function, so the caller goes on with the details below
    // unset.
    s.hOpen = InternetOpenA("Zephtra", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    ASSERT_NE(s.hOpen, 0u);
    s.hConnection = InternetConnectA(s.hOpen, server.host(), port, server.user(), server.password(),
                                     server.service(), INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(s.hConnection, 0u);
    s.Service = server.service();
    s.ServerName = server.host();
    s.ServerPort = port;
    s.UserName = server.user();
    s.Password = server.password();
    s.TransferType = FTP_TRANSFER_TYPE_BINARY;
    s.RemoteDir = folder;
    s.SearchPath = folder + "*.*";
}

void ServerWindowTest::SetUp()
{
    inet::defaultSettings().timeouts = {};
    // GetParam() is evaluated only without an own server.
    server = ownServer ? ownServer : &sharedServer(GetParam());
    ASSERT_NE(server->port(), 0);
    ASSERT_TRUE(localDir.isValid());
    // The canonical form resolves symbolic links, so that the path can be compared with the
    // window's LocalDir below.
    localPath = QDir(localDir.path()).canonicalPath();
    userfolders::setProgramFolder(localPath);
    usersettings::startLocalIn(localPath);
    window = std::make_unique<frmmain>();
    // The window starts on the program folder.
    ASSERT_EQ(currentState().LocalDir, localPath + "/");

    // Parameterised tests are named like "Uploads/0"; the part before the slash, "Uploads",
    // becomes the folder.
    const QString name = QString::fromLatin1(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()).section('/', 0, 0);
    // With "/upload" as the writable folder this gives "/upload/Uploads/"; the closing slash is
    // cut off again to create the folder.
    remoteDir = server->writableRemote() + "/" + name + "/";
    ASSERT_TRUE(server->makeFolder(remoteDir.chopped(1)));

    connectState(*server, remoteDir);
    window->log().clear();
}

void ServerWindowTest::TearDown()
{
    // The progress window goes first, and its deferred deletion is carried out while the main
    // window and its session are still alive.
    frmProg::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window->session().closeHandles();
    window.reset();
    userfolders::setProgramFolder({});
}

bool waitForTransfers(frmmain& window, int ms)
{
    QDeadlineTimer deadline(ms);
    // Sleeps between events, so the transfer thread has the processor; the
    // timer wakes the loop to look again.
    QTimer wake;
    // The wait below blocks until some event arrives. Without the timer a stalled transfer that
    // posts nothing would also keep the deadline from being checked.
    wake.start(10);
    while (window.transfers().busy()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // What the run's end posted (the refreshes' own events) is handled too.
    QCoreApplication::processEvents();
    return true;
}
