/*
 * Checks host names and ports, and converts server addresses between text and ServerAddress.
 * parseServerAddress cuts off the scheme, path, user part and port in that order, each cut
 * shortening the text the next one searches. It passes the port through parsePort, but returns the
 * host without asking isValidHost, which callers must do separately. keptAddress goes the other
 * way and leaves out user, password and path. Apart from localLoginName, which asks the system's
 * account database, results depend on the arguments alone.
 */
#include "connection/address.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

namespace address {

namespace {

// Accepts ASCII digits only, with no sign or space, which toInt would let through.
bool allDigits(const QString& s)
{
    // An empty string would pass the loop; refusing it here is what makes "1..2.3" fail as a
    // dotted quad.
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
    // The length test comes before toInt, so the number is at most 999 and cannot overflow.
    // Leading zeros pass: "010" counts as 10.
    for (const QString& p : parts)
        if (!allDigits(p) || p.size() > 3 || p.toInt() > 255)
            return false;
    return true;
}

bool isLabel(const QString& label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    // front() and back() need a non-empty label, which the test above ensures.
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

// The zone of a link-local IPv6 literal ("fe80::1%eth0"): an interface's
// number, or a name as the system gives interfaces (at most 15 characters).
bool isScopeId(const QString& scope)
{
    if (allDigits(scope)) {
        bool ok = false;
        scope.toUInt(&ok);
        // False when the number does not fit an unsigned int, as with "4294967296"; it is not then
        // tried as a name.
        return ok;
    }
    if (scope.isEmpty() || scope.size() > 15)
        return false;
    for (QChar c : scope) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// Judges the trimmed text but does not hand it back, so a caller has to trim its own copy before
// using it.
bool isValidHost(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return false;
    // The resolver and the address parser stop at a NUL, which would let
    // the text after it ride along (into the trusted certificates, say).
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;

    // With a colon only an IPv6 literal can pass, so "host:21" is refused: the port must be split
    // off first.
    if (s.contains(QLatin1Char(':'))) {
        const qsizetype percent = s.indexOf(QLatin1Char('%'));
        const QString literal = percent < 0 ? s : s.left(percent);
        // A bare "fe80::1%" fails too, since its scope is empty.
        if (percent >= 0 && !isScopeId(s.mid(percent + 1)))
            return false;
        QHostAddress a;
        return a.setAddress(literal) && a.protocol() == QAbstractSocket::IPv6Protocol;
    }

    QString name = s;
    for (QChar c : s)
        if (c.unicode() > 0x7f) {
            // An internationalized name: check the form sent to the resolver.
            name = QString::fromLatin1(QUrl::toAce(s));
            // toAce gives an empty result for a name it cannot encode.
            if (name.isEmpty())
                return false;
            // The whole name was converted at once, so the first non-ASCII character settles it.
            break;
        }
    // One final dot marks a fully qualified name and is dropped. "a.." still fails, because an
    // empty last label remains.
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
    // Refuses "+21", which toInt alone would accept.
    if (!allDigits(s))
        return std::nullopt;
    bool ok = false;
    const int value = s.toInt(&ok);
    // The range is checked before narrowing: 65557 would otherwise wrap to port 21.
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

}  // namespace address

namespace address {

std::uint16_t defaultPort(Encryption mode)
{
    return mode == Encryption::Implicit ? 990 : 21;
}

// Port 990 turns only the opportunistic mode into implicit TLS; an explicitly required mode stays
// as chosen, whatever the port.
Encryption encryptionFor(Encryption mode, std::uint16_t port)
{
    return mode == Encryption::ExplicitIfAvailable && port == defaultPort(Encryption::Implicit) ? Encryption::Implicit
                                                                                                : mode;
}

std::optional<ServerAddress> parseServerAddress(const QString& text)
{
    ServerAddress out;
    const QString s = text.trimmed();
    const qsizetype sep = s.indexOf(QLatin1String("://"));
    // Without a scheme the whole text becomes the host, "host:2121" and empty text included, and
    // nothing is refused.
    if (sep < 0) {
        out.host = s;
        return out;
    }
    const QString scheme = s.left(sep).toLower();
    if (scheme == QLatin1String("ftp"))
        out.encryption = Encryption::ExplicitIfAvailable;
    else if (scheme == QLatin1String("ftpes"))
        out.encryption = Encryption::ExplicitRequired;
    else if (scheme == QLatin1String("ftps"))
        out.encryption = Encryption::Implicit;
    else if (scheme == QLatin1String("sftp"))
        out.sftp = true;
    else
        return std::nullopt;

    QString rest = s.mid(sep + 3);
    // The path goes first, so an "@" or ":" in it is not mistaken for a separator. A slash in a
    // password must therefore be written %2F.
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        out.path = QUrl::fromPercentEncoding(rest.mid(slash).toUtf8());
        rest.truncate(slash);
    }
    // The last "@" ends the user part: a password may hold one unescaped.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        rest = rest.mid(at + 1);
        // The first colon ends the user name, so later ones belong to the password. Splitting
        // precedes decoding: "me:p@s:s@host" gives user "me" and password "p@s:s".
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        out.user = QUrl::fromPercentEncoding(userInfo.left(colon < 0 ? userInfo.size() : colon).toUtf8());
        if (colon >= 0)
            out.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
    }
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // For "[::1]:21" the bracket closes at index 4, so three characters, "::1", are taken.
        out.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = after.mid(1);
        }
    } else {
        // An IPv6 literal needs its brackets here, or its last group would be read as the port.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        out.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    // The second test catches "host:", whose empty port text is refused instead of passing as no
    // port given.
    if (!portText.isEmpty() || rest.endsWith(QLatin1Char(':'))) {
        out.port = parsePort(portText);
        if (!out.port)
            return std::nullopt;
    }
    if (out.host.isEmpty())
        return std::nullopt;
    return out;
}

QString keptAddress(const ServerAddress& a)
{
    QString scheme;
    if (a.sftp)
        scheme = QStringLiteral("sftp");
    else if (a.encryption == Encryption::ExplicitRequired)
        scheme = QStringLiteral("ftpes");
    else if (a.encryption == Encryption::Implicit)
        scheme = QStringLiteral("ftps");
    else
        return a.host;  // ftp:// is the default mode: the host and the port box say the same
    // Brackets keep the literal's own colons apart from the port's when parseServerAddress reads
    // the text again.
    const QString host = a.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.host + QLatin1Char(']') : a.host;
    return scheme + QStringLiteral("://") + host + (a.port ? QLatin1Char(':') + QString::number(*a.port) : QString());
}

}  // namespace address

namespace address {

QString localLoginName()
{
    // The account's own name, as ssh takes it: $USER can be anything.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when there is no entry, leaving found null. The name points into
    // buffer, so it is copied before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // Also reached when the entry does not fit the buffer; empty if the variable is unset.
    return qEnvironmentVariable("USER");
}

}  // namespace address
