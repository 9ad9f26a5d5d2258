#pragma once
// Protects the passwords stored in profile files: AES-256-GCM with a random
// key kept in a per-user key file. A protected value is a mark ("enc2:")
// followed by base64 of nonce, ciphertext and tag, so it can sit in a
// key=value line and be told from a plain password.
//
// The key file is trusted only when it is a regular file (not a link) owned
// by the user with no access for group or others; otherwise nothing is
// encrypted or decrypted with it and the fault is said, naming the file.
// A value is bound to what the caller passes as `boundTo` (a profile's
// server, user and port): it opens only with exactly the same fields.
// Values of the older, unbound form ("enc1:") still open.

#include <QString>
#include <QStringList>
#include <optional>

class PasswordVault {
public:
    // An empty path means the default key file.
    explicit PasswordVault(QString keyFile = {});

    // <user configuration folder>/profile-key
    static QString defaultKeyFile();
    QString keyFile() const { return m_keyFile; }

    // The mark that starts every value protect() makes.
    static QString mark();
    // Whether `value` is a protected value, of this form or the older one.
    static bool isProtected(const QString& value);

    // The protected form of `password`, bound to `boundTo`. The key file is
    // created on first use (mode 0600, its folder 0700) and never replaced
    // once it exists. nullopt, with the reason in `error`, when there is no
    // usable key.
    std::optional<QString> protect(const QString& password, const QStringList& boundTo,
                                   QString* error = nullptr) const;

    enum class Refusal {
        None,
        NotProtected,  // not a protected value at all
        KeyFile,       // the key file is missing, unsafe or damaged; `error` says which
        NoMatch,       // bound to other fields, made with another key, or changed
    };
    // The password back, or nullopt with the reason.
    std::optional<QString> unprotect(const QString& value, const QStringList& boundTo,
                                     Refusal* refusal = nullptr, QString* error = nullptr) const;

private:
    QString m_keyFile;
};
