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
// every local symbolic link are reported through a callback and skipped.
// Folders deeper than the cap are reported and not listed. A remote walk is
// bounded in total too (WalkLimits): it ends at the first bound met, with
// what it listed up to there, and it can be stopped between folders.
// Entries a listing left out are reported per folder. No window here.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "connection/wininet.h"

namespace transfer {

struct WalkEntry {
    QString path;              // relative to the walked folder
    std::uint64_t size = 0;
    SYSTEMTIME time;           // remote: as listed; local: zeroed (see localTime)
    QDateTime localTime;       // local entries: the modification time (exact)
    RemoteLink link = RemoteLink::None;  // remote entries that are links
    TimePrecision precision = TimePrecision::None;  // remote: how much `time` tells
    bool timeUtc = false;      // remote: `time` is UTC (MLSD), not the server's clock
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
// otherwise keep a walk listing for ever. Set like inet::Limits; a worker
// thread reads them when its walk starts.
struct WalkLimits {
    std::int64_t folders = 50000;    // folders listed, the top included
    std::int64_t entries = 2000000;  // entries of every listing together
    int ms = 30 * 60 * 1000;         // from the first listing to the last
};
void setWalkLimits(const WalkLimits& l);
WalkLimits walkLimits();

struct WalkResult {
    std::vector<WalkEntry> folders;   // parents before their children
    std::vector<WalkEntry> files;     // every file to move, links to files included
    std::vector<WalkEntry> skipped;   // links not followed (and, locally, what is not a file)
    std::vector<QString> tooDeep;     // folders past the depth cap, not listed
    std::uint64_t totalBytes = 0;     // of `files`
    WalkBound bound = WalkBound::None;  // the bound that ended the walk early
    bool stopped = false;             // the caller asked it to stop
};

inline constexpr int kWalkDepth = 32;

class RemoteWalk {
public:
    struct Hooks {
        // After each folder is listed (its relative path, "" for the top).
        std::function<void(const QString& folder, std::size_t entries)> listed;
        // A link not descended: a link to a folder or of unknown kind.
        std::function<void(const WalkEntry& link)> skipped;
        // A folder past the depth cap.
        std::function<void(const QString& folder)> tooDeep;
        // After a folder's listing that left entries out (inet::ListingSkips).
        std::function<void(const QString& folder, const inet::ListingSkips& skips)> leftOut;
        // Asked before each folder is listed and after each listing: true
        // ends the walk at once (result().stopped).
        std::function<bool()> stop;
    };
    // `maxDepth`: folders at most this many levels below the top are listed.
    explicit RemoteWalk(HINTERNET hConnection, int maxDepth = kWalkDepth, const WalkLimits& limits = walkLimits())
        : m_h(hConnection), m_maxDepth(maxDepth), m_limits(limits)
    {
    }

    // Lists `top` (an absolute remote folder) and everything under it. False
    // when a listing fails: inet::lastFailure(hConnection) tells why and
    // failedFolder() which; the result holds what was listed before. False
    // too when stopped; true, with result().bound set, when a bound of the
    // limits ended the walk (the result holds what was listed up to it).
    bool run(const QString& top, const Hooks& hooks = {});
    const WalkResult& result() const { return m_result; }
    const QString& failedFolder() const { return m_failed; }

private:
    HINTERNET m_h;
    int m_maxDepth;
    WalkLimits m_limits;
    WalkResult m_result;
    QString m_failed;
};

class LocalWalk {
public:
    struct Hooks {
        std::function<void(const QString& folder, std::size_t entries)> listed;
        // A symbolic link, or something that is neither file nor folder.
        std::function<void(const WalkEntry& entry)> skipped;
        std::function<void(const QString& folder)> tooDeep;
    };
    explicit LocalWalk(int maxDepth = kWalkDepth) : m_maxDepth(maxDepth) {}

    // Walks `top` (an absolute local folder) without following any link;
    // hidden files (".name") are included: a folder is sent whole. False,
    // with error(), when a folder cannot be read.
    bool run(const QString& top, const Hooks& hooks = {});
    const WalkResult& result() const { return m_result; }
    const QString& error() const { return m_error; }

private:
    int m_maxDepth;
    WalkResult m_result;
    QString m_error;
};

// What a bound says in a message: "50000 folders", "30 minutes".
QString boundText(WalkBound bound, const WalkLimits& limits);

// "a/b" + "c" as a relative path.
QString joinPath(const QString& folder, const QString& name);
// A walked entry's absolute path: `top` (with or without its final "/")
// and the relative path; `top` itself for "".
QString underTop(const QString& top, const QString& rel);

}  // namespace transfer
