#pragma once
// Where saved passwords are kept: the desktop's keyring, the program's own
// store behind a master password, or nowhere. Each store keeps passwords
// under an entry name (see entryName()); a profile file holds no password,
// only which store holds it.
//
// A store never takes "I could not look" for "there is none": a read says
// Found, NotFound, or Failed with the reason, and only NotFound means that
// no password is saved.

#include <QString>
#include <QStringList>

namespace passwords {

enum class StoreKind { Keyring, Master, None };

// The words the settings and the profile files use: "keyring", "master",
// "none"; anything else reads as `fallback`.
QString storeValue(StoreKind kind);
StoreKind storeFromValue(const QString& value, StoreKind fallback);
// What the user reads: "the desktop keyring", "the master-password store", ...
QString storeName(StoreKind kind);

// The entry of a profile's password: the program's own name, the profile's
// name, and its protocol, user, host and port, so a profile edited to name
// another server finds no password, and two profiles never share one.
QString entryName(const QString& profile, const QString& protocol, const QString& user, const QString& host,
                  const QString& port);
// The entry of a key file's passphrase.
QString passphraseEntryName(const QString& keyFile);

struct Answer {
    enum Kind {
        Found,      // read: `password` holds it; write, remove: done
        NotFound,   // read: no password is kept under that name; remove: nothing to remove
        Failed,     // the store could not be used; `reason` says why, nothing changed
        Cancelled,  // the user cancelled (the keyring's unlock, the master password question)
    } kind = Failed;
    QString password;
    QString reason;
    bool ok() const { return kind == Found; }
};

class Store {
public:
    virtual ~Store() = default;
    virtual StoreKind kind() const = 0;
    virtual Answer read(const QString& entry) = 0;
    virtual Answer write(const QString& entry, const QString& password) = 0;
    // NotFound when nothing was there: the entry is gone either way.
    virtual Answer remove(const QString& entry) = 0;
};

// Keeps nothing: every write is refused, every read finds nothing.
class NoStore final : public Store {
public:
    StoreKind kind() const override { return StoreKind::None; }
    Answer read(const QString&) override { return {Answer::NotFound, {}, {}}; }
    Answer write(const QString&, const QString&) override
    {
        return {Answer::Failed, {}, QStringLiteral("passwords are not saved (Tools > Passwords…)")};
    }
    Answer remove(const QString&) override { return {Answer::NotFound, {}, {}}; }
};

}  // namespace passwords
