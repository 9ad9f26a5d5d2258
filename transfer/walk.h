#pragma once
// Walks of a folder tree, for transferring or removing whole folders: the
// remote walk on a connection handle of the calling thread's engine, the
// local walk on the file system. Both list every folder before anything is
// moved, so the caller knows the totals from the start, and give paths
// relative to the walked folder ("sub/file.txt"; remote ones in the form of
// wiretext.h, names already plain as every listing gives them).
//
// Links are never descended: a remote link to a file is a file (its
// target's bytes); a remote link to a folder, one whose kind is unknown and
// every local symbolic link are reported through a callback and skipped, as
// is every entry that is no regular file or folder (a device, FIFO or
// socket, or a link to one), whose reading may never end.
// Folders deeper than the cap are reported and not listed. A remote walk is
// bounded in total too (WalkLimits): it ends at the first bound met, with
// what it listed up to there, and it can be stopped between folders.
// Entries a listing left out are reported per folder. No window here.

#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "connection/wininet.h"
#include "transfer/foldertree.h"

namespace transfer {

struct WalkEntry {
    QString path;              // relative to the walked folder
    std::uint64_t size = 0;
    SYSTEMTIME time;           // remote: as listed; local: zeroed (see localTime)
    QDateTime localTime;       // local entries: the modification time (exact)
    RemoteLink link = RemoteLink::None;  // remote entries that are links
    // Remote: what the entry is, or what a link leads to (skipped: a device,
    // FIFO, socket or other, or a link to one).
    EntryKind kind = EntryKind::File;
    TimePrecision precision = TimePrecision::None;  // remote: how much `time` tells
    bool timeUtc = false;      // remote: `time` is UTC (MLSD), not the server's clock
    std::int32_t mode = -1;    // permission bits as listed (or stat gave); -1 when unknown
};

// Where a remote walk stopped before the end of the tree.
enum class WalkBound {
    None,
    Folders,  // WalkLimits::folders listed
    Entries,  // WalkLimits::entries listed in all
    Time,     // WalkLimits::ms gone
};

// Bounds on a whole remote walk, beside the depth cap: a server whose every
// folder lists subfolders (links shown as folders, or a hostile server) would
// otherwise keep a walk listing for ever. Given to each walk (a transfer
// service's settings hold the ones of its runs).
struct WalkLimits {
    std::int64_t folders = 50000;    // folders listed, the top included
    std::int64_t entries = 2000000;  // entries of every listing together
    int ms = 30 * 60 * 1000;         // from the first listing to the last
};

struct WalkResult {
    std::vector<WalkEntry> folders;   // parents before their children
    std::vector<WalkEntry> files;     // every file to move, links to files included
    std::vector<WalkEntry> skipped;   // links not followed (and, locally, what is not a file)
    std::vector<QString> tooDeep;     // folders past the depth cap, not listed
    std::uint64_t totalBytes = 0;     // of `files`
    WalkBound bound = WalkBound::None;  // the bound that ended the walk early
    bool stopped = false;             // the caller asked it to stop
    std::uint64_t filtered = 0;       // entries a filter left out (a folder once, nothing in it listed)
};

// Asked of each entry a walk lists (its path relative to the walked folder,
// its facts; `folder` when it is a folder): true leaves it out, and a folder
// left out is not listed. Empty: nothing is left out.
using WalkFilter = std::function<bool(const WalkEntry& entry, bool folder)>;

// One folder's listing as a connection's engine gave it, to be handed to
// the connection that walks.
struct FolderListing {
    std::vector<WIN32_FIND_DATA> entries;
    inet::ListingSkips skips;
};

// Lists one folder on `hConnection` whole; nothing when the listing fails
// (inet::lastFailure tells why).
std::optional<FolderListing> listFolder(HINTERNET hConnection, const QString& folder);

// Listings made ahead for a walk by the other connections of a run, which
// would only wait while one connection walks: on a distant server each
// listing costs several round trips, and a walk of many folders is a long
// wait before the first file moves. The walk still takes its folders in its
// own order and decides everything itself; only who fetched a listing
// changes. A listing another connection could not make is made again by
// the walk on its own connection, so its failures read as before.
class ListingShare {
public:
    // The walking side: a token for the walk; each folder it will list, as
    // it finds it; then, when it comes to that folder, the listing another
    // connection made (waiting while one makes it, until `stop` or `until`),
    // or nothing: the walk lists the folder itself. `timedOut` says the wait
    // passed `until`. end() drops what the walk did not take.
    std::uint64_t begin();
    void want(std::uint64_t walk, const QString& folder);
    std::optional<FolderListing> take(std::uint64_t walk, const QString& folder, const std::function<bool()>& stop,
                                      const QDeadlineTimer& until, bool& timedOut);
    void end(std::uint64_t walk);

    // The helping side: the next folder wanted and not yet being listed,
    // marked as being listed; then its listing, or nothing when it failed.
    bool wanted() const;
    std::optional<QString> claim(std::uint64_t& walk);
    void done(std::uint64_t walk, const QString& folder, std::optional<FolderListing> listing);

private:
    enum class State { Wanted, Listing, Done, Failed };
    struct Job {
        State state = State::Wanted;
        FolderListing listing;
    };
    using Key = std::pair<std::uint64_t, QString>;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_next = 0;
    std::map<Key, Job> m_jobs;
    std::deque<Key> m_order;  // wanted, first found first
};

class RemoteWalk {
public:
    struct Hooks {
        // After each folder is listed (its relative path, "" for the top).
        std::function<void(const QString& folder, std::size_t entries)> listed;
        // An entry not taken: a link to a folder or of unknown kind, or an
        // entry (or a link to one) that is no regular file (`kind`).
        std::function<void(const WalkEntry& link)> skipped;
        // A folder past the depth cap.
        std::function<void(const QString& folder)> tooDeep;
        // After a folder's listing that left entries out (inet::ListingSkips).
        std::function<void(const QString& folder, const inet::ListingSkips& skips)> leftOut;
        // Asked before each folder is listed and after each listing: true
        // ends the walk at once (result().stopped).
        std::function<bool()> stop;
        WalkFilter leaveOut;  // what a filter leaves out (result().filtered)
    };
    // `maxDepth`: folders at most this many levels below the top are listed.
    RemoteWalk(HINTERNET hConnection, int maxDepth, const WalkLimits& limits)
        : m_h(hConnection), m_tree{maxDepth}, m_limits(limits)
    {
    }

    // Lists `top` (an absolute remote folder) and everything under it. False
    // when a listing fails: inet::lastFailure(hConnection) tells why and
    // failedFolder() which; the result holds what was listed before. False
    // too when stopped; true, with result().bound set, when a bound of the
    // limits ended the walk (the result holds what was listed up to it).
    bool run(const QString& top, const Hooks& hooks = {});
    // From the next run(): listings may come from other connections.
    void shareWith(ListingShare* share) { m_share = share; }
    const WalkResult& result() const { return m_result; }
    const QString& failedFolder() const { return m_failed; }

private:
    HINTERNET m_h;
    TreeOptions m_tree;
    WalkLimits m_limits;
    WalkResult m_result;
    QString m_failed;
    ListingShare* m_share = nullptr;
};

class LocalWalk {
public:
    struct Hooks {
        std::function<void(const QString& folder, std::size_t entries)> listed;
        // A symbolic link, or something that is neither file nor folder.
        std::function<void(const WalkEntry& entry)> skipped;
        std::function<void(const QString& folder)> tooDeep;
        WalkFilter leaveOut;  // what a filter leaves out (result().filtered)
        // Asked before each folder is read: true ends the walk (result().stopped).
        std::function<bool()> stop;
    };
    explicit LocalWalk(int maxDepth = kWalkDepth) : m_tree{maxDepth} {}

    // Walks `top` (an absolute local folder) without following any link;
    // hidden files (".name") are included: a folder is sent whole. False,
    // with error(), when a folder cannot be read; false too when stopped.
    bool run(const QString& top, const Hooks& hooks = {});
    const WalkResult& result() const { return m_result; }
    const QString& error() const { return m_error; }

private:
    TreeOptions m_tree;
    WalkResult m_result;
    QString m_error;
};

// What a bound says in a message: "50000 folders", "30 minutes".
QString boundText(WalkBound bound, const WalkLimits& limits);

// A walked entry's absolute path: `top` (with or without its final "/")
// and the relative path; `top` itself for "".
QString underTop(const QString& top, const QString& rel);

}  // namespace transfer
