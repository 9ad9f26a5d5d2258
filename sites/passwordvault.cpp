#include "sites/passwordvault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Ties every ciphertext to this format, so a later form cannot be mistaken for it.
constexpr char kAad[] = "zephtra-profile-pass-1";

// A key that is wiped when it goes out of use.
struct Key {
    unsigned char bytes[kKeySize] = {};
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool readKey(const QString& path, Key& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than a key, so a longer file is noticed.
    const qint64 n = file.read(reinterpret_cast<char*>(key.bytes), kKeySize);
    char extra;
    return n == kKeySize && file.read(&extra, 1) == 0;
}

// Creates the key file with a new random key unless it exists. The key is
// written to a private temporary file first and then moved into place with a
// rename that never replaces an existing file, so two programs starting at
// once agree on one key and no half-written key file is ever seen.
bool createKeyFile(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    Key key;
    if (RAND_bytes(key.bytes, kKeySize) != 1) {
        if (error)
            *error = QStringLiteral("no random numbers available");
        return false;
    }
    QTemporaryFile tmp(folder + QStringLiteral("/.profile-key-XXXXXX"));
    if (!tmp.open() ||
        !tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        tmp.write(reinterpret_cast<const char*>(key.bytes), kKeySize) != kKeySize || !tmp.flush()) {
        if (error)
            *error = tmp.errorString();
        return false;
    }
    if (!tmp.rename(path)) {
        // Someone else made it meanwhile: theirs is the key.
        if (QFileInfo::exists(path))
            return true;
        if (error)
            *error = tmp.errorString();
        return false;
    }
    tmp.setAutoRemove(false);
    return true;
}

}  // namespace

PasswordVault::PasswordVault(QString keyFile)
    : m_keyFile(keyFile.isEmpty() ? defaultKeyFile() : std::move(keyFile))
{
}

QString PasswordVault::defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/profile-key");
}

QString PasswordVault::mark() { return QStringLiteral("enc1:"); }

std::optional<QString> PasswordVault::protect(const QString& password, QString* error) const
{
    auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!QFileInfo::exists(m_keyFile) && !createKeyFile(m_keyFile, error))
        return std::nullopt;
    Key key;
    if (!readKey(m_keyFile, key))
        return fail(QStringLiteral("the key file %1 cannot be read or is damaged").arg(m_keyFile));

    const QByteArray plain = password.toUtf8();
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return fail(QStringLiteral("no random numbers available"));

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                          int(sizeof kAad - 1)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) == 1 &&
        (total = len, EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1) &&
        (total += len, total == plain.size()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + total) == 1;
    if (!ok)
        return fail(QStringLiteral("encryption failed"));
    return mark() + QString::fromLatin1(out.toBase64());
}

std::optional<QString> PasswordVault::unprotect(const QString& value) const
{
    if (!isProtected(value))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.mid(mark().size()).toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray& in = decoded.decoded;
    Key key;
    if (!readKey(m_keyFile, key))
        return std::nullopt;

    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    const auto* cipher = nonce + kNonceSize;
    const int cipherLen = int(in.size()) - kNonceSize - kTagSize;
    QByteArray tag = in.right(kTagSize);
    QByteArray plain(cipherLen, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                          int(sizeof kAad - 1)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, cipher, cipherLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    const QString password = QString::fromUtf8(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return password;
}
