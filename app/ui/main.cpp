#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <sys/prctl.h>

#include "app/commandline.h"
#include "app/ui/form1.h"
#include "app/ui/frmmain.h"
#include "platform/settings.h"
#include "platform/ui/services.h"

namespace {

// The command line as given, before Qt takes out its own options.
QStringList rawArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any secret is held: no core dump, and no other program of the
    // user reads this one's memory or attaches to it (as ssh-agent does).
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    // Answered before a window system is needed: a terminal without a
    // display has no use for a window to print a version.
    const commandline::Request early = commandline::read(rawArguments(argc, argv));
    if (early.action == commandline::Request::Action::Help) {
        std::fputs(commandline::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (early.action == commandline::Request::Action::Version) {
        std::fputs(commandline::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(settings::applicationTitle());
    QApplication::setApplicationVersion(settings::versionText());
    // Names the desktop entry, so the window manager groups the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZEPHTRA_DESKTOP_ID));

    // `zephtra ftp://user@host:port/path` connects once the window shows;
    // Qt has taken out its own options by now.
    const commandline::Request request = commandline::read(QApplication::arguments().mid(1));
    if (request.action == commandline::Request::Action::Error) {
        std::fprintf(stderr, "zephtra: %s\nTry 'zephtra --help' for more information.\n",
                     request.error.toLocal8Bit().constData());
        return 2;
    }
    installWindowServices();
    const QString address = request.address;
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
        else
            // The tabs open at the last end, offered again.
            QTimer::singleShot(0, &main, [&main] { main.offerKeptTabs(); });
    });
    splash->show();
    return app.exec();
}
