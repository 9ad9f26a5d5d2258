/*
 * Keeps at most one shared form, created on first demand and dropped by unload(), which a
 * button-independent timer also calls. The profile folder is held outside the form, so it outlasts
 * any one instance.
 */
#include "sites/frmconnect.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include "connection/connect.h"
#include "platform/settings.h"

namespace {
// Becomes null by itself if the form is destroyed elsewhere, so load() then makes a new one.
QPointer<FrmConnect> g_loaded;
QString g_profileFolder;
}  // namespace

FrmConnect& FrmConnect::load()
{
    if (!g_loaded)
        g_loaded = new FrmConnect;
    return *g_loaded;
}

FrmConnect* FrmConnect::loaded() { return g_loaded.data(); }

void FrmConnect::unload()
{
    if (FrmConnect* form = g_loaded.data()) {
        // Cleared before the deferred deletion, so a load() in between builds a fresh form instead
        // of returning the dying one.
        g_loaded = nullptr;
        form->hide();
        // Deletion waits for the event loop because unload() can run inside a slot of the form's
        // own timer.
        form->deleteLater();
    }
}

QString FrmConnect::profileFolder()
{
    // Setting an empty folder brings back the program folder.
    return g_profileFolder.isEmpty() ? settings::programFolder() : g_profileFolder;
}

void FrmConnect::setProfileFolder(const QString& folder) { g_profileFolder = folder; }

QString FrmConnect::placeholderPassword() { return QStringLiteral("guest@zephtra.io"); }

FrmConnect::FrmConnect(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrmConnect"));
    setWindowTitle(QStringLiteral("FTP Site Manager"));
    buildControls();
}

FrmConnect::~FrmConnect() = default;

void FrmConnect::buildControls()
{
    auto make = [this](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    txtSiteName = make(new QLineEdit(this), "txtSiteName");
    txtServer = make(new QLineEdit(this), "txtServer");
    txtUser = make(new QLineEdit(QStringLiteral("annonymous"), this), "txtUser");
    txtPass = make(new QLineEdit(placeholderPassword(), this), "txtPass");
    txtPass->setEchoMode(QLineEdit::Password);
    txtPort = make(new QLineEdit(QStringLiteral("21"), this), "txtPort");
    Picture1 = make(new QFrame(this), "Picture1");
    Option3 = make(new QRadioButton(QStringLiteral("Passive tr."), Picture1), "Option3");
    Option4 = make(new QRadioButton(QStringLiteral("Active tr."), Picture1), "Option4");
    Option3->setChecked(true);
    // Radio buttons exclude each other among siblings, so this second parent keeps the pairs
    // apart; under one parent, checking Option1 would clear Option3.
    auto* typeBox = new QWidget(this);
    Option1 = make(new QRadioButton(QStringLiteral("Binary"), typeBox), "Option1");
    Option2 = make(new QRadioButton(QStringLiteral("ASCII"), typeBox), "Option2");
    Option1->setChecked(true);
    Command3 = make(new QPushButton(QStringLiteral("Connect"), this), "Command3");
    connect(Command3, &QPushButton::clicked, this, &FrmConnect::Command3_Click);
    Timer1 = make(new QTimer(this), "Timer1");
    // Only the interval of two seconds is set here; the timer is not started.
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &FrmConnect::Timer1_Timer);
}

void FrmConnect::Command3_Click() { RunConnect(*this); }

void FrmConnect::Timer1_Timer()
{
    // The timer repeats, and the form outlives unload() for a moment; another tick could unload a
    // newly loaded form.
    Timer1->stop();
    unload();
}
