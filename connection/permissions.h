#pragma once
// Unix permission bits as the servers give them and as people read them:
// the nine letters of `ls -l` ("rwxr-xr-x", with s/S and t/T for the
// set-id and sticky bits), the octal form of `chmod` ("755", "4755"), and
// the FTP command that changes them. A mode is the low twelve bits (07777);
// kNoMode stands for a server that gave none.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace perms {

inline constexpr int kNoMode = -1;
inline constexpr int kModeBits = 07777;

// "rwxr-xr-x" for 0755; empty for kNoMode.
QString modeText(int mode);
// The nine letters after the kind of an `ls -l` mode ("rwxr-xr-x" of
// "drwxr-xr-x"); kNoMode when they are not nine such letters.
int modeFromText(QStringView letters);
// "755", "0755", "4755" or Python's "0o755" (pyftpdlib's UNIX.mode); a
// file-type part in front ("100644") is dropped. kNoMode for anything else.
int modeFromOctal(QStringView text);
// Three digits, four when a set-id or sticky bit is set ("644", "4755");
// empty for a value that is not a mode.
QString octalText(int mode);
// "SITE CHMOD 755 <path>" with the path's bytes as the server names it;
// empty when the mode is not one or the path is empty or holds CR, LF or
// NUL, which would end the command early and start another.
QByteArray siteChmodCommand(int mode, const QByteArray& wirePath);

// What several files have in common, for a window that shows one mode:
// `value` the bits they share, `mixed` the bits that differ between them.
// `known` is false when any of them has no mode the server gave; then
// nothing is mixed and the value is 0.
struct CommonMode {
    int value = 0;
    int mixed = 0;
    bool known = false;
};
CommonMode commonMode(const QList<int>& modes);
// A file's new mode: the bits of `keep` as the file has them (`old`), the
// others from `value`. kNoMode when `keep` needs a mode the server never
// gave (`old` kNoMode).
int chosenMode(int value, int keep, int old);

// The OPTS MLST command that asks for the facts the listing reads, the
// permissions (UNIX.mode) among them, given the facts FEAT lists after
// "MLST" ("type*;size*;modify*;UNIX.mode;", a '*' marking those sent now).
// Empty when the server lists no UNIX.mode or sends it already.
QByteArray mlstOptions(const QByteArray& featFacts);

}  // namespace perms
