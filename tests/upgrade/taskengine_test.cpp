// The task engine: worker counts from NL_THREADS, task results, the order and
// stop of a step's tasks with and without worker threads, and the progress lines.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "upgrade/taskengine.h"

namespace dzv::upgrade {
namespace {

// Only plain decimal digits are accepted: a sign, a space, a trailing letter or a hex prefix gives
// 0 workers. Any value above 16 is capped at 16, even one too large for an integer type.
TEST(TaskEngine, WorkersFromNlThreads) {
    struct Case {
        std::optional<std::string> value;
        int workers;
    };
    const Case cases[] = {
        {std::nullopt, 0}, {"", 0},    {"0", 0},      {"1", 1},     {"8", 8},
        {"16", 16},        {"17", 16}, {"40", 16},    {"-3", 0},    {"+3", 0},
        {" 3", 0},         {"3a", 0},  {"0x10", 0},   {"99999999999999999999999", 16},
    };
    for (const auto& c : cases) {
        // Labels each case's failures with its value, or <unset> when there is none.
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(parseThreads(c.value), c.workers);
        EXPECT_EQ(stepWorkers("UpgradeBinaries", c.value), c.workers);
        EXPECT_EQ(stepWorkers("UpgradeClientRegistry", c.value), 0);  // only the binaries use workers
    }
}

TEST(TaskEngine, TaskResults) {
    // A task with no callable fails, and its message names the operation as not callable.
    EXPECT_EQ(runTask({"upgrade_binaries", nullptr, "X"}).message, "upgrade_binaries is not a callable module");
    EXPECT_FALSE(runTask({"op", nullptr, "X"}).ok);
    // An exception from the task is caught and turned into a failed result that carries its
    // message.
    auto thrown = runTask({"op", []() -> TaskResult { throw std::runtime_error("disk full"); }, "X"});
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.message, "disk full");
    // A default-constructed TaskResult counts as success.
    EXPECT_TRUE(runTask({"op", [] { return TaskResult{}; }, "X"}).ok);
}

TEST(TaskEngine, Markup) {
    // On a terminal, known tags become ANSI codes: lower-case colours set the foreground ({red}
    // gives 31) and upper-case ones the background ({BLUE} gives 44). Unknown tags and a stray
    // brace are kept as they are.
    EXPECT_EQ(expandMarkup("{red}*** x{end} {bold}{BLUE}{nope}", true),
              "\x1b[31m*** x\x1b[0m \x1b[1m\x1b[44m{nope}");
    // Off a terminal, known tags are dropped and unknown text stays.
    EXPECT_EQ(expandMarkup("{red}*** x{end} {white}{", false), "*** x {");
}

// Task i is named op<i> and labelled STEP_<i>, and it appends i to ran without a lock, so use it
// only without workers. The task at index failAt fails with "cannot copy lib<i>".
std::vector<UpgradeTask> recordingTasks(std::size_t n, std::vector<std::size_t>& ran, std::optional<std::size_t> failAt) {
    std::vector<UpgradeTask> tasks;
    for (std::size_t i = 0; i < n; ++i) {
        tasks.push_back({"op" + std::to_string(i),
                         [&ran, i, failAt] {
                             ran.push_back(i);
                             if (failAt && *failAt == i) return TaskResult{false, "cannot copy lib" + std::to_string(i)};
                             return TaskResult{true, ""};
                         },
                         "STEP_" + std::to_string(i)});
    }
    return tasks;
}

TEST(TaskEngine, InOrderStopsAtTheFirstFailure) {
    test::ScopedRun run;
    std::vector<std::size_t> ran;
    std::ostringstream out;
    // With 0 workers the tasks run in order on the calling thread. The run stops at task 2, so
    // tasks 3 and 4 never start, and the call returns false.
    EXPECT_FALSE(manager(recordingTasks(5, ran, 2), 0, false, {&out, false, {}}));
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
    // Percentages count finished tasks out of five: 1/5 is 20% and 2/5 is 40%. A failed task
    // prints no percentage.
    EXPECT_EQ(out.str(),
              "  STEP_0 ... Done(20%)\n  STEP_1 ... Done(40%)\n  STEP_2 ... FAILED\n\n*** cannot copy lib2\n");
}

TEST(TaskEngine, ProgressLines) {
    struct Case {
        const char* what;
        std::size_t tasks;
        bool substeps;
        bool terminal;
        std::string expected;
    };
    // Two tasks get a line each. Twelve tasks off a terminal give one line, under the first task's
    // label. Asking for substeps gives a line per task even for ten tasks.
    const Case cases[] = {
        {"few tasks show each substep, plain", 2, false, false, "  STEP_0 ... Done(50%)\n  STEP_1 ... Done(100%)\n"},
        {"few tasks show each substep, terminal", 2, false, true,
         "  STEP_0 ... \x1b[32mDone\x1b[0m\x1b[32m(50%)\x1b[0m\n  STEP_1 ... \x1b[32mDone\x1b[0m\x1b[32m(100%)\x1b[0m\n"},
        {"many tasks, plain: one line for the step", 12, false, false, "  STEP_0 ... Done(100%)\n"},
        {"many tasks asked to show substeps", 10, true, false, ""},  // checked below by line count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedRun run;
        std::vector<std::size_t> ran;
        std::ostringstream out;
        EXPECT_TRUE(manager(recordingTasks(c.tasks, ran, std::nullopt), 0, c.substeps, {&out, c.terminal, {}}));
        EXPECT_EQ(ran.size(), c.tasks);
        // An empty expectation means the output is checked by counting lines instead.
        if (!c.expected.empty()) {
            EXPECT_EQ(out.str(), c.expected);
        } else {
            std::string s = out.str();
            // One newline per task, and the last line shows 100%.
            EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 10);
            EXPECT_NE(s.find("  STEP_9 ... Done(100%)\n"), std::string::npos);
        }
    }
    // Many tasks on a terminal: one line updated in place, ending in Done(100%).
    test::ScopedRun run;
    std::vector<std::size_t> ran;
    std::ostringstream out;
    ASSERT_TRUE(manager(recordingTasks(12, ran, std::nullopt), 0, false, {&out, true, {}}));
    const std::string line = out.str();
    // On a terminal each update starts with a carriage return, and the percentage is truncated and
    // padded to three places: 1/12 of the way shows "  8%".
    EXPECT_EQ(line.rfind("\r  STEP_0 ...   8%", 0), 0u);
    // 11/12 is 91.67, shown as 91%, and the final update replaces it with Done(100%).
    EXPECT_NE(line.find("\r  STEP_0 ...  91%\r  STEP_0 ... Done(100%)\n"), std::string::npos);
    // Only the final Done line ends with a newline.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // A push job prints nothing, and labels are translated.
    std::ostringstream none;
    ran.clear();
    // A null stream turns output off, while the tasks still run and the result is still returned.
    EXPECT_TRUE(manager(recordingTasks(3, ran, std::nullopt), 0, false, {nullptr, true, {}}));
    std::ostringstream translated;
    // A translator, when given, maps each label key to the displayed text.
    EXPECT_TRUE(manager(recordingTasks(1, ran, std::nullopt), 0, false,
                        {&translated, false, [](const std::string& k) { return "Copying (" + k + ")"; }}));
    EXPECT_EQ(translated.str(), "  Copying (STEP_0) ... Done(100%)\n");
}

// Blocks its caller until `n` callers arrived, so that a task can show that
// others run at the same time (bounded, so a fault fails instead of hanging).
class Gate {
public:
    explicit Gate(int n) : n_(n) {}
    // Wakes the earlier callers so they recheck the count. Returns false if 30 s pass before n
    // callers have arrived, so a missing thread fails the check instead of hanging it.
    bool arriveAndWait() {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_;
    int arrived_ = 0;
};

TEST(TaskEngine, WorkersRunTasksConcurrentlyOffTheCallingThread) {
    test::ScopedRun run;
    constexpr int kWorkers = 4;
    Gate gate(kWorkers);
    std::mutex m;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    std::vector<UpgradeTask> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back({"copy" + std::to_string(i),
                         [&, i] {
                             {
                                 std::lock_guard lock(m);
                                 threads.insert(std::this_thread::get_id());
                             }
                             // The first four tasks meet: only four threads at once get them all through.
                             if (i < kWorkers && !gate.arriveAndWait()) return TaskResult{false, "not concurrent"};
                             ++done;
                             return TaskResult{true, ""};
                         },
                         "UPGRADE_BINARIES"});
    }
    std::ostringstream out;
    ASSERT_TRUE(manager(tasks, kWorkers, false, {&out, false, {}})) << out.str();
    EXPECT_EQ(done.load(), 20);
    // Exactly four distinct threads ran the tasks, and none of them was the caller's.
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Twenty tasks off a terminal give a single line for the step.
    EXPECT_EQ(out.str(), "  UPGRADE_BINARIES ... Done(100%)\n");
}

TEST(TaskEngine, WorkerFailureIsReportedAndStopsTheQueue) {
    struct Case {
        const char* what;
        bool throws;
    };
    // A failed result and a thrown exception must both be reported the same way.
    for (const Case& c : {Case{"failure result", false}, Case{"exception", true}}) {
        SCOPED_TRACE(c.what);
        test::ScopedRun run;
        std::atomic<int> started{0};
        std::vector<UpgradeTask> tasks;
        for (int i = 0; i < 10; ++i) {
            tasks.push_back({"copy" + std::to_string(i),
                             [&, i]() -> TaskResult {
                                 ++started;
                                 if (i == 0) {
                                     if (c.throws) throw std::runtime_error("tar: short read");
                                     return {false, "tar: short read"};
                                 }
                                 return {true, ""};
                             },
                             "UPGRADE_BINARIES"});
        }
        std::ostringstream out;
        // One worker: after the failing first task no queued task is started.
        EXPECT_FALSE(manager(tasks, 1, false, {&out, false, {}}));
        // With one worker, a failure in the first task stops the queue before any other task
        // starts.
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(out.str(), "  UPGRADE_BINARIES ... FAILED\n\n*** tar: short read\n");
    }
}

TEST(TaskEngine, AFailureAmongManyWorkersIsNeverLost) {
    test::ScopedRun run;
    std::atomic<int> started{0};
    std::vector<UpgradeTask> tasks;
    for (int i = 0; i < 64; ++i) {
        tasks.push_back({"copy" + std::to_string(i),
                         [&, i] {
                             ++started;
                             return i == 63 ? TaskResult{false, "last one failed"} : TaskResult{true, ""};
                         },
                         "UPGRADE_BINARIES"});
    }
    std::ostringstream out;
    EXPECT_FALSE(manager(tasks, 8, false, {&out, false, {}}));
    // The failing task is the last of 64 across 8 workers, yet its failure still turns the result
    // false and its message is printed.
    EXPECT_EQ(started.load(), 64);  // the failure came last: everything ran
    EXPECT_NE(out.str().find("FAILED\n\n*** last one failed\n"), std::string::npos);
}

}  // namespace
}  // namespace dzv::upgrade
