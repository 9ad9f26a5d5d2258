#include <QApplication>

#include "app/form1.h"
#include "app/frmmain.h"
#include "platform/settings.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(settings::applicationTitle());
    QApplication::setApplicationVersion(settings::versionText());

    frmmain main;
    auto* splash = new frmSplash([&main] {
        main.show();
        main.raise();
        main.activateWindow();
    });
    splash->show();
    return app.exec();
}
