/*
 * Carries one server connection from plan to close. begin() stores the details, openInternet()
 * makes the parent handle and connect() makes the connection under it, so the three run in that
 * order. The two connect helpers turn a failed attempt into a question, put the answer into the
 * next attempt's input and try again until a handle comes back or nothing is left to ask. What was
 * accepted or skipped on the way is written to the shared ConnectionState, which the transfer
 * service and the keep-alive also use.
 */
#include "app/session.h"

#include "app/connectrequest.h"
#include "app/keepalive.h"
#include "connection/wininet.h"
#include "platform/certificatequestion.h"
#include "platform/dialogs.h"
#include "platform/hostkeyquestion.h"
#include "sites/truststore.h"
#include "transfer/panecompare.h"
#include "transfer/transferservice.h"
#include "transfer/transfersettings.h"

namespace {

// Connects, asking the user about a certificate that fails the checks and
// connecting again with the answer (the engine never waits on a window).
HINTERNET connectAsking(ConnectionState& s, inet::SecurityOutcome& outcome)
{
    TrustStore& trust = TrustStore::instance();
    // The digest accepted earlier for this host and port goes into the first attempt; an answer
    // given below replaces it for the next one.
    inet::Security security{s.Encryption, trust.accepted(s.ServerName, s.ServerPort)};
    for (;;) {
        const HINTERNET h = inet::connectSecured(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password,
                                                 s.Passive ? INTERNET_FLAG_PASSIVE : INTERNET_FLAG_EXISTING_CONNECT,
                                                 security, &outcome);
        if (h) {
            // Records the digest this connection was made with; begin() clears it for the next
            // server.
            s.AcceptedDigest = security.acceptedDigest;
            return h;
        }
        // Only an untrusted certificate can be put to the user, and without a chain there is
        // nothing to show or to take a digest of. Other failures leave through here with `outcome`
        // still filled in for the caller's message.
        if (outcome.failure != inet::SecurityOutcome::Failure::Untrusted || outcome.chain.isEmpty())
            return 0;
        const QByteArray digest = inet::certificateDigest(outcome.chain.front());
        // Read before the question, since TrustAlways overwrites it. The view is flagged as
        // changed only when a digest was kept and differs from this one; a first meeting is not a
        // change.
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
            // Runs whether or not the file could be written, so a failed write still leaves the
            // answer valid for this session.
            trust.trustForSession(s.ServerName, s.ServerPort, digest);
            break;
        case CertificateQuestion::Answer::TrustForSession:
            trust.trustForSession(s.ServerName, s.ServerPort, digest);
            break;
        case CertificateQuestion::Answer::Cancel:
            return 0;
        }
        // Without this the next attempt would fail on the same certificate and ask again.
        security.acceptedDigest = digest;
    }
}

// Connects over SFTP, asking the user about a host key no file keeps, a key
// file's passphrase and the server's own questions, and connecting again
// with each answer (the engine never waits on a window).
HINTERNET connectSshAsking(ConnectionState& s, QMap<QString, QString>& keptPassphrases, inet::SshOutcome& outcome)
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
    // With no key file set for the site, the first kept entry in the map's sorted order is tried:
    // with "/k/a" and "/k/b" kept, that is "/k/a".
    if (phraseFile.isEmpty() && !keptPassphrases.isEmpty())
        phraseFile = keptPassphrases.firstKey();
    // Empty when nothing is kept for the file; a locked key then comes back as the Passphrase case
    // below.
    login.passphrase = keptPassphrases.value(phraseFile);
    QString wrongPassphrase;  // the file whose passphrase was refused, to say so
    // Each answer moves the connect on; a server that asks for ever is cut short.
    for (int round = 0; round < 12; ++round) {
        const HINTERNET h = inet::connectSftp(s.hOpen, s.ServerName, s.ServerPort, s.UserName, s.Password, login,
                                              &outcome);
        if (h) {
            s.AcceptedHostKey = outcome.fingerprint;
            s.KeyPassphrase = login.passphrase;
            // Kept only once a connect has succeeded with it, so a mistyped passphrase is not
            // offered again by a later connect.
            if (!login.passphrase.isEmpty())
                keptPassphrases.insert(phraseFile, login.passphrase);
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
            // Needed after both trust answers: the next round compares against `login`, which was
            // filled before the question.
            login.acceptedKey = outcome.fingerprint;
            break;
        }
        case F::Passphrase: {
            const QString file = outcome.keyFile;
            const QString prompt =
                (wrongPassphrase == file ? QStringLiteral("The passphrase was not right.\n") : QString())
                + QStringLiteral("Passphrase for the key %1:").arg(file);
            const QString phrase = dialogs.password(prompt, QStringLiteral("Passphrase"));
            // An empty entry and Cancel look the same here, and both skip the key.
            if (phrase.isEmpty()) {
                // Cancel means "not this key": the log-in goes on with the
                // next way, as ssh does.
                s.SkippedKeys << file;
                login.skippedKeys = s.SkippedKeys;
                // The passphrase is dropped only if it belongs to the skipped file; one meant for
                // another key stays for the next round.
                if (phraseFile == file)
                    login.passphrase.clear();
                break;
            }
            // Set before the attempt: if the same file is asked for again, this passphrase was
            // refused and the prompt says so. A question about a different file gets the plain
            // prompt.
            wrongPassphrase = file;
            phraseFile = file;
            login.passphrase = phrase;
            break;
        }
        case F::Prompts: {
            QStringList answers;
            // Trimming removes the line break left when one part is empty: no name and "Enter
            // code" give just "Enter code".
            const QString head = QStringList{outcome.promptName, outcome.instruction}.join(QLatin1Char('\n')).trimmed();
            for (const inet::SshPrompt& p : outcome.prompts) {
                const QString text = (head.isEmpty() ? QString() : head + QLatin1Char('\n')) + p.text;
                const QString title = QStringLiteral("Log-in to ") + s.ServerName;
                const QString answer = p.echo ? dialogs.input(text, title) : dialogs.password(text, title);
                // One empty answer gives up the whole connect, not just this prompt.
                if (answer.isEmpty())
                    return 0;
                answers << answer;
            }
            // Replaces the answers of an earlier round; they stand in the order of the prompts.
            login.answers = answers;
            break;
        }
        default:
            return 0;
        }
    }
    return 0;
}

}  // namespace

// Both callbacks are called later and read the members at that time, so a new connection or
// setEnding() takes effect without telling the keep-alive.
Session::Session(TransferServiceSettings settings, std::function<bool()> keepAliveOn, QObject* parent)
    : QObject(parent), m_compare(std::make_unique<PaneCompareState>())
{
    // The main connection kept alive while idle: never inside another
    // request's wait (the hook runs the timers), never while it is lent or
    // while the program ends.
    m_keepAlive = new KeepAlive(
        [this] { return m_state.connected() && inet::busyMs() < 0 && !m_ending; },
        [this] { inet::keepAlive(m_state.hConnection); },  // a failure is mended by the next request
        keepAliveOn ? std::move(keepAliveOn) : std::function<bool()>([] { return true; }), this);
    m_transfers = std::make_unique<TransferService>(m_state, settings);
}

Session::~Session()
{
    // The workers use m_state, so they must be gone before its handles are closed.
    m_transfers->shutdown(2000);
    m_transfers.reset();
    closeHandles();
}

// The connection goes before the Internet handle it was opened under. Zeroing both keeps a later
// call, such as the destructor's after end(), from closing an old handle twice.
void Session::closeHandles()
{
    InternetCloseHandle(m_state.hConnection);
    InternetCloseHandle(m_state.hOpen);
    m_state.hConnection = 0;
    m_state.hOpen = 0;
}

// Opens nothing itself. Typed passphrases survive it, so they serve the next server too; only
// end() forgets them.
void Session::begin(const ConnectPlan& plan)
{
    closeHandles();
    ConnectionState& s = m_state;
    s.ServerName = plan.host;
    s.UserName = plan.user;
    s.Password = plan.password;
    s.ServerPort = plan.port;
    s.Encryption = plan.encryption;
    s.Service = plan.sftp ? INTERNET_SERVICE_SFTP : INTERNET_SERVICE_FTP;
    s.KeyFile = plan.sftp ? plan.keyFile : QString();
    // What was accepted or skipped for the previous server must not count for this one.
    s.KeyPassphrase.clear();
    s.SkippedKeys.clear();
    s.AcceptedHostKey.clear();
    s.AcceptedDigest.clear();
    s.RemoteDir.clear();
    s.SiteName = plan.siteName;
    s.TransferType = plan.ascii ? FTP_TRANSFER_TYPE_ASCII : FTP_TRANSFER_TYPE_BINARY;
    s.Passive = plan.passive;
    s.TimeOffsetMinutes = plan.timeOffsetMinutes;
}

bool Session::openInternet()
{
    m_state.hOpen = InternetOpenA(m_state.SiteName, INTERNET_OPEN_TYPE_DIRECT, QString(), QString(),
                                  INTERNET_FLAG_NO_CACHE_WRITE);
    return m_state.hOpen != 0;
}

bool Session::connect(Opened& opened)
{
    ConnectionState& s = m_state;
    s.hConnection = s.Service == INTERNET_SERVICE_SFTP ? connectSshAsking(s, m_passphrases, opened.ssh)
                                                       : connectAsking(s, opened.security);
    if (s.hConnection)
        return true;
    // The failure is read through the Internet handle, so this comes before closing it. Another
    // attempt needs openInternet() again.
    opened.failure = inet::lastFailure(s.hOpen);
    InternetCloseHandle(s.hOpen);
    s.hOpen = 0;
    return false;
}

// The server's details stay in m_state, which is what lets a later reconnect find the server.
// Transfers end first, while the handles are still open.
void Session::end()
{
    m_transfers->endSession();
    m_keepAlive->stop();
    closeHandles();
    m_passphrases.clear();
}
