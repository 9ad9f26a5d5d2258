#include "transfer/chunkwriter.h"

#include <QFileDevice>
#include <chrono>

#include <unistd.h>

namespace {

// Each time this much more has been written, the flusher puts what is
// written so far on the disk (while the writer goes on), so the sync when
// the file is committed has little left to do.
constexpr long long kFlushStep = 64 * 1024 * 1024;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

void syncData(int fd)
{
#if defined(__linux__)
    ::fdatasync(fd);
#else
    ::fsync(fd);
#endif
}

}  // namespace

ChunkWriter::ChunkWriter(QFileDevice& file, std::size_t chunkSize, int buffers,
                         std::function<void()> whileWaiting, Reader reader)
    : m_file(file), m_chunkSize(chunkSize), m_whileWaiting(std::move(whileWaiting)), m_reader(std::move(reader)),
      m_wakeAt(std::size_t(std::max(2, buffers) / 2))
{
    // Buffers are made as they are first handed out, and the threads start
    // only when a second piece is wanted: a small file (one piece) is written
    // by finish() on the caller's thread, without making two threads and
    // every buffer for each of a folder's many small files.
    m_buffers.resize(std::size_t(std::max(2, buffers)));
    m_holds.assign(m_buffers.size(), 0);
    for (std::size_t i = 0; i < m_buffers.size(); ++i)
        m_free.push_back(int(i));
}

void ChunkWriter::startThreads()
{
    m_started = true;
    m_thread = std::thread([this] { run(); });
    m_flusher = std::thread([this] { flush(); });
    if (m_reader)
        m_readerThread = std::thread([this] { read(); });
}

ChunkWriter::~ChunkWriter() { abandon(); }

void ChunkWriter::wakeThreads()
{
    if (m_writerAsleep && !m_full.empty()) {
        m_writerAsleep = false;
        m_work.notify_one();
    }
    if (m_readerAsleep && !m_toRead.empty()) {
        m_readerAsleep = false;
        m_readWork.notify_one();
    }
}

void ChunkWriter::release(int index)
{
    if (--m_holds[std::size_t(index)] > 0)
        return;
    m_free.push_back(index);
    wakeCaller();
}

void ChunkWriter::wakeCaller()
{
    // A caller waiting for buffers is woken once a few are free, not for
    // each: a wake-up costs the thread that gives it a system call, and
    // with a reader that thread is the one the transfer waits for.
    if (m_callerWaiting && (m_failed || m_wakeCallerAt == 0 || m_free.size() >= m_wakeCallerAt))
        m_changed.notify_all();
}

void ChunkWriter::waitForWriter(std::unique_lock<std::mutex>& lock)
{
    // Whatever is due goes to the disk now: the caller waits for it.
    wakeThreads();
    m_callerWaiting = true;
    const bool timedOut = m_changed.wait_for(lock, kWaitSlice) == std::cv_status::timeout;
    m_callerWaiting = false;
    if (timedOut && m_whileWaiting) {
        lock.unlock();
        m_whileWaiting();
        lock.lock();
    }
}

char* ChunkWriter::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started && !m_full.empty() && !m_failed && !m_stop)
        startThreads();
    if (m_free.empty())
        m_wakeCallerAt = std::max<std::size_t>(1, m_buffers.size() / 4);
    while (m_free.empty() && !m_failed)
        waitForWriter(lock);
    m_wakeCallerAt = 0;
    if (m_failed)
        return nullptr;
    m_current = m_free.front();
    m_free.pop_front();
    std::vector<char>& buffer = m_buffers[std::size_t(m_current)];
    if (buffer.empty())
        buffer.resize(m_chunkSize);
    return buffer.data();
}

void ChunkWriter::submit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current < 0)
        return;
    m_full.emplace_back(m_current, bytes);
    if (m_reader)
        m_toRead.emplace_back(m_current, bytes);
    m_holds[std::size_t(m_current)] = m_reader ? 2 : 1;
    m_current = -1;
    // A sleeping writer is woken once several pieces are due, not for each:
    // every wake-up is a switch between threads, on the caller's time.
    if (m_full.size() >= m_wakeAt || m_free.empty())
        wakeThreads();
}

bool ChunkWriter::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_current >= 0) {
        m_free.push_back(m_current);
        m_current = -1;
    }
    if (!m_started) {
        // At most one piece, never handed to a thread: read and written here.
        for (const auto& [index, bytes] : m_full) {
            if (m_failed)
                break;
            if (m_reader)
                m_reader(m_buffers[std::size_t(index)].data(), bytes);
            if (m_file.write(m_buffers[std::size_t(index)].data(), qint64(bytes)) == qint64(bytes))
                m_written += (long long)bytes;
            else
                m_failed = true;
        }
        m_full.clear();
        m_toRead.clear();
        m_stop = true;
        return !m_failed;
    }
    while ((!m_full.empty() || m_writing > 0 || !m_toRead.empty() || m_reading) && !m_failed)
        waitForWriter(lock);
    const bool ok = !m_failed;
    m_stop = true;
    m_work.notify_all();
    m_readWork.notify_all();
    m_flushDue.notify_all();
    lock.unlock();
    join();
    return ok;
}

void ChunkWriter::join()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_flusher.joinable())
        m_flusher.join();
    if (m_readerThread.joinable())
        m_readerThread.join();
}

void ChunkWriter::abandon()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_full.clear();
        m_toRead.clear();
        m_work.notify_all();
        m_readWork.notify_all();
        m_flushDue.notify_all();
    }
    join();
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
        if (m_full.empty() && !m_stop) {
            m_writerAsleep = true;
            m_work.wait(lock, [this] { return m_stop || !m_writerAsleep; });
            m_writerAsleep = false;
        }
        if (m_full.empty())
            return;  // stopped, nothing left
        const auto [index, bytes] = m_full.front();
        m_full.pop_front();
        ++m_writing;
        lock.unlock();

        const char* data = m_buffers[std::size_t(index)].data();
        const bool ok = m_file.write(data, qint64(bytes)) == qint64(bytes);

        lock.lock();
        if (ok) {
            m_written += (long long)bytes;
            // The flusher is woken once per step, not for every piece: each
            // needless wake-up is a switch between threads.
            if (m_written / kFlushStep != (m_written - (long long)bytes) / kFlushStep)
                m_flushDue.notify_one();
        }
        --m_writing;
        release(index);
        if (!ok) {
            m_failed = true;
            m_full.clear();
            m_toRead.clear();
            m_readWork.notify_all();
            m_flushDue.notify_all();
        }
        wakeCaller();
        if (m_failed)
            return;
    }
}

void ChunkWriter::read()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_toRead.empty() && !m_stop && !m_failed) {
            m_readerAsleep = true;
            m_readWork.wait(lock, [this] { return m_stop || m_failed || !m_readerAsleep; });
            m_readerAsleep = false;
        }
        if (m_toRead.empty() || m_failed)
            return;  // stopped, nothing left, or the disk failed
        const auto [index, bytes] = m_toRead.front();
        m_toRead.pop_front();
        m_reading = true;
        lock.unlock();

        m_reader(m_buffers[std::size_t(index)].data(), bytes);

        lock.lock();
        m_reading = false;
        release(index);
        wakeCaller();
    }
}

void ChunkWriter::flush()
{
    const int fd = m_file.handle();
    long long flushed = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_flushDue.wait(lock, [&] { return m_stop || m_failed || m_written - flushed >= kFlushStep; });
        if (m_stop || m_failed || fd < 0)
            return;
        const long long upTo = m_written;
        lock.unlock();
        syncData(fd);
        lock.lock();
        flushed = upTo;
    }
}
