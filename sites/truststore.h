#pragma once
// Server certificates the user chose to trust although they failed the
// checks: "always" ones kept in a per-user file (one line per server, host
// and port, with the certificate's SHA-256 digest), "this session" ones in
// memory until Disconnect. A server has at most one kept certificate.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>

class TrustStore {
public:
    // An empty path means the default file.
    explicit TrustStore(QString file = {});

    // <user configuration folder>/trusted-certificates
    static QString defaultFile();
    QString file() const { return m_file; }

    // The store the program uses, on the file userfolders::trustFile() names
    // (made again when that changes).
    static TrustStore& instance();

    // The digest kept "always" for the server, empty when none.
    QByteArray kept(const QString& host, std::uint16_t port) const;
    // The digest the user accepted for the server: this session's answer
    // first, then the kept one; empty when none.
    QByteArray accepted(const QString& host, std::uint16_t port) const;

    // Keeps `digest` for the server in the file (replacing an older one).
    // False when the file could not be written, or the host is not one the
    // address check accepts (nothing is then written).
    bool keep(const QString& host, std::uint16_t port, const QByteArray& digest);
    void trustForSession(const QString& host, std::uint16_t port, const QByteArray& digest);
    // SSH host keys trusted for this session (their SHA256: fingerprints);
    // the ones trusted always are kept by the SFTP engine's own file.
    QString sessionHostKey(const QString& host, std::uint16_t port) const
    {
        return m_sessionKeys.value(key(host, port));
    }
    void trustHostKeyForSession(const QString& host, std::uint16_t port, const QString& fingerprint)
    {
        m_sessionKeys.insert(key(host, port), fingerprint);
    }
    // Disconnect: this session's answers are forgotten.
    void endSession()
    {
        m_session.clear();
        m_sessionKeys.clear();
    }

    // Lines of the file the last read skipped because they are too long or
    // name a host the address check refuses, one text each for the log
    // ("Line 3 of ... is 5,000 bytes long ..."); empty when none.
    QStringList problems() const { return m_problems; }

    // Lines longer than this are not entries (a host is at most 253
    // characters, a digest 95).
    static constexpr qsizetype kMaxLine = 1024;

private:
    static QString key(const QString& host, std::uint16_t port);
    QMap<QString, QByteArray> read() const;

    QString m_file;
    QMap<QString, QByteArray> m_session;
    QMap<QString, QString> m_sessionKeys;
    mutable QStringList m_problems;
};
