#include "platform/ui/shell.h"

#include <QDesktopServices>
#include <QUrl>

void DesktopShell::open(const QString& target, const QString& /*workingDir*/)
{
    // The desktop starts the associated program in its own folder; a web
    // address goes to the browser.
    const QUrl url = target.contains(QLatin1String("://")) ? QUrl(target) : QUrl::fromLocalFile(target);
    QDesktopServices::openUrl(url);
}
