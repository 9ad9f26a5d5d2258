// The local pane: drives, folders and the file list.
#include <QMenu>
#include <QTreeWidget>

#include "app/frmmain.h"

void frmmain::LocalList() {}

void frmmain::Drive1_Change() {}

void frmmain::Dir1_SetPath(const QString&) {}

void frmmain::Dir1_Change() {}

void frmmain::Dir1_KeyUp(int key)
{
    // Acts on release, so the command starts once the key is let go; other keys are ignored.
    if (key == Qt::Key_Delete)
        zLokDF();
}

void frmmain::ListView1_ColumnClick(int column) { m_sortLocal.headerClicked(column); }

void frmmain::ListView1_MouseDown(int button, const QPoint& pos)
{
    // popup() returns at once instead of waiting for a choice, and takes `pos` in screen
    // coordinates.
    if (button == Qt::RightButton)
        zLocal->popup(pos);
}

void frmmain::ListView1_MouseMove(int, const QPoint&) {}
