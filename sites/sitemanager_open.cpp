// Opening the site manager from the main window: shown, not modal, so the
// main window stays usable beside it.
#include "app/frmmain.h"
#include "sites/frmconnect.h"

void frmmain::zSiteManager()
{
    FrmConnect& form = FrmConnect::load();
    form.show();
    form.raise();
    form.activateWindow();
}
