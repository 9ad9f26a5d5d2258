// Turning a pane's selection into a transfer batch.
#include "app/frmmain.h"

void frmmain::zRemDown() {}
void frmmain::zLokUp() {}
