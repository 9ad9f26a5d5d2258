#pragma once
// The remote pane of a tab: the server's folder tree over its file list,
// the path bar and the search path label above them, the filter box under
// the list, and the commands that act on them (list, refresh, new folder,
// remove, delete, rename, properties). It reads its tab's session; the main
// window's menu items reach it through the window's commands of the same
// names, which act on the current tab's pane.

#include <QString>
#include <QWidget>

#include "app/ui/filelist.h"

class ActivityLog;
class ListFilter;
class PathBar;
class QLabel;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class SessionTab;
class frmmain;
struct ConnectionState;

class RemotePane : public QWidget {
public:
    RemotePane(frmmain& window, SessionTab& tab);

    // --- its widgets (objectName = the main window's member name) ---
    PathBar* RemoteBar = nullptr;
    QLabel* Label3 = nullptr;  // the search path
    QTreeWidget* TView1 = nullptr;
    QTreeWidget* ListView2 = nullptr;
    QSplitter* SplitRemote = nullptr;  // TView1 over ListView2
    ListFilter* Filter2 = nullptr;     // ListView2's filter box
    // ListView2's order, as its header shows it.
    FileListSorter sort{nullptr};

    // Lists SearchPath; false when it could not (reported already). With
    // `replaceChildren`, the listed folder's node takes the folders listed
    // in place of those it had.
    bool List() { return listFolder(false); }
    bool listFolder(bool replaceChildren);
    void zRemRef();
    // Selects and lists the node.
    void openRemoteNode(QTreeWidgetItem* node);
    // Opens a typed path; a folder that cannot be opened is reported and
    // changes nothing. True when the folder opened.
    bool openRemotePath(const QString& typed);
    void remoteUp();  // the parent of RemoteDir

    // Queues the selected files for download into the local folder.
    void zRemDown();
    // Downloads the folder selected in the tree with everything in it.
    void zRemDownDir();
    void zRemNF();
    void zRemDF();
    // Removes the selected folder with everything in it, after a question
    // that counts what goes.
    void zRemDFAll();
    void zRemDS();
    void zRemRS();
    // The permissions of the selected files, or of the tree's current folder
    // when no file is selected.
    void chmod();
    // The end of a label edit in ListView2: renames `oldName` to the edited
    // text on the server. True: renamed; false: the item gets its old label
    // back.
    bool ListView2_AfterLabelEdit(const QString& oldName, const QString& newName);

private:
    // After a folder is removed: selects and lists its parent's node, or
    // refreshes when the tree has none.
    void openParentOfRemoved(const QString& folderPath);
    ConnectionState& state();
    ActivityLog& log();

    frmmain& m_window;
    SessionTab& m_tab;
};
