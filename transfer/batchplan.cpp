/*
 * Turns selected rows into queue entries without touching a window or a disk. Both builders take
 * the folders and the transfer type from the same connection state and keep the rows' order; an
 * empty selection gives an empty batch.
 */
#include "transfer/batchplan.h"

#include "connection/state.h"
#include "connection/wiretext.h"

namespace transfer {

std::int64_t listedSize(const QString& text)
{
    bool ok = false;
    const std::int64_t size = text.trimmed().toLongLong(&ok);
    return ok && size > 0 ? size : 0;
}

std::vector<QueuedFile> downloadBatch(const ConnectionState& s, const std::vector<SelectedRow>& rows)
{
    std::vector<QueuedFile> files;
    files.reserve(rows.size());
    for (const SelectedRow& row : rows) {
        QueuedFile f;
        f.name = inet::readable(row.name);
        // The server's own form of the name goes into the remote path, the readable one into the
        // local path; folder and name are joined as they stand, with no separator added.
        f.remote = s.RemoteDir + row.name;
        f.local = s.LocalDir + f.name;
        f.size = listedSize(row.sizeText);
        f.type = std::uint32_t(s.TransferType);
        f.time = row.listedTime;
        files.push_back(f);
    }
    return files;
}

std::vector<QueuedFile> uploadBatch(const ConnectionState& s, const std::vector<SelectedRow>& rows)
{
    std::vector<QueuedFile> files;
    files.reserve(rows.size());
    for (const SelectedRow& row : rows) {
        QueuedFile f;
        f.upload = true;
        f.name = row.name;
        f.local = s.LocalDir + row.name;
        f.remote = s.RemoteDir + row.name;
        f.size = listedSize(row.sizeText);
        f.type = std::uint32_t(s.TransferType);
        files.push_back(f);
    }
    return files;
}

}  // namespace transfer
