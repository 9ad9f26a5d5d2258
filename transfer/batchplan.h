#pragma once
// What a pane's transfer command queues, decided without a window: the
// command reads the selected rows, these make the queued files (both
// absolute paths, the size, the transfer type in force now), and the
// command shows the result.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

#include "transfer/queue.h"

struct ConnectionState;

namespace transfer {

// A selected row as a pane lists it: its name (a remote row's in the
// server's form, wiretext.h) and the text of its hidden byte-count column.
struct SelectedRow {
    QString name;
    QString sizeText;
    QDateTime listedTime;  // a remote row's listed time (UTC); invalid when none
};

// The byte count a listing keeps in the hidden column; it may begin with a
// blank. Anything that is not a positive whole number counts as 0.
std::int64_t listedSize(const QString& text);

// Remote rows of the current remote folder, downloaded into the current
// local folder under their readable names.
std::vector<QueuedFile> downloadBatch(const ConnectionState& s, const std::vector<SelectedRow>& rows);
// Local rows of the current local folder, uploaded into the current remote
// folder under the same names.
std::vector<QueuedFile> uploadBatch(const ConnectionState& s, const std::vector<SelectedRow>& rows);

}  // namespace transfer
