/*
 * Keeps fixed texts and works out two paths, each of which an override can redirect. The overrides
 * are read on each call, so a change takes effect at once, and an empty one means the real place.
 */
#include "platform/settings.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {
QString g_programFolder;
QString g_userSettingsFolder;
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
    // applicationDirPath() needs the QCoreApplication object to exist; an override does not.
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

void setProgramFolder(const QString& folder) { g_programFolder = folder; }

QString userSettingsFile()
{
    // Qt builds this path from the organization and application names, so setting those later
    // changes the result.
    const QString folder = g_userSettingsFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                               : g_userSettingsFolder;
    return folder + QStringLiteral("/window.ini");
}

void setUserSettingsFolder(const QString& folder) { g_userSettingsFolder = folder; }

}  // namespace settings
