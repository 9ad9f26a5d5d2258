// The remote listing and the remote folder tree.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QHash>
#include <QSet>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

#include "app/ui/filelist.h"
#include "app/ui/frmmain.h"
#include "app/ui/imagelists.h"
#include "app/numberpattern.h"
#include "app/ui/remoterequest.h"
#include "app/ui/sessiontab.h"
#include "app/session.h"
#include "transfer/ui/compareview.h"
#include "remote/ui/remotepane.h"
#include "app/ui/pathbar.h"
#include "connection/listparse.h"
#include "connection/permissions.h"
#include "connection/security.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "remote/filetypes.h"
#include "remote/ui/remotetree.h"
#include "transfer/compare.h"
#include "transfer/panecompare.h"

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

QTreeWidgetItem* fileItem(const WIN32_FIND_DATA& fd, const QString& name, int offsetMinutes)
{
    const std::int64_t bytes = std::int64_t(fd.size());
    auto* item = new FileListItem;
    remotetree::setServerName(item, name);
    item->setIcon(0, images::imageList1().icon(FileTypeIcon(item->text(0))));
    item->setText(1, numfmt::remoteSizeText(bytes));
    item->setToolTip(1, numfmt::exactBytesText(bytes));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setSortKey(1, bytes);
    item->setText(2, SystemTimeText(fd.ftLastWriteTime));
    if (const std::optional<qint64> ms = sortTime(fd.ftLastWriteTime))
        item->setSortKey(2, *ms);
    item->setText(3, QString::number(bytes));
    const QDateTime listed = compare::listedTimeUtc(fd.ftLastWriteTime, fd.timePrecision, fd.timeUtc,
                                                    offsetMinutes);
    if (listed.isValid())
        item->setData(0, remotetree::ListedTimeRole, listed.toMSecsSinceEpoch());
    item->setText(remotetree::kPermissionsColumn, perms::modeText(fd.mode));
    item->setData(0, remotetree::ModeRole, fd.mode);
    // What is no regular file shows its kind where a size would be.
    if (isSpecialKind(fd.kind)) {
        item->setText(1, (fd.link != RemoteLink::None ? QStringLiteral("link to ") : QString())
                             + listparse::kindText(fd.kind));
        item->setToolTip(1, QStringLiteral("Not a regular file (%1): it is not downloaded")
                                .arg(listparse::kindPhrase(fd.kind, fd.link != RemoteLink::None)));
        item->setData(0, remotetree::KindRole, int(fd.kind));
    }
    return item;
}

}  // namespace


// Lists SearchPath into ListView2 and the node of RemoteDir. A failure
// changes nothing that is shown: it is logged with its cause and reported.
bool RemotePane::listFolder(bool replaceChildren)
{
    ConnectionState& s = state();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("You are not connected to any server"),
                                    Dialogs::Icon::Error);
        return false;
    }
    std::optional<BusyPointer> busy(std::in_place);
    // The panes are compared once this listing is shown, not while it waits.
    // This tab's view: the user may show another tab while it waits.
    struct Listing {
        CompareView& v;
        explicit Listing(CompareView& view) : v(view) { v.remoteListingBegins(); }
        ~Listing() { v.remoteListingEnds(); }
    } listing(*m_tab.compare);
    log().line(QStringLiteral(" > Transfering data..."));
    const QString searchPath = s.SearchPath;
    log().line(QStringLiteral(" > Opening folder: \"") + inet::readable(searchPath) + QLatin1Char('"'));

    WIN32_FIND_DATA fd;
    HINTERNET hFind = 0;
    const remote::Result listed = remote::request(QStringLiteral("the listing of ") + searchPath, [&] {
        hFind = FtpFindFirstFileA(state().hConnection, searchPath, fd,
                                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        // No handle and no entries is an empty folder, not a failure.
        return hFind != 0 || inet::lastFailure(state().hConnection).cause == inet::Cause::NoMoreFiles;
    });
    if (!listed.done()) {
        busy.reset();
        if (listed.gone())
            return false;
        const QString cause = listed.failure.text.isEmpty() ? QStringLiteral("Unknown") : listed.failure.text;
        log().line(QStringLiteral(" > Can't list folder \"") + inet::readable(searchPath) + QStringLiteral("\". Reason: ") + cause);
        // A stop is the user's own doing: the log says so, no box.
        if (listed.failure.cause != inet::Cause::Stopped)
            Dialogs::instance().message(QStringLiteral("Can't list folder \"") + inet::readable(searchPath) +
                                            QStringLiteral("\".\r\n") + cause,
                                        Dialogs::Icon::Warning);
        return false;
    }
    ListView2->clear();

    // Folders hang under the node that stands for the listed folder. A
    // folder already there is not added twice; without such a node no
    // folder is added and the files are still listed.
    const QString dir = s.RemoteDir;
    QTreeWidgetItem* parent = remotetree::find(TView1, dir);
    if (parent && replaceChildren)
        qDeleteAll(parent->takeChildren());
    QHash<QString, QTreeWidgetItem*> children;  // by key
    const int kept = parent ? parent->childCount() : 0;
    for (int i = 0; i < kept; ++i)
        children.insert(remotetree::key(parent->child(i)), parent->child(i));
    const QIcon folderIcon = remotetree::folderIcon();
    QList<QTreeWidgetItem*> files;
    std::vector<compare::RemoteEntry> entries;  // for comparing with the local folder
    // While the panes are compared, the files as the comparison reads them.
    PaneCompareState& cmp = m_tab.session().compare();
    const bool comparing = cmp.on;
    PaneCompareState::RemoteFiles compared;

    auto take = [&](const WIN32_FIND_DATA& fd) {
        QString name = fd.cFileName;
        const qsizetype nul = name.indexOf(QChar(0));
        if (nul >= 0)
            name.truncate(nul);
        if (name.isEmpty())
            return;
        entries.push_back(compare::remoteEntry(fd));
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            const QString key = dir + name + QLatin1Char('/');
            if (!parent)
                return;
            if (QTreeWidgetItem* known = children.value(key)) {
                // Kept, with what the server says of it now.
                known->setData(0, remotetree::ModeRole, fd.mode);
                return;
            }
            QTreeWidgetItem* node = remotetree::addFolder(parent, name, folderIcon);
            node->setData(0, remotetree::ModeRole, fd.mode);
            children.insert(key, node);
            if (fd.link != RemoteLink::None)
                node->setData(0, remotetree::LinkRole, int(fd.link));
            if (QTreeWidgetItem* root = TView1->topLevelItem(0))
                root->setExpanded(true);
        } else {
            files << fileItem(fd, name, state().TimeOffsetMinutes);
            if (comparing) {
                compared.items.emplace_back(files.back(), entries.back().name);
                compared.entries.push_back(qsizetype(entries.size() - 1));
            }
            if (fd.link != RemoteLink::None)
                files.back()->setData(0, remotetree::LinkRole, int(fd.link));
        }
    };

    if (hFind) {
        take(fd);
        while (InternetFindNextFileA(hFind, fd))
            take(fd);
        InternetCloseHandle(hFind);
    } else if (const QString refusal = inet::dataRefusal(s.hConnection); !refusal.isEmpty()) {
        log().line(QStringLiteral(" > The data connection failed; the server answered: ") + refusal);
    }
    // Folders by name, whatever order the server listed them in.
    if (parent)
        remotetree::sortAddedChildren(parent, kept);
    // One insertion for the whole folder, then the order last chosen.
    ListView2->addTopLevelItems(files);
    sort.apply();
    // Sizes and dates are never cut short: their columns widen to fit.
    fitColumns(ListView2);

    log().line(QStringLiteral(" > Data transfer completed succesfully."));
    ListView2->clearSelection();
    ListView2->setCurrentItem(nullptr);
    // The path label and the path bar name the folder the list shows.
    Label3->setText(inet::readable(searchPath));
    RemoteBar->showPath(inet::readable(s.RemoteDir));
    // The listing it replaces may be shared with a comparison; the entries
    // go beside the window either way.
    if (cmp.remote)
        cmp.release(std::exchange(cmp.remote, nullptr));
    cmp.remote = std::make_shared<const std::vector<compare::RemoteEntry>>(std::move(entries));
    cmp.remoteDir = dir;
    if (comparing) {  // after the list's own changes, which drop what was kept
        compared.listing = cmp.remote;
        cmp.remoteFiles = std::make_shared<const PaneCompareState::RemoteFiles>(std::move(compared));
    }
    m_window.paneListed(true);
    return true;
}

void RemotePane::zRemRef()
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    if (!remotetree::selected(TView1))
        return;
    // The folder whose contents are shown is the one refreshed, even when the
    // arrow keys have moved the highlight since it was opened.
    QTreeWidgetItem* node = remotetree::find(TView1, state().RemoteDir);
    openRemoteNode(node ? node : remotetree::selected(TView1));
}

RemotePane::RemotePane(frmmain& window, SessionTab& tab) : m_window(window), m_tab(tab) {}

ConnectionState& RemotePane::state() { return m_tab.session().state(); }

ActivityLog& RemotePane::log() { return m_window.log(); }

void frmmain::TView1_NodeClick(QTreeWidgetItem*)
{
    // The click has just selected the node; the selection is what opens.
    if (QTreeWidgetItem* node = remotetree::selected(TView1))
        openRemoteNode(node);
}

void RemotePane::openRemoteNode(QTreeWidgetItem* node)
{
    if (!node)
        return;
    if (TView1->currentItem() != node)
        TView1->setCurrentItem(node);
    const bool wasExpanded = node->isExpanded();
    node->setExpanded(true);
    ConnectionState& s = state();
    const QString shownDir = s.RemoteDir;
    const QString shownPath = s.SearchPath;
    s.RemoteDir = node->text(0) == remotetree::kRootText ? remotetree::kRootKey : remotetree::key(node);
    s.SearchPath = s.RemoteDir + m_window.FileMask;
    // The node's children are replaced once the listing has come.
    if (listFolder(true))
        return;
    // Not listed: the panes go on showing the folder they showed, and the
    // node keeps its children.
    s.RemoteDir = shownDir;
    s.SearchPath = shownPath;
    node->setExpanded(wasExpanded);
    if (QTreeWidgetItem* shown = remotetree::find(TView1, shownDir); shown && shown != node)
        TView1->setCurrentItem(shown);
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

// A folder path with each part that names a folder of the tree by its
// shown name replaced by the server's name for it: a path typed as the bar
// shows it opens the folder the server has, whatever its bytes.
QString serverPath(const QTreeWidget* tree, const QString& folder)
{
    const QTreeWidgetItem* node = tree->topLevelItem(0);
    QString path = QStringLiteral("/");
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QTreeWidgetItem* next = nullptr;
        for (int i = 0; node && i < node->childCount() && !next; ++i)
            if (remotetree::key(node->child(i)) == path + part + QLatin1Char('/'))
                next = node->child(i);
        for (int i = 0; node && i < node->childCount() && !next; ++i)
            if (node->child(i)->text(0) == part)
                next = node->child(i);
        path = next ? remotetree::key(next) : path + part + QLatin1Char('/');
        node = next;
    }
    return path;
}

}  // namespace

bool RemotePane::openRemotePath(const QString& typed)
{
    ConnectionState& s = state();
    if (!s.connected()) {
        RemoteBar->showPath(RemoteBar->shown());
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return false;
    }
    std::optional<QString> folder = remoteFolder(typed, s.RemoteDir.isEmpty() ? QStringLiteral("/") : s.RemoteDir);
    if (folder)
        folder = serverPath(TView1, *folder);
    // The server says whether the folder can be opened before anything here
    // changes; a connection the server has closed is mended on the way, as
    // for every other request.
    remote::Result opened;
    if (folder) {
        const QString path = folder->size() > 1 ? folder->chopped(1) : *folder;
        opened = remote::request(QStringLiteral("the folder ") + path,
                                 [&] { return FtpSetCurrentDirectoryA(state().hConnection, path); });
        if (opened.gone()) {
            RemoteBar->showPath(RemoteBar->shown());
            return false;
        }
    }
    if (!folder || !opened.done()) {
        RemoteBar->showPath(RemoteBar->shown());
        // A stop is the user's own doing: the log says so, and no box says
        // the folder is missing.
        if (folder && opened.failure.cause == inet::Cause::Stopped) {
            log().line(QStringLiteral(" > Can't open folder \"") + inet::readable(*folder) +
                       QStringLiteral("\". Reason: Stopped by the user"));
            return false;
        }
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
        const QString key = remotetree::key(node) + name + QLatin1Char('/');
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (remotetree::key(node->child(i)) == key)
                next = node->child(i);
        node = next ? next : remotetree::addFolder(node, name, icon);
    }
    openRemoteNode(node);
    return true;
}

void RemotePane::remoteUp()
{
    const QString dir = state().RemoteDir;
    if (!state().connected() || dir.isEmpty() || dir == remotetree::kRootKey)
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

void frmmain::ListView2_DblClick() { zRemDown(); }

void frmmain::ListView2_ColumnClick(int column) { m_tab->remote->sort.headerClicked(column); }

void frmmain::ListView2_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zRemDS();
}
