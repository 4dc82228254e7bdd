/*
 * Runs Commands in order and reports their progress, either through a CommandExecutor to a
 * delegate or through runTasksSilently to a console stream. classifyTaskResult sorts a task's
 * Value: false, or a list starting with false, fails; a four-element list [true, "pb", message,
 * percentage] asks for polling; anything else succeeds. CommandExecutor queues tasks under
 * queueMu_. workerLoop pops, runs and polls each task, stopping and clearing the queue at the
 * first failure. Delegate calls are made under lock_, so setDelegate never swaps the delegate
 * during a callback. runTasksSilently applies the same rules without a queue and prints failures
 * and progress.
 */
#include "wizard/command.h"

#include <fmt/format.h>

#include <stdexcept>

#include "foundation/clock.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/secrets.h"

namespace dzv {

namespace {

// Counts the workerLoop calls in progress across every executor in the process; runningWorkers
// reads it.
std::atomic<int> g_runningWorkers{0};

// A task's message element: none counts as no message.
std::string messageText(const Value& v) { return v.isNone() ? std::string() : v.toText(); }

// The count drops however workerLoop exits, including by an exception.
struct WorkerCount {
    WorkerCount() { ++g_runningWorkers; }
    ~WorkerCount() { --g_runningWorkers; }
};

}  // namespace

// ---- results ----

TaskOutcome classifyTaskResult(const Value& result) {
    TaskOutcome out;
    if (result.isList()) {
        const auto& l = result.list();
        // [true, "pb", "Copying", "40"] gives a Poller with message "Copying" and percentage "40".
        if (l.size() == 4 && l[0].isTrue() && l[1].isText() && l[1].text() == "pb") {
            out.kind = TaskOutcome::Poller;
            out.message = messageText(l[2]);
            out.percentage = messageText(l[3]);
            return out;
        }
        // A list headed by false fails, taking its message from the second element if there is
        // one. Any other list, including an empty one, succeeds.
        if (!l.empty() && l[0].isFalse()) {
            out.kind = TaskOutcome::Failure;
            if (l.size() > 1) out.message = messageText(l[1]);
            return out;
        }
        return out;
    }
    // A bare false fails with no message; any other non-list succeeds.
    if (result.isFalse()) out.kind = TaskOutcome::Failure;
    return out;
}

PollOutcome classifyPollResult(const Value& result) {
    PollOutcome out;
    // Poll results are stricter than first results: a non-list is an error, and a list must have
    // exactly four elements. The first two elements are not checked.
    if (!result.isList()) {
        out.message = NON_TUPLE_ERROR;
        return out;
    }
    const auto& l = result.list();
    if (!l.empty() && l[0].isFalse()) {
        out.message = l.size() > 1 ? messageText(l[1]) : std::string();
        return out;
    }
    if (l.size() != 4) {
        out.message = WRONG_LENGTH_ERROR;
        return out;
    }
    out.ok = true;
    out.message = messageText(l[2]);
    out.percentage = messageText(l[3]);
    return out;
}

// ---- tasks ----

Command::Command(std::string name, TaskFunction func, Values args, std::string description)
    : name(std::move(name)), func(std::move(func)), args(std::move(args)), description(std::move(description)) {
    // A Command without a callable fails at construction, not when run. The message says "None"
    // when the name is empty.
    if (!this->func)
        throw std::invalid_argument(fmt::format("{} is not callable", this->name.empty() ? "None" : this->name));
}

std::string Command::repr() const { return fmt::format("Command({}, {})", name, Value(args).toText()); }

std::vector<Command> TaskEntry::expand() const {
    // A single task wins; otherwise the sequence function is called on every expand. With neither,
    // the list is empty.
    if (task) return {*task};
    if (sequence) return sequence();
    return {};
}

// ---- executor ----

CommandExecutor::CommandExecutor(ExecutorDelegate* delegate) : delegate_(delegate) {}

// The runner thread's lambda uses this executor, so the destructor waits for it.
CommandExecutor::~CommandExecutor() { join(); }

void CommandExecutor::setDelegate(ExecutorDelegate* delegate) {
    std::lock_guard lk(lock_);
    delegate_ = delegate;
}

ExecutorDelegate* CommandExecutor::delegate() const {
    std::lock_guard lk(lock_);
    return delegate_;
}

// These setters take no lock; they are meant to be called before the run starts.
void CommandExecutor::setErrorCallback(ExecutorErrorCallback callback) { errorCallback_ = std::move(callback); }

void CommandExecutor::setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

void CommandExecutor::add_command(Command task) {
    std::lock_guard lk(queueMu_);
    queue_.push_back(std::move(task));
    // Counted here, so that tasks added one by one give the progress a total too.
    ++size_;
}

void CommandExecutor::add_command(std::string name, TaskFunction func, Values args, std::string description) {
    add_command(Command(std::move(name), std::move(func), std::move(args), std::move(description)));
}

void CommandExecutor::execute_all(std::vector<Command> tasks) {
    for (auto& t : tasks) add_command(std::move(t));
}

void CommandExecutor::start() {
    // Start throws while an earlier runner thread has not been joined.
    if (runner_.joinable()) throw std::logic_error("a command executor runs once");
    // The runner thread calls started, runs the loop on its own worker thread, and calls ended
    // only after the worker finishes.
    runner_ = std::thread([this] {
        started();
        worker_ = std::thread([this] { workerLoop(); });
        worker_.join();
        ended();
    });
}

void CommandExecutor::join() {
    // A thread cannot join itself, so join does nothing when called on the runner thread, for
    // example from on_execution_ended.
    if (runner_.joinable() && runner_.get_id() != std::this_thread::get_id()) runner_.join();
}

// The same sequence runs on the calling thread, with no extra threads.
void CommandExecutor::runHere() {
    started();
    workerLoop();
    ended();
}

int CommandExecutor::runningWorkers() { return g_runningWorkers.load(); }

void CommandExecutor::started() {
    std::lock_guard lk(lock_);
    if (delegate_) delegate_->on_execution_started(*this);
}

void CommandExecutor::ended() {
    std::lock_guard lk(lock_);
    if (delegate_) delegate_->on_execution_ended(*this);
}

void CommandExecutor::command_execution_started(const Command& task) {
    std::lock_guard lk(lock_);
    if (delegate_) delegate_->on_command_start(task);
}

void CommandExecutor::command_execution_running(const std::string& message, const std::string& percentage) {
    std::lock_guard lk(lock_);
    if (delegate_) delegate_->on_command_running(message, percentage);
}

void CommandExecutor::command_execution_ended(const Command& task) {
    std::lock_guard lk(lock_);
    if (delegate_) delegate_->on_command_end(task, size_.load(), itemsDone_.load());
}

void CommandExecutor::workerLoop() {
    WorkerCount counting;
    for (;;) {
        std::optional<Command> task;
        {
            // The queue lock is held only while popping, so tasks added during a run are picked
            // up.
            std::lock_guard lk(queueMu_);
            if (queue_.empty()) break;
            task.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (task->name.rfind("upgrade_", 0) == 0)
            getLog().info("{} ...", getLocalizedString(task->description));
        command_execution_started(*task);
        // A failing task gets no on_command_end and is not counted in itemsDone_; the caller still
        // calls ended.
        if (!runOne(*task)) {
            failed_ = true;
            std::lock_guard lk(queueMu_);
            queue_.clear();
            break;
        }
        ++itemsDone_;
        command_execution_ended(*task);
    }
}

void CommandExecutor::reportError(const Command& task, const std::string& message, bool isException) {
    if (errorCallback_) errorCallback_(task, message, isException);
}

// An exception is reported with isException true and gives nullopt, which the callers treat as
// failure.
std::optional<Value> CommandExecutor::callTask(const Command& task) {
    try {
        return task();
    } catch (const std::exception& e) {
        reportError(task, e.what(), true);
    } catch (...) {
        reportError(task, "unknown exception", true);
    }
    return std::nullopt;
}

bool CommandExecutor::runOne(const Command& task) {
    auto result = callTask(task);
    if (!result) return false;
    auto outcome = classifyTaskResult(*result);
    switch (outcome.kind) {
        case TaskOutcome::Poller:
            // For a poller, the first call only announces polling; poll then calls the same task
            // again.
            return poll(task);
        case TaskOutcome::Failure:
            reportError(task, outcome.message, false);
            return false;
        case TaskOutcome::Success:
            break;
    }
    return true;
}

bool CommandExecutor::poll(const Command& task) {
    for (;;) {
        // Each call is preceded by a sleep. Polling ends only at exactly "100" ("100.0" keeps
        // polling), and every reply reaches on_command_running.
        sleepFor(pollInterval_);
        auto result = callTask(task);
        if (!result) return false;
        auto p = classifyPollResult(*result);
        if (!p.ok) {
            reportError(task, p.message, false);
            return false;
        }
        command_execution_running(p.message, p.percentage);
        if (p.percentage == "100") return true;
    }
}

// ---- silent runs ----

namespace {

void printFailure(std::FILE* out, const std::string& message) {
    // An empty message is replaced by a generic localized error naming the log file. "***" is
    // prefixed unless the text already starts with it, and the result is printed in red.
    const std::string said =
        message.empty() ? formatLocalizedString("FATAL_ERROR_GENERIC", {getLog().getLogFilePath()}) : message;
    // Registered secrets are masked here as in the log.
    std::string text = maskRegisteredSecrets(said.rfind("***", 0) == 0 ? said : "***" + said);
    std::fprintf(out, "\n\x1b[31m%s\x1b[0m\n", text.c_str());
    std::fflush(out);
}

}  // namespace

bool runTasksSilently(const std::vector<Command>& tasks, std::chrono::milliseconds pollInterval, std::FILE* out) {
    for (const auto& task : tasks) {
        // The lambda logs and prints any exception and answers false, so both the first call and
        // each poll stop the run the same way.
        auto call = [&](Value& result) {
            try {
                result = task();
                return true;
            } catch (const std::exception& e) {
                getLog().error("Exception in ovlibrary.ui.CommandExecutor while calling {} in silent mode",
                                           task.repr());
                getLog().error(e.what());
                printFailure(out, e.what());
            } catch (...) {
                getLog().error("Exception in ovlibrary.ui.CommandExecutor while calling {} in silent mode",
                                           task.repr());
                printFailure(out, "");
            }
            return false;
        };
        Value result;
        if (!call(result)) return false;
        auto outcome = classifyTaskResult(result);
        if (outcome.kind == TaskOutcome::Failure) {
            // The console says why the run stops, as the log does.
            printFailure(out, outcome.message);
            // A bare false carries no message, so only the task is logged.
            if (result.isList())
                getLog().error("Failed function call in silent mode : {} with error message {}",
                                           task.repr(), outcome.message);
            else
                getLog().error("Failed function call in silent mode : {} ", task.repr());
            return false;
        }
        // A successful task goes straight to the next one.
        if (outcome.kind != TaskOutcome::Poller) continue;
        for (;;) {
            sleepFor(pollInterval);
            if (!call(result)) return false;
            auto p = classifyPollResult(result);
            if (!p.ok) {
                printFailure(out, p.message);
                getLog().error("Failed function call in silent mode : {} with error message {}",
                                           task.repr(), p.message);
                return false;
            }
            // "\r" returns to the start of the line and "\x1b[K" clears what follows, so each
            // "[40%] Copying" overwrites the previous line.
            std::fprintf(out, "\r\x1b[32m[%s%%]\x1b[0m %s\x1b[K", p.percentage.c_str(), p.message.c_str());
            std::fflush(out);
            // The newline after 100% makes later output start on a fresh line.
            if (p.percentage == "100") {
                std::fprintf(out, "\n");
                std::fflush(out);
                break;
            }
        }
    }
    // The answer is true when every task succeeded, including when the list is empty.
    return true;
}

}  // namespace dzv
