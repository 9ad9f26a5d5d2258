/*
 * Lays a line edit over column 0 of a tree item and turns its end into a label change. Enter,
 * focus loss, Esc, removal of the item and the public commit() and cancel() all meet in finish(),
 * which acts once per editor. No table of open edits is kept: the editor is a named child of the
 * list's viewport and is looked up there. The item is held by persistent index, since the callback
 * may destroy it.
 */
#include "app/ui/labeledit.h"

#include <QAbstractItemModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeWidget>

namespace {

const char* const kEditorName = "LabelEditor";

class LabelEditor : public QLineEdit {
public:
    LabelEditor(QTreeWidget* list, QTreeWidgetItem* item, labeledit::Ended ended,
                labeledit::Report report)
        : QLineEdit(list->viewport()),
          m_list(list),
          m_index(list->indexFromItem(item, 0)),
          m_old(item->text(0)),
          m_ended(std::move(ended)),
          m_report(report)
    {
        setObjectName(QLatin1String(kEditorName));
        setText(m_old);
        selectAll();
        setFrame(true);

        list->scrollToItem(item);
        QRect r = list->visualRect(m_index);
        // The label starts 4 pixels after the icon. With 16-pixel icons and a cell at left 20,
        // width 50, the left edge moves to 40, which leaves a width of 30, and the next line
        // raises that to 60.
        const int icon = item->icon(0).isNull() ? 0 : list->iconSize().width() + 4;
        r.setLeft(r.left() + icon);
        r.setWidth(std::max(r.width(), 60));
        r.setHeight(std::max(r.height(), sizeHint().height()));
        setGeometry(r);

        // The edited item leaving the list (a refill, a removal) ends the edit.
        QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::modelReset, this, [this] { finish(false); });
        // Rows may go elsewhere in the tree, so the edit ends only if its own index has become
        // invalid.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
            if (!m_index.isValid())
                finish(false);
        });
    }

    bool isOpen() const { return !m_done; }

    void finish(bool commit)
    {
        if (m_done)
            return;
        // Set before hide(), because hiding a focused editor sends focusOutEvent, which calls
        // finish(true) again; a cancel would otherwise turn into a commit.
        m_done = true;
        // Everything the end needs is taken out first: `ended` may run a
        // nested event loop or refill the list.
        const QPointer<QTreeWidget> list = m_list;
        const QPersistentModelIndex index = m_index;
        const QString old = m_old;
        const QString text = this->text();
        const labeledit::Ended ended = m_ended;
        const labeledit::Report report = m_report;
        // Read before hide() takes the focus away, so the list gets the keyboard only if the
        // editor had it.
        const bool hadFocus = hasFocus();
        hide();
        // Deferred because finish() can run inside this editor's own event handlers.
        deleteLater();
        if (list && hadFocus)
            list->setFocus(Qt::OtherFocusReason);

        if (!commit || !list || !index.isValid())
            return;
        if (report == labeledit::Report::ChangedText && (text.isEmpty() || text == old))
            return;
        // The new label is in place before the callback runs, under EveryCommit even when it is
        // empty. A missing callback counts as agreement.
        if (QTreeWidgetItem* item = list->itemFromIndex(index))
            item->setText(0, text);
        const bool keep = ended ? ended(text) : true;
        // Looked up again, as the callback may have removed the item or the list itself.
        if (!keep && list && index.isValid())
            if (QTreeWidgetItem* item = list->itemFromIndex(index))
                item->setText(0, old);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e->accept();  // the key ends the edit and goes no further
            finish(true);
            return;
        case Qt::Key_Escape:
            e->accept();
            finish(false);
            return;
        default:
            QLineEdit::keyPressEvent(e);
            // QLineEdit ignores keys it has no use for, and an ignored key would go on to the
            // parent.
            e->accept();  // keys typed into the label never reach the list
        }
    }

    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        // A menu opening over the editor does not end the edit.
        if (e->reason() != Qt::PopupFocusReason)
            finish(true);
    }

private:
    QPointer<QTreeWidget> m_list;
    QPersistentModelIndex m_index;
    QString m_old;
    labeledit::Ended m_ended;
    labeledit::Report m_report;
    bool m_done = false;
};

LabelEditor* openEditor(const QTreeWidget* list)
{
    if (!list)
        return nullptr;
    // A finished editor remains a child until its deferred deletion runs, so a match by name alone
    // could return a dead one.
    const auto editors = list->viewport()->findChildren<LabelEditor*>(
        QLatin1String(kEditorName), Qt::FindDirectChildrenOnly);
    for (LabelEditor* e : editors)
        if (e->isOpen())
            return e;
    return nullptr;
}

}  // namespace

namespace labeledit {

void begin(QTreeWidget* list, QTreeWidgetItem* item, Ended ended, Report report)
{
    if (!list || !item || item->treeWidget() != list)
        return;
    cancel(list);
    auto* editor = new LabelEditor(list, item, std::move(ended), report);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

QLineEdit* editor(const QTreeWidget* list) { return openEditor(list); }

void commit(QTreeWidget* list)
{
    if (LabelEditor* e = openEditor(list))
        e->finish(true);
}

void cancel(QTreeWidget* list)
{
    if (LabelEditor* e = openEditor(list))
        e->finish(false);
}

}  // namespace labeledit
