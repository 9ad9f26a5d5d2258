// The control connection: commands out, replies in, within their limits.

#include <QDeadlineTimer>

#include <cctype>

#include "connection/engine_internal.h"

namespace inet {

void FtpEngine::markLost(Connection& c, Cause cause, const QString& text)
{
    if (!c.lost) {
        QString why = text;
        if (why.isEmpty()) {
            switch (cause) {
            case Cause::TimedOut:
                why = QStringLiteral("No answer from the server within the time limit");
                break;
            case Cause::Stopped:
                why = QStringLiteral("Stopped by the user");
                break;
            default:
                why = QStringLiteral("Connection closed by the server");
                break;
            }
        }
        c.lostBy = {cause, why};
    }
    c.lost = true;
    if (c.ctl)
        c.ctl->abort();
}

void FtpEngine::markLost(Connection& c, Wait why)
{
    switch (why) {
    case Wait::Timeout:
        markLost(c, Cause::TimedOut);
        break;
    case Wait::Cancelled:
        markLost(c, Cause::Stopped);
        break;
    default:
        markLost(c, Cause::Closed);
        break;
    }
}

bool FtpEngine::endStopped(Connection& c)
{
    m_ending = true;
    Reply r;
    const bool ended = readReply(c, r, kStopGraceMs);
    if (!ended || r.kind() == 1) {
        c.lost = false;  // so the cause below is the one kept
        markLost(c, Cause::Stopped);
        return false;
    }
    fail(c, Cause::Stopped, QStringLiteral("Stopped by the user"));
    return true;
}

void FtpEngine::showProtocol(const Connection& c, bool sent, const QByteArray& line)
{
    if (!c.settings.protocolHook)
        return;
    // The password never leaves the engine, not even for the protocol log:
    // neither as sent nor where a server quotes it back.
    if (sent) {
        // Names in it came from listings: shown as a server's text.
        c.settings.protocolHook(true, line.left(5).toUpper() == "PASS " ? QStringLiteral("PASS ****") : serverText(fromWire(line)));
        return;
    }
    c.settings.protocolHook(false, serverText(fromWire(line), c.secrets));
}

bool FtpEngine::readReply(Connection& c, Reply& r, int limitMs)
{
    if (c.lost)
        return false;
    QDeadlineTimer deadline(limitMs < 0 ? c.settings.timeouts.replyMs : limitMs);
    r = Reply();
    // Every byte counts toward the whole reply's limit, line ends too, so a
    // reply of endless empty lines ends like any other overlong one.
    qint64 total = 0;
    qsizetype pos = 0;  // where the next line starts in c.in
    bool stopped = false;  // asked to stop while the reply was owed
    // A whole reply read: kept as the connection's last reply line.
    const auto done = [&] {
        const QString text = serverText(fromWire(r.first.trimmed()), c.secrets);
        c.reply = QString::number(r.code) + (text.isEmpty() ? QString() : QLatin1Char(' ') + text);
        if (!stopped)
            return true;
        if (r.kind() == 1)
            markLost(c, Cause::Stopped);  // a transfer began after all
        else
            fail(c, Cause::Stopped, QStringLiteral("Stopped by the user"));
        return false;
    };
    for (;;) {
        const qsizetype nl = c.in.indexOf('\n', pos);
        if (nl < 0) {
            c.in.remove(0, pos);
            pos = 0;
            if (c.in.size() > c.settings.limits.replyLineBytes + 1 || total + c.in.size() > c.settings.limits.replyBytes) {
                markLost(c, Cause::Protocol, QStringLiteral("The server's reply is too long"));
                return false;
            }
            const Wait w = waitReadable(*c.ctl, int(deadline.remainingTime()));
            if (w == Wait::Cancelled && stopAsked() && !stopped) {
                // The server still owes this reply: a second to have it, so
                // the connection stays in step.
                stopped = true;
                m_ending = true;
                deadline = QDeadlineTimer(std::max<qint64>(0, std::min<qint64>(deadline.remainingTime(), kStopGraceMs)));
                continue;
            }
            if (w != Wait::Ready) {
                markLost(c, stopped ? Wait::Cancelled : w);
                return false;
            }
            c.in += c.ctl->readAll();
            continue;
        }
        const char* line = c.in.constData() + pos;
        qsizetype len = nl - pos;
        total += len + 1;
        pos = nl + 1;
        if (len > 0 && line[len - 1] == '\r')
            --len;
        if (len > c.settings.limits.replyLineBytes || total > c.settings.limits.replyBytes) {
            markLost(c, Cause::Protocol, QStringLiteral("The server's reply is too long"));
            return false;
        }
        if (c.settings.protocolHook)
            showProtocol(c, false, QByteArray::fromRawData(line, len));
        const bool coded = len >= 3 && line[0] >= '1' && line[0] <= '5' && std::isdigit(uchar(line[1]))
                           && std::isdigit(uchar(line[2])) && (len == 3 || line[3] == ' ' || line[3] == '-');
        const bool last = coded && (len == 3 || line[3] == ' ');
        const int code = coded ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
        if (r.code == 0) {
            if (!coded) {
                // Not a reply: we no longer know where we are.
                markLost(c, Cause::Protocol, QStringLiteral("The server's answer is not an FTP reply"));
                return false;
            }
            r.code = code;
            if (len > 4)
                r.first = QByteArray(line + 4, len - 4);
        } else if (!last || code != r.code) {
            r.lines << QByteArray(line, len);
            continue;
        }
        if (last) {
            if (len > 4)
                r.last = QByteArray(line + 4, len - 4);
            c.in.remove(0, pos);
            return done();
        }
    }
}

bool FtpEngine::send(Connection& c, const QByteArray& line)
{
    if (c.lost)
        return false;
    if (c.ctl->state() != QAbstractSocket::ConnectedState) {
        // Closed by the server while idle; its farewell, when it sent one
        // (421), says why.
        c.in += c.ctl->readAll();
        const qsizetype nl = c.in.indexOf('\n');
        const QString farewell = c.in.startsWith("421") && nl > 0 ? readable(fromWire(c.in.left(nl))).trimmed()
                                                                 : QString();
        markLost(c, Cause::Closed, farewell);
        return false;
    }
    showProtocol(c, true, line);
    // The line as it stands, and its end: no copy of it is made (it may be
    // the log-in's password).
    c.ctl->write(line);
    c.ctl->write("\r\n", 2);
    if (const Wait w = waitWritten(*c.ctl, c.settings.timeouts.replyMs); w != Wait::Ready) {
        markLost(c, w);
        return false;
    }
    return true;
}

bool FtpEngine::command(Connection& c, const QByteArray& line, Reply& r)
{
    if (!send(c, line) || !readReply(c, r))
        return false;
    if (r.code == 421) {  // the server is closing the connection
        markLost(c, Cause::Closed, c.reply);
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
