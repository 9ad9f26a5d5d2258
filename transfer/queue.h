#pragma once
// The files waiting to be transferred, shared between the window's thread,
// which adds and removes them, and the transfer thread, which takes them one
// at a time. Each file carries everything its transfer needs (both absolute
// paths, the transfer type), fixed when it was queued, so browsing elsewhere
// meanwhile changes nothing about it.

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

struct QueuedFile {
    std::uint64_t id = 0;       // set by the queue; unique for the program's run
    bool upload = false;
    QString name;               // as shown in the lists
    QString local;              // absolute
    QString remote;             // absolute, in the server's bytes (wiretext.h)
    std::int64_t size = 0;      // as listed
    std::uint32_t type = 0;     // FTP_TRANSFER_TYPE_*
    // A whole folder: `remote` and `local` name the folder itself on each
    // side (no final "/"), the source is walked by the transfer thread and
    // its files take the item's place in the queue.
    bool folder = false;
    // Files of a walked folder: the folder item's id, so the folder's files
    // can be committed to the disk together. 0 for files queued by hand.
    std::uint64_t group = 0;
    // The target is known not to exist (its folder was made for this run):
    // nothing to ask the server or the disk before it is written.
    bool fresh = false;
    // The remote file's time from the listing it was chosen in (UTC, to the
    // listing's precision); a download gives it to the local copy when no
    // exact time was asked. Invalid when the listing gave none.
    QDateTime time;
    // Chosen in a synchronize preview, which showed both files: replaced
    // without the question.
    bool approved = false;
    // What that preview showed at the target, checked again right before the
    // target is written (a download's: kind, size and time on the disk; an
    // upload's: the server's size), so a target that changed while the file
    // waited in the queue is left alone. Not kept between runs of the program.
    struct PreviewTarget {
        bool exists = false;
        std::uint64_t size = 0;
        QDateTime time;  // a download's target only; exact
    };
    std::optional<PreviewTarget> preview;
};

class TransferQueue {
public:
    // Appends files in order, giving each its id. True when a run has to be
    // started for them; false when the running one takes them (it had not
    // yet found the queue empty).
    bool add(std::vector<QueuedFile>& files);
    // The next file for the running run, or nothing: then the run has ended
    // (under the same lock as add(), so no file is left behind).
    std::optional<QueuedFile> takeNext();
    // Drops every waiting file; the running run ends at its next take.
    void clear();
    // The running run stops here: the waiting files are dropped and the
    // next add() starts a run.
    void endRun();
    // Bytes of the files that started the run, and of those that joined it
    // since the last call (taken once).
    std::int64_t runTotal() const;
    std::int64_t takeJoinedBytes();
    // The first waiting folder item, left in place, or nothing.
    std::optional<QueuedFile> firstFolder() const;
    // A walked folder's files take its place (or go first when it has
    // already been taken); each is given its id and its bytes join the run's
    // total. False when the folder is no longer queued or taken (removed,
    // cancelled): then nothing is added.
    bool expand(std::uint64_t folderId, std::vector<QueuedFile>& files, bool taken);
    // Drops one waiting file; false when it is not waiting (started, gone).
    bool remove(std::uint64_t id);
    std::vector<QueuedFile> waiting() const;
    bool running() const;

    // --- a run on several transfer connections at once ---
    // Each connection of a run (its `slot`) takes from the queue with
    // takeFor(), passing the run it serves (run()). It gets the first
    // waiting folder that no connection walks yet (claimed, left in place
    // until expand() replaces it), else the first waiting file whose local
    // and remote paths no other connection has in hand (taken, its paths
    // held until release()), so two connections never write one target at
    // once. Wait: nothing for this connection now, while others may still
    // add files (a walk) or free a path. End: the run is over (nothing
    // waits and nothing is held, or it was stopped or followed by another).
    enum class Take { Item, Wait, End };
    Take takeFor(int slot, std::uint64_t run, QueuedFile& out);
    // The slot's file or walk is done: its paths are free again.
    void release(int slot);
    // A connection that leaves the run gives back what it took: a file goes
    // first in the queue again, a folder is no longer claimed.
    void putBack(int slot, const QueuedFile& item);
    // A connection walks a folder now: its files are on their way.
    bool walking() const;
    // Waits until the queue changes (a take, a release, an add) or `ms` passes.
    void waitForChange(int ms);
    // Local and remote paths of what the connections have in hand now.
    std::vector<std::pair<QString, QString>> inHand() const;
    // The files the connections are moving now (taken, not yet released).
    std::vector<QueuedFile> inMotion() const;
    // The run the next takes serve (changes when add() starts a run).
    std::uint64_t run() const;

    // --- downloads whole on the disk, not yet under their names ---
    // A file whose .part is whole and waits in a commit group for its
    // rename: it is still listed (unfinished()) until placed() says it is
    // under its name, so a queue kept meanwhile does not lose it, and no
    // download of the same target is handed out meanwhile. `file`'s local
    // path is the target it is committed to.
    void arrived(const QueuedFile& file);
    // These targets' commits are over (in place, or failed and reported).
    void placed(const std::vector<QString>& targets);
    // What a kept queue holds, read at one moment (a file taken meanwhile
    // is never missed between two reads): the files in motion, then those
    // arriving, then the waiting ones.
    std::vector<QueuedFile> unfinished() const;
    // Targets placed since the last call, recorded only from the first
    // call on (the program's end: what it kept may name files placed after).
    std::set<QString> takePlaced();

private:
    struct Held {
        QString local;
        QString remote;
        std::uint64_t id = 0;
        bool folder = false;
        QueuedFile file;  // a file's; empty for a folder being walked
    };
    bool pathsFree(const QueuedFile& f) const;
    std::vector<QueuedFile> inMotionLocked() const;
    void releaseLocked(int slot);

    mutable std::mutex m_mutex;
    std::deque<QueuedFile> m_files;
    std::uint64_t m_nextId = 1;
    std::size_t m_folders = 0;  // folder items among m_files
    bool m_running = false;
    std::int64_t m_runTotal = 0;
    std::int64_t m_joined = 0;
    std::uint64_t m_run = 0;
    std::map<int, Held> m_held;       // by slot
    std::set<std::uint64_t> m_claimed;  // folders being walked
    std::map<QString, QueuedFile> m_arriving;  // by target
    std::set<QString> m_placed;
    bool m_recordPlaced = false;
    std::condition_variable m_changed;
};
