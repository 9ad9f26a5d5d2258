#pragma once
// The files waiting to be transferred, shared between the window's thread,
// which adds and removes them, and the transfer thread, which takes them one
// at a time. Each file carries everything its transfer needs (both absolute
// paths, the transfer type), fixed when it was queued, so browsing elsewhere
// meanwhile changes nothing about it.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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

private:
    mutable std::mutex m_mutex;
    std::deque<QueuedFile> m_files;
    std::uint64_t m_nextId = 1;
    std::size_t m_folders = 0;  // folder items among m_files
    bool m_running = false;
    std::int64_t m_runTotal = 0;
    std::int64_t m_joined = 0;
};
