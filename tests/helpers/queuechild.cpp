// A program that only runs the transfer queue: it downloads the files it is
// given, slowly, keeping its queue in the data folder, until it is killed.
// Arguments: data folder, local folder, host, port, user, password, then
// the remote paths with their sizes ("/a/b.bin=1234") or whole folders
// ("folder:/a"). Options anywhere among them:
//   --connections=N  transfer connections at once (default 1)
//   --rate=K         the download speed limit in KiB/s (default 32)
//   --sftp=HOME      SFTP, with the keys and known hosts of HOME/.ssh
// On SIGTERM it ends as the window does when it is closed during a run:
// the run is cancelled, what waits and moves is kept, and the program ends.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <unistd.h>

#include "connection/connectionsettings.h"
#include "connection/sftp.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "transfer/transferservice.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerm(int)
{
    const char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList a;
    int connections = 1;
    int rate = 32;
    QString sftpHome;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith(QStringLiteral("--connections=")))
            connections = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QStringLiteral("--rate=")))
            rate = arg.section(QLatin1Char('='), 1).toInt();
        else if (arg.startsWith(QStringLiteral("--sftp=")))
            sftpHome = arg.section(QLatin1Char('='), 1);
        else
            a << arg;
    }
    if (a.size() < 8)
        return 2;
    ConnectionState s;
    s.ServerName = a[3];
    s.ServerPort = std::uint16_t(a[4].toUInt());
    s.UserName = a[5];
    s.Password = a[6];
    s.Passive = true;
    s.Encryption = address::Encryption::PlainOnly;
    s.TransferType = FTP_TRANSFER_TYPE_BINARY;
    if (!sftpHome.isEmpty()) {
        s.Service = INTERNET_SERVICE_SFTP;
        inet::setSshFiles({sftpHome, sftpHome + QStringLiteral("/trusted_known_hosts")});
    }
    inet::defaultSettings().timeouts = {5000, 5000, 5000};

    if (::pipe(g_signalPipe) != 0)
        return 2;
    std::signal(SIGTERM, onTerm);

    TransferService service(s, {.transfersAtOnce = connections, .downloadKib = rate, .verify = false});
    service.keepQueueIn(a[1]);
    QSocketNotifier term(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&term, &QSocketNotifier::activated, &app, [&] {
        service.cancel(true, true);
        service.shutdown(1500);
        QCoreApplication::quit();
    });
    std::vector<QueuedFile> files;
    for (int i = 7; i < a.size(); ++i) {
        QueuedFile f;
        f.type = FTP_TRANSFER_TYPE_BINARY;
        if (a[i].startsWith(QStringLiteral("folder:"))) {
            f.remote = a[i].mid(7);
            f.folder = true;
        } else {
            const qsizetype eq = a[i].lastIndexOf(QLatin1Char('='));
            f.remote = a[i].left(eq);
            f.size = a[i].mid(eq + 1).toLongLong();
        }
        f.name = QFileInfo(f.remote).fileName();
        f.local = QDir(a[2]).filePath(f.name);
        files.push_back(f);
    }
    service.add(files);
    return app.exec();
}
