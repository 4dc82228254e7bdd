// Runs the step phases of an upgrade, repair or recovery in the order of the
// navigator document.
//
// Each step operation is looked up by name in the registry of step
// operations; a name that is not registered gives a task that fails with
// "<name> is not a callable module", so a phase whose work is not there ends
// the run with a failure, never with a success. A phase is marked done only
// after all its tasks succeeded; a failed run leaves the phases before it
// marked done and the failing one not, so running again starts at the failing
// phase.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "upgrade/switchfile.h"
#include "upgrade/taskengine.h"
#include "upgrade/upgradetable.h"

namespace dzv::upgrade {

// A step operation produces its tasks (one for a plain operation).
using StepOperation = std::function<std::vector<UpgradeTask>()>;
using StepRegistry = std::map<std::string, StepOperation>;

// The tasks of the phase `stepName`: for each of its step operations in the
// table, the tasks it produces, or one task labelled with its upper-cased name
// that fails when the operation is not registered. Each task is traced (the
// log records the call and its result) and honours the pause markers
// "nldbg_pre_<name>" and "nldbg_post_<name>" of `switches`.
std::vector<UpgradeTask> stepTasks(const UpgradeTable& table, const std::string& stepName,
                                   const StepRegistry& registry, const SwitchPlace& switches);

// The title key of a step: "UPGRADE_" + the name without "Upgrade", upper-cased,
// + "_PAGE_TITLE" ("UpgradeBinaries" -> "UPGRADE_BINARIES_PAGE_TITLE").
std::string stepTitleKey(const std::string& stepName);

struct StepRunOptions {
    ProgressSink sink;
    std::optional<std::string> nlThreads;  // NL_THREADS
    bool profiling = false;                // NL_PROFILING: step timings
    SwitchPlace switches;
    // Phase bookkeeping (the navigator document): done phases are skipped.
    std::function<bool(const std::string&)> isDone;
    std::function<void(const std::string&)> markDone;
};

struct StepRunReport {
    bool ok = true;
    std::string failedPhase;            // empty when ok
    std::vector<std::string> phasesRun;  // in order, the failing one included
};

StepRunReport runStepPhases(const std::vector<PhaseEntry>& phases, const UpgradeTable& table,
                            const StepRegistry& registry, const StepRunOptions& options);

}  // namespace dzv::upgrade
