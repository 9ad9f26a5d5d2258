#pragma once
// Asking a server what a file holds: the checksums FTP servers give (HASH
// and the older XSHA256, XSHA1, XMD5, XCRC), SFTP's check-file extension and
// a hash command run on an SSH channel of its own. Everything here is pure:
// reading what servers announce and answer, and building what is sent.
//
// A failed or unreadable answer means "not verified", never a mismatch: the
// parsers give nothing rather than guess.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace hashing {

// In the order they are preferred.
enum class Algo : std::uint8_t { None, Sha256, Sha1, Md5, Crc32 };
inline constexpr Algo kPreferred[] = {Algo::Sha256, Algo::Sha1, Algo::Md5, Algo::Crc32};

// "SHA-256", "SHA-1", "MD5", "CRC32" (the names HASH uses; the user reads them too).
QString name(Algo a);
// HASH's names, the X-commands' ("SHA256"), check-file's ("sha256") and the
// command's ("sha256sum"), without regard to case; None for anything else.
Algo fromName(const QByteArray& n);
// The hex digits a hash of `a` has.
int hexLength(Algo a);

// A set of algorithms.
struct Algos {
    std::uint8_t bits = 0;
    bool has(Algo a) const { return a != Algo::None && (bits & (1u << unsigned(a))); }
    void add(Algo a) { if (a != Algo::None) bits |= std::uint8_t(1u << unsigned(a)); }
    void remove(Algo a) { bits &= std::uint8_t(~(1u << unsigned(a))); }
    bool empty() const { return bits == 0; }
    // The most preferred one in the set, None when empty.
    Algo best() const;
    bool operator==(const Algos&) const = default;
};

// What an FTP server offers, from FEAT and what it answered since, kept per
// connection.
struct FtpHashes {
    Algos hash;            // HASH's list
    Algo current = Algo::None;  // the one HASH uses now (FEAT's "*", then OPTS HASH)
    Algos x;               // XSHA256, XSHA1, XMD5, XCRC
    // Takes one FEAT line ("HASH SHA-256;SHA-1*;MD5;" or "XSHA256").
    void takeFeature(const QByteArray& line);
    // The algorithm a hash would be asked with now, None when there is none.
    Algo next() const;
};

// A server's checksum of a file, or why there is none (the file then
// counts as not verified).
struct RemoteHash {
    Algo algo = Algo::None;
    QByteArray hex;  // lower case; empty: not verified
    QString via;     // how it was asked: "HASH", "XSHA256", "check-file", "sha256sum"
    QString why;     // with no hex: why
    QString note;    // a line for the log when a way is first used on the connection
};

// "XSHA256", "XSHA1", "XMD5", "XCRC"; empty for None.
QByteArray xCommand(Algo a);

// HASH's final reply text after "213 ": "SHA-256 0-100000 <hex> name".
struct HashReply {
    Algo algo = Algo::None;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    QByteArray hex;  // lower case
};
std::optional<HashReply> parseHashReply(const QByteArray& text);
// An X-command's reply text after the code: the hex alone (upper or lower
// case), or the hex and a name after it. Lower case, or empty when it is no
// hash of `a`.
QByteArray parseXReply(Algo a, const QByteArray& text);
// Hex of the right length and nothing else, lowered; empty when not.
QByteArray cleanHex(Algo a, const QByteArray& text);

// Lower-case hex of raw hash bytes (check-file answers in bytes).
QByteArray toHex(const QByteArray& raw);

// check-file's algorithm names for a request, preferred first.
QByteArray checkFileAlgorithms();

// The hash command over SSH. Shell form: the file's size and time from
// `stat` and its hash, run by the user's shell, with the path in single
// quotes (each ' as '\''), so no name can add a command. Plain form, for
// servers that run the hash commands themselves without a shell (rclone):
// "md5sum <path>" with every byte a shell would read as special behind a
// backslash, which such servers undo and a shell reads as that byte alone.
// A path holding CR, LF or NUL is never sent: both give nothing for it, as
// they do for a relative path (an absolute path cannot be read as an option).
QByteArray shellQuoted(const QByteArray& path);
QByteArray backslashed(const QByteArray& path);
std::optional<QByteArray> shellCommand(Algo a, const QByteArray& path);
std::optional<QByteArray> plainCommand(Algo a, const QByteArray& path);
// The command's program ("sha256sum"); empty for CRC32, which has none.
QByteArray commandName(Algo a);

// What the shell form printed: the stat line ("<size> <mtime>") and the
// hash line ("<hex>  <path>", GNU's "\" form for names with a backslash
// undone). Anything more, less or other gives no hash.
struct CommandAnswer {
    bool statSeen = false;   // a stat line of two numbers came first
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    QByteArray hex;          // empty when no hash line for the path came
};
CommandAnswer parseShellAnswer(Algo a, const QByteArray& out, const QByteArray& path);
// The plain form's output: one hash line for the path. Lower-case hex or empty.
QByteArray parsePlainAnswer(Algo a, const QByteArray& out, const QByteArray& path);

}  // namespace hashing
