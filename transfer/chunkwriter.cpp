#include "transfer/chunkwriter.h"

#include <QFileDevice>
#include <chrono>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace {

// Written data is sent on to the disk in steps of this size, and the writer
// waits for what lies more than kWritebackLag behind: the page cache never
// holds much of the file unwritten, so the sync when the file is committed
// is short, and the disk works all along without holding the writer up.
constexpr long long kWritebackStep = 8 * 1024 * 1024;
constexpr long long kWritebackLag = 32 * 1024 * 1024;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

}  // namespace

ChunkWriter::ChunkWriter(QFileDevice& file, std::size_t chunkSize, int buffers,
                         std::function<void()> whileWaiting)
    : m_file(file), m_chunkSize(chunkSize), m_whileWaiting(std::move(whileWaiting))
{
    m_buffers.resize(std::size_t(std::max(2, buffers)));
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        m_buffers[i].resize(chunkSize);
        m_free.push_back(int(i));
    }
    m_thread = std::thread([this] { run(); });
}

ChunkWriter::~ChunkWriter() { abandon(); }

char* ChunkWriter::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_free.empty() && !m_failed) {
        if (m_changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout && m_whileWaiting) {
            lock.unlock();
            m_whileWaiting();
            lock.lock();
        }
    }
    if (m_failed)
        return nullptr;
    m_current = m_free.front();
    m_free.pop_front();
    return m_buffers[std::size_t(m_current)].data();
}

void ChunkWriter::submit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current < 0)
        return;
    m_full.emplace_back(m_current, bytes);
    m_current = -1;
    m_changed.notify_all();
}

bool ChunkWriter::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_current >= 0) {
        m_free.push_back(m_current);
        m_current = -1;
    }
    while ((!m_full.empty() || m_writing > 0) && !m_failed) {
        if (m_changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout && m_whileWaiting) {
            lock.unlock();
            m_whileWaiting();
            lock.lock();
        }
    }
    const bool ok = !m_failed;
    m_stop = true;
    m_changed.notify_all();
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    return ok;
}

void ChunkWriter::abandon()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_full.clear();
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool ChunkWriter::failed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

void ChunkWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_full.empty(); });
        if (m_full.empty())
            return;  // stopped, nothing left
        const auto [index, bytes] = m_full.front();
        m_full.pop_front();
        ++m_writing;
        lock.unlock();

        const char* data = m_buffers[std::size_t(index)].data();
        const bool ok = m_file.write(data, qint64(bytes)) == qint64(bytes);
        if (ok) {
            m_written += (long long)bytes;
            startWriteback(m_written);
        }

        lock.lock();
        --m_writing;
        m_free.push_back(index);
        if (!ok) {
            m_failed = true;
            m_full.clear();
        }
        m_changed.notify_all();
        if (m_failed)
            return;
    }
}

void ChunkWriter::startWriteback(long long end)
{
#if defined(__linux__)
    if (end - m_flushStarted < kWritebackStep)
        return;
    const int fd = m_file.handle();
    if (fd < 0)
        return;
    ::sync_file_range(fd, m_flushStarted, end - m_flushStarted, SYNC_FILE_RANGE_WRITE);
    m_flushStarted = end;
    if (end - m_flushedBefore > kWritebackLag) {
        const long long upTo = end - kWritebackLag;
        ::sync_file_range(fd, m_flushedBefore, upTo - m_flushedBefore,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_flushedBefore = upTo;
    }
#else
    (void)end;
#endif
}
