#pragma once
// The file-system work of the local pane, kept out of the window: listing a
// folder the way the pane shows it, the texts of a listed file, and the
// folder and file commands with the reason of a failure.

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace localfs {

// Folder paths as the folder list holds them: absolute, no final "/" except
// the root "/" itself.
QString folderPath(const QString& path);
// The current-folder value built on a folder path: always ends in "/", and
// "/" at the root, never "//".
QString withSlash(const QString& folder);
// The folder holding `folder` ("/" for a folder right below the root; empty
// for the root itself).
QString parentFolder(const QString& folder);
// The last component of `folder` ("/" for the root).
QString folderName(const QString& folder);

// Whether the folder can be opened and its entries read; `why` gets the
// system's reason when it cannot.
bool canList(const QString& folder, QString* why = nullptr);
// The nearest folder, `folder` itself or one above it, that can be listed.
QString nearestListable(const QString& folder);

// One read of a folder: the names of its visible (not starting with ".")
// plain files and of its visible subfolders, each sorted by sortNames().
// Links count as what they point to; a dangling link is neither.
struct Listing {
    QStringList files;
    QStringList folders;
};
Listing list(const QString& folder);

// A listed file's length and last-modified time (local date and time, and
// msecs since the epoch for sorting); `known` is false when they could not be
// read (the file went away, access denied).
struct FileFacts {
    bool known = false;
    std::int64_t bytes = 0;
    std::int64_t msecs = 0;
    QDate date;
    QTime time;    // whole seconds
    QString zone;  // the zone's abbreviation at that time (CET, CEST, UTC)
};

// Reads the facts of the files of one folder, by name.
class FactsReader {
public:
    explicit FactsReader(const QString& folder);
    ~FactsReader();
    FactsReader(const FactsReader&) = delete;
    FactsReader& operator=(const FactsReader&) = delete;
    FileFacts facts(const QString& name) const;

private:
    QString m_folder;  // ends in "/"
    int m_dir = -1;    // open folder, where the platform has one
    mutable QHash<QByteArray, QString> m_zones;  // the few zone names met
};

// The date-time text of the local list: the locale's short date, a blank and
// its long time (with the zone of that time where the locale writes one);
// the date alone when the time is exactly midnight. Texts already made are
// reused, so a refill of many files stays quick.
class DateTimeText {
public:
    explicit DateTimeText(const QLocale& locale = QLocale::system());
    QString operator()(const FileFacts& f);

private:
    struct Zone {
        QString format;  // the long time format with this zone written in
        QHash<int, QString> times;
    };
    QLocale m_locale;
    QHash<qint64, QString> m_dates;
    QHash<QString, Zone> m_zones;
};

// Sorts names the way both hidden lists order them: by text without regard
// to case, ties by exact text so the order is stable.
void sortNames(QStringList& names);

// Empty when `name` is a plain name of an entry in a folder; otherwise why
// it is not (empty, "." or "..", or holding "/" or NUL): such a name would
// lead out of the folder or name no entry of its own.
QString nameProblem(const QString& name);

enum class Outcome { Done, Exists, Denied, Failed };

// Creates the folder `path`; Exists when a folder or file of that name is
// there already, Denied when access is refused.
Outcome makeFolder(const QString& path, QString* why = nullptr);
// Removes the empty folder `path`.
Outcome removeFolder(const QString& path, QString* why = nullptr);
// Deletes the file `path`.
Outcome deleteFile(const QString& path, QString* why = nullptr);
// Renames the file `from` to `to`; Exists (and nothing changes) when `to`
// is taken by a file, folder or link. Never replaces anything.
Outcome renameFile(const QString& from, const QString& to, QString* why = nullptr);

}  // namespace localfs
