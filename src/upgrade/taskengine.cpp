/*
 * Runs a step's tasks and reports their progress. runTask turns every outcome, including an
 * exception, into a TaskResult. manager runs the tasks in order through runInOrder, or on threads
 * through runOnWorkers. Both report to a Progress, which the calling thread alone updates. Workers
 * share only the Pool under its mutex, and the manager thread waits on its condition variable, so
 * that thread does all the printing. expandMarkup resolves the "{colour}" markup of the progress
 * lines through a table built once.
 */
#include "upgrade/taskengine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/logger.h"

namespace dzv::upgrade {

namespace {

constexpr int kMaxWorkers = 16;
// The tasks-per-step limit under which manager shows each substep whatever the caller asked.
constexpr std::size_t kAlwaysSubstepsBelow = 10;

// The table is built once, thread-safely, as a static local. Lower-case colour names set the
// foreground (30 + index) and upper-case ones the background (40 + index): "green" gives ESC[32m
// and "GREEN" gives ESC[42m.
const std::map<std::string, std::string>& markupCodes() {
    static const std::map<std::string, std::string> codes = [] {
        std::map<std::string, std::string> m{{"end", "\x1b[0m"},      {"bold", "\x1b[1m"},
                                             {"underscore", "\x1b[4m"}, {"blink", "\x1b[5m"},
                                             {"reverse", "\x1b[7m"}};
        const char* colours[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
        for (int i = 0; i < 8; ++i) {
            std::string fg = colours[i];
            std::string bg = fg;
            std::transform(bg.begin(), bg.end(), bg.begin(), [](unsigned char c) { return std::toupper(c); });
            m[fg] = fmt::format("\x1b[{}m", 30 + i);
            m[bg] = fmt::format("\x1b[{}m", 40 + i);
        }
        return m;
    }();
    return codes;
}

}  // namespace

// Because every exception is caught here, workerLoop can call this without a try block and still
// see every failure as a result.
TaskResult runTask(const UpgradeTask& task) {
    if (!task.run) return {false, fmt::format("{} is not a callable module", task.name)};
    try {
        return task.run();
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, fmt::format("{} failed with an unknown exception", task.name)};
    }
}

// The digits-only test rejects "+4", "-1" and " 4" before from_chars runs. For example, "8" gives
// 8, "64" is capped at 16, "0" gives 0 (tasks run in order), and a 30-digit value overflows
// from_chars and gives 16.
int parseThreads(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0;
    if (!std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec == std::errc::result_out_of_range) return kMaxWorkers;  // all digits, just very many
    if (ec != std::errc() || ptr != value->data() + value->size()) return 0;
    return static_cast<int>(std::min<unsigned long long>(n, kMaxWorkers));
}

int stepWorkers(const std::string& stepName, const std::optional<std::string>& nlThreads) {
    return stepName == "UpgradeBinaries" ? parseThreads(nlThreads) : 0;
}

// At a '{' the name up to the next '}' is looked up. A known name becomes its escape code, or
// nothing off a terminal, and the whole "{...}" is skipped. Otherwise only the '{' is copied, so
// "{x}" stays as written. For example, "{bold}Hi{end}" becomes "Hi" off a terminal.
std::string expandMarkup(const std::string& msg, bool terminal) {
    std::string out;
    out.reserve(msg.size());
    std::size_t i = 0;
    while (i < msg.size()) {
        if (msg[i] == '{') {
            std::size_t close = msg.find('}', i + 1);
            if (close != std::string::npos) {
                auto it = markupCodes().find(msg.substr(i + 1, close - i - 1));
                if (it != markupCodes().end()) {
                    if (terminal) out += it->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += msg[i++];
    }
    return out;
}

// ---- Progress -----------------------------------------------------------------------

Progress::Progress(ProgressSink sink, std::size_t total, std::string step, bool showEachSubstep)
    : sink_(std::move(sink)), size_(std::max<std::size_t>(total, 1)), step_(std::move(step)),
      showEachSubstep_(showEachSubstep) {}

std::string Progress::label(const std::string& key) const {
    return sink_.translate ? sink_.translate(key) : key;
}

// Without an output stream, nothing is printed.
void Progress::print(const std::string& text, bool linefeed) {
    if (!sink_.out) return;
    *sink_.out << expandMarkup(text, sink_.terminal);
    if (linefeed) *sink_.out << '\n';
    sink_.out->flush();
}

// In substep mode both before and after increment the counter, so it counts half-steps. In after,
// counter_*50/size_ turns that into a percentage: with 4 tasks, after the second the counter is 4,
// which prints 50%.
void Progress::before(const std::string& key) {
    if (!showEachSubstep_) return;
    ++counter_;
    std::string text = label(key);
    getLog().info("{} ...", text);
    // On a terminal the label stays on an open line for after to finish. Off a terminal, after
    // prints the label together with the result.
    if (sink_.terminal) print(fmt::format("  {} ... ", text), false);
}

void Progress::after(const std::string& key, const TaskResult& result, std::optional<std::size_t> done) {
    if (showEachSubstep_) {
        if (done) {
            // The done value is doubled to match the half-step count, and an unchanged count
            // prints nothing.
            if (*done * 2 == counter_) return;
            counter_ = *done * 2;
        } else {
            ++counter_;
        }
        std::string text = label(key);
        std::string head = sink_.terminal ? "" : fmt::format("  {} ... ", text);
        if (result.ok) {
            print(fmt::format("{}{{green}}Done{{end}}{{green}}({}%){{end}}", head, counter_ * 50 / size_), true);
        } else {
            print(fmt::format("{}{{red}}FAILED\n\n*** {}{{end}}", head, result.message), true);
        }
        return;
    }
    // Outside substep mode the counter counts whole tasks, capped at size_. size_ is at least 1,
    // so the divisions below never divide by zero.
    std::size_t before = counter_;
    if (done) {
        counter_ = std::min(*done, size_);
    } else if (result.ok) {
        counter_ = std::min(counter_ + 1, size_);
    }
    std::string text = label(step_.empty() ? key : step_);
    if (!result.ok) {
        std::string head = sink_.terminal ? "\r" : "";
        // On a terminal the leading "\r" overwrites the updating line with the failure.
        print(fmt::format("{}  {} ... {{red}}FAILED\n\n*** {}{{end}}", head, text, result.message), true);
        lineOpen_ = false;
        return;
    }
    if (counter_ == before && done) return;  // nothing changed
    // "Done(100%)" is printed once, when the count reaches size_. Off a terminal only this final
    // line appears. On a terminal, 3 of 8 tasks shows " 37%" (3*100/8, padded to width 3).
    if (counter_ >= size_) {
        print(fmt::format("{}  {} ... Done(100%)", sink_.terminal ? "\r" : "", text), true);
        lineOpen_ = false;
    } else if (sink_.terminal) {
        print(fmt::format("\r  {} ... {:>3}%", text, counter_ * 100 / size_), false);
        lineOpen_ = true;
    }
}

// ---- Manager ------------------------------------------------------------------------

namespace {

// The first failure returns right away, so no later task runs.
bool runInOrder(const std::vector<UpgradeTask>& tasks, Progress& progress) {
    for (const auto& task : tasks) {
        progress.before(task.description);
        TaskResult result = runTask(task);
        progress.after(task.description, result);
        if (!result.ok) {
            getLog().error("{} failed: {}", task.name, result.message);
            return false;
        }
    }
    return true;
}

struct WorkerError {
    // This number is 1-based, taken from the worker's place among the threads started.
    int worker = 0;
    // An index into the task vector, used to name and label the failing task.
    std::size_t task = 0;
    std::string message;
};

// The only state the threads share, always under `mutex`.
struct Pool {
    std::mutex mutex;
    std::condition_variable changed;
    // The indices of the tasks not yet started, in task order.
    std::deque<std::size_t> queue;
    // Counts the tasks that returned, whether they succeeded or failed.
    std::size_t finished = 0;
    bool stop = false;
    std::vector<WorkerError> errors;
};

// The next index is taken under the lock and the task runs outside it, so tasks overlap. A worker
// exits when the queue is empty or stop is set. A task already under way when another fails still
// finishes and is counted.
void workerLoop(Pool& pool, const std::vector<UpgradeTask>& tasks, int id) {
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(pool.mutex);
            if (pool.stop || pool.queue.empty()) return;
            index = pool.queue.front();
            pool.queue.pop_front();
        }
        TaskResult result = runTask(tasks[index]);  // never throws
        {
            std::lock_guard lock(pool.mutex);
            ++pool.finished;
            if (!result.ok) {
                pool.errors.push_back({id, index, result.message});
                pool.stop = true;  // no queued task starts after a failure
            }
        }
        // The manager thread is notified after every task, so it can redraw the progress or see
        // the error.
        pool.changed.notify_all();
    }
}

// The thread count is capped at the task count: 16 workers for 3 tasks start 3 threads. Progress
// calls pass the first task's label, but outside substep mode Progress prints its step label
// instead.
bool runOnWorkers(const std::vector<UpgradeTask>& tasks, int workers, Progress& progress) {
    Pool pool;
    for (std::size_t i = 0; i < tasks.size(); ++i) pool.queue.push_back(i);
    std::vector<std::thread> threads;
    int count = std::min<int>(workers, static_cast<int>(tasks.size()));
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) threads.emplace_back(workerLoop, std::ref(pool), std::cref(tasks), i + 1);

    std::optional<WorkerError> failure;
    {
        std::unique_lock lock(pool.mutex);
        std::size_t shown = 0;
        for (;;) {
            pool.changed.wait(lock, [&] {
                return !pool.errors.empty() || pool.finished == tasks.size() || pool.finished != shown;
            });
            if (!pool.errors.empty()) {
                // The loop stops at the first error without waiting. The join below waits for the
                // tasks still running.
                failure = pool.errors.front();
                break;
            }
            if (pool.finished == tasks.size()) break;
            shown = pool.finished;
            // The display is written by this thread only, without the lock held.
            lock.unlock();
            progress.after(tasks.front().description, {true, ""}, shown);
            lock.lock();
        }
    }
    // Every thread ends, because after a failure or the last dequeue each worker finds stop set or
    // the queue empty.
    for (auto& t : threads) t.join();
    // Errors reported while the others were finishing count too.
    std::vector<WorkerError> errors;
    std::size_t finished = 0;
    {
        std::lock_guard lock(pool.mutex);
        errors = pool.errors;
        finished = pool.finished;
    }
    for (const auto& e : errors) {
        getLog().error("[Manager] received error from [Worker {}]: {} while doing {}", e.worker, e.message,
                       tasks[e.task].name);
    }
    if (!errors.empty()) {
        // The error the loop saw is the one reported. Otherwise the first error recorded is used.
        const auto& first = failure ? *failure : errors.front();
        progress.after(tasks[first.task].description, {false, first.message}, finished);
        return false;
    }
    // With every task finished, the counter reaches the total and "Done(100%)" is printed. The
    // loop never prints that final count, since it breaks before printing.
    progress.after(tasks.front().description, {true, ""}, finished);
    return true;
}

}  // namespace

bool manager(const std::vector<UpgradeTask>& tasks, int workers, bool showEachSubstep,
             const ProgressSink& sink) {
    // An empty step succeeds without printing anything.
    if (tasks.empty()) return true;
    if (workers > 0) {
        // Tasks finish in any order: one line for the step.
        Progress progress(sink, tasks.size(), tasks.front().description, false);
        return runOnWorkers(tasks, workers, progress);
    }
    // For example, 9 tasks always show each substep, while 10 or more do so only when the caller
    // asks.
    bool substeps = showEachSubstep || tasks.size() < kAlwaysSubstepsBelow;
    Progress progress(sink, tasks.size(), tasks.front().description, substeps);
    return runInOrder(tasks, progress);
}

}  // namespace dzv::upgrade
