/*
 * Keeps at most one dialog for choosing among three places for saved passwords, and carries the
 * choice out. open() makes the dialog or reuses the one there is, then sets the buttons from what
 * SitePasswords reports. OK compares the checked button with that stored choice and, when they
 * differ, has SitePasswords move the passwords and reports which ones stayed behind. The master
 * password button works apart from OK and Cancel: it takes effect at once, on the master store
 * itself.
 */
#include "sites/ui/frmpasswords.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/userfolders.h"
#include "sites/masterstore.h"
#include "sites/passwordvault.h"
#include "sites/sitepasswords.h"
#include "sites/ui/frmconnect.h"

using passwords::StoreKind;

namespace {

// Turns null by itself when the dialog is deleted on closing, so the next open() makes a new one;
// a plain pointer would dangle here.
QPointer<FrmPasswords> g_open;

// Hands the widget back with its own type, so that it can be made, named and stored in a typed
// member in one expression.
template <typename W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

}  // namespace

FrmPasswords& FrmPasswords::open(QWidget* owner)
{
    // The owner counts only when the window is made; one that is already open keeps its first
    // parent.
    if (!g_open)
        g_open = new FrmPasswords(owner);
    // Runs for a reused window too, so a button checked earlier without pressing OK goes back to
    // the stored choice.
    g_open->showChoice();
    g_open->show();
    g_open->raise();
    g_open->activateWindow();
    return *g_open;
}

FrmPasswords::FrmPasswords(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmPasswords"));
    setWindowTitle(QStringLiteral("Passwords"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* intro = new QLabel(QStringLiteral("Where saved passwords are kept:"), this);
    optKeyring = named(new QRadioButton(QStringLiteral("In the desktop keyring"), this), "optKeyring");
    optMaster = named(new QRadioButton(QStringLiteral("In Zephtra's own store, behind a master password"), this),
                      "optMaster");
    optNone = named(new QRadioButton(QStringLiteral("Nowhere: passwords are not saved"), this), "optNone");
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {optKeyring, optMaster, optNone})
        group->addButton(b);
    lblNote = named(new QLabel(this), "lblNote");
    lblNote->setWordWrap(true);
    cmdMaster = named(new QPushButton(QStringLiteral("Change master password\u2026"), this), "cmdMaster");
    cmdOk = named(new QPushButton(QStringLiteral("OK"), this), "cmdOk");
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    cmdOk->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    for (QRadioButton* b : {optKeyring, optMaster, optNone})
        layout->addWidget(b);
    layout->addWidget(lblNote);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdMaster);
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    connect(cmdOk, &QPushButton::clicked, this, &FrmPasswords::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(cmdMaster, &QPushButton::clicked, this, &FrmPasswords::cmdMaster_Click);
}

void FrmPasswords::showChoice()
{
    const StoreKind chosen = SitePasswords::instance().chosen();
    // The buttons form an exclusive group: checking the chosen one unchecks the others, and
    // unchecking the checked one directly has no effect. The order of the three calls therefore
    // does not matter.
    optKeyring->setChecked(chosen == StoreKind::Keyring);
    optMaster->setChecked(chosen == StoreKind::Master);
    optNone->setChecked(chosen == StoreKind::None);
    // Follows the stored choice, not the checked button: selecting the master store without
    // pressing OK leaves this button disabled.
    cmdMaster->setEnabled(chosen == StoreKind::Master);
    lblNote->setText(QStringLiteral("Choosing another place moves every saved password there; each one leaves "
                                    "the old place only once the new one has given it back."));
}

void FrmPasswords::cmdOk_Click()
{
    SitePasswords& saved = SitePasswords::instance();
    const StoreKind target = optMaster->isChecked() ? StoreKind::Master
                             : optNone->isChecked() ? StoreKind::None
                                                    : StoreKind::Keyring;
    // An unchanged choice ends here, before any question is asked or any password touched.
    if (target == saved.chosen()) {
        close();
        return;
    }
    Dialogs& dialogs = Dialogs::instance();
    if (target == StoreKind::None &&
        dialogs.question(QStringLiteral("Remove every saved password? The profiles stay; their passwords are asked "
                                        "for at each connect."),
                         Dialogs::Icon::Question) != Dialogs::Answer::Yes)
        return;
    // Built from the key file and lent to the move by address, so it must outlive that call.
    const PasswordVault oldForm(userfolders::keyFile());
    // The result lists the passwords that were not moved. An empty list means all went over;
    // otherwise the warning names them one to a line.
    const QStringList stayed = saved.moveAll(userfolders::profileFolder(), target, &oldForm);
    if (stayed.isEmpty())
        dialogs.message(target == StoreKind::None
                            ? QStringLiteral("Passwords are no longer saved.")
                            : QStringLiteral("Saved passwords are now kept in %1.").arg(passwords::storeName(target)),
                        Dialogs::Icon::Information);
    else
        dialogs.message(QStringLiteral("Saved passwords are now kept in %1, except these, which stay where they "
                                       "were:\n%2")
                            .arg(passwords::storeName(target), stayed.join(QLatin1Char('\n'))),
                        Dialogs::Icon::Warning);
    close();
}

void FrmPasswords::cmdMaster_Click()
{
    // The cast is unchecked: it relies on the store registered under StoreKind::Master being a
    // MasterStore.
    auto& master = static_cast<passwords::MasterStore&>(SitePasswords::instance().store(StoreKind::Master));
    Dialogs& dialogs = Dialogs::instance();
    // The present one first: only its owner may change it.
    const passwords::Answer open = master.unlock();
    if (!open.ok()) {
        // A cancelled prompt was the user's own wish and needs no message; other failures give
        // their reason.
        if (open.kind != passwords::Answer::Cancelled)
            dialogs.message(QStringLiteral("The master password was not changed: %1.").arg(open.reason),
                            Dialogs::Icon::Warning);
        return;
    }
    const QString next = dialogs.password(QStringLiteral("A new master password for the saved passwords:"),
                                          QStringLiteral("Master password"));
    // An empty entry ends the change silently, so an empty master password cannot be set from
    // here.
    if (next.isEmpty())
        return;
    if (dialogs.password(QStringLiteral("The same master password again:"), QStringLiteral("Master password")) !=
        next) {
        dialogs.message(QStringLiteral("The two master passwords differ: nothing was changed."),
                        Dialogs::Icon::Warning);
        return;
    }
    // Reached only with the store unlocked and both entries equal.
    const passwords::Answer changed = master.changeMaster(next);
    if (changed.ok())
        dialogs.message(QStringLiteral("The master password was changed."), Dialogs::Icon::Information);
    else
        dialogs.message(QStringLiteral("The master password was not changed: %1.").arg(changed.reason),
                        Dialogs::Icon::Warning);
}
