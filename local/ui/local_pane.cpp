// The local pane: drives, folders and the file list.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <limits>
#include <vector>

#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "app/session.h"
#include "local/ui/localfolderpane.h"
#include "transfer/panecompare.h"
#include "app/ui/imagelists.h"
#include "app/ui/labeledit.h"
#include "app/ui/pathbar.h"
#include "app/windowsettings.h"
#include "app/numberpattern.h"
#include "connection/state.h"
#include "local/localfs.h"
#include "platform/dialogs.h"
#include "remote/filetypes.h"
#include "remote/ui/remotetree.h"

namespace {

// Dir1 rows: the folder's full path, and its depth for the indent.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int kIndent = 12;

// Indents each folder of Dir1 by its depth below the root, as a folder list
// shows the path down to the current folder and its subfolders below it.
class FolderIndent : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        o.rect.setLeft(o.rect.left() + index.data(LevelRole).toInt() * kIndent);
        QStyledItemDelegate::paint(painter, o, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += index.data(LevelRole).toInt() * kIndent;
        return s;
    }
};

// Whether `path` is `root` or lies below it.
bool within(const QString& path, const QString& root)
{
    return path == root || root == QLatin1String("/") ||
           path.startsWith(root + QLatin1Char('/'));
}

}  // namespace

LocalFolderPane::LocalFolderPane(frmmain& window, SessionTab& tab) : m_window(window), m_tab(tab) {}

ConnectionState& LocalFolderPane::state() { return m_tab.session().state(); }

ActivityLog& LocalFolderPane::log() { return m_window.log(); }

bool LocalFolderPane::openLocalPath(const QString& typed)
{
    QString path = typed.trimmed();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path))
        path = localfs::withSlash(dir1Path) + path;
    path = QDir::cleanPath(path);
    if (!localfs::canList(path)) {
        LocalBar->showPath(LocalBar->shown());
        Dialogs::instance().message(
            QStringLiteral("The folder \"%1\" does not exist or can't be opened.").arg(typed),
            Dialogs::Icon::Warning);
        return false;
    }
    Dir1_Open(path, true);
    return true;
}

void LocalFolderPane::localUp()
{
    const QString parent = localfs::parentFolder(dir1Path);
    if (!parent.isEmpty())
        Dir1_Open(parent, true);
}

void LocalFolderPane::LocalList()
{
    // An edit open on an item that is about to go ends as if cancelled.
    labeledit::cancel(ListView1);

    // A folder removed or closed to us since it was opened: step up to the
    // nearest one that can still be listed.
    if (dir1Path.isEmpty() || !localfs::canList(dir1Path)) {
        dir1Path = localfs::nearestListable(dir1Path.isEmpty() ? QStringLiteral("/") : dir1Path);
    }
    // File1 follows the folder list (Dir1_Change), so one read of the folder
    // serves both.
    const localfs::Listing listing = localfs::list(dir1Path);
    Drive1_Refresh();
    Dir1_Refresh(listing.folders);
    File1_Refresh(listing.files);

    ListView1->setUpdatesEnabled(false);
    ListView1->clear();

    QString& localDir = state().LocalDir;
    localDir = localfs::withSlash(dir1Path);
    LocalBar->showPath(dir1Path);
    m_window.windowSettings().setLastLocalFolder(dir1Path);

    // Items are built whole and added in one go, then sorted once.
    const ImageList& pictures = images::imageList1();
    const localfs::FactsReader reader(dir1Path);
    localfs::DateTimeText dateTime;
    const int count = File1->count();
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    const int keyColumn = sort.column();
    std::vector<std::pair<std::int64_t, QTreeWidgetItem*>> keyed;
    keyed.reserve(count);
    // While the panes are compared, the files as the comparison reads them,
    // so that it need not read the items back.
    PaneCompareState& cmp = m_tab.session().compare();
    const bool comparing = cmp.on;
    PaneCompareState::LocalFiles compared;
    if (comparing) {
        compared.files.reserve(std::size_t(count));
        compared.items.reserve(std::size_t(count));
    }
    for (int i = 0; i < count; ++i) {
        const QString name = File1->item(i)->text();
        auto* item = new FileListItem;
        item->setText(0, name);
        item->setIcon(0, pictures.icon(FileTypeIcon(name)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // A file that cannot be read now (gone meanwhile, access denied) is
        // listed with empty size and date.
        const localfs::FileFacts f = reader.facts(name);
        if (f.known) {
            item->setText(1, numfmt::localSizeText(f.bytes));
            item->setToolTip(1, numfmt::exactBytesText(f.bytes));
            item->setSortKey(1, f.bytes);
            item->setText(2, dateTime(f));
            item->setSortKey(2, f.msecs);
            item->setText(3, QLatin1Char(' ') + QString::number(f.bytes));
        }
        if (comparing) {
            compare::LocalEntry e;
            e.name = name;
            if (f.known) {
                e.size = std::uint64_t(std::max<std::int64_t>(0, f.bytes));
                e.time = QDateTime::fromMSecsSinceEpoch(f.msecs, Qt::UTC);
            }
            compared.files.push_back(std::move(e));
            compared.items.push_back(item);
        }
        // Unknown sizes and dates sort first.
        std::int64_t key = std::numeric_limits<std::int64_t>::min();
        if (f.known)
            key = keyColumn == 1 ? f.bytes : f.msecs;
        keyed.emplace_back(key, item);
    }
    // The items go in already in the order the sorter will want, so its own
    // sort of a large folder has little left to do: File1's order is the name
    // order, and equal sizes or dates stay in it.
    if (keyColumn == 1 || keyColumn == 2)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (sort.order() == Qt::DescendingOrder)
        std::reverse(keyed.begin(), keyed.end());
    for (const auto& k : keyed)
        items.append(k.second);
    ListView1->addTopLevelItems(items);
    sort.apply();
    fitColumns(ListView1);

    // No item is selected or current after a refill.
    ListView1->clearSelection();
    ListView1->setCurrentItem(nullptr);
    ListView1->setUpdatesEnabled(true);
    if (comparing)  // after the list's own changes, which drop what was kept
        cmp.localFiles = std::make_shared<const PaneCompareState::LocalFiles>(std::move(compared));
    m_window.paneListed(false);
}

void LocalFolderPane::Drive1_Refresh()
{
    QStringList roots{QStringLiteral("/")};
    const QString home = localfs::folderPath(QDir::homePath());
    if (!roots.contains(home))
        roots << home;
    QStringList volumes;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady())
            continue;
        const QString root = localfs::folderPath(v.rootPath());
        if (!roots.contains(root) && !volumes.contains(root) && QFileInfo(root).isDir())
            volumes << root;
    }
    localfs::sortNames(volumes);
    roots << volumes;

    // The drive of the current folder: the deepest root it lies within.
    int current = 0;
    for (int i = 0; i < roots.size(); ++i)
        if (within(dir1Path, roots[i]) && roots[i].size() >= roots[current].size())
            current = i;

    const QSignalBlocker quiet(Drive1);
    Drive1->clear();
    for (const QString& r : roots)
        Drive1->addItem(images::imageList1().icon(pic::Folder), r, r);
    Drive1->setCurrentIndex(current);
}

void LocalFolderPane::Dir1_Refresh() { Dir1_Refresh(localfs::list(dir1Path).folders); }

void LocalFolderPane::Dir1_Refresh(const QStringList& subfolders)
{
    if (!dynamic_cast<FolderIndent*>(Dir1->itemDelegate())) {  // once per window
        Dir1->setItemDelegate(new FolderIndent(Dir1));
        Dir1->setIconSize(QSize(16, 16));
        Dir1->setUniformItemSizes(true);
    }

    const ImageList& pictures = images::imageList1();
    Dir1->clear();

    // The path from the root down to the current folder...
    QStringList chain;
    for (QString f = dir1Path; !f.isEmpty(); f = localfs::parentFolder(f))
        chain.prepend(f);
    int level = 0;
    QListWidgetItem* current = nullptr;
    for (const QString& f : chain) {
        auto* item = new QListWidgetItem(pictures.icon(pic::FolderOpen), localfs::folderName(f), Dir1);
        item->setData(PathRole, f);
        item->setData(LevelRole, level++);
        current = item;
    }
    // ...and its subfolders below it.
    const QString base = localfs::withSlash(dir1Path);
    for (const QString& name : subfolders) {
        auto* item = new QListWidgetItem(pictures.icon(pic::Folder), name, Dir1);
        item->setData(PathRole, base + name);
        item->setData(LevelRole, level);
    }
    if (current)
        Dir1->setCurrentItem(current);
}

void LocalFolderPane::File1_Refresh(const QStringList& files)
{
    File1->clear();
    File1->addItems(files);
}

void LocalFolderPane::Drive1_Change()
{
    // A drive that cannot be opened leaves the folder and file lists where
    // they are, without a message; the drive list shows the choice.
    const QString root = Drive1->currentData().toString();
    if (!root.isEmpty())
        Dir1_Open(root, false);
}

void LocalFolderPane::Dir1_SetPath(const QString& path)
{
    // A path set by code lands on that folder or, when it cannot be listed,
    // on the nearest folder above it that can.
    const QString folder = localfs::folderPath(path);
    if (!Dir1_Open(folder, false))
        Dir1_Open(localfs::nearestListable(folder), false);
}

bool LocalFolderPane::Dir1_Open(const QString& path, bool report)
{
    const QString folder = localfs::folderPath(path);
    QString why;
    if (!localfs::canList(folder, &why)) {
        if (report)
            Dialogs::instance().message(
                QStringLiteral("The folder \"%1\" can't be opened: %2").arg(folder, why),
                Dialogs::Icon::Warning);
        return false;
    }
    if (folder == dir1Path) {  // no change: the folder list is only re-read
        Dir1_Refresh();
        return true;
    }
    dir1Path = folder;
    Dir1_Change();  // its refill re-reads the folder list
    return true;
}

void LocalFolderPane::Dir1_DblClick(QListWidgetItem* item)
{
    if (item)
        Dir1_Open(item->data(PathRole).toString(), true);
}

void LocalFolderPane::Dir1_Change()
{
    // File1 follows the folder list: LocalList re-reads both from the folder.
    LocalList();
}

void frmmain::Dir1_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zLokDF();
}

void frmmain::ListView1_ColumnClick(int column) { m_tab->local->sort.headerClicked(column); }

void frmmain::ListView1_MouseDown(int button, const QPoint& pos)
{
    m_dragList = (button & Qt::LeftButton) ? ListView1 : nullptr;
    m_dragFrom = pos;
    if (button & Qt::RightButton)
        zLocal->popup(pos);
}

void frmmain::ListView1_MouseMove(int buttons, const QPoint& pos)
{
    QTreeWidget* list = m_dragList;
    if (!(buttons & Qt::LeftButton) || !list)
        return;
    if ((pos - m_dragFrom).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragList = nullptr;
    // Only an item that was selected under the pointer is dragged.
    QTreeWidgetItem* item = list->itemAt(list->viewport()->mapFromGlobal(m_dragFrom));
    if (item && item->isSelected())
        startFileDrag(list, item);
}

void frmmain::startFileDrag(QTreeWidget* list, QTreeWidgetItem* item)
{
    // The drag picture: the item's small icon and its name.
    const QFontMetrics fm(list->font());
    const QString name = item->text(0);
    const QSize iconSize(16, 16);
    const QSize size(iconSize.width() + 4 + fm.horizontalAdvance(name) + 2,
                     std::max(iconSize.height(), fm.height()));
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setOpacity(0.75);
        item->icon(0).paint(&p, QRect(QPoint(0, (size.height() - 16) / 2), iconSize));
        p.setPen(list->palette().color(QPalette::Text));
        p.drawText(QRect(iconSize.width() + 4, 0, size.width(), size.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    auto* drag = new QDrag(list);
    drag->setPixmap(picture);
    drag->setHotSpot(QPoint(8, size.height() / 2));
    // The selected files, as the list's model gives them.
    QModelIndexList indexes;
    for (QTreeWidgetItem* selected : list->selectedItems())
        indexes << list->indexFromItem(selected, 0);
    QMimeData* data = list->model()->mimeData(indexes);
    drag->setMimeData(data ? data : new QMimeData);
    drag->exec(Qt::CopyAction);
}

QMimeData* frmmain::dragData(const QTreeWidget* list, const QList<QTreeWidgetItem*>& items) const
{
    // In list order, whatever order the selection was made in.
    QList<QTreeWidgetItem*> ordered = items;
    std::sort(ordered.begin(), ordered.end(), [list](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return list->indexOfTopLevelItem(a) < list->indexOfTopLevelItem(b);
    });
    if (list == ListView1) {
        QStringList paths;
        for (const QTreeWidgetItem* item : ordered)
            paths << state().LocalDir + item->text(0);
        return paths.isEmpty() ? nullptr : dragdata::fromLocal(paths);
    }
    dragdata::RemoteFiles files;
    files.folder = state().RemoteDir;
    for (const QTreeWidgetItem* item : ordered) {
        // A device or FIFO shows its kind in the list; reading it may never end.
        if (remotetree::specialKind(item))
            continue;
        const QVariant listed = item->data(0, remotetree::ListedTimeRole);
        files.files << dragdata::RemoteFile{remotetree::serverName(item), item->text(3).trimmed().toLongLong(), false,
                                            listed.isValid() ? listed.toLongLong() : -1};
    }
    return files.files.isEmpty() ? nullptr : dragdata::fromRemote(files);
}
