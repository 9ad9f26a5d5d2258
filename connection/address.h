#pragma once
// Checks of what the user types as a server address and a port, before any
// of it reaches the network.

#include <QString>
#include <cstdint>
#include <optional>

namespace address {

// True for a host name (letters, digits and hyphens in dot-separated labels
// of at most 63 characters, 253 in all; an internationalized name in its
// ASCII form), a dotted IPv4 address or an IPv6 literal. Blanks around it
// are ignored.
bool isValidHost(const QString& text);

// A port number from 1 to 65535 written as decimal digits (blanks around it
// ignored); nothing otherwise.
std::optional<std::uint16_t> parsePort(const QString& text);

}  // namespace address
