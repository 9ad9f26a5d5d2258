// Several servers at once, a tab each, through the main window: two tabs
// connected to vsftpd over TLS and to sshd, transferring side by side; the
// tab keys, captions and menu; Close tab while a queue runs; the site
// manager's Connect; the tabs kept for the next start.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/keptabs.h"
#include "app/session.h"
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "connection/address.h"
#include "connection/state.h"
#include "platform/certificatequestion.h"
#include "sites/truststore.h"
#include "sites/ui/frmconnect.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"
#include "transfer/transferservice.h"
#include "transfer/ui/frmprog.h"

namespace {

using Answer = Dialogs::Answer;

class TrustingCertificateQuestion : public CertificateQuestion {
public:
    TrustingCertificateQuestion() { CertificateQuestion::install(this); }
    ~TrustingCertificateQuestion() override { CertificateQuestion::install(nullptr); }
    CertificateQuestion::Answer ask(const CertificateView&) override
    {
        return CertificateQuestion::Answer::TrustForSession;
    }
    void show(const CertificateView&) override {}
};

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->generate());
    return bytes;
}

TestFtpServer& tlsVsftpd()
{
    static std::unique_ptr<VsftpdServer> server;
    if (!server) {
        server = std::make_unique<VsftpdServer>();
        if (!server->useTls(TestFtpServer::Tls::Explicit) || !server->start())
            ADD_FAILURE() << server->error().toStdString();
    }
    return *server;
}

class Tabs : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        keptFile = keptabs::defaultFile();
        QFile::remove(keptFile);
    }
    void TearDown() override
    {
        for (int i = 0; i < window->tabCount(); ++i)
            window->tab(i)->session().closeHandles();
        ui::MainWindowTest::TearDown();
        TrustStore::instance().endSession();
        QFile::remove(keptFile);
    }

    void quickConnect(const QString& server, quint16 port, const QString& user, const QString& password)
    {
        window->txtserver->setText(server);
        window->txtport->setText(QString::number(port));
        window->txtuser->setText(user);
        window->txtpass->setText(password);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }
    // The FTP-over-TLS server, in `folder` (made fresh under /upload).
    bool connectVsftpd(const QString& folder)
    {
        TestFtpServer& s = tlsVsftpd();
        s.makeFolder(folder);
        quickConnect(s.host(), s.port(), "anonymous", {});
        return window->state().connected() && window->openRemotePath(folder);
    }
    bool connectSshd(const QString& folder)
    {
        auto& s = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
        useSshTestHome();
        s.makeFolder(folder);
        window->connectToAddress("sftp://" + address::localLoginName() + "@127.0.0.1:" + QString::number(s.port()) +
                                 folder);
        return window->state().connected();
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        QTest::keyClick(window->ListView1, Qt::Key(key), mods);
    }
    QString title(int index) const { return window->Tabs->tabText(index); }
    bool waitAllIdle(int ms = 60000)
    {
        return QTest::qWaitFor(
            [this] {
                for (int i = 0; i < window->tabCount(); ++i)
                    if (window->tab(i)->session().transfers().busy())
                        return false;
                return true;
            },
            ms);
    }

    QString keptFile;
    ScriptedDialogs dialogs;
    TrustingCertificateQuestion certificates;
};

const QChar kBusy = tabmarks::kBusy;
const QChar kOff = tabmarks::kNotConnected;

// Two servers at once: a folder download over FTP over TLS in one tab while
// an upload over SFTP runs in the other, every byte as it was; a third tab
// on the first server with a folder of its own.
TEST_F(Tabs, TwoServersTransferSideBySideAndDuplicateHasItsOwnFolder)
{
    const QString test = "/upload/tabs-" + QString::number(QRandomGenerator::global()->generate());
    TestFtpServer& ftps = tlsVsftpd();
    std::map<QString, QByteArray> tree{{"a.bin", randomBytes(300000)},
                                       {"sub/b.bin", randomBytes(70000)},
                                       {"sub/c.txt", "line\n"}};
    ASSERT_TRUE(ftps.makeFolder(test + "/down/sub"));
    for (const auto& [path, bytes] : tree)
        ASSERT_TRUE(ftps.putFile(test + "/down/" + path, bytes));
    ASSERT_TRUE(connectVsftpd(test)) << window->log().text().toStdString();
    EXPECT_TRUE(window->Padlock->isVisible());
    EXPECT_EQ(title(0), "anonymous@127.0.0.1");

    // Tab 2: sshd, with a big upload queued.
    key(Qt::Key_T);
    ASSERT_EQ(window->tabCount(), 2);
    EXPECT_EQ(window->Tabs->currentIndex(), 1);
    EXPECT_EQ(title(1), QString(kOff) + " New tab");
    EXPECT_FALSE(window->state().connected());
    ASSERT_TRUE(connectSshd(test + "-ssh")) << window->log().text().toStdString();
    EXPECT_EQ(title(1), address::localLoginName() + "@127.0.0.1");
    SshdServer& ssh = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    // This tab's uploads alone are held back, so the other tab's download
    // starts while this one runs.
    TransferService::Settings slow = window->transfers().settings();
    slow.uploadKib = 3000;
    window->transfers().setSettings(slow);
    const QByteArray big = randomBytes(3 << 20);
    const QByteArray small = randomBytes(5000);
    ASSERT_TRUE(writeLocal(dir.path() + "/big.bin", big));
    ASSERT_TRUE(writeLocal(dir.path() + "/small.bin", small));
    ASSERT_TRUE(window->openLocalPath(dir.path()));
    window->zLokRef();
    panes::select(window->ListView1, {"big.bin", "small.bin"});
    window->zLokUp();
    Session& sshSession = window->session();
    ASSERT_TRUE(sshSession.transfers().busy()) << window->log().text().toStdString()
                                               << dialogs.texts().join('|').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return title(1).startsWith(kBusy); }, 5000)) << title(1).toStdString();
    ASSERT_NE(frmProg::loaded(), nullptr);
    EXPECT_EQ(frmProg::loaded()->windowTitle(), "Upload/Download - " + address::localLoginName() + "@127.0.0.1");

    // Back to tab 1 while the upload runs: its own panes, its own folder.
    key(Qt::Key_Tab);
    ASSERT_EQ(window->Tabs->currentIndex(), 0);
    EXPECT_EQ(window->state().RemoteDir, test + "/");
    ASSERT_NE(window->TView1->currentItem(), nullptr);
    EXPECT_EQ(window->TView1->currentItem()->childCount(), 1);
    // The transfer window shows this tab's queue, which has nothing yet.
    EXPECT_EQ(frmProg::loaded(), nullptr);
    QTemporaryDir into;
    ASSERT_TRUE(window->openLocalPath(into.path()));
    ASSERT_TRUE(window->openRemotePath(test + "/down"));
    window->zRemDownDir();
    EXPECT_TRUE(sshSession.transfers().busy()) << "the upload ended before the download began";
    EXPECT_TRUE(window->transfers().busy());
    ASSERT_NE(frmProg::loaded(), nullptr);
    EXPECT_EQ(frmProg::loaded()->windowTitle(), "Upload/Download - anonymous@127.0.0.1");
    ASSERT_TRUE(waitAllIdle());
    for (const auto& [path, bytes] : tree)
        EXPECT_TRUE(readLocal(into.path() + "/down/" + path) == bytes) << path.toStdString();
    EXPECT_TRUE(ssh.fileBytes(test + "-ssh/big.bin") == big);
    EXPECT_TRUE(ssh.fileBytes(test + "-ssh/small.bin") == small);
    // The other tab's queue kept its own settings.
    EXPECT_EQ(window->transfers().settings().uploadKib, 0);
    window->refreshTabTitles();
    EXPECT_FALSE(title(1).startsWith(kBusy));

    // Duplicate: the same server in a new session, browsing a folder of its own.
    window->duplicateTab(0);
    ASSERT_EQ(window->tabCount(), 3);
    EXPECT_EQ(window->Tabs->currentIndex(), 2);
    ASSERT_TRUE(window->state().connected()) << window->log().text().toStdString();
    EXPECT_NE(&window->session(), &window->tab(0)->session());
    EXPECT_EQ(title(2), "anonymous@127.0.0.1");
    ASSERT_TRUE(window->openRemotePath(test + "/down/sub"));
    EXPECT_EQ(panes::names(window->ListView2), (QStringList{"b.bin", "c.txt"}));
    EXPECT_EQ(window->tab(0)->session().state().RemoteDir, test + "/down/");
    EXPECT_EQ(window->state().RemoteDir, test + "/down/sub/");

    // Disconnect from the tab's menu: its mark, the others' stay connected.
    window->disconnectTab(0);
    EXPECT_EQ(title(0), QString(kOff) + " anonymous@127.0.0.1");
    EXPECT_TRUE(window->tab(1)->session().connected());
    EXPECT_TRUE(window->tab(2)->session().connected());
    window->reconnectTab(0);
    EXPECT_TRUE(window->tab(0)->session().connected());
    EXPECT_EQ(title(0), "anonymous@127.0.0.1");
}

// Ctrl+T, Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+W; the last tab closes into an
// empty one; a new tab starts in the current tab's local folder.
TEST_F(Tabs, KeysOpenMoveAndCloseTabs)
{
    ASSERT_TRUE(window->openLocalPath(dir.path()));
    key(Qt::Key_T);
    key(Qt::Key_T);
    ASSERT_EQ(window->tabCount(), 3);
    EXPECT_EQ(window->Tabs->currentIndex(), 2);
    EXPECT_EQ(window->state().LocalDir, QDir(dir.path()).canonicalPath() + "/");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(title(i), QString(kOff) + " New tab");
    key(Qt::Key_Tab);
    EXPECT_EQ(window->Tabs->currentIndex(), 0);
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->Tabs->currentIndex(), 2);
    // Each tab has its own lists.
    QTreeWidget* third = window->ListView1;
    key(Qt::Key_Tab);
    EXPECT_NE(window->ListView1, third);

    key(Qt::Key_W);
    EXPECT_EQ(window->tabCount(), 2);
    key(Qt::Key_W);
    EXPECT_EQ(window->tabCount(), 1);
    Session* last = &window->session();
    key(Qt::Key_W);
    ASSERT_EQ(window->tabCount(), 1);
    EXPECT_NE(&window->session(), last);
    EXPECT_FALSE(window->state().connected());
    EXPECT_TRUE(dialogs.calls().empty());
}

// Close tab while its transfers run asks first, as Disconnect does: No keeps
// the tab and its queue, Yes cancels the queue and closes the tab. Closing
// the program asks once, naming the servers that transfer.
TEST_F(Tabs, ClosingWhileTransfersRunAsksFirst)
{
    const QString test = "/upload/close-" + QString::number(QRandomGenerator::global()->generate());
    ASSERT_TRUE(connectSshd(test)) << window->log().text().toStdString();
    key(Qt::Key_T);
    ASSERT_TRUE(connectSshd(test + "-2")) << window->log().text().toStdString();
    TransferService::Settings slow = window->transfers().settings();
    slow.uploadKib = 2000;
    window->transfers().setSettings(slow);
    ASSERT_TRUE(writeLocal(dir.path() + "/big.bin", randomBytes(16 << 20)));
    ASSERT_TRUE(window->openLocalPath(dir.path()));
    window->zLokRef();
    panes::select(window->ListView1, {"big.bin"});
    window->zLokUp();
    ASSERT_TRUE(window->transfers().busy());

    dialogs.answer(Answer::No);
    key(Qt::Key_W);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, "Files are still being transferred. Cancel the transfers and close the tab?");
    EXPECT_EQ(window->tabCount(), 2);
    EXPECT_TRUE(window->transfers().busy());

    // The program's end: one question naming the server.
    dialogs.answer(Answer::No);
    window->close();
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[1].text, "Files are still being transferred with " + address::localLoginName() +
                                           "@127.0.0.1. Cancel the transfers and quit?");
    EXPECT_EQ(window->tabCount(), 2);

    dialogs.answer(Answer::Yes);
    key(Qt::Key_W);
    EXPECT_EQ(window->tabCount(), 1);
    EXPECT_TRUE(window->state().connected());
    EXPECT_EQ(window->state().RemoteDir, test + "/");
    ASSERT_TRUE(waitAllIdle());
}

// The site manager's Connect opens in the current tab while it is not
// connected, in a new tab once it is.
TEST_F(Tabs, SiteManagerConnectOpensANewTabWhenConnected)
{
    TestFtpServer& ftp = sharedServer(FtpServerKind::Pyftpdlib);
    FrmConnect& form = FrmConnect::load();
    form.txtSiteName->setText("my site");
    form.txtServer->setText(ftp.host());
    form.txtPort->setText(QString::number(ftp.port()));
    form.txtUser->setText(ftp.user());
    form.txtPass->setText(ftp.password());
    form.Command3->click();
    ASSERT_TRUE(window->state().connected()) << dialogs.texts().join('|').toStdString();
    ASSERT_EQ(window->tabCount(), 1);
    EXPECT_EQ(title(0), "my site");

    form.Command3->click();
    ASSERT_EQ(window->tabCount(), 2);
    EXPECT_EQ(window->Tabs->currentIndex(), 1);
    EXPECT_TRUE(window->tab(0)->session().connected());
    EXPECT_TRUE(window->tab(1)->session().connected());
    EXPECT_EQ(title(1), "my site");
    FrmConnect::unload();
}

// The tabs come back: the kept file holds servers and folders, no password,
// and is the user's alone; at the next start they are offered, unconnected,
// and a tab connects when first shown (its password asked again).
TEST_F(Tabs, KeptTabsAreOfferedAtTheNextStartWithoutPasswords)
{
    TestFtpServer& ftp = sharedServer(FtpServerKind::Pyftpdlib);
    const QString folder = "/upload/kept-" + QString::number(QRandomGenerator::global()->generate());
    ASSERT_TRUE(ftp.makeFolder(folder));
    quickConnect(ftp.host(), ftp.port(), ftp.user(), ftp.password());
    ASSERT_TRUE(window->state().connected());
    ASSERT_TRUE(window->openRemotePath(folder));
    key(Qt::Key_T);  // an unused tab is not kept
    key(Qt::Key_T);
    auto& ssh = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
    ASSERT_TRUE(connectSshd("/upload"));

    window->close();
    QFile file(keptFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << keptFile.toStdString();
    const QByteArray text = file.readAll();
    EXPECT_EQ(QFile::permissions(keptFile),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
        << std::hex << int(QFile::permissions(keptFile));
    EXPECT_FALSE(text.contains(ftp.password().toUtf8())) << text.toStdString();
    EXPECT_FALSE(text.contains("password\"")) << text.toStdString();
    const std::vector<keptabs::Tab> kept = keptabs::read(keptFile);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].request.remoteDir, folder + "/");
    EXPECT_TRUE(kept[0].hadPassword);
    EXPECT_EQ(kept[1].request.server, "sftp://127.0.0.1:" + QString::number(ssh.port()));
    EXPECT_FALSE(kept[1].hadPassword);

    // The next start.
    for (int i = 0; i < window->tabCount(); ++i)
        window->tab(i)->session().closeHandles();
    window.reset();
    window = std::make_unique<frmmain>();
    window->show();
    dialogs.answer(Answer::Yes);
    dialogs.type(ftp.password());
    ASSERT_TRUE(window->offerKeptTabs());
    ASSERT_GE(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith("Open the tabs of the last session again?"));
    ASSERT_EQ(window->tabCount(), 2);
    EXPECT_EQ(title(1), QString(kOff) + " " + address::localLoginName() + "@127.0.0.1");
    // The first tab connects on its first use, asking the password it needs.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->tab(0)->session().connected(); }, 20000))
        << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(window->state().RemoteDir, folder + "/");
    EXPECT_FALSE(window->tab(1)->session().connected());
    EXPECT_EQ(title(0), ftp.user() + "@127.0.0.1");
}

// A site's tab comes back with the password the site manager keeps for it,
// and with Tools > "Reconnect tabs at start" on it connects at once.
TEST_F(Tabs, KeptSiteTabTakesTheSitesPasswordAndCanConnectAtStart)
{
    TestFtpServer& ftp = sharedServer(FtpServerKind::Pyftpdlib);
    FrmConnect& form = FrmConnect::load();
    form.Command2->click();
    form.txtSiteName->setText("kept site");
    form.txtServer->setText(ftp.host());
    form.Check1->setChecked(false);
    form.txtUser->setText(ftp.user());
    form.txtPass->setText(ftp.password());
    form.txtPort->setText(QString::number(ftp.port()));
    form.Check2->setChecked(true);
    form.Command1->click();
    form.Command3->click();
    ASSERT_TRUE(window->state().connected()) << dialogs.texts().join('|').toStdString();
    FrmConnect::unload();
    QAction* atStart = window->menuItem("zReconnectTabs");
    ASSERT_NE(atStart, nullptr);
    EXPECT_FALSE(atStart->isChecked());
    atStart->trigger();
    window->close();
    QFile file(keptFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(ftp.password().toUtf8()));

    window->tab(0)->session().closeHandles();
    window.reset();
    window = std::make_unique<frmmain>();
    window->show();
    EXPECT_TRUE(window->menuItem("zReconnectTabs")->isChecked());
    dialogs.clear();
    dialogs.answer(Answer::Yes);
    ASSERT_TRUE(window->offerKeptTabs());
    EXPECT_TRUE(window->state().connected()) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(dialogs.calls().size(), 1u) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(title(0), "kept site");
}

}  // namespace
