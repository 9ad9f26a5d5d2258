// The control connection: commands out, replies in, within their limits.

#include <QDeadlineTimer>

#include <cctype>

#include "connection/engine_internal.h"

namespace inet {

void FtpEngine::markLost(Connection& c)
{
    c.lost = true;
    if (c.ctl)
        c.ctl->abort();
}

void FtpEngine::showProtocol(bool sent, const QByteArray& line)
{
    if (!m_protocol)
        return;
    // The password never leaves the engine, not even for the protocol log.
    if (sent && line.left(5).toUpper() == "PASS ")
        m_protocol(true, QStringLiteral("PASS ****"));
    else
        m_protocol(sent, decodeServerText(line));
}

bool FtpEngine::readReply(Connection& c, Reply& r, int limitMs)
{
    if (c.lost)
        return false;
    QDeadlineTimer deadline(limitMs < 0 ? m_timeouts.replyMs : limitMs);
    r = Reply();
    qsizetype total = 0;
    for (;;) {
        const qsizetype nl = c.in.indexOf('\n');
        if (nl < 0) {
            if (c.in.size() > kMaxReplyLine + 1) {
                markLost(c);
                return false;
            }
            const Wait w = waitReadable(*c.ctl, int(deadline.remainingTime()));
            if (w != Wait::Ready) {
                markLost(c);
                return false;
            }
            c.in += c.ctl->readAll();
            continue;
        }
        QByteArray line = c.in.left(nl);
        c.in.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        total += line.size();
        showProtocol(false, line);
        if (line.size() > kMaxReplyLine || total > kMaxReply) {
            markLost(c);
            return false;
        }
        const bool coded = line.size() >= 3 && line[0] >= '1' && line[0] <= '5'
                           && std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2]))
                           && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (r.code == 0) {
            if (!coded) {
                markLost(c);  // not a reply: we no longer know where we are
                return false;
            }
            r.code = line.left(3).toInt();
            r.first = line.mid(4);
            if (line.size() == 3 || line[3] == ' ')
                return true;
            continue;
        }
        if (coded && line.left(3).toInt() == r.code && (line.size() == 3 || line[3] == ' '))
            return true;
        r.lines << line;
    }
}

bool FtpEngine::send(Connection& c, const QByteArray& line)
{
    if (c.lost)
        return false;
    showProtocol(true, line);
    c.ctl->write(line + "\r\n");
    if (waitWritten(*c.ctl, m_timeouts.replyMs) != Wait::Ready) {
        markLost(c);
        return false;
    }
    return true;
}

bool FtpEngine::command(Connection& c, const QByteArray& line, Reply& r)
{
    if (!send(c, line) || !readReply(c, r))
        return false;
    if (r.code == 421) {  // the server is closing the connection
        markLost(c);
        return false;
    }
    return true;
}

bool FtpEngine::setType(Connection& c, char type)
{
    if (c.type == type)
        return true;
    Reply r;
    if (!command(c, QByteArray("TYPE ") + type, r) || r.kind() != 2)
        return false;
    c.type = type;
    return true;
}

}  // namespace inet
