#pragma once
// The command line: `zephtra [ADDRESS]`, `--help` and `--version`.
//
// What the program is asked to do is read before any window exists, so that
// --help and --version answer on a machine without a display (a terminal, a
// package build). The start address (`zephtra ftp://user:pw@host/`) is also
// readable by every user of the machine (/proc/<pid>/cmdline, ps) for as
// long as it is there, so once it has been read its password is overwritten
// where the system keeps it.

#include <QString>
#include <QStringList>

namespace commandline {

struct Request {
    enum class Action { Start, Help, Version, Error };
    Action action = Action::Start;
    QString address;  // Start: what to connect to at once, "" for nothing
    QString error;    // Error: the line that says what is wrong
};

// `arguments` without the program's name. --help (-h) and --version (-v)
// anywhere before "--" win over everything else, so they can be read from
// the raw command line, before Qt has taken out its own options (-platform
// xcb, -style ...). Otherwise at most one address; any other word starting
// with "-" is an unknown option, unless it follows "--".
Request read(const QStringList& arguments);

// What --help and --version print (each ending in a line end).
QString helpText();
QString versionText();

// Overwrites the password of an address argument ("ftp://user:pw@host/...",
// the part between the user's ":" and the last "@" before the path) with
// '*' in place, keeping the argument's length (the memory the system shows
// cannot grow or move). Anything else is left as it is. True when a
// password was overwritten.
bool hidePassword(char* argument);

}  // namespace commandline
