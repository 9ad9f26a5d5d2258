#pragma once
// The few fixed values of the program, kept in one place.

#include <QString>

namespace settings {

QString applicationTitle();   // "Zephtra"
QString productWebPage();     // opened by "Visit our website" and the About link
QString versionText();        // "major.minor.revision"
// The e-mail-shaped password an anonymous log-in offers (16 characters).
QString anonymousPassword();

// The program's own folder (the running program's folder). Tests set their
// own; an empty value restores the real one.
QString programFolder();
void setProgramFolder(const QString& folder);

// The per-user settings file of the window (size, splitters, columns, last
// folder, server history, options): in the user's configuration folder, or
// in the folder tests set. An empty value restores the real one.
QString userSettingsFile();
void setUserSettingsFolder(const QString& folder);

}  // namespace settings
