#include "app/ui/filelist.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

bool FileListItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    // An item outside a tree has no sort column and compares by name.
    const int column = tree ? tree->sortColumn() : 0;
    if (column == 1 || column == 2) {
        const QVariant a = data(column, SortRole);
        const QVariant b = other.data(column, SortRole);
        if (a.isValid() && b.isValid() && a.toLongLong() != b.toLongLong())
            return a.toLongLong() < b.toLongLong();
        // Qt sorts descending by swapping the operands, so unknowns come first when ascending and
        // last when descending.
        if (a.isValid() != b.isValid())
            return !a.isValid();  // unknown sizes and dates first
    } else {
        const int c = text(column).compare(other.text(column), Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
    }
    // Equal keys, or two unknown ones, fall back to the name.
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
}

void FileListSorter::headerClicked(int column)
{
    if (column == m_column)
        m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_order = Qt::AscendingOrder;
    m_column = column;
    apply();
}

void FileListSorter::apply()
{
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
}

namespace {

// Gives Name the list's width that Size and Date leave, down to a few
// letters: only a list narrower than that scrolls sideways. Size and Date
// keep the widths they have; the user may still set Name's width by hand
// until the list next changes size.
class NameStretch : public QObject {
public:
    NameStretch(QTreeWidget* list, int least) : QObject(list), m_list(list), m_least(least)
    {
        setObjectName(QStringLiteral("NameStretch"));
        list->viewport()->installEventFilter(this);
        connect(list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
            if (column != 0)
                fit();
        });
    }
    void fit()
    {
        // Every other shown column keeps its width: Size, Date, and the
        // remote list's Permissions.
        int room = m_list->viewport()->width();
        for (int column = 1; column < m_list->columnCount(); ++column)
            if (!m_list->isColumnHidden(column))
                room -= m_list->columnWidth(column);
        // Name gives way first, down to a few letters, so Size and Date stay
        // whole beside it rather than behind a scroll bar.
        const int floor = std::min(m_least, m_list->fontMetrics().averageCharWidth() * 4 + m_list->iconSize().width());
        m_list->setColumnWidth(0, std::max(floor, room));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    QTreeWidget* m_list;
    int m_least;
};

}  // namespace

void stretchNameColumn(QTreeWidget* list)
{
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    for (int column = 0; column < list->columnCount(); ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    // A repeated call, as after adding a column, finds the existing filter by its object name
    // instead of stacking a second one.
    auto* stretch = list->findChild<NameStretch*>(QStringLiteral("NameStretch"), Qt::FindDirectChildrenOnly);
    if (!stretch)
        stretch = new NameStretch(list, kLeastNameWidth);
    stretch->fit();
}

void fitColumns(QTreeWidget* list)
{
    for (int column = 1; column < list->columnCount(); ++column) {
        if (list->isColumnHidden(column))
            continue;
        // Read before the next call overwrites it, so columns only grow: 80 shown and 95 needed
        // gives 95, 50 needed stays 80.
        const int shown = list->columnWidth(column);
        list->resizeColumnToContents(column);
        list->setColumnWidth(column, std::max(shown, list->columnWidth(column)));
    }
}

QTreeWidgetItem* currentSelectedItem(const QTreeWidget* list)
{
    // Qt's current item can be unselected, for example after a Ctrl+click on it, so it is checked
    // first.
    QTreeWidgetItem* current = list->currentItem();
    if (current && current->isSelected())
        return current;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}
