/*
 * Moves edited files between a server and their local copies and remembers what was last moved.
 * open() downloads a file, records its digest and server stamp, and hands the copy to the watcher;
 * the watcher's signal leads through saved() to upload(). That compares the server's stamp with
 * the recorded one, asks on a difference, lets send() move the bytes, and then renews digest,
 * stamp and watcher baseline together. The entries in m_files are the shared state, found by local
 * path; keep() writes them out as JSON and load() rebuilds them. The cache root has to be set
 * before open().
 */
#include "edit/editing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "connection/hashing.h"
#include "connection/wiretext.h"
#include "edit/editwatcher.h"
#include "transfer/blockloop.h"
#include "transfer/digest.h"

namespace edit {

namespace {

// load() ignores a list with another number; a missing number reads as 0 and is ignored too.
constexpr int kListVersion = 1;

// Sees the blocks as the transfer loop moves them, so the digest describes the bytes that really
// passed and not a second reading of a file that may have been saved again meanwhile.
class Hasher : public transfer::BlockObserver {
public:
    void passed(const char* data, std::size_t bytes) override { hash.addData(QByteArrayView(data, qsizetype(bytes))); }
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// Keeps the closing slash: "/a/b.txt" gives "/a/" here and "b.txt" from nameOf(), so the two
// joined are the path again.
QString folderOf(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/')) + 1); }
QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// "report" + ".txt" for "report.txt"; a leading dot starts no extension.
std::pair<QString, QString> splitName(const QString& name)
{
    // The last dot decides: "a.tar.gz" gives "a.tar" and ".gz". No dot (-1) and a leading dot (0)
    // both leave the name whole, as with ".profile".
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Either answer, size or time, is taken as proof that the file exists. With neither, `exists`
// stays false, which is also what a lost connection looks like; upload() tells the two apart by
// the last failure.
RemoteStamp stampOf(HINTERNET h, const QString& path)
{
    RemoteStamp s;
    if (const std::optional<std::uint64_t> size = inet::remoteSize(h, path)) {
        s.size = std::int64_t(*size);
        s.exists = true;
    }
    s.time = inet::remoteTime(h, path);
    s.exists = s.exists || s.time.isValid();
    return s;
}

// Downloads `path` into `localPath`, replacing it only once it arrived
// whole; `digest` gets the SHA-256 of what arrived.
bool download(HINTERNET h, const QString& path, const QString& localPath, std::int64_t listedSize,
              QByteArray* digest)
{
    // Made in the destination's own folder because rename() cannot cross file systems. Until the
    // rename, each early return below lets the destructor delete the partial file.
    QTemporaryFile part(QFileInfo(localPath).absolutePath() + QStringLiteral("/.zephtra-download-XXXXXX"));
    part.setAutoRemove(true);
    if (!part.open())
        return false;
    inet::FileStart start;
    start.listedSize = listedSize;
    const HINTERNET file = inet::openFileAt(h, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, start);
    if (!file)
        return false;
    transfer::BlockPace pace;
    Hasher hasher;
    const transfer::LoopResult r = transfer::receive(file, part, pace, &hasher);
    // Closed before the results are looked at, so the handle is released on failure too. A close
    // that fails counts as an incomplete download.
    const bool closed = InternetCloseHandle(file);
    // flush() writes out what Qt still buffers; without it the rename could put a file with its
    // end missing in place.
    if (r.connectionFailed || r.diskFailed || !closed || !part.flush())
        return false;
    // rename() replaces what stands at the name, a link included, without
    // following it.
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(localPath).constData()) != 0)
        return false;
    // The temporary name is gone after the rename, so there is nothing left for the destructor to
    // remove.
    part.setAutoRemove(false);
    *digest = hasher.hash.result();
    return true;
}

// Must stay in step with fromJson(): a field added here needs a default there, for lists written
// before it existed.
QJsonObject toJson(const EditedFile& f)
{
    QJsonObject o;
    o[QStringLiteral("host")] = f.server.host;
    o[QStringLiteral("port")] = f.server.port;
    o[QStringLiteral("user")] = f.server.user;
    o[QStringLiteral("service")] = qint64(f.server.service);
    // The path's bytes, which may not be UTF-8.
    o[QStringLiteral("remote")] = QString::fromLatin1(inet::toWire(f.remotePath).toBase64());
    o[QStringLiteral("local")] = f.localPath;
    o[QStringLiteral("digest")] = QString::fromLatin1(f.digest.toHex());
    o[QStringLiteral("size")] = qint64(f.stamp.size);
    o[QStringLiteral("exists")] = f.stamp.exists;
    // An unknown time gets no key at all. fromJson() then leaves it invalid, and changedOnServer()
    // skips the comparison of times.
    if (f.stamp.time.isValid())
        o[QStringLiteral("time")] = f.stamp.time.toMSecsSinceEpoch();
    o[QStringLiteral("mode")] = f.mode;
    o[QStringLiteral("link")] = f.remoteLink;
    o[QStringLiteral("state")] = int(f.state);
    if (f.uploadedAt.isValid())
        o[QStringLiteral("uploaded")] = f.uploadedAt.toMSecsSinceEpoch();
    o[QStringLiteral("reason")] = f.reason;
    return o;
}

// Missing values fall back to defaults; an entry is refused when it lacks a host, an absolute
// remote path, a local path or a whole digest.
std::optional<EditedFile> fromJson(const QJsonObject& o)
{
    EditedFile f;
    f.server.host = o.value(QStringLiteral("host")).toString();
    f.server.port = o.value(QStringLiteral("port")).toInt();
    f.server.user = o.value(QStringLiteral("user")).toString();
    f.server.service = std::uint32_t(o.value(QStringLiteral("service")).toInteger());
    f.remotePath = inet::fromWire(QByteArray::fromBase64(o.value(QStringLiteral("remote")).toString().toLatin1()));
    f.localPath = o.value(QStringLiteral("local")).toString();
    f.digest = QByteArray::fromHex(o.value(QStringLiteral("digest")).toString().toLatin1());
    // A missing size reads as -1, "not known"; 0 would be compared as the size of an empty file.
    f.stamp.size = o.value(QStringLiteral("size")).toInteger(-1);
    f.stamp.exists = o.value(QStringLiteral("exists")).toBool();
    if (o.contains(QStringLiteral("time")))
        f.stamp.time = QDateTime::fromMSecsSinceEpoch(o.value(QStringLiteral("time")).toInteger(), Qt::UTC);
    f.mode = o.value(QStringLiteral("mode")).toInt(-1);
    f.remoteLink = o.value(QStringLiteral("link")).toBool();
    const int state = o.value(QStringLiteral("state")).toInt();
    // The number is checked before the cast, so 9 becomes Unchanged. Failed has to stay the last
    // state, or this upper bound must move with it.
    f.state = state >= 0 && state <= int(EditedFile::State::Failed) ? EditedFile::State(state) : EditedFile::State::Unchanged;
    if (f.state == EditedFile::State::Uploading)
        f.state = EditedFile::State::Failed;  // the program ended during it
    if (o.contains(QStringLiteral("uploaded")))
        f.uploadedAt = QDateTime::fromMSecsSinceEpoch(o.value(QStringLiteral("uploaded")).toInteger(), Qt::UTC);
    f.reason = o.value(QStringLiteral("reason")).toString();
    // A SHA-256 is 32 bytes. fromHex() skips characters that are not hex digits, so a damaged
    // digest usually shows here as a wrong length.
    if (f.server.host.isEmpty() || !f.remotePath.startsWith(QLatin1Char('/')) || f.localPath.isEmpty()
        || f.digest.size() != 32)
        return std::nullopt;
    return f;
}

}  // namespace

// A part unknown on either side is left out: 100 bytes with a time against 100 bytes without one
// is unchanged, while 100 against 120 is changed whatever the times say.
bool changedOnServer(const RemoteStamp& recorded, const RemoteStamp& now)
{
    // Tested first, because a missing file has neither size nor time and would pass both
    // comparisons below as unchanged.
    if (recorded.exists && !now.exists)
        return true;
    if (recorded.size >= 0 && now.size >= 0 && recorded.size != now.size)
        return true;
    return recorded.time.isValid() && now.time.isValid() && recorded.time != now.time;
}

QString conflictName(const QString& name, const QDateTime& when)
{
    const auto [base, ext] = splitName(name);
    // arg() with several strings fills all the places in one pass, so a "%2" in the file's own
    // name is not taken for a place. "report.txt" becomes "report (conflict 2027-01-04
    // 10.15).txt".
    return QStringLiteral("%1 (conflict %2)%3").arg(base, when.toString(QStringLiteral("yyyy-MM-dd HH.mm")), ext);
}

QString theirsName(const QString& name)
{
    const auto [base, ext] = splitName(name);
    return QStringLiteral("%1 (server)%2").arg(base, ext);
}

QString EditedFile::name() const { return inet::readable(nameOf(remotePath)); }

QString EditedFile::stateText() const
{
    switch (state) {
    case State::Unchanged: return QStringLiteral("unchanged");
    case State::Changed: return QStringLiteral("changed, not uploaded");
    case State::Uploading: return QStringLiteral("uploading");
    case State::Uploaded:
        // The time is stored in UTC and shown in the user's zone. For an uploaded file the reason
        // holds a note, such as the name of the saved copy, and not a failure.
        return QStringLiteral("uploaded at %1").arg(QLocale::system().toString(uploadedAt.toLocalTime().time(), QLocale::ShortFormat))
               + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
    case State::Conflict: return QStringLiteral("conflict: ") + reason;
    case State::Failed: return QStringLiteral("failed: ") + reason;
    }
    // Reached just for a value outside the enum. Without a default case the compiler can warn when
    // a new state is not handled above.
    return {};
}

QString listFileIn(const QString& folder) { return QDir(folder).filePath(QStringLiteral("edited-files.json")); }

Editing::Editing(EditConnections& connections, QObject* parent)
    : QObject(parent), m_connections(connections), m_watcher(std::make_unique<EditWatcher>())
{
    connect(m_watcher.get(), &EditWatcher::changed, this, &Editing::saved);
}

// Defined here because the header just declares EditWatcher, and the unique_ptr needs the whole
// type to delete it.
Editing::~Editing() = default;

void Editing::say(const QString& line) const
{
    if (m_log)
        m_log(line);
}

// Replaces the entries held in memory: load() unwatches and clears them before it reads, so this
// belongs before the first open().
void Editing::setListFile(const QString& path)
{
    m_listFile = path;
    load();
}

// The pointer stays good while other entries are added or erased, since m_files is a std::list,
// but not past the removal of this entry by stop() or load().
EditedFile* Editing::entry(const QString& localPath)
{
    for (EditedFile& f : m_files)
        if (f.localPath == localPath)
            return &f;
    return nullptr;
}

// The cast is sound because entry() changes nothing itself, and the result is const again.
const EditedFile* Editing::find(const QString& localPath) const
{
    return const_cast<Editing*>(this)->entry(localPath);
}

bool Editing::hasChanges(const EditedFile& f) const
{
    // Taken from the file at each call, not from the state. A copy that cannot be read gives no
    // hash and counts as having no changes.
    const std::optional<QByteArray> now = contentHash(f.localPath);
    return now && *now != f.digest;
}

// Goes by content and not by state, so a failed upload whose copy still differs is counted. Each
// call hashes the copies anew, which takes time with large files.
int Editing::unsaved() const
{
    int n = 0;
    for (const EditedFile& f : m_files)
        n += hasChanges(f) ? 1 : 0;
    return n;
}

int Editing::unsaved(const EditServer& server) const
{
    int n = 0;
    // The server is compared first, so copies that belong to other servers are not hashed.
    for (const EditedFile& f : m_files)
        n += f.server == server && hasChanges(f) ? 1 : 0;
    return n;
}

std::optional<QString> Editing::open(const EditServer& server, const QString& remotePath, const Listed& listed,
                                     bool watch, QString* why)
{
    if (watch)
        for (const EditedFile& f : m_files)
            if (f.server == server && f.remotePath == remotePath)
                return f.localPath;
    // Copies just to look at go into a parallel tree, so they cannot replace an edited copy of the
    // same file. The text replaced must match the layout serverFolder() makes.
    QString folder = serverFolder(m_cacheRoot, server);
    if (!watch)
        folder.replace(QStringLiteral("/Zephtra/edit/"), QStringLiteral("/Zephtra/view/"));
    const std::optional<QString> place = preparePlace(folder, remotePath, why);
    if (!place)
        return std::nullopt;
    // An earlier look left this copy read-only; it is made writable again before the new download.
    // When there is no earlier copy the call fails, and that does no harm.
    if (!watch)
        QFile::setPermissions(*place, QFile::ReadOwner | QFile::WriteOwner);
    RemoteStamp stamp;
    QByteArray digest;
    inet::LastFailure failure;
    const bool ok = m_connections.run(
        server, QStringLiteral("the download of ") + inet::readable(remotePath),
        [&](HINTERNET h) {
            // The stamp is taken before the content. If the file changes in between, the recorded
            // stamp is the older one and the next upload asks; in the other order a new stamp
            // would stand for old content and the change would go unnoticed.
            stamp = stampOf(h, remotePath);
            return download(h, remotePath, *place, listed.size, &digest);
        },
        &failure);
    if (!ok) {
        if (why)
            *why = failure.text.isEmpty() ? QStringLiteral("the download failed") : failure.text;
        return std::nullopt;
    }
    if (!watch) {
        // A copy to look at: nothing of it goes back.
        QFile::setPermissions(*place, QFile::ReadOwner);
        return place;
    }
    EditedFile f;
    f.server = server;
    f.remotePath = remotePath;
    f.localPath = *place;
    f.digest = digest;
    f.stamp = stamp;
    f.mode = listed.mode;
    f.remoteLink = listed.link;
    // Added before the watching starts, because saved() ignores a path that has no entry.
    m_files.push_back(f);
    m_watcher->watch(*place, digest);
    keep();
    emit filesChanged();
    return place;
}

// The digest that comes with the signal is not used: upload() sends the file as it is by then, and
// send() hashes what it really sent.
void Editing::saved(const QString& localPath, const QByteArray&)
{
    if (EditedFile* f = entry(localPath))
        upload(*f);
}

// False also covers an upload that was put off, because the connection is busy or this file is
// uploading already; both are taken up again later.
bool Editing::uploadNow(const QString& localPath)
{
    EditedFile* f = entry(localPath);
    return f && upload(*f);
}

// Once the state is Uploading, each way out goes through finish(). An exit without it would leave
// the entry stuck: later saves would just set `again`, and stop() would refuse.
bool Editing::upload(EditedFile& f)
{
    using State = EditedFile::State;
    if (f.state == State::Uploading) {
        f.again = true;
        return false;
    }
    // A copy of the path, since the timer below may fire after the entry is gone; it looks the
    // entry up again and does nothing when there is none.
    const QString path = f.localPath;
    // The state is left as it is while waiting, and the try is repeated each second until the
    // connection is free.
    if (m_connections.busy(f.server)) {
        // Another request holds the connection: once it has ended.
        QTimer::singleShot(1000, this, [this, path] {
            if (EditedFile* e = entry(path))
                upload(*e);
        });
        return false;
    }
    // The state is set before the watcher is asked, and `again` is cleared first, so an upload
    // that the check starts is not mistaken for one still running.
    auto finish = [&](State state, const QString& reason) {
        f.state = state;
        f.reason = reason;
        keep();
        emit filesChanged();
        if (f.again) {
            f.again = false;
            m_watcher->check(path);
        }
    };
    if (!contentHash(path)) {
        finish(State::Failed, QStringLiteral("the copy cannot be read"));
        return false;
    }
    f.state = State::Uploading;
    // The copy is read after this point, so a save made earlier is part of this upload and needs
    // no second one.
    f.again = false;
    emit filesChanged();
    const QString shown = inet::readable(f.remotePath);
    say(QStringLiteral(" > Uploading the edited file %1").arg(shown));

    RemoteStamp now;
    inet::LastFailure failure;
    if (!m_connections.run(
            f.server, QStringLiteral("the check of ") + shown,
            [&](HINTERNET h) {
                now = stampOf(h, f.remotePath);
                // A file the server says is gone is an answer; a connection
                // that is gone is mended and asked again.
                return now.exists || !inet::lastFailure(h).connectionLost;
            },
            &failure)) {
        finish(State::Failed, failure.text.isEmpty() ? QStringLiteral("not connected") : failure.text);
        return false;
    }
    QString target = f.remotePath;
    QString note;
    // With Overwrite, or with no difference, `target` stays the original path.
    if (changedOnServer(f.stamp, now)) {
        // With nobody to ask, the answer is Cancel, so a changed file is not overwritten.
        const ConflictAnswer answer = m_ask ? m_ask(f) : ConflictAnswer::Cancel;
        if (answer == ConflictAnswer::Cancel) {
            say(QStringLiteral(" > %1 was changed on the server: not uploaded").arg(shown));
            // The recorded stamp is kept, so the next save meets the same difference and asks
            // again.
            finish(State::Conflict, QStringLiteral("changed on the server"));
            return false;
        }
        if (answer == ConflictAnswer::OpenTheirs) {
            // Put beside the user's copy but neither listed nor watched, so changes made to it are
            // not uploaded.
            const QString theirs = QFileInfo(path).absolutePath() + QLatin1Char('/') + theirsName(QFileInfo(path).fileName());
            QByteArray ignored;
            const bool got = m_connections.run(
                f.server, QStringLiteral("the download of ") + shown,
                [&](HINTERNET h) { return download(h, f.remotePath, theirs, now.size, &ignored); }, &failure);
            finish(State::Conflict, got ? QStringLiteral("the server's version is in %1").arg(QFileInfo(theirs).fileName())
                                        : QStringLiteral("the server's version could not be downloaded"));
            return false;
        }
        if (answer == ConflictAnswer::SaveAsCopy) {
            // In the same remote folder: "/a/report.txt" goes to "/a/report (conflict 2027-01-04
            // 10.15).txt".
            target = folderOf(f.remotePath) + conflictName(nameOf(f.remotePath), QDateTime::currentDateTime());
            note = QStringLiteral("saved as %1").arg(inet::readable(nameOf(target)));
        }
    }
    if (f.remoteLink && target == f.remotePath && !f.inPlaceSaid) {
        // A rename would replace the link with a file: its target gets the bytes.
        f.inPlaceSaid = true;
        say(QStringLiteral(" > %1 is a link on the server: it is uploaded in place").arg(shown));
    }
    QByteArray sent;
    RemoteStamp after;
    // Cleared so that the reason of an earlier upload is not reported for this one.
    m_sendProblem.clear();
    const bool ok = m_connections.run(
        f.server, QStringLiteral("the upload of ") + shown,
        [&](HINTERNET h) {
            // Just a link uploaded to its own path is written in place. A link's content saved as
            // a copy gets a new name, so it can take the temporary way.
            if (!send(h, f, target, !f.remoteLink || target != f.remotePath, &sent))
                return false;
            // Asked again right after the upload; with the old stamp, the next save would take our
            // own upload for a change by someone else.
            if (target == f.remotePath)
                after = stampOf(h, f.remotePath);
            return true;
        },
        &failure);
    if (!ok) {
        // A checksum that differs is no connection error, so send()'s own words replace the
        // connection's.
        if (!m_sendProblem.isEmpty())
            failure.text = m_sendProblem;
        say(QStringLiteral(" > The edited file %1 was not uploaded: %2").arg(shown, failure.text));
        finish(State::Failed, failure.text.isEmpty() ? QStringLiteral("the upload failed") : failure.text);
        return false;
    }
    // The digest of what was sent, not of the copy as it is now: a save made during the upload
    // still counts as a change.
    f.digest = sent;
    // After a save as a copy the original is still the changed one, so its old stamp stays and the
    // next save asks again.
    if (target == f.remotePath)
        f.stamp = after;
    // Has to come before finish(), which may ask the watcher to check; against the old baseline
    // the content just sent would look new.
    m_watcher->setBaseline(path, sent);
    f.uploadedAt = QDateTime::currentDateTimeUtc();
    say(QStringLiteral(" > Uploaded the edited file %1").arg(note.isEmpty() ? shown : shown + QStringLiteral(", ") + note));
    finish(State::Uploaded, note);
    return true;
}

bool Editing::send(HINTERNET h, EditedFile& f, const QString& target, bool temporary, QByteArray* digest)
{
    // "/a/b.txt" is written as "/a/.b.txt.zephtra-upload" first.
    const QString upTo = temporary ? folderOf(target) + QLatin1Char('.') + nameOf(target) + QStringLiteral(".zephtra-upload")
                                   : target;
    // O_NOFOLLOW makes this fail when a link stands in the copy's place, so the file it points to
    // is not sent.
    const int fd = ::open(QFile::encodeName(f.localPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile in;
    // On success `in` owns the descriptor and closes it on each later return; on failure it is
    // still ours to close.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const HINTERNET file = inet::openFileAt(h, upTo, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, {});
    if (!file)
        return false;
    transfer::BlockPace pace;
    Hasher hasher;
    std::vector<char> buffer;
    const transfer::LoopResult r = transfer::send(file, in, 0, in.size(), buffer, pace, &hasher);
    const bool closed = InternetCloseHandle(file);
    if (r.connectionFailed || r.diskFailed || !closed) {
        // Half a temporary file is cleared away. An in-place target is left alone, since that name
        // is the user's own file.
        if (temporary)
            FtpDeleteFileA(h, upTo);
        return false;
    }
    *digest = hasher.hash.result();
    // The content is already under its final name; the steps below serve the temporary file.
    if (!temporary)
        return true;
    // The original's permissions, before it is replaced: a failure leaves
    // the server's default, the content still arrives whole.
    if (f.mode >= 0)
        inet::setPermissions(h, upTo, f.mode);
    // Checked before it takes the original's place: a copy that is not what
    // was sent stays under its temporary name, the original untouched.
    if (const Verification v = m_verification ? m_verification() : Verification{}; v.on) {
        const hashing::RemoteHash theirs = inet::remoteHash(h, upTo, std::uint64_t(in.size()), v.byCommand);
        if (!theirs.note.isEmpty())
            say(theirs.note);
        // A server that gives no checksum does not fail the upload; the rename goes ahead.
        if (!theirs.hex.isEmpty()) {
            // For SHA-256 the digest of the sent bytes is at hand; another algorithm needs the
            // local copy read once more.
            const QByteArray ours = theirs.algo == hashing::Algo::Sha256
                                        ? digest->toHex()
                                        : transfer::Digest::ofFile(theirs.algo, f.localPath, in.size());
            if (ours != theirs.hex) {
                m_sendProblem = QStringLiteral("The file's %1 on the server (%2) is not what was sent (%3). The "
                                               "server's copy is left as %4.")
                                    .arg(hashing::name(theirs.algo), QString::fromLatin1(theirs.hex),
                                         QString::fromLatin1(ours), inet::readable(upTo));
                return false;
            }
            say(QStringLiteral(" > Verified: %1.").arg(hashing::name(theirs.algo)));
        }
    }
    if (FtpRenameFileA(h, upTo, target))
        return true;
    FtpDeleteFileA(h, upTo);
    // Told once per server, unlike the message about links, which EditedFile::inPlaceSaid limits
    // per file.
    if (std::find(m_inPlaceSaid.begin(), m_inPlaceSaid.end(), f.server) == m_inPlaceSaid.end()) {
        m_inPlaceSaid.push_back(f.server);
        say(QStringLiteral(" > The server does not rename over a file: edited files are uploaded in place"));
    }
    // Sends the whole copy again, straight to the target. It goes no deeper than this one call,
    // because an in-place send returns before the rename.
    return send(h, f, target, false, digest);
}

bool Editing::stop(const QString& localPath, bool deleteCopy)
{
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it->localPath != localPath)
            continue;
        // upload() holds a reference to the entry during its requests; erasing it now would leave
        // that reference dangling.
        if (it->state == EditedFile::State::Uploading)
            return false;
        // Unwatched before the copy is removed, so the removal is not reported as a change.
        m_watcher->unwatch(localPath);
        if (deleteCopy)
            QFile::remove(localPath);
        // The last step that touches the entry: `localPath` may be the entry's own string, so it
        // must not be used after this.
        m_files.erase(it);
        keep();
        emit filesChanged();
        return true;
    }
    return false;
}

// Writes the whole list each time. An entry may be stored as Uploading when another file's change
// causes the writing; fromJson() turns that into Failed.
void Editing::keep()
{
    if (m_listFile.isEmpty())
        return;
    QJsonArray files;
    for (const EditedFile& f : m_files)
        files.append(toJson(f));
    QJsonObject top;
    top[QStringLiteral("version")] = kListVersion;
    top[QStringLiteral("files")] = files;
    QDir().mkpath(QFileInfo(m_listFile).absolutePath());
    // A link put at the list's place would be written through.
    if (QFileInfo(m_listFile).isSymLink())
        QFile::remove(m_listFile);
    // QSaveFile replaces the old list at commit(), so a write that fails leaves the previous list
    // as it was.
    QSaveFile out(m_listFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(top).toJson()) < 0 || !out.commit())
        say(QStringLiteral(" > The list of edited files could not be kept in %1").arg(m_listFile));
    // Readable by the owner alone, because the list names hosts, users and paths.
    QFile::setPermissions(m_listFile, QFile::ReadOwner | QFile::WriteOwner);
}

void Editing::load()
{
    // Comes before clear(), since the paths to unwatch are in the entries.
    for (const EditedFile& f : m_files)
        m_watcher->unwatch(f.localPath);
    m_files.clear();
    QFile in(m_listFile);
    // A list that does not exist yet is the normal first start, so nothing is logged. Above 16 MiB
    // (16777216 bytes) the file is not read into memory.
    if (m_listFile.isEmpty() || !in.open(QIODevice::ReadOnly) || in.size() > 16 * 1024 * 1024)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
    // Text that is not JSON gives an empty object, whose version reads as 0, so it ends here too.
    if (doc.object().value(QStringLiteral("version")).toInt() != kListVersion)
        return;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("files")).toArray()) {
        // One damaged entry is skipped without losing the others; it disappears from the file at
        // the next keep().
        std::optional<EditedFile> f = fromJson(v.toObject());
        // A copy that is gone has nothing to offer; one that is there is
        // watched again, its changes shown.
        if (!f || !QFileInfo::exists(f->localPath))
            continue;
        // Replaces whatever state was stored, for instance Uploaded when the copy was edited while
        // the program was not running.
        if (hasChanges(*f))
            f->state = EditedFile::State::Changed;
        m_files.push_back(*f);
        // The watcher gets the digest last moved, not one of the present content, so changes still
        // waiting remain a difference.
        m_watcher->watch(f->localPath, f->digest);
    }
    emit filesChanged();
}

}  // namespace edit
