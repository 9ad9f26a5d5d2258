// Symbolic links on the server, against servers that list them differently:
// vsftpd (LIST, "name -> target"), pure-ftpd (MLSD "OS.unix=slink:" without
// a target) and proftpd (MLSD "OS.unix=symlink").
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/ftpengine.h"
#include "connection/wininet.h"
#include "remote/ui/remotetree.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

const QByteArray kReal = "hello world\n";
const QByteArray kFar = QByteArray(3000, 'f');

// A folder of links beside what they point to:
//   real.txt, realdir/in.txt, elsewhere/deep/, elsewhere/far.bin
//   flink -> real.txt           dlink -> realdir          (targets in the folder)
//   up -> ..                                              (a folder by its form)
//   fardir -> elsewhere/deep    farfile -> elsewhere/far.bin  (neither tells)
//   dangle -> nowhere
bool makeLinkFolder(TestFtpServer& s, const QString& dir)
{
    return s.putFile(dir + "/real.txt", kReal) && s.putFile(dir + "/realdir/in.txt", "inner") &&
           s.makeFolder(dir + "/elsewhere/deep") && s.putFile(dir + "/elsewhere/far.bin", kFar) &&
           s.makeLink(dir + "/flink", "real.txt") && s.makeLink(dir + "/dlink", "realdir") &&
           s.makeLink(dir + "/up", "..") &&
           s.makeLink(dir + "/fardir", "elsewhere/deep") && s.makeLink(dir + "/farfile", "elsewhere/far.bin") &&
           s.makeLink(dir + "/dangle", "nowhere");
}

QString testName()
{
    return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
        .section('/', 0, 0);
}

struct Seen {
    std::uint32_t attributes;
    RemoteLink link;
    std::uint64_t size;
};

const FtpServerKind kLinkServers[] = {FtpServerKind::Vsftpd, FtpServerKind::Pureftpd, FtpServerKind::Proftpd};
// The engine's listing is also SFTP's; the window over SFTP is tested with the window.
const FtpServerKind kLinkListingServers[] = {FtpServerKind::Vsftpd, FtpServerKind::Pureftpd, FtpServerKind::Proftpd,
                                             FtpServerKind::Sshd};

std::string kindName(const ::testing::TestParamInfo<FtpServerKind>& info)
{
    return serverKindName(info.param);
}

// ---- the engine ----------------------------------------------------------

class LinkListing : public ::testing::TestWithParam<FtpServerKind> {
protected:
    void SetUp() override
    {
        inet::defaultSettings().timeouts = {5000, 5000, 5000};
        server = &sharedServer(GetParam());
        ASSERT_NE(server->port(), 0) << server->error().toStdString();
        dir = "/" + testName();
        ASSERT_TRUE(makeLinkFolder(*server, dir));
        hOpen = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        hConn = InternetConnectA(hOpen, server->host(), server->port(), server->user(), server->password(),
                                 server->service(), INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(hConn, 0u);
    }
    void TearDown() override
    {
        InternetCloseHandle(hConn);
        InternetCloseHandle(hOpen);
        inet::defaultSettings().limits = {};
        inet::defaultSettings().timeouts = {};
    }
    std::map<QString, Seen> list()
    {
        std::map<QString, Seen> seen;
        WIN32_FIND_DATA fd;
        const HINTERNET h = FtpFindFirstFileA(hConn, dir + "/*.*", fd, 0, 0);
        if (!h)
            return seen;
        do
            seen[fd.cFileName] = {fd.dwFileAttributes, fd.link, fd.size()};
        while (InternetFindNextFileA(h, fd));
        InternetCloseHandle(h);
        return seen;
    }

    TestFtpServer* server = nullptr;
    QString dir;
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
};

TEST_P(LinkListing, LinksAreDecidedWhileListing)
{
    constexpr std::uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
    constexpr std::uint32_t kLink = FILE_ATTRIBUTE_REPARSE_POINT;
    const std::map<QString, Seen> seen = list();
    const struct {
        const char* name;
        Seen want;
    } rows[] = {
        {"real.txt", {0, RemoteLink::None, 12}},
        {"realdir", {kDir, RemoteLink::None, 0}},
        {"flink", {kLink, RemoteLink::File, 12}},
        {"dlink", {kLink | kDir, RemoteLink::Folder, 0}},
        {"up", {kLink | kDir, RemoteLink::Folder, 0}},
        {"fardir", {kLink | kDir, RemoteLink::Folder, 0}},
        {"farfile", {kLink, RemoteLink::File, 3000}},
        {"dangle", {kLink, RemoteLink::Unknown, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto it = seen.find(r.name);
        if (it == seen.end()) {
            // proftpd leaves a dangling link out of its MLSD listing.
            EXPECT_TRUE(GetParam() == FtpServerKind::Proftpd && QLatin1String(r.name) == "dangle");
            continue;
        }
        EXPECT_EQ(it->second.attributes & (kDir | kLink), r.want.attributes);
        EXPECT_EQ(it->second.link, r.want.link);
        if (!(r.want.attributes & kDir))
            EXPECT_EQ(it->second.size, r.want.size);
    }
    // The probes went back to the listed folder.
    QString current;
    ASSERT_TRUE(FtpGetCurrentDirectoryA(hConn, current));
    EXPECT_EQ(current, dir);

    // The link to a file downloads the file it points to.
    const HINTERNET f = FtpOpenFileA(hConn, dir + "/farfile", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, 0u);
    QByteArray got(8192, '\0');
    std::uint32_t n = 0, total = 0;
    while (InternetReadFile(f, got.data() + total, 1024, &n) && n > 0)
        total += n;
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_EQ(got.left(total), kFar);
}

// With no probes allowed, only what the listing itself tells is decided; the
// rest stays unknown, listed as files of size 0.
TEST_P(LinkListing, ProbesAreBounded)
{
    inet::Limits none;
    none.linkProbes = 0;
    inet::ConnectionSettings noProbes = inet::settingsOf(hConn);
    noProbes.limits = none;
    inet::changeSettings(hConn, noProbes);
    const std::map<QString, Seen> seen = list();
    const bool targetsListed = !server->listsWithMlsd();
    for (const char* name : {"flink", "dlink", "up", "fardir", "farfile"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(seen.count(name), 1u);
        const Seen& s = seen.at(name);
        const bool decided = targetsListed && QLatin1String(name) != "fardir" && QLatin1String(name) != "farfile";
        EXPECT_EQ(s.link == RemoteLink::Unknown, !decided);
        if (!decided) {
            EXPECT_EQ(s.attributes, FILE_ATTRIBUTE_REPARSE_POINT);
            EXPECT_EQ(s.size, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LinkListing, ::testing::ValuesIn(kLinkListingServers), kindName);

// ---- the window ----------------------------------------------------------

class LinkBrowse : public ui::MainWindowTest, public ::testing::WithParamInterface<FtpServerKind> {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        server = &sharedServer(GetParam());
        ASSERT_NE(server->port(), 0) << server->error().toStdString();
        dir = "/" + testName() + "/";
        ASSERT_TRUE(makeLinkFolder(*server, dir.chopped(1)));
    }
    void click(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        QTreeWidget* tree = window->TView1;
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }
    QTreeWidgetItem* node(const QString& key) const { return remotetree::find(window->TView1, key); }

    TestFtpServer* server = nullptr;
    QString dir;
    ScriptedDialogs dialogs;
};

TEST_P(LinkBrowse, LinkToAFolderOpensAndLinkToAFileDownloads)
{
    window->txtserver->setText(server->host());
    window->txtport->setText(QString::number(server->port()));
    window->txtuser->setText(server->user());
    window->txtpass->setText(server->password());
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    ASSERT_TRUE(currentState().connected());
    click(node(dir));

    // Links to folders are nodes of the tree, marked as links; links to
    // files are in the list with the size of the file they point to.
    EXPECT_EQ(ui::childKeys(node(dir)),
              QStringList({dir + "dlink/", dir + "elsewhere/", dir + "fardir/", dir + "realdir/", dir + "up/"}));
    ASSERT_NE(node(dir + "dlink/"), nullptr);
    EXPECT_EQ(node(dir + "dlink/")->data(0, remotetree::LinkRole).toInt(), int(RemoteLink::Folder));
    EXPECT_FALSE(node(dir + "realdir/")->data(0, remotetree::LinkRole).isValid());
    QTreeWidgetItem* flink = ui::itemNamed(window->ListView2, "flink");
    ASSERT_NE(flink, nullptr);
    EXPECT_EQ(flink->text(3), "12");
    EXPECT_EQ(flink->data(0, remotetree::LinkRole).toInt(), int(RemoteLink::File));
    EXPECT_EQ(ui::itemNamed(window->ListView2, "farfile")->text(3), "3000");
    // A dangling link: a file of unknown kind and size (proftpd leaves it out).
    if (const QTreeWidgetItem* dangle = ui::itemNamed(window->ListView2, "dangle")) {
        EXPECT_EQ(dangle->text(3), "0");
        EXPECT_EQ(dangle->data(0, remotetree::LinkRole).toInt(), int(RemoteLink::Unknown));
    } else {
        EXPECT_EQ(GetParam(), FtpServerKind::Proftpd);
    }

    // The link to a folder opens as the folder.
    click(node(dir + "dlink/"));
    EXPECT_EQ(currentState().RemoteDir, dir + "dlink/");
    EXPECT_EQ(ui::shownNames(window->ListView2), QStringList{"in.txt"});
    click(node(dir + "fardir/"));
    EXPECT_EQ(currentState().RemoteDir, dir + "fardir/");
    EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);

    // The links to files download the files they point to.
    click(node(dir));
    panes::select(window->ListView2, {"flink", "farfile"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(currentState().LocalDir + "flink"), kReal);
    EXPECT_EQ(readLocal(currentState().LocalDir + "farfile"), kFar);
    EXPECT_EQ(dialogs.lastText(), "Data transfer completed.");
}

INSTANTIATE_TEST_SUITE_P(Servers, LinkBrowse, ::testing::ValuesIn(kLinkServers), kindName);

}  // namespace
