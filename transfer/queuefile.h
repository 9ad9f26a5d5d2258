#pragma once
// The queue kept on the disk, so files waiting or in motion when the program
// ends (closed, killed, the machine restarted) can be resumed at the next
// start. Plain text, versioned, and read defensively: a damaged or foreign
// file is ignored. It names the server (host, port, user, protocol) and each
// file's paths, direction, size and type; never a password.
//
// QueueKeeper writes it as the queue changes, at most once a second (a
// folder of 10,000 files costs a handful of writes, not 10,000), through
// QSaveFile, so a crash leaves the old file or the new one, never half of
// one.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "transfer/queue.h"

struct SavedQueue {
    QString host;
    int port = 0;
    QString user;
    std::uint32_t service = 0;  // INTERNET_SERVICE_FTP or _SFTP
    std::vector<QueuedFile> files;
    // The folders the run was started in (absolute, without a final "/"
    // but the root's): what is resumed lies inside them (check()). Empty in
    // a file written before they were kept: then the folders the entries
    // have in common.
    QString remoteFolder;
    QString localFolder;

    bool sameServer(const QString& h, int p, const QString& u, std::uint32_t s) const
    {
        return host.compare(h, Qt::CaseInsensitive) == 0 && port == p && user == u && service == s;
    }
};

namespace queuefile {

// The file's name in the per-user data folder.
QString pathIn(const QString& folder);
QByteArray encode(const SavedQueue& q);
// Nothing when the text is not a whole queue file of a known version.
std::optional<SavedQueue> decode(const QByteArray& text);
// False when it could not be written (the old file stays).
bool write(const QString& path, const SavedQueue& q);
// Nothing when there is none, it is too big or damaged (with a log line).
std::optional<SavedQueue> read(const QString& path);
// Writes as write() does, after removing a symbolic link placed at `path`
// (a save file would write through it, to wherever it points); `note`
// then says so.
bool write(const QString& path, const SavedQueue& q, QString* note);

// The deepest folder that holds both (absolute paths; "/" at the least).
QString commonFolder(const QString& a, const QString& b);
// The folder a queued file or folder stands in.
QString folderOf(const QString& path);

// What a queue kept on the disk may ask for is checked before it is
// offered again: a download's target and an upload's source lie inside the
// local folder, by plain names (no "..", no empty or odd name), with no
// symbolic link on the way; an upload's source is a regular file (or, for
// a folder, a real folder), not a link; an upload's target lies inside the
// remote folder by plain names. Entries that fail are dropped; one log line
// for each, saying why. Fills in the folders of an older file.
QStringList check(SavedQueue& q);
// The question before it is resumed: "3 files from the last session are
// waiting (on 127.0.0.1, from /pub to /home/me/dl):", the first names
// (relative to the local folder) and "and N more", then "Resume them?".
QString question(const SavedQueue& q);

}  // namespace queuefile

class QueueKeeper {
public:
    // `snapshot` gives the queue as it is now; an empty one removes the file.
    // `log` is told what the program's log should say of a write (a link
    // found at the path and removed).
    QueueKeeper(QString path, std::function<SavedQueue()> snapshot, std::function<void(const QString&)> log = {});
    // The queue changed: written now when the last write is a second old,
    // else at the next due() that finds the second gone.
    void changed();
    // A change is pending and its second has passed: written now. Called by
    // a timer while the queue runs.
    void tick();
    bool pending() const { return m_dirty; }
    // The program ends: whatever is pending, written now.
    void flush();
    // The queue emptied normally: the file goes.
    void forget();
    int writes() const { return m_writes; }
    const QString& path() const { return m_path; }

    static constexpr std::uint32_t kEveryMs = 1000;

private:
    void writeNow();

    QString m_path;
    std::function<SavedQueue()> m_snapshot;
    std::function<void(const QString&)> m_log;
    bool m_dirty = false;
    bool m_written = false;
    std::uint32_t m_lastWrite = 0;
    int m_writes = 0;
};
