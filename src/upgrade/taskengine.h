// The task engine of an upgrade, repair or recovery: a step's tasks, run one
// after another or on a pool of worker threads, with a progress display.
//
// A task is an operation with its arguments bound and a description (the
// progress label, looked up as a message key). Running it gives (ok, message);
// an exception becomes a failure carrying its text, so no failure is lost in a
// worker thread. The first failure ends the step: without workers no later task
// runs; with workers, tasks already under way finish and no queued task starts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dzv::upgrade {

struct TaskResult {
    bool ok = true;
    std::string message;
};

struct UpgradeTask {
    std::string name;                    // the operation's name (for messages and the log)
    std::function<TaskResult()> run;     // empty: the operation does not exist
    std::string description;             // progress label (a message key)
};

// Runs one task: an empty operation gives (false, "<name> is not a callable
// module"); an exception gives (false, its text).
TaskResult runTask(const UpgradeTask& task);

// Worker threads for a step: NL_THREADS when it is all digits, at most 16;
// anything else (unset, empty, a sign, letters) gives 0, the tasks then run
// on the calling thread. Only the binaries phase uses workers.
int parseThreads(const std::optional<std::string>& value);
int stepWorkers(const std::string& stepName, const std::optional<std::string>& nlThreads);

// Replaces the markup "{bold}", "{red}", "{end}", ... of a message by terminal
// escape sequences, or by nothing when `terminal` is false. Unknown "{...}"
// stay as they are.
std::string expandMarkup(const std::string& msg, bool terminal);

// Where a step's progress goes.
struct ProgressSink {
    std::ostream* out = nullptr;   // null: no output at all (a push job)
    bool terminal = false;         // a terminal: colours and one updating line
    // Translates a label (a message key); identity when empty.
    std::function<std::string(const std::string&)> translate;
};

// The progress display of one step. On a terminal, a step that shows each
// substep prints a line per task ("  <label> ... Done(NN%)"), otherwise one
// line updated in place by carriage returns ending in "Done(100%)". Without a
// terminal the same lines are printed plain: no colours, no carriage returns,
// one line per task or one line for the step once it ends.
// Used from the calling thread only.
class Progress {
public:
    Progress(ProgressSink sink, std::size_t total, std::string step, bool showEachSubstep);
    // Before a task (substep mode only): prints "  <label> ... ".
    void before(const std::string& label);
    // After a task: one unit done, or the counter set to `done` (worker mode).
    void after(const std::string& label, const TaskResult& result,
               std::optional<std::size_t> done = std::nullopt);

private:
    void print(const std::string& text, bool linefeed);
    std::string label(const std::string& key) const;

    ProgressSink sink_;
    std::size_t size_;
    std::size_t counter_ = 0;
    std::string step_;
    bool showEachSubstep_;
    bool lineOpen_ = false;
};

// Runs the tasks of a step; true when all succeeded. `workers` 0 runs them in
// order on this thread; N > 0 runs them on N threads (their order is then not
// kept). Fewer than 10 tasks always show each substep.
bool manager(const std::vector<UpgradeTask>& tasks, int workers, bool showEachSubstep,
             const ProgressSink& sink);

}  // namespace dzv::upgrade
