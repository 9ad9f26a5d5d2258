#pragma once
// Server > Synchronize...: the window of choices (direction, what counts as
// different, deleting, subfolders) and the preview of every action, whose
// items the user may untick. The command asks through SyncQuestions so tests
// answer in place of a user.

#include <QDialog>

#include "transfer/syncplan.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class SyncQuestions {
public:
    virtual ~SyncQuestions() = default;
    // The choices for synchronizing these folders; false when cancelled.
    virtual bool options(compare::SyncOptions& options, const QString& localDir, const QString& remoteDir) = 0;
    // Every action ticked on entry; what the user unticks is left alone.
    // False when cancelled.
    virtual bool preview(compare::SyncPlan& plan, const compare::SyncOptions& options) = 0;

    static SyncQuestions& instance();
    // Installs another service (tests); nullptr restores the windows.
    static void install(SyncQuestions* questions);
};

// The text of a plan's ticked totals: "Copy 3 new file(s) (12.0 KB),
// replace 1 (2.00 KB), delete 2 (1.50 KB), make 1 folder(s)".
QString syncTotalsText(const compare::SyncTotals& t);
// "17 bytes", "12.5 KB", "3.40 MB".
QString syncBytesText(std::uint64_t bytes);
// "Copy", "Replace", "Delete", "Make folder", "Delete folder".
QString syncActionText(compare::SyncAction::Kind kind);
// "1 hidden name", "3 hidden names".
QString hiddenNamesText(int count);

class frmSyncOptions : public QDialog {
public:
    frmSyncOptions(const compare::SyncOptions& options, const QString& localDir, const QString& remoteDir,
                   QWidget* parent = nullptr);
    compare::SyncOptions options() const;

    QRadioButton* optUpload = nullptr;    // local -> remote
    QRadioButton* optDownload = nullptr;  // remote -> local
    QRadioButton* optNewer = nullptr;
    QRadioButton* optSize = nullptr;
    QRadioButton* optBoth = nullptr;
    QCheckBox* chkDelete = nullptr;
    QCheckBox* chkSubfolders = nullptr;
    QCheckBox* chkHidden = nullptr;  // leave out names starting with "."
    QCheckBox* chkChecksum = nullptr;  // files of the same size compared by content

private:
    compare::SyncOptions m_base;
};

class frmSyncPreview : public QDialog {
public:
    frmSyncPreview(compare::SyncPlan& plan, const compare::SyncOptions& options, QWidget* parent = nullptr);
    // Copies the ticks back into the plan.
    void apply();

    QTreeWidget* Preview1 = nullptr;
    // Deletions of hidden names, apart and unticked; nullptr when none.
    QTreeWidget* PreviewHidden = nullptr;
    QTreeWidget* PreviewFiltered = nullptr;  // what a filter left out; nullptr when nothing
    QLabel* lblLeftOut = nullptr;  // what the plan left out or alone; nullptr when nothing
    QLabel* lblTotals = nullptr;
    QPushButton* cmdRun = nullptr;

private:
    QTreeWidget* makeList(const QString& name, const std::vector<std::size_t>& rows);
    void showTotals();
    compare::SyncPlan& m_plan;
    compare::SyncPlan m_shown;  // the ticks as the lists have them
};
