#include "usersettings.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/windowsettings.h"
#include "platform/userfolders.h"
#include "transfer/transfersettings.h"

namespace usersettings {

void useScratchFolder()
{
    static QTemporaryDir scratch;
    userfolders::setSettingsFolder(scratch.path());
}

void clear() { QFile::remove(userfolders::settingsFile()); }

void keepOneConnection()
{
    WindowSettings ws(userfolders::settingsFile());
    TransferSettings s;
    s.transfersAtOnce = 1;
    s.write(ws.raw());
    // Unverified unless the test checks verification: other tests' scripted
    // dialogues hold no checksum requests, and their end boxes no
    // verification line.
    ws.raw().setValue(QStringLiteral("transfers/verify"), false);
    ws.sync();
}

void startLocalIn(const QString& folder)
{
    WindowSettings ws(userfolders::settingsFile());
    ws.setLastLocalFolder(folder);
    ws.sync();
}

QByteArray fileText()
{
    QFile f(userfolders::settingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace usersettings
