/*
 * Turns one line of a server's folder listing into a find record, or into nothing when the line
 * does not fit. parseListEntry chooses between the DOS and Unix readers by the first non-blank
 * character, while parseMlsdEntry walks a list of "key=value;" facts. The readers work on views
 * into the caller's string and copy out the name and link target at the end, so that string must
 * outlive the call. parseMlsdLine and parseListLine run the same readers and then drop records
 * whose name is not a plain file name. No state is kept between calls; the name checks, kind texts
 * and mask matching stand on their own.
 */
#include "connection/listparse.h"
#include "connection/permissions.h"

#include <QStringView>
#include <array>
#include <cstdint>
#include <limits>

// Listings can run to a hundred thousand lines, so the parsers walk the
// characters by hand instead of matching regular expressions per line.

namespace listparse {

namespace {

using Pos = qsizetype;

// A half-open range of offsets into the line: `end` is one past the last character, so an empty
// span has begin == end.
struct Span {
    Pos begin = 0;
    Pos end = 0;
    Pos size() const { return end - begin; }
};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Folds A to Z and leaves every other character as it is, so the result does not depend on the
// locale.
char16_t asciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

// Case-insensitive comparison against a lower-case ASCII word.
bool equalsWord(QStringView s, const char* lowerWord)
{
    Pos i = 0;
    for (; lowerWord[i] != '\0'; ++i) {
        // Only `s` is folded, so a capital in `lowerWord` would never match. Running out of `s`
        // first is a mismatch: "di" is not "dir".
        if (i >= s.size() || asciiLower(s[i]) != char16_t(lowerWord[i]))
            return false;
    }
    // The word is used up here; anything left in `s` means it was merely a prefix, as with "dirs"
    // against "dir".
    return i == s.size();
}

// Line terminators are not part of the entry.
QStringView trimLineEnd(QStringView line)
{
    Pos n = line.size();
    // Removes the whole run of CR and LF at the end, so "\n", "\r\n" and "\r\r\n" all leave the
    // same entry. Blanks stay, since they may belong to the name.
    while (n > 0 && (line[n - 1] == u'\r' || line[n - 1] == u'\n'))
        --n;
    return line.first(n);
}

// Reads a string made up entirely of digits. A sign, a blank, an empty string or a value above 64
// bits gives nothing, so callers can also use it to test whether a column is a number.
std::optional<std::uint64_t> parseDecimal(QStringView s)
{
    if (s.isEmpty())
        return std::nullopt;
    std::uint64_t v = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (QChar c : s) {
        if (!isDigit(c))
            return std::nullopt;
        const unsigned d = c.unicode() - u'0';
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161, a next digit of 5 gives exactly the maximum and passes; for 6 the
        // bound drops to ...160 and the number is refused.
        if (v > (max - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A small number of at most `maxDigits` digits, or -1.
int parseSmall(QStringView s, Pos maxDigits)
{
    // The length limit also keeps `v` from overflowing an int; callers here ask for 2 or 4 digits.
    // The -1 result keeps failure apart from a genuine 0.
    if (s.isEmpty() || s.size() > maxDigits)
        return -1;
    int v = 0;
    for (QChar c : s) {
        if (!isDigit(c))
            return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// Gives 1 to 12, or 0 for anything else. parseUnix relies on the 0 to tell that a column is not
// the month.
int monthFromName(QStringView s)
{
    static const char* const names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        if (equalsWord(s, names[m]))
            return m + 1;
    }
    return 0;
}

void setSize(WIN32_FIND_DATA& fd, std::uint64_t size)
{
    // The record holds the size as two 32-bit halves: 5368709120 bytes is stored as high 1, low
    // 1073741824.
    fd.nFileSizeHigh = std::uint32_t(size >> 32);
    fd.nFileSizeLow = std::uint32_t(size & 0xffffffffu);
}

// The lower bounds matter as well: parseSmall reports failure as -1, so callers can pass its
// results here unchecked. A seconds value of 60 is refused.
bool validTime(int h, int m, int s)
{
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

// Expects values already checked, since the casts to 16 bits would turn a -1 into 65535. Callers
// test the date and the clock first.
void setTime(SYSTEMTIME& st, const QDate& date, int h, int m, int s, int ms)
{
    st.wYear = std::uint16_t(date.year());
    st.wMonth = std::uint16_t(date.month());
    st.wDay = std::uint16_t(date.day());
    // The remainder turns Qt's Sunday, 7, into the 0 that SYSTEMTIME uses and leaves Monday to
    // Saturday at 1 to 6.
    st.wDayOfWeek = std::uint16_t(date.dayOfWeek() % 7);  // Qt: Monday 1 .. Sunday 7
    st.wHour = std::uint16_t(h);
    st.wMinute = std::uint16_t(m);
    st.wSecond = std::uint16_t(s);
    st.wMilliseconds = std::uint16_t(ms);
}

std::optional<WIN32_FIND_DATA> finish(WIN32_FIND_DATA&& fd) { return std::move(fd); }

// Passes an empty result through and empties one whose name fails isPlainName. It runs after
// parsing, so a link target may already have been written for a record that is dropped here.
std::optional<WIN32_FIND_DATA> plainOnly(std::optional<WIN32_FIND_DATA>&& fd)
{
    if (fd && !isPlainName(fd->cFileName))
        return std::nullopt;
    return std::move(fd);
}

// Splits off up to N blank-separated tokens, remembering where each lies so
// the name can be cut from the line with its blanks intact.
template <std::size_t N>
struct Tokens {
    // Slots from `count` on keep their empty default span, so readers must compare an index with
    // `count` before using it.
    std::array<Span, N> t;
    std::size_t count = 0;

    explicit Tokens(QStringView line)
    {
        Pos i = 0;
        const Pos n = line.size();
        // Stops once N tokens are found and leaves the rest of the line unread. A full array
        // therefore does not mean that the line ended.
        while (count < N) {
            while (i < n && isBlank(line[i]))
                ++i;
            if (i >= n)
                break;
            const Pos b = i;
            while (i < n && !isBlank(line[i]))
                ++i;
            t[count++] = Span{b, i};
        }
    }
};

// ---- MLSD ---------------------------------------------------------------

// "YYYYMMDDHHMMSS" with an optional fraction of a second.
bool parseMlsdTime(QStringView v, SYSTEMTIME& st)
{
    // Guards the fixed offsets used below, which assume at least 14 characters.
    if (v.size() < 14)
        return false;
    for (Pos i = 0; i < 14; ++i) {
        if (!isDigit(v[i]))
            return false;
    }
    int ms = 0;
    if (v.size() > 14) {
        // A dot with no digits after it is refused, as is anything other than a dot after the
        // seconds.
        if (v[14] != u'.' || v.size() == 15)
            return false;
        // Weights the digits 100, 10, 1 and then 0, so ".5" gives 500 ms and ".1239" gives 123.
        // Digits past the third add nothing but must still be digits.
        int scale = 100;
        for (Pos i = 15; i < v.size(); ++i) {
            if (!isDigit(v[i]))
                return false;
            ms += (v[i].unicode() - u'0') * scale;
            scale /= 10;
        }
    }
    // "20040305090759" is cut at fixed places into 2004, 03, 05 and then 09, 07, 59.
    const QDate date(parseSmall(v.sliced(0, 4), 4), parseSmall(v.sliced(4, 2), 2),
                     parseSmall(v.sliced(6, 2), 2));
    const int h = parseSmall(v.sliced(8, 2), 2);
    const int m = parseSmall(v.sliced(10, 2), 2);
    const int s = parseSmall(v.sliced(12, 2), 2);
    if (!date.isValid() || !validTime(h, m, s))
        return false;
    // Written only after all checks pass, so a failed parse leaves the caller's time untouched.
    setTime(st, date, h, m, s, ms);
    return true;
}

// Skip stands for the listed folder itself or its parent. Unknown covers a missing type fact as
// well as an unrecognised value, and parseMlsdEntry still makes a record from it.
enum class MlsdType { Unknown, File, Dir, Link, Skip, Device, Fifo, Socket };

// `target` receives what follows "slink:" for a link.
MlsdType mlsdType(QStringView v, QStringView& target)
{
    if (equalsWord(v, "file"))
        return MlsdType::File;
    if (equalsWord(v, "dir"))
        return MlsdType::Dir;
    if (equalsWord(v, "cdir") || equalsWord(v, "pdir"))
        return MlsdType::Skip;
    // Server-specific types read "OS.name=kind[:detail]", e.g.
    // OS.unix=slink:/target or OS.unix=symlink. A kind that says folder
    // makes a folder, one that says link a link; the rest are files.
    if (v.size() > 3 && equalsWord(v.first(3), "os.")) {
        // For "OS.unix=slink:/target" the '=' is at 7, `kind` becomes "slink" and `detail`
        // "/target". Splitting at the first colon lets the target hold colons of its own.
        const Pos eq = v.indexOf(u'=');
        // Requires at least one character between "OS." and '='; without it the value counts as a
        // file.
        if (eq > 3) {
            QStringView kind = v.sliced(eq + 1);
            QStringView detail;
            const Pos colon = kind.indexOf(u':');
            if (colon >= 0) {
                detail = kind.sliced(colon + 1);
                kind = kind.first(colon);
            }
            if (equalsWord(kind, "dir") || equalsWord(kind, "directory"))
                return MlsdType::Dir;
            if (equalsWord(kind, "cdir") || equalsWord(kind, "pdir"))
                return MlsdType::Skip;
            if (equalsWord(kind, "slink") || equalsWord(kind, "symlink") || equalsWord(kind, "link")) {
                target = detail;
                return MlsdType::Link;
            }
            // Devices name their numbers after a dash: "OS.unix=chr-13/29".
            const Pos dash = kind.indexOf(u'-');
            const QStringView word = dash >= 0 ? kind.first(dash) : kind;
            if (equalsWord(word, "chr") || equalsWord(word, "blk") || equalsWord(word, "device"))
                return MlsdType::Device;
            if (equalsWord(word, "fifo") || equalsWord(word, "pipe"))
                return MlsdType::Fifo;
            if (equalsWord(word, "socket") || equalsWord(word, "sock"))
                return MlsdType::Socket;
        }
        return MlsdType::File;
    }
    return MlsdType::Unknown;
}

// ---- Unix ls -l ---------------------------------------------------------

bool isUnixMode(QStringView t)
{
    // One kind letter and nine permission letters, with room for one marker. This check also makes
    // the fixed indexing below valid.
    if (t.size() < 10 || t.size() > 11)
        return false;
    switch (t[0].unicode()) {
    case u'd': case u'-': case u'l': case u'b': case u'c': case u'p': case u's':
        break;
    default:
        return false;
    }
    // Accepts any of these letters in any of the nine places; it tells a mode column from other
    // text and does not judge the permissions.
    for (Pos i = 1; i < 10; ++i) {
        switch (t[i].unicode()) {
        case u'r': case u'w': case u'x': case u's': case u'S': case u't': case u'T':
        case u'l': case u'L': case u'-':
            break;
        default:
            return false;
        }
    }
    // ACL / extended-attribute markers some systems append.
    return t.size() == 10 || t[10] == u'+' || t[10] == u'.' || t[10] == u'@';
}

// The most recent date with this month and day not after tomorrow (a day of
// grace for a server clock running ahead of ours).
QDate recentDate(int month, int day, const QDate& today)
{
    // An invalid `today` falls back to this machine's date.
    const QDate ref = today.isValid() ? today : QDate::currentDate();
    const QDate limit = ref.addDays(1);
    // Feb 29 may need to look back a few years for a leap year.
    for (int y = ref.year() + 1; y >= ref.year() - 8; --y) {
        // Years are tried from the latest down, beginning with next year because tomorrow may be 1
        // January. With today 2024-01-10, 25 December fails for 2025 and 2024 and gives
        // 2023-12-25. Going back eight years spans the gap around a century without a leap day,
        // such as 2096 to 2104.
        const QDate d(y, month, day);
        if (d.isValid() && d <= limit)
            return d;
    }
    return QDate();
}

// Uses the month name as an anchor: size lies before it, day and time or year after it. A column
// position that fails a check leads to the next candidate, not to failure of the line.
std::optional<WIN32_FIND_DATA> parseUnix(QStringView line, const QDate& today, QString* linkTarget)
{
    // mode, links, owner, group, size, month, day, time/year: the first eight
    // fields, plus a spare for device numbers and an unusual extra column.
    const Tokens<10> tk(line);
    if (tk.count < 5)
        return std::nullopt;
    auto tok = [&](std::size_t i) { return line.sliced(tk.t[i].begin, tk.t[i].size()); };

    const QStringView mode = tok(0);
    if (!isUnixMode(mode))
        return std::nullopt;
    const QChar kind = mode[0];
    const bool device = kind == u'b' || kind == u'c';

    // The month's field index: 5 in the common layout, 4 without a group,
    // 6 for a device's "major, minor", and a little either side for servers
    // that add or drop a column.
    static const std::size_t candidates[] = {5, 4, 6, 3, 7};
    // The common layout is tried first, so a group that happens to be called "may" in column 3
    // does not win over the real month in column 5.
    for (const std::size_t m : candidates) {
        // Ensures that day and time or year exist. The columns before the month need no check,
        // since the smallest candidate is 3.
        if (m + 2 >= tk.count)
            continue;
        const int month = monthFromName(tok(m));
        if (month == 0)
            continue;
        // A coarse range check; whether the month really has this day is settled by the date's
        // validity below.
        const int day = parseSmall(tok(m + 1), 2);
        if (day < 1 || day > 31)
            continue;

        std::uint64_t size = 0;
        const QStringView sizeTok = tok(m - 1);
        // In "brw-rw---- 1 root disk 8, 0 Jan 5 10:00 sda" the month is column 6, "0" is column 5
        // and "8," column 4. Without this test the minor number would be taken for the size.
        if (device && m >= 4 && sizeTok.size() <= 6 && parseDecimal(sizeTok)
            && tok(m - 2).size() >= 2 && tok(m - 2).endsWith(u',')
            && parseDecimal(tok(m - 2).chopped(1))) {
            size = 0;  // "major, minor"
        } else if (device && sizeTok.contains(u',')) {
            // The one-column form, such as "8,0"; both halves must be numbers.
            const Pos comma = sizeTok.indexOf(u',');
            if (!parseDecimal(sizeTok.first(comma)) || !parseDecimal(sizeTok.sliced(comma + 1)))
                continue;
            size = 0;  // "major,minor"
        } else if (const auto v = parseDecimal(sizeTok)) {
            size = *v;
        } else {
            continue;
        }

        const QStringView when = tok(m + 2);
        QDate date;
        int hour = 0, minute = 0;
        bool clock = false;
        const Pos colon = when.indexOf(u':');
        if (colon >= 0) {
            hour = parseSmall(when.first(colon), 2);
            // Minutes need exactly two digits, while the hour may have one. "10:7" and "10:00:05"
            // both give -1 here and fail validTime.
            minute = when.size() - colon - 1 == 2 ? parseSmall(when.sliced(colon + 1), 2) : -1;
            if (!validTime(hour, minute, 0))
                continue;
            date = recentDate(month, day, today);
            clock = true;
        } else if (when.size() == 4) {
            const int year = parseSmall(when, 4);
            if (year < 0)
                continue;
            date = QDate(year, month, day);
        }
        // Also catches a third column that is neither a clock nor four characters long, since
        // `date` then stays null, and impossible days such as 31 February.
        if (!date.isValid())
            continue;

        // One blank separates the date from the name; any further blanks
        // belong to the name.
        Pos nameBegin = tk.t[m + 2].end;
        // The columns have matched but nothing follows them, so the line is given up without
        // trying other positions.
        if (nameBegin >= line.size())
            return std::nullopt;
        // Skips just one blank, so a file called " a" keeps its leading blank. If that blank ends
        // the line the name is empty, which nameProblem reports as NoName.
        ++nameBegin;
        QStringView name = line.sliced(nameBegin);
        WIN32_FIND_DATA fd;
        fd.dwFileAttributes = kind == u'd' ? FILE_ATTRIBUTE_DIRECTORY : 0;
        switch (kind.unicode()) {
        case u'd': fd.kind = EntryKind::Folder; break;
        case u'l': fd.kind = EntryKind::Link; break;
        case u'b': case u'c': fd.kind = EntryKind::Device; break;
        case u'p': fd.kind = EntryKind::Fifo; break;
        case u's': fd.kind = EntryKind::Socket; break;
        default: break;
        }
        if (kind == u'l') {
            // The first arrow ends the name: a name holding " -> " cannot be
            // told from a target holding it, and targets hold it more often.
            const Pos arrow = name.indexOf(u" -> ");
            // Written for links alone, and cleared when the line has no arrow, so no earlier
            // target remains. The 4 is the length of " -> ".
            if (linkTarget)
                *linkTarget = arrow >= 0 ? name.sliced(arrow + 4).toString() : QString();
            if (arrow >= 0)
                name = name.first(arrow);
            fd.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
            fd.link = RemoteLink::Unknown;
        }
        setSize(fd, size);
        setTime(fd.ftLastWriteTime, date, hour, minute, 0, 0);
        fd.timePrecision = clock ? TimePrecision::Minute : TimePrecision::Day;
        // A line with a clock carries no year; the one stored came from recentDate.
        fd.yearGuessed = clock;
        // Leaves out the kind letter in front and any marker behind.
        fd.mode = perms::modeFromText(mode.sliced(1, 9));
        fd.cFileName = name.toString();
        return finish(std::move(fd));
    }
    return std::nullopt;
}

// ---- DOS / IIS ----------------------------------------------------------

// "MM-DD-YY" or "MM-DD-YYYY".
QDate parseDosDate(QStringView t)
{
    // The shortest form, "MM-DD-YY", has 8 characters, which makes the fixed indexing below valid.
    if (t.size() < 8)
        return QDate();
    const QChar sep = t[2];
    // Both separators must be the same character, so "03-05/04" is refused.
    if ((sep != u'-' && sep != u'/') || t[5] != sep)
        return QDate();
    const int month = parseSmall(t.first(2), 2);
    const int day = parseSmall(t.sliced(3, 2), 2);
    const QStringView y = t.sliced(6);
    int year = -1;
    if (y.size() == 2) {
        year = parseSmall(y, 2);
        // Two-digit years turn at 70: "69" is 2069 and "70" is 1970.
        if (year >= 0)
            year += year >= 70 ? 1900 : 2000;
    } else if (y.size() == 4) {
        year = parseSmall(y, 4);
    }
    if (month < 0 || day < 0 || year < 0)
        return QDate();
    return QDate(year, month, day);
}

// None means that the clock is read as 24-hour time.
enum class Meridiem { None, Am, Pm };

Meridiem meridiemOf(QStringView s)
{
    if (equalsWord(s, "am"))
        return Meridiem::Am;
    if (equalsWord(s, "pm"))
        return Meridiem::Pm;
    return Meridiem::None;
}

std::optional<WIN32_FIND_DATA> parseDos(QStringView line)
{
    // Four tokens are enough: date, clock, a possible separate AM or PM, and the size or folder
    // mark. The name is cut from the line itself.
    const Tokens<4> tk(line);
    if (tk.count < 3)
        return std::nullopt;
    auto tok = [&](std::size_t i) { return line.sliced(tk.t[i].begin, tk.t[i].size()); };

    const QDate date = parseDosDate(tok(0));
    if (!date.isValid())
        return std::nullopt;

    // "09:07AM", "09:07 AM" or a 24-hour "21:07".
    QStringView clock = tok(1);
    std::size_t next = 2;
    Meridiem mer = Meridiem::None;
    // Looks first for a suffix on the clock, then for a separate token, which exists because at
    // least three were found. The failed first test leaves None in `mer`, and the second assigns
    // it again.
    if (clock.size() > 2 && (mer = meridiemOf(clock.last(2))) != Meridiem::None) {
        clock.chop(2);
    } else if ((mer = meridiemOf(tok(2))) != Meridiem::None) {
        next = 3;
    }
    const Pos colon = clock.indexOf(u':');
    if (colon < 1 || clock.size() - colon - 1 != 2)
        return std::nullopt;
    int hour = parseSmall(clock.first(colon), 2);
    const int minute = parseSmall(clock.sliced(colon + 1), 2);
    if (mer != Meridiem::None) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and
        // 9 PM is 21.
        hour = hour % 12 + (mer == Meridiem::Pm ? 12 : 0);
    }
    if (!validTime(hour, minute, 0))
        return std::nullopt;

    // A separate AM or PM moves the size one column on, so three tokens may no longer be enough.
    if (next >= tk.count)
        return std::nullopt;
    WIN32_FIND_DATA fd;
    const QStringView what = tok(next);
    if (equalsWord(what, "<dir>")) {
        fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        fd.kind = EntryKind::Folder;
    } else if (const auto size = parseDecimal(what)) {
        setSize(fd, *size);
    } else {
        return std::nullopt;
    }

    // The name starts at the next non-blank: the columns are padded.
    Pos i = tk.t[next].end;
    // Unlike parseUnix, this skips all blanks, because padding cannot be told from blanks at the
    // start of a name.
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size())
        return std::nullopt;
    setTime(fd.ftLastWriteTime, date, hour, minute, 0, 0);
    fd.timePrecision = TimePrecision::Minute;
    fd.cFileName = line.sliced(i).toString();
    return finish(std::move(fd));
}

// Windows mask matching: '*' any run, '?' one character, case ignored, and a
// final ".*" may also match a name with no extension at all, which is why
// "*.*" matches every name.
bool wildcardMatch(QStringView m, QStringView n)
{
    // "*.*" is retried as "*" and so matches "readme"; "a.*" is retried as "a". If the shorter
    // mask fails, the full one is still tried below.
    if (m.size() >= 2 && m.endsWith(u".*") && wildcardMatch(m.chopped(2), n))
        return true;

    // Classic wildcard walk: remember the last '*' and retry from there.
    Pos mi = 0, ni = 0, starM = -1, starN = 0;
    while (ni < n.size()) {
        // Tested before the literal comparison, so a '*' in the mask is a wildcard even where the
        // name holds a '*' too.
        if (mi < m.size() && m[mi] == u'*') {
            starM = mi++;
            starN = ni;
        } else if (mi < m.size()
                   && (m[mi] == u'?' || m[mi].toCaseFolded() == n[ni].toCaseFolded())) {
            ++mi;
            ++ni;
        } else if (starM >= 0) {
            // Lets the last '*' take one more character and compares again from there. For "*ab"
            // and "aab", the first try fails at the second 'a'; the retry from there matches.
            // Because `starN` only grows, the walk ends.
            mi = starM + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left in the mask match an empty run. An empty mask matches
    // only an empty name.
    while (mi < m.size() && m[mi] == u'*')
        ++mi;
    return mi == m.size();
}

}  // namespace

std::optional<WIN32_FIND_DATA> parseMlsdLine(const QString& text, QString* linkTarget)
{
    return plainOnly(parseMlsdEntry(text, linkTarget));
}

std::optional<WIN32_FIND_DATA> parseMlsdEntry(const QString& text, QString* linkTarget, bool* notAnEntry)
{
    // Cleared first, so that each early return below reports an unreadable line rather than a
    // deliberate non-entry.
    if (notAnEntry)
        *notAnEntry = false;
    const QStringView line = trimLineEnd(text);
    // The first blank ends the facts: "type=file;size=12; a b" has the name "a b". A line without
    // facts in front or a name behind gives nothing.
    const Pos space = line.indexOf(u' ');
    if (space <= 0 || space + 1 >= line.size())
        return std::nullopt;
    const QStringView facts = line.first(space);

    WIN32_FIND_DATA fd;
    MlsdType type = MlsdType::Unknown;
    QStringView target;
    // Kept apart until all facts are read, because the order of facts is not assumed and `dirSize`
    // counts only for a folder.
    std::optional<std::uint64_t> size, dirSize;
    bool anyFact = false;
    Pos i = 0;
    while (i < facts.size()) {
        Pos end = facts.indexOf(u';', i);
        if (end < 0)
            end = facts.size();  // tolerate a missing final ';'
        const QStringView fact = facts.sliced(i, end - i);
        // After a last fact without ';' this passes the end by one, which still stops the loop.
        i = end + 1;
        if (fact.isEmpty())
            continue;
        const Pos eq = fact.indexOf(u'=');
        if (eq <= 0)
            return std::nullopt;  // not a fact: not an MLSD line
        anyFact = true;
        const QStringView key = fact.first(eq);
        const QStringView value = fact.sliced(eq + 1);
        if (equalsWord(key, "type")) {
            type = mlsdType(value, target);
        } else if (equalsWord(key, "size")) {
            // An unreadable size clears the value and the entry is kept, like one whose size was
            // not given.
            size = parseDecimal(value);
        } else if (equalsWord(key, "sizd")) {
            dirSize = parseDecimal(value);
        } else if (equalsWord(key, "modify")) {
            // An unreadable time is left empty rather than losing the entry.
            if (parseMlsdTime(value, fd.ftLastWriteTime)) {
                fd.timePrecision = TimePrecision::Second;
                // MLSD times are in UTC by the protocol; the two LIST readers do not set this
                // flag.
                fd.timeUtc = true;
            }
        } else if (equalsWord(key, "unix.mode")) {
            fd.mode = perms::modeFromOctal(value);
        }
    }
    if (anyFact && type == MlsdType::Skip && notAnEntry)
        *notAnEntry = true;
    if (!anyFact || type == MlsdType::Skip)
        return std::nullopt;

    const bool dir = type == MlsdType::Dir;
    fd.dwFileAttributes = dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    switch (type) {
    case MlsdType::Dir: fd.kind = EntryKind::Folder; break;
    case MlsdType::Link: fd.kind = EntryKind::Link; break;
    case MlsdType::Device: fd.kind = EntryKind::Device; break;
    case MlsdType::Fifo: fd.kind = EntryKind::Fifo; break;
    case MlsdType::Socket: fd.kind = EntryKind::Socket; break;
    default: break;
    }
    if (type == MlsdType::Link) {
        fd.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        fd.link = RemoteLink::Unknown;
        if (linkTarget)
            *linkTarget = target.toString();
    }
    // A plain "size" wins even for a folder; "sizd" is the fallback there and is ignored for other
    // kinds.
    if (size)
        setSize(fd, *size);
    else if (dir && dirSize)
        setSize(fd, *dirSize);
    // Cut after one blank, so further blanks stay in the name.
    fd.cFileName = line.sliced(space + 1).toString();
    return finish(std::move(fd));
}

// `linkTarget` is left alone for lines that are not links, so a caller reusing one string must
// clear it between lines.
std::optional<WIN32_FIND_DATA> parseListLine(const QString& text, const QDate& today, QString* linkTarget)
{
    return plainOnly(parseListEntry(text, today, linkTarget));
}

std::optional<WIN32_FIND_DATA> parseListEntry(const QString& text, const QDate& today, QString* linkTarget,
                                              bool* notAnEntry)
{
    const QStringView line = trimLineEnd(text);
    Pos i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    // The blank-line test comes first and keeps the slice within the line. The flag is set before
    // parsing, so it tells a line without an entry from one that could not be read.
    if (notAnEntry)
        *notAnEntry = i >= line.size() || line.sliced(i).startsWith(u"total ", Qt::CaseInsensitive);
    if (i >= line.size())
        return std::nullopt;
    // A DOS line starts with its date, while a Unix mode starts with a letter or a dash, so one
    // character decides. The DOS reader finds no links and gets no `linkTarget`.
    if (isDigit(line[i]))
        return parseDos(line);
    return parseUnix(line, today, linkTarget);  // "total N" and other text fail its mode check
}

NameProblem nameProblem(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return NameProblem::NoName;
    NameProblem found = NameProblem::None;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'\0' || u == u'\r' || u == u'\n')
            return NameProblem::LineBreakOrNul;
        // Remembered rather than returned, because a line break further on takes precedence:
        // "a/b\n" gives LineBreakOrNul. Both slashes count, whatever system the server runs.
        if (u == u'/' || u == u'\\')
            found = NameProblem::Separator;
    }
    return found;
}

bool isPlainName(const QString& name) { return nameProblem(name) == NameProblem::None; }

QString kindText(EntryKind kind)
{
    // Without a default label, compilers that check enum switches can point out a kind added
    // later. Other leaves the switch and gets the general text below.
    switch (kind) {
    case EntryKind::File: return QStringLiteral("file");
    case EntryKind::Folder: return QStringLiteral("folder");
    case EntryKind::Link: return QStringLiteral("link");
    case EntryKind::Device: return QStringLiteral("device");
    case EntryKind::Fifo: return QStringLiteral("FIFO");
    case EntryKind::Socket: return QStringLiteral("socket");
    case EntryKind::Other: break;
    }
    return QStringLiteral("special file");
}

QString kindPhrase(EntryKind kind, bool throughLink)
{
    // The article "a" suits all the texts kindText returns; a new one beginning with a vowel sound
    // would need "an".
    return (throughLink ? QStringLiteral("a link to a ") : QStringLiteral("a ")) + kindText(kind);
}

bool maskMatches(const QString& mask, const QString& name)
{
    // The mask goes first; with the two swapped, wildcards in the name would be the ones that
    // count.
    return wildcardMatch(mask, name);
}

}  // namespace listparse
