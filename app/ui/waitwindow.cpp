#include "app/ui/waitwindow.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/frmmain.h"
#include "connection/connectionsettings.h"
#include "connection/wininet.h"
#include "platform/dialogs.h"
#include "platform/settings.h"

namespace {

QString g_what;                 // what the running request waits for
QPointer<frmWait> g_window;     // the Stop window, once made
QPointer<QWidget> g_parent;     // the window it was made for

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

QString waitText()
{
    return QStringLiteral("Waiting for ") + (g_what.isEmpty() ? QStringLiteral("the server") : g_what) +
           QStringLiteral("...");
}

// The window the Stop window belongs to: the boxes' owner, the main window.
// Never the active window: the site manager, whose Connect may be waiting,
// unloads itself on a timer, and would take its child window with it.
QWidget* owner()
{
    QWidget* o = Dialogs::owner();
    return o ? o : frmmain::instance();
}

void hideIfDone()
{
    if (g_window && g_window->isVisible() && inet::busyMs() < 0)
        g_window->hide();
}

}  // namespace

frmWait::frmWait(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmWait"));
    setWindowTitle(settings::applicationTitle());
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    lblWhat = new QLabel;
    lblWhat->setObjectName(QStringLiteral("lblWhat"));
    lblWhat->setMinimumWidth(320);
    lblWhat->setWordWrap(true);
    lblWhat->setTextFormat(Qt::PlainText);  // it names the request's path
    cmdStop = new QPushButton(QStringLiteral("Stop"));
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setDefault(true);
    connect(cmdStop, &QPushButton::clicked, this, &frmWait::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdStop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWhat);
    layout->addLayout(buttons);

    // The window goes as soon as no request runs, whatever ended it.
    m_settle = new QTimer(this);
    m_settle->setInterval(50);
    connect(m_settle, &QTimer::timeout, this, [] { hideIfDone(); });
}

void frmWait::reject()
{
    // Not closed here: the request ends (within about a second) and the
    // window goes with it.
    if (inet::stop()) {
        lblWhat->setText(QStringLiteral("Stopping..."));
        cmdStop->setEnabled(false);
    } else {
        hide();
    }
}

void frmWait::showEvent(QShowEvent* event)
{
    cmdStop->setEnabled(true);
    cmdStop->setFocus();
    qApp->installEventFilter(this);
    m_settle->start();
    QDialog::showEvent(event);
}

void frmWait::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    m_settle->stop();
    QDialog::hideEvent(event);
}

bool frmWait::eventFilter(QObject* watched, QEvent* event)
{
    if (!isInput(event->type()))
        return false;
    // Esc stops the wait whichever of our windows has the keyboard (a window
    // manager may leave it with the main window).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (qobject_cast<QWidget*>(watched) || qobject_cast<QWindow*>(watched))) {
        reject();
        return true;
    }
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window() != this;
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window != windowHandle();
    return false;
}

namespace waiting {

void install()
{
    // Every connection the window's thread makes from now on.
    inet::defaultSettings().waitHook = hook;
}

void hook()
{
    // While the Stop window shows, every event is handled (its filter holds
    // off input for the other windows). Input left queued by a wait that
    // excludes it only comes out with the next event from the window system,
    // so the two kinds of wait are not mixed in one call.
    if (frmWait* w = shown()) {
        // A click on a held window may take the keyboard away (without a
        // window manager, or with one that gives it): Esc must still reach
        // the Stop window.
        if (QGuiApplication::focusWindow() != w->windowHandle())
            w->activateWindow();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (inet::busyMs() < kShowAfterMs)
        return;
    frmmain* main = frmmain::instance();
    if (!main || main->shuttingDown())
        return;
    if (!g_window || !g_window->isVisible()) {
        QWidget* parent = owner();
        if (g_window && g_parent != parent)
            delete g_window.data();
        if (!g_window)
            g_window = new frmWait(parent);
        g_parent = parent;
        g_window->lblWhat->setText(waitText());
        g_window->adjustSize();
        g_window->show();
        g_window->activateWindow();
    }
    // Input reaches the Stop window alone (its filter holds off the rest).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

frmWait* shown()
{
    return g_window && g_window->isVisible() ? g_window.data() : nullptr;
}

Awaiting::Awaiting(const QString& what) : m_previous(g_what)
{
    g_what = what;
    if (g_window && g_window->isVisible() && g_window->cmdStop->isEnabled())
        g_window->lblWhat->setText(waitText());
}

Awaiting::~Awaiting()
{
    g_what = m_previous;
    hideIfDone();
}

}  // namespace waiting
