// Log-in and the operations that are one command and one reply.

#include "connection/engine_internal.h"
#include "connection/secret.h"
#include "connection/permissions.h"

namespace inet {

HINTERNET FtpEngine::open(const QString& agent)
{
    Op op(*this, {});
    if (!op.ok())
        return 0;
    auto s = std::make_unique<Session>();
    s->agent = agent;
    return add(std::move(s));
}

HINTERNET FtpEngine::connect(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                             const QString& password, std::uint32_t flags)
{
    return connect(hOpen, server, port, user, password, flags, Security{}, nullptr);
}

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
    using address::Encryption;
    if (!port)
        port = address::defaultPort(security.mode);
    const Encryption mode = address::encryptionFor(security.mode, port);
    auto c = std::make_unique<Connection>();
    c->session = hOpen;
    // Masked wherever this server may show them: the password, and the ones
    // typed for the same server and user before.
    const QString typedFor = server.trimmed().toLower() + QLatin1Char(' ') + QString::number(port)
                             + QLatin1Char(' ') + user;
    if (!password.isEmpty())
        c->secrets << password;
    for (const TypedSecret& t : m_secrets)
        if (t.server == typedFor && !c->secrets.contains(t.password))
            c->secrets << t.password;
    if (!password.isEmpty()) {
        std::erase_if(m_secrets, [&](const TypedSecret& t) { return t.password == password && t.server == typedFor; });
        m_secrets.insert(m_secrets.begin(), {typedFor, password});
        if (m_secrets.size() > kSecretsKept)
            m_secrets.resize(kSecretsKept);
    }
    c->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    c->host = server.trimmed();
    c->security = security;
    c->security.mode = mode;
    c->ctl = makeSocket(mode != Encryption::PlainOnly);
    Reply r;
    bool loggingIn = true;  // until the server accepted the log-in
    bool silent = false;    // the server took the connection and never answered it
    // Why the connect failed, kept on the Internet handle.
    const auto failed = [&] {
        const LastFailure why = lastFailureOf(*c);
        QString said = readable(fromWire(r.first));
        for (const QByteArray& line : r.lines)
            said += QLatin1Char(' ') + readable(fromWire(line));
        session->failure = {why.cause == Cause::None ? Cause::Protocol : why.cause,
                            why.text.isEmpty() ? QStringLiteral("The server did not accept the log-in") : why.text,
                            loggingIn && saysTooManyConnections(r.code, said), silent};
        return HINTERNET(0);
    };
    if (!connectSocket(*c->ctl, c->host, port)) {
        session->failure = {m_connectCause, m_connectText};
        return 0;
    }
    c->ctl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c->ctl->setReadBufferSize(kSocketBuffer);
    // The server's first answer has a limit of its own (see Timeouts).
    const int firstAnswerMs = greetingLimit(m_timeouts);
    if (mode == Encryption::Implicit && !startTls(*c, o, firstAnswerMs, &silent))
        return failed();

    for (int i = 0; i < 10; ++i) {  // "120 ready in n minutes" comes before the 220
        if (!readReply(*c, r, i == 0 ? firstAnswerMs : -1)) {
            silent = i == 0 && r.code == 0 && lastFailureOf(*c).cause == Cause::TimedOut;
            return failed();
        }
        if (r.code != 120)
            break;
    }
    if (r.code != 220)
        return failed();
    // vsftpd sets a file's time with a two-argument MDTM (its mdtm_write,
    // on by default) and lists no MFMT; its greeting names it unless the
    // administrator wrote another. No other server is sent that form: most
    // would read it as a file name.
    c->mdtmWrite = r.first.contains("vsFTPd");
    if (mode == Encryption::ExplicitIfAvailable || mode == Encryption::ExplicitRequired) {
        if (!command(*c, "AUTH TLS", r))
            return failed();
        if (r.code == 234) {
            // A handshake that fails now ends the connect in every mode.
            if (!startTls(*c, o))
                return failed();
        } else if (r.kind() == 4 || r.kind() == 5) {
            if (mode == Encryption::ExplicitRequired) {
                // Nothing, least of all the log-in, goes in clear.
                o.failure = SecurityOutcome::Failure::AuthRefused;
                o.serverReply = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), c->secrets);
                fail(*c, Cause::Reply, QStringLiteral("The server refused TLS: ") + o.serverReply);
                return failed();
            }
        } else {
            return failed();
        }
    }
    if (!command(*c, "USER " + wire(user.isEmpty() ? QStringLiteral("anonymous") : user), r))
        return failed();
    if (r.code == 331) {
        // Made in one buffer that is overwritten once sent.
        QByteArray pass;
        pass.reserve(5 + password.size() * 3);
        pass += "PASS ";
        pass += SecretBytes(wire(password)).bytes();
        const bool sent = command(*c, pass, r);
        wipe(pass);
        if (!sent)
            return failed();
    }
    if (r.kind() != 2)
        return failed();
    loggingIn = false;
    if (o.encrypted) {
        if (!command(*c, "PBSZ 0", r))
            return failed();
        if (!command(*c, "PROT P", r))
            return failed();
        if (r.kind() == 2) {
            o.dataEncrypted = true;
        } else if (mode != Encryption::ExplicitIfAvailable) {
            o.failure = SecurityOutcome::Failure::ProtRefused;
            o.serverReply = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), c->secrets);
            fail(*c, Cause::Reply, QStringLiteral("The server refused to encrypt data connections: ") + o.serverReply);
            return failed();
        }
    }

    bool utf8 = false;
    QByteArray mlstFacts;  // as FEAT lists them: "type*;size*;modify*;UNIX.mode;"
    if (!command(*c, "FEAT", r))
        return failed();
    if (r.code == 211) {
        for (const QByteArray& line : r.lines) {
            const QByteArray feature = line.trimmed().split(' ').value(0).toUpper();
            if (feature == "UTF8")
                utf8 = true;
            else if (feature == "MLST" || feature == "MLSD")
                c->mlsd = true;
            if (feature == "MLST")
                mlstFacts = line.trimmed().mid(4).trimmed();
            else if (feature == "REST" && line.trimmed().toUpper().split(' ').contains("STREAM"))
                c->restStream = true;
            else if (feature == "MFMT")
                c->mfmt = true;
            else if (feature == "SIZE")
                c->sizeCmd = true;
            c->hashes.takeFeature(line);
        }
    }
    // Typed names go as UTF-8 and listed ones as they came either way; a
    // refusal here changes nothing.
    if (utf8 && !command(*c, "OPTS UTF8 ON", r))
        return failed();
    // Permissions are a fact some servers (pyftpdlib) send only when asked.
    // The facts read are asked together, as the server spells them; a
    // refusal leaves the listing as it was.
    if (const QByteArray opts = perms::mlstOptions(mlstFacts); !opts.isEmpty() && !command(*c, opts, r))
        return failed();
    c->outcome = o;
    c->reply.clear();
    return add(std::move(c));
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
    if (!send(*c, "NOOP") || !readReply(*c, r, std::min(kKeepAliveMs, m_timeouts.replyMs)))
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
