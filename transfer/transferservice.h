#pragma once
// The transfer queue as the window's thread sees it: batches of either
// direction join one queue that a worker thread runs on a connection of its
// own, while the main window goes on browsing on the main connection. The
// worker reports to this class (WorkerReports) from its thread; this class
// brings what it sent to the window's thread and says it by signals, which
// the transfer window (the queue's view) and the main window's log follow,
// and asks the user, through the services, what the worker needs to ask.
//
// A run lasts from the first queued file until the queue is empty, stopped
// (a chosen file that cannot be opened, a connection that cannot be mended;
// a file of a walked folder that cannot be opened fails alone) or
// cancelled; batches added meanwhile join
// it. A file is queued with its absolute paths and transfer type, so what the
// window shows later changes nothing about it.

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QSemaphore>

#include "connection/lending.h"
#include "platform/overwritequestion.h"
#include "transfer/figures.h"
#include "transfer/queue.h"
#include "transfer/runend.h"
#include "transfer/queuefile.h"
#include "transfer/runshare.h"
#include "transfer/speedlimit.h"
#include "transfer/transfersettings.h"
#include "transfer/workerreports.h"

class QThread;
class TransferWorker;
struct ConnectionState;

class TransferService : public QObject, public WorkerReports {
    Q_OBJECT

public:
    using Settings = TransferServiceSettings;
    // `session`: the state of the connection the queue belongs to (its
    // session's), read on this thread when a run starts and when the last
    // session's files are offered; it outlives this object.
    explicit TransferService(const ConnectionState& session, Settings settings = {}, QObject* parent = nullptr);
    ~TransferService() override;

    // Queues the files; the first batch starts a run, later ones join it.
    void add(std::vector<QueuedFile> files);
    // A run is under way, or its end is still being shown.
    bool busy() const { return m_runsOpen > 0; }
    // Cancel: the current file stops between blocks and the waiting ones are
    // dropped. `quiet`: without the "Opertion Canceled." box (the user
    // already agreed to it).
    // `keepQueue`: the program ends, so what waits and moves is kept for
    // the next start first.
    void cancel(bool quiet = false, bool keepQueue = false);
    // Drops a waiting file; false when it has started or is gone.
    bool removeWaiting(std::uint64_t id);
    std::vector<QueuedFile> waiting() const { return m_queue.waiting(); }
    // The files of the last run, in order: done, current and waiting.
    const std::vector<QueuedFile>& runFiles() const { return m_run; }
    // Whether a file being moved or waiting has this local or remote path:
    // such a file is neither renamed nor deleted meanwhile.
    bool holdsLocal(const QString& path) const;
    bool holdsRemote(const QString& path) const;
    // Start in a stopped transfer window: the stopped run's files again,
    // from the first.
    void restart();

    // A file of the last run that failed, and why.
    struct Failure {
        QueuedFile file;
        QString reason;
    };
    const std::vector<Failure>& failures() const { return m_failures; }
    // "Try again": the last run's failed files go back into the queue (a
    // new run, or joining the one under way); a download continues from
    // its .part. False when there was none.
    bool retryFailed();
    // The session ends (Disconnect, a connect elsewhere): the queue is
    // cancelled quietly and the transfer connection closed.
    void endSession();
    // The program ends: as endSession(), and the worker thread is told to
    // end, waited for up to `ms` milliseconds. A thread still running then
    // is waited for by the destructor: the worker uses this object until its
    // thread has ended.
    void shutdown(int ms);

    // The queue is kept in `folder` (the per-user data folder): files
    // waiting or in motion when the program ends are offered again at the
    // next start. Empty: not kept.
    void keepQueueIn(const QString& folder);
    // Once connected: the last session's files for this server, if
    // any, are checked (queuefile::check: what fails is dropped and logged)
    // and offered ("N files from the last session are waiting (on host,
    // from folder to folder):", their names, "Resume them?", No by
    // default); Yes queues them, No forgets them. Returns the files queued.
    int offerSaved();
    // The keeper of the queue's file (null: not kept); tests count its writes.
    const QueueKeeper* keeper() const { return m_keeper.get(); }

    // The settings this service works with (transfersettings.h): the speed
    // limits hold at once, also for the files moving now; the rest from the
    // next run.
    const Settings& settings() const { return m_settings; }
    void setSettings(const Settings& settings);

    // A file in motion on one of the run's connections, as last reported.
    struct Moving {
        int slot = 0;
        QueuedFile file;
        TransferFigures figures;
    };

    // --- called on the worker thread; each hands its data to this thread ---
    void fromWorkerLog(const QString& line, const QString& untimed) override;
    void fromWorkerFileStarted(const QueuedFile& file, int number, int slot) override;
    void fromWorkerFigures(const TransferFigures& figures, int slot) override;
    // A walked folder's files took its place in the queue.
    void fromWorkerExpanded(std::uint64_t folderId, const std::vector<QueuedFile>& files) override;
    void fromWorkerRunEnded(std::uint64_t run, bool completed, int failed, int count) override;
    // Shows a message and returns once the user has answered it (or at
    // once, with nothing shown, while the program ends).
    void fromWorkerSay(const QString& text, int icon, const QString& title) override;
    // Runs `ask` (a question to the user) on this thread once the window is
    // free for it, and returns its answer; `ending` when the program ends
    // first.
    int fromWorkerAsk(const std::function<int()>& ask, int ending) override;
    // Asks the question before a file is replaced (OverwriteQuestion) and
    // returns the answer; Cancel at once, with nothing shown, while the
    // program ends. The worker's decider takes it as its Ask.
    OverwriteQuestion::Choice fromWorkerAskOverwrite(const OverwriteView& view) override;
    // The window's connection comes back from the transfer thread.
    void fromWorkerGiveBack(const inet::ConnectionLoan& loan) override;
    HINTERNET mainConnection() const override;
    void fromWorkerFileFailed(const QueuedFile& file, const QString& reason) override;
    void fromWorkerVerified(const QueuedFile& file, hashing::Algo algo, const QString& why) override;
    bool cancelAsked() const override { return m_cancel.load(); }
    bool quiet() const override { return m_quiet.load(); }
    bool ending() const override { return m_ending.load(); }

    // The worker's log lines as they are shown together: each line, and
    // the untimed line after it (null: none).
    using LogLines = std::vector<std::pair<QString, QString>>;

signals:
    // A run ended and its box was answered: the panes show what arrived.
    void runEnded(bool downloads, bool uploads);

    // --- what the queue's view and the log follow, on this thread ---
    // Files were queued: a new run (`newRun`, the run's files being
    // `files`) or a batch joining the running one; `waiting` is the queue.
    void filesQueued(const std::vector<QueuedFile>& files, bool newRun, const std::vector<QueuedFile>& waiting);
    // Cancel emptied the queue.
    void waitingCleared();
    // The worker's log lines since the last time, in its order.
    void logged(const TransferService::LogLines& lines);
    // A file started and ended while the window was not brought up to date:
    // it only leaves the Waiting list.
    void fileSkippedOver(std::uint64_t id);
    // File `number` of the run (from 1) is the one moving now.
    void fileStarted(const QueuedFile& file, int number);
    // The whole queue's figures (with several connections, their sums).
    void figuresReported(const TransferFigures& figures);
    // Every file in motion, one per connection, in the connections' order
    // (empty at the run's end).
    void movingReported(const std::vector<TransferService::Moving>& moving);
    // A walked folder's files took its place.
    void folderExpanded(const std::vector<QueuedFile>& files, const std::vector<QueuedFile>& waiting);
    // The files of the run that failed so far, with their reasons (empty
    // when a new run starts).
    void failuresReported(const std::vector<TransferService::Failure>& failures);
    // The run stopped here (no run follows it at once); `finished`: it ran
    // to its end with no file failed, and its view may close.
    void runStopped(bool finished);

private:
    void startRun(std::int64_t total);
    // Shows the first waiting question once the window is free for it.
    void nextAsk();
    void partEnded(std::uint64_t run, bool completed, int failed, int count);
    void restore(const inet::ConnectionLoan& loan);
    void endRun(bool completed, int failed, int count);
    // What the worker reported since the window was last brought up to
    // date, shown now.
    void showReported();
    void reportLater();  // on the worker thread, under m_reportedMutex
    QueuedFile latestStarted() const;

    const ConnectionState& m_session;
    Settings m_settings;
    // Shared by the run's connections of each direction; the workers hold
    // them by address, and end before this object does.
    transfer::SpeedLimit m_downloadLimit;
    transfer::SpeedLimit m_uploadLimit;
    TransferQueue m_queue;
    // What the queue's file holds now: the files in motion and the waiting
    // ones, for the server of the run.
    SavedQueue snapshot() const;
    void queueChanged();
    std::unique_ptr<QueueKeeper> m_keeper;
    class QTimer* m_keepTimer = nullptr;
    SavedQueue m_server;                  // of the latest run; no files
    bool m_keptForEnd = false;            // kept for the next start; left as it is
    SavedQueue m_kept;                    // what was kept then
    void keepForEnd();
    // Once the connections have ended: the files they put in place after the
    // queue was kept for the end leave the kept queue.
    void keepPlacedOut();
    // One thread and worker for each transfer connection; each worker
    // lives on its thread.
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<TransferWorker*> m_workers;
    // Runs whose connections have not all reported their end yet.
    struct RunParts {
        int pending = 0;
        bool completed = true;
        int failed = 0;
        int count = 0;
        std::shared_ptr<transfer::RunShare> share;
    };
    QString m_endNote;  // the end box's line about the run's connections
    transfer::VerifyCounts m_verified;  // of the running run's files
    std::map<std::uint64_t, RunParts> m_parts;
    int m_connections = 1;                // of the running run
    std::uint32_t m_runStarted = 0;       // tick
    RecentSpeed m_runSpeed;               // the run's speed of the last seconds
    std::map<int, TransferFigures> m_slotFigures;  // the latest of each connection
    std::map<int, QueuedFile> m_slotFiles;         // the file each connection moves
    int m_lastSlot = 0;                   // the connection that started a file last
    struct AskAnswer {
        QSemaphore done;
        int value = 0;
    };
    // Questions waiting to be shown, first asked first; each worker waits
    // on its own answer.
    std::deque<std::pair<std::function<int()>, std::shared_ptr<AskAnswer>>> m_asks;
    bool m_askRetry = false;              // a later nextAsk() is on its way
    std::vector<QueuedFile> m_run;
    std::vector<Failure> m_failures;      // of the last run
    QueuedFile m_current;                 // id 0 when none
    int m_runsOpen = 0;                   // runs started and not yet ended here
    bool m_showing = false;               // a box of the transfers is open
    std::atomic<int> m_restoringPosted{0};  // loans on their way back to the window
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_ending{false};

    // The worker's log lines, started files and figures are shown together
    // at most every kShowEveryMs: painting the window for each of a folder's
    // thousands of small files took more processor time than moving them.
    struct Reported {
        std::vector<std::pair<QString, QString>> lines;  // line, untimed (null: none)
        struct Started {
            QueuedFile file;
            int number = 0;
            int slot = 0;
        };
        std::vector<Started> started;
        std::map<int, TransferFigures> figures;           // the latest of each connection
    };
    mutable std::mutex m_reportedMutex;
    Reported m_reported;
    bool m_showPosted = false;            // a showReported() is on its way
};
