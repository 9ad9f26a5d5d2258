#pragma once
// Writes a download's pieces to its file on a thread of its own, so the disk
// works while the next pieces arrive from the network, and a second thread
// puts the written data on the disk as it goes, so the sync of the file's
// commit finds little left to do. A few buffers go round between the
// caller and the writer; memory stays at their sum whatever the size of the
// file. The file belongs to the writer from construction until
// finish() or abandon() returns: the caller does not touch it in between.
// The threads start with the second piece: a file of one piece (a folder's
// small files) is written by finish() on the caller's thread.
//
// A reader, when given, sees every piece handed over, in order, on a thread
// of its own while the writer writes the same piece (a checksum of what
// arrives, taken with no copy of the bytes); a buffer is filled again only
// once both are done with it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QFileDevice;

class ChunkWriter {
public:
    // `whileWaiting` is called about every 50 ms while the caller waits for
    // the disk (for a free buffer, or at the end).
    using Reader = std::function<void(const char* data, std::size_t bytes)>;
    ChunkWriter(QFileDevice& file, std::size_t chunkSize, int buffers, std::function<void()> whileWaiting,
                Reader reader = {});
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    std::size_t chunkSize() const { return m_chunkSize; }
    // The buffer to fill next (chunkSize() bytes); waits while every buffer
    // is still on its way to the disk. nullptr once a write has failed.
    char* next();
    // Hands the buffer from next() to the disk, `bytes` of it.
    void submit(std::size_t bytes);
    // Waits until everything handed over is written; false when a write
    // failed.
    bool finish();
    // Stops at once; what was not yet written is dropped.
    void abandon();
    bool failed() const;

private:
    void run();    // the writer
    void read();   // the reader
    void flush();  // the flusher
    void join();
    void startThreads();  // under m_mutex
    void wakeThreads();   // under m_mutex
    void release(int index);  // under m_mutex: the writer or the reader is done with a buffer
    void wakeCaller();        // under m_mutex
    void waitForWriter(std::unique_lock<std::mutex>& lock);  // one slice, the hook when it ran out

    QFileDevice& m_file;
    const std::size_t m_chunkSize;
    std::function<void()> m_whileWaiting;
    Reader m_reader;
    std::vector<std::vector<char>> m_buffers;
    std::vector<int> m_holds;  // per buffer: the writer and the reader not yet done with it

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;               // the caller waits on it for a buffer or the end
    std::condition_variable m_work;                  // the writer sleeps on it, woken when enough is due
    std::condition_variable m_readWork;              // the reader sleeps on it, likewise
    std::condition_variable m_flushDue;              // the flusher waits on it, woken only when due
    std::deque<int> m_free;                          // buffers the caller may fill
    std::deque<std::pair<int, std::size_t>> m_full;  // buffers waiting for the disk
    int m_current = -1;                              // the buffer the caller fills
    int m_writing = 0;                               // buffers being written now
    std::deque<std::pair<int, std::size_t>> m_toRead;  // buffers waiting for the reader
    bool m_reading = false;                          // the reader is at a buffer now
    bool m_readerAsleep = false;
    const std::size_t m_wakeAt;                      // pieces due before a sleeping writer is woken
    bool m_writerAsleep = false;                     // the writer waits on m_work until woken
    bool m_callerWaiting = false;                    // the caller waits on m_changed
    std::size_t m_wakeCallerAt = 0;                  // free buffers it waits for; 0: any change
    bool m_started = false;                          // the threads run
    bool m_stop = false;
    bool m_failed = false;
    long long m_written = 0;                         // bytes written so far

    std::thread m_thread;
    std::thread m_flusher;
    std::thread m_readerThread;
};
