#pragma once
// In-place editing of an item's label (column 0) in a QTreeWidget, as the
// file lists rename with it.
//
//   labeledit::begin(list, item, [](const QString& text) {
//       if (!renamed(text)) return false;  // the old label comes back
//       return true;                       // the item keeps `text`
//   });
//
// An editor opens over the item's label with its text selected.
// - Enter, or the focus leaving the editor, ends the edit. When the edited
//   text is neither empty nor unchanged, the item takes it as its label and
//   `ended` runs with it; `ended` returning false puts the old label back.
//   `ended` may refill or clear the list: an item that is gone afterwards is
//   left alone.
// - Esc, or an edit left empty or unchanged, ends it with no call of `ended`
//   and the label as it was.
// One edit per list at a time: beginning another one, or the item leaving the
// list, ends the current one as Esc does.
// With Report::EveryCommit, an edit ended by Enter or the focus leaving calls
// `ended` also when the text is empty or unchanged (Esc still never does).

#include <QString>
#include <functional>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace labeledit {

using Ended = std::function<bool(const QString& text)>;

// Which ends of an edit reach `ended`.
enum class Report { ChangedText, EveryCommit };

void begin(QTreeWidget* list, QTreeWidgetItem* item, Ended ended,
           Report report = Report::ChangedText);

// The open editor of `list`, or nullptr when no edit is going on.
QLineEdit* editor(const QTreeWidget* list);

// Ends the edit of `list` as Enter does (commit) or as Esc does (cancel);
// nothing when no edit is going on.
void commit(QTreeWidget* list);
void cancel(QTreeWidget* list);

}  // namespace labeledit
