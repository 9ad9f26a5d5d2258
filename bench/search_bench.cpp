// Find files beside lftp's `find`: a tree of 2,000 files in 200 folders (7
// named needle-N.dat) on a local pyftpdlib and sshd, searched by ours (its
// own connection, the whole walk) and listed whole by lftp's `find`, in the
// same run, best of `rounds`:
//   <proto>_ours_s, <proto>_lftp_s, <proto>_ratio_ours_lftp, <proto>_found
// for ftp and sftp, and the peak memory. Usage: search_bench [rounds].
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <limits>

#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/ui/services.h"
#include "support/ftpservers.h"
#include "support/sshservers.h"
#include "transfer/search.h"
#include "windowbench.h"

namespace {

using windowbench::line;

// Gives up at the first folder or file the server refuses, leaving what was already made in place.
bool makeTree(TestFtpServer& server, const QString& top)
{
    // The number runs on through all folders, so each file name occurs once in the whole tree.
    int n = 0;
    // Pass s = -1 makes the folder dN itself, before the nine subfolders s0 to s8 that sit in it:
    // 20 x 10 = 200 folders, with 10 files in each.
    for (int d = 0; d < 20; ++d)
        for (int s = -1; s < 9; ++s) {
            const QString folder = top + QStringLiteral("/d%1").arg(d) + (s < 0 ? QString() : QStringLiteral("/s%1").arg(s));
            if (!server.makeFolder(folder))
                return false;
            for (int i = 0; i < 10; ++i, ++n) {
                // Remainder 7 picks n = 7, 297, 587, 877, 1167, 1457 and 1747; the next would be
                // 2037, past the last file, 1999. So a full search finds 7.
                const QString name = n % 290 == 7 ? QStringLiteral("needle-%1.dat").arg(n) : QStringLiteral("hay%1.bin").arg(n);
                if (!server.putFile(folder + QLatin1Char('/') + name, "x"))
                    return false;
            }
        }
    return true;
}

// Seconds of our search, and what it found.
double ours(const ConnectionState& details, const QString& top, int& found)
{
    transfer::SearchQuery q;
    q.pattern = QStringLiteral("needle-*.dat");
    transfer::Search search(details, top, q);
    bool ended = false;
    int hits = 0;
    // Hits come in batches, so the sizes are added up.
    QObject::connect(&search, &transfer::Search::found, [&](const QList<transfer::SearchHit>& h) { hits += int(h.size()); });
    QObject::connect(&search, &transfer::Search::finished, [&](transfer::Search::End, const QString&) { ended = true; });
    QElapsedTimer t;
    // The clock starts after the search object is built and its signals are connected, so only the
    // search itself is timed.
    t.start();
    search.start();
    QDeadlineTimer deadline(120000);
    // The signals are handled while this loop runs events. It ends at finished, or after the same
    // two minutes that lftp is given.
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    found = hits;
    // A search that ran out of time gives -1, which sideBySide leaves out of the best; found still
    // holds the hits counted until then.
    return ended ? double(t.nsecsElapsed()) / 1e9 : -1;
}

// Seconds of lftp's `find` of the tree, and the needles in what it printed.
double lftp(const QString& open, const QString& top, int& found)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    // The text in open must end with its own separator, because the find command is joined
    // straight onto it. The time includes starting the process and logging in.
    p.start(QStringLiteral("lftp"), {QStringLiteral("-c"), open + QStringLiteral("find ") + top});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "lftp failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    // The time is taken before the output is parsed, so matching the lines does not count against
    // lftp.
    const double s = double(t.nsecsElapsed()) / 1e9;
    found = 0;
    // The match is tied to the last part of the path, so the top folder's own name cannot add to
    // the count.
    static const QRegularExpression needle(QStringLiteral("/needle-[^/]*\\.dat$"));
    for (const QByteArray& l : p.readAllStandardOutput().split('\n'))
        if (needle.match(QString::fromUtf8(l)).hasMatch())
            ++found;
    return s;
}

void sideBySide(const char* proto, const ConnectionState& details, const QString& top, const QString& lftpOpen, int rounds)
{
    // Starting from the largest double lets the first successful run replace it.
    double best = std::numeric_limits<double>::max(), bestPeer = best;
    int found = 0, peerFound = 0;
    // Both sides run in each round, so a change in the machine's load tends to touch both. The
    // counts kept are those of the latest run that set them, not of the fastest.
    for (int r = 0; r < rounds; ++r) {
        const double a = ours(details, top, found);
        const double b = lftp(lftpOpen, top, peerFound);
        if (a > 0)
            best = std::min(best, a);
        if (b > 0)
            bestPeer = std::min(bestPeer, b);
    }
    const std::string p = proto;
    line((p + "_ours_s").c_str(), best);
    line((p + "_lftp_s").c_str(), bestPeer);
    // Below 1 means ours was faster: 0.5 s against 1.0 s gives 0.5.
    line((p + "_ratio_ours_lftp").c_str(), best / bestPeer);
    line((p + "_found").c_str(), found);
    line((p + "_lftp_found").c_str(), peerFound);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed. A value set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowServices();
    useSshTestHome();
    // Text that is not a number, zero or a negative number gives one round; no argument gives
    // three.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    PyftpdlibServer ftp;
    SshdServer sshd;
    if (!ftp.start() || !sshd.start()) {
        std::fprintf(stderr, "servers: %s %s\n", qPrintable(ftp.error()), qPrintable(sshd.error()));
        return 1;
    }
    // The casts give the list one element type, so the same body serves both servers.
    for (TestFtpServer* server : {static_cast<TestFtpServer*>(&ftp), static_cast<TestFtpServer*>(&sshd)}) {
        const QString top = server->writableRemote() + QStringLiteral("/tree");
        if (!makeTree(*server, top)) {
            std::fprintf(stderr, "could not make the tree\n");
            return 1;
        }
        // The details a connect leaves; the test home's known_hosts vouches for sshd's key.
        ConnectionState details;
        details.Service = server->service();
        details.ServerName = server->host();
        details.ServerPort = server->port();
        details.UserName = server->user();
        details.Password = server->password();
        details.TransferType = FTP_TRANSFER_TYPE_BINARY;
        details.SiteName = QStringLiteral("Zephtra");
        const bool sftp = server == &sshd;
        const QString key = sshTestHome() + QStringLiteral("/.ssh/id_ed25519");
        const QString known = sshTestHome() + QStringLiteral("/.ssh/known_hosts");
        // Here fail-exit is set before open, so a failed command ends lftp with the non-zero code
        // that lftp() checks. BatchMode keeps ssh from waiting at a prompt. The first arg() call
        // fills several places at once and the next puts the port in the one left.
        const QString open =
            sftp ? QStringLiteral("set cmd:fail-exit yes; set sftp:connect-program 'ssh -a -x -i %1 -o UserKnownHostsFile=%2 "
                                  "-o BatchMode=yes'; open -u %3, sftp://127.0.0.1:%4; ")
                       .arg(key, known, server->user())
                       .arg(server->port())
                 : QStringLiteral("set ftp:ssl-allow no; set cmd:fail-exit yes; open -u %1,%2 -p %3 127.0.0.1; ")
                       .arg(server->user(), server->password().isEmpty() ? QStringLiteral("x") : server->password())
                       .arg(server->port());
        sideBySide(sftp ? "sftp" : "ftp", details, top, open, rounds);
    }
    // Read once after both protocols, so it is one peak for the whole run, not one for each.
    line("peak_rss_kib", double(windowbench::peakRssKiB()));
    return 0;
}
