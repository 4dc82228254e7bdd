// The program's wiring: every hook of every hook table is connected, and a
// hook left unconnected is named by the start-up check.
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/answervalue.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "installmodel/answers.h"
#include "install/postinstall.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {
namespace {

TEST(Wiring, TheProgramConnectsEveryHookAndTheCheckNamesAMissingOne) {
    test::ScopedRun run;  // the connected hooks end with the test
    // Nothing connected yet: the check names the hooks, table by table.
    const auto before = unconnectedHooks();
    // Hooks held in a table are named as table.field, while hooks installed through a setter, such
    // as romStatusRecorder and commandRunner below, are named bare.
    EXPECT_NE(std::find(before.begin(), before.end(), "postInstallSettings.copyBrandFiles"), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), "wizardHooks.servicesNeedRestart"), before.end());

    connectHooks();
    // An empty list after connectHooks is what lets requireHooksConnected return without throwing.
    EXPECT_EQ(unconnectedHooks(), std::vector<std::string>{});
    EXPECT_NO_THROW(requireHooksConnected());

    // Each pass clears exactly one hook, expects it to be the only name reported, and then
    // reconnects everything so the next pass starts fully connected.
    for (const char* hook :
         {"postInstallSettings.updateDetectScript", "wizardHooks.restartServices", "romStatusRecorder",
          "commandRunner"}) {
        SCOPED_TRACE(hook);
        const std::string name = hook;
        if (name == "postInstallSettings.updateDetectScript")
            postInstallSettings().updateDetectScript = nullptr;
        if (name == "wizardHooks.restartServices") wizardHooks().restartServices = nullptr;
        if (name == "romStatusRecorder") setRomStatusRecorder(nullptr);
        if (name == "commandRunner") setCommandRunner(nullptr);
        // Comparing against a one-element vector also proves that no other hook is reported as
        // missing.
        EXPECT_EQ(unconnectedHooks(), std::vector<std::string>{name});
        // The check must throw std::runtime_error with the hook's name in its message; returning
        // normally adds a failure, and any other exception type escapes the catch and fails the
        // test.
        try {
            requireHooksConnected();
            ADD_FAILURE() << "the check let an unconnected hook through";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        // Without reconnecting, the next pass would find two unconnected hooks and its one-name
        // comparison would fail.
        connectHooks();
    }
}

// Quit offers the restart-services screen for an existing instance whose
// answers allow starting services, whose registry lists the base package and
// whose services are not all up.
TEST(Wiring, RestartOfServicesIsOfferedOnlyWhenTheInstanceNeedsIt) {
    test::TempDir tmp;
    test::ClearedEnvironment env({"DZV_STANDIN_STATE", "DZV_STANDIN_LOG"});
    test::ScopedRun run;
    // The registry lives under the temporary directory, so each case can wipe it and build it
    // again.
    facts().NLREG = tmp / "reg";
    std::filesystem::create_directories(tmp / "logs");
    setLog(std::make_shared<UnixInstallLogger>(tmp / "logs", std::string("install.log")));
    const std::string base = tmp / "inst/Base";
    // The base home gets an executable svc_ctrl script; whether the file state/Instance001/up
    // exists is how each case expresses allUp.
    test::writeExecutable(base + "/svc_ctrl", test::standinScript("svc_ctrl"));
    ::setenv("DZV_STANDIN_STATE", (tmp / "state").c_str(), 1);
    std::filesystem::create_directories(tmp / "state/Instance001");
    connectHooks();
    // Taken by reference from the hook table, so it is the function that connectHooks just
    // installed.
    const auto& needRestart = wizardHooks().servicesNeedRestart;

    // The first row is the only one where the screen is offered, and each later row flips one
    // condition of it; for example, "all services up" differs only in allUp and so expects false.
    struct Case {
        const char* label;
        bool answersOfInstance, baseInstalled, dontStart, allUp, offered;
    } cases[] = {
        {"services down", true, true, false, false, true},
        {"all services up", true, true, false, true, false},
        {"base package not installed", true, false, false, false, false},
        {"services not to be started", true, true, true, false, false},
        {"no instance in the answers", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Wiping the registry first keeps one case's base-package entry from leaking into the next
        // case.
        std::filesystem::remove_all(tmp / "reg");
        UnixRegistryHelper reg("Instance001");
        reg.setRegistry("Base", "dORVANEHOME", tmp / "inst");
        reg.setRegistry("Base", "dBASEHOME", base);
        // This subsystem entry is written in every case, so the BASE0_PKG entry is the only
        // registry difference between cases.
        reg.setRegistry("Installer/Subsystems/1002", "nINSTALL", "1");
        if (c.baseInstalled)
            reg.setRegistry(std::string("Installer/Subsystems/") + BASE0_PKG, "nINSTALL", "1");
        if (c.allUp)
            test::writeText(tmp / "state/Instance001/up", "");
        else
            std::filesystem::remove(tmp / "state/Instance001/up");
        // With no instance name, the answers carry no instance, and that alone must turn the offer
        // off even though the registry and service state match the offered case.
        initialize(c.answersOfInstance ? std::optional<std::string>("Instance001") : std::nullopt);
        // Set after initialize on each pass; true must suppress the offer.
        inputs().set("dotNotStartServices", answerBool(c.dontStart));
        EXPECT_EQ(needRestart(), c.offered);
    }
    // The answers are cleared before the run state is restored and the log is dropped.
    initialize(std::nullopt);
    run.restore();
    setLog(nullptr);
}

}  // namespace
}  // namespace dzv
