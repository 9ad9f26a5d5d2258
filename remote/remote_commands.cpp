// Remote folder and file commands: new folder, remove folder, delete, rename.
#include "app/frmmain.h"

void frmmain::zRemNF() {}
void frmmain::zRemDF() {}
void frmmain::zRemDS() {}
void frmmain::zRemRS() {}
