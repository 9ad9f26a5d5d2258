// Connect, quick connect and disconnect.
#include <QSpinBox>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/ui/frmmain.h"
#include "app/ui/pathbar.h"
#include "app/serverhistory.h"
#include "connection/address.h"
#include "app/ui/connect.h"
#include "app/keepalive.h"
#include "app/ui/remoterequest.h"
#include "app/ui/waitwindow.h"
#include "connection/reconnect.h"
#include "connection/security.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/certificatequestion.h"
#include "platform/dialogs.h"
#include "platform/hostkeyquestion.h"
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "remote/ui/remotetree.h"
#include "sites/ui/frmconnect.h"
#include "sites/truststore.h"
#include "transfer/transferservice.h"
#include "transfer/ui/frmprog.h"

namespace {

// The passive-mode mark. Qt turns a checkable action over by itself before
// our command runs, so the mark we mean is kept beside it and put back.
const char* const kMark = "passiveMark";

void setPassiveMark(frmmain& w, bool on)
{
    if (QAction* item = w.menuItem(QStringLiteral("zPassive"))) {
        item->setProperty(kMark, on);
        item->setChecked(on);
    }
}

// Closes the connection and the Internet handle, whichever are set.
void closeHandles()
{
    ConnectionState& s = cs();
    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);
    s.hConnection = 0;
    s.hOpen = 0;
}

// The server's current folder as a tree key ("/home/user/"); "/" when the
// server reports none.
QString startFolder(HINTERNET hConnection)
{
    QString folder;
    if (!FtpGetCurrentDirectoryA(hConnection, folder))
        folder.clear();
    const qsizetype nul = folder.indexOf(QChar(0));
    if (nul >= 0)
        folder.truncate(nul);
    const QStringList parts = folder.startsWith(QLatin1Char('/'))
                                  ? folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)
                                  : QStringList();
    return parts.isEmpty() ? QStringLiteral("/")
                           : QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1Char('/');
}

// The connection panel: what the connect is made with, or nothing.
void showPanel(frmmain& w, const QString& server, const QString& port, const QString& user)
{
    w.Label6->setText(server);
    w.Label7->setText(port);
    w.Label8->setText(user);
}

// Nothing of a server the program is not connected to stays on show: the
// tree, the list, the blue path and the path bar are emptied.
void emptyRemotePane(frmmain& w)
{
    w.TView1->clear();
    w.ListView2->clear();
    w.Label3->clear();
    w.RemoteBar->showPath(QString());
}

// The box of a failed connect: its headline, then each cause given.
QString failedBox(const QStringList& causes)
{
    QStringList given = causes;
    given.removeAll(QString());
    return QStringLiteral("Connection to server failed")
           + (given.isEmpty() ? QString() : QStringLiteral("\n\n") + given.join(QLatin1Char('\n')));
}

// Connects, asking the user about a certificate that fails the checks and
// connecting again with the answer (the engine never waits on a window).
HINTERNET connectAsking(ConnectionState& s, inet::SecurityOutcome& outcome)
{
    TrustStore& trust = TrustStore::instance();
    inet::Security security{s.Encryption, trust.accepted(s.ServerName, s.ServerPort)};
    for (;;) {
        const HINTERNET h = inet::connectSecured(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password,
                                                 s.Passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                                 security, &outcome);
        if (h) {
            s.AcceptedDigest = security.acceptedDigest;
            return h;
        }
        if (outcome.failure != inet::SecurityOutcome::Failure::Untrusted || outcome.chain.isEmpty())
            return 0;
        const QByteArray digest = inet::certificateDigest(outcome.chain.front());
        const QByteArray kept = trust.kept(s.ServerName, s.ServerPort);
        CertificateView view{s.ServerName, s.ServerPort, outcome.chain, outcome.reasons,
                             !kept.isEmpty() && kept != digest, {}};
        switch (CertificateQuestion::instance().ask(view)) {
        case CertificateQuestion::Answer::TrustAlways:
            if (!trust.keep(s.ServerName, s.ServerPort, digest))
                Dialogs::instance().message(
                    QStringLiteral("The certificate is trusted for this session only: the file of trusted "
                                   "certificates could not be written (") + trust.file() + QStringLiteral(")."),
                    Dialogs::Icon::Warning);
            trust.trustForSession(s.ServerName, s.ServerPort, digest);
            break;
        case CertificateQuestion::Answer::TrustForSession:
            trust.trustForSession(s.ServerName, s.ServerPort, digest);
            break;
        case CertificateQuestion::Answer::Cancel:
            return 0;
        }
        security.acceptedDigest = digest;
    }
}

// Passphrases the user typed for key files, by file, in memory only and
// until Disconnect.
QMap<QString, QString>& keptPassphrases()
{
    static QMap<QString, QString> phrases;
    return phrases;
}

// Connects over SFTP, asking the user about a host key no file keeps, a key
// file's passphrase and the server's own questions, and connecting again
// with each answer (the engine never waits on a window).
HINTERNET connectSshAsking(ConnectionState& s, inet::SshOutcome& outcome)
{
    TrustStore& trust = TrustStore::instance();
    Dialogs& dialogs = Dialogs::instance();
    inet::SshLogin login;
    login.acceptedKey = trust.sessionHostKey(s.ServerName, s.ServerPort);
    if (!s.KeyFile.isEmpty()) {
        // A key file named for the site is the one key offered.
        login.keyFiles = QStringList{s.KeyFile};
        login.useAgent = false;
    }
    // A passphrase typed before in this session opens its file again.
    QString phraseFile = s.KeyFile;
    if (phraseFile.isEmpty() && !keptPassphrases().isEmpty())
        phraseFile = keptPassphrases().firstKey();
    login.passphrase = keptPassphrases().value(phraseFile);
    QString wrongPassphrase;  // the file whose passphrase was refused, to say so
    // Each answer moves the connect on; a server that asks for ever is cut short.
    for (int round = 0; round < 12; ++round) {
        const HINTERNET h = inet::connectSftp(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password, login,
                                              &outcome);
        if (h) {
            s.AcceptedHostKey = outcome.fingerprint;
            s.KeyPassphrase = login.passphrase;
            if (!login.passphrase.isEmpty())
                keptPassphrases().insert(phraseFile, login.passphrase);
            return h;
        }
        using F = inet::SshOutcome::Failure;
        switch (outcome.failure) {
        case F::UnknownKey:
        case F::ChangedKey: {
            const HostKeyView view{s.ServerName, s.ServerPort, outcome.keyType, outcome.fingerprint,
                                   outcome.failure == F::ChangedKey, outcome.keptFingerprint, {}};
            switch (HostKeyQuestion::instance().ask(view)) {
            case HostKeyQuestion::Answer::TrustAlways:
                if (!inet::trustHostKey(s.ServerName, s.ServerPort, outcome.keyBlob))
                    dialogs.message(QStringLiteral("The host key is trusted for this session only: the file of "
                                                   "trusted host keys could not be written (")
                                        + inet::sshFiles().trustedKeys + QStringLiteral(")."),
                                    Dialogs::Icon::Warning);
                trust.trustHostKeyForSession(s.ServerName, s.ServerPort, outcome.fingerprint);
                break;
            case HostKeyQuestion::Answer::TrustForSession:
                trust.trustHostKeyForSession(s.ServerName, s.ServerPort, outcome.fingerprint);
                break;
            case HostKeyQuestion::Answer::Cancel:
                return 0;
            }
            login.acceptedKey = outcome.fingerprint;
            break;
        }
        case F::Passphrase: {
            const QString file = outcome.keyFile;
            const QString prompt =
                (wrongPassphrase == file ? QStringLiteral("The passphrase was not right.\n") : QString())
                + QStringLiteral("Passphrase for the key %1:").arg(file);
            const QString phrase = dialogs.password(prompt, QStringLiteral("Passphrase"));
            if (phrase.isEmpty()) {
                // Cancel means "not this key": the log-in goes on with the
                // next way, as ssh does.
                s.SkippedKeys << file;
                login.skippedKeys = s.SkippedKeys;
                if (phraseFile == file)
                    login.passphrase.clear();
                break;
            }
            wrongPassphrase = file;
            phraseFile = file;
            login.passphrase = phrase;
            break;
        }
        case F::Prompts: {
            QStringList answers;
            const QString head = QStringList{outcome.promptName, outcome.instruction}.join(QLatin1Char('\n')).trimmed();
            for (const inet::SshPrompt& p : outcome.prompts) {
                const QString text = (head.isEmpty() ? QString() : head + QLatin1Char('\n')) + p.text;
                const QString title = QStringLiteral("Log-in to ") + s.ServerName;
                const QString answer = p.echo ? dialogs.input(text, title) : dialogs.password(text, title);
                if (answer.isEmpty())
                    return 0;
                answers << answer;
            }
            login.answers = answers;
            break;
        }
        default:
            return 0;
        }
    }
    return 0;
}

// Why a secured connect failed, for the log and the message; empty when the
// failure was not about TLS.
QString securityFailure(const inet::SecurityOutcome& o)
{
    using F = inet::SecurityOutcome::Failure;
    switch (o.failure) {
    case F::AuthRefused:
        return QStringLiteral("The server does not offer FTP over TLS (it answered \"") + o.serverReply
               + QStringLiteral("\"); nothing was sent unencrypted.");
    case F::Handshake:
        return QStringLiteral("The TLS handshake with the server failed")
               + (o.reasons.isEmpty() ? QString() : QStringLiteral(": ") + o.reasons.join(QStringLiteral("; ")))
               + QLatin1Char('.');
    case F::Untrusted:
        return QStringLiteral("The server's certificate was not accepted.");
    case F::ProtRefused:
        return QStringLiteral("The server refused encrypted data connections (it answered \"") + o.serverReply
               + QStringLiteral("\").");
    case F::None:
        break;
    }
    return {};
}

}  // namespace

QString loginName(const QString& typed)
{
    // The user boxes offer "annonymous" by default, a name no server knows;
    // it stands for the anonymous log-in.
    return typed == QLatin1String("annonymous") ? QStringLiteral("anonymous") : typed;
}

void frmmain::Command4_Click()
{
    // An address in the server box (ftp://user:pass@host:port/path) fills
    // the bar; its password serves this connect only and is never kept.
    std::optional<QString> password;
    QString path;
    bool sftp = false;
    address::Encryption encryption = address::Encryption::ExplicitIfAvailable;
    const QString typed = txtserver->text().trimmed();
    if (typed.contains(QLatin1String("://"))) {
        const std::optional<address::ServerAddress> a = address::parseServerAddress(typed);
        if (!a || !address::isValidHost(a->host)) {
            Dialogs::instance().message(QStringLiteral("Wrong adress!"), Dialogs::Icon::None);
            return;
        }
        encryption = a->encryption.value_or(address::Encryption::ExplicitIfAvailable);
        sftp = a->sftp;
        // The box keeps the protocol and the port: the next Connect (after a
        // refused password, say) goes the same way.
        txtserver->setText(address::keptAddress(*a));
        // An address without a user keeps the user and password typed in
        // their boxes; only an empty user box means anonymous (over FTP;
        // over SFTP the local login name, see RunConnect).
        const bool anonymous = a->user.isEmpty() && txtuser->text().isEmpty() && !sftp;
        if (!a->user.isEmpty())
            txtuser->setText(a->user);
        else if (anonymous)
            txtuser->setText(QStringLiteral("anonymous"));
        // The port box follows the address: its port, or its protocol's own
        // (ftps:// without a port is implicit TLS on port 990), so the box
        // kept below connects to the same port the next time.
        if (sftp)
            txtport->setText(QString::number(a->port.value_or(address::kSftpPort)));
        else
            txtport->setText(QString::number(a->port.value_or(address::defaultPort(encryption))));
        password = a->password;
        if (!password && anonymous)
            password = settings::anonymousPassword();
        path = a->path;
    }
    FrmConnect& form = FrmConnect::load();
    form.txtServer->setText(txtserver->text());
    form.txtUser->setText(txtuser->text());
    form.txtPass->setText(password ? *password : txtpass->text());
    form.txtPort->setText(txtport->text());
    // The bar has no choice of its own: the default mode, unless the
    // address names another.
    form.setEncryption(encryption, false);
    form.setSftp(sftp, false);
    form.txtKeyFile->clear();
    form.txtLocalDir->clear();
    form.txtRemoteDir->clear();
    form.txtTimeOffset->setValue(0);
    // The Tools menu's mark decides the mode of a quick connect.
    if (QAction* mark = menuItem(QStringLiteral("zPassive"))) {
        const bool passive = mark->property(kMark).toBool();
        form.Option3->setChecked(passive);
        form.Option4->setChecked(!passive);
    }
    RunConnect(form);
    if (!cs().connected())
        return;
    // Remembered without the password.
    serverHistory().add({cs().ServerName, cs().UserName, cs().ServerPort, cs().Service == INTERNET_SERVICE_SFTP});
    if (!path.isEmpty())
        openRemotePath(path);
}

void frmmain::connectToAddress(const QString& text)
{
    const std::optional<address::ServerAddress> a = address::parseServerAddress(text.trimmed());
    if (!a) {
        Dialogs::instance().message(QStringLiteral("Wrong adress!"), Dialogs::Icon::None);
        return;
    }
    const bool named = !a->user.isEmpty() && a->user.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) != 0;
    // Over SSH a key usually logs in; the server's own questions ask for
    // a password when one is needed.
    if (named && !a->password && !a->sftp) {
        const QString entered = Dialogs::instance().password(
            QStringLiteral("Password for %1 on %2:").arg(a->user, a->host), QStringLiteral("Password"));
        if (entered.isEmpty())
            return;
        txtserver->setText(text.trimmed());
        txtpass->setText(entered);
    } else {
        txtserver->setText(text.trimmed());
    }
    Command4_Click();
}

void frmmain::zDisconnect()
{
    if (!transfersMayEnd(QStringLiteral("Files are still being transferred. Cancel the transfers and disconnect?")))
        return;
    transfers().endSession();
    keepAlive().stop();
    closeHandles();
    frmProg::followConnection();
    TrustStore::instance().endSession();
    keptPassphrases().clear();
    showSecurity(false);
    showPanel(*this, {}, {}, {});
    emptyRemotePane(*this);
    log().line(QStringLiteral(" > Server disconnected."));
}

void frmmain::showSecurity(bool encrypted)
{
    Padlock->setVisible(encrypted);
    followService();
}

void frmmain::followService()
{
    const ConnectionState& s = cs();
    if (QAction* item = menuItem(QStringLiteral("chmod")))
        item->setEnabled(s.connected());
    // SSH has no data connections to open either way.
    if (QAction* item = menuItem(QStringLiteral("zPassive")))
        item->setEnabled(!(s.connected() && inet::isSftpHandle(s.hConnection)));
}

void frmmain::Padlock_Click()
{
    const ConnectionState& s = cs();
    if (inet::isSftpHandle(s.hConnection)) {
        const inet::SshOutcome k = inet::sshOutcomeOf(s.hConnection);
        HostKeyQuestion::instance().show({s.ServerName, s.ServerPort, k.keyType, k.fingerprint, false, {},
                                          QStringLiteral("SSH, ") + k.cipher});
        return;
    }
    const inet::SecurityOutcome o = inet::securityOf(s.hConnection);
    if (!o.encrypted)
        return;
    QString protocol = o.protocol + QStringLiteral(", ") + o.cipher;
    if (!o.dataEncrypted)
        protocol += QStringLiteral(" (data connections unencrypted)");
    CertificateQuestion::instance().show({s.ServerName, s.ServerPort, o.chain, o.reasons, false, protocol});
}

void frmmain::zPassive()
{
    if (QAction* item = menuItem(QStringLiteral("zPassive")))
        setPassiveMark(*this, !item->property(kMark).toBool());
}

void RunConnect(FrmConnect& form)
{
    frmmain* w = frmmain::instance();
    if (!w)
        return;
    Dialogs& dialogs = Dialogs::instance();

    // Refusals first: nothing changes until address and port are usable.
    // The server box holds a host, or an address such as ftps://host:port.
    const std::optional<address::ServerAddress> typed = address::parseServerAddress(form.txtServer->text());
    const QString server = typed ? typed->host.trimmed() : QString();
    if (!typed || !address::isValidHost(server)) {
        dialogs.message(QStringLiteral("Wrong adress!"), Dialogs::Icon::None);
        return;
    }
    // An address with a scheme is whole: its port, or its mode's own.
    const bool sftp = typed->sftp || (!typed->encryption && form.sftp());
    const std::optional<std::uint16_t> port =
        typed->port             ? typed->port
        : typed->sftp           ? std::optional<std::uint16_t>(address::kSftpPort)
        : typed->encryption     ? std::optional<std::uint16_t>(address::defaultPort(*typed->encryption))
                                : address::parsePort(form.txtPort->text());
    if (!port) {
        dialogs.message(QStringLiteral("Wrong port! The port must be a whole number from 1 to 65535."),
                        Dialogs::Icon::Warning);
        return;
    }

    // A new connect ends the session the queued transfers belong to.
    if (!w->transfersMayEnd(QStringLiteral("Files are still being transferred. Cancel the transfers and connect?")))
        return;
    w->transfers().endSession();

    // The panel shows the connect under way, and is emptied if it fails.
    showPanel(*w, server, QString::number(*port), form.txtUser->text());
    w->TView1->clear();
    w->log().clear();
    w->showSecurity(false);

    // Everything the connect needs is read now: the window's timer may unload
    // it while the network calls below wait.
    ConnectionState& s = cs();
    s.ServerName = server;
    s.UserName = typed->user.isEmpty() ? loginName(form.txtUser->text()) : typed->user;
    s.Password = typed->password ? *typed->password : form.txtPass->text();
    s.ServerPort = *port;
    s.Encryption = typed->encryption.value_or(form.encryption());
    s.Service = sftp ? INTERNET_SERVICE_SFTP : INTERNET_SERVICE_FTP;
    s.KeyFile = sftp ? form.txtKeyFile->text().trimmed() : QString();
    s.KeyPassphrase.clear();
    s.SkippedKeys.clear();
    s.AcceptedHostKey.clear();
    if (sftp) {
        // SSH has no anonymous log-in: no user means the local login name,
        // as ssh sends it, and the anonymous password is never sent.
        if (s.UserName.isEmpty() || s.UserName.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0)
            s.UserName = address::localLoginName();
        if (s.Password == settings::anonymousPassword())
            s.Password.clear();
    }
    s.AcceptedDigest.clear();
    s.RemoteDir.clear();
    if (form.txtSiteName->text().isEmpty())
        form.txtSiteName->setText(settings::applicationTitle());
    const QString siteName = form.txtSiteName->text();
    const QString localStart = form.txtLocalDir->text().trimmed();
    const QString remoteStart = form.txtRemoteDir->text().trimmed();
    s.SiteName = siteName;
    s.TransferType = form.Option1->isChecked() ? FTP_TRANSFER_TYPE_BINARY : FTP_TRANSFER_TYPE_ASCII;
    s.Passive = form.Option3->isChecked();
    s.TimeOffsetMinutes = form.txtTimeOffset->value();
    setPassiveMark(*w, s.Passive);
    // The timer is started only while this form is still the loaded one: an
    // unloaded form's timer would unload the next form to be loaded.
    QPointer<FrmConnect> guard(&form);
    auto startTimer = [&guard] {
        if (guard && FrmConnect::loaded() == guard.data())
            guard->Timer1->start();
    };

    // A connect while connected replaces the old connection: close it first
    // so its handles are not left open.
    closeHandles();
    frmProg::followConnection();

    s.hOpen = InternetOpenA(siteName, INTERNET_OPEN_TYPE_DIRECT, QString(), QString(),
                            INTERNET_FLAG_NO_CACHE_WRITE);
    startTimer();

    if (!s.hOpen) {
        showPanel(*w, {}, {}, {});
        emptyRemotePane(*w);
        dialogs.message(QStringLiteral("Connection to service failed!"), Dialogs::Icon::Warning);
        w->log().untimed(QStringLiteral("Connection to service failed."));
        return;
    }

    w->log().bannerAndLine(siteName, QStringLiteral(" > Connecting to: ") + s.ServerName +
                                         QStringLiteral("..."));
    inet::SecurityOutcome security;
    inet::SshOutcome ssh;
    {
        waiting::Awaiting awaiting(QStringLiteral("the connection to ") + s.ServerName);
        s.hConnection = sftp ? connectSshAsking(s, ssh) : connectAsking(s, security);
    }
    for (const QString& problem : TrustStore::instance().problems())
        w->log().line(QStringLiteral(" > ") + problem);
    for (const QString& key : s.SkippedKeys)
        w->log().line(QStringLiteral(" > The key %1 was skipped: its passphrase was not given.").arg(key));
    if (!s.hConnection) {
        const inet::LastFailure why = inet::lastFailure(s.hOpen);
        const QString cause = securityFailure(security);
        showPanel(*w, {}, {}, {});
        emptyRemotePane(*w);
        // The reason is in the box as well as in the log.
        dialogs.message(failedBox({cause, remote::reasonText(why)}), Dialogs::Icon::Warning);
        w->log().line(QStringLiteral(" > Connection to server failed."));
        if (!cause.isEmpty())
            w->log().line(QStringLiteral(" > ") + cause);
        w->log().line(remote::reasonLine(why));
        InternetCloseHandle(s.hOpen);
        s.hOpen = 0;
        return;
    }
    w->log().line(QStringLiteral(" > Connected to servise, looking for host."));
    frmProg::followConnection();

    // A server that reports no current folder is listed from the root.
    QString folder;
    {
        waiting::Awaiting awaiting(QStringLiteral("the server's current folder"));
        folder = startFolder(s.hConnection);
    }
    s.SearchPath = folder + QStringLiteral("*.*");
    w->log().line(QStringLiteral(" > Connected to server."));
    if (sftp) {
        w->log().line(QStringLiteral(" > Connection secured: SSH, ") + ssh.cipher + QStringLiteral(", host key ")
                      + ssh.keyType + QLatin1Char(' ') + ssh.fingerprint + QLatin1Char('.'));
        if (!ssh.loggedInWith.isEmpty())
            w->log().line(QStringLiteral(" > Logged in with ") + ssh.loggedInWith + QLatin1Char('.'));
    } else if (security.encrypted) {
        w->log().line(QStringLiteral(" > Connection secured: ") + security.protocol + QStringLiteral(", ")
                      + security.cipher + QLatin1Char('.'));
        if (!security.dataEncrypted)
            w->log().line(QStringLiteral(" > The server refused encrypted data connections: listings and files "
                                         "travel unencrypted."));
    } else if (s.Encryption == address::Encryption::ExplicitIfAvailable) {
        w->log().line(QStringLiteral(" > The server does not offer FTP over TLS: the connection is not encrypted."));
    }
    w->Padlock->setText(sftp ? QStringLiteral("SSH") : QStringLiteral("TLS"));
    w->showSecurity(sftp || security.encrypted);

    // The root node stands for "/". A start folder elsewhere gets its path of
    // nodes, so what the first listing adds is keyed by its real path and the
    // remote commands act in the folder that is shown.
    QTreeWidgetItem* root = remotetree::addRoot(w->TView1);
    QTreeWidgetItem* start = remotetree::ensurePath(root, folder);
    w->TView1->setCurrentItem(start);
    s.RemoteDir = remotetree::key(start);

    // Nothing of an earlier server stays on show, also when this listing
    // fails.
    w->ListView2->clear();
    w->Label3->clear();
    w->RemoteBar->showPath(QString());
    w->List();
    // The site's own folders, when it names them.
    if (!localStart.isEmpty())
        w->openLocalPath(localStart);
    if (!remoteStart.isEmpty())
        w->openRemotePath(remoteStart);
    startTimer();
    // The files the last session left for this server, if any, offered again.
    w->transfers().keepQueueIn(userfolders::profileFolder());
    w->transfers().offerSaved();
}

void frmmain::zReconnect()
{
    ConnectionState& s = cs();
    if (s.connected()) {
        zRemRef();
        return;
    }
    if (s.ServerName.isEmpty()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    // The log goes on: the reconnect is part of the story it tells.
    log().line(QStringLiteral(" > Connecting to: ") + s.ServerName + QStringLiteral("..."));
    Reconnector again(s);
    bool connected = false;
    {
        waiting::Awaiting awaiting(QStringLiteral("the connection to ") + s.ServerName);
        connected = again.reconnect();
    }
    if (!connected) {
        Dialogs::instance().message(failedBox({remote::reasonText(again.failure())}), Dialogs::Icon::Warning);
        log().line(QStringLiteral(" > Connection to server failed."));
        log().line(remote::reasonLine(again.failure()));
        return;
    }
    log().line(QStringLiteral(" > Connected to server."));

    // The folder that was shown, with the nodes on the way to it; the
    // server's current folder when none was.
    QString folder = s.RemoteDir;
    if (folder.isEmpty()) {
        waiting::Awaiting awaiting(QStringLiteral("the server's current folder"));
        folder = startFolder(s.hConnection);
    }
    QTreeWidgetItem* root = TView1->topLevelItem(0);
    if (!root)
        root = remotetree::addRoot(TView1);
    QTreeWidgetItem* node = remotetree::ensurePath(root, folder);
    TView1->setCurrentItem(node);
    TView1->scrollToItem(node);
    TView1_NodeClick(node);
}
