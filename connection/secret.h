#pragma once
// Secrets (a password, a key's passphrase) are held once for the program's
// run, in the QString that keeps them; every temporary copy made to hand one
// to a library or the network is overwritten before its memory is freed.

#include <QByteArray>
#include <QString>

namespace inet {

// Overwrites the bytes and empties the array; a buffer another array still
// shares is left to that one.
void wipe(QByteArray& bytes);

// A secret's UTF-8 bytes for a call that takes them, overwritten when the
// object goes.
class SecretBytes {
public:
    explicit SecretBytes(const QString& secret) : m_bytes(secret.toUtf8()) {}
    explicit SecretBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    ~SecretBytes() { wipe(m_bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    const char* constData() const { return m_bytes.constData(); }
    const QByteArray& bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
};

}  // namespace inet
