#pragma once
// The main window: quick-connect bar, toolbar, menus, the local pane on the
// left, the remote pane on the right, the connection panel and the activity
// log. Commands are public slots named after their menu items; each
// subsystem defines its own in its folder.

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/connectrequest.h"
#include "app/ui/activitylog.h"
#include "app/ui/filelist.h"
#include "transfer/dragdata.h"
#include "transfer/filters.h"
#include "transfer/panecompare.h"

class PathBar;
class Session;
class SessionTab;
class QTabWidget;
struct ConnectionState;
struct ConnectRequest;
struct QuickConnectBar;
class QSplitter;
class QToolButton;
class ServerHistory;
class TransferService;
struct TransferSettings;
class WindowSettings;

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class Form1;
class frmTransferSettings;
class KeepAlive;
class ListFilter;
class frmFilters;
class frmFind;


class QToolButton;

class EditCommands;
class frmmain : public QMainWindow {
    Q_OBJECT
    // The panes reach the window's log, the compare marks and the queue.
    friend class RemotePane;
    friend class LocalFolderPane;
    friend class CompareView;

public:
    explicit frmmain(QWidget* parent = nullptr);
    ~frmmain() override;

    // The one main window of the running program (nullptr before it loads).
    static frmmain* instance();

    ActivityLog& log() { return m_log; }
    // The session of the current tab, which the window shows and its
    // commands act on; its connection's state.
    Session& session() { return *m_session; }
    // The tabs, one session each, and the one shown.
    QTabWidget* Tabs = nullptr;
    SessionTab* currentTab() const { return m_tab; }
    SessionTab* tab(int index) const;
    int tabCount() const;
    ConnectionState& state();
    const ConnectionState& state() const;
    QAction* menuItem(const QString& name) const { return m_items.value(name); }
    // Editing the server's files (View, Edit, the edited files' window).
    EditCommands* editCommands() const { return m_edit; }
    Form1* aboutWindow() const { return m_about; }
    // Tools > "Transfer settings…" as last opened, or nullptr.
    frmTransferSettings* transferSettingsWindow() const { return m_transferSettings; }

    // The file mask appended to remote folder paths for listings.
    QString FileMask;

    // A command of the window: menu items, toolbar buttons and other
    // controls end in one of these.
    using Command = void (frmmain::*)();
    // The command a toolbar key routes to (exact, case-sensitive), or nullptr.
    static Command toolbarRoute(const QString& key);
    // The command a menu item (by name) routes to, or nullptr.
    Command menuRoute(const QString& name) const { return m_routes.value(name, nullptr); }

    // Per-user settings of this window and the servers connected to.
    WindowSettings& windowSettings() { return *m_settings; }
    ServerHistory& serverHistory() { return *m_history; }

    // --- controls: member name = objectName ---
    QToolBar* Toolbar1 = nullptr;
    QPushButton* Command5 = nullptr;
    QLabel* Picture2 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* txtserver = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* txtuser = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* txtpass = nullptr;
    QLabel* Label12 = nullptr;
    QLineEdit* txtport = nullptr;
    QPushButton* Command4 = nullptr;
    QLabel* Label3 = nullptr;
    // local pane
    QComboBox* Drive1 = nullptr;
    QListWidget* Dir1 = nullptr;
    QListWidget* File1 = nullptr;  // hidden: the names ListView1 is filled from
    QTreeWidget* ListView1 = nullptr;
    // remote pane
    QTreeWidget* TView1 = nullptr;
    QTreeWidget* ListView2 = nullptr;
    // connection panel
    QFrame* Picture1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QToolButton* Padlock = nullptr;  // shown while the connection is encrypted
    QPlainTextEdit* txtInfo = nullptr;
    // menus
    QMenu* zSoubor = nullptr;
    QMenu* option = nullptr;
    QMenu* zLocal = nullptr;
    QMenu* zRemote = nullptr;
    QMenu* zNast = nullptr;
    QMenu* zHilfe = nullptr;
    // the grown window: path bars over each side, the history button beside
    // the server box, and the splitters between the panes
    PathBar* LocalBar = nullptr;
    PathBar* RemoteBar = nullptr;
    QToolButton* HistoryButton = nullptr;
    QSplitter* SplitLog = nullptr;     // the panes over the panel and the log
    QSplitter* SplitPanes = nullptr;   // local column | remote column
    QSplitter* SplitBottom = nullptr;  // connection panel | log, kept in step with SplitPanes
    QSplitter* SplitLocal = nullptr;   // Dir1 over ListView1
    QSplitter* SplitRemote = nullptr;  // TView1 over ListView2
    // the filter boxes over the file lists and the lines under them
    ListFilter* Filter1 = nullptr;  // ListView1
    ListFilter* Filter2 = nullptr;  // ListView2

public slots:
    // application shell
    void Command4_Click();  // quick connect
    void Command5_Click();  // the product's web page
    void Toolbar1_ButtonClick(const QString& key);
    void zConnect();
    void zDisconnect();
    void zEnd();
    void zAbout();
    void zPassive();
    void zSiteManager();
    void zShowReplies();  // Tools > Show server replies
    // Filters (app/ui/filtercommands.cpp): Tools > "Filters…", the toggle
    // Tools > "Apply filters to transfers", and Ctrl+F, which puts the
    // focus in the filter box of the side that has it.
    void zFilters();
    void zApplyFilters();
    void zFilterBox();
    // Server > "Find files…" and Client > "Find files…" (transfer/ui/findcommands.cpp).
    void zRemFind();
    void zLokFind();
    frmFind* findWindow(bool remote) const { return remote ? m_findRemote : m_findLocal; }

    // --- tabs ---
    void zNewTab();        // File > New tab: not connected, the current tab's local folder
    void zCloseTab();      // File > Close tab (asks first while its transfers run)
    void zNextTab();       // Ctrl+Tab
    void zPreviousTab();   // Ctrl+Shift+Tab
    void zReconnectTabs(); // Tools > Reconnect tabs at start (a toggle)
    // A tab's menu: a new session on the same server; connect again;
    // disconnect; close.
    void duplicateTab(int index);
    void reconnectTab(int index);
    void disconnectTab(int index);
    bool closeTab(int index);
    // Points the window's controls and commands at this tab's.
    void showTab(SessionTab* tab);
    // Connects with `request` in the current tab when it is not connected,
    // else in a new tab (the site manager's Connect).
    ConnectOutcome connectInTab(const ConnectRequest& request, const std::function<void()>& underWay = {});
    // The captions of every tab, as their sessions stand.
    void refreshTabTitles();
    // The tabs of the last run, offered as unconnected tabs (connected at
    // once when Tools > "Reconnect tabs at start" is on). True when any came.
    bool offerKeptTabs();
    // Writes the kept-tabs file from the tabs open now.
    void keepTabs() const;

    // Opens a typed path on each side; a folder that cannot be opened is
    // reported and changes nothing. True when the folder opened.
    bool openLocalPath(const QString& typed);
    bool openRemotePath(const QString& typed);
    void localUp();   // the parent of LocalDir
    void remoteUp();  // the parent of RemoteDir
    // Connects to an address given at start (ftp://user@host:port/path),
    // asking for a password the address lacks for a named user.
    void connectToAddress(const QString& address);
    // Writes the window's size, place, splitters and columns to its settings.
    void saveWindowSettings();
    // The padlock of the connection panel; a click shows the certificate.
    void showSecurity(bool encrypted);
    // The items that depend on the connection: Properties while connected,
    // the FTP-only passive mode unless the connection is SFTP.
    void followService();
    void Padlock_Click();

    // remote pane: each forwards to the current tab's (remote/ui/remotepane.h)
    // Lists SearchPath; false when it could not (reported already).
    bool List();
    void zRemRef();
    // The toolbar's Reconnect: while not connected, connects again with the
    // last connect's details and lists the folder that was shown; while
    // connected, refreshes.
    void zReconnect();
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
    // Tools > Properties: the permissions of the selected files, or of the
    // tree's current folder when no file is selected.
    void chmod();

    // local pane: each forwards to the current tab's (local/ui/localfolderpane.h)
    void LocalList();
    void zLokRef();
    void zLokUp();
    // Uploads the folder selected in the folder list with everything in it.
    void zLokUpDir();
    void zLokNF();
    void zLokDF();
    void zLokDS();
    void zLokRS();
    void OpenLocalFile();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildVerifyMenu();
    void buildLayout();
    void startUp();
    // The filter boxes around the lists, the sets from the settings and
    // the transfers told of them (app/ui/filtercommands.cpp).
    ListFilter* wrapInFilter(QTreeWidget* list, bool remote);
    void buildFilters();
    void filterPanes();  // a tab's filter boxes take the sets
    void filtersChanged();
    // The folders the sets leave out hidden in the tree (remote) or the
    // folder list (local).
    void filterFolders(bool remote);
    filters::FilterSets m_filterSets;
    frmFilters* m_filtersWindow = nullptr;
    frmFind* m_findRemote = nullptr;
    frmFind* m_findLocal = nullptr;
    void openFind(bool remote);
    QAction* addItem(QMenu* menu, const QString& name, const QString& caption, Command command);

    // --- control handlers, defined by the subsystem that owns the control ---
    // remote pane
    void TView1_NodeClick(QTreeWidgetItem* node);
    void TView1_KeyUp(int key);
    void ListView2_MouseDown(int button, const QPoint& pos);
    void ListView2_ColumnClick(int column);
    void ListView2_KeyUp(int key);
    void ListView2_DblClick();  // downloads the selection, as Download does
    // local pane
    void Drive1_Change();
    void Dir1_SetPath(const QString& path);  // the folder list's path set by code
    void Dir1_KeyUp(int key);
    void ListView1_ColumnClick(int column);
    void ListView1_MouseDown(int button, const QPoint& pos);
    void ListView1_KeyDown(int key);
    void ListView1_DblClick();
    void ListView1_MouseMove(int buttons, const QPoint& pos);

    // --- local pane (local/): state and helpers of the local browser ---
    void Dir1_DblClick(QListWidgetItem* item);
    // Moves the folder list to `path` when that folder can be listed; a
    // refusal is shown when `report` is set. False when it stayed.
    bool Dir1_Open(const QString& path, bool report);
    QPoint m_dragFrom;      // where the left button went down on a file list
    QTreeWidget* m_dragList = nullptr;  // the list it went down on
    QString m_dragNode;     // the key of the remote tree's node it went down on

    // --- the grown window (app/windowkeys.cpp, transfer/drops.cpp) ---
    void restoreWindowSettings();
    void fillHistoryMenu();
    // Connects with the request these boxes make, as the quick-connect bar
    // does (its boxes then show what it connects to), keeps the server in
    // the history and opens the address's folder.
    void quickConnectFrom(const QuickConnectBar& bar);
    // Shows a request in the bar, for the user to complete and connect.
    void showInBar(const ConnectRequest& request);
    // Enter, Backspace, F2, F5 and F7 in the lists and trees; true when used.
    bool keyCommand(QObject* watched, int key);
    // Drag-enter, drag-move and drop on the lists and trees; true when used.
    bool dropOn(QObject* viewport, QEvent* event);
    // Starts a transfer of these files as the Upload and Download commands
    // do, each file with its own full paths.
    struct BatchFile {
        QString name;
        std::int64_t size = 0;
        QString local;
        QString remote;
        QDateTime listed;  // a download's listed time (UTC); invalid when none
    };
    void uploadBatch(const QList<BatchFile>& files);
    void downloadBatch(const QList<BatchFile>& files);
    // Queues a batch of either direction.
    void runDroppedBatch(const QList<BatchFile>& files, bool upload);
    // Queues whole folders: each is walked by the transfer thread and its
    // files take its place. `local` and `remote` name each folder itself.
    void queueFolders(const QList<BatchFile>& folders, bool upload);
    // A drag of a remote folder node starts.
    void startFolderDrag(QTreeWidgetItem* node);
    // A drag of a folder of Dir1 (by its path) starts; the data it carries.
    void startLocalFolderDrag(const QString& path);
    QMimeData* folderDragData(const QList<QListWidgetItem*>& items) const;
    QString m_dragFolder;  // the path of Dir1's folder the left button went down on
    void openRemoteNode(QTreeWidgetItem* node);  // selects and lists it
    void startFileDrag(QTreeWidget* list, QTreeWidgetItem* item);
    QMimeData* dragData(const QTreeWidget* list, const QList<QTreeWidgetItem*>& items) const;
    std::unique_ptr<WindowSettings> m_settings;
    std::unique_ptr<ServerHistory> m_history;
    bool m_saved = false;

    ActivityLog m_log;
    QHash<QString, QAction*> m_items;
    EditCommands* m_edit = nullptr;  // a child
    QHash<QString, Command> m_routes;
    Form1* m_about = nullptr;
    frmTransferSettings* m_transferSettings = nullptr;
    bool m_shutDown = false;

    // --- the tab shown: its session, its widgets in the members above ---
    Session* m_session = nullptr;
    SessionTab* m_tab = nullptr;
    SessionTab* makeTab();
    std::function<void()> m_verifyInForce;  // Tools > "Verify transfers" into every tab's settings
    // Builds a tab's panes into the members above (then kept by the tab).
    void buildPanes(SessionTab* tab);
    // The members above into the tab, and back.
    void storeTab();
    void loadTab(SessionTab* tab);
    // Shows another tab's widgets for a while (a queue's end in a tab not
    // shown), then the one shown before.
    struct TabScope {
        TabScope(frmmain& w, SessionTab* tab);
        ~TabScope();
        frmmain& w;
        SessionTab* before;
    };
    SessionTab* tabOf(const QObject* object) const;
    // The servers of the tabs whose transfers run.
    QStringList busyServers() const;
    void tabMenu(const QPoint& pos);
    void currentTabChanged(int index);
    bool m_binding = false;
    bool m_keepAliveOn = true;  // the user's choice in "Transfer settings…", for every session
    void afterTransfers(bool downloads, bool uploads);

public:
    // Before the session or the program ends with transfers under way: the
    // user agrees (Yes) and the queue is cancelled, or the command stops.
    // `programEnds`: what waits and moves is kept for the next start.
    bool transfersMayEnd(const QString& question, bool programEnds = false);
    // True once the window has begun to end the program.
    bool shuttingDown() const { return m_shutDown; }
    // The session's transfer queue, running beside the window's own requests.
    TransferService& transfers();
    // Tools > Transfers: the transfer window.
    void zTransfers();
    // Tools > "Transfer settings…": the settings window.
    void zTransferSettings();
    // The choices in force (the transfer service's and the keep-alive's),
    // and putting chosen ones in force.
    TransferSettings transferSettings() const;
    void useTransferSettings(const TransferSettings& s);
    // The session's keep-alive: told of every use of the main connection.
    KeepAlive& keepAlive();
    // Whether a file is waiting in the queue or moving: it is then neither
    // renamed nor deleted, and the user is told so. `remote` is the
    // server's path, or a local path when false.
    bool refuseQueued(const QString& path, bool remote, const QString& action);

    // --- comparing and synchronizing the two panes: the current tab's
    // compare view (transfer/ui/compareview.h) ---
    void zCompare();      // Tools > Compare folders (a toggle)
    void zHideSame();     // Tools > Hide identical files
    void zCompareSize();  // Tools > Compare by size only
    void zCompareChecksum();  // Tools > Compare by checksum
    void zSyncBrowse();   // Tools > Synchronized browsing
    void zKeepTimes();    // Tools > Keep file times
    void zRemSync();      // Server > Synchronize...
    PaneCompareState& compareState();
    // The filter sets as last accepted in the Filters window.
    const filters::FilterSets& filterSets() const { return m_filterSets; }
    void setFilterSets(const filters::FilterSets& sets);
    // The mark of a file list's item while the panes are compared (None
    // otherwise, and until the comparison under way is done).
    compare::Mark compareMark(const QTreeWidgetItem* item) const;
    // After either pane was listed: the marks again, and the other side
    // follows when browsing together.
    void paneListed(bool remote);

private:
    void buildCompare();
};
