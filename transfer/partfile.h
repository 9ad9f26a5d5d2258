#pragma once
// The partial file of a download: `<target>.part` beside the target, with
// the remote file's size and time it was written for kept in
// `<target>.part.meta`. The target itself is only ever replaced by a whole
// file, with rename(2); a failed or cancelled download keeps its .part so a
// later download of the same, unchanged remote file continues from its end.
//
// Neither the .part, its meta nor the target may be a symbolic link: the
// files are opened with O_NOFOLLOW and a link at the target is refused, so
// no download writes through a link out of the chosen folder.
//
// Why a meta file and not an extended attribute: user xattrs are missing on
// some file systems a download folder can live on (older tmpfs, vfat, many
// FUSE and network mounts) and are dropped by ordinary copies; two lines of
// text beside the .part work everywhere and can be read by a person.
//
// No window, no message box: plain calls for the transfer worker's thread.

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace transfer {

class PartFile {
public:
    // `target` is the absolute local path the download is for.
    explicit PartFile(QString target);
    ~PartFile();  // keeps what was written, as keep() does
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const QString& target() const { return m_target; }
    QString partPath() const { return m_target + QStringLiteral(".part"); }
    QString metaPath() const { return m_target + QStringLiteral(".part.meta"); }

    // Where a download of a remote file of this size and time continues:
    // the .part's length when the meta names exactly this size and time
    // (an exact time: without one, a changed file cannot be told apart) and
    // the .part is no longer than the remote file; otherwise 0 (start again).
    // A .part marked failed (markFailed) that is already as long as the
    // remote file gives 0: it is fetched again whole.
    // So does one marked kChecksumFailed, whatever its length.
    std::uint64_t resumeOffset(std::uint64_t remoteSize, const QDateTime& remoteTime) const;

    // Opens the .part for writing from `offset` (0: empty, what was there is
    // dropped; otherwise cut to `offset` and written on from there) and
    // records the remote size and time it is for. False, with error(), when
    // the target or the .part is a link or something other than a file, or
    // the file cannot be opened.
    bool open(std::uint64_t offset, std::uint64_t remoteSize, const QDateTime& remoteTime);
    bool isOpen() const { return m_file.isOpen(); }
    // The open .part, positioned at its end, for the writer (ChunkWriter).
    QFileDevice& device() { return m_file; }

    // The whole file has arrived and the server confirmed it: closes it,
    // makes it durable (fsync), renames it over the target, makes the rename
    // durable (fsync of the folder) and removes the meta. False, with
    // error(), when any step fails; the .part then stays. A .part that is
    // not open (one kept whole by an earlier download) is made durable and
    // given its time the same way.
    bool commit();
    // The same without the fsync of the file, for a group whose files are
    // made durable together (CommitGroup). The caller must have made the
    // data durable before calling it.
    bool commitSynced();
    // The modification time the file gets when it is committed (the
    // server's, so a copy does not look newer than its source); invalid
    // (the default) leaves the time of the download.
    void setModified(const QDateTime& when) { m_modified = when; }
    // Gives the .part that time now (commit() does it itself), open or kept.
    void applyModified();

    // Records in the meta that the file failed, with a short reason word
    // (lower-case letters, digits, '-': "ended-early", "checksum"), so its
    // .part is never taken for a whole file; the size and time recorded stay.
    // Opening the .part again (open) drops the mark. False, with error(),
    // when the word is not one or the meta cannot be written.
    bool markFailed(const QString& reason);
    // The reason word of a .part whose bytes are not the server's checksum's.
    static inline const QString kChecksumFailed = QStringLiteral("checksum");
    // The reason word recorded by markFailed(), or empty.
    QString failedReason() const;

    // Closes the .part and leaves it and its meta for a later resume.
    void keep();
    // Removes the .part and its meta.
    void discard();

    QString error() const { return m_error; }

private:
    bool finishWriting(bool sync);
    bool syncKept();
    void applyModifiedTo(int fd) const;

    QString m_target;
    QFile m_file;
    QString m_error;
    QDateTime m_modified;
};

// Files of one batch (such as a folder's small files) committed together:
// each is closed when it arrives, the data of all is made durable with one
// syncfs(2) per file system, then each is renamed over its target and each
// folder synced once. One fsync per small file costs about 15 times as much
// as writing it; this keeps a crash from leaving a target that is empty or
// half there, at the cost of the targets appearing at the group's end.
class CommitGroup {
public:
    CommitGroup() = default;
    ~CommitGroup();  // commits what is still held
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;

    // Takes a whole, confirmed download: closes its .part (unsynced). False,
    // with error(), when the close fails; the .part is then kept.
    bool add(PartFile& part);
    std::size_t pending() const { return m_pending.size(); }
    const std::vector<QString>& targets() const { return m_pending; }
    // Whether `target` is among them: asked before every file of a folder,
    // so it is not a search of the whole group.
    bool holds(const QString& target) const { return m_held.contains(target); }
    // Makes everything added durable and renames each over its target.
    // Returns the targets that could not be put in place (their .part
    // kept); error() names the first.
    QStringList commitAll();
    QString error() const { return m_error; }

private:
    std::vector<QString> m_pending;  // targets whose .part is closed and whole
    QSet<QString> m_held;            // the same, to look up
    QString m_error;
};

// Commit groups put in place on a thread of their own, so the next files
// move while the disk catches up. A target of a group not yet in place has
// only its whole .part: the caller waits (wait()) before it touches that
// name again.
class BackgroundCommits {
public:
    struct Failures {
        QStringList targets;  // left as their .part
        QString error;        // the first failure's reason
    };

    // Told on the commits' thread, after each group, which targets it
    // held: each is in place now, or among the failures.
    using Placed = std::function<void(const std::vector<QString>& targets)>;

    explicit BackgroundCommits(Placed placed = {}) : m_placed(std::move(placed)) {}
    ~BackgroundCommits();  // waits for every group handed over
    BackgroundCommits(const BackgroundCommits&) = delete;
    BackgroundCommits& operator=(const BackgroundCommits&) = delete;

    void commit(std::unique_ptr<CommitGroup> group);
    // Whether `target` is in a group handed over and not yet in place.
    bool pending(const QString& target) const;
    // Waits until every group handed over is in place; what failed since
    // the last call.
    Failures wait();

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CommitGroup>> m_groups;  // waiting and the one being committed
    std::multiset<QString> m_targets;
    Failures m_failures;
    Placed m_placed;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace transfer
