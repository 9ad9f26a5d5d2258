#pragma once
// What a synchronize would do, given both sides' listings and the user's
// choices: the files to copy, replace and delete and the folders to make or
// remove, each an item the user may untick before anything runs. No window
// and no network here: the caller lists both sides (the shown folders, and
// below them when subfolders count) and carries the ticked items out.
//
// Rules. A file only on the source side is copied. A file on both sides is
// replaced when it differs as chosen: the source newer, the sizes differing,
// or either; a target newer than its source is never replaced unless only
// sizes count. A file or folder only on the target side is deleted only when
// asked for. A name that is a file on one side and a folder on the other,
// and every link, are left alone (a link is never deleted nor descended).
//
// Names beginning with "." are taken like any other, unless the user leaves
// them out (then they are counted); a deletion that would remove one is
// unticked until the user ticks it. On a local disk that ignores case, a
// name that differs from one on the other side only by case is left alone
// and counted: it is neither copied (it would land on the other file) nor
// deleted as missing in the source. "." and ".." are never names.

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "transfer/compare.h"

namespace compare {

struct SyncOptions {
    bool upload = true;  // local -> remote; false: remote -> local
    enum class What { SourceNewer, SizeDiffers, Both };
    What what = What::Both;
    bool deleteMissing = false;  // off unless the user asks
    bool subfolders = false;
    int offsetMinutes = 0;       // the profile's time offset of LIST times
    bool leaveOutHidden = false; // names beginning with "." left out (and counted)
    bool localIgnoresCase = false;  // the local disk takes "A.txt" and "a.txt" for one name
    // What a filter leaves out, asked of each entry of either side (`local`:
    // which side; `time` in UTC, invalid when unknown). A name left out on
    // either side is left alone on both, neither copied nor deleted, and a
    // folder left out is not listed; each is named in SyncPlan::filtered.
    // A folder to delete that holds a name left out keeps it: the rest of
    // its contents is deleted one by one. Empty: nothing is left out.
    std::function<bool(const QString& name, bool folder, std::uint64_t size, const QDateTime& time, bool local)>
        leaveOut;
    // "Compare by checksum": a file of the same size on both sides is
    // replaced when its content differs and left alone when it does not,
    // whatever the times say (SyncListings::sameContent tells).
    bool byChecksum = false;
};

// Both sides' entries, by folder relative to the shown folders ("" for the
// shown folders themselves, "a/b" below them). A folder below that is not
// in the map was not listed: its contents count as unknown.
struct SyncListings {
    QHash<QString, std::vector<LocalEntry>> local;
    QHash<QString, std::vector<RemoteEntry>> remote;
    // With SyncOptions::byChecksum: whether the file at a relative path holds
    // the same bytes on both sides; nullopt when that cannot be told (the
    // usual rule decides then).
    std::function<std::optional<bool>(const QString& path)> sameContent;
};

struct SyncAction {
    enum class Kind { MakeFolder, Copy, Replace, Delete, DeleteFolder };
    Kind kind = Kind::Copy;
    QString path;            // relative to the shown folders
    std::uint64_t bytes = 0; // copied or replaced: the source's size; deleted: the target's
    std::uint64_t targetBytes = 0;  // replaced: the target's size
    QDateTime sourceTime;    // copied or replaced: the source's time (UTC), invalid when unknown
    bool ticked = true;
    // A name on its path begins with "." (or, for a folder deleted, one
    // inside it does): a deletion of it starts unticked.
    bool hidden = false;
    bool byContent = false;  // replaced: the checksums differ (the sizes do not)
};

struct SyncPlan {
    std::vector<SyncAction> actions;  // parents before their contents; deletes of a folder's files before the folder
    int conflicts = 0;                // names left alone: a file here and a folder there
    int links = 0;                    // links left alone
    int hiddenLeftOut = 0;            // hidden names left out by the user's choice
    int caseOnly = 0;                 // names left alone: they differ only by case on a disk that ignores it
    std::vector<QString> filtered;    // paths left out by a filter (SyncOptions::leaveOut), in plan order
    int alikeByContent = 0;           // files of the same size whose checksums match, left alone
};

// A name beginning with ".", hidden on Linux desktops.
inline bool isHiddenName(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// Whether the local disk under `folder` ignores case in names, found by
// making a probe file there and looking for it under another case. A folder
// that takes no probe is taken to ignore case: that only leaves more alone.
bool localIgnoresCase(const QString& folder);

// Whether a file present on both sides is replaced.
bool replaces(const FilePair& pair, const SyncOptions& options);

SyncPlan planSync(const SyncListings& listings, const SyncOptions& options);

// One local folder's entries for a comparison: hidden names included (the
// comparison of the panes leaves them out), links marked and not followed. False, with
// `why`, when the folder cannot be read.
bool listLocalFolder(const QString& folder, std::vector<LocalEntry>& out, QString* why = nullptr);

// Lists the shown folders and, with `options.subfolders`, every folder under
// them that both or either side holds (links not descended, at most 32
// levels; hidden folders only when hidden names are taken). `listRemote`
// lists one remote folder (an absolute path ending in "/"); false stops the
// gathering (the caller has said why).
using RemoteLister = std::function<bool(const QString& folder, std::vector<RemoteEntry>& out)>;
bool gatherListings(const QString& localTop, const QString& remoteTop, const SyncOptions& options,
                    const RemoteLister& listRemote, SyncListings& out, QString* why = nullptr);

// Counts and bytes of the ticked items of each kind.
struct SyncTotals {
    int copies = 0, replaces = 0, deletes = 0, folders = 0, folderDeletes = 0;
    std::uint64_t copyBytes = 0, replaceBytes = 0, deleteBytes = 0;
    bool empty() const { return copies + replaces + deletes + folders + folderDeletes == 0; }
};
SyncTotals totals(const SyncPlan& plan);

}  // namespace compare
