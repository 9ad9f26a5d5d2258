// The main window's filters: a filter box over each file list, the filter
// sets and their window, and the transfers told which sets to obey.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>

#include "app/ui/frmfilters.h"
#include "app/ui/frmmain.h"
#include "app/ui/sessiontab.h"
#include "local/ui/localfolderpane.h"
#include "app/ui/sessiontab.h"
#include "app/ui/listfilter.h"
#include "app/windowsettings.h"
#include "connection/state.h"
#include "local/localfs.h"
#include "remote/ui/remotetree.h"

namespace {

const QString kApplyToTransfersKey = QStringLiteral("filters/applyToTransfers");

// What a rule reads of a file list's item: its name, its byte count and
// its time (the local file's, or the listed time in UTC).
filters::Entry entryOf(const QTreeWidgetItem* item, bool remote)
{
    filters::Entry e;
    e.name = item->text(0);
    e.size = std::uint64_t(std::max<qlonglong>(0, item->data(1, SortRole).toLongLong()));
    const QVariant ms = remote ? item->data(0, remotetree::ListedTimeRole) : item->data(2, SortRole);
    if (ms.isValid())
        e.time = QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
    return e;
}

}  // namespace

ListFilter* frmmain::wrapInFilter(QTreeWidget* list, bool remote)
{
    auto* f = remote ? new ListFilter(list, filters::Side::Remote, "txtFilter2", "lblFilter2")
                     : new ListFilter(list, filters::Side::Local, "txtFilter1", "lblFilter1");
    f->setObjectName(remote ? QStringLiteral("Filter2") : QStringLiteral("Filter1"));
    f->entryOf = [remote](const QTreeWidgetItem* item) { return entryOf(item, remote); };
    f->alsoHidden = [this](const QTreeWidgetItem* item) {
        return m_tab && compareState().hideSame && (compareMark(item) == compare::Mark::Same || compareMark(item) == compare::Mark::SameContent);
    };
    (remote ? Filter2 : Filter1) = f;
    return f;
}

void frmmain::buildFilters()
{
    m_filterSets = filters::FilterSets::read(m_settings->raw());
    filterPanes();
    QAction* apply = menuItem(QStringLiteral("zApplyFilters"));
    apply->setChecked(m_settings->raw().value(kApplyToTransfersKey, true).toBool());
    // Ctrl+F belongs to the window: whichever control of a side has the
    // focus, that side's box takes it.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setObjectName(QStringLiteral("FilterShortcut"));
    connect(find, &QShortcut::activated, this, &frmmain::zFilterBox);
    filtersChanged();
}

void frmmain::filterPanes()
{
    for (ListFilter* f : {Filter1, Filter2}) {
        f->setSets(&m_filterSets);
        // Tab keeps going from pane to pane; Ctrl+F or a click reaches a box.
        f->box()->setFocusPolicy(Qt::ClickFocus);
        f->apply();
    }
}

void frmmain::zFilterBox()
{
    // The remote side's controls all live in the column that holds its tree.
    QWidget* focus = QApplication::focusWidget();
    QWidget* remoteColumn = SplitRemote->parentWidget();
    const bool remote = focus && remoteColumn && (focus == remoteColumn || remoteColumn->isAncestorOf(focus));
    (remote ? Filter2 : Filter1)->focusBox();
}

void frmmain::zFilters()
{
    if (!m_filtersWindow)
        m_filtersWindow = new frmFilters(m_filterSets, [this](const filters::FilterSets& s) { setFilterSets(s); }, this);
    else
        m_filtersWindow->showSets(m_filterSets);
    m_filtersWindow->show();
    m_filtersWindow->raise();
    m_filtersWindow->activateWindow();
}

void frmmain::zApplyFilters()
{
    m_settings->raw().setValue(kApplyToTransfersKey, menuItem(QStringLiteral("zApplyFilters"))->isChecked());
    m_settings->sync();
    filtersChanged();
}

void frmmain::setFilterSets(const filters::FilterSets& sets)
{
    m_filterSets = sets;
    m_filterSets.write(m_settings->raw());
    m_settings->sync();
    filtersChanged();
}

void frmmain::filterFolders(bool remote)
{
    if (!remote) {
        // The subfolders listed under the folder shown; the path down to it stays.
        const bool on = m_filterSets.anyOn(filters::Side::Local);
        const QString base = localfs::withSlash(m_tab->local->dir1Path);
        for (int i = 0; i < Dir1->count(); ++i) {
            QListWidgetItem* item = Dir1->item(i);
            const QString path = item->data(Qt::UserRole).toString();
            if (path.size() > base.size() && path.startsWith(base) && !path.mid(base.size()).contains(QLatin1Char('/')))
                item->setHidden(on && m_filterSets.leavesOut({item->text(), true, 0, {}}, filters::Side::Local));
        }
        return;
    }
    // Every node of the tree but the root and those on the way to the
    // folder shown (a folder opened by its path stays reachable).
    const bool on = m_filterSets.anyOn(filters::Side::Remote);
    const QString shown = state().RemoteDir;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            child->setHidden(on && !shown.startsWith(remotetree::key(child)) &&
                             m_filterSets.leavesOut({child->text(0), true, 0, {}}, filters::Side::Remote));
            walk(child);
        }
    };
    for (int i = 0; i < TView1->topLevelItemCount(); ++i)
        walk(TView1->topLevelItem(i));
}

void frmmain::filtersChanged()
{
    // Every tab's lists and folders.
    for (int i = 0; i < tabCount(); ++i) {
        TabScope scope(*this, tab(i));
        for (ListFilter* f : {Filter1, Filter2})
            f->apply();
        filterFolders(false);
        filterFolders(true);
    }
    const bool toTransfers = menuItem(QStringLiteral("zApplyFilters"))->isChecked();
    filters::setTransferFilters(toTransfers ? std::optional<filters::FilterSets>(m_filterSets) : std::nullopt);
}
