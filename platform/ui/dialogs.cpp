/*
 * Shows the message, question and input boxes as modal Qt dialogs over one shared owner window.
 * The two input forms go through ask(), which differs for them only in echo mode and starting
 * text. Each text passes through shownLines() and is then set as plain text, so what it quotes is
 * neither hidden nor read as markup. An empty title is replaced by the application's.
 */
#include "platform/ui/dialogs.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include "connection/servertext.h"
#include "platform/settings.h"

namespace {
// Becomes null by itself when the window is destroyed, so owner() then gives nullptr and a box
// opens without a parent.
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

// The program's own line breaks stay; any other control or invisible
// character (in a listed name the text quotes) is shown as an escape.
QString shownLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // A "\r\n" break leaves its "\r" at the end of the line after the split. It is set aside
        // and put back, or it would be shown as an escape too.
        const bool cr = line.endsWith(QLatin1Char('\r'));
        line = inet::visibleControls(cr ? line.chopped(1) : line) + (cr ? QStringLiteral("\r") : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

// Texts may quote a server or a file name: shown as they stand, never read
// as markup (Qt would guess rich text from a tag in the first line).
QString ask(const QString& prompt, const QString& title, QLineEdit::EchoMode echo, const QString& defaultText)
{
    QInputDialog box(Dialogs::owner());
    box.setWindowTitle(caption(title));
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(echo);
    box.setLabelText(shownLines(prompt));
    box.setTextValue(defaultText);
    // The labels are found as children of the box, so this must follow setLabelText.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // OK on an empty field and Cancel give the caller the same empty text.
    return box.exec() == QDialog::Accepted ? box.textValue() : QString();
}
}  // namespace

QWidget* Dialogs::owner() { return g_owner.data(); }

void Dialogs::setOwner(QWidget* window) { g_owner = window; }

void WidgetDialogs::message(const QString& text, Icon icon, const QString& title)
{
    QMessageBox box(toQt(icon), caption(title), shownLines(text), QMessageBox::Ok, Dialogs::owner());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Dialogs::Answer WidgetDialogs::question(const QString& text, Icon icon, const QString& title, Answer byDefault)
{
    QMessageBox box(toQt(icon), caption(title), shownLines(text), QMessageBox::Yes | QMessageBox::No,
                    Dialogs::owner());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(byDefault == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    // Whatever ends the box other than Yes counts as No.
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString WidgetDialogs::input(const QString& prompt, const QString& title, const QString& defaultText)
{
    return ask(prompt, title, QLineEdit::Normal, defaultText);
}

QString WidgetDialogs::password(const QString& prompt, const QString& title)
{
    return ask(prompt, title, QLineEdit::Password, QString());
}
