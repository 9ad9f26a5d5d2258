// Verified transfers: each file's bytes hashed as they pass (transfer/digest.h)
// and, once the server has confirmed the file, compared with the checksum the
// server gives for it (inet::remoteHash). A file the server cannot hash is
// moved as before and counted as not verified; one that does not match fails.

#include <QFileInfo>

#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "transfer/digest.h"
#include "transfer/worker.h"
#include "transfer/workerreports.h"

namespace {

// Feeds `d` with the first `length` bytes of `path`; false when they cannot be read.
bool feedFrom(transfer::Digest& d, const QString& path, std::int64_t length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray buf(1024 * 1024, Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = f.read(buf.data(), std::min<std::int64_t>(length, buf.size()));
        if (n <= 0)
            return false;
        d.add(buf.constData(), std::size_t(n));
        length -= n;
    }
    return true;
}

}  // namespace

transfer::BlockObserver* TransferWorker::startDigest(const QueuedFile& f, const QString& local, std::int64_t already)
{
    m_digestFeed.reset();
    m_digest.reset();
    // ASCII transfers change line ends on the way: no checksum of either
    // side says anything of the other's.
    if (!m_verify || (f.type & 3) == FTP_TRANSFER_TYPE_ASCII || !m_conn.hConnection)
        return nullptr;
    const hashing::Algo algo = inet::expectedHash(m_conn.hConnection, m_verifyByCommand);
    if (algo == hashing::Algo::None)
        return nullptr;
    m_digest = std::make_unique<transfer::Digest>(algo);
    if (already > 0 && !feedFrom(*m_digest, local, already)) {
        m_digest.reset();
        return nullptr;
    }
    m_digestFeed = std::make_unique<transfer::DigestFeed>(*m_digest);
    return m_digestFeed.get();
}

std::optional<TransferWorker::Outcome> TransferWorker::checkAgainstServer(const QueuedFile& f, const QString& remote,
                                                                          const QString& local, std::uint64_t size,
                                                                          bool upload)
{
    std::unique_ptr<transfer::Digest> digest = std::move(m_digest);
    m_digestFeed.reset();
    if (!m_verify || (f.type & 3) == FTP_TRANSFER_TYPE_ASCII || !m_conn.hConnection)
        return std::nullopt;
    QByteArray here = digest ? digest->finish() : QByteArray();
    const hashing::RemoteHash there = inet::remoteHash(m_conn.hConnection, remote, size, m_verifyByCommand);
    if (!there.note.isEmpty())
        log(QStringLiteral(" > ") + there.note);
    if (there.hex.isEmpty()) {
        m_service.fromWorkerVerified(f, hashing::Algo::None, there.why);
        return std::nullopt;
    }
    // The server answered with another algorithm than the one the bytes were
    // hashed with as they passed (the first file on a connection still
    // learning what the server runs): the same bytes, hashed from the disk.
    if (!digest || digest->algo() != there.algo)
        here = transfer::Digest::ofFile(there.algo, local, std::int64_t(size));
    if (here.isEmpty()) {
        m_service.fromWorkerVerified(f, hashing::Algo::None, QStringLiteral("the local file could not be read"));
        return std::nullopt;
    }
    const QString name = hashing::name(there.algo);
    if (here == there.hex) {
        log(QStringLiteral(" > Verified: %1.").arg(name));
        m_service.fromWorkerVerified(f, there.algo, {});
        return std::nullopt;
    }
    QString message = QStringLiteral("The file's %1 on the server (%2) is not what %3 (%4).")
                          .arg(name, QString::fromLatin1(there.hex),
                               upload ? QStringLiteral("was sent") : QStringLiteral("arrived"), QString::fromLatin1(here));
    if (upload)
        message += QStringLiteral(" The server's copy is left as %1.").arg(inet::readable(remote));
    fileFailed(f, message,
               QStringLiteral(" > Checksum mismatch! ") + (upload ? inet::readable(remote) : local)
                   + QStringLiteral(" is not the server's copy."));
    m_reason = message;
    return Outcome::Failed;
}
