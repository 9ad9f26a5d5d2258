#include "transfer/compare.h"

#include <cstdlib>

#include "connection/wiretext.h"

namespace compare {

namespace {

// The listing's fields as they stand, labelled UTC only to do sums on them.
QDateTime fieldsOf(const SYSTEMTIME& t)
{
    const QDate date(t.wYear, t.wMonth, t.wDay);
    const QTime time(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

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
    if (precision == TimePrecision::Day)
        when.setTime(QTime(0, 0));
    else if (precision == TimePrecision::Minute)
        when.setTime(QTime(when.time().hour(), when.time().minute()));
    return utc ? when : when.addSecs(-qint64(offsetMinutes) * 60);
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool validFields(const SYSTEMTIME& t)
{
    return QDate::isValid(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

std::int64_t secondsOf(int year, const SYSTEMTIME& t)
{
    return daysFromCivil(year, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// In whole seconds on the clock the server listed with; a comparison runs
// for every file of a folder, so no calendar objects are made per file.
TimeOrder compareTimes(const QDateTime& local, const RemoteTime& remote, int offsetMinutes)
{
    if (!local.isValid() || remote.precision == TimePrecision::None || !validFields(remote.time))
        return TimeOrder::Unknown;
    std::int64_t l = floorDiv(local.toMSecsSinceEpoch(), 1000);
    if (!remote.utc)
        l += std::int64_t(offsetMinutes) * 60;
    const SYSTEMTIME& t = remote.time;
    switch (remote.precision) {
    case TimePrecision::Second:
        // Servers round or cut fractions: a second either way is the same.
        return orderOf(l - secondsOf(t.wYear, t), 1);
    case TimePrecision::Minute: {
        l = floorDiv(l, 60) * 60;
        std::int64_t r = secondsOf(t.wYear, t) - t.wSecond;
        if (remote.yearGuessed) {
            // The listing named no year: the one nearest the local time.
            const int year = QDate::fromJulianDay(floorDiv(l, 86400) + 2440588).year();
            std::int64_t bestGap = -1;
            for (int y : {year - 1, year, year + 1}) {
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
    e.size = e.folder ? 0 : fd.size();
    e.time = {fd.ftLastWriteTime, fd.timePrecision, fd.timeUtc, fd.yearGuessed};
    e.link = fd.link != RemoteLink::None;
    return e;
}

FilePair compareFiles(const LocalEntry& local, const RemoteEntry& remote, int offsetMinutes)
{
    return {local.size != remote.size, compareTimes(local.time, remote.time, offsetMinutes)};
}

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

bool comparable(const QString& name) { return !name.isEmpty() && !name.startsWith(QLatin1Char('.')); }

FolderComparison compareFolders(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                                Criteria criteria, int offsetMinutes)
{
    FolderComparison out;
    out.local.assign(local.size(), Mark::None);
    out.remote.assign(remote.size(), Mark::None);
    std::vector<bool> matched(remote.size(), false);
    QHash<QString, qsizetype>& there = out.remoteIndex;
    there.reserve(qsizetype(remote.size()));
    for (std::size_t i = 0; i < remote.size(); ++i)
        if (comparable(remote[i].name))
            there.insert(remote[i].name, qsizetype(i));
    for (std::size_t i = 0; i < local.size(); ++i) {
        const LocalEntry& l = local[i];
        if (!comparable(l.name))
            continue;
        const auto found = there.constFind(l.name);
        if (found == there.cend()) {
            out.local[i] = Mark::LocalOnly;
            if (!l.folder)
                ++out.localOnly;
            continue;
        }
        const std::size_t ri = std::size_t(*found);
        const RemoteEntry& r = remote[ri];
        Mark m;
        if (l.folder != r.folder) {
            m = Mark::KindDiffers;
            ++out.differ;
        } else if (l.folder) {
            m = Mark::None;
        } else {
            m = markOf(compareFiles(l, r, offsetMinutes), criteria);
            ++(m == Mark::Same ? out.same : out.differ);
        }
        out.local[i] = m;
        out.remote[ri] = m;
        matched[ri] = true;
    }
    for (std::size_t i = 0; i < remote.size(); ++i) {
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
    }
    return {};
}

}  // namespace compare
