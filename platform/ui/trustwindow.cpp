/*
 * Runs one modal window for two uses: asking whether to trust something, or only showing its
 * details. The caller's Look supplies the texts and the default button, and `asking` chooses the
 * set of buttons. The click handlers store the answer in a local variable and close the dialog,
 * and run() returns that variable once exec() ends.
 */
#include "platform/ui/trustwindow.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/settings.h"

namespace trustwindow {

Answer run(const Look& look, bool asking)
{
    QDialog box(Dialogs::owner());
    box.setObjectName(look.objectName);
    box.setWindowTitle(settings::applicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* heading = new QLabel(look.heading);
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);  // it names the server's host
    if (look.warning)
        heading->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    layout->addWidget(heading);
    auto* details = new QPlainTextEdit(look.details.join(QLatin1Char('\n')));
    details->setObjectName(QStringLiteral("txtDetails"));
    details->setReadOnly(true);
    details->setMinimumSize(520, look.detailsHeight);
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox;
    layout->addWidget(buttons);
    // Only the two trust buttons change this, so Cancel, Esc and closing the window all give
    // Cancel.
    Answer answer = Answer::Cancel;
    if (asking) {
        QPushButton* always = buttons->addButton(QStringLiteral("Trust always"), QDialogButtonBox::AcceptRole);
        always->setObjectName(QStringLiteral("cmdAlways"));
        QPushButton* session =
            buttons->addButton(QStringLiteral("Trust for this session"), QDialogButtonBox::AcceptRole);
        session->setObjectName(QStringLiteral("cmdSession"));
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("cmdCancel"));
        // The button gets the focus as well as the default mark, so Enter acts on it as soon as
        // the window opens.
        QPushButton* byDefault = look.cancelByDefault ? cancel : always;
        byDefault->setDefault(true);
        byDefault->setFocus();
        // Capturing locals by reference works because exec() does not return until the dialog is
        // closed, while they still exist.
        QObject::connect(always, &QPushButton::clicked, &box, [&] {
            answer = Answer::TrustAlways;
            box.accept();
        });
        QObject::connect(session, &QPushButton::clicked, &box, [&] {
            answer = Answer::TrustForSession;
            box.accept();
        });
        QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    } else {
        QObject::connect(buttons->addButton(QDialogButtonBox::Close), &QPushButton::clicked, &box,
                         &QDialog::reject);
    }
    box.exec();
    return answer;
}

}  // namespace trustwindow
