#pragma once
// What the main window keeps for comparing its two panes: the toggles, the
// remote folder's last listing (the local one is read from the pane), the
// marks last made and where each side was when browsing together.

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "transfer/compare.h"

// The marks of a file list's items, by item (never dereferenced: a stale
// key is harmless), in item order for a binary search: one block, built and
// sorted on the comparison's thread, read by the list's delegate.
class ItemMarks {
public:
    using Entry = std::pair<const void*, compare::Mark>;
    ItemMarks() = default;
    explicit ItemMarks(std::vector<Entry> marks) : m_marks(std::move(marks))
    {
        // Items made one after the other mostly come in order already.
        if (!std::is_sorted(m_marks.begin(), m_marks.end(), before))
            std::sort(m_marks.begin(), m_marks.end(), before);
    }
    compare::Mark value(const void* item) const
    {
        const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), Entry{item, compare::Mark::None}, before);
        return it != m_marks.end() && it->first == item ? it->second : compare::Mark::None;
    }
    bool empty() const { return m_marks.empty(); }
    // A mark decided later (by checksum) for an item that has one.
    void change(const void* item, compare::Mark m)
    {
        const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), Entry{item, compare::Mark::None}, before);
        if (it != m_marks.end() && it->first == item)
            it->second = m;
    }

private:
    static bool before(const Entry& a, const Entry& b) { return std::less<const void*>()(a.first, b.first); }
    std::vector<Entry> m_marks;
};

struct PaneCompareState {
    bool on = false;          // Tools > Compare folders
    bool hideSame = false;    // Tools > Hide identical files
    bool syncBrowse = false;  // Tools > Synchronized browsing
    bool hidden = false;      // rows were hidden by the last marks
    compare::Criteria criteria = compare::Criteria::SizeAndTime;
    bool byChecksum = false;  // Tools > Compare by checksum

    // The shown remote folder's entries, shared with a comparison under way.
    std::shared_ptr<const std::vector<compare::RemoteEntry>> remote;

    // The file lists' files as a comparison reads them, kept from the
    // listing (or the last read of the pane) so that a comparison does not
    // read 100,000 items again on the window's thread. Dropped whenever a
    // list's rows or their texts change; empty means: read the pane.
    struct LocalFiles {
        std::vector<compare::LocalEntry> files;
        std::vector<const void*> items;  // beside `files`
    };
    struct RemoteFiles {
        std::vector<std::pair<const void*, QString>> items;  // item and its shown name
        // Read from a listing: where each item's entry is in it.
        std::shared_ptr<const std::vector<compare::RemoteEntry>> listing;
        std::vector<qsizetype> entries;  // beside `items`
    };
    std::shared_ptr<const LocalFiles> localFiles;
    std::shared_ptr<const RemoteFiles> remoteFiles;
    // The lists' signals that drop them; cut when this goes, before the lists.
    std::vector<QMetaObject::Connection> watches;
    QString remoteDir;                         // the folder they are of ("/pub/")
    QString markedNode;                        // the tree node whose children carry marks
    // The marks of the file lists' items, painted by the lists' delegates.
    ItemMarks localMarks;
    ItemMarks remoteMarks;
    // The marks of the shown folders' subfolders, by name.
    QHash<QString, compare::Mark> localFolders;
    QHash<QString, compare::Mark> remoteFolders;

    // The comparison runs on a thread of its own; only the one of the
    // latest generation is shown (an older one stops early when it sees a
    // newer generation has begun).
    struct Done {
        std::uint64_t generation = 0;
        ItemMarks localMarks;
        ItemMarks remoteMarks;
        QHash<QString, compare::Mark> localFolders;
        QHash<QString, compare::Mark> remoteFolders;
        int same = 0, localOnly = 0, remoteOnly = 0, differ = 0, hidden = 0;
        QString localFolder, remoteFolder;  // the two folders compared
        // With Compare by checksum: the files of the same size on both
        // sides, for the server to be asked about one by one.
        struct SameSize {
            QString localFile, remotePath;
            const void* localItem = nullptr;
            const void* remoteItem = nullptr;
            compare::Mark mark = compare::Mark::None;
        };
        std::vector<SameSize> sameSize;
    };
    std::atomic<std::uint64_t> generation{0};
    bool busy = false;  // a comparison is asked for or under way
    // A comparison asked for after a listing waits for the next turn of the
    // event loop, and for a remote listing under way to end, so that both
    // panes listed one after the other are compared once.
    bool wanted = false;  // asked for and not yet begun
    bool asked = false;   // the turn is posted
    int listing = 0;      // remote listings under way (they run the event loop)

    // Listings replaced while compared (100,000 names each) are freed beside
    // the window, not on its thread: after the next comparison has shown its
    // marks, so that it does not wait behind them; at once when none comes.
    std::vector<std::shared_ptr<const void>> garbage;
    void release(std::shared_ptr<const void> listing)
    {
        if (!listing)
            return;
        if (on) {
            garbage.push_back(std::move(listing));
            return;
        }
        pool.start([held = std::move(listing)]() mutable { held.reset(); });
    }
    void releaseGarbage()
    {
        if (!garbage.empty())
            pool.start([held = std::exchange(garbage, {})]() mutable { held.clear(); });
    }

    // Browsing together: each side's folder when the other last followed it
    // (local without a final "/" but the root, remote ending in "/").
    QString localAt;
    QString remoteAt;
    bool following = false;  // one side is being moved to follow the other

    // Last, so it is the first to go: its end waits for a comparison under way.
    QThreadPool pool;
    PaneCompareState() { pool.setMaxThreadCount(1); }
    ~PaneCompareState()
    {
        for (const QMetaObject::Connection& c : watches)
            QObject::disconnect(c);
        pool.waitForDone();
    }
};
