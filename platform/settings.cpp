#include "platform/settings.h"

#include <QCoreApplication>

namespace {
QString g_programFolder;
}

namespace settings {

QString applicationTitle() { return QStringLiteral("Zephtra"); }

QString productWebPage() { return QStringLiteral("https://zephtra.org/"); }

QString anonymousPassword() { return QStringLiteral("guest@zephtra.io"); }

QString versionText()
{
    return QStringLiteral("%1.%2.%3")
        .arg(ZEPHTRA_VERSION_MAJOR)
        .arg(ZEPHTRA_VERSION_MINOR)
        .arg(ZEPHTRA_VERSION_PATCH);
}

QString programFolder()
{
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

void setProgramFolder(const QString& folder) { g_programFolder = folder; }

}  // namespace settings
