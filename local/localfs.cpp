/*
 * Lists local folders, reads the size and time of their files, turns those times into text, and
 * creates, removes and renames entries. list() gives sorted names; a FactsReader opened on the
 * same folder then looks up one name at a time, and DateTimeText formats the resulting FileFacts,
 * with both keeping small caches so that large folders stay quick. Unix builds go straight to
 * system calls and other platforms through Qt, under the same rules for hidden names and links.
 * The calls that change the disk return an Outcome and, if `why` is not null, leave the reason
 * there.
 */
#include "local/localfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace localfs {

namespace {

// encodeName() is the reverse of the decoding used when listing, so a listed name leads back to
// the same file.
fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

void setWhy(QString* why, const std::error_code& ec)
{
    if (why)
        *why = QString::fromLocal8Bit(ec.message());
}

bool isDenial(const std::error_code& ec)
{
    // A read-only file system counts as a denial too, so callers see Denied instead of the general
    // Failed.
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

// Whether anything at all, a dangling link included, carries this path.
bool taken(const QString& path)
{
    std::error_code ec;
    // symlink_status() looks at the link itself, which is how a dangling one is found. The left
    // operand fills `ec`, so it has to be evaluated first; a path whose state cannot be read
    // counts as not taken.
    return fs::symlink_status(toPath(path), ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

QString folderPath(const QString& path)
{
    // Relative paths are taken from the current folder, and "." and ".." are resolved in the text
    // without following links: "/srv/a/../b/" becomes "/srv/b".
    QString p = QDir::cleanPath(QDir(path).absolutePath());
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString withSlash(const QString& folder)
{
    // The root already ends in a slash, so a name appended to it does not get two.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString parentFolder(const QString& folder)
{
    // The empty result for the root is what ends an upward walk such as the one in
    // nearestListable().
    if (folder == QLatin1String("/") || folder.isEmpty())
        return {};
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // For "/srv" the last slash is at 0, and cutting there would leave nothing, so the root is
    // given. For "/srv/data" it is at 4, which leaves "/srv".
    if (slash <= 0)
        return QStringLiteral("/");
    return folder.left(slash);
}

QString folderName(const QString& folder)
{
    if (folder == QLatin1String("/"))
        return folder;
    // Expects the form folderPath() gives; a trailing slash would make the name empty. Text
    // without a slash comes back whole, as -1 + 1 is 0.
    return folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
}

bool canList(const QString& folder, QString* why)
{
    std::error_code ec;
    // Opening the folder is itself the test, so a missing folder, a plain file and a lack of
    // permission all fail here, with the system's reason.
    fs::directory_iterator it(toPath(folder), ec);
    if (ec) {
        setWhy(why, ec);
        return false;
    }
    return true;
}

QString nearestListable(const QString& folder)
{
    QString f = folder;
    // Climbs one level at a time, from "/srv/data/old" to "/srv/data", "/srv" and "/". If even the
    // root cannot be listed, the path becomes empty and the loop ends; "/" is still returned.
    while (!f.isEmpty() && !canList(f))
        f = parentFolder(f);
    return f.isEmpty() ? QStringLiteral("/") : f;
}

void sortNames(QStringList& list)
{
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        // Names that differ only in case compare equal here, so the exact comparison below settles
        // them and "Read" and "read" keep a fixed order.
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

#ifdef Q_OS_UNIX

// Straight to the system here: one read of the folder, and one stat per file
// relative to the open folder, make a folder of 100,000 files quick.

Listing list(const QString& folder)
{
    // A folder that cannot be opened gives the same empty listing as an empty one; canList() tells
    // the two apart.
    Listing out;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return out;
    // This descriptor belongs to `dir` and is closed by closedir(), so it must not be closed
    // separately.
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')  // hidden, and "." / ".."
            continue;
        bool isFile = false, isFolder = false;
        if (e->d_type == DT_REG) {
            isFile = true;
        } else if (e->d_type == DT_DIR) {
            isFolder = true;
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // Some file systems do not report a type, and a link's type says nothing of its
            // target. The stat follows links, so a link to a folder is listed as a folder, while a
            // dangling one fails and is left out.
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, 0) == 0) {
                isFile = S_ISREG(st.st_mode);
                isFolder = S_ISDIR(st.st_mode);
            }
        }
        // Sockets, pipes and devices match neither kind and are not listed.
        if (isFile)
            out.files.append(QFile::decodeName(e->d_name));
        else if (isFolder)
            out.folders.append(QFile::decodeName(e->d_name));
    }
    ::closedir(dir);
    sortNames(out.files);
    sortNames(out.folders);
    return out;
}

// localtime_r() is not obliged to reread the zone setting, hence the tzset() here before facts()
// is used. The folder stays open for the reader's lifetime; if it cannot be opened, m_dir is
// negative and facts() uses full paths.
FactsReader::FactsReader(const QString& folder) : m_folder(withSlash(folder))
{
    ::tzset();  // the zone as it is now, read once for the whole folder
    m_dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FactsReader::~FactsReader()
{
    if (m_dir >= 0)
        ::close(m_dir);
}

// Each early return hands back a default FileFacts; `known` is set last, once date and time prove
// valid. Although const, this adds to m_zones, so threads must not share a reader without a lock.
FileFacts FactsReader::facts(const QString& name) const
{
    FileFacts f;
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(m_dir >= 0 ? name : m_folder + name);
    if (::fstatat(m_dir >= 0 ? m_dir : AT_FDCWD, encoded.constData(), &st, 0) != 0)
        return f;
    const time_t secs = st.st_mtime;
    struct tm local {};
    if (!::localtime_r(&secs, &local))
        return f;
    f.bytes = std::int64_t(st.st_size);
#ifdef Q_OS_LINUX
    // A time of 5 s and 250,000,000 ns gives 5250.
    f.msecs = std::int64_t(secs) * 1000 + st.st_mtim.tv_nsec / 1000000;
#else
    f.msecs = std::int64_t(secs) * 1000;
#endif
    // tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025.
    f.date = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second may arrive as 60, which QTime rejects, so it is held at 59.
    f.time = QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    const QByteArray zone(local.tm_zone ? local.tm_zone : "");
    auto z = m_zones.find(zone);
    if (z == m_zones.end())
        z = m_zones.insert(zone, QString::fromLocal8Bit(zone));
    f.zone = *z;
    f.known = f.date.isValid() && f.time.isValid();
    return f;
}

#else

Listing list(const QString& folder)
{
    Listing out;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // A leading dot does not hide a file on every platform, so the Unix rule is applied by
        // hand.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            out.folders.append(name);
        else if (info.isFile())
            out.files.append(name);
    }
    sortNames(out.files);
    sortNames(out.folders);
    return out;
}

FactsReader::FactsReader(const QString& folder) : m_folder(withSlash(folder)) {}

FactsReader::~FactsReader() = default;

FileFacts FactsReader::facts(const QString& name) const
{
    FileFacts f;
    const QFileInfo info(m_folder + name);
    if (!info.exists())
        return f;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return f;
    f.bytes = info.size();
    f.msecs = modified.toMSecsSinceEpoch();
    f.date = modified.date();
    const QTime t = modified.time();
    // Milliseconds are dropped from the shown time, as on Unix; `msecs` above keeps them.
    f.time = QTime(t.hour(), t.minute(), t.second());
    f.zone = modified.timeZoneAbbreviation();
    f.known = true;
    return f;
}

#endif

namespace {

// The locale's long time format with its time-zone field ("t") written in
// as the text `zone`.
QString longTimeFormat(const QLocale& locale, QString zone)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    // The zone is put between quotes below, so a quote inside it must be doubled or it would end
    // the literal early.
    zone.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            // A doubled quote flips this twice and so leaves the state as it was.
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == QLatin1Char('t')) {
            // A run of t's is one field, so it is replaced once.
            while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('t'))
                ++i;
            // Quoted, so that letters in the zone are not read as format fields: "HH:mm:ss t" with
            // CEST becomes "HH:mm:ss 'CEST'".
            out += QLatin1Char('\'') + zone + QLatin1Char('\'');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

DateTimeText::DateTimeText(const QLocale& locale) : m_locale(locale) {}

QString DateTimeText::operator()(const FileFacts& f)
{
    auto d = m_dates.find(f.date.toJulianDay());
    if (d == m_dates.end())
        d = m_dates.insert(f.date.toJulianDay(), m_locale.toString(f.date, QLocale::ShortFormat));
    // The text shows whole seconds, so midnight is any time in its first second.
    const int secs = f.time.msecsSinceStartOfDay() / 1000;
    // Midnight gives the date alone, with no time after it.
    if (secs == 0)
        return *d;
    // Each file's own zone (summer or winter time), not just today's, and
    // formats worked out once per zone rather than once per file.
    auto z = m_zones.find(f.zone);
    if (z == m_zones.end())
        z = m_zones.insert(f.zone, Zone{longTimeFormat(m_locale, f.zone), {}});
    auto t = z->times.find(secs);
    // Keyed by the second of the day, so a zone holds at most 86,400 texts however many files
    // there are; 3661 stands for 01:01:01.
    if (t == z->times.end())
        t = z->times.insert(secs, m_locale.toString(QTime::fromMSecsSinceStartOfDay(secs * 1000), z->format));
    return *d + QLatin1Char(' ') + *t;
}

Outcome makeFolder(const QString& path, QString* why)
{
    std::error_code ec;
    // Creates the last part of the path alone; a missing parent is an error. False without an
    // error means the folder already exists.
    if (fs::create_directory(toPath(path), ec))
        return Outcome::Done;
    if (!ec) {  // a folder of that name is there already
        setWhy(why, std::make_error_code(std::errc::file_exists));
        return Outcome::Exists;
    }
    setWhy(why, ec);
    // Reached when something other than a folder has the name.
    if (ec == std::errc::file_exists)
        return Outcome::Exists;
    return isDenial(ec) ? Outcome::Denied : Outcome::Failed;
}

Outcome removeFolder(const QString& path, QString* why)
{
    std::error_code ec;
    const fs::path p = toPath(path);
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) {
        setWhy(why, ec);
        return Outcome::Failed;
    }
    // Only a real folder: a link or a file under that name stays.
    if (st.type() != fs::file_type::directory) {
        setWhy(why, std::make_error_code(std::errc::not_a_directory));
        return Outcome::Failed;
    }
    // remove() does not empty a folder first, so one with contents fails and stays. False without
    // an error means it vanished after the check above, and is reported as missing.
    if (fs::remove(p, ec) && !ec)
        return Outcome::Done;
    if (!ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    setWhy(why, ec);
    return isDenial(ec) ? Outcome::Denied : Outcome::Failed;
}

Outcome deleteFile(const QString& path, QString* why)
{
    std::error_code ec;
    const fs::path p = toPath(path);
    // Links are not followed, so a link to a folder passes the check below and the link is
    // deleted, not its target.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) {
        setWhy(why, ec);
        return Outcome::Failed;
    }
    if (st.type() == fs::file_type::directory) {  // never a folder, even an empty one
        setWhy(why, std::make_error_code(std::errc::is_a_directory));
        return Outcome::Failed;
    }
    if (fs::remove(p, ec) && !ec)
        return Outcome::Done;
    if (!ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    setWhy(why, ec);
    return isDenial(ec) ? Outcome::Denied : Outcome::Failed;
}

// Returns the reason a name is unusable, or an empty string when it may be used.
QString nameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("a name cannot be empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" are not names of their own");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("a name cannot hold \"/\", which would lead out of this folder");
    if (name.contains(QChar(0)))
        return QStringLiteral("a name cannot hold a NUL character");
    return {};
}

Outcome renameFile(const QString& from, const QString& to, QString* why)
{
    // Checked beforehand because this also sees a dangling link at the target, which a test that
    // follows links would miss.
    if (taken(to)) {
        setWhy(why, std::make_error_code(std::errc::file_exists));
        return Outcome::Exists;
    }
    // QFile::rename never replaces an existing target.
    QFile file(from);
    if (file.rename(to))
        return Outcome::Done;
    if (why)
        *why = file.errorString();
    // If both names exist now, something took the target after the first check, so this is Exists;
    // if the source is gone, it is Failed.
    return taken(to) && taken(from) ? Outcome::Exists : Outcome::Failed;
}

}  // namespace localfs
