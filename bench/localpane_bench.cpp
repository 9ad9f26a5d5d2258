// Fills ListView1 from a folder of 100,000 files and prints the time taken:
//   seconds <opening the folder: Dir1 change, File1 and ListView1 filled>
// then the same for a refill, a refill while sorted by size, and peak memory.
// Usage: localpane_bench [files]. The folder is made in /dev/shm where there
// is one and TMPDIR is not set (creating 100,000 files on a busy disk takes
// minutes; the fill itself reads cached entries either way).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>

#include "app/ui/frmmain.h"
#include "platform/userfolders.h"
#include "support/usersettings.h"
#include "platform/ui/services.h"

namespace {

const char* const kExtensions[] = {"txt", "jpg", "zip", "mp3", "html", "exe", "dat", ""};

double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall-clock seconds of `work`; `cpu` gets the processor seconds, which a
// machine shared with other work disturbs less.
double timed(const std::function<void()>& work, double* cpu)
{
    QElapsedTimer t;
    const double c0 = cpuNow();
    t.start();
    work();
    *cpu = cpuNow() - c0;
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;

    const bool shm = qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir root(shm ? QStringLiteral("/dev/shm/localpane-bench-XXXXXX") : QString());
    const QString many = root.path() + QStringLiteral("/many");
    QDir().mkpath(many);
    for (int i = 0; i < files; ++i) {
        const char* ext = kExtensions[i % 8];
        QString name = QStringLiteral("file%1").arg(i, 6, 10, QLatin1Char('0'));
        if (*ext)
            name += QLatin1Char('.') + QLatin1String(ext);
        QFile f(many + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(f.fileName()));
            return 1;
        }
        if (i % 3)
            f.write(QByteArray(i % 2000, 'x'));
    }

    userfolders::setProgramFolder(root.path());
    usersettings::useScratchFolder();
    usersettings::startLocalIn(root.path());
    frmmain w;

    QListWidgetItem* folder = nullptr;
    for (int i = 0; i < w.Dir1->count(); ++i)
        if (w.Dir1->item(i)->text() == QLatin1String("many"))
            folder = w.Dir1->item(i);
    if (!folder) {
        std::fprintf(stderr, "folder not in Dir1\n");
        return 1;
    }

    double openCpu = 0, refillCpu = 0, sortedCpu = 0;
    const double open = timed([&] { emit w.Dir1->itemDoubleClicked(folder); }, &openCpu);
    if (w.ListView1->topLevelItemCount() != files) {
        std::fprintf(stderr, "listed %d of %d\n", w.ListView1->topLevelItemCount(), files);
        return 1;
    }
    const double refill = timed([&] { w.zLokRef(); }, &refillCpu);
    emit w.ListView1->header()->sectionClicked(1);  // sort by size
    const double sorted = timed([&] { w.zLokRef(); }, &sortedCpu);

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("files %d\n", files);
    std::printf("seconds %.3f\n", open);
    std::printf("cpu_seconds %.3f\n", openCpu);
    std::printf("refill_seconds %.3f (cpu %.3f)\n", refill, refillCpu);
    std::printf("sorted_refill_seconds %.3f (cpu %.3f)\n", sorted, sortedCpu);
    std::printf("peak_rss_mb %.1f\n", double(ru.ru_maxrss) / 1024.0);
    return 0;
}
