#pragma once
// Tools > "Filters…": the filter sets, each turned on or off by its box,
// and the rules of the set chosen, edited in place. OK hands the sets to
// the window, which keeps them with its settings; Cancel drops the edits.

#include <QDialog>
#include <functional>

#include "app/ui/boundsfields.h"
#include "transfer/filters.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QLabel;

class frmFilters : public QDialog {
    Q_OBJECT

public:
    using Accepted = std::function<void(const filters::FilterSets&)>;
    frmFilters(const filters::FilterSets& sets, Accepted accepted, QWidget* parent = nullptr);

    // The window shows these sets again (opened once more).
    void showSets(const filters::FilterSets& sets);
    const filters::FilterSets& edited() const { return m_sets; }

    QListWidget* lstSets = nullptr;
    QListWidget* lstRules = nullptr;
    QPushButton* cmdNewSet = nullptr;
    QPushButton* cmdDeleteSet = nullptr;
    QPushButton* cmdAddRule = nullptr;
    QPushButton* cmdRemoveRule = nullptr;
    QLineEdit* txtPattern = nullptr;
    QComboBox* cboMatch = nullptr;   // Wildcard, Regular expression
    QComboBox* cboKind = nullptr;    // Files and folders, Files, Folders
    QComboBox* cboSide = nullptr;    // Both sides, Local side, Remote side
    BoundsFields bounds{QStringLiteral("Size above"), QStringLiteral("Size below"), QStringLiteral("Time before"),
                        QStringLiteral("Time after")};
    QLabel* lblError = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void fillSets();
    void fillRules();
    void showRule();
    void ruleEdited();
    filters::FilterSet* currentSet();
    filters::Rule* currentRule();

    filters::FilterSets m_sets;
    Accepted m_accepted;
    bool m_filling = false;
};
