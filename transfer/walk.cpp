/*
 * Walks a remote or a local folder tree and sorts each entry into folders, files or skipped ones,
 * with totals. Both walks hand walkTree a function that lists one folder and calls enter() for
 * each subfolder found; its returning false ends the walk. The remote walk can announce folders
 * through ListingShare, where helpers claim() them, list them with listFolder() and hand back the
 * result with done(); the walk then collects it with take() or lists the folder itself. One mutex
 * guards all that is shared, and a token from begin() keeps one walk's jobs apart from another's
 * until end().
 */
#include "transfer/walk.h"

#include "connection/connectionsettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <deque>
#include <mutex>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer {

// Cuts the final slashes of the top but keeps a lone "/", so the join never doubles one: "/pub//"
// with "a/b" gives "/pub/a/b", "/" with "a" gives "/a", and "/pub/" with "" gives "/pub".
QString underTop(const QString& top, const QString& rel)
{
    QString base = top;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (rel.isEmpty())
        return base;
    return base == QLatin1String("/") ? base + rel : base + QLatin1Char('/') + rel;
}

namespace {

// The connection's limit on one listing, lowered for the rest of a walk's
// time, and put back.
class ListingTime {
public:
    explicit ListingTime(HINTERNET hConnection) : m_h(hConnection), m_saved(inet::settingsOf(hConnection)) {}
    ~ListingTime() { inet::changeSettings(m_h, m_saved); }
    // Starts from the saved settings each time, so a short limit set for one folder does not carry
    // over to the next. With 30000 saved, 45000 ms left gives 30000 and 12000 ms left gives 12000.
    // The saved limit must not be negative, or the clamp's range is invalid.
    void atMost(qint64 ms)
    {
        inet::ConnectionSettings s = m_saved;
        s.limits.listMs = int(std::clamp<qint64>(ms, 0, m_saved.limits.listMs));
        inet::changeSettings(m_h, s);
    }

private:
    HINTERNET m_h;
    inet::ConnectionSettings m_saved;
};

}  // namespace

QString boundText(WalkBound bound, const WalkLimits& limits)
{
    switch (bound) {
    case WalkBound::Folders:
        return QStringLiteral("%1 folders").arg(limits.folders);
    case WalkBound::Entries:
        return QStringLiteral("%1 entries").arg(limits.entries);
    case WalkBound::Time:
        // Whole minutes read as minutes, the rest as seconds: 1800000 gives "30 minutes", 90000
        // gives "90 seconds", 1500 gives "1.5 seconds".
        return limits.ms % 60000 == 0 ? QStringLiteral("%1 minutes").arg(limits.ms / 60000)
                                      : QStringLiteral("%1 seconds").arg(limits.ms / 1000.0);
    case WalkBound::None:
        break;
    }
    return {};
}

std::optional<FolderListing> listFolder(HINTERNET hConnection, const QString& folder)
{
    const QString search = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + QStringLiteral("*.*");
    FolderListing out;
    WIN32_FIND_DATA fd;
    const HINTERNET hFind =
        FtpFindFirstFileA(hConnection, search, fd, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (!hFind) {
        // NoMoreFiles here means an empty folder, which is a good listing without entries; another
        // cause is a failure.
        if (inet::lastFailure(hConnection).cause != inet::Cause::NoMoreFiles)
            return std::nullopt;
    } else {
        // The find call already filled fd with the first entry, so it is stored before the next is
        // asked for.
        do
            out.entries.push_back(fd);
        while (InternetFindNextFileA(hFind, fd));
        InternetCloseHandle(hFind);
    }
    out.skips = inet::lastListingSkips(hConnection);
    return out;
}

// Tokens start at 1; run() uses 0 when it has no share.
std::uint64_t ListingShare::begin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_next;
}

void ListingShare::want(std::uint64_t walk, const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Key key{walk, folder};
    // A folder wanted twice is queued once: emplace leaves an existing job as it is, whatever its
    // state.
    if (m_jobs.emplace(key, Job()).second)
        m_order.push_back(key);
    m_changed.notify_all();
}

// Looks the job up afresh on each round, because the lock is let go in between and the map may
// have changed. A finished listing is moved out and its job erased, so it can be taken once. After
// a stop or a timeout the job stays, for end() to drop.
std::optional<FolderListing> ListingShare::take(std::uint64_t walk, const QString& folder,
                                                const std::function<bool()>& stop, const QDeadlineTimer& until,
                                                bool& timedOut)
{
    timedOut = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Key key{walk, folder};
    for (;;) {
        const auto it = m_jobs.find(key);
        if (it == m_jobs.end())
            return std::nullopt;
        if (it->second.state == State::Done) {
            std::optional<FolderListing> got = std::move(it->second.listing);
            m_jobs.erase(it);
            return got;
        }
        // Not begun elsewhere, or failed there: the walk's own to list.
        if (it->second.state != State::Listing) {
            // Erasing the job is what keeps a helper off this folder: its key may still be queued,
            // but claim() passes over a key without a job.
            m_jobs.erase(it);
            return std::nullopt;
        }
        if (until.hasExpired()) {
            timedOut = true;
            return std::nullopt;
        }
        // The caller's function runs without the lock, so it can neither hold up the helpers nor
        // deadlock by calling into this share.
        lock.unlock();
        const bool stopped = stop && stop();
        lock.lock();
        if (stopped)
            return std::nullopt;
        // A notice given while the lock was free is missed, so the wait is cut to 50 ms at most,
        // which also bounds how late a stop is seen. With 12 ms left it waits 12.
        m_changed.wait_for(lock, std::chrono::milliseconds(std::clamp<qint64>(until.remainingTime(), 0, 50)));
    }
}

// Helpers may still be listing for this walk; their later done() finds no job and the listing is
// dropped.
void ListingShare::end(std::uint64_t walk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
        it = it->first.first == walk ? m_jobs.erase(it) : std::next(it);
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [walk](const Key& k) { return k.first == walk; }),
                  m_order.end());
}

// Only a hint: the queue may hold nothing but keys whose jobs take() has erased, so claim() can
// still come back empty.
bool ListingShare::wanted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_order.empty();
}

std::optional<QString> ListingShare::claim(std::uint64_t& walk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_order.empty()) {
        const Key key = m_order.front();
        m_order.pop_front();
        const auto it = m_jobs.find(key);
        if (it == m_jobs.end() || it->second.state != State::Wanted)
            continue;
        // Marked under the same lock that found it, so two helpers cannot get one folder, and
        // take() now waits for it instead of listing it again.
        it->second.state = State::Listing;
        walk = key.first;
        return key.second;
    }
    return std::nullopt;
}

void ListingShare::done(std::uint64_t walk, const QString& folder, std::optional<FolderListing> listing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_jobs.find(Key{walk, folder});
    // A result counts only while its job is still being listed; after end() there is no job to
    // fill.
    if (it != m_jobs.end() && it->second.state == State::Listing) {
        it->second.state = listing ? State::Done : State::Failed;
        if (listing)
            it->second.listing = std::move(*listing);
    }
    m_changed.notify_all();
}

bool RemoteWalk::run(const QString& top, const Hooks& hooks)
{
    m_result = {};
    m_failed.clear();
    // A negative limit becomes 0, expired at once; QDeadlineTimer would take -1 as never expiring.
    const QDeadlineTimer deadline(std::max(0, m_limits.ms));
    ListingTime listingTime(m_h);
    std::int64_t listedFolders = 0;
    std::int64_t listedEntries = 0;
    // How the walk ended before the end of the tree: true at a bound, false
    // when stopped or failed.
    bool outcome = true;
    // The walk's function ends with "return end(...)", which stops walkTree and records what run()
    // returns; walkTree's own result is not used.
    const auto end = [&](bool how) {
        outcome = how;
        return false;
    };
    const auto stopAsked = [&] {
        if (hooks.stop && hooks.stop()) {
            m_result.stopped = true;
            return true;
        }
        return false;
    };
    const auto boundMet = [&](WalkBound b) {
        m_result.bound = b;
        return end(true);
    };
    // What the other connections listed ahead and the walk did not take is
    // dropped however the walk ends.
    struct Shared {
        ListingShare* share;
        std::uint64_t walk;
        ~Shared()
        {
            if (share)
                share->end(walk);
        }
    } shared{m_share, m_share ? m_share->begin() : 0};
    walkTree(m_tree, [&](const TreeFolder& at, const EnterFolder& enter) {
        if (stopAsked())
            return end(false);
        if (listedFolders >= m_limits.folders)
            return boundMet(WalkBound::Folders);
        if (deadline.hasExpired())
            return boundMet(WalkBound::Time);
        const QString folder = underTop(top, at.rel);
        std::optional<FolderListing> ahead;
        // The top is never announced with want(), so there is nothing to take for it.
        if (shared.share && !at.rel.isEmpty()) {
            bool timedOut = false;
            ahead = shared.share->take(shared.walk, folder, hooks.stop, deadline, timedOut);
            // Nothing taken can mean a stop, a timeout or a folder left to this walk. Asking again
            // records the stop in the result; if neither of the first two holds, the folder is
            // listed below.
            if (!ahead && stopAsked())
                return end(false);
            if (!ahead && timedOut)
                return boundMet(WalkBound::Time);
        }
        std::size_t count = 0;
        bool full = false;  // the entries bound was met inside this listing
        // One entry of the listing; false once the entries bound is met.
        const auto take = [&](const WIN32_FIND_DATA& fd) {
            // Tested before counting, so a tree with exactly the limit's number of entries is not
            // cut short: with a limit of 2, the third entry sets `full`.
            if (listedEntries >= m_limits.entries) {
                full = true;
                return false;
            }
            ++listedEntries;
            ++count;
            WalkEntry e;
            e.path = joinPath(at.rel, fd.cFileName);
            e.size = fd.size();
            e.time = fd.ftLastWriteTime;
            e.precision = fd.timePrecision;
            e.timeUtc = fd.timeUtc;
            e.link = fd.link;
            e.kind = fd.kind;
            e.mode = fd.mode;
            // The filter comes before the sorting below, so what it leaves out is neither reported
            // as skipped nor entered. Such entries still count towards the entries bound. A link
            // is passed as no folder, whatever its attributes say.
            if (hooks.leaveOut &&
                hooks.leaveOut(e, fd.link == RemoteLink::None && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
                ++m_result.filtered;
                return true;
            }
            if (fd.link == RemoteLink::Folder || fd.link == RemoteLink::Unknown || fd.link == RemoteLink::Special ||
                isSpecialKind(fd.kind)) {
                e.size = 0;
                if (hooks.skipped)
                    hooks.skipped(e);
                m_result.skipped.push_back(std::move(e));
            } else if (fd.link == RemoteLink::None && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                e.size = 0;
                // enter() decides on depth, so a refused folder is reported but neither announced
                // to the helpers nor put in `folders`.
                if (!enter(fd.cFileName)) {
                    if (hooks.tooDeep)
                        hooks.tooDeep(e.path);
                    m_result.tooDeep.push_back(e.path);
                    return true;
                }
                // Must come before the move below, which empties e.path.
                if (shared.share)
                    shared.share->want(shared.walk, underTop(top, e.path));
                m_result.folders.push_back(std::move(e));
            } else {
                m_result.totalBytes += e.size;
                m_result.files.push_back(std::move(e));
            }
            return true;
        };
        ++listedFolders;
        inet::ListingSkips skips;
        if (ahead) {
            for (const WIN32_FIND_DATA& fd : ahead->entries)
                if (!take(fd))
                    break;
            skips = ahead->skips;
        } else {
            const QString search = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))
                                   + QStringLiteral("*.*");
            WIN32_FIND_DATA fd;
            // One slow listing may not outlast the walk, so it gets at most the time the walk has
            // left.
            listingTime.atMost(deadline.remainingTime());
            const HINTERNET hFind =
                FtpFindFirstFileA(m_h, search, fd, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
            if (!hFind) {
                // Asked before the cause is read, so a listing that failed while the caller was
                // stopping the walk counts as stopped, not as failed.
                if (stopAsked())
                    return end(false);
                const inet::Cause cause = inet::lastFailure(m_h).cause;
                if (cause != inet::Cause::NoMoreFiles) {
                    // A listing cut off by the walk's own time is its bound.
                    if (deadline.hasExpired() && cause == inet::Cause::Protocol)
                        return boundMet(WalkBound::Time);
                    m_failed = folder;
                    return end(false);
                }
            } else {
                // take() goes first, since fd already holds an entry, and once the bound is met no
                // further entry is fetched.
                while (take(fd) && InternetFindNextFileA(hFind, fd)) {
                }
                InternetCloseHandle(hFind);
            }
            skips = inet::lastListingSkips(m_h);
        }
        if (hooks.listed)
            hooks.listed(at.rel, count);
        if (skips.total() > 0 && hooks.leftOut)
            hooks.leftOut(at.rel, skips);
        // Tested only after the hooks, so the folder that met the bound is still reported, with
        // the count taken up to there.
        if (full)
            return boundMet(WalkBound::Entries);
        if (stopAsked())
            return end(false);
        return true;
    });
    return outcome;
}

bool LocalWalk::run(const QString& top, const Hooks& hooks)
{
    m_result = {};
    m_error.clear();
    return walkTree(m_tree, [&](const TreeFolder& at, const EnterFolder& enter) {
        if (hooks.stop && hooks.stop()) {
            m_result.stopped = true;
            return false;
        }
        // underTop() cuts the final slashes, which matters for the open below: with one, a top
        // that is a link would be followed despite O_NOFOLLOW.
        const QString folder = underTop(top, at.rel);
        // O_NOFOLLOW: a folder swapped for a link after it was seen is not
        // entered.
        const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
        if (!dir) {
            // The message is made before close(), which could change errno. The descriptor is
            // closed by hand only here; once fdopendir() succeeds it belongs to `dir`, and
            // closedir() closes it.
            m_error = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            if (dfd >= 0)
                ::close(dfd);
            return false;
        }
        std::vector<QByteArray> names;
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray n(d->d_name);
            if (n != "." && n != "..")
                names.push_back(n);
        }
        // Sorted by bytes, so the order does not depend on the file system; "B" comes before "a".
        std::sort(names.begin(), names.end());
        std::size_t count = 0;
        for (const QByteArray& n : names) {
            struct stat st {};
            // Looked up relative to the open folder, so it stays the same folder even if its path
            // is renamed. Links are not followed, so they end up among the skipped entries below.
            if (::fstatat(dfd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            ++count;
            WalkEntry e;
            const QString name = QFile::decodeName(n);
            e.path = joinPath(at.rel, name);
            e.localTime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC).addMSecs(st.st_mtim.tv_nsec / 1000000);
            // Drops the file type and keeps the permission, setuid, setgid and sticky bits:
            // 0100644 becomes 0644.
            e.mode = std::int32_t(st.st_mode & 07777);
            // Set before the filter is asked, so it can judge by size; for anything but a regular
            // file it sees 0.
            if (S_ISREG(st.st_mode))
                e.size = std::uint64_t(st.st_size);
            if (hooks.leaveOut && hooks.leaveOut(e, S_ISDIR(st.st_mode))) {
                ++m_result.filtered;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!enter(name)) {
                    if (hooks.tooDeep)
                        hooks.tooDeep(e.path);
                    m_result.tooDeep.push_back(e.path);
                    continue;
                }
                m_result.folders.push_back(std::move(e));
            } else if (S_ISREG(st.st_mode)) {
                e.size = std::uint64_t(st.st_size);
                m_result.totalBytes += e.size;
                m_result.files.push_back(std::move(e));
            } else {
                if (hooks.skipped)
                    hooks.skipped(e);
                m_result.skipped.push_back(std::move(e));
            }
        }
        ::closedir(dir);
        // The count includes filtered, skipped and too deep entries, but not those whose fstatat()
        // failed.
        if (hooks.listed)
            hooks.listed(at.rel, count);
        return true;
    });
}

}  // namespace transfer
