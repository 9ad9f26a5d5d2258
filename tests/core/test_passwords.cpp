// Saved passwords: the master-password store, moving passwords between
// stores, and moving the passwords older versions kept in profile files.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sites/masterstore.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"
#include "support/memorystore.h"
#include "support/scripted.h"

namespace {

using passwords::Answer;
using passwords::MasterStore;
using passwords::StoreKind;

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under `folder` holding `secret` plain, as UTF-16 or as base64.
QStringList filesHolding(const QString& folder, const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray b = bytesOf(it.next());
        if (b.contains(utf8) || b.contains(utf16) || b.contains(utf8.toBase64()) ||
            b.contains(utf8.toBase64(QByteArray::OmitTrailingEquals)))
            found << it.filePath();
    }
    return found;
}

struct Asked {
    QStringList answers;  // given in order; empty once used up (Cancel)
    int count = 0;
    MasterStore::Asker asker()
    {
        return [this](MasterStore::Question, bool) {
            ++count;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }
};

TEST(MasterStore, SetUseAcrossARestartRefuseAWrongOneAndChange)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("config/passwords");
    const QString entry = "Zephtra profile \"Office\": ftp://jan@h:21";
    {
        // First use: a new master password, asked twice.
        Asked asked{{"m-one", "m-one"}};
        MasterStore store(file, asked.asker());
        ASSERT_TRUE(store.write(entry, "pw-office").ok());
        ASSERT_TRUE(store.write("other", "pw-other").ok());
        EXPECT_EQ(asked.count, 2);
    }
    EXPECT_EQ(QFile::permissions(file) & 0x0077, 0) << "the file is the user's alone";
    EXPECT_TRUE(filesHolding(dir.path(), "pw-office").isEmpty());
    EXPECT_TRUE(filesHolding(dir.path(), "m-one").isEmpty());
    EXPECT_TRUE(bytesOf(file).contains("\"n\": 65536")) << bytesOf(file).toStdString();
    {
        // A restart: asked once, however many reads follow.
        Asked asked{{"m-one"}};
        MasterStore store(file, asked.asker());
        EXPECT_EQ(store.read(entry).password, "pw-office");
        EXPECT_EQ(store.read("other").password, "pw-other");
        EXPECT_EQ(store.read("none").kind, Answer::NotFound);
        EXPECT_EQ(asked.count, 1);
    }
    {
        // Wrong three times: refused, nothing read, nothing changed.
        const QByteArray before = bytesOf(file);
        Asked asked{{"wrong", "m-two", "m-One"}};
        MasterStore store(file, asked.asker());
        const Answer a = store.write(entry, "changed");
        EXPECT_EQ(a.kind, Answer::Failed);
        EXPECT_TRUE(a.reason.contains("wrong")) << a.reason.toStdString();
        EXPECT_EQ(store.read(entry).kind, Answer::Cancelled) << "no answer left: Cancel";
        EXPECT_EQ(bytesOf(file), before);
    }
    {
        // Right at the second try, then changed: everything re-encrypted.
        Asked asked{{"wrong", "m-one"}};
        MasterStore store(file, asked.asker());
        ASSERT_TRUE(store.changeMaster("m-new").ok());
        EXPECT_EQ(store.read(entry).password, "pw-office");
    }
    EXPECT_FALSE(MasterStore(file, {}).unlockWith("m-one").ok());
    MasterStore again(file, {});
    ASSERT_TRUE(again.unlockWith("m-new").ok());
    EXPECT_EQ(again.read("other").password, "pw-other");
    EXPECT_TRUE(filesHolding(dir.path(), "m-new").isEmpty());
    EXPECT_TRUE(filesHolding(dir.path(), "pw-other").isEmpty());
}

TEST(MasterStore, DamagedOrSwappedValuesAreRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("passwords");
    {
        MasterStore store(file, {});
        ASSERT_TRUE(store.unlockWith("m").ok());
        ASSERT_TRUE(store.write("a", "pw-a").ok());
        ASSERT_TRUE(store.write("b", "pw-b").ok());
    }
    // b's value under a's name: bound to its name, it does not open.
    QByteArray text = bytesOf(file);
    const auto valueOf = [&](const QByteArray& name) {
        const int at = text.indexOf("\"" + name + "\": \"") + name.size() + 5;
        return text.mid(at, text.indexOf('"', at) - at);
    };
    text.replace(valueOf("a"), valueOf("b"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    MasterStore store(file, {});
    ASSERT_TRUE(store.unlockWith("m").ok());
    EXPECT_EQ(store.read("a").kind, Answer::Failed);
    EXPECT_EQ(store.read("b").password, "pw-b");
}

class Passwords : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath("profiles");
    QString config = dir.filePath("config");
    MemoryStore* keyring = nullptr;
    std::unique_ptr<SitePasswords> saved;
    ScriptedDialogs dialogs;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        restart();
    }
    // A new run of the program: the keyring keeps what it had.
    void restart()
    {
        auto store = std::make_unique<MemoryStore>();
        if (keyring)
            store->entries = keyring->entries;
        keyring = store.get();
        saved = std::make_unique<SitePasswords>(config, std::move(store));
    }
    profiles::Profile profile(const QString& name, const QString& password) const
    {
        profiles::Profile p{name, "h", "jan", password, "21"};
        return p;
    }
    QString passwordOf(const QString& name)
    {
        return saved->passwordOf(profiles::load(folder, name + ".ftp", PasswordVault(dir.filePath("key"))))
            .password.value_or("<none>");
    }
};

TEST_F(Passwords, KeptInTheKeyringMovedWithTheProfileAndRemovedWithIt)
{
    QString problem;
    ASSERT_TRUE(saved->save(folder, profile("Office", "pw1"), true, false, &problem).ok());
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_EQ(keyring->entries.value(passwords::entryName("Office", "ftp", "jan", "h", "21")), "pw1");
    EXPECT_EQ(passwordOf("Office"), "pw1");

    // Another server: the entry follows; the old one is gone.
    profiles::Profile moved = profile("Office", "pw2");
    moved.server = "other";
    ASSERT_TRUE(saved->save(folder, moved, true, false, &problem).ok());
    EXPECT_EQ(keyring->entries.keys(), QStringList{passwords::entryName("Office", "ftp", "jan", "other", "21")});

    // The file edited by hand to name a third server finds no password.
    profiles::Profile edited = profiles::load(folder, "Office.ftp", PasswordVault());
    edited.server = "evil";
    const SitePasswords::Read r = saved->passwordOf(edited);
    EXPECT_FALSE(r.password);
    EXPECT_TRUE(r.problem.startsWith("No saved password of this profile was found in the desktop keyring"))
        << r.problem.toStdString();

    ASSERT_TRUE(saved->remove(folder, "Office.ftp").ok());
    EXPECT_TRUE(keyring->entries.isEmpty());
}

// A keyring that fails is never taken for "no password": the reason is
// said, and saving the profile then neither loses nor replaces the saved one.
TEST_F(Passwords, AFailingKeyringSaysSoAndLosesNothing)
{
    QString problem;
    ASSERT_TRUE(saved->save(folder, profile("Office", "pw1"), true, false, &problem).ok());
    const QMap<QString, QString> before = keyring->entries;
    keyring->failure = "there is no session bus";

    const SitePasswords::Read r = saved->passwordOf(profiles::load(folder, "Office.ftp", PasswordVault()));
    EXPECT_FALSE(r.password);
    EXPECT_EQ(r.problem, "The desktop keyring is not available: there is no session bus; the password was not read.");

    // Saved again with the box empty (the password unread), or with a new
    // password the keyring cannot take: the file still names the keyring.
    for (const QString& typed : {QString(), QStringLiteral("pw-new")}) {
        ASSERT_TRUE(saved->save(folder, profile("Office", typed), true, typed.isEmpty(), &problem).ok());
        EXPECT_EQ(profiles::load(folder, "Office.ftp", PasswordVault()).passwordStore, "keyring") << typed.toStdString();
    }
    EXPECT_EQ(problem, "The password was not saved: the desktop keyring could not keep it (there is no session "
                       "bus). Tools > Passwords… chooses another place.");
    keyring->failure.clear();
    EXPECT_EQ(keyring->entries, before);
    EXPECT_EQ(passwordOf("Office"), "pw1");
}

TEST_F(Passwords, MovingBetweenStoresVerifiesEachAndLeavesAFailureWhereItWas)
{
    QString problem;
    for (const char* name : {"A", "B", "C"})
        ASSERT_TRUE(saved->save(folder, profile(name, QString("pw-") + name), true, false, &problem).ok());
    // C keeps its key file's passphrase too.
    profiles::Profile c = profile("C", "pw-C");
    c.keyFile = "/keys/c";
    c.savePassphrase = true;
    ASSERT_TRUE(saved->save(folder, c, true, false, &problem).ok());
    ASSERT_TRUE(saved->keepPassphrase("/keys/c", "phrase-c").isEmpty());
    auto& master = static_cast<MasterStore&>(saved->store(StoreKind::Master));
    ASSERT_TRUE(master.unlockWith("master").ok());
    EXPECT_TRUE(saved->moveAll(folder, StoreKind::Master).isEmpty());
    EXPECT_EQ(saved->chosen(), StoreKind::Master);
    EXPECT_TRUE(keyring->entries.isEmpty());
    for (const char* name : {"A", "B", "C"})
        EXPECT_EQ(passwordOf(name), QString("pw-") + name);
    EXPECT_TRUE(filesHolding(dir.path(), "pw-A").isEmpty());
    EXPECT_EQ(saved->passphraseOf("/keys/c").value_or("<none>"), "phrase-c");
    EXPECT_EQ(master.entries().size(), 4);

    // Back to the keyring, which refuses B: B stays in the master store.
    keyring->refused << SitePasswords::entryOf(profiles::load(folder, "B.ftp", PasswordVault()));
    const QStringList stayed = saved->moveAll(folder, StoreKind::Keyring);
    ASSERT_EQ(stayed.size(), 1);
    EXPECT_TRUE(stayed[0].startsWith("B: the desktop keyring did not keep it")) << stayed[0].toStdString();
    EXPECT_EQ(keyring->entries.size(), 3) << "A, C and C's passphrase";
    EXPECT_EQ(master.entries(), QStringList{SitePasswords::entryOf(profiles::load(folder, "B.ftp", PasswordVault()))});
    for (const char* name : {"A", "B", "C"})
        EXPECT_EQ(passwordOf(name), QString("pw-") + name);

    EXPECT_EQ(keyring->entries.value(passwords::passphraseEntryName("/keys/c")), "phrase-c");

    // The choice is kept for the next run; the passphrase goes with its profile.
    restart();
    EXPECT_EQ(saved->chosen(), StoreKind::Keyring);
    ASSERT_TRUE(saved->remove(folder, "C.ftp").ok());
    EXPECT_FALSE(saved->passphraseOf("/keys/c"));
}

// Profiles made by the version before open with their passwords, which
// have moved to the chosen store; the files lose them.
TEST_F(Passwords, OldProfileFilesGiveTheirPasswordsToTheStore)
{
    const PasswordVault vault(dir.filePath("key"));
    ASSERT_TRUE(profiles::save(folder, profile("Sealed", "pw-sealed"), true, vault).ok());
    QFile plain(folder + "/Plain.ftp");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("[PROFIL]\nsname=Plain\nadresa=h\nID=jan\npass=pw-plain\nport=21\n");
    plain.close();
    ASSERT_TRUE(profiles::save(folder, profile("None", ""), false, vault).ok());

    // A keyring that fails first: nothing changes, nothing is lost.
    keyring->failure = "no keyring service runs on the session bus";
    const QByteArray sealedBefore = bytesOf(folder + "/Sealed.ftp");
    const QStringList stayed = saved->moveOldPasswords(folder, vault);
    EXPECT_EQ(stayed.size(), 2);
    EXPECT_EQ(bytesOf(folder + "/Sealed.ftp"), sealedBefore);
    EXPECT_FALSE(QFileInfo::exists(folder + "/.old-passwords"));

    // Choosing another store takes them there: here the keyring, working again.
    keyring->failure.clear();
    EXPECT_TRUE(saved->moveAll(folder, StoreKind::Keyring, &vault).isEmpty());
    for (const char* name : {"Sealed", "Plain"}) {
        const QByteArray file = bytesOf(folder + "/" + name + ".ftp");
        EXPECT_TRUE(file.contains("\npass=\n") && file.contains("passstore=keyring")) << file.toStdString();
        EXPECT_FALSE(profiles::holdsOldPassword(folder, QString(name) + ".ftp"));
    }
    EXPECT_EQ(keyring->entries.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(folder + "/.old-passwords")) << "the backup copies go once moved";
    restart();
    EXPECT_EQ(passwordOf("Sealed"), "pw-sealed");
    EXPECT_EQ(passwordOf("Plain"), "pw-plain");
    EXPECT_EQ(passwordOf("None"), "<none>");
    EXPECT_TRUE(filesHolding(folder, "pw-plain").isEmpty());
}

// An older file saved again while the store fails keeps its password in the
// older form: nothing is lost, nothing is in the clear.
TEST_F(Passwords, OldFormStaysWhileTheStoreCannotTakeIt)
{
    const PasswordVault vault(dir.filePath("key"));
    ASSERT_TRUE(profiles::save(folder, profile("Sealed", "pw-sealed"), true, vault).ok());
    keyring->failure = "there is no session bus";
    QString problem;
    profiles::Profile edited = profile("Sealed", "pw-sealed");
    edited.port = "2121";
    ASSERT_TRUE(saved->save(folder, edited, true, false, &problem, &vault).ok());
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(profiles::holdsOldPassword(folder, "Sealed.ftp"));
    EXPECT_EQ(profiles::load(folder, "Sealed.ftp", vault).password, "pw-sealed");
    EXPECT_TRUE(filesHolding(folder, "pw-sealed").isEmpty());
}

}  // namespace
