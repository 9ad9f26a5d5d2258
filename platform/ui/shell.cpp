#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
Shell* g_installed = nullptr;
}

Shell& Shell::instance()
{
    static DesktopShell real;
    return g_installed ? *g_installed : real;
}

void Shell::install(Shell* shell) { g_installed = shell; }

void DesktopShell::open(const QString& target, const QString& /*workingDir*/)
{
    // The desktop starts the associated program in its own folder; a web
    // address goes to the browser.
    const QUrl url = target.contains(QLatin1String("://")) ? QUrl(target) : QUrl::fromLocalFile(target);
    QDesktopServices::openUrl(url);
}
