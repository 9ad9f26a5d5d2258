/*
 * Lets the user edit filter sets and their rules in a private copy, which goes back to the owner
 * only through the callback that OK runs. Rows in the two lists are indexes into that copy, so a
 * set or rule added or removed there is followed by a refill of its list. Refills run downward:
 * sets fill the rules, rules fill the fields of the current one. Edits run the other way, from a
 * field straight into the current rule and its row's text. A flag raised while the fields are
 * filled keeps that filling from being taken for an edit.
 */
#include "app/ui/frmfilters.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>


using filters::Rule;


frmFilters::frmFilters(const filters::FilterSets& sets, Accepted accepted, QWidget* parent)
    : QDialog(parent), m_sets(sets), m_accepted(std::move(accepted))
{
    setObjectName(QStringLiteral("frmFilters"));
    setWindowTitle(QStringLiteral("Filters"));

    lstSets = new QListWidget;
    lstSets->setObjectName(QStringLiteral("lstSets"));
    lstSets->setToolTip(QStringLiteral("Tick a set to turn it on; double-click its name to rename it."));
    cmdNewSet = new QPushButton(QStringLiteral("&New set"));
    cmdDeleteSet = new QPushButton(QStringLiteral("&Delete set"));
    lstRules = new QListWidget;
    lstRules->setObjectName(QStringLiteral("lstRules"));
    cmdAddRule = new QPushButton(QStringLiteral("&Add rule"));
    cmdRemoveRule = new QPushButton(QStringLiteral("&Remove rule"));

    txtPattern = new QLineEdit;
    txtPattern->setPlaceholderText(QStringLiteral("*.o, .git, ~*  (empty: any name)"));
    cboMatch = new QComboBox;
    // The position is the value: showRule() and ruleEdited() both take index 1 for a regular
    // expression and anything else for a wildcard.
    cboMatch->addItems({QStringLiteral("Wildcard"), QStringLiteral("Regular expression")});
    cboKind = new QComboBox;
    // These must stay in the order of Rule::Kind's values, because the index is cast to and from
    // that enum. The sides below are matched one by one instead.
    cboKind->addItems({QStringLiteral("Files and folders"), QStringLiteral("Files"), QStringLiteral("Folders")});
    cboSide = new QComboBox;
    cboSide->addItems({QStringLiteral("Both sides"), QStringLiteral("Local side"), QStringLiteral("Remote side")});
    lblError = new QLabel;
    // The message can quote characters such as < from an expression; as plain text they are shown,
    // not read as markup.
    lblError->setTextFormat(Qt::PlainText);
    lblError->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), txtPattern);
    form->addRow(QStringLiteral("Pattern is a"), cboMatch);
    form->addRow(QStringLiteral("Applies to"), cboKind);
    form->addRow(QStringLiteral("On"), cboSide);
    bounds.addTo(form);
    form->addRow(lblError);

    auto* setsColumn = new QVBoxLayout;
    setsColumn->addWidget(new QLabel(QStringLiteral("Filter sets (ticked: on)")));
    setsColumn->addWidget(lstSets, 1);
    auto* setButtons = new QHBoxLayout;
    setButtons->addWidget(cmdNewSet);
    setButtons->addWidget(cmdDeleteSet);
    setsColumn->addLayout(setButtons);

    auto* rulesColumn = new QVBoxLayout;
    rulesColumn->addWidget(new QLabel(QStringLiteral("Rules of the set: an entry any rule matches is left out")));
    rulesColumn->addWidget(lstRules, 1);
    auto* ruleButtons = new QHBoxLayout;
    ruleButtons->addWidget(cmdAddRule);
    ruleButtons->addWidget(cmdRemoveRule);
    rulesColumn->addLayout(ruleButtons);
    rulesColumn->addLayout(form);

    auto* columns = new QHBoxLayout;
    columns->addLayout(setsColumn, 2);
    columns->addLayout(rulesColumn, 3);

    cmdOK = new QPushButton(QStringLiteral("OK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdOK);
    bottom->addWidget(cmdCancel);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns, 1);
    outer->addLayout(bottom);

    connect(lstSets, &QListWidget::currentRowChanged, this, [this] { fillRules(); });
    // One signal reports both a tick and a rename, so each call reads both back into the set.
    connect(lstSets, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_filling)
            return;
        const int row = lstSets->row(item);
        if (row < 0 || row >= int(m_sets.sets().size()))
            return;
        filters::FilterSet& set = m_sets.sets()[std::size_t(row)];
        set.on = item->checkState() == Qt::Checked;
        const QString name = item->text().trimmed();
        if (!name.isEmpty())
            set.name = name;
        else {
            // A blank name is refused by putting the old one back; unblocked, that would call this
            // handler again.
            const QSignalBlocker quiet(lstSets);
            item->setText(set.name);
        }
    });
    connect(lstRules, &QListWidget::currentRowChanged, this, [this] { showRule(); });
    connect(cmdNewSet, &QPushButton::clicked, this, [this] {
        m_sets.sets().push_back({QStringLiteral("New set"), true, {}});
        // The refill leaves no row current, so the new last row is chosen afterwards, which also
        // shows its empty rule list, and then opened for renaming.
        fillSets();
        lstSets->setCurrentRow(int(m_sets.sets().size()) - 1);
        lstSets->editItem(lstSets->currentItem());
    });
    connect(cmdDeleteSet, &QPushButton::clicked, this, [this] {
        const int row = lstSets->currentRow();
        if (row < 0 || row >= int(m_sets.sets().size()))
            return;
        m_sets.sets().erase(m_sets.sets().begin() + row);
        fillSets();
        // The row that moved up becomes current, or the new last one: deleting row 2 of 3 gives
        // min(2, 1) = 1, and deleting the only set gives min(0, -1) = -1, no row.
        lstSets->setCurrentRow(std::min(row, int(m_sets.sets().size()) - 1));
    });
    connect(cmdAddRule, &QPushButton::clicked, this, [this] {
        filters::FilterSet* set = currentSet();
        if (!set)
            return;
        Rule r;
        r.pattern = QStringLiteral("*.tmp");
        set->rules.push_back(r);
        fillRules();
        // fillRules() has just made the first rule current; this moves on to the added one, whose
        // sample pattern is then selected so that typing replaces it.
        lstRules->setCurrentRow(int(set->rules.size()) - 1);
        txtPattern->setFocus();
        txtPattern->selectAll();
    });
    connect(cmdRemoveRule, &QPushButton::clicked, this, [this] {
        filters::FilterSet* set = currentSet();
        const int row = lstRules->currentRow();
        if (!set || row < 0 || row >= int(set->rules.size()))
            return;
        set->rules.erase(set->rules.begin() + row);
        fillRules();
        lstRules->setCurrentRow(std::min(row, int(set->rules.size()) - 1));
    });
    // textEdited and activated come only from the user, not from the setText() and
    // setCurrentIndex() calls in showRule().
    connect(txtPattern, &QLineEdit::textEdited, this, &frmFilters::ruleEdited);
    for (QComboBox* box : {cboMatch, cboKind, cboSide})
        connect(box, &QComboBox::activated, this, &frmFilters::ruleEdited);
    bounds.onChange(this, [this] { ruleEdited(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        if (m_accepted)
            m_accepted(m_sets);
        accept();
    });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    fillSets();
    // With the connections already made, choosing the first row fills the rules and fields too.
    lstSets->setCurrentRow(m_sets.sets().empty() ? -1 : 0);
    resize(720, 460);
}

// Called when the window is opened again: edits left in the copy by an earlier Cancel are replaced
// by the sets now in force.
void frmFilters::showSets(const filters::FilterSets& sets)
{
    m_sets = sets;
    fillSets();
    lstSets->setCurrentRow(m_sets.sets().empty() ? -1 : 0);
}

// The set behind the current row, or nullptr when no row is current (row -1). It points into the
// copy, so fetch it again after sets are added, deleted or replaced.
filters::FilterSet* frmFilters::currentSet()
{
    const int row = lstSets->currentRow();
    if (row < 0 || row >= int(m_sets.sets().size()))
        return nullptr;
    return &m_sets.sets()[std::size_t(row)];
}

// Needs both a current set and a current rule row; nullptr otherwise. The pointer is good only
// until the rules or sets change in number.
Rule* frmFilters::currentRule()
{
    filters::FilterSet* set = currentSet();
    const int row = lstRules->currentRow();
    if (!set || row < 0 || row >= int(set->rules.size()))
        return nullptr;
    return &set->rules[std::size_t(row)];
}

void frmFilters::fillSets()
{
    {
        // Items made whole before the list says anything of them.
        const QSignalBlocker quiet(lstSets);
        lstSets->clear();
        for (const filters::FilterSet& s : m_sets.sets()) {
            auto* item = new QListWidgetItem(s.name, lstSets);
            // Unblocked, this call would already report a change while the item has no tick; the
            // handler would read that as off and store it in the set before the next line reads
            // it.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
            item->setCheckState(s.on ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Needed here because the blocked list told nobody that its current row has gone.
    fillRules();
}

void frmFilters::fillRules()
{
    const filters::FilterSet* set = currentSet();
    {
        // Clearing would otherwise report row changes and show rules halfway through the refill.
        const QSignalBlocker quiet(lstRules);
        lstRules->clear();
        if (set)
            for (const Rule& r : set->rules)
                lstRules->addItem(r.summary());
    }
    cmdDeleteSet->setEnabled(set != nullptr);
    cmdAddRule->setEnabled(set != nullptr);
    lstRules->setCurrentRow(set && !set->rules.empty() ? 0 : -1);
    // Called directly as well, since a list left without a current row reports no change and the
    // fields would keep the old rule.
    showRule();
}

void frmFilters::showRule()
{
    const Rule* r = currentRule();
    // The earlier value is put back at the end rather than false, so a call made during another
    // filling does not end it early.
    const bool filling = std::exchange(m_filling, true);
    for (QWidget* w : std::initializer_list<QWidget*>{txtPattern, cboMatch, cboKind, cboSide})
        w->setEnabled(r != nullptr);
    bounds.setEnabled(r != nullptr);
    cmdRemoveRule->setEnabled(r != nullptr);
    // Without a current rule the disabled fields show a default rule's values, not those of the
    // last rule shown.
    const Rule shown = r ? *r : Rule{};
    txtPattern->setText(shown.pattern);
    cboMatch->setCurrentIndex(shown.match == Rule::Match::Expression ? 1 : 0);
    cboKind->setCurrentIndex(int(shown.kind));
    cboSide->setCurrentIndex(shown.side == filters::Side::Local ? 1 : shown.side == filters::Side::Remote ? 2 : 0);
    bounds.show(shown.sizeAbove, shown.sizeBelow, shown.before, shown.after);
    lblError->setText(shown.error().isEmpty() ? QString() : QStringLiteral("Not a valid expression: ") + shown.error());
    m_filling = filling;
}

// Whichever field changed, all of them are read back into the current rule; the owner sees nothing
// of it until OK.
void frmFilters::ruleEdited()
{
    if (m_filling)
        return;
    Rule* r = currentRule();
    if (!r)
        return;
    r->pattern = txtPattern->text();
    r->match = cboMatch->currentIndex() == 1 ? Rule::Match::Expression : Rule::Match::Wildcard;
    r->kind = Rule::Kind(cboKind->currentIndex());
    r->side = cboSide->currentIndex() == 1 ? filters::Side::Local
              : cboSide->currentIndex() == 2 ? filters::Side::Remote
                                              : filters::Side::Both;
    r->sizeAbove = bounds.above();
    r->sizeBelow = bounds.below();
    r->before = bounds.before();
    r->after = bounds.after();
    // Only this row's text is renewed; a full refill would make the first rule current in the
    // middle of typing.
    if (QListWidgetItem* item = lstRules->currentItem())
        item->setText(r->summary());
    lblError->setText(r->error().isEmpty() ? QString() : QStringLiteral("Not a valid expression: ") + r->error());
}
