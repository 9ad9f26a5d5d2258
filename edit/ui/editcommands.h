#pragma once
// The window's side of editing a server's file: "View" and "Edit" in the
// Server menu (the remote list's context menu), Tools > "Editor…" and
// Tools > "Edited files", the questions they ask, and the editor started for
// a copy. The copies, their watch and their uploads are edit/editing.h's;
// its requests go through the session connected to the file's server, mended
// as every request of the window is.

#include <QDialog>
#include <QObject>
#include <QString>
#include <memory>

class Session;
class frmmain;
class QMenu;
class QTreeWidget;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace edit {
class Editing;
class EditConnections;
}

class FrmEditedFiles;

class EditCommands : public QObject {
public:
    // Adds its items to the Server and Tools menus of `window`.
    EditCommands(frmmain& window, QMenu* server, QMenu* tools);
    ~EditCommands() override;

    edit::Editing& editing() { return *m_editing; }

    // "View": a read-only copy opened in the desktop's program for its type.
    void view();
    // "Edit": a copy opened in the chosen editor, uploaded on every save.
    void edit();
    // Tools > "Editor…".
    void editorSettings();
    // Tools > "Edited files".
    void editedFiles();
    FrmEditedFiles* editedFilesWindow() const { return m_list; }

    // Reads the kept list again (the profile folder may have changed) and
    // offers the copies with changes not uploaded: the Edited files window.
    void reload();
    // Before the program ends: true when no copy has changes not uploaded,
    // or the user wants to quit all the same.
    bool mayClose();
    // Before a tab closes: the same for the files of its server, unless
    // another tab is connected to that server.
    bool mayCloseTab(const Session& closing);

    // The editor command ("" for the desktop's default program) and the size
    // over which a file is asked about before it is downloaded for editing.
    static QString editorCommand();
    static void setEditorCommand(const QString& command);
    static int askAboveMiB();
    static void setAskAboveMiB(int mib);

private:
    void open(bool forEdit);
    void launch(const QString& local);

    frmmain& m_window;
    std::unique_ptr<edit::EditConnections> m_connections;
    std::unique_ptr<edit::Editing> m_editing;
    FrmEditedFiles* m_list = nullptr;
};

// Tools > "Edited files": every file being edited, its server, remote path
// and state, with Upload now, Stop editing and Open folder.
class FrmEditedFiles : public QDialog {
public:
    FrmEditedFiles(edit::Editing& editing, QWidget* parent);
    QTreeWidget* EditedList = nullptr;
    void fill();
    void uploadNow();
    void stopEditing();
    void openFolder();

private:
    QString selectedCopy() const;
    edit::Editing& m_editing;
};

// Tools > "Editor…".
class FrmEditor : public QDialog {
public:
    explicit FrmEditor(QWidget* parent);
    QRadioButton* EditorDefault = nullptr;
    QRadioButton* EditorCustom = nullptr;
    QLineEdit* EditorCommand = nullptr;
    QSpinBox* EditAskMiB = nullptr;
    void save();
};
