#pragma once
// The question about a server certificate that failed the checks, and the
// certificate shown on request. The connect asks through this service, so
// tests answer in place of a user; the default opens a window.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <cstdint>

struct CertificateView {
    QString host;
    std::uint16_t port = 0;
    QList<QSslCertificate> chain;  // the server's, leaf first
    QStringList reasons;           // why the checks failed; empty when they passed
    bool changed = false;          // a certificate was kept for this server, and this is another
    QString protocol;              // "TLS 1.3, TLS_AES_256_GCM_SHA384" for a connected server
};

// The lines shown: a warning when the certificate changed, then subject,
// issuer, validity and SHA-256 fingerprint of the server's certificate, then
// the reasons.
QStringList certificateLines(const CertificateView& view);

class CertificateQuestion {
public:
    enum class Answer { TrustAlways, TrustForSession, Cancel };

    virtual ~CertificateQuestion() = default;
    // Asks whether to trust the certificate.
    virtual Answer ask(const CertificateView& view) = 0;
    // Shows the certificate of a secured connection (the padlock's click).
    virtual void show(const CertificateView& view) = 0;

    // The service in force; the default opens real windows once the
    // windows have put it in place (platform/ui/services.h). Without
    // windows nothing is trusted: the answer is Cancel.
    static CertificateQuestion& instance();
    // Installs another service (tests); nullptr restores the default.
    static void install(CertificateQuestion* question);
    static void setDefault(CertificateQuestion* question);
};
