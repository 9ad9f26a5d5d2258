// The folder and file operations over SFTP that are a request or two:
// the current folder (kept here: SFTP has none), listings from the
// attributes, folders, deletes, renames, sizes and times.

#include <algorithm>
#include <QDeadlineTimer>

#include "connection/listparse.h"
#include "connection/sftp_internal.h"

namespace inet {

namespace {

// A path with "." and ".." taken out and no doubled or trailing slash.
QByteArray cleanPath(const QByteArray& path)
{
    // Works on the text alone and asks the server nothing, so a link in the path is not followed.
    // "/a//b/../c/" collects a and b, drops b again, adds c and gives "/a/c". A ".." at the root
    // is ignored, and the result always starts with a slash.
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray out;
    for (const QByteArray& part : parts)
        out += '/' + part;
    return out.isEmpty() ? QByteArray("/") : out;
}

SYSTEMTIME systemTime(std::uint32_t unixTime)
{
    // Protocol version 3 sends seconds since 1970 as an unsigned 32-bit number. Widening it to
    // qint64 keeps times after January 2038 from turning negative.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(unixTime), Qt::UTC);
    SYSTEMTIME st;
    st.wYear = std::uint16_t(t.date().year());
    st.wMonth = std::uint16_t(t.date().month());
    st.wDay = std::uint16_t(t.date().day());
    // Qt counts Monday as 1 up to Sunday as 7, while SYSTEMTIME has Sunday as 0: 7 % 7 = 0 and the
    // other days keep their number.
    st.wDayOfWeek = std::uint16_t(t.date().dayOfWeek() % 7);
    st.wHour = std::uint16_t(t.time().hour());
    st.wMinute = std::uint16_t(t.time().minute());
    st.wSecond = std::uint16_t(t.time().second());
    return st;
}

// READDIR answers in a row that bring no new entry before a listing is
// taken to make no progress.
constexpr int kBarrenReplies = 1000;

QString what(const char* request, const QByteArray& path)
{
    return QLatin1String(request) + QLatin1Char(' ') + shown(path);
}

}  // namespace

// Without permissions the type is not known and File is the answer, so callers that must not
// mistake a folder for a file check has(AttrPermissions) first, as changeDirectory does.
EntryKind SftpAttrs::kind() const
{
    if (!has(fx::AttrPermissions))
        return EntryKind::File;
    // The mask keeps the Unix type bits and drops the mode: 0040755 becomes 0040000, a folder.
    // Zero means that the server sent the mode without a type, which is taken as a plain file.
    switch (permissions & 0170000) {
    case 0:
    case 0100000:
        return EntryKind::File;
    case 0040000:
        return EntryKind::Folder;
    case 0120000:
        return EntryKind::Link;
    case 0020000:
    case 0060000:
        return EntryKind::Device;
    case 0010000:
        return EntryKind::Fifo;
    case 0140000:
        return EntryKind::Socket;
    default:
        return EntryKind::Other;
    }
}

// The counts are those of the latest findFirst on this connection, which clears them when it
// starts. They need no request, and an unknown handle gives empty counts.
ListingSkips SftpEngine::listingSkips(HINTERNET hConnection)
{
    const Connection* c = lookup<Connection>(hConnection);
    return c ? c->skips : ListingSkips();
}

// An absolute path goes out as it is and a relative one is put behind the current folder: "b" in
// "/a" becomes "/a/b", and in "/" it becomes "/b", not "//b". Dots are left in. Whoever stores the
// result as the current folder has to pass it through cleanPath first.
QByteArray SftpEngine::remotePath(const Connection& c, const QString& path) const
{
    const QByteArray p = toWire(path);
    if (p.startsWith('/'))
        return p;
    return (c.cwd.endsWith('/') ? c.cwd : c.cwd + '/') + p;
}

// The caller must already hold an Op and a usable connection, since neither is checked here. type
// selects the request, and text names it in the failure that is recorded.
bool SftpEngine::stat(Connection& c, std::uint8_t type, const QByteArray& path, SftpAttrs& a, const QString& text)
{
    SftpWriter w;
    w.string(path);
    SftpPacket p;
    if (!request(c, type, w.bytes, p))
        return false;
    // Both outcomes are false. An error status is recorded by statusOk, and an OK status, which
    // carries no attributes, is recorded here as a protocol failure, so the caller finds a cause
    // either way.
    if (p.type != fx::Attrs)
        return statusOk(c, p, text) && (fail(c, Cause::Protocol, text + QStringLiteral(": no attributes")), false);
    SftpReader r(p.body);
    if (!readAttrs(r, a)) {
        fail(c, Cause::Protocol, text + QStringLiteral(": the attributes are cut short"));
        return false;
    }
    return true;
}

// Answered from the path kept on the connection, without a request. It is what changeDirectory or
// the last completed listing stored.
bool SftpEngine::currentDirectory(HINTERNET hConnection, QString& dir)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return false;
    dir = fromWire(c->cwd);
    return true;
}

// REALPATH ".": answered by the SFTP server itself, so it proves the whole
// way there alive, not the SSH transport alone.
bool SftpEngine::keepAlive(HINTERNET hConnection)
{
    Op op(*this, {hConnection});
    // These cases are ruled out before anything is sent: a lost connection, one with a file open,
    // and one lent out whose loan has not been dropped, since the session then belongs to another
    // thread.
    Connection* c = op.ok() ? lookup<Connection>(hConnection) : nullptr;
    if (!c || c->lost || c->file != 0 || (c->lent && !c->loan->dropped))
        return false;
    c = usable(op, hConnection);
    if (!c)
        return false;
    SftpWriter w;
    w.string(QByteArray("."));
    SftpPacket p;
    // Waits for the shorter of the two limits, so a dead connection does not hold the caller for a
    // long reply timeout.
    if (!request(*c, fx::Realpath, w.bytes, p, std::min(kKeepAliveMs, running().timeouts.replyMs)))
        return false;
    return p.type == fx::Name || statusOk(*c, p, QStringLiteral("REALPATH ."));
}

bool SftpEngine::changeDirectory(HINTERNET hConnection, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return false;
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return false;
    }
    // Cleaned before it is stored, because later relative paths are appended to it. Otherwise
    // repeated changes to ".." would make it grow as "/a/../..".
    const QByteArray target = cleanPath(remotePath(*c, path));
    SftpAttrs a;
    if (!stat(*c, fx::Stat, target, a, what("STAT", target)))
        return false;
    // A server that sends no permissions gets the benefit of the doubt: kind() would call the
    // folder a file and each change of folder would be refused.
    if (a.has(fx::AttrPermissions) && !a.isFolder()) {
        fail(*c, Cause::Reply, what("STAT", target) + QStringLiteral(": Not a folder"));
        return false;
    }
    // Set only once the server has confirmed the path, so a failed change leaves the old folder in
    // force.
    c->cwd = target;
    return true;
}

// The common body of the requests that send one path and get a status back. Another type can use
// it only if its fields are the path alone, because MKDIR is the one case given something more.
bool SftpEngine::simple(HINTERNET hConnection, std::uint8_t type, const QString& path, const QString& verb)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return false;
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return false;
    }
    const QByteArray target = remotePath(*c, path);
    SftpWriter w;
    w.string(target);
    if (type == fx::Mkdir)
        w.u32(0);  // no attributes: the server's default mode
    SftpPacket p;
    // The order matters: p holds an answer only after request has succeeded, so statusOk must come
    // second.
    return request(*c, type, w.bytes, p) && statusOk(*c, p, verb + QLatin1Char(' ') + shown(target));
}

bool SftpEngine::setPermissions(HINTERNET hConnection, const QString& path, int mode)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return false;
    // 07777 covers the nine access bits plus setuid, setgid and sticky. Anything above it would
    // reach the file type bits, which are not part of a mode.
    if (path.isEmpty() || !safeArg(path) || mode < 0 || mode > 07777) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break, or the mode is not one"));
        return false;
    }
    const QByteArray target = remotePath(*c, path);
    SftpWriter w;
    // The flags word announces that permissions alone follow, so size, owner and times are not
    // part of the change.
    w.string(target).u32(fx::AttrPermissions).u32(std::uint32_t(mode));
    SftpPacket p;
    return request(*c, fx::Setstat, w.bytes, p) && statusOk(*c, p, QStringLiteral("SETSTAT ") + shown(target));
}

bool SftpEngine::makeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, fx::Mkdir, path, QStringLiteral("MKDIR"));
}

bool SftpEngine::removeDirectory(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, fx::Rmdir, path, QStringLiteral("RMDIR"));
}

bool SftpEngine::deleteFile(HINTERNET hConnection, const QString& path)
{
    return simple(hConnection, fx::Remove, path, QStringLiteral("REMOVE"));
}

bool SftpEngine::rename(HINTERNET hConnection, const QString& from, const QString& to)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return false;
    if (from.isEmpty() || to.isEmpty() || !safeArg(from) || !safeArg(to)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return false;
    }
    const QByteArray a = remotePath(*c, from);
    const QByteArray b = remotePath(*c, to);
    SftpWriter w;
    // As FTP's RNFR/RNTO do on the servers seen, an existing target is
    // replaced, which plain version 3 RENAME refuses.
    std::uint8_t type = fx::Rename;
    // The extended request carries its name first and then the same two paths, so one line below
    // can write them for both forms. The extension replaces an existing target as POSIX rename
    // does.
    if (c->posixRename) {
        type = fx::Extended;
        w.string(QByteArray("posix-rename@openssh.com"));
    }
    w.string(a).string(b);
    SftpPacket p;
    // The failure text says RENAME for both forms, so callers and users see one name for the
    // operation.
    return request(*c, type, w.bytes, p) && statusOk(*c, p, what("RENAME", a) + QStringLiteral(" -> ") + shown(b));
}

// Fixed answers for SFTP, given without a request. An unknown handle gets the defaults.
Capabilities SftpEngine::capabilities(HINTERNET hConnection)
{
    if (!lookup<Connection>(hConnection))
        return {};
    Capabilities can;
    // Every read and write names its offset.
    can.restarts = true;
    can.resumesUploads = true;
    can.setsTimes = true;  // SETSTAT
    can.setsTimeAtClose = true;
    can.hasPermissions = true;
    can.listsExactTimes = true;
    can.hostKeys = true;
    return can;
}

std::optional<std::uint64_t> SftpEngine::remoteSize(HINTERNET hConnection, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return std::nullopt;
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return std::nullopt;
    }
    const QByteArray target = remotePath(*c, path);
    SftpAttrs a;
    if (!stat(*c, fx::Stat, target, a, what("STAT", target)))
        return std::nullopt;
    // Having no value is kept apart from a size of 0, which is a valid answer for an empty file.
    // Folders are refused because their size says nothing about content. STAT follows links, so a
    // link gives the size of its target.
    if (!a.has(fx::AttrSize) || a.isFolder()) {
        fail(*c, Cause::Reply, what("STAT", target) + QStringLiteral(": no file size"));
        return std::nullopt;
    }
    return a.size;
}

QDateTime SftpEngine::remoteTime(HINTERNET hConnection, const QString& path)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return {};
    if (path.isEmpty() || !safeArg(path)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return {};
    }
    const QByteArray target = remotePath(*c, path);
    SftpAttrs a;
    if (!stat(*c, fx::Stat, target, a, what("STAT", target)))
        return {};
    // A missing time must not pass as 0, which would read as 1 January 1970. The caller gets an
    // invalid QDateTime and a recorded failure instead.
    if (!a.has(fx::AttrAcModTime)) {
        fail(*c, Cause::Reply, what("STAT", target) + QStringLiteral(": no modification time"));
        return {};
    }
    return QDateTime::fromSecsSinceEpoch(qint64(a.mtime), Qt::UTC);
}

TimeSet SftpEngine::setRemoteTime(HINTERNET hConnection, const QString& path, const QDateTime& when)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return TimeSet::Refused;
    if (path.isEmpty() || !safeArg(path) || !when.isValid()) {
        fail(*c, Cause::Invalid, QStringLiteral("The path is empty or holds a line break"));
        return TimeSet::Refused;
    }
    const QByteArray target = remotePath(*c, path);
    // The field on the wire is an unsigned 32-bit number. A date before 1970 becomes 0 and one
    // after February 2106 becomes the largest value. Without the clamp, -1 would be cast to
    // 4294967295 and land in 2106.
    const qint64 secs = std::clamp<qint64>(when.toSecsSinceEpoch(), 0, 0xffffffffLL);
    SftpWriter w;
    // Version 3 sets both times together: the access time goes with it.
    w.string(target).u32(fx::AttrAcModTime).u32(std::uint32_t(secs)).u32(std::uint32_t(secs));
    SftpPacket p;
    return request(*c, fx::Setstat, w.bytes, p) && statusOk(*c, p, what("SETSTAT", target)) ? TimeSet::Set
                                                                                          : TimeSet::Refused;
}

// What each listed link leads to, from a stat of it (which follows the
// link), for a bounded number of them; the rest stay Unknown. The probes
// all go out before the first answer is awaited.
void SftpEngine::decideLinks(Connection& c, const QByteArray& folder, FtpEngine::FindList& list,
                             std::vector<std::size_t>& links)
{
    // Each probe costs the server a request, so the setting caps them. A negative setting acts as
    // zero and leaves the links undecided.
    const int probes = std::max(0, running().limits.linkProbes);
    const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
    std::vector<std::pair<std::size_t, std::uint32_t>> asked;
    for (std::size_t i = 0; i < links.size() && int(i) < probes; ++i) {
        FtpEngine::FindList::Record& rec = list.at(links[i]);
        SftpWriter w;
        w.string(base + list.nameOf(rec));
        // The id is stored beside the record's index, since it is what matches an answer to its
        // link later. An id of zero counts as not sent, and nothing is awaited for it.
        if (const std::uint32_t id = send(c, fx::Stat, w.bytes))
            asked.emplace_back(links[i], id);
    }
    bool failed = false;
    for (const auto& [index, id] : asked) {
        FtpEngine::FindList::Record& rec = list.at(index);
        // The undecided state is written first, so each early continue below leaves a consistent
        // record. The size is cleared because a link's own size is not that of the file it leads
        // to.
        rec.link = RemoteLink::Unknown;
        rec.kind = EntryKind::Link;
        rec.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        rec.size = 0;
        SftpPacket p;
        // After one failed wait the rest are not waited for: ten probes to a silent server would
        // otherwise cost ten full timeouts. Each outstanding id is still passed to abandon(),
        // since its answer is no longer wanted.
        if (failed || !awaitReply(c, id, p, running().timeouts.replyMs)) {
            failed = true;
            abandon(c, id);
            continue;
        }
        SftpReader r(p.body);
        SftpAttrs a;
        if (p.type != fx::Attrs || !readAttrs(r, a))
            continue;  // dangling, or a loop of links
        const EntryKind target = a.kind();
        // A stat follows links: one that still says "link" is a loop the
        // server did not resolve, and stays undecided.
        if (target == EntryKind::Link)
            continue;
        // What a change of permissions acts on: the target's.
        if (a.has(fx::AttrPermissions))
            rec.mode = std::uint16_t(a.permissions & 07777);
        rec.kind = target;
        if (target == EntryKind::Folder) {
            rec.link = RemoteLink::Folder;
            // Added to the reparse flag, not put in its place, so the entry shows both that it is
            // a folder and that it is reached by a link.
            rec.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        } else if (isSpecialKind(target)) {
            rec.link = RemoteLink::Special;
        } else {
            rec.link = RemoteLink::File;
            rec.size = a.size;
        }
    }
    for (std::size_t i = asked.size(); i < links.size(); ++i) {
        FtpEngine::FindList::Record& rec = list.at(links[i]);
        rec.link = RemoteLink::Unknown;
        rec.kind = EntryKind::Link;
        rec.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        rec.size = 0;
    }
}

// Reads the whole folder before it returns, then hands out the first entry. The others wait in the
// SftpFind, from which findNext serves them. A result of 0 covers errors as well as an empty
// listing, which is told apart by the cause NoMoreFiles.
HINTERNET SftpEngine::findFirst(HINTERNET hConnection, const QString& searchPath, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hConnection});
    Connection* c = usable(op, hConnection);
    if (!c)
        return 0;
    c->skips = {};
    if (!safeArg(searchPath)) {
        fail(*c, Cause::Invalid, QStringLiteral("The path holds a line break"));
        return 0;
    }
    const auto [folderText, mask] = splitSearchPath(searchPath);
    // A search path that is only a mask lists the current folder. Anything else is cleaned here,
    // because the folder becomes the current one at the end.
    const QByteArray folder = folderText.isEmpty() ? c->cwd : cleanPath(remotePath(*c, folderText));
    const Limits limits = running().limits;
    const int replyMs = running().timeouts.replyMs;
    // Limits the listing as a whole, while replyMs limits each answer. Without the lower bound, a
    // negative setting could make a timer that never expires.
    const QDeadlineTimer whole(std::max(0, limits.listMs));

    SftpWriter open;
    open.string(folder);
    SftpPacket p;
    QByteArray handle;
    // Once this has succeeded the server holds an open handle, so each way out from here on has to
    // go through closeRemote.
    if (!request(*c, fx::Opendir, open.bytes, p) || !handleOf(*c, p, handle, what("OPENDIR", folder)))
        return 0;

    auto find = std::make_unique<SftpFind>();
    find->connection = hConnection;
    FtpEngine::FindList& list = find->list;
    std::vector<std::size_t> links;
    std::int64_t received = 0;
    bool cutOff = false;
    // Replies that bring no new entry (empty NAME replies, or names all
    // left out) end a listing of their own accord, long before its whole
    // time: so many in a row, or none new for the reply limit.
    int barren = 0;
    QDeadlineTimer progressBy(std::max(1, replyMs));
    SftpWriter next;
    next.string(handle);
    for (;;) {
        // An answer may take the reply limit or what remains of the whole time, whichever is less:
        // with 30000 ms allowed and 5000 ms remaining, the wait is 5000 ms. It never drops below
        // 1.
        const int left = int(std::min<qint64>(replyMs, std::max<qint64>(1, whole.remainingTime())));
        if (whole.hasExpired() || !request(*c, fx::Readdir, next.bytes, p, left)) {
            // Tells a listing that ran out of its whole time from other failures. The timeout
            // recorded by the request is wiped, as it came from the shortened wait. A lost
            // connection or a stop by the user keeps its own cause.
            if (!c->lost && whole.hasExpired() && c->failure.cause != Cause::Stopped) {
                // The whole listing took too long: cut off, the connection kept.
                c->failure = {};
                cutOff = true;
                break;
            }
            closeRemote(*c, handle);
            return 0;
        }
        if (p.type == fx::Status) {
            SftpReader r(p.body);
            std::uint32_t code = 0;
            // End of file is how the server says that the listing is complete, so it is the normal
            // way out of the loop.
            if (r.u32(code) && code == fx::Eof)
                break;
            statusOk(*c, p, what("READDIR", folder));
            // statusOk records nothing for an OK status, and returning 0 without a cause would
            // leave the caller with no explanation.
            if (c->failure.cause == Cause::None)
                fail(*c, Cause::Protocol, what("READDIR", folder) + QStringLiteral(": an OK status is no listing"));
            closeRemote(*c, handle);
            return 0;
        }
        // Counts whole answers, including entries that are skipped or do not match the mask, so
        // the byte limit holds for traffic and not just for what is kept.
        received += p.body.size();
        SftpReader r(p.body);
        std::uint32_t count = 0;
        if (p.type != fx::Name || !r.u32(count)) {
            fail(*c, Cause::Protocol, what("READDIR", folder) + QStringLiteral(": the answer is not a listing"));
            closeRemote(*c, handle);
            return 0;
        }
        bool fresh = false;  // a plain name came, taken or not by the mask
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each entry holds at least its two lengths and its flags.
            const qsizetype leftBefore = r.left();
            QByteArray name;
            SftpAttrs a;
            std::uint32_t nameLength = 0;
            {
                // Looks at the length on a copy, so that r still stands before the name and can
                // either read it or skip it whole.
                SftpReader peek = r;
                if (!peek.u32(nameLength))
                    nameLength = 0;
            }
            const bool keepName = nameLength <= std::uint32_t(kSftpMaxName);
            // The fields are name, long name and attributes. The long name is skipped, as the
            // attributes carry what is needed. An oversized name is still stepped over in full, or
            // the next entry would be read from the wrong place.
            if (!(keepName ? r.string(name) : r.skipString()) || !r.skipString() || !readAttrs(r, a)) {
                // Nothing after an entry that cannot be decoded can be found
                // in this reply: it is left out with the rest of the reply,
                // and the listing goes on with the next.
                c->skips.undecodable +=
                    int(std::min<std::uint64_t>(count - i, 1 + std::uint64_t(std::max<qsizetype>(0, leftBefore)) / 12));
                break;
            }
            // A name too long to keep is left out, not taken as a fault.
            if (!keepName) {
                ++c->skips.tooLong;
                continue;
            }
            WIN32_FIND_DATA entry;
            entry.cFileName = fromWire(name);
            switch (listparse::nameProblem(entry.cFileName)) {
            case listparse::NameProblem::None:
                break;
            case listparse::NameProblem::NoName:
                // A folder's own "." and its parent's ".." are no entries of it.
                if (!a.isFolder() || entry.cFileName.isEmpty())
                    ++c->skips.noName;
                continue;
            case listparse::NameProblem::Separator:
                ++c->skips.separator;
                continue;
            case listparse::NameProblem::LineBreakOrNul:
                ++c->skips.lineBreakOrNul;
                continue;
            }
            // Set before the mask is applied, so a large folder in which few names match still
            // counts as making progress.
            fresh = true;
            if (!listparse::maskMatches(mask, entry.cFileName))
                continue;
            entry.kind = a.kind();
            if (entry.kind == EntryKind::Link) {
                entry.link = RemoteLink::Unknown;
                entry.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
            } else if (entry.kind == EntryKind::Folder) {
                entry.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
            } else if (entry.kind == EntryKind::File) {
                // The 64-bit size is split into two halves: 5368709120 bytes (5 GiB) gives high 1
                // and low 1073741824.
                entry.nFileSizeHigh = std::uint32_t(a.size >> 32);
                entry.nFileSizeLow = std::uint32_t(a.size);
            }
            if (a.has(fx::AttrAcModTime)) {
                entry.ftLastWriteTime = systemTime(a.mtime);
                entry.timePrecision = TimePrecision::Second;
                entry.timeUtc = true;
            }
            if (a.has(fx::AttrPermissions))
                entry.mode = int(a.permissions & 07777);
            // The index the new entry will get. It is noted for decideLinks only if the list
            // really grew, since add() may leave the count unchanged and the index would then
            // point at no record.
            const std::size_t before = list.count;
            list.add(entry);
            if (entry.link != RemoteLink::None && list.count > before)
                links.push_back(before);
        }
        if (fresh) {
            barren = 0;
            // Each answer with a new name restarts the clock, so a slow listing that keeps moving
            // is limited by the whole time alone.
            progressBy = QDeadlineTimer(std::max(1, replyMs));
        } else if (++barren >= kBarrenReplies || progressBy.hasExpired()) {
            fail(*c, Cause::Protocol,
                 what("READDIR", folder)
                     + QStringLiteral(": the listing makes no progress (%1 answers in a row brought no new entry)")
                           .arg(barren));
            closeRemote(*c, handle);
            return 0;
        }
        // Checked after a complete answer, so the list can pass the limit by up to one answer's
        // entries before the loop stops. Exactly listEntries entries are still allowed, as the
        // test is for more.
        if (list.count > std::size_t(std::max<std::int64_t>(0, limits.listEntries)) || received > limits.listBytes) {
            cutOff = true;
            break;
        }
    }
    // Comes before the cutOff test, so that the handle is released whether the listing ended
    // normally or was cut off.
    closeRemote(*c, handle);
    if (cutOff) {
        // What was read so far is thrown away: a partial listing handed out as complete could make
        // present files look missing.
        fail(*c, Cause::Protocol, QStringLiteral("The listing is longer than the limits allow"));
        return 0;
    }
    // Cleared so that a Stopped found after decideLinks can only come from the probes, not from
    // something recorded earlier.
    c->failure = {};
    decideLinks(*c, folder, list, links);
    // Other probe failures do not spoil the listing: the links concerned stay Unknown and the
    // entries are still returned.
    if (c->lost || c->failure.cause == Cause::Stopped)
        return 0;
    // As with FTP, where the listing enters the folder.
    c->cwd = folder;
    // Comes after the folder has been entered, so a listing with no matching entry still changes
    // the current folder.
    if (list.count == 0) {
        fail(*c, Cause::NoMoreFiles, QString());
        return 0;
    }
    // fill() hands out one entry and is called again by findNext for the next, so the first must
    // be taken before the find is given its handle.
    list.fill(fd);
    return add(std::move(find));
}

// Served from the stored list without a request, so the connection is not checked here. False
// stands for the end of the list as well as for an unknown handle.
bool SftpEngine::findNext(HINTERNET hFind, WIN32_FIND_DATA& fd)
{
    Op op(*this, {hFind});
    SftpFind* find = op.ok() ? lookup<SftpFind>(hFind) : nullptr;
    return find && find->list.fill(fd);
}

}  // namespace inet
