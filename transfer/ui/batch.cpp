// Turning a pane's selection into a transfer batch for the queue.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "app/ui/filelist.h"
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "local/ui/localfolderpane.h"
#include "app/session.h"
#include "remote/ui/remotepane.h"
#include "connection/listparse.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/dialogs.h"
#include "remote/ui/remotetree.h"
#include "transfer/batchplan.h"
#include "transfer/transferservice.h"

void RemotePane::zRemDown()
{
    const ConnectionState& s = state();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    // A click on empty space leaves a current item that is not selected:
    // that is no selection either, not an empty batch.
    if (!currentSelectedItem(ListView2)) {
        Dialogs::instance().message(QStringLiteral("No file selected!!"), Dialogs::Icon::None);
        return;
    }
    log().line(QStringLiteral(" > Colecting informations about files:"));

    // Each file is queued with its paths and the transfer type now in
    // force: browsing elsewhere meanwhile changes nothing about it.
    std::vector<transfer::SelectedRow> rows;
    const int items = ListView2->topLevelItemCount();
    for (int i = 0; i < items; ++i) {
        const QTreeWidgetItem* item = ListView2->topLevelItem(i);
        if (item->isSelected()) {
            // Reading a device or a FIFO may never end.
            if (const std::optional<EntryKind> kind = remotetree::specialKind(item)) {
                log().line(QStringLiteral(" > Not a regular file (%1), not downloaded: \"%2\"")
                               .arg(listparse::kindPhrase(*kind, item->data(0, remotetree::LinkRole).isValid()),
                                    inet::readable(s.RemoteDir + remotetree::serverName(item))));
                continue;
            }
            const QVariant t = item->data(0, remotetree::ListedTimeRole);
            rows.push_back({remotetree::serverName(item), item->text(3),
                            t.isValid() ? QDateTime::fromMSecsSinceEpoch(t.toLongLong(), Qt::UTC) : QDateTime()});
        }
    }
    std::vector<QueuedFile> files = transfer::downloadBatch(s, rows);
    for (std::size_t i = 0; i < files.size(); ++i)
        log().untimed(QString::number(i + 1) + QStringLiteral(".) ") + inet::readable(files[i].remote));
    // The local pane shows what arrived once the run has ended.
    m_tab.session().transfers().add(std::move(files));
}

void LocalFolderPane::zLokUp()
{
    const ConnectionState& s = state();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    if (!currentSelectedItem(ListView1)) {
        Dialogs::instance().message(QStringLiteral("No files selected!!"), Dialogs::Icon::None);
        return;
    }
    log().line(QStringLiteral(" > Colecting files information:"));

    // The upload goes to the folder selected in the remote tree. A refresh
    // that found the connection gone for good has said so: nothing is sent.
    std::vector<transfer::SelectedRow> rows;
    const int items = ListView1->topLevelItemCount();
    for (int i = 0; i < items; ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (!item->isSelected())
            continue;
        rows.push_back({item->text(0), item->text(3), {}});
        log().untimed(QString::number(rows.size()) + QStringLiteral(".) ") + item->text(0));
    }
    m_tab.remote->zRemRef();
    if (!state().connected())
        return;
    // The folders as they are after the refresh.
    std::vector<QueuedFile> files = transfer::uploadBatch(state(), rows);
    // The remote list shows what arrived once the run has ended.
    m_tab.session().transfers().add(std::move(files));
}

// ---------------------------------------------------------------------------
// Whole folders

void frmmain::queueFolders(const QList<BatchFile>& folders, bool upload)
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    std::vector<QueuedFile> queued;
    for (const BatchFile& f : folders) {
        QueuedFile q;
        q.upload = upload;
        q.folder = true;
        q.name = f.name;
        q.local = f.local;
        q.remote = f.remote;
        q.type = std::uint32_t(state().TransferType);
        queued.push_back(q);
        m_log.line((upload ? QStringLiteral(" > Folder queued for upload: ") : QStringLiteral(" > Folder queued for download: ")) +
                   (upload ? f.local : inet::readable(f.remote)));
    }
    // The panes show what arrived once the run has ended.
    transfers().add(std::move(queued));
}

void RemotePane::zRemDownDir()
{
    const ConnectionState& s = state();
    if (!s.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    QTreeWidgetItem* node = remotetree::selected(TView1);
    if (!node) {
        Dialogs::instance().message(QStringLiteral("No folder selected!"), Dialogs::Icon::None);
        return;
    }
    // The whole server's tree lands in a folder named after the server.
    const bool root = node->text(0) == remotetree::kRootText;
    const QString remote = root ? QStringLiteral("/") : remotetree::key(node).chopped(1);
    const QString name = root ? s.ServerName : inet::readable(remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1));
    if (const QString why = localfs::nameProblem(name); !why.isEmpty()) {
        Dialogs::instance().message(QStringLiteral("\"%1\" cannot be a local folder name (%2).").arg(name, why),
                                    Dialogs::Icon::Warning);
        return;
    }
    m_window.queueFolders({frmmain::BatchFile{name, 0, s.LocalDir + name, remote, {}}}, false);
}

void LocalFolderPane::zLokUpDir()
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    // The folder list's current entry: the open folder or one of its
    // subfolders.
    const QListWidgetItem* entry = Dir1->currentItem();
    const QString path = localfs::folderPath(entry ? entry->data(Qt::UserRole).toString() : dir1Path);
    const QString name = localfs::folderName(path);
    if (path.endsWith(QLatin1Char('/')) || !localfs::nameProblem(name).isEmpty()) {
        Dialogs::instance().message(QStringLiteral("This is the root folder that can't be uploaded as a whole!"),
                                    Dialogs::Icon::Warning);
        return;
    }
    m_window.queueFolders({frmmain::BatchFile{name, 0, path, state().RemoteDir + name, {}}}, true);
}
