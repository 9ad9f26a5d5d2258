#pragma once
// A file list with its filter box above it and a line under it. The box's
// text and the filter sets that are on hide items; nothing is deleted, and
// an item hidden is no longer selected, so every command acts only on what
// is shown and selected. The line says what is hidden:
// "Showing 12 of 4,310 (filter: rep)", "Filters hide 23 entries", or the
// error of an expression that is not valid (which hides nothing).

#include <QWidget>
#include <functional>
#include <vector>

#include "transfer/filters.h"

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

class ListFilter : public QWidget {
    Q_OBJECT

public:
    // `boxName`, `lineName`: the object names of the box and the line.
    ListFilter(QTreeWidget* list, filters::Side side, const char* boxName, const char* lineName,
               QWidget* parent = nullptr);

    QLineEdit* box() const { return m_box; }
    QLabel* line() const { return m_line; }
    QTreeWidget* list() const { return m_list; }

    // What a set's rule is asked about an item (its name, size and time).
    std::function<filters::Entry(const QTreeWidgetItem*)> entryOf;
    // Items hidden for another reason (the comparison's "Hide identical files").
    std::function<bool(const QTreeWidgetItem*)> alsoHidden;
    // The sets in force, owned by the window; nullptr: none.
    void setSets(const filters::FilterSets* sets) { m_sets = sets; }

    // Hides and shows the items again: after a refill, a change of the text,
    // of the sets or of what else hides items.
    void apply();
    // Puts the focus in the box, its text selected.
    void focusBox();

    int total() const { return m_total; }
    int shown() const { return m_shown; }
    int hiddenBySets() const { return m_bySets; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showLine(const filters::NameFilter& f);
    void readRows();

    QTreeWidget* m_list;
    QLineEdit* m_box;
    QLabel* m_line;
    filters::Side m_side;
    const filters::FilterSets* m_sets = nullptr;
    int m_total = 0;
    int m_shown = 0;
    int m_bySets = 0;
    // Each row's name and whether it is hidden, as read from the list when
    // it last changed: asking the view costs more than filtering.
    struct Row {
        QString name;
        bool hidden = false;
    };
    std::vector<Row> m_rows;
    bool m_dirty = true;
};
