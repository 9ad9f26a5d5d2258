// The local file commands.
#include <QListWidget>
#include <QTreeWidget>

#include "app/deletequestion.h"
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "app/session.h"
#include "local/ui/localfolderpane.h"
#include "app/ui/labeledit.h"
#include "connection/state.h"
#include "local/localfs.h"
#include "platform/dialogs.h"
#include "platform/userfolders.h"
#include "platform/shell.h"

namespace {

void warn(const QString& text) { Dialogs::instance().message(text, Dialogs::Icon::Warning); }

// Every question here deletes something: No is the default.
bool confirmed(const QString& question)
{
    // Anything other than an explicit Yes counts as a refusal, so callers need only one test
    // before they delete.
    return Dialogs::instance().question(question, Dialogs::Icon::Question, {}, Dialogs::Answer::No)
           == Dialogs::Answer::Yes;
}

}  // namespace

// Works in LocalDir, the folder last listed. An empty name ends the command silently, and a name
// with a problem is turned down before the disk is touched.
void LocalFolderPane::zLokNF()
{
    const QString name = Dialogs::instance().input(QStringLiteral("Type a name of the new folder here"),
                                                   QStringLiteral("New Folder creation"), QString());
    if (name.isEmpty())
        return;
    // A typed "../x" or "a/b" would make a folder somewhere else.
    if (const QString why = localfs::nameProblem(name); !why.isEmpty()) {
        warn(QStringLiteral("The name \"%1\" cannot be used for a new folder: %2. Nothing was created.")
                 .arg(name, why));
        return;
    }
    // LocalList stores LocalDir with a final slash, so the name is appended directly: "/home/a/"
    // and "new" give "/home/a/new".
    switch (localfs::makeFolder(state().LocalDir + name)) {
    case localfs::Outcome::Done:
        Dir1_Refresh();  // the new folder among the subfolders; the files are as they were
        break;
    case localfs::Outcome::Exists:
    case localfs::Outcome::Denied:
        warn(QStringLiteral("an error apeared while creating new folder\r\nMake sure folder doesn't exist!"));
        break;
    case localfs::Outcome::Failed:
        break;  // e.g. the current folder went away: nothing to say about the name
    }
}

// Removes the open folder, dir1Path, whichever row is highlighted in Dir1. The refusals come
// before the question, so the user is never asked about a folder that will not be removed.
void LocalFolderPane::zLokDF()
{
    const QString folder = dir1Path;
    // dir1Path ends in a slash only when it is the root, so this test is enough to recognise it.
    if (folder.endsWith(QLatin1Char('/'))) {
        warn(QStringLiteral("This is the root folder that can't be removed!"));
        return;
    }
    const QString program = userfolders::programFolder();
    if (folder == program || folder == program + QStringLiteral("/Logon")) {
        warn(QStringLiteral("This is the program folder that can't be removed!"));
        return;
    }
    const QString name = localfs::folderName(folder);
    if (!confirmed(QStringLiteral("Are you sure to remove this folder: \"%1\"? Make sure it contains no "
                                  "files!\r\nIf you are, don't look for it in recycle!")
                       .arg(name)))
        return;

    QString why;
    if (localfs::removeFolder(folder, &why) != localfs::Outcome::Done) {
        LocalList();  // stays on the folder, which is still there
        warn(QStringLiteral("The folder \"%1\" couldn't be removed: %2").arg(name, why));
        return;
    }
    // The pane has to leave the removed folder: after "/home/a/b" it opens "/home/a", or the
    // nearest listable folder above that. The parent is worked out from the path text, so the
    // folder need not exist any more.
    Dir1_SetPath(localfs::parentFolder(folder));
    LocalList();
}

// The guard looks at the current item, but the question and the deletion cover every selected row.
void LocalFolderPane::zLokDS()
{
    if (!currentSelectedItem(ListView1)) {
        warn(QStringLiteral("Nothing to Delete"));
        return;
    }
    // A copy, because state() returns a reference and LocalList assigns LocalDir anew. The
    // question and all deletions thus use one folder.
    const QString dir = state().LocalDir;
    QStringList names;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem* item = ListView1->topLevelItem(i); item->isSelected())
            names << item->text(0);
    if (!confirmed(deletion::question(
            QStringLiteral("Are you sure to delete these files?\r\nif you are, don't look for them in recycle!"), {}, dir,
            names)))
        return;

    // Every selected file in list order; one that cannot be deleted does not
    // stop the others and is named afterwards.
    QStringList failed;
    const int count = ListView1->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (!item->isSelected())
            continue;
        // A file the transfer queue still holds is left alone.
        if (m_window.refuseQueued(dir + item->text(0), false, QStringLiteral("deleted")))
            continue;
        // Declared inside the loop so that each file starts with an empty reason and cannot
        // inherit the one before.
        QString why;
        if (localfs::deleteFile(dir + item->text(0), &why) != localfs::Outcome::Done)
            failed << QStringLiteral("\"%1\": %2").arg(item->text(0), why);
    }
    // The refill waits until the loop is over because it clears ListView1, which destroys the
    // items being walked. It also runs when some deletions failed, so the list shows what is left.
    LocalList();
    if (failed.size() == 1)
        warn(QStringLiteral("This file couldn't be deleted: ") + failed.first());
    else if (!failed.isEmpty())
        warn(QStringLiteral("These files couldn't be deleted:\r\n") + failed.join(QStringLiteral("\r\n")));
}

// Only starts the edit in the list. The file is renamed later, when the callback passes the typed
// text to ListView1_AfterLabelEdit.
void LocalFolderPane::zLokRS()
{
    QTreeWidgetItem* item = currentSelectedItem(ListView1);
    if (!item) {
        warn(QStringLiteral("nothing to rename!"));
        return;
    }
    // The callback captures this name by value and needs no item pointer, which a refill would
    // leave dangling.
    const QString oldName = item->text(0);
    labeledit::begin(ListView1, item, [this, oldName](const QString& newName) {
        return ListView1_AfterLabelEdit(oldName, newName);
    });
}

// True means the file now has the new name; every refusal or failure gives false.
bool LocalFolderPane::ListView1_AfterLabelEdit(const QString& oldName, const QString& newName)
{
    // Esc, an empty or an unchanged text never get here: they rename nothing.
    if (const QString why = localfs::nameProblem(newName); !why.isEmpty()) {
        warn(QStringLiteral("The name \"%1\" cannot be used: %2. The file keeps its name.").arg(newName, why));
        return false;
    }
    const QString dir = state().LocalDir;
    // Both ends are checked: renaming "a.txt" to "b.txt" is refused if either path is queued. A
    // refusal for the old name skips the second check.
    if (m_window.refuseQueued(dir + oldName, false, QStringLiteral("renamed")) ||
        m_window.refuseQueued(dir + newName, false, QStringLiteral("replaced")))
        return false;
    const localfs::Outcome outcome = localfs::renameFile(dir + oldName, dir + newName);
    // The list is re-read whatever the outcome, and before the message. This destroys the edited
    // item, so nothing below may use it.
    zLokRef();
    if (outcome == localfs::Outcome::Exists) {
        warn(QStringLiteral("More than one file with the same name in one folder? no way!"));
        return false;
    }
    return outcome == localfs::Outcome::Done;
}

// Opens just the current item, even when several files are selected.
void LocalFolderPane::OpenLocalFile()
{
    const QTreeWidgetItem* item = currentSelectedItem(ListView1);
    if (!item) {
        warn(QStringLiteral("Nothing to open!"));
        return;
    }
    const QString dir = state().LocalDir;
    Shell::instance().open(dir + item->text(0), dir);
}

void frmmain::ListView1_KeyDown(int key)
{
    // Qt reports the main Return key and the keypad Enter as different keys, so both are tested.
    // The commands called here forward to the current tab's pane.
    if (key == Qt::Key_Delete)
        zLokDS();
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        OpenLocalFile();
}

void frmmain::ListView1_DblClick() { OpenLocalFile(); }
