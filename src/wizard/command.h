// The command executor: runs a queue of tasks one after another on a worker
// thread while a progress view shows the running task's caption and a bar.
//
// A task (Command) is a function with arguments and a description (normally a
// key of the localized texts). Its result follows this contract:
//   taskProgress(msg, pct)  (true, "pb", message, percentage): a progress poller,
//                           called again every poll interval until the
//                           percentage is "100";
//   taskFailure(msg)        a list whose first element is false: failure with a message;
//   taskFailure()           the value false: failure without a message;
//   anything else           success (taskSuccess(), none, true, other lists);
//   a thrown exception      failure, reported as an exception.
// The first failure stops the queue: the remaining tasks never run, and the
// error callback is called once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wizard/core.h"
#include "wizard/model.h"

namespace dzv {

// ---- task results ----
inline Value taskSuccess() { return Value(true); }
inline Value taskFailure() { return Value(false); }
inline Value taskFailure(std::string message) { return Value::tuple({false, std::move(message)}); }
inline Value taskProgress(std::string message, int percentage) {
    return Value::tuple({true, "pb", std::move(message), std::to_string(percentage)});
}
inline Value taskProgress(std::string message, std::string percentage) {
    return Value::tuple({true, "pb", std::move(message), std::move(percentage)});
}

// How a task's first result is read.
struct TaskOutcome {
    enum Kind { Success, Failure, Poller };
    Kind kind = Success;
    std::string message;     // failure message ("" for plain false), or the poller's message
    std::string percentage;  // poller only
};
TaskOutcome classifyTaskResult(const Value& result);

// How a poller's later result is read: the failures are the message of a
// false tuple, "***Fatal error: Non-tuple returned." and
// "***Fatal error: Wrong length of tuples returned.".
struct PollOutcome {
    bool ok = false;
    std::string message;     // the poll's message, or the error
    std::string percentage;  // text; an integer percentage is written in decimal
};
PollOutcome classifyPollResult(const Value& result);

inline constexpr const char* NON_TUPLE_ERROR = "***Fatal error: Non-tuple returned.";
inline constexpr const char* WRONG_LENGTH_ERROR = "***Fatal error: Wrong length of tuples returned.";

// ---- tasks ----
using TaskFunction = std::function<Value(const Values& args)>;

class Command {
public:
    // `name` is the function's name (tasks named "upgrade_..." are logged when
    // started). An empty function throws std::invalid_argument "%s is not callable".
    Command(std::string name, TaskFunction func, Values args = {}, std::string description = {});
    Value operator()() const { return func(args); }
    // "Command(name, (args))".
    std::string repr() const;

    std::string name;
    TaskFunction func;
    Values args;
    std::string description;
};

// A pending entry of a progress screen: one task, or a function that produces
// a task sequence when the queue is started.
struct TaskEntry {
    TaskEntry(Command task) : task(std::move(task)) {}
    TaskEntry(std::function<std::vector<Command>()> sequence) : sequence(std::move(sequence)) {}
    std::optional<Command> task;
    std::function<std::vector<Command>()> sequence;
    // The tasks of this entry, in order.
    std::vector<Command> expand() const;
};

// ---- the executor ----
class CommandExecutor;

// The progress view. Calls come from the worker thread, one at a time under
// the executor's lock.
class ExecutorDelegate {
public:
    virtual ~ExecutorDelegate() = default;
    virtual void on_execution_started(CommandExecutor& runner) = 0;
    virtual void on_execution_ended(CommandExecutor& runner) = 0;
    virtual void on_command_start(const Command& task) = 0;
    virtual void on_command_running(const std::string& message, const std::string& percentage) = 0;
    virtual void on_command_end(const Command& task, std::size_t total, std::size_t done) = 0;
};

// Called as callback(task, errorMessage, isException) for the failure that stops the queue.
using ExecutorErrorCallback =
    std::function<void(const Command& task, const std::string& errorMessage, bool isException)>;

// The queue runner, and an option model whose view is the progress display
// (the view makes itself the delegate). Made for one queue and run once.
class CommandExecutor : public OptionModel {
public:
    explicit CommandExecutor(ExecutorDelegate* delegate = nullptr);
    ~CommandExecutor() override;  // waits for the threads
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    const char* modelType() const override { return "CommandExecutor"; }
    bool isInput() const override { return false; }

    void setDelegate(ExecutorDelegate* delegate);
    ExecutorDelegate* delegate() const;
    void setErrorCallback(ExecutorErrorCallback callback);
    // Time between two calls of a progress poller (one second unless changed).
    void setPollInterval(std::chrono::milliseconds interval);

    // Puts one task on the queue. Every task added counts in size().
    void add_command(Command task);
    void add_command(std::string name, TaskFunction func, Values args = {}, std::string description = {});
    // Puts each task on the queue, in order.
    void execute_all(std::vector<Command> tasks);

    // Runs the queue on the runner and worker threads; join() waits for the end.
    void start();
    void join();
    // Runs the queue on the calling thread through the same hooks (no threads).
    void runHere();

    std::size_t size() const { return size_.load(); }
    std::size_t items_done() const { return itemsDone_.load(); }
    // True when a failure stopped the queue.
    bool failed() const { return failed_.load(); }

    // Hooks, each under the lock and only with a delegate set.
    void started();
    void ended();
    void command_execution_started(const Command& task);
    void command_execution_running(const std::string& message, const std::string& percentage);
    void command_execution_ended(const Command& task);

    // Number of executor workers running in the process right now.
    static int runningWorkers();

private:
    void workerLoop();
    // The task's result; an exception is reported through the error callback (nullopt).
    std::optional<Value> callTask(const Command& task);
    bool runOne(const Command& task);
    bool poll(const Command& task);
    void reportError(const Command& task, const std::string& message, bool isException);

    mutable std::mutex lock_;  // serialises the delegate calls
    mutable std::mutex queueMu_;
    std::deque<Command> queue_;
    ExecutorDelegate* delegate_ = nullptr;
    ExecutorErrorCallback errorCallback_;
    std::chrono::milliseconds pollInterval_{1000};
    std::atomic<std::size_t> size_{0};
    std::atomic<std::size_t> itemsDone_{0};
    std::atomic<bool> failed_{false};
    std::thread runner_;
    std::thread worker_;
};

// Runs tasks in order on the calling thread without display (silent runs):
// pollers are polled every `pollInterval`, their progress printed on `out`
// (a green percentage in brackets and the message, one rewritten line). Any
// failure (a task that throws included) is logged and answers false; the
// remaining tasks are not run.
bool runTasksSilently(const std::vector<Command>& tasks, std::chrono::milliseconds pollInterval,
                      std::FILE* out = stdout);

}  // namespace dzv
