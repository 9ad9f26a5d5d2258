#include "sites/truststore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace {

std::unique_ptr<TrustStore>& current()
{
    static std::unique_ptr<TrustStore> store;
    return store;
}

}  // namespace

TrustStore::TrustStore(QString file) : m_file(file.isEmpty() ? defaultFile() : std::move(file)) {}

QString TrustStore::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/trusted-certificates");
}

TrustStore& TrustStore::instance()
{
    if (!current())
        current() = std::make_unique<TrustStore>();
    return *current();
}

void TrustStore::setFile(const QString& path)
{
    current() = std::make_unique<TrustStore>(path);
}

QString TrustStore::key(const QString& host, std::uint16_t port)
{
    return host.trimmed().toLower() + QLatin1Char(' ') + QString::number(port);
}

// Lines "host port AB:CD:..."; anything else is skipped.
QMap<QString, QByteArray> TrustStore::read() const
{
    QMap<QString, QByteArray> out;
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QList<QByteArray> parts = f.readLine(4096).trimmed().split(' ');
        if (parts.size() != 3)
            continue;
        const QByteArray digest = QByteArray::fromHex(QByteArray(parts[2]).replace(':', ""));
        bool ok = false;
        const uint port = parts[1].toUInt(&ok);
        if (digest.size() == 32 && ok && port > 0 && port < 65536)
            out.insert(key(QString::fromUtf8(parts[0]), std::uint16_t(port)), digest);
    }
    return out;
}

QByteArray TrustStore::kept(const QString& host, std::uint16_t port) const
{
    return read().value(key(host, port));
}

QByteArray TrustStore::accepted(const QString& host, std::uint16_t port) const
{
    const QByteArray session = m_session.value(key(host, port));
    return session.isEmpty() ? kept(host, port) : session;
}

bool TrustStore::keep(const QString& host, std::uint16_t port, const QByteArray& digest)
{
    QMap<QString, QByteArray> all = read();
    all.insert(key(host, port), digest);
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile f(m_file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        f.write(it.key().toUtf8() + ' ' + it.value().toHex(':').toUpper() + '\n');
    return f.commit();
}

void TrustStore::trustForSession(const QString& host, std::uint16_t port, const QByteArray& digest)
{
    m_session.insert(key(host, port), digest);
}
