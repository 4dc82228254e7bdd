// The phases of an upgrade and of a recovery, the order of their step
// operations, what a failed run leaves, and the run's timing lines.
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fakeclock.h"
#include "support/testsupport.h"
#include "upgrade/steprunner.h"

namespace dzv::upgrade {
namespace {

// Keeps only the entries flagged as steps and returns their ids in document order; for a release
// upgrade that is 6 of the 8 phases, because the first phase, PreUpgrade, is not a step.
std::vector<std::string> stepPhaseIds(const std::vector<PhaseEntry>& phases) {
    std::vector<std::string> out;
    for (const auto& p : phases) {
        if (p.isStep) out.push_back(p.id);
    }
    return out;
}

TEST(UpgradePhases, DocumentsOfUpgradeAndRecovery) {
    auto table = UpgradeTable::builtIn();
    auto upgrade = phasesOf(table.navigatorDocument(UpgradeType::Release));
    EXPECT_EQ(stepPhaseIds(upgrade),
              (std::vector<std::string>{"UpgradeAdvisor", "UpgradeBackup", "UpgradeBinaries", "UpgradeClientRegistry",
                                        "UpgradeNldb", "UpgradeHubMasterRegistry"}));
    // Eight phases but six step ids, so two phases in the upgrade document are not steps; the
    // PreUpgrade phase at the front is one of them.
    ASSERT_EQ(upgrade.size(), 8u);
    EXPECT_EQ(upgrade.front().id, "PreUpgrade");
    EXPECT_EQ(upgrade.front().controller, "UpgradePrepare");
    EXPECT_EQ(upgrade.back().controller, "UpgradeDone");
    // A repair uses a document with the same number of phases as a release upgrade.
    EXPECT_EQ(phasesOf(table.navigatorDocument(UpgradeType::Repair)).size(), 8u);
    auto recover = phasesOf(table.navigatorDocument(UpgradeType::Recover));
    EXPECT_EQ(stepPhaseIds(recover), std::vector<std::string>{"UpgradeRecover"});
    // Recovery has four phases, and only UpgradeRecover among them is a step.
    EXPECT_EQ(recover.size(), 4u);
    // A document with a different root element, and one that never closes, both throw instead of
    // giving an empty phase list.
    EXPECT_THROW(phasesOf("<Other/>"), std::runtime_error);
    EXPECT_THROW(phasesOf("<UnixUpgrade>"), std::runtime_error);
    // The key is the id with its leading "Upgrade" split off and the rest upper-cased whole, so
    // "UpgradeHubMasterRegistry" gives "HUBMASTERREGISTRY" and not one word per capital.
    EXPECT_EQ(stepTitleKey("UpgradeBinaries"), "UPGRADE_BINARIES_PAGE_TITLE");
    EXPECT_EQ(stepTitleKey("UpgradeHubMasterRegistry"), "UPGRADE_HUBMASTERREGISTRY_PAGE_TITLE");
}

// Step operations that record their calls (the binaries may run on workers).
struct Recorder {
    // Guards calls, because the operations of the binaries step may run on worker threads.
    std::mutex m;
    std::vector<std::string> calls;
    // Maps every operation of the given phases to a factory that returns one task; running that
    // task appends the operation name to calls. The empty third field is the task's label.
    StepRegistry registry(const UpgradeTable& table, const std::vector<std::string>& phases) {
        StepRegistry reg;
        for (const auto& phase : phases) {
            for (const auto& op : table.stepOperations(phase)) {
                // Captures this, so the Recorder must outlive the registry and the run; copies of
                // the registry, such as full below, record into the same calls.
                reg[op] = [this, op] {
                    return std::vector<UpgradeTask>{{op, [this, op] {
                                                         std::lock_guard lock(m);
                                                         calls.push_back(op);
                                                         return TaskResult{};
                                                     },
                                                     ""}};
                };
            }
        }
        return reg;
    }
};

// Flattens the phases' operations in table order, which is the call order expected when nothing
// fails.
std::vector<std::string> allOperations(const UpgradeTable& table, const std::vector<std::string>& phases) {
    std::vector<std::string> out;
    for (const auto& phase : phases) {
        for (const auto& op : table.stepOperations(phase)) out.push_back(op);
    }
    return out;
}

TEST(UpgradeSteps, RunInTheOrderOfTheTable) {
    // Both a release upgrade and a recovery are run through the same checks.
    for (auto type : {UpgradeType::Release, UpgradeType::Recover}) {
        test::ScopedRun run;
        test::TempDir tmp;
        auto table = UpgradeTable::builtIn();
        auto phases = phasesOf(table.navigatorDocument(type));
        Recorder rec;
        std::vector<std::string> marked;
        StepRunOptions options;
        std::ostringstream out;
        // The sink is the output stream, whether it is a terminal, and an optional label
        // translator, which is empty here.
        options.sink = {&out, false, {}};
        // Switch files are looked up in an empty temporary directory, so no pause marker or
        // replacement table is found.
        options.switches.dir = tmp.path();
        options.markDone = [&](const std::string& id) { marked.push_back(id); };
        auto report = runStepPhases(phases, table, rec.registry(table, stepPhaseIds(phases)), options);
        EXPECT_TRUE(report.ok);
        // Every operation ran exactly once, phase by phase and in table order.
        EXPECT_EQ(rec.calls, allOperations(table, stepPhaseIds(phases)));
        EXPECT_EQ(marked, stepPhaseIds(phases));
        EXPECT_EQ(report.phasesRun, stepPhaseIds(phases));
    }
}

TEST(UpgradeSteps, AMissingOperationFailsThePhaseAndARerunStartsThere) {
    test::ScopedRun run;
    test::TempDir tmp;
    auto table = UpgradeTable::builtIn();
    auto phases = phasesOf(table.navigatorDocument(UpgradeType::Build));
    Recorder rec;
    auto registry = rec.registry(table, stepPhaseIds(phases));
    // The copy keeps upgrade_binaries for the rerun; its tasks still record into rec.
    auto full = registry;
    registry.erase("upgrade_binaries");  // its work is not there: never a success

    std::set<std::string> done;
    StepRunOptions options;
    std::ostringstream out;
    options.sink = {&out, false, {}};
    options.switches.dir = tmp.path();
    // isDone and markDone share one set, so the second run sees the phases the first run finished.
    options.isDone = [&](const std::string& id) { return done.count(id) > 0; };
    options.markDone = [&](const std::string& id) { done.insert(id); };
    auto report = runStepPhases(phases, table, registry, options);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.failedPhase, "UpgradeBinaries");
    // Only the phases before the failure are marked done; the failed phase is not.
    EXPECT_EQ(done, (std::set<std::string>{"UpgradeAdvisor", "UpgradeBackup"}));
    EXPECT_EQ(rec.calls, allOperations(table, {"UpgradeAdvisor", "UpgradeBackup"}));
    // A failure prints the label, FAILED, a blank line and the task's message, here the one
    // runTask gives for a missing callable.
    EXPECT_NE(out.str().find("UPGRADE_BINARIES ... FAILED\n\n*** upgrade_binaries is not a callable module\n"),
              std::string::npos);

    // Run again with the work there: the done phases are not repeated.
    rec.calls.clear();
    // isDone now skips the two finished phases, so the run starts at the phase that failed.
    report = runStepPhases(phases, table, full, options);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.phasesRun.front(), "UpgradeBinaries");
    EXPECT_EQ(rec.calls, allOperations(table, {"UpgradeBinaries", "UpgradeClientRegistry", "UpgradeNldb",
                                               "UpgradeHubMasterRegistry"}));

    // A phase the table gives no operations fails instead of passing unnoticed.
    auto empty = UpgradeTable::builtIn();
    done.clear();
    // The fields are id, controller and isStep. The same options are reused, so out still holds
    // the earlier text, and find searches all of it.
    std::vector<PhaseEntry> odd{{"UpgradeExtra", "UpgradeExtra", true}};
    report = runStepPhases(odd, empty, full, options);
    EXPECT_FALSE(report.ok);
    EXPECT_NE(out.str().find("The phase UpgradeExtra has no step operations"), std::string::npos);
}

TEST(UpgradeSteps, PauseMarkersAndTimingsUseTheRunClock) {
    test::ScopedRun run;
    auto clock = test::useFakeClock();
    test::TempDir tmp;
    auto table = UpgradeTable::builtIn();
    std::vector<PhaseEntry> phases{{"UpgradeBackup", "UpgradeBackup", true},
                                   {"UpgradeBinaries", "UpgradeBinaries", true}};
    StepRegistry registry;
    // Only the three operations that these two phases need are registered; each of their tasks
    // moves the fake clock on by 1.5 s instead of sleeping.
    for (const char* op : {"upgrade_stop_service", "upgrade_backup_instance", "upgrade_binaries"}) {
        registry[op] = [op, clock] {
            return std::vector<UpgradeTask>{{op, [clock] {
                                                 clock->advance(std::chrono::milliseconds(1500));
                                                 return TaskResult{};
                                             },
                                             ""}};
        };
    }
    {
        // A pause marker is named nldbg_pre_ followed by the operation; at 0600 and owned by the
        // running user, it counts as a switch file.
        std::ofstream(tmp / "nldbg_pre_upgrade_backup_instance") << "";
        ::chmod((tmp / "nldbg_pre_upgrade_backup_instance").c_str(), 0600);
    }
    StepRunOptions options;
    std::ostringstream out;
    options.sink = {&out, false, {}};
    options.switches.dir = tmp.path();
    // The running uid is set to the effective uid, so the file created above is the user's own.
    options.switches.runningUid = ::geteuid();
    options.switches.pauseMaxChecks = 3;
    // Profiling adds step and job timings, and the thread count appears only on the binaries step.
    options.profiling = true;
    options.nlThreads = "4";
    auto report = runStepPhases(phases, table, registry, options);
    ASSERT_TRUE(report.ok) << out.str();
    // The marker was never removed: three checks 5 s apart, then the run went on.
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(5))));
    // Backup step: 1.5 s for stop_service, 3 × 5 s of pause checks, then 1.5 s for
    // backup_instance, giving 18.00. Binaries gives 1.50, and the job 19.50. Each step's
    // percentage is tasks done out of that step's tasks, so 1 of 2 is 50%.
    EXPECT_EQ(out.str(),
              "UPGRADE_BACKUP_PAGE_TITLE\n"
              "  UPGRADE_STOP_SERVICE ... Done(50%)\n"
              "  UPGRADE_BACKUP_INSTANCE ... Done(100%)\n"
              "  (Step done in 18.00 seconds)\n"
              "UPGRADE_BINARIES_PAGE_TITLE\n"
              "  UPGRADE_BINARIES ... Done(100%)\n"
              "  (Step done in 1.50 seconds using 4 threads)\n"
              "(Job done in 19.50 seconds)\n");
}

}  // namespace
}  // namespace dzv::upgrade
