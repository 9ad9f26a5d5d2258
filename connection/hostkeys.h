#pragma once
// Host keys in OpenSSH's known_hosts format: looking a server's key up in a
// file's text (plain and hashed "|1|" host fields, "[host]:port" for ports
// other than 22, comma lists, "*" and "?" patterns, "!" negations), the
// SHA-256 fingerprint as OpenSSH prints it, and the line that keeps a key.
// Nothing here touches the network.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace inet::hostkeys {

enum class Match {
    Unknown,  // no key of this type is kept for the host
    Known,    // this very key is kept for the host
    Changed,  // another key of the same type is kept for the host
    Revoked,  // an "@revoked" line names this very key for the host: never trusted
    Unreadable,  // the file could not be read whole: nothing is decided from it
};

struct Lookup {
    Match match = Match::Unknown;
    QString keptFingerprint;  // for Changed: the kept key's fingerprint
    QString problem;          // for Unreadable: why
};

// Looks the key (its type name, such as "ssh-ed25519", and its blob, the
// bytes the base64 field of a line holds) up for `host` at `port` in the
// text of one known_hosts file. A revocation wins over every other line.
Lookup lookup(const QByteArray& fileText, const QString& host, std::uint16_t port, const QByteArray& type,
              const QByteArray& blob);

// The longest line of a known_hosts file that is read; a longer one makes
// the file Unreadable. Far above any key's line (an RSA key of 16,384 bits
// takes under 3 KiB).
inline constexpr qsizetype kMaxKnownHostsLine = 64 * 1024;

// The same for a file, read whole a line at a time, however long it is. A
// missing file keeps nothing (Unknown).
Lookup lookupFile(const QString& file, const QString& host, std::uint16_t port, const QByteArray& type,
                  const QByteArray& blob);

// "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH shows it.
QString fingerprint(const QByteArray& blob);

// The type name a key blob starts with; empty when the blob is not one.
QByteArray typeOf(const QByteArray& blob);

// The host field for `host` at `port`: the name itself at 22, otherwise
// "[host]:port".
QByteArray hostField(const QString& host, std::uint16_t port);

// A line keeping the key for the host, ending in a newline.
QByteArray entryLine(const QString& host, std::uint16_t port, const QByteArray& blob);

// Adds the key to the file (made, with its folder, when missing; private to
// the user). False when it could not be written.
bool keep(const QString& file, const QString& host, std::uint16_t port, const QByteArray& blob);

}  // namespace inet::hostkeys
