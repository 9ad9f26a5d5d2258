// Folder benchmark: the real window, offscreen, downloads and uploads a
// folder of many small files (1-64 KiB, random sizes and bytes from a fixed
// seed, in 20 subfolders) through the transfer queue and a local vsftpd,
// beside `lftp -e 'mirror'` (download) and `mirror -R` (upload) in the same
// run. Each side's time includes a `sync` run right after it, so what it
// wrote is on the disk when its clock stops: a tool that leaves its files in
// the page cache is not faster than one that makes them durable. Our result
// is checked every round (the same tree, every file's bytes identical by
// hash), and every copy is removed (and the removal synced) between rounds.
//
// Prints `name value` lines: seconds of each side (best of the rounds), files
// a second, our ratio to lftp (lftp seconds / ours: above 1, we are faster),
// our peak resident memory (VmHWM), and how late a 10 ms timer of the
// window's event loop fired while our transfers ran (99th percentile, ms).
//
//     mirror_bench [files] [rounds]      (defaults: 10000, 3)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/settings.h"
#include "support/filetree.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/transferservice.h"

#include "windowbench.h"
#include "platform/ui/services.h"

namespace {

using windowbench::line;
using windowbench::peakRssKiB;
using windowbench::percentile;
using windowbench::runQueue;

bool runQuiet(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

bool syncDisk() { return runQuiet(QStringLiteral("sync"), {}); }

// Seconds a command and the `sync` after it take, or -1 when either fails.
double timeTool(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    if (!runQuiet(program, args) || !syncDisk())
        return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

// Processor seconds (user and system) each thread of ours has used so far,
// by thread name: the window's thread is the process's own name.
std::map<QString, double> threadSeconds()
{
    std::map<QString, double> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // A name as one word of a `name value` line ("Thread (pooled)" -> "Thread_pooled").
        const QString name = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1))
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"))
                                 .remove(QRegularExpression(QStringLiteral("_$")));
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 12)  // utime and stime: fields 14 and 15 of the line
            out[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    RandomTree tree;
    tree.files = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    tree.folders = 20;
    tree.minSize = 1024;
    tree.maxSize = 64 * 1024;
    tree.seed = 0x5EED16;
    if (tree.files < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: mirror_bench [files] [rounds]\n");
        return 2;
    }

    VsftpdServer server;
    if (!server.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir localDir;
    const QString local = localDir.path();
    const QString source = local + QStringLiteral("/source");  // the uploads' source
    std::int64_t bytes = 0;
    for (const QString& name : tree.folderNames())
        server.makeFolder(QStringLiteral("/upload/tree/") + name);
    const bool made = tree.write(source) && tree.forEach([&](const QString& rel, const QByteArray& b) {
        bytes += b.size();
        return server.putFile(QStringLiteral("/upload/tree/") + rel, b);
    });
    if (!made) {
        std::fprintf(stderr, "cannot write the tree\n");
        return 1;
    }
    const TreeDigest want = digestOf(tree);
    syncDisk();  // the sources' writeback disturbs nothing measured

    settings::setProgramFolder(local);
    usersettings::useScratchFolder();
    usersettings::startLocalIn(local);
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;  // never asked: every target is removed between rounds
    frmmain window;
    // Connected as a connect from the quick bar leaves the window.
    connectState(server, QStringLiteral("/upload/"));
    ConnectionState& s = cs();
    if (!s.connected()) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    s.LocalDir = local + QLatin1Char('/');

    const QString lftpOpen = QStringLiteral("set ftp:ssl-allow no; set cmd:fail-exit yes; open -u anonymous,x -p %1 127.0.0.1; ")
                                 .arg(server.port());
    const QString lftpDownTo = local + QStringLiteral("/lftp-tree");
    const QString oursDownTo = local + QStringLiteral("/zephtra-tree");
    const QString lftpUpTo = QStringLiteral("/upload/lftp-up");
    const QString oursUpTo = QStringLiteral("/upload/zephtra-up");

    std::map<std::string, double> best;  // seconds
    auto record = [&](const std::string& name, double seconds) {
        if (seconds > 0 && (best[name] == 0 || seconds < best[name]))
            best[name] = seconds;
    };
    std::vector<double> lateness;  // ms, every tick while ours ran
    std::map<std::string, double> cpu;  // our threads' processor seconds, worst of the rounds
    bool ok = true;
    auto check = [&](const char* what, const QString& root) {
        const QString diff = treeDifference(want, digestTree(root));
        if (!diff.isEmpty()) {
            std::fprintf(stderr, "%s differs from the source: %s\n", what, qPrintable(diff));
            ok = false;
        }
    };
    // Ours: one folder item through the queue, then the same `sync`.
    auto ours = [&](bool upload, const QString& localPath, const QString& remotePath) {
        QueuedFile f;
        f.upload = upload;
        f.folder = true;
        f.name = QStringLiteral("tree");
        f.local = localPath;
        f.remote = remotePath;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        dialogs.clear();
        const std::map<QString, double> before = threadSeconds();
        QElapsedTimer t;
        t.start();
        window.transfers().add({f});
        runQueue(window, &lateness);
        const bool synced = syncDisk();
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        for (const auto& [name, used] : threadSeconds()) {
            const auto was = before.find(name);
            const double spent = used - (was == before.end() ? 0.0 : was->second);
            const QString key = QStringLiteral("%1_cpu_s_%2").arg(upload ? QStringLiteral("upload") : QStringLiteral("download"),
                                                            name == QLatin1String("mirror_bench") ? QStringLiteral("window") : name);
            if (spent > 0.005)
                cpu[key.toStdString()] = std::max(cpu[key.toStdString()], spent);
        }
        if (!synced || dialogs.texts() != QStringList{QStringLiteral("Data transfer completed.")}) {
            std::fprintf(stderr, "our %s failed: %s\n", upload ? "upload" : "download",
                         qPrintable(dialogs.texts().join(QLatin1Char(','))));
            ok = false;
            return -1.0;
        }
        return seconds;
    };
    auto oursDown = [&] {
        record("zephtra_download", ours(false, oursDownTo, QStringLiteral("/upload/tree")));
        check("our download", oursDownTo);
    };
    auto lftpDown = [&] {
        record("lftp_download", timeTool(QStringLiteral("lftp"), {QStringLiteral("-c"),
                                          lftpOpen + QStringLiteral("mirror upload/tree ") + lftpDownTo}));
        check("lftp's download", lftpDownTo);
    };
    auto oursUp = [&] {
        record("zephtra_upload", ours(true, source, oursUpTo));
        check("our upload", server.localPath(oursUpTo));
    };
    auto lftpUp = [&] {
        record("lftp_upload", timeTool(QStringLiteral("lftp"), {QStringLiteral("-c"),
                                        lftpOpen + QStringLiteral("mirror -R ") + source + QLatin1Char(' ') +
                                            lftpUpTo.mid(1)}));
        check("lftp's upload", server.localPath(lftpUpTo));
    };
    auto cleanUp = [&] {
        for (const QString& path : {lftpDownTo, oursDownTo, server.localPath(lftpUpTo), server.localPath(oursUpTo)})
            QDir(path).removeRecursively();
        syncDisk();
    };

    // The machine is shared: each round runs the two in the other order, and
    // each figure is the best of the rounds.
    for (int round = 0; round < rounds && ok; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (const auto& step : oursFirst ? std::vector<std::function<void()>>{oursDown, lftpDown, oursUp, lftpUp}
                                          : std::vector<std::function<void()>>{lftpDown, oursDown, lftpUp, oursUp})
            step();
        cleanUp();
    }

    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);

    line("files", tree.files);
    line("tree_mib", double(bytes) / double(1 << 20));
    line("rounds", rounds);
    for (const char* dir : {"download", "upload"}) {
        const std::string d(dir);
        const double ourSeconds = best["zephtra_" + d];
        const double lftpSeconds = best["lftp_" + d];
        line(("lftp_" + d + "_s").c_str(), lftpSeconds);
        line(("zephtra_" + d + "_s").c_str(), ourSeconds);
        line(("lftp_" + d + "_files_per_s").c_str(), lftpSeconds > 0 ? tree.files / lftpSeconds : 0);
        line(("zephtra_" + d + "_files_per_s").c_str(), ourSeconds > 0 ? tree.files / ourSeconds : 0);
        line(("zephtra_" + d + "_vs_lftp").c_str(), ourSeconds > 0 ? lftpSeconds / ourSeconds : 0);
    }
    for (const auto& [name, seconds] : cpu)
        line(("zephtra_" + name).c_str(), seconds);
    line("zephtra_peak_rss_mib", double(peakRssKiB()) / 1024.0);
    line("event_loop_late_p99_ms", percentile(lateness, 0.99));
    return ok ? 0 : 1;
}
