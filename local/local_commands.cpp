// The local file commands.
#include "app/frmmain.h"

void frmmain::zLokNF() {}
// Also reached from Dir1_KeyUp, when the Delete key is released.
void frmmain::zLokDF() {}
void frmmain::zLokDS() {}
void frmmain::zLokRS() {}
void frmmain::OpenLocalFile() {}
void frmmain::ListView1_KeyDown(int) {}
void frmmain::ListView1_DblClick() {}
