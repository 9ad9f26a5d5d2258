/*
 * Picks the installed clock, else a system one that counts milliseconds from its own first
 * tickCount() call, so only differences between readings matter.
 */
#include "platform/clock.h"

#include <QElapsedTimer>

namespace {
Clock* g_installed = nullptr;
}

Clock& Clock::instance()
{
    static SystemClock real;
    return g_installed ? *g_installed : real;
}

void Clock::install(Clock* clock) { g_installed = clock; }

std::uint32_t SystemClock::tickCount()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint32_t>(timer.elapsed());
}
