/*
 * Connects the window's menus, dialogs and settings to edit::Editing, which holds the edited
 * copies. View and Edit both pass through open(), which checks the selected row, has Editing fetch
 * a copy and hands it to the desktop or to launch(). Editing calls back through what the
 * constructor gives it: WindowConnections finds a connected tab for a request, ConflictBox asks
 * about conflicts, and small functions supply the log and the verification settings. The two
 * dialogs work on shared state, FrmEditedFiles on the same Editing object and FrmEditor on the
 * settings file, so neither keeps a copy of its own that could go stale.
 */
#include "edit/ui/editcommands.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QMimeType>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/session.h"
#include "app/ui/filelist.h"
#include "app/ui/frmmain.h"
#include "app/ui/remoterequest.h"
#include "connection/wiretext.h"
#include "edit/conflictquestion.h"
#include "edit/editing.h"
#include "edit/editorcommand.h"
#include "platform/dialogs.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "remote/ui/remotetree.h"
#include "app/ui/sessiontab.h"
#include "platform/userfolders.h"
#include "transfer/transferservice.h"

namespace {

// The identity by which tabs and edited files are matched. Host, port, user and service all go
// into it, so two tabs on one host under different users count as different servers.
edit::EditServer serverOf(const ConnectionState& s)
{
    return {s.ServerName, int(s.ServerPort), s.UserName, s.Service};
}

// The session of the window connected to the file's server.
class WindowConnections : public edit::EditConnections {
public:
    explicit WindowConnections(frmmain& window) : m_window(window) {}
    // Runs one request of Editing on a tab that is connected to the file's server. With several
    // such tabs the first in tab order serves. On false, `failure` has been written without a null
    // check, so callers must pass a valid pointer.
    bool run(const edit::EditServer& server, const QString& what, const std::function<bool(HINTERNET)>& attempt,
             inet::LastFailure* failure) override
    {
        // The tab connected to the file's server, shown or not.
        Session* found = nullptr;
        for (int i = 0; i < m_window.tabCount() && !found; ++i) {
            Session& candidate = m_window.tab(i)->session();
            if (candidate.connected() && serverOf(candidate.state()) == server)
                found = &candidate;
        }
        if (!found) {
            failure->text = QStringLiteral("not connected to %1").arg(server.text());
            return false;
        }
        Session& s = *found;
        // The handle is read from the session inside the lambda, at each call, and not captured
        // beforehand, so an attempt made after the session got a new connection uses the new
        // handle.
        const remote::Result r = remote::request(s, what, [&] { return attempt(s.state().hConnection); });
        if (r.done())
            return true;
        *failure = r.failure;
        // The text is replaced by the window's wording of the reason; the other fields stay as the
        // request left them.
        failure->text = remote::reasonText(r.failure);
        return false;
    }
    // A request of the window waits on its connection now (the engine's
    // wait hook runs the event loop, so a save may be seen meanwhile).
    bool busy(const edit::EditServer&) const override { return inet::busyMs() >= 0; }

private:
    frmmain& m_window;
};

// The conflict question as a message box. Enter and Escape both lead to Cancel, so a hasty key
// press cannot overwrite the server's file.
class ConflictBox : public edit::ConflictQuestion {
public:
    edit::ConflictAnswer ask(const QString& name) override
    {
        QMessageBox box(QMessageBox::Warning, settings::applicationTitle(), text(name), QMessageBox::NoButton,
                        Dialogs::owner());
        box.setObjectName(QStringLiteral("ConflictQuestion"));
        QPushButton* overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::AcceptRole);
        QPushButton* copy = box.addButton(QStringLiteral("Save mine as a copy"), QMessageBox::ActionRole);
        QPushButton* theirs = box.addButton(QStringLiteral("Open theirs"), QMessageBox::ActionRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == overwrite)
            return edit::ConflictAnswer::Overwrite;
        if (box.clickedButton() == copy)
            return edit::ConflictAnswer::SaveAsCopy;
        if (box.clickedButton() == theirs)
            return edit::ConflictAnswer::OpenTheirs;
        // Reached for Cancel and for a box closed in another way, so no answer is taken as the
        // cautious one.
        return edit::ConflictAnswer::Cancel;
    }
};

// Has static lifetime because its address is handed out as the default question in the constructor
// below.
ConflictBox g_conflictBox;

// Opened anew for each read or write, so a change of the settings file's place takes effect at the
// next call.
QSettings userSettings() { return QSettings(userfolders::settingsFile(), QSettings::IniFormat); }

}  // namespace

// Editing is built on a reference to the connections, so m_connections must stay declared before
// m_editing in the class: members are built in that order and destroyed in reverse.
EditCommands::EditCommands(frmmain& window, QMenu* server, QMenu* tools)
    : QObject(&window),
      m_window(window),
      m_connections(std::make_unique<WindowConnections>(window)),
      m_editing(std::make_unique<edit::Editing>(*m_connections))
{
    edit::ConflictQuestion::setDefault(&g_conflictBox);
    m_editing->setCacheRoot(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    m_editing->setLog([this](const QString& line) { m_window.log().line(line); });
    m_editing->setConflictQuestion(
        [](const edit::EditedFile& f) { return edit::ConflictQuestion::instance().ask(f.name()); });

    // Adds one menu entry bound to a member function. The object name is set apart from the
    // caption, and the action is returned so that a caller can add a shortcut.
    auto item = [this](QMenu* menu, const char* name, const QString& caption, void (EditCommands::*command)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, command);
        return a;
    };
    server->addSeparator();
    item(server, "zRemView", QStringLiteral("&View"), &EditCommands::view);
    item(server, "zRemEdit", QStringLiteral("&Edit\tF4"), &EditCommands::edit)->setShortcut(Qt::Key_F4);
    item(tools, "zEditor", QStringLiteral("Editor\u2026"), &EditCommands::editorSettings);
    item(tools, "zEditedFiles", QStringLiteral("Edited files"), &EditCommands::editedFiles);
    // Edited files are verified as the transfers are.
    m_editing->setVerification([this] {
        // Read when Editing asks, not once at the start, so a changed transfer setting holds for
        // the next verification.
        const TransferService::Settings t = m_window.transfers().settings();
        return edit::Editing::Verification{t.verify, t.verifyByCommand};
    });
    // Runs from the event loop, after this constructor has returned, since reload() writes to the
    // window's log and may open the Edited files window.
    QTimer::singleShot(0, this, &EditCommands::reload);
}

// Defined here, where edit::Editing is a complete type; the header only declares it, and the
// unique_ptr members could not delete their objects there.
EditCommands::~EditCommands() = default;

// Empty when nothing was stored, which launch() and FrmEditor take as the choice of the desktop's
// default program.
QString EditCommands::editorCommand() { return userSettings().value(QStringLiteral("Edit/Command")).toString(); }
void EditCommands::setEditorCommand(const QString& command)
{
    userSettings().setValue(QStringLiteral("Edit/Command"), command);
}
// A second command, kept apart from the editor command: launch() falls back on it for text files
// that the desktop has no program for.
QString EditCommands::textCommand() { return userSettings().value(QStringLiteral("Edit/TextCommand")).toString(); }
void EditCommands::setTextCommand(const QString& command)
{
    userSettings().setValue(QStringLiteral("Edit/TextCommand"), command);
}
// 100 when nothing is stored. A stored value that is no number reads as 0, and then every file
// that is not empty is asked about.
int EditCommands::askAboveMiB() { return userSettings().value(QStringLiteral("Edit/AskAboveMiB"), 100).toInt(); }
void EditCommands::setAskAboveMiB(int mib) { userSettings().setValue(QStringLiteral("Edit/AskAboveMiB"), mib); }

// The list file must be set before unsaved() is asked, as the answer is meant for the current
// profile's copies. The Edited files window opens only when there is at least one such copy.
void EditCommands::reload()
{
    const QString list = edit::listFileIn(userfolders::profileFolder());
    m_editing->setListFile(list);
    if (const int n = m_editing->unsaved()) {
        m_window.log().line(QStringLiteral(" > %1 edited file(s) have changes that were not uploaded: see Tools > Edited files").arg(n));
        editedFiles();
    }
}

void EditCommands::view() { open(false); }
void EditCommands::edit() { open(true); }

// Checks in order: connection, selection, regular file, size. Each failed check ends here before
// anything is downloaded. The size question is for editing alone; viewing a large file starts at
// once.
void EditCommands::open(bool forEdit)
{
    Session& session = m_window.session();
    if (!session.connected()) {
        Dialogs::instance().message(QStringLiteral("Not connected to any server!"), Dialogs::Icon::Error);
        return;
    }
    QTreeWidgetItem* item = currentSelectedItem(m_window.ListView2);
    if (!item) {
        Dialogs::instance().message(forEdit ? QStringLiteral("Nothing to edit!") : QStringLiteral("Nothing to view!"),
                                    Dialogs::Icon::Warning);
        return;
    }
    const QString name = remotetree::serverName(item);
    // Rows of plain files carry no kind, so any value in this role marks something that cannot be
    // opened here.
    if (!item->data(0, remotetree::KindRole).isNull()) {
        Dialogs::instance().message(QStringLiteral("%1 is not a regular file.").arg(inet::readable(name)),
                                    Dialogs::Icon::Warning);
        return;
    }
    edit::Editing::Listed listed;
    // Text that is no number becomes 0, so a row without a readable size does not raise the size
    // question.
    listed.size = item->text(3).toLongLong();
    // -1 stands for a mode the listing did not give, kept apart from a real mode of 0.
    listed.mode = item->data(0, remotetree::ModeRole).isNull() ? -1 : item->data(0, remotetree::ModeRole).toInt();
    listed.link = item->data(0, remotetree::LinkRole).toInt() != 0;
    // Joined without a separator, so RemoteDir has to end in one.
    const QString path = session.state().RemoteDir + name;
    // The limit is widened to 64 bits before multiplying, since the largest setting, 1048576 MiB,
    // would overflow an int. With the default of 100 the limit is 104857600 bytes: a file of
    // exactly that size passes unasked, while one of 157286400 bytes is shown as "150.0 MiB".
    if (forEdit && listed.size > std::int64_t(askAboveMiB()) * 1024 * 1024
        && Dialogs::instance().question(QStringLiteral("%1 is %2. Download it for editing?")
                                            .arg(inet::readable(name), QStringLiteral("%1 MiB").arg(QString::number(double(listed.size) / (1024 * 1024), 'f', 1))),
                                        Dialogs::Icon::Question)
               != Dialogs::Answer::Yes)
        return;
    m_window.log().line((forEdit ? QStringLiteral(" > Opening for editing: ") : QStringLiteral(" > Opening to view: "))
                        + inet::readable(path));
    QString why;
    const std::optional<QString> local = m_editing->open(serverOf(session.state()), path, listed, forEdit, &why);
    if (!local) {
        m_window.log().line(QStringLiteral(" > The file could not be opened: ") + why);
        Dialogs::instance().message(QStringLiteral("%1 could not be opened: %2").arg(inet::readable(name), why),
                                    Dialogs::Icon::Warning);
        return;
    }
    if (forEdit)
        launch(*local);
    else
        Shell::instance().open(*local, QFileInfo(*local).absolutePath());
}

// Picks the command in steps: the user's editor command if set, else the desktop's program, else
// the text command, asked for when there is none. Files that are not text go to the desktop in any
// case once no editor command is set.
void EditCommands::launch(const QString& local)
{
    QString command = editorCommand().trimmed();
    if (command.isEmpty()) {
        // A text file the desktop has no program for opens in the command
        // the user gave for that; none given yet: the user is asked once.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(local);
        // inherits() also accepts types derived from plain text, such as source code, so these get
        // the text command as well.
        if (!type.inherits(QStringLiteral("text/plain")) || edit::hasDefaultProgram(type.name())) {
            Shell::instance().open(local, QFileInfo(local).absolutePath());
            return;
        }
        command = textCommand().trimmed();
        if (command.isEmpty()) {
            command = Dialogs::instance()
                          .input(QStringLiteral("No program is set to open %1. The command to edit it with "
                                                "(%f stands for the file):")
                                     .arg(QFileInfo(local).fileName()),
                                 QStringLiteral("Editor"))
                          .trimmed();
            if (command.isEmpty())
                return;
            // Stored before the start, so the next text file uses it without a question; the
            // Editor dialog shows it for changing.
            setTextCommand(command);
        }
    }
    // "gedit %f" with /c/my notes.txt gives the program gedit and the single argument "/c/my
    // notes.txt", blank included. An empty result is caught by the test below, before it is
    // dereferenced.
    const std::optional<edit::EditorLaunch> l = edit::editorLaunch(command, local);
    // Started directly, never through a shell: the file's name is one argument.
    if (!l || !QProcess::startDetached(l->program, l->arguments, QFileInfo(local).absolutePath())) {
        m_window.log().line(QStringLiteral(" > The editor could not be started: ") + command);
        Dialogs::instance().message(QStringLiteral("The editor could not be started: %1").arg(command),
                                    Dialogs::Icon::Warning);
    }
}

void EditCommands::editorSettings()
{
    FrmEditor window(&m_window);
    if (window.exec() == QDialog::Accepted)
        window.save();
}

void EditCommands::editedFiles()
{
    // Made on first use and kept, because closing it only hides it. The main window is its parent
    // and deletes it.
    if (!m_list)
        m_list = new FrmEditedFiles(*m_editing, &m_window);
    m_list->fill();
    m_list->show();
    m_list->raise();
}

bool EditCommands::mayCloseTab(const Session& closing)
{
    // Another tab on the same server goes on uploading its saves.
    const edit::EditServer server = serverOf(closing.state());
    // Compares addresses to leave out the closing tab itself, which would otherwise be found as
    // connected to its own server.
    for (int i = 0; i < m_window.tabCount(); ++i) {
        const Session& other = m_window.tab(i)->session();
        if (&other != &closing && other.connected() && serverOf(other.state()) == server)
            return true;
    }
    const int n = m_editing->unsaved(server);
    if (n == 0)
        return true;
    return Dialogs::instance().question(
               QStringLiteral("%1 edited file(s) of this server have changes that were not uploaded. Close the tab "
                              "anyway? The copies are kept and offered again at the next start.")
                   .arg(n),
               Dialogs::Icon::Question)
           == Dialogs::Answer::Yes;
}

// Counts the copies of all servers, whereas mayCloseTab() counts those of one.
bool EditCommands::mayClose()
{
    const int n = m_editing->unsaved();
    if (n == 0)
        return true;
    return Dialogs::instance().question(
               QStringLiteral("%1 edited file(s) have changes that were not uploaded. Quit anyway? The copies are kept "
                              "and offered again at the next start.")
                   .arg(n),
               Dialogs::Icon::Question)
           == Dialogs::Answer::Yes;
}

// ---------------------------------------------------------------------------

FrmEditedFiles::FrmEditedFiles(edit::Editing& editing, QWidget* parent) : QDialog(parent), m_editing(editing)
{
    setObjectName(QStringLiteral("frmEditedFiles"));
    setWindowTitle(QStringLiteral("Edited files"));
    auto* layout = new QVBoxLayout(this);
    EditedList = new QTreeWidget(this);
    EditedList->setObjectName(QStringLiteral("EditedList"));
    EditedList->setHeaderLabels({QStringLiteral("Server"), QStringLiteral("Remote path"), QStringLiteral("State")});
    EditedList->setRootIsDecorated(false);
    EditedList->setTextElideMode(Qt::ElideMiddle);
    EditedList->header()->setStretchLastSection(true);
    layout->addWidget(EditedList);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& caption, void (FrmEditedFiles::*command)()) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, command);
        buttons->addWidget(b);
    };
    button("UploadNow", QStringLiteral("Upload now"), &FrmEditedFiles::uploadNow);
    button("StopEditing", QStringLiteral("Stop editing"), &FrmEditedFiles::stopEditing);
    button("OpenFolder", QStringLiteral("Open folder"), &FrmEditedFiles::openFolder);
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(860, 300);
    // Keeps the rows current while the window is open, and also while it is hidden.
    connect(&m_editing, &edit::Editing::filesChanged, this, &FrmEditedFiles::fill);
}

// Rebuilds every row from Editing's list. The selected copy is remembered by its local path before
// clear() drops the items, so a refresh during work does not move the selection.
void FrmEditedFiles::fill()
{
    const QString current = selectedCopy();
    EditedList->clear();
    for (const edit::EditedFile& f : m_editing.files()) {
        auto* item = new QTreeWidgetItem(EditedList);
        item->setText(0, f.server.text());
        item->setText(1, inet::readable(f.remotePath));
        // Saved since, and not yet seen by the watcher (or not uploadable).
        const bool pending = (f.state == edit::EditedFile::State::Unchanged || f.state == edit::EditedFile::State::Uploaded)
                             && m_editing.hasChanges(f);
        item->setText(2, f.stateText() + (pending ? QStringLiteral("; changes not uploaded") : QString()));
        item->setToolTip(1, f.localPath);
        // The local path is the row's key: selectedCopy() reads it back and the buttons hand it to
        // Editing.
        item->setData(0, Qt::UserRole, f.localPath);
        if (f.localPath == current)
            item->setSelected(true);
    }
    // The state stays in sight: a long path gives way, shortened in its middle.
    EditedList->resizeColumnToContents(0);
    EditedList->resizeColumnToContents(1);
    // Caps the path column at 11/20 of the window: at a width of 860 that is 473 pixels, which
    // leaves room for the state.
    EditedList->setColumnWidth(1, std::min(EditedList->columnWidth(1), width() * 11 / 20));
    // selectedCopy() goes by the current item, and setSelected() alone does not set that. When the
    // earlier copy is gone from the list, the first row takes its place.
    if (!EditedList->selectedItems().isEmpty())
        EditedList->setCurrentItem(EditedList->selectedItems().first());
    else if (EditedList->topLevelItemCount() > 0)
        EditedList->setCurrentItem(EditedList->topLevelItem(0));
}

// Empty when the list has no current row, which the callers treat as nothing to do.
QString FrmEditedFiles::selectedCopy() const
{
    const QTreeWidgetItem* item = EditedList ? EditedList->currentItem() : nullptr;
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void FrmEditedFiles::uploadNow()
{
    const QString copy = selectedCopy();
    if (!copy.isEmpty())
        m_editing.uploadNow(copy);
}

void FrmEditedFiles::stopEditing()
{
    const QString copy = selectedCopy();
    const edit::EditedFile* f = m_editing.find(copy);
    if (!f)
        return;
    // A copy whose upload is running is left alone; the button does nothing until the state
    // changes.
    if (f->state == edit::EditedFile::State::Uploading)
        return;
    if (m_editing.hasChanges(*f)) {
        // The copy holds the user's work: it stays on the disk.
        if (Dialogs::instance().question(QStringLiteral("%1 has changes that were not uploaded. Stop editing it? "
                                                        "The copy stays in %2.")
                                             .arg(f->name(), QFileInfo(copy).absolutePath()),
                                         Dialogs::Icon::Question)
            != Dialogs::Answer::Yes)
            return;
        // From the question on, only the path is used and not `f`, since the list may have changed
        // while the dialog was open.
        m_editing.stop(copy, false);
        return;
    }
    m_editing.stop(copy, true);
}

void FrmEditedFiles::openFolder()
{
    const QString copy = selectedCopy();
    if (!copy.isEmpty())
        Shell::instance().open(QFileInfo(copy).absolutePath());
}

// ---------------------------------------------------------------------------

FrmEditor::FrmEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEditor"));
    setWindowTitle(QStringLiteral("Editor"));
    auto* layout = new QVBoxLayout(this);
    EditorDefault = new QRadioButton(QStringLiteral("The desktop's default program for the file's type"), this);
    EditorDefault->setObjectName(QStringLiteral("EditorDefault"));
    EditorCustom = new QRadioButton(QStringLiteral("This command (%f stands for the file):"), this);
    EditorCustom->setObjectName(QStringLiteral("EditorCustom"));
    EditorCommand = new QLineEdit(this);
    EditorCommand->setObjectName(QStringLiteral("EditorCommand"));
    EditorCommand->setPlaceholderText(QStringLiteral("gedit %f"));
    layout->addWidget(EditorDefault);
    layout->addWidget(EditorCustom);
    layout->addWidget(EditorCommand);
    auto* form = new QFormLayout;
    EditAskMiB = new QSpinBox(this);
    EditAskMiB->setObjectName(QStringLiteral("EditAskMiB"));
    // The lower bound also holds for the stored value: a setting of 0 appears as 1 here and is
    // saved as 1 on OK.
    EditAskMiB->setRange(1, 1024 * 1024);
    EditAskMiB->setSuffix(QStringLiteral(" MiB"));
    form->addRow(QStringLiteral("Ask before downloading a file for editing over"), EditAskMiB);
    layout->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    const QString command = EditCommands::editorCommand();
    // With the desktop's program chosen, the field shows the text command instead, greyed, so that
    // save() can write it back unchanged.
    EditorCommand->setText(command.isEmpty() ? EditCommands::textCommand() : command);
    (command.isEmpty() ? EditorDefault : EditorCustom)->setChecked(true);
    // Set by hand because the toggled signal is connected just below, after the first choice was
    // made.
    EditorCommand->setEnabled(!command.isEmpty());
    connect(EditorCustom, &QRadioButton::toggled, EditorCommand, &QWidget::setEnabled);
    EditAskMiB->setValue(EditCommands::askAboveMiB());
}

// Custom with "gedit %f" stores that text as both commands. The default choice empties the editor
// command and keeps the field's text as the text command. Custom with a blank field stores an
// empty editor command, which means the desktop's program again, and leaves the text command as it
// was.
void FrmEditor::save()
{
    EditCommands::setEditorCommand(EditorCustom->isChecked() ? EditorCommand->text().trimmed() : QString());
    // With the desktop's programs chosen, the command still opens text
    // files the desktop has no program for.
    if (!EditorCommand->text().trimmed().isEmpty())
        EditCommands::setTextCommand(EditorCommand->text().trimmed());
    EditCommands::setAskAboveMiB(EditAskMiB->value());
}
