// The command executor: task results, the first failure stopping the queue,
// progress pollers, and the silent inline runner.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/secrets.h"
#include "support/fakeclock.h"
#include "support/testsupport.h"
#include "wizard/command.h"

namespace dzv {
namespace {

using namespace std::chrono_literals;

// Collects every delegate notification as a text line. The mutex is there because start() runs the
// queue on a worker thread, so the notifications arrive from that thread while the test thread
// reads `events` after join().
struct Recorder : ExecutorDelegate {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lk(mu);
        events.push_back(std::move(e));
    }
    void on_execution_started(CommandExecutor&) override { add("started"); }
    void on_execution_ended(CommandExecutor&) override { add("ended"); }
    void on_command_start(const Command& t) override { add("start " + t.name); }
    void on_command_running(const std::string& m, const std::string& p) override { add("running " + m + " " + p); }
    void on_command_end(const Command& t, std::size_t total, std::size_t done) override {
        // The percentage is integer arithmetic over the whole queue. For example, one task done of
        // three gives 1*100/3 = 33, which is why a three-task queue logs "end one 33".
        add("end " + t.name + " " + std::to_string(done * 100 / total));
    }
};

// Records each error callback as a tuple of command name, message and exception flag. The callback
// captures `this`, so the Errors object must outlive every run that uses it.
struct Errors {
    std::vector<std::tuple<std::string, std::string, bool>> calls;
    ExecutorErrorCallback callback() {
        return [this](const Command& t, const std::string& msg, bool ex) { calls.emplace_back(t.name, msg, ex); };
    }
};

class Executor : public ::testing::Test {
protected:
    // Installs a DEBUG logger that writes install.log into the temp directory. The silent-runner
    // test later reads that log file back through getLog().
    void SetUp() override { setLog(std::make_shared<UnixInstallLogger>(dir.path(), "install.log", "DEBUG")); }
    test::TempDir dir;
    Recorder rec;
    Errors errors;
    std::vector<std::string> ran;
    // Builds a task that appends its name to `ran` and then hands back the fixed value. Tests use
    // this to check which tasks ran and in what order.
    TaskFunction returning(std::string name, Value v) {
        return [this, name, v](const Values&) {
            ran.push_back(name);
            return v;
        };
    }
};

TEST_F(Executor, FirstFailureStopsTheQueue) {
    // (result of the second task, message the error callback gets, flagged as exception)
    struct Case {
        std::function<Value()> second;
        std::string message;
        bool exception;
    };
    // The four ways a task fails are a bare failure, a failure with a message, a tuple whose first
    // element is false, and a thrown exception. Only the thrown exception sets the flag, and its
    // message is what() of the exception.
    std::vector<Case> cases = {
        {[] { return taskFailure(); }, "", false},
        {[] { return taskFailure("disk full"); }, "disk full", false},
        {[] { return Value::tuple({false, Value()}); }, "", false},
        {[]() -> Value { throw std::runtime_error("boom"); }, "boom", true},
    };
    for (const auto& c : cases) {
        ran.clear();
        // A fresh recorder and error sink for each case keep one case's events from piling onto
        // the next.
        Recorder r;
        Errors e;
        CommandExecutor ex(&r);
        ex.setErrorCallback(e.callback());
        ex.execute_all({Command("one", returning("one", taskSuccess())),
                        Command("two",
                                [&](const Values&) {
                                    ran.push_back("two");
                                    return c.second();
                                }),
                        Command("three", returning("three", Value()))});
        ex.start();
        ex.join();
        // "three" is absent because the queue stops right after the failing second task.
        EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
        ASSERT_EQ(e.calls.size(), 1u);
        EXPECT_EQ(e.calls[0], std::make_tuple(std::string("two"), c.message, c.exception));
        EXPECT_TRUE(ex.failed());
        // Only completed tasks count. The failed task adds nothing, so the count is 1.
        EXPECT_EQ(ex.items_done(), 1u);
        // The failed task gets no end notification; the runner still ends.
        EXPECT_EQ(r.events, (std::vector<std::string>{"started", "start one", "end one 33", "start two", "ended"}));
    }
}

TEST_F(Executor, SuccessResultsAndTasksAddedOneByOne) {
    CommandExecutor ex(&rec);
    ex.setErrorCallback(errors.callback());
    // Anything but false or a false tuple is success.
    ex.add_command("a", returning("a", Value()));
    ex.add_command("b", returning("b", Value::tuple({true, "not pb"})));
    ex.add_command("c", returning("c", Value::tuple({})));
    ex.add_command("d", returning("d", Value(0)));
    EXPECT_EQ(ex.size(), 4u);
    ex.start();
    ex.join();
    EXPECT_TRUE(errors.calls.empty());
    EXPECT_EQ(ex.items_done(), 4u);
    EXPECT_EQ(rec.events.back(), "ended");
    // The last end notification is 4 done of 4, which gives 100. It comes just before "ended".
    EXPECT_EQ(rec.events[rec.events.size() - 2], "end d 100");
}

TEST_F(Executor, PollerIsCalledUntilHundred) {
    std::vector<std::string> percentages = {"10", "55", "100"};
    std::size_t calls = 0;
    CommandExecutor ex(&rec);
    ex.setPollInterval(1ms);
    ex.setErrorCallback(errors.callback());
    // The executor keeps calling the same task until the reported percentage is "100". at() throws
    // on a fourth call, and a throw fails the queue, so an extra poll would show up as an error
    // callback.
    ex.add_command("poll", [&](const Values&) { return taskProgress("copying", percentages.at(calls++)); });
    ex.add_command("after", returning("after", taskSuccess()));
    ex.start();
    ex.join();
    EXPECT_EQ(calls, 3u);
    EXPECT_TRUE(errors.calls.empty());
    EXPECT_EQ(ran, std::vector<std::string>{"after"});
    // The first progress result gets no "running" event, while each later poll gets one. The poll
    // task ends as 1 of 2, which is 50.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"started", "start poll", "running copying 55",
                                                    "running copying 100", "end poll 50", "start after",
                                                    "end after 100", "ended"}));
}

TEST_F(Executor, PollsWaitOnTheRunsClock) {
    // An hour between polls: on a fake clock the queue ends at once, and the
    // waits are the clock's, one before each poll, on the queue's thread and
    // in a silent run alike.
    test::ScopedRun run;
    auto clock = test::useFakeClock();
    // The state is shared through pointers held by the closures, so nothing they touch lives on
    // this stack frame while endsInTime runs them.
    auto percentages = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"10", "55", "100"});
    auto calls = std::make_shared<std::size_t>(0);
    auto poller = [percentages, calls](const Values&) { return taskProgress("copying", percentages->at((*calls)++)); };
    auto rec2 = std::make_shared<Recorder>();
    ASSERT_TRUE(test::endsInTime(
        [poller, rec2] {
            CommandExecutor ex(rec2.get());
            ex.setPollInterval(std::chrono::hours(1));
            ex.add_command("poll", poller);
            ex.start();
            ex.join();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(*calls, 3u);
    // Three polls give two waits of the poll interval, because no wait comes before the first
    // call.
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>(2, std::chrono::hours(1))));

    *calls = 0;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto ok = std::make_shared<bool>(false);
    ASSERT_TRUE(test::endsInTime(
        [poller, out, ok] { *ok = runTasksSilently({Command("poll", poller)}, std::chrono::hours(1), out); },
        std::chrono::seconds(60)));
    std::fclose(out);
    EXPECT_TRUE(*ok);
    // The fake clock adds up all waits: two hours from the executor run plus two from the silent
    // run make four.
    EXPECT_EQ(clock->slept(), std::chrono::hours(4));
}

// Each case's poll first returns valid progress, and its second result is the ill-formed one. A
// tuple of three or five elements is rejected for its length, and a non-tuple is rejected even
// though the same value would be a success as a first result.
TEST_F(Executor, IllFormedPollResultsFailTheQueue) {
    struct Case {
        Value second;
        std::string message;
    };
    std::vector<Case> cases = {
        {Value::tuple({true, "pb", "x"}), WRONG_LENGTH_ERROR},
        {Value::tuple({true, "pb", "x", "50", "extra"}), WRONG_LENGTH_ERROR},
        {Value(true), NON_TUPLE_ERROR},
        {Value(), NON_TUPLE_ERROR},
        {Value::tuple({false, "lost"}), "lost"},
    };
    for (const auto& c : cases) {
        Errors e;
        int calls = 0;
        bool afterRan = false;
        // No delegate is given, so the executor runs without progress notifications.
        CommandExecutor ex;
        ex.setPollInterval(1ms);
        ex.setErrorCallback(e.callback());
        ex.add_command("poll", [&](const Values&) { return calls++ == 0 ? taskProgress("m", 1) : c.second; });
        ex.add_command("after", [&](const Values&) {
            afterRan = true;
            return taskSuccess();
        });
        // runHere() runs the queue on the calling thread, so no start() or join() is needed.
        ex.runHere();
        // The offending value is printed so that a failing case can be identified.
        ASSERT_EQ(e.calls.size(), 1u) << c.second.toText();
        EXPECT_EQ(std::get<1>(e.calls[0]), c.message);
        EXPECT_FALSE(afterRan);
    }
}

TEST_F(Executor, IntegerHundredEndsPolling) {
    int calls = 0;
    CommandExecutor ex;
    ex.setPollInterval(1ms);
    ex.add_command("poll", [&](const Values&) {
        // The percentage may also be the integer 100, and that ends polling on the second call
        // just as the string "100" does.
        return ++calls == 1 ? taskProgress("m", 0) : Value::tuple({true, "pb", "m", 100});
    });
    ex.runHere();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(ex.failed());
}

TEST_F(Executor, ArgumentsAndNotCallable) {
    Values seen;
    CommandExecutor ex;
    ex.add_command("args", [&](const Values& a) {
        seen = a;
        return Value();
    }, {Value("x"), Value(3)}, "DESC");
    ex.runHere();
    EXPECT_EQ(seen, (Values{Value("x"), Value(3)}));
    try {
        // An empty TaskFunction is refused at construction with invalid_argument, and the message
        // names the command.
        Command("setPermissions", TaskFunction());
        FAIL() << "empty task accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "setPermissions is not callable");
    }
    // repr() prints the name and then the arguments in a quoted tuple form.
    EXPECT_EQ(Command("f", [](const Values&) { return Value(); }, {Value("a"), Value(1)}).repr(),
              "Command(f, ('a', 1))");
}

TEST_F(Executor, SilentRunnerStopsAtTheFirstFailureAndPrintsProgress) {
    std::FILE* out = std::tmpfile();
    int pollCalls = 0;
    bool thirdRan = false;
    std::vector<Command> tasks = {
        Command("poll", [&](const Values&) { return taskProgress("step", pollCalls++ == 0 ? 0 : 100); }),
        Command("bad", [](const Values&) { return taskFailure("no space"); }),
        Command("third", [&](const Values&) {
            thirdRan = true;
            return Value();
        }),
    };
    // The poll task is called until it reports 100. "bad" then fails, so the run returns false and
    // "third" never runs.
    EXPECT_FALSE(runTasksSilently(tasks, 1ms, out));
    EXPECT_FALSE(thirdRan);
    std::rewind(out);
    char buf[256] = {};
    std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    // The progress line wraps the percentage in terminal colour codes, and "\x1b[0m" resets the
    // colour before the message text.
    EXPECT_NE(std::string(buf).find("[100%]\x1b[0m step"), std::string::npos) << buf;
    EXPECT_NE(test::readText(getLog().getLogFilePath()).find(
                  "Failed function call in silent mode : Command(bad, ()) with error message no space"),
              std::string::npos);

    // The console says why the run stopped, with registered secrets masked as in the log.
    EXPECT_NE(std::string(buf).find("***no space"), std::string::npos) << buf;
    // Runs a queue that must fail and returns up to 511 bytes of what it printed.
    auto said = [](const std::vector<Command>& tasks) {
        std::FILE* f = std::tmpfile();
        EXPECT_FALSE(runTasksSilently(tasks, 1ms, f));
        std::rewind(f);
        char text[512] = {};
        std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        return std::string(text);
    };
    // The expected text is built with maskRegisteredSecrets itself, so the check does not depend
    // on what the mask looks like.
    registerSecretValue("Qz7-hidden");
    EXPECT_EQ(said({Command("t", [](const Values&) -> Value { throw std::runtime_error("bad Qz7-hidden"); })}),
              "\n\x1b[31m***bad " + maskRegisteredSecrets("Qz7-hidden") + "\x1b[0m\n");
    // Clearing the secrets keeps this registration from masking text in later tests.
    clearRegisteredSecretValues();
    // A failure without a message still gets a line of its own (the generic one, naming the log).
    const std::string generic = said({Command("f", [](const Values&) { return Value(false); })});
    // rfind with position 0 returns 0 only when the text begins with the prefix, so this is a
    // starts-with check.
    EXPECT_EQ(generic.rfind("\n\x1b[31m***", 0), 0u) << generic;
    // Being longer than the empty red frame proves that some generic message was printed inside
    // it.
    EXPECT_GT(generic.size(), std::string("\n\x1b[31m***\x1b[0m\n").size()) << generic;
    std::vector<Command> fine = {Command("ok", [](const Values&) { return Value(); })};
    // The output stream is left to its default here.
    EXPECT_TRUE(runTasksSilently(fine, 1ms));
}

}  // namespace
}  // namespace dzv
