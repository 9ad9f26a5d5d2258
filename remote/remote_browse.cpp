// The remote listing and the remote folder tree.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

#include "app/filelist.h"
#include "app/frmmain.h"
#include "app/imagelists.h"
#include "app/numberpattern.h"
#include "app/pathbar.h"
#include "connection/security.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "platform/dialogs.h"
#include "remote/filetypes.h"
#include "remote/remotetree.h"

namespace {

// The busy pointer for as long as a listing runs.
class BusyPointer {
public:
    BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// Milliseconds since the epoch of a listing time taken as it stands (no time
// zone applied), or nothing when the server gave no usable time.
std::optional<qint64> sortTime(const SYSTEMTIME& t)
{
    const QDate date(t.wYear, t.wMonth, t.wDay);
    const QTime time(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

QTreeWidgetItem* fileItem(const WIN32_FIND_DATA& fd, const QString& name)
{
    const std::int64_t bytes = std::int64_t(fd.size());
    auto* item = new FileListItem;
    item->setText(0, name);
    item->setIcon(0, images::imageList1().icon(FileTypeIcon(name)));
    item->setText(1, numfmt::remoteSizeText(bytes));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setSortKey(1, bytes);
    item->setText(2, SystemTimeText(fd.ftLastWriteTime));
    if (const std::optional<qint64> ms = sortTime(fd.ftLastWriteTime))
        item->setSortKey(2, *ms);
    item->setText(3, QString::number(bytes));
    return item;
}

}  // namespace

void frmmain::List()
{
    ConnectionState& s = cs();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("You are not connected to any server"),
                                    Dialogs::Icon::Error);
        return;
    }
    BusyPointer busy;
    ListView2->clear();
    log().line(QStringLiteral(" > Transfering data..."));
    log().line(QStringLiteral(" > Opening folder: \"") + s.SearchPath + QLatin1Char('"'));

    // Folders hang under the node that stands for the listed folder. A
    // folder already there is not added twice; without such a node no
    // folder is added and the files are still listed.
    const QString dir = s.RemoteDir;
    QTreeWidgetItem* parent = remotetree::find(TView1, dir);
    QSet<QString> children;
    if (parent)
        for (int i = 0; i < parent->childCount(); ++i)
            children.insert(parent->child(i)->text(0));
    const QIcon folderIcon = remotetree::folderIcon();
    QList<QTreeWidgetItem*> files;

    auto take = [&](const WIN32_FIND_DATA& fd) {
        QString name = fd.cFileName;
        const qsizetype nul = name.indexOf(QChar(0));
        if (nul >= 0)
            name.truncate(nul);
        if (name.isEmpty())
            return;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!parent || children.contains(name))
                return;
            children.insert(name);
            remotetree::addFolder(parent, name, folderIcon);
            if (QTreeWidgetItem* root = TView1->topLevelItem(0))
                root->setExpanded(true);
        } else {
            files << fileItem(fd, name);
        }
    };

    WIN32_FIND_DATA fd;
    const HINTERNET hFind = FtpFindFirstFileA(s.hConnection, s.SearchPath, fd,
                                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (hFind) {
        take(fd);
        while (InternetFindNextFileA(hFind, fd))
            take(fd);
        InternetCloseHandle(hFind);
    } else if (const QString refusal = inet::dataRefusal(s.hConnection); !refusal.isEmpty()) {
        log().line(QStringLiteral(" > The data connection failed; the server answered: ") + refusal);
    }
    // One insertion for the whole folder, then the order last chosen.
    ListView2->addTopLevelItems(files);
    m_sortRemote.apply();
    // Sizes and dates are never cut short: their columns widen to fit.
    for (int column : {1, 2}) {
        const int described = ListView2->columnWidth(column);
        ListView2->resizeColumnToContents(column);
        ListView2->setColumnWidth(column, std::max(described, ListView2->columnWidth(column)));
    }

    log().line(QStringLiteral(" > Data transfer completed succesfully."));
    ListView2->clearSelection();
    ListView2->setCurrentItem(nullptr);
}

void frmmain::zRemRef()
{
    if (!cs().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    if (!remotetree::selected(TView1))
        return;
    // The folder whose contents are shown is the one refreshed, even when the
    // arrow keys have moved the highlight since it was opened.
    QTreeWidgetItem* node = remotetree::find(TView1, cs().RemoteDir);
    openRemoteNode(node ? node : remotetree::selected(TView1));
}

void frmmain::TView1_NodeClick(QTreeWidgetItem*)
{
    // The click has just selected the node; the selection is what opens.
    if (QTreeWidgetItem* node = remotetree::selected(TView1))
        openRemoteNode(node);
}

void frmmain::openRemoteNode(QTreeWidgetItem* node)
{
    if (!node)
        return;
    if (TView1->currentItem() != node)
        TView1->setCurrentItem(node);
    node->setExpanded(true);
    ConnectionState& s = cs();
    s.RemoteDir = node->text(0) == remotetree::kRootText ? remotetree::kRootKey : remotetree::key(node);
    s.SearchPath = s.RemoteDir + FileMask;
    qDeleteAll(node->takeChildren());
    RemoteBar->showPath(s.RemoteDir);
    List();
    Label3->setText(s.SearchPath);
}

namespace {

// A typed remote path made absolute against `current`, "." and ".." walked,
// ending in "/"; nothing when it climbs above the root.
std::optional<QString> remoteFolder(const QString& typed, const QString& current)
{
    QStringList parts;
    const QString start = typed.startsWith(QLatin1Char('/')) ? QString() : current;
    for (const QString& p : (start + QLatin1Char('/') + typed).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts << p;
    }
    return parts.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1Char('/');
}

}  // namespace

bool frmmain::openRemotePath(const QString& typed)
{
    ConnectionState& s = cs();
    if (!s.connected()) {
        RemoteBar->showPath(RemoteBar->shown());
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return false;
    }
    const std::optional<QString> folder = remoteFolder(typed, s.RemoteDir.isEmpty() ? QStringLiteral("/") : s.RemoteDir);
    // The server says whether the folder can be opened before anything here
    // changes.
    if (!folder || !FtpSetCurrentDirectoryA(s.hConnection, folder->size() > 1 ? folder->chopped(1) : *folder)) {
        RemoteBar->showPath(RemoteBar->shown());
        Dialogs::instance().message(
            QStringLiteral("The folder \"%1\" does not exist on the server or can't be opened.").arg(typed),
            Dialogs::Icon::Warning);
        return false;
    }
    QTreeWidgetItem* node = TView1->topLevelItem(0);
    if (!node)
        node = remotetree::addRoot(TView1);
    // The nodes of the way there, reusing those the tree has.
    const QIcon icon = remotetree::folderIcon();
    for (const QString& name : folder->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        node->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->text(0) == name)
                next = node->child(i);
        node = next ? next : remotetree::addFolder(node, name, icon);
    }
    openRemoteNode(node);
    return true;
}

void frmmain::remoteUp()
{
    const QString dir = cs().RemoteDir;
    if (!cs().connected() || dir.isEmpty() || dir == remotetree::kRootKey)
        return;
    openRemotePath(QStringLiteral(".."));
}

void frmmain::TView1_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zRemDF();
}

void frmmain::ListView2_MouseDown(int button, const QPoint& pos)
{
    m_dragList = (button & Qt::LeftButton) ? ListView2 : nullptr;
    m_dragFrom = pos;
    if (button == Qt::RightButton)
        zRemote->popup(pos);
}

void frmmain::ListView2_ColumnClick(int column) { m_sortRemote.headerClicked(column); }

void frmmain::ListView2_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zRemDS();
}
