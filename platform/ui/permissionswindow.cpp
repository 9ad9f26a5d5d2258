/*
 * Builds the permissions window and keeps two forms of one mode in step: nine boxes and an octal
 * field. A change to a box runs boxesChanged, which rewrites the field; typing in the field runs
 * octalEdited, which sets the boxes once there are three or four digits. The set-id and sticky
 * bits have no box, so m_special and m_specialKeep carry them alongside. PermissionsWindow::ask
 * runs the dialog modally and reads answer() only after OK.
 */
#include "platform/ui/permissionswindow.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "connection/permissions.h"
#include "connection/servertext.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace {

// The bit of each box: who (owner, group, others) and what (read, write, execute).
constexpr int kBits[3][3] = {{0400, 0200, 0100}, {0040, 0020, 0010}, {0004, 0002, 0001}};
const char* const kWho[3] = {"Owner", "Group", "Others"};
const char* const kWhoKey[3] = {"Owner", "Group", "Others"};
const char* const kWhat[3] = {"Read", "Write", "Execute"};

}  // namespace

PermissionsDialog::PermissionsDialog(const PermissionsView& view, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PermissionsWindow"));
    setWindowTitle(settings::applicationTitle() + QStringLiteral(" - Properties"));
    auto* layout = new QVBoxLayout(this);
    lblHeading = new QLabel(view.heading);
    lblHeading->setObjectName(QStringLiteral("lblHeading"));
    lblHeading->setWordWrap(true);
    lblHeading->setTextFormat(Qt::PlainText);  // it may name a file
    layout->addWidget(lblHeading);
    QStringList names;
    for (const QString& name : view.names)
        names << inet::visibleControls(name);  // a listed name's controls as escapes
    txtNames = new QPlainTextEdit(names.join(QLatin1Char('\n')));
    txtNames->setObjectName(QStringLiteral("txtNames"));
    txtNames->setReadOnly(true);
    txtNames->setMaximumHeight(90);
    layout->addWidget(txtNames);

    auto* grid = new QGridLayout;
    for (int what = 0; what < 3; ++what)
        grid->addWidget(new QLabel(QLatin1String(kWhat[what])), 0, what + 1, Qt::AlignHCenter);
    for (int who = 0; who < 3; ++who) {
        grid->addWidget(new QLabel(QLatin1String(kWho[who])), who + 1, 0);
        for (int what = 0; what < 3; ++what) {
            auto* box = new QCheckBox;
            box->setObjectName(QStringLiteral("chk") + QLatin1String(kWhoKey[who]) + QLatin1String(kWhat[what]));
            box->setAccessibleName(QLatin1String(kWho[who]) + QLatin1Char(' ') + QLatin1String(kWhat[what]));
            const int bit = kBits[who][what];
            // A mixed bit wins over the same bit in value. Only these boxes get the third state,
            // so a bit on which the files agree can be set or cleared but not left undecided.
            if (view.mixed & bit) {
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                box->setCheckState(view.value & bit ? Qt::Checked : Qt::Unchecked);
            }
            // Connected only after the first state is set: boxesChanged reads all nine boxes and
            // txtOctal, and some of these are still null here.
            connect(box, &QCheckBox::stateChanged, this, [this] { boxesChanged(); });
            boxes[who][what] = box;
            grid->addWidget(box, who + 1, what + 1, Qt::AlignHCenter);
        }
    }
    layout->addLayout(grid);

    auto* octalRow = new QHBoxLayout;
    octalRow->addWidget(new QLabel(QStringLiteral("Octal value:")));
    txtOctal = new QLineEdit;
    txtOctal->setObjectName(QStringLiteral("txtOctal"));
    txtOctal->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), txtOctal));
    txtOctal->setMaxLength(4);
    txtOctal->setPlaceholderText(QStringLiteral("as each file has it"));
    // textEdited reports the user's typing but not setText, so what boxesChanged writes does not
    // come back through octalEdited.
    connect(txtOctal, &QLineEdit::textEdited, this, [this](const QString& t) { octalEdited(t); });
    octalRow->addWidget(txtOctal, 1);
    layout->addLayout(octalRow);

    auto* buttons = new QDialogButtonBox;
    cmdOK = buttons->addButton(QDialogButtonBox::Ok);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = buttons->addButton(QDialogButtonBox::Cancel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    cmdOK->setDefault(true);

    // Mixed bits are taken out of the set ones, so no special bit is in both fields: value 05755
    // with mixed 01000 gives m_special 04000 and m_specialKeep 01000.
    m_special = view.value & 07000 & ~view.mixed;
    m_specialKeep = view.mixed & 07000;
    m_chosen = view.known;
    if (view.known) {
        boxesChanged();
    } else {
        // No "000" on show for a mode nobody knows: OK waits for a choice.
        txtOctal->setPlaceholderText(QStringLiteral("not given by the server"));
        cmdOK->setEnabled(false);
    }
}

// With owner read and write and group read checked, asking for Checked gives 0400 | 0200 | 0040 =
// 0640. Asking for PartiallyChecked gives the bits to keep.
int PermissionsDialog::boxBits(Qt::CheckState state) const
{
    int bits = 0;
    for (int who = 0; who < 3; ++who)
        for (int what = 0; what < 3; ++what)
            if (boxes[who][what]->checkState() == state)
                bits |= kBits[who][what];
    return bits;
}

void PermissionsDialog::boxesChanged()
{
    // octalEdited changes the boxes one at a time; without this return each change would replace
    // the typed text with a mode only partly updated.
    if (m_updating)
        return;
    m_chosen = true;
    // The octal value names every bit: blank while some are undecided.
    const bool undecided = boxBits(Qt::PartiallyChecked) != 0 || m_specialKeep != 0;
    // A mixed special bit keeps the field blank even when all nine boxes are decided; a whole
    // typed value settles it.
    txtOctal->setText(undecided ? QString() : perms::octalText(boxBits(Qt::Checked) | m_special));
    cmdOK->setEnabled(true);
}

void PermissionsDialog::octalEdited(const QString& text)
{
    // One or two digits may be the start of a value: "75" disables OK and leaves the boxes alone
    // until a third digit comes.
    const bool whole = text.size() == 3 || text.size() == 4;
    cmdOK->setEnabled(whole);
    if (!whole)
        return;
    const int mode = perms::modeFromOctal(text);
    m_updating = true;
    for (int who = 0; who < 3; ++who)
        for (int what = 0; what < 3; ++what) {
            QCheckBox* box = boxes[who][what];
            box->setTristate(false);
            box->setCheckState(mode & kBits[who][what] ? Qt::Checked : Qt::Unchecked);
        }
    m_updating = false;
    // A typed value decides every bit, so nothing is left to keep.
    m_special = mode & 07000;
    m_specialKeep = 0;
    m_chosen = true;
}

std::optional<PermissionsAnswer> PermissionsDialog::answer() const
{
    const QString octal = txtOctal->text();
    // An empty field is accepted because it stands for undecided bits; one or two digits are not a
    // whole mode.
    if (!m_chosen || (!octal.isEmpty() && octal.size() < 3))
        return std::nullopt;
    PermissionsAnswer a;
    a.value = boxBits(Qt::Checked) | m_special;
    a.keep = boxBits(Qt::PartiallyChecked) | m_specialKeep;
    return a;
}

std::optional<PermissionsAnswer> PermissionsWindow::ask(const PermissionsView& view)
{
    PermissionsDialog box(view, Dialogs::owner());
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.answer();
}
