#pragma once
// Keeps the idle main connection alive, so a server's idle limit does not
// drop the connection the user is looking at: a beat at an interval drawn
// anew each time (30 to 60 s), while nothing else uses the connection, for
// at most an hour after its last use. The window says what a beat is and
// when one may be sent; this class only keeps the time. A beat is never
// sent from inside another request's wait: the window's check says no then,
// and the beat waits for the next interval.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

struct KeepAliveTiming {
    int minMs = 30000;
    int maxMs = 60000;
    int forMs = 60 * 60 * 1000;  // no beat this long after the last use
};

class KeepAlive : public QObject {
public:
    using Timing = KeepAliveTiming;
    // The wait before the next beat for a random number `r`: minMs to maxMs.
    static int intervalMs(const Timing& t, std::uint32_t r);

    // `mayBeat`: whether the connection is there and idle now. `beat`: sends
    // the keep-alive. `on`: whether the user wants it (read at each beat).
    KeepAlive(std::function<bool()> mayBeat, std::function<void()> beat, std::function<bool()> on,
              QObject* parent = nullptr, Timing timing = {});

    // From the next beat on; tests shorten it.
    void setTiming(const Timing& t) { m_timing = t; }
    const Timing& timing() const { return m_timing; }

    // The connection was used (connected, a request made): the hour begins
    // again and the next beat is a whole interval away.
    void used();
    // No connection any more.
    void stop();
    bool running() const { return m_timer.isActive(); }
    // Beats sent since this keep-alive was made.
    int beats() const { return m_beats; }

private:
    void due();
    void schedule();

    std::function<bool()> m_mayBeat;
    std::function<void()> m_beat;
    std::function<bool()> m_on;
    Timing m_timing;
    QTimer m_timer;
    std::uint32_t m_lastUse = 0;  // Clock ticks
    int m_beats = 0;
};
