/*
 * Runs the message, question, text and password boxes as blocking Qt dialogs over one shared owner
 * window. Dialogs::setOwner() decides the parent that each later box reads through
 * Dialogs::owner(), and caption() fills in an empty title with the application's.
 */
#include "platform/ui/dialogs.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>

#include "platform/settings.h"

namespace {
// A QPointer turns null by itself when the window is destroyed, so a later box opens without a
// parent instead of using a dangling one.
QPointer<QWidget> g_owner;

QMessageBox::Icon toQt(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Error: return QMessageBox::Critical;
    case Dialogs::Icon::Warning: return QMessageBox::Warning;
    case Dialogs::Icon::Information: return QMessageBox::Information;
    case Dialogs::Icon::Question: return QMessageBox::Question;
    case Dialogs::Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QString caption(const QString& title)
{
    return title.isEmpty() ? settings::applicationTitle() : title;
}
}  // namespace

QWidget* Dialogs::owner() { return g_owner.data(); }

void Dialogs::setOwner(QWidget* window) { g_owner = window; }

void WidgetDialogs::message(const QString& text, Icon icon, const QString& title)
{
    QMessageBox box(toQt(icon), caption(title), text, QMessageBox::Ok, Dialogs::owner());
    box.exec();
}

Dialogs::Answer WidgetDialogs::question(const QString& text, Icon icon, const QString& title, Answer byDefault)
{
    QMessageBox box(toQt(icon), caption(title), text, QMessageBox::Yes | QMessageBox::No,
                    Dialogs::owner());
    box.setDefaultButton(byDefault == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    // Escape and closing the box count as No, even when Yes is the default button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString WidgetDialogs::input(const QString& prompt, const QString& title, const QString& defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(Dialogs::owner(), caption(title), prompt,
                                               QLineEdit::Normal, defaultText, &ok);
    // Cancel gives a null string; accepting an empty field gives an empty one too, so isEmpty()
    // alone doesn't separate the two.
    return ok ? text : QString();
}

QString WidgetDialogs::password(const QString& prompt, const QString& title)
{
    bool ok = false;
    const QString text = QInputDialog::getText(Dialogs::owner(), caption(title), prompt,
                                               QLineEdit::Password, QString(), &ok);
    return ok ? text : QString();
}
