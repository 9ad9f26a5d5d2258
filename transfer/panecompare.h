#pragma once
// What the main window keeps for comparing its two panes: the toggles, the
// remote folder's last listing (the local one is read from the pane), the
// marks last made and where each side was when browsing together.

#include <QString>
#include <vector>

#include "transfer/compare.h"

struct PaneCompareState {
    bool on = false;          // Tools > Compare folders
    bool hideSame = false;    // Tools > Hide identical files
    bool syncBrowse = false;  // Tools > Synchronized browsing
    compare::Criteria criteria = compare::Criteria::SizeAndTime;

    std::vector<compare::RemoteEntry> remote;  // the shown remote folder's entries
    QString remoteDir;                         // the folder they are of ("/pub/")
    compare::FolderComparison result;          // the marks last made

    // Browsing together: each side's folder when the other last followed it
    // (local without a final "/" but the root, remote ending in "/").
    QString localAt;
    QString remoteAt;
    bool following = false;  // one side is being moved to follow the other
};
