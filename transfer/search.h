#pragma once
// Find files: a walk of a folder tree, on the server or on the disk, that
// keeps the files whose name and facts match, and hands them over as each
// folder is listed. A remote search runs on a connection of its own, made
// on a thread of its own with the main connection's details, so the window
// never waits; a local one runs on a thread too. Both go as far as the
// folder walks go (WalkLimits, the depth cap) and stop at Cancel within a
// listing: the search's own connection is closed from inside its wait.
//
// The pattern reads as the filter box's text does (filters.h): part of a
// name, a wildcard holding "*" or "?", or "/expression"; empty: any name.
// Size bounds count for files; a time bound passes no file whose time is
// unknown. No window here.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "connection/connectionsettings.h"
#include "connection/state.h"
#include "transfer/filters.h"
#include "transfer/walk.h"

class QThread;

namespace transfer {

struct SearchQuery {
    QString pattern;
    std::optional<std::uint64_t> sizeAbove;  // bytes: more than this
    std::optional<std::uint64_t> sizeBelow;  // bytes: less than this
    QDateTime before, after;                  // invalid: no bound
    bool subfolders = true;                   // "Include subfolders"
    WalkLimits limits;                        // the folder walk's bounds (the session's)
};

// What is wrong with a query before it runs; empty when nothing is.
QString queryProblem(const SearchQuery& q);

struct SearchHit {
    QString name;       // readable
    QString folder;     // the folder that holds it, absolute and readable, no final "/" (but "/")
    QString path;       // absolute; remote: in the server's own bytes (wiretext.h), for requests
    std::uint64_t size = 0;
    QDateTime time;     // UTC; invalid when unknown
    std::int32_t mode = -1;
};

// Whether a walked file matches; `name` readable, `time` in UTC.
bool searchMatches(const SearchQuery& q, const filters::NameFilter& name, const QString& readableName,
                   std::uint64_t size, const QDateTime& time);

class Search : public QObject {
    Q_OBJECT

public:
    enum class End { Done, Bound, Cancelled, Failed };

    // A search of `top` (absolute; remote: as RemoteDir has it) on the
    // server of `details` (its handles are not used: the search connects
    // anew), or on the disk when `details` is nothing.
    Search(std::optional<ConnectionState> details, const QString& top, const SearchQuery& query,
           QObject* parent = nullptr);
    // Cancels and waits for the thread.
    ~Search() override;

    bool remote() const { return m_details.has_value(); }
    const QString& top() const { return m_top; }
    const SearchQuery& query() const { return m_query; }

    void start();
    // From any thread; the search ends within a listing.
    void cancel() { m_cancel = true; }
    bool running() const { return m_running; }

signals:
    // On the thread that made the search, as each folder is listed.
    void found(const QList<transfer::SearchHit>& hits);
    void progress(int foldersListed, int hitsSoFar);
    // A line for the activity log (" > ..." text).
    void logged(const QString& line);
    // Once, at the end: how it ended, and a sentence for the user.
    void finished(transfer::Search::End end, const QString& message);

private:
    void runRemote();
    void runLocal();
    void collect(const WalkResult& r, std::size_t& taken, bool remote, int offsetMinutes);

    std::optional<ConnectionState> m_details;
    inet::ConnectionSettings m_settings;  // for the search's connection
    QString m_top;
    SearchQuery m_query;
    filters::NameFilter m_name;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    int m_hits = 0;
    int m_folders = 0;
};

}  // namespace transfer

Q_DECLARE_METATYPE(transfer::SearchHit)
