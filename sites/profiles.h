#pragma once
// Site profiles: one initialization file per profile, <folder>/<name>.ftp,
// section "PROFIL" with the keys sname, adresa, ID, pass and port, and the
// optional "encryption", "protocol" ("sftp"), "keyfile", "localdir" and
// "remotedir": a file without them loads as FTP in the default mode, and
// saving writes them only when they differ from that or were there before.
// The password itself is kept in a password store (sites/sitepasswords.h):
// the optional "passstore" key names the store ("keyring", "master"), and
// "pass" stays empty. A "pass" value of older files (protected by
// PasswordVault, bound to the profile's server, user and port, or a plain
// value written by hand) still loads, so it can be moved to a store.

#include <QString>
#include <QStringList>

#include "connection/address.h"

class PasswordVault;

namespace profiles {

struct Profile {
    QString name;      // sname
    QString server;    // adresa
    QString user;      // ID
    QString password;  // pass, in the clear here only
    QString port;      // port, any text
    address::Encryption encryption = address::Encryption::ExplicitIfAvailable;  // encryption
    bool sftp = false;   // protocol: SFTP over SSH rather than FTP
    QString keyFile;     // keyfile: SFTP's key file; empty: the agent, then the default keys
    QString localDir;    // localdir: the local folder opened after the connect
    QString remoteDir;   // remotedir: the remote folder opened after the connect
    int timeOffset = 0;  // timeoffset: minutes the server's LIST times are ahead of UTC
    QString passwordStore;  // passstore: the store that keeps the password; empty: none saved
    bool savePassphrase = false;  // savephrase: the key file's passphrase is kept with the passwords

    bool operator==(const Profile&) const = default;
};

// Longest values read, in characters.
inline constexpr int kNameLimit = 49;
inline constexpr int kServerLimit = 74;
inline constexpr int kUserLimit = 49;
inline constexpr int kPlainPassLimit = 49;
inline constexpr int kPortLimit = 49;
inline constexpr int kPathLimit = 4096;  // keyfile, localdir, remotedir
// A protected value is longer than a plain one: this is enough for the
// protected form of the longest password a text box holds (32767 characters).
inline constexpr int kProtectedPassLimit = 160 * 1024;

QString section();    // "PROFIL"

// The "encryption" value of a mode ("explicit", "explicit-required",
// "implicit", "plain"), and back; an unknown or empty value is the default.
QString encryptionValue(address::Encryption mode);
address::Encryption encryptionFromValue(const QString& value);
QString extension();  // ".ftp"

// Empty when `name` can name a profile; otherwise why it cannot. A profile
// name becomes a file name in the profile folder, so it must be a plain,
// visible file name: not empty, not "." or "..", not starting with ".", and
// without "/", "\", NUL, CR or LF.
QString nameProblem(const QString& name);

// The profile file of `name` in `folder`.
QString filePath(const QString& folder, const QString& name);

struct Outcome {
    enum Kind {
        Done,
        RefusedName,     // the name cannot be a file name in the folder; nothing written
        NotProtected,    // the password could not be protected; nothing written
        WriteFailed,     // the file could not be written; the old file is untouched
        Gone,            // delete: the file was not there (any more)
        DeleteFailed,    // delete: the file is still there
    } kind = Done;
    QString file;    // the profile file concerned
    QString reason;  // the system's or the vault's words
    bool ok() const { return kind == Done; }
};

// Writes the keys into the profile's file, keeping anything else the
// file holds. "pass" is written empty unless `savePassword` is set and the
// password is not empty: then it holds the older, vault-protected form,
// which the program itself no longer writes (it keeps passwords in a
// store), and which makes the files of earlier versions in tests.
Outcome save(const QString& folder, const Profile& profile, bool savePassword, const PasswordVault& vault);

// Reads the profile file `fileName` (a listed name, extension included).
// A missing or unreadable file, section or key reads as empty. A protected
// password that cannot be opened (an unsafe or missing key file, another
// key, or a profile whose server, user or port changed since) reads as
// empty, and `problem` gets a message for the user saying why.
Profile load(const QString& folder, const QString& fileName, const PasswordVault& vault,
             QString* problem = nullptr);

// The protocol part of the profile's password entry: "sftp" or "ftp".
QString protocolOf(const Profile& profile);

// Whether the file's "pass" key holds a value of the older forms (a
// protected or a plain password) that belongs in a password store.
bool holdsOldPassword(const QString& folder, const QString& fileName);

// Deletes the profile file `fileName` in `folder`.
Outcome remove(const QString& folder, const QString& fileName);

// The visible "*.ftp" files of `folder`, sorted by name.
QStringList list(const QString& folder);

// Makes the profile folder `folder` when it does not exist yet, and then
// copies into it the profile files of `oldFolder` (where they were kept
// before, beside the program). Only at that first creation: a profile
// deleted later does not come back. The old files are never moved or
// deleted; links are not followed. Returns `folder`.
QString prepareFolder(const QString& folder, const QString& oldFolder);

}  // namespace profiles
