// Drops on the panes: local files and folders (from our own file list or
// the desktop's file manager) dropped on the remote list or a remote folder
// node upload there; remote files, and folder nodes of the remote tree,
// dropped on the local list or a folder of Dir1 download there; a folder of
// Dir1 dragged onto the remote side uploads whole. A batch started so goes
// through the same checks, log lines and queue as the Upload and Download
// commands, and each of its files carries its full source and target paths.
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include "app/ui/frmmain.h"
#include "connection/state.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "remote/ui/remotetree.h"
#include "transfer/dragdata.h"
#include "transfer/transferservice.h"

namespace {

// A name that stays inside the folder it is put in.
bool plainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

bool frmmain::dropOn(QObject* viewport, QEvent* event)
{
    const bool remoteSide = viewport == ListView2->viewport() || viewport == TView1->viewport();
    const bool localSide = viewport == ListView1->viewport() || viewport == Dir1->viewport();
    if (!remoteSide && !localSide)
        return false;
    if (event->type() == QEvent::DragLeave)
        return true;
    auto* drop = static_cast<QDropEvent*>(event);
    const QPoint pos = drop->position().toPoint();

    // The folder the drop lands in; empty where nothing may be dropped.
    QString folder;
    if (viewport == TView1->viewport()) {
        if (QTreeWidgetItem* node = TView1->itemAt(pos))
            folder = node->text(0) == remotetree::kRootText ? remotetree::kRootKey : remotetree::key(node);
    } else if (viewport == ListView2->viewport()) {
        folder = state().RemoteDir;
    } else if (viewport == Dir1->viewport()) {
        if (QListWidgetItem* item = Dir1->itemAt(pos))
            folder = item->data(Qt::UserRole).toString();  // the folder's path
    } else {
        folder = state().LocalDir;
    }

    const QStringList localPaths = remoteSide ? dragdata::localPaths(drop->mimeData()) : QStringList();
    const std::optional<dragdata::RemoteFiles> remoteFiles =
        localSide ? dragdata::remoteFiles(drop->mimeData()) : std::nullopt;
    if (folder.isEmpty() || (localPaths.isEmpty() && !remoteFiles)) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() != QEvent::Drop)
        return true;

    // The batch runs once the drag has ended, not inside its event.
    if (remoteSide) {
        const QString target = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        QMetaObject::invokeMethod(this, [this, localPaths, target] {
            QList<BatchFile> files;
            QList<BatchFile> folders;
            QStringList links;
            for (const QString& path : localPaths) {
                const QFileInfo info(path);
                if (info.isDir() && info.isSymLink())
                    links << QLatin1Char('"') + path + QLatin1Char('"');  // never followed
                else if (info.isDir() && plainName(info.fileName()))
                    folders << BatchFile{info.fileName(), 0, info.absoluteFilePath(), target + info.fileName(), {}};
                else if (!info.isDir())
                    files << BatchFile{info.fileName(), info.size(), info.absoluteFilePath(), target + info.fileName(), {}};
            }
            if (!links.isEmpty())
                Dialogs::instance().message(QStringLiteral("Links to folders are not followed; not sent: %1.")
                                                .arg(links.join(QStringLiteral(", "))),
                                            Dialogs::Icon::Warning);
            if (!files.isEmpty())
                uploadBatch(files);
            if (!folders.isEmpty())
                queueFolders(folders, true);
        }, Qt::QueuedConnection);
    } else {
        const QString target = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        const dragdata::RemoteFiles from = *remoteFiles;
        QMetaObject::invokeMethod(this, [this, from, target] {
            QList<BatchFile> files;
            QList<BatchFile> folders;
            for (const dragdata::RemoteFile& f : from.files)
                if (const QString shown = inet::readable(f.name); plainName(shown))
                    (f.folder ? folders : files)
                        << BatchFile{shown, f.size, target + shown, from.folder + f.name,
                                     f.listedMs >= 0 ? QDateTime::fromMSecsSinceEpoch(f.listedMs, Qt::UTC) : QDateTime()};
            if (!files.isEmpty())
                downloadBatch(files);
            if (!folders.isEmpty())
                queueFolders(folders, false);
        }, Qt::QueuedConnection);
    }
    return true;
}

// The two directions differ only in their texts and in which path the log
// names.
void frmmain::runDroppedBatch(const QList<BatchFile>& files, bool upload)
{
    m_log.line(upload ? QStringLiteral(" > Colecting files information:")
                      : QStringLiteral(" > Colecting informations about files:"));
    std::vector<QueuedFile> queued;
    for (const BatchFile& f : files) {
        QueuedFile q;
        q.upload = upload;
        q.name = f.name;
        q.local = f.local;
        q.remote = f.remote;
        q.size = f.size;
        q.time = f.listed;
        q.type = std::uint32_t(state().TransferType);
        queued.push_back(q);
        m_log.untimed(QString::number(queued.size()) + QStringLiteral(".) ") +
                      (upload ? f.local : inet::readable(f.remote)));
    }
    // The panes show what arrived once the run has ended.
    transfers().add(std::move(queued));
}

void frmmain::uploadBatch(const QList<BatchFile>& files)
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    runDroppedBatch(files, true);
}

void frmmain::downloadBatch(const QList<BatchFile>& files)
{
    if (!state().connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    runDroppedBatch(files, false);
}

void frmmain::startFolderDrag(QTreeWidgetItem* node)
{
    if (!node || node->text(0) == remotetree::kRootText)
        return;
    const QString path = remotetree::key(node).chopped(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    dragdata::RemoteFiles files;
    files.folder = path.left(slash + 1);
    files.files << dragdata::RemoteFile{path.mid(slash + 1), 0, true};
    auto* drag = new QDrag(TView1);
    drag->setPixmap(node->icon(0).pixmap(16, 16));
    drag->setMimeData(dragdata::fromRemote(files));
    drag->exec(Qt::CopyAction);
}

QMimeData* frmmain::folderDragData(const QList<QListWidgetItem*>& items) const
{
    // A file system root has no name to arrive under: it is never dragged.
    QStringList paths;
    for (const QListWidgetItem* item : items) {
        const QString path = item->data(Qt::UserRole).toString();
        if (plainName(QFileInfo(path).fileName()))
            paths << path;
    }
    return paths.isEmpty() ? nullptr : dragdata::fromLocal(paths);
}

void frmmain::startLocalFolderDrag(const QString& path)
{
    QListWidgetItem* item = nullptr;
    for (int i = 0; i < Dir1->count() && !item; ++i)
        if (Dir1->item(i)->data(Qt::UserRole).toString() == path)
            item = Dir1->item(i);
    if (!item)
        return;
    QMimeData* data = Dir1->model()->mimeData({Dir1->indexFromItem(item)});
    if (!data)
        return;
    auto* drag = new QDrag(Dir1);
    drag->setPixmap(item->icon().pixmap(16, 16));
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}
