/*
 * Each getter returns a value built from its own override string when that is not empty, and
 * otherwise works out the default again on every call.
 */
#include "platform/userfolders.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/truststore.h"

namespace {

struct Overrides {
    QString program, settings, profiles, keyFile, trustFile;
};

Overrides& overrides()
{
    // Built on first use, so a call from another file's static initialiser still finds it ready.
    static Overrides o;
    return o;
}

}  // namespace

namespace userfolders {

QString programFolder()
{
    const QString& set = overrides().program;
    // The default needs the QCoreApplication object to exist already.
    return set.isEmpty() ? QCoreApplication::applicationDirPath() : set;
}

void setProgramFolder(const QString& folder) { overrides().program = folder; }

QString settingsFile()
{
    const QString& set = overrides().settings;
    const QString folder = set.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) : set;
    // Only the folder can be overridden: "/tmp/a" gives "/tmp/a/window.ini".
    return folder + QStringLiteral("/window.ini");
}

void setSettingsFolder(const QString& folder) { overrides().settings = folder; }

QString profileFolder()
{
    const QString& set = overrides().profiles;
    // Returning here skips prepareFolder, so an overridden folder comes back exactly as set.
    if (!set.isEmpty())
        return set;
    // The second argument follows setProgramFolder too.
    return profiles::prepareFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                   programFolder());
}

void setProfileFolder(const QString& folder) { overrides().profiles = folder; }

QString keyFile()
{
    const QString& set = overrides().keyFile;
    return set.isEmpty() ? PasswordVault::defaultKeyFile() : set;
}

void setKeyFile(const QString& path) { overrides().keyFile = path; }

QString trustFile()
{
    const QString& set = overrides().trustFile;
    // An override is the whole file path; nothing is appended.
    return set.isEmpty() ? TrustStore::defaultFile() : set;
}

void setTrustFile(const QString& path) { overrides().trustFile = path; }

}  // namespace userfolders
