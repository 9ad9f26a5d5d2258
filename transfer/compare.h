#pragma once
// Comparing a local file with a remote one, and the files and folders of two
// folders, with the tolerance the server's times allow. No window here: the
// panes mark what this decides, and the synchronize plan (syncplan.h) acts
// on it.
//
// Times. A local file's time is exact. A listed remote time is as exact as
// the listing: MLSD gives UTC to the second; a LIST line gives the server's
// clock to the minute (its year guessed when the line names none) or only to
// the day. LIST times are taken as UTC moved by the profile's offset (the
// minutes the server's clock is ahead of UTC; vsftpd and pyftpdlib list in
// UTC). Two times are the same when they agree at the remote time's
// precision, in the remote time's clock: a file copied either way with its
// time kept compares as the same, however coarse the listing.

#include <QDateTime>
#include <QStringView>
#include <QString>
#include <cstdint>
#include <vector>

#include "connection/wininet.h"

namespace compare {

// A listed remote time in UTC (to its precision, the rest zero); invalid
// when the listing gave none. `offsetMinutes` applies to LIST times only.
QDateTime listedTimeUtc(const SYSTEMTIME& t, TimePrecision precision, bool utc, int offsetMinutes);

struct RemoteTime {
    SYSTEMTIME time;
    TimePrecision precision = TimePrecision::None;
    bool utc = false;
    bool yearGuessed = false;
};

// Which of two files is newer, as far as the times tell.
enum class TimeOrder {
    Same,
    LocalNewer,
    RemoteNewer,
    Unknown,  // the remote listing gave no time (or the local one is unknown)
};
TimeOrder compareTimes(const QDateTime& local, const RemoteTime& remote, int offsetMinutes);

// What counts when two files are compared.
enum class Criteria { SizeAndTime, SizeOnly };

// The mark of one name of the shown folders.
enum class Mark {
    None,         // not compared (a folder on both sides)
    Same,
    LocalOnly,    // only on the local side
    RemoteOnly,
    SizeDiffers,
    LocalNewer,   // same size, the local file newer
    RemoteNewer,
    KindDiffers,  // a file on one side, a folder on the other
    // Decided by the files' checksums (Compare by checksum), the sizes alike.
    SameContent,
    ContentDiffers,
};

// A pair of files of the same size, whose contents a checksum can tell apart.
inline bool sizesAgree(Mark m) { return m == Mark::Same || m == Mark::LocalNewer || m == Mark::RemoteNewer; }

struct LocalEntry {
    QString name;
    bool folder = false;
    std::uint64_t size = 0;
    QDateTime time;  // exact; invalid when unknown
    bool link = false;
};

struct RemoteEntry {
    QString name;        // readable (wiretext.h), as the local side would name it
    QString serverName;  // the server's own bytes (wiretext.h), for requests about it
    bool folder = false;
    std::uint64_t size = 0;
    RemoteTime time;
    bool link = false;   // a listed link; a link to a folder is a folder
};

RemoteEntry remoteEntry(const WIN32_FIND_DATA& fd);

// One file pair (both present): its size and time relation.
struct FilePair {
    bool sizeDiffers = false;
    TimeOrder order = TimeOrder::Unknown;
};
FilePair compareFiles(const LocalEntry& local, const RemoteEntry& remote, int offsetMinutes);
// The mark of a present pair under the criteria.
Mark markOf(const FilePair& pair, Criteria criteria);

// Names that start with "." are left out on both sides: the local pane does
// not show them and some servers hide them.
inline bool comparable(const QString& name) { return !name.isEmpty() && name.front() != QLatin1Char('.'); }

// The remote entries' comparable names and where each is, as a table of
// their hashes: 100,000 names are indexed and matched without a copy of any
// name. Reads the entries it was built from, which must outlive it.
class RemoteNames {
public:
    void build(const std::vector<RemoteEntry>& remote);
    // Where `name` is among the entries (the last of equal names), or -1.
    qsizetype find(QStringView name) const { return find(name, hashOf(name)); }
    qsizetype find(QStringView name, std::uint64_t hash) const;
    static std::uint64_t hashOf(QStringView name);
    // For matching many names in stages: the entry of the first slot whose
    // hash agrees (its name still to be compared), or -1; and fetching the
    // slot of a hash ahead of that.
    qsizetype candidate(std::uint64_t hash) const;
    void prefetch(std::uint64_t hash) const;

private:
    const std::vector<RemoteEntry>* m_entries = nullptr;
    // The hash's high half and the entry's index + 1; 0 is an empty slot.
    std::vector<std::uint64_t> m_slots;
    std::size_t m_mask = 0;
};

// The marks of two folders' entries, matched by name (exact, as on Linux).
struct FolderComparison {
    // One mark per entry given, in the order given; Mark::None for a name
    // left out (hidden) and for a folder on both sides.
    std::vector<Mark> local;
    std::vector<Mark> remote;
    // The remote entries' comparable names and where each is in `remote`
    // (it reads the remote entries compared, while they last).
    RemoteNames remoteIndex;
    // Counts of the marks of files (LocalOnly/RemoteOnly counted on their
    // side), for a summary.
    int same = 0, localOnly = 0, remoteOnly = 0, differ = 0;
    int hidden = 0;  // names left out on either side for beginning with "."

    Mark remoteMark(const QString& name) const
    {
        const qsizetype at = remoteIndex.find(name);
        return at < 0 ? Mark::None : remote[std::size_t(at)];
    }
};
FolderComparison compareFolders(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                                Criteria criteria, int offsetMinutes);
// The same with the local side in two parts, as a pane keeps them (its
// files, then its subfolders): `local` marks `files` first, then `folders`.
FolderComparison compareFolders(const std::vector<LocalEntry>& files, const std::vector<LocalEntry>& folders,
                                const std::vector<RemoteEntry>& remote, Criteria criteria, int offsetMinutes);

// A short word for a mark, for tooltips and tests ("same", "local only"...).
QString markText(Mark m);

}  // namespace compare
