#pragma once
// Turning the lines of a server's folder listing into find records.

#include <QDate>
#include <QString>
#include <optional>

#include "connection/wininet.h"

namespace listparse {

// A symbolic link (MLSD type OS.unix=symlink or OS.unix=slink:target, a
// Unix line of kind "l") gives a record with link RemoteLink::Unknown,
// FILE_ATTRIBUTE_REPARSE_POINT and the size the server gave for the link
// itself; `linkTarget`, when given, receives the target the line names
// (empty when it names none). The engine decides later what the link is.

// One MLSD line ("type=file;size=12;modify=20040305090759; name").
// Entries of type cdir/pdir, and lines that are not facts, give nothing.
std::optional<WIN32_FIND_DATA> parseMlsdLine(const QString& line, QString* linkTarget = nullptr);

// One LIST line in Unix `ls -l` form or DOS/IIS form. `today` decides the
// year of a Unix line dated "Mon dd hh:mm": the most recent such date not in
// the future. `total` lines and lines that cannot be read give nothing.
std::optional<WIN32_FIND_DATA> parseListLine(const QString& line, const QDate& today,
                                             QString* linkTarget = nullptr);

// The same lines read whatever their names, for a caller that says what it
// leaves out. `notAnEntry` is set for lines that name no entry by design
// (MLSD cdir/pdir, a blank line, LIST's "total N").
std::optional<WIN32_FIND_DATA> parseMlsdEntry(const QString& line, QString* linkTarget = nullptr,
                                              bool* notAnEntry = nullptr);
std::optional<WIN32_FIND_DATA> parseListEntry(const QString& line, const QDate& today,
                                              QString* linkTarget = nullptr, bool* notAnEntry = nullptr);

// Why a name is not a plain file name; a line break or NUL is named before
// a separator.
enum class NameProblem {
    None,
    NoName,          // empty, "." or ".."
    Separator,       // holds "/" or "\\"
    LineBreakOrNul,  // holds CR, LF or NUL
};
NameProblem nameProblem(const QString& name);
// True for a name that is a plain file name: not empty, not "." or "..",
// and holding none of "/", "\\", NUL, CR, LF.
bool isPlainName(const QString& name);

// A kind in words for the log and the lists: "device", "FIFO", "socket";
// and with its article, through a link or not: "a FIFO", "a link to a device".
QString kindText(EntryKind kind);
QString kindPhrase(EntryKind kind, bool throughLink);

// Windows-style mask match ("*.*" matches every name, "*" and "?" wildcards,
// letter case ignored).
bool maskMatches(const QString& mask, const QString& name);

}  // namespace listparse
