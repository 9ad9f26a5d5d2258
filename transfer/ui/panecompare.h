#pragma once
// What the main window keeps for comparing its two panes: the toggles, the
// remote folder's last listing (the local one is read from the pane), the
// marks last made and where each side was when browsing together.

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "transfer/compare.h"

struct PaneCompareState {
    bool on = false;          // Tools > Compare folders
    bool hideSame = false;    // Tools > Hide identical files
    bool syncBrowse = false;  // Tools > Synchronized browsing
    bool hidden = false;      // rows were hidden by the last marks
    compare::Criteria criteria = compare::Criteria::SizeAndTime;

    std::vector<compare::RemoteEntry> remote;  // the shown remote folder's entries

    // The file lists' files as a comparison reads them, kept from the
    // listing (or the last read of the pane) so that a comparison does not
    // read 100,000 items again on the window's thread. Dropped whenever a
    // list's rows or their texts change; empty means: read the pane.
    struct LocalFiles {
        std::vector<compare::LocalEntry> files;
        std::vector<const void*> items;  // beside `files`
    };
    struct RemoteFiles {
        std::vector<std::pair<const void*, QString>> items;  // item and its shown name
    };
    std::shared_ptr<const LocalFiles> localFiles;
    std::shared_ptr<const RemoteFiles> remoteFiles;
    // The lists' signals that drop them; cut when this goes, before the lists.
    std::vector<QMetaObject::Connection> watches;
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
    ~PaneCompareState()
    {
        for (const QMetaObject::Connection& c : watches)
            QObject::disconnect(c);
        pool.waitForDone();
    }
};
