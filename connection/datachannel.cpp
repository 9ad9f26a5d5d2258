// Data connections: passive (EPSV, PASV) and active (EPRT, PORT).

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>

#include "connection/engine_internal.h"

namespace inet {

// A passive data connection to the control connection's peer. One that
// times out leaves the connection lost.
bool FtpEngine::connectPassive(Connection& c, DataChannel& d, const QHostAddress& peer, quint16 port,
                               bool& timedOut)
{
    d.socket = makeSocket(c.outcome.dataEncrypted);
    if (connectSocket(*d.socket, peer.toString(), port, &timedOut))
        return true;
    d.socket.reset();
    if (timedOut)
        markLost(c, m_connectCause, QStringLiteral("Data connection: ") + m_connectText);
    else
        fail(c, m_connectCause, QStringLiteral("Data connection: ") + m_connectText);
    return false;
}

bool FtpEngine::prepareData(Connection& c, DataChannel& d)
{
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    Reply r;
    if (c.passive) {
        // A 229 that names no usable port, or a port that refuses the
        // connection, counts as a refused EPSV: PASV now and from then on.
        if (!c.epsvRefused) {
            if (!command(c, "EPSV", r))
                return false;
            quint16 port = 0;
            if (r.code == 229) {
                static const QRegularExpression re(QStringLiteral("\\((.)\\1\\1(\\d{1,5})\\1\\)"));
                const auto m = re.match(QString::fromLatin1(r.first));
                if (m.hasMatch())
                    port = quint16(std::min(m.captured(2).toUInt(), 65536u) & 0xFFFF);
            }
            if (port != 0) {
                bool timedOut = false;
                if (connectPassive(c, d, peer, port, timedOut))
                    return true;
                if (timedOut)
                    return false;
            }
            c.epsvRefused = true;
        }
        if (!command(c, "PASV", r))
            return false;
        if (r.code != 227)
            return false;
        // Only the port is used: the data connection always goes to the
        // control connection's peer, whatever address the reply names.
        static const QRegularExpression re(
            QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
        const auto m = re.match(QString::fromLatin1(r.first));
        if (!m.hasMatch())
            return false;
        const uint hi = m.captured(5).toUInt();
        const uint lo = m.captured(6).toUInt();
        if (hi > 255 || lo > 255 || (hi == 0 && lo == 0))
            return false;
        bool timedOut = false;
        return connectPassive(c, d, peer, quint16(hi * 256 + lo), timedOut);
    }

    const QHostAddress local = plainAddress(c.ctl->localAddress());
    d.listener = makeListener(c.outcome.dataEncrypted);
    if (!d.listener->listen(local, 0)) {
        fail(c, Cause::Refused, QStringLiteral("Cannot wait for a data connection: ") + d.listener->errorString());
        return false;
    }
    const quint16 port = d.listener->serverPort();
    const bool v4 = local.protocol() == QAbstractSocket::IPv4Protocol;
    if (!c.eprtRefused) {
        const QByteArray line = "EPRT |" + QByteArray(v4 ? "1" : "2") + '|' + local.toString().toLatin1()
                                + '|' + QByteArray::number(port) + '|';
        if (!command(c, line, r))
            return false;
        if (r.kind() == 2)
            return true;
        c.eprtRefused = true;
    }
    if (!v4)
        return false;
    const quint32 a = local.toIPv4Address();
    const QByteArray line = "PORT " + QByteArray::number(a >> 24) + ',' + QByteArray::number((a >> 16) & 255)
                            + ',' + QByteArray::number((a >> 8) & 255) + ',' + QByteArray::number(a & 255)
                            + ',' + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 255);
    return command(c, line, r) && r.kind() == 2;
}

bool FtpEngine::startTransfer(Connection& c, DataChannel& d, const QByteArray& line, Reply& first)
{
    // The wait for an active data connection counts from the request, and
    // connections from other hosts do not start it again.
    QDeadlineTimer deadline(c.settings.timeouts.dataMs);
    if (!command(c, line, first))
        return false;
    if (first.kind() != 1 && first.kind() != 2)
        return false;
    if (d.socket)
        return true;
    // Active: only a connection from the server itself is the data; any
    // other is closed unread.
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    QTcpServer& l = *d.listener;
    auto takeFromServer = [&] {
        while (l.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket> s(l.nextPendingConnection());
            s->setParent(nullptr);
            if (plainAddress(s->peerAddress()) == peer) {
                d.socket = std::move(s);
                return true;
            }
            s->abort();
        }
        return false;
    };
    if (first.kind() == 2) {
        // Done before it began (nothing to send): take the server's
        // connection only if it is already there.
        l.waitForNewConnection(0);
        takeFromServer();
        d.listener.reset();
        return true;
    }
    const Wait w = waitLoop(
        int(std::max<qint64>(0, deadline.remainingTime())), takeFromServer,
        [&](int ms) { l.waitForNewConnection(ms); }, [] { return false; });
    d.listener.reset();
    if (w != Wait::Ready) {
        markLost(c, w);
        return false;
    }
    return true;
}

}  // namespace inet
