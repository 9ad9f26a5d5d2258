#include "platform/ui/hostkeyquestion.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/settings.h"

namespace {

// One window for both uses: with the three answers, or with Close alone.
HostKeyQuestion::Answer runWindow(const HostKeyView& view, bool asking)
{
    QDialog box(Dialogs::owner());
    box.setObjectName(QStringLiteral("HostKeyWindow"));
    box.setWindowTitle(settings::applicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* heading = new QLabel(hostKeyHeading(view, asking));
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setWordWrap(true);
    if (asking && view.changed)
        heading->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    layout->addWidget(heading);
    auto* details = new QPlainTextEdit(hostKeyLines(view).join(QLatin1Char('\n')));
    details->setObjectName(QStringLiteral("txtDetails"));
    details->setReadOnly(true);
    details->setMinimumSize(520, 120);
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox;
    layout->addWidget(buttons);
    HostKeyQuestion::Answer answer = HostKeyQuestion::Answer::Cancel;
    if (asking) {
        QPushButton* always = buttons->addButton(QStringLiteral("Trust always"), QDialogButtonBox::AcceptRole);
        always->setObjectName(QStringLiteral("cmdAlways"));
        QPushButton* session =
            buttons->addButton(QStringLiteral("Trust for this session"), QDialogButtonBox::AcceptRole);
        session->setObjectName(QStringLiteral("cmdSession"));
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("cmdCancel"));
        const HostKeyQuestion::Answer byDefault = defaultHostKeyAnswer(view);
        (byDefault == HostKeyQuestion::Answer::Cancel ? cancel : always)->setDefault(true);
        (byDefault == HostKeyQuestion::Answer::Cancel ? cancel : always)->setFocus();
        QObject::connect(always, &QPushButton::clicked, &box, [&] {
            answer = HostKeyQuestion::Answer::TrustAlways;
            box.accept();
        });
        QObject::connect(session, &QPushButton::clicked, &box, [&] {
            answer = HostKeyQuestion::Answer::TrustForSession;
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

}  // namespace

HostKeyQuestion::Answer HostKeyWindow::ask(const HostKeyView& view)
{
    return runWindow(view, true);
}

void HostKeyWindow::show(const HostKeyView& view)
{
    runWindow(view, false);
}
