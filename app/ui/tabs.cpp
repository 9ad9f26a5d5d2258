// The main window's tabs: one session each, the window's controls and
// commands pointed at the current tab's (frmmain::showTab), and the tabs
// kept for the next start.

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/keptabs.h"
#include "app/session.h"
#include "app/ui/connect.h"
#include "app/ui/frmmain.h"
#include "transfer/ui/compareview.h"
#include "app/ui/pathbar.h"
#include "app/ui/sessiontab.h"
#include "edit/ui/editcommands.h"
#include "app/windowsettings.h"
#include "local/ui/localfolderpane.h"
#include "remote/ui/remotepane.h"
#include "connection/servertext.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "platform/userfolders.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"
#include "sites/ui/frmconnect.h"
#include "transfer/panecompare.h"
#include "transfer/transferservice.h"
#include "transfer/ui/frmprog.h"

namespace {

const char kReconnectTabsKey[] = "reconnectTabs";

// The controls that each tab has its own of, as (frmmain member, tab member).
#define ZEPHTRA_TAB_WIDGETS(X)                                                                       \
    X(Picture1) X(Label2) X(Label4) X(Label5) X(Label6) X(Label7) X(Label8) X(Padlock) X(txtInfo)    \
        X(SplitLog) X(SplitPanes) X(SplitBottom)

// The kept password of the profile a tab came from: the site manager's
// profile of that name, server and user, read from where it keeps it.
std::optional<QString> profilePassword(const ConnectRequest& r, QString* problem)
{
    const QString folder = userfolders::profileFolder();
    const PasswordVault vault(userfolders::keyFile());
    for (const QString& file : profiles::list(folder)) {
        const profiles::Profile p = profiles::load(folder, file, vault);
        if (p.name != r.siteName || p.server != r.server || p.user != r.user)
            continue;
        const SitePasswords::Read read = SitePasswords::instance().passwordOf(p);
        if (problem)
            *problem = read.problem;
        return read.password;
    }
    return std::nullopt;
}

}  // namespace

int frmmain::tabCount() const { return Tabs ? Tabs->count() : 0; }

SessionTab* frmmain::tab(int index) const
{
    return Tabs ? static_cast<SessionTab*>(Tabs->widget(index)) : nullptr;
}

SessionTab* frmmain::tabOf(const QObject* object) const
{
    for (; object; object = object->parent())
        if (auto* t = dynamic_cast<const SessionTab*>(object))
            return const_cast<SessionTab*>(t);
    return nullptr;
}

void frmmain::storeTab()
{
    SessionTab* t = m_tab;
    if (!t)
        return;
#define ZEPHTRA_STORE(name) t->name = name;
    ZEPHTRA_TAB_WIDGETS(ZEPHTRA_STORE)
#undef ZEPHTRA_STORE
    t->log = m_log;
    t->dragFrom = m_dragFrom;
    t->dragList = m_dragList;
    t->dragNode = m_dragNode;
    t->dragFolder = m_dragFolder;
}

void frmmain::loadTab(SessionTab* t)
{
    m_tab = t;
    m_session = &t->session();
#define ZEPHTRA_LOAD(name) name = t->name;
    ZEPHTRA_TAB_WIDGETS(ZEPHTRA_LOAD)
#undef ZEPHTRA_LOAD
    m_log = t->log;
    // The panes' widgets, which they own.
    LocalBar = t->local->LocalBar;
    Drive1 = t->local->Drive1;
    Dir1 = t->local->Dir1;
    File1 = t->local->File1;
    ListView1 = t->local->ListView1;
    SplitLocal = t->local->SplitLocal;
    Filter1 = t->local->Filter1;
    TView1 = t->remote->TView1;
    ListView2 = t->remote->ListView2;
    Label3 = t->remote->Label3;
    RemoteBar = t->remote->RemoteBar;
    SplitRemote = t->remote->SplitRemote;
    Filter2 = t->remote->Filter2;
    m_dragFrom = t->dragFrom;
    m_dragList = t->dragList;
    m_dragNode = t->dragNode;
    m_dragFolder = t->dragFolder;
}

frmmain::TabScope::TabScope(frmmain& window, SessionTab* tab) : w(window), before(window.m_tab)
{
    if (tab != before) {
        w.storeTab();
        w.loadTab(tab);
    }
}

frmmain::TabScope::~TabScope()
{
    if (before && w.m_tab != before) {
        w.storeTab();
        w.loadTab(before);
    }
}

SessionTab* frmmain::makeTab()
{
    // A new tab's transfers start with the settings in force.
    auto* t = new SessionTab(m_session ? m_session->transfers().settings() : TransferService::Settings{},
                             [this] { return m_keepAliveOn; });
    t->setObjectName(QStringLiteral("SessionTab"));
    SessionTab* shown = m_tab;
    storeTab();
    m_tab = t;
    m_session = &t->session();
    m_dragList = nullptr;
    m_dragNode.clear();
    m_dragFolder.clear();
    buildPanes(t);
    t->local->sort = FileListSorter(ListView1);
    t->remote->sort = FileListSorter(ListView2);
    m_log = ActivityLog(txtInfo, &m_session->logText());
    t->compare->comparePanes();
    if (shown)
        filterPanes();
    if (shown) {
        // A new tab looks as the shown one does: its splits and columns.
        for (auto [to, from] : {std::pair{SplitLog, shown->SplitLog}, std::pair{SplitPanes, shown->SplitPanes},
                                std::pair{SplitBottom, shown->SplitBottom}, std::pair{SplitLocal, shown->local->SplitLocal},
                                std::pair{SplitRemote, shown->remote->SplitRemote}})
            to->restoreState(from->saveState());
        ListView1->header()->restoreState(shown->local->ListView1->header()->saveState());
        ListView2->header()->restoreState(shown->remote->ListView2->header()->saveState());
        t->local->sort.adoptHeader();
        t->remote->sort.adoptHeader();
    }
    storeTab();
    if (shown)
        loadTab(shown);

    TransferService& queue = t->session().transfers();
    connect(&queue, &TransferService::runEnded, this, [this, t](bool downloads, bool uploads) {
        TabScope scope(*this, t);
        afterTransfers(downloads, uploads);
        refreshTabTitles();
    });
    connect(&queue, &TransferService::filesQueued, this, [this] { refreshTabTitles(); });
    connect(&queue, &TransferService::runStopped, this, [this] { refreshTabTitles(); });
    // The transfer thread's log lines, in one write: a folder of small
    // files brings hundreds at a time. Into the log of the tab they are of.
    connect(&queue, &TransferService::logged, this, [t](const TransferService::LogLines& lines) {
        QString text;
        for (const auto& [line, untimed] : lines)
            text += untimed.isNull() ? ActivityLog::usual(line)
                                     : ActivityLog::usual(line) + inet::visibleControls(untimed) + QStringLiteral("\r\n");
        t->log.write(text);
    });
    frmProg::watch(t->session());

    m_binding = true;
    Tabs->addTab(t, t->title());
    m_binding = false;
    Tabs->setTabsClosable(Tabs->count() > 1);
    // Tab goes through the panes, left to right, then the log.
    setTabOrder(txtport, t->local->LocalBar->edit());
    setTabOrder(t->local->LocalBar->edit(), t->local->Drive1);
    setTabOrder(t->local->Drive1, t->local->Dir1);
    setTabOrder(t->local->Dir1, t->local->ListView1);
    setTabOrder(t->local->ListView1, t->remote->RemoteBar->edit());
    setTabOrder(t->remote->RemoteBar->edit(), t->remote->TView1);
    setTabOrder(t->remote->TView1, t->remote->ListView2);
    setTabOrder(t->remote->ListView2, t->txtInfo);
    return t;
}

void frmmain::currentTabChanged(int index)
{
    if (m_binding)
        return;
    if (SessionTab* t = tab(index))
        showTab(t);
}

void frmmain::showTab(SessionTab* t)
{
    if (!t)
        return;
    if (t != m_tab) {
        storeTab();
        loadTab(t);
    }
    m_binding = true;
    Tabs->setCurrentWidget(t);
    m_binding = false;
    // The menu items that show the session's choices.
    const PaneCompareState& cmp = compareState();
    const std::pair<const char*, bool> checks[] = {
        {"zCompare", cmp.on},
        {"zHideSame", cmp.hideSame},
        {"zCompareSize", cmp.criteria == compare::Criteria::SizeOnly},
        {"zSyncBrowse", cmp.syncBrowse},
    };
    for (const auto& [name, on] : checks)
        if (QAction* item = menuItem(QLatin1String(name)))
            item->setChecked(on);
    followService();
    // The bar shows what the tab is connected to, never a password.
    if (t->request) {
        ConnectRequest shown = *t->request;
        shown.password.reset();
        showInBar(shown);
    }
    frmProg::follow(t->session(), this, t->serverName());
    refreshTabTitles();
    // A tab of the last run connects on its first use.
    if (t->connectOnShow && t->request) {
        t->connectOnShow = false;
        QTimer::singleShot(0, this, [this, guard = QPointer<SessionTab>(t)] {
            if (guard && guard == m_tab && !m_session->connected())
                RunConnect(*guard->request);
        });
    }
}

void frmmain::refreshTabTitles()
{
    for (int i = 0; i < tabCount(); ++i) {
        SessionTab* t = tab(i);
        Tabs->setTabText(i, t->title());
        Tabs->setTabToolTip(i, t->serverName());
    }
    // The transfer window names the server of the queue it shows.
    if (m_tab)
        frmProg::follow(*m_session, this, m_tab->serverName());
}

QStringList frmmain::busyServers() const
{
    QStringList servers;
    for (int i = 0; i < tabCount(); ++i)
        if (tab(i)->session().transfers().busy()) {
            const QString name = tab(i)->serverName();
            servers << (name.isEmpty() ? QStringLiteral("a server") : name);
        }
    return servers;
}

// ---------------------------------------------------------------------------
// The commands

void frmmain::zNewTab()
{
    const QString folder = m_tab->local->dir1Path;
    SessionTab* t = makeTab();
    showTab(t);
    Dir1_SetPath(folder.isEmpty() ? QDir::homePath() : folder);
    LocalList();
    // A password typed for another tab's server is not offered to the next.
    txtpass->clear();
    txtserver->setFocus();
}

void frmmain::zCloseTab() { closeTab(Tabs->currentIndex()); }

bool frmmain::closeTab(int index)
{
    SessionTab* t = tab(index);
    if (!t)
        return false;
    {
        TabScope scope(*this, t);
        if (!transfersMayEnd(QStringLiteral("Files are still being transferred. Cancel the transfers and close the tab?")))
            return false;
        if (m_edit && !m_edit->mayCloseTab(*m_session))
            return false;
        if (m_session->connected() || !m_session->state().ServerName.isEmpty())
            m_session->end();
    }
    // The last tab closes into an empty one, not connected.
    if (tabCount() == 1)
        zNewTab();
    if (t == m_tab)
        showTab(tab(index + 1 < tabCount() ? index + 1 : index - 1));
    Tabs->removeTab(Tabs->indexOf(t));
    t->session().transfers().disconnect(this);
    t->session().transfers().shutdown(2000);
    delete t;
    Tabs->setTabsClosable(Tabs->count() > 1);
    refreshTabTitles();
    return true;
}

void frmmain::zNextTab()
{
    if (tabCount() > 1)
        showTab(tab((Tabs->currentIndex() + 1) % tabCount()));
}

void frmmain::zPreviousTab()
{
    if (tabCount() > 1)
        showTab(tab((Tabs->currentIndex() + tabCount() - 1) % tabCount()));
}

void frmmain::duplicateTab(int index)
{
    SessionTab* from = tab(index);
    if (!from || !from->request) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    ConnectRequest request = *from->request;
    // The same server and the folders the tab shows now.
    request.localDir = from->local->dir1Path;
    request.remoteDir = from->session().state().RemoteDir;
    if (from->session().connected() && !from->session().state().Password.isEmpty())
        request.password = from->session().state().Password;
    showTab(makeTab());
    RunConnect(request);
    refreshTabTitles();
}

void frmmain::reconnectTab(int index)
{
    SessionTab* t = tab(index);
    if (!t)
        return;
    showTab(t);
    if (!m_session->state().ServerName.isEmpty() || !t->request)
        zReconnect();
    else
        RunConnect(*t->request);
    refreshTabTitles();
}

void frmmain::disconnectTab(int index)
{
    if (SessionTab* t = tab(index)) {
        showTab(t);
        zDisconnect();
        refreshTabTitles();
    }
}

void frmmain::tabMenu(const QPoint& pos)
{
    const int index = Tabs->tabBar()->tabAt(pos);
    if (index < 0)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("TabMenu"));
    menu.addAction(QStringLiteral("Duplicate"), this, [this, index] { duplicateTab(index); });
    menu.addAction(QStringLiteral("Reconnect"), this, [this, index] { reconnectTab(index); });
    menu.addAction(QStringLiteral("Disconnect"), this, [this, index] { disconnectTab(index); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Close"), this, [this, index] { closeTab(index); });
    menu.exec(Tabs->tabBar()->mapToGlobal(pos));
}

ConnectOutcome frmmain::connectInTab(const ConnectRequest& request, const std::function<void()>& underWay)
{
    if (state().connected())
        showTab(makeTab());
    const ConnectOutcome outcome = RunConnect(request, underWay);
    refreshTabTitles();
    return outcome;
}

// ---------------------------------------------------------------------------
// The tabs kept for the next start

void frmmain::keepTabs() const
{
    std::vector<keptabs::Tab> kept;
    for (int i = 0; i < tabCount(); ++i) {
        const SessionTab* t = tab(i);
        if (!t->request)
            continue;
        keptabs::Tab k;
        k.request = *t->request;
        k.request.password.reset();
        k.request.askPassword = false;
        k.hadPassword = t->request->password && !t->request->password->isEmpty() &&
                        t->request->user != QLatin1String("annonymous") && !t->request->user.isEmpty();
        k.request.localDir = t->local->dir1Path;
        const QString remote = t->session().state().RemoteDir;
        if (!remote.isEmpty())
            k.request.remoteDir = remote;
        kept.push_back(std::move(k));
    }
    keptabs::write(keptabs::defaultFile(), kept);
}

bool frmmain::offerKeptTabs()
{
    std::vector<keptabs::Tab> kept = keptabs::read(keptabs::defaultFile());
    if (kept.empty())
        return false;
    QStringList names;
    for (const keptabs::Tab& k : kept)
        names << (k.request.siteName.isEmpty() ? (k.request.user.isEmpty() ? k.request.server
                                                                           : k.request.user + QLatin1Char('@') +
                                                                                 k.request.server)
                                               : k.request.siteName);
    if (Dialogs::instance().question(QStringLiteral("Open the tabs of the last session again?\n%1")
                                         .arg(names.join(QLatin1Char('\n'))),
                                     Dialogs::Icon::Question, {}, Dialogs::Answer::Yes) != Dialogs::Answer::Yes)
        return false;
    const bool atOnce = m_settings->raw().value(QLatin1String(kReconnectTabsKey), false).toBool();
    SessionTab* first = nullptr;
    for (keptabs::Tab& k : kept) {
        if (k.hadPassword) {
            QString problem;
            std::optional<QString> password =
                k.request.siteName.isEmpty() ? std::nullopt : profilePassword(k.request, &problem);
            if (password && !password->isEmpty())
                k.request.password = *password;
            else
                k.request.askPassword = true;
        }
        // The current tab takes the first while it is unused.
        SessionTab* t = (!first && !m_tab->request && !m_session->connected()) ? m_tab : makeTab();
        t->request = k.request;
        t->connectOnShow = !atOnce;
        if (!first)
            first = t;
    }
    refreshTabTitles();
    if (atOnce) {
        for (int i = 0; i < tabCount(); ++i)
            if (SessionTab* t = tab(i); t->request && !t->session().connected()) {
                showTab(t);
                RunConnect(*t->request);
            }
        refreshTabTitles();
    }
    showTab(first);
    return true;
}

void frmmain::zReconnectTabs()
{
    QAction* item = menuItem(QStringLiteral("zReconnectTabs"));
    m_settings->raw().setValue(QLatin1String(kReconnectTabsKey), item && item->isChecked());
    m_settings->sync();
}
