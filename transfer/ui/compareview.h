#pragma once
// The compare view of a tab: the marks of the two panes while they are
// compared (Compare folders, Hide identical files, by size only, by
// checksum), browsing them together, and Synchronize carried out on them.
// It reads its tab's session and its two panes; the main window's menu
// items reach it through the window's commands of the same names, which
// act on the current tab's view.

#include <QObject>

#include "transfer/panecompare.h"

class QTreeWidgetItem;
class SessionTab;
class frmmain;
struct ConnectionState;

class CompareView : public QObject {
public:
    CompareView(frmmain& window, SessionTab& tab);

    // The session's compare and browsing-together state.
    PaneCompareState& compareState() { return *m_cmp; }

    void zCompare();          // Tools > Compare folders (a toggle)
    void zHideSame();         // Tools > Hide identical files
    void zCompareSize();      // Tools > Compare by size only
    void zCompareChecksum();  // Tools > Compare by checksum
    void zSyncBrowse();       // Tools > Synchronized browsing
    void zKeepTimes();        // Tools > Keep file times
    void zRemSync();          // Server > Synchronize...

    // The mark of a file list's item while the panes are compared (None
    // otherwise, and until the comparison under way is done).
    compare::Mark compareMark(const QTreeWidgetItem* item) const;
    // After either pane was listed: the marks again, and the other side
    // follows when browsing together.
    void paneListed(bool remote);
    // The tab's lists draw the compare marks.
    void comparePanes();
    // Around a remote listing, which runs the event loop while it waits.
    void remoteListingBegins();
    void remoteListingEnds();

private:
    void markPanes();
    void askCompare();
    void clearMarks();
    void clearFolderMarks();
    bool followOtherSide(bool remote);
    void compareDone(PaneCompareState::Done& done);
    ConnectionState& state();

    frmmain& m_window;
    SessionTab& m_tab;
    PaneCompareState* m_cmp;  // the session's
};
