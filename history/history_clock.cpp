// The program's clock for the history and the log.
#include "history_clock.h"

#include <chrono>

namespace {
template <typename Clock> int64_t MillisecondsOf()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}
} // namespace

// The system clock is read only here; setting it while the program runs does not move NowMs, which
// adds just the steady clock's progress since this moment.
SteadyWallClock::SteadyWallClock()
    : wallAtStartMs(MillisecondsOf<std::chrono::system_clock>()),
      steadyAtStartMs(MillisecondsOf<std::chrono::steady_clock>())
{
}

int64_t SteadyWallClock::NowMs()
{
    return wallAtStartMs + (MillisecondsOf<std::chrono::steady_clock>() - steadyAtStartMs);
}
