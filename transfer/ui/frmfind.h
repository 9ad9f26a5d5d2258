#pragma once
// Server > "Find files…" and Client > "Find files…": a name pattern, size
// and time bounds and "Include subfolders", from the folder the pane shows.
// The search runs beside the window (transfer/search.h) and its results
// fill the list as they come: name, folder, size, time, permissions. What
// is done with the chosen results (Download or Upload, Delete, Open folder)
// is the main window's, through the callbacks it gives; Copy path is the
// window's own.

#include <QDialog>
#include <functional>
#include <memory>

#include "app/ui/boundsfields.h"
#include "transfer/search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class frmFind : public QDialog {
    Q_OBJECT

public:
    struct Actions {
        // The folder the search starts from now (the pane's), and for a
        // remote search the connection's details; nothing when not connected
        // (the reason is then shown by the callback itself).
        std::function<std::optional<std::optional<ConnectionState>>()> details;
        // The folder walk's bounds a search keeps to: the session's.
        std::function<transfer::WalkLimits()> walkLimits;
        std::function<QString()> folder;
        std::function<void(const QList<transfer::SearchHit>&)> transfer;  // Download or Upload
        // Deletes after the question; returns the hits that are gone.
        std::function<QList<transfer::SearchHit>(const QList<transfer::SearchHit>&, const QString& top)> remove;
        std::function<void(const QString& folder)> openFolder;
        std::function<void(const QString& line)> log;
    };
    frmFind(bool remote, Actions actions, QWidget* parent = nullptr);
    ~frmFind() override;

    bool remote() const { return m_remote; }
    // The pane's folder becomes where the next search starts.
    void showFolder();
    // The search under way, or nullptr.
    transfer::Search* search() const { return m_search.get(); }
    // The chosen results (the selected rows; all rows when none is selected
    // for Copy path).
    QList<transfer::SearchHit> chosen() const;

    QLineEdit* txtPattern = nullptr;
    BoundsFields bounds{QStringLiteral("Larger than"), QStringLiteral("Smaller than"), QStringLiteral("Older than"),
                        QStringLiteral("Newer than")};
    QCheckBox* chkSubfolders = nullptr;
    QLabel* lblFrom = nullptr;
    QPushButton* cmdFind = nullptr;
    QPushButton* cmdCancel = nullptr;
    QTreeWidget* lstResults = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* cmdTransfer = nullptr;  // "Download" or "Upload"
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdOpenFolder = nullptr;
    QPushButton* cmdCopyPath = nullptr;

    void find();
    void cancelSearch();
    void copyPath();

    // Closing the window (its close box, Esc) ends the search.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addHits(const QList<transfer::SearchHit>& hits);
    void ended(transfer::Search::End end, const QString& message);
    void followSelection();
    transfer::SearchQuery query() const;

    bool m_remote;
    Actions m_actions;
    QString m_from;
    std::unique_ptr<transfer::Search> m_search;
    std::vector<transfer::SearchHit> m_hits;  // by the row's index in UserRole
};
