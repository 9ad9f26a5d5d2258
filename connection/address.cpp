#include "connection/address.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace address {

namespace {

bool allDigits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool isDottedQuad(const QString& s)
{
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts)
        if (!allDigits(p) || p.size() > 3 || p.toInt() > 255)
            return false;
    return true;
}

bool isLabel(const QString& label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    if (label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
        return false;
    for (QChar c : label) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool isValidHost(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return false;

    if (s.contains(QLatin1Char(':'))) {
        QHostAddress a;
        return a.setAddress(s) && a.protocol() == QAbstractSocket::IPv6Protocol;
    }

    QString name = s;
    for (QChar c : s)
        if (c.unicode() > 0x7f) {
            // An internationalized name: check the form sent to the resolver.
            name = QString::fromLatin1(QUrl::toAce(s));
            if (name.isEmpty())
                return false;
            break;
        }
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    // A name never ends in an all-digit label: that is an IPv4 address, and
    // then it must be a whole one.
    if (allDigits(labels.back()))
        return isDottedQuad(name);
    for (const QString& label : labels)
        if (!isLabel(label))
            return false;
    return true;
}

std::optional<std::uint16_t> parsePort(const QString& text)
{
    const QString s = text.trimmed();
    if (!allDigits(s))
        return std::nullopt;
    bool ok = false;
    const int value = s.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

}  // namespace address
