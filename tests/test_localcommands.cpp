// The local file commands driven through the real main window on temporary
// folders: new folder, remove folder, delete files, rename in place, open.
#include <QDirIterator>
#include <QLineEdit>

#include "app/deletequestion.h"
#include "app/ui/labeledit.h"
#include "local_fixture.h"

using localtest::LocalPane;
using localtest::makeFile;

namespace {

// The %1 takes the bare name of the folder: for Data/Old the question says "Old", not the path.
const QString kRemoveQuestion = QStringLiteral(
    "Are you sure to remove this folder: \"%1\"? Make sure it contains no files!\r\n"
    "If you are, don't look for it in recycle!");
// Only the start of the question. The count, the folder and the names follow after a blank line,
// as the delete test spells out.
const QString kDeleteQuestion =
    QStringLiteral("Are you sure to delete these files?\r\nif you are, don't look for them in recycle!");
const QString kSameName = QStringLiteral("More than one file with the same name in one folder? no way!");

}  // namespace

// ---- new folder ----

TEST_F(LocalPane, NewFolderCreatesTheTypedNameOrRefusesATakenOne)
{
    makeFile(path("taken.txt"), 1);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("Existing")));
    const QString refusal =
        QStringLiteral("an error apeared while creating new folder\r\nMake sure folder doesn't exist!");
    // The message is only tested for null. The "x" marks a row that is refused, and the text
    // compared is always the refusal above.
    const struct {
        const char* typed;
        bool created;
        const char* message;  // nullptr: none
    } rows[] = {
        {"New one", true, nullptr},   // taken exactly as typed, blank included
        {"", false, nullptr},         // Cancel or an empty answer
        {"Existing", false, "x"},     // a folder of that name
        {"taken.txt", false, "x"},    // a file of that name
    };
    frmmain& w = start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        // Each row counts its dialogs from zero, so those of the row before have to go first.
        dialogs.clear();
        // The answer is queued before the command runs, because zLokNF asks and acts within one
        // call.
        dialogs.type(QLatin1String(r.typed));
        w.zLokNF();
        // An assertion that stops the test, since the next lines index the first call and would
        // read past the end of an empty list.
        ASSERT_GE(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Input);
        EXPECT_EQ(dialogs.calls()[0].text, QStringLiteral("Type a name of the new folder here"));
        EXPECT_EQ(dialogs.calls()[0].title, QStringLiteral("New Folder creation"));
        // Call 0 is the input box, so a refusal shows as a second call. A folder made and an empty
        // answer both leave just the one.
        if (r.message) {
            ASSERT_EQ(dialogs.calls().size(), 2u);
            EXPECT_EQ(dialogs.lastText(), refusal);
            EXPECT_EQ(dialogs.calls()[1].icon, Dialogs::Icon::Warning);
        } else {
            EXPECT_EQ(dialogs.calls().size(), 1u);
        }
        if (r.created) {
            EXPECT_TRUE(QFileInfo(path(QLatin1String(r.typed))).isDir());
            EXPECT_TRUE(dir1Texts().contains(QLatin1String(r.typed)));
        }
    }
    // Over all four rows one folder was added. The listing takes folders only, so taken.txt
    // doesn't appear in it.
    EXPECT_EQ(QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"Existing", "New one"}));
}

// A typed name that would leave the folder, for a new folder or a rename, is
// refused with the reason; nothing changes anywhere.
TEST_F(LocalPane, TypedNamesThatLeaveTheFolderAreRefused)
{
    makeFile(path("report.txt"), 5);
    // With a folder "a" present, "a/b" has a parent that exists, so a missing folder can't be what
    // stops it.
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("a")));
    // The parent of the test folder. "../x" would land beside dir, where a look at dir alone would
    // miss it.
    const QString outer = QDir::cleanPath(dir + QStringLiteral("/.."));
    const QString slash = QStringLiteral("a name cannot hold \"/\", which would lead out of this folder");
    const QString dots = QStringLiteral("\".\" and \"..\" are not names of their own");
    const struct {
        QString typed;
        QString why;
    } rows[] = {{"../x", slash}, {"a/b", slash}, {"..", dots}, {".", dots}, {"a/", slash}};
    // Lists every path below outer, hidden ones included. QDirIterator promises no order, so the
    // list is sorted to make two snapshots comparable. It compares names, not contents.
    auto tree = [&] {
        QStringList out;
        QDirIterator it(outer, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
    };
    // Taken before the window starts, so start() may not add anything below outer either.
    const QStringList before = tree();
    frmmain& w = start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed.toStdString());
        dialogs.clear();
        dialogs.type(r.typed);
        w.zLokNF();
        ASSERT_EQ(dialogs.calls().size(), 2u);
        // The arg call with two strings fills both places in one pass, so a % in the typed name is
        // not taken for a place marker.
        EXPECT_EQ(dialogs.lastText(), QStringLiteral("The name \"%1\" cannot be used for a new folder: %2. "
                                                     "Nothing was created.").arg(r.typed, r.why));
        EXPECT_EQ(dialogs.calls()[1].icon, Dialogs::Icon::Warning);

        // The same name again, now as a rename. Clearing drops the two calls of the new folder, so
        // that texts() holds the rename's warning alone.
        dialogs.clear();
        select({QStringLiteral("report.txt")});
        w.zLokRS();
        // The editor exists only once zLokRS has opened it on the selected row, so it is fetched
        // anew for each name.
        QLineEdit* editor = labeledit::editor(w.ListView1);
        ASSERT_NE(editor, nullptr);
        editor->setText(r.typed);
        labeledit::commit(w.ListView1);
        EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("The name \"%1\" cannot be used: %2. The file keeps "
                                                              "its name.").arg(r.typed, r.why)});
        // names() reads the labels in the list and tree() the disk: the refused text must show up
        // in neither.
        EXPECT_EQ(names(), QStringList{QStringLiteral("report.txt")});
        EXPECT_EQ(tree(), before);
    }
}

// ---- remove folder ----

TEST_F(LocalPane, RemoveFolderAsksNamingItThenGoesToTheParent)
{
    ASSERT_TRUE(QDir().mkpath(path("Data/Old")));
    makeFile(path("Data/kept.txt"), 1);
    frmmain& w = start();
    // Each call goes down one level, from the program folder to Data and then to Old. LocalDir
    // keeps a slash at its end.
    openInDir1(QStringLiteral("Data"));
    openInDir1(QStringLiteral("Old"));
    ASSERT_EQ(currentState().LocalDir, path("Data/Old/"));

    dialogs.answer(Dialogs::Answer::No);
    w.zLokDF();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Question);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Question);
    EXPECT_EQ(dialogs.lastText(), kRemoveQuestion.arg(QStringLiteral("Old")));
    EXPECT_EQ(dialogs.calls()[0].byDefault, Dialogs::Answer::No);
    EXPECT_TRUE(QFileInfo(path("Data/Old")).isDir());
    EXPECT_EQ(currentState().LocalDir, path("Data/Old/"));

    // Without this the count below would include the question that was answered No.
    dialogs.clear();
    dialogs.answer(Dialogs::Answer::Yes);
    w.zLokDF();
    EXPECT_EQ(dialogs.calls().size(), 1u);  // the question only
    EXPECT_FALSE(QFileInfo::exists(path("Data/Old")));
    // The folder, the current item of Dir1 and the file list have to move up together. kept.txt
    // lies in Data, so seeing it proves the list was filled again for the parent.
    EXPECT_EQ(currentState().LocalDir, path("Data/"));
    EXPECT_EQ(w.Dir1->currentItem()->text(), QStringLiteral("Data"));
    EXPECT_FALSE(dir1Texts().contains(QStringLiteral("Old")));
    EXPECT_EQ(names(), QStringList{"kept.txt"});
}

TEST_F(LocalPane, RemoveFolderThatStillHoldsFilesSaysSoAndStays)
{
    ASSERT_TRUE(QDir().mkpath(path("Full")));
    makeFile(path("Full/inside.txt"), 1);
    frmmain& w = start();
    openInDir1(QStringLiteral("Full"));
    select({QStringLiteral("inside.txt")});

    dialogs.answer(Dialogs::Answer::Yes);
    w.zLokDF();
    // The question comes before the attempt, so the failure is a second dialog. Its end is the
    // system's own text for a folder that isn't empty.
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[1].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(dialogs.lastText(),
              QStringLiteral("The folder \"Full\" couldn't be removed: Directory not empty"));
    EXPECT_TRUE(QFile::exists(path("Full/inside.txt")));
    EXPECT_EQ(currentState().LocalDir, path("Full/"));
    EXPECT_EQ(names(), QStringList{"inside.txt"});
    // inside.txt was selected above, so an empty selection shows that the list is filled again
    // even when the removal fails.
    EXPECT_TRUE(noSelection());  // refilled
}

// Where the current folder is, and what Remove folder answers there.
struct Refusal {
    const char* folder;  // below the program folder; "" the program folder; "/" the root
    const char* message;  // nullptr: not refused, the question comes
};

// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// Refusal. It names the row in a failure report.
void PrintTo(const Refusal& r, std::ostream* os) { *os << '"' << r.folder << '"'; }

// LocalPane brings the window and the dialogs, and the interface adds GetParam() to a fixture that
// is not parameterised itself.
class RemoveFolderRefusal : public LocalPane, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RemoveFolderRefusal, RefusedBeforeAnyQuestion)
{
    const Refusal& r = GetParam();
    ASSERT_TRUE(QDir().mkpath(path("Logon")));
    // Both folders can exist side by side only on a file system that tells upper from lower case,
    // which this test therefore needs.
    ASSERT_TRUE(QDir().mkpath(path("logon")));  // differs from Logon in case only
    frmmain& w = start();
    const QString folder = QLatin1String(r.folder);
    // An empty name leaves the pane where start() put it, in the program folder.
    if (!folder.isEmpty())
        openInDir1(folder);

    // Remove folder through the Delete key released in the folder list.
    key(w.Dir1, QEvent::KeyRelease, Qt::Key_Delete);
    // One dialog in either case: a refusal comes in place of the question, and a question answered
    // No is followed by nothing.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    if (r.message) {
        EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Message);
        EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
        EXPECT_EQ(dialogs.lastText(), QLatin1String(r.message));
    } else {
        EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Question);  // answered No
    }
    EXPECT_TRUE(QFileInfo(path("Logon")).isDir());
    EXPECT_TRUE(QFileInfo(path("logon")).isDir());
}

// "Logon" is refused with the program folder's message while "logon" gets the question, so the
// name is compared with its case.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveFolderRefusal,
    ::testing::Values(Refusal{"/", "This is the root folder that can't be removed!"},
                      Refusal{"", "This is the program folder that can't be removed!"},
                      Refusal{"Logon", "This is the program folder that can't be removed!"},
                      Refusal{"logon", nullptr}));

// ---- delete files ----

TEST_F(LocalPane, DeleteFilesDeletesEverySelectedFileAfterOneQuestion)
{
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"})
        makeFile(path(QLatin1String(n)), 3);
    frmmain& w = start();

    // Nothing selected after the refill: nothing to delete, nothing asked.
    w.zLokDS();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("Nothing to Delete"));
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);

    // Answer No: nothing deleted.
    dialogs.clear();
    select({QStringLiteral("b.txt"), QStringLiteral("d.txt")});
    dialogs.answer(Dialogs::Answer::No);
    w.zLokDS();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    // The side, the folder and the names follow the question; Enter is No.
    const QString asked = kDeleteQuestion + "\r\n\r\n2 files in " + dir + ":\r\nb.txt\r\nd.txt";
    // With two files selected the text reads "2 files in", then dir without a slash at its end, a
    // colon, and one line for each name.
    EXPECT_EQ(dialogs.lastText(), asked);
    EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Question);
    EXPECT_EQ(dialogs.calls()[0].byDefault, Dialogs::Answer::No);
    EXPECT_EQ(names().size(), 4);

    // Yes, through the Delete key: both go, the others stay, nothing selected.
    dialogs.clear();
    // select() is not called again: the answer No has to leave b.txt and d.txt selected, and this
    // round deletes that same selection.
    dialogs.answer(Dialogs::Answer::Yes);
    key(w.ListView1, QEvent::KeyPress, Qt::Key_Delete);
    EXPECT_EQ(dialogs.texts(), QStringList{asked});
    EXPECT_EQ(names(), (QStringList{"a.txt", "c.txt"}));
    EXPECT_FALSE(QFile::exists(path("b.txt")));
    EXPECT_FALSE(QFile::exists(path("d.txt")));
    EXPECT_TRUE(noSelection());
}

// The question before files are deleted: the command's own question, then
// the side and the folder, then at most ten names.
TEST(DeleteQuestion, NamesTheSideTheFolderAndTheFirstTenFiles)
{
    // One name more than the question lists, so the last row ends in "and 1 more". The row before
    // it takes exactly ten and has no such line.
    QStringList eleven;
    for (int i = 1; i <= 11; ++i)
        eleven << QStringLiteral("n%1").arg(i);
    // An empty server gives "in" and the folder, a named one "on" the server and then the folder.
    // The slash at the end is dropped, "/docs/" becoming "/docs", but the root stays "/". No names
    // at all end the text with a full stop instead of a list.
    const struct {
        const char* server;
        const char* folder;
        QStringList names;
        QString want;
    } rows[] = {
        {"", "/home/me/", {"a.txt"}, "Q?\r\n\r\n1 file in /home/me:\r\na.txt"},
        {"", "/", {"a", "b c"}, "Q?\r\n\r\n2 files in /:\r\na\r\nb c"},
        {"", "/tmp/", {}, "Q?\r\n\r\n0 files in /tmp."},
        {"ftp.example.org", "/docs/", {"x"}, "Q?\r\n\r\n1 file on ftp.example.org, in /docs:\r\nx"},
        {"::1", "/", eleven.mid(0, 10),
         "Q?\r\n\r\n10 files on ::1, in /:\r\nn1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\nn7\r\nn8\r\nn9\r\nn10"},
        {"::1", "/a/b/", eleven,
         "Q?\r\n\r\n11 files on ::1, in /a/b:\r\nn1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\nn7\r\nn8\r\nn9\r\nn10\r\n"
         "and 1 more"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.want.toStdString());
        EXPECT_EQ(deletion::question("Q?", QLatin1String(row.server), QLatin1String(row.folder), row.names), row.want);
    }
}

TEST_F(LocalPane, DeleteFilesGoesOnPastAFileThatCannotBeDeletedAndNamesIt)
{
    for (const char* n : {"a.txt", "gone.txt", "c.txt"})
        makeFile(path(QLatin1String(n)), 3);
    frmmain& w = start();
    select({QStringLiteral("a.txt"), QStringLiteral("gone.txt"), QStringLiteral("c.txt")});
    // Removed after the selection was made, so the list still has its row and the delete runs into
    // a missing file.
    ASSERT_TRUE(QFile::remove(path("gone.txt")));  // deleted elsewhere meanwhile

    dialogs.answer(Dialogs::Answer::Yes);
    w.zLokDS();
    // The question and one warning for the single failure; the files that were deleted add no
    // dialog.
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.lastText(),
              QStringLiteral("This file couldn't be deleted: \"gone.txt\": No such file or directory"));
    EXPECT_EQ(dialogs.calls()[1].icon, Dialogs::Icon::Warning);
    EXPECT_FALSE(QFile::exists(path("a.txt")));
    EXPECT_FALSE(QFile::exists(path("c.txt")));
    // gone.txt leaves the list although deleting it failed, because the list follows what is on
    // the disk.
    EXPECT_TRUE(names().isEmpty());
}

// ---- rename ----

// An edit, how it ends, and what the folder holds afterwards.
struct RenameCase {
    const char* what;
    const char* typed;
    int key;                 // Qt::Key_Return or Qt::Key_Escape
    // Sorted by name, because it is compared with a sorted directory listing and with the sorted
    // labels.
    QStringList files;       // the folder afterwards
    const char* message;     // nullptr: none
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.what; }

class Rename : public LocalPane, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(Rename, EndOfTheEdit)
{
    const RenameCase& c = GetParam();
    // The sizes differ on purpose: other.txt still having 7 bytes at the end shows that the 5
    // bytes of report.txt did not replace it.
    makeFile(path("report.txt"), 5);
    makeFile(path("other.txt"), 7);
    frmmain& w = start();
    ScriptedShell shell;
    select({QStringLiteral("report.txt")});

    w.zLokRS();
    QLineEdit* editor = labeledit::editor(w.ListView1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("report.txt"));
    editor->setText(QLatin1String(c.typed));
    // The key goes to the editor and not to the list, where Return would open the selected file.
    key(editor, QEvent::KeyPress, c.key);

    // The editor closes whichever key ended the edit, also when the new name is refused.
    EXPECT_EQ(labeledit::editor(w.ListView1), nullptr);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), c.files);
    if (c.message) {
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.lastText(), QLatin1String(c.message));
        EXPECT_EQ(dialogs.calls()[0].icon, Dialogs::Icon::Warning);
    } else {
        EXPECT_TRUE(dialogs.calls().empty());  // no question, not even for a new extension
    }
    // The list shows the folder as it is; the old label is back where
    // nothing was renamed.
    QStringList shown = names();
    shown.sort();
    EXPECT_EQ(shown, c.files);
    EXPECT_EQ(QFile(path("other.txt")).size(), 7);
    EXPECT_TRUE(shell.requests.empty());  // the Enter that ends the edit opens nothing
}

// An empty or unchanged name counts as no rename and brings no message. "report.txt" does exist in
// the folder, but as the file being edited, so it must not be reported as taken.
INSTANTIATE_TEST_SUITE_P(
    Table, Rename,
    ::testing::Values(
        RenameCase{"new extension", "report.doc", Qt::Key_Return, {"other.txt", "report.doc"}, nullptr},
        RenameCase{"onto another file", "other.txt", Qt::Key_Return, {"other.txt", "report.txt"},
                   "More than one file with the same name in one folder? no way!"},
        RenameCase{"Esc", "renamed.txt", Qt::Key_Escape, {"other.txt", "report.txt"}, nullptr},
        RenameCase{"left empty", "", Qt::Key_Return, {"other.txt", "report.txt"}, nullptr},
        RenameCase{"unchanged", "report.txt", Qt::Key_Return, {"other.txt", "report.txt"}, nullptr}));

// Files and folders share one set of names, so a folder called Sub blocks the rename just as a
// file would.
TEST_F(LocalPane, RenameOntoAFolderNameIsRefusedAsTaken)
{
    makeFile(path("report.txt"), 5);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("Sub")));
    frmmain& w = start();
    select({QStringLiteral("report.txt")});
    w.zLokRS();
    labeledit::editor(w.ListView1)->setText(QStringLiteral("Sub"));
    labeledit::commit(w.ListView1);
    EXPECT_EQ(dialogs.texts(), QStringList{kSameName});
    EXPECT_TRUE(QFile::exists(path("report.txt")));
    EXPECT_TRUE(QFileInfo(path("Sub")).isDir());
}

TEST_F(LocalPane, RenameAndOpenWithNothingSelected)
{
    makeFile(path("a.txt"), 1);
    frmmain& w = start();
    ScriptedShell shell;

    // start() leaves nothing selected, so each command answers with one warning, in the order
    // called, and no editor opens.
    w.zLokRS();
    EXPECT_EQ(labeledit::editor(w.ListView1), nullptr);
    w.OpenLocalFile();
    EXPECT_EQ(dialogs.texts(), (QStringList{"nothing to rename!", "Nothing to open!"}));
    for (const auto& call : dialogs.calls())
        EXPECT_EQ(call.icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(shell.requests.empty());
}

// ---- open ----

TEST_F(LocalPane, OpenHandsThePathAndTheFolderToTheShell)
{
    // A second file that must not be opened. The blank in the other name checks that the path is
    // handed over whole and without quotes.
    makeFile(path("a.txt"), 1);
    makeFile(path("My Song.mp3"), 1);
    frmmain& w = start();
    ScriptedShell shell;
    select({QStringLiteral("My Song.mp3")});

    // The method itself, both Enter keys and the double click each hand over one request, which
    // makes the four counted below.
    w.OpenLocalFile();
    key(w.ListView1, QEvent::KeyPress, Qt::Key_Return);  // Enter
    key(w.ListView1, QEvent::KeyPress, Qt::Key_Enter);   // the keypad's Enter
    // The signal is emitted directly, in place of a real double click on the row.
    emit w.ListView1->itemDoubleClicked(item(QStringLiteral("My Song.mp3")), 0);

    ASSERT_EQ(shell.requests.size(), 4u);
    for (const auto& r : shell.requests) {
        EXPECT_EQ(r.target, path("My Song.mp3"));
        EXPECT_EQ(r.workingDir, dir + QLatin1Char('/'));
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

// ---- the label edit on its own ----

TEST(LabelEdit, EndedDecidesWhetherTheNewLabelStays)
{
    QTreeWidget list;
    // The list owns the item, so nothing here deletes it.
    auto* item = new QTreeWidgetItem(&list, QStringList{QStringLiteral("old")});
    QStringList seen;

    // The order matters: the refused round puts "old" back, and the kept round starts from that.
    // The other way round, the label would already be "new" when "old" is expected.
    for (const bool keep : {false, true}) {
        labeledit::begin(&list, item, [&](const QString& text) {
            seen << text;
            EXPECT_EQ(item->text(0), text);  // the item shows the edit meanwhile
            return keep;
        });
        labeledit::editor(&list)->setText(QStringLiteral("new"));
        labeledit::commit(&list);
        EXPECT_EQ(item->text(0), keep ? QStringLiteral("new") : QStringLiteral("old"));
    }
    EXPECT_EQ(seen, (QStringList{"new", "new"}));

    // Esc, and an item that leaves the list while edited: no call.
    labeledit::begin(&list, item, [&](const QString&) { return seen << QStringLiteral("x"), true; });
    labeledit::editor(&list)->setText(QStringLiteral("other"));
    // From here on a callback that ran would add "x" to seen and keep the label, so the count at
    // the end would give it away.
    labeledit::cancel(&list);
    labeledit::begin(&list, item, [&](const QString&) { return seen << QStringLiteral("x"), true; });
    labeledit::editor(&list)->setText(QStringLiteral("other"));
    // Clearing deletes the item under the open editor, so the edit has to end by itself. The item
    // pointer is invalid from here on.
    list.clear();
    EXPECT_EQ(labeledit::editor(&list), nullptr);
    EXPECT_EQ(seen.size(), 2);
}

// The callback may destroy the very item being edited. A false normally puts the old label back,
// so commit has to find out whether the item still exists after the callback returns and before it
// writes to it.
TEST(LabelEdit, EndedMayClearTheList)
{
    QTreeWidget list;
    auto* item = new QTreeWidgetItem(&list, QStringList{QStringLiteral("old")});
    labeledit::begin(&list, item, [&](const QString&) {
        list.clear();  // as a refill does
        return false;  // and no item is left to restore
    });
    labeledit::editor(&list)->setText(QStringLiteral("new"));
    labeledit::commit(&list);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}
