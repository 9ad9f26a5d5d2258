// The site manager window: its start state, the profile tree, New, Save,
// Load, Delete and the rules of its options, on a temporary profile folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QAbstractSpinBox>
#include <QTest>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "app/ui/frmmain.h"
#include "platform/userfolders.h"
#include "sites/ui/frmconnect.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"
#include "support/memorystore.h"
#include "support/scripted.h"

namespace {

// Shared by the tests that store or type a password, so that TearDown has one string to look for
// in the dialog texts.
const char* const kPassword = "Tr0ub4dor&3";

// A file that cannot be opened gives the same empty array as an empty file. snapshot() relies on
// this for folders, which QFile does not open: they are listed with no content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper when it fails; the calling test
// goes on. The file is closed when f goes out of scope, so its bytes are on disk before the caller
// opens the window.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Turns a folder tree into one comparable list, a line of path, colon and content in hex for each
// entry. Equal lists before and after an action mean that no entry was added, removed, renamed or
// given other content. Permissions and times are not part of it.
QStringList snapshot(const QString& root)
{
    QStringList out;
    // Hidden and System let dot files and special entries into the list, so a hidden or temporary
    // file left behind shows up as a difference too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out << p + QLatin1Char(':') + QString::fromLatin1(readAll(p).toHex());
    }
    // QDirIterator promises no order, so two unsorted lists of the same tree could differ.
    out.sort();
    return out;
}

// Runs the deferred deletes, so an unloaded window is really gone.
void settle()
{
    // The tests run without an event loop of their own, and processEvents() alone does not carry
    // out deleteLater() there. The null receiver stands for the objects of this thread; the second
    // call then handles what is still queued, such as layout requests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Gives each test its own temporary folder and dialog recorder. The window itself is shared:
// form() and the static helpers reach the one loaded FrmConnect, so a test's own reference f and
// the helpers see the same controls until the window is unloaded.
class SiteManager : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Must stay below root, whose path its initializer uses. Being a subfolder, it leaves room in
    // root for files that are not profiles but still count in snapshot(root.path()).
    QString folder = root.filePath("profiles");
    ScriptedDialogs dialogs;

    void SetUp() override
    {
        // The folder has to exist and the paths have to be set before a test first calls form(),
        // because the tree is filled while the window loads.
        ASSERT_TRUE(QDir().mkpath(folder));
        userfolders::setProfileFolder(folder);
        // Only the path is set here; neither the key file nor its config folder is created. A test
        // can therefore tell from a snapshot whether an action made one.
        userfolders::setKeyFile(root.filePath("config/profile-key"));
    }
    void TearDown() override
    {
        // The window goes first, while its folders are still set, and settle() finishes its
        // deletion. The next test then loads a new window instead of meeting the ticks and boxes
        // of this one.
        FrmConnect::unload();
        settle();
        userfolders::setProfileFolder({});
        userfolders::setKeyFile({});
        // No message of any test ever shows the password.
        for (const QString& text : dialogs.texts())
            EXPECT_FALSE(text.contains(QLatin1String(kPassword))) << text.toStdString();
    }

    // Returns the loaded window or loads one, and shows it each time. Visibility checks and item
    // positions in the tree depend on a shown window. After an unload, older references are dead
    // and this must be called again.
    static FrmConnect& form()
    {
        FrmConnect& f = FrmConnect::load();
        f.show();
        return f;
    }
    QString file(const QString& name) const { return QDir(folder).filePath(name); }

    // Null when the tree is empty, which is why the loops below test r before using it.
    static QTreeWidgetItem* rootNode() { return form().TView1->topLevelItem(0); }
    // Keeps the order of the tree, so comparing the result with a list checks sorting as well as
    // content.
    static QStringList profileNodes()
    {
        QStringList out;
        QTreeWidgetItem* r = rootNode();
        for (int i = 0; r && i < r->childCount(); ++i)
            out << r->child(i)->text(0);
        return out;
    }
    // Matches the whole text, case and the .ftp ending included, and gives null when there is no
    // such node. Tests look a node up again for each click, since saving and deleting rebuild the
    // tree.
    static QTreeWidgetItem* node(const QString& text)
    {
        QTreeWidgetItem* r = rootNode();
        for (int i = 0; r && i < r->childCount(); ++i)
            if (r->child(i)->text(0) == text)
                return r->child(i);
        return nullptr;
    }
    // A real mouse click on a node of the tree.
    static void click(QTreeWidgetItem* item)
    {
        // Stops a click on a missing node before it is dereferenced. The failure ends this helper
        // only, so the test's later expectations still run.
        ASSERT_NE(item, nullptr);
        QTreeWidget* tree = form().TView1;
        // An item scrolled out of view has no usable rectangle inside the viewport, so it is
        // brought into view before its position is read.
        tree->scrollToItem(item);
        // visualItemRect() is relative to the viewport, and item views take their mouse events
        // there, not on the tree widget.
        QWidget* vp = tree->viewport();
        const QPoint pos = tree->visualItemRect(item).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The button state is the one after the event: left is down during the press and no
            // button is down at the release. sendEvent() returns only after the handlers ran, so a
            // test can check the result at once.
            QMouseEvent e(type, pos, vp->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        }
    }
    // Sends the whole keystroke straight to the widget, so it works without keyboard focus. The
    // press is sent as well because a real release follows one.
    static void releaseKey(QWidget* w, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
    // Sets the five boxes and nothing else. Ticks and options stay as they are, so a test that
    // wants the password saved has to tick Check2 itself.
    static void fill(const QString& name, const QString& server, const QString& user, const QString& pass,
                     const QString& port)
    {
        FrmConnect& f = form();
        f.txtSiteName->setText(name);
        f.txtServer->setText(server);
        f.txtUser->setText(user);
        f.txtPass->setText(pass);
        f.txtPort->setText(port);
    }
    // The order is name, server, user, password, port, the same as in LoadCase::fields. One list
    // comparison covers the five boxes and prints them together on failure.
    static QStringList fields()
    {
        FrmConnect& f = form();
        return {f.txtSiteName->text(), f.txtServer->text(), f.txtUser->text(), f.txtPass->text(), f.txtPort->text()};
    }

    // Every control as it is right after a load.
    static void expectStartState(FrmConnect& f)
    {
        // fields() reads the window through form(), so f has to be the loaded window for this
        // check and the ones below to speak of the same one.
        EXPECT_EQ(fields(), (QStringList{"", "", "annonymous", FrmConnect::placeholderPassword(), "21"}));
        EXPECT_TRUE(f.Check1->isChecked());
        EXPECT_FALSE(f.Check2->isChecked());
        // One option from each group: Option6 for the protocol, Option3 for the transfer mode and
        // Option1 for the transfer type.
        EXPECT_TRUE(f.Option6->isChecked());
        EXPECT_TRUE(f.Option3->isChecked());
        EXPECT_TRUE(f.Option1->isChecked());
        EXPECT_EQ(f.Label2->text(), "FTP://");
        EXPECT_FALSE(f.Command5->isEnabled());
        EXPECT_FALSE(f.Timer1->isActive());
        EXPECT_TRUE(f.TView1->selectedItems().isEmpty());
    }
};

TEST_F(SiteManager, StartsAsDescribed)
{
    // Written before form() because loading fills the tree. The names come in reverse order to
    // show that the list is sorted, and the hidden file and the .txt file must be left out, which
    // leaves two nodes of four files.
    writeAll(file("b.ftp"), "");
    writeAll(file("A.ftp"), "");
    writeAll(file(".hidden.ftp"), "");
    writeAll(file("readme.txt"), "");
    FrmConnect& f = form();

    expectStartState(f);
    EXPECT_EQ(f.windowTitle(), "FTP Site Manager");
    EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    // Qt has no flag for a fixed size; equal minimum and maximum sizes are what keeps the window
    // from being resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "a fixed window";
    EXPECT_EQ(f.txtPass->echoMode(), QLineEdit::Password);
    for (QLineEdit* box : {f.txtSiteName, f.txtServer, f.txtUser, f.txtPass, f.txtPort}) {
        // The alignment also carries a vertical flag, so the right-hand bit is tested instead of
        // comparing the whole value.
        EXPECT_TRUE(box->alignment() & Qt::AlignRight) << box->objectName().toStdString();
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xFF));
    }
    // Radio buttons, check boxes and push buttons share QAbstractButton, so one loop can compare
    // their captions.
    const QList<std::pair<QAbstractButton*, const char*>> captions = {
        {f.Option6, "FTP"},        {f.Option5, "HTTP"},          {f.Option7, "GOPHER"},
        {f.Option3, "Passive tr."}, {f.Option4, "Active tr."},   {f.Option1, "Binary"},
        {f.Option2, "ASCII"},      {f.Check1, "Annonymous"},     {f.Check2, "Save password"},
        {f.Command2, "New"},       {f.Command1, "Save"},         {f.Command5, "Delete"},
        {f.Command3, "Connect"},   {f.Command4, "Cancel"}};
    for (const auto& [button, text] : captions)
        EXPECT_EQ(button->text(), text);
    for (const auto& [label, text] : {std::pair{f.Label1, "Name:"}, {f.Label3, "User ID:"}, {f.Label4, "Password:"},
                                      {f.Label5, "Port:"}, {f.Label6, "Tr."}})
        EXPECT_EQ(label->text(), text);
    // form() has already shown the window, so a false here means that the control itself is hidden
    // and not merely waiting for its parent. The same holds for File1 further down.
    EXPECT_FALSE(f.Option7->isVisible());
    EXPECT_FALSE(f.Option7->isEnabled());
    // Command5 is left out because its font family differs; it is checked on its own below.
    for (QPushButton* b : {f.Command2, f.Command1, f.Command3, f.Command4}) {
        EXPECT_EQ(b->font().family(), "Verdana");
        EXPECT_TRUE(b->font().bold());
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 8.25);
    }
    EXPECT_EQ(f.Command5->font().family(), "MS Sans Serif");
    EXPECT_TRUE(f.Command5->font().bold());
    EXPECT_EQ(f.Timer1->interval(), 2000);
    // The three option groups are independent.
    f.Option4->setChecked(true);
    f.Option2->setChecked(true);
    // Radio buttons with the same parent exclude each other unless they are grouped. If the groups
    // were joined, choosing Option4 and Option2 would have cleared Option6.
    EXPECT_TRUE(f.Option6->isChecked());

    QTreeWidgetItem* r = rootNode();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(f.TView1->topLevelItemCount(), 1);
    EXPECT_EQ(r->text(0), "Profile(s)");
    // The root carries the key "r" while a profile node's key is empty, which tells the two kinds
    // apart whatever their text.
    EXPECT_EQ(r->data(0, FrmConnect::KeyRole).toString(), "r");
    EXPECT_TRUE(r->isExpanded());
    EXPECT_FALSE(r->icon(0).isNull());
    EXPECT_EQ(profileNodes(), (QStringList{"A.ftp", "b.ftp"}));
    EXPECT_FALSE(node("A.ftp")->icon(0).isNull());
    EXPECT_TRUE(node("A.ftp")->data(0, FrmConnect::KeyRole).toString().isEmpty());
    EXPECT_EQ(f.File1->count(), 2);
    EXPECT_FALSE(f.File1->isVisible());
}

TEST_F(SiteManager, SavesOfficeAndLoadsItBack)
{
    FrmConnect& f = form();
    fill("Office", "ftp.example.com", "jan", kPassword, "2121");
    // setChecked(), not click(): a click on this box empties user and password, and the file
    // checked below has to contain ID=jan.
    f.Check1->setChecked(false);
    f.Check2->click();
    f.Option2->click();
    f.Command1->click();

    EXPECT_EQ(dialogs.lastText(), "Profil Saved");
    EXPECT_EQ(dialogs.calls().back().icon, Dialogs::Icon::Information);
    EXPECT_EQ(profileNodes(), QStringList{"Office.ftp"});
    EXPECT_FALSE(f.Command5->isEnabled());
    const QString text = QString::fromUtf8(readAll(file("Office.ftp")));
    // The anchors make the pattern cover the whole file, so an extra key, another order or a
    // carriage return fails. The pass line stays empty and passstore says where the password went.
    // Until the end of this test the name form means this expression, hiding the fixture's
    // function.
    static const QRegularExpression form(
        "\\A\\[PROFIL\\]\nsname=Office\nadresa=ftp\\.example\\.com\nID=jan\npass=\nport=2121\npassstore=keyring\n\\z");
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    EXPECT_FALSE(text.contains(kPassword));
    // The password is in the keyring (the tests' stand-in), under the profile's entry.
    auto& keyring = static_cast<MemoryStore&>(SitePasswords::instance().store(passwords::StoreKind::Keyring));
    // The entry name is built from profile name, protocol, user, server and port. A missing entry
    // yields an empty string from value(), so a password filed under another name fails here.
    EXPECT_EQ(keyring.entries.value(passwords::entryName("Office", "ftp", "jan", "ftp.example.com", "2121")), kPassword);

    f.Command2->click();  // New: Annonymous is clear, so user and password empty
    EXPECT_EQ(fields(), (QStringList{"", "", "", "", "21"}));
    // Ticked on purpose, so that finding it clear after the click proves that the load cleared it.
    f.Check1->setChecked(true);
    click(node("Office.ftp"));
    // The file's pass line is empty, so the password in this list can only have come back from the
    // keyring.
    EXPECT_EQ(fields(), (QStringList{"Office", "ftp.example.com", "jan", kPassword, "2121"}));
    EXPECT_FALSE(f.Check1->isChecked());
    EXPECT_TRUE(f.Check2->isChecked());
    EXPECT_TRUE(f.Command5->isEnabled());
    EXPECT_TRUE(f.Option2->isChecked()) << "the transfer type is not stored";
}

// A key file others can read is not used: a profile of the older form,
// whose password that key protects, loads without it and says why, naming
// the file and the fault; nothing is written or moved.
TEST_F(SiteManager, KeyFileOthersCanReadIsNamedAndNotUsed)
{
    FrmConnect& f = form();
    // The window's Save puts the password in the keyring. Saving through the vault directly is
    // what produces a profile whose password is protected by the key file.
    const PasswordVault vault(userfolders::keyFile());
    ASSERT_TRUE(profiles::save(folder, {"Office", "ftp.example.com", "jan", kPassword, "21"}, true, vault).ok());
    const QString key = userfolders::keyFile();
    // Owner read and write is 6, group read is 4 and others read is 4, which gives the mode 644
    // expected in the message. This has to come after the save, which needs a key file it can use.
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QStringList before = snapshot(root.path());

    // form() built the tree before the profile was written, so without this the node would not be
    // there to click.
    f.LoadProfileTree();
    click(node("Office.ftp"));
    // Only the password is withheld; the other four boxes load as usual.
    EXPECT_EQ(fields(), (QStringList{"Office", "ftp.example.com", "jan", "", "21"}));
    ASSERT_EQ(dialogs.calls().size(), 1u) << dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(dialogs.lastText().startsWith("The stored password was not loaded: the password key file " + key) &&
                dialogs.lastText().contains("mode 644"))
        << dialogs.lastText().toStdString();
    EXPECT_EQ(snapshot(root.path()), before);
}

TEST_F(SiteManager, SaveNeedsServerAndName)
{
    FrmConnect& f = form();
    // Each pair leaves one of the two required boxes empty, first the name and then the server, so
    // neither check can hide behind the other.
    for (const auto& [name, server] : {std::pair{"", "ftp.example.com"}, {"Office", ""}}) {
        fill(name, server, "u", kPassword, "21");
        f.Command1->click();
        EXPECT_EQ(dialogs.lastText(), "Fill something in the first two text boxes!");
        EXPECT_EQ(dialogs.calls().back().icon, Dialogs::Icon::Warning);
    }
    // Hidden entries are counted too, so a refused save may not even leave a temporary dot file.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// One profile file and what a click on its node must show. The two ticks are not stored in the
// file, so the expected values here are what the load works out from user and password.
struct LoadCase {
    const char* what;
    QByteArray file;
    QStringList fields;  // name, server, user, password, port
    bool anonymous;
    bool savePassword;
    // Null means that the load has to be silent; otherwise exactly one dialog must begin with this
    // text.
    const char* message = nullptr;  // part of the warning shown, if any
};

TEST_F(SiteManager, LoadDerivesTheTicksWithoutTheirReactions)
{
    // The password is sealed together with server, user and port, and opens only for a profile
    // that names the same three. The first case does; the one edited to evil.example.com uses the
    // same sealed text and must load without a password.
    const QString sealed =
        *PasswordVault(userfolders::keyFile()).protect(kPassword, {"ftp.gnu.org", "annonymous", "21"});
    // Server, user and port agree with the case that uses it, so the different key file is the
    // only cause of the mismatch.
    const QString foreign = *PasswordVault(root.filePath("someone-else")).protect(kPassword, {"h", "bob", "21"});
    const char* const noMatch = "The stored password does not match this profile";
    // Annonymous is ticked only for the exact user "annonymous": the capital A in the second case
    // leaves it clear. Save password is ticked when a password was loaded, so a refused one leaves
    // it clear as well. An 80-character address comes back as its first 74 characters, and a
    // missing port stays empty instead of becoming 21.
    const QList<LoadCase> cases = {
        {"anonymous with a stored password",
         "[PROFIL]\nsname=Anon\nadresa=ftp.gnu.org\nID=annonymous\npass=" + sealed.toUtf8() + "\nport=21\n",
         {"Anon", "ftp.gnu.org", "annonymous", kPassword, "21"}, true, true},
        {"other user, no password", "[PROFIL]\nsname=Mine\nadresa=h\nID=Annonymous\npass=\nport=990\n",
         {"Mine", "h", "Annonymous", "", "990"}, false, false},
        {"hand-written plain password", "[PROFIL]\nsname=Old\nadresa=h\nID=bob\npass=plain pw\nport=21\n",
         {"Old", "h", "bob", "plain pw", "21"}, false, true},
        {"another user's protected password",
         "[PROFIL]\nsname=Foreign\nadresa=h\nID=bob\npass=" + foreign.toUtf8() + "\nport=21\n",
         {"Foreign", "h", "bob", "", "21"}, false, false, noMatch},
        {"profile edited to name another server",
         "[PROFIL]\nsname=Anon\nadresa=evil.example.com\nID=annonymous\npass=" + sealed.toUtf8() + "\nport=21\n",
         {"Anon", "evil.example.com", "annonymous", "", "21"}, true, false, noMatch},
        {"80-character address, no port", "[PROFIL]\nsname=Long\nadresa=" + QByteArray(80, 'a') + "\nID=u\n",
         {"Long", QString(74, 'a'), "u", "", ""}, false, false},
        {"no PROFIL section", "[other]\nsname=x\n", {"", "", "", "", ""}, false, false},
    };
    // The index names the files p0.ftp to p6.ftp. The second loop starts again from 0 and runs in
    // the same order, so each click meets its own case.
    int n = 0;
    for (const LoadCase& c : cases)
        writeAll(file(QStringLiteral("p%1.ftp").arg(n++)), c.file);
    FrmConnect& f = form();
    // Clear at the start, so the first case, which is anonymous, has to tick it.
    f.Check1->setChecked(false);
    n = 0;
    for (const LoadCase& c : cases) {
        // Drops what earlier cases showed, so the count of one belongs to this click.
        dialogs.clear();
        click(node(QStringLiteral("p%1.ftp").arg(n++)));
        if (c.message) {
            EXPECT_TRUE(dialogs.lastText().startsWith(c.message)) << c.what << ": " << dialogs.lastText().toStdString();
            EXPECT_EQ(dialogs.calls().size(), 1u) << c.what;
        } else {
            EXPECT_TRUE(dialogs.calls().empty()) << c.what << ": " << dialogs.lastText().toStdString();
        }
        dialogs.clear();
        EXPECT_EQ(fields(), c.fields) << c.what;
        EXPECT_EQ(f.Check1->isChecked(), c.anonymous) << c.what;
        EXPECT_EQ(f.Check2->isChecked(), c.savePassword) << c.what;
        // The button follows the selected node and not the content, so it is enabled even for a
        // file without a PROFIL section.
        EXPECT_TRUE(f.Command5->isEnabled()) << c.what;
    }
    // A file gone since the tree was built loads as empty boxes, silently.
    ASSERT_TRUE(QFile::remove(file("p0.ftp")));
    // The node is still there because nothing has rebuilt the tree. The port box ends up empty
    // too, unlike after New, which puts 21 there.
    click(node("p0.ftp"));
    EXPECT_EQ(fields(), (QStringList{"", "", "", "", ""}));
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(SiteManager, DeleteAsksWithTheFileNameAndRemovesFileAndNode)
{
    writeAll(file("Office.ftp"), "[PROFIL]\nsname=Office\nadresa=ftp.example.com\nID=u\npass=\nport=21\n");
    writeAll(file("Home.ftp"), "[PROFIL]\nsname=Home\n");
    FrmConnect& f = form();
    click(node("Office.ftp"));

    // Nothing has been passed to dialogs.answer() yet; the next Delete is preceded by a Yes.
    f.Command5->click();  // answered No
    // Fatal, because the lines below index the first call.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Question);
    EXPECT_EQ(dialogs.calls()[0].text, "Are you sure you want to delete this profile: Office.ftp?");
    EXPECT_EQ(dialogs.calls()[0].byDefault, Dialogs::Answer::No);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::None);
    EXPECT_TRUE(QFileInfo::exists(file("Office.ftp")));

    dialogs.answer(Dialogs::Answer::Yes);
    f.Command5->click();
    EXPECT_FALSE(QFileInfo::exists(file("Office.ftp")));
    EXPECT_EQ(profileNodes(), QStringList{"Home.ftp"});
    // Only the file and its node go. The boxes keep the deleted profile, so it could be saved
    // again from them.
    EXPECT_EQ(fields(), (QStringList{"Office", "ftp.example.com", "u", "", "21"}));
    EXPECT_TRUE(f.Command5->isEnabled()) << "a delete leaves the button as it was";
    EXPECT_EQ(dialogs.calls().size(), 2u);
    // The button is still enabled, so the click does reach the handler; with no selected node it
    // ends before asking, and the count stays at 2.
    f.Command5->click();  // nothing selected after the rebuild
    EXPECT_EQ(dialogs.calls().size(), 2u);

    // The Delete key released in the tree: the selected profile, never the root.
    click(rootNode());
    releaseKey(f.TView1, Qt::Key_Delete);
    EXPECT_EQ(dialogs.calls().size(), 2u);
    click(node("Home.ftp"));
    // A profile is selected here, so the lack of a question shows that the key itself is checked
    // and not just the selection.
    releaseKey(f.TView1, Qt::Key_Insert);
    EXPECT_EQ(dialogs.calls().size(), 2u);
    dialogs.answer(Dialogs::Answer::Yes);
    releaseKey(f.TView1, Qt::Key_Delete);
    EXPECT_EQ(dialogs.lastText(), "Are you sure you want to delete this profile: Home.ftp?");
    EXPECT_FALSE(QFileInfo::exists(file("Home.ftp")));
    EXPECT_TRUE(profileNodes().isEmpty());
}

TEST_F(SiteManager, FilesThatCannotBeWrittenOrDeletedAreNamed)
{
    // Both must be plain files when the window opens, or they would get no node. They are changed
    // behind the tree's back afterwards.
    writeAll(file("Gone.ftp"), "[PROFIL]\n");
    writeAll(file("Stuck.ftp"), "[PROFIL]\n");
    FrmConnect& f = form();

    // The file turned into a folder holding something: it cannot be deleted.
    ASSERT_TRUE(QFile::remove(file("Stuck.ftp")));
    // The inner folder matters: a folder that is not empty can be removed neither as a file nor as
    // an empty folder.
    ASSERT_TRUE(QDir().mkpath(file("Stuck.ftp/inside")));
    click(node("Stuck.ftp"));
    dialogs.answer(Dialogs::Answer::Yes);
    f.Command5->click();
    EXPECT_EQ(dialogs.calls().back().icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(dialogs.lastText().startsWith("The profile file " + file("Stuck.ftp") + " could not be deleted: "))
        << dialogs.lastText().toStdString();
    // The tree is rebuilt even after a failed delete. Stuck.ftp is a folder now and no longer
    // listed as a profile, so its missing node does not mean that it was deleted.
    EXPECT_EQ(profileNodes(), QStringList{"Gone.ftp"});

    // Already gone: what was asked for; the tree simply drops it.
    ASSERT_TRUE(QFile::remove(file("Gone.ftp")));
    click(node("Gone.ftp"));
    dialogs.clear();
    dialogs.answer(Dialogs::Answer::Yes);
    f.Command5->click();
    // The question alone; a file that is already gone brings no warning after it.
    EXPECT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(profileNodes().isEmpty());

    // Saving over that folder fails; no "Profil Saved".
    fill("Stuck", "ftp.example.com", "u", kPassword, "21");
    // Ticked so that the save has a password to deal with as well when the file cannot be written.
    f.Check2->setChecked(true);
    f.Command1->click();
    EXPECT_EQ(dialogs.calls().back().icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(dialogs.lastText().startsWith("The profile file " + file("Stuck.ftp") + " could not be written: "))
        << dialogs.lastText().toStdString();
    EXPECT_FALSE(dialogs.texts().contains("Profil Saved"));
}

TEST_F(SiteManager, RefusedNamesWriteNothing)
{
    // Lies one level above the profile folder, exactly where "../evil" would lead. Its content is
    // part of the snapshot, so overwriting it would show as clearly as creating a file.
    writeAll(root.filePath("evil.ftp"), "outside");
    const QStringList before = snapshot(root.path());
    FrmConnect& f = form();
    // Steps upward, a subfolder, the two dot names, a backslash path, an absolute path and a
    // hidden name. The last one stays inside the folder, but the tree does not list dot files.
    for (const char* name : {"../evil", "a/b", ".", "..", "..\\evil", "/tmp/abs", ".hidden"}) {
        dialogs.clear();
        fill(QString::fromUtf8(name), "ftp.example.com", "u", kPassword, "21");
        // With the password to be saved, a name check that came too late would already have
        // created the key file.
        f.Check2->setChecked(true);
        f.Command1->click();
        ASSERT_EQ(dialogs.calls().size(), 1u) << name;
        EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
        EXPECT_TRUE(dialogs.lastText().startsWith(QStringLiteral("The profile name \"%1\" cannot be used: ")
                                                      .arg(QString::fromUtf8(name))))
            << dialogs.lastText().toStdString();
    }
    // Not even the key file: nothing was protected.
    EXPECT_EQ(snapshot(root.path()), before);
}

TEST_F(SiteManager, NewAndAnnonymousFillOrEmptyUserAndPassword)
{
    FrmConnect& f = form();
    // Values that none of the buttons would set, so a box left alone can be told from one that was
    // filled.
    fill("x", "y", "z", "w", "99");
    f.Command2->click();
    EXPECT_EQ(fields(), (QStringList{"", "", "annonymous", FrmConnect::placeholderPassword(), "21"}));
    // The expected lists take the placeholder from the same function, so its length and its @ sign
    // are checked separately.
    EXPECT_EQ(FrmConnect::placeholderPassword().size(), 16);
    EXPECT_TRUE(FrmConnect::placeholderPassword().contains('@'));

    fill("x", "y", "z", "w", "99");
    f.Check1->click();  // now clear
    EXPECT_FALSE(f.Check1->isChecked());
    // The tick touches user and password only; name, server and port keep what was typed. New, in
    // contrast, resets all five and looks at the tick to decide between "annonymous" and empty
    // boxes.
    EXPECT_EQ(fields(), (QStringList{"x", "y", "", "", "99"}));
    f.Command2->click();
    EXPECT_EQ(fields(), (QStringList{"", "", "", "", "21"}));
    f.Check1->click();  // ticked again
    EXPECT_EQ(fields(), (QStringList{"", "", "annonymous", FrmConnect::placeholderPassword(), "21"}));
    f.txtUser->setText("typed");
    // setText() works on a disabled or read-only box too, so the line above proves nothing about
    // typing; these two properties do.
    EXPECT_TRUE(f.txtUser->isEnabled() && !f.txtUser->isReadOnly());
}

TEST_F(SiteManager, HttpAndFtpSetThePortAndTheLabel)
{
    FrmConnect& f = form();
    // Pending layout work has to be finished before a position is read, here and after each change
    // of protocol.
    settle();
    const int ftpLeft = f.Label2->geometry().left();
    f.txtServer->setText("host");
    f.Option5->click();
    settle();
    EXPECT_EQ(f.txtPort->text(), "80");
    EXPECT_EQ(f.Label2->text(), "HTTP://");
    const int httpLeft = f.Label2->geometry().left();
    // 80 / 15 is 5 in whole numbers, so the label may move right by 4 to 6 pixels. The way back to
    // FTP is compared exactly.
    EXPECT_NEAR(httpLeft - ftpLeft, (2240 - 2160) / 15, 1);
    f.txtPort->setText("8080");
    f.Option6->click();
    settle();
    // Choosing a protocol replaces the port even when another one was typed: 8080 becomes 21. The
    // server box is left alone.
    EXPECT_EQ(f.txtPort->text(), "21");
    EXPECT_EQ(f.Label2->text(), "FTP://");
    EXPECT_EQ(f.Label2->geometry().left(), ftpLeft);
    EXPECT_EQ(f.txtServer->text(), "host");
}

// Every control has room of its own: no two overlap and no label is cut,
// with the desktop's font and with a large one, FTP and SFTP chosen.
TEST_F(SiteManager, NoControlCoversAnotherAtAnyFont)
{
    const QFont original = QApplication::font();
    for (const double points : {original.pointSizeF(), 14.0}) {
        for (const bool sftp : {false, true}) {
            // Adds the font size and protocol to each failure message, since the same checks run
            // for four combinations.
            SCOPED_TRACE(std::to_string(points) + (sftp ? " sftp" : " ftp"));
            QFont big = original;
            big.setPointSizeF(points);
            QApplication::setFont(big);
            // The new window must be built after the font is set. Without the unload, form() would
            // return the one laid out for the previous round.
            FrmConnect::unload();
            settle();
            FrmConnect& f = form();
            f.setSftp(sftp);
            // Lays the window out now; setSftp() may have changed which controls need room.
            f.layout()->activate();
            settle();
            QList<QWidget*> controls;
            // Collects only what the user sees or operates. Plain container widgets are left out,
            // since they cover their children by nature.
            for (QWidget* w : f.findChildren<QWidget*>())
                if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
                                       qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                       qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTreeWidget*>(w)))
                    controls << w;
            // Guards the loops below, which would pass without checking anything if the list were
            // empty.
            ASSERT_GT(controls.size(), 20);
            // Gives the rectangle in window coordinates. Controls can have different parents, so
            // their own geometry() values could not be compared.
            auto place = [&f](QWidget* w) { return QRect(w->mapTo(&f, QPoint(0, 0)), w->size()); };
            for (QWidget* w : controls) {
                EXPECT_TRUE(f.rect().contains(place(w))) << w->objectName().toStdString() << " outside the window";
                if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
                    EXPECT_GE(l->contentsRect().width(), l->fontMetrics().horizontalAdvance(l->text()))
                        << "cut: " << l->text().toStdString();
                // Four pixels beyond the text are asked for, because a button also needs room for
                // its frame or indicator.
                if (auto* b = qobject_cast<QAbstractButton*>(w))
                    EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 4)
                        << "cut: " << b->text().toStdString();
                // Comparing the pointers takes each pair once. Parent and child are skipped
                // because they overlap rightly, such as a spin box and the line edit inside it.
                // Rectangles that merely touch do not intersect.
                for (QWidget* other : controls)
                    if (other != w && !w->isAncestorOf(other) && !other->isAncestorOf(w) && w < other)
                        EXPECT_FALSE(place(w).intersects(place(other)))
                            << w->objectName().toStdString() << " covers " << other->objectName().toStdString();
            }
        }
    }
    // The font belongs to the whole application and would otherwise stay large for the tests that
    // follow.
    QApplication::setFont(original);
}

// The port box takes 1 to 65535 or nothing: letters and 70000 are never
// typed in, and an empty box connects to the protocol's own port.
TEST_F(SiteManager, PortBoxTakesPortNumbersOnly)
{
    FrmConnect& f = form();
    // Each key is judged against the text so far. For "70000" the box accepts 7, 70, 700 and 7000,
    // then refuses the last 0 because 70000 is above 65535. In "2a1b21" the letters drop out and
    // 2121 remains.
    const struct {
        const char* typed;
        const char* shown;
    } rows[] = {{"2a1b21", "2121"}, {"70000", "7000"}, {"65535", "65535"}, {"-1", "1"}, {" 22", "22"}};
    for (const auto& r : rows) {
        f.txtPort->clear();
        // Real keystrokes, because the rule applies to what is typed; setting the text in one go
        // would not test the single steps.
        QTest::keyClicks(f.txtPort, r.typed);
        EXPECT_EQ(f.txtPort->text(), r.shown) << r.typed;
    }
    f.txtPort->clear();
    QTest::keyClicks(f.txtPort, "0");
    // The digit may stand in the box while typing goes on, so the check is on whether the text is
    // acceptable and not on what is shown.
    EXPECT_FALSE(f.txtPort->hasAcceptableInput()) << "0 is no port";

    QString portUsed;
    // Replaces the connection with a recorder of the requested port. NotStarted reports that no
    // connection began, and the same window is used again for the next round.
    FrmConnect::setConnectCommand([&](const ConnectRequest& request, const std::function<void()>&) {
        portUsed = request.port;
        return ConnectOutcome::NotStarted;
    });
    for (const bool sftp : {false, true}) {
        f.setSftp(sftp);
        // Emptied after the protocol is set, since choosing one can fill in a port. The box is
        // then empty when Connect is clicked and the request has to supply 21 or 22.
        f.txtPort->clear();
        f.Command3->click();
        EXPECT_EQ(portUsed, sftp ? "22" : "21");
    }
    f.setEncryption(address::Encryption::Implicit);
    // The loop ended with SFTP chosen. Implicit encryption changes the default port of FTP, so
    // that has to be chosen again to get 990.
    f.setSftp(false);
    f.txtPort->clear();
    f.Command3->click();
    EXPECT_EQ(portUsed, "990");
    // The command is static and holds a reference to the local portUsed, so it must not outlive
    // this test.
    FrmConnect::setConnectCommand({});
}

TEST_F(SiteManager, DeleteButtonStates)
{
    writeAll(file("Office.ftp"), "[PROFIL]\nsname=Office\nadresa=h\n");
    FrmConnect& f = form();
    // Each action is tried on a freshly selected profile. Binary is already chosen when its turn
    // comes, so the button has to react to the click itself and not to a change of the option.
    // Save writes to the same name, which keeps the node there for the actions after it.
    const QList<std::pair<const char*, std::function<void()>>> disablers = {
        {"New", [&] { f.Command2->click(); }},
        {"Save", [&] { f.txtSiteName->setText("Office"); f.txtServer->setText("h"); f.Command1->click(); }},
        {"Annonymous", [&] { f.Check1->click(); }},
        {"Save password", [&] { f.Check2->click(); }},
        {"Binary", [&] { f.Option1->click(); }},
        {"ASCII", [&] { f.Option2->click(); }},
        {"root node", [&] { click(rootNode()); }},
    };
    for (const auto& [what, act] : disablers) {
        // Enables the button again for each action; without this the later ones would find it
        // disabled already and prove nothing.
        click(node("Office.ftp"));
        ASSERT_TRUE(f.Command5->isEnabled()) << what;
        const QStringList before = fields();
        act();
        EXPECT_FALSE(f.Command5->isEnabled()) << what;
        if (QLatin1String(what) == QLatin1String("root node"))
            EXPECT_EQ(fields(), before) << "the root node loads nothing";
    }
}

TEST_F(SiteManager, ReopeningShowsTheStartState)
{
    writeAll(file("Office.ftp"), "[PROFIL]\nsname=Office\nadresa=h\nID=u\npass=p\nport=2\n");
    // The window can be left through Cancel or by closing it, and both must discard its state. The
    // profile and the three options chosen in the loop differ from the start state, so anything
    // kept would show.
    for (auto close : {std::function<void(FrmConnect&)>([](FrmConnect& f) { f.Command4->click(); }),
                       std::function<void(FrmConnect&)>([](FrmConnect& f) { f.close(); })}) {
        FrmConnect& f = form();
        click(node("Office.ftp"));
        f.Option5->click();
        f.Option4->click();
        f.Option2->click();
        close(f);
        // The window is deleted later and not inside the click, so loaded() is read only after the
        // deferred deletes have run. f must not be used from here on.
        settle();
        EXPECT_EQ(FrmConnect::loaded(), nullptr);
        expectStartState(form());
        EXPECT_EQ(profileNodes(), QStringList{"Office.ftp"});
    }
}

// Always the user's data folder, also while the program's folder takes
// files; profiles found beside the program go along when it is first made.
TEST(SiteManagerFolder, UserDataFolderWithTheProgramFoldersProfilesCopied)
{
    // Does without the SiteManager fixture, which would set a profile folder and so bypass the
    // choice of folder tested here.
    QTemporaryDir tmp;
    const QString program = tmp.filePath("program");
    ASSERT_TRUE(QDir().mkpath(program));
    QFile office(program + "/Office.ftp");
    ASSERT_TRUE(office.open(QIODevice::WriteOnly) && office.write("[PROFIL]\n") > 0);
    // Closing writes the buffered bytes out, so the copy made below finds a complete file.
    office.close();
    userfolders::setProgramFolder(program);
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // On Linux QStandardPaths reads this variable at each call, which steers the user's data
    // folder into tmp. The old value is kept for the end of the test.
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());

    // This call creates the folder and brings the profiles along, so it has to come after both the
    // program folder and the variable are set.
    const QString data = userfolders::profileFolder();
    EXPECT_EQ(data, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_TRUE(data.startsWith(tmp.filePath("data")));
    EXPECT_EQ(profiles::list(data), QStringList{"Office.ftp"});
    // Still listed beside the program: the profile was copied and not moved.
    EXPECT_EQ(profiles::list(program), QStringList{"Office.ftp"});

    qputenv("XDG_DATA_HOME", oldData);
    userfolders::setProgramFolder({});
}

TEST(SiteManagerCommand, MainWindowOpensItNotModal)
{
    QTemporaryDir tmp;
    userfolders::setProgramFolder(tmp.path());
    userfolders::setProfileFolder(tmp.path());
    {
        // The inner block destroys the main window before the folders are reset, so it never runs
        // with other paths than the temporary ones.
        frmmain w;
        QAction* item = w.menuItem("zSiteManager");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), "Site &Manager...");
        EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        item->trigger();
        FrmConnect* f = FrmConnect::loaded();
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->isVisible());
        // A modal window would block the main one, and the second trigger below stands for a user
        // who goes back to the menu while it is open.
        EXPECT_EQ(f->windowModality(), Qt::NonModal);
        item->trigger();
        EXPECT_EQ(FrmConnect::loaded(), f) << "one window, shown again";
        // Ends the site manager before the main window goes, so that no window is left over for
        // another test.
        FrmConnect::unload();
        settle();
    }
    userfolders::setProfileFolder({});
    userfolders::setProgramFolder({});
}

}  // namespace
