#pragma once
// What a drag between the panes carries. Local files travel as a
// text/uri-list of file URLs, which desktop file managers also send and
// accept; remote files as the folder they were listed from and their names,
// sizes and listed times, in a type of our own that only our remote list
// offers.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QMimeData;

namespace dragdata {

inline const QString kRemoteType = QStringLiteral("application/x-zephtra-remote-files");

struct RemoteFile {
    QString name;  // as the server sent it (connection/wiretext.h)
    std::int64_t size = 0;
    bool folder = false;  // a folder node of the tree, downloaded whole
    // The listing's time of a file (UTC, milliseconds since 1970), which a
    // download gives the copy; -1 when the listing had none.
    qint64 listedMs = -1;
};

struct RemoteFiles {
    QString folder;  // absolute, ending in "/"
    QList<RemoteFile> files;
};

QMimeData* fromLocal(const QStringList& paths);
QMimeData* fromRemote(const RemoteFiles& files);

// The local paths of a drop: file URLs only, in their order.
QStringList localPaths(const QMimeData* data);
// The remote files of a drop, or nothing when the drop holds none.
std::optional<RemoteFiles> remoteFiles(const QMimeData* data);

}  // namespace dragdata
