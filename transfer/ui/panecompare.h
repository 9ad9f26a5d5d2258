#pragma once
// What the main window keeps for comparing its two panes: the toggles, the
// remote folder's last listing (the local one is read from the pane), the
// marks last made and where each side was when browsing together.

#include <QHash>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <vector>

#include "transfer/compare.h"

struct PaneCompareState {
    bool on = false;          // Tools > Compare folders
    bool hideSame = false;    // Tools > Hide identical files
    bool syncBrowse = false;  // Tools > Synchronized browsing
    bool hidden = false;      // rows were hidden by the last marks
    compare::Criteria criteria = compare::Criteria::SizeAndTime;

    std::vector<compare::RemoteEntry> remote;  // the shown remote folder's entries
    QString remoteDir;                         // the folder they are of ("/pub/")
    compare::FolderComparison result;          // the comparison last shown
    // The marks of the file lists' items, by item (never dereferenced: a
    // stale key is harmless), painted by the lists' delegates.
    QHash<const void*, compare::Mark> localMarks;
    QHash<const void*, compare::Mark> remoteMarks;

    // The comparison runs on a thread of its own; only the one of the
    // latest generation is shown.
    struct Done {
        std::uint64_t generation = 0;
        compare::FolderComparison result;
        QHash<const void*, compare::Mark> localMarks;
        QHash<const void*, compare::Mark> remoteMarks;
        QHash<QString, compare::Mark> localFolders;
    };
    std::uint64_t generation = 0;
    bool busy = false;  // a comparison is under way

    // Browsing together: each side's folder when the other last followed it
    // (local without a final "/" but the root, remote ending in "/").
    QString localAt;
    QString remoteAt;
    bool following = false;  // one side is being moved to follow the other

    // Last, so it is the first to go: its end waits for a comparison under way.
    QThreadPool pool;
    PaneCompareState() { pool.setMaxThreadCount(1); }
    ~PaneCompareState() { pool.waitForDone(); }
};
