#include "transfer/speedlimit.h"

#include <algorithm>
#include <cmath>

namespace transfer {

void SpeedLimit::setLimit(int kibPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int kib = std::max(kibPerSecond, 0);
    if (kib != m_kib)
        m_started = false;
    m_kib = kib;
}

int SpeedLimit::limit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kib;
}

std::uint32_t SpeedLimit::account(std::int64_t bytes, std::uint32_t tick)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_kib <= 0)
        return 0;
    if (!m_started) {
        m_started = true;
        m_origin = tick;
        m_dueMs = 0;
    }
    // Ticks wrap modulo 2^32: a difference from the origin is exact.
    const double at = double(std::uint32_t(tick - m_origin));
    // Time not used (an idle connection) is credited up to the burst only.
    m_dueMs = std::max(m_dueMs, at - double(kBurstMs));
    m_dueMs += double(std::max<std::int64_t>(bytes, 0)) * 1000.0 / (double(m_kib) * 1024.0);
    const double wait = m_dueMs - at;
    // Short debts are left to grow a little: a wait per 1 KiB block would
    // cost more in timer slack than it keeps.
    return wait > double(kSlackMs) ? std::uint32_t(std::ceil(wait)) : 0;
}

}  // namespace transfer
