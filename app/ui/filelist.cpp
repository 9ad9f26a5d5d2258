#include "app/ui/filelist.h"

#include <QHeaderView>
#include <QTreeWidget>

bool FileListItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == 1 || column == 2) {
        const QVariant a = data(column, SortRole);
        const QVariant b = other.data(column, SortRole);
        if (a.isValid() && b.isValid() && a.toLongLong() != b.toLongLong())
            return a.toLongLong() < b.toLongLong();
        if (a.isValid() != b.isValid())
            return !a.isValid();  // unknown sizes and dates first
    } else {
        const int c = text(column).compare(other.text(column), Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
    }
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
}

void FileListSorter::headerClicked(int column)
{
    m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_column = column;
    m_on = true;
    apply();
}

void FileListSorter::apply()
{
    if (!m_on)
        return;
    m_list->header()->setSortIndicatorShown(true);
    m_list->sortItems(m_column, m_order);
}

QTreeWidgetItem* currentSelectedItem(const QTreeWidget* list)
{
    QTreeWidgetItem* current = list->currentItem();
    if (current && current->isSelected())
        return current;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}
