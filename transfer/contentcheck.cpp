/*
 * Compares a local file with the server's by checksum. The local file is hashed on a second thread
 * with the algorithm expected of the server, while the calling thread waits for the server's
 * value; equal hex strings mean equal content.
 */
#include "transfer/contentcheck.h"

#include <future>

#include "transfer/digest.h"

namespace compare {

namespace {

QString folderOf(QString top)
{
    if (!top.endsWith(QLatin1Char('/')))
        top += QLatin1Char('/');
    return top;
}

}  // namespace

std::optional<bool> sameContent(HINTERNET hConnection, const QString& file, const QString& remotePath, bool byCommand)
{
    const hashing::Algo expected = inet::expectedHash(hConnection, byCommand);
    std::future<QByteArray> here;
    if (expected != hashing::Algo::None)
        here = std::async(std::launch::async, [expected, file] { return transfer::Digest::ofFile(expected, file); });
    const hashing::RemoteHash there = inet::remoteHash(hConnection, remotePath, 0, byCommand);
    QByteArray mine = here.valid() ? here.get() : QByteArray();
    if (there.hex.isEmpty())
        return std::nullopt;
    // The server may answer with another algorithm than expected, or with one when none was
    // expected; the file is then hashed here, on the calling thread.
    if (there.algo != expected)
        mine = transfer::Digest::ofFile(there.algo, file);
    if (mine.isEmpty())
        return std::nullopt;
    return mine == there.hex;
}

std::function<std::optional<bool>(const QString& path)> contentChecker(HINTERNET hConnection, const QString& localTop,
                                                                       const QString& remoteTop, bool byCommand)
{
    // Only the handle is captured, so the connection must outlast the checker.
    return [hConnection, local = folderOf(localTop), remote = folderOf(remoteTop),
            byCommand](const QString& path) -> std::optional<bool> {
        return sameContent(hConnection, local + path, remote + path, byCommand);
    };
}

}  // namespace compare
