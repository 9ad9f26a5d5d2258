#pragma once
// AES-256-GCM over OpenSSL, as the password stores use it: a sealed value
// is nonce (12 random bytes), ciphertext and tag (16 bytes), bound to the
// associated data given, so a value opens only in the place it was made for.

#include <QByteArray>
#include <optional>

namespace aesgcm {

inline constexpr int kKeySize = 32;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;

// nullopt when no random nonce or no cipher could be had.
std::optional<QByteArray> seal(const unsigned char* key, const QByteArray& plain, const QByteArray& aad);
// The plain text (the caller wipes it), or nullopt when the value is
// damaged, made with another key or bound to other data.
std::optional<QByteArray> open(const unsigned char* key, const QByteArray& sealed, const QByteArray& aad);

}  // namespace aesgcm
