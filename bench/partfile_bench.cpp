// Small files put in place through .part files, three ways: one fsync per
// file before its rename (PartFile::commit), a group made durable with one
// syncfs before the renames (CommitGroup), and no durability at all (the
// floor). Prints one `name value` line per figure (files a second).
//
//     build/bench/partfile_bench [files] [folder]
//
// Files are 1-64 KiB, in 20 subfolders, written under `folder` (default: a
// temporary folder in the current directory, so the disk of the build is
// measured, not /tmp's).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "transfer/partfile.h"

namespace {

enum class Way { EachSynced, Group, Unsynced };

double run(const QString& root, int files, Way way, const QByteArray& data)
{
    QDir().mkpath(root);
    for (int d = 0; d < 20; ++d)
        QDir(root).mkpath(QStringLiteral("d%1").arg(d));
    QRandomGenerator rng(42);
    transfer::CommitGroup group;
    QElapsedTimer t;
    t.start();
    const QDateTime when = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < files; ++i) {
        const QString target = QStringLiteral("%1/d%2/f%3.bin").arg(root).arg(i % 20).arg(i);
        const qsizetype size = qsizetype(rng.bounded(1024, 64 * 1024 + 1));
        transfer::PartFile p(target);
        if (!p.open(0, std::uint64_t(size), when) || p.device().write(data.constData(), size) != size) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(p.error()));
            return -1;
        }
        bool ok = true;
        switch (way) {
        case Way::EachSynced:
            ok = p.commit();
            break;
        case Way::Group:
            ok = group.add(p);
            break;
        case Way::Unsynced:
            ok = p.commitSynced();
            break;
        }
        if (!ok) {
            std::fprintf(stderr, "commit failed: %s\n", qPrintable(p.error()));
            return -1;
        }
    }
    if (way == Way::Group) {
        QElapsedTimer c;
        c.start();
        if (!group.commitAll().isEmpty())
            return -1;
        std::printf("group_commit_seconds %.2f\n", c.nsecsElapsed() / 1e9);
    }
    return files / (t.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/partbench-XXXXXX")
                               : QDir::currentPath() + QStringLiteral("/partbench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no folder to write in\n");
        return 1;
    }
    const QByteArray data(64 * 1024, 'x');
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"fsync_each_files_per_s", Way::EachSynced},
                {"group_syncfs_files_per_s", Way::Group},
                {"unsynced_files_per_s", Way::Unsynced}};
    for (const auto& w : ways) {
        const double rate = run(dir.filePath(QString::fromLatin1(w.name)), files, w.way, data);
        std::printf("%s %.0f\n", w.name, rate);
        std::fflush(stdout);
    }
    return 0;
}
