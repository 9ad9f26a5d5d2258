// Comparing files and folders of the two sides, and what a synchronize plans
// from that: tables of cases over the plain code.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

#include "transfer/compare.h"
#include "transfer/syncplan.h"

namespace {

using namespace compare;

// Copies the date and clock parts as they stand, with no zone conversion: the caller decides
// whether they mean UTC or the server's clock. Milliseconds are kept too.
SYSTEMTIME fields(const QDateTime& t)
{
    SYSTEMTIME s;
    s.wYear = std::uint16_t(t.date().year());
    s.wMonth = std::uint16_t(t.date().month());
    s.wDay = std::uint16_t(t.date().day());
    s.wHour = std::uint16_t(t.time().hour());
    s.wMinute = std::uint16_t(t.time().minute());
    s.wSecond = std::uint16_t(t.time().second());
    s.wMilliseconds = std::uint16_t(t.time().msec());
    return s;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A remote time as a listing of that kind gives it: MLSD in UTC to the
// second; LIST in the server's clock (UTC + offset) to the minute with the
// year guessed, or to the day.
enum class Form { Mlsd, ListClock, ListYear, Dos };
// The offset is added before anything is cut off, because a server cuts its own clock, not UTC.
// For 23:30 UTC on 5 March with an offset of 60, the ListYear form gives 6 March. MLSD ignores the
// offset altogether.
RemoteTime listed(const QDateTime& when, Form form, int offsetMinutes = 0)
{
    QDateTime clock = form == Form::Mlsd ? when : when.addSecs(offsetMinutes * 60);
    RemoteTime r;
    r.utc = form == Form::Mlsd;
    switch (form) {
    case Form::Mlsd:
        r.precision = TimePrecision::Second;
        break;
    case Form::ListClock:
    case Form::Dos:
        // Drops seconds and milliseconds, as the listing shows none: 09:07:59.400 becomes 09:07.
        // The DOS form is cut the same way but carries its year, so only ListClock sets
        // yearGuessed.
        clock.setTime(QTime(clock.time().hour(), clock.time().minute()));
        r.precision = TimePrecision::Minute;
        r.yearGuessed = form == Form::ListClock;
        break;
    case Form::ListYear:
        clock.setTime(QTime(0, 0));
        r.precision = TimePrecision::Day;
        break;
    }
    r.time = fields(clock);
    return r;
}

// Turns the order into words, so that a failed comparison prints "local newer" rather than a
// number.
const char* orderName(TimeOrder o)
{
    switch (o) {
    case TimeOrder::Same:
        return "same";
    case TimeOrder::LocalNewer:
        return "local newer";
    case TimeOrder::RemoteNewer:
        return "remote newer";
    case TimeOrder::Unknown:
        return "unknown";
    }
    return "?";
}

TEST(CompareTimes, ToleranceFollowsWhatTheListingTells)
{
    // Chosen to lie just before a minute boundary, with a fraction: one second more is already
    // 09:08, which tells a comparison of whole minutes from one that allows a distance of 60
    // seconds.
    const QDateTime t = utc(2024, 3, 5, 9, 7, 59, 400);
    struct Row {
        const char* what;
        QDateTime local;
        RemoteTime remote;
        int offset;
        TimeOrder want;
    };
    RemoteTime guessedWrongYear = listed(t, Form::ListClock);
    // The local year is 2024 while the listing claims 2023. As the year is flagged as guessed, the
    // comparison must move it to the nearest fitting year and find the times equal.
    guessedWrongYear.time.wYear = 2023;  // the listing's year guess went a year back
    // Left as constructed, it stands for an entry whose listing gave no time; the answer must be
    // Unknown, not an order against some zero date.
    RemoteTime none;
    // With full seconds, one second apart is still the same and two are not. With minutes or days
    // both sides are cut to that unit: 09:07:59 equals a listed 09:07, but 09:08:00 is newer. The
    // offset brings a LIST time back to UTC: 11:07 listed at offset 120 is 09:07, while with
    // offset 0 it looks two hours newer. In the row where the day changes, comparing the UTC day,
    // 5 March, with the listed 6 March would wrongly give RemoteNewer.
    const Row rows[] = {
        {"MLSD same second, fraction ignored", t, listed(t.addMSecs(-400), Form::Mlsd), 0, TimeOrder::Same},
        {"MLSD a second off is the same", t, listed(t.addSecs(1), Form::Mlsd), 0, TimeOrder::Same},
        {"MLSD two seconds newer here", t.addSecs(2), listed(t, Form::Mlsd), 0, TimeOrder::LocalNewer},
        {"MLSD an hour newer there", t, listed(t.addSecs(3600), Form::Mlsd), 0, TimeOrder::RemoteNewer},
        {"MLSD is UTC: the offset does not apply", t, listed(t, Form::Mlsd), 120, TimeOrder::Same},
        {"LIST without seconds: same minute", t, listed(t, Form::ListClock), 0, TimeOrder::Same},
        {"LIST without seconds: the copy at :00", utc(2024, 3, 5, 9, 7), listed(t, Form::ListClock), 0, TimeOrder::Same},
        {"LIST without seconds: next minute here", t.addSecs(1), listed(t, Form::ListClock), 0, TimeOrder::LocalNewer},
        {"LIST without seconds: a minute later there", t, listed(t.addSecs(60), Form::ListClock), 0,
         TimeOrder::RemoteNewer},
        {"LIST year guessed wrong: the nearest year counts", t, guessedWrongYear, 0, TimeOrder::Same},
        {"LIST without a year field: same day", t, listed(t.addSecs(-3600 * 5), Form::ListYear), 0, TimeOrder::Same},
        {"LIST without a clock: next day here", t.addDays(1), listed(t, Form::ListYear), 0, TimeOrder::LocalNewer},
        {"DOS form to the minute", t, listed(t, Form::Dos), 0, TimeOrder::Same},
        {"LIST in a server zone two hours ahead", t, listed(t, Form::ListClock, 120), 120, TimeOrder::Same},
        {"LIST ahead, offset not set: the server looks newer", t, listed(t, Form::ListClock, 120), 0,
         TimeOrder::RemoteNewer},
        {"LIST behind UTC by 5:30", t, listed(t, Form::ListClock, -330), -330, TimeOrder::Same},
        {"the day changes with the zone", utc(2024, 3, 5, 23, 30), listed(utc(2024, 3, 5, 23, 30), Form::ListYear, 60),
         60, TimeOrder::Same},
        {"no remote time", t, none, 0, TimeOrder::Unknown},
        {"no local time", QDateTime(), listed(t, Form::Mlsd), 0, TimeOrder::Unknown},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(orderName(compareTimes(r.local, r.remote, r.offset)), orderName(r.want)) << r.what;
}

TEST(CompareTimes, ListedTimeInUtcKeepsItsPrecision)
{
    const QDateTime t = utc(2024, 3, 5, 9, 7, 59);
    // A time already in UTC comes back unchanged although an offset of 120 is passed.
    EXPECT_EQ(listedTimeUtc(fields(t), TimePrecision::Second, true, 120), t);
    EXPECT_EQ(listedTimeUtc(fields(t), TimePrecision::Minute, false, 0), utc(2024, 3, 5, 9, 7));
    // The offset is subtracted after the seconds are dropped: 09:07 on a clock two hours ahead is
    // 07:07 UTC.
    EXPECT_EQ(listedTimeUtc(fields(t), TimePrecision::Minute, false, 120), utc(2024, 3, 5, 7, 7));
    // Day precision first sets the clock to midnight, then takes the offset off: 00:00 minus (-60)
    // minutes is 01:00 UTC on the same day.
    EXPECT_EQ(listedTimeUtc(fields(t), TimePrecision::Day, false, -60), utc(2024, 3, 5, 1, 0));
    EXPECT_FALSE(listedTimeUtc(fields(t), TimePrecision::None, true, 0).isValid());
    // A zeroed structure has month 0 and day 0, which is no date; the result must be invalid
    // rather than some early date that would compare as older.
    EXPECT_FALSE(listedTimeUtc(SYSTEMTIME{}, TimePrecision::Second, true, 0).isValid());
}

// ---------------------------------------------------------------------------
// Two folders with every kind of difference.

const QDateTime kT = utc(2024, 3, 5, 9, 7, 30);

// One row describes an entry for either side, so both folders can be written in the same form; the
// two functions below turn it into the side's own type.
struct TreeEntry {
    const char* name;
    bool folder;
    std::uint64_t size;
    QDateTime time;
};

std::vector<LocalEntry> localEntries(std::initializer_list<TreeEntry> l)
{
    std::vector<LocalEntry> out;
    // The last field is the link mark; entries made here are plain files and folders.
    for (const TreeEntry& e : l)
        out.push_back({e.name, e.folder, e.size, e.time, false});
    return out;
}

std::vector<RemoteEntry> remoteEntries(std::initializer_list<TreeEntry> l, Form form)
{
    std::vector<RemoteEntry> out;
    // The display name and the name used towards the server are the same here. The time passes
    // through listed(), so the same UTC moment loses as much as the chosen listing form would
    // lose.
    for (const TreeEntry& e : l)
        out.push_back({e.name, e.name, e.folder, e.size, listed(e.time, form), false});
    return out;
}

// Local side and remote side of the same folder.
std::vector<LocalEntry> kLocal()
{
    // Paired with kRemote() name by name. The times that differ do so by 600 seconds, enough to
    // survive a listing cut to the minute, and the entries differing in time have equal sizes, so
    // each one tests a single criterion.
    return localEntries({
        {"same.txt", false, 10, kT},
        {"only-here.txt", false, 11, kT},
        {"size.txt", false, 12, kT},
        {"newer-here.txt", false, 13, kT.addSecs(600)},
        {"newer-there.txt", false, 14, kT},
        {"kind", false, 15, kT},
        {"dir-here", true, 0, {}},
        {"dir-both", true, 0, {}},
        {".hidden", false, 1, kT},
    });
}
// The name "kind" is a folder here and a file on the local side. "size.txt" has the same time on
// both sides, so its size alone tells the two apart.
std::vector<RemoteEntry> kRemote(Form form)
{
    return remoteEntries({
                             {"same.txt", false, 10, kT},
                             {"only-there.txt", false, 16, kT},
                             {"size.txt", false, 99, kT},
                             {"newer-here.txt", false, 13, kT},
                             {"newer-there.txt", false, 14, kT.addSecs(600)},
                             {"kind", true, 0, kT},
                             {"dir-there", true, 0, kT},
                             {"dir-both", true, 0, kT},
                             {".profile", false, 1, kT},
                         },
                         form);
}

// Checks the marks by name on each side and then the counts. Marks come back as lists parallel to
// the entries given in, hence the size checks before any index is used.
TEST(CompareFolders, EveryKindOfDifferenceIsMarkedOnBothSides)
{
    struct Row {
        const char* what;
        Criteria criteria;
        Form form;
        Mark newerHere, newerThere;
    };
    // The two newer files change with the criteria; the other expected marks do not. By size only
    // they count as the same, since 13 equals 13 and 14 equals 14.
    const Row rows[] = {
        {"size and time, MLSD", Criteria::SizeAndTime, Form::Mlsd, Mark::LocalNewer, Mark::RemoteNewer},
        {"size and time, LIST without seconds", Criteria::SizeAndTime, Form::ListClock, Mark::LocalNewer,
         Mark::RemoteNewer},
        {"size only", Criteria::SizeOnly, Form::Mlsd, Mark::Same, Mark::Same},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<LocalEntry> localSide = kLocal();
        const std::vector<RemoteEntry> remoteSide = kRemote(r.form);
        const FolderComparison c = compareFolders(localSide, remoteSide, r.criteria, 0);
        ASSERT_EQ(c.local.size(), localSide.size());
        ASSERT_EQ(c.remote.size(), remoteSide.size());
        std::map<QString, Mark> gotLocal, gotRemote;
        // A hidden name enters the map only if it was given a mark. Such a mark would make the map
        // larger than expected and fail the size check below.
        for (std::size_t i = 0; i < localSide.size(); ++i)
            if (localSide[i].name != ".hidden" || c.local[i] != Mark::None)
                gotLocal[localSide[i].name] = c.local[i];
        for (std::size_t i = 0; i < remoteSide.size(); ++i)
            if (remoteSide[i].name != ".profile" || c.remote[i] != Mark::None)
                gotRemote[remoteSide[i].name] = c.remote[i];
        const std::map<QString, Mark> wantLocal = {
            {"same.txt", Mark::Same},           {"only-here.txt", Mark::LocalOnly},
            {"size.txt", Mark::SizeDiffers},    {"newer-here.txt", r.newerHere},
            {"newer-there.txt", r.newerThere},  {"kind", Mark::KindDiffers},
            {"dir-here", Mark::LocalOnly},      {"dir-both", Mark::None},
        };
        const std::map<QString, Mark> wantRemote = {
            {"same.txt", Mark::Same},           {"only-there.txt", Mark::RemoteOnly},
            {"size.txt", Mark::SizeDiffers},    {"newer-here.txt", r.newerHere},
            {"newer-there.txt", r.newerThere},  {"kind", Mark::KindDiffers},
            {"dir-there", Mark::RemoteOnly},    {"dir-both", Mark::None},
        };
        EXPECT_EQ(gotLocal.size(), wantLocal.size()) << "hidden names are left unmarked";
        EXPECT_EQ(gotRemote.size(), wantRemote.size());
        // A name that is absent is replaced by a value outside the marks. Plain indexing would add
        // it with a zero value, which could pass for a real mark.
        for (const auto& [name, mark] : wantLocal)
            EXPECT_EQ(markText(gotLocal.count(name) ? gotLocal[name] : Mark(-1)), markText(mark))
                << "local " << name.toStdString();
        for (const auto& [name, mark] : wantRemote)
            EXPECT_EQ(markText(gotRemote.count(name) ? gotRemote[name] : Mark(-1)), markText(mark))
                << "remote " << name.toStdString();
        EXPECT_EQ(c.remoteMark("size.txt"), Mark::SizeDiffers);
        EXPECT_EQ(c.remoteMark(".profile"), Mark::None);
        // By size only, "same.txt" and both newer files agree, which makes 3; with times compared,
        // only "same.txt" does. Five files in all exist on both sides or clash in kind, so the
        // rest, 2 or 4, must be counted as differing.
        const int sameFiles = r.criteria == Criteria::SizeOnly ? 3 : 1;
        EXPECT_EQ(c.same, sameFiles);
        // "dir-here" is marked LocalOnly as well but is not counted: this total and the next take
        // files only. "dir-both" appears in no total.
        EXPECT_EQ(c.localOnly, 1);
        EXPECT_EQ(c.remoteOnly, 1);
        EXPECT_EQ(c.differ, 5 - sameFiles);  // size, the newer ones, kind
        EXPECT_EQ(c.hidden, 2) << ".hidden and .profile, counted as left out";
    }
}

// Large folders are matched by a table of name hashes: every name of one
// side must find its own on the other (and nothing else), whatever its
// length, case or likeness to its neighbours; of equal remote names the last
// counts; files and subfolders given apart are marked in that order.
TEST(CompareFolders, ManyNamesMatchExactly)
{
    std::vector<LocalEntry> files, folders;
    std::vector<RemoteEntry> remote;
    std::map<QString, bool> wantShared;  // local name -> on both sides
    // Every file gets size 1 unless stated otherwise, so under SizeOnly a name found on both sides
    // is Same and the test depends on the matching alone.
    const auto file = [](const QString& name) {
        LocalEntry e;
        e.name = name;
        e.size = 1;
        return e;
    };
    const auto there = [](const QString& name, std::uint64_t size) {
        RemoteEntry e;
        e.name = name;
        e.serverName = name;
        e.size = size;
        return e;
    };
    for (int i = 0; i < 5000; ++i) {
        // Lengths 1 to 12, names alike but for a character or two.
        const QString name = QStringLiteral("f%1").arg(i).left(1 + i % 12) + QString::number(i % 7);
        // The names repeat: 0 gives "f" and "0", and 84 gives "f0" once more, since 84 is
        // divisible by 12 and by 7. The first use decides whether the name is shared; a second
        // local entry would make the expected marks ambiguous.
        if (wantShared.count(name))
            continue;
        files.push_back(file(name));
        // Every third number stays on the local side only, so the lookup must also fail correctly
        // among many close neighbours.
        const bool shared = i % 3 != 0;
        wantShared[name] = shared;
        if (shared)
            remote.push_back(there(name, 1));
        if (i % 5 == 0)
            remote.push_back(there(name.toUpper() + QStringLiteral("x"), 1));  // unlike any local name
    }
    files.push_back(file(QStringLiteral("Case.txt")));
    // The pair "Case.txt" and "case.txt" must not match: each is expected as present on its own
    // side only.
    wantShared[QStringLiteral("Case.txt")] = false;
    remote.push_back(there(QStringLiteral("case.txt"), 1));
    files.push_back(file(QStringLiteral("twice.txt")));
    wantShared[QStringLiteral("twice.txt")] = true;
    remote.push_back(there(QStringLiteral("twice.txt"), 2));  // differs, but a later one...
    remote.push_back(there(QStringLiteral("twice.txt"), 1));  // ...is the one compared
    LocalEntry dir;
    dir.name = QStringLiteral("sub");
    dir.folder = true;
    folders.push_back(dir);

    // This form takes files and subfolders as two lists. The local marks come in one list, the
    // files' first and then the subfolders', so the single folder is the last mark.
    const FolderComparison c = compareFolders(files, folders, remote, Criteria::SizeOnly, 0);
    ASSERT_EQ(c.local.size(), files.size() + 1);
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(markText(c.local[i]), markText(wantShared[files[i].name] ? Mark::Same : Mark::LocalOnly))
            << files[i].name.toStdString();
    EXPECT_EQ(c.local.back(), Mark::LocalOnly) << "the subfolder, after the files";
    for (std::size_t i = 0; i < remote.size(); ++i) {
        // The count is asked first because at() throws for names that are only on the remote side,
        // such as "F0x" or "case.txt".
        const bool shared = wantShared.count(remote[i].name) && wantShared.at(remote[i].name);
        // Of the two equal names, the one of size 2 has lost its place to the later one and is
        // expected as RemoteOnly, as if nothing local matched it.
        const bool earlierTwin = remote[i].name == QStringLiteral("twice.txt") && remote[i].size == 2;
        EXPECT_EQ(markText(c.remote[i]), markText(shared && !earlierTwin ? Mark::Same : Mark::RemoteOnly))
            << remote[i].name.toStdString();
    }
    EXPECT_EQ(c.remoteMark(QStringLiteral("twice.txt")), Mark::Same);
    // A lookup by name heeds case and gives None for an unknown name, the same answer as for one
    // that was left unmarked.
    EXPECT_EQ(c.remoteMark(QStringLiteral("CASE.TXT")), Mark::None);
    EXPECT_EQ(c.remoteMark(QString()), Mark::None);
}

// ---------------------------------------------------------------------------
// The plan.

SyncListings kListings(Form form)
{
    SyncListings l;
    // Listings are keyed by the path relative to the compared folder: the empty string for the
    // top, then parts joined with a slash, as in "dir-here/sub". Folders on one side only have a
    // listing on that side only.
    l.local[""] = kLocal();
    l.remote[""] = kRemote(form);
    l.local["dir-here"] = localEntries({{"a.txt", false, 5, kT}, {"sub", true, 0, {}}});
    l.local["dir-here/sub"] = localEntries({{"b.txt", false, 6, kT}});
    l.remote["dir-there"] = remoteEntries({{"c.txt", false, 7, kT}}, form);
    // "dir-both" holds one file newer here, one only here and one only there, so going down into a
    // shared folder must yield a replace, a copy and a delete.
    l.local["dir-both"] = localEntries({{"d.txt", false, 8, kT.addSecs(600)}, {"e.txt", false, 9, kT}});
    l.remote["dir-both"] = remoteEntries({{"d.txt", false, 8, kT}, {"f.txt", false, 3, kT}}, form);
    return l;
}

QStringList describe(const SyncPlan& p)
{
    QStringList out;
    for (const SyncAction& a : p.actions) {
        // Indexed by the action's kind, so the words must stay in the order of that enumeration.
        static const char* kinds[] = {"mkdir", "copy", "replace", "delete", "rmdir"};
        out << QStringLiteral("%1 %2 %3").arg(QLatin1String(kinds[int(a.kind)]), a.path).arg(a.bytes) +
                   (a.ticked ? QString() : QStringLiteral(" unticked"));
    }
    return out;
}

TEST(SyncPlan, EachDirectionWithAndWithoutDeletion)
{
    using What = SyncOptions::What;
    // Wanted actions are written as describe() prints them, and their order counts: the source
    // listing's entries first, a new folder followed at once by its content, then deletions, then
    // the content of folders on both sides. A deleted folder shows the bytes of everything below
    // it, so "rmdir dir-here 11" is 5 plus 6.
    struct Row {
        const char* what;
        bool upload;
        What criteria;
        bool deleteMissing, subfolders, leaveOutHidden;
        QStringList want;
    };
    // Hidden names (".hidden" here, ".profile" there) go like any other,
    // but a deletion of one starts unticked; left out, they are counted.
    const Row rows[] = {
        {"up, newer or size, this folder only", true, What::Both, false, false, false,
         {"copy only-here.txt 11", "replace size.txt 12", "replace newer-here.txt 13", "copy .hidden 1"}},
        {"up, source newer only", true, What::SourceNewer, false, false, false,
         {"copy only-here.txt 11", "replace newer-here.txt 13", "copy .hidden 1"}},
        {"up, size only replaces a newer target", true, What::SizeDiffers, false, false, false,
         {"copy only-here.txt 11", "replace size.txt 12", "copy .hidden 1"}},
        {"up with deletion", true, What::Both, true, false, false,
         {"copy only-here.txt 11", "replace size.txt 12", "replace newer-here.txt 13", "copy .hidden 1",
          "delete only-there.txt 16", "delete .profile 1 unticked"}},
        {"up with deletion, hidden names left out", true, What::Both, true, false, true,
         {"copy only-here.txt 11", "replace size.txt 12", "replace newer-here.txt 13", "delete only-there.txt 16"}},
        {"up with subfolders and deletion", true, What::Both, true, true, false,
         {"copy only-here.txt 11", "replace size.txt 12", "replace newer-here.txt 13", "mkdir dir-here 0",
          "copy dir-here/a.txt 5", "mkdir dir-here/sub 0", "copy dir-here/sub/b.txt 6", "copy .hidden 1",
          "delete only-there.txt 16", "rmdir dir-there 7", "delete .profile 1 unticked", "replace dir-both/d.txt 8",
          "copy dir-both/e.txt 9", "delete dir-both/f.txt 3"}},
        {"down, newer or size", false, What::Both, false, false, false,
         {"copy only-there.txt 16", "replace size.txt 99", "replace newer-there.txt 14", "copy .profile 1"}},
        {"down with subfolders and deletion", false, What::Both, true, true, false,
         {"copy only-there.txt 16", "replace size.txt 99", "replace newer-there.txt 14", "mkdir dir-there 0",
          "copy dir-there/c.txt 7", "copy .profile 1", "delete only-here.txt 11", "rmdir dir-here 11",
          "delete .hidden 1 unticked", "copy dir-both/f.txt 3", "delete dir-both/e.txt 9"}},
        {"down with subfolders and deletion, hidden names left out", false, What::Both, true, true, true,
         {"copy only-there.txt 16", "replace size.txt 99", "replace newer-there.txt 14", "mkdir dir-there 0",
          "copy dir-there/c.txt 7", "delete only-here.txt 11", "rmdir dir-here 11", "copy dir-both/f.txt 3",
          "delete dir-both/e.txt 9"}},
    };
    // Both listing forms must give the same plan: the times that differ are 10 minutes apart, so
    // cutting the remote ones to the minute changes no decision.
    for (const Form form : {Form::Mlsd, Form::ListClock}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (form == Form::Mlsd ? " (MLSD)" : " (LIST)"));
            SyncOptions o;
            o.upload = r.upload;
            o.what = r.criteria;
            o.deleteMissing = r.deleteMissing;
            o.subfolders = r.subfolders;
            o.leaveOutHidden = r.leaveOutHidden;
            const SyncPlan p = planSync(kListings(form), o);
            EXPECT_EQ(describe(p).join(" | ").toStdString(), r.want.join(" | ").toStdString());
            // "kind" is counted and otherwise left alone in each row: neither replaced, copied nor
            // deleted, even with deletion on.
            EXPECT_EQ(p.conflicts, 1) << "the name that is a file here and a folder there";
            // Names on both sides are counted, the source's that would be copied and the target's
            // that would be deleted, whichever way the plan goes.
            EXPECT_EQ(p.hiddenLeftOut, r.leaveOutHidden ? 2 : 0) << ".hidden and .profile";
        }
    }
}

TEST(SyncPlan, TotalsCountOnlyTickedItems)
{
    // Direction and criteria stay at their defaults, which here give an upload that replaces files
    // by size or newer time.
    SyncOptions o;
    o.deleteMissing = true;
    o.subfolders = true;
    SyncPlan p = planSync(kListings(Form::Mlsd), o);
    SyncTotals t = totals(p);
    EXPECT_EQ(t.copies, 5);
    // The bytes are those of "only-here.txt", "a.txt", "b.txt", "e.txt" and ".hidden", 32
    // together.
    EXPECT_EQ(t.copyBytes, 11u + 5 + 6 + 9 + 1) << ".hidden copied";
    EXPECT_EQ(t.replaces, 3);
    EXPECT_EQ(t.replaceBytes, 12u + 13 + 8);
    EXPECT_EQ(t.deletes, 2) << ".profile's deletion is not ticked";
    EXPECT_EQ(t.folderDeletes, 1);
    // Includes the 7 bytes inside the deleted folder, although that folder is counted apart from
    // the two deleted files.
    EXPECT_EQ(t.deleteBytes, 16u + 3 + 7);
    EXPECT_EQ(t.folders, 2);
    for (SyncAction& a : p.actions)
        if (a.path == "size.txt" || a.path == "only-there.txt")
            a.ticked = false;
    // Unticking changes the totals only when they are worked out again: replaced bytes fall from
    // 33 to 21, deleted bytes from 26 to 10.
    t = totals(p);
    EXPECT_EQ(t.replaces, 2);
    EXPECT_EQ(t.replaceBytes, 13u + 8);
    EXPECT_EQ(t.deletes, 1);
    EXPECT_EQ(t.deleteBytes, 3u + 7);
    for (SyncAction& a : p.actions)
        a.ticked = false;
    EXPECT_TRUE(totals(p).empty());
}

// Carries a plan out on the listings as the run would: copies get the
// source's time where it can be kept, otherwise the time of the run.
void carryOut(SyncListings& l, const SyncPlan& plan, bool upload, bool targetKeepsTime, Form form)
{
    // Later than any time in the listings. A target stamped with it is newer than its source, so a
    // second run has no reason to replace it.
    const QDateTime now = kT.addDays(3);
    // The ticks are not looked at: deletions that start unticked are carried out too, otherwise
    // they would turn up again in the second plan.
    for (const SyncAction& a : plan.actions) {
        // Splits "dir-here/sub/b.txt" into "dir-here/sub" and "b.txt". Without a slash the index
        // is -1: the folder is then the top, and mid(0) gives the whole name.
        const qsizetype slash = a.path.lastIndexOf('/');
        const QString folder = slash < 0 ? QString() : a.path.left(slash);
        const QString name = a.path.mid(slash + 1);
        const QDateTime when = targetKeepsTime ? a.sourceTime : now;
        using K = SyncAction::Kind;
        if (upload) {
            // Indexing creates the listing of a folder that the plan has just made, so the copies
            // into it find a place.
            auto& v = l.remote[folder];
            // The old entry goes first for each kind of action: a replace then adds one entry
            // instead of a twin, and for the two deletions this is all there is to do.
            std::erase_if(v, [&](const RemoteEntry& e) { return e.name == name; });
            if (a.kind == K::Copy || a.kind == K::Replace)
                v.push_back({name, name, false, a.bytes, listed(when, form), false});
            else if (a.kind == K::MakeFolder)
                v.push_back({name, name, true, 0, listed(now, form), false});
        } else {
            auto& v = l.local[folder];
            std::erase_if(v, [&](const LocalEntry& e) { return e.name == name; });
            if (a.kind == K::Copy || a.kind == K::Replace)
                v.push_back({name, false, a.bytes, when, false});
            else if (a.kind == K::MakeFolder)
                v.push_back({name, true, 0, now, false});
        }
    }
}

// Plans, applies the plan to the listings and plans again. The second plan must be empty even
// where the target cannot keep times or lists them cut to the minute or the day; otherwise each
// synchronize would copy the same files anew.
TEST(SyncPlan, ASecondRunFindsNothingToDo)
{
    struct Row {
        const char* what;
        bool upload;
        bool keepsTime;
        Form form;
    };
    const Row rows[] = {
        {"up, MFMT, MLSD", true, true, Form::Mlsd},
        {"up, vsftpd's MDTM, LIST without seconds", true, true, Form::ListClock},
        {"up, a server that cannot set times", true, false, Form::ListClock},
        {"down, MLSD", false, true, Form::Mlsd},
        {"down, LIST without seconds", false, true, Form::ListClock},
        {"down, LIST with a year only", false, true, Form::ListYear},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SyncOptions o;
        o.upload = r.upload;
        o.deleteMissing = true;
        o.subfolders = true;
        SyncListings l = kListings(r.form);
        // The name that is a file on one side and a folder on the other is
        // left alone; take it out so the second run has nothing at all.
        std::erase_if(l.local[""], [](const LocalEntry& e) { return e.name == "kind"; });
        std::erase_if(l.remote[""], [](const RemoteEntry& e) { return e.name == "kind"; });
        const SyncPlan first = planSync(l, o);
        // Without this, a planner that finds nothing at all would pass the test.
        ASSERT_FALSE(first.actions.empty());
        carryOut(l, first, r.upload, r.keepsTime, r.form);
        // Folders deleted leave their listings behind; their entries are gone.
        EXPECT_EQ(describe(planSync(l, o)), QStringList());
    }
}

TEST(SyncPlan, LinksAreLeftAloneAndHiddenNamesTakenUnlessLeftOut)
{
    SyncListings l;
    // Entries are written out in full here, as the link mark comes last: "link" and "dirlink" are
    // links, ".git" is a plain folder with a hidden name.
    l.local[""] = {{"link", false, 4, kT, true}, {"dirlink", true, 0, kT, true}, {".git", true, 0, {}, false}};
    l.local[".git"] = {{"HEAD", false, 3, kT, false}};
    // This "link" is an ordinary file, while the local one of that name is a link. It must be
    // neither deleted as missing in an upload nor copied over the link in a download.
    l.remote[""] = {{"link", "link", false, 9, listed(kT, Form::Mlsd), false},
                    {"remote-link", "remote-link", true, 0, listed(kT, Form::Mlsd), true},
                    {".", ".", true, 0, listed(kT, Form::Mlsd), false},
                    {"..", "..", true, 0, listed(kT, Form::Mlsd), false}};
    SyncOptions o;
    o.deleteMissing = true;
    o.subfolders = true;
    const SyncPlan p = planSync(l, o);
    EXPECT_EQ(describe(p), (QStringList{"mkdir .git 0", "copy .git/HEAD 3"}));
    // "link" and "dirlink" on the local side and "remote-link" on the server.
    EXPECT_EQ(p.links, 3);
    // "HEAD" has no leading dot itself; it counts as hidden because it lies in ".git".
    EXPECT_TRUE(p.actions[1].hidden);
    o.upload = false;
    EXPECT_EQ(describe(planSync(l, o)), (QStringList{"rmdir .git 3 unticked"}))
        << "\".\" and \"..\" are never copied; the hidden folder's deletion waits for a tick";
    o.leaveOutHidden = true;
    EXPECT_EQ(describe(planSync(l, o)), QStringList());
    // Only ".git" is counted: its content adds nothing, and neither do "." and "..", though they
    // begin with a dot.
    EXPECT_EQ(planSync(l, o).hiddenLeftOut, 1);
    o.upload = true;
    EXPECT_EQ(describe(planSync(l, o)), QStringList());
}

// A folder deleted with a hidden name inside starts unticked too.
TEST(SyncPlan, AFolderDeletedWithAHiddenNameInsideStartsUnticked)
{
    SyncListings l;
    // An empty listing on the source side, so both remote folders are missing there and due for
    // deletion.
    l.local[""] = {};
    l.remote[""] = {{"site", "site", true, 0, listed(kT, Form::Mlsd), false},
                    {"old", "old", true, 0, listed(kT, Form::Mlsd), false}};
    l.remote["site"] = {{"index.html", "index.html", false, 5, listed(kT, Form::Mlsd), false},
                        {"conf", "conf", true, 0, listed(kT, Form::Mlsd), false}};
    // The hidden name lies two levels below the folder to be deleted, so the search for one must
    // go all the way down. "old" has none and stays ticked.
    l.remote["site/conf"] = {{".htaccess", ".htaccess", false, 7, listed(kT, Form::Mlsd), false}};
    l.remote["old"] = {{"a.txt", "a.txt", false, 2, listed(kT, Form::Mlsd), false}};
    SyncOptions o;
    o.deleteMissing = true;
    o.subfolders = true;
    // The 12 bytes are 5 from "index.html" and 7 from ".htaccess" a level deeper.
    EXPECT_EQ(describe(planSync(l, o)), (QStringList{"rmdir site 12 unticked", "rmdir old 2"}));
}

// On a local disk that ignores case, "README.txt" and "readme.txt" are one
// file there: a name that differs from the other side's only by case is
// neither deleted as missing nor copied onto the other; on a disk that
// heeds case they are two names like any other.
TEST(SyncPlan, NamesDifferingOnlyByCaseOnADiskThatIgnoresCase)
{
    struct Row {
        const char* what;
        bool upload;
        bool ignoresCase;
        std::vector<LocalEntry> local;
        std::vector<RemoteEntry> remote;
        QStringList want;
        int caseOnly;
    };
    const auto here = [](const char* name, std::uint64_t size) { return LocalEntry{name, false, size, kT, false}; };
    const auto there = [](const char* name, std::uint64_t size) {
        return RemoteEntry{name, name, false, size, listed(kT, Form::Mlsd), false};
    };
    // With case ignored, caseOnly counts the names left alone, on both sides together:
    // "Readme.txt" and "README.txt" make 2. Where "readme.txt" has an exact partner, that pair is
    // handled as usual, 4 bytes against 3, and only the other spelling counts, giving 1. Two
    // server names that would fall on one local file, "A.txt" and "a.txt", are both held back even
    // with nothing local yet, since the second would overwrite the first.
    const Row rows[] = {
        {"up, case heeded: copied and the other deleted", true, false, {here("Readme.txt", 3)},
         {there("README.txt", 3)}, {"copy Readme.txt 3", "delete README.txt 3"}, 0},
        {"up, case ignored: both left alone", true, true, {here("Readme.txt", 3)}, {there("README.txt", 3)}, {}, 2},
        {"up, case ignored: the same name replaced, its other case kept", true, true, {here("readme.txt", 4)},
         {there("readme.txt", 3), there("README.txt", 3)}, {"replace readme.txt 4"}, 1},
        {"down, case heeded", false, false, {here("readme.txt", 3)}, {there("README.txt", 3)},
         {"copy README.txt 3", "delete readme.txt 3"}, 0},
        {"down, case ignored: not copied onto the other, not deleted", false, true, {here("readme.txt", 3)},
         {there("README.txt", 3)}, {}, 2},
        {"down, case ignored: two names on the server for one here", false, true, {},
         {there("A.txt", 1), there("a.txt", 2), there("b.txt", 3)}, {"copy b.txt 3"}, 2},
        {"down, case ignored: other names go as usual", false, true, {here("x.txt", 1), here("gone.txt", 1)},
         {there("X.TXT", 1), there("new.txt", 1)}, {"copy new.txt 1", "delete gone.txt 1"}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SyncListings l;
        l.local[""] = r.local;
        l.remote[""] = r.remote;
        SyncOptions o;
        o.upload = r.upload;
        // Deletion is on in each row, because losing a file that differs only by case is the harm
        // these cases are about.
        o.deleteMissing = true;
        o.localIgnoresCase = r.ignoresCase;
        const SyncPlan p = planSync(l, o);
        EXPECT_EQ(describe(p).join(" | ").toStdString(), r.want.join(" | ").toStdString());
        EXPECT_EQ(p.caseOnly, r.caseOnly);
    }
}

TEST(SyncPlan, ACaseProbeFindsThatThisDiskHeedsCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(localIgnoresCase(dir.path())) << "Linux file systems heed case";
    // Hidden entries are listed as well, so a leftover probe would show even under a dotted name;
    // "." and ".." are excluded, as they would keep the list from being empty.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "the probe is removed";
    EXPECT_TRUE(localIgnoresCase(dir.path() + "/missing")) << "no probe: taken to ignore case, leaving more alone";
}

TEST(SyncPlan, LocalListingMarksLinksAndTakesHiddenNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("sub"));
    QFile f(root + "/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    // Closed before the listing, so the three bytes are on the disk and the size reads 3.
    f.close();
    ASSERT_TRUE(QFile::link(root + "/a.txt", root + "/link"));
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/dirlink"));
    QFile hidden(root + "/.h");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    std::vector<LocalEntry> got;
    ASSERT_TRUE(listLocalFolder(root, got));
    std::map<QString, std::tuple<bool, bool, std::uint64_t>> seen;
    for (const LocalEntry& e : got)
        seen[e.name] = {e.folder, e.link, e.size};
    // "a.txt", "sub", both links and ".h"; "." and ".." are not among them.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen["a.txt"], std::make_tuple(false, false, std::uint64_t(3)));
    EXPECT_EQ(seen["sub"], std::make_tuple(true, false, std::uint64_t(0)));
    // Only the link mark is checked for the two links, not the size or the folder flag, as the
    // plan leaves links alone whatever they point to.
    EXPECT_TRUE(std::get<1>(seen["link"]));
    EXPECT_TRUE(std::get<1>(seen["dirlink"]));
    EXPECT_TRUE(seen.count(".h"));
    // A folder that cannot be listed must be reported as a failure: taken for an empty one, it
    // would make everything on the other side look missing and ready for deletion.
    EXPECT_FALSE(listLocalFolder(root + "/missing", got));
}

}  // namespace
