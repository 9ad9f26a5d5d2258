#pragma once
// FTP over TLS as the connect asks for it and as it turned out. The engine
// never asks the user anything: a certificate that fails the checks ends the
// attempt with the chain and the reasons, and the caller connects again with
// the digest the user accepted.

#include <QByteArray>
#include <QList>
#include <QSsl>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include "connection/address.h"
#include "connection/wininet.h"

namespace inet {

struct Security {
    address::Encryption mode = address::Encryption::ExplicitIfAvailable;
    // SHA-256 of a server certificate the user accepted although the checks
    // (authorities, host name, dates) fail; empty when none is accepted.
    QByteArray acceptedDigest;
};

struct SecurityOutcome {
    enum class Failure {
        None,
        AuthRefused,    // "Require" mode and the server refused AUTH TLS
        Handshake,      // the TLS handshake failed (control connection)
        Untrusted,      // the certificate failed the checks and was not accepted
        ProtRefused,    // "Require" mode and the server refused PROT P
    } failure = Failure::None;
    bool encrypted = false;      // the control connection is TLS
    bool dataEncrypted = false;  // PROT P agreed: every data connection is TLS
    QString protocol;            // "TLS 1.3"
    QString cipher;              // "TLS_AES_256_GCM_SHA384"
    QList<QSslCertificate> chain;  // the server's, leaf first
    QStringList reasons;         // why the checks failed, one line each
    QString serverReply;         // the refusal, as the server worded it
};

// SHA-256 of a certificate, the form kept and compared everywhere.
QByteArray certificateDigest(const QSslCertificate& certificate);
// "AB:CD:..." for showing a digest.
QString fingerprintText(const QByteArray& digest);

// InternetConnectA with a chosen mode; InternetConnectA itself uses the
// default mode. `outcome` (optional) tells how it went, also on failure.
HINTERNET connectSecured(HINTERNET hOpen, const QString& server, std::uint16_t port, const QString& user,
                         const QString& password, std::uint32_t flags, const Security& security,
                         SecurityOutcome* outcome = nullptr);
// How an open connection is secured (empty outcome for an unknown handle).
SecurityOutcome securityOf(HINTERNET hConnection);
// The server's reply that refused the last data connection of `hConnection`
// ("522 SSL connection failed..."), empty when none was refused.
QString dataRefusal(HINTERNET hConnection);

}  // namespace inet
