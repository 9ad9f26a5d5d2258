#pragma once
// Verified transfers against a server that hashes, for engine_bench (proftpd
// with mod_digest) and sftp_bench (sshd whose user has a shell): one file
// down and up through the program's receive and send loops, hashed as it
// passes and not, the two taking turns. For each direction it prints the
// unverified speed, the verified transfer itself (the loop until the local
// checksum is done), the whole time with the server's checksum asked after
// it, that checksum's seconds, and the verified transfer's ratio to the
// unverified one. The server's checksum must be the local one.

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <string>

#include "connection/wininet.h"
#include "support/ftpservers.h"
#include "transfer/blockloop.h"
#include "transfer/digest.h"

namespace verified {

struct Run {
    double transfer = 1e30;  // seconds, the loop and the local checksum
    double hash = 1e30;      // the server's checksum
    double whole = 1e30;
};

// `served`: the file as the server names it; `local`: a scratch file here,
// which the downloads leave and the uploads send to `servedUp` (on this
// machine `upOnDisk`, removed after each).
struct Files {
    QString served, servedUp, upOnDisk, local;
};

inline bool once(const TestFtpServer& server, bool upload, bool verify, const Files& files, Run& best)
{
    const HINTERNET o = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    const HINTERNET c = InternetConnectA(o, server.host(), server.port(), server.user(), server.password(),
                                         server.service(), INTERNET_FLAG_PASSIVE, 0);
    bool ok = c != 0;
    // What the server offers is learnt at the log-in (FEAT, VERSION) or at
    // the first hash command: asked once before the timing.
    const hashing::Algo algo = c ? inet::expectedHash(c, true) : hashing::Algo::None;
    const QString remote = upload ? files.servedUp : files.served;
    QElapsedTimer t;
    t.start();
    QByteArray here;
    if (ok) {
        transfer::Digest digest(verify ? algo : hashing::Algo::None);
        transfer::DigestFeed feed(digest);
        transfer::BlockPace none;
        QFile file(files.local);
        const HINTERNET f = FtpOpenFileA(c, remote, upload ? GENERIC_WRITE : GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        if (!f || !file.open(upload ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Truncate)) {
            ok = false;
        } else {
            std::vector<char> buffer;
            const transfer::LoopResult r =
                upload ? transfer::send(f, file, 0, file.size(), buffer, none, verify ? &feed : nullptr)
                       : transfer::receive(f, file, none, verify ? &feed : nullptr);
            ok = !r.connectionFailed && !r.diskFailed;
        }
        ok = InternetCloseHandle(f) && ok;
        here = digest.finish();
    }
    const double transfer = double(t.nsecsElapsed()) / 1e9;
    double hash = 0;
    if (ok && verify) {
        QElapsedTimer h;
        h.start();
        const hashing::RemoteHash there = inet::remoteHash(c, remote, 0, true);
        hash = double(h.nsecsElapsed()) / 1e9;
        if (there.hex.isEmpty() || there.algo != algo || there.hex != here) {
            std::fprintf(stderr, "%s: the checksums differ or are missing (%s)\n", upload ? "upload" : "download",
                         qPrintable(there.why));
            ok = false;
        }
    }
    if (!ok)
        std::fprintf(stderr, "%s %s failed: %s\n", verify ? "verified" : "plain", upload ? "upload" : "download",
                     qPrintable(inet::lastFailure(o).text));
    InternetCloseHandle(o);
    if (upload)
        QFile::remove(files.upOnDisk);
    if (!ok)
        return false;
    best.transfer = std::min(best.transfer, transfer);
    best.hash = std::min(best.hash, hash);
    best.whole = std::min(best.whole, transfer + hash);
    return true;
}

// `prefix`: the figures' names start with it. False when a run failed.
inline bool rows(const TestFtpServer& server, const std::string& prefix, const Files& files, double mib, int rounds)
{
    bool ok = true;
    for (const bool upload : {false, true}) {
        Run plain, checked;
        for (int r = 0; r < rounds && ok; ++r)
            for (const bool verify : {r % 2 == 0, r % 2 != 0})
                ok = once(server, upload, verify, files, verify ? checked : plain) && ok;
        if (!ok)
            return false;
        const std::string d = prefix + (upload ? "upload" : "download");
        const auto print = [](const std::string& name, double value) {
            std::printf("%s %.3f\n", name.c_str(), value);
            std::fflush(stdout);
        };
        print(d + "_plain_mibps", mib / plain.transfer);
        print(d + "_verified_transfer_mibps", mib / checked.transfer);
        print(d + "_verified_whole_mibps", mib / checked.whole);
        print(d + "_server_hash_s", checked.hash);
        print(d + "_verified_transfer_vs_plain", plain.transfer / checked.transfer);
    }
    return true;
}

}  // namespace verified
