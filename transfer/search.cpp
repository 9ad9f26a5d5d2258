/*
 * Searches a folder tree, remote or local, on a thread of its own and reports by signals. start()
 * picks runRemote() when connection details were given, else runLocal(). Both hand a walk a hook
 * that runs after each listed folder: collect() tests the entries added since the last call and
 * emits the hits, then the progress is emitted. Hits therefore reach the receiver while the walk
 * goes on, and they stand even if it is later cancelled or fails. Each run closes with one log
 * line and one finished().
 */
#include "transfer/search.h"

#include "connection/connectionsettings.h"

#include <QThread>

#include "connection/reconnect.h"
#include "connection/wininet.h"
#include "connection/wiretext.h"
#include "transfer/compare.h"
#include "transfer/runend.h"

namespace transfer {

namespace {

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// "a/b/c.txt" gives "a/b"; a file directly in the top folder, "c.txt", gives an empty string.
QString parentOf(const QString& rel)
{
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

QString lastPart(const QString& rel)
{
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? rel : rel.mid(slash + 1);
}

QString foundText(int hits, int folders)
{
    return QStringLiteral("%1 found in %2").arg(filesText(hits), foldersText(folders));
}

}  // namespace

QString queryProblem(const SearchQuery& q)
{
    const filters::NameFilter f(q.pattern);
    if (!f.error().isEmpty())
        return QStringLiteral("The name pattern is not a valid expression: %1").arg(f.error());
    // Both bounds are exclusive. Above 100 and below 101 leaves no whole number of bytes, so it is
    // refused; above 100 and below 102 still admits 101.
    if (q.sizeAbove && q.sizeBelow && *q.sizeBelow <= *q.sizeAbove + 1)
        return QStringLiteral("No file is both larger than %1 bytes and smaller than %2 bytes.")
            .arg(*q.sizeAbove)
            .arg(*q.sizeBelow);
    if (q.before.isValid() && q.after.isValid() && q.before <= q.after)
        return QStringLiteral("No file is both older than the first time and newer than the second.");
    return QString();
}

bool searchMatches(const SearchQuery& q, const filters::NameFilter& name, const QString& readableName,
                   std::uint64_t size, const QDateTime& time)
{
    return name.shows(readableName) && filters::withinBounds(size, time, q.sizeAbove, q.sizeBelow, q.before, q.after);
}

// The settings are copied here, in the making thread, because runRemote() runs in another one and
// sets them there for its own connections. The types are registered so that the signals can be
// queued across threads.
Search::Search(std::optional<ConnectionState> details, const QString& top, const SearchQuery& query, QObject* parent)
    : QObject(parent), m_details(std::move(details)), m_top(top), m_query(query), m_name(query.pattern),
      m_settings(inet::defaultSettings())
{
    // What the making thread gives its new connections, its wait hook aside:
    // the search's thread waits with a hook of its own.
    m_settings.waitHook = {};
    qRegisterMetaType<transfer::SearchHit>();
    qRegisterMetaType<QList<transfer::SearchHit>>();
    qRegisterMetaType<transfer::Search::End>();
}

// The thread's code uses this object's members, so the destructor asks it to stop and waits for
// its end before anything is freed.
Search::~Search()
{
    cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void Search::start()
{
    // m_thread is not reset when a search ends, so an object searches once: a second start() does
    // nothing.
    if (m_thread)
        return;
    // Set before the thread starts, so that a search that ends at once can't have its `false`
    // overwritten.
    m_running = true;
    m_thread = QThread::create([this] {
        if (m_details)
            runRemote();
        else
            runLocal();
    });
    m_thread->start();
}

// `taken` belongs to the caller and marks how far r.files has been read. If the first folder adds
// 40 entries and the second 10, the second call looks at entries 40 to 49 only, so no hit is
// reported twice.
void Search::collect(const WalkResult& r, std::size_t& taken, bool remote, int offsetMinutes)
{
    QList<SearchHit> hits;
    for (; taken < r.files.size(); ++taken) {
        const WalkEntry& e = r.files[taken];
        // A remote name is matched in its readable form, the one the user sees, while h.path below
        // is built from the name as the walk gave it.
        const QString name = remote ? inet::readable(lastPart(e.path)) : lastPart(e.path);
        const QDateTime time = remote ? compare::listedTimeUtc(e.time, e.precision, e.timeUtc, offsetMinutes)
                                      : e.localTime;
        if (!searchMatches(m_query, m_name, name, e.size, time))
            continue;
        SearchHit h;
        h.name = name;
        h.path = underTop(m_top, e.path);
        const QString folder = underTop(m_top, parentOf(e.path));
        h.folder = remote ? inet::readable(folder) : folder;
        h.size = e.size;
        h.time = time;
        h.mode = e.mode;
        hits << h;
    }
    if (!hits.isEmpty()) {
        m_hits += int(hits.size());
        emit found(hits);
    }
}

void Search::runRemote()
{
    ConnectionState s = *m_details;
    // The copied state must not keep the handles of the connection it came from: end() closes
    // whatever `s` holds.
    s.hOpen = 0;
    s.hConnection = 0;
    s.RemoteDir.clear();  // the walk goes by absolute paths: no folder to enter first
    const QString shownTop = inet::readable(m_top);
    emit logged(QStringLiteral(" > Searching %1 for %2 on a connection of its own...")
                    .arg(quoted(shownTop), quoted(m_query.pattern)));
    // Cancel closes the search's connection from inside its wait: the
    // listing under way fails at once, however slow the server.
    bool closed = false;
    // This thread's connections (the search's own) wait with this hook.
    inet::defaultSettings() = m_settings;
    // The hook refers to locals of this function, so end() takes it out before they go. `closed`
    // is set before the handle is closed, so neither a further call of the hook nor end() closes
    // it a second time.
    inet::defaultSettings().waitHook = [&] {
        if (!m_cancel || closed)
            return;
        if (s.hConnection) {
            closed = true;
            InternetCloseHandle(s.hConnection);
        } else {
            // While the connection is still being made there is no handle to close, so the attempt
            // itself is stopped.
            inet::stop();
        }
    };
    // Each way out of this function passes here once. The hook goes first, then the connection
    // before the session it was opened in. m_running is cleared before finished() is emitted, so a
    // receiver finds the search no longer running.
    const auto end = [&](End how, const QString& message, const QString& line) {
        inet::defaultSettings().waitHook = {};
        if (!closed)
            InternetCloseHandle(s.hConnection);
        InternetCloseHandle(s.hOpen);
        emit logged(line);
        m_running = false;
        emit finished(how, message);
    };
    Reconnector connect(s);
    if (!connect.reconnect()) {
        // Cancelling makes the attempt fail too, so m_cancel is asked first; otherwise the user's
        // own cancel would be shown as a connection error.
        if (m_cancel) {
            end(End::Cancelled, QStringLiteral("Search cancelled."), QStringLiteral(" > Search cancelled."));
            return;
        }
        const QString why = connect.failure().text.isEmpty() ? QStringLiteral("Unknown") : connect.failure().text;
        end(End::Failed, QStringLiteral("Can't open a connection for the search.\r\n%1").arg(why),
            QStringLiteral(" > Can't open a connection for the search. Reason: ") + why);
        return;
    }
    const WalkLimits limits = m_query.limits;
    // Depth 0 keeps the walk to the top folder itself.
    RemoteWalk walk(s.hConnection, m_query.subfolders ? kWalkDepth : 0, limits);
    std::size_t taken = 0;
    RemoteWalk::Hooks hooks;
    // Runs inside walk.run(), on this thread, and reads the walk's result while it is still
    // growing.
    hooks.listed = [&](const QString&, std::size_t) {
        ++m_folders;
        collect(walk.result(), taken, true, s.TimeOffsetMinutes);
        emit progress(m_folders, m_hits);
    };
    hooks.stop = [this] { return m_cancel.load(); };
    const bool ok = walk.run(m_top, hooks);
    const QString counts = foundText(m_hits, m_folders);
    // The order of these tests matters: a cancel closes the connection and so fails the walk as
    // well, and a walk stopped at its limit still returns true, so its bound is looked at only
    // after `ok`.
    if (m_cancel) {
        end(End::Cancelled, QStringLiteral("Search cancelled: %1.").arg(counts),
            QStringLiteral(" > Search cancelled: %1.").arg(counts));
    } else if (!ok) {
        // Read before end() is called, since that closes the handle the failure is asked from.
        const inet::LastFailure why = inet::lastFailure(s.hConnection);
        const QString where = inet::readable(walk.failedFolder().isEmpty() ? m_top : walk.failedFolder());
        const QString reason = why.text.isEmpty() ? QStringLiteral("Unknown") : why.text;
        // The three values go in with a single arg() call, so a folder name that holds "%2" is
        // shown as it is.
        end(End::Failed, QStringLiteral("Can't list the folder %1; the search stopped there (%2).\r\n%3")
                             .arg(quoted(where), counts, reason),
            QStringLiteral(" > Can't list folder %1! Search stopped: %2. Reason: %3").arg(quoted(where), counts, reason));
    } else if (walk.result().bound != WalkBound::None) {
        const QString bound = boundText(walk.result().bound, limits);
        end(End::Bound,
            QStringLiteral("The folder %1 was not searched whole: the walk stopped at its limit of %2. "
                           "What was listed up to there was searched: %3.")
                .arg(quoted(shownTop), bound, counts),
            QStringLiteral(" > Folder walk stopped at its limit of %1; the rest of %2 was not listed.")
                .arg(bound, quoted(shownTop)));
    } else {
        end(End::Done, QStringLiteral("Search done: %1.").arg(counts), QStringLiteral(" > Search done: %1.").arg(counts));
    }
}

// The local counterpart has no connection to close, so it needs no wait hook: a cancel takes
// effect when the walk next asks hooks.stop. The offset of 0 given to collect() is not used, as
// local entries carry their own time.
void Search::runLocal()
{
    emit logged(QStringLiteral(" > Searching %1 for %2...").arg(quoted(m_top), quoted(m_query.pattern)));
    LocalWalk walk(m_query.subfolders ? kWalkDepth : 0);
    std::size_t taken = 0;
    LocalWalk::Hooks hooks;
    hooks.listed = [&](const QString&, std::size_t) {
        ++m_folders;
        collect(walk.result(), taken, false, 0);
        emit progress(m_folders, m_hits);
    };
    hooks.stop = [this] { return m_cancel.load(); };
    const bool ok = walk.run(m_top, hooks);
    const QString counts = foundText(m_hits, m_folders);
    End how = End::Done;
    QString message, line;
    // Asked before `ok`, so that a walk cut short by the user is not reported as an unreadable
    // folder.
    if (m_cancel) {
        how = End::Cancelled;
        message = QStringLiteral("Search cancelled: %1.").arg(counts);
        line = QStringLiteral(" > Search cancelled: %1.").arg(counts);
    } else if (!ok) {
        how = End::Failed;
        message = QStringLiteral("Can't read a folder; the search stopped there (%1).\r\n%2").arg(counts, walk.error());
        line = QStringLiteral(" > Can't read local folder! Search stopped: %1. %2").arg(counts, walk.error());
    } else {
        message = QStringLiteral("Search done: %1.").arg(counts);
        line = QStringLiteral(" > Search done: %1.").arg(counts);
    }
    emit logged(line);
    m_running = false;
    emit finished(how, message);
}

}  // namespace transfer
