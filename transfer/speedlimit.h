#pragma once
// A speed limit shared by every transfer connection of one direction (a
// transfer service holds one for each direction): each
// connection tells it the bytes of each block it moved and waits the time it
// is given before the next. The limit is in KiB/s, 0 for none, and may change
// while files move. Plain arithmetic on the tick counter (platform/clock.h),
// so tests drive it with a clock they set by hand.

#include <cstdint>
#include <mutex>

namespace transfer {

class SpeedLimit {
public:
    // KiB/s; 0 (or less) for none. A change starts the accounting afresh,
    // so a new limit is kept from the moment it is set.
    void setLimit(int kibPerSecond);
    int limit() const;
    // `bytes` moved at `tick`: milliseconds to wait before the next block
    // (0 without a limit). Up to kBurstMs of unused time may be spent at
    // once, so short pauses of the connection are not lost to the average.
    std::uint32_t account(std::int64_t bytes, std::uint32_t tick);

    static constexpr std::uint32_t kBurstMs = 100;
    // Waits shorter than this are not asked for; the debt carries on.
    static constexpr std::uint32_t kSlackMs = 20;

private:
    mutable std::mutex m_mutex;
    int m_kib = 0;
    bool m_started = false;
    std::uint32_t m_origin = 0;  // tick from which m_dueMs counts
    double m_dueMs = 0;          // when the bytes so far are paid for, after m_origin
};

}  // namespace transfer
