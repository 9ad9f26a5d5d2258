#pragma once
// The site manager: one set of connection fields, the saved profiles in a
// tree, and Connect, which hands the connect the request its fields make.

#include <QWidget>
#include <functional>

class QButtonGroup;
#include "app/connectrequest.h"
#include "connection/address.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpacerItem;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class FrmConnect : public QWidget {
    Q_OBJECT
public:
    // The loaded window, loading it (hidden) when it is not.
    static FrmConnect& load();
    // The loaded window, or nullptr.
    static FrmConnect* loaded();
    // Unloads the window: it is hidden and its state discarded. It is
    // deleted once no box is open and no request waits, so a command still
    // running with it is not cut short.
    static void unload();

    // What Connect (Command3) runs with the request the fields make: the
    // main window's connect. The site manager knows no main window.
    // It tells `underWay` once the connect has begun and at its end: the
    // window closes 2000 ms after that.
    using ConnectCommand = std::function<ConnectOutcome(const ConnectRequest&, const std::function<void()>& underWay)>;
    static void setConnectCommand(ConnectCommand command);
    // The connect request the fields make.
    ConnectRequest request() const;

    // The e-mail-shaped placeholder password of anonymous log-ins.
    static QString placeholderPassword();

    // The item data role holding a tree node's key ("r" for the root).
    static constexpr int KeyRole = Qt::UserRole;

    // The mode chosen in the Encryption box. Setting it with `adjustPort`
    // moves the port box between 21 and 990 as a user's choice does.
    address::Encryption encryption() const;
    void setEncryption(address::Encryption mode, bool adjustPort = true);

    // SFTP chosen in the protocol group. Setting it with `adjustPort` moves
    // the port box between 21 (or 990) and 22 as a user's choice does.
    bool sftp() const;
    void setSftp(bool on, bool adjustPort = true);

    // Rebuilds the profile tree from the profile folder's files.
    void LoadProfileTree();

    // Whether the loaded profile has a saved password that could not be
    // read (the keyring unavailable, the master password not given): the
    // connect then asks for it. Any change to the server, user, password or
    // port boxes ends it.
    bool passwordUnread() const { return m_passwordUnread; }

    QTreeWidget* TView1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtSiteName = nullptr;
    QFrame* Picture2 = nullptr;
    QRadioButton* Option6 = nullptr;  // FTP
    QRadioButton* Option5 = nullptr;  // HTTP
    QRadioButton* Option7 = nullptr;  // GOPHER, never visible
    QRadioButton* optSftp = nullptr;  // SFTP
    QLabel* Label2 = nullptr;
    QLineEdit* txtServer = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* txtUser = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* txtPass = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* txtPort = nullptr;
    QLabel* lblEncryption = nullptr;
    QComboBox* cboEncryption = nullptr;  // the four modes of FTP over TLS
    QLabel* lblKeyFile = nullptr;
    QLineEdit* txtKeyFile = nullptr;     // SFTP's key file; empty: the agent, then the default keys
    QPushButton* cmdKeyFile = nullptr;   // browse for it
    QCheckBox* chkSavePassphrase = nullptr;  // keep the key file's passphrase with the saved passwords
    QLabel* lblLocalDir = nullptr;
    QLineEdit* txtLocalDir = nullptr;    // opened after the connect, both protocols
    QLabel* lblRemoteDir = nullptr;
    QLineEdit* txtRemoteDir = nullptr;
    QLabel* lblTimeOffset = nullptr;
    QSpinBox* txtTimeOffset = nullptr;  // minutes the server's LIST times are ahead of UTC
    QLabel* Label6 = nullptr;
    QFrame* Picture1 = nullptr;
    QRadioButton* Option3 = nullptr;  // Passive tr.
    QRadioButton* Option4 = nullptr;  // Active tr.
    QRadioButton* Option1 = nullptr;  // Binary
    QRadioButton* Option2 = nullptr;  // ASCII
    QCheckBox* Check1 = nullptr;      // Annonymous
    QCheckBox* Check2 = nullptr;      // Save password
    QPushButton* Command2 = nullptr;  // New
    QPushButton* Command1 = nullptr;  // Save
    QPushButton* Command5 = nullptr;  // Delete
    QPushButton* Command3 = nullptr;  // Connect
    QPushButton* Command4 = nullptr;  // Cancel
    QListWidget* File1 = nullptr;     // hidden: the profile files
    QTimer* Timer1 = nullptr;         // closes the window 2000 ms after a connect

public slots:
    void Command3_Click();  // Connect
    void Timer1_Timer();
    void Command1_Click();  // Save
    void Command2_Click();  // New
    void Command4_Click();  // Cancel
    void Command5_Click();  // Delete

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrmConnect(QWidget* parent = nullptr);
    ~FrmConnect() override;
    void buildControls();
    void fillAnonymousFields();
    void buildLayout();
    void TView1_NodeClick(QTreeWidgetItem* node);
    void TView1_KeyUp(int key);
    void Check1_Click();
    void cboEncryption_Click();
    void Option5_Click();  // HTTP chosen
    void Option6_Click();  // FTP chosen
    void optSftp_Click(bool on);
    void cmdKeyFile_Click();
    void showProtocolChoices();
    void deleteSelectedProfile();
    void placeLabel2(int leftTwips);

    // The profile folder and the passwords' key file, fixed at load
    // (userfolders.h).
    QString m_folder;
    QString m_keyFile;
    QSpacerItem* m_label2Gap = nullptr;   // sets Label2's place before the server box
    bool m_adjustPort = true;             // the Encryption box moves the port box
    bool m_sftpPort = true;               // the SFTP choice moves the port box
    bool m_passwordUnread = false;        // see passwordUnread()
};
