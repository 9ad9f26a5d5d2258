#pragma once
// The saved passwords of site profiles: which store keeps them (the
// desktop keyring by default, the master-password store, or none, as the
// user chooses in Tools > Passwords…), reading a profile's password or
// saying why it could not be read, keeping, moving and forgetting it, and
// moving the passwords that older versions kept in the profile files
// themselves (PasswordVault) into the chosen store.
//
// Nothing here asks at start: the keyring is probed and the master
// password asked when a password is first needed. A password is removed
// from a store only after the store it moves to has given it back.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "sites/passwordstore.h"
#include "sites/profiles.h"

class PasswordVault;

class SitePasswords {
public:
    // `configFolder` holds the choice ("passwords.conf") and the master
    // store ("passwords"); `keyring` stands in for the desktop keyring in
    // tests (nullptr: the real one).
    SitePasswords(QString configFolder, std::unique_ptr<passwords::Store> keyring = nullptr);
    ~SitePasswords();

    // The one the program uses; tests install their own (nullptr restores
    // the default, made on first use in the user's configuration folder).
    static SitePasswords& instance();
    static void install(SitePasswords* passwords);

    passwords::StoreKind chosen() const { return m_chosen; }
    passwords::Store& store(passwords::StoreKind kind);

    // The entry name of a profile's password.
    static QString entryOf(const profiles::Profile& profile);

    struct Read {
        std::optional<QString> password;  // nullopt: none to use
        QString problem;                  // why a saved password could not be read, for the user
        bool unread() const { return !problem.isEmpty(); }
    };
    // The password of a loaded profile: from its store, or (not yet moved)
    // the older form in its file.
    Read passwordOf(const profiles::Profile& profile);

    // Saves `profile` (its other fields) and keeps its password in the
    // chosen store when `savePassword` is set; the entry of what the file
    // held before under this name is removed or replaced. `unread`: the
    // password box is empty because the saved password could not be read,
    // so that one is kept as it is, never removed. The outcome of writing
    // the file; a password the store refused is in `problem`, and then the
    // profile is saved without one, unless its file held a password of the
    // older form: that form is kept (with the password given), through
    // `oldForm`, until the store can take it.
    profiles::Outcome save(const QString& folder, profiles::Profile profile, bool savePassword, bool unread,
                           QString* problem, const PasswordVault* oldForm = nullptr);
    // Removes the profile file and its password's entry (and its key's
    // passphrase, when no other profile keeps it).
    profiles::Outcome remove(const QString& folder, const QString& fileName);

    // A key file's passphrase, kept in the chosen store when a profile says
    // "Save passphrase". nullopt when none is kept or it cannot be read
    // (`problem` then says why).
    std::optional<QString> passphraseOf(const QString& keyFile, QString* problem = nullptr);
    // Keeps it there; empty, or why it was not kept.
    QString keepPassphrase(const QString& keyFile, const QString& passphrase);

    // Moves every saved password of the profiles in `folder` to `target`
    // and makes it the chosen store. Each is read back from `target` before
    // it is removed from where it was; one that cannot be moved stays where
    // it was. The passphrases the profiles keep move the same way. The
    // names of the profiles whose password or passphrase stayed, with why.
    // With `oldForm`, the passwords of older profile files move there too.
    QStringList moveAll(const QString& folder, passwords::StoreKind target, const PasswordVault* oldForm = nullptr);

    // Moves the passwords of older profile files (the "pass" value, either
    // protected by `vault` or plain) into the chosen store. Each file is
    // copied into the backup folder "<folder>/.old-passwords" first; the
    // copy is removed once its password was moved, and the folder once it
    // is empty. What could not be moved, by profile, with why; a password
    // the vault cannot open stays in its file unnamed here (loading that
    // profile says why).
    QStringList moveOldPasswords(const QString& folder, const PasswordVault& vault);

private:
    void choose(passwords::StoreKind kind);
    QString readProblem(passwords::StoreKind kind, const passwords::Answer& a) const;

    QString m_folder;
    passwords::StoreKind m_chosen = passwords::StoreKind::Keyring;
    std::unique_ptr<passwords::Store> m_keyring;
    std::unique_ptr<passwords::Store> m_master;
    std::unique_ptr<passwords::Store> m_none;
};
