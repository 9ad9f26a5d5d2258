// Opening the site manager from the main window.
#include "app/frmmain.h"

void frmmain::zSiteManager() {}
