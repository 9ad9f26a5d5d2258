/*
 * Computes a checksum over bytes that arrive in blocks. add() gathers them into pieces and queues
 * the full ones for one hashing thread, which hands each emptied piece back for reuse; addHere()
 * first lets that thread run dry, then hashes in place. One mutex guards the queue, the spare
 * pieces and the flags, and one condition variable signals every change of them. finish() sends
 * the last partial piece, joins the thread and returns the hex; ofFile() and of() do without the
 * thread.
 */
#include "transfer/digest.h"

#include <QFile>
#include <array>
#include <cstring>

#include <openssl/evp.h>

namespace transfer {

namespace {

constexpr qsizetype kPiece = 1024 * 1024;
// Bounds the memory when hashing falls behind: at most 8 MiB wait in the queue.
constexpr std::size_t kQueued = 8;  // pieces waiting for the thread before add() waits

// Each entry is the CRC step of one byte value, worked out bit by bit, lowest bit first. Entry 128
// shifts down to 1 in seven rounds, and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

}  // namespace

// One algorithm's running state.
struct Digest::State {
    explicit State(hashing::Algo a) : algo(a)
    {
        const EVP_MD* md = a == hashing::Algo::Sha256 ? EVP_sha256()
                           : a == hashing::Algo::Sha1 ? EVP_sha1()
                           : a == hashing::Algo::Md5  ? EVP_md5()
                                                      : nullptr;
        if (md) {
            ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, md, nullptr);
        }
    }
    ~State() { EVP_MD_CTX_free(ctx); }
    void update(const char* p, std::size_t n)
    {
        if (ctx) {
            EVP_DigestUpdate(ctx, p, n);
        } else if (algo == hashing::Algo::Crc32) {
            static const std::array<std::uint32_t, 256> table = crcTable();
            std::uint32_t c = crc;
            for (std::size_t i = 0; i < n; ++i)
                c = table[(c ^ static_cast<unsigned char>(p[i])) & 0xFF] ^ (c >> 8);
            crc = c;
        }
    }
    // Ends an EVP digest, so it is called once per state, after the last update().
    QByteArray hex()
    {
        if (ctx) {
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            EVP_DigestFinal_ex(ctx, out, &n);
            return QByteArray(reinterpret_cast<const char*>(out), int(n)).toHex();
        }
        // The register starts as all ones and is inverted at the end, so no bytes at all give
        // "00000000"; the padding keeps leading zeros.
        if (algo == hashing::Algo::Crc32)
            return QByteArray::number(crc ^ 0xFFFFFFFFu, 16).rightJustified(8, '0');
        return {};
    }
    hashing::Algo algo;
    EVP_MD_CTX* ctx = nullptr;
    std::uint32_t crc = 0xFFFFFFFFu;
};

Digest::Digest(hashing::Algo algo) : m_algo(algo), m_state(std::make_unique<State>(algo))
{
    if (algo == hashing::Algo::None)
        return;
    m_piece.reserve(kPiece);
    m_thread = std::thread([this] {
        for (;;) {
            QByteArray piece;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_queue.empty() || m_ending; });
                // Tests the queue and not m_ending, so pieces handed over before the end are still
                // hashed.
                if (m_queue.empty())
                    break;
                piece = std::move(m_queue.front());
                m_queue.pop_front();
                // Set under the lock that took the piece out; otherwise addHere() could find the
                // queue empty while this piece was still unhashed.
                m_hashing = true;
            }
            // Wakes a hand() that waits for room in the queue.
            m_cv.notify_all();
            m_state->update(piece.constData(), std::size_t(piece.size()));
            // Kept for add() to fill again: a fresh megabyte each time would
            // cost the transfer's thread its page faults.
            piece.resize(0);
            {
                std::lock_guard lock(m_mutex);
                m_free.push_back(std::move(piece));
                m_hashing = false;
            }
            m_cv.notify_all();
        }
        QByteArray hex = m_state->hex();
        std::lock_guard lock(m_mutex);
        m_hex = std::move(hex);
    });
}

Digest::~Digest()
{
    // Joins the thread if nobody has yet; destroying a joinable std::thread would terminate the
    // program.
    finish();
}

void Digest::hand(QByteArray piece)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_queue.size() < kQueued; });
    m_queue.push_back(std::move(piece));
    lock.unlock();
    m_cv.notify_all();
}

void Digest::add(const char* data, std::size_t n)
{
    if (m_algo == hashing::Algo::None || m_finished)
        return;
    m_bytes += n;
    while (n > 0) {
        const std::size_t room = std::size_t(kPiece - m_piece.size());
        const std::size_t take = std::min(room, n);
        m_piece.append(data, qsizetype(take));
        data += take;
        n -= take;
        if (m_piece.size() >= kPiece) {
            hand(std::move(m_piece));
            m_piece = QByteArray();
            {
                std::lock_guard lock(m_mutex);
                if (!m_free.empty()) {
                    m_piece = std::move(m_free.front());
                    m_free.pop_front();
                }
            }
            // No spare piece had come back yet, so this one gets its full room now and does not
            // grow by steps.
            if (m_piece.capacity() < kPiece)
                m_piece.reserve(kPiece);
        }
    }
}

void Digest::addHere(const char* data, std::size_t n)
{
    if (m_algo == hashing::Algo::None || m_finished)
        return;
    // The partial piece holds earlier bytes than `data`, and a digest depends on their order.
    if (!m_piece.isEmpty()) {
        hand(std::move(m_piece));
        m_piece = QByteArray();
    }
    {
        // What add() handed over comes first.
        std::unique_lock lock(m_mutex);
        // Once this holds, the thread only sleeps until more is queued, so the state can be used
        // from here.
        m_cv.wait(lock, [this] { return m_queue.empty() && !m_hashing; });
    }
    m_bytes += n;
    m_state->update(data, n);
}

QByteArray Digest::finish()
{
    if (m_finished || m_algo == hashing::Algo::None) {
        m_finished = true;
        std::lock_guard lock(m_mutex);
        return m_hex;
    }
    m_finished = true;
    if (!m_piece.isEmpty())
        hand(std::move(m_piece));
    {
        // Set under the mutex, or the thread could test the flag just before and then sleep
        // through the wake-up.
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_cv.notify_all();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_hex;
}

QByteArray Digest::ofFile(hashing::Algo algo, const QString& path, std::int64_t length)
{
    QFile f(path);
    if (algo == hashing::Algo::None || !f.open(QIODevice::ReadOnly))
        return {};
    State s(algo);
    QByteArray buf(kPiece, Qt::Uninitialized);
    std::int64_t left = length < 0 ? std::numeric_limits<std::int64_t>::max() : length;
    while (left > 0) {
        const qint64 n = f.read(buf.data(), std::min<std::int64_t>(left, kPiece));
        if (n < 0)
            return {};
        if (n == 0)
            break;
        s.update(buf.constData(), std::size_t(n));
        left -= n;
    }
    // Asking for 100 bytes of a 60-byte file leaves 40 here, and a checksum of the 60 would pass
    // for one of 100.
    if (length >= 0 && left > 0)
        return {};  // shorter than asked
    return s.hex();
}

QByteArray Digest::of(hashing::Algo algo, const QByteArray& bytes)
{
    State s(algo);
    s.update(bytes.constData(), std::size_t(bytes.size()));
    return s.hex();
}

}  // namespace transfer
