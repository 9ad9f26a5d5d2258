#include "app/filelist.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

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

void FileListSorter::adoptHeader()
{
    const QHeaderView* header = m_list->header();
    const int column = header->sortIndicatorSection();
    if (!header->isSortIndicatorShown() || column < 0 || column > 2)
        return;
    m_column = column;
    m_order = header->sortIndicatorOrder();
    m_on = true;
}

void stretchNameColumn(QTreeWidget* list)
{
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2})
        header->setSectionResizeMode(column, QHeaderView::Interactive);
}

void fitColumns(QTreeWidget* list)
{
    for (int column : {1, 2}) {
        const int shown = list->columnWidth(column);
        list->resizeColumnToContents(column);
        list->setColumnWidth(column, std::max(shown, list->columnWidth(column)));
    }
}

QTreeWidgetItem* currentSelectedItem(const QTreeWidget* list)
{
    QTreeWidgetItem* current = list->currentItem();
    if (current && current->isSelected())
        return current;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}
