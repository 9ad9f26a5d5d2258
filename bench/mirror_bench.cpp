// Folder benchmark: the real window, offscreen, downloads and uploads a
// folder of many small files (1-64 KiB, random sizes and bytes from a fixed
// seed, in 20 subfolders) through the transfer queue and a local vsftpd,
// beside `lftp -e 'mirror --parallel=N'` (download) and `mirror -R
// --parallel=N` (upload) in the same run, for each number of transfers at
// once N (1, 2 and 4 unless told). Each side's time includes a `sync` run
// right after it, so what it wrote is on the disk when its clock stops: a
// tool that leaves its files in the page cache is not faster than one that
// makes them durable. Our result is checked every round (the same tree,
// every file's bytes identical by hash), and every copy is removed (and the
// removal synced) between rounds.
//
// Then the same against a server that answers every command late (pyftpdlib,
// a thread per connection, so one connection's wait holds no other): where
// round trips cost, several connections should pay. And the speed limit:
// one file moved each way under a limit, its seconds against the limit's.
// Then a smaller tree through proftpd with mod_digest, not verified and
// verified (each file checked by the server's SHA-256), at 1 and 4
// connections. Ours runs unverified everywhere else, as lftp checks nothing.
//
// Prints `name value` lines: seconds of each side (best of the rounds), files
// a second, our ratio to our own N = 1 and to lftp at the same N (the other
// side's seconds / ours: above 1, we are faster), our peak resident memory
// (VmHWM), the queue file's writes, and how late a 10 ms timer of the
// window's event loop fired while our transfers ran (99th percentile, ms).
//
//     mirror_bench [files] [rounds] [--at-once 1,2,4] [--delay-ms 20]
//                  [--delay-files 1000] [--delay-at-once 1,4] [--verified-files 1000]
//                  [--limit-mib 8] [--limit-kib 1024]
//
//     mirror_bench [files] --distance direct,0,10,20,50
//
// Defaults: 10000 files, 3 rounds. `--delay-files 0` or `--limit-mib 0`
// leaves that part out.
//
// --distance: the folder through the delaying relay (bench/relay) at each
// delay each way ("direct": no relay), and nothing else: over SFTP (a local
// sshd) ours at 1 connection beside `sftp -r`, ours at 4 beside lftp
// `mirror --parallel=4` over sftp:// and `rclone copy`; over plain FTP ours
// at 4 beside lftp at 4. One round; 1,000 files unless given, fewer far
// away (see treeAt).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "support/filetree.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "support/scripted.h"
#include "support/servicesettings.h"
#include "support/uihelpers.h"
#include "support/usersettings.h"
#include "transfer/queuefile.h"
#include "transfer/transferservice.h"

#include "distance.h"
#include "windowbench.h"
#include "platform/ui/services.h"

namespace {

using windowbench::line;
using windowbench::peakRssKiB;
using windowbench::percentile;
using windowbench::runQueue;

bool runQuiet(const QString& program, const QStringList& args,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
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
double timeTool(const QString& program, const QStringList& args,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QElapsedTimer t;
    t.start();
    if (!runQuiet(program, args, environment) || !syncDisk())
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

// "1,2,4" -> {1, 2, 4}; empty when any entry is not a number from 1 to 10.
std::vector<int> atOnceList(const QByteArray& text)
{
    std::vector<int> out;
    for (const QByteArray& part : text.split(',')) {
        bool good = false;
        const int n = part.trimmed().toInt(&good);
        if (!good || n < 1 || n > 10)
            return {};
        out.push_back(n);
    }
    return out;
}

// What every part of the run shares: the window, its boxes, the local folder
// and the figures gathered.
struct Bench {
    frmmain& window;
    ScriptedDialogs& dialogs;
    QString local;
    bool ok = true;
    std::map<std::string, double> best;           // seconds, best of the rounds
    std::map<std::string, std::vector<double>> lateness;  // ms, every tick while ours ran, by part
    std::map<std::string, double> cpu;            // our threads' processor seconds, worst of the rounds
    std::map<std::string, int> queueWrites;       // the queue file's writes in one of our runs, most of the rounds
    std::vector<double> allLateness;
    // The end box every run of ours must show (a verified run counts its files).
    QString endBox = QStringLiteral("Data transfer completed.");

    void record(const std::string& name, double seconds)
    {
        if (seconds > 0 && (best[name] == 0 || seconds < best[name]))
            best[name] = seconds;
    }
    void check(const char* what, const TreeDigest& want, const QString& root)
    {
        const QString diff = treeDifference(want, digestTree(root));
        if (!diff.isEmpty()) {
            std::fprintf(stderr, "%s differs from the source: %s\n", what, qPrintable(diff));
            ok = false;
        }
    }

    // The window connected to `server` as a connect from the quick bar
    // leaves it, in place of any connection before.
    bool connectTo(const TestFtpServer& server, quint16 via = 0)
    {
        ConnectionState& s = currentState();
        if (s.hConnection)
            InternetCloseHandle(s.hConnection);
        if (s.hOpen)
            InternetCloseHandle(s.hOpen);
        s = ConnectionState();
        connectState(server, QStringLiteral("/upload/"), via);
        if (!currentState().connected()) {
            std::fprintf(stderr, "cannot connect to %s\n", qPrintable(server.name()));
            return false;
        }
        currentState().LocalDir = local + QLatin1Char('/');
        return true;
    }

    // Ours: one folder item through the queue, then the same `sync`. `key`
    // names the figures ("n2_download").
    double ours(const std::string& key, bool upload, const QString& localPath, const QString& remotePath)
    {
        QueuedFile f;
        f.upload = upload;
        f.folder = true;
        f.name = QFileInfo(localPath).fileName();
        f.local = localPath;
        f.remote = remotePath;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        dialogs.clear();
        const std::map<QString, double> before = threadSeconds();
        const QueueKeeper* keeper = window.transfers().keeper();
        const int writesBefore = keeper ? keeper->writes() : 0;
        std::vector<double> late;
        QElapsedTimer t;
        t.start();
        window.transfers().add({f});
        runQueue(window, &late);
        const bool synced = syncDisk();
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        std::vector<double>& mine = lateness[key];
        mine.insert(mine.end(), late.begin(), late.end());
        allLateness.insert(allLateness.end(), late.begin(), late.end());
        if (keeper)
            queueWrites[key] = std::max(queueWrites[key], keeper->writes() - writesBefore);
        for (const auto& [name, used] : threadSeconds()) {
            const auto was = before.find(name);
            const double spent = used - (was == before.end() ? 0.0 : was->second);
            const std::string thread =
                name == QLatin1String("mirror_bench") ? std::string("window") : name.toStdString();
            if (spent > 0.005)
                cpu[key + "_cpu_s_" + thread] = std::max(cpu[key + "_cpu_s_" + thread], spent);
        }
        if (!synced || dialogs.texts() != QStringList{endBox}) {
            std::fprintf(stderr, "our %s failed: %s\n", key.c_str(), qPrintable(dialogs.texts().join(QLatin1Char(','))));
            ok = false;
            return -1.0;
        }
        return seconds;
    }
};

// A client beside ours: its name in the figures, the transfers it runs at
// once, and its runs (each timed with the `sync` after it; -1 on failure):
// a download of the served tree into a local folder, an upload of the local
// source into a served folder.
struct Peer {
    std::string name;
    int n = 1;
    std::function<double(const QString& remoteTree, const QString& localTo)> download;
    std::function<double(const QString& source, const QString& remoteTo)> upload;
};

// lftp's `mirror` (and `mirror -R`) at `n` at once, after `open`.
Peer lftpMirror(const QString& open, int n)
{
    const QString parallel = QStringLiteral("--parallel=%1 ").arg(n);
    return {"lftp", n,
            [=](const QString& remoteTree, const QString& to) {
                return timeTool(QStringLiteral("lftp"), {QStringLiteral("-c"), open + QStringLiteral("mirror ") + parallel +
                                                                              remoteTree.mid(1) + QLatin1Char(' ') + to});
            },
            [=](const QString& source, const QString& remoteTo) {
                return timeTool(QStringLiteral("lftp"), {QStringLiteral("-c"), open + QStringLiteral("mirror -R ") +
                                                                              parallel + source + QLatin1Char(' ') +
                                                                              remoteTo.mid(1)});
            }};
}

// lftp's open of an FTP server at `port`.
QString lftpFtpOpen(const TestFtpServer& server, quint16 port)
{
    return QStringLiteral("set ftp:ssl-allow no; set cmd:fail-exit yes; set net:connection-limit 0; open -u %1,%2 -p %3 127.0.0.1; ")
        .arg(server.user(), server.password().isEmpty() ? QStringLiteral("x") : server.password())
        .arg(port);
}

// A tree on `server` and in a local source folder, moved both ways by us at
// each of `ours` transfers at once and by each peer, every copy checked by
// hash. Figures are named "<part>_n<N>_<side>_<direction>". `via`: a relay's
// port in front of the server (0: none).
void mirrorBothWays(Bench& b, TestFtpServer& server, const RandomTree& tree, int rounds, const std::string& part,
                    const std::vector<int>& ours, const std::vector<Peer>& peers, quint16 via = 0)
{
    const QString name = QString::fromStdString(part);
    const QString remoteTree = QStringLiteral("/upload/%1-tree").arg(name);
    const QString source = b.local + QStringLiteral("/%1-source").arg(name);
    for (const QString& folder : tree.folderNames())
        server.makeFolder(remoteTree + QLatin1Char('/') + folder);
    if (!tree.write(source) || !tree.forEach([&](const QString& rel, const QByteArray& bytes) {
            return server.putFile(remoteTree + QLatin1Char('/') + rel, bytes);
        })) {
        std::fprintf(stderr, "cannot write the %s tree\n", part.c_str());
        b.ok = false;
        return;
    }
    const TreeDigest want = digestOf(tree);
    syncDisk();  // the sources' writeback disturbs nothing measured
    if (!b.connectTo(server, via)) {
        b.ok = false;
        return;
    }

    std::vector<int> all = ours;
    for (const Peer& p : peers)
        if (std::find(all.begin(), all.end(), p.n) == all.end())
            all.push_back(p.n);
    for (int round = 0; round < rounds && b.ok; ++round) {
        for (int n : all) {
            const std::string at = part + "_n" + std::to_string(n) + "_";
            const QString oursDownTo = b.local + QStringLiteral("/zephtra-down");
            const QString oursUpTo = QStringLiteral("/upload/zephtra-up");
            std::vector<QString> made{oursDownTo, server.localPath(oursUpTo)};
            std::vector<std::function<void()>> steps;
            if (std::find(ours.begin(), ours.end(), n) != ours.end()) {
                steps.push_back([&, n] {
                    changeSettings(b.window.transfers(), [n](auto& s) { s.transfersAtOnce = n; });
                    b.record(at + "zephtra_download", b.ours(at.substr(0, at.size() - 1) + "_download", false,
                                                             oursDownTo, remoteTree));
                    b.check("our download", want, oursDownTo);
                });
                steps.push_back([&, n] {
                    changeSettings(b.window.transfers(), [n](auto& s) { s.transfersAtOnce = n; });
                    b.record(at + "zephtra_upload",
                             b.ours(at.substr(0, at.size() - 1) + "_upload", true, source, oursUpTo));
                    b.check("our upload", want, server.localPath(oursUpTo));
                });
            }
            for (const Peer& p : peers) {
                if (p.n != n)
                    continue;
                const QString peer = QString::fromStdString(p.name);
                const QString downTo = b.local + QStringLiteral("/%1-down").arg(peer);
                const QString upTo = QStringLiteral("/upload/%1-up").arg(peer);
                made.push_back(downTo);
                made.push_back(server.localPath(upTo));
                steps.push_back([&, downTo, peer] {
                    b.record(at + p.name + "_download", p.download(remoteTree, downTo));
                    b.check(qPrintable(peer + "'s download"), want, downTo);
                });
                steps.push_back([&, upTo, peer] {
                    b.record(at + p.name + "_upload", p.upload(source, upTo));
                    b.check(qPrintable(peer + "'s upload"), want, server.localPath(upTo));
                });
            }
            // The machine is shared: every other round runs the steps the
            // other way round, and each figure is the best of the rounds.
            if (round % 2 == 1)
                std::reverse(steps.begin(), steps.end());
            for (const auto& step : steps)
                if (b.ok)
                    step();
            for (const QString& path : made)
                QDir(path).removeRecursively();
            syncDisk();
        }
    }
    QDir(source).removeRecursively();
    QDir(server.localPath(remoteTree)).removeRecursively();

    line((part + "_files").c_str(), tree.files);
    for (const char* dir : {"download", "upload"}) {
        const std::string d(dir);
        const double base = b.best[part + "_n1_zephtra_" + d];
        for (int n : all) {
            const std::string at = part + "_n" + std::to_string(n) + "_";
            const double mine = b.best[at + "zephtra_" + d];
            for (const Peer& p : peers) {
                const double theirs = b.best[at + p.name + "_" + d];
                if (p.n == n && theirs > 0) {
                    line((at + p.name + "_" + d + "_s").c_str(), theirs);
                    line((at + p.name + "_" + d + "_files_per_s").c_str(), tree.files / theirs);
                }
            }
            if (mine > 0) {
                line((at + "zephtra_" + d + "_s").c_str(), mine);
                line((at + "zephtra_" + d + "_files_per_s").c_str(), tree.files / mine);
                for (const Peer& p : peers) {
                    const double theirs = b.best[at + p.name + "_" + d];
                    if (p.n == n && theirs > 0)
                        line((at + "zephtra_" + d + "_vs_" + p.name).c_str(), theirs / mine);
                }
                if (base > 0 && n != 1) {
                    // Our N = 1 seconds over ours at N: the speed-up; and its
                    // inverse, the share of N = 1's time this N takes.
                    line((at + "zephtra_" + d + "_vs_n1").c_str(), base / mine);
                    line((at + "zephtra_" + d + "_time_of_n1").c_str(), mine / base);
                }
                const std::string key = at.substr(0, at.size() - 1) + "_" + d;
                line((key + "_event_loop_late_p99_ms").c_str(), percentile(b.lateness[key], 0.99));
                if (b.queueWrites.count(key))
                    line((key + "_queue_file_writes").c_str(), b.queueWrites[key]);
            }
        }
    }
    std::fflush(stdout);
}

// The tree a run across `ms` each way moves at `n` at once: all of
// `files` near, fewer far, so that each run takes about as long (a file
// costs a few round trips of one connection, a folder more): of 1,000 at 4
// at once, 500 at 10 ms, 250 at 20 ms, 100 at 50 ms; at 1, a quarter of
// that (at least 20). One folder for every 50 files, as 1,000 files have 20.
RandomTree treeAt(const RandomTree& tree, int ms, int n)
{
    RandomTree t = tree;
    if (ms > 5)
        t.files = std::max(std::min(tree.files, 20), tree.files * 5 / ms * n / 4);
    t.folders = std::clamp(t.files / 50, 1, tree.folders);
    return t;
}

// The SFTP peers of a folder over sshd at `port`: OpenSSH's `sftp -r` (one
// connection), or lftp's `mirror --parallel=4` over sftp:// and rclone's
// `copy` with its defaults (4 transfers at once).
std::vector<Peer> sftpPeers(const Bench& b, const SshdServer& sshd, quint16 port, bool one)
{
    const QString key = sshTestHome() + QStringLiteral("/.ssh/id_ed25519");
    const QString known = sshTestHome() + QStringLiteral("/.ssh/known_hosts");
    if (one) {
        const QString batch = b.local + QStringLiteral("/sftp-batch");
        const QStringList sftp{QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                               QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + known,
                               QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                               QStringLiteral("-i"), key, QStringLiteral("-P"), QString::number(port),
                               QStringLiteral("-b"), batch, sshd.user() + QStringLiteral("@127.0.0.1")};
        const auto run = [=](const QString& command) {
            QFile f(batch);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(command.toUtf8() + '\n');
            f.close();
            return timeTool(QStringLiteral("sftp"), sftp);
        };
        return {{"sftp_r", 1,
                 [=](const QString& remoteTree, const QString& to) { return run("get -r " + remoteTree + ' ' + to); },
                 [=](const QString& source, const QString& remoteTo) { return run("put -r " + source + ' ' + remoteTo); }}};
    }
    const QString lftpOpen =
        QStringLiteral("set cmd:fail-exit yes; set net:connection-limit 0; "
                       "set sftp:connect-program 'ssh -a -x -i %1 -o UserKnownHostsFile=%2 -o BatchMode=yes'; "
                       "open -u %3, sftp://127.0.0.1:%4; ")
            .arg(key, known, sshd.user())
            .arg(port);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString config = b.local + QStringLiteral("/rclone.conf");  // empty: the remote is the environment's
    QFile(config).open(QIODevice::WriteOnly | QIODevice::Append);
    env.insert(QStringLiteral("RCLONE_CONFIG"), config);
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("sftp"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PORT"), QString::number(port));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), sshd.user());
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_KEY_FILE"), key);
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_KNOWN_HOSTS_FILE"), known);
    const Peer rclone{"rclone", 4,
                      [=](const QString& remoteTree, const QString& to) {
                          return timeTool(QStringLiteral("rclone"), {QStringLiteral("copy"), "bench:" + remoteTree, to}, env);
                      },
                      [=](const QString& source, const QString& remoteTo) {
                          return timeTool(QStringLiteral("rclone"), {QStringLiteral("copy"), source, "bench:" + remoteTo}, env);
                      }};
    return {lftpMirror(lftpOpen, 4), rclone};
}

// The folder across each delay (through the relay; "direct" without it):
// over SFTP ours at 1 connection against `sftp -r`, ours at 4 against lftp
// and rclone; over plain FTP ours at 4 against lftp at 4. One round each.
void acrossDistance(Bench& b, TestFtpServer& vsftpd, const RandomTree& tree, const std::vector<distance::Delay>& delays)
{
    SshdServer sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        b.ok = false;
        return;
    }
    const QList<QByteArray> hostKey = publicKeyLine(sshd.hostKeyFile()).split(' ');
    for (const distance::Delay& d : delays) {
        if (!b.ok)
            return;
        const auto sshRelay = distance::relayTo(sshd.port(), d);
        const auto ftpRelay = distance::relayTo(vsftpd.port(), d, true);
        if (!d.direct && (!sshRelay || !ftpRelay)) {
            b.ok = false;
            return;
        }
        const quint16 sshPort = sshRelay ? sshRelay->port() : sshd.port();
        const quint16 ftpPort = ftpRelay ? ftpRelay->port() : vsftpd.port();
        if (sshRelay) {
            // The relay's port is another host to the clients: the server's key for it.
            QFile known(sshTestHome() + QStringLiteral("/.ssh/known_hosts"));
            known.open(QIODevice::Append);
            known.write("[127.0.0.1]:" + QByteArray::number(sshPort) + ' ' + hostKey.value(0) + ' ' +
                        hostKey.value(1) + '\n');
        }
        const std::string name = d.name().toStdString();
        std::printf("# %s: load %s\n", name.c_str(), qPrintable(distance::load()));
        line(("delay_" + name + "_ms").c_str(), d.ms);
        const RandomTree one = treeAt(tree, d.ms, 1), four = treeAt(tree, d.ms, 4);
        mirrorBothWays(b, sshd, one, 1, "sftp1_" + name, {1}, sftpPeers(b, sshd, sshPort, true), sshPort);
        mirrorBothWays(b, sshd, four, 1, "sftp4_" + name, {4}, sftpPeers(b, sshd, sshPort, false), sshPort);
        mirrorBothWays(b, vsftpd, four, 1, "ftp4_" + name, {4}, {lftpMirror(lftpFtpOpen(vsftpd, ftpPort), 4)},
                       ftpPort);
        if (sshRelay && ftpRelay) {
            line(("relay_" + name + "_sftp_peak_mib").c_str(), sshRelay->peakMiB());
            line(("relay_" + name + "_ftp_peak_mib").c_str(), ftpRelay->peakMiB());
        }
    }
}

// One file of `mib` MiB moved down and up at a limit of `kib` KiB/s each
// way; prints the seconds against the limit's own.
void speedLimit(Bench& b, TestFtpServer& server, int mib, int kib)
{
    RandomTree one;
    one.files = 1;
    one.folders = 1;
    one.minSize = one.maxSize = std::int64_t(mib) << 20;
    one.seed = 0x11A175;
    const QString remoteTree = QStringLiteral("/upload/limit-tree");
    const QString source = b.local + QStringLiteral("/limit-source");
    const QString downTo = b.local + QStringLiteral("/limit-down");
    const QString upTo = QStringLiteral("/upload/limit-up");
    for (const QString& folder : one.folderNames())
        server.makeFolder(remoteTree + QLatin1Char('/') + folder);
    if (!one.write(source) || !one.forEach([&](const QString& rel, const QByteArray& bytes) {
            return server.putFile(remoteTree + QLatin1Char('/') + rel, bytes);
        }) || !b.connectTo(server)) {
        b.ok = false;
        return;
    }
    const TreeDigest want = digestOf(one);
    syncDisk();
    changeSettings(b.window.transfers(), [kib](auto& s) {
        s.transfersAtOnce = 1;
        s.downloadKib = s.uploadKib = kib;
    });
    const double down = b.ours("limit_download", false, downTo, remoteTree);
    b.check("the limited download", want, downTo);
    const double up = b.ours("limit_upload", true, source, upTo);
    b.check("the limited upload", want, server.localPath(upTo));
    changeSettings(b.window.transfers(), [](auto& s) { s.downloadKib = s.uploadKib = 0; });
    for (const QString& path : {source, downTo, server.localPath(upTo), server.localPath(remoteTree)})
        QDir(path).removeRecursively();

    const double want_s = double(mib) * 1024.0 / double(kib);
    line("limit_mib", mib);
    line("limit_kib_per_s", kib);
    line("limit_expected_s", want_s);
    for (const auto& [dir, seconds] : std::vector<std::pair<std::string, double>>{{"download", down}, {"upload", up}}) {
        line(("limit_" + dir + "_s").c_str(), seconds);
        line(("limit_" + dir + "_off_by_percent").c_str(), seconds > 0 ? 100.0 * (seconds - want_s) / want_s : 0);
        line(("limit_" + dir + "_event_loop_late_p99_ms").c_str(), percentile(b.lateness["limit_" + dir], 0.99));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    int files = 10000, rounds = 3, delayMs = 20, delayFiles = 1000, limitMib = 8, limitKib = 1024,
        verifiedFiles = 1000;
    std::vector<int> atOnce{1, 2, 4}, delayAtOnce{1, 4};
    std::vector<distance::Delay> delays;
    bool usage = false;
    int positional = 0;
    for (int i = 1; i < argc && !usage; ++i) {
        const QByteArray arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--at-once" && hasValue)
            atOnce = atOnceList(argv[++i]);
        else if (arg == "--delay-at-once" && hasValue)
            delayAtOnce = atOnceList(argv[++i]);
        else if (arg == "--delay-ms" && hasValue)
            delayMs = QByteArray(argv[++i]).toInt();
        else if (arg == "--verified-files" && hasValue)
            verifiedFiles = QByteArray(argv[++i]).toInt();
        else if (arg == "--delay-files" && hasValue)
            delayFiles = QByteArray(argv[++i]).toInt();
        else if (arg == "--distance" && hasValue)
            usage = (delays = distance::delayList(QString::fromLocal8Bit(argv[++i]))).empty();
        else if (arg == "--limit-mib" && hasValue)
            limitMib = QByteArray(argv[++i]).toInt();
        else if (arg == "--limit-kib" && hasValue)
            limitKib = QByteArray(argv[++i]).toInt();
        else if (!arg.startsWith("--") && positional == 0 && ++positional)
            files = arg.toInt();
        else if (!arg.startsWith("--") && positional == 1 && ++positional)
            rounds = arg.toInt();
        else
            usage = true;
    }
    if (!delays.empty() && positional == 0)
        files = 1000;
    if (usage || files < 1 || rounds < 1 || atOnce.empty() || delayAtOnce.empty() || delayMs < 0 ||
        delayFiles < 0 || limitMib < 0 || limitKib < 1) {
        std::fprintf(stderr,
                     "usage: mirror_bench [files] [rounds] [--at-once 1,2,4] [--delay-ms 20] [--delay-files 1000]\n"
                     "                    [--delay-at-once 1,4] [--limit-mib 8] [--limit-kib 1024]\n"
                     "       mirror_bench [files] --distance direct,0,10,20,50\n");
        return 2;
    }
    // Every ratio is against our own N = 1.
    if (std::find(atOnce.begin(), atOnce.end(), 1) == atOnce.end())
        atOnce.insert(atOnce.begin(), 1);
    if (std::find(delayAtOnce.begin(), delayAtOnce.end(), 1) == delayAtOnce.end())
        delayAtOnce.insert(delayAtOnce.begin(), 1);

    VsftpdServer vsftpd;
    if (!vsftpd.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(vsftpd.error()));
        return 1;
    }
    QTemporaryDir localDir;
    const QString local = localDir.path();
    userfolders::setProgramFolder(local);
    usersettings::useScratchFolder();
    usersettings::startLocalIn(local);
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;  // never asked: every target is removed between rounds
    // Beside lftp, which checks nothing, ours moves the files unverified;
    // the verified part below runs against a server that hashes.
    frmmain window;
    changeSettings(window.transfers(), [](auto& s) { s.verify = false; });
    // The queue is kept as the program keeps it, so its writes are part of
    // what is measured.
    window.transfers().keepQueueIn(local + QStringLiteral("/profile"));
    Bench b{window, dialogs, local};

    RandomTree tree;
    tree.files = files;
    tree.folders = 20;
    tree.minSize = 1024;
    tree.maxSize = 64 * 1024;
    tree.seed = 0x5EED16;
    std::int64_t bytes = 0;
    tree.forEach([&](const QString&, const QByteArray& data) {
        bytes += data.size();
        return true;
    });
    line("rounds", rounds);
    line("tree_mib", double(bytes) / double(1 << 20));
    if (!delays.empty()) {
        // Across distance alone: the parts on loopback are left out.
        acrossDistance(b, vsftpd, tree, delays);
        delayFiles = 0;
        limitMib = 0;
        verifiedFiles = 0;
    } else {
        std::vector<Peer> lftpAtEach;
        for (int n : atOnce)
            lftpAtEach.push_back(lftpMirror(lftpFtpOpen(vsftpd, vsftpd.port()), n));
        mirrorBothWays(b, vsftpd, tree, rounds, "vsftpd", atOnce, lftpAtEach);
    }

    if (b.ok && delayFiles > 0) {
        PyftpdlibServer late;
        late.setReplyDelayMs(delayMs);
        if (!late.start()) {
            std::fprintf(stderr, "pyftpdlib: %s\n", qPrintable(late.error()));
            b.ok = false;
        } else {
            RandomTree small = tree;
            small.files = delayFiles;
            line("late_reply_ms", delayMs);
            // One round, and lftp only at our most connections: every run
            // against this server is long.
            mirrorBothWays(b, late, small, 1, "late", delayAtOnce,
                           {lftpMirror(lftpFtpOpen(late, late.port()), delayAtOnce.back())});
        }
    }
    if (b.ok && limitMib > 0)
        speedLimit(b, vsftpd, limitMib, limitKib);
    // Verified transfers: each small file costs the server's checksum, a
    // request of its own; the same tree verified and not, against proftpd
    // with mod_digest, at 1 and 4 connections.
    if (b.ok && verifiedFiles > 0) {
        ProftpdServer digest;
        digest.setDigest(true);
        if (!digest.start()) {
            std::fprintf(stderr, "proftpd: %s\n", qPrintable(digest.error()));
            b.ok = false;
        } else {
            RandomTree small = tree;
            small.files = verifiedFiles;
            mirrorBothWays(b, digest, small, 1, "proftpd", {1, 4}, {});
            changeSettings(b.window.transfers(), [](auto& s) { s.verify = true; });
            b.endBox = QStringLiteral("Data transfer completed.\n%1 files, %1 verified by SHA-256.").arg(verifiedFiles);
            mirrorBothWays(b, digest, small, 1, "proftpd_verified", {1, 4}, {});
            changeSettings(b.window.transfers(), [](auto& s) { s.verify = false; });
            b.endBox = QStringLiteral("Data transfer completed.");
        }
    }

    ConnectionState& s = currentState();
    if (s.hConnection)
        InternetCloseHandle(s.hConnection);
    if (s.hOpen)
        InternetCloseHandle(s.hOpen);

    for (const auto& [name, seconds] : b.cpu)
        line(("zephtra_" + name).c_str(), seconds);
    line("zephtra_peak_rss_mib", double(peakRssKiB()) / 1024.0);
    line("event_loop_late_p99_ms", percentile(b.allLateness, 0.99));
    line("event_loop_late_max_ms", b.allLateness.empty() ? 0 : *std::max_element(b.allLateness.begin(), b.allLateness.end()));
    return b.ok ? 0 : 1;
}
