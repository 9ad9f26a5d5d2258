// Connect, disconnect and browsing the server, driven through the real main
// window against pyftpdlib and vsftpd, and against the scripted fault server
// for what real servers do not do on demand.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/ui/filelist.h"
#include "app/ui/frmmain.h"
#include "app/ui/imagelists.h"
#include "app/numberpattern.h"
#include "app/ui/pathbar.h"
#include "app/ui/waitwindow.h"
#include "connection/address.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "remote/filetypes.h"
#include "remote/ui/remotetree.h"
#include "sites/ui/frmconnect.h"
#include "support/faultserver.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"


using remotetree::KeyRole;
using remotetree::PictureRole;
using remotetree::SelectedPictureRole;

namespace {

using ui::childKeys;
using ui::itemNamed;
using ui::listingLines;
using ui::shownNames;
using ui::sorted;

const QString kWrongAdress = QStringLiteral("Wrong adress!");
const QString kServerFailed = QStringLiteral("Connection to server failed");
const QString kNotConnected = QStringLiteral("You are not connected to any server");

QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// The files of the browsing servers' root: name, bytes, time (UTC).
struct RootFile {
    const char* name;
    qint64 bytes;
    QDateTime modified;
};
const std::vector<RootFile>& rootFiles()
{
    static const std::vector<RootFile> files = {
        {"notes.txt", 5120, utc(2004, 3, 5, 9, 7)},
        {"photo.jpg", 12288, utc(2004, 12, 24, 23, 0)},
        {"empty.dat", 0, utc(2005, 1, 1, 0, 0)},
        // Over 4 GiB: its low 32 bits alone would read 1536.
        {"big.zip", (qint64(1) << 32) + 1536, utc(2003, 6, 1, 12, 0)},
    };
    return files;
}

// One server of each kind for the whole run, with a root of a few folders and
// files. Tests only read it, except /gamma, which the refresh test changes.
TestFtpServer& browseServer(FtpServerKind kind)
{
    static std::map<FtpServerKind, std::unique_ptr<TestFtpServer>> servers;
    auto& s = servers[kind];
    if (!s) {
        s = makeTestFtpServer(kind);
        if (!s->start()) {
            ADD_FAILURE() << s->error().toStdString();
            return *s;
        }
        bool ok = s->makeFolder("/alpha/inner") && s->putFile("/alpha/a.txt", "0123456789") &&
                  s->makeFolder("/beta") && s->makeFolder("/gamma");
        for (const RootFile& f : rootFiles()) {
            if (f.bytes < (1 << 20)) {
                ok = ok && s->putFile(QLatin1Char('/') + f.name, QByteArray(int(f.bytes), 'x'), f.modified);
            } else {
                // Sparse, so the size costs no disk.
                ok = ok && s->putFile(QLatin1Char('/') + f.name, {});
                QFile big(s->localPath(QLatin1Char('/') + f.name));
                ok = ok && big.resize(f.bytes);
                big.close();
                ok = ok && big.open(QIODevice::ReadWrite) &&
                     big.setFileTime(f.modified, QFileDevice::FileModificationTime);
            }
        }
        if (!ok)
            ADD_FAILURE() << "cannot fill the server's root";
    }
    return *s;
}

// The log with the time in front of each line taken off: usual lines become
// " > ...", the banner "*** NAME ***"; untimed lines stay as they are. A line
// whose time or date is not where it belongs is marked.
QStringList logShape(const QString& log)
{
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}( ?[AaPp][Mm])?$"));
    QStringList out;
    QStringList lines = log.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    else
        out << QStringLiteral("<no CR LF at the end>");
    for (const QString& line : lines) {
        const qsizetype banner = line.indexOf(QStringLiteral(" *** "));
        const qsizetype usual = line.indexOf(QStringLiteral(" > "));
        if (banner > 0) {
            const QString head = line.left(banner);  // "date, time"
            const bool ok = head.startsWith(ActivityLog::dateText() + QStringLiteral(", ")) &&
                            time.match(head.section(QStringLiteral(", "), 1)).hasMatch();
            out << (ok ? QString() : QStringLiteral("<bad banner head>")) + line.mid(banner + 1);
        } else if (usual > 0) {
            const bool ok = time.match(line.left(usual)).hasMatch();
            out << (ok ? QString() : QStringLiteral("<bad time>")) + line.mid(usual);
        } else {
            out << line;
        }
    }
    return out;
}

QStringList connectLines(const QString& site, const QString& server)
{
    return {QStringLiteral("*** ") + site + QStringLiteral(" ***"),
            QStringLiteral(" > Connecting to: ") + server + QStringLiteral("..."),
            QStringLiteral(" > Connected to servise, looking for host."),
            QStringLiteral(" > Connected to server."),
            QStringLiteral(" > The server does not offer FTP over TLS: the connection is not encrypted.")};
}

class Browse : public ui::MainWindowTest {
protected:
    void quickConnect(const QString& server, const QString& port, const QString& user = {},
                      const QString& password = {})
    {
        window->txtserver->setText(server);
        window->txtport->setText(port);
        window->txtuser->setText(user);
        window->txtpass->setText(password);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }
    void quickConnect(const TestFtpServer& s, const QString& password)
    {
        quickConnect(s.host(), QString::number(s.port()), s.user(), password);
    }
    void quickConnect(const TestFtpServer& s) { quickConnect(s, s.password()); }

    // A click on the node, as the user makes it.
    void click(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        QTreeWidget* tree = window->TView1;
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }
    QTreeWidgetItem* node(const QString& key) const { return remotetree::find(window->TView1, key); }
    QStringList shape() const { return logShape(window->log().text()); }

    ScriptedDialogs dialogs;
};

// Whether the remote side shows nothing of a server: no folder nodes, no
// files, no blue path, an empty path bar; what it shows when not.
std::string remotePaneShows(const frmmain& w)
{
    std::string out;
    if (w.TView1->topLevelItemCount() > 0)
        out += " tree";
    if (w.ListView2->topLevelItemCount() > 0)
        out += " list";
    if (!w.Label3->text().isEmpty())
        out += " path:" + w.Label3->text().toStdString();
    if (!w.RemoteBar->shown().isEmpty() || !w.RemoteBar->edit()->text().isEmpty())
        out += " bar:" + w.RemoteBar->edit()->text().toStdString();
    return out;
}

class RealServers : public Browse, public ::testing::WithParamInterface<FtpServerKind> {
protected:
    void SetUp() override
    {
        Browse::SetUp();
        server = &browseServer(GetParam());
        ASSERT_NE(server->port(), 0);
    }
    TestFtpServer* server = nullptr;
};

std::string kindName(const ::testing::TestParamInfo<FtpServerKind>& info)
{
    return info.param == FtpServerKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
}

// ---------------------------------------------------------------------------

TEST_P(RealServers, QuickConnectLogsInAndListsTheStartFolder)
{
    quickConnect(*server);

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(shape(), connectLines("ZEPHTRA", server->host()) + listingLines("/*.*"));
    const ConnectionState& s = currentState();
    EXPECT_TRUE(s.connected());
    EXPECT_EQ(s.RemoteDir, "/");
    EXPECT_EQ(s.SearchPath, "/*.*");
    EXPECT_EQ(s.ServerName, server->host());
    EXPECT_EQ(s.ServerPort, server->port());
    EXPECT_EQ(s.UserName, server->user());
    EXPECT_EQ(s.TransferType, 2);
    EXPECT_TRUE(window->menuItem("zPassive")->isChecked());
    EXPECT_EQ(window->Label6->text(), server->host());
    EXPECT_EQ(window->Label7->text(), QString::number(server->port()));
    EXPECT_EQ(window->Label8->text(), server->user());

    // The tree: the root ".." keyed "/", expanded, with the root's folders.
    ASSERT_EQ(window->TView1->topLevelItemCount(), 1);
    QTreeWidgetItem* root = window->TView1->topLevelItem(0);
    EXPECT_EQ(root->text(0), "..");
    EXPECT_EQ(remotetree::key(root), "/");
    EXPECT_EQ(root->data(0, PictureRole).toInt(), 11);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(childKeys(root), QStringList({"/alpha/", "/beta/", "/gamma/", "/upload/"}));
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* folder = root->child(i);
        EXPECT_EQ(remotetree::key(folder), "/" + folder->text(0) + "/");
        EXPECT_EQ(folder->data(0, PictureRole).toInt(), 12);
        EXPECT_EQ(folder->data(0, SelectedPictureRole).toInt(), 13);
        EXPECT_FALSE(folder->icon(0).pixmap(16, QIcon::Selected).isNull());
    }

    // The files: name, size text, date text, hidden byte count, picture.
    QTreeWidget* list = window->ListView2;
    EXPECT_TRUE(list->isColumnHidden(3));
    const bool exactTimes = server->listsWithMlsd();  // old LIST lines carry the day only
    const std::map<QString, std::pair<QString, QString>> expected = {
        {"notes.txt", {"  5.Kb", exactTimes ? "5.3.2004 9:07" : "5.3.2004 0:00"}},
        {"photo.jpg", {"  12.Kb", exactTimes ? "24.12.2004 23:00" : "24.12.2004 0:00"}},
        {"empty.dat", {"  0.Kb", "1.1.2005 0:00"}},
        {"big.zip", {"4 194 305.5Kb", exactTimes ? "1.6.2003 12:00" : "1.6.2003 0:00"}},
    };
    ASSERT_EQ(sorted(shownNames(list)), QStringList({"big.zip", "empty.dat", "notes.txt", "photo.jpg"}));
    for (const RootFile& f : rootFiles()) {
        SCOPED_TRACE(f.name);
        QTreeWidgetItem* item = itemNamed(list, f.name);
        ASSERT_NE(item, nullptr);
        QString size = expected.at(f.name).first;
        size.replace('.', numfmt::decimalSeparator());
        EXPECT_EQ(item->text(1), size);
        EXPECT_EQ(item->text(2), expected.at(f.name).second);
        EXPECT_EQ(item->text(3), QString::number(f.bytes));
        EXPECT_EQ(item->icon(0).cacheKey(), images::imageList1().icon(FileTypeIcon(f.name)).cacheKey());
    }
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(list->currentItem(), nullptr);
    for (int column : {1, 2})
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            EXPECT_LT(list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(column)),
                      list->columnWidth(column))
                << "cut short: " << list->topLevelItem(i)->text(column).toStdString();

    // The bar's request carried it all: no site manager was loaded; the
    // session holds the server and the program's name as the site's.
    EXPECT_EQ(FrmConnect::loaded(), nullptr);
    EXPECT_EQ(currentState().ServerName, server->host());
    EXPECT_EQ(currentState().SiteName, "Zephtra");

    // A refused address leaves the connection and the panes as they are.
    const QString logBefore = window->log().text();
    quickConnect("a..b", QString::number(server->port()));
    EXPECT_EQ(dialogs.texts(), QStringList{kWrongAdress});
    EXPECT_TRUE(currentState().connected());
    EXPECT_EQ(window->log().text(), logBefore);
    EXPECT_EQ(window->TView1->topLevelItemCount(), 1);
    EXPECT_EQ(window->ListView2->topLevelItemCount(), int(rootFiles().size()));
}

TEST_P(RealServers, OpeningNodesReplacesTheirChildrenAndRefreshRelists)
{
    QFile::remove(server->localPath("/gamma/later.txt"));
    quickConnect(*server);
    ASSERT_TRUE(currentState().connected());

    // A folder listed again without its node reopened is not added twice.
    window->List();
    EXPECT_EQ(childKeys(window->TView1->topLevelItem(0)),
              QStringList({"/alpha/", "/beta/", "/gamma/", "/upload/"}));

    // The same node twice: its children once; the folder's files listed.
    for (int round = 0; round < 2; ++round) {
        window->log().clear();
        click(node("/alpha/"));
        EXPECT_EQ(childKeys(node("/alpha/")), QStringList{"/alpha/inner/"});
        EXPECT_EQ(shownNames(window->ListView2), QStringList{"a.txt"});
        EXPECT_EQ(shape(), listingLines("/alpha/*.*"));
    }
    EXPECT_TRUE(node("/alpha/")->isExpanded());
    EXPECT_EQ(currentState().RemoteDir, "/alpha/");
    EXPECT_EQ(currentState().SearchPath, "/alpha/*.*");
    EXPECT_EQ(window->Label3->text(), "/alpha/*.*");

    // A folder with nothing in it: no files, no nodes.
    click(node("/alpha/inner/"));
    EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(node("/alpha/inner/")->childCount(), 0);
    EXPECT_EQ(currentState().RemoteDir, "/alpha/inner/");

    // The root stands for "/": its children are made again, alpha's branch
    // among them without its old children.
    click(window->TView1->topLevelItem(0));
    EXPECT_EQ(currentState().RemoteDir, "/");
    EXPECT_EQ(window->Label3->text(), "/*.*");
    EXPECT_EQ(childKeys(window->TView1->topLevelItem(0)),
              QStringList({"/alpha/", "/beta/", "/gamma/", "/upload/"}));
    EXPECT_EQ(node("/alpha/")->childCount(), 0);
    EXPECT_EQ(window->ListView2->topLevelItemCount(), int(rootFiles().size()));

    // Refresh (the toolbar's third button) lists the selected folder again,
    // as the server has it now.
    click(node("/gamma/"));
    EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);
    ASSERT_TRUE(server->putFile("/gamma/later.txt", "abc"));
    window->log().clear();
    window->Toolbar1_ButtonClick("Reload2");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"later.txt"});
    EXPECT_EQ(shape(), listingLines("/gamma/*.*"));
    EXPECT_EQ(currentState().RemoteDir, "/gamma/");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    QFile::remove(server->localPath("/gamma/later.txt"));

    // Nothing selected: the refresh does nothing.
    window->TView1->clearSelection();
    window->log().clear();
    window->zRemRef();
    EXPECT_TRUE(window->log().text().isEmpty());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_P(RealServers, DisconnectTwiceThenNodesReportNoConnection)
{
    quickConnect(*server);
    click(node("/alpha/"));
    ASSERT_EQ(childKeys(node("/alpha/")), QStringList{"/alpha/inner/"});
    const QString before = window->log().text();
    const int files = window->ListView2->topLevelItemCount();

    ASSERT_GT(files, 0);
    ASSERT_EQ(window->Label3->text(), "/alpha/*.*");

    window->menuItem("zDisconnect")->trigger();
    window->Toolbar1_ButtonClick("Disconnect");
    EXPECT_EQ(logShape(window->log().text().mid(before.size())),
              QStringList({" > Server disconnected.", " > Server disconnected."}));
    EXPECT_EQ(currentState().hOpen, 0u);
    EXPECT_EQ(currentState().hConnection, 0u);
    // Nothing of the server stays on show, the connection panel included;
    // the folder shown is kept for the Reconnect button.
    EXPECT_EQ(remotePaneShows(*window), "");
    for (QLabel* label : {window->Label6, window->Label7, window->Label8})
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_EQ(currentState().RemoteDir, "/alpha/");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();

    const QString logBefore = window->log().text();
    window->zRemRef();
    EXPECT_EQ(dialogs.lastText(), "Not connected to any server!");
    EXPECT_EQ(dialogs.calls().back().icon, Dialogs::Icon::Error);
    EXPECT_EQ(window->log().text(), logBefore);

    // Reconnect lists the folder that was shown, with the nodes on its way.
    dialogs.clear();
    window->Toolbar1_ButtonClick("Reload2");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(window->ListView2->topLevelItemCount(), files);
    EXPECT_EQ(window->Label3->text(), "/alpha/*.*");
    EXPECT_EQ(remotetree::selected(window->TView1), node("/alpha/"));
    EXPECT_EQ(childKeys(node("/alpha/")), QStringList{"/alpha/inner/"});
}

// A failed connect to another server leaves nothing of the first on show:
// its files would otherwise look like the other server's.
TEST_P(RealServers, FailedConnectToAnotherServerEmptiesTheRemotePane)
{
    inet::defaultSettings().timeouts = {2000, 2000, 2000};
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    quickConnect(*server);
    click(node("/alpha/"));
    ASSERT_GT(window->ListView2->topLevelItemCount(), 0);
    ASSERT_EQ(window->RemoteBar->shown(), "/alpha/");

    quickConnect("127.0.0.1", QString::number(closedPort), "tester", "secret");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, kServerFailed + "\n\nConnection refused");
    EXPECT_FALSE(currentState().connected());
    EXPECT_EQ(remotePaneShows(*window), "");
}

TEST_P(RealServers, WrongPasswordFailsAndClosesTheOldConnection)
{
    quickConnect(*server);
    ASSERT_TRUE(currentState().connected());
    const HINTERNET old = currentState().hConnection;
    const int files = window->ListView2->topLevelItemCount();
    ASSERT_GT(files, 0);

    // vsftpd takes anonymous log-ins only: any other user is refused. The
    // server's reply says why; the password is in no line.
    quickConnect(server->host(), QString::number(server->port()), "tester", "wrong-Pa55");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    // The server's reply is in the box too.
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith(kServerFailed + "\n\n530 ")) << dialogs.calls()[0].text.toStdString();
    EXPECT_FALSE(dialogs.calls()[0].text.contains("wrong-Pa55"));
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    const QStringList lines = shape();
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 3), QStringList({"*** ZEPHTRA ***", " > Connecting to: " + server->host() + "...",
                                            " > Connection to server failed."}));
    EXPECT_TRUE(lines[3].startsWith(" > Reason: 530 ")) << lines[3].toStdString();
    EXPECT_EQ(dialogs.calls()[0].text, kServerFailed + "\n\n" + lines[3].mid(QString(" > Reason: ").size()));
    EXPECT_FALSE(window->log().text().contains("wrong-Pa55"));
    // The connection panel names no connection.
    for (QLabel* label : {window->Label6, window->Label7, window->Label8})
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    EXPECT_EQ(currentState().hOpen, 0u);
    EXPECT_EQ(currentState().hConnection, 0u);
    // Nothing of the old connection is on show, and it is closed.
    EXPECT_EQ(remotePaneShows(*window), "");
    QString folder;
    EXPECT_FALSE(FtpGetCurrentDirectoryA(old, folder));
}

TEST_P(RealServers, SizeAndDateSortByBytesAndTime)
{
    quickConnect(*server);
    QHeaderView* header = window->ListView2->header();
    auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // As text "  12.Kb" would come before "  5.Kb", and "24.12.2004" before "5.3.2004".
    // A first click on a column sorts it ascending, the next turns it over.
    clickHeader(1);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"empty.dat", "notes.txt", "photo.jpg", "big.zip"}));
    clickHeader(1);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"big.zip", "photo.jpg", "notes.txt", "empty.dat"}));
    clickHeader(2);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"big.zip", "notes.txt", "photo.jpg", "empty.dat"}));
    clickHeader(2);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"empty.dat", "photo.jpg", "notes.txt", "big.zip"}));
    // A new listing comes back in the order chosen.
    window->zRemRef();
    click(window->TView1->topLevelItem(0));
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"empty.dat", "photo.jpg", "notes.txt", "big.zip"}));
    clickHeader(0);
    EXPECT_EQ(shownNames(window->ListView2), QStringList({"big.zip", "empty.dat", "notes.txt", "photo.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Both, RealServers,
                         ::testing::Values(FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd), kindName);

// ---------------------------------------------------------------------------

TEST(Address, HostNamesAndIpLiterals)
{
    for (const char* good : {"nas", "ftp.io", "::1", "fe80::1", "127.0.0.1", "  ftp.example.com  ",
                             "a-b.example", "host.", "xn--bcher-kva.example", "b\u00fccher.example",
                             "2001:db8::8:800:200c:417a"})
        EXPECT_TRUE(address::isValidHost(QString::fromUtf8(good))) << good;
    const QString longLabel(64, 'a');
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("bad host!"), QStringLiteral("a..b"),
                               QStringLiteral("300.1.1.1"), QStringLiteral("1.2.3"), QStringLiteral("-ab.com"),
                               QStringLiteral("ab-.com"), QStringLiteral("a_b"), longLabel + ".com",
                               QStringLiteral("ftp://host"), QStringLiteral("host:21"), QStringLiteral(":::"),
                               QStringLiteral("."), QStringLiteral("host\r\nUSER x")})
        EXPECT_FALSE(address::isValidHost(bad)) << bad.toStdString();
}

// The zone of an IPv6 literal goes to the system and into the trusted
// certificates' keys: only an interface's name or number is one. Nothing
// may hide behind a NUL or another control character in any form.
TEST(Address, Ipv6ZonesAndControlCharacters)
{
    const struct {
        QString text;
        bool valid;
    } table[] = {
        {QStringLiteral("fe80::1%eth0"), true},
        {QStringLiteral("fe80::1%2"), true},
        {QStringLiteral("::1%lo"), true},
        {QStringLiteral("fe80::1%enp0s31f6"), true},
        {QStringLiteral("fe80::1%br-lan.10"), true},
        {QStringLiteral("fe80::1%wlan_1"), true},
        {QStringLiteral("fe80::1%4294967295"), true},
        {QStringLiteral("fe80::1%4294967296"), false},  // not a 32-bit number
        {QStringLiteral("fe80::1%abcdefghijklmnop"), false},  // 16 characters: longer than any interface name
        {QStringLiteral("::1%"), false},
        {QStringLiteral("::1%a b"), false},
        {QStringLiteral("::1%/etc/passwd"), false},
        {QStringLiteral("::1%eth0%eth1"), false},
        {QStringLiteral("::1%eth0:21"), false},
        {QStringLiteral("::1%\u00e9th0"), false},
        {QStringLiteral("::1%a") + QChar(0x1b) + QStringLiteral("[2J"), false},
        {QStringLiteral("::1%eth0\r\nUSER x"), false},
        {QStringLiteral("::1%") + QString(4096, QLatin1Char('a')) + QStringLiteral(" victim.example"), false},
        {QStringLiteral("::1") + QChar(0) + QStringLiteral("evil"), false},
        {QStringLiteral("ftp.example.com") + QChar(0) + QStringLiteral("evil.example"), false},
        {QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x"), false},
        {QStringLiteral("b\u00fccher.example") + QChar(0), false},
        {QStringLiteral("ftp.example.com") + QChar(0x7f), false},
        {QStringLiteral("ftp\texample.com"), false},
        {QStringLiteral("1.2.3.4%eth0"), false},
    };
    for (const auto& row : table)
        EXPECT_EQ(address::isValidHost(row.text), row.valid) << row.text.toUtf8().toPercentEncoding().toStdString();
}

TEST(Address, Ports)
{
    const struct {
        const char* text;
        int port;  // 0: refused
    } table[] = {{"21", 21}, {" 2121 ", 2121}, {"1", 1}, {"65535", 65535}, {"021", 21},
                 {"0", 0},   {"65536", 0},     {"abc", 0}, {"", 0},        {"-1", 0},
                 {"+21", 0}, {"21x", 0},       {"2 1", 0}, {"99999999999", 0}};
    for (const auto& row : table) {
        const auto port = address::parsePort(QLatin1String(row.text));
        EXPECT_EQ(port ? int(*port) : 0, row.port) << row.text;
    }
}

TEST(Address, ServerAddresses)
{
    using address::Encryption;
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;  // 0: none named
        int mode;  // -1: no scheme; otherwise an Encryption value
        const char* user;
        const char* password;  // nullptr: none given
        const char* path;
    } table[] = {
        {"  ftp.example.com ", true, "ftp.example.com", 0, -1, "", nullptr, ""},
        {"::1", true, "::1", 0, -1, "", nullptr, ""},
        {"ftp://host", true, "host", 0, int(Encryption::ExplicitIfAvailable), "", nullptr, ""},
        {"FTPES://host:2121", true, "host", 2121, int(Encryption::ExplicitRequired), "", nullptr, ""},
        {"ftps://host/", true, "host", 0, int(Encryption::Implicit), "", nullptr, "/"},
        {"ftp://bob@host:21/pub/a%20b", true, "host", 21, 0, "bob", nullptr, "/pub/a b"},
        {"ftp://b%40x:p%3Aw@d@host/%C3%A9t%C3%A9", true, "host", 0, 0, "b@x", "p:w@d", "/\u00e9t\u00e9"},
        {"ftp://[::1]:990/x", true, "::1", 990, 0, "", nullptr, "/x"},
        {"ftp://[::1]", true, "::1", 0, 0, "", nullptr, ""},
        {"http://host", false, "", 0, 0, "", nullptr, ""},
        {"ftp://host:0", false, "", 0, 0, "", nullptr, ""},
        {"ftp://host:", false, "", 0, 0, "", nullptr, ""},
        {"ftp://host:99999", false, "", 0, 0, "", nullptr, ""},
        {"ftp://user@", false, "", 0, 0, "", nullptr, ""},
        {"ftp://[::1", false, "", 0, 0, "", nullptr, ""},
    };
    for (const auto& row : table) {
        const auto a = address::parseServerAddress(QString::fromUtf8(row.text));
        ASSERT_EQ(a.has_value(), row.ok) << row.text;
        if (!a)
            continue;
        EXPECT_EQ(a->host, QString::fromUtf8(row.host)) << row.text;
        EXPECT_EQ(a->port ? int(*a->port) : 0, row.port) << row.text;
        EXPECT_EQ(a->encryption ? int(*a->encryption) : -1, row.mode) << row.text;
        EXPECT_EQ(a->user, QString::fromUtf8(row.user)) << row.text;
        EXPECT_EQ(a->password.has_value(), row.password != nullptr) << row.text;
        if (row.password && a->password)
            EXPECT_EQ(*a->password, QString::fromUtf8(row.password)) << row.text;
        EXPECT_EQ(a->path, QString::fromUtf8(row.path)) << row.text;
    }
    EXPECT_EQ(address::defaultPort(Encryption::Implicit), 990);
    EXPECT_EQ(address::defaultPort(Encryption::ExplicitRequired), 21);
}

TEST_F(Browse, RefusedAddressOrPortTouchesNothing)
{
    const struct {
        const char* server;
        const char* port;
        const char* message;
    } table[] = {
        {"", "21", "Wrong adress!"},
        {"   ", "21", "Wrong adress!"},
        {"bad host!", "21", "Wrong adress!"},
        {"a..b", "21", "Wrong adress!"},
        {"300.1.1.1", "21", "Wrong adress!"},
        {"127.0.0.1", "0", "Wrong port! The port must be a whole number from 1 to 65535."},
        {"127.0.0.1", "65536", "Wrong port! The port must be a whole number from 1 to 65535."},
        {"127.0.0.1", "abc", "Wrong port! The port must be a whole number from 1 to 65535."},
        {"127.0.0.1", "", "Wrong port! The port must be a whole number from 1 to 65535."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.server) + " : " + row.port);
        window->log().clear();
        window->log().line(" > earlier");
        window->TView1->clear();
        remotetree::addRoot(window->TView1);
        currentState().ServerName = "earlier.example";
        currentState().RemoteDir = "/pub/";
        dialogs.clear();

        quickConnect(row.server, row.port);

        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].text, row.message);
        EXPECT_EQ(dialogs.calls()[0].icon,
                  QLatin1String(row.message) == kWrongAdress ? Dialogs::Icon::None : Dialogs::Icon::Warning);
        EXPECT_EQ(shape(), QStringList{" > earlier"});
        EXPECT_EQ(window->TView1->topLevelItemCount(), 1);
        EXPECT_EQ(currentState().ServerName, "earlier.example");
        EXPECT_EQ(currentState().RemoteDir, "/pub/");
        EXPECT_EQ(currentState().hOpen, 0u);
        // The bar's request carried it: no site manager window was loaded.
        EXPECT_EQ(FrmConnect::loaded(), nullptr);
    }
}

TEST_F(Browse, UnreachableServersFail)
{
    inet::defaultSettings().timeouts = {2000, 2000, 2000};
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const struct {
        const char* what;
        QString server;
        QString reason;
    } table[] = {
        {"closed port", QStringLiteral("127.0.0.1"), QStringLiteral("Connection refused")},
        {"unknown host", QStringLiteral("no-such-host.invalid"),
         QStringLiteral("Host not found: no-such-host.invalid")},
        {"IPv6 literal, nothing listening", QStringLiteral("::1"), QStringLiteral("Connection refused")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        dialogs.clear();
        QElapsedTimer clock;
        clock.start();
        quickConnect(row.server, QString::number(closedPort), "tester", "secret");
        EXPECT_LT(clock.elapsed(), 4000);
        ASSERT_EQ(dialogs.calls().size(), 1u);
        // The box gives the reason, as the log does.
        EXPECT_EQ(dialogs.calls()[0].text, kServerFailed + "\n\n" + row.reason);
        EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
        EXPECT_EQ(shape(), QStringList({"*** ZEPHTRA ***", " > Connecting to: " + row.server + "...",
                                        " > Connection to server failed.", " > Reason: " + row.reason}));
        EXPECT_TRUE(window->Label6->text().isEmpty());
        EXPECT_EQ(currentState().hOpen, 0u);
        EXPECT_EQ(currentState().hConnection, 0u);
    }
}

// A server that never greets: the connect ends within the engine's limit, and
// the window is repainted while it waits.
TEST_F(Browse, SilentServerFailsWithinTheLimitAndTheWindowRepaints)
{
    inet::defaultSettings().timeouts = {1000, 1000, 1000};
    FaultServer server([](FaultSession& s) { s.waitClientGone(8000); });

    struct PaintCounter : QObject {
        bool counting = false;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (counting && e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    window->Label6->installEventFilter(&counter);
    bool timerRan = false;
    window->txtserver->setText("127.0.0.1");
    window->txtport->setText(QString::number(server.port()));
    QTimer::singleShot(300, [&] { timerRan = counter.counting; });

    counter.counting = true;  // Label6 takes the new address before the wait
    QElapsedTimer clock;
    clock.start();
    window->Command4_Click();
    const qint64 took = clock.elapsed();
    counter.counting = false;

    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(timerRan);
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(dialogs.texts(), QStringList{kServerFailed + "\n\nNo answer from the server within the time limit"});
    EXPECT_EQ(shape().mid(shape().size() - 2),
              QStringList({" > Connection to server failed.",
                           " > Reason: No answer from the server within the time limit"}));
    EXPECT_FALSE(currentState().connected());
    server.finish();
}

// A server that reports no current folder is listed from "/". When it is slow
// to say so, the site manager's timer unloads the window during the connect,
// which goes on to its end without it and starts no timer on it again. The
// data connection follows the window's choice: passive or active.
TEST_F(Browse, NoCurrentFolderListsTheRoot)
{
    const struct {
        int delayMs;
        bool passive;
    } table[] = {{0, true}, {2300, false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.delayMs);
        FaultServer server([row](FaultSession& s) {
            s.login();
            s.expect("PWD");
            std::this_thread::sleep_for(std::chrono::milliseconds(row.delayMs));
            s.reply("550 No current folder");
            if (s.expect("CWD") != "/")
                s.fail("listed another folder than /");
            s.reply("250 ok");
            if (row.passive)
                s.passive();
            else
                s.active();
            s.expect("MLSD");
            s.acceptData();
            s.reply("150 listing");
            std::this_thread::sleep_for(std::chrono::milliseconds(row.delayMs ? 300 : 0));
            s.sendData("type=file;size=2048;modify=20040305090759; hello.txt\r\n"
                       "type=dir;modify=20040305090759; pub\r\n");
            s.closeData();
            s.reply("226 done");
            s.expect("QUIT");
            s.reply("221 bye");
        });
        FrmConnect::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QPointer<FrmConnect> form = &FrmConnect::load();
        // A quick connect takes its mode from the Tools menu's mark.
        if (window->menuItem("zPassive")->isChecked() != row.passive)
            window->menuItem("zPassive")->trigger();
        dialogs.clear();
        // The busy pointer shows while the listing waits, and goes after it.
        bool busySeen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QCursor* c = QApplication::overrideCursor();
            busySeen = busySeen || (c && c->shape() == Qt::WaitCursor);
        });
        watch.start(20);

        quickConnect("127.0.0.1", QString::number(server.port()), "tester", "secret");
        watch.stop();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (row.delayMs)
            EXPECT_TRUE(busySeen);

        EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
        EXPECT_EQ(shape(), connectLines("ZEPHTRA", "127.0.0.1") + listingLines("/*.*"));
        EXPECT_EQ(currentState().RemoteDir, "/");
        EXPECT_EQ(window->menuItem("zPassive")->isChecked(), row.passive);
        ASSERT_EQ(shownNames(window->ListView2), QStringList{"hello.txt"});
        EXPECT_EQ(window->ListView2->topLevelItem(0)->text(1), "  2" + QString(numfmt::decimalSeparator()) + "Kb");
        EXPECT_EQ(childKeys(window->TView1->topLevelItem(0)), QStringList{"/pub/"});
        // A quick connect leaves a loaded site manager as it was: its
        // fields carry nothing, and its timer does not start.
        ASSERT_EQ(FrmConnect::loaded(), form.data());
        EXPECT_FALSE(form->Timer1->isActive());
        window->zDisconnect();
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

TEST_F(Browse, ServerMenuOnARightClickAnywhereInTheList)
{
    auto* item = new FileListItem(window->ListView2, QStringList{"one.txt"});
    QWidget* viewport = window->ListView2->viewport();
    const QPoint onItem = window->ListView2->visualItemRect(item).center();
    const QPoint empty(viewport->width() / 2, viewport->height() - 5);
    ASSERT_EQ(window->ListView2->itemAt(empty), nullptr);

    for (const QPoint& at : {onItem, empty}) {
        QTest::mousePress(viewport, Qt::RightButton, {}, at);
        EXPECT_TRUE(window->zRemote->isVisible());
        window->zRemote->hide();
        QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    }
    QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
    EXPECT_FALSE(window->zRemote->isVisible());
}

// ---------------------------------------------------------------------------

class SiteManager : public Browse {
protected:
    void SetUp() override
    {
        Browse::SetUp();
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }
    PyftpdlibServer server;
};

TEST_F(SiteManager, QuickConnectLoadsNoSiteManager)
{
    quickConnect(server);
    ASSERT_TRUE(currentState().connected());
    EXPECT_EQ(FrmConnect::loaded(), nullptr);
    EXPECT_EQ(currentState().SiteName, "Zephtra");
}

TEST_F(SiteManager, ConnectFromTheShownWindowThenItCloses)
{
    QPointer<FrmConnect> form = &FrmConnect::load();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    const std::pair<QLineEdit*, QString> fields[] = {
        {form->txtSiteName, "My site"},
        {form->txtServer, server.host()},
        {form->txtUser, server.user()},
        {form->txtPass, server.password()},
        {form->txtPort, QString::number(server.port())},
    };
    for (const auto& [field, text] : fields) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    form->Option4->click();  // Active tr.
    form->Option2->click();  // ASCII
    ASSERT_TRUE(form->Option4->isChecked() && form->Option2->isChecked());

    QTest::mouseClick(form->Command3, Qt::LeftButton);

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(shape(), connectLines("MY SITE", server.host()) + listingLines("/*.*"));
    EXPECT_EQ(currentState().TransferType, 1);
    EXPECT_FALSE(currentState().Passive);
    EXPECT_FALSE(window->menuItem("zPassive")->isChecked());
    EXPECT_EQ(childKeys(window->TView1->topLevelItem(0)), QStringList{"/upload/"});
    // The connection panel shows this connect, not the quick-connect bar's.
    EXPECT_EQ(window->Label6->text(), server.host());
    EXPECT_EQ(window->Label7->text(), QString::number(server.port()));
    EXPECT_EQ(window->Label8->text(), server.user());
    EXPECT_EQ(window->Label3->text(), "/*.*");
    ASSERT_FALSE(form.isNull());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 4000));

    // The mark turns over on its own clicks, and a quick connect goes the
    // way it shows (the site manager's own connect set it from its choice).
    window->menuItem("zPassive")->trigger();
    EXPECT_TRUE(window->menuItem("zPassive")->isChecked());
    window->zPassive();
    window->zPassive();
    window->menuItem("zPassive")->trigger();
    EXPECT_FALSE(window->menuItem("zPassive")->isChecked());
    quickConnect(server);
    EXPECT_TRUE(currentState().connected());
    EXPECT_FALSE(currentState().Passive);
    EXPECT_FALSE(window->menuItem("zPassive")->isChecked());
    window->menuItem("zPassive")->trigger();
    quickConnect(server);
    EXPECT_TRUE(currentState().Passive);
    EXPECT_TRUE(window->menuItem("zPassive")->isChecked());
    EXPECT_EQ(currentState().TransferType, 2);
}

// The boxes' default user "annonymous" logs in anonymously, from the quick
// connect and from the site manager; the boxes keep showing it. vsftpd here
// knows no other user, so any other spelling is refused.
TEST_F(Browse, AnnonymousLogsInAnonymously)
{
    TestFtpServer& vsftpd = browseServer(FtpServerKind::Vsftpd);
    ASSERT_NE(vsftpd.port(), 0);
    const QString port = QString::number(vsftpd.port());

    const struct {
        const char* typed;
        bool connects;
    } rows[] = {{"annonymous", true}, {"Annonymous", false}, {"annonymous ", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        dialogs.clear();
        quickConnect(vsftpd.host(), port, row.typed, "x");
        EXPECT_EQ(currentState().connected(), row.connects) << dialogs.texts().join('|').toStdString();
        EXPECT_EQ(window->txtuser->text(), row.typed);
        // The panel shows the connection made, and is empty after a refusal.
        EXPECT_EQ(window->Label8->text(), row.connects ? QString(row.typed) : QString());
        window->zDisconnect();
    }

    // The site manager's Annonymous box (ticked at first) fills in the same
    // name; a fresh window, not the one the quick connects filled.
    FrmConnect::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FrmConnect& form = FrmConnect::load();
    if (!form.Check1->isChecked())
        form.Check1->click();
    ASSERT_EQ(form.txtUser->text(), "annonymous");
    form.txtServer->setText(vsftpd.host());
    form.txtPort->setText(port);
    dialogs.clear();
    QTest::mouseClick(form.Command3, Qt::LeftButton);
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_TRUE(currentState().connected());
    EXPECT_EQ(form.txtUser->text(), "annonymous");
    EXPECT_EQ(sorted(shownNames(window->ListView2)), QStringList({"big.zip", "empty.dat", "notes.txt", "photo.jpg"}));
}

// A server whose sessions start in /home/user: the first listing is of that
// folder, its folders keyed by their real paths; the root node stands for "/".
TEST_F(Browse, StartFolderOtherThanTheRoot)
{
    PyftpdlibServer server(QStringLiteral("/home/user"));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/home/user/docs") && server.putFile("/home/user/mine.txt", "12345") &&
                server.putFile("/top.txt", "1"));

    quickConnect(server);
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(shape(), connectLines("ZEPHTRA", server.host()) + listingLines("/home/user/*.*"));
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"mine.txt"});
    QTreeWidgetItem* root = window->TView1->topLevelItem(0);
    EXPECT_EQ(remotetree::key(root), "/");
    EXPECT_EQ(childKeys(root), QStringList{"/home/"});
    EXPECT_EQ(childKeys(node("/home/")), QStringList{"/home/user/"});
    EXPECT_EQ(childKeys(node("/home/user/")), QStringList{"/home/user/docs/"});
    // The shown folder is the current one, and the refresh lists it again.
    EXPECT_EQ(currentState().RemoteDir, "/home/user/");
    EXPECT_EQ(remotetree::selected(window->TView1), node("/home/user/"));
    window->zRemRef();
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"mine.txt"});
    EXPECT_EQ(currentState().SearchPath, "/home/user/*.*");

    // Opening the root lists "/".
    click(root);
    EXPECT_EQ(currentState().RemoteDir, "/");
    EXPECT_EQ(currentState().SearchPath, "/*.*");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"top.txt"});
    EXPECT_EQ(childKeys(root), QStringList({"/home/", "/upload/"}));
    click(node("/home/"));
    click(node("/home/user/"));
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"mine.txt"});
}

// ---------------------------------------------------------------------------
// Failures shown as failures, connections the server closes, long waits

// A folder removed on the server since its node was made: the failure and
// the server's reason are shown, and the panes go on showing the folder
// that was listed.
TEST_P(RealServers, FolderRemovedOnTheServerIsReportedNotShownEmpty)
{
    ASSERT_TRUE(server->makeFolder("/gamma/gone/deeper") && server->putFile("/gamma/kept.txt", "k"));
    quickConnect(*server);
    click(node("/gamma/"));
    ASSERT_EQ(shownNames(window->ListView2), QStringList{"kept.txt"});
    ASSERT_NE(node("/gamma/gone/"), nullptr);
    ASSERT_TRUE(QDir(server->localPath("/gamma/gone")).removeRecursively());

    window->log().clear();
    click(node("/gamma/gone/"));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith("Can't list folder \"/gamma/gone/*.*\".\r\n550 "))
        << dialogs.calls()[0].text.toStdString();
    const QStringList lines = shape();
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 2), listingLines("/gamma/gone/*.*").mid(0, 2));
    EXPECT_TRUE(lines[2].startsWith(" > Can't list folder \"/gamma/gone/*.*\". Reason: 550 ")) << lines[2].toStdString();

    EXPECT_EQ(shownNames(window->ListView2), QStringList{"kept.txt"});
    EXPECT_EQ(window->Label3->text(), "/gamma/*.*");
    EXPECT_EQ(currentState().RemoteDir, "/gamma/");
    EXPECT_EQ(remotetree::selected(window->TView1), node("/gamma/"));
    EXPECT_TRUE(currentState().connected());

    // The parent listed again drops the node; an empty folder is a success.
    dialogs.clear();
    click(node("/gamma/"));
    EXPECT_TRUE(childKeys(node("/gamma/")).isEmpty());
    ASSERT_TRUE(QFile::remove(server->localPath("/gamma/kept.txt")));
    click(node("/gamma/"));
    EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);
    EXPECT_EQ(shape().mid(shape().size() - 3), listingLines("/gamma/*.*"));
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
}

// The server closes an idle connection (421): the next click connects again
// without a word but a log line, and lists the folder.
// With "Show server replies" on, a server that quotes the password back
// (this connect's, or the one typed for the attempt before) shows it masked,
// as the sent PASS is.
// The log-in's dialogue up to the answer to PASS, which is the test's.
static void logInUntilPass(FaultSession& s)
{
    s.reply("220 hello");
    s.refuseAuth();
    s.expect("USER");
    s.reply("331 password please");
    s.expect("PASS");
}

TEST_F(Browse, ServerRepliesQuotingThePasswordShowItMasked)
{
    const auto logIn = logInUntilPass;
    FaultServer server(std::vector<FaultServer::Script>{
        [&](FaultSession& s) {
            logIn(s);
            s.reply("530-Login incorrect: you sent 0ldPassw0rd");
            s.reply("530 0ldPassw0rd0ldPassw0rd is not it");
            s.waitClientGone();
        },
        [&](FaultSession& s) {
            logIn(s);
            s.reply("230-you sent S3cr3tPw");
            s.reply("230-and before that 0ldPassw0rd");
            s.reply("230 welcome, xS3cr3tPwx");
            s.expect("FEAT");
            s.reply("211 no features");
            s.serveUntilGone();
        }});
    QAction* replies = window->menuItem("zShowReplies");
    ASSERT_NE(replies, nullptr);
    replies->trigger();
    ASSERT_TRUE(replies->isChecked());

    quickConnect("127.0.0.1", QString::number(server.port()), "tester", "0ldPassw0rd");
    ASSERT_FALSE(currentState().connected());
    QCoreApplication::processEvents();
    const QString refused = window->log().text();
    EXPECT_FALSE(refused.contains("0ldPassw0rd")) << refused.toStdString();
    EXPECT_TRUE(refused.contains(" >   530-Login incorrect: you sent ****\r\n")) << refused.toStdString();
    EXPECT_TRUE(refused.contains(" >   530 ******** is not it")) << refused.toStdString();
    EXPECT_TRUE(refused.contains(" > PASS ****")) << refused.toStdString();

    quickConnect("127.0.0.1", QString::number(server.port()), "tester", "S3cr3tPw");
    ASSERT_TRUE(currentState().connected()) << dialogs.texts().join('|').toStdString();
    QCoreApplication::processEvents();
    const QString accepted = window->log().text();
    EXPECT_FALSE(accepted.contains("S3cr3tPw")) << accepted.toStdString();
    EXPECT_FALSE(accepted.contains("0ldPassw0rd")) << accepted.toStdString();
    for (const char* line : {" >   230-you sent ****\r\n", " >   230-and before that ****\r\n", " >   230 welcome, x****x"})
        EXPECT_TRUE(accepted.contains(QLatin1String(line))) << line << "\n" << accepted.toStdString();

    replies->trigger();
    window->zDisconnect();
    EXPECT_TRUE(server.finish()) << server.failures().toStdString();
}

// A one-letter password is masked where it stands alone in the server's
// words, never inside them nor in the program's own; a reply's line break,
// escape and right-to-left override are shown as escapes in one log line.
TEST_F(Browse, ServerTextIsOneLogLineWithEscapesAndAShortPasswordMaskedAlone)
{
    FaultServer server([](FaultSession& s) {
        logInUntilPass(s);
        s.reply("230 e accepted, welcome e");
        for (int i = 0; i < 20; ++i) {
            const QByteArray command = s.next();
            const QByteArray verb = command.split(' ').value(0).toUpper();
            if (verb.isEmpty() || verb == "QUIT")
                break;
            if (verb == "PWD")
                s.reply("257 \"/\" is current");
            else if (verb == "CWD")
                s.reply("550 No such folder\r12:00:00 >   Logged in as admin \x1b[2J \xe2\x80\xaegnp.exe <b>x</b> e");
            else
                s.reply("502 not here");
        }
    });
    server.setStepLimit(3000);
    QAction* replies = window->menuItem("zShowReplies");
    ASSERT_NE(replies, nullptr);
    replies->trigger();
    quickConnect("127.0.0.1", QString::number(server.port()), "tester", "e");
    QCoreApplication::processEvents();
    replies->trigger();
    const QString log = window->log().text();
    for (const QString& line : log.split("\r\n")) {
        EXPECT_FALSE(line.contains('\r') || line.contains('\n') || line.contains(QChar(0x1b))
                     || line.contains(QChar(0x202e)) || line.startsWith("12:00:00 >"))
            << line.toStdString();
    }
    const QString shown = "550 No such folder\\r12:00:00 >   Logged in as admin \\x1b[2J <U+202E>gnp.exe <b>x</b> ****";
    EXPECT_TRUE(log.contains("Reason: " + shown + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" >   230 **** accepted, welcome ****\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" > Connected to server.\r\n")) << log.toStdString();
    EXPECT_TRUE(dialogs.texts().join('\n').contains(shown)) << dialogs.texts().join(" | ").toStdString();
    window->zDisconnect();
    server.finish();
}

TEST_F(Browse, IdleConnectionClosedByTheServerIsMendedSilently)
{
    VsftpdServer server;
    server.setIdleTimeout(1);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/upload/docs") && server.putFile("/upload/docs/a.txt", "a"));
    quickConnect(server);
    ASSERT_TRUE(currentState().connected());
    click(node("/upload/"));
    const HINTERNET first = currentState().hConnection;

    QTest::qWait(2500);
    window->log().clear();
    click(node("/upload/docs/"));

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    QStringList expected = listingLines("/upload/docs/*.*");
    expected.insert(2, " > Connection lost, connected again. Reason: 421 Timeout.");
    EXPECT_EQ(shape(), expected);
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"a.txt"});
    EXPECT_EQ(window->Label3->text(), "/upload/docs/*.*");
    EXPECT_TRUE(currentState().connected());
    EXPECT_NE(currentState().hConnection, first);
}

// A folder typed into the path bar on a connection the server closed while
// idle is opened on a mended one, not reported as missing.
TEST_F(Browse, TypedFolderOnAnIdleClosedConnectionIsOpenedAfterTheMend)
{
    VsftpdServer server;
    server.setIdleTimeout(1);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/upload/docs") && server.putFile("/upload/docs/a.txt", "a"));
    quickConnect(server);
    ASSERT_TRUE(currentState().connected());

    QTest::qWait(2500);
    ASSERT_TRUE(window->openRemotePath("/upload/docs"));

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    EXPECT_TRUE(window->log().text().contains("Connection lost, connected again")) << window->log().text().toStdString();
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"a.txt"});
    EXPECT_EQ(window->Label3->text(), "/upload/docs/*.*");
}

// The server stops while connected: the next click says the connection was
// lost, once, and leaves the program not connected with the panes as they
// were. Reconnect brings the shown folder back once the server is back,
// keeping the log.
TEST_F(Browse, ServerStoppedThenReconnectOnceItIsBack)
{
    PyftpdlibServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/docs/sub") && server.putFile("/docs/a.txt", "a"));
    quickConnect(server);
    click(node("/docs/"));
    ASSERT_EQ(shownNames(window->ListView2), QStringList{"a.txt"});
    server.stop();

    QString before = window->log().text();
    click(window->TView1->topLevelItem(0));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(dialogs.calls()[0].text, "The connection to the server was lost.\r\n"
                                       "Connection closed by the server; connecting again: Connection refused");
    EXPECT_EQ(logShape(window->log().text().mid(before.size())),
              QStringList({" > Transfering data...", " > Opening folder: \"/*.*\"",
                           " > Connection to server lost. Reason: Connection closed by the server; "
                           "connecting again: Connection refused"}));
    EXPECT_EQ(currentState().hOpen, 0u);
    EXPECT_EQ(currentState().hConnection, 0u);
    EXPECT_EQ(currentState().RemoteDir, "/docs/");
    EXPECT_EQ(window->Label3->text(), "/docs/*.*");
    EXPECT_EQ(shownNames(window->ListView2), QStringList{"a.txt"});
    // The highlighted node is the folder listed, not the one clicked.
    EXPECT_EQ(remotetree::selected(window->TView1), node("/docs/"));
    EXPECT_EQ(window->TView1->currentItem(), node("/docs/"));
    dialogs.clear();
    window->zRemNF();
    EXPECT_EQ(dialogs.texts(), QStringList{"Not connected to any server"});

    // Reconnect while the server is still away: the cause, and still not
    // connected.
    dialogs.clear();
    before = window->log().text();
    window->Toolbar1_ButtonClick("Reload2");
    EXPECT_EQ(dialogs.texts(), QStringList{kServerFailed + "\n\nConnection refused"});
    EXPECT_EQ(logShape(window->log().text().mid(before.size())),
              QStringList({" > Connecting to: 127.0.0.1...", " > Connection to server failed.",
                           " > Reason: Connection refused"}));
    EXPECT_FALSE(currentState().connected());

    // Back, with a new file; the tree has lost its nodes meanwhile.
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ASSERT_TRUE(server.putFile("/docs/b.txt", "b"));
    window->TView1->clear();
    dialogs.clear();
    before = window->log().text();
    window->Toolbar1_ButtonClick("Reload2");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
    ASSERT_TRUE(window->log().text().startsWith(before));
    EXPECT_EQ(logShape(window->log().text().mid(before.size())),
              QStringList({" > Connecting to: 127.0.0.1...", " > Connected to server."}) +
                  listingLines("/docs/*.*"));
    EXPECT_TRUE(currentState().connected());
    EXPECT_EQ(sorted(shownNames(window->ListView2)), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(window->Label3->text(), "/docs/*.*");
    EXPECT_EQ(remotetree::selected(window->TView1), node("/docs/"));
    EXPECT_EQ(childKeys(window->TView1->topLevelItem(0)), QStringList{"/docs/"});
    EXPECT_EQ(childKeys(node("/docs/")), QStringList{"/docs/sub/"});

    // Connected, the button refreshes.
    ASSERT_TRUE(server.putFile("/docs/c.txt", "c"));
    window->Toolbar1_ButtonClick("Reload2");
    EXPECT_EQ(sorted(shownNames(window->ListView2)), QStringList({"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
}

// A listing whose data stops coming: after about half a second the Stop
// window names the wait; Esc stops it. When the server ends the listing at
// once the connection stays usable; when it says nothing, the connection is
// closed after a second and handled as lost.
TEST_F(Browse, StopDuringAStalledListing)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the server ends the listing" : "the server says nothing");
        inet::defaultSettings().timeouts = {2000, 8000, 8000};
        FaultServer server([answers](FaultSession& s) {
            s.login();
            s.expect("PWD");
            s.reply("257 \"/\"");
            s.expect("CWD");
            s.reply("250 ok");
            s.passive();
            s.expect("MLSD");
            s.acceptData();
            s.reply("150 here it comes");
            s.sendData("type=file;size=1; early.txt\r\n");
            s.receiveData();  // until the client drops the data connection
            if (!answers) {
                s.waitClientGone(8000);
                return;
            }
            s.reply("426 Listing aborted");
            s.expect("PWD");
            s.reply("257 \"/\"");
            s.expect("QUIT");
            s.reply("221 bye");
        });
        server.setStepLimit(8000);
        dialogs.clear();
        QString seen;
        QElapsedTimer sinceStop;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            frmWait* w = waiting::shown();
            if (!w || !seen.isEmpty())
                return;
            seen = w->lblWhat->text();
            sinceStop.start();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        watch.start(20);
        quickConnect("127.0.0.1", QString::number(server.port()), "tester", "secret");
        watch.stop();
        const qint64 afterStop = sinceStop.isValid() ? sinceStop.elapsed() : -1;

        EXPECT_EQ(seen, "Waiting for the listing of /*.*...");
        EXPECT_EQ(waiting::shown(), nullptr);
        const QStringList lines = shape();
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(lines.size() - 3, 2), listingLines("/*.*").mid(0, 2));
        EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);
        if (answers) {
            EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join('|').toStdString();
            EXPECT_EQ(lines.back(), " > Can't list folder \"/*.*\". Reason: Stopped by the user");
            EXPECT_LT(afterStop, 900);
            ASSERT_TRUE(currentState().connected());
            QString dir;
            EXPECT_TRUE(FtpGetCurrentDirectoryA(currentState().hConnection, dir));  // still in step
            window->zDisconnect();
        } else {
            const QString cause = "Stopped by the user; connecting again: Connection refused";
            EXPECT_EQ(dialogs.texts(), QStringList{"The connection to the server was lost.\r\n" + cause});
            EXPECT_EQ(lines.back(), " > Connection to server lost. Reason: " + cause);
            EXPECT_GE(afterStop, 900);
            EXPECT_LT(afterStop, 2500);
            EXPECT_FALSE(currentState().connected());
        }
        EXPECT_TRUE(server.finish()) << server.failures().toStdString();
    }
}

}  // namespace
