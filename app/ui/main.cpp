#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <sys/prctl.h>

#include "app/commandline.h"
#include "app/ui/form1.h"
#include "app/ui/frmmain.h"
#include "platform/settings.h"
#include "platform/ui/services.h"

int main(int argc, char** argv)
{
    // Before any secret is held: no core dump, and no other program of the
    // user reads this one's memory or attaches to it (as ssh-agent does).
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(settings::applicationTitle());
    QApplication::setApplicationVersion(settings::versionText());
    installWindowServices();

    // `zephtra ftp://user@host:port/path` connects once the window shows.
    const QStringList args = QApplication::arguments();
    const QString address = args.size() > 1 ? args.at(1) : QString();
    // Read: a password in it no longer stays where every user can see it.
    for (int i = 1; i < argc; ++i)
        commandline::hidePassword(argv[i]);

    frmmain main;
    auto* splash = new frmSplash([&main, address] {
        main.show();
        main.raise();
        main.activateWindow();
        if (!address.isEmpty())
            QTimer::singleShot(0, &main, [&main, address] { main.connectToAddress(address); });
    });
    splash->show();
    return app.exec();
}
