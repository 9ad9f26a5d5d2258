// The main window's local commands: each acts on the current tab's local
// pane, so menu items, keys and callers keep one name for each.
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "local/ui/localfolderpane.h"

void frmmain::LocalList() { m_tab->local->LocalList(); }
void frmmain::zLokRef() { m_tab->local->zLokRef(); }
bool frmmain::openLocalPath(const QString& typed) { return m_tab->local->openLocalPath(typed); }
void frmmain::localUp() { m_tab->local->localUp(); }
void frmmain::Dir1_SetPath(const QString& path) { m_tab->local->Dir1_SetPath(path); }
bool frmmain::Dir1_Open(const QString& path, bool report) { return m_tab->local->Dir1_Open(path, report); }
void frmmain::Dir1_DblClick(QListWidgetItem* item) { m_tab->local->Dir1_DblClick(item); }
void frmmain::Drive1_Change() { m_tab->local->Drive1_Change(); }
void frmmain::zLokNF() { m_tab->local->zLokNF(); }
void frmmain::zLokDF() { m_tab->local->zLokDF(); }
void frmmain::zLokDS() { m_tab->local->zLokDS(); }
void frmmain::zLokRS() { m_tab->local->zLokRS(); }
void frmmain::OpenLocalFile() { m_tab->local->OpenLocalFile(); }
void frmmain::zLokUp() { m_tab->local->zLokUp(); }
void frmmain::zLokUpDir() { m_tab->local->zLokUpDir(); }
