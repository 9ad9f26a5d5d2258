#include "app/keptabs.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "platform/userfolders.h"

namespace keptabs {

namespace {

// Larger files are not ours: a few hundred tabs fit well below.
constexpr qint64 kFileLimit = 1 << 20;

QJsonObject toJson(const Tab& tab)
{
    const ConnectRequest& r = tab.request;
    return QJsonObject{
        {QStringLiteral("server"), r.server},
        {QStringLiteral("port"), r.port},
        {QStringLiteral("user"), r.user},
        {QStringLiteral("sftp"), r.sftp},
        {QStringLiteral("encryption"), int(r.encryption)},
        {QStringLiteral("passive"), r.passive},
        {QStringLiteral("ascii"), r.ascii},
        {QStringLiteral("keyFile"), r.keyFile},
        {QStringLiteral("savePassphrase"), r.savePassphrase},
        {QStringLiteral("localDir"), r.localDir},
        {QStringLiteral("remoteDir"), r.remoteDir},
        {QStringLiteral("timeOffset"), r.timeOffsetMinutes},
        {QStringLiteral("siteName"), r.siteName},
        {QStringLiteral("hadPassword"), tab.hadPassword},
    };
}

Tab fromJson(const QJsonObject& o)
{
    Tab tab;
    ConnectRequest& r = tab.request;
    r.server = o.value(QStringLiteral("server")).toString();
    r.port = o.value(QStringLiteral("port")).toString();
    r.user = o.value(QStringLiteral("user")).toString();
    r.sftp = o.value(QStringLiteral("sftp")).toBool();
    const int encryption = o.value(QStringLiteral("encryption")).toInt();
    if (encryption >= int(address::Encryption::ExplicitIfAvailable) && encryption <= int(address::Encryption::PlainOnly))
        r.encryption = address::Encryption(encryption);
    r.passive = o.value(QStringLiteral("passive")).toBool(true);
    r.ascii = o.value(QStringLiteral("ascii")).toBool();
    r.keyFile = o.value(QStringLiteral("keyFile")).toString();
    r.savePassphrase = o.value(QStringLiteral("savePassphrase")).toBool();
    r.localDir = o.value(QStringLiteral("localDir")).toString();
    r.remoteDir = o.value(QStringLiteral("remoteDir")).toString();
    r.timeOffsetMinutes = o.value(QStringLiteral("timeOffset")).toInt();
    r.siteName = o.value(QStringLiteral("siteName")).toString();
    tab.hadPassword = o.value(QStringLiteral("hadPassword")).toBool();
    return tab;
}

}  // namespace

QString defaultFile()
{
    return QFileInfo(userfolders::settingsFile()).absolutePath() + QStringLiteral("/tabs.json");
}

QString write(const QString& file, const std::vector<Tab>& tabs)
{
    if (tabs.empty()) {
        QFile::remove(file);
        return {};
    }
    QJsonArray list;
    for (const Tab& tab : tabs)
        list.append(toJson(tab));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // The user's alone before a byte is in it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("tabs"), list}}).toJson());
    if (!out.commit())
        return out.errorString();
    return {};
}

std::vector<Tab> read(const QString& file)
{
    QFile in(file);
    if (in.size() > kFileLimit || !in.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
    std::vector<Tab> tabs;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("tabs")).toArray()) {
        Tab tab = fromJson(v.toObject());
        if (!tab.request.server.isEmpty())
            tabs.push_back(std::move(tab));
    }
    return tabs;
}

}  // namespace keptabs
