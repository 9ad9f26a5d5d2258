#pragma once
// The few fixed values of the program, kept in one place.

#include <QString>

namespace settings {

QString applicationTitle();   // "Zephtra"
QString productWebPage();     // opened by "Visit our website" and the About link
QString versionText();        // "major.minor.revision"
// The e-mail-shaped password an anonymous log-in offers (16 characters).
QString anonymousPassword();
// The user's folders, which stay process-wide: platform/userfolders.h.

}  // namespace settings
