// Connect, quick connect and disconnect.
#include "app/frmmain.h"

void frmmain::Command4_Click() {}

void frmmain::zDisconnect() {}

void frmmain::zPassive() {}

#include "connection/connect.h"

void RunConnect(FrmConnect&) {}
