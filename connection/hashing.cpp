/*
 * Names four checksum kinds, picks the one to ask a server for, and turns the answers into
 * lower-case hex. Over FTP, takeFeature() fills two sets from feature lines, next() chooses from
 * them, and parseHashReply() or parseXReply() reads the reply. For a command line, shellCommand()
 * pairs with parseShellAnswer() and plainCommand() with parsePlainAnswer(); both halves need the
 * same algorithm and path, because an answer counts only when it repeats the path. Parsed hex
 * passes through cleanHex(), so what comes out has the algorithm's exact length.
 */
#include "connection/hashing.h"

#include <QList>

namespace hashing {

QString name(Algo a)
{
    switch (a) {
    case Algo::Sha256:
        return QStringLiteral("SHA-256");
    case Algo::Sha1:
        return QStringLiteral("SHA-1");
    case Algo::Md5:
        return QStringLiteral("MD5");
    case Algo::Crc32:
        return QStringLiteral("CRC32");
    case Algo::None:
        break;
    }
    return {};
}

// Folds spellings to one form: "SHA-256", "sha256" and "sha256sum" all end as "sha256". An unknown
// name gives None.
Algo fromName(const QByteArray& n)
{
    QByteArray s = n.trimmed().toLower();
    if (s.endsWith("sum"))
        s.chop(3);
    s.replace('-', QByteArray());
    if (s == "sha256")
        return Algo::Sha256;
    if (s == "sha1")
        return Algo::Sha1;
    if (s == "md5")
        return Algo::Md5;
    if (s == "crc32" || s == "crc")
        return Algo::Crc32;
    return Algo::None;
}

// Hex digits, four bits each: SHA-256 has 256 / 4 = 64.
int hexLength(Algo a)
{
    switch (a) {
    case Algo::Sha256:
        return 64;
    case Algo::Sha1:
        return 40;
    case Algo::Md5:
        return 32;
    case Algo::Crc32:
        return 8;
    case Algo::None:
        break;
    }
    return 0;
}

Algo Algos::best() const
{
    for (Algo a : kPreferred)
        if (has(a))
            return a;
    return Algo::None;
}

void FtpHashes::takeFeature(const QByteArray& line)
{
    const QByteArray t = line.trimmed();
    const qsizetype space = t.indexOf(' ');
    const QByteArray feature = (space < 0 ? t : t.left(space)).toUpper();
    if (feature == "HASH" && space > 0) {
        // "SHA-256;SHA-1*;MD5" adds three algorithms and makes SHA-1 current. The star must come
        // off before the lookup, or "SHA-1*" would match no name.
        for (QByteArray item : t.mid(space + 1).split(';')) {
            item = item.trimmed();
            const bool marked = item.endsWith('*');
            if (marked)
                item.chop(1);
            const Algo a = fromName(item);
            hash.add(a);
            // remoteHash() skips OPTS HASH when current is already the wanted algorithm, so an
            // unknown marked name must not overwrite it.
            if (marked && a != Algo::None)
                current = a;
        }
    } else if (feature.startsWith('X') && feature.size() > 1) {
        const QByteArray rest = feature.mid(1);
        // XSHA alone is SHA-1 on some servers; only the named ones are taken.
        if (rest == "SHA256" || rest == "SHA1" || rest == "MD5" || rest == "CRC")
            x.add(fromName(rest));
    }
}

// Gives the algorithm, not the way to ask. If HASH and XMD5 both offer only MD5, the result is
// Md5, and remoteHash() uses HASH because it looks in that set first.
Algo FtpHashes::next() const
{
    const Algo h = hash.best();
    const Algo o = x.best();
    if (h == Algo::None)
        return o;
    if (o == Algo::None)
        return h;
    // The earlier in kPreferred wins; HASH on a tie.
    for (Algo a : kPreferred) {
        if (a == h)
            return h;
        if (a == o)
            return o;
    }
    return h;
}

QByteArray xCommand(Algo a)
{
    switch (a) {
    case Algo::Sha256:
        return "XSHA256";
    case Algo::Sha1:
        return "XSHA1";
    case Algo::Md5:
        return "XMD5";
    case Algo::Crc32:
        return "XCRC";
    case Algo::None:
        break;
    }
    return {};
}

// Accepts only the algorithm's exact digit count, so a cut-off hash or an error text gives an
// empty result. Lower case lets hashes be compared byte by byte.
QByteArray cleanHex(Algo a, const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    if (a == Algo::None || t.size() != hexLength(a))
        return {};
    for (char ch : t)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return {};
    return t.toLower();
}

std::optional<HashReply> parseHashReply(const QByteArray& text)
{
    // <algorithm> SP <start>-<end> SP <hex> SP <name>: the name may hold
    // spaces, so only the first three fields are split off.
    const QByteArray t = text.trimmed();
    const qsizetype s1 = t.indexOf(' ');
    const qsizetype s2 = s1 < 0 ? -1 : t.indexOf(' ', s1 + 1);
    if (s2 < 0)
        return std::nullopt;
    // In "SHA-1 0-1024 <40 digits> a b.txt" the spaces found are at 5, 12 and 53. With no name
    // after the hash s3 is -1, and the hash runs to the end.
    const qsizetype s3 = t.indexOf(' ', s2 + 1);
    HashReply r;
    r.algo = fromName(t.left(s1));
    const QList<QByteArray> range = t.mid(s1 + 1, s2 - s1 - 1).split('-');
    bool okFrom = false, okTo = false;
    if (range.size() == 2) {
        r.from = range[0].toULongLong(&okFrom);
        r.to = range[1].toULongLong(&okTo);
    }
    r.hex = cleanHex(r.algo, s3 < 0 ? t.mid(s2 + 1) : t.mid(s2 + 1, s3 - s2 - 1));
    // Both ends of the range must be numbers, but whether they cover the file is for the caller to
    // judge: remoteHash() turns down a start other than 0.
    if (r.algo == Algo::None || !okFrom || !okTo || r.hex.isEmpty())
        return std::nullopt;
    return r;
}

// Only the first word can be the hash; a reply that opens with other text gives an empty result,
// on which remoteHash() strikes the command off.
QByteArray parseXReply(Algo a, const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    const qsizetype space = t.indexOf(' ');
    return cleanHex(a, space < 0 ? t : t.left(space));
}

QByteArray toHex(const QByteArray& raw)
{
    return raw.toHex();
}

QByteArray checkFileAlgorithms()
{
    return "sha256,sha1,md5,crc32";
}

QByteArray commandName(Algo a)
{
    switch (a) {
    case Algo::Sha256:
        return "sha256sum";
    case Algo::Sha1:
        return "sha1sum";
    case Algo::Md5:
        return "md5sum";
    // CRC32 has no tool here; the empty name makes shellCommand() and plainCommand() return
    // nothing.
    case Algo::Crc32:
    case Algo::None:
        break;
    }
    return {};
}

namespace {

// A line break would end the command early. The leading slash keeps a name from being read as an
// option, which matters in plainCommand(), where no "--" stands before it.
bool sendable(const QByteArray& path)
{
    return path.startsWith('/') && !path.contains('\r') && !path.contains('\n') && !path.contains('\0');
}

// A byte a shell reads as itself when not quoted. Bytes from 0x80 up are
// never special to a shell, so names in any encoding pass as they are.
bool plainByte(char ch)
{
    const auto u = static_cast<unsigned char>(ch);
    return u >= 0x80 || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
           || ch == '/' || ch == '.' || ch == '_' || ch == '-' || ch == '+' || ch == ',' || ch == ':'
           || ch == '@' || ch == '%';
}

// GNU's coreutils print a name holding a backslash or a line end as "\"
// before the hash and the name escaped.
bool unescapeGnu(QByteArray& name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        if (ch != '\\') {
            out += ch;
            continue;
        }
        // A backslash as the last byte escapes nothing, so the name is malformed. On failure
        // `name` keeps its old value.
        if (++i >= name.size())
            return false;
        const char next = name[i];
        if (next == '\\')
            out += '\\';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else
            return false;
    }
    name = out;
    return true;
}

// "<hex>  <path>" (or " *<path>", binary mode) for exactly `path`.
QByteArray hashLine(Algo a, QByteArray line, const QByteArray& path)
{
    bool escaped = false;
    // The marker has to go before anything is measured, or the hash and both separators would sit
    // one byte too far right.
    if (line.startsWith('\\')) {
        escaped = true;
        line.remove(0, 1);
    }
    const int n = hexLength(a);
    // The size test comes first because it covers the reads of line[n] and line[n + 1]. For SHA-1
    // these are bytes 40 and 41, and the name starts at 42.
    if (line.size() < n + 2 || line[n] != ' ' || (line[n + 1] != ' ' && line[n + 1] != '*'))
        return {};
    const QByteArray hex = cleanHex(a, line.left(n));
    QByteArray named = line.mid(n + 2);
    // Without the marker a backslash in the name is literal, so unescaping is done only when it
    // was there.
    if (hex.isEmpty() || (escaped && !unescapeGnu(named)) || named != path)
        return {};
    return hex;
}

}  // namespace

QByteArray shellQuoted(const QByteArray& path)
{
    QByteArray out = "'";
    for (char ch : path) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new quote opened: it's becomes 'it'\''s'.
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    out += '\'';
    return out;
}

QByteArray backslashed(const QByteArray& path)
{
    QByteArray out;
    out.reserve(path.size() * 2);
    for (char ch : path) {
        if (!plainByte(ch))
            out += '\\';
        out += ch;
    }
    return out;
}

std::optional<QByteArray> shellCommand(Algo a, const QByteArray& path)
{
    const QByteArray tool = commandName(a);
    if (tool.isEmpty() || !sendable(path))
        return std::nullopt;
    const QByteArray q = shellQuoted(path);
    // -L follows links, so size and time belong to the file whose content is hashed. With && the
    // hash runs only once stat has succeeded.
    return "stat -L -c '%s %Y' -- " + q + " && " + tool + " -- " + q;
}

std::optional<QByteArray> plainCommand(Algo a, const QByteArray& path)
{
    const QByteArray tool = commandName(a);
    if (tool.isEmpty() || !sendable(path))
        return std::nullopt;
    return tool + ' ' + backslashed(path);
}

CommandAnswer parseShellAnswer(Algo a, const QByteArray& out, const QByteArray& path)
{
    CommandAnswer r;
    // Output without a final line end may be cut off, so nothing in it is used.
    if (!out.endsWith('\n'))
        return r;
    QList<QByteArray> lines = out.left(out.size() - 1).split('\n');
    const QList<QByteArray> stat = lines.value(0).split(' ');
    bool okSize = false, okTime = false;
    if (stat.size() == 2) {
        r.size = stat[0].toULongLong(&okSize);
        r.mtime = stat[1].toLongLong(&okTime);
    }
    r.statSeen = okSize && okTime;
    // With "1024 1700000000" as the only line, size and time are kept and statSeen is true while
    // hex stays empty: stat worked, the hash did not.
    if (!r.statSeen || lines.size() != 2)
        return r;
    r.hex = hashLine(a, lines[1], path);
    return r;
}

QByteArray parsePlainAnswer(Algo a, const QByteArray& out, const QByteArray& path)
{
    // Exactly one line is accepted; a greeting or warning beside the hash makes the whole answer
    // void.
    if (!out.endsWith('\n') || out.count('\n') != 1)
        return {};
    return hashLine(a, out.left(out.size() - 1), path);
}

}  // namespace hashing
