// The remote listing and the remote folder tree.
#include <QMenu>
#include <QTreeWidget>

#include "app/frmmain.h"

void frmmain::List() {}

void frmmain::zRemRef() {}

void frmmain::TView1_NodeClick(QTreeWidgetItem*) {}

void frmmain::TView1_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zRemDF();
}

void frmmain::ListView2_MouseDown(int button, const QPoint& pos)
{
    if (button == Qt::RightButton)
        zRemote->popup(pos);
}

void frmmain::ListView2_ColumnClick(int column) { m_sortRemote.headerClicked(column); }

void frmmain::ListView2_KeyUp(int key)
{
    if (key == Qt::Key_Delete)
        zRemDS();
}
