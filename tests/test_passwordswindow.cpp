// Tools > "Passwords…": choosing where saved passwords are kept moves them,
// and the master password is asked when first needed and can be changed.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/frmmain.h"
#include "platform/userfolders.h"
#include "sites/masterstore.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"
#include "sites/ui/frmconnect.h"
#include "sites/ui/frmpasswords.h"
#include "support/memorystore.h"
#include "support/scripted.h"
#include "support/uihelpers.h"

namespace {

// Each test gets its own profile folder under the fixture's scratch directory, so the saves and
// moves below touch nothing else.
class PasswordsWindow : public ui::MainWindowTest {
protected:
    ScriptedDialogs dialogs;
    QString folder;
    void SetUp() override
    {
        MainWindowTest::SetUp();
        folder = dir.filePath("profiles");
        QDir().mkpath(folder);
        userfolders::setProfileFolder(folder);
    }
    void TearDown() override
    {
        // The folder setting is held outside this fixture and would outlive it, so it is cleared
        // before the base class takes the window down.
        userfolders::setProfileFolder({});
        MainWindowTest::TearDown();
    }
    // Opens the window as a user would, through the menu action, then fetches it with
    // FrmPasswords::open. The missing action is an EXPECT with an if after it, because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    FrmPasswords& openWindow()
    {
        QAction* item = window->findChild<QAction*>("zPasswords");
        EXPECT_NE(item, nullptr);
        if (item)
            item->trigger();
        return FrmPasswords::open(window.get());
    }
    // The cast is unchecked: it holds only while the installed keyring store is a MemoryStore,
    // whose entries the tests can look into.
    MemoryStore& keyring()
    {
        return static_cast<MemoryStore&>(SitePasswords::instance().store(passwords::StoreKind::Keyring));
    }
};

TEST_F(PasswordsWindow, MovesToTheMasterStoreChangesItAndMovesBack)
{
    QString problem;
    ASSERT_TRUE(SitePasswords::instance().save(folder, {"Office", "h", "jan", "pw-office", "21"}, true, false, &problem).ok());
    // The starting point for the move: one entry here makes the empty keyring further down mean
    // that the password left it.
    ASSERT_EQ(keyring().entries.size(), 1);

    FrmPasswords* w = &openWindow();
    EXPECT_TRUE(w->optKeyring->isChecked());
    EXPECT_FALSE(w->cmdMaster->isEnabled());
    w->optMaster->click();
    // Answers are queued before the click because the prompts run inside it. Choosing the master
    // store for the first time takes two: the new password and its repetition.
    dialogs.type("master-1");
    dialogs.type("master-1");
    w->cmdOk->click();
    EXPECT_EQ(dialogs.texts(), (QStringList{"A new master password for the saved passwords:",
                                            "The same master password again:",
                                            "Saved passwords are now kept in the master-password store."}));
    EXPECT_TRUE(keyring().entries.isEmpty());
    EXPECT_EQ(profiles::load(folder, "Office.ftp", PasswordVault()).passwordStore, "master");

    // Changing it: the present one is not asked again in this run.
    dialogs.clear();
    w = &openWindow();
    EXPECT_TRUE(w->cmdMaster->isEnabled());
    // Two answers serve for the new password and its repetition. Were the present password asked
    // for as well, it would use up the first one and the message below would not come.
    dialogs.type("master-2");
    dialogs.type("other");
    w->cmdMaster->click();
    EXPECT_EQ(dialogs.lastText(), "The two master passwords differ: nothing was changed.");
    dialogs.type("master-2");
    dialogs.type("master-2");
    w->cmdMaster->click();
    EXPECT_EQ(dialogs.lastText(), "The master password was changed.");
    auto& master = static_cast<passwords::MasterStore&>(SitePasswords::instance().store(passwords::StoreKind::Master));
    // A second MasterStore over the same file shows what was written to disk; the installed one is
    // already unlocked and could not tell the old password from the new.
    EXPECT_FALSE(passwords::MasterStore(master.file(), {}).unlockWith("master-1").ok());
    EXPECT_TRUE(passwords::MasterStore(master.file(), {}).unlockWith("master-2").ok());

    // The site manager reads it from there, then it goes back to the keyring.
    const SitePasswords::Read r = SitePasswords::instance().passwordOf(profiles::load(folder, "Office.ftp", PasswordVault()));
    EXPECT_EQ(r.password.value_or("<none>"), "pw-office");
    dialogs.clear();
    w->optKeyring->click();
    w->cmdOk->click();
    EXPECT_EQ(dialogs.texts(), QStringList{"Saved passwords are now kept in the desktop keyring."});
    EXPECT_EQ(keyring().entries.values(), QStringList{"pw-office"});
    EXPECT_TRUE(master.entries().isEmpty());
}

// A wrong master password reads nothing and stores nothing; the connect
// then asks for the server's password.
TEST_F(PasswordsWindow, WrongMasterPasswordIsRefusedAndTheConnectAsks)
{
    QString problem;
    // No profile is saved yet, so there is nothing to move; what counts is that the save below
    // then goes to the master store.
    ASSERT_TRUE(SitePasswords::instance().moveAll(folder, passwords::StoreKind::Master).isEmpty());
    auto& master = static_cast<passwords::MasterStore&>(SitePasswords::instance().store(passwords::StoreKind::Master));
    // The store has no master password yet, so this one becomes it, and the answers w1 to w3 below
    // are wrong.
    ASSERT_TRUE(master.unlockWith("right").ok());
    ASSERT_TRUE(SitePasswords::instance().save(folder, {"Office", "127.0.0.1", "jan", "pw", "21"}, true, false, &problem).ok());
    const QByteArray before = [&] { QFile f(master.file()); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    // A new run of the program over the same files.
    SitePasswords* earlier = &SitePasswords::instance();
    // A separate instance starts locked, unlike the earlier one, which already has the right
    // password. Its keyring is a new, empty MemoryStore.
    SitePasswords fresh(QFileInfo(master.file()).absolutePath(), std::make_unique<MemoryStore>());
    SitePasswords::install(&fresh);
    // Three wrong answers: the first two each bring a prompt saying the password is not right, the
    // third ends in the message below. Hence a count of 2, not 3.
    for (const char* wrong : {"w1", "w2", "w3"})
        dialogs.type(wrong);
    FrmConnect& f = FrmConnect::load();
    f.LoadProfileTree();
    QTreeWidgetItem* node = f.TView1->topLevelItem(0)->child(0);
    f.TView1->setCurrentItem(node);
    // Making an item current does not emit itemClicked, so the click is signalled by hand.
    emit f.TView1->itemClicked(node, 0);
    EXPECT_EQ(dialogs.lastText(),
              "The saved passwords could not be opened: the master password is wrong; the password was not read.");
    EXPECT_EQ(dialogs.texts().filter("The master password is not right.").size(), 2);
    EXPECT_TRUE(f.txtPass->text().isEmpty());
    EXPECT_TRUE(f.Check2->isChecked());
    // An empty password field alone would look like a profile without a password; this flag tells
    // the two apart, and Connect then asks.
    EXPECT_TRUE(f.passwordUnread());
    QFile after(master.file());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);

    // Connect asks for the password (Cancel: nothing happens).
    dialogs.clear();
    f.Command3->click();
    EXPECT_EQ(dialogs.texts(), QStringList{"Password for jan on 127.0.0.1:"});
    // The local instance ends with this test, so the earlier one is installed again first.
    SitePasswords::install(earlier);
}

}  // namespace
