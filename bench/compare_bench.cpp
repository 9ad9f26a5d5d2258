// What comparing the panes costs: a local folder and a remote folder (on a
// local vsftpd) of 100,000 files each, listed with Compare folders off and
// on, in the real window offscreen. Prints (best of the rounds, default 3):
//   listings_off_seconds   LocalList() + List() with the comparison off, until
//                          both lists are shown
//   listings_on_seconds    the same with it on, until both lists are shown
//                          and marked (one comparison for the two listings)
//   compare_added_seconds  on - off
//   compare_added_median_seconds  the median of each round's on - off: the
//                          window's listings grow slower round by round on a
//                          busy machine, so each round takes the two in the
//                          other order than the round before
//   compare_seconds        one comparison and marking of both lists alone,
//                          until the marks are shown (it runs on a thread
//                          of its own beside the window)
//   the same as *_cpu_seconds: the window thread's processor seconds
//   event_loop_late_p99_ms / _max_ms  how late a 10 ms timer of the window
//                          fired while Compare folders was turned on and off
//                          every 300 ms for 3 s (the listings themselves
//                          hold the loop as they always have)
// Each round's figures go to stderr as they come ("round ..." lines), with
// the resident memory after it, so a listing that grows slower from round to
// round shows.
// Usage: compare_bench [files] [rounds] [only]. With `only` = local, remote or
// both, no comparison is made: that list (or both) is refreshed `rounds`
// times, each timed alone. As root (it starts vsftpd). The local folder is
// made in /dev/shm where there is one.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <functional>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "platform/userfolders.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "windowbench.h"

namespace {

using windowbench::line;

bool makeFiles(const QString& folder, int files, int sizeShift)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/file%1.dat").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Every tenth file differs in size between the sides.
        f.write(QByteArray(i % 97 + (i % 10 == 0 ? sizeShift : 0), 'x'));
    }
    return true;
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall-clock seconds of `work`; `cpu` gets the window thread's processor
// seconds, which a machine shared with other work disturbs far less.
double seconds(const std::function<void()>& work, double* cpu = nullptr)
{
    QElapsedTimer t;
    const double c0 = threadCpu();
    t.start();
    work();
    if (cpu)
        *cpu = threadCpu() - c0;
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (files < 1 || rounds < 1 || !(only.isEmpty() || only == "local" || only == "remote" || only == "both")) {
        std::fprintf(stderr, "usage: compare_bench [files] [rounds] [local|remote|both]\n");
        return 2;
    }

    VsftpdServer server;
    if (!server.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 1;
    }
    const bool shm = qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir localDir(shm ? QStringLiteral("/dev/shm/compare-bench-XXXXXX") : QString());
    const QString local = localDir.path() + QStringLiteral("/many");
    if (!makeFiles(local, files, 0) || !makeFiles(server.localPath(QStringLiteral("/upload/many")), files, 1)) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }

    userfolders::setProgramFolder(localDir.path());
    usersettings::useScratchFolder();
    usersettings::startLocalIn(localDir.path());
    ScriptedDialogs dialogs;
    frmmain window;
    inet::defaultSettings().timeouts = {};
    connectState(server, QStringLiteral("/upload/many/"));
    if (!currentState().connected() || !window.openLocalPath(local) || !window.openRemotePath(QStringLiteral("/upload/many/"))) {
        std::fprintf(stderr, "cannot open the folders\n");
        return 1;
    }
    QAction* compareItem = window.menuItem(QStringLiteral("zCompare"));

    std::vector<double> lateness;
    QTimer tick;
    QElapsedTimer since;
    bool recording = false;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (recording && since.isValid())
            lateness.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 10.0));
        since.start();
    });
    tick.start();
    // Lets the timer fire between the steps too, as the event loop would.
    const auto settle = [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };

    // Until the comparison beside the window has been shown, and the lists
    // painted.
    const auto shown = [&] {
        while (window.compareState().busy)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    };
    if (!only.isEmpty()) {
        std::vector<double> localCpu, remoteCpu;
        for (int r = 0; r < rounds; ++r) {
            double lw = 0, lc = 0, rw = 0, rc = 0;
            if (only != "remote")
                lw = seconds([&] {
                    window.LocalList();
                    shown();
                }, &lc);
            settle();
            if (only != "local")
                rw = seconds([&] {
                    window.List();
                    shown();
                }, &rc);
            settle();
            std::fprintf(stderr, "round %d local %.3f s (cpu %.3f) remote %.3f s (cpu %.3f) rss %ld KiB\n", r + 1, lw, lc,
                         rw, rc, rssKiB());
            localCpu.push_back(lc);
            remoteCpu.push_back(rc);
        }
        line("files", files);
        line("local_cpu_first_seconds", localCpu.front());
        line("local_cpu_last_seconds", localCpu.back());
        line("remote_cpu_first_seconds", remoteCpu.front());
        line("remote_cpu_last_seconds", remoteCpu.back());
        line("zephtra_peak_rss_mib", double(windowbench::peakRssKiB()) / 1024.0);
        InternetCloseHandle(currentState().hConnection);
        InternetCloseHandle(currentState().hOpen);
        return 0;
    }
    double off = 0, on = 0, alone = 0, offCpu = 0, onCpu = 0, aloneCpu = 0, cpu = 0;
    const auto best = [](double& b, double s) { b = b == 0 || s < b ? s : b; };
    std::vector<double> added, addedCpu;
    const auto listOff = [&](double& wall, double& c) {
        if (compareItem->isChecked())
            compareItem->trigger();
        settle();
        wall = seconds([&] {
            window.LocalList();
            window.List();
            shown();
        }, &c);
        settle();
    };
    const auto listOn = [&](double& wall, double& c) {
        if (!compareItem->isChecked()) {
            best(alone, seconds([&] {
                compareItem->trigger();
                shown();
            }, &cpu));  // on: one comparison, until shown
            best(aloneCpu, cpu);
        }
        settle();
        wall = seconds([&] {
            window.LocalList();
            window.List();
            shown();
        }, &c);
        settle();
    };
    for (int r = 0; r < rounds; ++r) {
        double offWall = 0, offC = 0, onWall = 0, onC = 0;
        if (r % 2 == 0) {
            listOff(offWall, offC);
            listOn(onWall, onC);
        } else {
            listOn(onWall, onC);
            listOff(offWall, offC);
        }
        best(off, offWall);
        best(offCpu, offC);
        best(on, onWall);
        best(onCpu, onC);
        added.push_back(onWall - offWall);
        addedCpu.push_back(onC - offC);
        std::fprintf(stderr, "round %d off %.3f s (cpu %.3f) on %.3f s (cpu %.3f) rss %ld KiB\n", r + 1, offWall, offC,
                     onWall, onC, rssKiB());
    }
    // The event loop while the user turns the comparison on and off every
    // 300 ms for three seconds, the lists already filled.
    {
        recording = true;
        int toggles = 0;
        QTimer user;
        user.setInterval(300);
        QObject::connect(&user, &QTimer::timeout, [&] {
            compareItem->trigger();
            ++toggles;
        });
        user.start();
        QElapsedTimer phase;
        phase.start();
        while (phase.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        recording = false;
        line("toggles", toggles);
    }
    if (window.ListView1->topLevelItemCount() != files || window.ListView2->topLevelItemCount() != files) {
        std::fprintf(stderr, "listed %d and %d files, not %d\n", window.ListView1->topLevelItemCount(),
                     window.ListView2->topLevelItemCount(), files);
        return 1;
    }
    line("files", files);
    line("listings_off_seconds", off);
    line("listings_on_seconds", on);
    line("compare_added_seconds", on - off);
    line("compare_added_median_seconds", windowbench::percentile(added, 0.5));
    line("compare_seconds", alone);
    line("listings_off_cpu_seconds", offCpu);
    line("listings_on_cpu_seconds", onCpu);
    line("compare_added_cpu_seconds", onCpu - offCpu);
    line("compare_added_median_cpu_seconds", windowbench::percentile(addedCpu, 0.5));
    line("compare_cpu_seconds", aloneCpu);
    line("event_loop_late_p99_ms", windowbench::percentile(lateness, 0.99));
    line("event_loop_late_max_ms", lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end()));
    line("zephtra_peak_rss_mib", double(windowbench::peakRssKiB()) / 1024.0);
    InternetCloseHandle(currentState().hConnection);
    InternetCloseHandle(currentState().hOpen);
    return 0;
}
