#include "app/ui/listfilter.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// On an item hidden while it was selected.
constexpr int kSelectedWhileHiddenRole = Qt::UserRole + 30;

// "4,310": the line's own way of writing counts, whatever the desktop's.
QString count(int n) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(n); }

}  // namespace

ListFilter::ListFilter(QTreeWidget* list, filters::Side side, const char* boxName, const char* lineName,
                       QWidget* parent)
    : QWidget(parent), m_list(list), m_box(new QLineEdit), m_line(new QLabel), m_side(side)
{
    m_box->setObjectName(QLatin1String(boxName));
    m_box->setPlaceholderText(QStringLiteral("Filter (Ctrl+F): part of a name, *.txt, or /expression"));
    m_box->setClearButtonEnabled(true);
    m_box->installEventFilter(this);
    m_line->setObjectName(QLatin1String(lineName));
    m_line->setTextFormat(Qt::PlainText);  // the box's text is shown in it as typed
    m_line->hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_box);
    column->addWidget(list, 1);
    column->addWidget(m_line);
    connect(m_box, &QLineEdit::textChanged, this, &ListFilter::apply);
    // The rows' names and hidden states are read again after the list changed.
    QAbstractItemModel* model = list->model();
    const auto changed = [this] { m_dirty = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::rowsMoved, this, changed);
    connect(model, &QAbstractItemModel::layoutChanged, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                if (from.column() == 0 && (roles.isEmpty() || roles.contains(Qt::DisplayRole) ||
                                           roles.contains(Qt::EditRole)))
                    m_dirty = true;
            });
}

void ListFilter::readRows()
{
    const QModelIndex root;
    const int n = m_list->topLevelItemCount();
    m_rows.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        m_rows[std::size_t(i)] = {m_list->topLevelItem(i)->text(0), m_list->isRowHidden(i, root)};
    m_dirty = false;
}

void ListFilter::focusBox()
{
    m_box->setFocus(Qt::ShortcutFocusReason);
    m_box->selectAll();
}

bool ListFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_box && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_box->text().isEmpty()) {
        m_box->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ListFilter::apply()
{
    const filters::NameFilter f(m_box->text());
    const bool bySets = m_sets && entryOf && m_sets->anyOn(m_side);
    if (m_dirty || int(m_rows.size()) != m_list->topLevelItemCount())
        readRows();
    m_total = int(m_rows.size());
    m_shown = 0;
    m_bySets = 0;
    // One layout for the whole list, not one per item shown or hidden.
    m_list->setUpdatesEnabled(false);
    const QModelIndex root;
    for (int i = 0; i < m_total; ++i) {
        Row& row = m_rows[std::size_t(i)];
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        bool hide = false;
        if (bySets && m_sets->leavesOut(entryOf(item), m_side)) {
            hide = true;
            ++m_bySets;
        }
        if (!hide && !f.shows(row.name))
            hide = true;
        if (!hide && alsoHidden && alsoHidden(item))
            hide = true;
        // By row, not by item: an item finds its own row by searching the
        // list until it has been asked once, which costs a large list seconds.
        if (row.hidden != hide) {
            // A selected item hidden is no longer selected, so commands pass
            // it by; it is selected again when it is shown again, as the box
            // is typed on.
            if (hide && item->isSelected()) {
                item->setData(0, kSelectedWhileHiddenRole, true);
                item->setSelected(false);
            }
            m_list->setRowHidden(i, root, hide);
            row.hidden = hide;
            if (!hide && item->data(0, kSelectedWhileHiddenRole).toBool()) {
                item->setData(0, kSelectedWhileHiddenRole, QVariant());
                item->setSelected(true);
            }
        }
        if (!hide)
            ++m_shown;
    }
    if (QTreeWidgetItem* current = m_list->currentItem(); current && current->isHidden())
        m_list->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    m_list->setUpdatesEnabled(true);
    showLine(f);
}

void ListFilter::showLine(const filters::NameFilter& f)
{
    QStringList parts;
    if (!f.error().isEmpty())
        parts << QStringLiteral("Not a valid expression: %1").arg(f.error());
    else if (!f.showsAll())
        parts << QStringLiteral("Showing %1 of %2 (filter: %3)").arg(count(m_shown), count(m_total), f.text());
    if (m_bySets > 0)
        parts << (m_bySets == 1 ? QStringLiteral("Filters hide 1 entry")
                                : QStringLiteral("Filters hide %1 entries").arg(count(m_bySets)));
    m_line->setText(parts.join(QStringLiteral("  \u00b7  ")));
    m_line->setVisible(!parts.isEmpty());
    m_box->setToolTip(f.error());
}
