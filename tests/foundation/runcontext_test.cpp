// The run context: one object for every process-wide setting and hook table,
// snapshotted and restored whole by the tests' ScopedRun.
#include "foundation/runcontext.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

namespace dzv {
namespace {

// A higher layer's part, as a layer declares it.
struct LayerHooks {
    std::string mode = "initial";
    int calls = 0;
};
LayerHooks madeHooks() { return LayerHooks{"made", 7}; }
struct LaterPart {
    std::string value;
};
LaterPart madeLater() { return LaterPart{"from make"}; }

// A ScopedRun puts back the foundation's parts and the layers' parts alike;
// a reference taken before stays valid and sees the restored value, and a
// part first made inside the scope goes back to its initial value.
TEST(RunContext, ScopedRunRestoresEveryPartInPlace) {
    LayerHooks& hooks = runContext().part<LayerHooks>(madeHooks);
    EXPECT_EQ(hooks.mode, "made");
    const std::string nlreg = facts().NLREG;
    const bool silent = runState().SILENT_INSTALL;
    const std::string unlock = accessSettings().unlockSwitch;
    {
        test::ScopedRun run;
        facts().NLREG = "/elsewhere";
        runState().SILENT_INSTALL = !silent;
        accessSettings().unlockSwitch = "/elsewhere/unlock";
        accessHooks().answer = [](const std::string&) { return std::optional<std::string>("x"); };
        hooks.mode = "changed";
        hooks.calls = 1;
        runContext().part<LaterPart>(madeLater).value = "changed";
        EXPECT_EQ(&runContext().part<LayerHooks>(), &hooks) << "one part per type";
    }
    EXPECT_EQ(facts().NLREG, nlreg);
    EXPECT_EQ(runState().SILENT_INSTALL, silent);
    EXPECT_EQ(accessSettings().unlockSwitch, unlock);
    EXPECT_FALSE(accessHooks().answer);
    EXPECT_EQ(hooks.mode, "made");
    EXPECT_EQ(hooks.calls, 7);
    EXPECT_EQ(runContext().part<LaterPart>().value, "from make");
}

// A copy is a snapshot: later changes of the live context leave it alone.
TEST(RunContext, CopyIsASnapshot) {
    test::ScopedRun run;
    runContext().part<LayerHooks>().mode = "before";
    const RunContext snapshot = runContext();
    runContext().part<LayerHooks>().mode = "after";
    facts().NLREG = "/after";
    RunContext copy = snapshot;
    EXPECT_EQ(copy.part<LayerHooks>().mode, "before");
    EXPECT_NE(copy.facts.NLREG, "/after");
}

}  // namespace
}  // namespace dzv
