/*
 * Compares what stands on the local disk or in freshly fetched remote data with the listings of a
 * preview, and deletes local files and folders that still match. A local path is split into parent
 * and name: openFolder walks down to the parent, driftAt compares the name inside it, and a
 * deletion then acts through that same open handle. walkFolder does the same for the contents of a
 * folder, once to look and once to remove. The remote functions only compare. Both listings are
 * keyed by folder path, so parentOf and joined have to build keys of one form. Results are Drift
 * values, and no state is kept between calls.
 */
#include "transfer/syncsteps.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compare {

namespace {

// "a/b.txt" gives "a", and "b.txt" gives the empty string, which is the listings' key for the top
// folder itself.
QString parentOf(const QString& rel)
{
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole of `rel`.
QString nameOf(const QString& rel) { return rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1); }

// No slash is put after an empty folder: "" and "a" give "a", the same key parentOf finds for
// "a/b.txt".
QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

void setWhy(QString* why, int err)
{
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(err));
}

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The source is left at -1, so each descriptor has one owner and is closed once. Declaring the
    // moves also rules out copies.
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    // The old descriptor goes to `o` and is closed when `o` ends.
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The folder `rel` below `top`, each name on the way opened without
// following a link: a part swapped for a link fails (ELOOP or ENOTDIR).
Fd openFolder(const QString& top, const QString& rel, int* err)
{
    Fd fd(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) {
        *err = errno;
        return fd;
    }
    // For "a/b", "a" is opened relative to `top` and "b" relative to "a". An empty `rel` has no
    // parts, and the handle of `top` itself is returned.
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Fd next(::openat(fd.get(), QFile::encodeName(part).constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The error is stored at once, because closing `fd` on the way out may overwrite errno.
        if (!next.ok()) {
            *err = errno;
            return next;
        }
        // The swap leaves the parent's descriptor in `next`, which closes it at the end of this
        // pass, so a deep path holds no more than two open at a time.
        fd = std::move(next);
    }
    return fd;
}

// A folder on the way that would not open: gone, a link (or a file) now,
// or a failure the caller reports.
Drift openFailure(int err, QString* why)
{
    setWhy(why, err);
    return err == ENOENT ? Drift::Gone : err == ELOOP || err == ENOTDIR ? Drift::NowLink : Drift::Failed;
}

// Digits below a millisecond are dropped, as QDateTime holds none: 1 s and 234567890 ns give 1000
// + 234 = 1234.
qint64 msecsOf(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// What stands at `name` in the open folder `dir` against `planned`.
Drift driftAt(int dir, const QByteArray& name, const LocalEntry* planned, QString* why)
{
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing name is an answer, not a failure: it is what a copy with no planned entry
        // expects.
        if (errno == ENOENT)
            return planned ? Drift::Gone : Drift::None;
        setWhy(why, errno);
        return Drift::Failed;
    }
    if (!planned)
        return Drift::Appeared;
    // Links are settled before folders and files. One that was a link and still is passes, without
    // a look at its target, size or time.
    if (S_ISLNK(st.st_mode))
        return planned->link ? Drift::None : Drift::NowLink;
    if (planned->link)
        return Drift::KindChanged;
    if (S_ISDIR(st.st_mode) != planned->folder)
        return Drift::KindChanged;
    // A folder's own size and time are not compared; its contents are walkFolder's part.
    if (planned->folder)
        return Drift::None;
    // A pipe, socket or device is neither folder nor link, and must not pass for the planned file.
    if (!S_ISREG(st.st_mode))
        return Drift::KindChanged;
    if (std::uint64_t(st.st_size) != planned->size)
        return Drift::SizeChanged;
    // Where the listing holds no valid time, the matching size is enough.
    if (planned->time.isValid() && msecsOf(st) != planned->time.toMSecsSinceEpoch())
        return Drift::TimeChanged;
    return Drift::None;
}

// Checks (and with `remove`, deletes) everything in the open folder `dir`,
// listed at `rel`, against the listings. Links are removed as links.
Drift walkFolder(int dir, const QString& rel, const SyncListings& listings, bool remove, QString* why)
{
    // An empty folder that was listed has a key with no entries and passes; a missing key means
    // nothing is known of the contents.
    const auto listed = listings.local.constFind(rel);
    if (listed == listings.local.cend())
        return Drift::Unlisted;
    QHash<QString, const LocalEntry*> byName;
    for (const LocalEntry& e : *listed)
        byName.insert(e.name, &e);
    // The folder's names first, then each looked at: a folder read while
    // it is changed is read whole.
    const int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    // fdopendir takes over the copy and closedir closes it, while `dir` stays open for the calls
    // relative to it below. If fdopendir fails, the copy is still ours to close.
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!d) {
        setWhy(why, errno);
        if (dup >= 0)
            ::close(dup);
        return Drift::Failed;
    }
    ::rewinddir(d);  // the copy shares the offset a read before left at the end
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    // The loop follows the names on the disk, so a listed entry that has vanished since does not
    // count as a change.
    for (const QByteArray& raw : names) {
        const LocalEntry* planned = byName.value(QFile::decodeName(raw), nullptr);
        if (!planned)
            return Drift::Inside;  // new since the preview
        const Drift drift = driftAt(dir, raw, planned, why);
        // The caller asked about the outer folder, so a drift of one entry is told as Inside.
        // Failed is kept, as `why` then holds the error.
        if (drift != Drift::None)
            return drift == Drift::Failed ? drift : Drift::Inside;
        if (planned->folder && !planned->link) {
            int err = 0;
            // driftAt saw a real folder a moment ago; if a link or file has taken its place since,
            // this open fails and the walk stops with Inside.
            Fd sub(::openat(dir, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok()) {
                err = errno;
                setWhy(why, err);
                return err == ELOOP || err == ENOTDIR ? Drift::Inside : Drift::Failed;
            }
            // The key is built from the listed name, so it is the one the listings hold for the
            // subfolder.
            const Drift inner = walkFolder(sub.get(), joined(rel, planned->name), listings, remove, why);
            if (inner != Drift::None)
                return inner;
            // The inner walk has removed what it found, so a folder that is not empty here has
            // gained an entry since it was read.
            if (remove && ::unlinkat(dir, raw.constData(), AT_REMOVEDIR) != 0) {
                setWhy(why, errno);
                return errno == ENOTEMPTY || errno == EEXIST ? Drift::Inside : Drift::Failed;
            }
        } else if (remove && ::unlinkat(dir, raw.constData(), 0) != 0) {
            setWhy(why, errno);
            return Drift::Failed;
        }
    }
    return Drift::None;
}

// Two entries without a time count as equal. Otherwise precision and the UTC flag must agree too,
// and the fields are compared down to the second, whatever the precision.
bool sameTime(const RemoteTime& a, const RemoteTime& b)
{
    if (a.precision != b.precision || a.utc != b.utc)
        return false;
    if (a.precision == TimePrecision::None)
        return true;
    const SYSTEMTIME& x = a.time;
    const SYSTEMTIME& y = b.time;
    return x.wYear == y.wYear && x.wMonth == y.wMonth && x.wDay == y.wDay && x.wHour == y.wHour &&
           x.wMinute == y.wMinute && x.wSecond == y.wSecond;
}

// The entry of a remote folder's listing by the server's own name.
const RemoteEntry* byServerName(const std::vector<RemoteEntry>& v, const QString& serverName)
{
    for (const RemoteEntry& e : v)
        if (e.serverName == serverName)
            return &e;
    return nullptr;
}

}  // namespace

QString driftText(Drift d)
{
    switch (d) {
    case Drift::None:
        return {};
    case Drift::Gone:
        return QStringLiteral("it is gone");
    case Drift::NowLink:
        return QStringLiteral("it is a link now");
    case Drift::KindChanged:
        return QStringLiteral("a file and a folder changed places");
    case Drift::SizeChanged:
        return QStringLiteral("its size changed");
    case Drift::TimeChanged:
        return QStringLiteral("its time changed");
    case Drift::Appeared:
        return QStringLiteral("a file of that name is there now");
    case Drift::Inside:
        return QStringLiteral("something in it changed");
    case Drift::Unlisted:
        return QStringLiteral("not all of it was listed");
    case Drift::Failed:
        return QStringLiteral("it could not be checked");
    }
    return {};
}

namespace {

// nullptr means either that the folder was not listed or that the name is not in it. The pointer
// leads into the listing's own vector, so it holds only while that vector is unchanged.
template <class Entry>
const Entry* plannedIn(const QHash<QString, std::vector<Entry>>& side, const QString& rel)
{
    const auto it = side.constFind(parentOf(rel));
    if (it == side.cend())
        return nullptr;
    const QString name = nameOf(rel);
    for (const Entry& e : *it)
        if (e.name == name)
            return &e;
    return nullptr;
}

}  // namespace

const LocalEntry* plannedLocal(const SyncListings& listings, const QString& rel)
{
    return plannedIn(listings.local, rel);
}

const RemoteEntry* plannedRemote(const SyncListings& listings, const QString& rel)
{
    return plannedIn(listings.remote, rel);
}

// When the parent folder is missing, a planned entry is reported as Gone through openFailure,
// while a copy that expects nothing may go ahead.
Drift checkLocal(const QString& top, const QString& rel, const LocalEntry* planned, QString* why)
{
    int err = 0;
    const Fd dir = openFolder(top, parentOf(rel), &err);
    if (!dir.ok()) {
        if (err == ENOENT && !planned)
            return Drift::None;  // its folder is not there yet either
        return openFailure(err, why);
    }
    return driftAt(dir.get(), QFile::encodeName(nameOf(rel)), planned, why);
}

Drift deleteLocalFile(const QString& top, const QString& rel, const LocalEntry& planned, QString* why)
{
    int err = 0;
    const Fd dir = openFolder(top, parentOf(rel), &err);
    if (!dir.ok())
        return openFailure(err, why);
    const QByteArray name = QFile::encodeName(nameOf(rel));
    const Drift drift = driftAt(dir.get(), name, &planned, why);
    if (drift != Drift::None)
        return drift;
    // The name is removed through the handle it was checked in, so a folder on the path renamed or
    // swapped in between does not lead the deletion elsewhere.
    if (::unlinkat(dir.get(), name.constData(), 0) != 0) {
        setWhy(why, errno);
        return errno == ENOENT ? Drift::Gone : Drift::Failed;
    }
    return Drift::None;
}

Drift deleteLocalFolder(const QString& top, const QString& rel, const SyncListings& listings, QString* why)
{
    const LocalEntry* planned = plannedLocal(listings, rel);
    // A listed link is refused here even if it is marked as a folder, since its contents are not
    // the folder's to delete.
    if (!planned || !planned->folder || planned->link)
        return Drift::Unlisted;
    int err = 0;
    const Fd parent = openFolder(top, parentOf(rel), &err);
    if (!parent.ok())
        return openFailure(err, why);
    const QByteArray name = QFile::encodeName(nameOf(rel));
    if (const Drift drift = driftAt(parent.get(), name, planned, why); drift != Drift::None)
        return drift;
    const Fd folder(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok())
        return openFailure(errno, why);
    // All of it is checked before anything goes, then removed entry by
    // entry through the same handles: a change meanwhile stops the removal
    // where it is found, and nothing outside is ever reached.
    if (const Drift drift = walkFolder(folder.get(), rel, listings, false, why); drift != Drift::None)
        return drift;
    // This pass repeats each check just before its removal. Entries already removed stay removed
    // if it stops at a later one.
    if (const Drift drift = walkFolder(folder.get(), rel, listings, true, why); drift != Drift::None)
        return drift;
    if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) != 0) {
        setWhy(why, errno);
        return errno == ENOTEMPTY || errno == EEXIST ? Drift::Inside : Drift::Failed;
    }
    return Drift::None;
}

Drift checkRemote(const std::vector<RemoteEntry>& fresh, const QString& name, const RemoteEntry* planned)
{
    const RemoteEntry* now = nullptr;
    for (const RemoteEntry& e : fresh)
        if (e.name == name)
            now = &e;
    if (!planned)
        return now ? Drift::Appeared : Drift::None;
    if (!now)
        return Drift::Gone;
    if (now->link != planned->link)
        return now->link ? Drift::NowLink : Drift::KindChanged;
    if (now->folder != planned->folder)
        return Drift::KindChanged;
    // Unlike on the local side, a link that is not marked as a folder goes on to the size and time
    // comparison.
    if (now->folder)
        return Drift::None;
    if (now->size != planned->size)
        return Drift::SizeChanged;
    if (!sameTime(now->time, planned->time))
        return Drift::TimeChanged;
    return Drift::None;
}

Drift checkRemoteTree(const transfer::WalkResult& walk, const QString& rel, const SyncListings& listings)
{
    // A walk that met a limit, was stopped or left out deep folders has not seen everything, so it
    // cannot vouch for the tree.
    if (walk.bound != transfer::WalkBound::None || walk.stopped || !walk.tooDeep.empty())
        return Drift::Unlisted;
    // A walked path ("sub/x.txt", the server's bytes) to its planned entry,
    // folder by folder through the listings.
    const auto planned = [&](const QString& path) -> const RemoteEntry* {
        // With `rel` "docs" and path "sub/x.txt", "sub" is looked up in the listing of "docs",
        // then "x.txt" in that of "docs/sub".
        QString at = rel;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const auto it = listings.remote.constFind(at);
            if (it == listings.remote.cend())
                return nullptr;
            const RemoteEntry* e = byServerName(*it, parts[i]);
            if (!e || i + 1 == parts.size())
                return e;
            if (!e->folder || e->link)
                return nullptr;
            // Parts are matched by server name, but the listings' keys are made of the readable
            // names, so the key grows by `name`.
            at = joined(at, e->name);
        }
        return nullptr;
    };
    // Without this an empty walk would run through none of the loops and pass as None, though the
    // folder was never listed.
    if (!listings.remote.contains(rel))
        return Drift::Unlisted;
    for (const transfer::WalkEntry& f : walk.folders) {
        if (f.path.isEmpty())
            continue;  // the walked folder itself
        const RemoteEntry* e = planned(f.path);
        if (!e || !e->folder || e->link)
            return Drift::Inside;
    }
    for (const transfer::WalkEntry& f : walk.files) {
        const RemoteEntry* e = planned(f.path);
        if (!e || e->folder || e->link != (f.link != RemoteLink::None) || e->size != f.size)
            return Drift::Inside;
        // sameTime does not look at the last member, so its value here has no effect.
        const RemoteTime now{f.time, f.precision, f.timeUtc, false};
        if (!sameTime(now, e->time))
            return Drift::Inside;
    }
    // What the walk skipped is accepted only where the preview listed a link.
    for (const transfer::WalkEntry& f : walk.skipped) {
        const RemoteEntry* e = planned(f.path);
        if (!e || !e->link)
            return Drift::Inside;
    }
    return Drift::None;
}

}  // namespace compare
