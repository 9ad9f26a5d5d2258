#include "usersettings.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/windowsettings.h"
#include "platform/settings.h"
#include "transfer/transfersettings.h"

namespace usersettings {

void useScratchFolder()
{
    static QTemporaryDir scratch;
    settings::setUserSettingsFolder(scratch.path());
}

void clear() { QFile::remove(settings::userSettingsFile()); }

void keepOneConnection()
{
    WindowSettings ws(settings::userSettingsFile());
    TransferSettings s;
    s.transfersAtOnce = 1;
    s.write(ws.raw());
    ws.sync();
}

void startLocalIn(const QString& folder)
{
    WindowSettings ws(settings::userSettingsFile());
    ws.setLastLocalFolder(folder);
    ws.sync();
}

QByteArray fileText()
{
    QFile f(settings::userSettingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace usersettings
