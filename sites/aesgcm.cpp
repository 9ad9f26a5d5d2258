/*
 * Seals and opens byte arrays with AES-256-GCM through OpenSSL's EVP calls, keeping no state
 * between calls. seal() lays out nonce, ciphertext and tag in one array and open() takes the same
 * layout apart, so the two must change together. Both run their EVP steps as one chain that stops
 * at the first failure and then answer nullopt.
 */
#include "sites/aesgcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace aesgcm {

namespace {
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
}  // namespace

// The key carries no length, so the caller must pass at least 32 readable bytes.
std::optional<QByteArray> seal(const unsigned char* key, const QByteArray& plain, const QByteArray& aad)
{
    // GCM adds no padding: a 5-byte text gives 33 bytes, with the nonce at 0 to 11, the ciphertext
    // at 12 to 16 and the tag at 17 to 32.
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    // The order matters: the nonce length is set before the nonce, the associated data (null
    // output) goes in before the text, and the tag exists only after the final step.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), int(plain.size())) == 1 &&
        (total = len, EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1) &&
        (total += len, total == plain.size()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + total) == 1;
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(const unsigned char* key, const QByteArray& sealed, const QByteArray& aad)
{
    if (sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const unsigned char* nonce = bytes(sealed);
    const int cipherLen = int(sealed.size()) - kNonceSize - kTagSize;
    QByteArray tag = sealed.right(kTagSize);
    QByteArray plain(cipherLen, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, nonce + kNonceSize, cipherLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        // Decryption writes its output before the final step has checked the tag, so on failure
        // the buffer may hold unverified text.
        OPENSSL_cleanse(plain.data(), std::size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

}  // namespace aesgcm
