/*
 * Turns dragged paths or server entries into mime data and back again on the drop. Local paths go
 * through file URLs, while remote entries are serialised with QDataStream behind a version number.
 * Both readers accept a null pointer, and the remote one rejects the whole payload unless it
 * parses completely.
 */
#include "transfer/dragdata.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>

namespace dragdata {

namespace {
constexpr quint32 kVersion = 3;
}

QMimeData* fromLocal(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

QMimeData* fromRemote(const RemoteFiles& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The order and widths of the fields must match what remoteFiles reads back, as the stream
    // carries no labels.
    out << kVersion << files.folder << qint32(files.files.size());
    for (const RemoteFile& f : files.files)
        out << f.name << qint64(f.size) << f.folder << f.listedMs;
    auto* data = new QMimeData;
    data->setData(kRemoteType, bytes);
    return data;
}

QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

std::optional<RemoteFiles> remoteFiles(const QMimeData* data)
{
    if (!data || !data->hasFormat(kRemoteType))
        return std::nullopt;
    QDataStream in(data->data(kRemoteType));
    quint32 version = 0;
    RemoteFiles files;
    qint32 count = 0;
    in >> version >> files.folder >> count;
    // The folder "/" passes, its one character being both first and last; an empty folder does
    // not.
    if (version != kVersion || count < 0 || !files.folder.startsWith(QLatin1Char('/')) ||
        !files.folder.endsWith(QLatin1Char('/')))
        return std::nullopt;
    // A count larger than the data ends the loop at the first failed read, and the status check
    // below then discards everything, the half-read entry included.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        RemoteFile f;
        qint64 size = 0;
        in >> f.name >> size >> f.folder >> f.listedMs;
        f.size = size;
        files.files << f;
    }
    if (in.status() != QDataStream::Ok || files.files.isEmpty())
        return std::nullopt;
    return files;
}

}  // namespace dragdata
