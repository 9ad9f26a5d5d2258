/*
 * Asks the user the two questions of a synchronization: which options to use, and which of the
 * planned actions to carry out. Callers reach the questions through SyncQuestions::instance(),
 * which answers with modal windows unless another object has been installed. Both windows work on
 * copies, so the caller's options and plan change only after the window is accepted. The preview
 * keeps its ticks in a copied plan, recalculates the totals from that copy at each tick, and
 * writes the ticks back in apply(). The text helpers at the top word the actions, sizes and totals
 * the preview shows.
 */
#include "transfer/ui/frmsync.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/settings.h"

namespace {

// Each question opens a modal window on the stack and blocks in exec() until it closes. False
// means the user cancelled, and the caller's object is then as it was before the call.
class WidgetSyncQuestions : public SyncQuestions {
public:
    bool options(compare::SyncOptions& o, const QString& localDir, const QString& remoteDir) override
    {
        frmSyncOptions w(o, localDir, remoteDir, Dialogs::owner());
        if (w.exec() != QDialog::Accepted)
            return false;
        o = w.options();
        return true;
    }
    bool preview(compare::SyncPlan& plan, const compare::SyncOptions& o) override
    {
        frmSyncPreview w(plan, o, Dialogs::owner());
        if (w.exec() != QDialog::Accepted)
            return false;
        // The window has worked on its own copy of the plan until now; without this call the
        // user's ticks would be lost when the window goes out of scope.
        w.apply();
        return true;
    }
};

// Not owned: whoever installs an object must keep it alive until another one, or nullptr, is
// installed.
SyncQuestions* g_installed = nullptr;

// Bytes as a person reads them: "17 bytes", "12.5 KB", "3.40 MB" (units of
// 1,000, as the lists count kilobytes).
QString bytesText(std::uint64_t bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 byte%2").arg(bytes).arg(bytes == 1 ? "" : "s");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    // Dividing stops at the last unit, so larger amounts just grow in front of TB:
    // 5,000,000,000,000,000 bytes give "5000.0 TB". Values below 10 get two decimals, others one:
    // 3,400,000 bytes become 3400, then 3.4, and read "3.40 MB".
    while (v >= 1000.0 && u < 3) {
        v /= 1000.0;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(v, 0, 'f', v < 10 ? 2 : 1).arg(QLatin1String(units[u]));
}

}  // namespace

SyncQuestions& SyncQuestions::instance()
{
    // Made at the first call and kept for the rest of the program. Installing nullptr brings these
    // windows back into use.
    static WidgetSyncQuestions windows;
    return g_installed ? *g_installed : windows;
}

void SyncQuestions::install(SyncQuestions* questions) { g_installed = questions; }

QString syncActionText(compare::SyncAction::Kind kind)
{
    using K = compare::SyncAction::Kind;
    switch (kind) {
    case K::MakeFolder:
        return QStringLiteral("Make folder");
    case K::Copy:
        return QStringLiteral("Copy");
    case K::Replace:
        return QStringLiteral("Replace");
    case K::Delete:
        return QStringLiteral("Delete");
    case K::DeleteFolder:
        return QStringLiteral("Delete folder");
    }
    // Reached only by a value outside the cases above, which gives an empty text. The switch has
    // no default, so compilers that check enum switches can warn when a new kind lacks its
    // wording.
    return {};
}

QString syncBytesText(std::uint64_t bytes) { return bytesText(bytes); }

QString hiddenNamesText(int count)
{
    return count == 1 ? QStringLiteral("1 hidden name") : QStringLiteral("%1 hidden names").arg(count);
}

// Files and folders to delete are added into one number, and the folders to make are mentioned
// only when there are some. Two copies of 12,500 bytes together and one replacement of 17 bytes
// read "Copy 2 new file(s) (12.5 KB), replace 1 (17 bytes), delete 0 (0 bytes)".
QString syncTotalsText(const compare::SyncTotals& t)
{
    QStringList parts;
    parts << QStringLiteral("Copy %1 new file(s) (%2)").arg(t.copies).arg(bytesText(t.copyBytes));
    parts << QStringLiteral("replace %1 (%2)").arg(t.replaces).arg(bytesText(t.replaceBytes));
    parts << QStringLiteral("delete %1 (%2)").arg(t.deletes + t.folderDeletes).arg(bytesText(t.deleteBytes));
    if (t.folders > 0)
        parts << QStringLiteral("make %1 folder(s)").arg(t.folders);
    return parts.join(QStringLiteral(", "));
}

frmSyncOptions::frmSyncOptions(const compare::SyncOptions& o, const QString& localDir, const QString& remoteDir,
                               QWidget* parent)
    : QDialog(parent), m_base(o)
{
    setObjectName(QStringLiteral("frmSyncOptions"));
    setWindowTitle(QStringLiteral("Synchronize"));
    auto* outer = new QVBoxLayout(this);
    // Both paths go into one arg() call, which fills the places in a single pass. With two chained
    // calls, a local folder with "%2" in its name would have that part replaced by the server
    // path.
    auto* folders = new QLabel(QStringLiteral("Local folder: %1\nServer folder: %2").arg(localDir, remoteDir));
    folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(folders);

    // Radio buttons exclude one another among those with the same parent. The two group boxes
    // therefore keep the direction and the replace rule as separate choices.
    auto* direction = new QGroupBox(QStringLiteral("Direction"));
    auto* d = new QVBoxLayout(direction);
    optUpload = new QRadioButton(QStringLiteral("Local \u2192 server (the server is made like the local folder)"));
    optDownload = new QRadioButton(QStringLiteral("Server \u2192 local (the local folder is made like the server)"));
    optUpload->setObjectName(QStringLiteral("optUpload"));
    optDownload->setObjectName(QStringLiteral("optDownload"));
    d->addWidget(optUpload);
    d->addWidget(optDownload);
    (o.upload ? optUpload : optDownload)->setChecked(true);
    outer->addWidget(direction);

    auto* what = new QGroupBox(QStringLiteral("A file is replaced when"));
    auto* w = new QVBoxLayout(what);
    optNewer = new QRadioButton(QStringLiteral("the source is newer"));
    optSize = new QRadioButton(QStringLiteral("the sizes differ (size only: a newer target is replaced too)"));
    optBoth = new QRadioButton(QStringLiteral("the source is newer or the sizes differ"));
    optNewer->setObjectName(QStringLiteral("optNewer"));
    optSize->setObjectName(QStringLiteral("optSize"));
    optBoth->setObjectName(QStringLiteral("optBoth"));
    for (QRadioButton* b : {optNewer, optSize, optBoth})
        w->addWidget(b);
    using What = compare::SyncOptions::What;
    (o.what == What::SourceNewer ? optNewer : o.what == What::SizeDiffers ? optSize : optBoth)->setChecked(true);
    outer->addWidget(what);

    chkDelete = new QCheckBox(QStringLiteral("Delete files on the target that the source does not have"));
    chkDelete->setObjectName(QStringLiteral("chkDelete"));
    chkDelete->setChecked(o.deleteMissing);
    chkSubfolders = new QCheckBox(QStringLiteral("Include subfolders"));
    chkSubfolders->setObjectName(QStringLiteral("chkSubfolders"));
    chkSubfolders->setChecked(o.subfolders);
    chkHidden = new QCheckBox(QStringLiteral("Leave out hidden files (names starting with .)"));
    chkHidden->setObjectName(QStringLiteral("chkHidden"));
    chkHidden->setChecked(o.leaveOutHidden);
    outer->addWidget(chkDelete);
    outer->addWidget(chkSubfolders);
    outer->addWidget(chkHidden);
    // Off unless asked: it has the server read every file of the same size.
    chkChecksum = new QCheckBox(QStringLiteral("Compare by checksum"));
    chkChecksum->setObjectName(QStringLiteral("chkChecksum"));
    chkChecksum->setChecked(o.byChecksum);
    outer->addWidget(chkChecksum);

    auto* buttons = new QDialogButtonBox;
    QPushButton* preview = buttons->addButton(QStringLiteral("Preview\u2026"), QDialogButtonBox::AcceptRole);
    preview->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

compare::SyncOptions frmSyncOptions::options() const
{
    // Starts from the options the window was opened with, so whatever has no control here passes
    // through unchanged. The rule for replacing falls back to Both when neither of the first two
    // buttons is checked.
    compare::SyncOptions o = m_base;
    o.upload = optUpload->isChecked();
    using What = compare::SyncOptions::What;
    o.what = optNewer->isChecked() ? What::SourceNewer : optSize->isChecked() ? What::SizeDiffers : What::Both;
    o.deleteMissing = chkDelete->isChecked();
    o.subfolders = chkSubfolders->isChecked();
    o.leaveOutHidden = chkHidden->isChecked();
    o.byChecksum = chkChecksum->isChecked();
    return o;
}

// m_plan is the caller's plan and must outlive the window; m_shown is the copy that takes the
// ticks. The lists are built from m_plan, and since both hold the same actions in the same order,
// one index serves for either.
frmSyncPreview::frmSyncPreview(compare::SyncPlan& plan, const compare::SyncOptions& o, QWidget* parent)
    : QDialog(parent), m_plan(plan), m_shown(plan)
{
    setObjectName(QStringLiteral("frmSyncPreview"));
    setWindowTitle(QStringLiteral("Synchronize: preview"));
    resize(640, 420);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new QLabel(o.upload ? QStringLiteral("Local \u2192 server. Untick what should be left alone.")
                                         : QStringLiteral("Server \u2192 local. Untick what should be left alone.")));
    // Deletions of hidden names apart, below the rest.
    std::vector<std::size_t> shown, hidden;
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const compare::SyncAction& a = plan.actions[i];
        // An action goes to the separate list only if it is both hidden and a deletion. With the
        // actions copy ".a", delete ".b" and delete "c", the first list gets indexes 0 and 2 and
        // the hidden list gets index 1.
        const bool deletes = a.kind == compare::SyncAction::Kind::Delete ||
                             a.kind == compare::SyncAction::Kind::DeleteFolder;
        (a.hidden && deletes ? hidden : shown).push_back(i);
    }
    Preview1 = makeList(QStringLiteral("Preview1"), shown);
    outer->addWidget(Preview1, 3);
    if (!hidden.empty()) {
        outer->addWidget(new QLabel(QStringLiteral(
            "Hidden files and folders (names starting with .) the run would delete: tick those that should go.")));
        PreviewHidden = makeList(QStringLiteral("PreviewHidden"), hidden);
        outer->addWidget(PreviewHidden, 1);
    }
    // What a filter left out, listed by name: neither sent nor deleted.
    if (!plan.filtered.empty()) {
        outer->addWidget(new QLabel(QStringLiteral("Left out by the filter sets that are on: neither sent nor deleted.")));
        PreviewFiltered = new QTreeWidget;
        PreviewFiltered->setObjectName(QStringLiteral("PreviewFiltered"));
        PreviewFiltered->setRootIsDecorated(false);
        PreviewFiltered->setUniformRowHeights(true);
        PreviewFiltered->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Name")});
        QList<QTreeWidgetItem*> items;
        for (const QString& path : plan.filtered)
            items << new QTreeWidgetItem(QStringList{QStringLiteral("left out by a filter"), path});
        PreviewFiltered->addTopLevelItems(items);
        PreviewFiltered->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        PreviewFiltered->resizeColumnToContents(0);
        outer->addWidget(PreviewFiltered, 1);
    }
    if (plan.conflicts > 0 || plan.links > 0)
        outer->addWidget(new QLabel(
            QStringLiteral("Left alone: %1 name(s) that are a file on one side and a folder on the other, %2 link(s).")
                .arg(plan.conflicts)
                .arg(plan.links)));
    // These notes share one label, a line for each count above zero; when all the counts are zero
    // no label is made.
    QStringList more;
    if (plan.caseOnly > 0)
        more << QStringLiteral("Left alone: %1 name(s) that differ from the other side's only by case, which the "
                               "local disk takes for one name.")
                    .arg(plan.caseOnly);
    if (plan.alikeByContent > 0)
        more << QStringLiteral("Alike by content: %1 of the same size on both sides, left alone.")
                    .arg(plan.alikeByContent == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(plan.alikeByContent));
    if (plan.hiddenLeftOut > 0)
        more << QStringLiteral("Left out: %1 (names starting with .).").arg(hiddenNamesText(plan.hiddenLeftOut));
    if (!more.isEmpty()) {
        lblLeftOut = new QLabel(more.join(QLatin1Char('\n')));
        lblLeftOut->setObjectName(QStringLiteral("lblLeftOut"));
        outer->addWidget(lblLeftOut);
    }
    lblTotals = new QLabel;
    lblTotals->setObjectName(QStringLiteral("lblTotals"));
    outer->addWidget(lblTotals);
    auto* buttons = new QDialogButtonBox;
    cmdRun = buttons->addButton(QStringLiteral("Synchronize"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // Has to come after lblTotals and cmdRun are made, as it writes to both. It gives the totals
    // and the button their first state, before any tick is changed.
    showTotals();
}

// A list of the plan's actions at `rows`; each item keeps its action's index.
QTreeWidget* frmSyncPreview::makeList(const QString& name, const std::vector<std::size_t>& rows)
{
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Name"), QStringLiteral("Size")});
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    // Rows are built detached and added in one call, after which the list owns them.
    for (const std::size_t i : rows) {
        const compare::SyncAction& a = m_plan.actions[i];
        auto* item = new QTreeWidgetItem;
        item->setText(0, a.byContent ? syncActionText(a.kind) + QStringLiteral(" (by content)") : syncActionText(a.kind));
        item->setText(1, a.path);
        // Making a folder moves no bytes, so its size column stays empty instead of showing "0
        // bytes".
        if (a.kind != compare::SyncAction::Kind::MakeFolder)
            item->setText(2, bytesText(a.bytes));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, a.ticked ? Qt::Checked : Qt::Unchecked);
        // The index into the plan's actions, not the row number: the actions are split over two
        // lists, so a row's position does not tell which action it stands for.
        item->setData(0, Qt::UserRole, qulonglong(i));
        items << item;
    }
    list->addTopLevelItems(items);
    list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    list->resizeColumnToContents(0);
    // Connected once the rows are complete, so that filling the list cannot reach showTotals().
    // The constructor makes the lists before the totals label and the button, which showTotals()
    // uses without a test.
    connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // The check box is in column 0; a change in another column cannot alter a tick.
        if (column != 0)
            return;
        const std::size_t i = std::size_t(item->data(0, Qt::UserRole).toULongLong());
        if (i < m_shown.actions.size())
            m_shown.actions[i].ticked = item->checkState(0) == Qt::Checked;
        showTotals();
    });
    return list;
}

void frmSyncPreview::showTotals()
{
    const compare::SyncTotals t = compare::totals(m_shown);
    lblTotals->setText(syncTotalsText(t));
    // With nothing left to do in the totals the button is disabled, so an empty run cannot be
    // accepted; ticking an action again recalculates this.
    cmdRun->setEnabled(!t.empty());
}

void frmSyncPreview::apply()
{
    // Only the ticks are copied, matched by index; everything else in the caller's plan stays as
    // it was. The loop ends at the shorter of the two lists, so neither is read past its end.
    for (std::size_t i = 0; i < m_plan.actions.size() && i < m_shown.actions.size(); ++i)
        m_plan.actions[i].ticked = m_shown.actions[i].ticked;
}
