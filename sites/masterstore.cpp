/*
 * Keeps passwords in one JSON file, each sealed under a key that scrypt derives from a master
 * password. The derived key stays in m_key once unlocked, while the file is loaded afresh into a
 * Contents for each operation and rewritten whole by save(). read(), write() and changeMaster() go
 * through unlock() first, which asks for the master password when no key is held; remove() and
 * entries() work without it. New keys replace m_key only after the file that matches them has been
 * saved.
 */
#include "sites/masterstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sites/aesgcm.h"

namespace passwords {

namespace {

constexpr int kKeySize = aesgcm::kKeySize;
constexpr int kSaltSize = 16;
// What the check value encrypts: a right key opens it, a wrong one cannot.
const QByteArray kCheckText = QByteArrayLiteral("zephtra master password check");
// Differs from the entries' associated data, so the check value cannot be opened as an entry, nor
// an entry as the check value.
const QByteArray kCheckAad = QByteArrayLiteral("zephtra-master-check-1");
// Each entry's ciphertext is bound to its name, so values cannot be swapped.
const QByteArray kEntryAad = QByteArrayLiteral("zephtra-master-entry-1:");
// The largest cost a file may ask for, so a damaged file cannot make the
// program take all memory: N = 2^20 with r = 8 is 1 GiB.
constexpr quint64 kMaxMemory = quint64(1) << 30;
// Needs its own limit because memory hardly grows with p while the work does: with r = 8, p = 16
// adds only 16 KiB to memoryFor().
constexpr quint64 kMaxParallel = 16;

// Cleanses before clearing, since clear() only lets the buffer go. The array must be the sole
// owner of its bytes: data() detaches a shared one, and then only the copy would be cleansed.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

// The memory scrypt needs with these parameters, with room for its own
// working buffers: EVP_PBE_scrypt's default limit (32 MiB) is below N = 2^16.
quint64 memoryFor(const MasterStore::Cost& c) { return 128 * c.r * (c.n + c.p + 2) + (quint64(1) << 20); }

// scrypt takes only a power of two for N, which n & (n - 1) tests: 8 & 7 is 0, 6 & 5 is 4. The 64
// MiB on top leaves room for what memoryFor() adds, so N = 2^20 with r = 8 and p = 1, at 1 GiB
// plus 1 MiB and 3 KiB, still passes.
bool validCost(const MasterStore::Cost& c)
{
    return c.n >= 2 && (c.n & (c.n - 1)) == 0 && c.r >= 1 && c.r <= 32 && c.p >= 1 && c.p <= kMaxParallel &&
           memoryFor(c) <= kMaxMemory + (quint64(64) << 20);
}

// Returns 32 key bytes, or an empty array when scrypt fails; callers must tell the two apart
// before sealing with the result. The same password, salt and cost give the same key, which is why
// the file keeps salt and cost.
QByteArray derive(const QString& master, const QByteArray& salt, const MasterStore::Cost& c)
{
    QByteArray pass = master.toUtf8();
    QByteArray key(kKeySize, Qt::Uninitialized);
    const bool ok = EVP_PBE_scrypt(pass.constData(), std::size_t(pass.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()), std::size_t(salt.size()),
                                   c.n, c.r, c.p, memoryFor(c), reinterpret_cast<unsigned char*>(key.data()),
                                   kKeySize) == 1;
    wipe(pass);
    if (!ok)
        wipe(key);
    return key;
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain, const QByteArray& aad)
{
    return aesgcm::seal(reinterpret_cast<const unsigned char*>(key.constData()), plain, aad);
}

// The size test turns the empty key of a failed derive() into nullopt before a raw pointer to it
// reaches OpenSSL.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
{
    if (key.size() != kKeySize)
        return std::nullopt;
    return aesgcm::open(reinterpret_cast<const unsigned char*>(key.constData()), sealed, aad);
}

// The name goes last, after a fixed prefix: entry "a" gives "zephtra-master-entry-1:a". An entry
// given another name must be sealed again.
QByteArray entryAad(const QString& entry) { return kEntryAad + entry.toUtf8(); }

}  // namespace

// The file in memory. The entries stay sealed here, so loading them needs no key.
struct MasterStore::Contents {
    bool exists = false;
    Cost cost;
    QByteArray salt;
    QByteArray check;
    QMap<QString, QByteArray> entries;
};

// The cost given here serves new files and changeMaster(); an existing file is unlocked with the
// cost stored in it.
MasterStore::MasterStore(QString file, Asker ask, Cost cost)
    : m_file(file.isEmpty() ? defaultFile() : std::move(file)), m_ask(std::move(ask)), m_cost(cost)
{
}

MasterStore::~MasterStore() { wipe(m_key); }

QString MasterStore::defaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/passwords");
}

// Returns the fault's text, or nullopt when there is none. A file that does not exist is no fault:
// out.exists stays false, and the caller decides what that means.
std::optional<QString> MasterStore::load(Contents& out) const
{
    QFile f(m_file);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("the file %1 cannot be read (%2)").arg(m_file, f.errorString());
    // Reads at most 16 MiB. Text that does not parse gives an empty object, whose format reads as
    // 0, so the test at the end reports it as damaged.
    const QJsonObject o = QJsonDocument::fromJson(f.read(16 << 20)).object();
    out.exists = true;
    out.cost = {quint64(o.value(QLatin1String("n")).toInteger()), quint64(o.value(QLatin1String("r")).toInteger()),
                quint64(o.value(QLatin1String("p")).toInteger())};
    out.salt = QByteArray::fromBase64(o.value(QLatin1String("salt")).toString().toLatin1());
    out.check = QByteArray::fromBase64(o.value(QLatin1String("check")).toString().toLatin1());
    const QJsonObject entries = o.value(QLatin1String("entries")).toObject();
    // A value that is not a string becomes an empty array. The entry keeps its name, and only
    // opening it fails, as it is shorter than a nonce and a tag.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        out.entries.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    if (o.value(QLatin1String("format")).toInt() != 1 || !validCost(out.cost) || out.salt.size() < kSaltSize ||
        out.check.isEmpty())
        return QStringLiteral("the file %1 is damaged").arg(m_file);
    return std::nullopt;
}

std::optional<QString> MasterStore::save(const Contents& in) const
{
    QJsonObject entries;
    for (auto it = in.entries.begin(); it != in.entries.end(); ++it)
        entries.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    const QJsonObject o{{QStringLiteral("format"), 1},
                        {QStringLiteral("kdf"), QStringLiteral("scrypt")},
                        {QStringLiteral("n"), qint64(in.cost.n)},
                        {QStringLiteral("r"), qint64(in.cost.r)},
                        {QStringLiteral("p"), qint64(in.cost.p)},
                        {QStringLiteral("salt"), QString::fromLatin1(in.salt.toBase64())},
                        {QStringLiteral("check"), QString::fromLatin1(in.check.toBase64())},
                        {QStringLiteral("entries"), entries}};
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()))
        return QStringLiteral("the folder of %1 cannot be made").arg(m_file);
    QSaveFile f(m_file);
    // The permissions are narrowed before the first byte is written. Until commit() replaces it,
    // the old file stays as it was, so any failure here loses nothing.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(QJsonDocument(o).toJson()) < 0 || !f.commit())
        return QStringLiteral("the file %1 cannot be written (%2)").arg(m_file, f.errorString());
    return std::nullopt;
}

// Takes one master password without asking: it founds the store when there is no file, and
// otherwise tests the password against the check value. m_key changes only on success.
Answer MasterStore::unlockWith(const QString& master)
{
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    if (!c.exists) {
        // A new store: this master password is its own from now on.
        if (master.isEmpty())
            return {Answer::Failed, {}, QStringLiteral("an empty master password protects nothing")};
        c.cost = m_cost;
        c.salt.resize(kSaltSize);
        // The cost is checked before use because load() would refuse a file that holds an invalid
        // one.
        if (!validCost(c.cost) || RAND_bytes(reinterpret_cast<unsigned char*>(c.salt.data()), kSaltSize) != 1)
            return {Answer::Failed, {}, QStringLiteral("no key can be made")};
        QByteArray key = derive(master, c.salt, c.cost);
        const auto check = key.isEmpty() ? std::nullopt : seal(key, kCheckText, kCheckAad);
        if (!check) {
            wipe(key);
            return {Answer::Failed, {}, QStringLiteral("no key can be made")};
        }
        c.check = *check;
        if (const auto fault = save(c)) {
            wipe(key);
            return {Answer::Failed, {}, *fault};
        }
        // The assignment shares the buffer; when the local key goes out of scope, m_key is its one
        // owner, as wipe() needs.
        wipe(m_key);
        m_key = key;
        return {Answer::Found, {}, {}};
    }
    QByteArray key = derive(master, c.salt, c.cost);
    const auto opened = open(key, c.check, kCheckAad);
    if (!opened || *opened != kCheckText) {
        wipe(key);
        return {Answer::Failed, {}, QStringLiteral("the master password is wrong")};
    }
    wipe(m_key);
    m_key = key;
    return {Answer::Found, {}, {}};
}

// Loads the file before asking, so a damaged one is reported without a prompt, and its existence
// decides between choosing a new password and entering the old one.
Answer MasterStore::unlock()
{
    if (unlocked())
        return {Answer::Found, {}, {}};
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    if (!m_ask)
        return {Answer::Failed, {}, QStringLiteral("the master password was not given")};
    if (!c.exists) {
        const QString first = m_ask(Question::New, false);
        if (first.isEmpty())
            return {Answer::Cancelled, {}, QStringLiteral("no master password was given")};
        // An empty repeat counts as a mismatch and so as Failed, while an empty first answer is a
        // cancel.
        if (m_ask(Question::Repeat, false) != first)
            return {Answer::Failed, {}, QStringLiteral("the two master passwords differ")};
        return unlockWith(first);
    }
    Answer last{Answer::Cancelled, {}, QStringLiteral("no master password was given")};
    // Up to three tries; the asker's second argument is false on the first and true on the later
    // ones. An empty answer cancels at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString master = m_ask(Question::Existing, attempt > 0);
        if (master.isEmpty())
            return {Answer::Cancelled, {}, QStringLiteral("no master password was given")};
        last = unlockWith(master);
        if (last.ok())
            return last;
    }
    return last;
}

// Builds a complete second Contents with a new salt, key and check value, and leaves the old file
// and m_key in use until it is saved.
Answer MasterStore::changeMaster(const QString& newMaster)
{
    if (newMaster.isEmpty())
        return {Answer::Failed, {}, QStringLiteral("an empty master password protects nothing")};
    if (const Answer a = unlock(); !a.ok())
        return a;
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    Contents next;
    next.exists = true;
    next.cost = m_cost;
    next.salt.resize(kSaltSize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(next.salt.data()), kSaltSize) != 1)
        return {Answer::Failed, {}, QStringLiteral("no key can be made")};
    QByteArray key = derive(newMaster, next.salt, next.cost);
    const auto check = key.isEmpty() ? std::nullopt : seal(key, kCheckText, kCheckAad);
    bool ok = bool(check);
    if (ok)
        next.check = *check;
    // Stops at the first entry that cannot be carried over, so a partly filled next is never
    // saved. Each plain text is wiped before the next one is opened.
    for (auto it = c.entries.begin(); ok && it != c.entries.end(); ++it) {
        auto plain = open(m_key, it.value(), entryAad(it.key()));
        const auto sealed = plain ? seal(key, *plain, entryAad(it.key())) : std::nullopt;
        if (plain)
            wipe(*plain);
        ok = bool(sealed);
        if (ok)
            next.entries.insert(it.key(), *sealed);
    }
    if (!ok) {
        wipe(key);
        return {Answer::Failed, {}, QStringLiteral("a stored password could not be opened; nothing was changed")};
    }
    if (const auto fault = save(next)) {
        wipe(key);
        return {Answer::Failed, {}, *fault};
    }
    // Comes after save(): had the key changed first, a failed save would leave m_key unable to
    // open the entries still on disk.
    wipe(m_key);
    m_key = key;
    return {Answer::Found, {}, {}};
}

Answer MasterStore::read(const QString& entry)
{
    if (const Answer a = unlock(); !a.ok())
        return a;
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    const auto it = c.entries.constFind(entry);
    if (it == c.entries.constEnd())
        return {Answer::NotFound, {}, {}};
    // Fails when the value was changed or was sealed under another name or key; that is told apart
    // from NotFound, so damage does not pass for a missing password.
    auto plain = open(m_key, it.value(), entryAad(entry));
    if (!plain)
        return {Answer::Failed, {}, QStringLiteral("the stored password is damaged")};
    Answer a{Answer::Found, QString::fromUtf8(*plain), {}};
    wipe(*plain);
    return a;
}

Answer MasterStore::write(const QString& entry, const QString& password)
{
    if (const Answer a = unlock(); !a.ok())
        return a;
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    QByteArray plain = password.toUtf8();
    // Each seal draws a new nonce, so writing the same password twice stores different bytes.
    const auto sealed = seal(m_key, plain, entryAad(entry));
    wipe(plain);
    if (!sealed)
        return {Answer::Failed, {}, QStringLiteral("encryption failed")};
    c.entries.insert(entry, *sealed);
    if (const auto fault = save(c))
        return {Answer::Failed, {}, *fault};
    return {Answer::Found, {}, {}};
}

// An unknown name, or a missing file, answers NotFound before save(), so nothing is written.
Answer MasterStore::remove(const QString& entry)
{
    Contents c;
    if (const auto fault = load(c))
        return {Answer::Failed, {}, *fault};
    // Removing needs no key: nothing is read.
    if (!c.entries.remove(entry))
        return {Answer::NotFound, {}, {}};
    if (const auto fault = save(c))
        return {Answer::Failed, {}, *fault};
    return {Answer::Found, {}, {}};
}

QStringList MasterStore::entries()
{
    Contents c;
    // The fault is dropped: an unreadable file gives an empty list, and a damaged one the names
    // that could still be parsed.
    load(c);
    return c.entries.keys();
}

// Times one derivation in seconds, so 1500000000 ns gives 1.5, or returns -1 when scrypt refuses
// the cost. The salt has the real length but fixed bytes, as the key is thrown away.
double MasterStore::measure(Cost cost)
{
    QElapsedTimer t;
    t.start();
    QByteArray key = derive(QStringLiteral("measure"), QByteArray(kSaltSize, 'x'), cost);
    const double s = double(t.nsecsElapsed()) / 1e9;
    // Must be read before wipe(), which leaves the key empty in either case.
    const bool made = !key.isEmpty();
    wipe(key);
    return made ? s : -1;
}

}  // namespace passwords
