#pragma once
// What the benchmarks that drive the real window share: their output lines,
// peak memory, and running the transfer queue while timing the window's
// event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/ui/frmmain.h"
#include "transfer/transferservice.h"

namespace windowbench {

// A `name value` line of the benchmark's output.
inline void line(const char* name, double value) { std::printf("%s %.3f\n", name, value); }

// The process's peak resident memory (VmHWM) in KiB, or -1.
inline long peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the event loop until the queue's run has ended; a 10 ms timer records
// how late each of its ticks came (when `lateness` is given). Blocks between
// events, so the window's thread takes no processor time of its own from the
// transfer.
inline void runQueue(frmmain& window, std::vector<double>* lateness)
{
    QTimer tick;
    QElapsedTimer since;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (lateness && since.isValid())
            lateness->push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 10.0));
        since.start();
    });
    tick.start();
    while (window.transfers().busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

}  // namespace windowbench
