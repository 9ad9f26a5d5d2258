/*
 * Turns store kinds into the words used in settings and back, and builds the names under which
 * passwords are kept. Both directions read one table, so a new kind needs one row there.
 */
#include "sites/passwordstore.h"

namespace passwords {

namespace {
const struct {
    StoreKind kind;
    const char* value;
    const char* name;
} kStores[] = {
    {StoreKind::Keyring, "keyring", "the desktop keyring"},
    {StoreKind::Master, "master", "the master-password store"},
    {StoreKind::None, "none", "nowhere (passwords are not saved)"},
};
}  // namespace

QString storeValue(StoreKind kind)
{
    for (const auto& s : kStores)
        if (s.kind == kind)
            return QString::fromLatin1(s.value);
    return {};
}

// Case and surrounding blanks are ignored, so " Master " reads as StoreKind::Master; an empty word
// matches no row and gives `fallback`.
StoreKind storeFromValue(const QString& value, StoreKind fallback)
{
    for (const auto& s : kStores)
        if (value.trimmed().compare(QLatin1String(s.value), Qt::CaseInsensitive) == 0)
            return s.kind;
    return fallback;
}

QString storeName(StoreKind kind)
{
    for (const auto& s : kStores)
        if (s.kind == kind)
            return QString::fromLatin1(s.name);
    return {};
}

// All five values go into one arg() call: a "%2" inside a profile name stays text and is not
// replaced by the protocol.
QString entryName(const QString& profile, const QString& protocol, const QString& user, const QString& host,
                  const QString& port)
{
    // The profile name first, quoted, so no choice of the other fields can
    // make the name of another profile's entry.
    return QStringLiteral("Zephtra profile \"%1\": %2://%3@%4:%5").arg(profile, protocol, user, host, port);
}

QString passphraseEntryName(const QString& keyFile)
{
    return QStringLiteral("Zephtra key passphrase: %1").arg(keyFile);
}

}  // namespace passwords
