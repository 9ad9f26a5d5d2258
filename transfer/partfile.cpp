#include "transfer/partfile.h"

#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// True when nothing, or a plain file, is at `path`; a link is refused
// without being followed.
bool plainOrMissing(const QString& path, QString& why)
{
    struct stat st {};
    // A missing path is accepted and leaves `why` alone; with another error the comma expression
    // stores the reason and yields false.
    if (::lstat(native(path).constData(), &st) != 0)
        return errno == ENOENT || (why = errnoText(errno), false);
    if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("%1 is a symbolic link").arg(path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("%1 is not a file").arg(path);
        return false;
    }
    return true;
}

struct Meta {
    std::uint64_t size = 0;
    QDateTime time;
    QByteArray failed;  // the reason word of a failed file, or empty
    bool valid = false;
};

// The meta's text, or empty when there is none (or it is too long to be one).
QByteArray readMetaText(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || n == ssize_t(sizeof buf))
        return {};
    return QByteArray(buf, n);
}

Meta readMeta(const QString& path)
{
    Meta m;
    bool sizeOk = false;
    for (const QByteArray& line : readMetaText(path).split('\n')) {
        if (line.startsWith("size="))
            m.size = line.mid(5).toULongLong(&sizeOk);
        else if (line.startsWith("time="))
            m.time = QDateTime::fromString(QString::fromLatin1(line.mid(5)), Qt::ISODateWithMs);
        else if (line.startsWith("failed="))
            m.failed = line.mid(7);
    }
    m.valid = sizeOk && m.time.isValid();
    return m;
}

// A reason is one short word of lower-case letters, digits and '-', so it
// can never add a line of its own to the meta.
bool isReasonWord(const QString& reason)
{
    if (reason.isEmpty() || reason.size() > 32)
        return false;
    for (const QChar c : reason) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            return false;
    }
    return true;
}

bool writeMetaText(const QString& path, const QByteArray& text, QString& why)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (!ok)
        why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
    ::close(fd);
    return ok;
}

bool writeMeta(const QString& path, std::uint64_t size, const QDateTime& time, QString& why)
{
    return writeMetaText(path,
                         "size=" + QByteArray::number(qulonglong(size)) + "\ntime="
                             + time.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n',
                         why);
}

// Takes the path of a file, which need not exist, and syncs the folder around it: a rename changes
// the folder's entries, which an fsync of the file itself does not cover.
bool syncFolderOf(const QString& file)
{
    const int fd = ::open(native(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Puts the whole .part in place of the target and drops its meta.
bool renamePartOver(const QString& target, QString& why)
{
    // Looked at again although open() did so, since something else may have appeared at the target
    // while the download ran.
    if (!plainOrMissing(target, why))
        return false;
    const QString part = target + QStringLiteral(".part");
    // The meta goes after the rename, so a failed rename leaves both files for a resume. A meta
    // left alone by a crash in between does no harm: resumeOffset() finds no .part and gives 0.
    if (::rename(native(part).constData(), native(target).constData()) != 0) {
        why = QStringLiteral("%1: %2").arg(target, errnoText(errno));
        return false;
    }
    ::unlink(native(target + QStringLiteral(".part.meta")).constData());
    return true;
}

}  // namespace

PartFile::PartFile(QString target) : m_target(std::move(target)) {}

PartFile::~PartFile()
{
    keep();
}

std::uint64_t PartFile::resumeOffset(std::uint64_t remoteSize, const QDateTime& remoteTime) const
{
    if (!remoteTime.isValid())
        return 0;
    const Meta m = readMeta(metaPath());
    if (!m.valid || m.size != remoteSize || m.time != remoteTime)
        return 0;
    struct stat st {};
    if (::lstat(native(partPath()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const auto have = std::uint64_t(st.st_size);
    // Bytes that did not match the server's checksum are no start for
    // anything: fetched again whole.
    if (m.failed == kChecksumFailed)
        return 0;
    // A failed file as long as the remote one is not taken for whole: it is
    // fetched again from the start. A shorter one goes on from its end, as
    // what arrived before the failure was written as it came.
    if (!m.failed.isEmpty() && have >= remoteSize)
        return 0;
    return have <= remoteSize ? have : 0;
}

bool PartFile::markFailed(const QString& reason)
{
    m_error.clear();
    if (!isReasonWord(reason)) {
        m_error = QStringLiteral("\"%1\" is not a reason word").arg(reason);
        return false;
    }
    if (!plainOrMissing(metaPath(), m_error))
        return false;
    if (m_file.isOpen() && !m_file.flush()) {
        m_error = QStringLiteral("%1: %2").arg(partPath(), m_file.errorString());
        return false;
    }
    // The size and time stay, so the .part is still known for what it is;
    // an earlier mark is replaced.
    QByteArray text;
    for (const QByteArray& line : readMetaText(metaPath()).split('\n')) {
        if (!line.isEmpty() && !line.startsWith("failed="))
            text += line + '\n';
    }
    text += "failed=" + reason.toLatin1() + '\n';
    return writeMetaText(metaPath(), text, m_error);
}

QString PartFile::failedReason() const
{
    return QString::fromLatin1(readMeta(metaPath()).failed);
}

bool PartFile::open(std::uint64_t offset, std::uint64_t remoteSize, const QDateTime& remoteTime)
{
    m_error.clear();
    if (m_file.isOpen())
        m_file.close();
    if (!plainOrMissing(m_target, m_error) || !plainOrMissing(metaPath(), m_error))
        return false;
    // O_NOFOLLOW: a link put at the .part is refused, never written through.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    const int fd = ::open(native(partPath()).constData(), flags, 0666);
    if (fd < 0) {
        m_error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(partPath())
                                 : QStringLiteral("%1: %2").arg(partPath(), errnoText(errno));
        return false;
    }
    struct stat st {};
    // Asks the open descriptor and not the path, so the file examined is the very one written to,
    // even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("%1 is not a file").arg(partPath());
        ::close(fd);
        return false;
    }
    // ftruncate() would lengthen a short file with zeros: continuing at 500 in a .part of 300
    // would leave 200 zero bytes in the middle of the download.
    if (offset > std::uint64_t(st.st_size)) {
        m_error = QStringLiteral("%1 is shorter than the place to continue from").arg(partPath());
        ::close(fd);
        return false;
    }
    // Cut first, then record what it is for: a crash in between leaves an
    // empty or shorter .part, never old bytes under a new description.
    if (::ftruncate(fd, off_t(offset)) != 0 || ::lseek(fd, off_t(offset), SEEK_SET) < 0) {
        m_error = QStringLiteral("%1: %2").arg(partPath(), errnoText(errno));
        ::close(fd);
        return false;
    }
    // Without the remote file's exact time a .part cannot be told apart
    // from another file's: it is never continued, and needs no meta.
    if (!remoteTime.isValid()) {
        ::unlink(native(metaPath()).constData());
    } else if (!writeMeta(metaPath(), remoteSize, remoteTime, m_error)) {
        ::close(fd);
        return false;
    }
    m_file.setFileName(partPath());
    // From here m_file owns the descriptor and closes it; the failures before this point, and a
    // failure of this call, close it by hand.
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        m_error = m_file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

void PartFile::applyModified()
{
    if (m_file.isOpen()) {
        applyModifiedTo(m_file.handle());
        return;
    }
    if (!m_modified.isValid())
        return;
    const int fd = ::open(native(partPath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        applyModifiedTo(fd);
        ::close(fd);
    }
}

void PartFile::applyModifiedTo(int fd) const
{
    // Set after the last write, so nothing moves it on; a file system that
    // refuses a time keeps the file all the same.
    if (!m_modified.isValid())
        return;
    const qint64 ms = m_modified.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    times[1].tv_nsec = long((ms - qint64(times[1].tv_sec) * 1000) * 1000000);
    ::futimens(fd, times);
}

bool PartFile::finishWriting(bool sync)
{
    if (!m_file.isOpen())
        return sync ? syncKept() : true;
    bool ok = m_file.flush();
    if (ok)
        applyModified();
    if (ok && sync)
        ok = ::fsync(m_file.handle()) == 0;
    if (!ok)
        m_error = QStringLiteral("%1: %2").arg(partPath(), errnoText(errno));
    m_file.close();
    return ok;
}

// A .part written by an earlier download (kept, perhaps by a program that
// was killed before its group was synced): made durable before its rename.
bool PartFile::syncKept()
{
    const int fd = ::open(native(partPath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = fd < 0 && errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(partPath())
                  : fd < 0                 ? QStringLiteral("%1: %2").arg(partPath(), errnoText(errno))
                                           : QStringLiteral("%1 is not a file").arg(partPath());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    applyModifiedTo(fd);
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        m_error = QStringLiteral("%1: %2").arg(partPath(), errnoText(errno));
    ::close(fd);
    return ok;
}

bool PartFile::commit()
{
    m_error.clear();
    // The rename is reached only after the data was flushed and synced; if that fails the old
    // target is untouched.
    if (!finishWriting(true) || !renamePartOver(m_target, m_error))
        return false;
    syncFolderOf(m_target);
    return true;
}

bool PartFile::commitSynced()
{
    m_error.clear();
    return finishWriting(false) && renamePartOver(m_target, m_error);
}

void PartFile::keep()
{
    // Does nothing on a closed file, so the destructor, discard() and CommitGroup::add() can call
    // it at any point.
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

void PartFile::discard()
{
    // Closed before the unlinks, since the space of a removed file is not given back while a
    // descriptor is open.
    keep();
    ::unlink(native(partPath()).constData());
    ::unlink(native(metaPath()).constData());
}

// ---------------------------------------------------------------------------

CommitGroup::~CommitGroup()
{
    // The list of failed targets is lost here; a caller that needs it calls commitAll() first.
    commitAll();
}

bool CommitGroup::add(PartFile& part)
{
    if (part.isOpen()) {
        QFileDevice& f = part.device();
        if (!f.flush()) {
            m_error = f.errorString();
            part.keep();
            return false;
        }
        part.applyModified();
        part.keep();
    } else {
        part.applyModified();  // a .part kept whole by an earlier download
    }
    m_pending.push_back(part.target());
    m_held.insert(part.target());
    return true;
}

QStringList CommitGroup::commitAll()
{
    QStringList failed;
    if (m_pending.empty())
        return failed;
    m_error.clear();
    // One syncfs per file system holding any of them.
    std::set<dev_t> synced;
    for (const QString& target : m_pending) {
        const int fd = ::open(native(target + QStringLiteral(".part")).constData(),
                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;  // reported by its rename below
        struct stat st {};
        // insert() reports true for the first file of a device only, so three files on one file
        // system cost one syncfs(). All data must reach the disk in this loop before the first
        // rename below.
        if (::fstat(fd, &st) == 0 && synced.insert(st.st_dev).second && ::syncfs(fd) != 0) {
            // Forgetting the device lets the next file on it try syncfs() again; this file is
            // synced by itself.
            synced.erase(st.st_dev);
            ::fsync(fd);
        }
        ::close(fd);
    }
    QSet<QString> folders;
    for (const QString& target : m_pending) {
        QString why;
        // One failure does not stop the others: each remaining target still gets its rename.
        if (renamePartOver(target, why)) {
            folders.insert(QFileInfo(target).absolutePath());
        } else {
            if (m_error.isEmpty())
                m_error = why;
            failed << target;
        }
    }
    // The "/x" is a made-up last part for syncFolderOf() to strip: "/a/b/x" syncs "/a/b".
    for (const QString& folder : folders)
        syncFolderOf(folder + QStringLiteral("/x"));
    // Failed targets are dropped as well, so a second call does not retry them.
    m_pending.clear();
    m_held.clear();
    return failed;
}

// ---------------------------------------------------------------------------

BackgroundCommits::~BackgroundCommits()
{
    {
        // Set under the lock, so run() cannot miss it between testing its condition and going to
        // sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundCommits::commit(std::unique_ptr<CommitGroup> group)
{
    if (!group || group->pending() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The names enter together with the group, under one lock, so pending() never sees one
        // without the other; they are read before the group is moved away.
        m_targets.insert(group->targets().begin(), group->targets().end());
        m_groups.push_back(std::move(group));
        // The thread starts with the first group and blocks on m_mutex until this scope ends.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

bool BackgroundCommits::pending(const QString& target) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets.count(target) > 0;
}

BackgroundCommits::Failures BackgroundCommits::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_groups.empty(); });
    // Hands over the failures and empties them, so each is reported once.
    return std::exchange(m_failures, {});
}

void BackgroundCommits::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Every group handed over is committed, also when the end is asked.
        m_changed.wait(lock, [this] { return m_stop || !m_groups.empty(); });
        if (m_groups.empty())
            return;
        CommitGroup& group = *m_groups.front();
        const std::vector<QString> targets = group.targets();  // commitAll() empties them
        lock.unlock();
        const QStringList failed = group.commitAll();
        const QString error = group.error();
        if (m_placed)
            m_placed(targets);
        lock.lock();
        for (const QString& target : targets)
            m_targets.erase(m_targets.find(target));
        if (!failed.isEmpty()) {
            if (m_failures.error.isEmpty())
                m_failures.error = error;
            m_failures.targets << failed;
        }
        m_groups.pop_front();
        m_changed.notify_all();
    }
}

}  // namespace transfer
