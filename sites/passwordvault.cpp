#include "sites/passwordvault.h"

#include "sites/aesgcm.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeySize = aesgcm::kKeySize;
constexpr int kNonceSize = aesgcm::kNonceSize;
constexpr int kTagSize = aesgcm::kTagSize;
// Ties every ciphertext to its format, so one form cannot be taken for the other.
constexpr char kAadUnbound[] = "zephtra-profile-pass-1";
constexpr char kAadBound[] = "zephtra-profile-pass-2";
const QString kMarkUnbound = QStringLiteral("enc1:");
const QString kMarkBound = QStringLiteral("enc2:");

// A key that is wiped when it goes out of use.
struct Key {
    unsigned char bytes[kKeySize] = {};
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString keyFault(const QString& path, const QString& fault)
{
    return QStringLiteral("the password key file %1 %2").arg(path, fault);
}

// Reads the key, but only from a file that no one else can have read or
// put there: a regular file, not a link, owned by this user, with no access
// for group or others. The checks are made on the opened file itself, so
// the file cannot be swapped between check and read.
bool readKey(const QString& path, Key& key, QString* fault)
{
    auto fail = [&](const QString& why) {
        if (fault)
            *fault = keyFault(path, why);
        return false;
    };
    Fd f;
    f.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return fail(QStringLiteral("is a symbolic link"));
        if (err == ENOENT)
            return fail(QStringLiteral("does not exist"));
        return fail(QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return fail(QStringLiteral("cannot be examined"));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("is not a regular file"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("is owned by another user (uid %1)").arg(st.st_uid));
    if ((st.st_mode & 077) != 0)
        return fail(QStringLiteral("is open to other users (mode %1, where 600 is needed)")
                        .arg(QString::number(st.st_mode & 0777, 8)));
    // One byte more than a key, so a longer file is noticed.
    unsigned char buffer[kKeySize + 1];
    qsizetype got = 0;
    while (got < qsizetype(sizeof buffer)) {
        const ssize_t n = ::read(f.fd, buffer + got, sizeof buffer - size_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    const bool whole = got == kKeySize;
    if (whole)
        std::memcpy(key.bytes, buffer, kKeySize);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return whole || fail(QStringLiteral("is damaged (it must hold exactly %1 bytes)").arg(kKeySize));
}

// Creates `folder` and any missing folder above it, each with mode 0700,
// so the key's folder is private from the start.
bool makePrivateFolder(const QString& folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !makePrivateFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

// The associated data of a bound value: the format, then each field's
// length and UTF-8 bytes, so no two lists of fields give the same bytes.
QByteArray boundData(const QStringList& fields)
{
    QByteArray aad(kAadBound);
    for (const QString& field : fields) {
        const QByteArray bytes = field.toUtf8();
        const quint32 n = quint32(bytes.size());
        const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        aad.append(len, 4).append(bytes);
    }
    return aad;
}

// Creates the key file with a new random key unless it exists. The key is
// written to a private temporary file first and then moved into place with a
// rename that never replaces an existing file, so two programs starting at
// once agree on one key and no half-written key file is ever seen.
bool createKeyFile(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(folder)) {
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

QString PasswordVault::mark() { return kMarkBound; }

bool PasswordVault::isProtected(const QString& value)
{
    return value.startsWith(kMarkBound) || value.startsWith(kMarkUnbound);
}

std::optional<QString> PasswordVault::protect(const QString& password, const QStringList& boundTo,
                                              QString* error) const
{
    auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Only a name that holds nothing at all gets a new key: a dangling link
    // there is refused like any other link.
    struct stat st {};
    if (::lstat(QFile::encodeName(m_keyFile).constData(), &st) != 0 && errno == ENOENT &&
        !createKeyFile(m_keyFile, error))
        return std::nullopt;
    Key key;
    QString fault;
    if (!readKey(m_keyFile, key, &fault))
        return fail(fault);

    const QByteArray aad = boundData(boundTo);
    // The password's bytes, overwritten once encrypted.
    struct Plain {
        QByteArray bytes;
        ~Plain() { OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size())); }
    } held{password.toUtf8()};
    const QByteArray& plain = held.bytes;
    const std::optional<QByteArray> out = aesgcm::seal(key.bytes, plain, aad);
    if (!out)
        return fail(QStringLiteral("encryption failed"));
    return kMarkBound + QString::fromLatin1(out->toBase64());
}

std::optional<QString> PasswordVault::unprotect(const QString& value, const QStringList& boundTo,
                                                Refusal* refusal, QString* error) const
{
    auto refuse = [&](Refusal why, const QString& text = {}) -> std::optional<QString> {
        if (refusal)
            *refusal = why;
        if (error)
            *error = text;
        return std::nullopt;
    };
    const bool bound = value.startsWith(kMarkBound);
    if (!bound && !value.startsWith(kMarkUnbound))
        return refuse(Refusal::NotProtected);
    const auto decoded = QByteArray::fromBase64Encoding(value.mid((bound ? kMarkBound : kMarkUnbound).size()).toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        return refuse(Refusal::NoMatch);
    const QByteArray& in = decoded.decoded;
    Key key;
    QString fault;
    if (!readKey(m_keyFile, key, &fault))
        return refuse(Refusal::KeyFile, fault);

    const QByteArray aad = bound ? boundData(boundTo) : QByteArray(kAadUnbound);
    std::optional<QByteArray> opened = aesgcm::open(key.bytes, in, aad);
    if (!opened)
        return refuse(Refusal::NoMatch);
    QByteArray& plain = *opened;
    const QString password = QString::fromUtf8(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    if (refusal)
        *refusal = Refusal::None;
    return password;
}
