/*
 * Turns the step phases of the navigator into tasks and runs them one phase at a time. stepTasks
 * looks up each operation of a step in the registry and wraps the tasks it produces with logging
 * and pause markers. runStepPhases skips phases that are not steps or are already done, prints the
 * step title, and passes the tasks to manager with the step's worker count. It stops at the first
 * phase that fails and marks each phase that succeeds as done.
 */
#include "upgrade/steprunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "foundation/clock.h"
#include "foundation/logger.h"

namespace dzv::upgrade {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// An empty run is returned unwrapped, so runTask can still report it by name. The switches are
// captured by copy, so the wrapper does not depend on the reference it was given.
UpgradeTask traced(UpgradeTask task, const SwitchPlace& switches) {
    if (!task.run) return task;  // fails by itself, naming the operation
    auto inner = std::move(task.run);
    std::string name = task.name;
    // The name is captured when the task is wrapped, so the pause marker and log names stay as
    // they were even if the task is renamed later.
    task.run = [inner = std::move(inner), name, switches]() -> TaskResult {
        waitWhilePaused(switches, "nldbg_pre_" + name, name);
        getLog().debug(">>>CALL {}", name);
        TaskResult result = inner();
        getLog().debug("<<<DONE {} RET ({}, {})", name, result.ok ? "True" : "False", result.message);
        waitWhilePaused(switches, "nldbg_post_" + name, name);
        return result;
    };
    return task;
}

double secondsSince(Clock::SteadyTime start) {
    return std::chrono::duration<double>(runClock()->steadyNow() - start).count();
}

}  // namespace

std::string stepTitleKey(const std::string& stepName) {
    // This drops the first seven characters whatever they are, which is the length of "Upgrade":
    // "UpgradeNldb" becomes "Nldb" and then "UPGRADE_NLDB_PAGE_TITLE". A name of seven characters
    // or fewer gives "UPGRADE__PAGE_TITLE".
    std::string rest = stepName.size() > 7 ? stepName.substr(7) : std::string();
    return "UPGRADE_" + upper(rest) + "_PAGE_TITLE";
}

std::vector<UpgradeTask> stepTasks(const UpgradeTable& table, const std::string& stepName,
                                   const StepRegistry& registry, const SwitchPlace& switches) {
    std::vector<UpgradeTask> out;
    for (const auto& op : table.stepOperations(stepName)) {
        auto it = registry.find(op);
        // An unregistered name, or one registered with an empty function, becomes a task with no
        // run, which runTask turns into a failure.
        if (it == registry.end() || !it->second) {
            out.push_back({op, nullptr, upper(op)});
            continue;
        }
        // The operation is called here, while the list is built, not when the phase runs. Only the
        // tasks it returns are deferred. Blank labels and names are filled in from the operation's
        // name.
        for (auto& task : it->second()) {
            if (task.description.empty()) task.description = upper(op);
            if (task.name.empty()) task.name = op;
            out.push_back(traced(std::move(task), switches));
        }
    }
    return out;
}

StepRunReport runStepPhases(const std::vector<PhaseEntry>& phases, const UpgradeTable& table,
                            const StepRegistry& registry, const StepRunOptions& options) {
    StepRunReport report;
    auto jobStart = runClock()->steadyNow();
    auto translate = [&](const std::string& key) {
        return options.sink.translate ? options.sink.translate(key) : key;
    };
    auto print = [&](const std::string& text) {
        if (!options.sink.out) return;
        *options.sink.out << expandMarkup(text, options.sink.terminal) << '\n';
        options.sink.out->flush();
    };
    for (const auto& phase : phases) {
        if (!phase.isStep) continue;
        if (options.isDone && options.isDone(phase.id)) {
            getLog().info("The phase {} is already done", phase.id);
            continue;
        }
        const std::string& stepName = phase.controller;
        // The phase is recorded before it runs, so a failing phase appears last in phasesRun.
        report.phasesRun.push_back(phase.id);
        // In fmt, "{{bold}}" yields "{bold}", which print then turns into a terminal escape or
        // drops.
        print(fmt::format("{{bold}}{}{{end}}", translate(stepTitleKey(stepName))));
        getLog().info("Started {}", stepName);
        auto start = runClock()->steadyNow();
        // Only "UpgradeBinaries" can get worker threads; every other step gets 0 and runs in
        // order.
        int workers = stepWorkers(stepName, options.nlThreads);
        auto tasks = stepTasks(table, stepName, registry, options.switches);
        if (tasks.empty()) {
            // A phase with no operations in the table would otherwise pass unnoticed.
            std::string message = fmt::format("The phase {} has no step operations", phase.id);
            // This failing task is not traced, so it has no pause markers and no CALL/DONE log
            // lines.
            tasks.push_back({stepName, [message] { return TaskResult{false, message}; }, upper(stepName)});
        }
        // Only "UpgradeNldb" forces a line for each substep. Other steps get one only when they
        // have fewer than ten tasks.
        bool ok = manager(tasks, workers, stepName == "UpgradeNldb", options.sink);
        if (!ok) {
            report.ok = false;
            report.failedPhase = phase.id;
            getLog().error("The phase {} failed", phase.id);
            return report;
        }
        if (options.markDone) options.markDone(phase.id);
        if (options.profiling) {
            // With 0 workers the timing line leaves out the thread count.
            std::string threads = workers > 0 ? fmt::format(" using {} threads", workers) : "";
            print(fmt::format("{{green}}  (Step done in {:.2f} seconds{}){{end}}", secondsSince(start), threads));
        }
    }
    // The job time runs from before the first phase, skipped ones included. It is only printed
    // when every phase succeeded, because a failure returns earlier.
    if (options.profiling) print(fmt::format("{{green}}(Job done in {:.2f} seconds){{end}}", secondsSince(jobStart)));
    return report;
}

}  // namespace dzv::upgrade
