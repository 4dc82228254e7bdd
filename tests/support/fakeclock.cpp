/*
 * Keeps one elapsed duration, guarded by a mutex, that both clocks add to their fixed starting
 * points, so wall and steady time always move together. Only sleepFor and advance move it, and
 * only sleepFor adds to the record that sleeps() and slept() report.
 */
#include "support/fakeclock.h"

#include <numeric>

namespace dzv::test {

FakeClock::FakeClock() = default;

Clock::WallTime FakeClock::wallNow() {
    std::lock_guard lock(mutex_);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(1700000000) + elapsed_));
}

Clock::SteadyTime FakeClock::steadyNow() {
    std::lock_guard lock(mutex_);
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(std::chrono::hours(1) + elapsed_));
}

void FakeClock::sleepFor(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    // A zero or negative sleep is still recorded but leaves time unchanged: sleepFor(-5ms) adds an
    // entry, while steadyNow() reads the same as before.
    if (d > std::chrono::nanoseconds::zero()) elapsed_ += d;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::chrono::nanoseconds FakeClock::slept() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::nanoseconds{0});
}

std::shared_ptr<FakeClock> useFakeClock() {
    auto clock = std::make_shared<FakeClock>();
    setRunClock(clock);
    return clock;
}

}  // namespace dzv::test
