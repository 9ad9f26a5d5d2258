// SFTP against the local sshd: a file downloaded and uploaded by the
// engine and by OpenSSH's sftp, lftp's sftp:// and curl's sftp:// in the
// same run, best of 3 (the clients taking turns) with each side's processor
// time; a listing of 100,000 files beside sftp's "ls -l"; and the table of request sizes and requests
// in flight that chose the engine's defaults. Run twice: with sshd's
// default ciphers and with aes128-ctr alone (the one all four share).
// Then the same file verified and not (bench/verified.h) through an sshd
// whose user has a shell that runs sha256sum.
//
//   build/bench/sftp_bench [--transfers|--figures] [MiB]
//   build/bench/sftp_bench --pair default|aes128-ctr down|up [MiB]
//   build/bench/sftp_bench --verified [MiB]   (the verified rows alone)
//   build/bench/sftp_bench --distance direct,0,10,20,50 [MiB] [rounds]
//       (256 MiB, one round unless given): through the delaying relay,
//       beside sftp, rclone and lftp, each copy checked by hash.
//       (1024 unless given; as root, as sshd's fixture needs). Peak memory is
//       that of one transfer, and of the listing, each run alone in a
//       process of its own (this program with --alone).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <map>
#include <vector>

#include "distance.h"
#include "verified.h"

#include "connection/connectionsettings.h"
#include "connection/sftp.h"
#include "connection/wininet.h"
#include "support/sshservers.h"
#include "transfer/blockloop.h"

namespace {

double cpuSeconds()
{
    double sec = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        sec += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return sec;
}

// Processor time of our sshd children and theirs (the per-connection
// processes, counted in the master's children time once reaped).
double threadSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double sshdSeconds()
{
    double sec = 0;
    const QString me = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray st = f.readAll();
        const qsizetype close = st.lastIndexOf(')');
        if (close < 0 || !st.mid(0, close).contains("(sshd"))
            continue;
        const QList<QByteArray> fields = st.mid(close + 2).split(' ');
        // fields[1] = ppid; [11..14] = utime stime cutime cstime
        if (fields.value(1) != me.toLatin1())
            continue;
        for (int i = 11; i <= 14; ++i)
            sec += fields.value(i).toDouble() / double(::sysconf(_SC_CLK_TCK));
    }
    return sec;
}

double peakRssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct Timing {
    double sec = 1e30;
    double cpu = 1e30;
};

Timing best(int runs, const std::function<bool()>& run, const std::function<void()>& prepare)
{
    Timing b;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        if (!run()) {
            std::fprintf(stderr, "  a run failed\n");
            continue;
        }
        b.sec = std::min(b.sec, double(t.nsecsElapsed()) / 1e9);
        b.cpu = std::min(b.cpu, cpuSeconds() - cpu0);
    }
    return b;
}

// Each client's best of `runs`, the clients taking turns round by round, so
// that a change in the machine's load falls on all of them alike.
std::vector<std::pair<const char*, Timing>> inTurns(int runs,
                                                    const std::vector<std::pair<const char*, std::function<bool()>>>& clients,
                                                    const std::function<void()>& prepare)
{
    std::vector<std::pair<const char*, Timing>> out;
    for (const auto& c : clients)
        out.emplace_back(c.first, Timing{});
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < clients.size(); ++k) {
            const Timing t = best(1, clients[k].second, prepare);
            out[k].second.sec = std::min(out[k].second.sec, t.sec);
            out[k].second.cpu = std::min(out[k].second.cpu, t.cpu);
        }
    return out;
}

bool tool(const QString& program, const QStringList& args, const QByteArray& input = {},
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(900000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "  %s failed (%d)\n", qPrintable(program), p.exitCode());
        return false;
    }
    return true;
}

// One file through the program's receive or send loop, with no pace.
bool receiveTo(HINTERNET file, const QString& to)
{
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    transfer::BlockPace none;
    const transfer::LoopResult r = transfer::receive(file, out, none);
    return !r.connectionFailed && !r.diskFailed;
}

bool sendFrom(HINTERNET file, const QString& from)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    transfer::BlockPace none;
    std::vector<char> buffer;
    const transfer::LoopResult r = transfer::send(file, in, 0, in.size(), buffer, none);
    return !r.connectionFailed && !r.diskFailed;
}

struct Bench {
    SshdServer& server;
    QString local;       // a scratch folder here
    QString key;         // the client key
    QString knownHosts;
    quint16 via = 0;     // a relay's port in front of the server (0: none)

    quint16 port() const { return via ? via : server.port(); }

    QStringList sshOptions() const
    {
        return {"-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + knownHosts, "-o", "StrictHostKeyChecking=yes",
                "-i", key, "-P", QString::number(port())};
    }
    bool sftp(const QByteArray& script) const
    {
        return tool("sftp", sshOptions() + QStringList{"-b", "-", "root@127.0.0.1"}, script);
    }
    bool lftp(const QString& command) const
    {
        const QString connect = QStringLiteral("ssh -a -x -i %1 -o UserKnownHostsFile=%2 -o BatchMode=yes").arg(key, knownHosts);
        return tool("lftp", {"-c", QStringLiteral("set sftp:connect-program '%1'; open -u root, sftp://127.0.0.1:%2; %3")
                                       .arg(connect).arg(port()).arg(command)});
    }
    // rclone with its defaults, its sftp remote "bench:" from the
    // environment alone (an empty configuration file).
    bool rclone(const QStringList& args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString config = local + "/rclone.conf";
        QFile(config).open(QIODevice::WriteOnly | QIODevice::Append);
        env.insert("RCLONE_CONFIG", config);
        env.insert("RCLONE_CONFIG_BENCH_TYPE", "sftp");
        env.insert("RCLONE_CONFIG_BENCH_HOST", server.host());
        env.insert("RCLONE_CONFIG_BENCH_PORT", QString::number(port()));
        env.insert("RCLONE_CONFIG_BENCH_USER", server.user());
        env.insert("RCLONE_CONFIG_BENCH_KEY_FILE", key);
        env.insert("RCLONE_CONFIG_BENCH_KNOWN_HOSTS_FILE", knownHosts);
        return tool("rclone", args, {}, env);
    }
    bool curl(const QStringList& args) const
    {
        return tool("curl", QStringList{"-s", "-S", "--key", key, "--pubkey", key + ".pub", "-u", "root:"} + args);
    }
    // Both directions move the file with the program's own loops
    // (transfer/blockloop.h), the ones its transfers run: a download asks
    // for blocks of kBlock bytes, collected in pieces that a ChunkWriter
    // takes to the disk on its own thread; an upload reads the file in
    // pieces of kDiskChunk and hands them over a block at a time. Only the
    // worker's pace (figures, speed limit) is left out.
    bool ourDownload(const QString& remote, const QString& to) const
    {
        const HINTERNET o = InternetOpenA("bench", 1, "", "", 0);
        const HINTERNET c = InternetConnectA(o, server.host(), port(), server.user(), "", INTERNET_SERVICE_SFTP, 0, 0);
        const HINTERNET f = c ? FtpOpenFileA(c, remote, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0) : 0;
        const bool ok = f && receiveTo(f, to);
        const bool closed = InternetCloseHandle(f);
        InternetCloseHandle(o);
        return ok && closed;
    }
    bool ourUpload(const QString& from, const QString& remote) const
    {
        const HINTERNET o = InternetOpenA("bench", 1, "", "", 0);
        const HINTERNET c = InternetConnectA(o, server.host(), port(), server.user(), "", INTERNET_SERVICE_SFTP, 0, 0);
        const HINTERNET f = c ? FtpOpenFileA(c, remote, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0) : 0;
        const bool ok = f && sendFrom(f, from);
        const bool closed = InternetCloseHandle(f);
        InternetCloseHandle(o);
        return ok && closed;
    }
};

void line(const char* what, const std::vector<std::pair<const char*, Timing>>& rows, double mib)
{
    const double ours = rows.front().second.sec;
    for (const auto& [name, t] : rows)
        std::printf("%-10s %-6s %8.1f MB/s  %6.2f s  cpu %6.2f s  their time/ours %.2f\n", what, name,
                    mib * 1.048576 / t.sec, t.sec, t.cpu, t.sec / ours);
    std::fflush(stdout);
}

// What a run measures: the transfers always; the table of request sizes,
// the listing and one transfer's peak memory when asked.
struct Parts {
    bool table = true;
    bool listing = true;
    bool memory = true;
};

// The file moved: `mib` MiB of bytes that do not compress.
QString makeSource(const QString& path, int mib)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 2654435761u) >> 13);
    for (int i = 0; i < mib; ++i)
        f.write(block);
    return path;
}

// One transfer alone in a process of its own (this program, started with
// --alone), so its peak memory is the transfer's and the program's, no more.
double alonePeakMiB(quint16 port, const QString& how, const QString& remote, const QString& local)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {"--alone", how, QString::number(port), remote, local, sshTestHome()});
    if (!p.waitForFinished(900000) || p.exitCode() != 0)
        return -1;
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().toDouble();
}

void runAll(const QString& ciphers, int mib, Parts parts)
{
    const bool table = parts.table;
    SshdServer server;
    server.setCiphers(ciphers);
    if (!server.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(server.error()));
        return;
    }
    QTemporaryDir here;
    Bench b{server, here.path(), sshTestHome() + "/.ssh/id_ed25519", sshTestHome() + "/.ssh/known_hosts"};
    const QString src = makeSource(here.path() + "/src.bin", mib);
    QFile::remove(server.localPath("/big.bin"));
    QFile::copy(src, server.localPath("/big.bin"));
    const QString dst = here.path() + "/dst.bin";
    const auto clean = [&] {
        QFile::remove(dst);
        QFile::remove(server.localPath("/upload/up.bin"));
    };
    std::printf("== ciphers: %s, %d MiB\n", ciphers.isEmpty() ? "sshd's default" : qPrintable(ciphers), mib);

    line("download", inTurns(3,
                             {{"ours", [&] { return b.ourDownload("/big.bin", dst); }},
                              {"sftp", [&] { return b.sftp(("get /big.bin " + dst).toUtf8()); }},
                              {"lftp", [&] { return b.lftp("get /big.bin -o " + dst); }},
                              {"curl", [&] { return b.curl({"-o", dst, QStringLiteral("sftp://127.0.0.1:%1/big.bin").arg(server.port())}); }}},
                             clean),
         mib);
    line("upload", inTurns(3,
                           {{"ours", [&] { return b.ourUpload(src, "/upload/up.bin"); }},
                            {"sftp", [&] { return b.sftp(("put " + src + " /upload/up.bin").toUtf8()); }},
                            {"lftp", [&] { return b.lftp("put " + src + " -o /upload/up.bin"); }},
                            {"curl", [&] { return b.curl({"-T", src, QStringLiteral("sftp://127.0.0.1:%1/upload/up.bin").arg(server.port())}); }}},
                           clean),
         mib);
    // The ciphers each client agreed, from sshd's log.
    QStringList seen;
    const QRegularExpression kex(QStringLiteral("kex: client->server cipher: (\\S+)"));
    for (auto it = kex.globalMatch(server.log()); it.hasNext();) {
        const QString c = it.next().captured(1);
        if (!seen.contains(c))
            seen << c;
    }
    std::printf("negotiated ciphers: %s\n", qPrintable(seen.join(", ")));
    if (parts.memory) {
        clean();
        const double down = alonePeakMiB(server.port(), "download", "/big.bin", dst);
        clean();
        const double up = alonePeakMiB(server.port(), "upload", src, "/upload/up.bin");
        clean();
        std::printf("peak memory of one transfer in a process of its own: download %.1f MiB, upload %.1f MiB\n", down, up);
    }

    if (table) {
        const int part = std::min(mib, 256);
        QFile::resize(server.localPath("/big.bin"), qint64(part) * 1024 * 1024);
        QFile::resize(src, qint64(part) * 1024 * 1024);
        std::printf("request bytes x in flight (%d MiB, MB/s down / up)\n", part);
        for (const std::uint32_t size : {16u * 1024, 32u * 1024, 64u * 1024, 255u * 1024})
            for (const int n : {16, 64, 128}) {
                inet::defaultSettings().sftp = {size, n, 0};  // writes as reads
                const Timing d = best(2, [&] { return b.ourDownload("/big.bin", dst); }, clean);
                const Timing u = best(2, [&] { return b.ourUpload(src, "/upload/up.bin"); }, clean);
                std::printf("  %6u x %3d  %8.1f  %8.1f\n", size, n, part * 1.048576 / d.sec, part * 1.048576 / u.sec);
                std::fflush(stdout);
            }
        // Uploads with the reads' 2 MiB in flight, in WRITEs of each size.
        std::printf("upload: largest WRITE, 2 MiB in flight (%d MiB, MB/s, processor s)\n", part);
        for (const std::uint32_t size : {32u * 1024, 64u * 1024, 128u * 1024, 256u * 1024}) {
            inet::defaultSettings().sftp = {32 * 1024, 64, size};
            const Timing u = best(3, [&] { return b.ourUpload(src, "/upload/up.bin"); }, clean);
            std::printf("  %6u  %8.1f  %6.2f\n", size, part * 1.048576 / u.sec, u.cpu);
            std::fflush(stdout);
        }
        inet::defaultSettings().sftp = {};
    }

    if (!parts.listing)
        return;
    // A listing of 100,000 files.
    const QString many = server.localPath("/many");
    QDir().mkpath(many);
    for (int i = 0; i < 100000; ++i) {
        QFile f(QStringLiteral("%1/file-%2.txt").arg(many).arg(i));
        f.open(QIODevice::WriteOnly);
    }
    const Timing ours = best(3, [&] {
        const HINTERNET o = InternetOpenA("bench", 1, "", "", 0);
        const HINTERNET c = InternetConnectA(o, server.host(), server.port(), server.user(), "", INTERNET_SERVICE_SFTP, 0, 0);
        WIN32_FIND_DATA fd;
        int count = 0;
        const HINTERNET h = c ? FtpFindFirstFileA(c, "/many/*.*", fd, 0, 0) : 0;
        if (h)
            do
                ++count;
            while (InternetFindNextFileA(h, fd));
        InternetCloseHandle(h);
        InternetCloseHandle(o);
        return count == 100000;
    }, [] {});
    const Timing theirs = best(3, [&] { return b.sftp("ls -l /many"); }, [] {});
    line("list100k", {{"ours", ours}, {"sftp", theirs}}, 0);
    if (parts.memory)
        std::printf("peak memory of the listing in a process of its own: %.1f MiB\n",
                    alonePeakMiB(server.port(), "list", "/many", QString()));
    QDir(many).removeRecursively();
}


// Verified and not, through an sshd whose user has a shell (sha256sum on a
// channel of its own), sshd's default ciphers.
void verifiedPart(int mib)
{
    SshdServer server;
    server.setShell(true);
    if (!server.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(server.error()));
        return;
    }
    QTemporaryDir here;
    QFile::remove(server.localPath("/upload/big.bin"));
    QFile::copy(makeSource(here.path() + "/src.bin", mib), server.localPath("/upload/big.bin"));
    QFile::remove(here.path() + "/src.bin");
    server.makeFolder("/upload/up");
    std::printf("== verified, sshd with a shell, %d MiB\n", mib);
    const verified::Files files{server.root() + "/upload/big.bin", server.root() + "/upload/up/big.bin",
                                server.localPath("/upload/up/big.bin"), here.path() + "/dst.bin"};
    if (!verified::rows(server, "sshd_", files, double(mib), 3))
        std::fprintf(stderr, "the verified transfers failed\n");
}

// --pair default|aes128-ctr down|up [MiB]: one direction, ours and sftp's
// runs taking turns (3 each), each with the processor time of sshd serving
// it: for a comparison of one change on a machine whose load moves.
int pair(const QString& ciphers, const QString& dir, int mib)
{
    SshdServer server;
    server.setCiphers(ciphers == "default" ? QString() : ciphers);
    if (!server.start())
        return 1;
    QTemporaryDir here;
    Bench b{server, here.path(), sshTestHome() + "/.ssh/id_ed25519", sshTestHome() + "/.ssh/known_hosts"};
    const QString src = makeSource(here.path() + "/src.bin", mib);
    QFile::copy(src, server.localPath("/big.bin"));
    const QString dst = here.path() + "/dst.bin";
    const auto clean = [&] {
        QFile::remove(dst);
        QFile::remove(server.localPath("/upload/up.bin"));
    };
    const bool down = dir == "down";
    std::map<QString, double> bestOf;
    for (int i = 0; i < 3; ++i)
        for (const QString& w : {QStringLiteral("ours"), QStringLiteral("sftp")}) {
            std::function<bool()> run;
            if (w == "ours")
                run = down ? std::function<bool()>([&] { return b.ourDownload("/big.bin", dst); })
                           : std::function<bool()>([&] { return b.ourUpload(src, "/upload/up.bin"); });
            else
                run = down ? std::function<bool()>([&] { return b.sftp(("get /big.bin " + dst).toUtf8()); })
                           : std::function<bool()>([&] { return b.sftp(("put " + src + " /upload/up.bin").toUtf8()); });
            clean();
            const double cpu0 = cpuSeconds();
            const double s0 = sshdSeconds();
            const double th0 = threadSeconds();
            QElapsedTimer t;
            t.start();
            const bool ok = run();
            const double sec = double(t.nsecsElapsed()) / 1e9;
            const double engineCpu = threadSeconds() - th0;
            QThread::msleep(200);
            if (!bestOf.count(w) || sec < bestOf[w])
                bestOf[w] = sec;
            // Ours: the engine's thread (the one that moves the bytes) apart.
            std::printf("%s %s %-5s %s %6.2f s  %7.1f MB/s  cpu %5.2f%s  sshd cpu %5.2f\n", qPrintable(ciphers),
                        qPrintable(dir), qPrintable(w), ok ? "ok" : "FAILED", sec, mib * 1.048576 / sec,
                        cpuSeconds() - cpu0,
                        w == "ours" ? qPrintable(QStringLiteral(" (engine thread %1)").arg(engineCpu, 5, 'f', 2)) : "",
                        sshdSeconds() - s0);
            std::fflush(stdout);
        }
    for (const auto& [w, sec] : bestOf)
        std::printf("best %-5s %6.2f s\n", qPrintable(w), sec);
    QStringList seen;
    const QRegularExpression kex(QStringLiteral("kex: client->server cipher: (\\S+) MAC: (\\S+)"));
    for (auto it = kex.globalMatch(server.log()); it.hasNext();) {
        const auto m = it.next();
        const QString c = m.captured(1) + "/" + m.captured(2);
        if (!seen.contains(c))
            seen << c;
    }
    std::printf("negotiated: %s\n", qPrintable(seen.join(", ")));
    return 0;
}

QByteArray sha256Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result();
}

// --distance DELAYS [MiB] [rounds]: the file down and up through the
// relay at each delay ("direct" for none), by us, sftp, rclone (its
// defaults: a large download on 4 streams) and lftp, the clients taking
// turns, and up also by us on 1, 2 and 4 channels; every copy checked by
// hash after its clock stops. With sshd's default ciphers. At 20 ms, our
// peak memory too.
int acrossDistance(const std::vector<distance::Delay>& delays, int mib, int rounds)
{
    SshdServer server;
    if (delays.empty() || !server.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir here;
    Bench b{server, here.path(), sshTestHome() + "/.ssh/id_ed25519", sshTestHome() + "/.ssh/known_hosts"};
    const QString src = makeSource(here.path() + "/src.bin", mib);
    QFile::copy(src, server.localPath("/big.bin"));
    const QByteArray want = sha256Of(src);
    const QString dst = here.path() + "/dst.bin";
    const QString up = server.localPath("/upload/up.bin");
    const QByteArray hostKey = publicKeyLine(server.hostKeyFile());
    bool allGood = true;
    std::printf("== across distance: %d MiB, best of %d, sshd's default ciphers\n", mib, rounds);
    for (const distance::Delay& d : delays) {
        const auto relay = distance::relayTo(server.port(), d);
        if (!d.direct && !relay)
            return 1;
        b.via = relay ? relay->port() : 0;
        if (relay) {
            // The relay's port is another host to the clients: the server's key for it.
            QFile known(b.knownHosts);
            known.open(QIODevice::Append);
            const QList<QByteArray> key = hostKey.split(' ');
            known.write("[127.0.0.1]:" + QByteArray::number(relay->port()) + ' ' + key.value(0) + ' ' + key.value(1) + '\n');
        }
        const QString what = d.name();
        std::printf("%s: load %s\n", qPrintable(what), qPrintable(distance::load()));
        struct Client {
            const char* name;
            std::function<bool()> run;
        };
        // Ours on N channels whatever the round trip ("ours" is what the
        // defaults choose): the table the choice was made from.
        const auto spreadUpload = [&](int channels) {
            inet::SftpTuning t;
            t.uploadChannels = channels;
            t.spreadRoundTripUs = 0;
            inet::defaultSettings().sftp = t;
            const bool ok = b.ourUpload(src, "/upload/up.bin");
            inet::defaultSettings().sftp = {};
            return ok;
        };
        for (const bool down : {true, false}) {
            const QString copy = down ? dst : up;
            const std::vector<Client> clients =
                down ? std::vector<Client>{{"ours", [&] { return b.ourDownload("/big.bin", dst); }},
                                           {"sftp", [&] { return b.sftp(("get /big.bin " + dst).toUtf8()); }},
                                           {"rclone", [&] { return b.rclone({"copyto", "bench:/big.bin", dst}); }},
                                           {"lftp", [&] { return b.lftp("get /big.bin -o " + dst); }}}
                     : std::vector<Client>{{"ours", [&] { return b.ourUpload(src, "/upload/up.bin"); }},
                                           {"sftp", [&] { return b.sftp(("put " + src + " /upload/up.bin").toUtf8()); }},
                                           {"rclone", [&] { return b.rclone({"copyto", src, "bench:/upload/up.bin"}); }},
                                           {"lftp", [&] { return b.lftp("put " + src + " -o /upload/up.bin"); }},
                                           {"ours/1", [&] { return spreadUpload(1); }},
                                           {"ours/2", [&] { return spreadUpload(2); }},
                                           {"ours/4", [&] { return spreadUpload(4); }}};
            std::vector<std::pair<const char*, Timing>> rows;
            for (const Client& c : clients)
                rows.emplace_back(c.name, Timing{});
            for (int round = 0; round < rounds; ++round)
                for (std::size_t k = 0; k < clients.size(); ++k) {
                    QFile::remove(copy);
                    const double cpu0 = cpuSeconds();
                    QElapsedTimer t;
                    t.start();
                    const bool ran = clients[k].run();
                    const double sec = double(t.nsecsElapsed()) / 1e9;
                    const double cpu = cpuSeconds() - cpu0;
                    if (!ran || sha256Of(copy) != want) {
                        std::fprintf(stderr, "  %s %s %s: %s\n", qPrintable(what), down ? "download" : "upload",
                                     clients[k].name, ran ? "the copy differs" : "failed");
                        allGood = false;
                        continue;
                    }
                    rows[k].second.sec = std::min(rows[k].second.sec, sec);
                    rows[k].second.cpu = std::min(rows[k].second.cpu, cpu);
                }
            QFile::remove(copy);
            line(qPrintable(what + (down ? " down" : " up")), rows, mib);
        }
        if (relay)
            std::printf("%s: the relay's peak memory %.1f MiB\n", qPrintable(what), relay->peakMiB());
        if (d.ms == 20 && !d.direct) {
            const double peakDown = alonePeakMiB(b.port(), "download", "/big.bin", dst);
            QFile::remove(dst);
            const double peakUp = alonePeakMiB(b.port(), "upload", src, "/upload/up.bin");
            QFile::remove(up);
            std::printf("%s: peak memory of one transfer in a process of its own: download %.1f MiB, upload %.1f MiB\n",
                        qPrintable(what), peakDown, peakUp);
        }
    }
    return allGood ? 0 : 1;
}

// --alone download|upload|list PORT FROM TO HOME: one operation, then its
// peak memory (MiB) on standard output.
int alone(const QStringList& a)
{
    const QString how = a.value(2);
    inet::setSshFiles({a.value(6), a.value(6) + "/trusted"});
    const QString from = a.value(4), to = a.value(5);
    const HINTERNET o = InternetOpenA("bench", 1, "", "", 0);
    const HINTERNET c = InternetConnectA(o, "127.0.0.1", std::uint16_t(a.value(3).toUInt()), "root", "",
                                         INTERNET_SERVICE_SFTP, 0, 0);
    if (!c) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(inet::lastFailure(o).text));
        return 1;
    }
    bool ok = true;
    if (how == "download" || how == "upload") {
        const bool down = how == "download";
        const HINTERNET f = FtpOpenFileA(c, down ? from : to, down ? GENERIC_READ : GENERIC_WRITE,
                                         FTP_TRANSFER_TYPE_BINARY, 0);
        ok = f && (down ? receiveTo(f, to) : sendFrom(f, from));
        ok = InternetCloseHandle(f) && ok;
    } else {
        WIN32_FIND_DATA fd;
        const HINTERNET h = FtpFindFirstFileA(c, from + "/*.*", fd, 0, 0);
        ok = h != 0;
        while (ok && InternetFindNextFileA(h, fd)) {
        }
        InternetCloseHandle(h);
    }
    InternetCloseHandle(o);
    if (!ok)
        return 1;
    std::printf("%.1f\n", peakRssMiB());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    inet::defaultSettings().timeouts = {30000, 60000, 60000};
    if (args.value(1) == "--alone")
        return alone(args);
    if (args.value(1) == "--distance")
        return acrossDistance(distance::delayList(args.value(2)), std::max(1, args.value(3, "256").toInt()),
                              std::max(1, args.value(4, "1").toInt()));
    // --transfers [MiB]: the transfers of both cipher runs and nothing else;
    // --figures [MiB]: everything but the table of request sizes.
    if (args.value(1) == "--verified") {
        verifiedPart(std::max(1, args.value(2, QStringLiteral("1024")).toInt()));
        return 0;
    }
    if (args.value(1) == "--pair")
        return pair(args.value(2), args.value(3), std::max(1, args.value(4, QStringLiteral("1024")).toInt()));
    const bool transfersOnly = args.value(1) == "--transfers";
    const bool figures = args.value(1) == "--figures";
    const int mib = std::max(1, args.value(transfersOnly || figures ? 2 : 1, QStringLiteral("1024")).toInt());
    const Parts parts = transfersOnly ? Parts{false, false, false} : figures ? Parts{false, true, true} : Parts{};
    runAll(QString(), mib, parts);
    runAll(QStringLiteral("aes128-ctr"), mib, Parts{false, false, parts.memory});
    verifiedPart(mib);
    return 0;
}
