// The connect over TLS as the user meets it: the trust window's answers, a
// changed certificate, the log lines and the padlock, addresses with a
// scheme in the server box, and the site manager's Encryption choice.

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "platform/userfolders.h"
#include "app/ui/pathbar.h"
#include "connection/security.h"
#include "connection/state.h"
#include "platform/certificatequestion.h"
#include "sites/ui/frmconnect.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/truststore.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

using Answer = CertificateQuestion::Answer;

class ScriptedCertificateQuestion : public CertificateQuestion {
public:
    ScriptedCertificateQuestion() { CertificateQuestion::install(this); }
    ~ScriptedCertificateQuestion() override { CertificateQuestion::install(nullptr); }
    // An ask with no answer queued is cancelled.
    Answer ask(const CertificateView& view) override
    {
        asked.push_back(view);
        if (answers.empty())
            return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void show(const CertificateView& view) override { shown.push_back(view); }
    std::deque<Answer> answers;
    std::vector<CertificateView> asked;
    std::vector<CertificateView> shown;
};

QByteArray digestOf(const TestFtpServer& server)
{
    QFile f(server.certificateFile());
    f.open(QIODevice::ReadOnly);
    return inet::certificateDigest(QSslCertificate(f.readAll(), QSsl::Pem));
}

// One vsftpd of each TLS kind for the whole program.
TestFtpServer& tlsServer(TestFtpServer::Tls kind)
{
    static std::map<TestFtpServer::Tls, std::unique_ptr<VsftpdServer>> servers;
    auto& s = servers[kind];
    if (!s) {
        s = std::make_unique<VsftpdServer>();
        if (!s->useTls(kind) || !s->start())
            ADD_FAILURE() << s->error().toStdString();
    }
    return *s;
}

class TlsConnect : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        server = &tlsServer(TestFtpServer::Tls::Explicit);
        ASSERT_NE(server->port(), 0);
    }
    void quickConnect(const QString& address, quint16 port, const QString& user = QStringLiteral("anonymous"),
                      const QString& password = {})
    {
        window->txtserver->setText(address);
        window->txtport->setText(QString::number(port));
        window->txtuser->setText(user);
        window->txtpass->setText(password);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }
    void quickConnect() { quickConnect(server->host(), server->port()); }
    QStringList logLines() const
    {
        QStringList out;
        for (const QString& l : window->log().text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << l.mid(l.indexOf(QStringLiteral(" > ")));
        return out;
    }
    bool connected() const { return currentState().hConnection != 0; }

    TestFtpServer* server = nullptr;
    ScriptedDialogs dialogs;
    ScriptedCertificateQuestion question;
};

TEST_F(TlsConnect, TrustedAlwaysIsKeptAndNotAskedAgain)
{
    question.answers = {Answer::TrustAlways};
    quickConnect();
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    ASSERT_EQ(question.asked.size(), 1u);
    const CertificateView& v = question.asked[0];
    EXPECT_EQ(v.host, "127.0.0.1");
    EXPECT_EQ(v.port, server->port());
    EXPECT_FALSE(v.changed);
    EXPECT_FALSE(v.reasons.isEmpty());
    ASSERT_FALSE(v.chain.isEmpty());
    EXPECT_EQ(inet::certificateDigest(v.chain.front()), digestOf(*server));
    const QStringList lines = certificateLines(v);
    EXPECT_TRUE(lines.contains("SHA-256 fingerprint: " + inet::fingerprintText(digestOf(*server))))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression("^(Subject|Issuer): CN=127.0.0.1$")).size() == 2)
        << lines.join('\n').toStdString();

    // The log names the protocol and cipher right after the connect; the padlock shows.
    const QStringList log = logLines();
    const qsizetype at = log.indexOf(" > Connected to server.");
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression("^ > Connection secured: TLS 1\\.[23], \\S+\\.$").match(log.value(at + 1)).hasMatch())
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(" > Data transfer completed succesfully.")) << log.join('\n').toStdString();
    EXPECT_FALSE(window->Padlock->isHidden());
    EXPECT_FALSE(window->Padlock->icon().isNull());  // also where the icon theme has no padlock
    QTest::mouseClick(window->Padlock, Qt::LeftButton);
    ASSERT_EQ(question.shown.size(), 1u);
    EXPECT_EQ(inet::certificateDigest(question.shown[0].chain.value(0)), digestOf(*server));

    window->zDisconnect();
    EXPECT_TRUE(window->Padlock->isHidden());
    quickConnect();
    EXPECT_TRUE(connected());
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_EQ(TrustStore::instance().kept("127.0.0.1", server->port()), digestOf(*server));
}

TEST_F(TlsConnect, TrustedForTheSessionLastsUntilDisconnect)
{
    question.answers = {Answer::TrustForSession};
    quickConnect();
    ASSERT_TRUE(connected());
    quickConnect();  // a connect while connected is the same session
    EXPECT_TRUE(connected());
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(TrustStore::instance().kept("127.0.0.1", server->port()).isEmpty());

    window->zDisconnect();
    quickConnect();
    EXPECT_EQ(question.asked.size(), 2u);
    EXPECT_FALSE(connected());
}

// Files move on a transfer connection of their own, secured like the main
// one: a certificate trusted for the session is trusted there too, without a
// second question, and its data connections resume its TLS session.
TEST_F(TlsConnect, TransferConnectionIsSecuredAndTrustsTheSessionsCertificate)
{
    ASSERT_TRUE(server->putFile("/upload/tls-queue/one.bin", QByteArray(300000, 'x')));
    question.answers = {Answer::TrustForSession};
    quickConnect();
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    ASSERT_TRUE(window->openRemotePath("/upload/tls-queue"));
    ui::itemNamed(window->ListView2, "one.bin")->setSelected(true);
    window->ListView2->setCurrentItem(ui::itemNamed(window->ListView2, "one.bin"));
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    EXPECT_EQ(readLocal(currentState().LocalDir + "one.bin"), QByteArray(300000, 'x'));
    EXPECT_EQ(question.asked.size(), 1u);
    const QStringList log = logLines();
    EXPECT_EQ(log.filter(QRegularExpression("^ > Transfer connection ready, secured: TLS 1\\.[23], \\S+\\.$")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(dialogs.texts().last(), "Data transfer completed.");
}

TEST_F(TlsConnect, CancelEndsTheConnectBeforeTheLogIn)
{
    const QString before = server->protocolLog();
    quickConnect();
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(window->Padlock->isHidden());
    EXPECT_TRUE(dialogs.lastText().startsWith("Connection to server failed")) << dialogs.lastText().toStdString();
    const QStringList log = logLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3, 2),
              QStringList({" > Connection to server failed.", " > The server's certificate was not accepted."}));
    // The engine's cause follows, with the checks that failed.
    EXPECT_TRUE(log.back().startsWith(" > Reason: The server's certificate is not trusted: ")) << log.back().toStdString();
    const QString after = server->protocolLog().mid(before.size());
    EXPECT_TRUE(after.contains("AUTH TLS")) << after.toStdString();
    EXPECT_FALSE(after.contains("\"USER")) << after.toStdString();
}

// A connect to another server whose certificate is not trusted: nothing of
// the server before stays on show, and the box gives the reason.
TEST_F(TlsConnect, CancelledTrustLeavesNothingOfTheServerBefore)
{
    PyftpdlibServer plain;
    ASSERT_TRUE(plain.start() && plain.putFile("/shown.txt", "x")) << plain.error().toStdString();
    quickConnect(plain.host(), plain.port(), plain.user(), plain.password());
    ASSERT_TRUE(connected());
    ASSERT_EQ(window->ListView2->topLevelItemCount(), 1);
    ASSERT_FALSE(window->Label3->text().isEmpty());

    dialogs.clear();
    quickConnect();
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_FALSE(connected());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const QString text = dialogs.calls()[0].text;
    EXPECT_TRUE(text.startsWith("Connection to server failed\n\nThe server's certificate was not accepted.\n"
                                "The server's certificate is not trusted: "))
        << text.toStdString();
    EXPECT_EQ(window->TView1->topLevelItemCount(), 0);
    EXPECT_EQ(window->ListView2->topLevelItemCount(), 0);
    EXPECT_TRUE(window->Label3->text().isEmpty()) << window->Label3->text().toStdString();
    EXPECT_TRUE(window->RemoteBar->shown().isEmpty()) << window->RemoteBar->shown().toStdString();
}

TEST_F(TlsConnect, AnotherKeptCertificateIsShownAsChanged)
{
    ASSERT_TRUE(TrustStore::instance().keep("127.0.0.1", server->port(), QByteArray(32, '\x5a')));
    question.answers = {Answer::TrustAlways};
    quickConnect();
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(question.asked[0].changed);
    EXPECT_TRUE(certificateLines(question.asked[0]).value(0).startsWith("Warning: the server's certificate has changed"));
    EXPECT_TRUE(connected());
    EXPECT_EQ(TrustStore::instance().kept("127.0.0.1", server->port()), digestOf(*server));
}

// A line of the trusted-certificates file whose tail past 4,095 bytes names
// this server is one long line, not a trust for it: the certificate is asked
// about, and the skipped line is named in the log.
TEST_F(TlsConnect, LongLineOfTheTrustFileTrustsNothingAndIsLogged)
{
    const QString file = TrustStore::instance().file();
    const QByteArray tail = "127.0.0.1 " + QByteArray::number(server->port()) + ' '
                            + digestOf(*server).toHex(':').toUpper();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("::1%" + QByteArray(4090, 'a') + ' ' + tail + '\n');
    }
    quickConnect();  // the question is cancelled
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_FALSE(connected());
    const QStringList log = logLines();
    const QString skipped = QStringLiteral(" > Line 1 of %1 is %2 bytes long; it was skipped.")
                                .arg(file)
                                .arg(4095 + tail.size());
    EXPECT_TRUE(log.contains(skipped)) << skipped.toStdString() << "\n" << log.join('\n').toStdString();
}

// The default mode on a server that secures the log-in but refuses PROT P:
// connected, with a line saying the data go in clear, and the listing comes.
TEST_F(TlsConnect, RefusedProtIsLoggedAndTheDataGoInClear)
{
    PyftpdlibServer refusing;
    refusing.refuseDataProtection(true);
    ASSERT_TRUE(refusing.useTls(TestFtpServer::Tls::Explicit)) << refusing.error().toStdString();
    ASSERT_TRUE(refusing.start()) << refusing.error().toStdString();
    ASSERT_TRUE(refusing.putFile("/seen.txt", "x"));
    question.answers = {Answer::TrustForSession};
    quickConnect(refusing.host(), refusing.port(), refusing.user(), refusing.password());
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    const QStringList log = logLines();
    const qsizetype at = log.indexOf(" > Connected to server.");
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    EXPECT_TRUE(log.value(at + 1).startsWith(" > Connection secured: TLS 1.")) << log.join('\n').toStdString();
    EXPECT_EQ(log.value(at + 2), " > The server refused encrypted data connections: listings and files travel "
                                 "unencrypted.") << log.join('\n').toStdString();
    EXPECT_TRUE(log.mid(at).contains(" > Data transfer completed succesfully.")) << log.join('\n').toStdString();
    EXPECT_FALSE(window->ListView2->findItems("seen.txt", Qt::MatchExactly).isEmpty());
    EXPECT_FALSE(window->Padlock->isHidden());  // the log-in itself is encrypted
}

TEST_F(TlsConnect, ServerBoxTakesAddressesWithTheirMode)
{
    // ftps:// is implicit TLS on the named port.
    TestFtpServer& implicit = tlsServer(TestFtpServer::Tls::Implicit);
    question.answers = {Answer::TrustForSession};
    quickConnect(QStringLiteral("ftps://127.0.0.1:%1").arg(implicit.port()), 21);
    EXPECT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(currentState().ServerName, "127.0.0.1");
    EXPECT_EQ(currentState().Encryption, address::Encryption::Implicit);
    EXPECT_TRUE(logLines().filter(QRegularExpression("^ > Connection secured: ")).size() == 1);

    // ftpes:// demands TLS: a server without it ends the connect, with why.
    TestFtpServer& plain = sharedServer(FtpServerKind::Pyftpdlib);
    quickConnect(QStringLiteral("ftpes://127.0.0.1:%1").arg(plain.port()), 21);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(dialogs.lastText().contains("does not offer FTP over TLS")) << dialogs.lastText().toStdString();

    // The scheme does not make a bad host good.
    dialogs.clear();
    quickConnect(QStringLiteral("ftp://bad host"), 21);
    EXPECT_EQ(dialogs.lastText(), "Wrong adress!");
}

// An address without a user keeps the user and password typed in their
// boxes; only an empty user box logs in anonymously.
TEST_F(TlsConnect, AddressWithoutAUserLogsInAsTheTypedUser)
{
    PyftpdlibServer named;  // knows its one user, no anonymous log-in
    ASSERT_TRUE(named.useTls(TestFtpServer::Tls::Explicit)) << named.error().toStdString();
    ASSERT_TRUE(named.start()) << named.error().toStdString();
    ASSERT_TRUE(named.putFile("/mine.txt", "x"));
    question.answers = {Answer::TrustForSession, Answer::TrustForSession};
    quickConnect(QStringLiteral("ftpes://127.0.0.1:%1").arg(named.port()), 21, named.user(), named.password());
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(currentState().UserName, named.user());
    EXPECT_EQ(currentState().Encryption, address::Encryption::ExplicitRequired);
    EXPECT_EQ(window->txtuser->text(), named.user());
    EXPECT_EQ(window->txtpass->text(), named.password());
    EXPECT_EQ(window->Label8->text(), named.user());
    EXPECT_FALSE(window->ListView2->findItems("mine.txt", Qt::MatchExactly).isEmpty());

    // The same kind of address with the user box empty: anonymous.
    quickConnect(QStringLiteral("ftpes://127.0.0.1:%1").arg(server->port()), 21, QString(), QStringLiteral("typed"));
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(currentState().UserName, "anonymous");
    EXPECT_EQ(window->txtuser->text(), "anonymous");
}

// ---- the site manager's choice ----

TEST(SiteManagerEncryption, ImplicitMovesThePortAndTheChoiceIsStoredInTheProfile)
{
    QTemporaryDir root;
    ScriptedDialogs dialogs;
    userfolders::setProfileFolder(root.path());
    userfolders::setKeyFile(root.filePath("profile-key"));
    FrmConnect& form = FrmConnect::load();
    ASSERT_EQ(form.encryption(), address::Encryption::ExplicitIfAvailable);
    // Each choice reads in full in the closed box.
    form.show();
    QApplication::processEvents();
    for (int i = 0; i < form.cboEncryption->count(); ++i) {
        QStyleOptionComboBox option;
        option.initFrom(form.cboEncryption);
        const QRect text = form.cboEncryption->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                       QStyle::SC_ComboBoxEditField, form.cboEncryption);
        EXPECT_LE(form.cboEncryption->fontMetrics().horizontalAdvance(form.cboEncryption->itemText(i)), text.width())
            << form.cboEncryption->itemText(i).toStdString();
    }

    const struct {
        address::Encryption mode;
        const char* portBefore;
        const char* portAfter;
    } cases[] = {
        {address::Encryption::Implicit, "21", "990"},
        {address::Encryption::ExplicitRequired, "990", "21"},
        {address::Encryption::Implicit, "2121", "2121"},
        {address::Encryption::PlainOnly, "2121", "2121"},
    };
    for (const auto& c : cases) {
        form.txtPort->setText(c.portBefore);
        form.cboEncryption->setCurrentIndex(form.cboEncryption->findData(int(c.mode)));
        EXPECT_EQ(form.txtPort->text(), c.portAfter) << int(c.mode);
    }

    // Saved and loaded again; a file written without the key loads the default.
    form.txtSiteName->setText("secure");
    form.txtServer->setText("ftp.example.org");
    form.setEncryption(address::Encryption::Implicit);
    form.Command1_Click();
    const PasswordVault vault(root.filePath("profile-key"));
    EXPECT_EQ(profiles::load(root.path(), "secure.ftp", vault).encryption, address::Encryption::Implicit);
    QFile old(root.filePath("old.ftp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[PROFIL]\r\nsname=old\r\nadresa=ftp.example.org\r\nport=21\r\n");
    old.close();
    EXPECT_EQ(profiles::load(root.path(), "old.ftp", vault).encryption, address::Encryption::ExplicitIfAvailable);

    FrmConnect::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    userfolders::setProfileFolder({});
    userfolders::setKeyFile({});
}

}  // namespace
