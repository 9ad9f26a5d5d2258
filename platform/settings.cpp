/*
 * Supplies the program's fixed texts and joins three version macros with dots, so that 2, 5 and 1
 * would give "2.5.1".
 */
#include "platform/settings.h"

namespace settings {

QString applicationTitle() { return QStringLiteral("Zephtra"); }

QString productWebPage() { return QStringLiteral("https://zephtra.org/"); }

QString anonymousPassword() { return QStringLiteral("guest@zephtra.io"); }

QString versionText()
{
    return QStringLiteral("%1.%2.%3")
        .arg(ZEPHTRA_VERSION_MAJOR)
        .arg(ZEPHTRA_VERSION_MINOR)
        .arg(ZEPHTRA_VERSION_PATCH);
}

}  // namespace settings
