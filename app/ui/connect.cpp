// Connect, quick connect and disconnect.
#include <QSpinBox>
#include <QAction>
#include <QCheckBox>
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
#include "app/session.h"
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
#include "sites/sitepasswords.h"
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

void frmmain::Command4_Click()
{
    quickConnectFrom({txtserver->text(), txtuser->text(), txtpass->text(), txtport->text()});
}

void frmmain::quickConnectFrom(const QuickConnectBar& bar)
{
    QAction* mark = menuItem(QStringLiteral("zPassive"));
    // The Tools menu's mark decides the mode of a quick connect.
    const bool passive = mark ? mark->property(kMark).toBool() : true;
    const QuickConnect q = quickConnect(bar, passive, settings::anonymousPassword());
    if (q.wrongAddress) {
        Dialogs::instance().message(QStringLiteral("Wrong adress!"), Dialogs::Icon::None);
        return;
    }
    txtserver->setText(q.shown.server);
    txtuser->setText(q.shown.user);
    txtport->setText(q.shown.port);
    if (RunConnect(q.request) != ConnectOutcome::Connected)
        return;
    const ConnectionState& s = state();
    // Remembered without the password.
    serverHistory().add({s.ServerName, s.UserName, s.ServerPort, s.Service == INTERNET_SERVICE_SFTP});
    if (!q.path.isEmpty())
        openRemotePath(q.path);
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
    QString password = txtpass->text();
    if (named && !a->password && !a->sftp) {
        password = Dialogs::instance().password(QStringLiteral("Password for %1 on %2:").arg(a->user, a->host),
                                                QStringLiteral("Password"));
        if (password.isEmpty())
            return;
    }
    // The address with the bar's other boxes, as a quick connect from it.
    quickConnectFrom({text.trimmed(), txtuser->text(), password, txtport->text()});
}

void frmmain::zDisconnect()
{
    if (!transfersMayEnd(QStringLiteral("Files are still being transferred. Cancel the transfers and disconnect?")))
        return;
    m_session->end();
    frmProg::followConnection();
    TrustStore::instance().endSession();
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
    const ConnectionState& s = state();
    if (QAction* item = menuItem(QStringLiteral("chmod")))
        item->setEnabled(s.connected());
    // SSH has no data connections to open either way.
    if (QAction* item = menuItem(QStringLiteral("zPassive")))
        item->setEnabled(!(s.connected() && inet::isSftpHandle(s.hConnection)));
}

void frmmain::Padlock_Click()
{
    const ConnectionState& s = state();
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

namespace {

// --- the steps of a connect ---

// The panel shows the connect under way, and is emptied if it fails.
void showConnecting(frmmain& w, const ConnectPlan& plan, const QString& typedUser)
{
    showPanel(w, plan.host, QString::number(plan.port), typedUser);
    w.TView1->clear();
    w.log().clear();
    w.showSecurity(false);
    setPassiveMark(w, plan.passive);
}

void showOpenFailed(frmmain& w)
{
    showPanel(w, {}, {}, {});
    emptyRemotePane(w);
    Dialogs::instance().message(QStringLiteral("Connection to service failed!"), Dialogs::Icon::Warning);
    w.log().untimed(QStringLiteral("Connection to service failed."));
}

// What the connect met that the user should know, connected or not.
void logProblems(frmmain& w, const ConnectionState& s)
{
    for (const QString& problem : TrustStore::instance().problems())
        w.log().line(QStringLiteral(" > ") + problem);
    for (const QString& key : s.SkippedKeys)
        w.log().line(QStringLiteral(" > The key %1 was skipped: its passphrase was not given.").arg(key));
}

void showConnectFailed(frmmain& w, const Session::Opened& opened)
{
    const QString cause = securityFailure(opened.security);
    showPanel(w, {}, {}, {});
    emptyRemotePane(w);
    // The reason is in the box as well as in the log.
    Dialogs::instance().message(failedBox({cause, remote::reasonText(opened.failure)}), Dialogs::Icon::Warning);
    w.log().line(QStringLiteral(" > Connection to server failed."));
    if (!cause.isEmpty())
        w.log().line(QStringLiteral(" > ") + cause);
    w.log().line(remote::reasonLine(opened.failure));
}

// How the connection is secured, in the log and by the padlock.
void showSecured(frmmain& w, const ConnectionState& s, const Session::Opened& opened)
{
    const bool sftp = s.Service == INTERNET_SERVICE_SFTP;
    const inet::SshOutcome& ssh = opened.ssh;
    const inet::SecurityOutcome& security = opened.security;
    if (sftp) {
        w.log().line(QStringLiteral(" > Connection secured: SSH, ") + ssh.cipher + QStringLiteral(", host key ")
                     + ssh.keyType + QLatin1Char(' ') + ssh.fingerprint + QLatin1Char('.'));
        if (!ssh.loggedInWith.isEmpty())
            w.log().line(QStringLiteral(" > Logged in with ") + ssh.loggedInWith + QLatin1Char('.'));
    } else if (security.encrypted) {
        w.log().line(QStringLiteral(" > Connection secured: ") + security.protocol + QStringLiteral(", ")
                     + security.cipher + QLatin1Char('.'));
        if (!security.dataEncrypted)
            w.log().line(QStringLiteral(" > The server refused encrypted data connections: listings and files "
                                        "travel unencrypted."));
    } else if (s.Encryption == address::Encryption::ExplicitIfAvailable) {
        w.log().line(QStringLiteral(" > The server does not offer FTP over TLS: the connection is not encrypted."));
    }
    w.Padlock->setText(sftp ? QStringLiteral("SSH") : QStringLiteral("TLS"));
    w.showSecurity(sftp || security.encrypted);
}

// The server's current folder, where the first listing is made; the root
// when the server reports none.
QString findStartFolder(ConnectionState& s)
{
    QString folder;
    {
        waiting::Awaiting awaiting(QStringLiteral("the server's current folder"));
        folder = startFolder(s.hConnection);
    }
    s.SearchPath = folder + QStringLiteral("*.*");
    return folder;
}

// The start folder in the tree and listed, then the plan's own folders
// when it names them.
void showStartFolders(frmmain& w, ConnectionState& s, const ConnectPlan& plan, const QString& folder)
{
    // The root node stands for "/". A start folder elsewhere gets its path of
    // nodes, so what the first listing adds is keyed by its real path and the
    // remote commands act in the folder that is shown.
    QTreeWidgetItem* root = remotetree::addRoot(w.TView1);
    QTreeWidgetItem* start = remotetree::ensurePath(root, folder);
    w.TView1->setCurrentItem(start);
    s.RemoteDir = remotetree::key(start);

    // Nothing of an earlier server stays on show, also when this listing
    // fails.
    w.ListView2->clear();
    w.Label3->clear();
    w.RemoteBar->showPath(QString());
    w.List();
    if (!plan.localDir.isEmpty())
        w.openLocalPath(plan.localDir);
    if (!plan.remoteDir.isEmpty())
        w.openRemotePath(plan.remoteDir);
}

}  // namespace

ConnectOutcome RunConnect(const ConnectRequest& request, const std::function<void()>& underWay)
{
    const auto tell = [&underWay] {
        if (underWay)
            underWay();
    };
    frmmain* w = frmmain::instance();
    if (!w)
        return ConnectOutcome::NotStarted;
    Session& session = w->session();
    ConnectionState& s = session.state();

    // Refusals first: nothing changes until address and port are usable.
    const ConnectDecision decision = planConnect(
        request, {address::localLoginName(), settings::anonymousPassword(), settings::applicationTitle()});
    switch (decision.refusal) {
    case ConnectDecision::Refusal::Address:
        Dialogs::instance().message(QStringLiteral("Wrong adress!"), Dialogs::Icon::None);
        return ConnectOutcome::NotStarted;
    case ConnectDecision::Refusal::Port:
        Dialogs::instance().message(QStringLiteral("Wrong port! The port must be a whole number from 1 to 65535."),
                                    Dialogs::Icon::Warning);
        return ConnectOutcome::NotStarted;
    case ConnectDecision::Refusal::None:
        break;
    }
    ConnectPlan plan = decision.plan;
    // A saved password that could not be read is asked for, never sent
    // empty; nothing has changed yet at this point. Any other request
    // without a password logs in with none, as a key over SSH does.
    if (request.askPassword && plan.password.isEmpty()) {
        const QString entered = Dialogs::instance().password(
            QStringLiteral("Password for %1 on %2:").arg(request.user, plan.host), QStringLiteral("Password"));
        if (entered.isEmpty())
            return ConnectOutcome::NotStarted;
        plan.password = entered;
    }

    // A new connect ends the session the queued transfers belong to.
    if (!w->transfersMayEnd(QStringLiteral("Files are still being transferred. Cancel the transfers and connect?")))
        return ConnectOutcome::NotStarted;
    session.transfers().endSession();

    showConnecting(*w, plan, request.user);
    // A connect while connected replaces the old connection, closed first
    // so its handles are not left open.
    session.begin(plan);
    frmProg::followConnection();

    // A passphrase the profile keeps opens its key file without a question.
    const bool keepPhrase = plan.sftp && request.savePassphrase && !s.KeyFile.isEmpty();
    if (keepPhrase && !session.passphrases().contains(s.KeyFile))
        if (const std::optional<QString> phrase = SitePasswords::instance().passphraseOf(s.KeyFile))
            session.passphrases().insert(s.KeyFile, *phrase);

    const bool opened = session.openInternet();
    tell();
    if (!opened) {
        showOpenFailed(*w);
        return ConnectOutcome::Failed;
    }
    w->log().bannerAndLine(s.SiteName, QStringLiteral(" > Connecting to: ") + s.ServerName + QStringLiteral("..."));
    Session::Opened how;
    bool connected = false;
    {
        waiting::Awaiting awaiting(QStringLiteral("the connection to ") + s.ServerName);
        connected = session.connect(how);
    }
    logProblems(*w, s);
    if (!connected) {
        showConnectFailed(*w, how);
        return ConnectOutcome::Failed;
    }
    if (keepPhrase && !s.KeyPassphrase.isEmpty())
        if (const QString why = SitePasswords::instance().keepPassphrase(s.KeyFile, s.KeyPassphrase); !why.isEmpty())
            w->log().line(QStringLiteral(" > The passphrase of the key %1 was not saved: %2.").arg(s.KeyFile, why));
    w->log().line(QStringLiteral(" > Connected to servise, looking for host."));
    frmProg::followConnection();
    const QString folder = findStartFolder(s);
    w->log().line(QStringLiteral(" > Connected to server."));
    showSecured(*w, s, how);
    showStartFolders(*w, s, plan, folder);
    tell();
    // The files the last session left for this server, if any, offered again.
    session.transfers().keepQueueIn(userfolders::profileFolder());
    session.transfers().offerSaved();
    return ConnectOutcome::Connected;
}

void frmmain::zReconnect()
{
    ConnectionState& s = state();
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
