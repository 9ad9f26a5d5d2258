#pragma once
// A file's checksum taken from the bytes as they pass, on a thread of its
// own, so a transfer does not wait for the hashing: add() copies the bytes
// into a piece that goes to the hashing thread when full, and waits only
// when several pieces are queued already (the hashing falls behind). SHA-256,
// SHA-1 and MD5 come from OpenSSL's EVP digests; CRC32 is the project's own.

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "connection/hashing.h"
#include "transfer/blockloop.h"

namespace transfer {

class Digest {
public:
    explicit Digest(hashing::Algo algo);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    hashing::Algo algo() const { return m_algo; }
    void add(const char* data, std::size_t n);
    // Hashes on the calling thread, after what add() handed over: for a
    // caller that runs on a thread of its own already (a download's disk
    // pieces, read beside their writer), so the bytes are not copied. Not
    // called while another thread is in add().
    void addHere(const char* data, std::size_t n);
    // Waits for the hashing thread; lower-case hex (empty for None). Adding
    // afterwards is ignored.
    QByteArray finish();
    std::uint64_t bytes() const { return m_bytes; }

    // The checksum of a local file's first `length` bytes (all when -1), read
    // in large pieces on the calling thread; empty when it cannot be read.
    static QByteArray ofFile(hashing::Algo algo, const QString& path, std::int64_t length = -1);
    // Of bytes in memory, on the calling thread.
    static QByteArray of(hashing::Algo algo, const QByteArray& bytes);

private:
    struct State;
    void hand(QByteArray piece);

    hashing::Algo m_algo;
    std::unique_ptr<State> m_state;  // the algorithm's running state, touched by the thread alone
    QByteArray m_piece;              // being filled by add()
    std::uint64_t m_bytes = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<QByteArray> m_queue;
    std::deque<QByteArray> m_free;   // pieces hashed, their room kept
    bool m_ending = false;
    bool m_hashing = false;          // the thread is at a piece
    bool m_finished = false;
    QByteArray m_hex;
    std::thread m_thread;
};

// Hands the bytes of a transfer loop (blockloop.h) to a digest: sent blocks
// through add(), a download's disk pieces, on their reader's thread, through
// addHere().
class DigestFeed : public BlockObserver {
public:
    explicit DigestFeed(Digest& d) : m_d(d) {}
    void passed(const char* data, std::size_t bytes) override { m_d.add(data, bytes); }
    void received(const char* data, std::size_t bytes) override { m_d.addHere(data, bytes); }

private:
    Digest& m_d;
};

}  // namespace transfer
