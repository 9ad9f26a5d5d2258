#pragma once
// The program's own password store, for desktops without a keyring: one
// file (mode 0600) of entries, each AES-256-GCM encrypted under a key
// derived from the user's master password with scrypt (N = 2^16, r = 8,
// p = 1: 64 MiB and about 0.15 s here, so a guess costs as much) and a
// random salt. The file holds the parameters, the salt, a check value that
// tells a wrong master password from a right one, and the entries; never
// the master password or the key. The key is kept in memory from the first
// unlock to the end of the run, so the question comes once per run.
//
// A wrong master password unlocks nothing and changes nothing.

#include <QByteArray>
#include <QMap>
#include <functional>
#include <optional>

#include "sites/passwordstore.h"

namespace passwords {

// The scrypt parameters a new store is made with.
struct ScryptCost {
    quint64 n = quint64(1) << 16;
    quint64 r = 8;
    quint64 p = 1;
};

class MasterStore final : public Store {
public:
    enum class Question {
        Existing,  // the master password of the existing store
        New,       // a new master password (first use, or a change)
        Repeat,    // the new one again
    };
    // Asks the user; an empty answer is Cancel. `retry` is set after a wrong one.
    using Asker = std::function<QString(Question, bool retry)>;

    using Cost = ScryptCost;

    MasterStore(QString file, Asker ask, Cost cost = {});
    ~MasterStore() override;

    StoreKind kind() const override { return StoreKind::Master; }
    Answer read(const QString& entry) override;
    Answer write(const QString& entry, const QString& password) override;
    Answer remove(const QString& entry) override;

    // <user configuration folder>/passwords
    static QString defaultFile();
    QString file() const { return m_file; }
    bool unlocked() const { return !m_key.isEmpty(); }

    // Unlocks with `master`, or sets it as the master password of a store
    // that has none yet. Failed with "wrong" in the reason when it is not
    // the store's.
    Answer unlockWith(const QString& master);
    // Asks for the master password (a new one, twice, for a new store)
    // unless unlocked; up to three tries.
    Answer unlock();
    // Re-encrypts every entry under a new master password and a new salt;
    // the file is replaced whole, so it holds either all old or all new.
    Answer changeMaster(const QString& newMaster);
    // The entries kept (names only).
    QStringList entries();

    // What deriving a key with `cost` takes here, in seconds; -1 when it cannot.
    static double measure(Cost cost);

private:
    struct Contents;
    std::optional<QString> load(Contents& out) const;
    std::optional<QString> save(const Contents& in) const;

    QString m_file;
    Asker m_ask;
    Cost m_cost;
    QByteArray m_key;  // the derived key, while unlocked
};

}  // namespace passwords
