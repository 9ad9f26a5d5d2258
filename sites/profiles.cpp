/*
 * Keeps connection profiles as ini files in one folder. save() loads the file that is already
 * there, sets the profile's fields over it and seals the password against server, user and port;
 * load() reads the fields back under length limits and opens the password with the same binding.
 * Both get that binding from boundFields(), so what one seals the other can open. Names are
 * checked before they become paths, and the other functions list, delete and carry over the files.
 */
#include "sites/profiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "sites/inifile.h"
#include "sites/passwordvault.h"

namespace profiles {

namespace {

const QString kSname = QStringLiteral("sname");
const QString kAdresa = QStringLiteral("adresa");
const QString kId = QStringLiteral("ID");
const QString kPass = QStringLiteral("pass");
const QString kPort = QStringLiteral("port");
const QString kEncryption = QStringLiteral("encryption");
const QString kProtocol = QStringLiteral("protocol");
const QString kKeyFile = QStringLiteral("keyfile");
const QString kLocalDir = QStringLiteral("localdir");
const QString kRemoteDir = QStringLiteral("remotedir");
const QString kTimeOffset = QStringLiteral("timeoffset");
const QString kPassStore = QStringLiteral("passstore");
const QString kSavePhrase = QStringLiteral("savephrase");

// A name that stays one visible file inside the folder.
bool isPlainFileName(const QString& name)
{
    return nameProblem(name).isEmpty();
}

// What a stored password is bound to: the server, user and port exactly as
// they read back from the file, after the read limits and trimming.
QStringList boundFields(const IniFile& ini)
{
    // The order and the limits are part of the binding: change either and passwords sealed earlier
    // may no longer open, since the vault compares the exact list.
    const QString sec = section();
    return {ini.value(sec, kAdresa, kServerLimit), ini.value(sec, kId, kUserLimit),
            ini.value(sec, kPort, kPortLimit)};
}

}  // namespace

QString section() { return QStringLiteral("PROFIL"); }

QString extension() { return QStringLiteral(".ftp"); }

QString nameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("it is empty");
    // Tested before the leading dot, which would match these two as well, so that they get their
    // own reason.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" are not file names");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("a name starting with \".\" would be a hidden file");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("it holds a path separator (\"/\" or \"\\\")");
    if (name.contains(QChar(0)) || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
        return QStringLiteral("it holds a line break or a NUL character");
    return {};
}

QString filePath(const QString& folder, const QString& name)
{
    // The extension is added without a look at the name: "work" gives "work.ftp", and "work.ftp"
    // gives "work.ftp.ftp". Functions that take a file name, such as load() and remove(), join it
    // to the folder themselves.
    return QDir(folder).filePath(name + extension());
}

// The profile's file is written only by ini.save() at the end. Each earlier return, for a bad
// name, a link, an unreadable file, a refused field or a failed sealing, comes before that step.
Outcome save(const QString& folder, const Profile& profile, bool savePassword, const PasswordVault& vault)
{
    Outcome out;
    if (const QString problem = nameProblem(profile.name); !problem.isEmpty())
        return {Outcome::RefusedName, {}, problem};
    out.file = filePath(folder, profile.name);

    // A link would lead the write to a file somewhere else.
    if (QFileInfo(out.file).isSymLink())
        return {Outcome::WriteFailed, out.file, QStringLiteral("it is a symbolic link")};

    IniFile ini = IniFile::load(out.file);
    // Writing over a file we could not read would lose what else it holds.
    if (ini.status() == IniFile::Status::Unreadable)
        return {Outcome::WriteFailed, out.file, ini.errorString()};

    const QString sec = section();
    // The default mode adds no key: the files of such profiles stay as they were.
    const bool writeEncryption = profile.encryption != address::Encryption::ExplicitIfAvailable
                                 || !ini.value(sec, kEncryption, kPortLimit).isEmpty();
    // "pass" is written empty first so that the keys keep their order, then
    // replaced by the password bound to the fields as load() will read them.
    const bool set = ini.setValue(sec, kSname, profile.name) && ini.setValue(sec, kAdresa, profile.server) &&
                     ini.setValue(sec, kId, profile.user) && ini.setValue(sec, kPass, QString()) &&
                     ini.setValue(sec, kPort, profile.port) &&
                     (!writeEncryption || ini.setValue(sec, kEncryption, encryptionValue(profile.encryption)));
    // The same for the newer keys: written when set, or when the file had them.
    const auto optional = [&](const QString& key, const QString& value, bool isDefault) {
        // True means that nothing went wrong, not that something was written. With an offset of 0
        // and no timeoffset in the file, the key is left out; if the file says 60, the 0 has to be
        // written, or load() would bring the 60 back.
        return (isDefault && ini.value(sec, key, kPathLimit).isEmpty()) || ini.setValue(sec, key, value);
    };
    const bool more = optional(kProtocol, profile.sftp ? QStringLiteral("sftp") : QStringLiteral("ftp"), !profile.sftp)
                      && optional(kKeyFile, profile.keyFile, profile.keyFile.isEmpty())
                      && optional(kLocalDir, profile.localDir, profile.localDir.isEmpty())
                      && optional(kRemoteDir, profile.remoteDir, profile.remoteDir.isEmpty())
                      && optional(kTimeOffset, QString::number(profile.timeOffset), profile.timeOffset == 0)
                      && optional(kPassStore, profile.passwordStore, profile.passwordStore.isEmpty())
                      && optional(kSavePhrase, profile.savePassphrase ? QStringLiteral("yes") : QStringLiteral("no"),
                                  !profile.savePassphrase);
    if (!set || !more)
        return {Outcome::WriteFailed, out.file, QStringLiteral("a field holds a line break")};

    // Otherwise "pass" keeps the empty value set above, so saving without the password also drops
    // one that the file held before.
    if (savePassword && !profile.password.isEmpty()) {
        QString why;
        // This must come after the fields are set. If the port goes from 21 to 990, the password
        // has to be sealed with 990, because load() will find 990 in the file.
        const auto sealed = vault.protect(profile.password, boundFields(ini), &why);
        // Giving up here, rather than going on with the bare password, keeps it from reaching the
        // file unencrypted.
        if (!sealed)
            return {Outcome::NotProtected, out.file, why};
        ini.setValue(sec, kPass, *sealed);
    }
    QString why;
    if (!ini.save(out.file, &why))
        return {Outcome::WriteFailed, out.file, why};
    return out;
}

namespace {
// The first row doubles as the answer of encryptionValue() for a mode not in the table, so it
// should stay the same mode that encryptionFromValue() falls back to.
const struct {
    address::Encryption mode;
    const char* value;
} kEncryptionValues[] = {
    {address::Encryption::ExplicitIfAvailable, "explicit"},
    {address::Encryption::ExplicitRequired, "explicit-required"},
    {address::Encryption::Implicit, "implicit"},
    {address::Encryption::PlainOnly, "plain"},
};
}  // namespace

QString encryptionValue(address::Encryption mode)
{
    for (const auto& e : kEncryptionValues)
        if (e.mode == mode)
            return QString::fromLatin1(e.value);
    return QString::fromLatin1(kEncryptionValues[0].value);
}

// A missing key arrives as an empty string and gives ExplicitIfAvailable, which is why save() may
// leave the key out for that mode.
address::Encryption encryptionFromValue(const QString& value)
{
    for (const auto& e : kEncryptionValues)
        if (value.trimmed().compare(QLatin1String(e.value), Qt::CaseInsensitive) == 0)
            return e.mode;
    return address::Encryption::ExplicitIfAvailable;
}

// The name comes from the "sname" key, not from `fileName`. A refused file name gives an empty
// profile with `problem` left empty; a password that cannot be opened costs only the password, and
// the other fields still load.
Profile load(const QString& folder, const QString& fileName, const PasswordVault& vault, QString* problem)
{
    if (problem)
        problem->clear();
    if (!isPlainFileName(fileName))
        return {};
    const IniFile ini = IniFile::load(QDir(folder).filePath(fileName));
    const QString sec = section();
    Profile p;
    p.name = ini.value(sec, kSname, kNameLimit);
    p.server = ini.value(sec, kAdresa, kServerLimit);
    p.user = ini.value(sec, kId, kUserLimit);
    // Read under the limit for sealed values first, since mark, nonce, tag and base64 make them
    // longer than the password inside. A value cut short would fail to open.
    const QString pass = ini.value(sec, kPass, kProtectedPassLimit);
    if (PasswordVault::isProtected(pass)) {
        PasswordVault::Refusal refusal = PasswordVault::Refusal::None;
        QString why;
        p.password = vault.unprotect(pass, boundFields(ini), &refusal, &why).value_or(QString());
        // Only a key file refusal comes with a text from the vault; for the others `why` is empty,
        // hence the fixed sentence below.
        if (problem && refusal == PasswordVault::Refusal::KeyFile)
            *problem = QStringLiteral("The stored password was not loaded: %1.").arg(why);
        else if (problem && refusal != PasswordVault::Refusal::None)
            *problem = QStringLiteral("The stored password does not match this profile: its server, user or "
                                      "port was changed, or it was saved with another key. Type the password "
                                      "again.");
    } else {
        // Without a mark the value is a plain password, read again under its own limit.
        p.password = ini.value(sec, kPass, kPlainPassLimit);
    }
    p.port = ini.value(sec, kPort, kPortLimit);
    p.encryption = encryptionFromValue(ini.value(sec, kEncryption, kPortLimit));
    p.sftp = ini.value(sec, kProtocol, kPortLimit).trimmed().compare(QLatin1String("sftp"), Qt::CaseInsensitive) == 0;
    p.keyFile = ini.value(sec, kKeyFile, kPathLimit);
    p.localDir = ini.value(sec, kLocalDir, kPathLimit);
    p.remoteDir = ini.value(sec, kRemoteDir, kPathLimit);
    // A day either way at most; anything else reads as none.
    bool offsetOk = false;
    // 1440 is kept, while 1441 parses but is out of range and gives 0, as do "abc" and a missing
    // key.
    const int offset = ini.value(sec, kTimeOffset, kPortLimit).trimmed().toInt(&offsetOk);
    p.timeOffset = offsetOk && offset >= -1440 && offset <= 1440 ? offset : 0;
    p.passwordStore = ini.value(sec, kPassStore, kPortLimit);
    p.savePassphrase = ini.value(sec, kSavePhrase, kPortLimit).trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    return p;
}

QString protocolOf(const Profile& profile)
{
    return profile.sftp ? QStringLiteral("sftp") : QStringLiteral("ftp");
}

// Sealed and plain values both count. Nothing is decrypted, so the answer does not depend on the
// key file.
bool holdsOldPassword(const QString& folder, const QString& fileName)
{
    if (!isPlainFileName(fileName))
        return false;
    return !IniFile::load(QDir(folder).filePath(fileName)).value(section(), kPass, kProtectedPassLimit).isEmpty();
}

Outcome remove(const QString& folder, const QString& fileName)
{
    if (const QString problem = nameProblem(fileName); !problem.isEmpty())
        return {Outcome::RefusedName, {}, problem};
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    // Deleting comes first and the cause is sought only on failure, so a file that vanished in
    // between is reported as Gone and not as an error.
    if (file.remove())
        return {Outcome::Done, path, {}};
    const QFileInfo info(path);
    // exists() follows links, so a dangling link looks absent; isSymLink() shows that an entry is
    // still there and the delete really failed.
    if (!info.exists() && !info.isSymLink())
        return {Outcome::Gone, path, {}};
    return {Outcome::DeleteFailed, path, file.errorString()};
}

// The names keep their extension, as load() and remove() expect. Hidden files are left out, in
// line with nameProblem().
QStringList list(const QString& folder)
{
    QDir dir(folder);
    return dir.entryList({QStringLiteral("*") + extension()}, QDir::Files,
                         QDir::Name | QDir::IgnoreCase);
}

QString prepareFolder(const QString& folder, const QString& oldFolder)
{
    // Profiles are carried over only when this call creates the folder. An existing one, even
    // empty, is left alone, so deleted profiles do not come back from the old place.
    if (QFileInfo::exists(folder) || !QDir().mkpath(folder))
        return folder;
    // canonicalPath() is empty for a folder that does not exist, so this comparison relies on
    // mkpath() having run.
    if (oldFolder.isEmpty() || QDir(oldFolder).canonicalPath() == QDir(folder).canonicalPath())
        return folder;
    const QDir from(oldFolder);
    // Links are skipped, as copy() would follow them. The originals stay in the old folder, and
    // copy() does not overwrite an existing target.
    for (const QString& name :
         from.entryList({QStringLiteral("*") + extension()}, QDir::Files | QDir::NoSymLinks, QDir::Name))
        QFile::copy(from.filePath(name), QDir(folder).filePath(name));
    return folder;
}

}  // namespace profiles
