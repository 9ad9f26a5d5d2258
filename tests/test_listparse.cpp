/*
 * Checks how one line of a server's folder listing becomes a file record, or nothing when the line
 * is no usable entry. Most tests are tables that pair a line with the expected result;
 * parseMlsdLine takes the MLSD form, while parseListLine tells Unix and DOS lines apart by itself.
 * Full records are compared in expectRecord, and tests about links, kinds, years and time
 * precision look at just the fields they concern. The current date is handed to parseListLine, so
 * tables with fixed dates give the same result on any day. One test feeds in the output of the
 * real ls, and the last two cover plain names and masks.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "connection/listparse.h"

namespace {

using listparse::isPlainName;
using listparse::maskMatches;
using listparse::parseListLine;
using listparse::parseMlsdLine;

// What a line should give; name == nullptr means the line gives nothing.
struct Want {
    // The rows fill these fields by position: name, folder flag, size, then year down to
    // milliseconds and the weekday. Fields left out stay zero, which is also what a record must
    // hold when its line lacks that fact, so {"notime", false, 9} demands an all-zero time.
    const char* name;
    bool dir = false;
    std::uint64_t size = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    int dayOfWeek = 0;  // 0 = Sunday
};

constexpr Want kNothing{nullptr};

struct Row {
    const char* line;
    Want want;
};

// Text for failure messages. The folder flag prints as 1 only when the attributes are exactly the
// directory bit, so a link shows dir=0.
std::string describe(const std::optional<WIN32_FIND_DATA>& fd)
{
    if (!fd)
        return "nothing";
    const SYSTEMTIME& t = fd->ftLastWriteTime;
    return QStringLiteral("'%1' dir=%2 size=%3 %4-%5-%6 %7:%8:%9.%10 dow=%11")
        .arg(fd->cFileName)
        .arg(fd->dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY)
        .arg(fd->size())
        .arg(t.wYear)
        .arg(t.wMonth)
        .arg(t.wDay)
        .arg(t.wHour)
        .arg(t.wMinute)
        .arg(t.wSecond)
        .arg(t.wMilliseconds)
        .arg(t.wDayOfWeek)
        .toStdString();
}

// Compares a whole record with a table row. The ASSERT in here leaves just this helper, so the
// caller's loop goes on and one run reports every row that fails.
void expectRecord(const char* line, const std::optional<WIN32_FIND_DATA>& got, const Want& w)
{
    SCOPED_TRACE(std::string("line: ") + line + "  got: " + describe(got));
    // A row without a name expects the line to be refused. Returning here keeps the checks below
    // from reading an empty optional.
    if (w.name == nullptr) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->cFileName, QString::fromUtf8(w.name));
    // An exact comparison, not a bit test: a plain file must have no attribute set at all.
    EXPECT_EQ(got->dwFileAttributes, w.dir ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    EXPECT_EQ(got->size(), w.size);
    // The size is held in two 32-bit halves. For 5368709121, which is 5 * 2^30 + 1, the high half
    // is 1 and the low half 1073741825; a parser that kept 32 bits would lose the high one.
    EXPECT_EQ(got->nFileSizeHigh, std::uint32_t(w.size >> 32));
    EXPECT_EQ(got->nFileSizeLow, std::uint32_t(w.size));
    // The expected time is built in full and compared in one go, so a wrong weekday fails a row
    // just as a wrong hour does.
    SYSTEMTIME t;
    t.wYear = w.year;
    t.wMonth = w.month;
    t.wDay = w.day;
    t.wHour = w.hour;
    t.wMinute = w.minute;
    t.wSecond = w.second;
    t.wMilliseconds = w.ms;
    t.wDayOfWeek = w.dayOfWeek;
    EXPECT_TRUE(got->ftLastWriteTime == t);
}

// ---- MLSD ----------------------------------------------------------------

TEST(ListParse, MlsdFacts)
{
    // A fraction is read as part of a second, so ".5" gives 500 ms and ".123" gives 123. A bad
    // time does not cost the entry: month 13 in "badmonth" leaves the name and size with a zero
    // time, unlike the Unix and DOS forms, where an impossible date refuses the line. One blank
    // separates facts from name, so a second blank belongs to the name.
    const Row rows[] = {
        {"type=file;size=12;modify=20040305090759; readme.txt",
         {"readme.txt", false, 12, 2004, 3, 5, 9, 7, 59, 0, 5}},
        // fact names and type values in any case; fraction of a second kept
        {"Type=DIR;Modify=20041224230000.123;UNIX.mode=0755; pub",
         {"pub", true, 0, 2004, 12, 24, 23, 0, 0, 123, 5}},
        {"modify=20260104000000.5;TYPE=File;SIZE=1; sunday", {"sunday", false, 1, 2026, 1, 4, 0, 0, 0, 500, 0}},
        // 64-bit size
        {"type=file;size=5368709121;modify=20240229120000; big.iso",
         {"big.iso", false, 5368709121ULL, 2024, 2, 29, 12, 0, 0, 0, 4}},
        // a folder's size comes from sizd
        {"type=dir;sizd=4096;modify=20040305090759; incoming",
         {"incoming", true, 4096, 2004, 3, 5, 9, 7, 59, 0, 5}},
        // the name is everything after the first blank: blanks and ';' included
        {"type=file;size=5;modify=20040305090759; my file; v2 .txt ",
         {"my file; v2 .txt ", false, 5, 2004, 3, 5, 9, 7, 59, 0, 5}},
        {"type=file;size=5;modify=20040305090759;  leading", {" leading", false, 5, 2004, 3, 5, 9, 7, 59, 0, 5}},
        {"type=file;size=3;modify=20040305090759; a=b;c", {"a=b;c", false, 3, 2004, 3, 5, 9, 7, 59, 0, 5}},
        // UTF-8 names arrive already decoded
        {"type=file;size=7;modify=20040305090759; Příliš žluťoučký kůň.txt",
         {"Příliš žluťoučký kůň.txt", false, 7, 2004, 3, 5, 9, 7, 59, 0, 5}},
        // missing facts leave zeros
        {"type=file;modify=20040305090759; nosize", {"nosize", false, 0, 2004, 3, 5, 9, 7, 59, 0, 5}},
        {"type=file;size=9; notime", {"notime", false, 9}},
        {"type=file;size=9;modify=20041301000000; badmonth", {"badmonth", false, 9}},
        {"size=9; untyped", {"untyped", false, 9}},
        // a final ';' is tolerated missing; line ends are not part of the name
        {"type=file;size=2 noterm", {"noterm", false, 2}},
        {"type=file;size=2; crlf.txt\r\n", {"crlf.txt", false, 2}},
        // server-specific types
        {"type=OS.unix=dir; osdir", {"osdir", true, 0}},
        {"type=OS.unix=chr-5/1; tty", {"tty", false, 0}},
        // this folder and its parent give nothing, whatever they are called
        {"type=cdir;modify=20040305090759; .", kNothing},
        {"type=pdir;modify=20040305090759; ..", kNothing},
        {"type=cdir; /pub/incoming", kNothing},
        {"type=pdir; parent", kNothing},
        // not MLSD
        {"", kNothing},
        {" name-without-facts", kNothing},
        {"type=file;size=1;", kNothing},
        {"type=file;size=1; ", kNothing},
        {"drwxr-xr-x 2 owner group 4096 Jan  1  2004 pub", kNothing},
        {"garbage; name", kNothing},
        // names that could lead outside the download folder
        {"type=file;size=1; ../../etc/passwd", kNothing},
        {"type=file;size=1; sub/file", kNothing},
        {"type=file;size=1; ..\\evil.exe", kNothing},
        {"type=dir; ..", kNothing},
        {"type=dir; .", kNothing},
        {"type=file;size=1; a\rb", kNothing},
        {"type=file;size=1; a\nb", kNothing},
    };
    // The literals are UTF-8 bytes; decoding them here gives the parser the already decoded text
    // it expects.
    for (const Row& r : rows)
        expectRecord(r.line, parseMlsdLine(QString::fromUtf8(r.line)), r.want);
}

// The line is put together from pieces because a NUL inside a C string would end it early, and the
// parser would see the harmless name "a".
TEST(ListParse, MlsdRejectsNulInName)
{
    QString line = QStringLiteral("type=file;size=1; a");
    line += QChar(u'\0');
    line += QStringLiteral("b");
    EXPECT_FALSE(parseMlsdLine(line).has_value());
}

// ---- Unix ls -l ----------------------------------------------------------

TEST(ListParse, UnixLines)
{
    // A date just after the turn of the year, so that lines without a year fall on both sides of
    // it. Jan 3 is one day ahead and stays in 2026, Jan 4 is two days ahead and goes back to 2025,
    // and Feb 29 goes back to 2024, the nearest earlier year that has one.
    const QDate today(2026, 1, 2);
    // Finding the date column is the hard part. In "1 Jan 5 2004 Mar  3 12:00 tricky" Jan is the
    // owner, 5 the group and 2004 the size, so the date is Mar 3. In "10 Jan  1  2004 Feb  2  2003
    // x" the first date counts and the second one is part of the name. After the date a single
    // blank is dropped; further blanks, also trailing ones, are kept in the name.
    const Row rows[] = {
        {"-rw-r--r--   1 owner    group        1234 Mar  5  2004 readme.txt",
         {"readme.txt", false, 1234, 2004, 3, 5, 0, 0, 0, 0, 5}},
        {"drwxr-xr-x   2 owner    group        4096 Dec 24 23:00 pub",
         {"pub", true, 4096, 2025, 12, 24, 23, 0, 0, 0, 3}},
        // no year: the most recent date not in the future, a day of grace
        {"-rw-r--r-- 1 o g 1 Dec 31 10:00 newyearseve", {"newyearseve", false, 1, 2025, 12, 31, 10, 0, 0, 0, 3}},
        {"-rw-r--r-- 1 o g 1 Jan  2 10:00 sameday", {"sameday", false, 1, 2026, 1, 2, 10, 0, 0, 0, 5}},
        {"-rw-r--r-- 1 o g 1 Jan  3 09:00 skew", {"skew", false, 1, 2026, 1, 3, 9, 0, 0, 0, 6}},
        {"-rw-r--r-- 1 o g 1 Jan  4 09:00 lastyear", {"lastyear", false, 1, 2025, 1, 4, 9, 0, 0, 0, 6}},
        {"-rw-r--r-- 1 o g 1 Feb 29 09:00 leap", {"leap", false, 1, 2024, 2, 29, 9, 0, 0, 0, 4}},
        {"-rw-r--r-- 1 o g 1 jan 01 1:05 lowercase", {"lowercase", false, 1, 2026, 1, 1, 1, 5, 0, 0, 4}},
        // an arrow in a plain file's name is part of the name
        {"-rw-r--r-- 1 o g 3 Jan  1  2004 a -> b", {"a -> b", false, 3, 2004, 1, 1, 0, 0, 0, 0, 4}},
        // blanks inside and around names
        {"-rw-r--r-- 1 o g 10 Jan  1  2004 my  file .txt ", {"my  file .txt ", false, 10, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"-rw-r--r-- 1 o g 10 Jan  1  2004  leading", {" leading", false, 10, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"-rw-r--r-- 1 o g 10 Jan  1  2004 Feb  2  2003 x", {"Feb  2  2003 x", false, 10, 2004, 1, 1, 0, 0, 0, 0, 4}},
        // devices: "major, minor" stands where the size would
        {"crw-r--r--   1 root     root       1,   3 Jan  1  2004 null", {"null", false, 0, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"brw-rw---- 1 root disk 8,0 Jan  1  2004 sda", {"sda", false, 0, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"crw-rw-rw- 1 root 1, 5 Jan  1  2004 zero", {"zero", false, 0, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"prw-r--r-- 1 o g 0 Jan  1  2004 fifo", {"fifo", false, 0, 2004, 1, 1, 0, 0, 0, 0, 4}},
        // servers that leave out the group
        {"-rw-r--r--   1 ftp          1234 Jan  1  2004 nogroup", {"nogroup", false, 1234, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"drwxr-xr-x   1 ftp             0 Dec 31 23:59 nogroupdir", {"nogroupdir", true, 0, 2025, 12, 31, 23, 59, 0, 0, 3}},
        // an owner called like a month and a numeric group do not shift the columns
        {"-rw-r--r-- 1 Jan 5 2004 Mar  3 12:00 tricky", {"tricky", false, 2004, 2025, 3, 3, 12, 0, 0, 0, 1}},
        // ACL markers, sticky bits, 64-bit sizes
        {"drwxrwxrwt+ 3 o g 4096 Jan  1  2004 tmp", {"tmp", true, 4096, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"-rwsr-sr-T. 1 o g 6000000000 Jan  1  2004 huge", {"huge", false, 6000000000ULL, 2004, 1, 1, 0, 0, 0, 0, 4}},
        {"-rw-r--r-- 1 o g 12 Jan  1  2004 crlf.txt\r\n", {"crlf.txt", false, 12, 2004, 1, 1, 0, 0, 0, 0, 4}},
        // lines that give nothing
        {"total 12", kNothing},
        {"total 0", kNothing},
        {"", kNothing},
        {"   ", kNothing},
        {"ls: cannot open directory .: Permission denied", kNothing},
        {"-rw-r--r-- 1 o g x12 Jan  1  2004 badsize", kNothing},
        {"-rw-r--r-- 1 o g 12 Foo  1  2004 badmonth", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan 32  2004 badday", kNothing},
        {"-rw-r--r-- 1 o g 12 Feb 30  2004 badday2", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan  1 24:00 badtime", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan  1 12:5 badtime2", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan  1 204 badyear", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan  1  2004", kNothing},
        {"-rw-r--r-- 1 o g 12 Jan  1  2004 ", kNothing},
        {"xrw-r--r-- 1 o g 12 Jan  1  2004 badtype", kNothing},
        {"-rw-r--r-Q 1 o g 12 Jan  1  2004 badmode", kNothing},
        {"-rw-r--r-- 1 o g 99999999999999999999999 Jan  1  2004 overflow", kNothing},
        // names that are not plain
        {"drwxr-xr-x 2 o g 4096 Jan  1  2004 .", kNothing},
        {"drwxr-xr-x 2 o g 4096 Jan  1  2004 ..", kNothing},
        {"-rw-r--r-- 1 o g 1 Jan  1  2004 ../../.bashrc", kNothing},
        {"-rw-r--r-- 1 o g 1 Jan  1  2004 dir\\file", kNothing},
        {"lrwxrwxrwx 1 o g 1 Jan  1  2004 .. -> /", kNothing},
        {"-rw-r--r-- 1 o g 1 Jan  1  2004 a\rb", kNothing},
    };
    for (const Row& r : rows)
        expectRecord(r.line, parseListLine(QString::fromUtf8(r.line), today), r.want);
}

// Symbolic links: marked as links of a kind still to be decided, with the
// target the line names and the size the server gave for the link itself.
TEST(ListParse, LinksKeepTheirTargets)
{
    const QDate today(2026, 1, 2);
    // The flag mlsd picks the parser. The target is the text exactly as the server sent it, and an
    // empty one means the line named none.
    const struct {
        bool mlsd;
        const char* line;
        const char* name;
        const char* target;
        std::uint64_t size;
    } rows[] = {
        // ls -l "l" lines (vsftpd, pure-ftpd and proftpd LIST)
        {false, "lrwxrwxrwx   1 root     root           11 Jan  1  2004 latest -> releases/1.0", "latest",
         "releases/1.0", 11},
        {false, "lrwxrwxrwx    1 0          0                   7 Dec 16 03:19 dlink -> realdir/", "dlink",
         "realdir/", 7},
        // the first arrow ends the name
        {false, "lrwxrwxrwx 1 root root 4 Jan  1  2004 to dir -> /srv/a -> b", "to dir", "/srv/a -> b", 4},
        {false, "lrwxrwxrwx 1 o g 4 Jan  1  2004 noarrow", "noarrow", "", 4},
        // MLSD: OS.unix=slink:target (pure-ftpd, with an empty target), OS.unix=symlink (proftpd)
        {true, "type=OS.unix=slink:/srv/data;size=9;modify=20040305090759; data", "data", "/srv/data", 9},
        {true, "type=OS.unix=slink:;size=7;modify=20261216031918;UNIX.mode=0777; dlink", "dlink", "", 7},
        {true, "modify=20261216031918;perm=adfr;size=8;type=OS.unix=symlink;unique=FE00UA720E4; flink",
         "flink", "", 8},
        {true, "type=OS.UNIX=SLINK:../up;size=3; upper", "upper", "../up", 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Starts with a wrong value so that rows with an empty target prove the parser overwrites
        // it and does not just leave it alone.
        QString target = QStringLiteral("stale");
        const auto fd = r.mlsd ? parseMlsdLine(QString::fromUtf8(r.line), &target)
                               : parseListLine(QString::fromUtf8(r.line), today, &target);
        ASSERT_TRUE(fd.has_value());
        EXPECT_EQ(fd->cFileName, QString::fromUtf8(r.name));
        EXPECT_EQ(fd->link, RemoteLink::Unknown);
        // The link bit stands alone. Even "realdir/", whose slash hints at a folder, must not get
        // the directory bit, since what a link leads to is not decided from the line.
        EXPECT_EQ(fd->dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(fd->size(), r.size);
        // The split is at the first arrow: "to dir -> /srv/a -> b" gives the name "to dir" and the
        // target "/srv/a -> b".
        EXPECT_EQ(target, QString::fromUtf8(r.target));
    }
}

// The year of a line without one follows `today`, not the clock.
// What an entry is, from MLSD's type fact or the mode's first letter: only
// regular files are downloaded.
TEST(ListParse, EntriesKeepTheirKind)
{
    // Each ls line below carries its year, so this date has no influence on the result; the parser
    // just requires one.
    const QDate today(2024, 6, 1);
    // A link stays a link whatever it points to, as with "z -> /dev/zero", which must not become a
    // device. An OS.unix type that is not known, such as door, counts as a file.
    const struct {
        const char* line;
        bool mlsd;
        EntryKind want;
    } rows[] = {
        {"type=file;size=3; a", true, EntryKind::File},
        {"type=dir; d", true, EntryKind::Folder},
        {"type=OS.unix=slink:/x; l", true, EntryKind::Link},
        {"type=OS.unix=chr-13/29; tty", true, EntryKind::Device},
        {"type=OS.unix=blk-8/0; sda", true, EntryKind::Device},
        {"type=OS.unix=fifo; pipe", true, EntryKind::Fifo},
        {"type=OS.unix=socket; sock", true, EntryKind::Socket},
        {"type=OS.unix=door; other", true, EntryKind::File},  // unknown: as before
        {"-rw-r--r--   1 u g   12 Jan 05  2004 a", false, EntryKind::File},
        {"drwxr-xr-x   2 u g 4096 Jan 05  2004 d", false, EntryKind::Folder},
        {"lrwxrwxrwx   1 u g    9 Jan 05  2004 z -> /dev/zero", false, EntryKind::Link},
        {"crw-rw-rw-   1 root root 1, 5 Jan 05  2004 zero", false, EntryKind::Device},
        {"brw-rw----   1 root disk 8, 0 Jan 05  2004 sda", false, EntryKind::Device},
        {"prw-r--r--   1 u g    0 Jan 05  2004 fifo", false, EntryKind::Fifo},
        {"srwxr-xr-x   1 u g    0 Jan 05  2004 sock", false, EntryKind::Socket},
    };
    for (const auto& r : rows) {
        const std::optional<WIN32_FIND_DATA> fd = r.mlsd ? parseMlsdLine(r.line) : parseListLine(r.line, today);
        ASSERT_TRUE(fd.has_value()) << r.line;
        // Compared as numbers so that a failure prints readable values.
        EXPECT_EQ(int(fd->kind), int(r.want)) << r.line;
    }
}

// The year chosen is the latest one that puts the date no more than one day after today. For Jun
// 15 that means 2026 when today is 2026-06-14, but 2025 when today is 2026-06-13. The day of grace
// also crosses the year's end: Jan 1 seen on 2025-12-31 is 2026. Feb 29 must also exist in the
// year, so on 2024-02-27, two days short of it, the answer is 2020.
TEST(ListParse, UnixYearFollowsToday)
{
    const struct {
        const char* date;
        QDate today;
        int year;
    } rows[] = {{"Jun 15", QDate(2026, 6, 15), 2026}, {"Jun 15", QDate(2026, 6, 14), 2026},
                {"Jun 15", QDate(2026, 6, 13), 2025}, {"Jun 15", QDate(2026, 12, 31), 2026},
                {"Jun 15", QDate(2027, 1, 1), 2026},  {"Jun 15", QDate(2000, 3, 1), 1999},
                {"Jan  1", QDate(2025, 12, 31), 2026}, {"Jan  2", QDate(2025, 12, 31), 2025},
                {"Feb 29", QDate(2025, 2, 28), 2024}, {"Feb 29", QDate(2024, 2, 28), 2024},
                {"Feb 29", QDate(2024, 2, 27), 2020}};
    for (const auto& r : rows) {
        // The hour stands where the year would be, which is what makes the parser work the year
        // out from today.
        const QString line = QStringLiteral("-rw-r--r-- 1 o g 1 %1 08:30 f").arg(QLatin1String(r.date));
        const auto fd = parseListLine(line, r.today);
        const std::string what = std::string(r.date) + " on " + r.today.toString(Qt::ISODate).toStdString();
        ASSERT_TRUE(fd.has_value()) << what;
        EXPECT_EQ(fd->ftLastWriteTime.wYear, r.year) << what;
    }
}

// The real `ls -l` of this machine, with files the test made, reads back as made.
TEST(ListParse, ReadsRealLsOutput)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    // Two files are old enough for ls to print a year and no time; the third, an hour old, gets
    // hours and minutes. Together they cover both date columns of a real listing.
    const struct {
        const char* name;
        int size;
        QDateTime mtime;
    } files[] = {
        {"plain.txt", 10, QDateTime(QDate(2004, 3, 5), QTime(9, 7, 59))},
        {"two  blanks and ; semicolon", 3000, QDateTime(QDate(2019, 12, 24), QTime(23, 0))},
        {"Příliš žluťoučký.txt", 1, QDateTime::currentDateTime().addSecs(-3600)},
    };
    for (const auto& f : files) {
        QFile file(dir.filePath(QString::fromUtf8(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.size, 'x'));
        ASSERT_TRUE(file.flush());  // a later write-back would move the time again
        // Qt sets the time through the open file, so this has to come before the file closes at
        // the end of the loop's body.
        ASSERT_TRUE(file.setFileTime(f.mtime, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(dir.mkdir(QStringLiteral("sub folder")));
    // The target is a relative name, so ls prints "link name -> plain.txt", with a blank in the
    // name and an arrow for the parser to cut at.
    ASSERT_TRUE(QFile::link(QStringLiteral("plain.txt"), dir.filePath(QStringLiteral("link name"))));

    QProcess ls;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Fixes the language of the listing: English month names, which the parser reads, with the
    // UTF-8 file names left intact. The user's own locale could change both.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    ls.setProcessEnvironment(env);
    ls.setWorkingDirectory(tmp.path());
    // With -N the names come out as they are, without the quotes ls may put around blanks. With -a
    // the entries "." and ".." are listed too, so the test also shows that they are dropped.
    ls.start(QStringLiteral("ls"), {QStringLiteral("-la"), QStringLiteral("-N")});
    ASSERT_TRUE(ls.waitForFinished(10000));
    ASSERT_EQ(ls.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(ls.readAllStandardOutput()).split(u'\n');

    QMap<QString, WIN32_FIND_DATA> got;
    for (const QString& l : lines) {
        // The "total" line, the two dot entries and the empty piece after the last line break give
        // nothing and are skipped. The real date is passed because ls leaves out the year relative
        // to the real clock.
        if (const auto fd = parseListLine(l, QDate::currentDate()))
            got.insert(fd->cFileName, *fd);
    }
    // Three files, one folder and one link. More would mean that a dot entry or the total line got
    // through; the raw lines are printed to show which.
    ASSERT_EQ(got.size(), 5) << lines.join(u'\n').toStdString();
    for (const auto& f : files) {
        const QString name = QString::fromUtf8(f.name);
        ASSERT_TRUE(got.contains(name)) << f.name;
        const WIN32_FIND_DATA& fd = got[name];
        EXPECT_EQ(fd.dwFileAttributes, 0u);
        EXPECT_EQ(fd.size(), std::uint64_t(f.size));
        const SYSTEMTIME& t = fd.ftLastWriteTime;
        EXPECT_EQ(QDate(t.wYear, t.wMonth, t.wDay), f.mtime.date()) << f.name;
        // ls switches from the time to the year at about six months, so 150 days stays clear of
        // that limit. For older files the hour is not in the line and only the date can be
        // compared.
        if (f.mtime.daysTo(QDateTime::currentDateTime()) < 150) {  // ls shows hh:mm
            EXPECT_EQ(t.wHour, f.mtime.time().hour()) << f.name;
            EXPECT_EQ(t.wMinute, f.mtime.time().minute()) << f.name;
        }
    }
    EXPECT_EQ(got[QStringLiteral("sub folder")].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    // Finding the entry under "link name" also shows that the arrow and the target were taken off
    // the name.
    EXPECT_EQ(got[QStringLiteral("link name")].dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(got[QStringLiteral("link name")].link, RemoteLink::Unknown);
}

// ---- DOS / IIS -----------------------------------------------------------

TEST(ListParse, DosLines)
{
    // DOS lines carry their year, so today does not affect these rows.
    const QDate today(2026, 1, 2);
    // The month comes first. Two-digit years turn at 70: "70" is 1970 and "99" is 1999, while "69"
    // is 2069 and "04" is 2004. On the 12-hour clock 12:00AM is hour 0, 12:30PM stays 12 and
    // 11:00PM is 23; hours 0 and 13 are refused there, though 21:15 without a suffix is accepted.
    // Blanks before the name are column padding and dropped, but the trailing one in "Program
    // Files " is kept.
    const Row rows[] = {
        {"03-05-04  09:07AM       <DIR>          pub", {"pub", true, 0, 2004, 3, 5, 9, 7, 0, 0, 5}},
        {"12-24-2004  11:00PM                 1234 a b.txt", {"a b.txt", false, 1234, 2004, 12, 24, 23, 0, 0, 0, 5}},
        {"01-01-99  12:00AM                    5 midnight", {"midnight", false, 5, 1999, 1, 1, 0, 0, 0, 0, 5}},
        {"01-01-70  12:30PM                    5 noon", {"noon", false, 5, 1970, 1, 1, 12, 30, 0, 0, 4}},
        {"01-01-69  01:00am                    5 lower", {"lower", false, 5, 2069, 1, 1, 1, 0, 0, 0, 2}},
        {"07-04-10  21:15                     77 late.log", {"late.log", false, 77, 2010, 7, 4, 21, 15, 0, 0, 0}},
        {"07-04-2010  09:15 PM                77 sep.log", {"sep.log", false, 77, 2010, 7, 4, 21, 15, 0, 0, 0}},
        {"07-04-2010  09:15PM         <dir>          Program Files ",
         {"Program Files ", true, 0, 2010, 7, 4, 21, 15, 0, 0, 0}},
        {"07-04-2010  09:15PM          6000000000 disk.img", {"disk.img", false, 6000000000ULL, 2010, 7, 4, 21, 15, 0, 0, 0}},
        {"07-04-2010  09:15PM  1 crlf\r\n", {"crlf", false, 1, 2010, 7, 4, 21, 15, 0, 0, 0}},
        // lines that give nothing
        {"13-05-04  09:07AM       <DIR>          badmonth", kNothing},
        {"02-30-04  09:07AM       <DIR>          badday", kNothing},
        {"03-05-4  09:07AM       <DIR>          badyear", kNothing},
        {"03-05-04  13:07PM       <DIR>          badhour", kNothing},
        {"03-05-04  00:07AM       <DIR>          zerohour", kNothing},
        {"03-05-04  24:00       <DIR>          badhour24", kNothing},
        {"03-05-04  09:7AM       <DIR>          badminute", kNothing},
        {"03-05-04  09:07AM       <FILE>          badkind", kNothing},
        {"03-05-04  09:07AM       12a          badsize", kNothing},
        {"03-05-04  09:07AM       <DIR>", kNothing},
        {"03-05-04  09:07AM       <DIR>    ", kNothing},
        {"03-05-04", kNothing},
        {"2004-03-05 09:07 <DIR> iso", kNothing},
        // names that are not plain
        {"03-05-04  09:07AM       <DIR>          ..", kNothing},
        {"03-05-04  09:07AM       1          ..\\..\\boot.ini", kNothing},
        {"03-05-04  09:07AM       1          C:/x", kNothing},
    };
    for (const Row& r : rows)
        expectRecord(r.line, parseListLine(QString::fromUtf8(r.line), today), r.want);
}

// ---- names and masks -----------------------------------------------------

// How much each form's time tells, which the comparison of folders relies on.
TEST(ListParse, TimesSayHowExactTheyAre)
{
    const QDate today(2024, 6, 20);
    struct Case {
        const char* line;
        bool mlsd;
        // The finest unit the line states. Milliseconds do not raise it above Second, and None
        // means no usable time was found.
        TimePrecision precision;
        bool utc, yearGuessed;
    };
    // An MLSD time counts as UTC, but the flag is set just when a time was read: "modify=2024" is
    // too short, so it gives None and no UTC. In the Unix form an hour brings Minute precision
    // with a guessed year, while a written year brings Day and no guess. DOS lines state both year
    // and minute.
    const Case cases[] = {
        {"type=file;size=1;modify=20240305090759; a", true, TimePrecision::Second, true, false},
        {"type=file;size=1;modify=20240305090759.250; a", true, TimePrecision::Second, true, false},
        {"type=file;size=1;modify=2024; a", true, TimePrecision::None, false, false},
        {"type=file;size=1; a", true, TimePrecision::None, false, false},
        {"-rw-r--r--    1 0        0               1 Mar 05 09:07 a", false, TimePrecision::Minute, false, true},
        {"-rw-r--r--    1 0        0               1 Mar 05  2019 a", false, TimePrecision::Day, false, false},
        {"03-05-24  09:07AM                    1 a", false, TimePrecision::Minute, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto fd = c.mlsd ? parseMlsdLine(QString::fromUtf8(c.line)) : parseListLine(QString::fromUtf8(c.line), today);
        ASSERT_TRUE(fd.has_value());
        EXPECT_EQ(fd->timePrecision, c.precision);
        EXPECT_EQ(fd->timeUtc, c.utc);
        EXPECT_EQ(fd->yearGuessed, c.yearGuessed);
    }
}

TEST(ListParse, PlainNames)
{
    const struct {
        // A QString and not a C string, because the table holds a null string and a name with a
        // NUL in it. The names "." and ".." are refused as whole names only, so "..." and "a..b"
        // are plain, and so is a single blank.
        QString name;
        bool plain;
    } rows[] = {
        {QStringLiteral("a.txt"), true},
        {QStringLiteral(" "), true},
        {QStringLiteral("..."), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("a..b"), true},
        {QStringLiteral("x;y=z"), true},
        {QString::fromUtf8("žluťoučký"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a\rb"), false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a") + QChar(u'\0'), false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isPlainName(r.name), r.plain) << r.name.toStdString();
}

TEST(ListParse, Masks)
{
    // A mask has to cover the whole name, so "*.txt" does not take "notes.txt.bak". An ending ".*"
    // also fits a name without a dot: "file.*" takes "FILE" but not "files.txt". In
    // "x.tar.gz.tar.gz" the star has to reach past the first ".tar.gz", so a matcher that stops at
    // the first fit would fail. Case is ignored beyond ASCII too, as "Ž*" shows.
    const struct {
        const char* mask;
        const char* name;
        bool match;
    } rows[] = {
        {"*.*", "readme.txt", true},
        {"*.*", "README", true},  // no dot, still every name
        {"*.*", ".profile", true},
        {"*.*", "a.b.c", true},
        {"*", "anything at all", true},
        {"*", "", true},
        {"*.txt", "NOTES.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        {"*.txt", "txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"?", "", false},
        {"file.*", "FILE", true},
        {"file.*", "file.tar.gz", true},
        {"file.*", "files.txt", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false},
        {"*.tar.gz", "x.tar.gz.tar.gz", true},
        {"Ž*", "žluťoučký", true},
        {"exact", "Exact", true},
        {"exact", "exactly", false},
        {"", "", true},
        {"", "a", false},
    };
    // Both texts are decoded from UTF-8, so that "?" stands for a character and not a byte, and Ž
    // can be compared with ž.
    for (const auto& r : rows)
        EXPECT_EQ(maskMatches(QString::fromUtf8(r.mask), QString::fromUtf8(r.name)), r.match)
            << r.mask << " vs " << r.name;
}

}  // namespace
