// The main window's remote commands: each acts on the current tab's remote
// pane, so menu items, keys and callers keep one name for each.
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "remote/ui/remotepane.h"

bool frmmain::List() { return m_tab->remote->List(); }
void frmmain::zRemRef() { m_tab->remote->zRemRef(); }
void frmmain::openRemoteNode(QTreeWidgetItem* node) { m_tab->remote->openRemoteNode(node); }
bool frmmain::openRemotePath(const QString& typed) { return m_tab->remote->openRemotePath(typed); }
void frmmain::remoteUp() { m_tab->remote->remoteUp(); }
void frmmain::zRemNF() { m_tab->remote->zRemNF(); }
void frmmain::zRemDF() { m_tab->remote->zRemDF(); }
void frmmain::zRemDFAll() { m_tab->remote->zRemDFAll(); }
void frmmain::zRemDS() { m_tab->remote->zRemDS(); }
void frmmain::zRemRS() { m_tab->remote->zRemRS(); }
void frmmain::chmod() { m_tab->remote->chmod(); }
void frmmain::zRemDown() { m_tab->remote->zRemDown(); }
void frmmain::zRemDownDir() { m_tab->remote->zRemDownDir(); }
