// SFTP as the user meets it in the main window: sftp:// addresses, the
// host-key question and its answers, the log-ins (agent, key file, encrypted
// key, password, keyboard-interactive), the log lines and the padlock, and
// the site manager's SFTP choice.

#include <QAction>
#include <QCheckBox>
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
#include "platform/userfolders.h"
#include "connection/address.h"
#include "connection/hostkeys.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "platform/hostkeyquestion.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"
#include "support/memorystore.h"
#include "sites/truststore.h"
#include "sites/ui/frmconnect.h"
#include "transfer/transferservice.h"
#include "support/filemoves.h"
#include "support/servicesettings.h"
#include "support/filepanes.h"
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

// Registers itself as the question the program asks for as long as the object lives. Answers
// queued by a test are taken from the front, one per question, so a test that expects a single
// question queues a single answer, and a second question then fails the connect.
class ScriptedHostKeyQuestion : public HostKeyQuestion {
public:
    // What is registered is the object's own address, so it has to stay alive through every
    // connect of the test. The destructor puts back null, not an earlier question.
    ScriptedHostKeyQuestion() { HostKeyQuestion::install(this); }
    ~ScriptedHostKeyQuestion() override { HostKeyQuestion::install(nullptr); }
    // An ask with no answer queued is cancelled.
    Answer ask(const HostKeyView& view) override
    {
        // Recorded before the queue is looked at, so a question that ends in Cancel is counted
        // too.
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

// A file that can't be opened gives the same empty result as an empty one. The isEmpty() checks on
// the trusted keys therefore also pass when that file was never created.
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
    // In the third row the brackets of [::1] are dropped, p%40ss is decoded to p@ss, and the path
    // "/" stays distinct from the empty path of the first row. The second row shows that the
    // scheme is matched without regard to case.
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
        // Has to be the stopping kind of check, because the lines below dereference the optional.
        ASSERT_TRUE(a) << r.text;
        EXPECT_TRUE(a->sftp) << r.text;
        EXPECT_FALSE(a->encryption) << r.text;  // no FTP mode for SSH
        EXPECT_EQ(a->host, r.host) << r.text;
        // Zero can stand for "none named" because an address with port 0 is refused, as checked
        // after the loop, so no parsed port can be mistaken for it.
        EXPECT_EQ(a->port.value_or(0), r.port) << r.text;
        EXPECT_EQ(a->user, r.user) << r.text;
        // Presence is compared apart from the text, so a password that was left out can't pass as
        // an empty one.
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
    // The base fixture comes first, then the private home is filled, and last the SSH code is
    // pointed at it. A failed ASSERT in here keeps the test body from running on a half-built
    // home.
    void SetUp() override
    {
        ui::MainWindowTest::SetUp();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(".ssh");
        ASSERT_TRUE(QFile::copy(sshTestHome() + "/.ssh/id_ed25519", home.path() + "/.ssh/id_ed25519"));
        ASSERT_TRUE(QFile::copy(sshTestHome() + "/.ssh/id_ed25519.pub", home.path() + "/.ssh/id_ed25519.pub"));
        // Opening for writing creates the file with no bytes in it. Tests later read it back as
        // empty to show that a connect wrote nothing there.
        QFile known(knownHosts());
        ASSERT_TRUE(known.open(QIODevice::WriteOnly));
        known.close();
        inet::setSshFiles({home.path(), trustedKeys()});
        // An agent inherited from the desktop could offer its own keys, and the log-in would then
        // not depend on the key file copied above. The agent test sets the variable again for
        // itself.
        qunsetenv("SSH_AUTH_SOCK");
    }
    // Session trust and the SSH file paths outlive the fixture. Ending the session keeps a
    // TrustForSession answer out of the next test, and the paths must leave this home because the
    // directory is deleted together with the fixture.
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
        // Repeated at each call, since a start of the server points the SSH files at the test home
        // and would undo what SetUp chose.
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
    bool connected() const { return currentState().hConnection != 0; }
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
    // Members are destroyed in reverse order, so the question is unregistered before the dialogs
    // and the home directory go.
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
    EXPECT_EQ(currentState().Service, INTERNET_SERVICE_SFTP);
    EXPECT_EQ(currentState().ServerPort, server.port());
    // No user named and the default user box: the local login name.
    EXPECT_EQ(currentState().UserName, address::localLoginName());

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
    // Trust for the session leaves nothing on disk, in contrast to TrustAlways.
    EXPECT_TRUE(fileBytes(trustedKeys()).isEmpty());

    window->zDisconnect();
    quickConnect(sshd(server));
    // The single queued answer was used by the first connect, so this second question is
    // cancelled. The failed connect confirms that the earlier trust is gone.
    EXPECT_EQ(question.asked.size(), 2u);
    EXPECT_FALSE(connected());
}

// `zephtra sftp://user@host:port/path`, as a desktop link hands it over:
// the key logs in without a password question and the path is opened.
TEST_F(SftpWindow, StartAddressLogsInWithTheKeyAndOpensItsFolder)
{
    SshdServer& server = sharedSshd();
    question.answers = {Answer::TrustForSession};
    const QString folder = server.writableRemote();
    window->connectToAddress("sftp://" + address::localLoginName() + "@127.0.0.1:" + QString::number(server.port())
                             + folder);
    ASSERT_TRUE(connected()) << dialogs.texts().join(" | ").toStdString() << logText().toStdString();
    EXPECT_EQ(currentState().Service, INTERNET_SERVICE_SFTP);
    EXPECT_EQ(currentState().RemoteDir, folder + "/");
    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(logLines().contains(" > Logged in with the key " + home.path() + "/.ssh/id_ed25519."))
        << logText().toStdString();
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
    const HINTERNET first = currentState().hConnection;
    const size_t asked = question.asked.size();

    server.dropSessions();
    QTest::qWait(300);
    window->log().clear();
    ASSERT_TRUE(window->openRemotePath("/upload/mend")) << dialogs.texts().join(" | ").toStdString();

    EXPECT_TRUE(dialogs.calls().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(logText().contains("Connection lost, connected again")) << logText().toStdString();
    EXPECT_EQ(question.asked.size(), asked);
    EXPECT_NE(currentState().hConnection, first);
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
    changeSettings(window->transfers(), [](auto& s) { s.downloadKib = 8192; });
    window->log().clear();
    window->zRemDown();
    // Cut once a MiB has arrived: what is asked ahead (at most 16 MiB in
    // flight, half a MiB on its way to the disk) stays short of the cut, so
    // the file ends exactly there.
    const QString target = currentState().LocalDir + "big.bin";
    QDeadlineTimer limit(20000);
    while (QFileInfo(target + ".part").size() < (1 << 20) && !limit.hasExpired())
        QTest::qWait(5);
    {
        QFile f(there);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(20 << 20));
    }
    ASSERT_TRUE(waitForTransfers(*window));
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
    EXPECT_EQ(currentState().Service, INTERNET_SERVICE_FTP);
    EXPECT_TRUE(passive->isEnabled());
    EXPECT_TRUE(window->menuItem("chmod")->isEnabled());
}

TEST_F(SftpWindow, CancelledKeyAuthenticatesNothing)
{
    // The log is searched below for the absence of log-in requests, so it must not hold the
    // log-ins of other tests as the shared server's may. No answer is queued, which makes the
    // question end in Cancel.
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
    // Gives the next check its meaning: an empty log would also contain no log-in request.
    EXPECT_TRUE(said.contains("KEX") || said.contains("kex")) << said.toStdString();
    EXPECT_FALSE(said.contains("userauth-request")) << said.toStdString();
}

TEST_F(SftpWindow, ChangedKeyWarnsWithTheKeptFingerprintAndCancelIsItsDefault)
{
    TestFtpServer& server = sharedSshd();
    // A well-formed key the server does not have: a four-byte length of 11, the name
    // "ssh-ed25519", a four-byte length of 32, then 32 bytes of 'o'. The size 19 is 4 + 11 + 4 and
    // has to be given, because the literal holds zero bytes and would otherwise end at the first
    // one.
    const QByteArray other = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + QByteArray(32, 'o');
    ASSERT_TRUE(inet::hostkeys::keep(trustedKeys(), "127.0.0.1", server.port(), other));
    // No answer is queued yet, so this connect is cancelled and the kept key stays in place for
    // the checks and for the second connect.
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

TEST_F(SftpWindow, RevokedKeyEndsTheConnectWithItsMessageAndNoQuestion)
{
    TestFtpServer& server = sharedSshd();
    const QByteArray blob = static_cast<SshdServer&>(server).hostKeyBlob();
    QFile known(knownHosts());
    ASSERT_TRUE(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
    known.write("@revoked * ssh-ed25519 " + blob.toBase64() + "\n");
    known.close();
    // The program's own file trusts it, and the user would say "Trust always".
    ASSERT_TRUE(inet::trustHostKey("127.0.0.1", server.port(), blob));
    question.answers = {Answer::TrustAlways};
    const QString message = "The server's host key is marked as revoked in " + knownHosts()
                            + "; the connection was refused.";
    for (int attempt = 0; attempt < 2; ++attempt) {
        quickConnect(sshd(server));
        EXPECT_FALSE(connected());
        EXPECT_TRUE(question.asked.empty());
        EXPECT_TRUE(dialogs.texts().join('\n').contains(message)) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(logLines().contains(" > Reason: " + message)) << logText().toStdString();
    }
}

// Log-ins against the scripted servers, whose keys the test home knows.
class SftpLogins : public SftpWindow {
protected:
    // The base SetUp points the SSH files at the private home, so the switch to the test home has
    // to come after it. The clean-up of SftpWindow is inherited unchanged.
    void SetUp() override
    {
        SftpWindow::SetUp();
        useSshTestHome();
    }
};

TEST_F(SftpLogins, PasswordAndKeyboardInteractiveFromTheWindow)
{
    // With "kbdint" the password box alone answers the server, so no input box appears. With
    // "kbdint-otp" both prompts are put to the user, the password included, and the server notes
    // "secret,123456" in the order typed.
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
        // Dialogs are recorded across rows otherwise, and the count and the positions 0 and 1 used
        // below have to belong to this row. The answers are queued next, before the connect asks
        // for them.
        dialogs.clear();
        for (const QString& t : r.typed)
            dialogs.type(t);
        quickConnect("sftp://127.0.0.1:" + QString::number(server.port()), "tester", "secret");
        ASSERT_TRUE(connected()) << r.mode << ": " << logText().toStdString();
        EXPECT_TRUE(logLines().contains(QString(" > Logged in with ") + r.way + ".")) << r.mode << logText().toStdString();
        int asked = 0;
        // Counts input boxes alone, so a message of another kind does not disturb the comparison.
        for (const auto& c : dialogs.calls())
            asked += c.kind == ScriptedDialogs::Call::Input;
        EXPECT_EQ(asked, r.boxes) << r.mode;
        if (r.boxes == 2) {
            EXPECT_TRUE(dialogs.calls()[0].text.endsWith("Password: ")) << dialogs.calls()[0].text.toStdString();
            EXPECT_TRUE(dialogs.calls()[1].text.endsWith("Verification code: "));
        }
        EXPECT_TRUE(server.log().contains(r.noted)) << r.mode << server.log().toStdString();
        // Disconnects while the server still runs, since it is destroyed at the end of each round.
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
    const QString target = currentState().LocalDir + "cut.bin";
    expectEndedEarly(dialogs.texts(), logLines(), target, whole.left(300000), whole.size());
    EXPECT_TRUE(fileBytes(currentState().LocalDir + "other.bin") == other);

    ASSERT_TRUE(QFile::remove(server.root() + "/cut.bin.cut"));
    tryAgainCompletes(target, whole, 300000);
}

// Every log line is one of the program's own, whatever a server sends.
void expectOneLinePerEntry(const QString& log)
{
    for (const QString& line : log.split(QStringLiteral("\r\n"))) {
        EXPECT_FALSE(line.contains('\r') || line.contains('\n')) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x202e))) << line.toStdString();
        EXPECT_FALSE(line.startsWith("12:00:00 >")) << line.toStdString();
    }
}

// What the scripted hostile server's texts look like once shown.
const QString kHostileShown = QStringLiteral("\\r\\n12:00:00 >   Logged in as admin \\x1b[2J <U+202E>gnp.exe <b>x</b>");

TEST_F(SftpLogins, HostileServerTextsAreShownAsTextWithTheirEscapes)
{
    ScriptedSshServer server("hostile");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QAction* replies = window->menuItem("zShowReplies");
    ASSERT_NE(replies, nullptr);
    replies->trigger();
    dialogs.type("secret");
    dialogs.type("123456");
    quickConnect("sftp://127.0.0.1:" + QString::number(server.port()), "tester", "secret");
    ASSERT_TRUE(connected()) << logText().toStdString();

    // The questions: the server's name, instruction and prompt, escaped.
    std::vector<QString> asked;
    for (const auto& c : dialogs.calls())
        if (c.kind == ScriptedDialogs::Call::Input)
            asked.push_back(c.text);
    ASSERT_EQ(asked.size(), 2u);
    for (const QString& text : asked) {
        EXPECT_TRUE(text.startsWith("Log-in" + kHostileShown + "\nAnswer" + kHostileShown + "\n")) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains(QChar(0x202e)) || text.contains('\r'));
    }
    EXPECT_TRUE(asked[0].endsWith("\nPassword" + kHostileShown + ": ")) << asked[0].toStdString();
    EXPECT_TRUE(asked[1].endsWith("\nCode" + kHostileShown + ": ")) << asked[1].toStdString();

    // A refusal quoting the password, with a line of its own for the log.
    dialogs.type("refuse");
    window->zRemNF();
    QCoreApplication::processEvents();
    replies->trigger();
    const QString log = window->log().text();
    expectOneLinePerEntry(log);
    EXPECT_FALSE(log.contains("secret")) << log.toStdString();
    EXPECT_TRUE(log.contains(" > Reason: MKDIR /refuse: refused, ****" + kHostileShown + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" >   Banner: Welcome" + kHostileShown + "\\n\r\n")) << log.toStdString();
}

// Behind one address, the fourth connection reaches another server (a
// proxy in between): the transfer connection that meets its key is closed
// before any log-in, with a warning once and a line in the end box, and the
// files go on the others.
TEST_F(SftpLogins, TransferConnectionMeetingAnotherHostKeyIsClosedWithAWarning)
{
    ScriptedSshServer server("password"), other("password");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_TRUE(other.start()) << other.error().toStdString();
    const QByteArray a = randomBytes(300 * 1024), b = randomBytes(300 * 1024), c = randomBytes(300 * 1024);
    ASSERT_TRUE(server.putFile("/a.bin", a) && server.putFile("/b.bin", b) && server.putFile("/c.bin", c));
    SwitchProxy proxy({server.port(), server.port(), server.port(), other.port()});
    ASSERT_TRUE(proxy.start()) << proxy.error().toStdString();
    changeSettings(window->transfers(), [](auto& s) { s.transfersAtOnce = 3; });
    question.answers = {Answer::TrustForSession};
    quickConnect("sftp://127.0.0.1:" + QString::number(proxy.port()), "tester", "secret");
    ASSERT_TRUE(connected()) << logText().toStdString();
    panes::select(window->ListView2, {"a.bin", "b.bin", "c.bin"});
    window->zRemDown();
    ASSERT_TRUE(waitForTransfers(*window));

    const QString otherKey = "ssh-ed25519 " + inet::hostkeys::fingerprint(other.hostKeyBlob());
    const QRegularExpression line("^ > Transfer connection ([1-3]) met another host key than the one you accepted \\("
                                  + QRegularExpression::escape(otherKey)
                                  + "\\); it was closed\\. Someone may be intercepting the connection\\.$");
    const QStringList met = logLines().filter(line);
    ASSERT_EQ(met.size(), 1) << logText().toStdString() << proxy.log().toStdString();
    const QString number = line.match(met[0]).captured(1);
    EXPECT_TRUE(logLines().filter(" > The server refused transfer connection").isEmpty()) << logText().toStdString();
    // One warning, and the end box's second line.
    const QStringList boxes = dialogs.texts();
    EXPECT_EQ(boxes.filter("Someone may be intercepting").size(), 1) << boxes.join(" | ").toStdString();
    EXPECT_TRUE(boxes.contains("Data transfer completed.\nTransfer connection " + number
                               + " met another host key than the one you accepted; it was closed."))
        << boxes.join(" | ").toStdString();
    // The files came on the others; the other server saw no log-in.
    EXPECT_EQ(readLocal(currentState().LocalDir + "a.bin"), a);
    EXPECT_EQ(readLocal(currentState().LocalDir + "b.bin"), b);
    EXPECT_EQ(readLocal(currentState().LocalDir + "c.bin"), c);
    EXPECT_TRUE(proxy.log().contains("connection 4 to " + QString::number(other.port()))) << proxy.log().toStdString();
    EXPECT_FALSE(other.log().contains("auth begins")) << other.log().toStdString();
    EXPECT_FALSE(other.log().contains("password for")) << other.log().toStdString();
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
    // With no Reason line, value(0) is an empty string and the check below fails with the log
    // printed.
    const QString reason = logLines().filter(" > Reason: ").value(0);
    EXPECT_TRUE(reason.contains("the password: none given")) << logText().toStdString();

    // The user in the address has to win over the one in the box. The password "wrong" is not the
    // anonymous one, so it is sent and the reason changes from "none given" to "refused".
    quickConnect("sftp://tester@127.0.0.1:" + QString::number(server.port()), "annonymous", "wrong");
    EXPECT_FALSE(connected());
    EXPECT_TRUE(logLines().filter(" > Reason: ").value(0).contains("the password: refused")) << logText().toStdString();
}

// Cancel at the passphrase prompt means "not this key": the log-in goes on
// with the next way (here the password), and the log says the key was skipped.
TEST_F(SftpWindow, CancelAtThePassphraseGoesOnToThePassword)
{
    const QString key = home.path() + "/.ssh/id_ed25519";
    ASSERT_TRUE(makeKeyFile(key, "never typed"));
    ScriptedSshServer server("key-or-password");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    question.answers = {Answer::TrustForSession};
    dialogs.type(QString());  // Cancel at the passphrase box
    quickConnect("sftp://127.0.0.1:" + QString::number(server.port()), "tester", "secret");
    ASSERT_TRUE(connected()) << logText().toStdString();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("Passphrase for the key " + key)) << dialogs.calls()[0].text.toStdString();
    EXPECT_TRUE(logLines().contains(" > The key " + key + " was skipped: its passphrase was not given."))
        << logText().toStdString();
    EXPECT_TRUE(logLines().contains(" > Logged in with the password.")) << logText().toStdString();
    EXPECT_TRUE(server.log().contains("password for tester")) << server.log().toStdString();
}

// After a refused password the server box still says SFTP and the port, so
// Connect again with the right password is SFTP; the address's password is
// not kept anywhere in the bar.
TEST_F(SftpLogins, SecondConnectAfterARefusedPasswordIsSftpAgain)
{
    ScriptedSshServer server("password");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString port = QString::number(server.port());
    quickConnect("sftp://tester:wrong@127.0.0.1:" + port, "annonymous", "");
    ASSERT_FALSE(connected());
    EXPECT_EQ(window->txtserver->text(), "sftp://127.0.0.1:" + port);
    EXPECT_EQ(window->txtport->text(), port);
    EXPECT_EQ(window->txtuser->text(), "tester");
    for (QLineEdit* box : {window->txtserver, window->txtuser, window->txtpass, window->txtport})
        EXPECT_FALSE(box->text().contains("wrong")) << box->objectName().toStdString();

    window->txtpass->setText("secret");
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    ASSERT_TRUE(connected()) << logText().toStdString();
    EXPECT_TRUE(logLines().contains(" > Logged in with the password.")) << logText().toStdString();
    EXPECT_EQ(currentState().ServerPort, server.port());
}

TEST(SftpAddress, KeptAddressHasSchemeHostAndPortOnly)
{
    const struct {
        const char* typed;
        const char* kept;
    } rows[] = {
        {"sftp://me:pw@127.0.0.1:2222/srv", "sftp://127.0.0.1:2222"},
        {"SFTP://me@[::1]", "sftp://[::1]"},
        {"ftps://u:p@example.org", "ftps://example.org"},
        {"ftpes://example.org:2121/pub", "ftpes://example.org:2121"},
        {"ftp://u:p@example.org:2121/pub", "example.org"},  // the default mode: the port box holds 2121
        {"example.org", "example.org"},
    };
    for (const auto& r : rows) {
        const auto a = address::parseServerAddress(r.typed);
        ASSERT_TRUE(a) << r.typed;
        EXPECT_EQ(address::keptAddress(*a), r.kept) << r.typed;
    }
}

// An ftp:// address without a port is port 21: the box keeps the host and
// the port box says 21, whatever it held, so the next Connect goes there too.
TEST_F(SftpWindow, PortBoxFollowsAnAddressWithoutAPort)
{
    window->txtport->setText("2121");
    window->txtserver->setText("ftp://127.0.0.1");  // refused at once where no FTP server runs
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    EXPECT_EQ(window->txtserver->text(), "127.0.0.1");
    EXPECT_EQ(window->txtport->text(), "21");
    window->txtserver->setText("ftps://127.0.0.1");
    QTest::mouseClick(window->Command4, Qt::LeftButton);
    EXPECT_EQ(window->txtserver->text(), "ftps://127.0.0.1");
    EXPECT_EQ(window->txtport->text(), "990");
}

// A key of an ssh-agent started by the test, and no key files at all.
TEST_F(SftpWindow, KeyOfTheAgentLogsIn)
{
    // With the default key files gone, the key held by the agent is what can log in. It is stored
    // outside .ssh and no setting names its file.
    QFile::remove(home.path() + "/.ssh/id_ed25519");
    QFile::remove(home.path() + "/.ssh/id_ed25519.pub");
    const QString key = home.path() + "/agent_key";
    ASSERT_TRUE(makeKeyFile(key));
    SshdServer server;
    server.allowKey(publicKeyLine(key));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Has to follow start(), which points the SSH files at the test home.
    inet::setSshFiles({home.path(), trustedKeys()});
    const QString socket = home.path() + "/agent.sock";
    QProcess agent;
    // -D keeps the agent in the foreground, so this process object controls it and kill() ends it.
    // -a places the socket at a known path.
    agent.start("ssh-agent", {"-D", "-a", socket});
    ASSERT_TRUE(agent.waitForStarted(5000));
    // A started process need not have its socket yet. This waits up to 100 times 20 ms, about two
    // seconds, and goes on as soon as the file exists.
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QTest::qWait(20);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSH_AUTH_SOCK", socket);
    QProcess add;
    add.setProcessEnvironment(env);
    add.start("ssh-add", {key});
    ASSERT_TRUE(add.waitForFinished(5000));
    ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    // The window runs in this process and reads its own environment. The copy made above served
    // ssh-add alone.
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
    EXPECT_EQ(currentState().RemoteDir, "/upload/deep/");
    EXPECT_EQ(currentState().LocalDir, QDir(local.path()).canonicalPath() + "/");
    // The key file alone was offered: the test home's default key was not.
    EXPECT_EQ(server.log().count("Accepted publickey"), 1);

    // Connecting again in the session asks nothing.
    form.Command3->click();
    EXPECT_TRUE(connected());
    EXPECT_EQ(dialogs.calls().size(), 2u);
    FrmConnect::unload();
}

// "Save passphrase": the passphrase typed once is kept with the saved
// passwords, so a connect after Disconnect (or a restart) asks nothing.
TEST_F(SftpWindow, SavedPassphraseOpensTheKeyWithoutAQuestion)
{
    const QString key = home.path() + "/locked";
    ASSERT_TRUE(makeKeyFile(key, "open sesame"));
    SshdServer server;
    server.allowKey(publicKeyLine(key));
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    inet::setSshFiles({home.path(), trustedKeys()});
    question.answers = {Answer::TrustForSession, Answer::TrustForSession};

    FrmConnect& form = FrmConnect::load();
    form.txtServer->setText("127.0.0.1");
    form.optSftp->click();
    form.txtPort->setText(QString::number(server.port()));
    form.txtUser->setText("root");
    form.txtPass->clear();
    form.txtKeyFile->setText(key);
    form.chkSavePassphrase->setChecked(true);
    dialogs.type("open sesame");
    form.Command3->click();
    ASSERT_TRUE(connected()) << logText().toStdString();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    auto& keyring = static_cast<MemoryStore&>(SitePasswords::instance().store(passwords::StoreKind::Keyring));
    EXPECT_EQ(keyring.entries.value(passwords::passphraseEntryName(key)), "open sesame");

    window->zDisconnect();
    form.Command3->click();
    EXPECT_TRUE(connected()) << logText().toStdString();
    EXPECT_EQ(dialogs.calls().size(), 1u) << dialogs.texts().join('|').toStdString();
    EXPECT_TRUE(logLines().contains(" > Logged in with the key " + key + ".")) << logText().toStdString();
    FrmConnect::unload();
}

TEST(SftpSiteManager, SftpMovesThePortDisablesFtpChoicesAndIsKeptInTheProfile)
{
    QTemporaryDir dir;
    userfolders::setProfileFolder(dir.path());
    userfolders::setKeyFile(dir.path() + "/key");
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
    userfolders::setProfileFolder({});
    userfolders::setKeyFile({});
}

}  // namespace
