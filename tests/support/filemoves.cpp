/*
 * Moves whole files over an FTP connection in 1,024-byte blocks and makes random bytes to move.
 * download() and upload() open and close their own handle, while readAll() reads from a handle the
 * caller opened and leaves it open.
 */
#include "support/filemoves.h"

#include <QRandomGenerator>

#include <algorithm>

bool download(HINTERNET hConn, const QString& remote, std::uint32_t type, QByteArray& out, bool* blocksRight)
{
    out.clear();
    const HINTERNET f = FtpOpenFileA(hConn, remote, GENERIC_READ, type, 0);
    if (!f)
        return false;
    char block[1024];
    std::uint32_t got = 0;
    bool ok = true;
    // A 2,048-byte file takes three reads, of 1,024, 1,024 and 0 bytes; the last one ends the
    // loop.
    do {
        if (!InternetReadFile(f, block, sizeof block, &got)) {
            ok = false;
            break;
        }
        out.append(block, int(got));
    } while (got == sizeof block);
    if (blocksRight)
        *blocksRight = ok && InternetReadFile(f, block, sizeof block, &got) && got == 0;
    return InternetCloseHandle(f) && ok;
}

bool upload(HINTERNET hConn, const QString& remote, std::uint32_t type, const QByteArray& bytes)
{
    const HINTERNET f = FtpOpenFileA(hConn, remote, GENERIC_WRITE, type, 0);
    if (!f)
        return false;
    bool ok = true;
    for (qsizetype at = 0; at < bytes.size() && ok; at += 1024) {
        const auto n = std::uint32_t(std::min<qsizetype>(1024, bytes.size() - at));
        std::uint32_t written = 0;
        ok = InternetWriteFile(f, bytes.constData() + at, n, &written) && written == n;
    }
    // The close comes first in the condition, so the handle is released even after a failed write.
    return InternetCloseHandle(f) && ok;
}

bool readAll(HINTERNET hFile, QByteArray& out)
{
    char block[1024];
    std::uint32_t got = 0;
    do {
        if (!InternetReadFile(hFile, block, sizeof block, &got))
            return false;
        // Adds to what `out` already holds, unlike download(), and keeps the blocks read before a
        // failure.
        out.append(block, int(got));
    } while (got == sizeof block);
    return true;
}

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    auto* rng = QRandomGenerator::global();
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng->bounded(256));
    return b;
}
