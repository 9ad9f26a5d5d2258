// Transfer benchmark: the real window, offscreen, downloads and uploads a
// 1 GiB file through the transfer queue and a local vsftpd, beside curl and
// lftp doing the same in the same run. Prints `name value` lines: throughput
// of each (MiB/s, best of the rounds), our ratios to curl and lftp, our peak
// resident memory (VmHWM), and how late a 10 ms timer of the window's event
// loop fired while our downloads ran (99th percentile and worst, ms): the
// window's own pauses while files move. Then the same file down and up
// through proftpd with mod_digest and through sshd with a shell that runs
// sha256sum, verified and not in the same run: the
// transfer itself (the whole time less the server's hashing, asked on its
// own) and the whole time beside it.
//
//     transfer_bench [size-in-MiB] [rounds]      (defaults: 1024, 5)

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <functional>
#include <map>
#include <vector>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/userfolders.h"
#include "support/servicesettings.h"
#include "support/filepanes.h"
#include "support/ftpservers.h"
#include "support/scripted.h"
#include "support/sshservers.h"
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

// Fills the file one 1 MiB chunk at a time from a xorshift generator with a fixed seed, so each
// run moves the same bytes and no long stretch repeats. An open that fails, a short write or a
// failed sync returns false; a size of 0 skips the loop and leaves an empty file.
bool makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The state must not start at zero: shifts and XORs of zero stay zero, and the file would be
    // all zeros.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < size;) {
        auto* p = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            p[i] = x;
        }
        // The last chunk is cut to what is left: 2.5 MiB would go out as 1, 1 and 0.5 MiB.
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (f.write(chunk.constData(), n) != n)
            return false;
        done += n;
    }
    // On the disk before anything is measured, so its writeback disturbs
    // no one.
    return f.flush() && ::fsync(f.handle()) == 0;
}

// Hex digest, read through the file in a stream so its size does not matter to memory. A file that
// cannot be opened gives an empty array, which equals no real digest.
QByteArray md5(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toHex();
}

// Seconds a command takes, or -1 when it fails.
double runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    // Started before the process, so the figure includes launching the tool and its connecting,
    // not just the bytes moved.
    t.start();
    p.start(program, args);
    // There is no time limit. A program that cannot be started also makes the wait return false,
    // and a crash is caught by the exit status, since its exit code means nothing.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardOutput().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const qint64 size = mib << 20;

    VsftpdServer server;
    if (!server.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString source = server.localPath(QStringLiteral("/upload/big.bin"));
    if (!makeFile(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    server.makeFolder(QStringLiteral("/upload/up"));
    const QByteArray sourceSum = md5(source);

    QTemporaryDir localDir;
    const QString local = localDir.path() + QStringLiteral("/");
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/upload/").arg(server.port());
    const QString lftpOpen = QStringLiteral("set ftp:ssl-allow no; set xfer:clobber on; open -u anonymous,x -p %1 127.0.0.1; ")
                                 .arg(server.port());

    userfolders::setProgramFolder(localDir.path());
    usersettings::useScratchFolder();
    usersettings::startLocalIn(localDir.path());
    ScriptedDialogs dialogs;
    ScriptedOverwrite overwrite;  // each round replaces the file the last one left
    // Beside curl and lftp, which check nothing, ours moves the file as they
    // do; the verified runs follow against proftpd.
    frmmain window;
    changeSettings(window.transfers(), [](auto& s) { s.verify = false; });
    // Connected as a connect from the quick bar leaves the window.
    connectState(server, QStringLiteral("/upload/"));
    ConnectionState& s = currentState();
    if (!s.connected()) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    s.LocalDir = local;
    std::vector<double> lateness;  // ms, every tick of every download of ours

    std::map<std::string, double> best;  // seconds
    auto record = [&](const std::string& name, double seconds) {
        if (seconds > 0 && (best[name] == 0 || seconds < best[name]))
            best[name] = seconds;
    };
    bool ok = true;
    const QString upLocal = server.localPath(QStringLiteral("/upload/up/big.bin"));

    const QString ours = local + QStringLiteral("big.bin");  // the file our download leaves
    auto curlDown = [&] {
        record("curl_download", runTool(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"),
                                                                local + QStringLiteral("curl.bin"),
                                                                url + QStringLiteral("big.bin")}));
        QFile::remove(local + QStringLiteral("curl.bin"));
    };
    auto lftpDown = [&] {
        record("lftp_download",
               runTool(QStringLiteral("lftp"), {QStringLiteral("-c"), lftpOpen + QStringLiteral("get upload/big.bin -o ") +
                                                                        local + QStringLiteral("lftp.bin")}));
        QFile::remove(local + QStringLiteral("lftp.bin"));
    };
    auto ourDown = [&](bool verify) {
        s.RemoteDir = QStringLiteral("/upload/");
        panes::fill(window.ListView2, {{QStringLiteral("big.bin"), size}});
        panes::select(window.ListView2, {QStringLiteral("big.bin")});
        dialogs.clear();
        QElapsedTimer t;
        t.start();
        window.zRemDown();
        runQueue(window, &lateness);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        if (dialogs.texts() != QStringList{QStringLiteral("Data transfer completed.")} ||
            QFileInfo(ours).size() != size) {
            std::fprintf(stderr, "our download failed: %s\n", qPrintable(dialogs.texts().join(QLatin1Char(','))));
            ok = false;
            return;
        }
        record("zephtra_download", seconds);
        if (verify && md5(ours) != sourceSum) {
            std::fprintf(stderr, "our download differs from the source\n");
            ok = false;
        }
    };
    // Uploads, all from the file our download left.
    auto curlUp = [&] {
        record("curl_upload", runTool(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-T"), ours,
                                                              url + QStringLiteral("up/curl.bin")}));
        QFile::remove(server.localPath(QStringLiteral("/upload/up/curl.bin")));
    };
    auto lftpUp = [&] {
        record("lftp_upload",
               runTool(QStringLiteral("lftp"), {QStringLiteral("-c"), lftpOpen + QStringLiteral("put ") + ours +
                                                                        QStringLiteral(" -o upload/up/lftp.bin")}));
        QFile::remove(server.localPath(QStringLiteral("/upload/up/lftp.bin")));
    };
    auto ourUp = [&](bool verify) {
        s.RemoteDir = QStringLiteral("/upload/up/");
        panes::fill(window.ListView1, {{QStringLiteral("big.bin"), size}});
        panes::select(window.ListView1, {QStringLiteral("big.bin")});
        dialogs.clear();
        QElapsedTimer t;
        t.start();
        window.zLokUp();
        runQueue(window, nullptr);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        if (dialogs.texts() != QStringList{QStringLiteral("Data transfer completed.")} ||
            QFileInfo(upLocal).size() != size) {
            std::fprintf(stderr, "our upload failed: %s\n", qPrintable(dialogs.texts().join(QLatin1Char(','))));
            ok = false;
        } else {
            record("zephtra_upload", seconds);
            if (verify && md5(upLocal) != sourceSum) {
                std::fprintf(stderr, "our upload differs from the source\n");
                ok = false;
            }
        }
        QFile::remove(upLocal);
    };

    // The machine is shared: each round runs the three in another order, and
    // each figure is the best of the rounds.
    for (int round = 0; round < rounds; ++round) {
        const bool verify = round == 0;
        std::vector<std::function<void()>> downs = {[&] { ourDown(verify); }, curlDown, lftpDown};
        std::vector<std::function<void()>> ups = {[&] { ourUp(verify); }, curlUp, lftpUp};
        if (round == 0)
            ourDown(false);  // the uploads' source, also when ours comes later
        for (int i = 0; i < 3; ++i)
            downs[std::size_t((i + round) % 3)]();
        for (int i = 0; i < 3; ++i)
            ups[std::size_t((i + round) % 3)]();
    }

    InternetCloseHandle(s.hConnection);
    InternetCloseHandle(s.hOpen);

    // Verified transfers against servers that hash: proftpd with mod_digest
    // (HASH) and sshd whose user has a shell (sha256sum), each file verified
    // and not in turn. `remote`: the served folder holding the file.
    std::map<std::string, double> hashed;  // seconds, best of the rounds
    std::vector<std::string> hashers;
    const auto verifiedRuns = [&](TestFtpServer& server, const std::string& prefix, const QString& remote) {
        const QString big = server.localPath(QStringLiteral("/upload/big.bin"));
        if (!server.start() || !makeFile(big, size)) {
            std::fprintf(stderr, "%s: %s\n", prefix.c_str(), qPrintable(server.error()));
            ok = false;
            return;
        }
        hashers.push_back(prefix);
        server.makeFolder(QStringLiteral("/upload/up"));
        connectState(server, remote);
        s.LocalDir = local;
        const auto best = [&](const std::string& name, double seconds) {
            if (seconds > 0 && (hashed[name] == 0 || seconds < hashed[name]))
                hashed[name] = seconds;
        };
        const auto once = [&](bool upload, bool verify) {
            changeSettings(window.transfers(), [verify](auto& s) { s.verify = verify; });
            s.RemoteDir = upload ? remote + QStringLiteral("up/") : remote;
            QTreeWidget* list = upload ? window.ListView1 : window.ListView2;
            panes::fill(list, {{QStringLiteral("big.bin"), size}});
            panes::select(list, {QStringLiteral("big.bin")});
            dialogs.clear();
            QElapsedTimer t;
            t.start();
            upload ? window.zLokUp() : window.zRemDown();
            runQueue(window, nullptr);
            const double seconds = double(t.nsecsElapsed()) / 1e9;
            const QString want = verify ? QStringLiteral("Data transfer completed.\n1 file, 1 verified by SHA-256.")
                                        : QStringLiteral("Data transfer completed.");
            if (dialogs.texts() != QStringList{want}) {
                std::fprintf(stderr, "%s: %s\n", prefix.c_str(), qPrintable(dialogs.texts().join(QLatin1Char(','))));
                ok = false;
                return;
            }
            const std::string dir = prefix + (upload ? "_upload" : "_download");
            best(dir + (verify ? "_verified" : "_plain"), seconds);
            if (verify) {
                // The server's share: its hashing of the file, asked alone.
                QElapsedTimer h;
                h.start();
                const hashing::RemoteHash r =
                    inet::remoteHash(s.hConnection, s.RemoteDir + QStringLiteral("big.bin"), std::uint64_t(size), true);
                if (r.hex.isEmpty())
                    ok = false;
                best(dir + "_server_hash", double(h.nsecsElapsed()) / 1e9);
            }
            if (upload)
                QFile::remove(server.localPath(QStringLiteral("/upload/up/big.bin")));
        };
        for (int round = 0; round < rounds; ++round) {
            for (const bool upload : {false, true}) {
                once(upload, round % 2 == 0);
                once(upload, round % 2 != 0);
            }
        }
        InternetCloseHandle(s.hConnection);
        InternetCloseHandle(s.hOpen);
        changeSettings(window.transfers(), [](auto& s) { s.verify = false; });
    };
    {
        ProftpdServer digest;
        digest.setDigest(true);
        verifiedRuns(digest, "proftpd", QStringLiteral("/upload/"));
    }
    {
        useSshTestHome();
        SshdServer shell;
        shell.setShell(true);
        verifiedRuns(shell, "sshd", shell.root() + QStringLiteral("/upload/"));
    }
    QFile::remove(ours);

    const double mb = double(size) / double(1 << 20);
    auto rate = [&](const char* name) { return best[name] > 0 ? mb / best[name] : 0.0; };
    line("file_mib", mb);
    line("rounds", rounds);
    for (const char* dir : {"download", "upload"}) {
        const std::string d(dir);
        const double ours = rate(("zephtra_" + d).c_str());
        const double curl = rate(("curl_" + d).c_str());
        const double lftp = rate(("lftp_" + d).c_str());
        line(("curl_" + d + "_mibps").c_str(), curl);
        line(("lftp_" + d + "_mibps").c_str(), lftp);
        line(("zephtra_" + d + "_mibps").c_str(), ours);
        line(("zephtra_" + d + "_vs_curl").c_str(), curl > 0 ? ours / curl : 0);
        line(("zephtra_" + d + "_vs_lftp").c_str(), lftp > 0 ? ours / lftp : 0);
    }
    for (const std::string& server : hashers) {
        for (const char* dir : {"_download", "_upload"}) {
            const std::string d = server + dir;
            const double plain = hashed[d + "_plain"], whole = hashed[d + "_verified"],
                         hashing = hashed[d + "_server_hash"];
            line((d + "_mibps").c_str(), plain > 0 ? mb / plain : 0);
            line((d + "_verified_transfer_mibps").c_str(), whole > hashing ? mb / (whole - hashing) : 0);
            line((d + "_verified_whole_mibps").c_str(), whole > 0 ? mb / whole : 0);
            line((d + "_server_hash_s").c_str(), hashing);
            line((d + "_verified_transfer_vs_plain").c_str(),
                 whole > hashing && plain > 0 ? plain / (whole - hashing) : 0);
        }
    }
    line("zephtra_peak_rss_mib", double(peakRssKiB()) / 1024.0);
    line("event_loop_late_p99_ms", percentile(lateness, 0.99));
    line("event_loop_late_max_ms", percentile(lateness, 1.0));
    return ok ? 0 : 1;
}
