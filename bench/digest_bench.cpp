// Digest benchmark: how fast the digest thread takes bytes handed to it in
// the transfer loops' 256 KiB pieces (add() returns once the bytes are
// copied; the hashing runs beside it), against hashing the same bytes on the
// calling thread. Prints `name value` lines in MiB/s.
//
//     digest_bench [size-in-MiB]      (default: 1024)

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>

#include "transfer/digest.h"

int main(int argc, char** argv)
{
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < piece.size(); ++i)
        piece[i] = char(i * 131 + (i >> 11));
    const qint64 pieces = mib * 4;
    for (hashing::Algo a : hashing::kPreferred) {
        QElapsedTimer t;
        t.start();
        transfer::Digest d(a);
        for (qint64 i = 0; i < pieces; ++i)
            d.add(piece.constData(), std::size_t(piece.size()));
        const double added = double(t.nsecsElapsed()) / 1e9;
        d.finish();
        const double whole = double(t.nsecsElapsed()) / 1e9;
        const QByteArray name = hashing::name(a).toLatin1().replace('-', "").toLower();
        std::printf("%s_thread_mibps %.1f\n", name.constData(), double(mib) / whole);
        std::printf("%s_caller_waits_s %.3f\n", name.constData(), added);
    }
    return 0;
}
