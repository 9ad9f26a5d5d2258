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

TimeOrder compareTimes(const QDateTime& local, const RemoteTime& remote, int offsetMinutes)
{
    if (!local.isValid() || remote.precision == TimePrecision::None)
        return TimeOrder::Unknown;
    QDateTime r = fieldsOf(remote.time);
    if (!r.isValid())
        return TimeOrder::Unknown;
    // The local time on the clock the server listed with.
    QDateTime l = local.toUTC();
    if (!remote.utc)
        l = l.addSecs(qint64(offsetMinutes) * 60);
    switch (remote.precision) {
    case TimePrecision::Second:
        // Servers round or cut fractions: a second either way is the same.
        return orderOf(l.toSecsSinceEpoch() - r.toSecsSinceEpoch(), 1);
    case TimePrecision::Minute: {
        l.setTime(QTime(l.time().hour(), l.time().minute()));
        if (remote.yearGuessed) {
            // The listing named no year: the one nearest the local time.
            QDateTime best = r;
            qint64 bestGap = -1;
            for (int dy : {-1, 0, 1}) {
                const QDate d(l.date().year() + dy, r.date().month(), r.date().day());
                if (!d.isValid())
                    continue;
                const QDateTime c(d, r.time(), Qt::UTC);
                const qint64 gap = std::llabs(c.secsTo(l));
                if (bestGap < 0 || gap < bestGap) {
                    best = c;
                    bestGap = gap;
                }
            }
            r = best;
        }
        return orderOf(r.secsTo(l), 0);
    }
    case TimePrecision::Day:
        return orderOf(r.date().daysTo(l.date()), 0);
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
    QHash<QString, qsizetype> there;
    there.reserve(qsizetype(remote.size()));
    for (qsizetype i = 0; i < qsizetype(remote.size()); ++i)
        if (comparable(remote[std::size_t(i)].name))
            there.insert(remote[std::size_t(i)].name, i);
    out.local.reserve(qsizetype(local.size()));
    out.remote.reserve(there.size());
    for (const LocalEntry& l : local) {
        if (!comparable(l.name))
            continue;
        const auto found = there.constFind(l.name);
        if (found == there.cend()) {
            out.local.insert(l.name, Mark::LocalOnly);
            if (!l.folder)
                ++out.localOnly;
            continue;
        }
        const RemoteEntry& r = remote[std::size_t(*found)];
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
        out.local.insert(l.name, m);
        out.remote.insert(r.name, m);
    }
    for (const RemoteEntry& r : remote) {
        if (!comparable(r.name) || out.remote.contains(r.name))
            continue;
        out.remote.insert(r.name, Mark::RemoteOnly);
        if (!r.folder)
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
