#pragma once
// What stays process-wide: the user's folders and the files the program
// keeps in them, one set for the whole program. Everything else is a value
// given to what uses it: a transfer service holds its settings, a walk is
// given its limits, the keep-alive its timing; the site manager takes its
// profile folder and key file, the trust store its file, from here when
// they are made. The services behind interfaces (Dialogs, Shell, Clock, the
// questions) keep install() for tests.
//
// The setters are for tests, which point a folder at a scratch one; an
// empty value restores the default. Nothing reads the environment for them.

#include <QString>

namespace userfolders {

// The program's own folder, where the local pane starts: the running
// program's folder.
QString programFolder();
void setProgramFolder(const QString& folder);

// The per-user settings file of the window (size, splitters, columns, last
// folder, server history, options): window.ini in the user's configuration
// folder.
QString settingsFile();
void setSettingsFolder(const QString& folder);

// Where the site manager's profile files live: the user's data folder,
// which a rebuild or an update of the program leaves alone (profiles kept
// beside the program before are copied there when it is first made).
QString profileFolder();
void setProfileFolder(const QString& folder);

// The key file that protects stored passwords (in the user's configuration
// folder).
QString keyFile();
void setKeyFile(const QString& path);

// The certificates trusted always (in the user's configuration folder).
QString trustFile();
void setTrustFile(const QString& path);

}  // namespace userfolders
