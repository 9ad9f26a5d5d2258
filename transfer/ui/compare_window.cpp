// Comparing the two panes, browsing them together and synchronizing them:
// the commands of a tab's CompareView. What differs and what a synchronize does
// are decided by compare.h and syncplan.h; this file reads the panes, paints
// the marks and carries out what the user ticked.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QSignalBlocker>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>

#include "transfer/ui/compareview.h"
#include "app/ui/frmmain.h"
#include "app/session.h"
#include "app/ui/sessiontab.h"
#include "local/ui/localfolderpane.h"
#include "remote/ui/remotepane.h"
#include "app/ui/listfilter.h"
#include "app/ui/remoterequest.h"
#include "app/windowsettings.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/dialogs.h"
#include "remote/removetree.h"
#include "remote/ui/remotetree.h"
#include "transfer/contentcheck.h"
#include "transfer/ui/frmsync.h"
#include "transfer/panecompare.h"
#include "transfer/syncplan.h"
#include "transfer/syncsteps.h"
#include "transfer/transferservice.h"
#include "transfer/walk.h"

namespace {

using compare::Mark;

const QString kKeepTimesKey = QStringLiteral("transfers/keepTimes");
const QString kSyncLeaveOutHiddenKey = QStringLiteral("synchronize/leaveOutHidden");

// The local folder list keeps each entry's path here (local_pane.cpp).
constexpr int kDirPathRole = Qt::UserRole;

// The background of a mark on the side it is shown on; none for the same.
QBrush markBrush(Mark m, bool remoteSide)
{
    switch (m) {
    case Mark::LocalOnly:
    case Mark::RemoteOnly:
        return QColor(0xd4, 0xf2, 0xcc);  // only here: green
    case Mark::SizeDiffers:
    case Mark::ContentDiffers:
        return QColor(0xf7, 0xcf, 0xcf);  // red
    case Mark::LocalNewer:
        return remoteSide ? QColor(0xdc, 0xe4, 0xf2) : QColor(0xfc, 0xec, 0xa8);  // newer: yellow, older: blue-grey
    case Mark::RemoteNewer:
        return remoteSide ? QColor(0xfc, 0xec, 0xa8) : QColor(0xdc, 0xe4, 0xf2);
    case Mark::KindDiffers:
        return QColor(0xe4, 0xd4, 0xf4);  // purple
    case Mark::None:
    case Mark::Same:
    case Mark::SameContent:
        break;
    }
    return {};
}

// Paints a file list's row in the colour of its mark and shows the mark as
// its tooltip. The marks live in a table by item (PaneCompareState), not in
// the items: a folder of 100,000 files is marked by swapping one table.
class MarkPainter : public QStyledItemDelegate {
public:
    MarkPainter(const PaneCompareState& state, bool remoteSide, QObject* parent)
        : QStyledItemDelegate(parent), m_state(state), m_remote(remoteSide)
    {
    }

protected:
    Mark markAt(const QModelIndex& index) const
    {
        // A QTreeWidget's index carries its item.
        const auto& marks = m_remote ? m_state.remoteMarks : m_state.localMarks;
        return marks.value(index.internalPointer());
    }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QBrush brush = markBrush(markAt(index), m_remote);
        if (brush.style() != Qt::NoBrush)
            option->backgroundBrush = brush;
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        const QString text = compare::markText(markAt(index));
        if (event->type() == QEvent::ToolTip && !text.isEmpty()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    const PaneCompareState& m_state;
    bool m_remote;
};

// Marks many items without a model signal each; the view repaints once.
template <class F>
void quietly(QTreeWidget* list, F&& f)
{
    list->setUpdatesEnabled(false);
    {
        const QSignalBlocker quiet(list->model());
        f();
    }
    list->setUpdatesEnabled(true);
    list->viewport()->update();
}

// The local folder list's subfolder entries of `folder` (its own path, no
// final "/" except the root), by name.
QList<QListWidgetItem*> subfolderItems(QListWidget* dir1, const QString& folder)
{
    QList<QListWidgetItem*> out;
    const QString base = localfs::withSlash(folder);
    for (int i = 0; i < dir1->count(); ++i) {
        QListWidgetItem* item = dir1->item(i);
        const QString path = item->data(kDirPathRole).toString();
        if (path.size() > base.size() && path.startsWith(base) && !path.mid(base.size()).contains(QLatin1Char('/')))
            out << item;
    }
    return out;
}

// A file list's files as a comparison reads them: the local list's sizes and
// times are those its refill kept as sort keys.
PaneCompareState::LocalFiles readLocalFiles(const QTreeWidget* list)
{
    PaneCompareState::LocalFiles out;
    const int files = list->topLevelItemCount();
    out.files.reserve(std::size_t(files));
    out.items.reserve(std::size_t(files));
    for (int i = 0; i < files; ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        compare::LocalEntry e;
        e.name = item->text(0);
        e.size = std::uint64_t(std::max<qlonglong>(0, item->data(1, SortRole).toLongLong()));
        if (const QVariant ms = item->data(2, SortRole); ms.isValid())
            e.time = QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
        out.files.push_back(std::move(e));
        out.items.push_back(item);
    }
    return out;
}

PaneCompareState::RemoteFiles readRemoteFiles(const QTreeWidget* list)
{
    PaneCompareState::RemoteFiles out;
    out.items.reserve(std::size_t(list->topLevelItemCount()));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out.items.emplace_back(list->topLevelItem(i), list->topLevelItem(i)->text(0));
    return out;
}

// What a comparison read of a list goes stale when its rows come or go or
// their texts change (a rename in place); a new order keeps it.
void dropWhenChanged(QTreeWidget* list, std::vector<QMetaObject::Connection>& watches,
                     const std::function<void()>& drop)
{
    QAbstractItemModel* model = list->model();
    watches.push_back(QObject::connect(model, &QAbstractItemModel::rowsInserted, list, drop));
    watches.push_back(QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, drop));
    watches.push_back(QObject::connect(model, &QAbstractItemModel::modelReset, list, drop));
    watches.push_back(QObject::connect(model, &QAbstractItemModel::dataChanged, list, drop));
}

QString remoteParent(const QString& dir)  // "/a/b/" -> "/a/"
{
    if (dir.size() <= 1)
        return {};
    return dir.left(dir.lastIndexOf(QLatin1Char('/'), dir.size() - 2) + 1);
}

}  // namespace

void frmmain::buildCompare()
{
    zNast->addSeparator();
    QAction* on = addItem(zNast, QStringLiteral("zCompare"), QStringLiteral("Compare folders"), &frmmain::zCompare);
    on->setCheckable(true);
    on->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    QAction* hide = addItem(zNast, QStringLiteral("zHideSame"), QStringLiteral("Hide identical files"),
                            &frmmain::zHideSame);
    hide->setCheckable(true);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    QAction* size = addItem(zNast, QStringLiteral("zCompareSize"), QStringLiteral("Compare by size only"),
                            &frmmain::zCompareSize);
    size->setCheckable(true);
    // Off by default: it asks the server to read every file of the same size.
    addItem(zNast, QStringLiteral("zCompareChecksum"), QStringLiteral("Compare by checksum"), &frmmain::zCompareChecksum)
        ->setCheckable(true);
    QAction* together = addItem(zNast, QStringLiteral("zSyncBrowse"), QStringLiteral("Synchronized browsing"),
                                &frmmain::zSyncBrowse);
    together->setCheckable(true);
    together->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    QAction* times = addItem(zNast, QStringLiteral("zKeepTimes"), QStringLiteral("Keep file times"),
                             &frmmain::zKeepTimes);
    times->setCheckable(true);
    const bool keep = m_settings->raw().value(kKeepTimesKey, true).toBool();
    times->setChecked(keep);
    TransferService::Settings kept = transfers().settings();
    kept.keepTimes = keep;
    transfers().setSettings(kept);
    zRemote->addSeparator();
    addItem(zRemote, QStringLiteral("zRemSync"), QStringLiteral("Synchronize\u2026"), &frmmain::zRemSync)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y));

    // The toolbar's toggle is the menu item itself, so both show one state.
    Toolbar1->insertAction(Toolbar1->actions().value(Toolbar1->actions().size() - 2), on);
    on->setIcon(QIcon::fromTheme(QStringLiteral("view-split-left-right")));
    on->setToolTip(QStringLiteral("Compare folders"));
}

void CompareView::comparePanes()
{
    PaneCompareState* cmp = m_cmp;
    m_tab.local->ListView1->setItemDelegate(new MarkPainter(*cmp, false, m_tab.local->ListView1));
    // 100,000 names are freed beside the window, not on its thread.
    dropWhenChanged(m_tab.local->ListView1, cmp->watches, [cmp] {
        if (cmp->localFiles)
            cmp->release(std::exchange(cmp->localFiles, nullptr));
    });
    dropWhenChanged(m_tab.remote->ListView2, cmp->watches, [cmp] {
        if (cmp->remoteFiles)
            cmp->release(std::exchange(cmp->remoteFiles, nullptr));
    });
    m_tab.remote->ListView2->setItemDelegate(new MarkPainter(*cmp, true, m_tab.remote->ListView2));
}

void CompareView::zCompare()
{
    m_cmp->on = m_window.menuItem(QStringLiteral("zCompare"))->isChecked();
    if (!m_cmp->on) {
        clearMarks();
        return;
    }
    markPanes();
}

void CompareView::zHideSame()
{
    m_cmp->hideSame = m_window.menuItem(QStringLiteral("zHideSame"))->isChecked();
    if (m_cmp->on)
        markPanes();
}

void CompareView::zCompareSize()
{
    m_cmp->criteria = m_window.menuItem(QStringLiteral("zCompareSize"))->isChecked() ? compare::Criteria::SizeOnly
                                                                            : compare::Criteria::SizeAndTime;
    if (m_cmp->on)
        markPanes();
}

void CompareView::zCompareChecksum()
{
    m_cmp->byChecksum = m_window.menuItem(QStringLiteral("zCompareChecksum"))->isChecked();
    if (m_cmp->on)
        markPanes();
}

void CompareView::zKeepTimes()
{
    const bool on = m_window.menuItem(QStringLiteral("zKeepTimes"))->isChecked();
    TransferService::Settings kept = m_window.transfers().settings();
    kept.keepTimes = on;
    m_window.transfers().setSettings(kept);
    m_window.m_settings->raw().setValue(kKeepTimesKey, on);
    m_window.m_settings->sync();
}

void CompareView::zSyncBrowse()
{
    QAction* item = m_window.menuItem(QStringLiteral("zSyncBrowse"));
    m_cmp->syncBrowse = item->isChecked();
    if (m_cmp->syncBrowse && !state().connected()) {
        item->setChecked(false);
        m_cmp->syncBrowse = false;
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    m_cmp->localAt = m_tab.local->dir1Path;
    m_cmp->remoteAt = state().RemoteDir;
    if (m_cmp->syncBrowse)
        m_window.m_log.line(QStringLiteral(" > Browsing together: ") + m_tab.local->dir1Path + QStringLiteral(" and ") +
                   inet::readable(state().RemoteDir));
}

void CompareView::paneListed(bool remote)
{
    (remote ? m_tab.remote->Filter2 : m_tab.local->Filter1)->apply();
    m_window.filterFolders(remote);
    if (!m_cmp)
        return;
    if (m_cmp->syncBrowse && !m_cmp->following && !followOtherSide(remote)) {
        m_window.menuItem(QStringLiteral("zSyncBrowse"))->setChecked(false);
        m_cmp->syncBrowse = false;
    }
    if (!m_cmp->following) {
        m_cmp->localAt = m_tab.local->dir1Path;
        m_cmp->remoteAt = state().RemoteDir;
    }
    // The marks were of the folders shown before: off at once, and made
    // again for the folders shown now.
    if (m_cmp->on)
        clearMarks();
    if (m_cmp->on && !m_cmp->following)
        askCompare();
}

// After a listing: one comparison at the next turn of the event loop, so
// that the two panes listed one after the other (a refresh of both, the other
// side following) are compared once, with both listings, not once each.
void CompareView::askCompare()
{
    ++m_cmp->generation;  // a comparison under way is of no use now
    m_cmp->busy = true;
    m_cmp->wanted = true;
    if (std::exchange(m_cmp->asked, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_cmp->asked = false;
            // A remote listing runs the event loop while it waits: compare
            // when it has ended, with what it listed.
            if (m_cmp->wanted && m_cmp->on && m_cmp->listing == 0)
                markPanes();
        },
        Qt::QueuedConnection);
}

void CompareView::remoteListingBegins() { ++m_cmp->listing; }

void CompareView::remoteListingEnds()
{
    if (--m_cmp->listing == 0 && m_cmp->wanted && m_cmp->on)
        askCompare();
}

// One side moved: the other goes the same way (up so many levels, then down
// by the same names). False when it cannot, said plainly; the caller turns
// browsing together off.
bool CompareView::followOtherSide(bool remote)
{
    const QString fromLocal = m_cmp->localAt;
    const QString fromRemote = m_cmp->remoteAt;
    if (fromLocal.isEmpty() || fromRemote.isEmpty())
        return true;
    // The move, as levels up and names down.
    QStringList oldParts, newParts;
    if (remote) {
        oldParts = fromRemote.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        newParts = state().RemoteDir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        oldParts = fromLocal.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        newParts = m_tab.local->dir1Path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    if (oldParts == newParts)
        return true;
    qsizetype common = 0;
    while (common < oldParts.size() && common < newParts.size() && oldParts[common] == newParts[common])
        ++common;
    const qsizetype up = oldParts.size() - common;
    const QStringList down = newParts.mid(common);

    struct Following {
        bool& flag;
        explicit Following(bool& f) : flag(f) { flag = true; }
        ~Following() { flag = false; }
    } following(m_cmp->following);

    if (remote) {
        QString target = fromLocal;
        for (qsizetype i = 0; i < up; ++i) {
            target = localfs::parentFolder(target);
            if (target.isEmpty()) {
                Dialogs::instance().message(
                    QStringLiteral("Synchronized browsing is off: the local side has no folder above %1.").arg(fromLocal),
                    Dialogs::Icon::Warning);
                return false;
            }
        }
        for (const QString& name : down)
            target = localfs::withSlash(target) + inet::readable(name);
        if (!QFileInfo(target).isDir()) {
            const Dialogs::Answer make = Dialogs::instance().question(
                QStringLiteral("The folder %1 does not exist on the local side.\r\nMake it and go on browsing "
                               "together? (No turns synchronized browsing off.)")
                    .arg(target),
                Dialogs::Icon::Question);
            if (make != Dialogs::Answer::Yes || !QDir().mkpath(target)) {
                m_window.m_log.line(QStringLiteral(" > Synchronized browsing is off: no local folder ") + target);
                return false;
            }
        }
        if (!m_window.Dir1_Open(target, true))
            return false;
        return true;
    }

    QString target = fromRemote;
    for (qsizetype i = 0; i < up; ++i) {
        target = remoteParent(target);
        if (target.isEmpty()) {
            Dialogs::instance().message(
                QStringLiteral("Synchronized browsing is off: the server has no folder above %1.")
                    .arg(inet::readable(fromRemote)),
                Dialogs::Icon::Warning);
            return false;
        }
    }
    // The first name down in the server's own bytes when the shown listing has it.
    for (qsizetype i = 0; i < down.size(); ++i) {
        QString name = down[i];
        if (i == 0 && up == 0 && m_cmp->remoteDir == fromRemote)
            if (m_cmp->remote)
                for (const compare::RemoteEntry& e : *m_cmp->remote)
                    if (e.folder && e.name == name)
                        name = e.serverName;
        target += name + QLatin1Char('/');
    }
    const QString folder = target.size() > 1 ? target.chopped(1) : target;
    const remote::Result there =
        remote::request(QStringLiteral("opening ") + target, [&] { return FtpSetCurrentDirectoryA(state().hConnection, folder); });
    if (there.gone())
        return false;
    if (!there.done()) {
        const Dialogs::Answer make = Dialogs::instance().question(
            QStringLiteral("The folder %1 does not exist on the server.\r\nMake it and go on browsing together? "
                           "(No turns synchronized browsing off.)")
                .arg(inet::readable(target)),
            Dialogs::Icon::Question);
        if (make != Dialogs::Answer::Yes ||
            !remote::request(QStringLiteral("making ") + target,
                             [&] { return FtpCreateDirectoryA(state().hConnection, folder); })
                 .done()) {
            m_window.m_log.line(QStringLiteral(" > Synchronized browsing is off: no folder ") + inet::readable(target) +
                       QStringLiteral(" on the server"));
            return false;
        }
        m_window.m_log.line(QStringLiteral(" > Folder made: ") + inet::readable(target));
    }
    return m_window.openRemotePath(target);
}

// The folder marks of both sides taken off: every entry of the local
// folder list, and the children of the tree node last marked (which is not
// the shown folder's once the user has moved on).
void CompareView::clearFolderMarks()
{
    for (int i = 0; i < m_tab.local->Dir1->count(); ++i) {
        QListWidgetItem* item = m_tab.local->Dir1->item(i);
        if (!item->data(remotetree::CompareRole).isValid())
            continue;
        item->setBackground(QBrush());
        item->setData(remotetree::CompareRole, QVariant());
        item->setToolTip(QString());
    }
    if (QTreeWidgetItem* node = remotetree::find(m_tab.remote->TView1, std::exchange(m_cmp->markedNode, QString())))
        for (int i = 0; i < node->childCount(); ++i) {
            node->child(i)->setBackground(0, QBrush());
            node->child(i)->setData(0, remotetree::CompareRole, QVariant());
            node->child(i)->setToolTip(0, QString());
        }
}

void CompareView::clearMarks()
{
    ++m_cmp->generation;  // a comparison under way is of no use now
    m_cmp->busy = false;
    m_cmp->wanted = false;
    m_cmp->localMarks = {};
    m_cmp->remoteMarks = {};
    m_cmp->releaseGarbage();
    m_cmp->localFolders.clear();
    m_cmp->remoteFolders.clear();
    // The filters decide alone again what is hidden.
    if (std::exchange(m_cmp->hidden, false)) {
        m_tab.local->Filter1->apply();
        m_tab.remote->Filter2->apply();
    }
    clearFolderMarks();
    m_tab.local->ListView1->viewport()->update();
    m_tab.remote->ListView2->viewport()->update();
}

// Reads both panes here and compares them on a thread of their own; the
// marks are shown when it is done (compareDone). A newer listing or a
// toggle meanwhile makes the older comparison's result go unused.
void CompareView::markPanes()
{
    // Nothing to compare with: no marks rather than every file "only here".
    if (!state().connected() || m_cmp->remoteDir.isEmpty() || m_cmp->remoteDir != state().RemoteDir) {
        clearMarks();
        return;
    }
    // What the thread reads is shared with the panes, not copied here.
    struct Job {
        std::shared_ptr<const PaneCompareState::LocalFiles> localFiles;
        std::vector<compare::LocalEntry> folders;  // the local subfolders
        std::shared_ptr<const PaneCompareState::RemoteFiles> remoteFiles;
        std::shared_ptr<const std::vector<compare::RemoteEntry>> remote;
        compare::Criteria criteria = compare::Criteria::SizeAndTime;
        int offset = 0;
        bool byChecksum = false;
        QString remoteDir;  // the server's own, for its requests
        QString localFolder, remoteFolder;
        std::vector<std::shared_ptr<const void>> garbage;  // freed when the marks are on their way
    };
    auto job = std::make_shared<Job>();
    job->garbage = std::exchange(m_cmp->garbage, {});
    // The local side as the pane shows it: sizes and times kept by the refill.
    if (!m_cmp->localFiles)
        m_cmp->localFiles = std::make_shared<const PaneCompareState::LocalFiles>(readLocalFiles(m_tab.local->ListView1));
    if (!m_cmp->remoteFiles)
        m_cmp->remoteFiles = std::make_shared<const PaneCompareState::RemoteFiles>(readRemoteFiles(m_tab.remote->ListView2));
    job->localFiles = m_cmp->localFiles;
    job->remoteFiles = m_cmp->remoteFiles;
    for (const QListWidgetItem* item : subfolderItems(m_tab.local->Dir1, m_tab.local->dir1Path)) {
        compare::LocalEntry e;
        e.name = item->text();
        e.folder = true;
        job->folders.push_back(std::move(e));
    }
    job->remote = m_cmp->remote ? m_cmp->remote : std::make_shared<const std::vector<compare::RemoteEntry>>();
    job->criteria = m_cmp->criteria;
    job->offset = state().TimeOffsetMinutes;
    job->byChecksum = m_cmp->byChecksum;
    job->remoteDir = m_cmp->remoteDir;
    job->localFolder = m_tab.local->dir1Path;
    job->remoteFolder = inet::readable(m_cmp->remoteDir);

    const std::uint64_t generation = ++m_cmp->generation;
    m_cmp->busy = true;
    m_cmp->wanted = false;
    const QPointer<CompareView> self(this);
    // The state outlives the thread's work: its end waits for it.
    const std::atomic<std::uint64_t>* latest = &m_cmp->generation;
    // The job goes with the work, so whatever it holds is freed on the thread.
    m_cmp->pool.start([job = std::move(job), generation, latest, self] {
        const auto superseded = [&] { return latest->load(std::memory_order_relaxed) != generation; };
        if (superseded())
            return;
        auto done = std::make_shared<PaneCompareState::Done>();
        done->generation = generation;
        const std::vector<compare::LocalEntry>& files = job->localFiles->files;
        const compare::FolderComparison r =
            compare::compareFolders(files, job->folders, *job->remote, job->criteria, job->offset);
        if (superseded())
            return;
        // The files first, as the marks of the list's items are read by index.
        const std::vector<const void*>& localItems = job->localFiles->items;
        std::vector<ItemMarks::Entry> marks;
        marks.reserve(localItems.size());
        for (std::size_t i = 0; i < localItems.size(); ++i)
            marks.emplace_back(localItems[i], r.local[i]);
        done->localMarks = ItemMarks(std::move(marks));
        // Items read with the listing know their entry; others (read from
        // the list since) are found by their shown name.
        const PaneCompareState::RemoteFiles& remoteFiles = *job->remoteFiles;
        const bool byEntry = remoteFiles.listing == job->remote && remoteFiles.entries.size() == remoteFiles.items.size();
        marks.clear();
        marks.reserve(remoteFiles.items.size());
        for (std::size_t i = 0; i < remoteFiles.items.size(); ++i) {
            const auto& [item, name] = remoteFiles.items[i];
            marks.emplace_back(item, byEntry ? r.remote[std::size_t(remoteFiles.entries[i])] : r.remoteMark(name));
        }
        done->remoteMarks = ItemMarks(std::move(marks));
        for (std::size_t i = 0; i < job->folders.size(); ++i)
            done->localFolders.insert(job->folders[i].name, r.local[files.size() + i]);
        const std::vector<compare::RemoteEntry>& remote = *job->remote;
        if (job->byChecksum) {
            // The pairs of the same size, each with its item on both sides.
            QHash<qsizetype, const void*> remoteItems;
            for (std::size_t i = 0; i < remoteFiles.items.size(); ++i) {
                const qsizetype at = byEntry ? remoteFiles.entries[i] : r.remoteIndex.find(remoteFiles.items[i].second);
                if (at >= 0 && compare::sizesAgree(r.remote[std::size_t(at)]))
                    remoteItems.insert(at, remoteFiles.items[i].first);
            }
            const QString localBase = localfs::withSlash(job->localFolder);
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (!compare::sizesAgree(r.local[i]))
                    continue;
                const qsizetype at = r.remoteIndex.find(files[i].name);
                if (at < 0 || !remoteItems.contains(at))
                    continue;
                done->sameSize.push_back({localBase + files[i].name,
                                          job->remoteDir + remote[std::size_t(at)].serverName, localItems[i],
                                          remoteItems.value(at), r.local[i]});
            }
        }
        for (std::size_t i = 0; i < remote.size(); ++i)
            if (remote[i].folder)
                done->remoteFolders.insert(remote[i].name, r.remote[i]);
        done->same = r.same;
        done->localOnly = r.localOnly;
        done->remoteOnly = r.remoteOnly;
        done->differ = r.differ;
        done->hidden = r.hidden;
        done->localFolder = job->localFolder;
        done->remoteFolder = job->remoteFolder;
        if (superseded())
            return;
        QMetaObject::invokeMethod(
            self.data(), [self, done] {
                if (self)
                    self->compareDone(*done);
            },
            Qt::QueuedConnection);
        job->garbage.clear();
    });
}

void CompareView::compareDone(PaneCompareState::Done& done)
{
    if (done.generation != m_cmp->generation || !m_cmp->on)
        return;
    m_cmp->busy = !done.sameSize.empty();
    int same = done.same, differ = done.differ;
    const int localOnly = done.localOnly, remoteOnly = done.remoteOnly;
    m_cmp->localMarks = std::move(done.localMarks);
    m_cmp->remoteMarks = std::move(done.remoteMarks);
    m_cmp->localFolders = std::move(done.localFolders);
    m_cmp->remoteFolders = std::move(done.remoteFolders);
    // Rows are hidden or shown only while hiding is or was on: each costs
    // the view a little.
    const bool hide = m_cmp->hideSame;
    if (hide || m_cmp->hidden) {
        m_tab.local->Filter1->apply();  // each asks the marks through its alsoHidden
        m_tab.remote->Filter2->apply();
    }
    m_cmp->hidden = hide;
    m_tab.local->ListView1->viewport()->update();
    m_tab.remote->ListView2->viewport()->update();
    // Folders only on one side, where each side shows its folders; none of
    // the folders shown before.
    clearFolderMarks();
    for (QListWidgetItem* item : subfolderItems(m_tab.local->Dir1, m_tab.local->dir1Path)) {
        const Mark m = m_cmp->localFolders.value(item->text(), Mark::None);
        item->setBackground(markBrush(m, false));
        item->setData(remotetree::CompareRole, int(m));
        item->setToolTip(compare::markText(m));
    }
    if (QTreeWidgetItem* node = remotetree::find(m_tab.remote->TView1, m_cmp->remoteDir)) {
        m_cmp->markedNode = m_cmp->remoteDir;
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            const Mark m = m_cmp->remoteFolders.value(child->text(0), Mark::None);
            child->setBackground(0, markBrush(m, true));
            child->setData(0, remotetree::CompareRole, int(m));
            child->setToolTip(0, compare::markText(m));
        }
    }
    // Compare by checksum: the server asked about each pair of the same
    // size, the marks shown as they are decided. The local file is hashed
    // on a thread of its own while the server reads its copy.
    int byContent = 0, unknown = 0;
    if (!done.sameSize.empty()) {
        const std::uint64_t generation = done.generation;
        const bool byCommand = m_window.transfers().settings().verifyByCommand;
        for (const PaneCompareState::Done::SameSize& pair : done.sameSize) {
            const std::optional<bool> alike =
                compare::sameContent(state().hConnection, pair.localFile, pair.remotePath, byCommand);
            // A listing or a toggle meanwhile (the wait lets events through)
            // made these marks old: the newer comparison says what is shown.
            if (generation != m_cmp->generation || !m_cmp->on)
                return;
            if (!alike) {
                ++unknown;
                continue;
            }
            ++byContent;
            const Mark m = *alike ? Mark::SameContent : Mark::ContentDiffers;
            if (*alike && pair.mark != Mark::Same) {
                ++same;
                --differ;
            } else if (!*alike && pair.mark == Mark::Same) {
                --same;
                ++differ;
            }
            m_cmp->localMarks.change(pair.localItem, m);
            m_cmp->remoteMarks.change(pair.remoteItem, m);
            m_tab.local->ListView1->viewport()->update();
            m_tab.remote->ListView2->viewport()->update();
        }
        m_cmp->busy = false;
        if (hide) {
            m_tab.local->Filter1->apply();
            m_tab.remote->Filter2->apply();
        }
    }
    // The two folders by name: browsed apart, they need not be alike.
    QString line = QStringLiteral(" > Compared %1 with %2: %3 same, %4 only here, %5 only on the server, %6 different")
                       .arg(done.localFolder, done.remoteFolder)
                       .arg(same)
                       .arg(localOnly)
                       .arg(remoteOnly)
                       .arg(differ);
    if (byContent > 0 || unknown > 0) {
        line += QStringLiteral("; %1 decided by checksum").arg(byContent);
        if (unknown > 0)
            line += QStringLiteral(", %1 without a checksum from the server").arg(unknown);
    }
    if (done.hidden > 0)
        line += QStringLiteral("; %1 left out.").arg(hiddenNamesText(done.hidden));
    else
        line += QLatin1Char('.');
    m_window.m_log.line(line);
}

compare::Mark CompareView::compareMark(const QTreeWidgetItem* item) const
{
    if (!item)
        return Mark::None;
    const auto& marks = item->treeWidget() == m_tab.local->ListView1 ? m_cmp->localMarks : m_cmp->remoteMarks;
    return marks.value(item);
}

// ---------------------------------------------------------------------------
// Server > Synchronize...

void CompareView::zRemSync()
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    const QString localTop = state().LocalDir;
    const QString remoteTop = state().RemoteDir;
    compare::SyncOptions options;
    options.offsetMinutes = state().TimeOffsetMinutes;
    // "Leave out hidden files" is the "Hidden files" filter set: the
    // choice shows the set, and changes it.
    const filters::FilterSet* hiddenSet = m_window.m_filterSets.find(filters::FilterSets::hiddenFilesName());
    options.leaveOutHidden = hiddenSet ? hiddenSet->on : m_window.m_settings->raw().value(kSyncLeaveOutHiddenKey, false).toBool();
    if (!SyncQuestions::instance().options(options, localfs::folderPath(localTop), inet::readable(remoteTop)))
        return;
    if (hiddenSet && hiddenSet->on != options.leaveOutHidden) {
        filters::FilterSets changed = m_window.m_filterSets;
        changed.find(filters::FilterSets::hiddenFilesName())->on = options.leaveOutHidden;
        m_window.setFilterSets(changed);
    }
    options.offsetMinutes = state().TimeOffsetMinutes;
    // The other sets that are on, when transfers obey them; hidden names
    // are left out (and counted) by the choice above.
    if (std::shared_ptr<const filters::FilterSets> obeyed = filters::transferFilters()) {
        auto sets = std::make_shared<filters::FilterSets>(*obeyed);
        if (filters::FilterSet* hidden = sets->find(filters::FilterSets::hiddenFilesName()))
            hidden->on = false;
        if (sets->anyOn(filters::Side::Both))
            options.leaveOut = [sets](const QString& name, bool folder, std::uint64_t size, const QDateTime& time,
                                      bool local) {
                return sets->leavesOut(filters::Entry{name, folder, size, time},
                                       local ? filters::Side::Local : filters::Side::Remote);
            };
    }
    options.localIgnoresCase = compare::localIgnoresCase(localTop);
    m_window.m_log.line(QStringLiteral(" > Comparing ") + localTop + QStringLiteral(" with ") + inet::readable(remoteTop) +
               QStringLiteral("..."));

    compare::SyncListings listings;
    QString why;
    bool gone = false;
    const auto listRemote = [&](const QString& folder, std::vector<compare::RemoteEntry>& out) {
        out.clear();
        WIN32_FIND_DATA fd;
        HINTERNET hFind = 0;
        const remote::Result r = remote::request(QStringLiteral("the listing of ") + folder, [&] {
            out.clear();
            hFind = FtpFindFirstFileA(state().hConnection, folder + QStringLiteral("*.*"), fd,
                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
            return hFind != 0 || inet::lastFailure(state().hConnection).cause == inet::Cause::NoMoreFiles;
        });
        if (!r.done()) {
            gone = r.gone();
            why = QStringLiteral("Can't list folder \"%1\".\r\n%2").arg(inet::readable(folder), remote::reasonText(r.failure));
            return false;
        }
        if (hFind) {
            do
                out.push_back(compare::remoteEntry(fd));
            while (InternetFindNextFileA(hFind, fd));
            InternetCloseHandle(hFind);
        }
        return true;
    };
    if (!compare::gatherListings(localTop, remoteTop, options, listRemote, listings, &why)) {
        if (!gone) {
            m_window.m_log.line(QStringLiteral(" > Synchronize stopped: ") + QString(why).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
            Dialogs::instance().message(why, Dialogs::Icon::Warning);
        }
        return;
    }
    if (options.byChecksum)
        listings.sameContent =
            compare::contentChecker(state().hConnection, localTop, remoteTop, m_window.transfers().settings().verifyByCommand);
    compare::SyncPlan plan = compare::planSync(listings, options);
    if (plan.actions.empty()) {
        QStringList leftOut;
        if (plan.hiddenLeftOut > 0)
            leftOut << QStringLiteral("%1 left out").arg(hiddenNamesText(plan.hiddenLeftOut));
        if (!plan.filtered.empty())
            leftOut << QStringLiteral("%1 left out by a filter").arg(filters::entriesText(plan.filtered.size()));
        m_window.m_log.line(!leftOut.isEmpty()
                       ? QStringLiteral(" > Nothing to synchronize (%1).").arg(leftOut.join(QStringLiteral(", ")))
                       : QStringLiteral(" > Nothing to synchronize."));
        Dialogs::instance().message(QStringLiteral("Nothing to synchronize: the folders are alike as chosen."),
                                    Dialogs::Icon::Information);
        return;
    }
    if (!SyncQuestions::instance().preview(plan, options))
        return;
    const compare::SyncTotals t = compare::totals(plan);
    m_window.m_log.line(QStringLiteral(" > Synchronizing: ") + syncTotalsText(t));

    // Deletions and new folders now, on this connection; the files through
    // the queue, each chosen in the preview and not asked about again.
    using Kind = compare::SyncAction::Kind;
    const auto remotePath = [&](const QString& rel) { return remoteTop + rel; };
    const auto localPath = [&](const QString& rel) { return localTop + rel; };
    const auto failedStep = [&](const QString& what, const remote::Result& r) {
        if (r.gone())
            return;
        m_window.m_log.line(QStringLiteral(" > ") + what + QStringLiteral(" failed. ") + remote::reasonLine(r.failure).mid(3));
    };
    // Remote names of the plan are readable; the listings give their bytes.
    QHash<QString, QString> serverPaths;
    for (auto it = listings.remote.cbegin(); it != listings.remote.cend(); ++it)
        for (const compare::RemoteEntry& e : *it)
            serverPaths.insert(it.key().isEmpty() ? e.name : it.key() + QLatin1Char('/') + e.name,
                               e.serverName);
    const auto wireRel = [&](const QString& rel) {
        QString out, sofar;
        for (const QString& part : rel.split(QLatin1Char('/'))) {
            sofar = sofar.isEmpty() ? part : sofar + QLatin1Char('/') + part;
            out += (out.isEmpty() ? QString() : QStringLiteral("/")) + serverPaths.value(sofar, part);
        }
        return out;
    };
    // Each deletion and replacement is checked right before it is made
    // against what the preview listed: on the server against a fresh
    // listing of its folder (one per folder), here against the disk. What
    // changed since is left alone and named.
    QHash<QString, std::vector<compare::RemoteEntry>> fresh;
    const auto freshListing = [&](const QString& folderRel) -> const std::vector<compare::RemoteEntry>* {
        if (const auto it = fresh.constFind(folderRel); it != fresh.cend())
            return &*it;
        std::vector<compare::RemoteEntry> v;
        if (!listRemote(folderRel.isEmpty() ? remoteTop : remotePath(wireRel(folderRel)) + QLatin1Char('/'), v)) {
            if (!gone)
                m_window.m_log.line(QStringLiteral(" > ") + QString(why).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
            return nullptr;
        }
        return &*fresh.insert(folderRel, std::move(v));
    };
    QStringList leftAlone;
    const auto leaveAlone = [&](const QString& rel, compare::Drift drift, const QString& err = {}) {
        const QString reason = compare::driftText(drift) + (err.isEmpty() ? QString() : QStringLiteral(": ") + err);
        leftAlone << QStringLiteral("%1 (%2)").arg(rel, reason);
        m_window.m_log.line(QStringLiteral(" > Left alone, changed since the preview: ") + rel + QStringLiteral(" (") + reason +
                   QLatin1Char(')'));
    };
    // The server's entry at `rel` against the plan; false when the step
    // is not to be made (left alone, or the listing failed).
    const auto remoteAsListed = [&](const QString& rel) {
        const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
        const QString folderRel = slash < 0 ? QString() : rel.left(slash);
        if (!listings.remote.contains(folderRel))
            return true;  // a folder this run made: nothing there to change
        const std::vector<compare::RemoteEntry>* now = freshListing(folderRel);
        if (!now)
            return false;
        const compare::Drift drift = compare::checkRemote(*now, rel.mid(slash + 1), compare::plannedRemote(listings, rel));
        if (drift != compare::Drift::None)
            leaveAlone(rel, drift);
        return drift == compare::Drift::None;
    };
    // A local deletion's outcome in the log: done, failed, or left alone.
    const auto localDeleted = [&](const QString& rel, compare::Drift drift, const QString& err, const QString& done,
                                  const QString& failed) {
        if (drift == compare::Drift::None)
            m_window.m_log.line(done + localPath(rel));
        else if (drift == compare::Drift::Failed)
            m_window.m_log.line(failed + localPath(rel) + QStringLiteral(" failed: ") + err);
        else
            leaveAlone(rel, drift);
    };
    const auto localAsListed = [&](const QString& rel, const compare::LocalEntry* planned) {
        QString err;
        const compare::Drift drift = compare::checkLocal(localTop, rel, planned, &err);
        if (drift != compare::Drift::None)
            leaveAlone(rel, drift, drift == compare::Drift::Failed ? err : QString());
        return drift == compare::Drift::None;
    };
    bool stopped = false;
    std::vector<QueuedFile> files;
    for (const compare::SyncAction& a : plan.actions) {
        if (!a.ticked || stopped)
            continue;
        if (!state().connected())
            return;
        const QString remoteAt = remotePath(wireRel(a.path));
        const QString localAt = localPath(a.path);
        switch (a.kind) {
        case Kind::MakeFolder:
            if (options.upload) {
                const remote::Result r = remote::request(QStringLiteral("making ") + remoteAt, [&] {
                    return FtpCreateDirectoryA(state().hConnection, remoteAt);
                });
                if (!r.done()) {
                    failedStep(QStringLiteral("Making ") + inet::readable(remoteAt), r);
                    stopped = true;
                }
            } else if (!QDir().mkpath(localAt)) {
                m_window.m_log.line(QStringLiteral(" > Making ") + localAt + QStringLiteral(" failed."));
                stopped = true;
            }
            break;
        case Kind::Delete:
            if (options.upload) {
                if (!remoteAsListed(a.path))
                    break;
                const remote::Result r = remote::request(QStringLiteral("deleting ") + remoteAt, [&] {
                    return FtpDeleteFileA(state().hConnection, remoteAt);
                });
                r.done() ? m_window.m_log.line(QStringLiteral(" > Deleted: ") + inet::readable(remoteAt))
                         : failedStep(QStringLiteral("Deleting ") + inet::readable(remoteAt), r);
            } else if (const compare::LocalEntry* planned = compare::plannedLocal(listings, a.path)) {
                QString err;
                localDeleted(a.path, compare::deleteLocalFile(localTop, a.path, *planned, &err), err,
                             QStringLiteral(" > Deleted: "), QStringLiteral(" > Deleting "));
            }
            break;
        case Kind::DeleteFolder:
            if (options.upload) {
                if (!remoteAsListed(a.path))
                    break;
                // The folder as it is now, entry by entry, against the
                // preview's listings of it: anything new or changed keeps
                // the whole folder.
                transfer::RemoteWalk walk(state().hConnection, transfer::kWalkDepth, transfer::WalkLimits{});
                bool ok = walk.run(remoteAt);
                if (!ok) {
                    m_window.m_log.line(QStringLiteral(" > Deleting ") + inet::readable(remoteAt) + QStringLiteral(" failed. ") +
                               remote::reasonLine(inet::lastFailure(state().hConnection)).mid(3));
                    break;
                }
                if (const compare::Drift drift = compare::checkRemoteTree(walk.result(), a.path, listings);
                    drift != compare::Drift::None) {
                    leaveAlone(a.path, drift);
                    break;
                }
                for (const remote::RemovalStep& s : remote::removalOrder(remoteAt, walk.result())) {
                    const remote::Result r = remote::request(QStringLiteral("deleting ") + s.path, [&] {
                        return s.folder ? FtpRemoveDirectoryA(state().hConnection, s.path)
                                        : FtpDeleteFileA(state().hConnection, s.path);
                    });
                    if (!r.done()) {
                        failedStep(QStringLiteral("Deleting ") + inet::readable(s.path), r);
                        ok = false;
                        break;
                    }
                }
                if (ok)
                    m_window.m_log.line(QStringLiteral(" > Deleted folder: ") + inet::readable(remoteAt));
            } else {
                // Entry by entry, through handles that never follow a link.
                QString err;
                localDeleted(a.path, compare::deleteLocalFolder(localTop, a.path, listings, &err), err,
                             QStringLiteral(" > Deleted folder: "), QStringLiteral(" > Deleting folder "));
            }
            break;
        case Kind::Copy:
        case Kind::Replace: {
            const bool replace = a.kind == Kind::Replace;
            if (options.upload ? !remoteAsListed(a.path)
                               : !localAsListed(a.path, replace ? compare::plannedLocal(listings, a.path) : nullptr))
                break;
            QueuedFile f;
            f.upload = options.upload;
            f.name = QFileInfo(localAt).fileName();
            f.local = localAt;
            f.remote = remoteAt;
            f.size = std::int64_t(a.bytes);
            f.type = std::uint32_t(state().TransferType);
            f.approved = true;
            if (!options.upload) {
                f.time = a.sourceTime;
                const compare::LocalEntry* planned = replace ? compare::plannedLocal(listings, a.path) : nullptr;
                f.preview = planned ? QueuedFile::PreviewTarget{true, planned->size, planned->time}
                                    : QueuedFile::PreviewTarget{};
            } else if (replace) {
                // A copy's target on the server is not asked again: a round
                // trip for every new file.
                if (const compare::RemoteEntry* planned = compare::plannedRemote(listings, a.path))
                    f.preview = QueuedFile::PreviewTarget{true, planned->size, {}};
            }
            files.push_back(std::move(f));
            break;
        }
        }
    }
    if (!state().connected())
        return;
    if (stopped) {
        Dialogs::instance().message(QStringLiteral("Synchronize stopped: a folder could not be made; see the log."),
                                    Dialogs::Icon::Warning);
        return;
    }
    const auto tellLeftAlone = [&] {
        if (leftAlone.isEmpty())
            return;
        QString text = leftAlone.size() == 1
                           ? QStringLiteral("Synchronize left 1 item alone: it changed after the preview.")
                           : QStringLiteral("Synchronize left %1 items alone: they changed after the preview.")
                                 .arg(leftAlone.size());
        text += QStringLiteral("\r\n") + leftAlone.mid(0, 10).join(QStringLiteral("\r\n"));
        if (leftAlone.size() > 10)
            text += QStringLiteral("\r\nand %1 more").arg(leftAlone.size() - 10);
        Dialogs::instance().message(text, Dialogs::Icon::Warning);
    };
    if (files.empty()) {
        // Nothing for the queue: the panes show what the deletions left.
        m_window.LocalList();
        m_window.zRemRef();
        tellLeftAlone();
        return;
    }
    m_window.transfers().add(std::move(files));
    tellLeftAlone();
}

// ---------------------------------------------------------------------------
// The view's state, and the window's commands: each acts on the current
// tab's view.

CompareView::CompareView(frmmain& window, SessionTab& tab)
    : QObject(&tab), m_window(window), m_tab(tab), m_cmp(&tab.session().compare())
{
}

ConnectionState& CompareView::state() { return m_tab.session().state(); }

void frmmain::zCompare() { m_tab->compare->zCompare(); }
void frmmain::zHideSame() { m_tab->compare->zHideSame(); }
void frmmain::zCompareSize() { m_tab->compare->zCompareSize(); }
void frmmain::zCompareChecksum() { m_tab->compare->zCompareChecksum(); }
void frmmain::zSyncBrowse() { m_tab->compare->zSyncBrowse(); }
void frmmain::zKeepTimes() { m_tab->compare->zKeepTimes(); }
void frmmain::zRemSync() { m_tab->compare->zRemSync(); }
PaneCompareState& frmmain::compareState() { return m_tab->compare->compareState(); }
compare::Mark frmmain::compareMark(const QTreeWidgetItem* item) const { return m_tab->compare->compareMark(item); }
void frmmain::paneListed(bool remote) { m_tab->compare->paneListed(remote); }
