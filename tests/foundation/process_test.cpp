#include <gtest/gtest.h>

#include "foundation/process.h"

namespace dzv {
namespace {

TEST(Process, PassesAValueWithBlanksQuotesAndSemicolonAsOneArgument) {
    const std::string tricky = "a b; echo \"pwned\" 'x' $(id) `id` | cat";
    auto r = runCommand({"/usr/bin/printf", "[%s]", tricky});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "[" + tricky + "]");
}

TEST(Process, ReportsExitCodeStderrAndMissingProgram) {
    CommandSpec s;
    s.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"};
    s.mergeStderr = false;
    auto r = runCommand(s);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errorOutput, "err\n");

    auto missing = runCommand({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

TEST(Process, TimeLimitKillsAHangingProgram) {
    auto r = runCommand({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
}

TEST(Process, TimeLimitHoldsWhenTheProgramClosesItsOutput) {
    auto r = runCommand({"/bin/sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, std::chrono::milliseconds(300));
    EXPECT_TRUE(r.timedOut);
}

TEST(Process, EnvironmentStdinAndWorkingDirectoryAreTheChildsOwn) {
    CommandSpec s;
    s.argv = {"/bin/sh", "-c", "pwd; echo \"$DZV_X\"; cat"};
    s.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    s.envOverrides["DZV_X"] = "secret value";
    s.cwd = "/";
    s.stdinData = "from stdin";
    auto r = runCommand(s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "/\nsecret value\nfrom stdin");
}

TEST(Process, FindsProgramsInTheChildsPath) {
    auto r = runCommand({"true"});
    EXPECT_TRUE(r.ok()) << r.error;
}

}  // namespace
}  // namespace dzv
