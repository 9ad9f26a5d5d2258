#include "sites/ui/frmconnect.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QFileDialog>
#include <QGridLayout>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

#include "app/ui/form1.h"
#include "app/ui/imagelists.h"
#include "connection/wininet.h"
#include "platform/dialogs.h"
#include "platform/settings.h"
#include "sites/keyringstore.h"
#include "platform/userfolders.h"
#include "sites/passwordvault.h"
#include "sites/profiles.h"
#include "sites/sitepasswords.h"

namespace {

// A QPointer turns null by itself if the window is destroyed some other way, and load() then makes
// a new one instead of returning a dead pointer.
QPointer<FrmConnect> g_loaded;

// An unloaded window is deleted once nothing can be running inside it: not
// while a box or a menu is open (its event loop runs inside a command,
// perhaps this window's own, which goes on with the window when the box
// closes), nor while a request waits on the network (the wait lets events
// through), nor while the keyring is asked (the same). Until then it is
// hidden and no longer the loaded one.
void retire(const QPointer<FrmConnect>& form)
{
    if (!form)
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || inet::busyMs() >= 0 ||
        passwords::keyringBusy()) {
        QTimer::singleShot(50, qApp, [form] { retire(form); });
        return;
    }
    form->deleteLater();
}
// What Connect runs (the main window's connect); none: nothing.
FrmConnect::ConnectCommand g_connectCommand;

// 15 twips are one logical pixel.
constexpr int tw(int twips) { return (twips + 7) / 15; }

const QColor kLightGrey(0xE0, 0xE0, 0xE0);
const QColor kLightBlue(0xC0, 0xC0, 0xFF);  // &H00FFC0C0& is blue-green-red
// Stored in the root node under KeyRole. Profile nodes carry no such data and read as an empty
// string, so a profile can have any caption without being taken for the root.
const QString kRootKey = QStringLiteral("r");
// Written into the user box and also compared with it after a profile load to set the Check1 tick.
// Saved profiles hold this exact text, so with another spelling they would load unticked.
const QString kAnonymous = QStringLiteral("annonymous");

// Label2 stands at one of two places in front of the server box.
constexpr int kLabel2Ftp = 2160;
constexpr int kLabel2Http = 2240;
constexpr int kLabel2Width = 615;
// Left edge of the column of boxes in twips. The label column's width and Label2's gap are both
// worked out from it, so they move together.
constexpr int kBoxLeft = 3000;

// An option button or check box drawn as a push button that stays pressed
// while it is chosen or ticked; the whole face takes the click.
template <class Base>
class PushLook : public Base {
public:
    using Base::Base;

    // Asks the style for the size of a push button around the text. The base class would reckon
    // with a round or square indicator that is not drawn here.
    QSize sizeHint() const override
    {
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.text = this->text();
        const QSize text = this->fontMetrics().size(Qt::TextShowMnemonic, this->text());
        return this->style()->sizeFromContents(QStyle::CT_PushButton, &opt, text, this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Replaces the base class's painting completely. Sunken covers both the lasting chosen state
    // and the moment the mouse holds the button down, while State_On is set for the chosen state
    // alone.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.text = this->text();
        opt.state |= (this->isChecked() || this->isDown()) ? QStyle::State_Sunken : QStyle::State_Raised;
        if (this->isChecked())
            opt.state |= QStyle::State_On;
        painter.drawControl(QStyle::CE_PushButton, opt);
    }
    // The base classes accept clicks on the indicator and its text alone, which would leave dead
    // edges on the wider push-button face.
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};

// The port box takes a port number, 1 to 65535, or nothing (the protocol's
// own port); letters and larger numbers are never typed in.
class PortValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        const QString& t = input;
        if (t.isEmpty())
            return Acceptable;
        if (t.size() > 5 || std::any_of(t.begin(), t.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return Invalid;
        const int n = t.toInt();
        if (n > 65535)
            return Invalid;
        return n == 0 ? Intermediate : Acceptable;
    }
};

// Returns the same pointer with its own type, so that a widget can be made, named and assigned in
// one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QFont buttonFont(const char* family)
{
    QFont f{QLatin1String(family)};
    f.setPointSizeF(8.25);
    f.setBold(true);
    return f;
}

}  // namespace

FrmConnect& FrmConnect::load()
{
    // A window of the main window (the owner of every box): the window
    // manager keeps it above the main window while it is open, also after
    // one of its boxes has closed.
    if (!g_loaded)
        g_loaded = new FrmConnect(Dialogs::owner());
    return *g_loaded;
}

FrmConnect* FrmConnect::loaded() { return g_loaded.data(); }

void FrmConnect::unload()
{
    if (FrmConnect* form = g_loaded.data()) {
        // Cleared before anything else, so that a load() from now on makes a fresh window, and the
        // `g_loaded == this` tests in Timer1_Timer() and closeEvent() fail for the one being
        // retired.
        g_loaded = nullptr;
        // Its timer would unload the window loaded next.
        form->Timer1->stop();
        form->hide();
        retire(form);
    }
}

QString FrmConnect::placeholderPassword() { return settings::anonymousPassword(); }

FrmConnect::FrmConnect(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmConnect"));
    setWindowTitle(QStringLiteral("FTP Site Manager"));
    // A fixed tool window: no minimise or maximise, not in the taskbar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kLightGrey);
    pal.setColor(QPalette::Button, kLightGrey);
    setPalette(pal);
    setAutoFillBackground(true);

    buildControls();
    buildLayout();
    showProtocolChoices();

    m_folder = userfolders::profileFolder();
    m_keyFile = userfolders::keyFile();
    LoadProfileTree();
}

FrmConnect::~FrmConnect() = default;

void FrmConnect::buildControls()
{
    TView1 = named(new QTreeWidget(this), "TView1");
    TView1->setHeaderHidden(true);
    TView1->setIconSize(QSize(16, 16));
    TView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long names scroll sideways rather than being cut short.
    TView1->header()->setStretchLastSection(false);
    TView1->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    TView1->installEventFilter(this);
    connect(TView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node, int) { TView1_NodeClick(node); });

    Label1 = named(new QLabel(QStringLiteral("Name:"), this), "Label1");
    Label2 = named(new QLabel(QStringLiteral("FTP://"), this), "Label2");
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3 = named(new QLabel(QStringLiteral("User ID:"), this), "Label3");
    Label4 = named(new QLabel(QStringLiteral("Password:"), this), "Label4");
    Label5 = named(new QLabel(QStringLiteral("Port:"), this), "Label5");
    Label6 = named(new QLabel(QStringLiteral("Tr."), this), "Label6");
    for (QLabel* l : {Label1, Label3, Label4, Label5, Label6})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    txtSiteName = named(new QLineEdit(this), "txtSiteName");
    txtServer = named(new QLineEdit(this), "txtServer");
    txtUser = named(new QLineEdit(kAnonymous, this), "txtUser");
    txtPass = named(new QLineEdit(placeholderPassword(), this), "txtPass");
    txtPass->setEchoMode(QLineEdit::Password);
    txtPort = named(new QLineEdit(QStringLiteral("21"), this), "txtPort");
    txtPort->setValidator(new PortValidator(txtPort));
    txtPort->setToolTip(QStringLiteral("1 to 65535; empty: the protocol's own port"));
    lblEncryption = named(new QLabel(QStringLiteral("Encryption"), this), "lblEncryption");
    lblEncryption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cboEncryption = named(new QComboBox(this), "cboEncryption");
    using address::Encryption;
    cboEncryption->addItem(QStringLiteral("Use explicit FTP over TLS if available"),
                           int(Encryption::ExplicitIfAvailable));
    cboEncryption->addItem(QStringLiteral("Require explicit FTP over TLS"), int(Encryption::ExplicitRequired));
    cboEncryption->addItem(QStringLiteral("Require implicit FTP over TLS"), int(Encryption::Implicit));
    cboEncryption->addItem(QStringLiteral("Only use plain FTP (insecure)"), int(Encryption::PlainOnly));
    // Wide enough to show the whole choice: the window grows where it must.
    cboEncryption->setMinimumWidth(std::max(tw(2535), cboEncryption->sizeHint().width()));
    connect(cboEncryption, &QComboBox::currentIndexChanged, this, &FrmConnect::cboEncryption_Click);
    for (QLineEdit* box : {txtServer, txtUser, txtPass, txtPort})
        connect(box, &QLineEdit::textChanged, this, [this] { m_passwordUnread = false; });
    for (QLineEdit* box : {txtSiteName, txtServer, txtUser, txtPass, txtPort}) {
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette p = box->palette();
        p.setColor(QPalette::Base, kLightBlue);
        box->setPalette(p);
        box->setMinimumWidth(tw(2535));
        box->setMinimumHeight(tw(285));
    }

    // Protocol: FTP, HTTP and the never shown GOPHER.
    Picture2 = named(new QFrame(this), "Picture2");
    Picture2->setFrameShape(QFrame::NoFrame);
    Option6 = named(new QRadioButton(QStringLiteral("FTP"), Picture2), "Option6");
    Option5 = named(new QRadioButton(QStringLiteral("HTTP"), Picture2), "Option5");
    Option7 = named(new QRadioButton(QStringLiteral("GOPHER"), Picture2), "Option7");
    Option6->setChecked(true);
    Option7->setEnabled(false);
    Option7->setVisible(false);
    connect(Option5, &QRadioButton::toggled, this, [this](bool on) { if (on) Option5_Click(); });
    connect(Option6, &QRadioButton::toggled, this, [this](bool on) { if (on) Option6_Click(); });
    optSftp = named(new QRadioButton(QStringLiteral("SFTP"), Picture2), "optSftp");
    connect(optSftp, &QRadioButton::toggled, this, &FrmConnect::optSftp_Click);

    // SFTP's key file, and the folders opened after a connect.
    lblKeyFile = named(new QLabel(QStringLiteral("Key file"), this), "lblKeyFile");
    txtKeyFile = named(new QLineEdit(this), "txtKeyFile");
    txtKeyFile->setPlaceholderText(QStringLiteral("(the agent, then ~/.ssh/id_*)"));
    cmdKeyFile = named(new QPushButton(QStringLiteral("..."), this), "cmdKeyFile");
    cmdKeyFile->setToolTip(QStringLiteral("Browse for the key file"));
    connect(cmdKeyFile, &QPushButton::clicked, this, &FrmConnect::cmdKeyFile_Click);
    chkSavePassphrase = named(new QCheckBox(QStringLiteral("Save passphrase"), this), "chkSavePassphrase");
    chkSavePassphrase->setToolTip(QStringLiteral("Keep the key file's passphrase where saved passwords are kept"));
    lblLocalDir = named(new QLabel(QStringLiteral("Local folder"), this), "lblLocalDir");
    txtLocalDir = named(new QLineEdit(this), "txtLocalDir");
    lblRemoteDir = named(new QLabel(QStringLiteral("Remote folder"), this), "lblRemoteDir");
    txtRemoteDir = named(new QLineEdit(this), "txtRemoteDir");
    // For comparing folders: LIST times in the server's clock.
    lblTimeOffset = named(new QLabel(QStringLiteral("Time offset"), this), "lblTimeOffset");
    txtTimeOffset = named(new QSpinBox(this), "txtTimeOffset");
    txtTimeOffset->setRange(-1440, 1440);
    txtTimeOffset->setSuffix(QStringLiteral(" min"));
    txtTimeOffset->setToolTip(QStringLiteral("How far the server's listed times are ahead of UTC"));
    for (QLabel* l : {lblKeyFile, lblLocalDir, lblRemoteDir, lblTimeOffset})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Data connection.
    Picture1 = named(new QFrame(this), "Picture1");
    Picture1->setFrameShape(QFrame::StyledPanel);
    Picture1->setFrameShadow(QFrame::Sunken);
    Option3 = named(new QRadioButton(QStringLiteral("Passive tr."), Picture1), "Option3");
    Option4 = named(new QRadioButton(QStringLiteral("Active tr."), Picture1), "Option4");
    Option3->setChecked(true);

    // Transfer type, drawn as push buttons; a group of its own.
    auto* typeBox = new QWidget(this);
    typeBox->setObjectName(QStringLiteral("typeBox"));
    Option1 = named(new PushLook<QRadioButton>(QStringLiteral("Binary"), typeBox), "Option1");
    Option2 = named(new PushLook<QRadioButton>(QStringLiteral("ASCII"), typeBox), "Option2");
    Option1->setChecked(true);
    Option1->setMinimumSize(tw(1215), tw(375));
    Option2->setMinimumSize(tw(1335), tw(375));
    connect(Option1, &QRadioButton::clicked, this, [this] { Command5->setEnabled(false); });
    connect(Option2, &QRadioButton::clicked, this, [this] { Command5->setEnabled(false); });

    Check1 = named(new PushLook<QCheckBox>(QStringLiteral("Annonymous"), this), "Check1");
    Check2 = named(new PushLook<QCheckBox>(QStringLiteral("Save password"), this), "Check2");
    Check1->setChecked(true);
    Check1->setMinimumSize(tw(1215), tw(375));
    Check2->setMinimumSize(tw(1335), tw(375));
    // clicked, not toggled: a profile load sets the ticks without these reactions.
    connect(Check1, &QCheckBox::clicked, this, [this] { Check1_Click(); });
    connect(Check2, &QCheckBox::clicked, this, [this] { Command5->setEnabled(false); });

    Command2 = named(new QPushButton(QStringLiteral("New"), this), "Command2");
    Command1 = named(new QPushButton(QStringLiteral("Save"), this), "Command1");
    Command5 = named(new QPushButton(QStringLiteral("Delete"), this), "Command5");
    Command3 = named(new QPushButton(QStringLiteral("Connect"), this), "Command3");
    Command4 = named(new QPushButton(QStringLiteral("Cancel"), this), "Command4");
    for (QPushButton* b : {Command2, Command1, Command3, Command4})
        b->setFont(buttonFont("Verdana"));
    Command5->setFont(buttonFont("MS Sans Serif"));
    Command5->setEnabled(false);
    Command2->setMinimumSize(tw(855), tw(375));
    Command1->setMinimumSize(tw(855), tw(375));
    Command5->setMinimumSize(tw(855), tw(375));
    Command3->setMinimumSize(tw(975), tw(375));
    Command4->setMinimumSize(tw(855), tw(375));
    connect(Command1, &QPushButton::clicked, this, &FrmConnect::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmConnect::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &FrmConnect::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &FrmConnect::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &FrmConnect::Command5_Click);

    File1 = named(new QListWidget(this), "File1");
    File1->setVisible(false);

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &FrmConnect::Timer1_Timer);
}

void FrmConnect::buildLayout()
{
    // The tree on the left; on the right the labelled boxes, the option
    // frames and the pairs of push-button options; the buttons below.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(tw(45), tw(45), tw(105), tw(120));
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    TView1->setMinimumSize(tw(2140), tw(3180));
    TView1->setMaximumWidth(tw(2140));
    top->addWidget(TView1, 0, Qt::AlignTop);

    auto* fields = new QGridLayout;
    fields->setContentsMargins(0, tw(120) - tw(45), 0, 0);
    fields->setHorizontalSpacing(tw(105));
    fields->setVerticalSpacing(3);
    fields->setColumnMinimumWidth(0, kBoxLeft / 15 - tw(2140) - tw(45) - tw(105));

    fields->addWidget(Label1, 0, 0);
    fields->addWidget(txtSiteName, 0, 1);

    auto* protocol = new QHBoxLayout(Picture2);
    protocol->setContentsMargins(0, 0, 0, 0);
    protocol->setSpacing(tw(105));
    Option6->setMinimumWidth(tw(615));
    Option5->setMinimumWidth(tw(855));
    protocol->addWidget(Option6);
    protocol->addWidget(optSftp);
    protocol->addWidget(Option5);
    protocol->addWidget(Option7);
    protocol->addStretch();
    fields->addWidget(Picture2, 1, 1);

    // Label2 keeps a fixed width and moves: its gap to the server box sets
    // its left edge (2160 twips for FTP, 2240 for HTTP).
    auto* label2Row = new QHBoxLayout;
    label2Row->setContentsMargins(0, 0, 0, 0);
    label2Row->setSpacing(0);
    Label2->setFixedWidth(std::max(tw(kLabel2Width), Label2->fontMetrics().horizontalAdvance(QStringLiteral("HTTP://")) + 2));
    m_label2Gap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    label2Row->addStretch();
    label2Row->addWidget(Label2);
    label2Row->addSpacerItem(m_label2Gap);
    fields->addLayout(label2Row, 2, 0);
    fields->addWidget(txtServer, 2, 1);
    placeLabel2(kLabel2Ftp);

    fields->addWidget(Label3, 3, 0);
    fields->addWidget(txtUser, 3, 1);
    fields->addWidget(Label4, 4, 0);
    fields->addWidget(txtPass, 4, 1);
    fields->addWidget(Label5, 5, 0);
    fields->addWidget(txtPort, 5, 1);
    fields->addWidget(lblEncryption, 6, 0);
    fields->addWidget(cboEncryption, 6, 1);

    auto* dataConnection = new QVBoxLayout(Picture1);
    dataConnection->setContentsMargins(tw(120), 2, 2, 2);
    dataConnection->setSpacing(2);
    dataConnection->addWidget(Option3);
    dataConnection->addWidget(Option4);
    Picture1->setMinimumHeight(tw(615));
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(txtKeyFile, 1);
    keyRow->addWidget(cmdKeyFile);
    keyRow->addWidget(chkSavePassphrase);
    cmdKeyFile->setFixedWidth(std::max(tw(375), cmdKeyFile->fontMetrics().horizontalAdvance(cmdKeyFile->text()) + 16));
    fields->addWidget(lblKeyFile, 7, 0);
    fields->addLayout(keyRow, 7, 1);
    fields->addWidget(lblLocalDir, 8, 0);
    fields->addWidget(txtLocalDir, 8, 1);
    fields->addWidget(lblRemoteDir, 9, 0);
    fields->addWidget(txtRemoteDir, 9, 1);
    fields->addWidget(lblTimeOffset, 10, 0);
    fields->addWidget(txtTimeOffset, 10, 1, Qt::AlignLeft);
    fields->addWidget(Label6, 11, 0, Qt::AlignRight | Qt::AlignTop);
    fields->addWidget(Picture1, 11, 1);

    // Binary/ASCII and the two check boxes: pairs of push-button options
    // from 2520 twips, a little short of the boxes' right edge.
    auto pairRow = [](QWidget* a, QWidget* b) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, tw(5535 - 5295), 0);
        row->setSpacing(tw(225));
        row->addStretch();
        row->addWidget(a);
        row->addWidget(b);
        return row;
    };
    // Each pair has a row of its own below the data-connection frame, so
    // neither covers the frame's options nor the "Tr." label.
    QWidget* typeBox = Option1->parentWidget();
    typeBox->setLayout(pairRow(Option1, Option2));
    fields->addWidget(typeBox, 12, 0, 1, 2);
    fields->addLayout(pairRow(Check1, Check2), 13, 0, 1, 2);
    fields->setRowStretch(14, 1);

    top->addSpacing(tw(105));
    top->addLayout(fields, 1);
    outer->addLayout(top);
    outer->addSpacing(tw(105));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(tw(120) - tw(45), 0, 0, 0);
    buttons->setSpacing(tw(225));
    for (QPushButton* b : {Command2, Command1, Command5, Command3, Command4})
        buttons->addWidget(b);
    buttons->addStretch();
    outer->addLayout(buttons);
    outer->addStretch();

    // The described size, or more where this desktop's fonts need it.
    const QSize described(tw(5640), tw(4560) - 26);
    setFixedSize(described.expandedTo(outer->totalMinimumSize()));
    centerOnScreen(this);
}

void FrmConnect::placeLabel2(int leftTwips)
{
    // The gap between Label2's right edge and the server box, less the grid spacing.
    const int gap = tw(kBoxLeft - leftTwips - kLabel2Width) - tw(105);
    // For FTP 3000 - 2160 - 615 = 225 twips are 15 pixels, less 7 of grid spacing gives 8; for
    // HTTP 145 twips are 10 pixels and give 3. A negative gap is held at 0. The layout does not
    // notice a changed spacer by itself, hence the invalidate() below.
    m_label2Gap->changeSize(std::max(0, gap), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    if (layout())
        layout()->invalidate();
}

void FrmConnect::LoadProfileTree()
{
    File1->clear();
    File1->addItems(profiles::list(m_folder));

    // Deletes all nodes and with them the selection. A node pointer taken before this call must
    // not be used after it.
    TView1->clear();
    auto* root = new QTreeWidgetItem(TView1, {QStringLiteral("Profile(s)")});
    root->setData(0, KeyRole, kRootKey);
    root->setIcon(0, images::profileRoot());
    for (int i = 0; i < File1->count(); ++i) {
        // The caption is the full file name with its extension, because load and delete pass it on
        // to the profiles functions as it is.
        auto* node = new QTreeWidgetItem(root, {File1->item(i)->text()});
        node->setIcon(0, images::profile());
    }
    root->setExpanded(true);
}

void FrmConnect::TView1_NodeClick(QTreeWidgetItem* node)
{
    if (!node)
        return;
    if (node->data(0, KeyRole).toString() == kRootKey) {
        Command5->setEnabled(false);
        return;
    }
    SitePasswords& saved = SitePasswords::instance();
    const PasswordVault vault(m_keyFile);
    // The passwords earlier versions kept in the profile files move to the
    // chosen store when one is first needed; what cannot move yet stays
    // and still loads (and moves when another store is chosen).
    static QSet<QString> tried;  // once per run and folder: a failure is said once
    if (profiles::holdsOldPassword(m_folder, node->text(0)) && !tried.contains(m_folder)) {
        tried.insert(m_folder);
        const QStringList stayed = saved.moveOldPasswords(m_folder, vault);
        if (!stayed.isEmpty())
            Dialogs::instance().message(
                QStringLiteral("These saved passwords stay in their profile files for now:\n%1").arg(stayed.join('\n')),
                Dialogs::Icon::Warning);
    }
    QString problem;
    const profiles::Profile p = profiles::load(m_folder, node->text(0), vault, &problem);
    const SitePasswords::Read password = saved.passwordOf(p);
    if (problem.isEmpty())
        problem = password.problem;
    txtSiteName->setText(p.name);
    txtServer->setText(p.server);
    txtUser->setText(p.user);
    txtPass->setText(password.password.value_or(QString()));
    txtPort->setText(p.port);
    setEncryption(p.encryption, false);
    setSftp(p.sftp, false);
    txtKeyFile->setText(p.keyFile);
    chkSavePassphrase->setChecked(p.savePassphrase);
    txtLocalDir->setText(p.localDir);
    txtRemoteDir->setText(p.remoteDir);
    txtTimeOffset->setValue(p.timeOffset);
    // Derived from the loaded values, without the boxes' click reactions.
    Check1->setChecked(txtUser->text() == kAnonymous);
    // A saved password that could not be read is still saved.
    Check2->setChecked(!txtPass->text().isEmpty() || password.unread());
    m_passwordUnread = password.unread();
    Command5->setEnabled(true);
    if (!problem.isEmpty())
        Dialogs::instance().message(problem, Dialogs::Icon::Warning);
}

void FrmConnect::TView1_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        deleteSelectedProfile();
}

bool FrmConnect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TView1 && event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Holding a key down sends repeated release events; without this test a held Delete key
        // could ask its question more than once.
        if (!key->isAutoRepeat())
            TView1_KeyUp(key->key());
    }
    // The event is passed on in any case, so the tree still handles its keys itself.
    return QWidget::eventFilter(watched, event);
}

void FrmConnect::Command1_Click()
{
    if (txtServer->text().isEmpty() || txtSiteName->text().isEmpty()) {
        Dialogs::instance().message(QStringLiteral("Fill something in the first two text boxes!"),
                                    Dialogs::Icon::Warning);
        return;
    }
    profiles::Profile p{txtSiteName->text(), txtServer->text(), txtUser->text(), txtPass->text(),
                        txtPort->text(), encryption()};
    p.sftp = sftp();
    p.keyFile = txtKeyFile->text().trimmed();
    p.savePassphrase = chkSavePassphrase->isChecked();
    p.localDir = txtLocalDir->text().trimmed();
    p.remoteDir = txtRemoteDir->text().trimmed();
    p.timeOffset = txtTimeOffset->value();
    QString problem;
    const PasswordVault vault(m_keyFile);
    const profiles::Outcome out =
        SitePasswords::instance().save(m_folder, p, Check2->isChecked(), m_passwordUnread, &problem, &vault);
    LoadProfileTree();
    Command5->setEnabled(false);

    QString failure;
    switch (out.kind) {
    case profiles::Outcome::Done:
        if (!problem.isEmpty())
            Dialogs::instance().message(problem, Dialogs::Icon::Warning);
        Dialogs::instance().message(QStringLiteral("Profil Saved"), Dialogs::Icon::Information);
        return;
    case profiles::Outcome::RefusedName:
        failure = QStringLiteral("The profile name \"%1\" cannot be used: %2. Nothing was saved.")
                      .arg(p.name, out.reason);
        break;
    case profiles::Outcome::NotProtected:
        failure = QStringLiteral("The profile was not saved: the password could not be protected, because %1.")
                      .arg(out.reason);
        break;
    default:
        failure = QStringLiteral("The profile file %1 could not be written: %2")
                      .arg(QDir::toNativeSeparators(out.file), out.reason);
        break;
    }
    Dialogs::instance().message(failure, Dialogs::Icon::Warning);
}

// The user and password boxes follow the Annonymous box: its log-in when
// ticked, empty when not.
void FrmConnect::fillAnonymousFields()
{
    if (Check1->isChecked()) {
        txtUser->setText(kAnonymous);
        txtPass->setText(placeholderPassword());
    } else {
        txtUser->clear();
        txtPass->clear();
    }
}

void FrmConnect::Command2_Click()
{
    txtSiteName->clear();
    txtServer->clear();
    fillAnonymousFields();
    setEncryption(address::Encryption::ExplicitIfAvailable, false);
    setSftp(false, false);
    txtKeyFile->clear();
    chkSavePassphrase->setChecked(false);
    txtLocalDir->clear();
    txtRemoteDir->clear();
    txtTimeOffset->setValue(0);
    txtPort->setText(QStringLiteral("21"));
    Command5->setEnabled(false);
}

void FrmConnect::Command3_Click()
{
    // An empty port box shows the protocol's own port, the one connected to.
    if (txtPort->text().trimmed().isEmpty())
        txtPort->setText(QString::number(sftp() ? address::kSftpPort : address::defaultPort(encryption())));
    if (txtSiteName->text().isEmpty())
        txtSiteName->setText(settings::applicationTitle());
    if (!g_connectCommand)
        return;
    // The timer is started only while this window is still the loaded one:
    // an unloaded window's timer would unload the next one to be loaded.
    QPointer<FrmConnect> guard(this);
    g_connectCommand(request(), [guard] {
        if (guard && loaded() == guard.data())
            guard->Timer1->start();
    });
}

ConnectRequest FrmConnect::request() const
{
    ConnectRequest r;
    r.server = txtServer->text();
    r.port = txtPort->text();
    r.user = txtUser->text();
    r.password = txtPass->text();
    r.askPassword = passwordUnread() && txtPass->text().isEmpty();
    r.savePassphrase = chkSavePassphrase->isChecked();
    r.sftp = sftp();
    r.encryption = encryption();
    r.passive = Option3->isChecked();
    r.ascii = !Option1->isChecked();
    r.keyFile = txtKeyFile->text();
    r.localDir = txtLocalDir->text();
    r.remoteDir = txtRemoteDir->text();
    r.timeOffsetMinutes = txtTimeOffset->value();
    r.siteName = txtSiteName->text();
    return r;
}

void FrmConnect::setConnectCommand(ConnectCommand command)
{
    g_connectCommand = std::move(command);
}

// Text not saved is dropped with the window, and no question is asked.
void FrmConnect::Command4_Click() { unload(); }

void FrmConnect::Command5_Click() { deleteSelectedProfile(); }

void FrmConnect::deleteSelectedProfile()
{
    const QList<QTreeWidgetItem*> selected = TView1->selectedItems();
    QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.first();
    if (!node || node->data(0, KeyRole).toString() == kRootKey)
        return;
    const QString fileName = node->text(0);
    if (Dialogs::instance().question(QStringLiteral("Are you sure you want to delete this profile: ") + fileName +
                                         QStringLiteral("?"),
                                     Dialogs::Icon::None, {}, Dialogs::Answer::No) != Dialogs::Answer::Yes)
        return;
    const profiles::Outcome out = SitePasswords::instance().remove(m_folder, fileName);
    LoadProfileTree();
    // A file already gone is what was asked for; anything else that leaves
    // the file in place is said.
    if (out.kind == profiles::Outcome::DeleteFailed || out.kind == profiles::Outcome::RefusedName) {
        const QString file = out.file.isEmpty() ? fileName : QDir::toNativeSeparators(out.file);
        Dialogs::instance().message(
            QStringLiteral("The profile file %1 could not be deleted: %2").arg(file, out.reason),
            Dialogs::Icon::Warning);
    }
}

void FrmConnect::Check1_Click()
{
    fillAnonymousFields();
    Command5->setEnabled(false);
}

address::Encryption FrmConnect::encryption() const
{
    // The combo box keeps its choice while SFTP disables it, so the mode is still saved with the
    // profile and is there again after a return to FTP.
    return address::Encryption(cboEncryption->currentData().toInt());
}

void FrmConnect::setEncryption(address::Encryption mode, bool adjustPort)
{
    // setCurrentIndex() calls cboEncryption_Click() before it returns, so the flag covers just
    // that one reaction. It has to be true again afterwards, or the user's own later choices would
    // no longer move the port.
    m_adjustPort = adjustPort;
    cboEncryption->setCurrentIndex(cboEncryption->findData(int(mode)));
    m_adjustPort = true;
}

// Implicit TLS has a port of its own: the box follows the choice while it
// holds the other mode's usual port.
void FrmConnect::cboEncryption_Click()
{
    const bool implicit = encryption() == address::Encryption::Implicit;
    if (!m_adjustPort)
        return;
    // With 21 in the box, choosing implicit TLS gives 990, and leaving it gives 21 again. A port
    // such as 2121 matches neither test and stays.
    if (implicit && txtPort->text().trimmed() == QLatin1String("21"))
        txtPort->setText(QStringLiteral("990"));
    else if (!implicit && txtPort->text().trimmed() == QLatin1String("990"))
        txtPort->setText(QStringLiteral("21"));
}

void FrmConnect::Option5_Click()
{
    // Unlike the SFTP and encryption reactions, this one and Option6_Click() replace whatever port
    // is in the box.
    txtPort->setText(QStringLiteral("80"));
    placeLabel2(kLabel2Http);
    Label2->setText(QStringLiteral("HTTP://"));
}

void FrmConnect::Option6_Click()
{
    txtPort->setText(QStringLiteral("21"));
    placeLabel2(kLabel2Ftp);
    Label2->setText(QStringLiteral("FTP://"));
}

bool FrmConnect::sftp() const
{
    return optSftp->isChecked();
}

void FrmConnect::setSftp(bool on, bool adjustPort)
{
    // Works like m_adjustPort in setEncryption(): optSftp_Click() runs inside setChecked() and
    // reads the flag there.
    m_sftpPort = adjustPort;
    if (on)
        optSftp->setChecked(true);
    else if (optSftp->isChecked()) {
        // Back to FTP without Option6's own port: the SFTP reaction moves it.
        // Option6's own reaction (port 21) would undo a kept port.
        const QSignalBlocker quiet(Option6);
        Option6->setChecked(true);
    }
    m_sftpPort = true;
    // Needed when the button already had the wanted state, since no signal is sent then and
    // optSftp_Click() does not run.
    showProtocolChoices();
}

// SSH's port replaces FTP's usual ones, and back; a port the user chose stays.
void FrmConnect::optSftp_Click(bool on)
{
    const QString port = txtPort->text().trimmed();
    // On the way back the port is the default of the encryption mode still chosen in the disabled
    // combo box, not simply FTP's 21.
    if (m_sftpPort) {
        if (on && (port == QLatin1String("21") || port == QLatin1String("990")))
            txtPort->setText(QString::number(address::kSftpPort));
        else if (!on && port == QString::number(address::kSftpPort))
            txtPort->setText(QString::number(address::defaultPort(encryption())));
    }
    if (on) {
        placeLabel2(kLabel2Ftp);
        Label2->setText(QStringLiteral("SFTP://"));
        // showProtocolChoices() disables the ASCII button, so without this a choice of ASCII made
        // before would stay in force with no way to change it.
        Option1->setChecked(true);  // SFTP moves the bytes as they are
    } else if (Option6->isChecked()) {
        // Leaving SFTP for HTTP skips this: Option5_Click() then sets the text, the place and the
        // port itself.
        Label2->setText(QStringLiteral("FTP://"));
    }
    showProtocolChoices();
}

// The choices of FTP alone are off for SFTP, and the key file only for it.
void FrmConnect::showProtocolChoices()
{
    const bool on = optSftp->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{cboEncryption, lblEncryption, Picture1, Option3, Option4,
                                                      Option2, Label6})
        w->setEnabled(!on);
    for (QWidget* w : std::initializer_list<QWidget*>{lblKeyFile, txtKeyFile, cmdKeyFile, chkSavePassphrase})
        w->setEnabled(on);
}

void FrmConnect::cmdKeyFile_Click()
{
    // Starts in the folder of the file already named, so a second browse goes on where the first
    // ended.
    const QString start = txtKeyFile->text().isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh")
                                                       : QFileInfo(txtKeyFile->text()).absolutePath();
    // A chosen link keeps its own path instead of being replaced by its target's, so the profile
    // still works when the link is later pointed at another key.
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Key file"), start,
                                                      QString(), nullptr, QFileDialog::DontResolveSymlinks);
    // The name is empty when the user cancels; the box then keeps what it had.
    if (!file.isEmpty())
        txtKeyFile->setText(file);
}

void FrmConnect::Timer1_Timer()
{
    // A QTimer repeats until it is stopped, and one run is enough.
    Timer1->stop();
    if (g_loaded == this)
        unload();
}

void FrmConnect::closeEvent(QCloseEvent* event)
{
    // Closing by the window's close box unloads it too: the next load starts afresh.
    event->accept();
    // False when the window was already unloaded and only waits for its deletion; unload() would
    // then hit the window loaded after it.
    if (g_loaded == this)
        unload();
}
