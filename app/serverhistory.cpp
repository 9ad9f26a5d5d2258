#include "app/serverhistory.h"

#include <QSettings>

namespace {
const QString kGroup = QStringLiteral("history");
}

QString ServerHistory::Entry::text() const
{
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (sftp ? QStringLiteral("sftp://") : QString()) + (user.isEmpty() ? QString() : user + QLatin1Char('@')) + h + QLatin1Char(':') + QString::number(port);
}

QList<ServerHistory::Entry> ServerHistory::entries() const
{
    QList<Entry> out;
    const int n = m_settings.beginReadArray(kGroup);
    for (int i = 0; i < n && out.size() < kMaximum; ++i) {
        m_settings.setArrayIndex(i);
        Entry e;
        e.host = m_settings.value(QStringLiteral("host")).toString();
        e.user = m_settings.value(QStringLiteral("user")).toString();
        const uint port = m_settings.value(QStringLiteral("port"), 21).toUInt();
        if (e.host.isEmpty() || port < 1 || port > 65535)
            continue;
        e.port = std::uint16_t(port);
        e.sftp = m_settings.value(QStringLiteral("scheme")).toString() == QLatin1String("sftp");
        out << e;
    }
    m_settings.endArray();
    return out;
}

void ServerHistory::add(const Entry& entry)
{
    QList<Entry> list = entries();
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > kMaximum)
        list.removeLast();
    m_settings.remove(kGroup);
    m_settings.beginWriteArray(kGroup, int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        m_settings.setArrayIndex(i);
        m_settings.setValue(QStringLiteral("host"), list[i].host);
        m_settings.setValue(QStringLiteral("user"), list[i].user);
        m_settings.setValue(QStringLiteral("port"), list[i].port);
        if (list[i].sftp)
            m_settings.setValue(QStringLiteral("scheme"), QStringLiteral("sftp"));
    }
    m_settings.endArray();
    m_settings.sync();
}
