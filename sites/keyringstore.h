#pragma once
// Passwords in the desktop's keyring, through QtKeychain (the Secret
// Service by libsecret; KWallet under KDE), under the service name
// "Zephtra" and the entry name as key.
//
// QtKeychain always takes libsecret when the library loads and never falls
// back on that path, so this store finds out itself what it stands on: the
// first use in a run probes (writes, reads back and deletes a probe entry,
// within a time limit) and tells apart no session bus, a bus with no usable
// keyring, and a working keyring. Until a probe succeeds every read and
// write fails with the reason; a failed read is never "no password".
// Nothing is probed at start: on a locked keyring the probe is the unlock.

#include <chrono>

#include "sites/passwordstore.h"

namespace passwords {

// Whether a request to the keyring is waiting for its answer now: the wait
// lets events through, so a window must not be deleted meanwhile.
bool keyringBusy();

class KeyringStore final : public Store {
public:
    enum class State {
        Unknown,    // not probed yet
        Working,
        NoBus,      // no session bus at all
        NoService,  // a bus, but nothing on it keeps secrets
        Unusable,   // a keyring that refused the probe (locked and cannot unlock, ...)
        Cancelled,  // the user cancelled the unlock
        TimedOut,   // no answer within the limit
    };

    explicit KeyringStore(std::chrono::milliseconds limit = std::chrono::seconds(30));

    StoreKind kind() const override { return StoreKind::Keyring; }
    Answer read(const QString& entry) override;
    Answer write(const QString& entry, const QString& password) override;
    Answer remove(const QString& entry) override;

    // Probes now unless a probe has already succeeded. A cancelled unlock
    // and a keyring that did not answer stand for the rest of the run (no
    // second prompt, no second wait); any other failure is tried again at
    // the next use (a keyring may have started meanwhile).
    State probe();
    State state() const { return m_state; }
    // Why the keyring cannot be used, in a user's words; empty when it works.
    QString reason() const { return m_reason; }

private:
    Answer unavailable() const;  // what every request answers while the probe fails

    State m_state = State::Unknown;
    QString m_reason;
    std::chrono::milliseconds m_limit;
};

}  // namespace passwords
