#include "foundation/clock.h"

#include <mutex>
#include <thread>

#include "foundation/runcontext.h"

namespace dzv {

namespace {

class SystemClock : public Clock {
public:
    WallTime wallNow() override { return std::chrono::system_clock::now(); }
    SteadyTime steadyNow() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds d) override {
        if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
    }
};

// The context's clock is read by copy under a lock: a wait that runs while a
// test swaps the clock keeps the one it started with alive.
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::shared_ptr<Clock> systemClock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<Clock> runClock() {
    std::lock_guard lock(clockMutex());
    auto& c = runContext().clock;
    return c ? c : systemClock();
}

std::shared_ptr<Clock> setRunClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex());
    std::swap(runContext().clock, clock);
    return clock;
}

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(runClock()->wallNow().time_since_epoch()).count();
}

double wallSecondsFraction() {
    return std::chrono::duration<double>(runClock()->wallNow().time_since_epoch()).count();
}

void sleepFor(std::chrono::nanoseconds d) { runClock()->sleepFor(d); }

}  // namespace dzv
