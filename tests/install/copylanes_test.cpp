#include "install/copylanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace dzv {
namespace {

using namespace std::chrono_literals;

// Two lanes run side by side: the first lane's item can only finish once the
// second lane's item has run. One lane keeps its order.
TEST(CopyLanes, LanesRunSideBySideAndEachKeepsItsOrder) {
    CopyLanes lanes(2);
    std::promise<void> otherLaneRan;
    auto seen = otherLaneRan.get_future();
    std::mutex mu;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mu);
        order.push_back(std::move(what));
    };
    lanes.submit("1002", [&]() -> std::string {
        // Bounded wait, so a lane that never runs fails the test instead of hanging it.
        if (seen.wait_for(30s) != std::future_status::ready) return "the other lane did not run meanwhile";
        note("a1");
        return {};
    });
    lanes.submit("1002", [&]() -> std::string {
        note("a2");
        return {};
    });
    lanes.submit("1101", [&]() -> std::string {
        note("b1");
        otherLaneRan.set_value();
        return {};
    });
    EXPECT_EQ(lanes.waitLane("1002"), "");
    EXPECT_EQ(lanes.waitAll(), "");
    EXPECT_EQ(order, (std::vector<std::string>{"b1", "a1", "a2"}));
    EXPECT_EQ(lanes.waitLane("unknown"), "");
}

// The first failure (a message or an exception) is kept; what was queued
// behind it, and what is submitted later, never runs.
TEST(CopyLanes, FirstFailureStopsWhatIsQueued) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        CopyLanes lanes(1);
        std::promise<void> release;
        auto go = release.get_future().share();
        bool laterRan = false;
        lanes.submit("1002", [go, throws]() -> std::string {
            go.wait();
            if (throws) throw std::runtime_error("Failed to install Base/a.tar");
            return "Failed to install Base/a.tar";
        });
        lanes.submit("1002", [&]() -> std::string {
            laterRan = true;
            return {};
        });
        lanes.submit("1101", [&]() -> std::string {
            laterRan = true;
            return {};
        });
        release.set_value();
        EXPECT_EQ(lanes.waitAll(), "Failed to install Base/a.tar");
        lanes.submit("1301", [&]() -> std::string {
            laterRan = true;
            return {};
        });
        EXPECT_EQ(lanes.waitAll(), "Failed to install Base/a.tar");
        EXPECT_EQ(lanes.failure(), "Failed to install Base/a.tar");
        EXPECT_FALSE(laterRan);
    }
}

}  // namespace
}  // namespace dzv
