// Data connections: passive (EPSV, PASV) and active (EPRT, PORT).

#include <QRegularExpression>

#include <algorithm>

#include "connection/engine_internal.h"

namespace inet {

bool FtpEngine::prepareData(Connection& c, DataChannel& d)
{
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    Reply r;
    if (c.passive) {
        quint16 port = 0;
        if (!c.epsvRefused) {
            if (!command(c, "EPSV", r))
                return false;
            if (r.code == 229) {
                static const QRegularExpression re(QStringLiteral("\\((.)\\1\\1(\\d{1,5})\\1\\)"));
                const auto m = re.match(QString::fromLatin1(r.first));
                if (m.hasMatch())
                    port = quint16(std::min(m.captured(2).toUInt(), 65536u) & 0xFFFF);
                if (port == 0)
                    return false;
            } else {
                c.epsvRefused = true;
            }
        }
        if (port == 0) {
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
            port = quint16(hi * 256 + lo);
        }
        d.socket = makeSocket(c.outcome.dataEncrypted);
        bool timedOut = false;
        if (!connectSocket(*d.socket, peer.toString(), port, &timedOut)) {
            d.socket.reset();
            if (timedOut)
                markLost(c);
            return false;
        }
        return true;
    }

    const QHostAddress local = plainAddress(c.ctl->localAddress());
    d.listener = makeListener(c.outcome.dataEncrypted);
    if (!d.listener->listen(local, 0))
        return false;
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
    if (!command(c, line, first))
        return false;
    if (first.kind() != 1 && first.kind() != 2)
        return false;
    if (d.socket)
        return true;
    if (first.kind() == 2) {
        // Done before it began (nothing to send): take a connection only if
        // one is already there.
        d.listener->waitForNewConnection(0);
        if (d.listener->hasPendingConnections()) {
            d.socket.reset(d.listener->nextPendingConnection());
            d.socket->setParent(nullptr);
        }
        return true;
    }
    // Active: wait for the server to connect, and take no connection from
    // anywhere else than the server itself.
    const QHostAddress peer = plainAddress(c.ctl->peerAddress());
    QTcpServer& l = *d.listener;
    for (;;) {
        const Wait w = waitLoop(
            m_timeouts.dataMs, [&] { return l.hasPendingConnections(); },
            [&](int ms) { l.waitForNewConnection(ms); }, [] { return false; });
        if (w != Wait::Ready) {
            markLost(c);
            return false;
        }
        std::unique_ptr<QTcpSocket> s(l.nextPendingConnection());
        s->setParent(nullptr);
        if (plainAddress(s->peerAddress()) == peer) {
            d.socket = std::move(s);
            d.listener.reset();
            return true;
        }
        s->abort();
    }
}

}  // namespace inet
