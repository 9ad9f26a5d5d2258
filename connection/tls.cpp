// FTP over TLS: the control connection's handshake and certificate check,
// and every data connection's handshake resuming the control connection's
// TLS session (servers such as vsftpd refuse a data connection that does not).

#include <QCryptographicHash>
#include <QSslCipher>
#include <QSslConfiguration>

#include <sys/socket.h>

#include "connection/engine_internal.h"

namespace inet {

namespace {

QString protocolText(QSsl::SslProtocol p)
{
    switch (p) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

QSslConfiguration tlsConfiguration(QSsl::SslProtocol protocol)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(protocol);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Keep the session, so that data connections can resume it.
    conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return conf;
}

// True when bytes came from the peer before our side of the handshake
// began: the server speaks only after our first TLS message, so anything
// here was sent in clear, and read after the handshake it would pass for
// encrypted replies or data (the STARTTLS injection). Bytes still on the way
// meet the handshake and fail it.
bool clearBytesWaiting(QSslSocket& s)
{
    if (s.bytesAvailable() > 0)
        return true;
    const int fd = int(s.socketDescriptor());
    char byte;
    return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

QByteArray certificateDigest(const QSslCertificate& certificate)
{
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

QString fingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

// Runs a client handshake on `s` (which the caller set up), bounded by
// `limitMs`. The checks' failures are collected, not acted on: the caller
// decides. False when the handshake itself failed.
bool FtpEngine::handshake(QSslSocket& s, QList<QSslError>& errors, int limitMs, bool* timedOut)
{
    const auto link = QObject::connect(&s, &QSslSocket::sslErrors, &s, [&](const QList<QSslError>& e) {
        errors = e;
        s.ignoreSslErrors();
    });
    s.startClientEncryption();
    const Wait w = waitLoop(
        limitMs, [&] { return s.isEncrypted(); }, [&](int ms) { s.waitForEncrypted(ms); },
        [&] { return s.state() != QAbstractSocket::ConnectedState; });
    QObject::disconnect(link);
    if (timedOut)
        *timedOut = w == Wait::Timeout;
    return w == Wait::Ready;
}

bool FtpEngine::startTls(Connection& c, SecurityOutcome& o, int limitMs, bool* timedOut)
{
    auto* s = qobject_cast<QSslSocket*>(c.ctl.get());
    if (!s) {
        o.failure = SecurityOutcome::Failure::Handshake;
        return false;
    }
    if (!c.in.isEmpty() || clearBytesWaiting(*s)) {
        const QString why = QStringLiteral("The server sent unencrypted data before the TLS handshake");
        o.failure = SecurityOutcome::Failure::Handshake;
        o.reasons << why;
        markLost(c, Cause::Protocol, why);
        return false;
    }
    s->setSslConfiguration(tlsConfiguration(c.settings.tlsProtocol));
    s->setPeerVerifyName(c.host);  // the engine connected the socket: Qt does not know the name
    QList<QSslError> errors;
    if (!handshake(*s, errors, limitMs < 0 ? c.settings.timeouts.replyMs : limitMs, timedOut)) {
        o.failure = SecurityOutcome::Failure::Handshake;
        o.reasons << s->errorString();
        markLost(c, Cause::Protocol, QStringLiteral("The TLS handshake failed: ") + s->errorString());
        return false;
    }
    o.chain = s->peerCertificateChain();
    const QByteArray digest = certificateDigest(s->peerCertificate());
    for (const QSslError& e : errors)
        if (!o.reasons.contains(e.errorString()))
            o.reasons << e.errorString();
    if (!errors.isEmpty() && (digest.isEmpty() || digest != c.security.acceptedDigest)) {
        // Nothing more is sent: the user decides, and the caller connects again.
        o.failure = SecurityOutcome::Failure::Untrusted;
        markLost(c, Cause::Protocol,
                 QStringLiteral("The server's certificate is not trusted: ") + o.reasons.join(QStringLiteral("; ")));
        return false;
    }
    c.certDigest = digest;
    o.encrypted = true;
    o.protocol = protocolText(s->sessionProtocol());
    o.cipher = s->sessionCipher().name();
    return true;
}

bool FtpEngine::secureData(Connection& c, std::unique_ptr<QTcpSocket>& socket)
{
    if (!c.outcome.dataEncrypted || !socket)
        return true;
    auto* s = qobject_cast<QSslSocket*>(socket.get());
    auto* ctl = qobject_cast<QSslSocket*>(c.ctl.get());
    // Why the connection is refused on our side; empty when the handshake
    // failed (the server's reply then tells why, if it has one).
    QString ours;
    bool ok = s && ctl;
    if (ok && clearBytesWaiting(*s)) {
        ok = false;
        ours = QStringLiteral("The server sent unencrypted data on the data connection before the TLS handshake");
    }
    if (ok) {
        QSslConfiguration conf = tlsConfiguration(c.settings.tlsProtocol);
        // Read now, not at log-in: with TLS 1.3 the ticket comes after the
        // handshake, and a server may send a fresh one at any time.
        conf.setSessionTicket(ctl->sslConfiguration().sessionTicket());
        s->setSslConfiguration(conf);
        s->setPeerVerifyName(c.host);
        QList<QSslError> errors;
        ok = handshake(*s, errors, c.settings.timeouts.dataMs);
        // Only the certificate accepted on the control connection will do;
        // nothing is asked here.
        if (ok && certificateDigest(s->peerCertificate()) != c.certDigest) {
            ok = false;
            ours = QStringLiteral("The TLS data connection presented another certificate than the control "
                                  "connection (SHA-256 ")
                   + fingerprintText(certificateDigest(s->peerCertificate())) + QLatin1Char(')');
        }
    }
    if (ok) {
        // A server's close_notify ends the data, also when the server then
        // waits for ours before it closes the TCP connection (vsftpd).
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, [s](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                s->setProperty(kTlsClosed, true);
        });
        return true;
    }
    socket->abort();
    socket.reset();
    // The server answers the transfer command's end on the control
    // connection; read, so the connection stays in step. When we refused the
    // data connection, that answer is only the server seeing it closed.
    Reply r;
    const bool answered = readReply(c, r, c.settings.timeouts.replyMs) && r.kind() != 2;
    if (answered && ours.isEmpty())
        c.dataRefusal = QString::number(r.code) + QLatin1Char(' ') + serverText(fromWire(r.first.trimmed()), c.secrets);
    if (!ours.isEmpty())
        fail(c, Cause::Protocol, ours);
    else if (!c.lost)
        fail(c, c.dataRefusal.isEmpty() ? Cause::Protocol : Cause::Reply,
             c.dataRefusal.isEmpty() ? QStringLiteral("The TLS handshake on the data connection failed")
                                     : QStringLiteral("The server refused the TLS data connection: ") + c.dataRefusal);
    return false;
}

void FtpEngine::endData(std::unique_ptr<QTcpSocket>& s)
{
    if (!s)
        return;
    if (auto* ssl = qobject_cast<QSslSocket*>(s.get()); ssl && ssl->isEncrypted()) {
        // close_notify before the TCP end: some servers count a transfer
        // without it as cut short.
        ssl->disconnectFromHost();
        if (ssl->state() != QAbstractSocket::UnconnectedState)
            waitDisconnected(*ssl, std::min(kQuitMs, running().timeouts.dataMs));
    }
    s.reset();
}

SecurityOutcome FtpEngine::securityOf(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->outcome : SecurityOutcome();
}

QString FtpEngine::dataRefusal(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->dataRefusal : QString();
}

HINTERNET connectSecured(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                         const QString& password, std::uint32_t flags, const Security& security,
                         SecurityOutcome* outcome)
{
    return FtpEngine::instance().connect(hOpen, server, port, user, password, flags, security, outcome);
}

SecurityOutcome securityOf(HINTERNET hConnection)
{
    return FtpEngine::instance().securityOf(hConnection);
}

QString dataRefusal(HINTERNET hConnection)
{
    return FtpEngine::instance().dataRefusal(hConnection);
}
}  // namespace inet
