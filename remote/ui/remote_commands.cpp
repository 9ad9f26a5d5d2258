// Remote folder and file commands: new folder, remove folder, delete, rename.
//
// Each command checks the connection, asks where it destroys something, logs
// the request with its absolute path, makes one blocking request per item and
// reports a refusal with a message box and then a log line. A success, and a
// delete stopped part-way, end in the refresh of the remote pane, which shows
// the server's new state.
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/deletequestion.h"
#include "app/ui/frmmain.h"
#include "remote/ui/remotepane.h"
#include "app/ui/labeledit.h"
#include "app/ui/remoterequest.h"
#include "connection/permissions.h"
#include "connection/state.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "platform/dialogs.h"
#include "platform/permissionsquestion.h"
#include "remote/removetree.h"
#include "remote/ui/remotetree.h"
#include "transfer/walk.h"

namespace {

void tell(const QString& text, Dialogs::Icon icon) { Dialogs::instance().message(text, icon); }

// Every question here deletes something: No is the default.
bool confirmed(const QString& question)
{
    return Dialogs::instance().question(question, Dialogs::Icon::Question, {}, Dialogs::Answer::No)
           == Dialogs::Answer::Yes;
}

// A path or name in the log, as a person reads it.
QString quoted(const QString& text) { return QLatin1Char('"') + inet::readable(text) + QLatin1Char('"'); }

// Whatever goes wrong inside a command ends that command quietly; the
// program goes on.
template <class Body>
void trapped(Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

// The node's path as the tree shows it: the texts from the root down, joined
// by backslashes ("..\pub\old").
QString treePath(const QTreeWidgetItem* node)
{
    QStringList texts;
    for (; node; node = node->parent())
        texts.prepend(node->text(0));
    return texts.join(QLatin1Char('\\'));
}

}  // namespace

void RemotePane::zRemNF()
{
    trapped([this] {
        const ConnectionState& s = state();
        if (!s.connected()) {
            tell(QStringLiteral("Not connected to any server"), Dialogs::Icon::Error);
            return;
        }
        const QString name = Dialogs::instance().input(QStringLiteral("Type name for the new folder"),
                                                       QStringLiteral("New Folder"), QString());
        if (name.isEmpty())
            return;
        // As typed: blanks and "/" are the server's to judge. A line break
        // is refused by the engine, so it fails here like any refusal.
        const QString path = s.RemoteDir + name;
        log().line(QStringLiteral(" > Sending request to create folder: ") + quoted(path));
        const remote::Result made = remote::request(QStringLiteral("the new folder ") + path,
                                                    [&] { return FtpCreateDirectoryA(state().hConnection, path); });
        if (made.gone())
            return;
        if (!made.done()) {
            tell(QStringLiteral("An error osccured while creating folder!"), Dialogs::Icon::Warning);
            log().line(QStringLiteral(" > An error osccured while creating folder!"));
            log().line(remote::reasonLine(made.failure));
            return;
        }
        log().line(QStringLiteral(" > Folder created."));
        zRemRef();
    });
}

void RemotePane::zRemDF()
{
    trapped([this] {
        const ConnectionState& s = state();
        if (!s.connected()) {
            tell(QStringLiteral("Not connected to any Server!"), Dialogs::Icon::Error);
            return;
        }
        QTreeWidgetItem* node = remotetree::selected(TView1);
        if (!node)
            return;
        const QString name = node->text(0);
        if (name == remotetree::kRootText) {
            tell(QStringLiteral("This is the root folder that can not be removed!"), Dialogs::Icon::Warning);
            return;
        }
        if (!confirmed(QStringLiteral("Are you sure to remove this folder: ") + quoted(name) +
                       QStringLiteral("?\r\n")))
            return;

        // The folder removed is the one the question named: the selected
        // node's. That is the current folder once the node has been opened,
        // but the keyboard can select a node without opening it.
        const QString path = remotetree::key(node).chopped(1);
        log().line(QStringLiteral(" > Sending request to remove folder: ") + quoted(treePath(node)));
        const remote::Result removed = remote::request(QStringLiteral("the removal of ") + path,
                                                       [&] { return FtpRemoveDirectoryA(state().hConnection, path); });
        if (removed.gone())
            return;
        if (!removed.done()) {
            tell(QStringLiteral("An error occured! Make sure that folder contains no files"),
                 Dialogs::Icon::Warning);
            log().line(QStringLiteral(" > An error occured while removing folder!"));
            log().line(remote::reasonLine(removed.failure));
            return;
        }
        log().line(QStringLiteral(" > Request accomplished successfuly."));
        openParentOfRemoved(path);
    });
}

void RemotePane::openParentOfRemoved(const QString& folderPath)
{
    // The parent is selected and listed, whichever folder was shown.
    const QString parentKey = folderPath.left(folderPath.lastIndexOf(QLatin1Char('/')) + 1);
    for (QTreeWidgetItemIterator it(TView1); *it; ++it) {
        if (remotetree::key(*it) == parentKey) {
            TView1->setCurrentItem(*it);
            TView1->scrollToItem(*it);
            openRemoteNode(*it);
            return;
        }
    }
    zRemRef();
}

void RemotePane::zRemDFAll()
{
    trapped([this] {
        if (!state().connected()) {
            tell(QStringLiteral("Not connected to any Server!"), Dialogs::Icon::Error);
            return;
        }
        QTreeWidgetItem* node = remotetree::selected(TView1);
        if (!node)
            return;
        if (node->text(0) == remotetree::kRootText) {
            tell(QStringLiteral("This is the root folder that can not be removed!"), Dialogs::Icon::Warning);
            return;
        }
        const QString path = remotetree::key(node).chopped(1);

        // Everything is listed before anything is deleted, so the question
        // can say what goes.
        log().line(QStringLiteral(" > Listing the contents of ") + quoted(path));
        const auto full = [&](const QString& rel) { return transfer::underTop(path, rel); };
        transfer::RemoteWalk walk(state().hConnection, transfer::kWalkDepth, transfer::WalkLimits{});
        transfer::RemoteWalk::Hooks hooks;
        hooks.listed = [&](const QString& rel, std::size_t) {
            log().line(QStringLiteral(" > Listed folder: ") + quoted(full(rel)));
        };
        hooks.skipped = [&](const transfer::WalkEntry& e) {
            log().line(QStringLiteral(" > Link not followed (it is deleted as a link): ")
                       + quoted(full(e.path)));
        };
        hooks.tooDeep = [&](const QString& rel) {
            log().line(QStringLiteral(" > Folder too deep to list: ") + quoted(full(rel)));
        };
        const remote::Result listed = remote::request(QStringLiteral("the listing of ") + path, [&] {
            walk = transfer::RemoteWalk(state().hConnection, transfer::kWalkDepth, transfer::WalkLimits{});
            return walk.run(path, hooks);
        });
        if (listed.gone())
            return;
        if (!listed.done()) {
            const QString where = walk.failedFolder().isEmpty() ? path : walk.failedFolder();
            tell(QStringLiteral("Can't list folder ") + quoted(where) + QStringLiteral(".\r\n") + listed.failure.text,
                 Dialogs::Icon::Warning);
            log().line(QStringLiteral(" > Can't list folder ") + quoted(where));
            log().line(remote::reasonLine(listed.failure));
            return;
        }
        const transfer::WalkResult& found = walk.result();
        if (!found.tooDeep.empty()) {
            // What cannot be listed cannot be deleted: nothing is touched.
            tell(QStringLiteral("The folder ") + quoted(path) + QStringLiteral(" is nested more than %1 levels deep; "
                                                                               "nothing was removed.")
                                                     .arg(transfer::kWalkDepth),
                 Dialogs::Icon::Warning);
            return;
        }
        // A link frees nothing: only the files themselves count in the size.
        std::uint64_t bytes = 0;
        for (const transfer::WalkEntry& f : found.files)
            if (f.link == RemoteLink::None)
                bytes += f.size;
        const QString summary = remote::contentsSummary(found.files.size() + found.skipped.size(),
                                                        found.folders.size() + 1, bytes);
        if (Dialogs::instance().question(QStringLiteral("Remove the folder ") + quoted(path)
                                             + QStringLiteral(" and everything in it?\r\n") + summary,
                                         Dialogs::Icon::Question, {}, Dialogs::Answer::No)
            != Dialogs::Answer::Yes)
            return;

        for (const remote::RemovalStep& step : remote::removalOrder(path, found)) {
            log().line((step.folder ? QStringLiteral(" > Removing folder: ") : QStringLiteral(" > Deleting: "))
                       + quoted(step.path));
            const remote::Result done = remote::request(QStringLiteral("the removal of ") + step.path, [&] {
                return step.folder ? FtpRemoveDirectoryA(state().hConnection, step.path)
                                   : FtpDeleteFileA(state().hConnection, step.path);
            });
            if (done.gone())
                return;
            if (!done.done()) {
                // The first refusal ends it; the list shows what is left.
                const QString reason = done.failure.text.isEmpty() ? QStringLiteral("Unknown") : done.failure.text;
                tell(QStringLiteral("Could not remove ") + quoted(step.path) + QStringLiteral(".\r\n") + reason,
                     Dialogs::Icon::Warning);
                log().line(QStringLiteral(" > Could not remove ") + quoted(step.path));
                log().line(remote::reasonLine(done.failure));
                zRemRef();
                return;
            }
        }
        log().line(QStringLiteral(" > Removed ") + quoted(path) + QStringLiteral(" with ") + summary + QLatin1Char('.'));
        openParentOfRemoved(path);
    });
}

void RemotePane::zRemDS()
{
    trapped([this] {
        const ConnectionState& s = state();
        if (!s.connected()) {
            tell(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
            return;
        }
        if (!currentSelectedItem(ListView2)) {
            tell(QStringLiteral("No file is selected to be deleted!!"), Dialogs::Icon::Information);
            return;
        }
        // The selected names in list order, taken before the first request:
        // the window repaints while the server answers.
        QStringList names;
        QStringList shown;
        const int count = ListView2->topLevelItemCount();
        for (int i = 0; i < count; ++i)
            if (const QTreeWidgetItem* item = ListView2->topLevelItem(i); item->isSelected()) {
                names << remotetree::serverName(item);
                shown << item->text(0);
            }
        const QString dir = s.RemoteDir;
        // The toolbar's Delete acts on the server whichever list was used
        // last: the question says so, and names the files.
        if (!confirmed(deletion::question(QStringLiteral("Are you sure to delete all of these files?"), s.ServerName,
                                          inet::readable(dir), shown)))
            return;
        log().line(QStringLiteral(" > Sending request."));
        for (const QString& name : names) {
            const QString path = dir + name;
            // A file the transfer queue still holds is left alone.
            if (m_window.refuseQueued(path, true, QStringLiteral("deleted")))
                continue;
            log().line(QStringLiteral(" > Deleting: ") + quoted(path));
            const remote::Result deleted = remote::request(QStringLiteral("the deletion of ") + path,
                                                           [&] { return FtpDeleteFileA(state().hConnection, path); });
            if (deleted.gone())
                return;
            if (!deleted.done()) {
                // The rest of the batch is dropped; the list is read again so
                // the files already deleted no longer show.
                tell(QStringLiteral("An error occured while deleting file!"), Dialogs::Icon::Warning);
                log().line(QStringLiteral(" > An error occured while deleting file!"));
                log().line(remote::reasonLine(deleted.failure));
                zRemRef();
                return;
            }
            log().line(QStringLiteral(" > OK"));
        }
        zRemRef();
    });
}

void RemotePane::zRemRS()
{
    trapped([this] {
        if (!state().connected()) {
            tell(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
            return;
        }
        QTreeWidgetItem* item = currentSelectedItem(ListView2);
        if (!item) {
            tell(QStringLiteral("Nothing to rename!"), Dialogs::Icon::Warning);
            return;
        }
        const QString oldName = remotetree::serverName(item);
        // Enter or the focus leaving sends the edited text, also when it is
        // empty or unchanged; Esc sends nothing. No question about a changed
        // extension.
        labeledit::begin(
            ListView2, item,
            [this, oldName](const QString& text) { return ListView2_AfterLabelEdit(oldName, text); },
            labeledit::Report::EveryCommit);
    });
}

bool RemotePane::ListView2_AfterLabelEdit(const QString& oldName, const QString& newName)
{
    // Servers replace a file that already bears the new name without a word,
    // so that is asked first. Unless the rename is done, the item gets its
    // old label back: later commands act on the label. After a rename the
    // refresh shows the server's names.
    bool renamed = false;
    trapped([&] {
        const ConnectionState& s = state();
        // The edited item shows the new name already.
        int bearers = 0;
        for (int i = 0; i < ListView2->topLevelItemCount(); ++i)
            if (ListView2->topLevelItem(i)->text(0) == newName)
                ++bearers;
        if (newName != inet::readable(oldName) && bearers > 1 &&
            Dialogs::instance().question(QStringLiteral("The file ") + quoted(newName) +
                                             QStringLiteral(" already exists. Do you want to replace it?"),
                                         Dialogs::Icon::Question, {}, Dialogs::Answer::No) != Dialogs::Answer::Yes)
            return;
        const QString existing = s.RemoteDir + oldName;
        // A label left as shown still names the server's file, whatever its bytes.
        const QString target = s.RemoteDir + (newName == inet::readable(oldName) ? oldName : newName);
        if (m_window.refuseQueued(existing, true, QStringLiteral("renamed")) ||
            (target != existing && m_window.refuseQueued(target, true, QStringLiteral("replaced"))))
            return;
        log().line(QStringLiteral(" > Sending request to rename file: ") + quoted(existing));
        const remote::Result renaming = remote::request(
            QStringLiteral("the rename of ") + existing,
            [&] { return FtpRenameFileA(state().hConnection, existing, target); });
        if (renaming.gone())
            return;
        if (!renaming.done()) {
            tell(QStringLiteral("Can't accomplishe request!"), Dialogs::Icon::Warning);
            log().line(QStringLiteral(" > request accomplished with no success at all!"));
            log().line(remote::reasonLine(renaming.failure));
            return;
        }
        renamed = true;
        log().line(QStringLiteral(" > File renamed to: ") + quoted(target));
        zRemRef();
    });
    return renamed;
}

void RemotePane::chmod()
{
    trapped([this] {
        const ConnectionState& s = state();
        if (!s.connected()) {
            tell(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
            return;
        }
        // The selected files in list order, each with the mode listed; with
        // none selected, the folder the tree shows.
        struct Target {
            QString path;   // as the server names it
            QString shown;  // as a person reads it
            int mode;
        };
        QList<Target> targets;
        const QString dir = s.RemoteDir;
        for (int i = 0; i < ListView2->topLevelItemCount(); ++i)
            if (const QTreeWidgetItem* item = ListView2->topLevelItem(i); item->isSelected())
                targets.append({dir + remotetree::serverName(item), item->text(0),
                                item->data(0, remotetree::ModeRole).isValid()
                                    ? item->data(0, remotetree::ModeRole).toInt()
                                    : perms::kNoMode});
        PermissionsView view;
        if (!targets.isEmpty()) {
            view.heading = QStringLiteral("Permissions of %1 in %2:")
                               .arg(targets.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(targets.size()),
                                    inet::readable(dir));
        } else {
            const QTreeWidgetItem* node = remotetree::selected(TView1);
            if (!node) {
                tell(QStringLiteral("No file or folder is selected!"), Dialogs::Icon::Information);
                return;
            }
            const QString key = remotetree::key(node);
            const QString path = key == remotetree::kRootKey ? key : key.chopped(1);
            const QVariant mode = node->data(0, remotetree::ModeRole);
            targets.append({path, inet::readable(path), mode.isValid() ? mode.toInt() : perms::kNoMode});
            view.heading = QStringLiteral("Permissions of the folder %1:").arg(inet::readable(path));
        }
        QList<int> modes;
        for (const Target& t : targets) {
            view.names << t.shown;
            modes << t.mode;
        }
        const perms::CommonMode common = perms::commonMode(modes);
        view.value = common.value;
        view.mixed = common.mixed;
        view.known = common.known;
        const std::optional<PermissionsAnswer> answer = PermissionsQuestion::instance().ask(view);
        if (!answer)
            return;

        for (const Target& t : targets) {
            const int mode = perms::chosenMode(answer->value, answer->keep, t.mode);
            if (mode == perms::kNoMode)
                continue;  // undecided bits of a mode the server never gave
            log().line(QStringLiteral(" > Changing permissions of ") + quoted(t.path) + QStringLiteral(" to ")
                       + perms::octalText(mode) + QStringLiteral(" (") + perms::modeText(mode) + QStringLiteral(")"));
            const remote::Result changed = remote::request(QStringLiteral("the permissions of ") + t.path, [&] {
                return inet::setPermissions(state().hConnection, t.path, mode);
            });
            if (changed.gone())
                return;
            if (!changed.done()) {
                // The first refusal ends it, with the server's reply; the
                // list shows what changed before it.
                tell(QStringLiteral("Could not change the permissions of ") + quoted(t.path) + QStringLiteral(".\r\n")
                         + remote::reasonText(changed.failure),
                     Dialogs::Icon::Warning);
                log().line(QStringLiteral(" > Could not change the permissions of ") + quoted(t.path));
                log().line(remote::reasonLine(changed.failure));
                zRemRef();
                return;
            }
            log().line(QStringLiteral(" > OK"));
        }
        zRemRef();
    });
}
