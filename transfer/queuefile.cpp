/*
 * Turns a list of transfers into tab-separated text and back, and keeps that text on the disk in
 * step with a changing queue. encode and decode mirror each other, so a change to the fields of
 * one needs the same change in the other; write and read add the file handling. QueueKeeper holds
 * no queue of its own: it marks a change as pending and asks its snapshot callback for the queue
 * when a write is due.
 */
#include "transfer/queuefile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <QtDebug>
#include <limits>

#include "platform/clock.h"

namespace {

constexpr char kMagic[] = "Zephtra queue 1";
// Far above a folder of 100,000 files; a bigger file is not ours.
constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 500000;

// Fields are percent-encoded: a tab, a line end or any other byte in a name
// cannot change the file's lines or fields.
QByteArray field(const QString& s) { return QUrl::toPercentEncoding(s); }
QString unfield(const QByteArray& b) { return QString::fromUtf8(QByteArray::fromPercentEncoding(b)); }

// `out` is set only on success, and both bounds are valid values: with 1 to 65535, "65535" passes
// while "70000" fails.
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
    for (const QueuedFile& f : q.files) {
        out += "file\t";
        out += f.upload ? "up\t" : "down\t";
        out += f.folder ? "folder\t" : "file\t";
        // The order here fixes the indexes decode uses: with the three fields above, name, local
        // and remote end up as p[5], p[6] and p[7].
        out += QByteArray::number(f.type) + '\t' + QByteArray::number(qint64(f.size)) + '\t' + field(f.name) + '\t' +
               field(f.local) + '\t' + field(f.remote) + '\n';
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
    for (qsizetype i = 2; i < last; ++i) {
        const QList<QByteArray> p = lines[i].split('\t');
        qint64 type = 0, size = 0;
        // The field count is tested first because the tests after it, and the code below, index up
        // to p[7]. A size of -1 is accepted.
        if (p.size() != 8 || p[0] != "file" || (p[1] != "up" && p[1] != "down") ||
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
        // Only absolute paths: a relative one would land wherever the
        // program happens to run.
        if (f.local.isEmpty() || f.remote.isEmpty() || !QDir::isAbsolutePath(f.local) || !f.remote.startsWith('/'))
            return std::nullopt;
        q.files.push_back(std::move(f));
    }
    // Losing a whole line leaves the others well formed, so only the count shows it: "end" with 3
    // after two entries is refused.
    const QList<QByteArray> end = lines[last].split('\t');
    qint64 count = 0;
    if (end.size() != 2 || end[0] != "end" || !number(end[1], count, 0, qint64(kMaxFiles)) ||
        std::size_t(count) != q.files.size())
        return std::nullopt;
    return q;
}

bool write(const QString& path, const SavedQueue& q)
{
    // The result is not needed: a folder that could not be made shows up as a failed open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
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
    // The read has its own bound, as the file may have grown since its size was checked.
    std::optional<SavedQueue> q = decode(f.read(kMaxBytes + 1));
    if (!q)
        qWarning().noquote() << "The queue of the last session was not read: its file is damaged.";
    return q;
}

}  // namespace queuefile

QueueKeeper::QueueKeeper(QString path, std::function<SavedQueue()> snapshot)
    : m_path(std::move(path)), m_snapshot(std::move(snapshot))
{
}

// The first change is written at once, and a burst after it merges into one write. After a write
// at 5000 ms, changes at 5200 and 5900 stay pending until a tick at 6000 or later.
void QueueKeeper::changed()
{
    m_dirty = true;
    tick();
}

void QueueKeeper::tick()
{
    if (!m_dirty)
        return;
    if (m_written && Clock::instance().tickCount() - m_lastWrite < kEveryMs)
        return;
    writeNow();
}

void QueueKeeper::flush()
{
    if (m_dirty)
        writeNow();
}

void QueueKeeper::forget()
{
    // With nothing pending, a later tick() or flush() cannot bring the file back before the next
    // changed().
    m_dirty = false;
    QFile::remove(m_path);
}

void QueueKeeper::writeNow()
{
    // The flag and the time are set before the callback runs, so a changed() made from inside it
    // stays pending for a later tick instead of being lost or writing again at once.
    m_dirty = false;
    m_written = true;
    m_lastWrite = Clock::instance().tickCount();
    const SavedQueue q = m_snapshot();
    if (q.files.empty()) {
        QFile::remove(m_path);
        return;
    }
    ++m_writes;
    if (!queuefile::write(m_path, q))
        qWarning().noquote() << "The queue could not be kept in" << m_path;
}
