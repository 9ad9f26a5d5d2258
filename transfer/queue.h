#pragma once
// The files waiting to be transferred, shared between the window's thread,
// which adds and removes them, and the transfer thread, which takes them one
// at a time. Each file carries everything its transfer needs (both absolute
// paths, the transfer type), fixed when it was queued, so browsing elsewhere
// meanwhile changes nothing about it.

#include <QString>
#include <cstdint>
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
    // Drops one waiting file; false when it is not waiting (started, gone).
    bool remove(std::uint64_t id);
    std::vector<QueuedFile> waiting() const;
    bool running() const;

private:
    mutable std::mutex m_mutex;
    std::vector<QueuedFile> m_files;
    std::uint64_t m_nextId = 1;
    bool m_running = false;
    std::int64_t m_runTotal = 0;
    std::int64_t m_joined = 0;
};
