#pragma once
// The local pane of a tab: the path bar, the drives, the folder list over
// the file list and the filter box under it, with the commands that act on
// them (list, refresh, new folder, remove, delete, rename, open, upload).
// It reads its tab's session; the main window's menu items reach it
// through the window's commands of the same names, which act on the
// current tab's pane.

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/ui/filelist.h"

class ActivityLog;
class ListFilter;
class PathBar;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTreeWidget;
class SessionTab;
class frmmain;
struct ConnectionState;

class LocalFolderPane : public QWidget {
public:
    LocalFolderPane(frmmain& window, SessionTab& tab);

    // --- its widgets (objectName = the main window's member name) ---
    PathBar* LocalBar = nullptr;
    QComboBox* Drive1 = nullptr;
    QListWidget* Dir1 = nullptr;
    QListWidget* File1 = nullptr;  // hidden: the names ListView1 is filled from
    QTreeWidget* ListView1 = nullptr;
    QSplitter* SplitLocal = nullptr;  // Dir1 over ListView1
    ListFilter* Filter1 = nullptr;    // ListView1's filter box
    // ListView1's order, as its header shows it.
    FileListSorter sort{nullptr};
    // The folder list's path: no final "/" except the root "/".
    QString dir1Path;

    // Lists the folder list's path into the lists and the path bar.
    void LocalList();
    void zLokRef() { LocalList(); }
    // Opens a typed path; a folder that cannot be opened is reported and
    // changes nothing. True when the folder opened.
    bool openLocalPath(const QString& typed);
    void localUp();  // the parent of the folder shown
    // The folder list's path set by code: that folder, or the nearest above
    // it that can be listed.
    void Dir1_SetPath(const QString& path);
    // Moves the folder list to `path` when that folder can be listed; a
    // refusal is shown when `report` is set. False when it stayed.
    bool Dir1_Open(const QString& path, bool report);
    void Dir1_DblClick(QListWidgetItem* item);
    void Drive1_Change();

    void zLokNF();
    void zLokDF();
    void zLokDS();
    void zLokRS();
    void OpenLocalFile();
    // Queues the selected files for upload into the server's folder.
    void zLokUp();
    // Uploads the folder selected in the folder list with everything in it.
    void zLokUpDir();

private:
    void Drive1_Refresh();
    void Dir1_Refresh();                               // re-reads the subfolders
    void Dir1_Refresh(const QStringList& subfolders);  // with subfolders read already
    void File1_Refresh(const QStringList& files);
    void Dir1_Change();
    bool ListView1_AfterLabelEdit(const QString& oldName, const QString& newName);
    ConnectionState& state();
    ActivityLog& log();

    frmmain& m_window;
    SessionTab& m_tab;
};
