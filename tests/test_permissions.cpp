// Permission bits: their letters and octal forms, the FTP command that
// changes them, the OPTS MLST that asks for them, what the listings give, and
// how one choice applies to several files.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <gtest/gtest.h>

#include "connection/listparse.h"
#include "connection/permissions.h"

namespace {

using perms::kNoMode;

// Each row is checked in both directions, so no mode may lose a bit on its way through either
// text. A special bit shares the execute position: 04755 has the owner's execute bit and gives
// "s", 04644 lacks it and gives "S", and the sticky bit does the same with "t" and "T". The octal
// form keeps at least three digits, so 0007 becomes "007", and a fourth appears when a special bit
// is set.
TEST(Permissions, LettersAndOctalBothWays)
{
    const struct {
        int mode;
        const char* letters;
        const char* octal;
    } rows[] = {
        {0755, "rwxr-xr-x", "755"},
        {0644, "rw-r--r--", "644"},
        {0000, "---------", "000"},
        {0007, "------rwx", "007"},
        {0777, "rwxrwxrwx", "777"},
        {04755, "rwsr-xr-x", "4755"},
        {04644, "rwSr--r--", "4644"},
        {02750, "rwxr-s---", "2750"},
        {02640, "rw-r-S---", "2640"},
        {01777, "rwxrwxrwt", "1777"},
        {01776, "rwxrwxrwT", "1776"},
        {07777, "rwsrwsrwt", "7777"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(perms::modeText(r.mode), r.letters) << std::oct << r.mode;
        EXPECT_EQ(perms::modeFromText(QString::fromLatin1(r.letters)), r.mode) << r.letters;
        EXPECT_EQ(perms::octalText(r.mode), r.octal) << std::oct << r.mode;
        EXPECT_EQ(perms::modeFromOctal(QString::fromLatin1(r.octal)), r.mode) << r.octal;
    }
    // A number outside 0 to 07777 has no text in either form. 010000 is the first value past the
    // twelve bits; masking it would give "000" and make an invalid mode look like a real one.
    for (const int notAMode : {kNoMode, -2, 010000})
        EXPECT_TRUE(perms::modeText(notAMode).isEmpty() && perms::octalText(notAMode).isEmpty()) << notAMode;
}

TEST(Permissions, ReadingWhatServersSend)
{
    // The letters must be exactly nine, each in a place where it has a meaning. In "rw-r-lr--" the
    // owner gives 6, the group 4 plus the set-group-id bit, the others 4, hence 02644.
    const struct {
        const char* text;
        int want;
    } letters[] = {
        {"rwxr-xr-x", 0755}, {"rw-r-lr--", 02644},  // l: mandatory locking, set-group-id without execute
        {"rwxr-xr-", kNoMode}, {"rwxr-xr-xx", kNoMode}, {"rwxr-xr-q", kNoMode},
        {"xwrr-xr-x", kNoMode}, {"rwtr-xr-x", kNoMode},  // sticky is the others' bit alone
        {"", kNoMode},
    };
    for (const auto& r : letters)
        EXPECT_EQ(perms::modeFromText(QString::fromLatin1(r.text)), r.want) << r.text;

    // The octal reader takes blanks around the number, a leading "0o" or "0O", and the file type
    // digits some servers put in front: 100644 keeps its low twelve bits, 0644. A prefix without
    // digits, a sign, an 8 or an overlong number gives kNoMode, even where each digit is octal.
    const struct {
        const char* text;
        int want;
    } octal[] = {
        {"0755", 0755}, {"0o644", 0644}, {"0O700", 0700}, {"100644", 0644}, {"40755", 0755},
        {" 755 ", 0755}, {"7", 07}, {"", kNoMode}, {"0o", kNoMode}, {"758", kNoMode},
        {"-755", kNoMode}, {"0x1ed", kNoMode}, {"12345670", kNoMode},
    };
    for (const auto& r : octal)
        EXPECT_EQ(perms::modeFromOctal(QString::fromLatin1(r.text)), r.want) << r.text;
}

TEST(Permissions, SiteChmodCommandRefusesWhatWouldEndTheLine)
{
    // The row with a zero byte passes its length of 4 explicitly. Without it the QByteArray would
    // end at that byte, hold just "/a", and be accepted as an ordinary path.
    const struct {
        int mode;
        QByteArray path;
        QByteArray want;  // empty: refused
    } rows[] = {
        {0755, "/pub/run.sh", "SITE CHMOD 755 /pub/run.sh"},
        {0640, "/a b/c", "SITE CHMOD 640 /a b/c"},
        {04711, "/bin/x", "SITE CHMOD 4711 /bin/x"},
        {0, "/f", "SITE CHMOD 000 /f"},
        {0644, "/\xe9t\xe9", "SITE CHMOD 644 /\xe9t\xe9"},  // the server's own bytes
        {0644, "", ""},
        {0644, "/a\r\nDELE /b", ""},
        {0644, "/a\nb", ""},
        {0644, "/a\rb", ""},
        {0644, QByteArray("/a\0b", 4), ""},
        {kNoMode, "/f", ""},
        {010000, "/f", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(perms::siteChmodCommand(r.mode, r.path), r.want) << r.path.toStdString();
}

TEST(Permissions, MlstOptionsAskForTheModeWhereItIsListedButOff)
{
    // OPTS MLST replaces the whole set of facts, so one that is left out is switched off. The
    // command therefore repeats the starred type, size, sizd and modify along with the mode, in
    // the server's own spelling; perm and unique are dropped. A list without its last semicolon
    // reads the same, and an empty result means there is nothing to ask.
    const struct {
        const char* feat;
        const char* want;
    } rows[] = {
        // pyftpdlib's FEAT: the mode is listed, not sent.
        {"type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;", "OPTS MLST type;size;modify;unix.mode;"},
        {"Type*;Size*;Modify*;UNIX.mode;", "OPTS MLST Type;Size;Modify;UNIX.mode;"},
        {"type*;size*;sizd*;modify*;UNIX.mode", "OPTS MLST type;size;sizd;modify;UNIX.mode;"},
        {"type*;size*;modify*;UNIX.mode*;", ""},  // sent already
        {"type*;size*;modify*;perm*;", ""},       // never sent
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(perms::mlstOptions(r.feat), QByteArray(r.want)) << r.feat;
}

TEST(Permissions, ListingsCarryTheModeOrNone)
{
    // A LIST line may give a time in place of the year, as "Mar 05 09:07" does, so the parser
    // needs a current date. A fixed one keeps the rows independent of the day of the run.
    const QDate today(2024, 6, 1);
    const struct {
        bool mlsd;
        const char* line;
        int want;
    } rows[] = {
        {false, "-rw-r--r--    1 ftp      ftp          1024 Mar 05  2004 readme.txt", 0644},
        {false, "drwxr-s---    2 ftp      ftp          4096 Mar 05 09:07 shared", 02750},
        {false, "-rwxr-xr-x+   1 ftp      ftp            12 Mar 05  2004 acl", 0755},
        {false, "lrwxrwxrwx    1 ftp      ftp             4 Mar 05  2004 link -> file", 0777},
        {false, "03-05-04  09:07AM       <DIR>          pub", kNoMode},
        {false, "03-05-04  09:07AM                 1234 a.txt", kNoMode},
        {true, "type=file;size=12;modify=20040305090759;UNIX.mode=0640; a.txt", 0640},
        {true, "type=dir;modify=20040305090759;unix.mode=0o755; pub", 0755},
        {true, "type=file;size=12;unix.mode=bogus; b.txt", kNoMode},
        {true, "type=file;size=12;modify=20040305090759; c.txt", kNoMode},
    };
    for (const auto& r : rows) {
        const QString line = QString::fromLatin1(r.line);
        const auto fd = r.mlsd ? listparse::parseMlsdLine(line) : listparse::parseListLine(line, today);
        // The next check dereferences the result, so a line that does not parse has to stop the
        // test here.
        ASSERT_TRUE(fd) << r.line;
        // A missing or unreadable mode does not cost the entry: "unix.mode=bogus" still yields a
        // file, with kNoMode. The fact's name is matched without case, and the "+" after the nine
        // letters is ignored.
        EXPECT_EQ(fd->mode, r.want) << r.line;
    }
}

TEST(Permissions, OneChoiceForSeveralFiles)
{
    // What the window shows for the files.
    const struct {
        // The value holds the bits set in all the files, mixed those that differ. For 0600, 0640
        // and 0604 the common bits are 0600 and the differing ones 0044. One file without a mode,
        // or no files, makes the whole answer unknown, with both masks zero.
        QList<int> modes;
        perms::CommonMode want;
    } shown[] = {
        {{0644}, {0644, 0, true}},
        {{0644, 0644}, {0644, 0, true}},
        {{0644, 0755}, {0644, 0111, true}},
        {{0600, 0640, 0604}, {0600, 0044, true}},
        {{04755, 0755}, {0755, 04000, true}},
        {{0644, kNoMode}, {0, 0, false}},
        {{}, {0, 0, false}},
    };
    for (const auto& r : shown) {
        const perms::CommonMode got = perms::commonMode(r.modes);
        EXPECT_EQ(got.known, r.want.known) << r.modes.size();
        EXPECT_EQ(got.value, r.want.value) << std::oct << r.want.value;
        EXPECT_EQ(got.mixed, r.want.mixed) << std::oct << r.want.mixed;
    }
    // And what each file then gets.
    const struct {
        // The result is the value plus those bits of the old mode that keep names: 0700 with keep
        // 0044 on 0644 gives 0700 + 0044 = 0744. With keep at 0 the old mode plays no part, so it
        // may be unknown; otherwise an unknown one yields kNoMode.
        int value, keep, old, want;
    } applied[] = {
        {0755, 0, 0600, 0755},           // all decided: the value
        {0755, 0, kNoMode, 0755},        // no mode listed, all decided
        {0600, 0044, 0640, 0640},        // group and others' read left as they were
        {0600, 0044, 0604, 0604},
        {0700, 0044, 0644, 0744},
        {0755, 04000, 04711, 04755},     // the set-user-id bit kept
        {0755, 04000, 0711, 0755},
        {0600, 0044, kNoMode, kNoMode},  // undecided bits of an unknown mode
        {017777, 0, 0, 07777},           // nothing beyond the twelve bits
    };
    for (const auto& r : applied)
        EXPECT_EQ(perms::chosenMode(r.value, r.keep, r.old), r.want)
            << std::oct << r.value << " keep " << r.keep << " old " << r.old;
}

}  // namespace
