/*
 * Runs a non-modal file search window for either the server or this computer. The form's fields
 * become a query, a search object delivers its hits in batches through signals, and each hit
 * becomes a list row. Rows carry only an index into the stored hits, so the list and that store
 * must be emptied together. Transferring, deleting and opening a folder are handed to callbacks
 * from the owner, and any of them may be unset. Button states follow the selection and whether a
 * search is running.
 */
#include "transfer/ui/frmfind.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/numberpattern.h"
#include "app/ui/filelist.h"
#include "connection/permissions.h"
#include "platform/dialogs.h"

namespace {

// Data role on column 0 that holds the row's index into m_hits. Deleting a row leaves m_hits
// untouched, so the indexes of the other rows stay valid.
constexpr int kHitRole = Qt::UserRole + 40;

}  // namespace

frmFind::frmFind(bool remote, Actions actions, QWidget* parent)
    : QDialog(parent), m_remote(remote), m_actions(std::move(actions))
{
    setObjectName(remote ? QStringLiteral("frmFindRemote") : QStringLiteral("frmFindLocal"));
    setWindowTitle(remote ? QStringLiteral("Find files on the server") : QStringLiteral("Find files on this computer"));
    setModal(false);

    txtPattern = new QLineEdit;
    txtPattern->setPlaceholderText(QStringLiteral("part of a name, *.txt, or /expression"));
    chkSubfolders = new QCheckBox(QStringLiteral("Include subfolders"));
    chkSubfolders->setChecked(true);
    lblFrom = new QLabel;
    lblFrom->setTextFormat(Qt::PlainText);
    cmdFind = new QPushButton(QStringLiteral("&Find"));
    cmdFind->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"));
    // Enabled only between find() starting a search and ended().
    cmdCancel->setEnabled(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), txtPattern);
    bounds.addTo(form);
    form->addRow(chkSubfolders);
    form->addRow(QStringLiteral("In"), lblFrom);
    auto* run = new QHBoxLayout;
    run->addStretch(1);
    run->addWidget(cmdFind);
    run->addWidget(cmdCancel);

    lstResults = new QTreeWidget;
    lstResults->setObjectName(QStringLiteral("lstResults"));
    lstResults->setRootIsDecorated(false);
    lstResults->setUniformRowHeights(true);
    lstResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstResults->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Folder"), QStringLiteral("Size"),
                                 QStringLiteral("Time"), QStringLiteral("Permissions")});
    lstResults->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    lblStatus = new QLabel;
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);

    cmdTransfer = new QPushButton(remote ? QStringLiteral("&Download") : QStringLiteral("&Upload"));
    cmdDelete = new QPushButton(QStringLiteral("De&lete"));
    cmdOpenFolder = new QPushButton(QStringLiteral("&Open folder"));
    cmdCopyPath = new QPushButton(QStringLiteral("&Copy path"));
    auto* use = new QHBoxLayout;
    use->addWidget(cmdTransfer);
    use->addWidget(cmdDelete);
    use->addWidget(cmdOpenFolder);
    use->addWidget(cmdCopyPath);
    use->addStretch(1);

    // Installing the layout on the dialog gives the widgets created above without a parent their
    // owner.
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addLayout(run);
    outer->addWidget(lstResults, 1);
    outer->addWidget(lblStatus);
    outer->addLayout(use);

    connect(cmdFind, &QPushButton::clicked, this, &frmFind::find);
    connect(txtPattern, &QLineEdit::returnPressed, this, &frmFind::find);
    connect(cmdCancel, &QPushButton::clicked, this, &frmFind::cancelSearch);
    connect(cmdCopyPath, &QPushButton::clicked, this, &frmFind::copyPath);
    connect(cmdTransfer, &QPushButton::clicked, this, [this] {
        const QList<transfer::SearchHit> hits = chosen();
        if (!hits.isEmpty() && m_actions.transfer)
            m_actions.transfer(hits);
    });
    // The callback decides what is really deleted. Only the hits it returns lose their rows, so a
    // refused or failed deletion stays listed.
    connect(cmdDelete, &QPushButton::clicked, this, [this] {
        const QList<transfer::SearchHit> hits = chosen();
        if (hits.isEmpty() || !m_actions.remove)
            return;
        const QList<transfer::SearchHit> gone = m_actions.remove(hits, m_from);
        QSet<QString> paths;
        for (const transfer::SearchHit& h : gone)
            paths.insert(h.path);
        // Runs backwards because deleting a row shifts the later ones down: with rows 0, 1 and 2,
        // removing row 1 first would turn row 2 into row 1 and a forward loop would skip it.
        for (int i = lstResults->topLevelItemCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* item = lstResults->topLevelItem(i);
            if (paths.contains(m_hits[std::size_t(item->data(0, kHitRole).toULongLong())].path))
                delete item;
        }
    });
    connect(cmdOpenFolder, &QPushButton::clicked, this, [this] {
        const QList<transfer::SearchHit> hits = chosen();
        // The button is enabled for exactly one selected row, so the first hit is that row's.
        if (!hits.isEmpty() && m_actions.openFolder)
            m_actions.openFolder(hits.front().folder);
    });
    connect(lstResults, &QTreeWidget::itemSelectionChanged, this, &frmFind::followSelection);
    // Nothing is selected and the list is empty yet, so this starts all four result buttons
    // disabled.
    followSelection();
    showFolder();
    resize(760, 520);
}

frmFind::~frmFind() = default;

void frmFind::showFolder()
{
    // A running search keeps the folder it was started with, and the label must go on naming that
    // one.
    if (m_search && m_search->running())
        return;
    m_from = m_actions.folder ? m_actions.folder() : QString();
    lblFrom->setText(m_from);
}

void frmFind::followSelection()
{
    const bool any = !lstResults->selectedItems().isEmpty();
    cmdTransfer->setEnabled(any);
    cmdDelete->setEnabled(any);
    cmdOpenFolder->setEnabled(lstResults->selectedItems().size() == 1);
    // Copy path needs no selection, since it falls back to every listed row.
    cmdCopyPath->setEnabled(lstResults->topLevelItemCount() > 0);
}

// Collects the form's fields only; the walk limits are added by find().
transfer::SearchQuery frmFind::query() const
{
    transfer::SearchQuery q;
    q.pattern = txtPattern->text();
    q.sizeAbove = bounds.above();
    q.sizeBelow = bounds.below();
    q.before = bounds.before();
    q.after = bounds.after();
    q.subfolders = chkSubfolders->isChecked();
    return q;
}

void frmFind::find()
{
    if (m_search && m_search->running())
        return;
    transfer::SearchQuery q = query();
    if (m_actions.walkLimits)
        q.limits = m_actions.walkLimits();
    // Checked before the folder is refreshed or the connection details are asked for, so a bad
    // query leaves the earlier results in place.
    if (const QString problem = transfer::queryProblem(q); !problem.isEmpty()) {
        Dialogs::instance().message(problem, Dialogs::Icon::Warning);
        return;
    }
    showFolder();
    // The outer optional says whether a search may start at all; the inner one is passed on to the
    // search as it is. Without a details callback the outer one is empty, and find() stops
    // quietly.
    std::optional<std::optional<ConnectionState>> details = m_actions.details ? m_actions.details()
                                                                               : std::optional<std::optional<ConnectionState>>();
    if (!details)
        return;  // not connected: said already
    // The old search goes first, so it can add no more hits while the rows and the m_hits entries
    // they point to are cleared.
    m_search.reset();
    lstResults->clear();
    m_hits.clear();
    m_search = std::make_unique<transfer::Search>(*details, m_from, q);
    connect(m_search.get(), &transfer::Search::found, this, &frmFind::addHits);
    connect(m_search.get(), &transfer::Search::progress, this, [this](int folders, int hits) {
        // The signal gives folders first but the text names hits first: folders 12 and hits 3 read
        // "3 found in 12 folders".
        lblStatus->setText(QStringLiteral("Searching\u2026 %1 found in %2 folders so far.").arg(hits).arg(folders));
    });
    connect(m_search.get(), &transfer::Search::logged, this, [this](const QString& line) {
        if (m_actions.log)
            m_actions.log(line);
    });
    connect(m_search.get(), &transfer::Search::finished, this, &frmFind::ended);
    // The buttons and status are set before start(), so that an end reported at once would not be
    // overwritten by them.
    cmdFind->setEnabled(false);
    cmdCancel->setEnabled(true);
    lblStatus->setText(QStringLiteral("Searching\u2026"));
    m_search->start();
}

void frmFind::cancelSearch()
{
    // The search object is kept after cancelling; the buttons change back only when ended() is
    // called.
    if (m_search)
        m_search->cancel();
}

void frmFind::addHits(const QList<transfer::SearchHit>& hits)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(hits.size());
    for (const transfer::SearchHit& h : hits) {
        auto* item = new FileListItem;
        item->setText(0, h.name);
        item->setText(1, h.folder);
        item->setText(2, m_remote ? numfmt::remoteSizeText(std::int64_t(h.size))
                                  : numfmt::localSizeText(std::int64_t(h.size)));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setSortKey(2, std::int64_t(h.size));
        item->setToolTip(2, numfmt::exactBytesText(std::int64_t(h.size)));
        // A hit without a valid time keeps an empty cell.
        if (h.time.isValid())
            item->setText(3, QLocale().toString(h.time.toLocalTime(), QLocale::ShortFormat));
        // A negative mode means no permissions are known and shows as blank.
        item->setText(4, h.mode >= 0 ? perms::modeText(h.mode) : QString());
        // Must come before the push_back: with 5 hits stored, the new row gets index 5, which is
        // where its hit then lands.
        item->setData(0, kHitRole, qulonglong(m_hits.size()));
        m_hits.push_back(h);
        items << item;
    }
    lstResults->addTopLevelItems(items);
    // The first rows to arrive make Copy path available.
    followSelection();
}

void frmFind::ended(transfer::Search::End end, const QString& message)
{
    cmdFind->setEnabled(true);
    cmdCancel->setEnabled(false);
    // Column 1, the folder, is left out because it stretches to fill the remaining width.
    for (int c : {0, 2, 3, 4})
        lstResults->resizeColumnToContents(c);
    // The status line gets the message with its line breaks turned into spaces; the dialog below
    // shows it unchanged.
    lblStatus->setText(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    if (end == transfer::Search::End::Failed || end == transfer::Search::End::Bound)
        Dialogs::instance().message(message, Dialogs::Icon::Warning);
}

// Walks the rows instead of using selectedItems(), so the hits come out in list order.
QList<transfer::SearchHit> frmFind::chosen() const
{
    QList<transfer::SearchHit> out;
    for (int i = 0; i < lstResults->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lstResults->topLevelItem(i);
        if (item->isSelected())
            out << m_hits[std::size_t(item->data(0, kHitRole).toULongLong())];
    }
    return out;
}

void frmFind::copyPath()
{
    // The rows chosen, or every row the list shows (deleted results are gone from it).
    QList<transfer::SearchHit> hits = chosen();
    if (hits.isEmpty())
        for (int i = 0; i < lstResults->topLevelItemCount(); ++i)
            hits << m_hits[std::size_t(lstResults->topLevelItem(i)->data(0, kHitRole).toULongLong())];
    QStringList paths;
    // Avoids a doubled slash: folder "/" and name "a.txt" give "/a.txt", while "/pub" gives
    // "/pub/a.txt".
    for (const transfer::SearchHit& h : hits)
        paths << (h.folder.endsWith(QLatin1Char('/')) ? h.folder + h.name : h.folder + QLatin1Char('/') + h.name);
    QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void frmFind::closeEvent(QCloseEvent* event)
{
    // A search goes on only while its window is open.
    cancelSearch();
    QDialog::closeEvent(event);
}

void frmFind::reject()
{
    // Esc reaches reject() without a close event, so the search has to be cancelled here as well.
    cancelSearch();
    QDialog::reject();
}
