// The SSH side of an SFTP connect: TCP and key exchange, the host key's
// check, the log-in and the sftp channel, every step in libssh's
// non-blocking mode.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include "connection/hostkeys.h"
#include "connection/secret.h"
#include "connection/sftp_internal.h"
#include "connection/sshlogin.h"

namespace inet {

namespace {

// Lies far from libssh's own return codes (SSH_AGAIN is -2, SSH_EOF is -127), so a caller can tell
// it from any answer of the library. Whoever receives it can rely on `why` being filled in.
constexpr int kGaveUp = -1000;  // again() ended on the time limit or a stop

// Turns the bit mask into a list for messages: with the public key and password bits set the
// result is "publickey,password". Bits not listed here are dropped, and 0 gives an empty string.
QString methodNames(int methods)
{
    QStringList names;
    if (methods & SSH_AUTH_METHOD_PUBLICKEY)
        names << QStringLiteral("publickey");
    if (methods & SSH_AUTH_METHOD_PASSWORD)
        names << QStringLiteral("password");
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        names << QStringLiteral("keyboard-interactive");
    if (methods & SSH_AUTH_METHOD_HOSTBASED)
        names << QStringLiteral("hostbased");
    return names.join(QLatin1Char(','));
}

// Tells a key file that needs a passphrase from one that cannot be read:
// libssh asks this for the passphrase only when it needs one.
struct PassphraseAsked {
    bool asked = false;
};

// `userdata` must point to a PassphraseAsked. Returning -1 makes the import fail instead of
// letting libssh wait for input.
int noPassphrase(const char*, char*, size_t, int, int, void* userdata)
{
    static_cast<PassphraseAsked*>(userdata)->asked = true;
    return -1;
}

}  // namespace

// What the steps of one connect() share. It mostly holds references to that call's arguments and
// locals, so it must not outlive the call. A step that fails leaves its reason in `why`.
struct SftpEngine::Attempt {
    Connection& c;
    QString host;
    std::uint16_t port;
    QString user;
    QString password;
    const SshLogin& login;
    SshOutcome& o;
    Failure why;
    bool loggingIn = true;  // until the log-in was accepted
};

// Repeats a non-blocking libssh call until it gives a final answer, waiting in pause() between
// tries. `call` must be the same request each time, since libssh keeps the progress in the session
// and picks it up on the next call. The final code is returned as it is; on the time limit or a
// stop, `why` is set and kGaveUp returned.
template <class F> int SftpEngine::again(Attempt& a, int limitMs, F call)
{
    // A limit of 0 or less is raised to 1 ms, because a negative value would make a QDeadlineTimer
    // that never expires.
    const QDeadlineTimer deadline(std::max(1, limitMs));
    for (;;) {
        const int rc = call();
        if (rc != SSH_AGAIN && rc != SSH_AUTH_AGAIN)
            return rc;
        const Wait w = pause(a.c.ssh, deadline);
        if (w == Wait::Timeout) {
            a.why = {Cause::TimedOut, QStringLiteral("The server did not answer in time")};
            return kGaveUp;
        }
        if (w == Wait::Stopped) {
            a.why = {Cause::Stopped, QStringLiteral("Stopped")};
            return kGaveUp;
        }
    }
}

HINTERNET SftpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                              const QString& password, std::uint32_t)
{
    // An empty SshLogin carries no accepted key, passphrase or answers, and without an outcome the
    // caller learns of a failure only through setConnectFailure().
    return connect(hOpen, server, port, user, password, SshLogin{}, nullptr);
}

HINTERNET SftpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                              const QString& password, const SshLogin& login, SshOutcome* outcome)
{
    SshOutcome unused;
    // The steps can write to `o` without asking whether the caller wanted an outcome. It is reset
    // first so that nothing from an earlier attempt stays in it.
    SshOutcome& o = outcome ? *outcome : unused;
    o = SshOutcome();
    Op op(*this, {hOpen});
    InternetHandles& handles = internetHandles();
    const ConnectionSettings* given = op.ok() ? handles.settingsFor(hOpen) : nullptr;
    if (!given)
        return 0;
    if (!safeArg(server) || !safeArg(user) || !safeArg(password)) {
        handles.setConnectFailure(hOpen, Cause::Invalid,
                              QStringLiteral("The server, user name or password holds a line break"), false);
        return 0;
    }
    auto c = std::make_unique<Connection>();
    c->session = hOpen;
    c->settings = *given;
    // Closing the Internet handle from the wait hook cannot take these away.
    runWith(c->settings);
    c->secret = password;
    // The Attempt takes these cleaned values, not the raw arguments: " host " with port 0 becomes
    // "host" and 22, and the same pair is used for the connect and for the known-hosts look-up.
    c->host = server.trimmed();
    c->port = port ? port : 22;
    Attempt a{*c, c->host, c->port, user, password, login, o, {}};
    // The log-in's steps for the protocol log (what SSH sends is not text).
    const auto note = [&](const QString& line) { showProtocol(*c, false, line); };
    bool ok = sshConnect(a);
    if (ok) {
        const char* banner = ssh_get_serverbanner(c->ssh);
        note(QStringLiteral("SSH: %1, cipher %2").arg(serverText(QString::fromLatin1(banner ? banner : "?")), o.cipher));
    }
    // The order matters: the host key is judged before authenticate() runs, so no password or
    // answer is sent to a server whose key was refused. Each `ok &&` skips the remaining steps
    // after the first failure.
    ok = ok && checkHostKey(a);
    if (ok)
        note(QStringLiteral("Host key %1 %2 trusted").arg(o.keyType, o.fingerprint));
    ok = ok && authenticate(a);
    // What the server asks to show before the log-in (SSH_MSG_USERAUTH_BANNER).
    if (char* said = a.c.ssh ? ssh_get_issue_banner(a.c.ssh) : nullptr) {
        // Shown after a refused log-in as well, since only a missing session prevents it. The
        // password is passed along so that it is masked should the server repeat it.
        note(QStringLiteral("Banner: ") + serverText(QString::fromUtf8(said), {password}));
        ssh_string_free_char(said);
    }
    if (ok)
        note(QStringLiteral("Logged in as %1").arg(readable(user)));
    ok = ok && openChannel(a);
    // handshake() leaves its reason in the connection rather than in `why`, so it is copied over.
    // `ok` stays true here; the copied cause is what leads into the failure branch below.
    if (ok && !handshake(*c))
        a.why = c->failure.cause != Cause::None ? c->failure : c->lostBy;
    if (!ok || a.why.cause != Cause::None) {
        // The server's words in it were masked and escaped as they came.
        const QString text = a.why.text;
        // A server that ends the connection before the log-in is through
        // takes no more connections from us now.
        const bool tooMany = a.why.cause == Cause::Closed && a.loggingIn;
        // Marks the failures that the user can resolve by typing something, after which the
        // connect can be repeated with the answers or the passphrase in SshLogin.
        const bool asks = o.failure == SshOutcome::Failure::Prompts || o.failure == SshOutcome::Failure::Passphrase;
        handles.setConnectFailure(hOpen, a.why.cause == Cause::None ? Cause::Protocol : a.why.cause, text, tooMany,
                              asks);
        return 0;
    }
    handles.setConnectFailure(hOpen, Cause::None, QString(), false);
    c->outcome = o;
    // Ownership moves to add() here. The Attempt still refers to the connection, so it must not be
    // used after this line.
    return add(std::move(c));
}

bool SftpEngine::sshConnect(Attempt& a)
{
    const SshFiles files = sshFiles();
    const Timeouts t = running().timeouts;
    ssh_session s = ssh_new();
    if (!s) {
        a.why = {Cause::Protocol, QStringLiteral("No SSH session could be made")};
        return false;
    }
    // Stored at once, so the later steps and the banner code in connect() reach the session
    // through the connection, even when this method returns false.
    a.c.ssh = s;
    const QByteArray host = a.host.toUtf8();
    const unsigned int port = a.port;
    const QByteArray sshDir = QFile::encodeName(files.home + QStringLiteral("/.ssh"));
    const QByteArray known = QFile::encodeName(files.home + QStringLiteral("/.ssh/known_hosts"));
    const QByteArray trusted = QFile::encodeName(files.trustedKeys);
    const int on = 1;
    const bool noConfig = false;
    const int quiet = SSH_LOG_NOLOG;
    // libssh takes whole seconds: 2500 ms becomes 2, and 500 ms would become 0, so it is raised to
    // 1. The exact limit in milliseconds is kept by again() below.
    const long timeoutSec = std::max(1, t.connectMs / 1000);
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    // The machine's ssh_config does not change what the program does.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    // With an empty name the option stays unset and libssh falls back to the local user's name.
    // The temporary bytes may go after the call, as libssh keeps its own copy.
    if (!a.user.isEmpty())
        ssh_options_set(s, SSH_OPTIONS_USER, a.user.toUtf8().constData());
    // The program's home, not the passwd entry's: the known hosts are read
    // from there (libssh also prefers host key types it finds in them).
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, sshDir.constData());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.constData());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, trusted.constData());
    // Nagle's algorithm makes pipelined requests wait for each other.
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &on);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSec);
    // AES-GCM first: with the processor's AES instructions it costs a
    // fraction of chacha20-poly1305 or of CTR with an HMAC, on our side and
    // on the server's. libssh's other ciphers follow, so every server it
    // reaches today is still reached.
    static const char kCiphers[] = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                   "aes256-ctr,aes192-ctr,aes128-ctr";
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    // From here the calls return SSH_AGAIN instead of waiting, which again() depends on: in
    // blocking mode a call would not come back in time to notice a stop.
    ssh_set_blocking(s, 0);
    const int rc = again(a, t.connectMs, [&] { return ssh_connect(s); });
    if (rc == kGaveUp)
        return false;
    if (rc != SSH_OK) {
        // libssh reports all these failures with one code, so the cause is taken from words in its
        // message: "Connection refused" gives Refused, and a text with none of the words stays
        // Closed. As the log-in has not happened yet, connect() then also reports Closed as too
        // many connections.
        const QString error = serverText(QString::fromUtf8(ssh_get_error(s)), {a.password});
        Cause cause = Cause::Closed;
        if (error.contains(QLatin1String("refused"), Qt::CaseInsensitive))
            cause = Cause::Refused;
        else if (error.contains(QLatin1String("resolve"), Qt::CaseInsensitive))
            cause = Cause::HostNotFound;
        else if (error.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
                 || error.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            cause = Cause::TimedOut;
        a.why = {cause, error.isEmpty() ? QStringLiteral("The SSH connection failed") : error};
        return false;
    }
    if (const char* cipher = ssh_get_cipher_out(s))
        a.o.cipher = QString::fromLatin1(cipher);
    return true;
}

// Judges the server's key in a fixed order: revoked or unreadable entries end it first, then the
// "only this key" rule, then a match in either file or with the accepted fingerprint, and last the
// choice between changed and unknown. Moving a test up or down changes which keys get through.
bool SftpEngine::checkHostKey(Attempt& a)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(a.c.ssh, &key) != SSH_OK || !key) {
        a.why = {Cause::Protocol, QStringLiteral("The server showed no host key")};
        return false;
    }
    char* base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &base64);
    // Freed before the result is tested, so that both the error return and the normal path have
    // released it.
    ssh_key_free(key);
    if (rc != SSH_OK || !base64) {
        a.why = {Cause::Protocol, QStringLiteral("The server's host key cannot be read")};
        return false;
    }
    const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);
    SshOutcome& o = a.o;
    // Filled in before any verdict, so a caller whose connect was refused can show the key and
    // pass its fingerprint back as `acceptedKey`.
    o.keyBlob = blob;
    o.keyType = QString::fromLatin1(hostkeys::typeOf(blob));
    o.fingerprint = hostkeys::fingerprint(blob);
    const QString shownKey = o.keyType + QLatin1Char(' ') + o.fingerprint;

    // The user's file first: a key revoked there is refused whatever else
    // says it is trusted (the program's own file, an answer this session,
    // the key a transfer connection was told to accept).
    const SshFiles files = sshFiles();
    const QByteArray type = hostkeys::typeOf(blob);
    const QString userFile = files.home + QStringLiteral("/.ssh/known_hosts");
    const hostkeys::Lookup mine = hostkeys::lookupFile(userFile, a.host, a.port, type, blob);
    const hostkeys::Lookup ours = hostkeys::lookupFile(files.trustedKeys, a.host, a.port, type, blob);
    // Either file can refuse the key here, even if the other one lists it as known. An unreadable
    // file also ends the connect, since a revocation in it could not be seen.
    for (const auto& [found, file] : {std::pair{&mine, &userFile}, std::pair{&ours, &files.trustedKeys}}) {
        if (found->match == hostkeys::Match::Revoked) {
            o.failure = SshOutcome::Failure::RevokedKey;
            a.why = {Cause::Protocol, QStringLiteral("The server's host key is marked as revoked in %1; the connection "
                                                     "was refused.").arg(*file)};
            return false;
        }
        if (found->match == hostkeys::Match::Unreadable) {
            o.failure = SshOutcome::Failure::KeysUnreadable;
            a.why = {Cause::Protocol, QStringLiteral("The server's host key cannot be checked: ") + found->problem};
            return false;
        }
    }
    // In this mode an entry in the files is not enough: the fingerprint must equal `acceptedKey`.
    // An empty `acceptedKey` matches nothing, so the connect is refused.
    if (a.login.onlyAcceptedKey) {
        if (!a.login.acceptedKey.isEmpty() && o.fingerprint == a.login.acceptedKey)
            return true;
        o.failure = SshOutcome::Failure::KeyNotAccepted;
        a.why = {Cause::Protocol, QStringLiteral("The server's host key is not the one accepted: ") + shownKey};
        return false;
    }
    // Tested before Changed, so one match is enough: a key that differs from the user's file but
    // is Known in the program's own file is accepted, as is one whose fingerprint the caller
    // passed in.
    if (mine.match == hostkeys::Match::Known || ours.match == hostkeys::Match::Known
        || (!a.login.acceptedKey.isEmpty() && a.login.acceptedKey == o.fingerprint))
        return true;
    if (mine.match == hostkeys::Match::Changed || ours.match == hostkeys::Match::Changed) {
        o.failure = SshOutcome::Failure::ChangedKey;
        // When both files hold another key, the one from the user's file is reported as the kept
        // one.
        o.keptFingerprint = mine.match == hostkeys::Match::Changed ? mine.keptFingerprint : ours.keptFingerprint;
        a.why = {Cause::Protocol, QStringLiteral("The server's host key has changed: ") + shownKey};
    } else {
        o.failure = SshOutcome::Failure::UnknownKey;
        a.why = {Cause::Protocol, QStringLiteral("The server's host key is not known: ") + shownKey};
    }
    return false;
}

// One log-in's state from way to way.
struct SftpEngine::Auth {
    Attempt& a;
    ssh_session s;
    int limit;              // each step's wait
    bool accepted = false;
    QString lockedKey;      // a key file the server would take, whose passphrase is missing
};

// Runs the ways in turn until one returns true, which means the log-in is over, not that it
// worked; `accepted` tells that. tryNoAuthentication() has to be first, because libssh knows the
// methods the server offers only after the answer to that request, and the other ways read that
// list.
bool SftpEngine::authenticate(Attempt& a)
{
    Auth u{a, a.c.ssh, running().timeouts.replyMs};
    // OpenSSH's order: public keys, keyboard-interactive, password. Each
    // step says whether it ended the log-in (done or failed).
    if (tryNoAuthentication(u) || tryKeys(u) || tryKeyboardInteractive(u) || tryPassword(u))
        return u.accepted;
    // Reached only when no way ended the log-in. With "publickey,password" offered and one failed
    // try, the text ends "(it offers: publickey,password); tried the password: refused".
    a.o.failure = SshOutcome::Failure::LoginRefused;
    a.why = {Cause::Reply, QStringLiteral("The server refused the log-in (it offers: %1)").arg(a.o.authMethods)
                               + (a.o.tried.isEmpty() ? QString()
                                                      : QStringLiteral("; tried ") + a.o.tried.join(QStringLiteral("; ")))};
    return false;
}

// SSH_AUTH_ERROR can mean a lost connection or merely a failed request. Only a lost one returns
// true and sets `why`; otherwise the caller goes on to the next way. The Closed cause set here,
// with `loggingIn` still true, is what makes connect() report too many connections.
bool SftpEngine::closedDuringLogin(Auth& u)
{
    if (ssh_is_connected(u.s))
        return false;
    const QString error = serverText(QString::fromUtf8(ssh_get_error(u.s)), {u.a.password});
    u.a.why = {Cause::Closed, QStringLiteral("The server closed the connection during the log-in")
                                  + (error.isEmpty() ? QString() : QStringLiteral(": ") + error)};
    return true;
}

// `way` names the step for the log: how the log-in succeeded, or why each
// way tried failed.
bool SftpEngine::authEnded(Auth& u, int rc, const QString& way)
{
    // again() has already put the reason into `why`, so the log-in just ends.
    if (rc == kGaveUp)
        return true;
    if (rc == SSH_AUTH_SUCCESS) {
        u.accepted = true;
        // From now on a connection that drops, for example while the channel is opened, no longer
        // counts as the server turning away connections.
        u.a.loggingIn = false;
        u.a.o.loggedInWith = way;
        return true;
    }
    if (rc == SSH_AUTH_ERROR && closedDuringLogin(u))
        return true;
    // A partial success does not end the log-in: it is noted and the next way runs. The ways read
    // the server's list afresh, so they see what it still asks for.
    u.a.o.tried << way + (rc == SSH_AUTH_PARTIAL ? QStringLiteral(": accepted, but the server asks for more")
                                                 : QStringLiteral(": refused"));
    return false;
}

bool SftpEngine::tryNoAuthentication(Auth& u)
{
    const int rc = again(u.a, u.limit, [&] { return ssh_userauth_none(u.s, nullptr); });
    if (authEnded(u, rc, QStringLiteral("no authentication")))
        return true;
    u.a.o.tried.clear();  // "none" only asks what the server offers
    // Recorded once, so the final message names the methods offered at the start and not those
    // left after a partial success.
    u.a.o.authMethods = methodNames(ssh_userauth_list(u.s, nullptr));
    return false;
}

bool SftpEngine::tryKeys(Auth& u)
{
    if (!(ssh_userauth_list(u.s, nullptr) & SSH_AUTH_METHOD_PUBLICKEY))
        return false;
    // keySteps() decides which keys to try and in what order. It is given the presence of an
    // agent, the key directory and a file test as arguments, so this method only carries out the
    // steps it returns.
    const auto steps = sshlogin::keySteps(u.a.login, !qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"),
                                          sshFiles().home + QStringLiteral("/.ssh/"),
                                          [](const QString& file) { return QFileInfo(file).isFile(); });
    for (const sshlogin::KeyStep& step : steps) {
        switch (step.kind) {
        case sshlogin::KeyStep::Kind::Note:
            u.a.o.tried << step.note;
            break;
        case sshlogin::KeyStep::Kind::Agent: {
            const int rc = again(u.a, u.limit, [&] { return ssh_userauth_agent(u.s, nullptr); });
            if (authEnded(u, rc, QStringLiteral("a key of the agent")))
                return true;
            break;
        }
        case sshlogin::KeyStep::Kind::KeyFile:
            if (tryKeyFile(u, step.file))
                return true;
            // tryKeyFile() returns false for a locked key too, so `lockedKey` has to be checked to
            // tell it from a refused one. It ends the log-in here, before any further key,
            // keyboard-interactive or password.
            if (!u.lockedKey.isEmpty())
                return passphraseWanted(u);
            break;
        }
    }
    return false;
}

// Offers the public half if there is one, then loads the private key, then signs with it. False
// means that the next key may be tried, unless `lockedKey` was set.
bool SftpEngine::tryKeyFile(Auth& u, const QString& file)
{
    const QString way = QStringLiteral("the key ") + file;
    const QByteArray path = QFile::encodeName(file);
    // Offered first by its public half, when there is one: a key the server
    // would not take needs no passphrase.
    ssh_key pub = nullptr;
    // A missing or unreadable .pub file is no failure: the offer is skipped and the private key is
    // loaded straight away.
    if (ssh_pki_import_pubkey_file((path + ".pub").constData(), &pub) == SSH_OK && pub) {
        const int rc = again(u.a, u.limit, [&] { return ssh_userauth_try_publickey(u.s, nullptr, pub); });
        ssh_key_free(pub);
        // authEnded() is not used here, because success only means that the server would take this
        // key; nobody is logged in until the signature is sent below.
        if (rc == kGaveUp || (rc == SSH_AUTH_ERROR && closedDuringLogin(u)))
            return true;
        if (rc != SSH_AUTH_SUCCESS) {
            u.a.o.tried << way + QStringLiteral(": not accepted");
            return false;
        }
    }
    PassphraseAsked asked;
    ssh_key key = nullptr;
    const SecretBytes phrase(u.a.login.passphrase);
    // A null passphrase makes libssh call noPassphrase() when the file is encrypted, and that sets
    // `asked`. An unencrypted file loads without the call.
    const int imported = ssh_pki_import_privkey_file(path.constData(), phrase.isEmpty() ? nullptr : phrase.constData(),
                                                     noPassphrase, &asked, &key);
    if (imported != SSH_OK || !key) {
        // Two cases lead to a locked key: no passphrase was given and libssh asked for one, or one
        // was given and the import still failed. If neither holds, the file is noted as unreadable
        // and the next key gets its turn.
        if (asked.asked || !phrase.isEmpty())
            u.lockedKey = file;  // asked before any other way, as ssh does: the key is what the user set up
        else
            u.a.o.tried << way + QStringLiteral(": cannot be read");
        return false;
    }
    const int rc = again(u.a, u.limit, [&] { return ssh_userauth_publickey(u.s, nullptr, key); });
    ssh_key_free(key);
    return authEnded(u, rc, way);
}

// Returns true to end the log-in with `accepted` still false. The Passphrase failure makes
// connect() pass on that the user has to be asked, and `keyFile` names the key it is for.
bool SftpEngine::passphraseWanted(Auth& u)
{
    Attempt& a = u.a;
    a.o.failure = SshOutcome::Failure::Passphrase;
    a.o.keyFile = u.lockedKey;
    a.why = {Cause::Reply, (a.login.passphrase.isEmpty() ? QStringLiteral("The key file needs its passphrase: ")
                                                         : QStringLiteral("The passphrase does not open the key file: "))
                               + u.lockedKey};
    return true;
}

bool SftpEngine::tryKeyboardInteractive(Auth& u)
{
    if (!(ssh_userauth_list(u.s, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
        return false;
    Attempt& a = u.a;
    ssh_session s = u.s;
    // These go back into answerPrompts() each round, so that it can tell a first question from one
    // repeated after an answer was already sent.
    bool answersUsed = false;
    bool passwordUsed = false;
    int rc = again(a, u.limit, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    // SSH_AUTH_INFO means the server has sent a set of prompts, possibly an empty one. If
    // answerPrompts() picks the password for a single prompt, it is stored, the call at the end of
    // the loop sends it, and SSH_AUTH_SUCCESS then leaves the loop. The limit of 16 rounds stops a
    // server that never ceases to ask.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
        const int n = ssh_userauth_kbdint_getnprompts(s);
        QList<SshPrompt> prompts;
        for (int i = 0; i < n; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
            prompts.append({serverText(QString::fromUtf8(text ? text : "")), echo != 0});
        }
        // With no prompts the list is empty, so `n > 0` must be tested before its first entry is
        // read.
        const sshlogin::Answer answer = sshlogin::answerPrompts(n, n > 0 && prompts[0].echo, a.login, answersUsed,
                                                                !a.password.isEmpty(), passwordUsed);
        // `rc` is still SSH_AUTH_INFO after this break; it is turned into a denial below the loop,
        // so the next way can run.
        if (answer == sshlogin::Answer::PasswordWrong)
            break;
        if (answer == sshlogin::Answer::AskTheUser) {
            // The window asks these and connects again with the answers.
            a.o.failure = SshOutcome::Failure::Prompts;
            a.o.promptName = serverText(QString::fromUtf8(ssh_userauth_kbdint_getname(s)));
            a.o.instruction = serverText(QString::fromUtf8(ssh_userauth_kbdint_getinstruction(s)));
            a.o.prompts = prompts;
            a.why = {Cause::Reply, QStringLiteral("The server asks questions to log in")};
            return true;
        }
        // Answers are matched to prompts by position, so Given requires `answers` to hold at least
        // n entries. libssh copies each answer, which lets the SecretBytes temporary end with its
        // statement.
        if (answer == sshlogin::Answer::Given) {
            for (int i = 0; i < n; ++i)
                ssh_userauth_kbdint_setanswer(s, unsigned(i), SecretBytes(a.login.answers[i]).constData());
            answersUsed = true;
        } else if (answer == sshlogin::Answer::Password) {
            ssh_userauth_kbdint_setanswer(s, 0, SecretBytes(a.password).constData());
            passwordUsed = true;
        }
        rc = again(a, u.limit, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    }
    if (rc == SSH_AUTH_INFO)
        rc = SSH_AUTH_DENIED;  // the same question again: the answer was wrong
    return authEnded(u, rc, QStringLiteral("keyboard-interactive"));
}

// The last way, so when it returns false authenticate() reports the refusal with all that was
// tried.
bool SftpEngine::tryPassword(Auth& u)
{
    if (!(ssh_userauth_list(u.s, nullptr) & SSH_AUTH_METHOD_PASSWORD))
        return false;
    if (u.a.password.isEmpty()) {
        u.a.o.tried << QStringLiteral("the password: none given");
        return false;
    }
    // Made outside the lambda because again() may run the call several times, and the bytes must
    // stay valid until the last one.
    const SecretBytes pw(u.a.password);
    const int rc = again(u.a, u.limit, [&] { return ssh_userauth_password(u.s, nullptr, pw.constData()); });
    return authEnded(u, rc, QStringLiteral("the password"));
}

// Opens a session channel and then asks for the sftp subsystem on it; the second request needs the
// first to have been granted. Each has the full reply limit to itself, so with 5000 ms the two may
// take up to about 10000.
bool SftpEngine::openChannel(Attempt& a)
{
    const int limit = running().timeouts.replyMs;
    ssh_channel ch = ssh_channel_new(a.c.ssh);
    if (!ch) {
        a.why = {Cause::Protocol, QStringLiteral("No SSH channel could be made")};
        return false;
    }
    a.c.channel = ch;
    int rc = again(a, limit, [&] { return ssh_channel_open_session(ch); });
    if (rc == SSH_OK)
        rc = again(a, limit, [&] { return ssh_channel_request_subsystem(ch, "sftp"); });
    if (rc == kGaveUp)
        return false;
    if (rc != SSH_OK) {
        // The same error code covers two cases: a connection that is gone is reported as Closed,
        // while one that is still up means the server declined the channel or the subsystem.
        if (!ssh_is_connected(a.c.ssh))
            a.why = {Cause::Closed, sshFailureText(a.c)};
        else
            a.why = {Cause::Protocol, QStringLiteral("The server offers no SFTP: ")
                                                     + serverText(QString::fromUtf8(ssh_get_error(a.c.ssh)), {a.password})};
        return false;
    }
    // Done only once the subsystem was granted, and before connect() runs handshake() on this
    // connection.
    a.c.frameChannel();
    return true;
}

}  // namespace inet
