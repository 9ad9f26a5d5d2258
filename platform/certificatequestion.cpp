/*
 * Describes a server's certificate as text and shows it in a modal window, either to ask for a
 * trust decision or merely to inform. CertificateQuestion::instance() supplies the object to call:
 * the installed replacement, or else a built-in CertificateWindow. Both of that window's methods
 * go through runWindow(), which fills its text box from certificateLines(). The decision is only
 * returned to the caller; nothing here remembers it.
 */
#include "platform/certificatequestion.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/settings.h"

namespace {

// Not owned: nothing here deletes it, so an installed object must outlive its use. Null selects
// the built-in window.
CertificateQuestion* g_installed = nullptr;

// Joins the subject's or the issuer's name parts in the order of the table below, leaving out
// absent ones. A name with only a common name and a country gives "CN=example.org, C=DE".
QString names(const QSslCertificate& c, bool subject)
{
    QStringList parts;
    // An attribute may occur several times in one name, so Qt returns a list; units A and B become
    // "OU=A, B".
    const auto attr = [&](QSslCertificate::SubjectInfo i) {
        return (subject ? c.subjectInfo(i) : c.issuerInfo(i)).join(QStringLiteral(", "));
    };
    const struct {
        const char* label;
        QSslCertificate::SubjectInfo info;
    } fields[] = {{"CN", QSslCertificate::CommonName},
                  {"O", QSslCertificate::Organization},
                  {"OU", QSslCertificate::OrganizationalUnitName},
                  {"C", QSslCertificate::CountryName}};
    for (const auto& f : fields)
        if (const QString v = attr(f.info); !v.isEmpty())
            parts << QString::fromLatin1(f.label) + QLatin1Char('=') + v;
    return parts.join(QStringLiteral(", "));
}

}  // namespace

// Returns one string per line of the window, with empty strings as blank lines. A change warning
// comes first and the failed checks last.
QStringList certificateLines(const CertificateView& view)
{
    QStringList out;
    if (view.changed)
        out << QStringLiteral("Warning: the server's certificate has changed since you chose to trust it. "
                              "Trust the new one only if you know why it changed.")
            << QString();
    out << QStringLiteral("Server: %1, port %2").arg(view.host).arg(view.port);
    if (!view.protocol.isEmpty())
        out << QStringLiteral("Connection: ") + view.protocol;
    if (view.chain.isEmpty()) {
        out << QStringLiteral("The server sent no certificate.");
    } else {
        // Only the first entry is described, so the chain must begin with the server's own
        // certificate. The branch above keeps front() from being called on an empty list.
        const QSslCertificate& c = view.chain.front();
        // Dates are converted to UTC so that the text does not depend on the computer's time zone.
        // The fingerprint's 32 bytes appear as colon-separated pairs such as "AB:CD", 95
        // characters in all.
        out << QStringLiteral("Subject: ") + names(c, true)
            << QStringLiteral("Issuer: ") + names(c, false)
            << QStringLiteral("Valid from: ") + c.effectiveDate().toUTC().toString(Qt::ISODate)
            << QStringLiteral("Valid until: ") + c.expiryDate().toUTC().toString(Qt::ISODate)
            << QStringLiteral("SHA-256 fingerprint: ")
                   + QString::fromLatin1(c.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        // Only the map's values are used, so names of different kinds share one line without their
        // type.
        const QStringList alt = c.subjectAlternativeNames().values();
        if (!alt.isEmpty())
            out << QStringLiteral("Other names: ") + alt.join(QStringLiteral(", "));
    }
    if (!view.reasons.isEmpty()) {
        out << QString() << QStringLiteral("The certificate failed these checks:");
        for (const QString& r : view.reasons)
            out << QStringLiteral("- ") + r;
    }
    return out;
}

CertificateQuestion& CertificateQuestion::instance()
{
    static CertificateWindow real;
    return g_installed ? *g_installed : real;
}

// Passing null brings the built-in window back.
void CertificateQuestion::install(CertificateQuestion* question)
{
    g_installed = question;
}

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
    // Starting from Cancel means that Esc or closing the window counts as a refusal, since only
    // the two trust buttons change it.
    CertificateQuestion::Answer answer = CertificateQuestion::Answer::Cancel;
    if (asking) {
        // Both trust buttons have the accept role, so the role cannot tell them apart; each has
        // its own handler that records the answer before closing.
        QPushButton* always = buttons->addButton(QStringLiteral("Trust always"), QDialogButtonBox::AcceptRole);
        QPushButton* session =
            buttons->addButton(QStringLiteral("Trust for this session"), QDialogButtonBox::AcceptRole);
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        // Without an explicit default, QDialogButtonBox would pick the first accept-role button,
        // which is "Trust always".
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
    // Blocks until the window closes, which keeps the locals captured by reference valid for the
    // handlers. The result code is ignored because it is the same for both kinds of trust.
    box.exec();
    return answer;
}

}  // namespace

CertificateQuestion::Answer CertificateWindow::ask(const CertificateView& view)
{
    return runWindow(view, true);
}

// With Close as the sole button the result stays Cancel and carries no meaning, so it is dropped.
void CertificateWindow::show(const CertificateView& view)
{
    runWindow(view, false);
}
