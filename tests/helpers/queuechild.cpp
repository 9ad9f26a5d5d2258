// A program that only runs the transfer queue: it downloads the files it is
// given, slowly, keeping its queue in the data folder, until it is killed.
// Arguments: data folder, local folder, host, port, user, password, then
// the remote paths with their sizes ("/a/b.bin=1234").

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "connection/state.h"
#include "connection/wininet.h"
#include "transfer/transferservice.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 8)
        return 2;
    ConnectionState& s = cs();
    s.ServerName = a[3];
    s.ServerPort = std::uint16_t(a[4].toUInt());
    s.UserName = a[5];
    s.Password = a[6];
    s.Passive = true;
    s.Encryption = address::Encryption::PlainOnly;
    s.TransferType = FTP_TRANSFER_TYPE_BINARY;
    inet::setTimeouts({5000, 5000, 5000});
    TransferService::setTransfersAtOnce(1);
    TransferService::setSpeedLimits(32, 0);

    TransferService service;
    service.keepQueueIn(a[1]);
    std::vector<QueuedFile> files;
    for (int i = 7; i < a.size(); ++i) {
        const qsizetype eq = a[i].lastIndexOf(QLatin1Char('='));
        QueuedFile f;
        f.remote = a[i].left(eq);
        f.name = QFileInfo(f.remote).fileName();
        f.local = QDir(a[2]).filePath(f.name);
        f.size = a[i].mid(eq + 1).toLongLong();
        f.type = FTP_TRANSFER_TYPE_BINARY;
        files.push_back(f);
    }
    service.add(files);
    return app.exec();
}
