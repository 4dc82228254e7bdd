#include "install/copylanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace dzv {
namespace {

using namespace std::chrono_literals;
using test::endsInTime;

// What the items of a test did, in order.
struct Journal {
    std::mutex mu;
    std::vector<std::string> lines;
    void note(std::string what) {
        std::lock_guard lock(mu);
        lines.push_back(std::move(what));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        return lines;
    }
};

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
    lanes.submit("1002", [&](CopyLanes::Turn&) -> std::string {
        // Bounded wait, so a lane that never runs fails the test instead of hanging it.
        if (seen.wait_for(30s) != std::future_status::ready) return "the other lane did not run meanwhile";
        note("a1");
        return {};
    });
    lanes.submit("1002", [&](CopyLanes::Turn&) -> std::string {
        note("a2");
        return {};
    });
    lanes.submit("1101", [&](CopyLanes::Turn&) -> std::string {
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
        lanes.submit("1002", [go, throws](CopyLanes::Turn&) -> std::string {
            go.wait();
            if (throws) throw std::runtime_error("Failed to install Base/a.tar");
            return "Failed to install Base/a.tar";
        });
        lanes.submit("1002", [&](CopyLanes::Turn&) -> std::string {
            laterRan = true;
            return {};
        });
        lanes.submit("1101", [&](CopyLanes::Turn&) -> std::string {
            laterRan = true;
            return {};
        });
        release.set_value();
        EXPECT_EQ(lanes.waitAll(), "Failed to install Base/a.tar");
        lanes.submit("1301", [&](CopyLanes::Turn&) -> std::string {
            laterRan = true;
            return {};
        });
        EXPECT_EQ(lanes.waitAll(), "Failed to install Base/a.tar");
        EXPECT_EQ(lanes.failure(), "Failed to install Base/a.tar");
        EXPECT_FALSE(laterRan);
    }
}

// The turn follows the order of submission whatever the lanes and threads: an
// item that is ready first still waits for the items before it, an in-turn
// item runs once those have finished, and with a single thread the item
// holding the turn is taken before later ones queued on lanes that sort first
// (taking them first would leave that one thread waiting for ever).
TEST(CopyLanes, ChangesLandInTheOrderSubmitted) {
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        auto lanes = std::make_shared<CopyLanes>(workers);
        auto journal = std::make_shared<Journal>();
        auto release = std::make_shared<std::promise<void>>();
        auto go = release->get_future().share();
        // 0: busy until the items behind it are queued; lands first.
        lanes->submit("z", [journal, go](CopyLanes::Turn& turn) -> std::string {
            if (go.wait_for(60s) != std::future_status::ready) return "never released";
            if (!turn.wait()) return "no turn";
            journal->note("z0");
            return {};
        });
        // 1: its lane sorts last; 2 is ready at once on a lane that sorts first.
        lanes->submit("y", [journal](CopyLanes::Turn& turn) -> std::string {
            if (!turn.wait()) return "no turn";
            journal->note("y1");
            return {};
        });
        lanes->submitInTurn([journal](CopyLanes::Turn& turn) -> std::string {
            journal->note(turn.wait() ? "in-turn2" : "in-turn2 without its turn");
            return {};
        });
        lanes->submit("a", [journal](CopyLanes::Turn& turn) -> std::string {
            if (!turn.wait()) return "no turn";
            journal->note("a3");
            return {};
        });
        lanes->submit("y", [journal](CopyLanes::Turn& turn) -> std::string {
            if (!turn.wait()) return "no turn";
            journal->note("y4");
            return {};
        });
        EXPECT_TRUE(journal->all().empty());
        release->set_value();
        auto failure = std::make_shared<std::string>("not ended");
        ASSERT_TRUE(endsInTime([lanes, failure] { *failure = lanes->waitAll(); })) << "the turn never came";
        EXPECT_EQ(*failure, "");
        EXPECT_EQ(journal->all(), (std::vector<std::string>{"z0", "y1", "in-turn2", "a3", "y4"}));
        // Once everything has finished, an in-turn item runs at once.
        bool ran = false;
        lanes->submitInTurn([&](CopyLanes::Turn&) -> std::string {
            ran = true;
            return {};
        });
        EXPECT_TRUE(ran);
    }
}

// An item waiting for its turn leaves its lane and its place among the
// workers: the lane's next item reads meanwhile (here it is what the item
// holding the turn waits for).
TEST(CopyLanes, WaitingItemLeavesItsLaneAndPlace) {
    auto lanes = std::make_shared<CopyLanes>(2);
    auto journal = std::make_shared<Journal>();
    auto later = std::make_shared<std::promise<void>>();
    auto laterRan = later->get_future().share();
    lanes->submit("a", [journal, laterRan](CopyLanes::Turn&) -> std::string {
        if (laterRan.wait_for(60s) != std::future_status::ready) return "the lane's next item never ran";
        journal->note("a0");
        return {};
    });
    lanes->submit("b", [journal](CopyLanes::Turn& turn) -> std::string {
        journal->note(turn.wait() ? "b1 landed" : "b1 gave up");
        return {};
    });
    lanes->submit("b", [journal, later](CopyLanes::Turn& turn) -> std::string {
        journal->note("b2 read");
        later->set_value();
        journal->note(turn.wait() ? "b2 landed" : "b2 gave up");
        return {};
    });
    auto failure = std::make_shared<std::string>("not ended");
    ASSERT_TRUE(endsInTime([lanes, failure] { *failure = lanes->waitAll(); })) << "the turn never came";
    EXPECT_EQ(*failure, "");
    EXPECT_EQ(journal->all(), (std::vector<std::string>{"b2 read", "a0", "b1 landed", "b2 landed"}));
}

// A failure is taken in its item's turn: the items before it finish and land
// (even one still busy when the failure happened), the first failure in the
// order of submission is kept even when a later item failed first, and
// nothing after it lands: waiting items are told to give up, in-turn items
// never run.
TEST(CopyLanes, FailureIsTakenInItsTurn) {
    auto lanes = std::make_shared<CopyLanes>(4);
    auto journal = std::make_shared<Journal>();
    auto release = std::make_shared<std::promise<void>>();
    auto go = release->get_future().share();
    auto laterFailed = std::make_shared<std::promise<void>>();
    auto laterDone = laterFailed->get_future().share();
    auto waiting = std::make_shared<std::promise<void>>();
    auto waits = waiting->get_future();
    lanes->submit("a", [journal, go](CopyLanes::Turn& turn) -> std::string {
        if (go.wait_for(60s) != std::future_status::ready) return "never released";
        journal->note(turn.wait() ? "a0 landed" : "a0 gave up");
        return {};
    });
    lanes->submit("b", [laterDone](CopyLanes::Turn&) -> std::string {
        laterDone.wait_for(60s);
        return "Failed to install b1";
    });
    lanes->submit("c", [laterFailed](CopyLanes::Turn&) -> std::string {
        laterFailed->set_value();
        return "Failed to install c2";
    });
    lanes->submit("d", [journal, waiting](CopyLanes::Turn& turn) -> std::string {
        waiting->set_value();
        journal->note(turn.wait() ? "d3 landed" : "d3 gave up");
        return "Failed to extract d3: the copy stopped";
    });
    lanes->submitInTurn([journal](CopyLanes::Turn&) -> std::string {
        journal->note("in-turn4 ran");
        return {};
    });
    lanes->submit("a", [journal](CopyLanes::Turn& turn) -> std::string {
        if (turn.wait()) journal->note("a5 landed");  // it may start before the failure is known
        return {};
    });
    ASSERT_EQ(waits.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(laterDone.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(lanes->failure(), "") << "taken before the items ahead of it finished";
    release->set_value();
    auto failure = std::make_shared<std::string>();
    ASSERT_TRUE(endsInTime([lanes, failure] { *failure = lanes->waitAll(); })) << "the lanes did not drain";
    EXPECT_EQ(*failure, "Failed to install b1");
    EXPECT_EQ(journal->all(), (std::vector<std::string>{"a0 landed", "d3 gave up"}));
}

// Lanes that go away while an item waits for a turn that cannot come (an item
// before it was queued and never started) tell it to give up instead of
// waiting for ever.
TEST(CopyLanes, GoingAwayReleasesWaitingItems) {
    auto journal = std::make_shared<Journal>();
    ASSERT_TRUE(endsInTime([journal] {
        auto waiting = std::make_shared<std::promise<void>>();
        auto waits = waiting->get_future();
        auto gaveUp = std::make_shared<std::promise<void>>();
        auto given = gaveUp->get_future().share();
        CopyLanes lanes(2);
        lanes.submit("a", [given](CopyLanes::Turn&) -> std::string {
            given.wait();
            return {};
        });
        lanes.submit("a", [journal](CopyLanes::Turn&) -> std::string {
            journal->note("a1 ran");
            return {};
        });
        lanes.submit("b", [journal, waiting, gaveUp](CopyLanes::Turn& turn) -> std::string {
            waiting->set_value();
            journal->note(turn.wait() ? "b2 landed" : "b2 gave up");
            gaveUp->set_value();
            return {};
        });
        waits.wait();
    })) << "the lanes did not go away";
    EXPECT_EQ(journal->all(), std::vector<std::string>{"b2 gave up"});
}

}  // namespace
}  // namespace dzv
