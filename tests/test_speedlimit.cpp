// The speed limit's arithmetic on a clock set by hand: connections that wait
// what they are told keep within the limit, together as alone, a change
// holds at once, and an idle spell lends no more than the burst.
#include <gtest/gtest.h>

#include "transfer/speedlimit.h"

namespace {

struct Mover {
    std::uint32_t readyAt = 0;  // when this connection's next block may go
    std::int64_t moved = 0;
};

// Connections moving `block`-byte blocks as fast as allowed for `ms`
// milliseconds of the clock; the bytes moved by all of them.
std::int64_t moveFor(transfer::SpeedLimit& limit, int connections, std::uint32_t block, std::uint32_t from,
                     std::uint32_t ms, std::uint32_t blockCostMs = 0)
{
    std::vector<Mover> m(std::size_t(connections), Mover{from, 0});
    std::int64_t total = 0;
    for (std::uint32_t now = from; std::uint32_t(now - from) < ms; ++now)
        for (Mover& c : m) {
            while (c.readyAt == now) {
                total += block;
                c.readyAt = now + blockCostMs + limit.account(block, now);
                // At most one block a millisecond per connection, as the
                // network would allow anyway.
                if (c.readyAt == now)
                    c.readyAt = now + 1;
            }
        }
    return total;
}

TEST(SpeedLimit, ConnectionsKeepWithinFivePercentOverTenSeconds)
{
    struct Row {
        int kib;
        int connections;
        std::uint32_t block;
    } rows[] = {{1024, 1, 1024}, {1024, 4, 1024}, {100, 2, 1024}, {5000, 10, 1024}, {64, 3, 4096}};
    for (const Row& r : rows) {
        transfer::SpeedLimit limit;
        limit.setLimit(r.kib);
        const double got = double(moveFor(limit, r.connections, r.block, 1000, 10000)) / 10.0;
        const double want = r.kib * 1024.0;
        EXPECT_NEAR(got, want, want * 0.05) << r.kib << " KiB/s on " << r.connections << " connections";
    }
}

TEST(SpeedLimit, NoLimitWaitsNeverAndAChangeHoldsAtOnce)
{
    transfer::SpeedLimit limit;
    for (std::uint32_t t = 0; t < 1000; ++t)
        EXPECT_EQ(limit.account(1 << 20, t), 0u);

    limit.setLimit(100);
    const double slow = double(moveFor(limit, 2, 1024, 5000, 5000)) / 5.0;
    EXPECT_NEAR(slow, 100 * 1024.0, 100 * 1024.0 * 0.05);
    // Raised during the run: the next seconds go at the new limit, owing
    // nothing to the old one.
    limit.setLimit(400);
    const double fast = double(moveFor(limit, 2, 1024, 10000, 5000)) / 5.0;
    EXPECT_NEAR(fast, 400 * 1024.0, 400 * 1024.0 * 0.05);
    limit.setLimit(0);
    EXPECT_EQ(limit.account(1 << 30, 15000), 0u);
}

TEST(SpeedLimit, AnIdleSpellLendsNoMoreThanTheBurst)
{
    transfer::SpeedLimit limit;
    limit.setLimit(1000);  // 1,024,000 bytes a second: 1,024 bytes a millisecond
    EXPECT_EQ(limit.account(1024, 0), 0u);
    // A minute idle: only kBurstMs of it may be spent at once.
    const std::uint32_t after = 60000;
    std::int64_t free = 0;
    while (limit.account(1024, after) == 0 && free < 10'000'000)
        free += 1024;
    const double burstBytes = 1024.0 * (transfer::SpeedLimit::kBurstMs + transfer::SpeedLimit::kSlackMs);
    EXPECT_LE(double(free), burstBytes + 1024);
    EXPECT_GE(double(free), 1024.0 * transfer::SpeedLimit::kBurstMs - 1024);
    // Ticks that wrap past 2^32 count on: 10 s of bytes, less the burst
    // the half second before lent.
    transfer::SpeedLimit wrapping;
    wrapping.setLimit(1);
    EXPECT_EQ(wrapping.account(0, 0xFFFFFF00u), 0u);
    EXPECT_NEAR(double(wrapping.account(1024 * 10, 0xFFFFFF00u + 0x200u)), 10000.0 - transfer::SpeedLimit::kBurstMs, 1.0);
}

}  // namespace
