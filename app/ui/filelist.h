#pragma once
// The items of the two file lists and their sorting: Name sorts by text
// without regard to case, Size by bytes, Date by time. A list is sorted by
// Name, A to Z, from its first listing; a click on another column sorts it
// ascending, a click on the column in force turns its direction over.

#include <QListWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdint>
#include <functional>

class QMimeData;

// Column roles: column 1 and 2 carry their sort key (bytes, msecs since the
// epoch) in SortRole; column 3 is the hidden byte count the transfers read.
inline constexpr int SortRole = Qt::UserRole + 1;

class FileListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    void setSortKey(int column, std::int64_t key) { setData(column, SortRole, qlonglong(key)); }
    bool operator<(const QTreeWidgetItem& other) const override;
};

// A file list's current selected item, the one a command acts on: the
// focused item when it is selected, otherwise the first selected one;
// nullptr when nothing is selected (as right after a refill).
QTreeWidgetItem* currentSelectedItem(const QTreeWidget* list);

class FileListSorter {
public:
    explicit FileListSorter(QTreeWidget* list) : m_list(list) {}
    // A header click: a new column ascending, the column in force the
    // other way round.
    void headerClicked(int column);
    // Sort again as last chosen (after a refill).
    void apply();
    // Takes over the sort the header shows (its arrow, restored from the
    // last run): that column and direction, and a click on that column
    // turns the direction over. Nothing while the header shows none.
    void adoptHeader();
    int column() const { return m_column; }
    Qt::SortOrder order() const { return m_order; }

private:
    QTreeWidget* m_list;
    // Name, A to Z, from the start: no listing is shown in the server's own order.
    int m_column = 0;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

// The columns of a file list: Name takes the room the window gives (its
// first width, 2000 twips, when there is room for it; less, down to a few
// letters, before Size and Date would go behind a scroll bar), Size and Date
// are at least as wide as their widest text and their first widths, so they
// are never cut.
inline constexpr int kLeastNameWidth = 2000 / 15;
void stretchNameColumn(QTreeWidget* list);
void fitColumns(QTreeWidget* list);

// A file list whose drags carry the data its owner makes for the dragged
// items (the model's mimeData() asks for it, so tests can too).
class FileListView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    std::function<QMimeData*(const QList<QTreeWidgetItem*>&)> dragData;
    std::function<QStringList()> dragTypes;

protected:
    QStringList mimeTypes() const override { return dragTypes ? dragTypes() : QStringList(); }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        return dragData ? dragData(items) : nullptr;
    }
};

// The local folder list, whose drags carry the data its owner makes for the
// dragged folders.
class FolderListView : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<QMimeData*(const QList<QListWidgetItem*>&)> dragData;

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        return dragData ? dragData(items) : nullptr;
    }
};
