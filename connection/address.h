#pragma once
// Checks of what the user types as a server address and a port, before any
// of it reaches the network.

#include <QString>
#include <cstdint>
#include <optional>

namespace address {

// True for a host name (letters, digits and hyphens in dot-separated labels
// of at most 63 characters, 253 in all; an internationalized name in its
// ASCII form), a dotted IPv4 address or an IPv6 literal, whose zone (after
// "%") may only be an interface's name or number. Blanks around it are
// ignored; a control character anywhere, NUL included, refuses it.
bool isValidHost(const QString& text);

// A port number from 1 to 65535 written as decimal digits (blanks around it
// ignored); nothing otherwise.
std::optional<std::uint16_t> parsePort(const QString& text);

}  // namespace address

namespace address {

// How a connection is secured, as users of desktop FTP clients know the modes.
enum class Encryption {
    ExplicitIfAvailable,  // AUTH TLS first; clear only when the server refuses it
    ExplicitRequired,     // AUTH TLS, or no connection
    Implicit,             // TLS from the first byte (port 990)
    PlainOnly,            // no TLS at all
};

// The port a mode uses when the user names none.
std::uint16_t defaultPort(Encryption mode);

// The mode a connect to `port` is made in: the default mode at port 990 is
// implicit TLS, as ftps:// is (a server there waits for a handshake and
// never greets in clear); every other mode is taken as chosen.
Encryption encryptionFor(Encryption mode, std::uint16_t port);

// The port of SSH, where an sftp:// address connects when it names none.
inline constexpr std::uint16_t kSftpPort = 22;

// What the server box holds: a host alone, or an address such as
// ftp://user:password@host:port/path (ftps:// implicit, ftpes:// explicit
// required, ftp:// the default mode, sftp:// SFTP over SSH). Parts the address does not name are
// empty; %-escapes in the user, password and path are decoded as UTF-8.
struct ServerAddress {
    QString host;                          // trimmed; an IPv6 literal without brackets
    std::optional<std::uint16_t> port;     // when the address names one
    std::optional<Encryption> encryption;  // when an FTP scheme names one
    bool sftp = false;                     // sftp://: SSH, never an FTP mode
    QString user;
    std::optional<QString> password;       // for this connect only, never kept
    QString path;                          // "" or an absolute path
};

// Text without "://" is a host alone and is returned as typed (trimmed), so a
// bare IPv6 literal stays whole. Nothing when the scheme is not one of the
// three, the port is not 1 to 65535, or the address has no host.
std::optional<ServerAddress> parseServerAddress(const QString& text);

// The address to keep in the server box after a connect: its scheme, host
// and port, without the user, the password or the path (the user has its own
// box; the password serves one connect; the path is opened once), so the
// next connect speaks the same protocol to the same port. An ftp:// address
// (the default mode) is kept as its host alone, its port in the port box.
QString keptAddress(const ServerAddress& a);

// The name the user logs in to this machine with, as ssh sends it when an
// address names no user; "" when the system knows none.
QString localLoginName();

}  // namespace address
