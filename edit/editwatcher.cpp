/*
 * Turns noisy file-system signals into one changed() for each new content that has settled. Folder
 * and file signals, the poll timer and check() lead to look(), which compares cheap stat stamps
 * and starts the file's quiet timer; when that fires, settle() hashes the content and decides
 * whether to report it. These steps share m_files, keyed by the path as it was given to watch(),
 * so later calls must spell it the same way. A report does not move the baseline: that is left to
 * setBaseline() or watch().
 */
#include "edit/editwatcher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace edit {

std::optional<QByteArray> contentHash(const QString& path)
{
    // With O_NOFOLLOW the open fails when the last part of the path is a link, so a link put in
    // the file's place gives nothing instead of its target's digest.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Tests the opened descriptor, not the path, so the type checked is that of the very file read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, n));
    }
    ::close(fd);
    return hash.result();
}

EditWatcher::EditWatcher(QObject* parent) : QObject(parent)
{
    connect(&m_fs, &QFileSystemWatcher::directoryChanged, this, &EditWatcher::folderChanged);
    connect(&m_fs, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        if (m_files.contains(path))
            look(path);
        rewatch();
    });
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        const QStringList paths = m_files.keys();
        for (const QString& p : paths)
            look(p);
        // Also retries watches that could not be set earlier, such as that of a file missing at
        // the last signal.
        rewatch();
    });
}

EditWatcher::Stamp EditWatcher::stampOf(const QString& path)
{
    Stamp s;
    struct stat st {};
    // A missing file, a link and a folder all give the default stamp, so a file that disappears
    // counts as changed too.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.exists = true;
    s.size = st.st_size;
    s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

void EditWatcher::watch(const QString& path, const QByteArray& baseline)
{
    // Creates the entry on the first call; a further call for the same path keeps its timer and
    // takes the new baseline.
    Watched& w = m_files[path];
    w.baseline = baseline;
    w.reported.clear();
    w.seen = stampOf(path);
    if (!w.quiet) {
        w.quiet = new QTimer(this);
        w.quiet->setSingleShot(true);
        w.quiet->setInterval(kQuietMs);
        connect(w.quiet, &QTimer::timeout, this, [this, path] { settle(path); });
    }
    rewatch();
    if (!m_poll.isActive())
        m_poll.start();
}

void EditWatcher::setBaseline(const QString& path, const QByteArray& baseline)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    it->baseline = baseline;
    // A later change back to what was reported before is a change again.
    if (it->reported == baseline)
        it->reported.clear();
}

void EditWatcher::unwatch(const QString& path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    // Deleting the timer also ends a wait in progress, so no settle() follows for this path.
    delete it->quiet;
    m_files.erase(it);
    m_fs.removePath(path);
    const QString folder = QFileInfo(path).absolutePath();
    bool used = false;
    for (auto i = m_files.cbegin(); i != m_files.cend(); ++i)
        used = used || QFileInfo(i.key()).absolutePath() == folder;
    // Files share their folder's watch: with /c/a and /c/b watched, /c stays until both are gone.
    if (!used)
        m_fs.removePath(folder);
    if (m_files.isEmpty())
        m_poll.stop();
}

void EditWatcher::check(const QString& path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    // Counts as a change, said again even when said before (it may have
    // come while its file uploaded): looked at after the quiet time.
    it->seen = {};
    it->reported.clear();
    // The cleared stamp differs from that of any existing file, so the quiet timer starts; a
    // missing file still compares equal and waits for a later signal or poll.
    look(path);
}

void EditWatcher::rewatch()
{
    // A file renamed over or deleted has lost its own watch; its folder's
    // stays. Both are put back wherever they exist now.
    const QStringList folders = m_fs.directories();
    const QStringList files = m_fs.files();
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const QString folder = QFileInfo(it.key()).absolutePath();
        if (!folders.contains(folder))
            m_fs.addPath(folder);
        if (!files.contains(it.key()) && stampOf(it.key()).exists)
            m_fs.addPath(it.key());
    }
}

void EditWatcher::folderChanged(const QString& folder)
{
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (QFileInfo(it.key()).absolutePath() == folder)
            look(it.key());
    rewatch();
}

void EditWatcher::look(const QString& path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    const Stamp now = stampOf(path);
    if (now == it->seen)
        return;
    it->seen = now;
    // Quiet from now on: each further change starts the wait again.
    it->quiet->start();
}

void EditWatcher::settle(const QString& path)
{
    auto it = m_files.find(path);
    if (it == m_files.end())
        return;
    const Stamp now = stampOf(path);
    // The file changed after look() last saw it, so it is not quiet yet and the full wait starts
    // again.
    if (!(now == it->seen)) {
        it->seen = now;
        it->quiet->start();
        return;
    }
    if (!now.exists)
        return;  // gone for now (a save between its steps): the next one is seen
    const std::optional<QByteArray> digest = contentHash(path);
    if (!digest || *digest == it->baseline || *digest == it->reported)
        return;
    // Stored before the signal, because a receiver may call setBaseline() or check(), which can
    // clear it; storing it afterwards would undo that.
    it->reported = *digest;
    emit changed(path, *digest);
}

}  // namespace edit
