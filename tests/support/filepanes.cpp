/*
 * Sets up and reads a file list widget for tests, and reduces activity log text to lines that can
 * be compared between runs. fill() gives the list its rows; select() and names() then work by the
 * text in column 0. logLines() takes plain text and needs no widget.
 */
#include "support/filepanes.h"

#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTreeWidget>

#include "app/ui/filelist.h"

namespace panes {

void fill(QTreeWidget* list, const std::vector<Entry>& entries)
{
    list->clear();
    for (const Entry& e : entries) {
        auto* item = new FileListItem(list);
        item->setText(0, e.first);
        item->setText(1, QString::number(e.second));
        item->setSortKey(1, e.second);
        item->setText(3, QString::number(e.second));
    }
    list->setCurrentItem(nullptr);
    list->clearSelection();
}

void select(QTreeWidget* list, const QStringList& names)
{
    list->clearSelection();
    if (names.isEmpty()) {
        if (list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
        return;
    }
    bool first = true;
    for (const QString& name : names) {
        // The scan does not stop at a match, so each row bearing a repeated name is selected.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (item->text(0) != name)
                continue;
            // NoUpdate moves the current item without touching the selection.
            if (first)
                list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            first = false;
            item->setSelected(true);
        }
    }
}

QStringList names(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

QStringList logLines(const QString& logText)
{
    // The look-ahead leaves " > " in place: "9:05:07 PM > x" becomes "T > x".
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}[:.]\\d{2}[:.]\\d{2}(\\s?[AaPp]\\.?[Mm]\\.?)?(?= > )"));
    QStringList out;
    for (QString line : logText.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        line.replace(time, QStringLiteral("T"));
        out << line;
    }
    return out;
}

}  // namespace panes
