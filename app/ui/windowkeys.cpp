// The grown main window: its settings kept between runs, the local path
// bar, the keys of the lists and trees, the server history and the protocol
// log.
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>

#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "local/ui/localfolderpane.h"
#include "app/ui/sessiontab.h"
#include "remote/ui/remotepane.h"
#include "app/connectrequest.h"
#include "app/ui/pathbar.h"
#include "app/serverhistory.h"
#include "app/windowsettings.h"
#include "transfer/transfersettings.h"
#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "local/localfs.h"
#include "platform/dialogs.h"

namespace {

// Ties a settings key to a pointer to a frmmain member, so saving and restoring walk the same
// table and can't drift apart. The key is also the name in the kept file: change one and the state
// saved under the old name is no longer found.
struct Kept {
    const char* key;
    QSplitter* frmmain::*splitter;
};
const Kept kSplitters[] = {
    {"splitLog", &frmmain::SplitLog},
    {"splitPanes", &frmmain::SplitPanes},
    {"splitLocal", &frmmain::SplitLocal},
    {"splitRemote", &frmmain::SplitRemote},
};

}  // namespace

void frmmain::saveWindowSettings()
{
    WindowSettings& ws = *m_settings;
    ws.setState(QStringLiteral("geometry"), saveGeometry());
    for (const Kept& k : kSplitters)
        ws.setState(QLatin1String(k.key), (this->*k.splitter)->saveState());
    ws.setState(QStringLiteral("localColumns"), ListView1->header()->saveState());
    ws.setState(QStringLiteral("remoteColumns"), ListView2->header()->saveState());
    if (!m_tab->local->dir1Path.isEmpty())
        ws.setLastLocalFolder(m_tab->local->dir1Path);
    ws.sync();
}

void frmmain::restoreWindowSettings()
{
    WindowSettings& ws = *m_settings;
    const QByteArray geometry = ws.state(QStringLiteral("geometry"));
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
        // Never smaller than the layout needs, whatever was kept.
        resize(size().expandedTo(minimumSize()));
    }
    for (const Kept& k : kSplitters) {
        const QByteArray state = ws.state(QLatin1String(k.key));
        if (!state.isEmpty())
            (this->*k.splitter)->restoreState(state);
    }
    SplitBottom->setSizes(SplitPanes->sizes());
    for (auto [list, key] : {std::pair{ListView1, "localColumns"}, std::pair{ListView2, "remoteColumns"}}) {
        const QByteArray state = ws.state(QLatin1String(key));
        if (!state.isEmpty()) {
            list->header()->restoreState(state);
            list->setColumnHidden(3, true);  // the byte count is never shown
            // Name takes the room the kept Size and Date leave.
            stretchNameColumn(list);
        }
    }
    // The arrow restored is the sort in force: every listing, the first
    // included, comes sorted as it shows.
    m_tab->local->sort.adoptHeader();
    m_tab->remote->sort.adoptHeader();
    // The transfer settings kept, in force from the start; a file that
    // never held them leaves the values in force as they are.
    if (ws.raw().childGroups().contains(QStringLiteral("transfers")))
        useTransferSettings(TransferSettings::read(ws.raw(), transferSettings()));
}

// Returns true when the key was taken as a command, false when the widget or the key has none
// here.
bool frmmain::keyCommand(QObject* watched, int key)
{
    const bool local = watched == ListView1 || watched == Dir1;
    const bool remote = watched == ListView2 || watched == TView1;
    if (!local && !remote)
        return false;
    switch (key) {
    case Qt::Key_Backspace:
        local ? localUp() : remoteUp();
        return true;
    case Qt::Key_F5:
        local ? zLokRef() : zRemRef();
        return true;
    case Qt::Key_F7:
        local ? zLokNF() : zRemNF();
        return true;
    case Qt::Key_F2:
        if (watched == ListView1)
            zLokRS();
        else if (watched == ListView2)
            zRemRS();
        // F2 counts as taken on the two lists alone; on Dir1 and TView1 nothing is renamed and the
        // key is reported as unused.
        return watched == ListView1 || watched == ListView2;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter opens the highlighted folder and downloads the selected
        // remote files, as Download does; the local list opens the file.
        if (watched == ListView2) {
            zRemDown();
            return true;
        }
        if (watched == TView1) {
            if (QTreeWidgetItem* node = TView1->currentItem())
                openRemoteNode(node);
            return true;
        }
        if (watched == Dir1) {
            if (QListWidgetItem* item = Dir1->currentItem())
                Dir1_DblClick(item);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void frmmain::fillHistoryMenu()
{
    QMenu* menu = HistoryButton->menu();
    menu->clear();
    const QList<ServerHistory::Entry> entries = m_history->entries();
    if (entries.isEmpty())
        menu->addAction(QStringLiteral("(no servers yet)"))->setEnabled(false);
    for (const ServerHistory::Entry& e : entries) {
        QAction* a = menu->addAction(e.text());
        connect(a, &QAction::triggered, this, [this, e] {
            // The bar shows it without a password, for the user to type one;
            // it connects in a tab of its own while this one is connected.
            if (state().connected())
                zNewTab();
            showInBar(historyRequest(e.host, e.user, e.port, e.sftp));
            txtpass->setFocus();
        });
    }
}

void frmmain::showInBar(const ConnectRequest& request)
{
    txtserver->setText(request.server);
    txtuser->setText(request.user);
    txtport->setText(request.port);
    txtpass->setText(request.password.value_or(QString()));
}

void frmmain::zShowReplies()
{
    QAction* item = menuItem(QStringLiteral("zShowReplies"));
    const bool on = item && item->isChecked();
    m_settings->setShowReplies(on);
    m_settings->sync();
    // The open connection and those made later, transfers' included.
    const auto showWith = [this](const std::function<void(bool, const QString&)>& hook) {
        inet::defaultSettings().protocolHook = hook;
        inet::changeProtocolHook(state().hOpen, hook);
    };
    if (!on) {
        showWith({});
        return;
    }
    QPointer<frmmain> self(this);
    showWith([self](bool sent, const QString& line) {
        auto write = [self, sent, line] {
            if (self)
                self->log().line(QStringLiteral(" > ") + (sent ? QString() : QStringLiteral("  ")) + line);
        };
        // Log lines are written on the window's thread only.
        if (!self)
            return;
        if (QThread::currentThread() == self->thread())
            write();
        else
            QMetaObject::invokeMethod(self.data(), write, Qt::QueuedConnection);
    });
}
