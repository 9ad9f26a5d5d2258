#pragma once
// What the benchmarks across distance share: the delaying relay (bench/relay)
// run as a process of its own beside the benchmark, so its processor time
// is nobody's, and the list of delays a run goes through.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <vector>

namespace distance {

// One delay of a run, in ms each way; `direct` is no relay at all (the
// figure the relay at 0 ms is checked against).
struct Delay {
    int ms = 0;
    bool direct = false;
    QString name() const { return direct ? QStringLiteral("direct") : QStringLiteral("%1ms").arg(ms); }
};

// "direct,0,10,20,50" -> the delays; empty when an entry is neither
// "direct" nor a number of ms from 0 to 1000.
inline std::vector<Delay> delayList(const QString& text)
{
    std::vector<Delay> out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        if (part.trimmed() == QLatin1String("direct")) {
            out.push_back({0, true});
            continue;
        }
        bool good = false;
        const int ms = part.trimmed().toInt(&good);
        if (!good || ms < 0 || ms > 1000)
            return {};
        out.push_back({ms, false});
    }
    return out;
}

// The relay program, started with `arguments` ("--to", "127.0.0.1:21", ...)
// and stopped (SIGTERM, then waited for) when the object goes.
class RelayProcess {
public:
    bool start(const QStringList& arguments)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/relay"), arguments);
        if (!m_process->waitForStarted(10000) || !m_process->waitForReadyRead(10000))
            return false;
        // "relay listening on 127.0.0.1:PORT"
        const QByteArray said = m_process->readLine().trimmed();
        m_port = quint16(said.mid(said.lastIndexOf(':') + 1).toUInt());
        return said.startsWith("relay listening on") && m_port != 0;
    }
    ~RelayProcess()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    quint16 port() const { return m_port; }
    // The relay's peak resident memory so far (VmHWM), in MiB; -1 unknown.
    double peakMiB() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_process ? m_process->processId() : 0));
        if (!m_process || !f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& l : f.readAll().split('\n'))
            if (l.startsWith("VmHWM:"))
                return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        return -1;
    }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// A relay to 127.0.0.1:`target` at `delay` (plain TCP; `ftp` rewrites
// passive replies). Null, with a line on standard error, when it did not
// start; for a direct delay, null too and nothing started.
inline std::unique_ptr<RelayProcess> relayTo(quint16 target, const Delay& delay, bool ftp = false)
{
    if (delay.direct)
        return nullptr;
    auto relay = std::make_unique<RelayProcess>();
    QStringList args{QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(target), QStringLiteral("--delay"),
                     QString::number(delay.ms)};
    if (ftp)
        args << QStringLiteral("--ftp");
    if (!relay->start(args)) {
        std::fprintf(stderr, "the relay did not start\n");
        return nullptr;
    }
    return relay;
}

// The machine's load as `uptime` says it, for the line beside each figure.
inline QString load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace distance
