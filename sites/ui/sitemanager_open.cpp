// Opening the site manager from the main window: shown, not modal, so the
// main window stays usable beside it.
#include "app/ui/frmmain.h"
#include "sites/ui/frmconnect.h"

void frmmain::zSiteManager()
{
    FrmConnect& form = FrmConnect::load();
    form.show();
    form.raise();
    form.activateWindow();
}
