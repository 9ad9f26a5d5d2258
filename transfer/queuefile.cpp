/*
 * Keeps a queue of transfers in a text file between sessions and decides which of its entries may
 * be resumed. encode() and decode() are two sides of one tab-separated format, and decode() gives
 * the complete queue or nothing. After read(), check() drops entries whose paths do not hold up
 * against the disk and fills in missing folders; question() words its text from those folders, so
 * it comes after check(). QueueKeeper decides when to write: changes mark it dirty, writes are
 * spaced by kEveryMs, and an empty snapshot removes the file.
 */
#include "transfer/queuefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <QtDebug>
#include <algorithm>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "app/deletequestion.h"
#include "connection/wiretext.h"
#include "local/localfs.h"
#include "platform/clock.h"

namespace {

constexpr char kMagic[] = "Zephtra queue 1";
// Far above a folder of 100,000 files; a bigger file is not ours.
constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 500000;

// Fields are percent-encoded: a tab, a line end or any other byte in a name
// cannot change the file's lines or fields.
QByteArray field(const QString& s) { return QUrl::toPercentEncoding(s); }
// Undoes the percent signs before reading UTF-8, the reverse of field(): "é" is kept as "%C3%A9",
// and a "%" in a name as "%25".
QString unfield(const QByteArray& b) { return QString::fromUtf8(QByteArray::fromPercentEncoding(b)); }

// Both limits are included. `out` is left as it was when the text is not a number or lies outside
// them.
bool number(const QByteArray& b, qint64& out, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = b.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

}  // namespace

namespace queuefile {

QString pathIn(const QString& folder) { return QDir(folder).filePath(QStringLiteral("queue.txt")); }

QByteArray encode(const SavedQueue& q)
{
    QByteArray out = kMagic;
    out += '\n';
    out += "server\t" + field(q.host) + '\t' + QByteArray::number(q.port) + '\t' + field(q.user) + '\t' +
           QByteArray::number(q.service) + '\n';
    // Optional: files written before it read without it.
    if (!q.localFolder.isEmpty() && !q.remoteFolder.isEmpty())
        out += "folders\t" + field(q.remoteFolder) + '\t' + field(q.localFolder) + '\n';
    // decode() reads these fields by position, so a new one belongs at the end and needs its field
    // count accepted there. The id, `fresh`, `approved` and `preview` are not written; a file read
    // back has their defaults.
    for (const QueuedFile& f : q.files) {
        out += "file\t";
        out += f.upload ? "up\t" : "down\t";
        out += f.folder ? "folder\t" : "file\t";
        out += QByteArray::number(f.type) + '\t' + QByteArray::number(qint64(f.size)) + '\t' + field(f.name) + '\t' +
               field(f.local) + '\t' + field(f.remote);
        // The walked folder it came from (its files go on being committed
        // together and failing alone) and the listing's time its copy gets.
        out += '\t' + QByteArray::number(qulonglong(f.group)) + '\t' +
               (f.time.isValid() ? f.time.toUTC().toString(Qt::ISODateWithMs).toLatin1() : QByteArray()) + '\n';
    }
    // The last line says how many files came before it: a file cut short
    // anywhere is seen as damaged.
    out += "end\t" + QByteArray::number(qulonglong(q.files.size())) + '\n';
    return out;
}

std::optional<SavedQueue> decode(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    // Magic, server, end, and the empty piece after the last line end.
    if (lines.size() < 4 || lines[0] != kMagic || !lines.back().isEmpty())
        return std::nullopt;
    SavedQueue q;
    const QList<QByteArray> server = lines[1].split('\t');
    qint64 port = 0, service = 0;
    if (server.size() != 5 || server[0] != "server" || !number(server[2], port, 1, 65535) ||
        !number(server[4], service, 0, 0xffffffffLL))
        return std::nullopt;
    q.host = unfield(server[1]);
    q.port = int(port);
    q.user = unfield(server[3]);
    q.service = std::uint32_t(service);
    if (q.host.isEmpty())
        return std::nullopt;
    const qsizetype last = lines.size() - 2;
    qsizetype first = 2;
    if (lines[2].startsWith("folders\t")) {
        const QList<QByteArray> folders = lines[2].split('\t');
        if (folders.size() != 3)
            return std::nullopt;
        q.remoteFolder = unfield(folders[1]);
        q.localFolder = unfield(folders[2]);
        if (!q.remoteFolder.startsWith('/') || !QDir::isAbsolutePath(q.localFolder))
            return std::nullopt;
        first = 3;
    }
    for (qsizetype i = first; i < last; ++i) {
        const QList<QByteArray> p = lines[i].split('\t');
        // The field count is tested before any field is read, so the indexes up to 7 exist. A size
        // of -1 is accepted, a lower one is not.
        qint64 type = 0, size = 0;
        // Eight fields in a file written before the folder and time were kept.
        if ((p.size() != 8 && p.size() != 10) || p[0] != "file" || (p[1] != "up" && p[1] != "down") ||
            (p[2] != "file" && p[2] != "folder") || !number(p[3], type, 0, 0xffffffffLL) ||
            !number(p[4], size, -1, std::numeric_limits<qint64>::max()) || q.files.size() >= kMaxFiles)
            return std::nullopt;
        QueuedFile f;
        f.upload = p[1] == "up";
        f.folder = p[2] == "folder";
        f.type = std::uint32_t(type);
        f.size = size;
        f.name = unfield(p[5]);
        f.local = unfield(p[6]);
        f.remote = unfield(p[7]);
        if (p.size() == 10) {
            qint64 group = 0;
            if (!number(p[8], group, 0, std::numeric_limits<qint64>::max()))
                return std::nullopt;
            f.group = std::uint64_t(group);
            // An empty time is what encode() writes for an invalid one and is fine; a time that is
            // there but cannot be read refuses the whole text.
            if (!p[9].isEmpty()) {
                f.time = QDateTime::fromString(QString::fromLatin1(p[9]), Qt::ISODateWithMs);
                if (!f.time.isValid())
                    return std::nullopt;
            }
        }
        // Only absolute paths: a relative one would land wherever the
        // program happens to run.
        if (f.local.isEmpty() || f.remote.isEmpty() || !QDir::isAbsolutePath(f.local) || !f.remote.startsWith('/'))
            return std::nullopt;
        q.files.push_back(std::move(f));
    }
    const QList<QByteArray> end = lines[last].split('\t');
    qint64 count = 0;
    // Three file lines need "end" with 3. Comparing the count also catches a line lost from the
    // middle, which the final line end alone would not show.
    if (end.size() != 2 || end[0] != "end" || !number(end[1], count, 0, qint64(kMaxFiles)) ||
        std::size_t(count) != q.files.size())
        return std::nullopt;
    return q;
}

bool write(const QString& path, const SavedQueue& q, QString* note)
{
    // QSaveFile follows a link at its path and would replace the file it points to. lstat() looks
    // at the link itself and unlink() removes only the link; if that fails, nothing is written.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            return false;
        if (note)
            *note = QStringLiteral("A symbolic link at %1 was removed; the queue is kept in a file of its own there.")
                        .arg(path);
    }
    return write(path, q);
}

bool write(const QString& path, const SavedQueue& q)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that commit() renames into place, so a return before that
    // leaves the previous queue as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Set while the file is still empty, so host, user and paths are not readable by other users
    // even during the write.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = encode(q);
    if (f.write(text) != text.size())
        return false;
    return f.commit();
}

std::optional<SavedQueue> read(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return std::nullopt;
    if (f.size() > kMaxBytes) {
        qWarning().noquote() << "The queue of the last session was not read: its file is too big.";
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The read has its own limit, as the file may have grown since size() was asked.
    std::optional<SavedQueue> q = decode(f.read(kMaxBytes + 1));
    if (!q)
        qWarning().noquote() << "The queue of the last session was not read: its file is damaged.";
    return q;
}

// "/a/b.txt" gives "/a"; "/b.txt" and a path without a slash both give "/". The result is never
// empty, which check() relies on.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Compares whole names, not characters: "/data/ab" and "/data/ac" give "/data", not "/data/a".
QString commonFolder(const QString& a, const QString& b)
{
    const QStringList x = a.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList y = b.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString common;
    for (qsizetype i = 0; i < x.size() && i < y.size() && x[i] == y[i]; ++i)
        common += QLatin1Char('/') + x[i];
    return common.isEmpty() ? QStringLiteral("/") : common;
}

}  // namespace queuefile

namespace {

// The names that lead from `folder` to `path`, each a plain name; nothing
// when `path` is not inside `folder` or a name on the way is not plain.
std::optional<QStringList> namesUnder(const QString& folder, const QString& path, bool readable)
{
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The final slash in `base` keeps "/data/ab/x" from passing as inside "/data/a". The folder
    // itself is refused too, since no name would be left.
    if (!path.startsWith(base) || path.size() == base.size())
        return std::nullopt;
    const QStringList names = path.mid(base.size()).split(QLatin1Char('/'));
    for (const QString& n : names)
        if (!localfs::nameProblem(readable ? inet::readable(n) : n).isEmpty())
            return std::nullopt;
    return names;
}

// Why a kept entry may not be resumed; empty when it may.
QString refusal(const QueuedFile& f, const QString& localFolder, const QString& remoteFolder)
{
    const std::optional<QStringList> names = namesUnder(localFolder, f.local, false);
    if (!names)
        return QStringLiteral("not a plain name inside %1").arg(localFolder);
    // Only an upload writes to the remote path, so only there must it lie inside the remote
    // folder; a download merely reads from it.
    if (f.upload && !namesUnder(remoteFolder, f.remote, true))
        return QStringLiteral("its target is not a plain name inside %1").arg(inet::readable(remoteFolder));
    // No link on the way, nor at the end: the walk stops where nothing is
    // yet (a download makes its folders).
    QString at = localFolder == QStringLiteral("/") ? QString() : localFolder;
    // Checks each step from the top: for "/srv" and the names a, b it looks at "/srv/a", then
    // "/srv/a/b". For the root `at` starts empty, which gives "/a" and not "//a".
    for (qsizetype i = 0; i < names->size(); ++i) {
        at += QLatin1Char('/') + (*names)[i];
        const bool last = i + 1 == names->size();
        struct stat st {};
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0) {
            if (f.upload)
                return QStringLiteral("%1 is not there").arg(at);
            break;
        }
        // Tested before the kinds below: lstat() reports a link as neither folder nor regular
        // file, so a later test would give the wrong reason.
        if (S_ISLNK(st.st_mode))
            return last ? QStringLiteral("a symbolic link") : QStringLiteral("%1 on the way is a symbolic link").arg(at);
        if (!last && !S_ISDIR(st.st_mode))
            return QStringLiteral("%1 on the way is not a folder").arg(at);
        if (last && f.upload && !(f.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            return f.folder ? QStringLiteral("not a folder") : QStringLiteral("not a regular file");
    }
    return {};
}

}  // namespace

namespace queuefile {

QStringList check(SavedQueue& q)
{
    // The folders line is optional. Without it both folders are worked out from the entries:
    // /data/a/1 and /data/b/2 give /data. An empty folder in the loop means no entry has been
    // counted yet.
    if (q.localFolder.isEmpty() || q.remoteFolder.isEmpty()) {
        q.localFolder.clear();
        q.remoteFolder.clear();
        for (const QueuedFile& f : q.files) {
            q.localFolder = q.localFolder.isEmpty() ? folderOf(f.local) : commonFolder(q.localFolder, folderOf(f.local));
            q.remoteFolder =
                q.remoteFolder.isEmpty() ? folderOf(f.remote) : commonFolder(q.remoteFolder, folderOf(f.remote));
        }
    }
    QStringList lines;
    std::vector<QueuedFile> kept;
    kept.reserve(q.files.size());
    for (QueuedFile& f : q.files) {
        const QString why = refusal(f, q.localFolder, q.remoteFolder);
        if (why.isEmpty()) {
            kept.push_back(std::move(f));
            continue;
        }
        // Both texts go into one arg() call, so a "%2" inside a file name is not taken for a
        // placeholder.
        lines << QStringLiteral(" > Not resumed from the last session: %1 (%2).")
                     .arg(f.upload ? f.local : f.local + QStringLiteral(" from ") + inet::readable(f.remote), why);
    }
    q.files = std::move(kept);
    return lines;
}

QString question(const SavedQueue& q)
{
    const qsizetype n = qsizetype(q.files.size());
    // all_of() is true for an empty list, hence the test of n. A mix of uploads and downloads is
    // worded as a download, from the server to the local folder.
    const bool uploads =
        n > 0 && std::all_of(q.files.begin(), q.files.end(), [](const QueuedFile& f) { return f.upload; });
    const QString remote = inet::readable(q.remoteFolder);
    // Names are shown from here on: /data/in/x.txt under /data becomes in/x.txt. A path outside
    // the folder is shown whole.
    const QString base = q.localFolder.endsWith(QLatin1Char('/')) ? q.localFolder : q.localFolder + QLatin1Char('/');
    QStringList names;
    for (const QueuedFile& f : q.files)
        names << (f.local.startsWith(base) ? f.local.mid(base.size()) : f.local);
    return QStringLiteral("%1 %2 from the last session %3 waiting (on %4, from %5 to %6):")
               .arg(n)
               .arg(n == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                    n == 1 ? QStringLiteral("is") : QStringLiteral("are"), q.host,
                    uploads ? q.localFolder : remote, uploads ? remote : q.localFolder) +
           deletion::nameLines(names) + QStringLiteral("\r\n\r\nResume them?");
}

}  // namespace queuefile

// `log` may be empty and is tested before use; `snapshot` is called without a test and has to be
// callable.
QueueKeeper::QueueKeeper(QString path, std::function<SavedQueue()> snapshot, std::function<void(const QString&)> log)
    : m_path(std::move(path)), m_snapshot(std::move(snapshot)), m_log(std::move(log))
{
}

// The first change is written at once. One that follows within kEveryMs stays marked until a later
// tick(), changed() or flush(), so tick() has to be called from time to time.
void QueueKeeper::changed()
{
    m_dirty = true;
    tick();
}

void QueueKeeper::tick()
{
    if (!m_dirty)
        return;
    // m_written tells "nothing written yet" from a last write at tick 0. A tick one millisecond
    // short of kEveryMs still waits; one exactly at it writes.
    if (m_written && Clock::instance().tickCount() - m_lastWrite < kEveryMs)
        return;
    writeNow();
}

void QueueKeeper::flush()
{
    if (m_dirty)
        writeNow();
}

// The mark is cleared as well, or the next tick() could write the file again.
void QueueKeeper::forget()
{
    m_dirty = false;
    QFile::remove(m_path);
}

void QueueKeeper::writeNow()
{
    // Cleared before the snapshot is taken, so a change reported meanwhile marks it again instead
    // of being lost.
    m_dirty = false;
    m_written = true;
    m_lastWrite = Clock::instance().tickCount();
    const SavedQueue q = m_snapshot();
    // With no file left, read() finds nothing at the next start and gives no warning.
    if (q.files.empty()) {
        QFile::remove(m_path);
        return;
    }
    ++m_writes;
    QString note;
    const bool written = queuefile::write(m_path, q, &note);
    if (!note.isEmpty()) {
        qWarning().noquote() << note;
        if (m_log)
            m_log(note);
    }
    if (!written)
        qWarning().noquote() << "The queue could not be kept in" << m_path;
}
