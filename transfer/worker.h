#pragma once
// The transfer thread's side of the queue: it takes the queued files one at
// a time and moves them over a connection of its own to the server (the
// thread's own engine), made when a run starts and closed after a while
// idle. It touches no widget: the file's log lines, its figures (at most
// every 50 ms and at each file's end) and its messages go to the side that
// owns the queue through WorkerReports (TransferService), which hands them
// to the window's thread; the worker knows no window. A message waits for
// the user's OK, as it would in a window; Cancel and the program's end reach
// the thread through flags it reads between blocks and in its engine waits.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "transfer/blockloop.h"
#include "transfer/figures.h"
#include "transfer/overwrite.h"
#include "transfer/queue.h"
#include "transfer/walk.h"

class QFile;
class QTimer;
class WorkerReports;
namespace transfer {
class Digest;
class RunShare;
class BackgroundCommits;
class CommitGroup;
class PartFile;
class SpeedLimit;
}  // namespace transfer

// Between the blocks of a file it is the loops' pace (transfer/blockloop.h):
// the figures, the speed limit and Cancel.
class TransferWorker : public QObject, private transfer::BlockPace {
public:
    // What a run starts with, fixed on the window's thread.
    struct Start {
        ConnectionState details;       // the main connection's, handles left out
        inet::EngineSettings settings;
        std::int64_t total = 0;        // bytes of the files queued so far
        int idleMs = 0;                // the transfer connection's idle time before it closes
        bool keepTimes = true;         // files keep their source's modification time
        transfer::WalkLimits walkLimits;  // bounds on each folder walk
        // The run's speed limits, shared by its connections (null: none).
        transfer::SpeedLimit* downloadLimit = nullptr;
        transfer::SpeedLimit* uploadLimit = nullptr;
        bool verify = true;            // each file checked against the server's checksum where it gives one
        bool verifyByCommand = true;   // over SSH also by a hash command where SFTP offers none
        std::uint64_t run = 0;         // the queue's run served
        std::shared_ptr<transfer::RunShare> share;  // what the run's connections share
    };

    // `slot`: which of the run's transfer connections this worker is, from 0.
    TransferWorker(TransferQueue& queue, WorkerReports& service, int slot = 0);
    ~TransferWorker() override;

    // On the transfer thread: runs the queue until it is empty, stopped or
    // cancelled.
    void run(const Start& start);
    // On the transfer thread: closes the transfer connection.
    void closeConnection();

private:
    enum class Outcome { Done, Failed, Stop, Cancelled };
    enum class RemoteFolder { Made, Existed, Failed };

    // A queued folder: walked, its folders made on the target side, its
    // files queued in its place (`taken`: it has left the queue already).
    Outcome expandFolder(const QueuedFile& folder, bool taken);
    Outcome walkForDownload(const QueuedFile& folder, std::vector<QueuedFile>& files);
    Outcome walkForUpload(const QueuedFile& folder, std::vector<QueuedFile>& files);
    // While another connection walks: one of its folders listed for it.
    void listAhead();
    RemoteFolder makeRemoteFolder(const QString& path, inet::LastFailure& why);
    // A whole download of a walked folder joins the folder's commit group,
    // which goes to the background commits when full, old or left behind.
    bool commitInGroup(transfer::PartFile& part, const QueuedFile& f);
    // Hands the group to the background commits.
    void flushGroup();
    // Waits for the background commits; reports and counts what failed.
    int settleCommits();
    // Before a local file is touched: a group holding it is put in place first.
    void settle(const QString& local);

    // A file moved: the checks, the decision (transfer/fileplan.h), then
    // the steps below, each of which may end the file.
    Outcome download(const QueuedFile& f);
    // A link at the target: the file is skipped (said), true.
    bool linkedTarget(const QueuedFile& f);
    // The .part opened at `offset` and the remote file there (m_file); a
    // server that will not continue gives the file from its start, and
    // `offset` becomes 0. An outcome when the file ends here.
    std::optional<Outcome> openDownload(const QueuedFile& f, transfer::PartFile& part, std::uint64_t& offset,
                                        const QDateTime& remoteTime);
    // The bytes from m_file into the .part, with the file's figures.
    transfer::LoopResult receiveFile(const QueuedFile& f, transfer::PartFile& part, std::uint64_t offset);
    // The server's final reply and what arrived judged; a whole file put in place.
    Outcome finishDownload(const QueuedFile& f, transfer::PartFile& part, const transfer::LoopResult& moved);
    // A whole, confirmed .part over its target, alone or in the folder's group.
    bool putInPlace(transfer::PartFile& part, const QueuedFile& f);
    // A download whose .part is whole already: put in place as it is.
    Outcome commitWhole(const QueuedFile& f, const QString& target, const QDateTime& remoteTime);
    Outcome upload(const QueuedFile& f);
    // The remote file opened for writing (m_file), at `start`; `to` names
    // the remote file the plan chose. An outcome when the file ends here.
    std::optional<Outcome> openUpload(const QueuedFile& to, const inet::FileStart& start);
    // The bytes of `source` from `startAt` to m_file, with the file's figures.
    transfer::LoopResult sendFile(const QueuedFile& to, QFile& source, std::int64_t startAt, std::int64_t length);
    void saySendFailed(const QueuedFile& to);
    // The server's final reply judged; the server's copy given its time.
    Outcome finishUpload(const QueuedFile& to, const transfer::LoopResult& moved, const QDateTime& modified);
    // Verified transfers (worker_verify.cpp). Before the bytes move: a
    // digest of them when the file will be checked, fed `already` bytes of
    // `local` first (what a resumed file has there); null when it will not.
    transfer::BlockObserver* startDigest(const QueuedFile& f, const QString& local, std::int64_t already);
    // After the server confirmed the file: its checksum asked and compared
    // with what passed (`local` holds the same bytes). A mismatch fails the
    // file (said and logged, its reason reported) and gives Failed.
    std::optional<Outcome> checkAgainstServer(const QueuedFile& f, const QString& remote, const QString& local,
                                              std::uint64_t size, bool upload);
    Outcome cancelFile();
    // A file that fails: a warning and its log line.
    Outcome failed(const QString& message, const QString& line);
    // The same for a file that cannot be opened: a file of a walked folder
    // gets its log line and its place in the failed list, and no box.
    Outcome fileFailed(const QueuedFile& f, const QString& message, const QString& line);
    // A file chosen in a synchronize preview whose target is no longer what
    // the preview showed: why, or empty when it is (or nothing was shown).
    QString changedSincePreview(const QueuedFile& f, inet::LastFailure& why);
    // Such a file: left alone, in the failed list with the reason, no box.
    Outcome leftAlone(const QString& target, const QString& changed);
    // Logs why the last request on the transfer connection failed, if it did.
    void logReason();
    bool plainName(const QString& name);
    // The transfer connection, made when there is none; false (said and
    // logged) when it cannot be made.
    bool connected();
    // Borrows the window's connection for this run (the server takes no
    // second one); gives it back.
    bool borrowMain();
    void giveBack();
    // A request on the transfer connection; a connection the server had
    // closed is made again once and the request repeated when it may be
    // (`harmless`: a question that changes nothing, repeated after any loss
    // but a stop). A connection lost by an earlier request is made again
    // before this one is sent. When it returns false: no connection left
    // (m_conn.hConnection 0) when it could not be mended; `why` says
    // connectionLost when the connection was lost on the way, and holds the
    // live server's refusal otherwise.
    bool onConnection(const std::function<bool()>& request, inet::LastFailure& why, bool harmless = false);
    // Makes the transfer connection again (logged); false, with the handles
    // closed and `why` naming both causes, when that failed.
    bool mend(inet::LastFailure& why);
    // A connection made again met another host key than the one accepted:
    // a log line, and a warning once for the run.
    void warnOfOtherHostKey(const QString& key);
    // The connection is gone and cannot be had again: said, and the run stops.
    Outcome connectionGone(const inet::LastFailure& why);
    // Opens the remote file; a connection the server had closed is made
    // again once, as for the window's requests.
    HINTERNET openRemote(const QueuedFile& f, std::uint32_t access, inet::LastFailure& why, bool& stopped,
                         const inet::FileStart& start = {});
    // What a download does with its target: asks when the target exists,
    // continues a .part of the unchanged remote file when the server can.
    // Its questions to the server go on a live connection: when that
    // cannot be had, m_conn.hConnection is 0 and `why` says why.
    transfer::OverwriteDecision decideDownload(const QueuedFile& f, QDateTime& remoteTime, inet::LastFailure& why);
    // The same for an upload: asks when the server has the file (SIZE);
    // continues when the server's file is shorter.
    transfer::OverwriteDecision decideUpload(const QueuedFile& f, std::int64_t length, inet::LastFailure& why);
    // The decision before a file is replaced, taken in the run's turn so the
    // remembered "Apply to the rest" answers for every connection.
    transfer::OverwriteDecision decideShared(const transfer::OverwriteCase& c);
    // A speed limit's wait between blocks, cut short by Cancel and the end.
    void pause(std::uint32_t ms);
    void hook();
    // The program or the service ends: what is still said waits briefly.
    void endQuickly();
    void showFigures(bool force);
    void showFiguresAt(bool force, std::uint32_t tick);
    // The loops' pace: inside a block's engine call the wait hook closes the
    // file; after a block of `bytes`, the figures and the speed limit; Cancel.
    void blockCall(bool inside) override { m_inBlockCall = inside; }
    void blockDone(std::uint32_t bytes) override;
    bool stopAsked() const override { return cancelled(); }
    void takeJoined();
    void log(const QString& line);
    void logWithUntimed(const QString& line, const QString& untimed);
    void say(const QString& text, int icon, const QString& title = {});
    bool cancelled() const;

    TransferQueue& m_queue;
    WorkerReports& m_service;         // the owner of the queue
    const int m_slot;
    std::uint64_t m_run = 0;
    std::shared_ptr<transfer::RunShare> m_share;
    // Why the file in hand failed: the last reason logged, or else the
    // first message shown for it.
    QString m_reason;
    QString m_message;
    bool m_left = false;              // refused by the server: the run goes on without this connection
    bool m_uploading = false;         // the direction of the file moving, for its speed limit
    ConnectionState m_conn;           // the transfer connection, in this thread's engine
    TransferFigures m_figures;
    std::uint32_t m_lastShown = 0;
    bool m_figuresHeld = false;       // figures changed since they were last sent
    HINTERNET m_file = 0;             // the remote file being moved
    bool m_inBlockCall = false;       // inside a block's read or write
    bool m_closeAsked = false;        // the file was closed from the wait hook
    bool m_stopAsked = false;         // the running request was asked to stop
    bool m_walking = false;           // inside a folder walk: each listing is asked to stop
    std::vector<char> m_chunk;        // disk-side buffer of an upload
    bool m_borrowed = false;          // m_conn is the window's connection, lent
    QTimer* m_idle = nullptr;
    int m_idleMs = 0;
    bool m_keepTimes = true;
    transfer::WalkLimits m_walkLimits;
    transfer::SpeedLimit* m_downloadLimit = nullptr;
    transfer::SpeedLimit* m_uploadLimit = nullptr;
    bool m_verify = true;
    bool m_verifyByCommand = true;
    std::unique_ptr<transfer::Digest> m_digest;          // of the file moving, when it is checked
    std::unique_ptr<transfer::BlockObserver> m_digestFeed;
    transfer::OverwriteDecider m_decider;  // remembers "Apply to the rest" for a run
    std::unique_ptr<transfer::CommitGroup> m_group;  // downloads of a folder waiting for their sync
    std::unique_ptr<transfer::BackgroundCommits> m_commits;  // groups being put in place
    int m_commitFailures = 0;  // found by settle() during the run
    std::uint64_t m_groupId = 0;
    std::uint32_t m_groupStarted = 0;
    static constexpr std::size_t kGroupFiles = 1000;
    static constexpr std::uint32_t kGroupMs = 2000;
};
