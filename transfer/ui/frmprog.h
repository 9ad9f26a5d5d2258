#pragma once
// The transfer window: the view of the transfer queue. It shows the current
// file's progress (kilobytes to transfer, done and left, time elapsed, speed,
// time remaining, the current file and the two progress bars) and the files
// still waiting. With several transfer connections the figures are the whole
// run's, the current file's caption and bar follow the file started last,
// and the Moving list holds a row for each file in motion: its name,
// direction, bar and speed. The files move on a thread of their own
// (transfer/transferservice.h); this window only paints what reaches it.

#include <QHash>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "transfer/figures.h"
#include "transfer/queue.h"
#include "transfer/transferservice.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TransferService;
class Session;

class frmProg : public QWidget {
    Q_OBJECT

public:
    enum class State { Filled, Running, Stopped };

    // The loaded window, loading it (hidden, initial captions) when it is not.
    static frmProg& load();
    // The loaded window, or nullptr.
    static frmProg* loaded();
    // Discards the loaded window; while its queue runs it only hides.
    static void unload();
    // The window shows this session's queue from now on, as a window of
    // `owner`: it follows the queue's signals, and its buttons act on it.
    static void follow(Session& session, QWidget* owner);

    State state() const { return m_state; }
    // Start and "Try again" are enabled only while the main window is
    // session is connected: without a connection they would connect again behind
    // the user's back. Called after a connect and a disconnect.
    static void followConnection();
    // The figures as last shown.
    const TransferFigures& figures() const { return m_figures; }

    // Roles of a List1 item that carry a file's full local and remote paths.
    static constexpr int LocalPathRole = Qt::UserRole;
    static constexpr int RemotePathRole = Qt::UserRole + 1;
    // Shows the window centred on the screen, on top.
    void showCentered();
    // Puts the running number over the blank part of the count caption.
    void placeCount();

    // --- the queue's view, fed by TransferService's signals (follow()) ---
    // A run starts with these files (List1 and List2 hold the run's files).
    void beginRun(const std::vector<QueuedFile>& files);
    // A batch joins the running run.
    void joinRun(const std::vector<QueuedFile>& files);
    // A walked folder's files take its place.
    void folderExpanded(const std::vector<QueuedFile>& files, const std::vector<QueuedFile>& waiting);
    // A file has left the Waiting list (it started).
    void dropWaiting(qulonglong id);
    // File `number` of the run (from 1) begins.
    void fileStarted(const QueuedFile& file, int number);
    void showFigures(const TransferFigures& figures);
    // The run stopped or was cancelled: Start runs its files again.
    void runStopped();
    void showWaiting(const std::vector<QueuedFile>& waiting);
    // The files in motion, one row each, in the connections' order.
    void showMoving(const std::vector<TransferService::Moving>& moving);
    // A row's file speed in the speed label's form: the bytes it moved
    // since its first block over the time since then.
    static QString fileSpeedText(const TransferFigures& figures);
    // A row's name: a file of a folder being moved by its path inside the
    // folder ("sub/b.txt"), any other file by its name.
    QString movingName(const QueuedFile& file) const;
    // The run's failed files with their reasons; "Try again" puts them back.
    void showFailures(const std::vector<TransferService::Failure>& failures);

    // --- controls: member name = objectName ---
    QLabel* Label3 = nullptr;
    QLabel* lbCelkem = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbFar = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lbLeft = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lbTime = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* lbTimeLeft = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lbSpeed = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;  // the current file
    QLabel* Label2 = nullptr;
    QLabel* lbCount = nullptr;
    QProgressBar* ProgressBar2 = nullptr;  // the run
    QPushButton* Command3 = nullptr;       // Start; its caption is the direction
    QPushButton* Command1 = nullptr;       // Cancel
    QPushButton* RemoveButton = nullptr;   // takes waiting files out of the queue
    QListWidget* List1 = nullptr;          // the run's names, with their paths
    QListWidget* List2 = nullptr;          // sizes in bytes
    QTreeWidget* Waiting = nullptr;        // the files still to go: name, size, direction
    QTreeWidget* Moving = nullptr;         // the files in motion: name, direction, bar, speed
    QTreeWidget* Failed = nullptr;         // the run's failed files: name, direction, reason
    QPushButton* RetryButton = nullptr;    // "Try again": the failed files back into the queue

public slots:
    void Command3_Click();  // Start: the stopped run's files again
    void Command1_Click();  // Cancel
    void RemoveButton_Click();
    void RetryButton_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit frmProg(QWidget* parent = nullptr);
    ~frmProg() override;
    void buildControls();
    void appendFiles(const std::vector<QueuedFile>& files);
    void setCountCaption(bool upload);
    // The size labels' tooltips: their exact byte counts.
    void showExactBytes(const TransferFigures& figures);

    State m_state = State::Filled;
    TransferFigures m_figures;
    bool m_upload = false;  // the direction of the current file
    QHash<qulonglong, QTreeWidgetItem*> m_waitingRows;  // by file id
    QHash<qulonglong, QueuedFile> m_folders;             // the run's folders, by id
    std::vector<QProgressBar*> m_movingBars;             // of Moving's rows, in order
};
