/*
 * Converts permission bits between an integer and their letter and octal spellings, and builds the
 * FTP commands that set or request them. One table of bit masks and letters drives both letter
 * conversions, so writing and reading stay inverse to each other. Readers signal failure with
 * kNoMode and writers with an empty result, so callers must test for these before using a value.
 * Nothing here keeps state between calls.
 */
#include "connection/permissions.h"

namespace perms {

namespace {

// Owner, group, others: the read, write and execute bits of each, and the
// special bit shown in its execute place with its two letters (with and
// without execute).
struct Triad {
    int read, write, exec, special;
    char withExec, withoutExec;
};
constexpr Triad kTriads[3] = {
    {0400, 0200, 0100, 04000, 's', 'S'},
    {0040, 0020, 0010, 02000, 's', 'S'},
    {0004, 0002, 0001, 01000, 't', 'T'},
};

}  // namespace

QString modeText(int mode)
{
    if (mode < 0 || mode > kModeBits)
        return {};
    QString out;
    out.reserve(9);
    for (const Triad& t : kTriads) {
        out += QLatin1Char(mode & t.read ? 'r' : '-');
        out += QLatin1Char(mode & t.write ? 'w' : '-');
        const bool x = mode & t.exec;
        // The special bit shares the execute letter's place, so case tells whether execute is set
        // too: 04755 starts "rws", 04655 starts "rwS".
        if (mode & t.special)
            out += QLatin1Char(x ? t.withExec : t.withoutExec);
        else
            out += QLatin1Char(x ? 'x' : '-');
    }
    return out;
}

int modeFromText(QStringView letters)
{
    if (letters.size() != 9)
        return kNoMode;
    int mode = 0;
    for (int i = 0; i < 3; ++i) {
        const Triad& t = kTriads[i];
        const QChar r = letters[i * 3], w = letters[i * 3 + 1], x = letters[i * 3 + 2];
        if (r == u'r')
            mode |= t.read;
        else if (r != u'-')
            return kNoMode;
        if (w == u'w')
            mode |= t.write;
        else if (w != u'-')
            return kNoMode;
        if (x == u'x')
            mode |= t.exec;
        else if (x == QLatin1Char(t.withExec))
            mode |= t.exec | t.special;
        else if (x == QLatin1Char(t.withoutExec))
            mode |= t.special;
        else if (i == 1 && x == u'l')
            mode |= t.special;  // mandatory locking: set-group-id without execute
        else if (x != u'-')
            return kNoMode;
    }
    return mode;
}

int modeFromOctal(QStringView text)
{
    // "0o755" becomes "755"; a bare "0o" keeps its prefix and fails at the letter in the digit
    // loop.
    QStringView digits = text.trimmed();
    if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'o' || digits[1] == u'O'))
        digits = digits.sliced(2);
    // Up to six digits: a file type (0100000 and the like) may come first.
    if (digits.isEmpty() || digits.size() > 7)
        return kNoMode;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'7')
            return kNoMode;
        value = value * 8 + (c.unicode() - u'0');
    }
    return value & kModeBits;
}

QString octalText(int mode)
{
    if (mode < 0 || mode > kModeBits)
        return {};
    // Mode 0 gives "000", 0644 gives "644" and 01755 gives "1755".
    return QString::number(mode, 8).rightJustified(mode > 0777 ? 4 : 3, QLatin1Char('0'));
}

QByteArray siteChmodCommand(int mode, const QByteArray& wirePath)
{
    const QString octal = octalText(mode);
    if (octal.isEmpty() || wirePath.isEmpty() || wirePath.contains('\r') || wirePath.contains('\n')
        || wirePath.contains('\0'))
        return {};
    return "SITE CHMOD " + octal.toLatin1() + ' ' + wirePath;
}

CommonMode commonMode(const QList<int>& modes)
{
    CommonMode c;
    if (modes.isEmpty())
        return c;
    for (const int m : modes)
        if (m < 0 || m > kModeBits)
            return c;
    c.known = true;
    // Comparing with the first mode is enough, since a bit that differs between two others differs
    // from the first in one of them. For 0644 and 0755, mixed is 0111 and value 0644.
    for (const int m : modes)
        c.mixed |= m ^ modes.first();
    c.value = modes.first() & ~c.mixed;
    return c;
}

int chosenMode(int value, int keep, int old)
{
    keep &= kModeBits;
    // An unknown old mode matters only when some bit must be kept from it. With value 0644, keep
    // 0111 and old 0755 the result is 0755.
    if (keep != 0 && (old < 0 || old > kModeBits))
        return kNoMode;
    return ((old < 0 ? 0 : old) & keep) | (value & kModeBits & ~keep);
}

QByteArray mlstOptions(const QByteArray& featFacts)
{
    static const char* const kRead[] = {"type", "size", "sizd", "modify", "unix.mode"};
    QByteArray asked;
    bool modeListed = false, modeOn = false;
    for (QByteArray fact : featFacts.split(';')) {
        fact = fact.trimmed();
        const bool on = fact.endsWith('*');
        if (on)
            fact.chop(1);
        if (fact.isEmpty() || fact.contains(' ') || fact.contains('\r') || fact.contains('\n'))
            continue;
        const QByteArray lower = fact.toLower();
        if (lower == "unix.mode") {
            modeListed = true;
            modeOn = on;
        }
        for (const char* read : kRead)
            if (lower == read) {
                // The fact goes back in the server's own spelling, without its '*'.
                asked += fact + ';';
                break;
            }
    }
    if (!modeListed || modeOn)
        return {};
    // OPTS MLST replaces the whole selection, so facts already on are named again:
    // "type*;size*;UNIX.mode;" gives "OPTS MLST type;size;UNIX.mode;".
    return "OPTS MLST " + asked;
}

}  // namespace perms
