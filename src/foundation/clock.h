// The clock of a run: wall time (time stamps), steady time (time limits) and
// sleeping (retries, waits, polls), behind one interface so that a test can
// put a fake clock in the run context and run a wait without waiting.
//
// The program uses the system clock (the default); runClock() is the clock in
// use. What measures a real process or a real file stays on real time (the
// command runner's time limit, file time stamps, the log's own time stamps).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace dzv {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual WallTime wallNow() = 0;
    virtual SteadyTime steadyNow() = 0;
    virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

// The real one.
std::shared_ptr<Clock> systemClock();

// The clock in use: the run context's, or the system clock when none is set.
std::shared_ptr<Clock> runClock();
// Sets the run context's clock (null: the system clock); returns the one it replaces.
std::shared_ptr<Clock> setRunClock(std::shared_ptr<Clock> clock);

// Wall time in seconds since the epoch, and as a fraction, from runClock().
std::int64_t wallSeconds();
double wallSecondsFraction();
// Sleeps on runClock().
void sleepFor(std::chrono::nanoseconds d);

}  // namespace dzv
