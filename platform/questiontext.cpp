// The texts the questions before a replace and about a certificate show,
// the same whoever asks them: a window, a test or a program without windows.
#include "platform/certificatequestion.h"
#include "platform/overwritequestion.h"

#include <QCryptographicHash>
#include <QLocale>

#include "connection/servertext.h"

namespace {

// The singular is used for exactly one: 1 gives "1 byte", 0 gives "0 bytes". The digits follow the
// user's locale.
QString sizeText(std::uint64_t bytes)
{
    return QLocale::system().toString(qulonglong(bytes)) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

// An exact time is shown in the user's zone; a listing's time as the
// server gave it.
QString timeText(const QDateTime& t)
{
    if (!t.isValid())
        return QStringLiteral("date unknown");
    // A UTC time of 12:00 reads 14:00 for a user two hours ahead; a time already marked as local
    // is not shifted.
    const QDateTime shown = t.timeSpec() == Qt::LocalTime ? t : t.toLocalTime();
    return QLocale::system().toString(shown, QLocale::ShortFormat);
}

}  // namespace

// Describes the existing target first, then the source that would replace it; a download has its
// target on this computer, an upload on the server. Each arg call given two texts fills both
// places in one pass, so a file name containing "%2" is not itself filled in.
QStringList overwriteLines(const OverwriteView& view)
{
    const QString there = view.download ? QStringLiteral("on this computer") : QStringLiteral("on the server");
    const QString from = view.download ? QStringLiteral("on the server") : QStringLiteral("on this computer");
    QStringList out;
    // A listed name may hold a control or a right-to-left override: shown as escapes.
    out << QStringLiteral("The file %1 exists %2:").arg(inet::visibleControls(view.targetPath), there)
        << QStringLiteral("    %1, %2").arg(sizeText(view.targetSize), timeText(view.targetTime))
        << QStringLiteral("It would be replaced by %1 %2:").arg(inet::visibleControls(view.sourcePath), from)
        << QStringLiteral("    %1, %2").arg(sizeText(view.sourceSize), timeText(view.sourceTime));
    if (view.offerResume)
        out << QStringLiteral("%1 of it %2 already there.")
                   .arg(sizeText(view.resumeFrom), view.resumeFrom == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    return out;
}

namespace {

// Joins the fields that are present and leaves out empty ones: CN example.org and C US alone give
// "CN=example.org, C=US". A field that occurs more than once has its values joined under one
// label.
QString names(const QSslCertificate& c, bool subject)
{
    QStringList parts;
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
            parts << QString::fromLatin1(f.label) + QLatin1Char('=') + inet::serverText(v);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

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
        // Only the first certificate of the chain is described. front() relies on the test above,
        // as it is undefined on an empty list.
        const QSslCertificate& c = view.chain.front();
        // The dates are written in UTC, so the text does not depend on the user's time zone. The
        // digest's 32 bytes become capital hex pairs parted by colons: bytes 0a and ff read
        // "0A:FF".
        out << QStringLiteral("Subject: ") + names(c, true)
            << QStringLiteral("Issuer: ") + names(c, false)
            << QStringLiteral("Valid from: ") + c.effectiveDate().toUTC().toString(Qt::ISODate)
            << QStringLiteral("Valid until: ") + c.expiryDate().toUTC().toString(Qt::ISODate)
            << QStringLiteral("SHA-256 fingerprint: ")
                   + QString::fromLatin1(c.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        // The map's keys, which tell the kind of each name, are dropped.
        const QStringList alt = c.subjectAlternativeNames().values();
        if (!alt.isEmpty())
            out << QStringLiteral("Other names: ") + inet::serverText(alt.join(QStringLiteral(", ")));
    }
    if (!view.reasons.isEmpty()) {
        out << QString() << QStringLiteral("The certificate failed these checks:");
        for (const QString& r : view.reasons)
            out << QStringLiteral("- ") + inet::serverText(r);  // Qt's words may quote the certificate
    }
    return out;
}
