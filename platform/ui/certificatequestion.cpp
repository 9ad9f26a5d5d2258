#include "platform/ui/certificatequestion.h"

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
CertificateQuestion::Answer runWindow(const CertificateView& view, bool asking)
{
    QDialog box(Dialogs::owner());
    box.setObjectName(QStringLiteral("CertificateWindow"));
    box.setWindowTitle(settings::applicationTitle());
    auto* layout = new QVBoxLayout(&box);
    auto* heading = new QLabel(asking ? QStringLiteral("The server's certificate could not be verified. "
                                                       "Do you trust this server?")
                                      : QStringLiteral("The connection to the server is encrypted."));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* details = new QPlainTextEdit(certificateLines(view).join(QLatin1Char('\n')));
    details->setReadOnly(true);
    details->setMinimumSize(520, 220);
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox;
    layout->addWidget(buttons);
    CertificateQuestion::Answer answer = CertificateQuestion::Answer::Cancel;
    if (asking) {
        QPushButton* always = buttons->addButton(QStringLiteral("Trust always"), QDialogButtonBox::AcceptRole);
        QPushButton* session =
            buttons->addButton(QStringLiteral("Trust for this session"), QDialogButtonBox::AcceptRole);
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setDefault(true);
        QObject::connect(always, &QPushButton::clicked, &box, [&] {
            answer = CertificateQuestion::Answer::TrustAlways;
            box.accept();
        });
        QObject::connect(session, &QPushButton::clicked, &box, [&] {
            answer = CertificateQuestion::Answer::TrustForSession;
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

CertificateQuestion::Answer CertificateWindow::ask(const CertificateView& view)
{
    return runWindow(view, true);
}

void CertificateWindow::show(const CertificateView& view)
{
    runWindow(view, false);
}
