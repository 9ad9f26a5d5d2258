// Profile files on disk: the initialization-file reader and writer, the
// password protection and the profile save/load/delete/list.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <unistd.h>

#include "sites/inifile.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, so comparing against
// expected bytes never passes by accident.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces the file's whole content; it is closed on return, so the next reader sees every byte. A
// failed open ends only this helper, as ASSERT returns from the function it stands in.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every path under `root`, with each file's content, to show nothing changed.
QStringList snapshot(const QString& root)
{
    // Hidden entries are listed so that a leftover temporary file shows, and System brings in
    // broken links. isFile() follows links: a link to a file shows its target's content, while
    // folders and broken links read "dir". Content is in hex because it may be any bytes, and the
    // sort is needed since QDirIterator promises no order.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out << p + QLatin1Char(':') + QString::fromLatin1(QFileInfo(p).isFile() ? readAll(p).toHex() : "dir");
    }
    out.sort();
    return out;
}

// ---------------------------------------------------------------- IniFile

struct WriteCase {
    const char* what;
    QByteArray before;  // "<none>" for no file
    const char* section;
    const char* key;
    const char* value;
    // The whole file, byte for byte, so a change to any line other than the key's own fails the
    // case too.
    QByteArray after;
};

// gtest finds this by its name and parameter type and prints the case's description; without it a
// failure would show the struct as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyItsKey)
{
    const WriteCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    // Without a file, load() starts from an empty one and save() creates it.
    if (c.before != "<none>")
        writeAll(path, c.before);
    IniFile ini = IniFile::load(path);
    ASSERT_TRUE(ini.setValue(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QString::fromUtf8(c.value)));
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(readAll(path), c.after) << c.what;
}

// Two rules work together in the last cases. An unfinished last line is ended before anything is
// added after it, and a lone CR there is completed with LF: "sname=a\r" becomes "sname=a\r\n". New
// lines follow the break the file already uses, so port=21 ends in LF in the first of them, while
// the added section ends in CR LF in the second.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWrite,
    ::testing::Values(
        WriteCase{"new file", "<none>", "PROFIL", "sname", "Office", "[PROFIL]\nsname=Office\n"},
        WriteCase{"replaced in place, names matched without case, rest kept",
                  "; mine\n[other]\nport=1\n\n[profil]\nSNAME = Old \nx=y\n", "PROFIL", "sname", "New",
                  "; mine\n[other]\nport=1\n\n[profil]\nsname=New\nx=y\n"},
        WriteCase{"new key at the end of its section, before the blank line",
                  "[PROFIL]\nsname=a\n\n[next]\nk=v\n", "PROFIL", "port", "21",
                  "[PROFIL]\nsname=a\nport=21\n\n[next]\nk=v\n"},
        WriteCase{"missing section appended to a file without a final break", "[A]\nk=v", "PROFIL", "ID", "u",
                  "[A]\nk=v\n[PROFIL]\nID=u\n"},
        WriteCase{"CR LF file keeps CR LF", "[PROFIL]\r\nsname=a\r\n", "PROFIL", "adresa", "h",
                  "[PROFIL]\r\nsname=a\r\nadresa=h\r\n"},
        WriteCase{"key in the last line without a break", "[PROFIL]\nsname=a", "PROFIL", "port", "2",
                  "[PROFIL]\nsname=a\nport=2\n"},
        WriteCase{"only the first matching section is written", "[P]\nk=1\n[p]\nk=2\n", "P", "k", "3",
                  "[P]\nk=3\n[p]\nk=2\n"},
        WriteCase{"UTF-8 text", "<none>", "PROFIL", "ID", "Jiří", "[PROFIL]\nID=Ji\xC5\x99\xC3\xAD\n"},
        WriteCase{"byte-order mark and odd bytes elsewhere kept", "\xEF\xBB\xBF[PROFIL]\nz=\xFF\xFE\n", "PROFIL",
                  "ID", "u", "\xEF\xBB\xBF[PROFIL]\nz=\xFF\xFE\nID=u\n"},
        WriteCase{"a file that is only a byte-order mark", "\xEF\xBB\xBF", "PROFIL", "ID", "u",
                  "\xEF\xBB\xBF[PROFIL]\nID=u\n"},
        WriteCase{"last line ending in a lone CR gets its LF", "[PROFIL]\nsname=a\r", "PROFIL", "port", "21",
                  "[PROFIL]\nsname=a\r\nport=21\n"},
        WriteCase{"section appended after a lone CR in a CR LF file", "[A]\r\nk=v\r", "PROFIL", "ID", "u",
                  "[A]\r\nk=v\r\n[PROFIL]\r\nID=u\r\n"}));

// What was written reads back as written, whatever the file's last line
// break, and a U+FEFF is text everywhere but at the very start of the file.
TEST(IniRead, ReadsBackWhatWasWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    const QString bom(QChar(0xFEFF));

    for (const QByteArray& before : {QByteArray("[PROFIL]\nsname=a\r"), QByteArray("[PROFIL]\r\nsname=a\r")}) {
        writeAll(path, before);
        IniFile ini = IniFile::load(path);
        ASSERT_TRUE(ini.setValue("PROFIL", "port", "21"));
        ASSERT_TRUE(ini.save(path));
        const IniFile back = IniFile::load(path);
        // The last argument is the greatest number of characters returned. The CR that ended the
        // old file must have become part of the line break, not of the value "a".
        EXPECT_EQ(back.value("PROFIL", "sname", 49), "a") << before.toHex().constData();
        EXPECT_EQ(back.value("PROFIL", "port", 49), "21") << back.bytes().toHex().constData();
    }

    IniFile ini;
    // The file starts with "[PROFIL]", so none of these U+FEFF stands at its very start and each
    // one has to survive as text.
    ASSERT_TRUE(ini.setValue("PROFIL", bom + "ID", bom + "user"));
    ASSERT_TRUE(ini.setValue("PROFIL", "pass", bom));
    ASSERT_TRUE(ini.save(path));
    const IniFile back = IniFile::load(path);
    EXPECT_EQ(back.value("PROFIL", bom + "ID", 49), bom + "user");
    // The key with the mark in front is another key, so the plain name finds nothing.
    EXPECT_EQ(back.value("PROFIL", "ID", 49), "");
    EXPECT_EQ(back.value("PROFIL", "pass", 49), bom);
    EXPECT_EQ(back.bytes(), "[PROFIL]\n\xEF\xBB\xBFID=\xEF\xBB\xBFuser\npass=\xEF\xBB\xBF\n");

    // The byte-order mark some editors put first is skipped; one that starts
    // a later line is part of its key.
    writeAll(path, "\xEF\xBB\xBF[PROFIL]\nsname=a\n\xEF\xBB\xBFport=1\n");
    const IniFile edited = IniFile::load(path);
    // Finding sname shows that the mark was skipped: left in place, the first line would not begin
    // with "[" and the section would not be recognised.
    EXPECT_EQ(edited.value("PROFIL", "sname", 49), "a");
    EXPECT_EQ(edited.value("PROFIL", "port", 49), "");
    EXPECT_EQ(edited.value("PROFIL", bom + "port", 49), "1");
}

TEST(IniRead, LimitsCaseNulAndMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.ini");
    // The NUL is added as a one-byte array because a string literal handed to QByteArray would end
    // at it.
    writeAll(path, QByteArray("[Profil]\n  ADRESA =  ") + QByteArray(80, 'a') +
                       "  \nnul=abc" + QByteArray(1, '\0') + "def\nwide=\xF0\x9F\x98\x80\xF0\x9F\x98\x80x\n"
                       "noequals\n;pass=comment\n[other]\npass=notthis\n");
    const IniFile ini = IniFile::load(path);
    EXPECT_EQ(ini.status(), IniFile::Status::Ok);
    // Blanks around name and value are dropped and the 80 letters cut at 74; with a limit of 200
    // the next line gets all 80. Names match in either case.
    EXPECT_EQ(ini.value("PROFIL", "adresa", 74), QString(74, 'a'));
    EXPECT_EQ(ini.value("profil", "Adresa", 200), QString(80, 'a'));
    // A value ends at its first NUL, so "def" is not returned.
    EXPECT_EQ(ini.value("PROFIL", "nul", 49), "abc");
    // Two emoji are two characters, not four.
    EXPECT_EQ(ini.value("PROFIL", "wide", 2), QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
    // The section has pass only as a comment, and the real one belongs to [other]; neither may be
    // returned.
    EXPECT_EQ(ini.value("PROFIL", "pass", 49), "");
    EXPECT_EQ(ini.value("PROFIL", "noequals", 49), "");
    EXPECT_EQ(ini.value("missing", "adresa", 49), "");

    const IniFile none = IniFile::load(dir.filePath("none.ini"));
    // A missing file has a status of its own, apart from Unreadable, and reads as if every value
    // were empty.
    EXPECT_EQ(none.status(), IniFile::Status::Missing);
    EXPECT_EQ(none.value("PROFIL", "adresa", 74), "");
}

TEST(IniWriteRefusals, LineBreaksAndBadNamesWriteNothing)
{
    IniFile ini;
    // Written as it stands, this value would end its line and add port=99 as a key of its own.
    EXPECT_FALSE(ini.setValue("PROFIL", "ID", "a\nport=99"));
    EXPECT_FALSE(ini.setValue("PROFIL", "ID", "a\rb"));
    EXPECT_FALSE(ini.setValue("PROFIL", "ID", QString(QChar(0))));
    // The bracket would close the section header early, so the name could not be read back.
    EXPECT_FALSE(ini.setValue("PRO]FIL", "ID", "a"));
    EXPECT_FALSE(ini.setValue("", "ID", "a"));
    // Would read back as key "a" with "b=a" as its value. In the same way a key starting with "["
    // would look like a section header.
    EXPECT_FALSE(ini.setValue("PROFIL", "a=b", "a"));
    EXPECT_FALSE(ini.setValue("PROFIL", "", "a"));
    EXPECT_FALSE(ini.setValue("PROFIL", "[x", "a"));
    // None of the refused calls left anything behind, not even an empty section.
    EXPECT_TRUE(ini.bytes().isEmpty());
}

TEST(IniSave, FailureKeepsTheOldFileAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    // A folder where the file should be: reading it fails, and so does the
    // rename that would replace it.
    const QString path = dir.filePath("t.ini");
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    const IniFile ini = IniFile::load(path);
    EXPECT_EQ(ini.status(), IniFile::Status::Unreadable);
    EXPECT_EQ(ini.value("PROFIL", "sname", 49), "");

    IniFile fresh;
    fresh.setValue("PROFIL", "sname", "x");
    QString error;
    EXPECT_FALSE(fresh.save(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // Counts files only, so the folder standing in the way is left out and a temporary file left
    // by the failed save would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // save() does not create missing folders; it reports failure.
    EXPECT_FALSE(fresh.save(dir.filePath("no/such/folder/t.ini")));
}

// ---------------------------------------------------------- PasswordVault

const QStringList kBound{"ftp.example.com", "jan", "21"};

TEST(Vault, ProtectsAndRestoresWithItsOwnKeyOnly)
{
    QTemporaryDir dir;
    // Neither cfg nor cfg/sub exists yet: the first protect() makes both along with the key.
    const QString keyFile = dir.filePath("cfg/sub/profile-key");
    const PasswordVault vault(keyFile);
    const QString password = QString::fromUtf8("s3cret-Pässwörd");

    const auto sealed = vault.protect(password, kBound);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->startsWith("enc2:"));
    EXPECT_FALSE(sealed->contains("s3cret"));
    EXPECT_EQ(vault.unprotect(*sealed, kBound), password);
    EXPECT_NE(vault.protect(password, kBound), sealed) << "each value gets its own nonce";

    // The key file: 32 bytes, the owner's alone, kept across uses; the
    // folders made for it are private too.
    const QFileInfo info(keyFile);
    EXPECT_EQ(info.size(), 32);
    // Qt reports the owner's rights twice, as Owner bits (0x7000) and as User bits (0x0700). The
    // mask keeps user, group and others, so equality also means that group and others have no
    // rights.
    EXPECT_EQ(info.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    for (const char* folder : {"cfg", "cfg/sub"})
        EXPECT_EQ(QFileInfo(dir.filePath(folder)).permissions() & 0x0777,
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
            << folder;
    const QByteArray key = readAll(keyFile);
    // A second vault on the same path must take up the existing key: a new one would make every
    // stored password unreadable.
    ASSERT_TRUE(PasswordVault(keyFile).protect("other", kBound));
    EXPECT_EQ(readAll(keyFile), key);
    EXPECT_EQ(PasswordVault(keyFile).unprotect(*sealed, kBound), password);

    // Another user's key, a changed value, or a value that is not protected.
    EXPECT_FALSE(PasswordVault(dir.filePath("other-key")).unprotect(*sealed, kBound));
    // Before this call other-key had no key file at all. protect() makes one, so the refusal below
    // comes from a key that does not fit, not from a missing one.
    ASSERT_TRUE(PasswordVault(dir.filePath("other-key")).protect("x", kBound));
    PasswordVault::Refusal refusal = PasswordVault::Refusal::None;
    EXPECT_FALSE(PasswordVault(dir.filePath("other-key")).unprotect(*sealed, kBound, &refusal));
    EXPECT_EQ(refusal, PasswordVault::Refusal::NoMatch);
    QString tampered = *sealed;
    // Index 10 lies behind the five characters of "enc2:", in the encoded part. Swapping A and B
    // keeps it valid base64, so the value still decodes and has to be refused for its changed
    // content.
    tampered[10] = tampered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_FALSE(vault.unprotect(tampered, kBound));
    // Nothing after the mark, text that is not base64, too few bytes, a short value of the older
    // form, and two strings with no mark.
    for (const char* bad : {"enc2:", "enc2:!!!!", "enc2:AAAA", "enc1:AAAA", "plain", ""})
        EXPECT_FALSE(vault.unprotect(QString::fromLatin1(bad), kBound)) << bad;
}

// A value opens only with the very fields it was bound to.
TEST(Vault, BoundValueOpensOnlyForItsFields)
{
    QTemporaryDir dir;
    const PasswordVault vault(dir.filePath("key"));
    const auto sealed = vault.protect("pw", kBound);
    ASSERT_TRUE(sealed);
    // One field differs in each of the first three. "ftp.example.comjan" with an empty user joins
    // to the same text as the true server and user, so the borders between fields must count as
    // well; then the port is left out, then everything.
    for (const QStringList& other : {QStringList{"evil.example.com", "jan", "21"},
                                     QStringList{"ftp.example.com", "janx", "21"},
                                     QStringList{"ftp.example.com", "jan", "2121"},
                                     QStringList{"ftp.example.comjan", "", "21"},
                                     QStringList{"ftp.example.com", "jan"}, QStringList{}}) {
        // Reset for each turn, so that a NoMatch from the turn before cannot satisfy the check.
        PasswordVault::Refusal refusal = PasswordVault::Refusal::None;
        EXPECT_FALSE(vault.unprotect(*sealed, other, &refusal)) << other.join('|').toStdString();
        EXPECT_EQ(refusal, PasswordVault::Refusal::NoMatch);
    }
}

// A value of the older, unbound form, made with a known key.
TEST(Vault, UnboundValuesStillOpen)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("key");
    QByteArray key;
    // The key is the 32 bytes 1 to 32, the length the vault expects.
    for (char c = 1; c <= 32; ++c)
        key += c;
    writeAll(keyFile, key);
    // writeAll() leaves the mode to the process's umask, and a key file that others may read would
    // be refused.
    ASSERT_TRUE(QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString old = "enc1:ZGVmZ2hpamtsbW5vDzMXYeH1dQXIGJB4x4BQxWgLUjISCg==";
    EXPECT_EQ(PasswordVault(keyFile).unprotect(old, kBound), "old-pw");
    // The older form carries no fields, so it opens with the right ones and with none alike.
    EXPECT_EQ(PasswordVault(keyFile).unprotect(old, {}), "old-pw");
}

// A key file that others could have read or put there is not used, not
// replaced, and the message names the file and its fault.
TEST(Vault, UnsafeKeyFileIsNeitherUsedNorReplaced)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good-key");
    const auto sealed = PasswordVault(good).protect("pw", kBound);
    ASSERT_TRUE(sealed);
    // Every copy below holds the very key the value was sealed with, so a refusal can come only
    // from the state of the file.
    const QByteArray goodKey = readAll(good);
    // Starts each case from an acceptable key file, the owner's alone; the case then spoils one
    // thing.
    const auto privateCopy = [&](const QString& path) {
        writeAll(path, goodKey);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };

    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        // A piece of the message that names this fault, looked for together with the path.
        const char* fault;
    };
    // The first link leads to the good key, so it is refused for being a link, not for what it
    // holds. With the dangling one, a new key must not be written to where it points.
    std::vector<Case> cases{
        {"open-key", [&](const QString& p) { privateCopy(p); QFile::setPermissions(p, QFileDevice::ReadOwner |
             QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther); }, "mode 644"},
        {"group-writable-key", [&](const QString& p) { privateCopy(p); QFile::setPermissions(p,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteGroup); }, "mode 620"},
        {"linked-key", [&](const QString& p) { QFile::link(good, p); }, "symbolic link"},
        {"dangling-key", [&](const QString& p) { QFile::link(dir.filePath("nowhere"), p); }, "symbolic link"},
        {"folder-key", [&](const QString& p) { QDir().mkpath(p); }, "not a regular file"},
    };
    // Giving a file to another user takes root's rights, so this case is added only when the tests
    // run as root.
    if (::geteuid() == 0)
        cases.push_back({"strangers-key", [&](const QString& p) {
                             privateCopy(p);
                             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 4242, 4242), 0);
                         }, "another user (uid 4242)"});

    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        c.make(path);
        // Taken once the case is set up and compared after both calls, so a replaced key, a
        // temporary file or a key made at the dangling link's target would all show.
        const QStringList before = snapshot(dir.path());
        QString error;
        EXPECT_FALSE(PasswordVault(path).protect("pw", kBound, &error)) << c.name;
        EXPECT_TRUE(error.contains(path) && error.contains(c.fault)) << c.name << ": " << error.toStdString();
        PasswordVault::Refusal refusal = PasswordVault::Refusal::None;
        // Emptied so that the message protect() left cannot pass for the one unprotect() has to
        // give.
        error.clear();
        EXPECT_FALSE(PasswordVault(path).unprotect(*sealed, kBound, &refusal, &error)) << c.name;
        // KeyFile, not NoMatch: the key was never tried, so the stored password may still be good.
        EXPECT_EQ(refusal, PasswordVault::Refusal::KeyFile) << c.name;
        EXPECT_TRUE(error.contains(path) && error.contains(c.fault)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(snapshot(dir.path()), before) << c.name;
    }
}

TEST(Vault, NoUsableKeyMeansNoProtectedValue)
{
    QTemporaryDir dir;
    // The key file's folder cannot be made: a file stands in the way.
    writeAll(dir.filePath("blocker"), "x");
    QString error;
    EXPECT_FALSE(PasswordVault(dir.filePath("blocker/profile-key")).protect("pw", kBound, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("pw"));

    // A damaged key file is refused, never replaced.
    writeAll(dir.filePath("short-key"), "too short");
    // With the mode in order, what remains to complain about is the length: nine bytes where a key
    // has 32.
    QFile::setPermissions(dir.filePath("short-key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(PasswordVault(dir.filePath("short-key")).protect("pw", kBound, &error));
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();
    EXPECT_EQ(readAll(dir.filePath("short-key")), "too short");
}

// --------------------------------------------------------------- profiles

class ProfileFolder : public ::testing::Test {
protected:
    // Declared first because folder and vault are initialised from it, in order of declaration.
    QTemporaryDir root;
    QString folder = root.filePath("profiles");
    // The key lies beside the profile folder, not in it, so listings of the folder show nothing
    // but what the profile functions put there.
    PasswordVault vault{root.filePath("key")};
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }
    QString file(const char* name) const { return QDir(folder).filePath(QString::fromUtf8(name)); }
};

TEST_F(ProfileFolder, SavesTheDescribedFileAndLoadsItBack)
{
    const profiles::Profile office{"Office", "ftp.example.com", "jan", "pa55word", "2121"};
    const auto out = profiles::save(folder, office, true, vault);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.file, file("Office.ftp"));
    // Hidden files are included, so a temporary file left by the save would be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Office.ftp"});

    const QString text = QString::fromUtf8(readAll(file("Office.ftp")));
    // The sealed password differs at each save, so the file is matched by a pattern. \A and \z
    // hold it to the whole text, with these keys in this order and nothing after the last line
    // break.
    static const QRegularExpression form(
        "\\A\\[PROFIL\\]\nsname=Office\nadresa=ftp\\.example\\.com\nID=jan\npass=enc2:[A-Za-z0-9+/=]+\nport=2121\n\\z");
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    EXPECT_FALSE(text.contains("pa55word"));
    EXPECT_EQ(profiles::load(folder, "Office.ftp", vault), office);

    // Not kept: an unticked Save password, or an empty password.
    for (const auto& [tick, password] : {std::pair{false, QString("pa55word")}, std::pair{true, QString()}}) {
        ASSERT_TRUE(profiles::save(folder, {"Office", "h", "u", password, "21"}, tick, vault).ok());
        // The key is written with an empty value, which also wipes the sealed password left by the
        // save before.
        EXPECT_TRUE(readAll(file("Office.ftp")).contains("\npass=\n"));
        EXPECT_EQ(profiles::load(folder, "Office.ftp", vault).password, "");
    }
}

TEST_F(ProfileFolder, ReadLimitsAndMissingParts)
{
    writeAll(file("Long.ftp"), "[PROFIL]\nsname=" + QByteArray(60, 'n') + "\nadresa=" + QByteArray(80, 'a') +
                                   "\nID=" + QByteArray(60, 'i') + "\npass=" + QByteArray(60, 'p') +
                                   "\nport=" + QByteArray(60, '9') + "\n");
    const auto p = profiles::load(folder, "Long.ftp", vault);
    // The address is cut at 74 characters and the other fields at 49, a password without a mark
    // included.
    EXPECT_EQ(p, (profiles::Profile{QString(49, 'n'), QString(74, 'a'), QString(49, 'i'), QString(49, 'p'),
                                    QString(49, '9')}));

    writeAll(file("NoPort.ftp"), "[PROFIL]\nsname=NoPort\nadresa=host\nID=u\npass=plain pw\n");
    // A password stored as plain text is returned as it stands, and a missing port stays empty; no
    // default is put in.
    EXPECT_EQ(profiles::load(folder, "NoPort.ftp", vault),
              (profiles::Profile{"NoPort", "host", "u", "plain pw", ""}));

    writeAll(file("Other.ftp"), "[ELSEWHERE]\nsname=x\nadresa=y\n");
    // Without a [PROFIL] section, or without the file, the result is an empty profile.
    EXPECT_EQ(profiles::load(folder, "Other.ftp", vault), profiles::Profile{});
    EXPECT_EQ(profiles::load(folder, "Gone.ftp", vault), profiles::Profile{});
}

// A value cut at its limit where blanks follow: what is read is what a save
// writes and the next load reads, the password bound to it included.
TEST_F(ProfileFolder, ValueCutAtItsLimitReadsTheSameAfterASave)
{
    // Worked through for the name: its first 49 characters are 48 n and a blank, and trimming
    // after the cut leaves 48 n. The address likewise goes from 74 to 73, the user from 49 to 47.
    // Were the blank kept, the next load would trim it, and the password would be bound to a field
    // that no longer reads the same.
    writeAll(file("Cut.ftp"), "[PROFIL]\nsname=" + QByteArray(48, 'n') + "  tail\nadresa=" + QByteArray(73, 'a')
                                  + " \t more\nID=" + QByteArray(47, 'i') + "   x\npass=pw\nport=21\n");
    const profiles::Profile first = profiles::load(folder, "Cut.ftp", vault);
    EXPECT_EQ(first, (profiles::Profile{QString(48, 'n'), QString(73, 'a'), QString(47, 'i'), "pw", "21"}));
    // The file is named after the profile, so this writes a new one and leaves Cut.ftp alone.
    ASSERT_TRUE(profiles::save(folder, first, true, vault).ok());
    QString problem;
    const profiles::Profile again = profiles::load(folder, first.name + ".ftp", vault, &problem);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
}

// The time offset that comparing folders reads LIST times with: written
// only when set, read back, and nonsense or more than a day either way
// read as none.
TEST_F(ProfileFolder, TimeOffsetIsOptional)
{
    profiles::Profile p{"Zone", "h", "u", "", "21"};
    p.timeOffset = -330;
    ASSERT_TRUE(profiles::save(folder, p, false, vault).ok());
    EXPECT_TRUE(readAll(file("Zone.ftp")).contains("\ntimeoffset=-330\n"));
    EXPECT_EQ(profiles::load(folder, "Zone.ftp", vault).timeOffset, -330);
    p.timeOffset = 0;
    ASSERT_TRUE(profiles::save(folder, p, false, vault).ok());
    // The file still held -330 from the save before, so a return to 0 has to reach it too and not
    // be skipped as "not set".
    EXPECT_EQ(profiles::load(folder, "Zone.ftp", vault).timeOffset, 0);
    ASSERT_TRUE(profiles::save(folder, {"Plain", "h", "u", "", "21"}, false, vault).ok());
    EXPECT_FALSE(readAll(file("Plain.ftp")).contains("timeoffset"));
    // A day is 1440 minutes, so 1441 is the first value beyond the limit; text, a large negative
    // number and an empty value read as 0 as well.
    for (const char* value : {"abc", "1441", "-2000", ""}) {
        writeAll(file("Odd.ftp"), QByteArray("[PROFIL]\nsname=Odd\ntimeoffset=") + value + "\n");
        EXPECT_EQ(profiles::load(folder, "Odd.ftp", vault).timeOffset, 0) << value;
    }
    writeAll(file("Odd.ftp"), "[PROFIL]\nsname=Odd\ntimeoffset= 120 \n");
    EXPECT_EQ(profiles::load(folder, "Odd.ftp", vault).timeOffset, 120);
}

TEST_F(ProfileFolder, SavingAgainReplacesTheValuesAndKeepsTheRest)
{
    writeAll(file("Office.ftp"), "; written by hand\n[PROFIL]\nsname=Office\nnote=keep me\nadresa=old\n\n"
                                 "[extra]\na=b\n");
    // The first save adds ID, pass and port, which the file lacked; the second has to find and
    // replace them, not add them again.
    ASSERT_TRUE(profiles::save(folder, {"Office", "first", "u1", "", "21"}, false, vault).ok());
    ASSERT_TRUE(profiles::save(folder, {"Office", "second", "u2", "pw2", "2121"}, true, vault).ok());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Office.ftp"});
    const QByteArray bytes = readAll(file("Office.ftp"));
    // sname, note and adresa keep their places, and ID and pass follow at the end of the section.
    EXPECT_TRUE(bytes.startsWith("; written by hand\n[PROFIL]\nsname=Office\nnote=keep me\nadresa=second\n"
                                 "ID=u2\npass=enc2:"))
        << bytes.toStdString();
    // The added keys went in before the blank line, so the gap and the next section are as they
    // were.
    EXPECT_TRUE(bytes.endsWith("\nport=2121\n\n[extra]\na=b\n")) << bytes.toStdString();
    EXPECT_EQ(profiles::load(folder, "Office.ftp", vault), (profiles::Profile{"Office", "second", "u2", "pw2", "2121"}));
}

TEST_F(ProfileFolder, PasswordsOfAnotherKeyOrTamperedReadEmpty)
{
    ASSERT_TRUE(profiles::save(folder, {"Office", "h", "u", "pw", "21"}, true, vault).ok());
    const PasswordVault stranger(root.filePath("stranger-key"));
    // Makes the stranger's key file; without it the load would fail for want of a key and not for
    // the wrong one.
    ASSERT_TRUE(stranger.protect("x", {}));
    QString problem;
    // Only the password is lost: the other fields are plain text and load as usual, and the reason
    // is given separately.
    EXPECT_EQ(profiles::load(folder, "Office.ftp", stranger, &problem), (profiles::Profile{"Office", "h", "u", "", "21"}));
    EXPECT_TRUE(problem.contains("does not match this profile")) << problem.toStdString();
    // A protected value is longer than a plain one and still read whole.
    ASSERT_TRUE(profiles::save(folder, {"Office", "h", "u", QString(500, 'x'), "21"}, true, vault).ok());
    // The limit of 49 characters is for passwords stored plain. The sealed text of 500 characters
    // is far longer, and cutting it anywhere would make it impossible to open.
    EXPECT_EQ(profiles::load(folder, "Office.ftp", vault).password, QString(500, 'x'));
}

// The password opens for the server, user and port as they read back from
// the file, and for nothing else: an address longer than the read limit is
// bound as it is cut, blanks as they are trimmed.
TEST_F(ProfileFolder, PasswordIsBoundToTheFieldsAsTheyReadBack)
{
    const QString longServer = QString(76, 'a') + ".com";
    ASSERT_EQ(longServer.size(), 80);
    ASSERT_TRUE(profiles::save(folder, {"Long", longServer, " jan ", "pw", "21 "}, true, vault).ok());
    QString problem;
    // The address comes back as its first 74 letters and user and port without blanks; the
    // password opens because it was bound to these forms, not to those passed in.
    EXPECT_EQ(profiles::load(folder, "Long.ftp", vault, &problem),
              (profiles::Profile{"Long", QString(74, 'a'), "jan", "pw", "21"}));
    EXPECT_EQ(problem, "");

    const QByteArray saved = readAll(file("Long.ftp"));
    const QByteArray server = "adresa=" + longServer.toUtf8();
    // The second edit leaves 73 letters where 74 are read, one character short, and that alone
    // must close the password. The others change server, user and port outright.
    for (const auto& [from, to] : {std::pair{server, QByteArray("adresa=evil.example.com")},
                                   std::pair{server, "adresa=" + QByteArray(73, 'a')},
                                   std::pair{QByteArray("ID= jan"), QByteArray("ID=root")},
                                   std::pair{QByteArray("port=21 "), QByteArray("port=2121")}}) {
        QByteArray edited = saved;
        // The file keeps the address whole and the blanks as given. The check makes sure each edit
        // has something to replace, and every turn starts from the saved bytes, not from the last
        // edit.
        ASSERT_TRUE(edited.contains(from)) << saved.constData();
        writeAll(file("Long.ftp"), edited.replace(from, to));
        const auto p = profiles::load(folder, "Long.ftp", vault, &problem);
        EXPECT_EQ(p.password, "") << to.constData();
        EXPECT_TRUE(problem.startsWith("The stored password does not match this profile")) << problem.toStdString();
    }
}

// A password stored in the older, unbound form loads, and the next save
// stores it bound, under the new mark.
TEST_F(ProfileFolder, UnboundPasswordLoadsAndIsBoundAtTheNextSave)
{
    QByteArray key;
    for (char c = 1; c <= 32; ++c)
        key += c;
    // The same known key, bytes 1 to 32, under which the older value below was sealed.
    writeAll(vault.keyFile(), key);
    ASSERT_TRUE(QFile::setPermissions(vault.keyFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    writeAll(file("Old.ftp"), "[PROFIL]\nsname=Old\nadresa=h\nID=u\n"
                              "pass=enc1:ZGVmZ2hpamtsbW5vDzMXYeH1dQXIGJB4x4BQxWgLUjISCg==\nport=21\n");
    const profiles::Profile old = profiles::load(folder, "Old.ftp", vault);
    EXPECT_EQ(old, (profiles::Profile{"Old", "h", "u", "old-pw", "21"}));

    ASSERT_TRUE(profiles::save(folder, old, true, vault).ok());
    // Saving the loaded profile is all it takes: the password is sealed anew and the older value
    // replaced.
    EXPECT_TRUE(readAll(file("Old.ftp")).contains("\npass=enc2:"));
    EXPECT_EQ(profiles::load(folder, "Old.ftp", vault), old);
    // The older form would have opened for any server; bound now, it no longer opens once the
    // address is changed.
    QByteArray moved = readAll(file("Old.ftp"));
    writeAll(file("Old.ftp"), moved.replace("adresa=h", "adresa=x"));
    EXPECT_EQ(profiles::load(folder, "Old.ftp", vault).password, "");
}

TEST_F(ProfileFolder, RefusedNamesWriteNothingAnywhere)
{
    // This is where "../evil" would land, so both an overwrite and a deletion would show in the
    // snapshot of the whole root.
    writeAll(root.filePath("evil.ftp"), "outside");
    const QStringList before = snapshot(root.path());
    // Empty and dot names, both kinds of slash, an absolute path, line breaks, NUL and a leading
    // dot. list() leaves out hidden files, so a profile with a leading dot could be saved but not
    // found again.
    for (const QString& name : {QString(), QString("."), QString(".."), QString("../evil"), QString("a/b"),
                                QString("/tmp/abs"), QString("a\\b"), QString("..\\evil"), QString("x\ny"),
                                QString("x\rport=1"), QString("nul") + QChar(0) + "x", QString(".hidden")}) {
        const auto out = profiles::save(folder, {name, "host", "u", "pw", "21"}, true, vault);
        EXPECT_EQ(out.kind, profiles::Outcome::RefusedName) << name.toStdString();
        EXPECT_FALSE(out.reason.isEmpty());
        // The check can also be asked on its own, before any save, and agrees with what save()
        // refuses.
        EXPECT_FALSE(profiles::nameProblem(name).isEmpty());
    }
    for (const char* name : {"../evil.ftp", "..", "", "a/../../evil.ftp"})
        EXPECT_EQ(profiles::remove(folder, QString::fromUtf8(name)).kind, profiles::Outcome::RefusedName) << name;
    // The file exists, so an empty profile here means that the name was refused.
    EXPECT_EQ(profiles::load(folder, "../evil.ftp", vault), profiles::Profile{});
    EXPECT_EQ(snapshot(root.path()), before);
    // Names a file system takes are fine.
    for (const char* name : {"My site", "a..b", "ftp.example.com", "Ünï"})
        EXPECT_TRUE(profiles::nameProblem(QString::fromUtf8(name)).isEmpty()) << name;
}

TEST_F(ProfileFolder, WriteFailuresLeaveFilesAsTheyWere)
{
    // A link would carry the write out of the folder.
    writeAll(root.filePath("target"), "outside");
    ASSERT_TRUE(QFile::link(root.filePath("target"), file("Linked.ftp")));
    auto out = profiles::save(folder, {"Linked", "h", "u", "", "21"}, false, vault);
    EXPECT_EQ(out.kind, profiles::Outcome::WriteFailed);
    EXPECT_EQ(out.file, file("Linked.ftp"));
    // The write neither followed the link nor changed what it points to.
    EXPECT_EQ(readAll(root.filePath("target")), "outside");

    // Something unreadable in the file's place.
    ASSERT_TRUE(QDir().mkpath(file("Busy.ftp") + "/x"));
    out = profiles::save(folder, {"Busy", "h", "u", "", "21"}, false, vault);
    EXPECT_EQ(out.kind, profiles::Outcome::WriteFailed);
    EXPECT_FALSE(out.reason.isEmpty());

    // A field with a line break would add keys of its own.
    out = profiles::save(folder, {"Inject", "h\nport=1", "u", "", "21"}, false, vault);
    // The break is refused by the writer of the file, so this counts as a failed write and not as
    // a refused name.
    EXPECT_EQ(out.kind, profiles::Outcome::WriteFailed);
    EXPECT_FALSE(QFileInfo::exists(file("Inject.ftp")));

    // No key, no profile: never a clear-text password instead.
    writeAll(root.filePath("blocker"), "x");
    // The key's folder would have to be made where a file already stands, so no key can be had.
    out = profiles::save(folder, {"NoKey", "h", "u", "pw", "21"}, true, PasswordVault(root.filePath("blocker/k")));
    EXPECT_EQ(out.kind, profiles::Outcome::NotProtected);
    // The password is sealed before anything is written, or at least nothing is left: not even the
    // other fields reach the disk.
    EXPECT_FALSE(QFileInfo::exists(file("NoKey.ftp")));
}

// The data folder, made on first use, takes a copy of the profiles kept
// beside the program; only then, and nothing else.
TEST(ProfileFolderFirstUse, CopiesTheOldProfilesOnceAndLeavesThemInPlace)
{
    QTemporaryDir root;
    const QString old = root.filePath("program");
    const QString data = root.filePath("share/Zephtra");
    // A folder whose name ends like a profile's; it must be neither copied nor listed.
    ASSERT_TRUE(QDir().mkpath(old + "/sub.ftp"));
    writeAll(old + "/Office.ftp", "[PROFIL]\nsname=Office\n");
    writeAll(old + "/Home.ftp", "[PROFIL]\nsname=Home\n");
    writeAll(old + "/notes.txt", "not a profile");
    writeAll(root.filePath("secret"), "elsewhere");
    // The link is listed in the old folder further down but missing from the new one: a copy would
    // have brought in content from outside.
    ASSERT_TRUE(QFile::link(root.filePath("secret"), old + "/Link.ftp"));

    EXPECT_EQ(profiles::prepareFolder(data, old), data);
    EXPECT_EQ(profiles::list(data), (QStringList{"Home.ftp", "Office.ftp"}));
    EXPECT_EQ(readAll(data + "/Office.ftp"), "[PROFIL]\nsname=Office\n");
    // Copied, not moved.
    EXPECT_EQ(profiles::list(old), (QStringList{"Home.ftp", "Link.ftp", "Office.ftp"}));

    // Once made, the folder is its own: a profile deleted there stays
    // deleted, one added beside the program stays there.
    ASSERT_EQ(profiles::remove(data, "Home.ftp").kind, profiles::Outcome::Done);
    writeAll(old + "/Later.ftp", "[PROFIL]\n");
    // The folder exists now, and that alone stops a second copy. Otherwise Home.ftp would come
    // back and Later.ftp appear.
    EXPECT_EQ(profiles::prepareFolder(data, old), data);
    EXPECT_EQ(profiles::list(data), QStringList{"Office.ftp"});

    // The same folder, or no old folder: made, nothing copied.
    const QString fresh = root.filePath("fresh");
    // An empty old folder means there is nothing to copy from; the new one is made all the same.
    EXPECT_EQ(profiles::prepareFolder(fresh, {}), fresh);
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    EXPECT_TRUE(profiles::list(fresh).isEmpty());
}

TEST_F(ProfileFolder, DeleteAndList)
{
    for (const char* name : {"b.ftp", "A.ftp", "c.ftp", ".hidden.ftp", "notes.txt", "x.ftp.bak"})
        writeAll(file(name), "[PROFIL]\n");
    ASSERT_TRUE(QDir().mkpath(file("dir.ftp")));
    // Left out are the hidden file, those with another ending, "x.ftp.bak" among them, and the
    // folder.
    EXPECT_EQ(profiles::list(folder), (QStringList{"A.ftp", "b.ftp", "c.ftp"}));

    EXPECT_EQ(profiles::remove(folder, "b.ftp").kind, profiles::Outcome::Done);
    EXPECT_FALSE(QFileInfo::exists(file("b.ftp")));
    // Deleting what is no longer there gets an outcome of its own, so a caller can tell it from a
    // deletion that failed.
    EXPECT_EQ(profiles::remove(folder, "b.ftp").kind, profiles::Outcome::Gone);
    // The folder is given content, so that it cannot be removed even as an empty folder could.
    ASSERT_TRUE(QDir().mkpath(file("dir.ftp") + "/inside"));
    const auto failed = profiles::remove(folder, "dir.ftp");
    EXPECT_EQ(failed.kind, profiles::Outcome::DeleteFailed);
    EXPECT_EQ(failed.file, file("dir.ftp"));
    EXPECT_EQ(profiles::list(folder), (QStringList{"A.ftp", "c.ftp"}));
    // A folder that does not exist gives an empty list, the same as one without profiles.
    EXPECT_TRUE(profiles::list(root.filePath("no-such-folder")).isEmpty());
}

}  // namespace
