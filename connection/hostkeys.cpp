// Host keys in the known_hosts format.

#include "connection/hostkeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMessageAuthenticationCode>

namespace inet::hostkeys {

namespace {

// OpenSSH's pattern rule: "*" any run of characters, "?" any one.
bool wildMatch(const QByteArray& pattern, const QByteArray& text)
{
    // `star` is the position of the last "*" seen (-1 before one) and `mark` is where the text it
    // covers ends. On a mismatch only that last "*" is widened, so no recursion is needed. "a*c"
    // against "abcc": the "*" first covers nothing, then "b", then "bc", and the final "c"
    // matches.
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be "*", each matching an empty
    // run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash": HMAC-SHA1 of the host field keyed with the salt.
bool hashedMatch(const QByteArray& field, const QByteArray& name)
{
    const QList<QByteArray> parts = field.split('|');
    // The leading "|" makes the first of the four parts empty: "|1|salt|hash" splits into "", "1",
    // salt and hash.
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray want = QByteArray::fromBase64(parts[3]);
    // An HMAC-SHA1 is 20 bytes long, so a hash of another length can't match and the line names no
    // host.
    if (salt.isEmpty() || want.size() != 20)
        return false;
    return QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) == want;
}

// Whether a line's host field names the host: a hashed field, or a list
// of patterns where a matching negation excludes the host whatever else
// matches.
bool hostMatches(const QByteArray& field, const QByteArray& name)
{
    if (field.startsWith('|'))
        return hashedMatch(field, name);
    bool matched = false;
    for (QByteArray pattern : field.split(',')) {
        const bool negated = pattern.startsWith('!');
        if (negated)
            pattern.remove(0, 1);
        if (pattern.isEmpty() || !wildMatch(pattern.toLower(), name.toLower()))
            continue;
        // Returning at once makes the order in the list irrelevant:
        // "*.example.org,!db.example.org" excludes db.example.org although the first pattern had
        // matched it.
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

// Reads a big-endian length. The caller makes sure four bytes exist at `at`; the quint8 casts keep
// bytes above 0x7f from being sign-extended.
quint32 be32(const QByteArray& b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
           | quint32(quint8(b[at + 3]));
}

}  // namespace

QByteArray typeOf(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    // The blob opens with a four-byte length and then the type name: 00 00 00 0b is 11, the length
    // of "ssh-ed25519". The length is checked against the bytes that remain before anything is
    // copied.
    const quint32 n = be32(blob, 0);
    if (n == 0 || n > 64 || qsizetype(n) > blob.size() - 4)
        return {};
    return blob.mid(4, qsizetype(n));
}

QByteArray hostField(const QString& host, std::uint16_t port)
{
    // Lowered here, so the name hashed in hashedMatch() and the one written by entryLine() have
    // the same form. Port 2222 gives "[example.org]:2222".
    const QByteArray h = host.trimmed().toLower().toUtf8();
    return port == 22 ? h : "[" + h + "]:" + QByteArray::number(port);
}

namespace {

// One file's lines looked at one after the other.
class Scan {
public:
    Scan(const QString& host, std::uint16_t port, const QByteArray& type, const QByteArray& blob)
        : m_name(hostField(host, port)), m_type(type), m_blob(blob)
    {
    }

    void line(const QByteArray& raw)
    {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            return;
        // simplified() turns tabs and runs of blanks into one space, so the split gives no empty
        // fields and the key is at index 2 once a marker is taken off.
        QList<QByteArray> fields = line.simplified().split(' ');
        QByteArray marker;
        if (fields.value(0).startsWith('@')) {
            marker = fields.takeFirst();
            if (marker != "@revoked")
                return;  // certificate authorities: no certificates are used here
        }
        if (fields.size() < 3 || !hostMatches(fields[0], m_name))
            return;
        const QByteArray keptBlob = QByteArray::fromBase64(fields[2]);
        // Compared by blob alone, before the type check. The flag stays set whatever lines follow.
        if (marker == "@revoked") {
            m_revoked = m_revoked || keptBlob == m_blob;
            return;
        }
        // The type inside the blob decides; the name field may say ssh-rsa
        // for a key negotiated as rsa-sha2-256.
        if (typeOf(keptBlob) != m_type)
            return;
        // An exact match replaces an earlier Changed, and a differing key after it can't undo
        // Known. Among several differing keys, the first gives the fingerprint.
        if (keptBlob == m_blob) {
            m_out.match = Match::Known;
        } else if (m_out.match == Match::Unknown) {
            m_out.match = Match::Changed;
            m_out.keptFingerprint = fingerprint(keptBlob);
        }
    }

    Lookup result() const
    {
        // Decided only after the last line, so a revocation counts whether it stands before or
        // after a line that keeps the key.
        if (m_revoked)
            return {Match::Revoked, QString(), QString()};
        Lookup out = m_out;
        // A differing key seen before the exact one left its fingerprint behind.
        if (out.match == Match::Known)
            out.keptFingerprint.clear();
        return out;
    }

private:
    QByteArray m_name;
    QByteArray m_type;
    QByteArray m_blob;
    Lookup m_out;
    bool m_revoked = false;
};

}  // namespace

Lookup lookup(const QByteArray& fileText, const QString& host, std::uint16_t port, const QByteArray& type,
              const QByteArray& blob)
{
    Scan scan(host, port, type, blob);
    for (const QByteArray& raw : fileText.split('\n'))
        scan.line(raw);
    return scan.result();
}

Lookup lookupFile(const QString& file, const QString& host, std::uint16_t port, const QByteArray& type,
                  const QByteArray& blob)
{
    QFile f(file);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        return {Match::Unreadable, QString(), QStringLiteral("%1 cannot be read: %2").arg(file, f.errorString())};
    Scan scan(host, port, type, blob);
    qint64 number = 0;
    for (;;) {
        // One byte beyond the limit leaves room for the newline of a line of exactly
        // kMaxKnownHostsLine bytes.
        QByteArray line = f.readLine(kMaxKnownHostsLine + 1);
        // A blank line still holds its "\n", so an empty result means the end of the file or a
        // failed read; atEnd() tells them apart.
        if (line.isEmpty()) {
            if (f.atEnd())
                break;
            return {Match::Unreadable, QString(), QStringLiteral("%1 cannot be read: %2").arg(file, f.errorString())};
        }
        ++number;
        // No newline with more of the file to come means the line was cut at the limit. A last
        // line without a newline is accepted.
        if (!line.endsWith('\n') && !f.atEnd())
            return {Match::Unreadable, QString(),
                    QStringLiteral("line %1 of %2 is longer than %3 KiB").arg(number).arg(file).arg(kMaxKnownHostsLine / 1024)};
        scan.line(line);
    }
    return scan.result();
}

QString fingerprint(const QByteArray& blob)
{
    const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    // The 32-byte digest gives 43 base64 characters once the "=" is dropped.
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

QByteArray entryLine(const QString& host, std::uint16_t port, const QByteArray& blob)
{
    return hostField(host, port) + ' ' + typeOf(blob) + ' ' + blob.toBase64() + '\n';
}

bool keep(const QString& file, const QString& host, std::uint16_t port, const QByteArray& blob)
{
    if (typeOf(blob).isEmpty())
        return false;
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QFile f(file);
    // Asked before open(), which creates a missing file. Only a new file gets its permissions set;
    // an existing one keeps its own.
    const bool existed = f.exists();
    if (!f.open(QIODevice::Append | QIODevice::WriteOnly))
        return false;
    if (!existed)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray line = entryLine(host, port, blob);
    // flush() hands the buffered bytes to the system, so a write that fails there is reported as
    // false too.
    return f.write(line) == line.size() && f.flush();
}

}  // namespace inet::hostkeys
