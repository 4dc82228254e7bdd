// A clock for tests: time stands still until a sleep or advance() moves it,
// and every sleep is recorded instead of slept, so a wait, a retry or a time
// limit runs at once and the same way each time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/clock.h"

namespace dzv::test {

class FakeClock : public Clock {
public:
    // Starts at 2023-11-14 22:13:20 UTC (1700000000 s) on the wall.
    FakeClock();

    WallTime wallNow() override;
    SteadyTime steadyNow() override;
    // Moves both times on by `d` and records it; returns at once.
    void sleepFor(std::chrono::nanoseconds d) override;

    // Moves both times on by `d` without recording a sleep.
    void advance(std::chrono::nanoseconds d);
    // Every sleep so far, in order, and their sum.
    std::vector<std::chrono::nanoseconds> sleeps() const;
    std::chrono::nanoseconds slept() const;

private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
    std::vector<std::chrono::nanoseconds> sleeps_;
};

// Puts a fresh fake clock in the run context and returns it; the caller's
// ScopedRun puts the clock in use before back.
std::shared_ptr<FakeClock> useFakeClock();

}  // namespace dzv::test
