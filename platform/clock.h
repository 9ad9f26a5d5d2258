#pragma once
// A monotonic millisecond tick counter that wraps modulo 2^32, as the
// transfer figures expect. Tests install a clock they set by hand.

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickCount() = 0;

    static Clock& instance();
    static void install(Clock* clock);  // nullptr restores the system's
};

class SystemClock : public Clock {
public:
    std::uint32_t tickCount() override;
};

class ManualClock : public Clock {
public:
    std::uint32_t tickCount() override { return m_now; }
    void set(std::uint32_t ms) { m_now = ms; }
    void advance(std::uint32_t ms) { m_now += ms; }

private:
    std::uint32_t m_now = 0;
};
