#include "sites/truststore.h"

#include "connection/address.h"
#include "platform/userfolders.h"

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
    const QString file = userfolders::trustFile();
    if (!current() || current()->file() != file)
        current() = std::make_unique<TrustStore>(file);
    return *current();
}

QString TrustStore::key(const QString& host, std::uint16_t port)
{
    return host.trimmed().toLower() + QLatin1Char(' ') + QString::number(port);
}

// Lines "host port AB:CD:..."; anything else is skipped. Each line is read
// whole, however long: a tail read as a line of its own could name another
// server.
QMap<QString, QByteArray> TrustStore::read() const
{
    QMap<QString, QByteArray> out;
    m_problems.clear();
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const auto skipped = [&](int number, const QString& why) {
        m_problems << QStringLiteral("Line %1 of %2 %3; it was skipped.").arg(number).arg(m_file, why);
    };
    int number = 0;
    while (!f.atEnd()) {
        ++number;
        // At most kMaxLine bytes and the line end; the rest of a longer
        // line is only counted.
        QByteArray line = f.readLine(kMaxLine + 2);
        qint64 length = line.size();
        while (!line.endsWith('\n') && !f.atEnd()) {
            const QByteArray more = f.readLine(64 * 1024);
            if (more.isEmpty())
                break;
            length += more.size();
            line = more.right(1);  // only whether it ends the line matters now
        }
        if (line.endsWith('\n'))
            --length;
        if (length > kMaxLine) {
            skipped(number, QStringLiteral("is %1 bytes long").arg(length));
            continue;
        }
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 3)
            continue;
        const QByteArray digest = QByteArray::fromHex(QByteArray(parts[2]).replace(':', ""));
        bool ok = false;
        const uint port = parts[1].toUInt(&ok);
        if (digest.size() != 32 || !ok || port == 0 || port > 65535)
            continue;
        const QString host = QString::fromUtf8(parts[0]);
        if (!address::isValidHost(host)) {
            skipped(number, QStringLiteral("names no valid host"));
            continue;
        }
        out.insert(key(host, std::uint16_t(port)), digest);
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
    // The file's keys are split at blanks and read line by line: a host the
    // address check refuses could end up naming another server there.
    if (!address::isValidHost(host))
        return false;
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
