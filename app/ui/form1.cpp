/*
 * Builds the About dialog and the splash window around a shared panel of picture and texts. Each
 * window fixes its size, lets ProductPanel::build() create the child widgets, and only then
 * changes colours or texts through the panel's pointers. The dialog hides on Ok and opens the
 * product page from its link. The splash ends on a key, a mouse press or its timer; these all meet
 * in finish(), which starts the main window's callback and schedules the splash's deletion.
 */
#include "app/ui/form1.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>

#include "app/ui/imagelists.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace {

// Whole pixels, any fraction dropped: 2520 twips give 168.
constexpr int tw(int twips) { return twips / 15; }

QLabel* text(QWidget* parent, const char* name, const QString& s, double points, int left, int top)
{
    auto* l = new QLabel(s, parent);
    l->setObjectName(QLatin1String(name));
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    f.setBold(true);
    l->setFont(f);
    l->move(tw(left), tw(top));
    // Measured after the font is set, since the size depends on it. The label belongs to its
    // parent.
    l->adjustSize();
    return l;
}

}  // namespace

void ProductPanel::build(QWidget* owner, int companyTop)
{
    // The frame covers the whole window; the texts sit at fixed places on the
    // picture's right, sized to their text so no font clips them.
    frame = new QFrame(owner);
    frame->setObjectName(QStringLiteral("Frame1"));
    // Taken once, with no layout to follow later changes, so the owner must have its final size
    // before build() is called.
    frame->setGeometry(owner->rect());
    frame->setAutoFillBackground(true);

    imgLogo = new QLabel(frame);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(tw(360), tw(795), tw(1815), tw(2385));
    // Asks for the picture at the label's size, so the geometry has to be set first.
    imgLogo->setPixmap(images::logo().pixmap(imgLogo->size()));
    imgLogo->setScaledContents(true);

    lblCompanyProduct = text(frame, "lblCompanyProduct", settings::applicationTitle(), 18, 2520, 705);
    lblProductName = text(frame, "lblProductName", QStringLiteral("FTP client"), 32.25, 2520, 1140);
    lblPlatform = text(frame, "lblPlatform", QStringLiteral("Platform : Linux"), 15.75, 2520, 2040);
    lblVersion = text(frame, "lblVersion", QStringLiteral("Version : 1.0"), 12, 2520, 2520);

    lblCompany = new QLabel(settings::productWebPage(), frame);
    lblCompany->setObjectName(QStringLiteral("lblCompany"));
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(8.25);
    f.setUnderline(true);
    lblCompany->setFont(f);
    QPalette p = lblCompany->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    lblCompany->setPalette(p);
    lblCompany->move(tw(2520), tw(companyTop));
    // Keeps the link at least 185 pixels wide even when the address is short; adjustSize() below
    // can only go beyond that.
    lblCompany->setMinimumWidth(tw(2775));
    lblCompany->adjustSize();
}

Form1::Form1(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("About : ") + settings::applicationTitle());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setFixedSize(tw(7350), tw(4095) - 30);
    panel.build(this, 3000);
    QPalette p = panel.frame->palette();
    p.setColor(QPalette::Window, QColor(0xE0, 0xE0, 0xE0));
    panel.frame->setPalette(p);
    panel.lblCompany->setCursor(Qt::UpArrowCursor);
    // QLabel has no clicked signal, so the link's clicks are picked up in eventFilter().
    panel.lblCompany->installEventFilter(this);

    Command1 = new QPushButton(QStringLiteral("Ok"), panel.frame);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(tw(5640), tw(2640), tw(1215), tw(735));
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    centerOnScreen(this);
}

// Hidden, not deleted: the main window keeps its pointer and shows the same dialog again.
void Form1::Command1_Click() { hide(); }

void Form1::lblCompany_Click() { Shell::instance().open(settings::productWebPage(), QString()); }

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    // Only the event type is tested, so the release of any mouse button opens the page. The event
    // still goes on to the label.
    if (watched == panel.lblCompany && event->type() == QEvent::MouseButtonRelease)
        lblCompany_Click();
    return QDialog::eventFilter(watched, event);
}

frmSplash::frmSplash(std::function<void()> showMain, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_showMain(std::move(showMain))
{
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(tw(7380), tw(4245));
    QPalette wp = palette();
    wp.setColor(QPalette::Window, Qt::white);
    setPalette(wp);
    setAutoFillBackground(true);

    panel.build(this, 3240);
    QPalette p = panel.frame->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Base));
    panel.frame->setPalette(p);
    panel.frame->setFrameShape(QFrame::Box);
    panel.frame->installEventFilter(this);
    // Reaches only the children that exist now, so it has to come after build().
    for (QObject* child : panel.frame->children())
        child->installEventFilter(this);  // a click anywhere on the frame counts

    panel.lblVersion->setText(QStringLiteral("Version ") + settings::versionText());
    // build() sized the label to its earlier text; without measuring again the new one could be
    // cut. The same goes for the product name below.
    panel.lblVersion->adjustSize();
    panel.lblProductName->setText(settings::applicationTitle());
    panel.lblProductName->adjustSize();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Milliseconds, counted from construction and not from the moment the window appears.
    Timer1->setInterval(1100);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);
    Timer1->start();
    centerOnScreen(this);
}

void frmSplash::Timer1_Timer()
{
    Timer1->stop();
    finish();
}

void frmSplash::keyPressEvent(QKeyEvent*) { finish(); }

bool frmSplash::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        finish();
    // The press is passed on, so a label that ignores it can hand the same press to the frame, and
    // this filter sees it twice; m_done in finish() absorbs the second.
    return false;
}

void frmSplash::finish()
{
    if (m_done)
        return;
    // Set before anything else runs, so a key, press or timeout arriving during close() or the
    // callback can't start the main window again.
    m_done = true;
    Timer1->stop();
    close();
    // Deferred because finish() runs inside this window's own event and timer handlers. The splash
    // must therefore be created with new and not be deleted by its creator as well.
    deleteLater();
    // An empty callback is allowed; the splash then just closes.
    if (m_showMain)
        m_showMain();
}

void centerOnScreen(QWidget* window)
{
    // A window without a screen of its own falls back to the primary one; with neither, it stays
    // where it is.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame counts the title bar and borders, and move() places that same outer corner. On a
    // free area of 1920 by 1040 at the origin, a 490 by 243 frame lands at 715, 398.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
