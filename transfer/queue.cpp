/*
 * Shares one list of waiting files between the code that adds them and the connections that take
 * them, all under m_mutex. A run starts in add() and ends in a take that finds nothing left; both
 * decide under the same lock, so a file added at the last moment either joins the run or starts
 * the next. With several connections, takeFor() claims a folder in place and expand() later puts
 * its files there, while m_held and m_arriving keep two downloads off one target. pathsFree() and
 * the functions ending in Locked need the mutex already held.
 */
#include "transfer/queue.h"

#include <algorithm>
#include <utility>

bool TransferQueue::add(std::vector<QueuedFile>& files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int64_t bytes = 0;
    for (QueuedFile& f : files) {
        f.id = m_nextId++;
        bytes += f.size;
        m_folders += f.folder ? 1 : 0;
        m_files.push_back(f);
    }
    if (m_running) {
        m_joined += bytes;
        m_changed.notify_all();
        return false;
    }
    m_running = true;
    // A connection still carrying the previous number gets End from takeFor(), although m_running
    // is true again.
    ++m_run;
    m_runTotal = bytes;
    m_joined = 0;
    return true;
}

std::optional<QueuedFile> TransferQueue::takeNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_files.empty()) {
        m_running = false;
        m_joined = 0;
        return std::nullopt;
    }
    QueuedFile f = std::move(m_files.front());
    m_files.pop_front();
    m_folders -= f.folder ? 1 : 0;
    return f;
}

// What the connections have in hand stays held, and m_running is left alone. A walk under way no
// longer finds its folder here, so its expand() adds nothing.
void TransferQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_folders = 0;
    m_claimed.clear();
    m_changed.notify_all();
}

void TransferQueue::endRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_folders = 0;
    m_claimed.clear();
    m_running = false;
    m_joined = 0;
    m_changed.notify_all();
}

std::int64_t TransferQueue::runTotal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runTotal;
}

std::int64_t TransferQueue::takeJoinedBytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_joined, 0);
}

bool TransferQueue::remove(std::uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_files.begin(), m_files.end(), [id](const QueuedFile& f) { return f.id == id; });
    if (it == m_files.end())
        return false;
    if (m_claimed.count(id))
        return false;  // its walk is under way
    // m_joined may go below zero: in a run started with 100 bytes, removing a waiting file of 30
    // makes takeJoinedBytes() return -30, which brings the total to 70.
    if (m_running)
        m_joined -= it->size;  // the run's total no longer counts it
    m_folders -= it->folder ? 1 : 0;
    m_files.erase(it);
    return true;
}

std::vector<QueuedFile> TransferQueue::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_files.begin(), m_files.end()};
}

std::optional<QueuedFile> TransferQueue::firstFolder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted, so a queue of many files is not searched before each one.
    if (m_folders == 0)
        return std::nullopt;
    const auto it = std::find_if(m_files.begin(), m_files.end(), [](const QueuedFile& f) { return f.folder; });
    if (it == m_files.end())
        return std::nullopt;
    return *it;
}

bool TransferQueue::expand(std::uint64_t folderId, std::vector<QueuedFile>& files, bool taken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto at = m_files.begin();
    if (!taken) {
        at = std::find_if(m_files.begin(), m_files.end(), [folderId](const QueuedFile& f) { return f.id == folderId; });
        if (at == m_files.end())
            return false;
        // erase() returns the place after the folder, so [a, folder, b] with files x and y becomes
        // [a, x, y, b]. The id must be a folder's, since m_folders drops by one unchecked.
        at = m_files.erase(at);
        --m_folders;
        m_claimed.erase(folderId);
    } else if (!m_running) {
        return false;
    }
    std::int64_t bytes = 0;
    for (QueuedFile& f : files) {
        f.id = m_nextId++;
        f.group = folderId;
        bytes += f.size;
    }
    m_files.insert(at, files.begin(), files.end());
    m_joined += bytes;
    m_changed.notify_all();
    return true;
}

bool TransferQueue::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

std::uint64_t TransferQueue::run() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_run;
}

// An empty path conflicts with nothing, and a folder being walked blocks no file. m_arriving is
// keyed by download targets, so an upload is not tested against it.
bool TransferQueue::pathsFree(const QueuedFile& f) const
{
    for (const auto& [slot, h] : m_held) {
        (void)slot;
        if (h.folder)
            continue;
        if ((!f.local.isEmpty() && h.local == f.local) || (!f.remote.isEmpty() && h.remote == f.remote))
            return false;
    }
    // A target whose whole .part waits in a commit group: a second download
    // of it would cut the .part the group is about to rename.
    return f.upload || !m_arriving.count(f.local);
}

void TransferQueue::releaseLocked(int slot)
{
    // Notifies only when something was freed: takeFor() comes through here on each call, and
    // waiting connections would otherwise keep waking one another.
    if (m_held.erase(slot))
        m_changed.notify_all();
}

TransferQueue::Take TransferQueue::takeFor(int slot, std::uint64_t run, QueuedFile& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Frees the slot's previous item first; its own hold would otherwise count below and make it
    // wait for itself.
    releaseLocked(slot);
    if (run != m_run || !m_running)
        return Take::End;
    if (m_files.empty()) {
        // A walk may still bring files and a held file may be put back, so an empty list does not
        // end the run yet.
        if (!m_held.empty())
            return Take::Wait;
        m_running = false;
        m_joined = 0;
        m_changed.notify_all();
        return Take::End;
    }
    // Every waiting folder is walked before the files after it move on this
    // connection, so the totals count what is in it early.
    if (m_folders > m_claimed.size()) {
        // Claimed folders stay in m_files and in m_folders: 3 folders with 2 claimed leave one to
        // find, 2 with 2 skip this search.
        for (const QueuedFile& f : m_files) {
            if (f.folder && !m_claimed.count(f.id)) {
                m_claimed.insert(f.id);
                m_held[slot] = Held{f.local, f.remote, f.id, true, QueuedFile()};
                out = f;
                return Take::Item;
            }
        }
    }
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        // A blocked file is passed over, not waited for: while a.txt is in hand, a second a.txt
        // stays and b.txt behind it is taken.
        if (it->folder || !pathsFree(*it))
            continue;
        out = std::move(*it);
        m_files.erase(it);
        m_held[slot] = Held{out.local, out.remote, out.id, false, out};
        return Take::Item;
    }
    return Take::Wait;
}

void TransferQueue::release(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked(slot);
}

void TransferQueue::putBack(int slot, const QueuedFile& item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked(slot);
    // A claimed folder was left in m_files, so dropping the claim is enough. A file goes back only
    // while a run is on; after endRun() it is dropped.
    if (item.folder) {
        m_claimed.erase(item.id);
    } else if (m_running) {
        m_files.push_front(item);
    }
    m_changed.notify_all();
}

bool TransferQueue::walking() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_claimed.empty();
}

void TransferQueue::waitForChange(int ms)
{
    // No condition is tested: the wait can end early, and a change made just before it began can
    // go unnoticed for up to `ms`. The caller has to ask the queue again either way.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms));
}

std::vector<std::pair<QString, QString>> TransferQueue::inHand() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<QString, QString>> paths;
    for (const auto& [slot, h] : m_held) {
        (void)slot;
        paths.emplace_back(h.local, h.remote);
    }
    return paths;
}

std::vector<QueuedFile> TransferQueue::inMotion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return inMotionLocked();
}

std::vector<QueuedFile> TransferQueue::inMotionLocked() const
{
    std::vector<QueuedFile> files;
    for (const auto& [slot, h] : m_held) {
        (void)slot;
        if (!h.folder)
            files.push_back(h.file);
    }
    return files;
}

void TransferQueue::arrived(const QueuedFile& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Has to come before the slot is released; otherwise the target would for a moment be in
    // neither m_held nor m_arriving and could be handed out again.
    m_arriving[file.local] = file;
}

void TransferQueue::placed(const std::vector<QString>& targets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QString& t : targets) {
        m_arriving.erase(t);
        if (m_recordPlaced)
            m_placed.insert(t);
    }
    m_changed.notify_all();  // a file of that name may be taken now
}

std::set<QString> TransferQueue::takePlaced()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordPlaced = true;
    return std::exchange(m_placed, {});
}

std::vector<QueuedFile> TransferQueue::unfinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<QueuedFile> files = inMotionLocked();
    // A file joins its group before its connection lets it go: named once.
    std::erase_if(files, [this](const QueuedFile& f) { return !f.upload && m_arriving.count(f.local); });
    for (const auto& [target, f] : m_arriving) {
        (void)target;
        files.push_back(f);
    }
    // A folder being walked is listed from here, since it stays in m_files and inMotionLocked()
    // leaves it out.
    files.insert(files.end(), m_files.begin(), m_files.end());
    return files;
}
