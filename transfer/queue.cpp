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
        return false;
    }
    m_running = true;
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

void TransferQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_folders = 0;
}

void TransferQueue::endRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_folders = 0;
    m_running = false;
    m_joined = 0;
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
        at = m_files.erase(at);
        --m_folders;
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
    return true;
}

bool TransferQueue::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}
