#pragma once
// The window that changes permissions: a box for each of read, write and
// execute of owner, group and others, and the octal value, each following
// the other. A bit that differs between the chosen files shows undecided
// (partly checked) and stays as each file has it unless it is decided.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/permissionsquestion.h"

class PermissionsDialog : public QDialog {
public:
    PermissionsDialog(const PermissionsView& view, QWidget* parent = nullptr);
    // What the window shows now; nullopt while the octal value is not one.
    std::optional<PermissionsAnswer> answer() const;

    QLabel* lblHeading = nullptr;
    QPlainTextEdit* txtNames = nullptr;
    // [0] owner, [1] group, [2] others; in each, read, write, execute.
    QCheckBox* boxes[3][3] = {};
    QLineEdit* txtOctal = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void boxesChanged();
    void octalEdited(const QString& text);
    int boxBits(Qt::CheckState state) const;

    int m_special = 0;       // set-id and sticky bits as shown
    int m_specialKeep = 0;   // those still left as each file has them
    bool m_updating = false;
    bool m_chosen = true;    // false until a mode the server never gave is chosen
};

// The real window, modal over the owner window of the boxes (Dialogs::owner()).
class PermissionsWindow : public PermissionsQuestion {
public:
    std::optional<PermissionsAnswer> ask(const PermissionsView& view) override;
};
