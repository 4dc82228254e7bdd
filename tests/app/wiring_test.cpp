// The program's wiring: every hook of every hook table is connected, and a
// hook left unconnected is named by the start-up check.
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "install/postinstall.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {
namespace {

TEST(Wiring, TheProgramConnectsEveryHookAndTheCheckNamesAMissingOne) {
    // Nothing connected yet: the check names the hooks, table by table.
    const auto before = unconnectedHooks();
    EXPECT_NE(std::find(before.begin(), before.end(), "postInstallSettings.copyBrandFiles"), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), "wizardHooks.servicesNeedRestart"), before.end());

    connectHooks();
    EXPECT_EQ(unconnectedHooks(), std::vector<std::string>{});
    EXPECT_NO_THROW(requireHooksConnected());

    for (const char* hook : {"postInstallSettings.updateDetectScript", "wizardHooks.restartServices",
                             "romStatusRecorder"}) {
        SCOPED_TRACE(hook);
        const std::string name = hook;
        if (name == "postInstallSettings.updateDetectScript") postInstallSettings().updateDetectScript = nullptr;
        if (name == "wizardHooks.restartServices") wizardHooks().restartServices = nullptr;
        if (name == "romStatusRecorder") setRomStatusRecorder(nullptr);
        EXPECT_EQ(unconnectedHooks(), std::vector<std::string>{name});
        try {
            requireHooksConnected();
            ADD_FAILURE() << "the check let an unconnected hook through";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        connectHooks();
    }
}

}  // namespace
}  // namespace dzv
