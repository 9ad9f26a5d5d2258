#include "app/ui/frmmain.h"
#include "transfer/ui/compareview.h"
#include "edit/ui/editcommands.h"
#include "transfer/panecompare.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/keepalive.h"
#include "app/session.h"
#include "app/ui/connect.h"
#include "app/ui/form1.h"
#include "app/ui/imagelists.h"
#include "app/ui/listfilter.h"
#include "app/ui/waitwindow.h"
#include "app/ui/pathbar.h"
#include "app/ui/sessiontab.h"
#include "app/serverhistory.h"
#include "app/windowsettings.h"
#include "connection/connectionsettings.h"
#include "connection/servertext.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "platform/settings.h"
#include "platform/userfolders.h"
#include "platform/shell.h"
#include "remote/ui/remotetree.h"
#include "local/ui/localfolderpane.h"
#include "remote/ui/remotepane.h"
#include "sites/ui/frmconnect.h"
#include "sites/ui/frmpasswords.h"
#include "transfer/ui/frmprog.h"
#include "transfer/ui/frmsettings.h"
#include "transfer/transferservice.h"
#include "transfer/transfersettings.h"

namespace {

frmmain* g_main = nullptr;

constexpr int kShutdownWaitMs = 250;

// The search path label: highlight-text colour on the highlight, drawn only
// while it has a path to show.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!text().isEmpty()) {
            QPainter painter(this);
            painter.fillRect(rect(), palette().color(QPalette::Window));
        }
        QLabel::paintEvent(event);
    }
};

// 15 twips are one logical pixel.
constexpr int tw(int twips) { return twips / 15; }

const QColor kLightGrey(0xE0, 0xE0, 0xE0);

struct ToolbarButton {
    const char* key;
    const char* label;
    frmmain::Command command;
};

// Keys and labels differ on purpose; routing goes by key.
const ToolbarButton kToolbar[] = {
    {"Connect", "Connect", &frmmain::Command4_Click},
    {"Disconnect", "Disconnect", &frmmain::zDisconnect},
    {"Reload2", "Reconnect", &frmmain::zReconnect},
    {"Upload", "Upload", &frmmain::zLokUp},
    {"NewFolder2", "Download", &frmmain::zRemDown},
    {"DelFolder2", "Add folder", &frmmain::zRemNF},
    {"Rename2", "Delete file", &frmmain::zRemDS},
    {"DelFile2", "About", &frmmain::zAbout},
};

template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* label(const char* name, const QString& text, QWidget* parent = nullptr)
{
    return named(new QLabel(text, parent), name);
}

QTreeWidget* fileList(const char* name)
{
    auto* list = named(new FileListView, name);
    list->setColumnCount(4);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date"), QString()});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setIconSize(QSize(16, 16));
    list->setColumnWidth(0, tw(2000));
    list->setColumnWidth(1, tw(1200));
    list->setColumnWidth(2, tw(1200));
    list->setColumnHidden(3, true);  // the exact byte count, never shown
    list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    stretchNameColumn(list);
    list->setSortingEnabled(false);  // sorting follows the header clicks, see FileListSorter
    // After the line above, which makes the header unclickable as it goes.
    list->header()->setSectionsClickable(true);
    return list;
}

}  // namespace

frmmain* frmmain::instance() { return g_main; }

frmmain::Command frmmain::toolbarRoute(const QString& key)
{
    for (const ToolbarButton& b : kToolbar)
        if (key == QLatin1String(b.key))
            return b.command;
    return nullptr;
}

frmmain::frmmain(QWidget* parent)
    : QMainWindow(parent),
      m_settings(std::make_unique<WindowSettings>(userfolders::settingsFile())),
      m_history(std::make_unique<ServerHistory>(m_settings->raw())),
      m_log(nullptr)
{
    g_main = this;
    // Boxes and questions belong to this window, which outlives every other.
    Dialogs::setOwner(this);
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(settings::applicationTitle());
    setWindowIcon(images::logo());

    QPalette pal = palette();
    pal.setColor(QPalette::Window, kLightGrey);
    setPalette(pal);
    setAutoFillBackground(true);

    buildMenus();
    buildToolbar();
    buildLayout();
    if (m_verifyInForce)
        m_verifyInForce();
    buildFilters();

    // While the engine waits on the network the windows repaint, and no user
    // input is let through, so every command runs to its end; a long wait
    // can be stopped.
    waiting::install();

    // The site manager's Connect runs this window's connect.
    FrmConnect::setConnectCommand(
        [this](const ConnectRequest& request, const std::function<void()>& underWay) {
            return connectInTab(request, underWay);
        });

    buildCompare();
    // A tab's caption follows its session, a connection lost included.
    auto* titles = new QTimer(this);
    connect(titles, &QTimer::timeout, this, &frmmain::refreshTabTitles);
    titles->start(1000);
    restoreWindowSettings();
    startUp();
}

frmmain::~frmmain()
{
    for (int i = 0; i < tabCount(); ++i)
        tab(i)->session().transfers().shutdown(2000);
    saveWindowSettings();
    if (g_main == this) {
        g_main = nullptr;
        Dialogs::setOwner(nullptr);
        inet::defaultSettings().protocolHook = {};
        inet::changeProtocolHook(state().hOpen, {});
    }
    // The child widgets go now, while the members they read are still here
    // (the lists' painters ask the compare marks as the lists lay out, and
    // ~QWidget hides and frees the children only after every member has
    // gone). Their signals to this window are cut first: a slot run while a
    // sibling is being freed could reach one freed before it.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // The session outlives the widgets; what it says from now on reaches
    // none of them.
    for (int i = 0; i < tabCount(); ++i)
        tab(i)->session().transfers().disconnect(this);
    while (QWidget* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

QAction* frmmain::addItem(QMenu* menu, const QString& name, const QString& caption, Command command)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    if (command) {
        m_routes.insert(name, command);
        connect(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
    }
    m_items.insert(name, action);
    return action;
}

void frmmain::buildMenus()
{
    QMenuBar* bar = menuBar();

    // The keys of the lists and trees (F2, F5, F7, Delete, Enter) act on the
    // pane that has the focus, through keyCommand() and the key handlers:
    // the items only name them. A shortcut bound to both sides' items would
    // be ambiguous, and Qt fires neither.
    zSoubor = named(bar->addMenu(QStringLiteral("&File")), "zSoubor");
    QAction* siteManager =
        addItem(zSoubor, QStringLiteral("zSiteManager"), QStringLiteral("Site &Manager..."), &frmmain::zSiteManager);
    siteManager->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    addItem(zSoubor, QStringLiteral("zConnect"), QStringLiteral("&Connect"), &frmmain::zConnect);
    addItem(zSoubor, QStringLiteral("zDisconnect"), QStringLiteral("&Disconnect"), &frmmain::zDisconnect);
    zSoubor->addSeparator();
    addItem(zSoubor, QStringLiteral("zNewTab"), QStringLiteral("New tab"), &frmmain::zNewTab)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    addItem(zSoubor, QStringLiteral("zCloseTab"), QStringLiteral("Close tab"), &frmmain::zCloseTab)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Not in the menu: the keys alone move between the tabs.
    for (auto [name, keys, command] :
         {std::tuple{"zNextTab", QKeySequence(Qt::CTRL | Qt::Key_Tab), &frmmain::zNextTab},
          std::tuple{"zPreviousTab", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), &frmmain::zPreviousTab}}) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, command);
        addAction(action);
        m_items.insert(QLatin1String(name), action);
        m_routes.insert(QLatin1String(name), command);
    }
    zSoubor->addSeparator()->setObjectName(QStringLiteral("zSep9"));
    addItem(zSoubor, QStringLiteral("zEnd"), QStringLiteral("E&xit"), &frmmain::zEnd);

    option = named(bar->addMenu(QStringLiteral("&Option")), "option");
    zLocal = named(option->addMenu(QStringLiteral("Client")), "zLocal");
    addItem(zLocal, QStringLiteral("zLokRef"), QStringLiteral("&Refresh\tF5"), &frmmain::zLokRef);
    zLocal->addSeparator();
    addItem(zLocal, QStringLiteral("zLokUp"), QStringLiteral("&Upload"), &frmmain::zLokUp);
    addItem(zLocal, QStringLiteral("zLokUpDir"), QStringLiteral("Upload f&older"), &frmmain::zLokUpDir);
    addItem(zLocal, QStringLiteral("zLokNF"), QStringLiteral("&New Folder\tF7"), &frmmain::zLokNF);
    addItem(zLocal, QStringLiteral("zLokDF"), QStringLiteral("&Remove Folder\tDel"), &frmmain::zLokDF);
    addItem(zLocal, QStringLiteral("zLokDS"), QStringLiteral("&Delete File\tDel"), &frmmain::zLokDS);
    addItem(zLocal, QStringLiteral("zLokRS"), QStringLiteral("Rename &File\tF2"), &frmmain::zLokRS);
    zLocal->addSeparator();
    addItem(zLocal, QStringLiteral("zLokFind"), QStringLiteral("Find f&iles\u2026"), &frmmain::zLokFind);

    zRemote = named(option->addMenu(QStringLiteral("Server")), "zRemote");
    addItem(zRemote, QStringLiteral("zRemRef"), QStringLiteral("&Refresh\tF5"), &frmmain::zRemRef);
    zRemote->addSeparator()->setObjectName(QStringLiteral("zSep7"));
    addItem(zRemote, QStringLiteral("zRemDown"), QStringLiteral("&Download\tEnter"), &frmmain::zRemDown);
    addItem(zRemote, QStringLiteral("zRemDownDir"), QStringLiteral("Download &folder"), &frmmain::zRemDownDir);
    addItem(zRemote, QStringLiteral("zRemNF"), QStringLiteral("&New Folder\tF7"), &frmmain::zRemNF);
    addItem(zRemote, QStringLiteral("zRemDF"), QStringLiteral("Rem&ove Folder\tDel"), &frmmain::zRemDF);
    addItem(zRemote, QStringLiteral("zRemDFAll"), QStringLiteral("Remove folder and &contents\u2026"),
            &frmmain::zRemDFAll);
    addItem(zRemote, QStringLiteral("zRemDS"), QStringLiteral("&Delete File\tDel"), &frmmain::zRemDS);
    addItem(zRemote, QStringLiteral("zRemRS"), QStringLiteral("Ren&ame File\tF2"), &frmmain::zRemRS);
    zRemote->addSeparator();
    addItem(zRemote, QStringLiteral("zRemFind"), QStringLiteral("Find f&iles\u2026"), &frmmain::zRemFind);

    zNast = named(bar->addMenu(QStringLiteral("&Tools")), "zNast");
    QAction* passive = addItem(zNast, QStringLiteral("zPassive"), QStringLiteral("&Passive mode"), &frmmain::zPassive);
    passive->setCheckable(true);
    // The mark is turned over by our own command, not by Qt's toggle. It
    // starts on: a quick connect is passive unless the user turns it off.
    passive->setProperty("passiveMark", true);
    passive->setChecked(true);
    QAction* replies = addItem(zNast, QStringLiteral("zShowReplies"), QStringLiteral("Show server replies"),
                               &frmmain::zShowReplies);
    replies->setCheckable(true);
    addItem(zNast, QStringLiteral("zTransfers"), QStringLiteral("&Transfers"), &frmmain::zTransfers);
    addItem(zNast, QStringLiteral("zTransferSettings"), QStringLiteral("Transfer settings\u2026"),
            &frmmain::zTransferSettings);
    addItem(zNast, QStringLiteral("zReconnectTabs"), QStringLiteral("Reconnect tabs at start"),
            &frmmain::zReconnectTabs)
        ->setCheckable(true);
    addItem(zNast, QStringLiteral("zFilters"), QStringLiteral("Filters\u2026"), &frmmain::zFilters);
    QAction* applyFilters = addItem(zNast, QStringLiteral("zApplyFilters"), QStringLiteral("Apply filters to transfers"),
                                    &frmmain::zApplyFilters);
    applyFilters->setCheckable(true);
    applyFilters->setChecked(true);
    QAction* keptPasswords = zNast->addAction(QStringLiteral("Passwords\u2026"));
    keptPasswords->setObjectName(QStringLiteral("zPasswords"));
    connect(keptPasswords, &QAction::triggered, this, [this] { FrmPasswords::open(this); });
    buildVerifyMenu();
    zNast->addSeparator()->setObjectName(QStringLiteral("okala"));
    addItem(zNast, QStringLiteral("chmod"), QStringLiteral("Properties"), &frmmain::chmod);
    connect(zNast, &QMenu::aboutToShow, this, &frmmain::followService);
    followService();

    m_edit = new EditCommands(*this, zRemote, zNast);

    zHilfe = named(bar->addMenu(QStringLiteral("&Help")), "zHilfe");
    addItem(zHilfe, QStringLiteral("zAbout"), QStringLiteral("&About"), &frmmain::zAbout);
}

// Tools > "Verify transfers": whether each file is checked against the
// server's checksum, and over SSH also by a hash command. Both on unless the
// user turned them off; kept in the window's settings.
void frmmain::buildVerifyMenu()
{
    static const QString kVerifyKey = QStringLiteral("transfers/verify");
    static const QString kByCommandKey = QStringLiteral("transfers/verifyByCommand");
    QMenu* menu = named(zNast->addMenu(QStringLiteral("Verify transfers")), "zVerifyMenu");
    QAction* verify = menu->addAction(QStringLiteral("Verify transfers"));
    verify->setObjectName(QStringLiteral("zVerify"));
    QAction* byCommand = menu->addAction(QStringLiteral("also by a command on SSH servers"));
    byCommand->setObjectName(QStringLiteral("zVerifyByCommand"));
    for (QAction* a : {verify, byCommand})
        a->setCheckable(true);
    // A settings file that never held them leaves the values in force.
    const QSettings& kept = m_settings->raw();
    // Built before the first tab: the values a new session's transfers start with.
    const TransferService::Settings now{};
    verify->setChecked(kept.value(kVerifyKey, now.verify).toBool());
    byCommand->setChecked(kept.value(kByCommandKey, now.verifyByCommand).toBool());
    // For every tab's transfers (the first tab takes them once it is made).
    const auto inForce = [this, verify, byCommand] {
        byCommand->setEnabled(verify->isChecked());
        for (int i = 0; i < tabCount(); ++i) {
            TransferService& queue = tab(i)->session().transfers();
            TransferService::Settings s = queue.settings();
            s.verify = verify->isChecked();
            s.verifyByCommand = byCommand->isChecked();
            queue.setSettings(s);
        }
    };
    byCommand->setEnabled(verify->isChecked());
    m_verifyInForce = inForce;
    const auto chosen = [this, verify, byCommand, inForce] {
        inForce();
        m_settings->raw().setValue(kVerifyKey, verify->isChecked());
        m_settings->raw().setValue(kByCommandKey, byCommand->isChecked());
        m_settings->sync();
    };
    connect(verify, &QAction::triggered, this, chosen);
    connect(byCommand, &QAction::triggered, this, chosen);
}

void frmmain::buildToolbar()
{
    Toolbar1 = named(new QToolBar, "Toolbar1");
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Toolbar1->setIconSize(QSize(16, 16));
    Toolbar1->setFixedHeight(tw(630));
    const ImageList& pictures = images::imageList5();
    int n = 1;
    for (const ToolbarButton& b : kToolbar) {
        QAction* button = Toolbar1->addAction(pictures.icon(n++), QLatin1String(b.label));
        button->setObjectName(QStringLiteral("Toolbar1_") + QLatin1String(b.key));
        button->setData(QLatin1String(b.key));
        if (auto* tb = qobject_cast<QToolButton*>(Toolbar1->widgetForAction(button)))
            tb->setMinimumSize(59, 36);
    }
    connect(Toolbar1, &QToolBar::actionTriggered, this,
            [this](QAction* a) { Toolbar1_ButtonClick(a->data().toString()); });

    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Toolbar1->addWidget(spacer);
    Command5 = named(new QPushButton(QStringLiteral("Visit our website")), "Command5");
    Command5->setMinimumSize(tw(2500), tw(560));
    Command5->setAutoDefault(false);
    connect(Command5, &QPushButton::clicked, this, &frmmain::Command5_Click);
    Toolbar1->addWidget(Command5);
}

void frmmain::buildLayout()
{
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 4);
    outer->setSpacing(2);

    outer->addWidget(Toolbar1);

    Picture2 = named(new QLabel, "Picture2");
    Picture2->setPixmap(images::banner().pixmap(QSize(tw(9615), tw(637))));
    Picture2->setFixedHeight(tw(637));
    Picture2->setScaledContents(true);
    outer->addWidget(Picture2);

    // Quick-connect bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 4, 0);
    Label9 = label("Label9", QStringLiteral("FTP://"));
    txtserver = named(new QLineEdit, "txtserver");
    txtserver->setMinimumWidth(tw(2535));
    Label10 = label("Label10", QStringLiteral("Username :"));
    txtuser = named(new QLineEdit, "txtuser");
    txtuser->setFixedWidth(tw(1095));
    Label11 = label("Label11", QStringLiteral("Password :"));
    txtpass = named(new QLineEdit, "txtpass");
    txtpass->setEchoMode(QLineEdit::Password);
    txtpass->setFixedWidth(tw(975));
    Label12 = label("Label12", QStringLiteral("Port :"));
    txtport = named(new QLineEdit(QStringLiteral("21")), "txtport");
    // Wide enough for any port number.
    txtport->setFixedWidth(std::max(tw(375), txtport->fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 14));
    Command4 = named(new QPushButton(QStringLiteral("Connect")), "Command4");
    Command4->setMinimumWidth(tw(1215));
    Command4->setDefault(true);
    connect(Command4, &QPushButton::clicked, this, &frmmain::Command4_Click);
    // Enter in any field of the bar clicks the default button.
    for (QLineEdit* field : {txtserver, txtuser, txtpass, txtport})
        connect(field, &QLineEdit::returnPressed, Command4, &QPushButton::click);
    // The servers connected to last, beside the server box.
    HistoryButton = named(new QToolButton, "HistoryButton");
    HistoryButton->setArrowType(Qt::DownArrow);
    HistoryButton->setToolTip(QStringLiteral("Recent servers"));
    HistoryButton->setPopupMode(QToolButton::InstantPopup);
    HistoryButton->setMenu(new QMenu(HistoryButton));
    HistoryButton->setFocusPolicy(Qt::NoFocus);
    connect(HistoryButton->menu(), &QMenu::aboutToShow, this, &frmmain::fillHistoryMenu);
    bar->addWidget(Label9);
    bar->addWidget(txtserver, 1);
    bar->addWidget(HistoryButton);
    bar->addSpacing(4);
    bar->addWidget(Label10);
    bar->addWidget(txtuser);
    bar->addSpacing(4);
    bar->addWidget(Label11);
    bar->addWidget(txtpass);
    bar->addSpacing(4);
    bar->addWidget(Label12);
    bar->addWidget(txtport);
    bar->addSpacing(8);
    bar->addWidget(Command4);
    outer->addLayout(bar);

    // The tabs, each with its panes, its connection panel and its log.
    Tabs = named(new QTabWidget, "Tabs");
    Tabs->setDocumentMode(true);
    Tabs->setMovable(true);
    // One tab shows no tab bar: the window is laid out as it always was.
    Tabs->setTabBarAutoHide(true);
    Tabs->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    Tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
    connect(Tabs->tabBar(), &QWidget::customContextMenuRequested, this, &frmmain::tabMenu);
    connect(Tabs, &QTabWidget::currentChanged, this, &frmmain::currentTabChanged);
    connect(Tabs, &QTabWidget::tabCloseRequested, this, [this](int index) { closeTab(index); });
    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(0, 0, 4, 0);
    panes->addWidget(Tabs);
    outer->addLayout(panes, 1);

    setCentralWidget(central);
    showTab(makeTab());

    // No toolbar caption is cut short.
    Toolbar1->setMinimumWidth(Toolbar1->sizeHint().width());
    // The described size, or more where this desktop's fonts need it, is the
    // first size and the smallest; the window grows from there.
    // The log starts with room for eight lines: the window is that much
    // taller than described, so the panes keep their share.
    const int frame = 2 * txtInfo->frameWidth() + 2 * int(txtInfo->document()->documentMargin());
    const int logHeight = std::max(tw(1335), txtInfo->fontMetrics().lineSpacing() * 8 + frame +
                                                 txtInfo->horizontalScrollBar()->sizeHint().height());
    const QSize described(tw(9600), tw(7365) - 30 + logHeight - tw(1335));
    const QSize smallest = described.expandedTo(minimumSizeHint());
    setMinimumSize(smallest);
    resize(smallest);
    // The panel and the log start at that height.
    SplitLog->setSizes({smallest.height(), logHeight});
    centerOnScreen(this);
}

void frmmain::buildPanes(SessionTab* tab)
{
    // The compare view first: listing a pane tells it.
    tab->compare = new CompareView(*this, *tab);
    // The local column: its path bar, the drives, and the folder list over
    // the file list.
    auto* localColumn = new LocalFolderPane(*this, *tab);
    tab->local = localColumn;
    auto* left = new QVBoxLayout(localColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    LocalBar = new PathBar(QStringLiteral("Local"));
    Drive1 = named(new QComboBox, "Drive1");
    Dir1 = named(new FolderListView, "Dir1");
    static_cast<FolderListView*>(Dir1)->dragData = [this](const QList<QListWidgetItem*>& items) {
        return folderDragData(items);
    };
    File1 = named(new QListWidget, "File1");
    File1->setVisible(false);
    ListView1 = fileList("ListView1");
    ListView1->setToolTip(QStringLiteral("Files"));
    SplitLocal = named(new QSplitter(Qt::Vertical), "SplitLocal");
    SplitLocal->addWidget(Dir1);
    SplitLocal->addWidget(wrapInFilter(ListView1, false));
    SplitLocal->setStretchFactor(0, 2);
    SplitLocal->setStretchFactor(1, 3);
    SplitLocal->setChildrenCollapsible(false);
    left->addWidget(LocalBar);
    left->addWidget(Drive1);
    left->addWidget(SplitLocal, 1);
    left->addWidget(File1);
    localColumn->LocalBar = LocalBar;
    localColumn->Drive1 = Drive1;
    localColumn->Dir1 = Dir1;
    localColumn->File1 = File1;
    localColumn->ListView1 = ListView1;
    localColumn->SplitLocal = SplitLocal;
    localColumn->Filter1 = Filter1;

    // The remote column: its path bar beside the search path label, and the
    // folder tree over the file list.
    auto* remoteColumn = new RemotePane(*this, *tab);
    tab->remote = remoteColumn;
    auto* right = new QVBoxLayout(remoteColumn);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(2);
    RemoteBar = new PathBar(QStringLiteral("Remote"));
    Label3 = new PathLabel;
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        // The highlight-text colour, on the highlight so it stays readable.
        QPalette p = Label3->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::HighlightedText));
        p.setColor(QPalette::Window, p.color(QPalette::Highlight));
        Label3->setPalette(p);
        Label3->setMinimumWidth(tw(2895));
    }
    auto* remoteTop = new QHBoxLayout;
    remoteTop->setSpacing(6);
    remoteTop->addWidget(RemoteBar, 1);
    remoteTop->addWidget(Label3);
    right->addLayout(remoteTop);

    TView1 = named(new QTreeWidget, "TView1");
    TView1->setHeaderHidden(true);
    TView1->setToolTip(QStringLiteral("Server"));
    TView1->setIconSize(QSize(16, 16));
    ListView2 = fileList("ListView2");
    // The server's permissions come after the columns an older version kept
    // in its saved header, so that header still restores.
    ListView2->setColumnCount(remotetree::kPermissionsColumn + 1);
    ListView2->headerItem()->setText(remotetree::kPermissionsColumn, QStringLiteral("Permissions"));
    ListView2->setColumnWidth(remotetree::kPermissionsColumn, tw(1200));
    stretchNameColumn(ListView2);
    SplitRemote = named(new QSplitter(Qt::Vertical), "SplitRemote");
    SplitRemote->addWidget(TView1);
    SplitRemote->addWidget(wrapInFilter(ListView2, true));
    SplitRemote->setStretchFactor(0, 1910);
    SplitRemote->setStretchFactor(1, 2040);
    SplitRemote->setChildrenCollapsible(false);
    right->addWidget(SplitRemote, 1);
    remoteColumn->RemoteBar = RemoteBar;
    remoteColumn->Label3 = Label3;
    remoteColumn->TView1 = TView1;
    remoteColumn->ListView2 = ListView2;
    remoteColumn->SplitRemote = SplitRemote;
    remoteColumn->Filter2 = Filter2;

    Picture1 = named(new QFrame, "Picture1");
    Picture1->setFrameShape(QFrame::StyledPanel);
    {
        QPalette p = Picture1->palette();
        p.setColor(QPalette::Window, kLightGrey);
        Picture1->setPalette(p);
        Picture1->setAutoFillBackground(true);
    }
    auto* panel = new QGridLayout(Picture1);
    panel->setContentsMargins(tw(120), tw(120) - 2, 4, 4);
    panel->setVerticalSpacing(tw(360) - 16);
    Label2 = label("Label2", QStringLiteral("Address : "));
    Label6 = label("Label6", QString());
    Label4 = label("Label4", QStringLiteral("Port : "));
    Label7 = label("Label7", QString());
    Label5 = label("Label5", QStringLiteral("Login : "));
    Label8 = label("Label8", QString());
    panel->addWidget(Label2, 0, 0);
    panel->addWidget(Label6, 0, 1);
    panel->addWidget(Label4, 1, 0);
    panel->addWidget(Label7, 1, 1);
    panel->addWidget(Label5, 2, 0);
    panel->addWidget(Label8, 2, 1);
    Padlock = named(new QToolButton, "Padlock");
    Padlock->setIcon(images::padlock());  // the program's own where the theme has none
    Padlock->setText(QStringLiteral("TLS"));
    Padlock->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Padlock->setAutoRaise(true);
    Padlock->setToolTip(QStringLiteral("The connection is encrypted. Click to see the server's certificate."));
    Padlock->hide();
    connect(Padlock, &QToolButton::clicked, this, &frmmain::Padlock_Click);
    panel->addWidget(Padlock, 0, 2, Qt::AlignRight | Qt::AlignTop);
    panel->setColumnStretch(1, 1);
    panel->setRowStretch(3, 1);
    Picture1->setMinimumHeight(Picture1->sizeHint().height());

    txtInfo = named(new QPlainTextEdit, "txtInfo");
    txtInfo->setReadOnly(true);
    txtInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtInfo->setMinimumHeight(Picture1->minimumHeight());
    {
        QFont f(QStringLiteral("Verdana"));
        f.setPointSizeF(9.75);
        txtInfo->setFont(f);
        QPalette p = txtInfo->palette();
        p.setColor(QPalette::Base, kLightGrey);
        txtInfo->setPalette(p);
    }

    // The two columns side by side over the connection panel and the log;
    // the panel and the log share the columns' split.
    SplitPanes = named(new QSplitter(Qt::Horizontal), "SplitPanes");
    SplitPanes->addWidget(localColumn);
    SplitPanes->addWidget(remoteColumn);
    SplitBottom = named(new QSplitter(Qt::Horizontal), "SplitBottom");
    SplitBottom->addWidget(Picture1);
    SplitBottom->addWidget(txtInfo);
    for (QSplitter* row : {SplitPanes, SplitBottom}) {
        row->setStretchFactor(0, 3135);
        row->setStretchFactor(1, 6255);
        row->setChildrenCollapsible(false);
        row->setHandleWidth(7);
    }
    localColumn->setMinimumWidth(tw(3135));
    remoteColumn->setMinimumWidth(tw(6255));
    Picture1->setMinimumWidth(tw(3135));
    txtInfo->setMinimumWidth(tw(6255));
    connect(SplitPanes, &QSplitter::splitterMoved, this,
            [panes = SplitPanes, bottom = SplitBottom] { bottom->setSizes(panes->sizes()); });
    // Whenever the columns change width, the bottom row follows.
    localColumn->installEventFilter(this);
    remoteColumn->installEventFilter(this);
    connect(SplitBottom, &QSplitter::splitterMoved, this,
            [panes = SplitPanes, bottom = SplitBottom] { panes->setSizes(bottom->sizes()); });
    SplitLog = named(new QSplitter(Qt::Vertical), "SplitLog");
    SplitLog->addWidget(SplitPanes);
    SplitLog->addWidget(SplitBottom);
    SplitLog->setStretchFactor(0, 1);
    SplitLog->setStretchFactor(1, 0);
    SplitLog->setChildrenCollapsible(false);
    auto* page = new QHBoxLayout(tab);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(SplitLog);


    // Every list and tree reports its keys and clicks to the window, and
    // takes drops through it.
    for (QWidget* w : {static_cast<QWidget*>(TView1), static_cast<QWidget*>(ListView2),
                       static_cast<QWidget*>(ListView1), static_cast<QWidget*>(Dir1)}) {
        w->installEventFilter(this);
        auto* view = static_cast<QAbstractItemView*>(w);
        view->viewport()->installEventFilter(this);
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
    }
    for (QTreeWidget* list : {ListView1, ListView2}) {
        auto* view = static_cast<FileListView*>(list);
        view->dragData = [this, list](const QList<QTreeWidgetItem*>& items) { return dragData(list, items); };
        const bool local = list == ListView1;
        view->dragTypes = [local] {
            return local ? QStringList{QStringLiteral("text/uri-list")} : QStringList{dragdata::kRemoteType};
        };
    }

    connect(TView1, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* node, int) { TView1_NodeClick(node); });
    connect(ListView2->header(), &QHeaderView::sectionClicked, this, &frmmain::ListView2_ColumnClick);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, &frmmain::ListView1_ColumnClick);
    connect(Drive1, &QComboBox::activated, this, [this](int) { Drive1_Change(); });
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { ListView1_DblClick(); });
    connect(ListView2, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { ListView2_DblClick(); });
    connect(Dir1, &QListWidget::itemDoubleClicked, this, &frmmain::Dir1_DblClick);
    connect(LocalBar, &PathBar::pathEntered, this, [this](const QString& typed) { openLocalPath(typed); });
    connect(LocalBar, &PathBar::upClicked, this, &frmmain::localUp);
    connect(RemoteBar, &PathBar::pathEntered, this, [this](const QString& typed) { openRemotePath(typed); });
    connect(RemoteBar, &PathBar::upClicked, this, &frmmain::remoteUp);

}

bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched->parent() && watched->parent()->objectName() == QLatin1String("SplitPanes")) {
        if (SessionTab* tab = tabOf(watched))
            tab->SplitBottom->setSizes(tab->SplitPanes->sizes());
    } else if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop ||
        type == QEvent::DragLeave) {
        if (dropOn(watched, event))
            return true;
    } else if (type == QEvent::KeyRelease || type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (type == QEvent::KeyRelease) {
            if (watched == TView1)
                TView1_KeyUp(key);
            else if (watched == ListView2)
                ListView2_KeyUp(key);
            else if (watched == Dir1)
                Dir1_KeyUp(key);
        } else {
            if (keyCommand(watched, key))
                return true;
            if (watched == ListView1)
                ListView1_KeyDown(key);
        }
    } else if (type == QEvent::ContextMenu && watched == TView1->viewport()) {
        // The tree's own menu is the Server menu, for the node under the pointer.
        auto* ce = static_cast<QContextMenuEvent*>(event);
        if (QTreeWidgetItem* node = TView1->itemAt(ce->pos()))
            TView1->setCurrentItem(node);
        zRemote->popup(ce->globalPos());
        return true;
    } else if (type == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (watched == TView1->viewport()) {
            // Kept by its key: a refresh may rebuild the tree meanwhile.
            const QTreeWidgetItem* node = TView1->itemAt(me->position().toPoint());
            m_dragNode = (me->buttons() & Qt::LeftButton) && node ? remotetree::key(node) : QString();
            m_dragFrom = me->globalPosition().toPoint();
        }
        if (watched == Dir1->viewport()) {
            const QListWidgetItem* item = Dir1->itemAt(me->position().toPoint());
            m_dragFolder = (me->buttons() & Qt::LeftButton) && item ? item->data(Qt::UserRole).toString() : QString();
            m_dragFrom = me->globalPosition().toPoint();
        }
        if (watched == ListView2->viewport())
            ListView2_MouseDown(int(me->buttons()), me->globalPosition().toPoint());
        else if (watched == ListView1->viewport())
            ListView1_MouseDown(int(me->buttons()), me->globalPosition().toPoint());
    } else if (type == QEvent::MouseMove && watched == TView1->viewport()) {
        // A folder node dragged onto the local side downloads it whole.
        auto* me = static_cast<QMouseEvent*>(event);
        if (!m_dragNode.isEmpty() && (me->buttons() & Qt::LeftButton) &&
            (me->globalPosition().toPoint() - m_dragFrom).manhattanLength() >= QApplication::startDragDistance()) {
            const QString key = std::exchange(m_dragNode, QString());
            startFolderDrag(remotetree::find(TView1, key));
            return true;
        }
    } else if (type == QEvent::MouseMove && watched == Dir1->viewport()) {
        // A folder of Dir1 dragged onto the remote side uploads it whole.
        auto* me = static_cast<QMouseEvent*>(event);
        if (!m_dragFolder.isEmpty() && (me->buttons() & Qt::LeftButton) &&
            (me->globalPosition().toPoint() - m_dragFrom).manhattanLength() >= QApplication::startDragDistance()) {
            startLocalFolderDrag(std::exchange(m_dragFolder, QString()));
            return true;
        }
    } else if (type == QEvent::MouseMove &&
               (watched == ListView1->viewport() || watched == ListView2->viewport())) {
        // Either file list: the drag starts from the list the button went down on.
        auto* me = static_cast<QMouseEvent*>(event);
        ListView1_MouseMove(int(me->buttons()), me->globalPosition().toPoint());
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmmain::startUp()
{
    FileMask = QStringLiteral("*.*");
    // The last local folder used, or the home folder the first time.
    const QString last = m_settings->lastLocalFolder();
    Dir1_SetPath(last.isEmpty() ? QDir::homePath() : last);
    LocalList();
    if (QAction* again = menuItem(QStringLiteral("zReconnectTabs")))
        again->setChecked(m_settings->raw().value(QStringLiteral("reconnectTabs"), false).toBool());
    if (QAction* replies = menuItem(QStringLiteral("zShowReplies"))) {
        replies->setChecked(m_settings->showReplies());
        zShowReplies();
    }
}

void frmmain::Toolbar1_ButtonClick(const QString& key)
{
    if (Command command = toolbarRoute(key))
        (this->*command)();
}

void frmmain::Command5_Click()
{
    Shell::instance().open(settings::productWebPage(), QString());
}

void frmmain::zConnect() { Command4_Click(); }

void frmmain::zEnd() { close(); }

void frmmain::zAbout()
{
    if (!m_about)
        m_about = new Form1(this);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}


void frmmain::closeEvent(QCloseEvent* event)
{
    // Shut-down: close the connection, then the Internet handle, and end the
    // program with every other window.
    if (!m_shutDown) {
        if (!m_edit->mayClose()) {
            event->ignore();
            return;
        }
        // One question for every tab whose transfers run, naming their servers.
        const QStringList busy = busyServers();
        if (!busy.isEmpty()) {
            const QString question =
                tabCount() == 1
                    ? QStringLiteral("Files are still being transferred. Cancel the transfers and quit?")
                    : QStringLiteral("Files are still being transferred with %1. Cancel the transfers and quit?")
                          .arg(busy.join(QStringLiteral(", ")));
            if (Dialogs::instance().question(question, Dialogs::Icon::Question, {}, Dialogs::Answer::No) !=
                Dialogs::Answer::Yes) {
                event->ignore();
                return;
            }
            for (int i = 0; i < tabCount(); ++i)
                if (tab(i)->session().transfers().busy())
                    tab(i)->session().transfers().cancel(true, true);
        }
        m_shutDown = true;
        keepTabs();
        // The transfer threads end first, within their own short waits.
        for (int i = 0; i < tabCount(); ++i) {
            tab(i)->session().setEnding();
            tab(i)->session().transfers().shutdown(1500);
        }
        saveWindowSettings();
        // What is still said to the servers (the final reply of a cancelled
        // transfer, QUIT) waits a quarter of a second at most: a server that
        // stopped answering must not keep the program alive.
        for (int i = 0; i < tabCount(); ++i) {
            ConnectionState& s = tab(i)->session().state();
            inet::changeTimeouts(s.hOpen, {kShutdownWaitMs, kShutdownWaitMs, kShutdownWaitMs});
            tab(i)->session().closeHandles();
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != this)
                w->close();
        // The event loop ends once the running command (a cancelled batch)
        // has returned to it.
        QCoreApplication::quit();
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Transfers beside the window

ConnectionState& frmmain::state() { return m_session->state(); }

const ConnectionState& frmmain::state() const { return m_session->state(); }

TransferService& frmmain::transfers() { return m_session->transfers(); }

KeepAlive& frmmain::keepAlive() { return m_session->keepAlive(); }

bool frmmain::transfersMayEnd(const QString& question, bool programEnds)
{
    if (!m_session->transfers().busy())
        return true;
    if (Dialogs::instance().question(question, Dialogs::Icon::Question, {}, Dialogs::Answer::No) !=
        Dialogs::Answer::Yes)
        return false;
    m_session->transfers().cancel(true, programEnds);
    return true;
}

void frmmain::afterTransfers(bool downloads, bool uploads)
{
    if (m_shutDown)
        return;
    // The panes show what arrived.
    if (downloads)
        LocalList();
    if (uploads && state().connected())
        zRemRef();
}

void frmmain::zTransfers()
{
    frmProg& prog = frmProg::load();
    if (!m_session->transfers().busy())
        prog.showWaiting({});
    prog.showFailures(m_session->transfers().failures());
    prog.showCentered();
}

void frmmain::zTransferSettings()
{
    if (!m_transferSettings)
        m_transferSettings = new frmTransferSettings(transferSettings(), [this](const TransferSettings& s) {
            useTransferSettings(s);
            s.write(m_settings->raw());
            m_settings->sync();
        }, this);
    else
        m_transferSettings->showValues(transferSettings());
    m_transferSettings->show();
    m_transferSettings->raise();
    m_transferSettings->activateWindow();
}

TransferSettings frmmain::transferSettings() const
{
    return TransferSettings::of(m_session->transfers().settings(), m_keepAliveOn);
}

void frmmain::useTransferSettings(const TransferSettings& s)
{
    // The user's settings hold for every tab's transfers.
    for (int i = 0; i < tabCount(); ++i) {
        TransferService& queue = tab(i)->session().transfers();
        queue.setSettings(s.appliedTo(queue.settings()));
    }
    m_keepAliveOn = s.bounded().keepAlive;
}

bool frmmain::refuseQueued(const QString& path, bool remote, const QString& action)
{
    if (!(remote ? m_session->transfers().holdsRemote(path) : m_session->transfers().holdsLocal(path)))
        return false;
    const QString shown = remote ? inet::readable(path) : path;
    Dialogs::instance().message(
        QStringLiteral("%1 is in the transfer queue; it can't be %2 until its transfer has ended or it is "
                       "removed from the queue.").arg(shown, action),
        Dialogs::Icon::Warning);
    m_log.line(QStringLiteral(" > ") + shown + QStringLiteral(" is in the transfer queue: not ") + action +
               QStringLiteral("."));
    return true;
}
