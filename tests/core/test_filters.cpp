// The filter box's text against names, and filter sets' rules, alone.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "transfer/filters.h"

using namespace filters;

namespace {

TEST(NameFilter, TextAgainstNames)
{
    struct Row {
        const char* text;
        const char* name;
        bool shown;
    };
    // Some rows come in pairs that tell two readings apart. "*[1]*" read as a character class
    // would also match "v1.tar", so that row must be hidden. In "/\\d{4}$/" the closing slash is
    // not part of the expression, since nothing could follow the end that "$" stands for;
    // "log2026" ends in four digits and "log26" in only two.
    const Row rows[] = {
        {"", "anything", true},
        // contains, case ignored
        {"rep", "Report.PDF", true},
        {"REP", "report.pdf", true},
        {"rep", "pdf.txt", false},
        {"a.b", "xa.by", true},       // "." is no wildcard
        {"[x]", "a[x]b", true},       // brackets are plain text
        // a wildcard matches the whole name, case ignored
        {"*.TXT", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"a?c", "abc", true},
        {"a?c", "abbc", false},
        {"*[1]*", "v[1].tar", true},  // brackets stay plain in a wildcard too
        {"*[1]*", "v1.tar", false},
        // a regular expression is found in the name, case ignored
        {"/^rep", "Report.pdf", true},
        {"/^rep", "my report", false},
        {"/\\d{4}$/", "log2026", true},
        {"/\\d{4}$/", "log26", false},
        {"/", "anything", true},      // "/" alone: still being typed
        // an invalid expression hides nothing
        {"/(unclosed", "anything", true},
        {"/[a-", "zzz", true},
    };
    // A new filter for each row, so no row depends on the text of the one before.
    for (const Row& r : rows) {
        const NameFilter f{QString::fromUtf8(r.text)};
        EXPECT_EQ(f.shows(QString::fromUtf8(r.name)), r.shown) << "filter \"" << r.text << "\", name \"" << r.name << '"';
    }
}

TEST(NameFilter, KindAndError)
{
    EXPECT_EQ(NameFilter(QStringLiteral("abc")).kind(), NameFilter::Kind::Contains);
    EXPECT_EQ(NameFilter(QStringLiteral("a*")).kind(), NameFilter::Kind::Wildcard);
    EXPECT_EQ(NameFilter(QStringLiteral("/a+")).kind(), NameFilter::Kind::Expression);
    EXPECT_TRUE(NameFilter(QStringLiteral("/a+")).error().isEmpty());
    // An expression that does not compile reports its error and still shows every name, so a
    // half-typed filter never empties the list.
    const NameFilter bad(QStringLiteral("/(a"));
    EXPECT_FALSE(bad.error().isEmpty());
    EXPECT_TRUE(bad.showsAll());
}

// The default size of 100 is neither above 1000 nor below 10, the two limits used below, so a row
// that gives no size cannot meet a size condition by chance. The default time is null, which
// stands for an unknown time.
Entry file(const char* name, std::uint64_t size = 100, QDateTime time = {})
{
    return Entry{QString::fromUtf8(name), false, size, time};
}

Entry folder(const char* name)
{
    return Entry{QString::fromUtf8(name), true, 0, {}};
}

// A rule matches when each condition that was set on it holds; what was left unset does not count.
// Each rule below sets just what its rows are about, so the defaults of Rule are tested along with
// it.
TEST(FilterRules, EachKindOfCondition)
{
    const QDateTime t0(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    // Match is left at its default, which the rows show to be a wildcard over the whole name:
    // "main.obj" begins like an object file but does not match "*.o".
    Rule pattern;
    pattern.pattern = QStringLiteral("*.o");
    Rule expression;
    expression.pattern = QStringLiteral("^tmp\\d+$");
    expression.match = Rule::Match::Expression;
    // This rule and the next share one pattern, so only the kind can make their rows differ.
    Rule folders;
    folders.pattern = QStringLiteral("build");
    folders.kind = Rule::Kind::Folders;
    Rule files;
    files.pattern = QStringLiteral("build");
    files.kind = Rule::Kind::Files;
    // Both size limits exclude the limit itself: 1001 is above 1000 and 1000 is not; 9 is below 10
    // and 10 is not.
    Rule big;
    big.sizeAbove = 1000;
    Rule small;
    small.sizeBelow = 10;
    // An entry whose time is unknown does not match, so a file is not left out for an age nobody
    // knows.
    Rule old;
    old.before = t0;
    Rule recent;
    recent.after = t0;
    // "*" takes any name, which leaves the side alone to decide.
    Rule remoteOnly;
    remoteOnly.pattern = QStringLiteral("*");
    remoteOnly.side = Side::Remote;
    Rule bigLogs;  // two conditions: both must hold
    bigLogs.pattern = QStringLiteral("*.log");
    bigLogs.sizeAbove = 1000;
    // A rule with no condition matches nothing. If it matched everything instead, a rule added and
    // not yet filled in would leave out every file.
    const Rule empty;
    // Matches nothing, not even a file named exactly like its text, and tells why through error().
    Rule broken;
    broken.pattern = QStringLiteral("(x");
    broken.match = Rule::Match::Expression;

    struct Row {
        const char* what;
        // A reference, not a copy: the rules above must outlive the table.
        const Rule& rule;
        Entry entry;
        Side side;
        bool matches;
    };
    const Row rows[] = {
        {"wildcard", pattern, file("main.o"), Side::Local, true},
        {"wildcard, case ignored", pattern, file("MAIN.O"), Side::Local, true},
        {"wildcard, other name", pattern, file("main.obj"), Side::Local, false},
        {"expression", expression, file("tmp42"), Side::Local, true},
        {"expression, other name", expression, file("tmp42x"), Side::Local, false},
        {"folders only, a folder", folders, folder("build"), Side::Local, true},
        {"folders only, a file", folders, file("build"), Side::Local, false},
        {"files only, a folder", files, folder("build"), Side::Local, false},
        {"files only, a file", files, file("build"), Side::Local, true},
        {"size above", big, file("a", 1001), Side::Local, true},
        {"size above, equal", big, file("a", 1000), Side::Local, false},
        {"size above, a folder", big, folder("a"), Side::Local, false},
        {"size below", small, file("a", 9), Side::Local, true},
        {"size below, equal", small, file("a", 10), Side::Local, false},
        {"before", old, file("a", 1, t0.addSecs(-1)), Side::Local, true},
        {"before, later", old, file("a", 1, t0.addSecs(1)), Side::Local, false},
        {"before, time unknown", old, file("a", 1), Side::Local, false},
        {"after", recent, file("a", 1, t0.addDays(1)), Side::Local, true},
        {"after, earlier", recent, file("a", 1, t0.addDays(-1)), Side::Local, false},
        {"remote only, remote", remoteOnly, file("a"), Side::Remote, true},
        {"remote only, local", remoteOnly, file("a"), Side::Local, false},
        {"two conditions, both", bigLogs, file("x.log", 5000), Side::Local, true},
        {"two conditions, one", bigLogs, file("x.log", 5), Side::Local, false},
        {"no condition", empty, file("a"), Side::Local, false},
        {"invalid expression", broken, file("(x"), Side::Local, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.rule.matches(r.entry, r.side), r.matches) << r.what;
    EXPECT_FALSE(broken.error().isEmpty());
}

TEST(FilterSets, TheProgramsOwnSetsAreOffUntilTurnedOn)
{
    // The order of the three sets matters beyond this test: the settings test below finds "Hidden
    // files" again at index 2.
    FilterSets sets = FilterSets::defaults();
    ASSERT_EQ(sets.sets().size(), 3u);
    EXPECT_EQ(sets.sets()[0].name, "Build outputs and editor files");
    EXPECT_EQ(sets.sets()[1].name, "Version-control folders");
    EXPECT_EQ(sets.sets()[2].name, "Hidden files");
    EXPECT_FALSE(sets.anyOn(Side::Both));
    EXPECT_FALSE(sets.leavesOut(file("a.o"), Side::Local));

    // With every set on, the rows show what the sets leave out together, not which of them did it.
    for (FilterSet& s : sets.sets())
        s.on = true;
    struct Row {
        Entry entry;
        bool leftOut;
    };
    // The last rows guard against leaving out too much: build output patterns take files only, so
    // a folder "a.o" stays, and "git" without its dot is an ordinary folder.
    const Row rows[] = {
        {file("a.o"), true},     {file("a.obj"), true}, {file("x.pyc"), true}, {file("notes~"), true},
        {file(".#lock"), true},  {file("a.swp"), true}, {folder(".git"), true}, {folder(".svn"), true},
        {folder(".hg"), true},   {file(".profile"), true}, {folder(".cache"), true},
        {file("main.c"), false}, {folder("src"), false}, {folder("a.o"), false},  // a folder named like a build output stays
        {folder("git"), false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(sets.leavesOut(r.entry, Side::Remote), r.leftOut) << r.entry.name.toStdString();
}

// Goes through the settings twice: first with only the old key there, then with the sets stored
// after a change, when the old key must no longer count.
TEST(FilterSets, KeptInSettingsAndTheOldHiddenChoiceCarriedOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        // Before filter sets existed Synchronize kept its own choice.
        QSettings old(path, QSettings::IniFormat);
        // QSettings writes what is pending when it is destroyed, so the closing brace puts this
        // value in the file before the next QSettings opens it.
        old.setValue(QStringLiteral("synchronize/leaveOutHidden"), true);
    }
    QSettings settings(path, QSettings::IniFormat);
    // No sets are stored yet, so the program's own come back, with the old choice turned into
    // "Hidden files" being on.
    FilterSets read = FilterSets::read(settings);
    ASSERT_NE(read.find(QStringLiteral("Hidden files")), nullptr);
    EXPECT_TRUE(read.find(QStringLiteral("Hidden files"))->on);
    EXPECT_FALSE(read.find(QStringLiteral("Version-control folders"))->on);

    FilterSet mine{QStringLiteral("Mine"), true, {}};
    Rule r;
    r.pattern = QStringLiteral("^big");
    r.match = Rule::Match::Expression;
    r.kind = Rule::Kind::Files;
    // More than 32 bits can hold (4,294,967,295), so a size cut short on the way to the file or
    // back would show.
    r.sizeAbove = 5'000'000'000ULL;
    r.after = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    r.side = Side::Local;
    // Copied into the set, so `r` stays here to compare with what is read back.
    mine.rules.push_back(r);
    read.sets().push_back(mine);
    // The opposite of the old key's true: were that key still obeyed after the write, the set
    // would come back on.
    read.find(QStringLiteral("Hidden files"))->on = false;
    read.write(settings);
    // Puts the changes in the file before a second QSettings reads it.
    settings.sync();

    QSettings again(path, QSettings::IniFormat);
    const FilterSets back = FilterSets::read(again);
    // The three own sets and "Mine" after them, in the order written; the checks below index on
    // that.
    ASSERT_EQ(back.sets().size(), 4u);
    EXPECT_FALSE(back.sets()[2].on) << "the choice, once stored, is the sets' own";
    const FilterSet& m = back.sets()[3];
    EXPECT_EQ(m.name, "Mine");
    EXPECT_TRUE(m.on);
    ASSERT_EQ(m.rules.size(), 1u);
    EXPECT_EQ(m.rules[0].pattern, "^big");
    EXPECT_EQ(m.rules[0].match, Rule::Match::Expression);
    EXPECT_EQ(m.rules[0].kind, Rule::Kind::Files);
    EXPECT_EQ(m.rules[0].sizeAbove, 5'000'000'000ULL);
    // A limit never set must come back unset, not as a limit of 0.
    EXPECT_FALSE(m.rules[0].sizeBelow);
    EXPECT_EQ(m.rules[0].after, r.after);
    EXPECT_EQ(m.rules[0].side, Side::Local);
}

TEST(FilterSets, TransfersObeyOnlyWhatTheWindowSet)
{
    // The transfer filters are shared by the whole process, so the test clears them first,
    // whatever ran before it, and again near its end.
    setTransferFilters(std::nullopt);
    // With no filters set there is no function at all, so a caller tests it before calling it.
    EXPECT_FALSE(leaveOut(transferFilters(), Side::Local));
    FilterSets sets = FilterSets::defaults();
    sets.find(QStringLiteral("Version-control folders"))->on = true;
    setTransferFilters(sets);
    const LeaveOut local = leaveOut(transferFilters(), Side::Local);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local(folder(".git")));
    EXPECT_FALSE(local(file(".git")));
    setTransferFilters(std::nullopt);
    // The function obtained earlier does not look the shared filters up again: clearing them
    // leaves its answers as they were.
    EXPECT_TRUE(local(folder(".git"))) << "a walk under way keeps the sets it started with";
}

}  // namespace

// ---- Synchronize with filter sets ----

#include "transfer/syncplan.h"

namespace {

using namespace compare;

// The entries on both sides get size 5 unless told otherwise and no time, so in these tests it is
// mainly names and folders that drive the plan.
LocalEntry lfile(const char* n, std::uint64_t size = 5) { return LocalEntry{QString::fromUtf8(n), false, size, {}, false}; }
LocalEntry ldir(const char* n) { return LocalEntry{QString::fromUtf8(n), true, 0, {}, false}; }
RemoteEntry rfile(const char* n, std::uint64_t size = 5)
{
    RemoteEntry e;
    e.name = e.serverName = QString::fromUtf8(n);
    e.size = size;
    return e;
}
RemoteEntry rdir(const char* n)
{
    RemoteEntry e = rfile(n, 0);
    e.folder = true;
    return e;
}

// Here: a source tree with build outputs and a .git folder; there: a
// target with its own .git, an object file and a folder to delete that
// holds a .git.
SyncListings filteredTree()
{
    // Keyed by the folder's path from the top, "" being the top itself and "/" parting the levels.
    // The .git folders have no listing of their own.
    SyncListings l;
    l.local[""] = {lfile("main.c"), lfile("main.o"), ldir(".git"), ldir("src")};
    l.local["src"] = {lfile("a.c"), lfile("a.o")};
    l.remote[""] = {rfile("old.o"), rfile("stale.txt"), rdir(".git"), rdir("gone")};
    l.remote["gone"] = {rfile("x.txt"), rdir(".git"), rdir("sub")};
    l.remote["gone/sub"] = {rfile("y.txt")};
    return l;
}

TEST(SyncWithFilters, WhatASetLeavesOutIsNeitherSentNorDeletedAndIsNamed)
{
    FilterSets sets = FilterSets::defaults();
    sets.find(QStringLiteral("Build outputs and editor files"))->on = true;
    sets.find(QStringLiteral("Version-control folders"))->on = true;
    SyncOptions o;
    o.upload = true;
    o.deleteMissing = true;
    o.subfolders = true;
    // Turns the planner's plain values into an Entry and a Side. It holds `sets` by reference, so
    // the sets must live as long as these options are used.
    o.leaveOut = [&](const QString& name, bool folder, std::uint64_t size, const QDateTime& time, bool local) {
        return sets.leavesOut(Entry{name, folder, size, time}, local ? Side::Local : Side::Remote);
    };
    const SyncPlan p = planSync(filteredTree(), o);
    QStringList got;
    for (const SyncAction& a : p.actions) {
        // Indexed by the value of SyncAction::Kind, so the words must stand in the order of that
        // enum.
        static const char* kinds[] = {"mkdir", "copy", "replace", "delete", "rmdir"};
        got << QStringLiteral("%1 %2").arg(QLatin1String(kinds[int(a.kind)]), a.path);
    }
    // gone/sub holds nothing left out, so it goes as one folder and its y.txt gets no action of
    // its own. gone holds a .git that must stay, so its other contents are deleted one by one and
    // it gets no rmdir.
    EXPECT_EQ(got.join(" | ").toStdString(),
              "copy main.c | mkdir src | copy src/a.c | delete stale.txt | delete gone/x.txt | rmdir gone/sub")
        << "gone/.git stays, so gone stays around it";
    QStringList filtered(p.filtered.begin(), p.filtered.end());
    // Sorted, so the test does not depend on the order in which the planner met the names. The top
    // .git is on both sides and is still named once.
    filtered.sort();
    EXPECT_EQ(filtered.join(" | ").toStdString(), ".git | gone/.git | main.o | old.o | src/a.o");

    // Without the filter everything takes part.
    o.leaveOut = {};
    const SyncPlan all = planSync(filteredTree(), o);
    EXPECT_TRUE(all.filtered.empty());
    // With nothing held back inside it, gone is now deleted as a folder, which shows that the
    // filter alone kept it above.
    EXPECT_TRUE(std::any_of(all.actions.begin(), all.actions.end(),
                            [](const SyncAction& a) { return a.path == "gone" && a.kind == SyncAction::Kind::DeleteFolder; }));
}

}  // namespace
