/*
 * Marks the entries of a local folder and of a server listing by how they differ, matching them by
 * name. remoteEntry() turns listing rows into entries; compareFolders() indexes these in a
 * RemoteNames hash table, looks each local name up there, and sends a matched pair of files
 * through compareFiles() and markOf(). Times are compared only as finely as the listing states
 * them. The index keeps a pointer to the remote vector and travels in the result, so that vector
 * must stay alive and unchanged for as long as find() is used.
 */
#include "transfer/compare.h"

#include <cstdlib>
#include <cstring>

#include "connection/wiretext.h"

namespace compare {

namespace {

// How many entries ahead the staged passes fetch.
constexpr std::size_t kAhead = 8;

// The listing's fields as they stand, labelled UTC only to do sums on them.
QDateTime fieldsOf(const SYSTEMTIME& t)
{
    const QDate date(t.wYear, t.wMonth, t.wDay);
    const QTime time(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    // An impossible date such as 30 February gives an invalid QDateTime, which listedTimeUtc()
    // passes on as no time.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// The slack is inclusive: with a slack of 1, a gap of 1 second is Same and a gap of 2 is not.
TimeOrder orderOf(qint64 localMinusRemote, qint64 slack)
{
    if (std::llabs(localMinusRemote) <= slack)
        return TimeOrder::Same;
    return localMinusRemote > 0 ? TimeOrder::LocalNewer : TimeOrder::RemoteNewer;
}

}  // namespace

QDateTime listedTimeUtc(const SYSTEMTIME& t, TimePrecision precision, bool utc, int offsetMinutes)
{
    if (precision == TimePrecision::None)
        return {};
    QDateTime when = fieldsOf(t);
    if (!when.isValid())
        return {};
    // What the listing did not state is zeroed, so leftover fields cannot pass for a real time of
    // day.
    if (precision == TimePrecision::Day)
        when.setTime(QTime(0, 0));
    else if (precision == TimePrecision::Minute)
        when.setTime(QTime(when.time().hour(), when.time().minute()));
    // The offset is how far the server's clock runs ahead of UTC: with 120, a listed 14:00 becomes
    // 12:00. compareTimes() uses the same sign, but adds it to the local time.
    return utc ? when : when.addSecs(-qint64(offsetMinutes) * 60);
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, unsigned m, unsigned d)
{
    // Years are counted from March, so a leap day falls at the end of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March is month 0 and February month 11. For 1970-01-01 the year is 1969, era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool validFields(const SYSTEMTIME& t)
{
    return QDate::isValid(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// The year comes separately because compareTimes() tries several years with the same listed
// fields.
std::int64_t secondsOf(int year, const SYSTEMTIME& t)
{
    return daysFromCivil(year, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

// Rounds down also below zero, for times before 1970: floorDiv(-1, 60) is -1, where plain division
// gives 0. The divisor must be positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// In whole seconds on the clock the server listed with; a comparison runs
// for every file of a folder, so no calendar objects are made per file.
TimeOrder compareTimes(const QDateTime& local, const RemoteTime& remote, int offsetMinutes)
{
    if (!local.isValid() || remote.precision == TimePrecision::None || !validFields(remote.time))
        return TimeOrder::Unknown;
    std::int64_t l = floorDiv(local.toMSecsSinceEpoch(), 1000);
    // The local time moves to the server's clock, not the reverse, so that minutes and days are
    // cut where the server cuts them. With an offset of 120, 23:30 UTC on the 1st is 01:30 on the
    // 2nd, and matches a listing that says only the 2nd.
    if (!remote.utc)
        l += std::int64_t(offsetMinutes) * 60;
    const SYSTEMTIME& t = remote.time;
    switch (remote.precision) {
    case TimePrecision::Second:
        // Servers round or cut fractions: a second either way is the same.
        return orderOf(l - secondsOf(t.wYear, t), 1);
    case TimePrecision::Minute: {
        // Both sides lose their seconds, so a local 12:34:56 equals a listed 12:34 and no slack is
        // needed.
        l = floorDiv(l, 60) * 60;
        std::int64_t r = secondsOf(t.wYear, t) - t.wSecond;
        if (remote.yearGuessed) {
            // The listing named no year: the one nearest the local time.
            const int year = QDate::fromJulianDay(floorDiv(l, 86400) + 2440588).year();
            std::int64_t bestGap = -1;
            // A local time of 2 January 2024 and a listed 31 December give gaps of 2 days for 2023
            // and about a year for 2024, so 2023 is taken.
            for (int y : {year - 1, year, year + 1}) {
                // Skips 29 February in common years. When none of the three years has the date, r
                // keeps the listed year.
                if (!QDate::isValid(y, t.wMonth, t.wDay))
                    continue;
                const std::int64_t c = secondsOf(y, t) - t.wSecond;
                const std::int64_t gap = std::llabs(c - l);
                if (bestGap < 0 || gap < bestGap) {
                    r = c;
                    bestGap = gap;
                }
            }
        }
        return orderOf(l - r, 0);
    }
    case TimePrecision::Day:
        // Only whole days are compared; the time of day on either side plays no part.
        return orderOf(floorDiv(l, 86400) - daysFromCivil(t.wYear, t.wMonth, t.wDay), 0);
    case TimePrecision::None:
        break;
    }
    return TimeOrder::Unknown;
}

RemoteEntry remoteEntry(const WIN32_FIND_DATA& fd)
{
    RemoteEntry e;
    e.name = inet::readable(fd.cFileName);
    e.serverName = fd.cFileName;
    e.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder's listed size says nothing about its contents, so it is not carried over.
    e.size = e.folder ? 0 : fd.size();
    e.time = {fd.ftLastWriteTime, fd.timePrecision, fd.timeUtc, fd.yearGuessed};
    // A device or FIFO is left alone as a link is: reading it may never end.
    e.link = fd.link != RemoteLink::None || isSpecialKind(fd.kind);
    return e;
}

FilePair compareFiles(const LocalEntry& local, const RemoteEntry& remote, int offsetMinutes)
{
    return {local.size != remote.size, compareTimes(local.time, remote.time, offsetMinutes)};
}

// Size outranks time: files of different size are SizeDiffers whichever is newer. With equal
// sizes, an Unknown order counts as Same.
Mark markOf(const FilePair& pair, Criteria criteria)
{
    if (pair.sizeDiffers)
        return Mark::SizeDiffers;
    if (criteria == Criteria::SizeOnly)
        return Mark::Same;
    switch (pair.order) {
    case TimeOrder::LocalNewer:
        return Mark::LocalNewer;
    case TimeOrder::RemoteNewer:
        return Mark::RemoteNewer;
    case TimeOrder::Same:
    case TimeOrder::Unknown:  // nothing to tell them apart by
        break;
    }
    return Mark::Same;
}

// A multiply-and-fold hash of the name's UTF-16 units, four at a time:
// names of a folder differ mostly in a few characters, which it spreads.
std::uint64_t RemoteNames::hashOf(QStringView name)
{
    const char16_t* p = name.utf16();
    qsizetype n = name.size();
    // The length goes into the start value, so the zero padding of the last group does not make a
    // short name look like a longer one.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ std::uint64_t(n);
    for (; n >= 4; n -= 4, p += 4) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    // The last 0 to 3 units, padded with zeros: a name of 6 units takes one round of the loop and
    // leaves 2 for here.
    std::uint64_t w = 0;
    std::memcpy(&w, p, std::size_t(n) * sizeof(char16_t));
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 32);
}

void RemoteNames::build(const std::vector<RemoteEntry>& remote)
{
    m_entries = &remote;
    // The table is a power of two, so the mask can replace a division, and at least twice the
    // number of entries: 100 entries get 256 slots. At least half the slots thus stay empty, which
    // is what ends the probing loops here and in the lookups.
    std::size_t size = 16;
    while (size < remote.size() * 2)
        size *= 2;
    m_slots.assign(size, 0);
    m_mask = size - 1;
    // The names are hashed first, then placed: each pass waits on memory
    // for one thing at a time, and the places are fetched ahead.
    std::vector<std::uint64_t> hashes(remote.size());
    for (std::size_t i = 0; i < remote.size(); ++i)
        hashes[i] = comparable(remote[i].name) ? hashOf(remote[i].name) : 0;
    for (std::size_t i = 0; i < remote.size(); ++i) {
        if (i + kAhead < remote.size())
            __builtin_prefetch(&m_slots[std::size_t(hashes[i + kAhead]) & m_mask]);
        const QString& name = remote[i].name;
        if (!comparable(name))
            continue;
        const std::uint64_t h = hashes[i];
        // A slot holds the hash's upper 32 bits as a tag and the entry's index plus 1 below them,
        // so 0 can mean empty. Entry 0 is stored as tag | 1.
        const std::uint64_t tag = h & 0xffffffff00000000ull;
        for (std::size_t at = std::size_t(h) & m_mask;; at = (at + 1) & m_mask) {
            std::uint64_t& slot = m_slots[at];
            if (slot == 0 || ((slot & 0xffffffff00000000ull) == tag && remote[(slot & 0xffffffffu) - 1].name == name)) {
                slot = tag | (std::uint64_t(i) + 1);  // a later equal name wins, as in a map
                break;
            }
        }
    }
}

// Gives the first entry with the same tag without reading its name, so the caller must compare the
// names and fall back on find(). A result of -1 is final: an equal name would have been met before
// the empty slot.
qsizetype RemoteNames::candidate(std::uint64_t h) const
{
    if (m_slots.empty())
        return -1;
    const std::uint64_t tag = h & 0xffffffff00000000ull;
    for (std::size_t at = std::size_t(h) & m_mask;; at = (at + 1) & m_mask) {
        const std::uint64_t slot = m_slots[at];
        if (slot == 0)
            return -1;
        if ((slot & 0xffffffff00000000ull) == tag)
            return qsizetype(slot & 0xffffffffu) - 1;
    }
}

void RemoteNames::prefetch(std::uint64_t h) const
{
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[std::size_t(h) & m_mask]);
}

// Here h must be hashOf(name). Equal tags with different names do not end the search; it goes on
// to the next slot.
qsizetype RemoteNames::find(QStringView name, std::uint64_t h) const
{
    if (m_slots.empty())
        return -1;
    const std::uint64_t tag = h & 0xffffffff00000000ull;
    for (std::size_t at = std::size_t(h) & m_mask;; at = (at + 1) & m_mask) {
        const std::uint64_t slot = m_slots[at];
        if (slot == 0)
            return -1;
        if ((slot & 0xffffffff00000000ull) == tag) {
            const qsizetype i = qsizetype(slot & 0xffffffffu) - 1;
            if ((*m_entries)[std::size_t(i)].name == name)
                return i;
        }
    }
}

FolderComparison compareFolders(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                                Criteria criteria, int offsetMinutes)
{
    return compareFolders(local, {}, remote, criteria, offsetMinutes);
}

// Local marks are stored files first: folder j has its mark at files.size() + j.
FolderComparison compareFolders(const std::vector<LocalEntry>& files, const std::vector<LocalEntry>& folders,
                                const std::vector<RemoteEntry>& remote, Criteria criteria, int offsetMinutes)
{
    FolderComparison out;
    const std::size_t localCount = files.size() + folders.size();
    out.local.assign(localCount, Mark::None);
    out.remote.assign(remote.size(), Mark::None);
    std::vector<bool> matched(remote.size(), false);
    RemoteNames& there = out.remoteIndex;
    there.build(remote);
    const auto localAt = [&](std::size_t i) -> const LocalEntry& {
        return i < files.size() ? files[i] : folders[i - files.size()];
    };
    // In stages, as in RemoteNames::build: the names' hashes, the entry each
    // hash points to, then the names compared with the entries fetched ahead.
    std::vector<std::uint64_t> hashes(localCount);
    for (std::size_t i = 0; i < localCount; ++i)
        hashes[i] = RemoteNames::hashOf(localAt(i).name);
    std::vector<qsizetype> candidates(localCount);
    for (std::size_t i = 0; i < localCount; ++i) {
        if (i + kAhead < localCount)
            there.prefetch(hashes[i + kAhead]);
        candidates[i] = there.candidate(hashes[i]);
    }
    for (std::size_t i = 0; i < localCount; ++i) {
        // Entries are fetched 16 ahead and their names' characters 8 ahead, because reaching the
        // characters means reading the entry first.
        if (i + 2 * kAhead < localCount && candidates[i + 2 * kAhead] >= 0)
            __builtin_prefetch(&remote[std::size_t(candidates[i + 2 * kAhead])]);
        if (i + kAhead < localCount && candidates[i + kAhead] >= 0)
            __builtin_prefetch(remote[std::size_t(candidates[i + kAhead])].name.constData());
        const LocalEntry& l = localAt(i);
        if (!comparable(l.name)) {
            out.hidden += !l.name.isEmpty();
            continue;
        }
        qsizetype found = candidates[i];
        if (found >= 0 && remote[std::size_t(found)].name != l.name)
            found = there.find(l.name, hashes[i]);  // another name with the same tag
        else if (found < 0)
            found = -1;
        if (found < 0) {
            // A folder found on one side only gets its mark but is left out of the count, which
            // covers files; the remote side below does the same.
            out.local[i] = Mark::LocalOnly;
            if (!l.folder)
                ++out.localOnly;
            continue;
        }
        const std::size_t ri = std::size_t(found);
        const RemoteEntry& r = remote[ri];
        Mark m;
        if (l.folder != r.folder) {
            m = Mark::KindDiffers;
            ++out.differ;
        } else if (l.folder) {
            // Folders present on both sides stay unmarked and uncounted, since their contents are
            // not compared here.
            m = Mark::None;
        } else {
            m = markOf(compareFiles(l, r, offsetMinutes), criteria);
            ++(m == Mark::Same ? out.same : out.differ);
        }
        out.local[i] = m;
        out.remote[ri] = m;
        // Kept apart from the marks because a matched folder has Mark::None, the same as an entry
        // not yet looked at.
        matched[ri] = true;
    }
    for (std::size_t i = 0; i < remote.size(); ++i) {
        if (!comparable(remote[i].name))
            out.hidden += !remote[i].name.isEmpty() && remote[i].name != QLatin1String(".") &&
                          remote[i].name != QLatin1String("..");
        // When the listing repeats a name, only the last such entry is in the index, so the
        // earlier ones arrive here unmatched and become RemoteOnly.
        if (matched[i] || !comparable(remote[i].name))
            continue;
        out.remote[i] = Mark::RemoteOnly;
        if (!remote[i].folder)
            ++out.remoteOnly;
    }
    return out;
}

QString markText(Mark m)
{
    switch (m) {
    case Mark::None:
        return {};
    case Mark::Same:
        return QStringLiteral("same on both sides");
    case Mark::LocalOnly:
        return QStringLiteral("only on the local side");
    case Mark::RemoteOnly:
        return QStringLiteral("only on the server");
    case Mark::SizeDiffers:
        return QStringLiteral("different size");
    case Mark::LocalNewer:
        return QStringLiteral("newer on the local side");
    case Mark::RemoteNewer:
        return QStringLiteral("newer on the server");
    case Mark::KindDiffers:
        return QStringLiteral("a file on one side, a folder on the other");
    // The two checksum marks do not come from markOf(), which knows only sizes and times.
    case Mark::SameContent:
        return QStringLiteral("same content (by checksum)");
    case Mark::ContentDiffers:
        return QStringLiteral("different content (by checksum)");
    }
    return {};
}

}  // namespace compare
