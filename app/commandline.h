#pragma once
// The start address on the command line (`zephtra ftp://user:pw@host/`).
// What a process was started with is readable by every user of the machine
// (/proc/<pid>/cmdline, ps) for as long as it is there, so once the address
// has been read its password is overwritten where the system keeps it.

namespace commandline {

// Overwrites the password of an address argument ("ftp://user:pw@host/...",
// the part between the user's ":" and the last "@" before the path) with
// '*' in place, keeping the argument's length (the memory the system shows
// cannot grow or move). Anything else is left as it is. True when a
// password was overwritten.
bool hidePassword(char* argument);

}  // namespace commandline
