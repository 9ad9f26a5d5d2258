#pragma once
// Carrying out a synchronize as the preview showed it: each deletion and
// replacement is checked right before it is made against what the preview
// listed (a file: the same kind, size and time; a folder: still a real
// folder, and everything in it as listed), and what changed since is left
// alone with the reason. Local deletions go through folder handles opened
// without following links, so a folder swapped for a link meanwhile leads
// nowhere outside the shown folder. No window and no network here: the
// remote checks read a fresh listing or walk the caller made.

#include <QString>
#include <vector>

#include "transfer/syncplan.h"
#include "transfer/walk.h"

namespace compare {

// What stands at a path now, against what the preview listed.
enum class Drift {
    None,         // as listed: go ahead
    Gone,         // nothing there any more
    NowLink,      // a link stands there now
    KindChanged,  // a file became a folder, or a folder a file
    SizeChanged,
    TimeChanged,
    Appeared,     // a copy's target: something of that name is there now
    Inside,       // a folder to delete: something in it is new or changed
    Unlisted,     // a folder to delete: its contents were not all listed
    Failed,       // the check or the step could not be made (`why` says)
};
// "its size changed", "it is a link now"... for the log and the end box.
QString driftText(Drift d);

// The entry the listings hold for `rel` ("a/b.txt"), or nullptr.
const LocalEntry* plannedLocal(const SyncListings& listings, const QString& rel);
const RemoteEntry* plannedRemote(const SyncListings& listings, const QString& rel);

// Local side. `top` is the shown local folder (taken as it is, a link the
// user opened included); every name below it is opened without following
// a link. `planned` is the entry the preview listed at `rel`, or nullptr
// where a copy expects nothing.
Drift checkLocal(const QString& top, const QString& rel, const LocalEntry* planned, QString* why = nullptr);
// Deletes the file at `rel` when it is still as planned.
Drift deleteLocalFile(const QString& top, const QString& rel, const LocalEntry& planned, QString* why = nullptr);
// Deletes the folder at `rel` entry by entry (links as links) when it and
// everything in it are still as the listings hold them; otherwise nothing.
Drift deleteLocalFolder(const QString& top, const QString& rel, const SyncListings& listings,
                        QString* why = nullptr);

// Remote side: the entry named `name` (readable) in a fresh listing of its
// folder against the planned one (nullptr where a copy expects nothing).
Drift checkRemote(const std::vector<RemoteEntry>& fresh, const QString& name, const RemoteEntry* planned);
// A fresh walk of the remote folder at `rel` (paths in the server's bytes)
// against the listings the preview was made from.
Drift checkRemoteTree(const transfer::WalkResult& walk, const QString& rel, const SyncListings& listings);

}  // namespace compare
