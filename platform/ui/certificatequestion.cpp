/*
 * Shows a server certificate in the shared trust window and turns the result into a
 * CertificateQuestion::Answer. Both entry points go through runWindow(), where the asking flag
 * selects the heading and the buttons that trustwindow::run() offers.
 */
#include "platform/ui/certificatequestion.h"

#include "platform/ui/trustwindow.h"

namespace {

CertificateQuestion::Answer runWindow(const CertificateView& view, bool asking)
{
    trustwindow::Look look;
    look.objectName = QStringLiteral("CertificateWindow");
    look.heading = asking ? QStringLiteral("The server's certificate could not be verified. "
                                           "Do you trust this server?")
                          : QStringLiteral("The connection to the server is encrypted.");
    look.details = certificateLines(view);
    switch (trustwindow::run(look, asking)) {
    case trustwindow::Answer::TrustAlways:
        return CertificateQuestion::Answer::TrustAlways;
    case trustwindow::Answer::TrustForSession:
        return CertificateQuestion::Answer::TrustForSession;
    case trustwindow::Answer::Cancel:
        break;
    }
    // Reached for Cancel, and so also when the window is closed without a choice: trust takes a
    // press on one of its two buttons.
    return CertificateQuestion::Answer::Cancel;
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
