// The FTP engine beside curl and lftp against a local vsftpd: download and
// upload of one large file in 1,024-byte blocks, a listing of 100,000 files,
// and our peak memory; then the same download and upload over TLS (vsftpd
// demanding session reuse) beside `curl --ssl-reqd` and lftp with
// ftp:ssl-force, with the peak memory of that part alone; last, verified
// and unverified transfers against proftpd with mod_digest (bench/verified.h;
// --verified-only runs those alone). Prints one
// "name value" line per figure; beside each transfer's speed, each client's
// processor time (user and system, its least over the runs).
//
//   engine_bench [--size-mib N] [--files N] [--runs N] [--gather-kib N] [--null] [--only-tls] [--verified-only]
//
// Each figure is the best of N runs (2 unless set), the contenders taking
// turns. --null sends downloads to /dev/null to see the network path alone.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <functional>
#include <vector>

#include "connection/security.h"
#include "connection/wininet.h"
#include "support/ftpservers.h"
#include "verified.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
qint64 gatherKiB = 64;  // a download's blocks gathered before each file write: small writes stay in the cache

void print(const char* name, double value)
{
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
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

// Processor seconds (user and system) used so far by this process and by
// the children it has waited for: the tools run as children, our engine in
// this process, so one difference measures either.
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

struct Timing {
    double sec = 1e30;  // wall clock; a failed run counts as infinitely slow
    double cpu = 1e30;  // the client's processor time
};

Timing timed(const std::function<bool()>& run)
{
    QElapsedTimer t;
    const double cpu0 = cpuSeconds();
    t.start();
    const bool ok = run();
    const double sec = double(t.nsecsElapsed()) / 1e9;
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return {};
    }
    return {sec, cpuSeconds() - cpu0};
}

// Runs the contenders in turn, `runs` rounds with the order rotated, each
// after `prepare` (outside the timing); gives each one's best time and its
// least processor time. On a loaded machine the wall clock follows the
// scheduler; the processor time shows what each client itself costs.
std::vector<Timing> race(int runs, const std::vector<std::function<bool()>>& contenders,
                         const std::function<void()>& prepare)
{
    std::vector<Timing> best(contenders.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (k + std::size_t(r)) % contenders.size();
            prepare();
            const Timing t = timed(contenders[i]);
            std::fprintf(stderr, "  run %d of contender %zu: %.3f s, %.3f s of processor\n", r + 1, i, t.sec, t.cpu);
            best[i].sec = std::min(best[i].sec, t.sec);
            best[i].cpu = std::min(best[i].cpu, t.cpu);
        }
    prepare();
    return best;
}

bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(600000))
        return false;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s exited with %d\n", qPrintable(program), p.exitCode());
        return false;
    }
    return true;
}

// Over TLS when the server serves TLS, accepting its self-signed certificate.
struct Session {
    HINTERNET hOpen = 0;
    HINTERNET hConn = 0;
    Session(const TestFtpServer& s)
    {
        hOpen = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, "", "", INTERNET_FLAG_NO_CACHE_WRITE);
        if (s.tls() == TestFtpServer::Tls::Off) {
            hConn = InternetConnectA(hOpen, s.host(), s.port(), s.user(), s.password(), INTERNET_SERVICE_FTP,
                                     INTERNET_FLAG_PASSIVE, 0);
            return;
        }
        QFile pem(s.certificateFile());
        pem.open(QIODevice::ReadOnly);
        const inet::Security security{address::Encryption::ExplicitRequired,
                                      inet::certificateDigest(QSslCertificate(pem.readAll(), QSsl::Pem))};
        hConn = inet::connectSecured(hOpen, s.host(), s.port(), s.user(), s.password(), INTERNET_FLAG_PASSIVE,
                                     security);
    }
    ~Session() { InternetCloseHandle(hOpen); }
};

// As the download engine does: 1,024-byte blocks gathered into large writes
// (64 KiB unless --gather-kib says otherwise).
bool ourDownload(const TestFtpServer& server, const QString& remote, const QString& local, qint64 size)
{
    Session s(server);
    if (!s.hConn)
        return false;
    QFile out(local);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const HINTERNET f = FtpOpenFileA(s.hConn, remote, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f)
        return false;
    std::vector<char> gather(std::size_t(gatherKiB) * 1024);
    std::size_t used = 0;
    char block[1024];
    std::uint32_t got = 0;
    qint64 total = 0;
    do {
        if (!InternetReadFile(f, block, sizeof block, &got))
            break;
        std::memcpy(gather.data() + used, block, got);
        used += got;
        total += got;
        if (used + sizeof block > gather.size()) {
            out.write(gather.data(), qint64(used));
            used = 0;
        }
    } while (got == sizeof block);
    out.write(gather.data(), qint64(used));
    const bool ok = InternetCloseHandle(f);
    return ok && total == size;
}

// As the upload engine does: the file read in large pieces, sent in 1,024-byte blocks.
bool ourUpload(const TestFtpServer& server, const QString& local, const QString& remote)
{
    Session s(server);
    if (!s.hConn)
        return false;
    QFile in(local);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const HINTERNET f = FtpOpenFileA(s.hConn, remote, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f)
        return false;
    std::vector<char> piece(kMiB);
    bool ok = true;
    for (;;) {
        const qint64 n = in.read(piece.data(), qint64(piece.size()));
        if (n <= 0)
            break;
        for (qint64 at = 0; at < n && ok; at += 1024) {
            const auto len = std::uint32_t(std::min<qint64>(1024, n - at));
            std::uint32_t written = 0;
            ok = InternetWriteFile(f, piece.data() + at, len, &written) && written == len;
        }
    }
    return InternetCloseHandle(f) && ok;
}

std::size_t ourListing(const TestFtpServer& server, const QString& folder)
{
    Session s(server);
    WIN32_FIND_DATA fd;
    const HINTERNET h = FtpFindFirstFileA(s.hConn, folder + "/*.*", fd, INTERNET_FLAG_RELOAD, 0);
    if (!h)
        return 0;
    std::size_t n = 0;
    do
        ++n;
    while (InternetFindNextFileA(h, fd));
    InternetCloseHandle(h);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int files = 100000;
    int runs = 2;
    bool toNull = false;  // downloads to /dev/null: the network path alone
    const QStringList args = app.arguments();
    toNull = args.contains("--null");
    const bool onlyTls = args.contains("--only-tls");
    const bool onlyVerified = args.contains("--verified-only");
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--size-mib")
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == "--files")
            files = args[i + 1].toInt();
        else if (args[i] == "--gather-kib")
            gatherKiB = std::max(1LL, args[i + 1].toLongLong());
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }
    for (const char* tool : {"curl", "lftp"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "%s is missing (scripts/install-deps installs it)\n", tool);
            return 2;
        }

    // One pass of download and upload (and, in clear, the listing) on `server`;
    // the figures' names start with `prefix`.
    auto benchmark = [&](TestFtpServer& server, const std::string& prefix, bool withListing) -> int {
        auto print = [&](const char* name, double value) { ::print((prefix + name).c_str(), value); };
        if (!server.start()) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
            return 2;
        }
        const qint64 size = sizeMiB * kMiB;
        const bool tls = server.tls() != TestFtpServer::Tls::Off;
        const QString url = QStringLiteral("ftp://127.0.0.1:%1").arg(server.port());
        const QString lftpOpen = (tls ? QStringLiteral("set ftp:ssl-force true; set ssl:verify-certificate no; ")
                                      : QString())
                                 + QStringLiteral("open -u anonymous, -p %1 127.0.0.1").arg(server.port());
        const QStringList curlTls = tls ? QStringList{"--ssl-reqd", "-k"} : QStringList{};
        const QString upload = server.writableRemote();

        // The file to move, and a local folder on the same disk for the copies.
        {
            std::vector<char> chunk(kMiB);
            for (auto& c : chunk)
                c = char(QRandomGenerator::global()->bounded(256));
            if (!server.putFile(upload + "/big.bin", {}))
                return 2;
            QFile f(server.localPath(upload + "/big.bin"));
            if (!f.open(QIODevice::WriteOnly))
                return 2;
            for (qint64 i = 0; i < sizeMiB; ++i)
                f.write(chunk.data(), kMiB);
            f.flush();
            ::fsync(f.handle());
        }
        const QString localDir = server.localPath("/../local");
        QDir().mkpath(localDir);
        const QString localFile = localDir + "/big.bin";
        const double mb = double(size) / 1e6;

        // Each run starts with the last one's output gone and the disk quiet.
        auto settle = [](const QStringList& remove) {
            for (const QString& f : remove)
                QFile::remove(f);
            ::sync();
    };

    // Download
    const QString sink = toNull ? QStringLiteral("/dev/null") : localFile;
    const auto down = race(
        runs,
        {[&] { return ourDownload(server, upload + "/big.bin", sink, size); },
         [&] { return runTool("curl", curlTls + QStringList{"-s", "-S", "-o", sink, url + upload + "/big.bin"}); },
         [&] { return runTool("lftp", {"-c", lftpOpen + "; set xfer:clobber on; get " + upload + "/big.bin -o " + sink}); }},
        [&] { settle({localFile}); });
    print("download_ours_MBps", mb / down[0].sec);
    print("download_curl_MBps", mb / down[1].sec);
    print("download_lftp_MBps", mb / down[2].sec);
    print("download_ratio_ours_curl", down[1].sec / down[0].sec);
    print("download_ratio_ours_lftp", down[2].sec / down[0].sec);
    print("download_cpu_ours_s", down[0].cpu);
    print("download_cpu_curl_s", down[1].cpu);
    print("download_cpu_lftp_s", down[2].cpu);

    // Upload (the source is the server's copy, warm in the page cache)
    const QString source = server.localPath(upload + "/big.bin");
    const QString uploaded = server.localPath(upload + "/up.bin");
    bool ourUpComplete = true;
    const auto up = race(
        runs,
        {[&] {
             const bool ok = ourUpload(server, source, upload + "/up.bin");
             ourUpComplete = ourUpComplete && QFileInfo(uploaded).size() == size;
             return ok;
         },
         [&] { return runTool("curl", curlTls + QStringList{"-s", "-S", "-T", source, url + upload + "/up.bin"}); },
         [&] { return runTool("lftp", {"-c", lftpOpen + "; put " + source + " -o " + upload + "/up.bin"}); }},
        [&] { settle({uploaded}); });
    QFile::remove(source);
    print("upload_ours_MBps", mb / up[0].sec);
    print("upload_curl_MBps", mb / up[1].sec);
    print("upload_lftp_MBps", mb / up[2].sec);
    print("upload_ratio_ours_curl", up[1].sec / up[0].sec);
    print("upload_ratio_ours_lftp", up[2].sec / up[0].sec);
    print("upload_cpu_ours_s", up[0].cpu);
    print("upload_cpu_curl_s", up[1].cpu);
    print("upload_cpu_lftp_s", up[2].cpu);
    print("upload_ours_complete", ourUpComplete ? 1 : 0);

    if (!withListing)
        return 0;
    // Listing
    const QString many = upload + "/many";
    server.makeFolder(many);
    for (int i = 0; i < files; ++i) {
        QFile f(server.localPath(many + QStringLiteral("/file-%1.dat").arg(i, 6, 10, QLatin1Char('0'))));
        f.open(QIODevice::WriteOnly);
    }
    std::size_t listed = 0;
    const auto list = race(runs,
                           {[&] { return (listed = ourListing(server, many)) == std::size_t(files); },
                            [&] { return runTool("curl", {"-s", "-S", url + many + "/"}); }},
                           [] {});
    const double ourList = list[0].sec;
    const double curlList = list[1].sec;
    print("listing_files", double(listed));
    print("listing_ours_s", ourList);
    print("listing_curl_s", curlList);
    print("listing_ratio_ours_curl", ourList / curlList);
    return 0;
    };

    // Verified and not, against a server that hashes (its digest cache off,
    // so each checksum reads the file).
    const auto verifiedPart = [&]() -> int {
        ProftpdServer digest;
        digest.setDigest(true);
        if (!digest.start()) {
            std::fprintf(stderr, "proftpd: %s\n", qPrintable(digest.error()));
            return 2;
        }
        const QString upload = digest.writableRemote();
        {
            std::vector<char> chunk(kMiB);
            for (auto& c : chunk)
                c = char(QRandomGenerator::global()->bounded(256));
            if (!digest.putFile(upload + "/big.bin", {}))
                return 2;
            QFile f(digest.localPath(upload + "/big.bin"));
            if (!f.open(QIODevice::WriteOnly))
                return 2;
            for (qint64 i = 0; i < sizeMiB; ++i)
                f.write(chunk.data(), kMiB);
        }
        const QString localDir = digest.localPath("/../local");
        QDir().mkpath(localDir);
        digest.makeFolder(upload + "/up");
        const verified::Files files{upload + "/big.bin", upload + "/up/big.bin",
                                    digest.localPath(upload + "/up/big.bin"), localDir + "/big.bin"};
        const bool ok = verified::rows(digest, "proftpd_", files, double(sizeMiB), std::max(2, runs));
        return ok ? 0 : 2;
    };
    if (onlyVerified)
        return verifiedPart();

    if (!onlyTls) {
        VsftpdServer plain;
        if (const int rc = benchmark(plain, "", true))
            return rc;
        print("peak_rss_MiB", peakRssMiB());
    }
    // The peak of the TLS part alone: the kernel forgets the peak so far.
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    VsftpdServer secured;
    if (!secured.useTls(TestFtpServer::Tls::Explicit)) {
        std::fprintf(stderr, "certificate: %s\n", qPrintable(secured.error()));
        return 2;
    }
    if (const int rc = benchmark(secured, "tls_", false))
        return rc;
    print("tls_peak_rss_MiB", peakRssMiB());
    return verifiedPart();
}
