#pragma once
// Tools > "Passwords…": where saved passwords are kept (the desktop
// keyring, the program's own store behind a master password, or nowhere),
// moving every saved password when the choice changes, and changing the
// master password.

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

class FrmPasswords : public QDialog {
    Q_OBJECT
public:
    // Shows the one window, over `owner`, making it when it is not open.
    static FrmPasswords& open(QWidget* owner);

    QRadioButton* optKeyring = nullptr;
    QRadioButton* optMaster = nullptr;
    QRadioButton* optNone = nullptr;
    QLabel* lblNote = nullptr;
    QPushButton* cmdMaster = nullptr;  // change the master password
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;

public slots:
    void cmdOk_Click();
    void cmdMaster_Click();

private:
    explicit FrmPasswords(QWidget* owner);
    void showChoice();
};
