/*
 * Keeps the passwords of site profiles in one of three stores and keeps the profile files in step
 * with them. A profile file names the store that has its password, and the entry there is found by
 * a name built from the profile's own fields, so reading, saving and removing all start from what
 * the file says. Passphrases of key files have no such pointer and are looked up in the currently
 * chosen store. Changes follow one order: write to the new store, rewrite the profile file, and
 * only then drop the old entry, so a failure part way leaves the file naming an entry that still
 * exists. The stores are created on first use and shared by all calls on the same object.
 */
#include "sites/sitepasswords.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "platform/dialogs.h"
#include "sites/keyringstore.h"
#include "sites/masterstore.h"
#include "sites/passwordvault.h"

using passwords::Answer;
using passwords::StoreKind;

namespace {

// Not owned: whoever installs an object keeps it alive until another one, or nullptr, is
// installed.
SitePasswords* g_installed = nullptr;

const QString kChoiceKey = QStringLiteral("store");
const QString kBackupFolder = QStringLiteral(".old-passwords");

QString settingsFile(const QString& folder) { return QDir(folder).filePath(QStringLiteral("passwords.conf")); }

// The master password, asked through the program's boxes.
QString askMaster(passwords::MasterStore::Question q, bool retry)
{
    using Q = passwords::MasterStore::Question;
    // `retry` matters only for the plain question; a new password and its repeat have the same
    // prompt on each attempt.
    const QString prompt = q == Q::New      ? QStringLiteral("A new master password for the saved passwords:")
                           : q == Q::Repeat ? QStringLiteral("The same master password again:")
                           : retry ? QStringLiteral("The master password is not right.\nMaster password for the saved passwords:")
                                   : QStringLiteral("Master password for the saved passwords:");
    return Dialogs::instance().password(prompt, QStringLiteral("Master password"));
}

}  // namespace

SitePasswords::SitePasswords(QString configFolder, std::unique_ptr<passwords::Store> keyring)
    : m_folder(std::move(configFolder)), m_keyring(std::move(keyring))
{
    // The choice is read once, here; a missing key gives an empty string, for which the keyring is
    // the fallback.
    const QSettings s(settingsFile(m_folder), QSettings::IniFormat);
    m_chosen = passwords::storeFromValue(s.value(kChoiceKey).toString(), StoreKind::Keyring);
}

SitePasswords::~SitePasswords() = default;

SitePasswords& SitePasswords::instance()
{
    if (g_installed)
        return *g_installed;
    // Built on the first call that finds nothing installed, so a program that installs its own
    // object beforehand never touches the user's configuration folder here.
    static SitePasswords standard(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    return standard;
}

void SitePasswords::install(SitePasswords* passwords) { g_installed = passwords; }

passwords::Store& SitePasswords::store(StoreKind kind)
{
    switch (kind) {
    case StoreKind::Keyring:
        // A keyring given to the constructor is already in place, so the real one is created only
        // when none was passed. The pointers are never reset afterwards, so a returned reference
        // lasts as long as this object.
        if (!m_keyring)
            m_keyring = std::make_unique<passwords::KeyringStore>();
        return *m_keyring;
    case StoreKind::Master:
        if (!m_master)
            m_master = std::make_unique<passwords::MasterStore>(QDir(m_folder).filePath(QStringLiteral("passwords")),
                                                                askMaster);
        return *m_master;
    case StoreKind::None:
        break;
    }
    // "None" also gets a store object, so callers can read, write and remove without testing for a
    // missing store.
    if (!m_none)
        m_none = std::make_unique<passwords::NoStore>();
    return *m_none;
}

void SitePasswords::choose(StoreKind kind)
{
    // Only records the choice, in memory and in the settings file; no entry is moved. Callers that
    // move entries must do so first, while m_chosen still names the old store.
    m_chosen = kind;
    QSettings s(settingsFile(m_folder), QSettings::IniFormat);
    s.setValue(kChoiceKey, passwords::storeValue(kind));
}

QString SitePasswords::entryOf(const profiles::Profile& p)
{
    // A change to one of these fields leads to a different entry, so an old entry can only be
    // found from the profile as it was before the edit.
    return passwords::entryName(p.name, profiles::protocolOf(p), p.user, p.server, p.port);
}

QString SitePasswords::readProblem(StoreKind kind, const Answer& a) const
{
    // The caller has already dealt with NotFound. For the keyring even a cancelled request is
    // reported as the keyring not being available.
    if (kind == StoreKind::Keyring)
        return QStringLiteral("The desktop keyring is not available: %1; the password was not read.").arg(a.reason);
    if (a.kind == Answer::Cancelled)
        return QStringLiteral("No master password was given; the password was not read.");
    return QStringLiteral("The saved passwords could not be opened: %1; the password was not read.").arg(a.reason);
}

SitePasswords::Read SitePasswords::passwordOf(const profiles::Profile& profile)
{
    // Not moved yet: the older form in the file itself.
    if (!profile.password.isEmpty())
        return {profile.password, {}};
    // No store named means no password was saved: the empty result has no problem text, so
    // unread() is false and the user is not warned.
    if (profile.passwordStore.isEmpty())
        return {};
    const StoreKind kind = passwords::storeFromValue(profile.passwordStore, StoreKind::None);
    if (kind == StoreKind::None)
        return {};
    const Answer a = store(kind).read(entryOf(profile));
    if (a.ok())
        return {a.password, {}};
    // This sets a problem, so unread() is true, and the caller can pass that on to save() to keep
    // the old entry from being removed.
    if (a.kind == Answer::NotFound)
        return {std::nullopt,
                QStringLiteral("No saved password of this profile was found in %1: its server, user or port was "
                               "changed, or the password was removed there. Type the password again.")
                    .arg(passwords::storeName(kind))};
    return {std::nullopt, readProblem(kind, a)};
}

profiles::Outcome SitePasswords::save(const QString& folder, profiles::Profile profile, bool savePassword,
                                      bool unread, QString* problem, const PasswordVault* oldForm)
{
    if (problem)
        problem->clear();
    // What the file of this name held before: its entry goes if it differs.
    std::optional<profiles::Profile> before;
    // Must be read before the file is rewritten below, as it is the only record of the old entry
    // name and store. The name is checked first because it becomes part of a path.
    if (profiles::nameProblem(profile.name).isEmpty() &&
        QFile::exists(profiles::filePath(folder, profile.name)))
        before = profiles::load(folder, profile.name + profiles::extension(), PasswordVault());
    const QString password = profile.password;
    // From here on the profile names no store and has no password; each is filled in again only
    // once it is known where the password is kept.
    profile.password.clear();
    profile.passwordStore.clear();
    // A saved password that could not be read stays where it is.
    bool keepOld = false;
    if (savePassword && password.isEmpty() && unread && before && !before->passwordStore.isEmpty()) {
        // The old entry survives in both cases, but the file goes on naming its store only if the
        // entry name is unchanged. With the server changed from a to b, the file names no store
        // and the entry for a stays where it was.
        keepOld = true;
        if (entryOf(*before) == entryOf(profile))
            profile.passwordStore = before->passwordStore;
        else if (problem)
            *problem = QStringLiteral("The saved password could not be read, so it does not follow the new server, "
                                      "user or port: type it and save again.");
    }
    // A name that profiles::save() would refuse is not written to the store either, as no file
    // would ever point to that entry.
    if (savePassword && !password.isEmpty() && profiles::nameProblem(profile.name).isEmpty()) {
        const Answer a = store(m_chosen).write(entryOf(profile), password);
        if (a.ok())
            profile.passwordStore = passwords::storeValue(m_chosen);
        else if (before && !before->passwordStore.isEmpty()) {
            // The password saved before is not given up for one that was not kept.
            keepOld = true;
            // The old store is named again only when it holds the password under this same entry
            // name; otherwise the file would point to an entry that does not exist.
            if (entryOf(*before) == entryOf(profile))
                profile.passwordStore = before->passwordStore;
        }
        if (!a.ok() && problem)
            *problem = m_chosen == StoreKind::None
                           ? QStringLiteral("The password was not saved: passwords are not saved (Tools > Passwords…).")
                           : QStringLiteral("The password was not saved: %1 could not keep it (%2). "
                                            "Tools > Passwords… chooses another place.")
                                 .arg(passwords::storeName(m_chosen), a.reason);
    }
    // Not kept in a store, but the file held it in the older form: that
    // form stays rather than the password being lost.
    const bool keepOldForm = oldForm && savePassword && !password.isEmpty() && profile.passwordStore.isEmpty() &&
                             before && profiles::holdsOldPassword(folder, profile.name + profiles::extension());
    // Put back only for this case, so that the file can hold the older form; in the others the
    // password never reaches profiles::save().
    if (keepOldForm)
        profile.password = password;
    const profiles::Outcome out = profiles::save(folder, profile, keepOldForm, oldForm ? *oldForm : PasswordVault());
    // The new entry is taken back unless the untouched old file points to the same entry in the
    // same store: removing it then would leave that file without its password.
    if (!out.ok()) {
        // The file still names what it held: the new entry is not wanted.
        if (!profile.passwordStore.isEmpty() && (!before || entryOf(*before) != entryOf(profile) ||
                                                 before->passwordStore != profile.passwordStore))
            store(m_chosen).remove(entryOf(profile));
        return out;
    }
    // The old entry goes only after the file was written. Same store and same entry name means the
    // write above already replaced it, and removing it would delete the new password. With port 21
    // changed to 2121 in the same store the names differ, so the entry for 21 is removed.
    if (before && !before->passwordStore.isEmpty() && !keepOld) {
        const StoreKind old = passwords::storeFromValue(before->passwordStore, StoreKind::None);
        if (old != StoreKind::None && (old != m_chosen || profile.passwordStore.isEmpty() ||
                                       entryOf(*before) != entryOf(profile)))
            store(old).remove(entryOf(*before));
    }
    return out;
}

std::optional<QString> SitePasswords::passphraseOf(const QString& keyFile, QString* problem)
{
    if (problem)
        problem->clear();
    const Answer a = store(m_chosen).read(passwords::passphraseEntryName(keyFile));
    if (a.ok())
        return a.password;
    // NotFound leaves `problem` empty, so the caller can tell "none kept" from "could not be
    // read".
    if (a.kind != Answer::NotFound && problem)
        *problem = a.reason;
    return std::nullopt;
}

QString SitePasswords::keepPassphrase(const QString& keyFile, const QString& passphrase)
{
    const QString entry = passwords::passphraseEntryName(keyFile);
    // An identical passphrase is not written again; if the read fails for whatever reason, the
    // write is still tried and its answer decides.
    if (const Answer kept = store(m_chosen).read(entry); kept.ok() && kept.password == passphrase)
        return {};
    const Answer a = store(m_chosen).write(entry, passphrase);
    return a.ok() ? QString() : a.reason;
}

profiles::Outcome SitePasswords::remove(const QString& folder, const QString& fileName)
{
    // Loaded before the file is deleted, since the entry name and the store are known only from
    // its contents.
    const profiles::Profile p = profiles::load(folder, fileName, PasswordVault());
    const profiles::Outcome out = profiles::remove(folder, fileName);
    const StoreKind kind = passwords::storeFromValue(p.passwordStore, StoreKind::None);
    if (out.ok() && kind != StoreKind::None)
        store(kind).remove(entryOf(p));
    // The deleted file is no longer listed at this point, so the loop sees only other profiles. If
    // two profiles keep the passphrase of the same key file, removing the first leaves it and
    // removing the second forgets it.
    if (out.ok() && p.savePassphrase && !p.keyFile.isEmpty()) {
        bool shared = false;
        for (const QString& other : profiles::list(folder)) {
            const profiles::Profile o = profiles::load(folder, other, PasswordVault());
            shared = shared || (o.savePassphrase && o.keyFile == p.keyFile);
        }
        if (!shared)
            store(m_chosen).remove(passwords::passphraseEntryName(p.keyFile));
    }
    return out;
}

QStringList SitePasswords::moveAll(const QString& folder, StoreKind target, const PasswordVault* oldForm)
{
    QStringList stayed;
    // Each profile is handled on its own: a failure is noted in `stayed` and the loop goes on with
    // the next file.
    for (const QString& file : profiles::list(folder)) {
        profiles::Profile p = profiles::load(folder, file, PasswordVault());
        const StoreKind from = passwords::storeFromValue(p.passwordStore, StoreKind::None);
        if (p.passwordStore.isEmpty() || from == target)
            continue;
        const QString entry = entryOf(p);
        const Answer got = store(from).read(entry);
        if (got.kind == Answer::NotFound) {
            // Nothing left to move: the file no longer names a store.
            p.passwordStore.clear();
            profiles::save(folder, p, false, PasswordVault());
            continue;
        }
        if (!got.ok()) {
            stayed << QStringLiteral("%1: it could not be read from %2 (%3)")
                          .arg(p.name, passwords::storeName(from), got.reason);
            continue;
        }
        if (target == StoreKind::None) {
            // "Not at all": the password is forgotten.
            if (const Answer gone = store(from).remove(entry); gone.kind == Answer::Failed) {
                stayed << QStringLiteral("%1: it could not be removed from %2 (%3)")
                              .arg(p.name, passwords::storeName(from), gone.reason);
                continue;
            }
            p.passwordStore.clear();
            profiles::save(folder, p, false, PasswordVault());
            continue;
        }
        const Answer put = store(target).write(entry, got.password);
        // A failed write is passed on as the result of the reading back, so the one test below
        // covers both and has the reason at hand.
        const Answer back = put.ok() ? store(target).read(entry) : put;
        if (!back.ok() || back.password != got.password) {
            if (put.ok())
                store(target).remove(entry);
            stayed << QStringLiteral("%1: %2 did not keep it (%3)")
                          .arg(p.name, passwords::storeName(target),
                               back.reason.isEmpty() ? QStringLiteral("it gave back another password") : back.reason);
            continue;
        }
        p.passwordStore = passwords::storeValue(target);
        // The old entry is still in place here, so if the file cannot be written, dropping the new
        // copy restores the state before the move.
        if (const profiles::Outcome out = profiles::save(folder, p, false, PasswordVault()); !out.ok()) {
            store(target).remove(entry);
            stayed << QStringLiteral("%1: its profile file could not be written (%2)").arg(p.name, out.reason);
            continue;
        }
        store(from).remove(entry);
    }
    // The passphrases live in the chosen store: they follow it.
    QStringList keyFiles;
    for (const QString& file : profiles::list(folder)) {
        const profiles::Profile p = profiles::load(folder, file, PasswordVault());
        // Several profiles may use one key file; its passphrase is one entry and must be moved
        // once.
        if (p.savePassphrase && !p.keyFile.isEmpty() && !keyFiles.contains(p.keyFile))
            keyFiles << p.keyFile;
    }
    for (const QString& keyFile : keyFiles) {
        // With the same store on both sides, the removal at the end of the loop would delete the
        // passphrase just written.
        if (m_chosen == target)
            break;
        const QString entry = passwords::passphraseEntryName(keyFile);
        const Answer got = store(m_chosen).read(entry);
        if (got.kind == Answer::NotFound)
            continue;
        // For "none" nothing is written and the check below is skipped, so the passphrase is
        // simply removed. Otherwise a failed read is carried through as `put` and `back` and
        // reported there.
        const Answer put = !got.ok() || target == StoreKind::None ? got : store(target).write(entry, got.password);
        const Answer back = put.ok() ? store(target).read(entry) : put;
        if (target != StoreKind::None && (!back.ok() || back.password != got.password)) {
            if (put.ok())
                store(target).remove(entry);
            stayed << QStringLiteral("the passphrase of %1: it could not be moved (%2)")
                          .arg(keyFile, back.reason.isEmpty() ? QStringLiteral("it came back changed") : back.reason);
            continue;
        }
        store(m_chosen).remove(entry);
    }
    // Comes after the passphrase loop, which reads from m_chosen as the old store, and before
    // moveOldPasswords(), which writes to m_chosen as the new one. It is done even if some
    // passwords stayed: their files still name the store that has them.
    choose(target);
    if (oldForm && target != StoreKind::None)
        stayed << moveOldPasswords(folder, *oldForm);
    return stayed;
}

QStringList SitePasswords::moveOldPasswords(const QString& folder, const PasswordVault& vault)
{
    QStringList stayed;
    const QDir dir(folder);
    const QString backup = dir.filePath(kBackupFolder);
    for (const QString& file : profiles::list(folder)) {
        // Files already moved have an empty "pass" value and are passed over, so this can be run
        // again after a partial move.
        if (!profiles::holdsOldPassword(folder, file))
            continue;
        profiles::Profile p = profiles::load(folder, file, vault);
        const QString password = p.password;
        // One that cannot be opened stays; loading that profile says why.
        if (password.isEmpty())
            continue;
        const QString copy = QDir(backup).filePath(file);
        // QFile::copy() does not overwrite, so a copy left by an earlier run would make the new
        // one fail.
        QFile::remove(copy);
        // The folder is limited to its owner before anything is copied into it, because the copy
        // still contains the password in its older form.
        if (!QDir().mkpath(backup) || !QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner) ||
            !QFile::copy(dir.filePath(file), copy)) {
            stayed << QStringLiteral("%1: no backup copy could be made in %2").arg(p.name, backup);
            continue;
        }
        const QString entry = entryOf(p);
        const Answer put = m_chosen == StoreKind::None ? Answer{} : store(m_chosen).write(entry, password);
        const Answer back = put.ok() ? store(m_chosen).read(entry) : put;
        if (!back.ok() || back.password != password) {
            stayed << QStringLiteral("%1: %2 did not keep it (%3)")
                          .arg(p.name, passwords::storeName(m_chosen),
                               m_chosen == StoreKind::None ? QStringLiteral("passwords are not saved")
                               : back.reason.isEmpty()     ? QStringLiteral("it gave back another password")
                                                           : back.reason);
            // The profile file has not been changed yet and still holds the password, so the copy
            // is not needed.
            QFile::remove(copy);
            continue;
        }
        p.password.clear();
        p.passwordStore = passwords::storeValue(m_chosen);
        // Saving without a password empties "pass", which is why the store had to give the
        // password back first. If the write fails, the new entry is removed and the backup copy is
        // left in place.
        if (const profiles::Outcome out = profiles::save(folder, p, false, vault); !out.ok()) {
            store(m_chosen).remove(entry);
            stayed << QStringLiteral("%1: its profile file could not be written (%2)").arg(p.name, out.reason);
            continue;
        }
        QFile::remove(copy);
    }
    // Removes the folder only when it is empty, so copies kept after a failed write stay there.
    QDir().rmdir(backup);
    return stayed;
}
