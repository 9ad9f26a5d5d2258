// SFTP as the user meets it in the main window: sftp:// addresses, the
// host-key question and its answers, the log-ins (agent, key file, encrypted
// key, password, keyboard-interactive), the log lines and the padlock, and
// the site manager's SFTP choice.

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QRegularExpression>
#include <QTest>
#include <QRandomGenerator>
#include <QToolButton>
#include <deque>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "connection/address.h"
#include "connection/hostkeys.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "platform/hostkeyquestion.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/truststore.h"
#include "sites/ui/frmconnect.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
#include "support/uihelpers.h"
#include "support/filepanes.h"
#include "transfer/partfile.h"
#include "transfer/transfersettings.h"
#include "transfer/ui/frmprog.h"

namespace {

using Answer = HostKeyQuestion::Answer;

class ScriptedHostKeyQuestion : public HostKeyQuestion {
public:
    ScriptedHostKeyQuestion() { HostKeyQuestion::install(this); }
    ~ScriptedHostKeyQuestion() override { HostKeyQuestion::install(nullptr); }
    // An ask with no answer queued is cancelled.
    Answer ask(const HostKeyView& view) override
    {
        asked.push_back(view);
        if (answers.empty())
            return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void show(const HostKeyView& view) override { shown.push_back(view); }
    std::deque<Answer> answers;
    std::vector<HostKeyView> asked;
    std::vector<HostKeyView> shown;
};

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray someBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

// What a download that ended early leaves: the failure with where it
// ended, in the box, the log and the failed list; the .part kept with what
// arrived and marked; no file under the name.
void expectEndedEarly(const QStringList& texts, const QStringList& lines, const QString& target,
                      const QByteArray& arrived, std::uint64_t size)
{
    const QString ended = QString("The file ended at %1 of %2 bytes").arg(arrived.size()).arg(size);
    const QString name = QFileInfo(target).fileName();
    EXPECT_TRUE(texts.contains(ended + "; what arrived is kept in " + name + ".part.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains(" > Reason: " + ended)) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(" > What arrived is kept in " + target + ".part")) << lines.join('\n').toStdString();
    frmProg* prog = frmProg::loaded();
    ASSERT_NE(prog, nullptr) << "the window closed with a failed file";
    ASSERT_EQ(prog->Failed->topLevelItemCount(), 1);
    EXPECT_EQ(prog->Failed->topLevelItem(0)->text(2), ended);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(fileBytes(target + ".part") == arrived) << QFileInfo(target + ".part").size() << " bytes kept";
    EXPECT_EQ(transfer::PartFile(target).failedReason(), "ended-early");
}

TEST(SftpAddress, SchemeTakesThePortOfSsh)
{
    const struct {
        const char* text;
        const char* host;
        int port;  // 0: none named
        const char* user;
        const char* password;  // nullptr: none
        const char* path;
    } rows[] = {
        {"sftp://example.org", "example.org", 0, "", nullptr, ""},
        {"SFTP://me@example.org:2222/srv/data", "example.org", 2222, "me", nullptr, "/srv/data"},
        {"sftp://me:p%40ss@[::1]:22/", "::1", 22, "me", "p@ss", "/"},
    };
    for (const auto& r : rows) {
        const auto a = address::parseServerAddress(r.text);
        ASSERT_TRUE(a) << r.text;
        EXPECT_TRUE(a->sftp) << r.text;
        EXPECT_FALSE(a->encryption) << r.text;  // no FTP mode for SSH
        EXPECT_EQ(a->host, r.host) << r.text;
        EXPECT_EQ(a->port.value_or(0), r.port) << r.text;
        EXPECT_EQ(a->user, r.user) << r.text;
        EXPECT_EQ(a->password.has_value(), r.password != nullptr) << r.text;
        if (r.password)
            EXPECT_EQ(*a->password, r.password) << r.text;
        EXPECT_EQ(a->path, r.path) << r.text;
    }
    EXPECT_FALSE(address::parseServerAddress("sftp://host:0"));
    EXPECT_FALSE(address::parseServerAddress("ftp://host")->sftp);
    EXPECT_FALSE(address::localLoginName().isEmpty());
}

// The window on a home of its own: the test home's key, a known_hosts that
// knows no server, and the program's trusted keys beside it.
class SftpWindow : public ui::MainWindowTest {
protected:
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(".ssh");
        ASSERT_TRUE(QFile::copy(sshTestHome() + "/.ssh/id_ed25519", home.path() + "/.ssh/id_ed25519"));
        ASSERT_TRUE(QFile::copy(sshTestHome() + "/.ssh/id_ed25519.pub", home.path() + "/.ssh/id_ed25519.pub"));
        QFile known(knownHosts());
        ASSERT_TRUE(known.open(QIODevice::WriteOnly));
        known.close();
        inet::setSshFiles({home.path(), trustedKeys()});
        qunsetenv("SSH_AUTH_SOCK");
    }
    void TearDown() override
    {
        ui::MainWindowTest::TearDown();
        TrustStore::instance().endSession();
        useSshTestHome();
    }
    // The shared sshd, started on first use (its start sets the test home).
    SshdServer& sharedSshd()
    {
        auto& server = static_cast<SshdServer&>(sharedServer(FtpServerKind::Sshd));
        inet::setSshFiles({home.path(), trustedKeys()});
        return server;
    }
    QString knownHosts() const { return home.path() + "/.ssh/known_hosts"; }
    QString trustedKeys() const { return home.path() + "/trusted_known_hosts"; }

    void quickConnect(const QString& address, const QString& user = QStringLiteral("annonymous"),
                      const QString& password = QStringLiteral("guest@zephtra.io"))
    {
        window->txtserver->setText(address);
        window->txtport->setText("21");
        window->txtuser->setText(user);
        window->txtpass->setText(password);
        QTest::mouseClick(window->Command4, Qt::LeftButton);
    }
    QString sshd(const TestFtpServer& s) const { return "sftp://127.0.0.1:" + QString::number(s.port()); }
    QStringList logLines() const
    {
        QStringList out;
        for (const QString& l : window->log().text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << l.mid(l.indexOf(QStringLiteral(" > ")));
        return out;
    }
    QString logText() const { return logLines().join('\n'); }
    bool connected() const { return cs().hConnection != 0; }
    // "Try again" on the failed file: it continues from `from`, its .part,
    // and arrives whole.
    void tryAgainCompletes(const QString& target, const QByteArray& whole, qsizetype from)
    {
        dialogs.clear();
        window->log().clear();
        ASSERT_NE(frmProg::loaded(), nullptr);
        frmProg::loaded()->RetryButton->click();
        ASSERT_TRUE(waitForTransfers(*window));
        EXPECT_TRUE(fileBytes(target) == whole);
        EXPECT_FALSE(QFile::exists(target + ".part"));
        EXPECT_TRUE(logLines().contains(QString(" > Resuming at byte %1 of %2.").arg(from).arg(whole.size())))
            << logText().toStdString();
        EXPECT_EQ(dialogs.texts(), QStringList{"Data transfer completed."});
    }

    QTemporaryDir home;
    ScriptedDialogs dialogs;
    ScriptedHostKeyQuestion question;
};

TEST_F(SftpWindow, TrustedAlwaysIsKeptInTheProgramsOwnFileAndNotAskedAgain)
{
    SshdServer& server = sharedSshd();
    const QString fingerprint = inet::hostkeys::fingerprint(server.hostKeyBlob());
    question.answers = {Answer::TrustAlways};
    quickConnect(sshd(server));
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString() << logText().toStdString();
    ASSERT_EQ(question.asked.size(), 1u);
    const HostKeyView& v = question.asked[0];
    EXPECT_EQ(v.host, "127.0.0.1");
    EXPECT_EQ(v.port, server.port());
    EXPECT_EQ(v.keyType, "ssh-ed25519");
    EXPECT_EQ(v.fingerprint, fingerprint);
    EXPECT_FALSE(v.changed);
    EXPECT_TRUE(hostKeyLines(v).contains("Fingerprint: " + fingerprint));
    EXPECT_EQ(cs().Service, INTERNET_SERVICE_SFTP);
    EXPECT_EQ(cs().ServerPort, server.port());
    // No user named and the default user box: the local login name.
    EXPECT_EQ(cs().UserName, address::localLoginName());

    // The log: secured with the cipher and the key, then how the log-in went.
    const QStringList log = logLines();
    const qsizetype at = log.indexOf(" > Connected to server.");
    ASSERT_GE(at, 0) << logText().toStdString();
    EXPECT_TRUE(QRegularExpression("^ > Connection secured: SSH, [a-z0-9@.-]+, host key ssh-ed25519 "
                                   + QRegularExpression::escape(fingerprint) + "\\.$")
                    .match(log.value(at + 1))
                    .hasMatch())
        << logText().toStdString();
    EXPECT_EQ(log.value(at + 2), " > Logged in with the key " + home.path() + "/.ssh/id_ed25519.");
    EXPECT_TRUE(log.contains(" > Data transfer completed succesfully.")) << logText().toStdString();

    // The padlock shows the key and the cipher.
    EXPECT_FALSE(window->Padlock->isHidden());
    EXPECT_EQ(window->Padlock->text(), "SSH");
    QTest::mouseClick(window->Padlock, Qt::LeftButton);
    ASSERT_EQ(question.shown.size(), 1u);
    EXPECT_EQ(question.shown[0].fingerprint, fingerprint);
    EXPECT_TRUE(question.shown[0].protocol.startsWith("SSH, "));

    // Kept in the program's file; the user's known_hosts is never written.
    EXPECT_TRUE(fileBytes(knownHosts()).isEmpty());
    EXPECT_EQ(inet::hostkeys::lookup(fileBytes(trustedKeys()), "127.0.0.1", server.port(), "ssh-ed25519",
                                     server.hostKeyBlob())
                  .match,
              inet::hostkeys::Match::Known);

    window->zDisconnect();
    EXPECT_TRUE(window->Padlock->isHidden());
    quickConnect(sshd(server));
    EXPECT_TRUE(connected());
    // The program started again: a new window, nothing of this session kept.
    window->zDisconnect();
    window.reset();
    cs() = ConnectionState{};
    window = std::make_unique<frmmain>();
    window->show();
    quickConnect(sshd(server));
    EXPECT_TRUE(connected()) << logText().toStdString();
    EXPECT_EQ(question.asked.size(), 1u);
}

TEST_F(SftpWindow, TrustedForTheSessionIsAskedAgainAfterDisconnect)
{
    TestFtpServer& server = sharedSshd();
    question.answers = {Answer::TrustForSession};
    quickConnect(sshd(server));
    ASSERT_TRUE(connected()) << logText().toStdString();
    quickConnect(sshd(server));  // a connect while connected is the same session
    EXPECT_TRUE(connected());
    EXPECT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(fileBytes(trustedKeys()).isEmpty());

    window->zDisconnect();
    quickConnect(sshd(server));
    EXPECT_EQ(question.asked.size(), 2u);
    EXPECT_FALSE(connected());
}

// Sessions the server ends (a restart, an idle limit) are mended over SFTP
// as over FTP: the next click connects again with the key accepted before,
// in the folder shown, without asking again.
TEST_F(SftpWindow, LostSessionIsMendedAtTheNextRequest)
{
    SshdServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(server.makeFolder("/upload/mend") && server.putFile("/upload/mend/a.txt", "a"));
    question.answers = {Answer::TrustForSession};
    quickConnect(sshd(server));
    ASSERT_TRUE(connected()) << logText().toStdString();
    ASSERT_TRUE(window->openRemotePath("/upload"));
    const HINTERNET first = cs().hConnection;
    const size_t asked = question.asked.size();

    server.dropSessions();
    QTest::qWait(300);
    window->log().clear();
    ASSERT_TRUE(window->openRemotePath("/upload/mend")) << dialogs.texts().join(" | ").toStdString();

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(logText().contains("Connection lost, connected again")) << logText().toStdString();
    EXPECT_EQ(question.asked.size(), asked);
    EXPECT_NE(cs().hConnection, first);
    ASSERT_EQ(window->ListView2->topLevelItemCount(), 1);
    EXPECT_EQ(window->ListView2->topLevelItem(0)->text(0), "a.txt");
}

// sshd's file cut short while it downloads (slowed by the speed limit): the
// file fails at the end sshd gives; restored, "Try again" completes it from
// its .part.
TEST_F(SftpWindow, AFileCutOnTheServerMidDownloadFailsAndTryAgainCompletesItOnceRestored)
{
    SshdServer& server = sharedSshd();
    const QString folder = server.writableRemote() + "/cutshort";
    const QString there = server.writableLocal() + "/cutshort/big.bin";
    const QByteArray whole = someBytes(32 << 20);
    ASSERT_TRUE(server.makeFolder(folder) && server.putFile(folder + "/big.bin", whole));
    const QDateTime time = QFileInfo(there).lastModified();
    question.answers = {Answer::TrustForSession};
    quickConnect(sshd(server));
    ASSERT_TRUE(connected()) << logText().toStdString();
    ASSERT_TRUE(window->openRemotePath(folder));
    panes::select(window->ListView2, {"big.bin"});
    const TransferSettings before = TransferSettings::current();
    TransferSettings slow = before;
    slow.downloadKib = 8192;
    slow.apply();
    window->log().clear();
    window->zRemDown();
    // Cut once a MiB has arrived: what is asked ahead (at most 16 MiB in
    // flight, half a MiB on its way to the disk) stays short of the cut, so
    // the file ends exactly there.
    const QString target = cs().LocalDir + "big.bin";
    QDeadlineTimer limit(20000);
    while (QFileInfo(target + ".part").size() < (1 << 20) && !limit.hasExpired())
        QTest::qWait(5);
    {
        QFile f(there);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(20 << 20));
    }
    const bool ended = waitForTransfers(*window);
    before.apply();
    ASSERT_TRUE(ended);
    expectEndedEarly(dialogs.texts(), logLines(), target, whole.left(20 << 20), whole.size());

    {
        QFile f(there);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(whole) == whole.size());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    tryAgainCompletes(target, whole, 20 << 20);
}

TEST_F(SftpWindow, PassiveModeIsOfferedForFtpAlone)
{
    QAction* passive = window->menuItem("zPassive");
    ASSERT_NE(passive, nullptr);
    EXPECT_TRUE(passive->isEnabled());
    TestFtpServer& server = sharedSshd();
    question.answers = {Answer::TrustForSession};
    quickConnect(sshd(server));
    ASSERT_TRUE(connected()) << logText().toStdString();
    EXPECT_FALSE(passive->isEnabled());
    EXPECT_TRUE(window->menuItem("chmod")->isEnabled());
    window->zDisconnect();
    EXPECT_TRUE(passive->isEnabled());
    EXPECT_FALSE(window->menuItem("chmod")->isEnabled());

    // Straight from SFTP to FTP: back at once.
    question.answers = {Answer::TrustForSession};  // asked again after Disconnect
    quickConnect(sshd(server));
    ASSERT_TRUE(connected());
    EXPECT_FALSE(passive->isEnabled());
    TestFtpServer& ftp = sharedServer(FtpServerKind::Pyftpdlib);
    window->txtserver->setText(ftp.host());
    window->txtport->setText(QString::number(ftp.port()));
    window->txtuser->setText(ftp.user());
    window->txtpass->setText(ftp.password());
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(cs().Service, INTERNET_SERVICE_FTP);
    EXPECT_TRUE(passive->isEnabled());
    EXPECT_TRUE(window->menuItem("chmod")->isEnabled());
}

TEST_F(SftpWindow, CancelledKeyAuthenticatesNothing)
{
    SshdServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    inet::setSshFiles({home.path(), trustedKeys()});
    quickConnect(sshd(server));
    EXPECT_FALSE(connected());
    ASSERT_EQ(question.asked.size(), 1u);
    EXPECT_TRUE(window->TView1->topLevelItemCount() == 0);
    EXPECT_TRUE(logLines().contains(" > Connection to server failed.")) << logText().toStdString();
    // The key exchange happened; no log-in request reached the server.
    QTest::qWait(200);
    const QString said = server.log();
    EXPECT_TRUE(said.contains("KEX") || said.contains("kex")) << said.toStdString();
    EXPECT_FALSE(said.contains("userauth-request")) << said.toStdString();
}

TEST_F(SftpWindow, ChangedKeyWarnsWithTheKeptFingerprintAndCancelIsItsDefault)
{
    TestFtpServer& server = sharedSshd();
    const QByteArray other = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + QByteArray(32, 'o');
    ASSERT_TRUE(inet::hostkeys::keep(trustedKeys(), "127.0.0.1", server.port(), other));
    quickConnect(sshd(server));
    EXPECT_FALSE(connected());
    ASSERT_EQ(question.asked.size(), 1u);
    const HostKeyView& v = question.asked[0];
    EXPECT_TRUE(v.changed);
    EXPECT_EQ(v.keptFingerprint, inet::hostkeys::fingerprint(other));
    EXPECT_EQ(defaultHostKeyAnswer(v), Answer::Cancel);
    EXPECT_EQ(defaultHostKeyAnswer(HostKeyView{}), Answer::TrustAlways);
    EXPECT_TRUE(hostKeyHeading(v, true).contains("intercepting")) << hostKeyHeading(v, true).toStdString();
    EXPECT_TRUE(hostKeyLines(v).contains("Fingerprint kept before: " + inet::hostkeys::fingerprint(other)));

    // Trusting the new key for good replaces nothing of the user's files.
    question.answers = {Answer::TrustAlways};
    quickConnect(sshd(server));
    EXPECT_TRUE(connected()) << logText().toStdString();
    EXPECT_TRUE(fileBytes(knownHosts()).isEmpty());
}

// Log-ins against the scripted servers, whose keys the test home knows.
class SftpLogins : public SftpWindow {
protected:
    void SetUp() override
    {
        SftpWindow::SetUp();
        useSshTestHome();
    }
};

TEST_F(SftpLogins, PasswordAndKeyboardInteractiveFromTheWindow)
{
    const struct {
        const char* mode;
        QStringList typed;     // answers given to the boxes
        int boxes;             // input boxes asked
        const char* way;       // " > Logged in with ..."
        const char* noted;     // what the script noted
    } rows[] = {
        {"password", {}, 0, "the password", "password for tester"},
        {"kbdint", {}, 0, "keyboard-interactive", "answers secret"},
        {"kbdint-otp", {"secret", "123456"}, 2, "keyboard-interactive", "answers secret,123456"},
    };
    for (const auto& r : rows) {
        ScriptedSshServer server(r.mode);
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        dialogs.clear();
        for (const QString& t : r.typed)
            dialogs.type(t);
        quickConnect("sftp://127.0.0.1:" + QString::number(server.port()), "tester", "secret");
        ASSERT_TRUE(connected()) << r.mode << ": " << logText().toStdString();
        EXPECT_TRUE(logLines().contains(QString(" > Logged in with ") + r.way + ".")) << r.mode << logText().toStdString();
        int asked = 0;
        for (const auto& c : dialogs.calls())
            asked += c.kind == ScriptedDialogs::Call::Input;
        EXPECT_EQ(asked, r.boxes) << r.mode;
        if (r.boxes == 2) {
            EXPECT_TRUE(dialogs.calls()[0].text.endsWith("Password: ")) << dialogs.calls()[0].text.toStdString();
            EXPECT_TRUE(dialogs.calls()[1].text.endsWith("Verification code: "));
        }
        EXPECT_TRUE(server.log().contains(r.noted)) << r.mode << server.log().toStdString();
        window->zDisconnect();
    }
}

// The server sends its end of file at 300,000 of 1 MiB: the file fails, the
// next one arrives, and once the server's file is whole again "Try again"
// completes it from its .part.
TEST_F(SftpLogins, AFileThatEndsBeforeItsSizeFailsAndTryAgainCompletesItFromItsPart)
{
    ScriptedSshServer server("faults");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray whole = someBytes(1024 * 1024), other = someBytes(5000);
    ASSERT_TRUE(server.putFile("/cut.bin", whole) && server.putFile("/cut.bin.cut", "") &&
                server.putFile("/other.bin", other));
    quickConnect("sftp://127.0.0.1:" + QString::number(server.port()), "tester", "secret");
    ASSERT_TRUE(connected()) << logText().toStdString();
    ASSERT_TRUE(window->openRemotePath("/"));
    panes::select(window->ListView2, {"cut.bin", "other.bin"});
    window->log().clear();
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));
    const QString target = cs().LocalDir + "cut.bin";
    expectEndedEarly(dialogs.texts(), logLines(), target, whole.left(300000), whole.size());
    EXPECT_TRUE(fileBytes(cs().LocalDir + "other.bin") == other);

    ASSERT_TRUE(QFile::remove(server.root() + "/cut.bin.cut"));
    tryAgainCompletes(target, whole, 300000);
}

TEST_F(SftpLogins, AFailedLogInSaysWhatWasTriedAndTheAnonymousPasswordIsNeverSent)
{
    ScriptedSshServer server("password");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    quickConnect("sftp://127.0.0.1:" + QString::number(server.port()));
    EXPECT_FALSE(connected());
    // The local login name was sent, and no password: the box held the anonymous one.
    EXPECT_TRUE(server.log().contains("auth begins for " + address::localLoginName())) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains("password for")) << server.log().toStdString();
    const QString reason = logLines().filter(" > Reason: ").value(0);
    EXPECT_TRUE(reason.contains("the password: none given")) << logText().toStdString();

    quickConnect("sftp://tester@127.0.0.1:" + QString::number(server.port()), "annonymous", "wrong");
    EXPECT_FALSE(connected());
    EXPECT_TRUE(logLines().filter(" > Reason: ").value(0).contains("the password: refused")) << logText().toStdString();
}

// A key of an ssh-agent started by the test, and no key files at all.
TEST_F(SftpWindow, KeyOfTheAgentLogsIn)
{
    QFile::remove(home.path() + "/.ssh/id_ed25519");
    QFile::remove(home.path() + "/.ssh/id_ed25519.pub");
    const QString key = home.path() + "/agent_key";
    ASSERT_TRUE(makeKeyFile(key));
    SshdServer server;
    server.allowKey(publicKeyLine(key));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    inet::setSshFiles({home.path(), trustedKeys()});
    const QString socket = home.path() + "/agent.sock";
    QProcess agent;
    agent.start("ssh-agent", {"-D", "-a", socket});
    ASSERT_TRUE(agent.waitForStarted(5000));
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QTest::qWait(20);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSH_AUTH_SOCK", socket);
    QProcess add;
    add.setProcessEnvironment(env);
    add.start("ssh-add", {key});
    ASSERT_TRUE(add.waitForFinished(5000));
    ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    qputenv("SSH_AUTH_SOCK", socket.toLocal8Bit());

    question.answers = {Answer::TrustForSession};
    quickConnect(sshd(server));
    EXPECT_TRUE(connected()) << logText().toStdString();
    EXPECT_TRUE(logLines().contains(" > Logged in with a key of the agent.")) << logText().toStdString();
    qunsetenv("SSH_AUTH_SOCK");
    agent.kill();
    agent.waitForFinished(2000);
}

// A profile naming an encrypted key file: the passphrase asked in a hidden
// box, once for the session; the profile's folders opened after the log-in.
TEST_F(SftpWindow, ProfileKeyFileWithItsPassphraseAndItsFolders)
{
    const QString key = home.path() + "/locked";
    ASSERT_TRUE(makeKeyFile(key, "open sesame"));
    SshdServer server;
    server.allowKey(publicKeyLine(key));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    inet::setSshFiles({home.path(), trustedKeys()});
    ASSERT_TRUE(QDir().mkpath(server.writableLocal() + "/deep"));
    QTemporaryDir local;
    question.answers = {Answer::TrustForSession};

    FrmConnect& form = FrmConnect::load();
    form.txtSiteName->setText("ssh site");
    form.txtServer->setText("127.0.0.1");
    form.optSftp->click();
    form.txtPort->setText(QString::number(server.port()));
    form.txtUser->setText("root");
    form.txtPass->clear();
    form.txtKeyFile->setText(key);
    form.txtRemoteDir->setText("/upload/deep");
    form.txtLocalDir->setText(local.path());
    dialogs.type("wrong");
    dialogs.type("open sesame");
    form.Command3->click();
    ASSERT_TRUE(connected()) << logText().toStdString() << dialogs.texts().join('|').toStdString();
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains(key));
    EXPECT_TRUE(dialogs.calls()[1].text.startsWith("The passphrase was not right."));
    EXPECT_TRUE(logLines().contains(" > Logged in with the key " + key + ".")) << logText().toStdString();
    EXPECT_EQ(cs().RemoteDir, "/upload/deep/");
    EXPECT_EQ(cs().LocalDir, QDir(local.path()).canonicalPath() + "/");
    // The key file alone was offered: the test home's default key was not.
    EXPECT_EQ(server.log().count("Accepted publickey"), 1);

    // Connecting again in the session asks nothing.
    form.Command3->click();
    EXPECT_TRUE(connected());
    EXPECT_EQ(dialogs.calls().size(), 2u);
    FrmConnect::unload();
}

TEST(SftpSiteManager, SftpMovesThePortDisablesFtpChoicesAndIsKeptInTheProfile)
{
    QTemporaryDir dir;
    FrmConnect::setProfileFolder(dir.path());
    FrmConnect::setKeyFile(dir.path() + "/key");
    FrmConnect& f = FrmConnect::load();
    const struct {
        const char* before;
        const char* after;
    } ports[] = {{"21", "22"}, {"990", "22"}, {"2222", "2222"}};
    for (const auto& p : ports) {
        f.Option6->click();
        f.txtPort->setText(p.before);
        f.optSftp->click();
        EXPECT_EQ(f.txtPort->text(), p.after) << p.before;
    }
    EXPECT_FALSE(f.cboEncryption->isEnabled());
    EXPECT_FALSE(f.Option3->isEnabled());
    EXPECT_FALSE(f.Option2->isEnabled());
    EXPECT_TRUE(f.Option1->isChecked());
    EXPECT_TRUE(f.txtKeyFile->isEnabled());
    EXPECT_TRUE(f.cmdKeyFile->isEnabled());
    f.txtPort->setText("22");
    f.Option6->click();
    EXPECT_EQ(f.txtPort->text(), "21");
    EXPECT_TRUE(f.cboEncryption->isEnabled());
    EXPECT_FALSE(f.txtKeyFile->isEnabled());

    // Saved with the new keys, loaded back.
    ScriptedDialogs dialogs;
    f.optSftp->click();
    f.txtSiteName->setText("box");
    f.txtServer->setText("nas.local");
    f.txtKeyFile->setText("/home/me/.ssh/id_work");
    f.txtLocalDir->setText("/tmp/in");
    f.txtRemoteDir->setText("/srv/out");
    f.Command1->click();
    const QByteArray text = fileBytes(dir.path() + "/box.ftp");
    for (const char* line : {"protocol=sftp", "keyfile=/home/me/.ssh/id_work", "localdir=/tmp/in", "remotedir=/srv/out"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    f.Command2->click();
    EXPECT_FALSE(f.sftp());
    f.LoadProfileTree();
    f.TView1->setCurrentItem(f.TView1->topLevelItem(0)->child(0));
    emit f.TView1->itemClicked(f.TView1->topLevelItem(0)->child(0), 0);
    EXPECT_TRUE(f.sftp());
    EXPECT_EQ(f.txtPort->text(), "22");
    EXPECT_EQ(f.txtKeyFile->text(), "/home/me/.ssh/id_work");
    EXPECT_EQ(f.txtRemoteDir->text(), "/srv/out");
    FrmConnect::unload();

    // A file written before these keys loads as FTP and saves without them.
    const QByteArray old = "[PROFIL]\r\nsname=old\r\nadresa=ftp.example.org\r\nID=annonymous\r\npass=\r\nport=21\r\n";
    QFile o(dir.path() + "/old.ftp");
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.write(old);
    o.close();
    const profiles::Profile p = profiles::load(dir.path(), "old.ftp", PasswordVault(dir.path() + "/key"));
    EXPECT_FALSE(p.sftp);
    EXPECT_TRUE(p.keyFile.isEmpty() && p.localDir.isEmpty() && p.remoteDir.isEmpty());
    ASSERT_TRUE(profiles::save(dir.path(), p, false, PasswordVault(dir.path() + "/key")).ok());
    EXPECT_EQ(fileBytes(dir.path() + "/old.ftp"), old);
    FrmConnect::setProfileFolder({});
    FrmConnect::setKeyFile({});
}

}  // namespace
