// Log-in and the operations that are one command and one reply.

#include "connection/engine_internal.h"
#include "connection/ftplogin.h"
#include "connection/secret.h"
#include "connection/permissions.h"

namespace inet {

HINTERNET FtpEngine::open(const QString& agent)
{
    return openWith(agent, defaultSettings());
}

HINTERNET FtpEngine::openWith(const QString& agent, const ConnectionSettings& settings)
{
    Op op(*this, {});
    if (!op.ok())
        return 0;
    auto s = std::make_unique<Session>();
    s->agent = agent;
    s->settings = settings;
    return add(std::move(s));
}

HINTERNET FtpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                             const QString& password, std::uint32_t flags)
{
    return connect(hOpen, server, port, user, password, flags, Security{}, nullptr);
}

// What one connect carries from step to step: the connection being made,
// the Internet handle that keeps the outcome, the last reply.
struct FtpEngine::Login {
    Connection& c;
    Session& session;
    SecurityOutcome& o;
    address::Encryption mode;
    Reply r;
    bool loggingIn = true;  // until the server accepted the log-in
    bool silent = false;    // the server took the connection and never answered it
    bool recorded = false;  // the failure is on the Internet handle already
};

HINTERNET FtpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port,
                             const QString& user, const QString& password, std::uint32_t flags,
                             const Security& security, SecurityOutcome* outcome)
{
    SecurityOutcome unused;
    SecurityOutcome& o = outcome ? *outcome : unused;
    o = SecurityOutcome();
    Op op(*this, {hOpen});
    Session* session = op.ok() ? lookup<Session>(hOpen) : nullptr;
    if (!session)
        return 0;
    session->failure = {};
    if (!safeArg(server) || !safeArg(user) || !safeArg(password)) {
        session->failure = {Cause::Invalid, QStringLiteral("The server, user name or password holds a line break")};
        return 0;
    }
    if (!port)
        port = address::defaultPort(security.mode);
    auto c = std::make_unique<Connection>();
    c->session = hOpen;
    c->settings = session->settings;
    runWith(c->settings);
    keepSecrets(*c, server, port, user, password);
    c->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    c->host = server.trimmed();
    c->security = security;
    c->security.mode = address::encryptionFor(security.mode, port);
    c->ctl = makeSocket(c->security.mode != address::Encryption::PlainOnly);
    Login l{*c, *session, o, c->security.mode, {}};
    if (!greet(l, port) || !secureControl(l) || !sendCredentials(l, user, password) || !protectData(l)
        || !takeFeatures(l)) {
        recordLoginFailure(l);
        return 0;
    }
    c->outcome = o;
    c->reply.clear();
    return add(std::move(c));
}

void FtpEngine::keepSecrets(Connection& c, const QString& server, std::uint16_t port, const QString& user,
                            const QString& password)
{
    // Masked wherever this server may show them: the password, and the ones
    // typed for the same server and user before.
    const QString typedFor = server.trimmed().toLower() + QLatin1Char(' ') + QString::number(port)
                             + QLatin1Char(' ') + user;
    if (!password.isEmpty())
        c.secrets << password;
    for (const TypedSecret& t : m_secrets)
        if (t.server == typedFor && !c.secrets.contains(t.password))
            c.secrets << t.password;
    if (!password.isEmpty()) {
        std::erase_if(m_secrets, [&](const TypedSecret& t) { return t.password == password && t.server == typedFor; });
        m_secrets.insert(m_secrets.begin(), {typedFor, password});
        if (m_secrets.size() > kSecretsKept)
            m_secrets.resize(kSecretsKept);
    }
}

void FtpEngine::recordLoginFailure(Login& l)
{
    if (l.recorded)
        return;
    const LastFailure why = lastFailureOf(l.c);
    QString said = readable(fromWire(l.r.first));
    for (const QByteArray& line : l.r.lines)
        said += QLatin1Char(' ') + readable(fromWire(line));
    l.session.failure = {why.cause == Cause::None ? Cause::Protocol : why.cause,
                         why.text.isEmpty() ? QStringLiteral("The server did not accept the log-in") : why.text,
                         l.loggingIn && saysTooManyConnections(l.r.code, said), l.silent};
}

// The server's reply as the outcome's words for a refusal of TLS.
static QString refusalText(const FtpEngine::Reply& r, const QStringList& secrets)
{
    return QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), secrets);
}

bool FtpEngine::greet(Login& l, std::uint16_t port)
{
    using namespace ftplogin;
    Connection& c = l.c;
    if (!connectSocket(*c.ctl, c.host, port)) {
        l.session.failure = {m_connectCause, m_connectText};
        l.recorded = true;
        return false;
    }
    c.ctl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c.ctl->setReadBufferSize(kSocketBuffer);
    // The server's first answer has a limit of its own (see Timeouts).
    const int firstAnswerMs = greetingLimit(c.settings.timeouts);
    if (l.mode == address::Encryption::Implicit && !startTls(c, l.o, firstAnswerMs, &l.silent))
        return false;
    for (int i = 0; i < 10; ++i) {  // "120 ready in n minutes" comes before the 220
        if (!readReply(c, l.r, i == 0 ? firstAnswerMs : -1)) {
            l.silent = i == 0 && l.r.code == 0 && lastFailureOf(c).cause == Cause::TimedOut;
            return false;
        }
        if (after(Stage::Greeting, l.r.code, l.mode, false) != Next::ReadAgain)
            break;
    }
    // vsftpd sets a file's time with a two-argument MDTM (its mdtm_write,
    // on by default) and lists no MFMT; its greeting names it unless the
    // administrator wrote another. No other server is sent that form: most
    // would read it as a file name.
    c.mdtmWrite = l.r.first.contains("vsFTPd");
    const Next next = after(Stage::Greeting, l.r.code, l.mode, false);
    return next == Next::SendAuth || next == Next::SendUser;
}

bool FtpEngine::secureControl(Login& l)
{
    using namespace ftplogin;
    if (after(Stage::Greeting, l.r.code, l.mode, l.o.encrypted) != Next::SendAuth)
        return true;
    if (!command(l.c, "AUTH TLS", l.r))
        return false;
    switch (after(Stage::Auth, l.r.code, l.mode, false)) {
    case Next::Handshake:
        // A handshake that fails now ends the connect in every mode.
        return startTls(l.c, l.o);
    case Next::SendUser:
        return true;
    case Next::AuthRefused:
        // Nothing, least of all the log-in, goes in clear.
        l.o.failure = SecurityOutcome::Failure::AuthRefused;
        l.o.serverReply = refusalText(l.r, l.c.secrets);
        fail(l.c, Cause::Reply, QStringLiteral("The server refused TLS: ") + l.o.serverReply);
        return false;
    default:
        return false;
    }
}

bool FtpEngine::sendCredentials(Login& l, const QString& user, const QString& password)
{
    using namespace ftplogin;
    if (!command(l.c, "USER " + wire(user.isEmpty() ? QStringLiteral("anonymous") : user), l.r))
        return false;
    Next next = after(Stage::User, l.r.code, l.mode, l.o.encrypted);
    if (next == Next::SendPass) {
        // Made in one buffer that is overwritten once sent.
        QByteArray pass;
        pass.reserve(5 + password.size() * 3);
        pass += "PASS ";
        pass += SecretBytes(wire(password)).bytes();
        const bool sent = command(l.c, pass, l.r);
        wipe(pass);
        if (!sent)
            return false;
        next = after(Stage::Pass, l.r.code, l.mode, l.o.encrypted);
    }
    if (next == Next::Refused)
        return false;
    l.loggingIn = false;
    return true;
}

bool FtpEngine::protectData(Login& l)
{
    using namespace ftplogin;
    if (!l.o.encrypted)
        return true;
    if (!command(l.c, "PBSZ 0", l.r) || !command(l.c, "PROT P", l.r))
        return false;
    switch (after(Stage::Prot, l.r.code, l.mode, true)) {
    case Next::LoggedIn:
        l.o.dataEncrypted = true;
        return true;
    case Next::LoggedInDataClear:
        return true;
    default:
        l.o.failure = SecurityOutcome::Failure::ProtRefused;
        l.o.serverReply = refusalText(l.r, l.c.secrets);
        fail(l.c, Cause::Reply, QStringLiteral("The server refused to encrypt data connections: ") + l.o.serverReply);
        return false;
    }
}

bool FtpEngine::takeFeatures(Login& l)
{
    Connection& c = l.c;
    if (!command(c, "FEAT", l.r))
        return false;
    const ServerFeatures f = parseFeatures(l.r.code, l.r.lines);
    c.mlsd = f.mlsd;
    c.restStream = f.restStream;
    c.mfmt = f.mfmt;
    c.sizeCmd = f.size;
    if (l.r.code == 211)
        for (const QByteArray& line : l.r.lines)
            c.hashes.takeFeature(line);
    // Typed names go as UTF-8 and listed ones as they came either way; a
    // refusal here changes nothing.
    if (f.utf8 && !command(c, "OPTS UTF8 ON", l.r))
        return false;
    // Permissions are a fact some servers (pyftpdlib) send only when asked.
    // The facts read are asked together, as the server spells them; a
    // refusal leaves the listing as it was.
    if (const QByteArray opts = perms::mlstOptions(f.mlstFacts); !opts.isEmpty() && !command(c, opts, l.r))
        return false;
    return true;
}

bool FtpEngine::currentDirectory(HINTERNET hConnection, QString& dir)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return false;
    Reply r;
    if (!command(*c, "PWD", r) || r.code != 257)
        return false;
    // 257 "/a ""quoted"" name" is current directory
    const QByteArray& t = r.first;
    const qsizetype q = t.indexOf('"');
    QByteArray path;
    if (q < 0) {
        path = t.trimmed().split(' ').value(0);
    } else {
        bool closed = false;
        for (qsizetype i = q + 1; i < t.size(); ++i) {
            if (t[i] == '"') {
                if (i + 1 < t.size() && t[i + 1] == '"') {
                    path += '"';
                    ++i;
                    continue;
                }
                closed = true;
                break;
            }
            path += t[i];
        }
        if (!closed)
            return false;
    }
    if (path.isEmpty())
        return false;
    dir = fromWire(path);
    return true;
}

bool FtpEngine::simple(HINTERNET hConnection, const QByteArray& verb, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return false;
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return false;
    }
    Reply r;
    return command(*c, verb + ' ' + wire(path), r) && r.kind() == 2;
}

bool FtpEngine::changeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "CWD", path);
}

bool FtpEngine::makeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "MKD", path);
}

bool FtpEngine::removeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "RMD", path);
}

bool FtpEngine::keepAlive(HINTERNET hConnection)
{
    Op op(*this, {hConnection});
    // Busy, lent or lost: nothing is sent, and the last request's record
    // stays as it was.
    Connection* c = op.ok() ? lookup<Connection>(hConnection) : nullptr;
    if (!c || c->lost || c->file != 0 || (c->lent && !c->loan->dropped))
        return false;
    c = usableConnection(op, hConnection);
    if (!c)
        return false;
    Reply r;
    if (!send(*c, "NOOP") || !readReply(*c, r, std::min(kKeepAliveMs, c->settings.timeouts.replyMs)))
        return false;
    if (r.code == 421) {  // the server's idle limit came first
        markLost(*c, Cause::Closed, c->reply);
        return false;
    }
    return r.kind() == 2;
}

bool FtpEngine::deleteFile(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, "DELE", path);
}

bool FtpEngine::rename(HINTERNET hConnection, const QString& from, const QString& to)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return false;
    if (from.isEmpty() || to.isEmpty() || !safeArg(from) || !safeArg(to)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return false;
    }
    Reply r;
    if (!command(*c, "RNFR " + wire(from), r) || r.code != 350)
        return false;
    return command(*c, "RNTO " + wire(to), r) && r.kind() == 2;
}

bool FtpEngine::setPermissions(HINTERNET hConnection, const QString& path, int mode)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return false;
    const QByteArray line = safeArg(path) ? perms::siteChmodCommand(mode, wire(path)) : QByteArray();
    if (line.isEmpty()) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break, or the mode is not one"));
        return false;
    }
    Reply r;
    return command(*c, line, r) && r.kind() == 2;
}

Capabilities FtpEngine::capabilities(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    if (!c)
        return {};
    Capabilities can;
    can.restarts = c->restStream;
    can.resumesUploads = c->restStream;
    can.setsTimes = c->mfmt || c->mdtmWrite;
    can.hasPermissions = true;  // SITE CHMOD, which a server may refuse
    can.listsExactTimes = c->mlsd;
    can.certificates = true;
    return can;
}

std::optional<std::uint64_t> FtpEngine::remoteSize(HINTERNET hConnection, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return std::nullopt;
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return std::nullopt;
    }
    // In ASCII mode a server may refuse SIZE or count converted line ends.
    if (!setType(*c, 'I'))
        return std::nullopt;
    Reply r;
    if (!command(*c, "SIZE " + wire(path), r) || r.code != 213)
        return std::nullopt;
    bool ok = false;
    const qulonglong v = r.first.trimmed().toULongLong(&ok);
    if (!ok) {
        fail(*c, Cause::Protocol, QStringLiteral("The server's size is not a number: ") + c->reply);
        return std::nullopt;
    }
    return std::uint64_t(v);
}

QDateTime FtpEngine::remoteTime(HINTERNET hConnection, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return {};
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return {};
    }
    Reply r;
    if (!command(*c, "MDTM " + wire(path), r) || r.code != 213)
        return {};
    // YYYYMMDDHHMMSS, optionally .fraction, always UTC (RFC 3659 2.3).
    const QByteArray t = r.first.trimmed();
    const QByteArray whole = t.left(14);
    bool digits = whole.size() == 14;
    for (char ch : whole)
        digits = digits && ch >= '0' && ch <= '9';
    int ms = 0;
    if (digits && t.size() > 14) {
        const QByteArray frac = t.mid(15);
        digits = t[14] == '.' && !frac.isEmpty() && frac.size() <= 9;
        for (char ch : frac)
            digits = digits && ch >= '0' && ch <= '9';
        if (digits)
            ms = (frac + "00").left(3).toInt();
    }
    QDateTime when;
    if (digits) {
        const QDate d(whole.left(4).toInt(), whole.mid(4, 2).toInt(), whole.mid(6, 2).toInt());
        const QTime tm(whole.mid(8, 2).toInt(), whole.mid(10, 2).toInt(), whole.mid(12, 2).toInt(), ms);
        when = QDateTime(d, tm, Qt::UTC);
    }
    if (!when.isValid())
        fail(*c, Cause::Protocol, QStringLiteral("The server's time is not in the MDTM form: ") + c->reply);
    return when;
}

TimeSet FtpEngine::setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when)
{
    Op op(*this, {hConnection});
    Connection* c = usableConnection(op, hConnection);
    if (!c)
        return TimeSet::Refused;
    if (!c->mfmt && !c->mdtmWrite)
        return TimeSet::NotOffered;
    if (path.isEmpty() || !safeArg(path) || !when.isValid()) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return TimeSet::Refused;
    }
    // Both forms take whole seconds in UTC (RFC 3659 and vsftpd alike).
    const QByteArray stamp = when.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    Reply r;
    const QByteArray verb = c->mfmt ? "MFMT " : "MDTM ";
    if (!command(*c, verb + stamp + ' ' + wire(path), r))
        return TimeSet::Refused;
    return r.kind() == 2 ? TimeSet::Set : TimeSet::Refused;
}

}  // namespace inet
