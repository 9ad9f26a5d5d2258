// Whole folders on the transfer thread: a queued folder is walked on the
// transfer connection (a download's) or on the disk (an upload's), its
// folders are made on the target side, and its files take its place in the
// queue, so the totals are known before its first file moves.
#include <QFileInfo>
#include <QStringList>
#include <set>

#include "connection/listparse.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transfer/runend.h"
#include "transfer/partfile.h"
#include "transfer/compare.h"
#include "transfer/filters.h"
#include "transfer/runshare.h"
#include "transfer/walk.h"
#include "transfer/worker.h"
#include "transfer/workerreports.h"

namespace {

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString causeText(const inet::LastFailure& f)
{
    return f.text.isEmpty() ? QStringLiteral("Unknown") : f.text;
}

// The folder part of a walked relative path ("" at the top).
QString folderOf(const QString& rel)
{
    // "a/b/c.txt" gives "a/b"; "c.txt" has no slash, so the index is -1 and the result is empty.
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
QString lastName(const QString& rel) { return rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1); }

// Whether `rel` is `folder` or lies under it.
bool within(const QString& rel, const QString& folder)
{
    // The character after the prefix must be a slash: "docs/x" starts with "doc", but its fourth
    // character is "s", so it is not under "doc". The size is compared first, so the index stays
    // inside `rel`.
    return rel == folder || (rel.size() > folder.size() && rel.startsWith(folder) && rel[folder.size()] == QLatin1Char('/'));
}

// "3 entries (1 named . or .., 2 holding / or \\)": what a listing left out.
QString leftOutText(const inet::ListingSkips& s)
{
    QStringList why;
    if (s.noName)
        why << QStringLiteral("%1 named . or .. or without a name").arg(s.noName);
    if (s.separator)
        why << QStringLiteral("%1 holding / or \\").arg(s.separator);
    if (s.lineBreakOrNul)
        why << QStringLiteral("%1 holding CR, LF or NUL").arg(s.lineBreakOrNul);
    if (s.unreadable)
        why << QStringLiteral("%1 line(s) not understood").arg(s.unreadable);
    if (s.tooLong)
        why << QStringLiteral("%1 too long").arg(s.tooLong);
    if (s.undecodable)
        why << QStringLiteral("%1 whose attributes cannot be read").arg(s.undecodable);
    return QStringLiteral("%1 entries that are not plain file names (%2)").arg(s.total()).arg(why.join(QStringLiteral(", ")));
}

// What the walk's last line adds when a filter left entries out.
QString filteredText(std::uint64_t n)
{
    return n ? QStringLiteral("; %1 left out by a filter").arg(filters::entriesText(n)) : QString();
}

// An empty list gives false. The walks below use it to pass over whatever lies under a folder that
// could not be made.
bool underAny(const QString& rel, const std::vector<QString>& folders)
{
    for (const QString& f : folders)
        if (within(rel, f))
            return true;
    return false;
}

}  // namespace

// The walk fills `files`, and the queue then swaps the folder for them. Stop and Cancelled return
// before that swap, so the folder's queue entry is not touched here. Failed goes on to it, with a
// part of the files or with none.
TransferWorker::Outcome TransferWorker::expandFolder(const QueuedFile& folder, bool taken)
{
    std::vector<QueuedFile> files;
    const Outcome o = folder.upload ? walkForUpload(folder, files) : walkForDownload(folder, files);
    if (o == Outcome::Stop || o == Outcome::Cancelled)
        return o;
    // A folder that could not be walked leaves the queue all the same.
    if (m_queue.expand(folder.id, files, taken)) {
        // Reported only after the queue has accepted the swap; when expand() returns false, nobody
        // is told of these files.
        m_service.fromWorkerExpanded(folder.id, files);
        takeJoined();
        showFigures(true);
    }
    return o;
}

// Works in three passes: the whole remote tree is listed, then the local folders are made, then
// one queue entry is built for each file whose folder is there. Nothing is created on the disk
// until the listing has succeeded. Failed does not mean that `files` is empty: a walk cut short,
// or a folder that could not be made, still leaves the other files to be moved.
TransferWorker::Outcome TransferWorker::walkForDownload(const QueuedFile& folder, std::vector<QueuedFile>& files)
{
    const QString top = folder.local;
    log(QStringLiteral(" > Listing folder for download: ") + quoted(inet::readable(folder.remote)));
    if (!connected())
        return cancelled() ? cancelFile() : Outcome::Stop;

    const auto shown = [&](const QString& rel) { return quoted(inet::readable(transfer::underTop(folder.remote, rel))); };
    transfer::RemoteWalk::Hooks hooks;
    hooks.listed = [&](const QString& rel, std::size_t entries) {
        log(QStringLiteral(" > Listed folder: %1 (%2 entries)").arg(shown(rel)).arg(entries));
    };
    hooks.skipped = [&](const transfer::WalkEntry& e) {
        if (isSpecialKind(e.kind))
            log(QStringLiteral(" > Not a regular file (%1), not downloaded: ")
                    .arg(listparse::kindPhrase(e.kind, e.link != RemoteLink::None)) +
                shown(e.path));
        else
            log(QStringLiteral(" > Link to a folder or of unknown kind, not followed: ") + shown(e.path));
    };
    hooks.tooDeep = [&](const QString& rel) {
        log(QStringLiteral(" > Folder nested too deep, not listed: ") + shown(rel));
    };
    hooks.leftOut = [&](const QString& rel, const inet::ListingSkips& skips) {
        log(QStringLiteral(" > Left out of %1: %2").arg(shown(rel), leftOutText(skips)));
    };
    // Cancel and the program's end reach the walk between its listings too:
    // the stop asked inside one listing ends with it.
    hooks.stop = [this] { return cancelled() || m_service.ending(); };
    hooks.leaveOut = filters::forWalk(filters::Side::Remote, m_conn.TimeOffsetMinutes);
    const transfer::WalkLimits limits = m_walkLimits;
    // Declared outside the request because its result and its failed folder are read after
    // onConnection returns.
    transfer::RemoteWalk walk(m_conn.hConnection, transfer::kWalkDepth, limits);
    inet::LastFailure why;
    m_walking = true;
    // onConnection may run the request a second time on a connection made again. Each run
    // therefore starts with a new walk: it takes the handle now in m_conn, and entries gathered
    // before the loss are not counted twice.
    const bool listed = onConnection([&] {
        walk = transfer::RemoteWalk(m_conn.hConnection, transfer::kWalkDepth, limits);
        // Listings are shared only when the run has other connections that could help with them.
        if (m_share->connections() > 1)
            walk.shareWith(&m_share->listings());
        return walk.run(folder.remote, hooks);
    }, why);
    m_walking = false;
    // The order of the checks matters. Cancel and the end of the service come first, because they
    // too make the walk fail; `stopped` covers the end, which the stop hook reports as well. Then
    // comes a connection that could not be mended, which stops the run. Only what remains is the
    // server's refusal of this one folder.
    if (!listed) {
        if (cancelled() || walk.result().stopped)
            return cancelFile();
        if (!m_conn.hConnection)
            return Outcome::Stop;
        // When the walk names no folder as the one that failed, the message names the top folder.
        const QString where = inet::readable(walk.failedFolder().isEmpty() ? folder.remote : walk.failedFolder());
        failed(QStringLiteral("Can't list the folder %1; nothing of it was downloaded.\r\n").arg(quoted(where)) +
                   causeText(why),
               QStringLiteral(" > Can't list folder ") + quoted(where) + QStringLiteral("! Folder skipped!"));
        log(QStringLiteral(" > Reason: ") + causeText(why));
        // `files` is still empty here, so expandFolder takes the folder out of the queue and puts
        // nothing in its place.
        return Outcome::Failed;
    }

    // The local folders, never made or entered through a link: every name
    // comes from a listing that keeps only plain names, so nothing lands
    // outside the chosen folder.
    const auto makeLocal = [&](const QString& path) {
        // The link test must come before isDir(), which follows links: a link to a folder would
        // otherwise pass as a folder, and files would be written wherever it points.
        const QFileInfo at(path);
        if (at.isSymLink()) {
            log(QStringLiteral(" > Local folder is a symbolic link! ") + path + QStringLiteral(" skipped!"));
            return false;
        }
        if (at.isDir())
            return true;
        QString problem;
        if (localfs::makeFolder(path, &problem) == localfs::Outcome::Done)
            return true;
        log(QStringLiteral(" > Can't create local folder! ") + path + QStringLiteral(" skipped! ") + problem);
        return false;
    };
    // The top folder goes first, as all the others are made inside it. When it fails, no file is
    // queued.
    if (!makeLocal(top)) {
        say(QStringLiteral("The local folder %1 can't be made or is a symbolic link; the folder was skipped.").arg(top),
            int(Dialogs::Icon::Warning));
        return Outcome::Failed;
    }
    const transfer::WalkResult& found = walk.result();
    // A walk cut short by a bound, or with folders past the depth cap, gets
    // what it listed, and the run ends as one that failed in part.
    QString cut;
    // One message at most: when a bound was hit, folders that were also too deep are not mentioned
    // separately.
    if (found.bound != transfer::WalkBound::None) {
        const QString bound = transfer::boundText(found.bound, limits);
        log(QStringLiteral(" > Folder walk stopped at its limit of %1; the rest of %2 was not listed.")
                .arg(bound, quoted(inet::readable(folder.remote))));
        cut = QStringLiteral("The folder %1 was not listed whole: the walk stopped at its limit of %2. "
                             "Only what was listed up to there is downloaded; see the log.")
                  .arg(quoted(inet::readable(folder.remote)), bound);
    } else if (!found.tooDeep.empty()) {
        cut = QStringLiteral("The folder %1 holds folders nested deeper than %2 levels; %3 of them were not "
                             "listed and nothing in them is downloaded; see the log.")
                  .arg(quoted(inet::readable(folder.remote)))
                  .arg(transfer::kWalkDepth)
                  .arg(found.tooDeep.size());
    }
    if (!cut.isEmpty())
        say(cut, int(Dialogs::Icon::Warning));
    std::vector<QString> dropped;  // folders (relative) whose contents stay behind
    // Once a folder is dropped, those under it are neither tried nor added. If "a" fails, "a/b" is
    // passed over and the count shown to the user is 1. This catches only children that come after
    // their parent in found.folders.
    for (const transfer::WalkEntry& d : found.folders) {
        if (underAny(d.path, dropped))
            continue;
        // Only the last name is checked, since the folders above it had their own turn. The
        // readable form is what the disk gets, while `dropped` keeps the path as listed, because
        // the files below are compared by that form.
        if (!localfs::nameProblem(inet::readable(lastName(d.path))).isEmpty() ||
            !makeLocal(transfer::underTop(top, inet::readable(d.path))))
            dropped.push_back(d.path);
    }
    int skipped = int(dropped.size());
    files.reserve(found.files.size());
    for (const transfer::WalkEntry& e : found.files) {
        // A file at the top has an empty parent, so a dropped folder with a name does not hold it
        // back.
        if (underAny(folderOf(e.path), dropped))
            continue;
        QueuedFile q;
        q.name = inet::readable(lastName(e.path));
        // The remote path keeps the name exactly as listed, because requests to the server must
        // use it; only the local path and the shown name take the readable form.
        q.remote = transfer::underTop(folder.remote, e.path);
        q.local = transfer::underTop(top, inet::readable(e.path));
        q.size = std::int64_t(e.size);
        q.type = folder.type;
        q.time = compare::listedTimeUtc(e.time, e.precision, e.timeUtc, m_conn.TimeOffsetMinutes);
        files.push_back(std::move(q));
    }
    if (skipped > 0)
        say(QStringLiteral("%1 folder(s) of %2 could not be made locally and were skipped; see the log.")
                .arg(skipped)
                .arg(quoted(inet::readable(folder.remote))),
            int(Dialogs::Icon::Warning));
    // The 1 added is the top folder itself, which found.folders does not hold: a folder without
    // subfolders is reported as one folder.
    log(QStringLiteral(" > %1 in %2, %3 bytes to download%4.")
            .arg(transfer::filesText(int(files.size())), transfer::foldersText(int(found.folders.size()) + 1))
            .arg(found.totalBytes)
            .arg(filteredText(found.filtered)));
    // Failed here only marks the run as failed in part; the files gathered above are still queued.
    return skipped > 0 || !cut.isEmpty() ? Outcome::Failed : Outcome::Done;
}

// MKD; a refusal means "it exists" only when the parent's listing holds a
// folder of that name: servers answer 550 both for a folder that is there
// and for one they forbid.
TransferWorker::RemoteFolder TransferWorker::makeRemoteFolder(const QString& path, inet::LastFailure& why)
{
    if (onConnection([&] { return FtpCreateDirectoryA(m_conn.hConnection, path); }, why)) {
        log(QStringLiteral(" > Folder created: ") + quoted(inet::readable(path)));
        return RemoteFolder::Made;
    }
    // Without a live connection, or after Cancel, the parent cannot be listed, so whether the
    // folder exists stays unknown and counts as a failure.
    if (cancelled() || !m_conn.hConnection)
        return RemoteFolder::Failed;
    // "/a/b" gives "/a". For "/a" the slash is at 0, and the minimum of 1 keeps "/" instead of an
    // empty path.
    const QString parent = path.left(std::max<qsizetype>(1, path.lastIndexOf(QLatin1Char('/'))));
    const QString name = lastName(path);
    // Depth 0 keeps the walk to the parent's own listing, as only the names in it matter.
    transfer::RemoteWalk parentWalk(m_conn.hConnection, 0, m_walkLimits);
    // A separate variable, so that `why` still holds the reason MKD was refused, which the caller
    // shows to the user.
    inet::LastFailure listWhy;
    if (onConnection([&] {
            parentWalk = transfer::RemoteWalk(m_conn.hConnection, 0, m_walkLimits);
            return parentWalk.run(parent);
        }, listWhy)) {
        const transfer::WalkResult& r = parentWalk.result();
        // Folders the walk did not enter because of its depth are in tooDeep, so both lists are
        // searched. Paths are relative to the parent and so equal the bare name. A plain file of
        // that name is in neither list, and the result stays Failed.
        const bool there = std::find(r.tooDeep.begin(), r.tooDeep.end(), name) != r.tooDeep.end() ||
                           std::any_of(r.folders.begin(), r.folders.end(),
                                       [&](const transfer::WalkEntry& e) { return e.path == name; });
        if (there)
            return RemoteFolder::Existed;
    }
    return RemoteFolder::Failed;
}

// The disk is walked first, then the server's folders are made from the top down, then the files
// are queued. The connection is asked for only after the walk, so a local folder that cannot be
// read fails without one.
TransferWorker::Outcome TransferWorker::walkForUpload(const QueuedFile& folder, std::vector<QueuedFile>& files)
{
    log(QStringLiteral(" > Listing folder for upload: ") + quoted(folder.local));
    const auto shown = [&](const QString& rel) { return quoted(transfer::underTop(folder.local, rel)); };
    transfer::LocalWalk::Hooks hooks;
    hooks.listed = [&](const QString& rel, std::size_t entries) {
        log(QStringLiteral(" > Listed folder: %1 (%2 entries)").arg(shown(rel)).arg(entries));
    };
    hooks.skipped = [&](const transfer::WalkEntry& e) {
        log(QStringLiteral(" > Symbolic link or special file, not sent: ") + shown(e.path));
    };
    hooks.tooDeep = [&](const QString& rel) {
        log(QStringLiteral(" > Folder nested too deep, not listed: ") + shown(rel));
    };
    hooks.leaveOut = filters::forWalk(filters::Side::Local);
    // A link given as the folder itself is not followed either.
    if (QFileInfo(folder.local).isSymLink()) {
        return failed(QStringLiteral("The local folder %1 is a symbolic link; it was not sent.").arg(folder.local),
                      QStringLiteral(" > Local folder is a symbolic link! ") + folder.local + QStringLiteral(" skipped!"));
    }
    transfer::LocalWalk walk;
    if (!walk.run(folder.local, hooks)) {
        return failed(QStringLiteral("Can't read the local folder %1; nothing of it was sent.\r\n%2")
                          .arg(folder.local, walk.error()),
                      QStringLiteral(" > Can't read local folder! ") + walk.error());
    }
    if (!connected())
        return cancelled() ? cancelFile() : Outcome::Stop;

    const transfer::WalkResult& found = walk.result();
    std::set<QString> made;        // folders (relative) made now: nothing in them to ask about
    std::vector<QString> dropped;  // folders the server would not make
    inet::LastFailure why;
    // True means the folder can take files, whether made now or there before. Only one made now
    // enters `made`, because one that existed may already hold files of the same names.
    const auto makeOne = [&](const QString& rel) {
        const QString path = transfer::underTop(folder.remote, rel);
        switch (makeRemoteFolder(path, why)) {
        case RemoteFolder::Made:
            made.insert(rel);
            return true;
        case RemoteFolder::Existed:
            return true;
        case RemoteFolder::Failed:
            break;
        }
        log(QStringLiteral(" > Can't create folder on server! ") + quoted(inet::readable(path)) +
            QStringLiteral(" skipped!"));
        log(QStringLiteral(" > Reason: ") + causeText(why));
        return false;
    };
    // The empty path stands for the top folder. It must exist before any subfolder is requested.
    // Its failure is sorted as in the download: Cancel, then a lost connection, then a refusal,
    // which alone is shown in a box.
    if (!makeOne(QString())) {
        if (cancelled())
            return cancelFile();
        if (!m_conn.hConnection)
            return Outcome::Stop;
        say(QStringLiteral("Can't create the folder %1 on the server; nothing of it was sent.\r\n")
                    .arg(quoted(inet::readable(folder.remote))) + causeText(why),
            int(Dialogs::Icon::Warning));
        return Outcome::Failed;
    }
    for (const transfer::WalkEntry& d : found.folders) {
        // Checked for each folder, since each one costs at least one request to the server.
        if (cancelled())
            return cancelFile();
        if (!m_conn.hConnection)
            return Outcome::Stop;
        // The test of `dropped` comes first, so no request is sent for a folder whose parent was
        // refused, and only the topmost refused folder is counted.
        if (!underAny(d.path, dropped) && !makeOne(d.path))
            dropped.push_back(d.path);
    }
    files.reserve(found.files.size());
    for (const transfer::WalkEntry& e : found.files) {
        const QString parent = folderOf(e.path);
        if (underAny(parent, dropped))
            continue;
        QueuedFile q;
        q.upload = true;
        q.name = lastName(e.path);
        q.local = transfer::underTop(folder.local, e.path);
        q.remote = transfer::underTop(folder.remote, e.path);
        q.size = std::int64_t(e.size);
        q.type = folder.type;
        // Looks at the direct parent only: if "a" existed and "a/b" was made now, "a/b/x" is fresh
        // and "a/y" is not. Files at the top are fresh when the top folder itself was made, as it
        // is in `made` under the empty path.
        q.fresh = made.count(parent) > 0;
        files.push_back(std::move(q));
    }
    if (!dropped.empty())
        say(QStringLiteral("%1 folder(s) of %2 could not be made on the server and were skipped; see the log.")
                .arg(dropped.size())
                .arg(quoted(folder.local)),
            int(Dialogs::Icon::Warning));
    log(QStringLiteral(" > %1 in %2, %3 bytes to upload%4.")
            .arg(transfer::filesText(int(files.size())), transfer::foldersText(int(found.folders.size()) + 1))
            .arg(found.totalBytes)
            .arg(filteredText(found.filtered)));
    return dropped.empty() ? Outcome::Done : Outcome::Failed;
}

// Files of a walked folder reach their names together: their data is made
// durable with one sync, not one per file.
bool TransferWorker::commitInGroup(transfer::PartFile& part, const QueuedFile& f)
{
    // A group holds files of one walked folder only. The first file of another folder sends the
    // open group off before a new one starts.
    if (!m_group || m_groupId != f.group) {
        flushGroup();
        m_group = std::make_unique<transfer::CommitGroup>();
        m_groupId = f.group;
        // The group's age is later taken as a 32-bit difference, which stays right when the tick
        // count wraps: from 0xFFFFFF00 to 0x00000100 gives 512 ms. The age is looked at only when
        // a file is added.
        m_groupStarted = Clock::instance().tickCount();
    }
    // A part the group does not take is not marked as arrived, and false leaves it to the caller.
    if (!m_group->add(part))
        return false;
    // Whole, but only as its .part until the group is in place: the kept
    // queue goes on naming it until then.
    QueuedFile arrived = f;
    // Path and name come from the part, not from `f`, so the queue records the file under the
    // target it will really get.
    arrived.local = part.target();
    arrived.name = QFileInfo(part.target()).fileName();
    m_queue.arrived(arrived);
    // Not too many at a time, nor for long: finished files appear as the
    // folder goes on.
    if (m_group->pending() >= kGroupFiles || std::uint32_t(Clock::instance().tickCount() - m_groupStarted) >= kGroupMs)
        flushGroup();
    // True also when the group has just been handed on: either way the part is no longer the
    // caller's to put in place.
    return true;
}

// Ownership of the group passes to the background commits. m_group has to be empty afterwards, as
// that is how commitInGroup knows to start a new one.
void TransferWorker::flushGroup()
{
    if (!m_group)
        return;
    // Made with the first group, so a null m_commits means that nothing was ever handed over. The
    // callback is the counterpart of arrived(): it tells the queue which targets now have their
    // final names.
    if (!m_commits)
        m_commits = std::make_unique<transfer::BackgroundCommits>(
            [this](const std::vector<QString>& targets) { m_queue.placed(targets); });
    m_commits->commit(std::move(m_group));
}

int TransferWorker::settleCommits()
{
    // The open group is handed over first; otherwise the wait below would miss its files.
    flushGroup();
    if (!m_commits)
        return 0;
    const transfer::BackgroundCommits::Failures failed = m_commits->wait();
    // Each file gets its own log line, but the user gets a single box that names the first one,
    // however many failed.
    for (const QString& target : failed.targets)
        log(QStringLiteral(" > Can't write local file! ") + target + QStringLiteral(" not saved! ") + failed.error);
    if (!failed.targets.isEmpty())
        say(QStringLiteral("Can't write %1 local file(s), the first %2; what arrived is kept as .part.\r\n%3")
                .arg(failed.targets.size())
                .arg(failed.targets.front(), failed.error),
            int(Dialogs::Icon::Warning));
    return int(failed.targets.size());
}

// A commit still pending for this path would later replace whatever is done to the file now. The
// path may be in the open group or in one already handed over, so both are asked.
void TransferWorker::settle(const QString& local)
{
    const bool inGroup = m_group && m_group->holds(local);
    // The wait covers all groups, not just the one holding the file. Failures are added up in a
    // member because this happens in the middle of a run.
    if (inGroup || (m_commits && m_commits->pending(local)))
        m_commitFailures += settleCommits();
}
