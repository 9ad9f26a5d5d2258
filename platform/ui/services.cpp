/*
 * Creates the windowed program's service objects and registers each as the default of its
 * interface.
 */
#include "platform/ui/services.h"

#include "platform/ui/certificatequestion.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hostkeyquestion.h"
#include "platform/ui/overwritequestion.h"
#include "platform/ui/permissionswindow.h"
#include "platform/ui/shell.h"

void installWindowServices()
{
    // Function-local statics are built on the first call and live until the program ends, so the
    // registered pointers stay valid after the return; a second call registers the same objects
    // again.
    static WidgetDialogs dialogs;
    static DesktopShell shell;
    static OverwriteWindow overwrite;
    static CertificateWindow certificate;
    static HostKeyWindow hostKey;
    static PermissionsWindow permissions;
    Dialogs::setDefault(&dialogs);
    Shell::setDefault(&shell);
    OverwriteQuestion::setDefault(&overwrite);
    CertificateQuestion::setDefault(&certificate);
    HostKeyQuestion::setDefault(&hostKey);
    PermissionsQuestion::setDefault(&permissions);
}
