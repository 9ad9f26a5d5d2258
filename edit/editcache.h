#pragma once
// Where the local copy of a file being edited lives: one folder per server
// (host, port, user, protocol) under the user's cache folder, with the
// remote path below it. Each remote path component becomes a safe local
// name: no "/", no NUL, never "." or "..", at most 255 bytes; a byte that is
// not UTF-8, "%" itself and control characters are written as "%XX", so the
// mapping can be read back. An ordinary name stays as it is, so the editor
// shows the right title and syntax.
//
// The folders are made 0700, and a link met on the way is never followed:
// a component that is a link (or not a folder) makes the copy's place
// refused.

#include <QString>
#include <cstdint>
#include <optional>

namespace edit {

struct EditServer {
    QString host;
    int port = 0;
    QString user;
    std::uint32_t service = 0;  // INTERNET_SERVICE_FTP or _SFTP

    bool operator==(const EditServer&) const = default;
    // "sftp://me@host:22", for the list and the log (no password is known here).
    QString text() const;
};

// A remote path component (in the form of connection/wiretext.h) as a local
// file name; the reverse of nameFromLocal().
QString localName(const QString& component);
// Nothing when `name` is not one localName() makes.
std::optional<QString> nameFromLocal(const QString& name);

// `cacheRoot`/Zephtra/edit/<server>: the server's folder (not made here).
QString serverFolder(const QString& cacheRoot, const EditServer& server);

// The copy of `remotePath` (absolute) in `serverFolder`, its folders made
// 0700 on the way. Nothing, with `why` saying so, when the path is not
// absolute, names no file, or a component on disk is a link or no folder.
std::optional<QString> preparePlace(const QString& serverFolder, const QString& remotePath, QString* why);

// Whether `name` is one of the scratch files editors write beside the file
// they save (vim's "4913", backups "*~", swap files ".*.swp", GNOME's
// ".goutputstream-*", JetBrains' "*___jb_tmp___"/"*___jb_old___", Emacs'
// lock ".#*"). The watcher matches copies by name, so these never count.
bool isScratchName(const QString& name);

}  // namespace edit
