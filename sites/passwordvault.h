#pragma once
// Protects the passwords stored in profile files: AES-256-GCM with a random
// key kept in a per-user key file that only its owner can read. A protected
// value is "enc1:" followed by base64 of nonce, ciphertext and tag, so it
// can sit in a key=value line and be told from a plain password.

#include <QString>
#include <optional>

class PasswordVault {
public:
    // An empty path means the default key file.
    explicit PasswordVault(QString keyFile = {});

    // <user configuration folder>/profile-key
    static QString defaultKeyFile();
    QString keyFile() const { return m_keyFile; }

    // The mark that starts every protected value.
    static QString mark();
    static bool isProtected(const QString& value) { return value.startsWith(mark()); }

    // The protected form of `password`. The key file is created on first use
    // (mode 0600) and never replaced once it exists. nullopt, with the reason
    // in `error`, when there is no usable key.
    std::optional<QString> protect(const QString& password, QString* error = nullptr) const;

    // The password back, or nullopt when the value is not a protected value,
    // was made with another key, or was changed.
    std::optional<QString> unprotect(const QString& value) const;

private:
    QString m_keyFile;
};
