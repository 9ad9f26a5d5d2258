#pragma once
// Filling the main window's file lists the way the listings do, selecting in
// them, and reading the activity log without its times.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

class QTreeWidget;

namespace panes {

using Entry = std::pair<QString, std::int64_t>;  // name, size in bytes

// Replaces the list's items: text = name, column 3 = the byte count. No item
// is current or selected afterwards, as after a refill.
void fill(QTreeWidget* list, const std::vector<Entry>& entries);
// Selects the named items, in the order given, and makes the first of them
// the current item. With `names` empty, the first item becomes current and
// nothing is selected.
void select(QTreeWidget* list, const QStringList& names);

// The items' names in the list's order.
QStringList names(const QTreeWidget* list);

// The log's lines with each leading time of day replaced by "T".
QStringList logLines(const QString& logText);

}  // namespace panes
