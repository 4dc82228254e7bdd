// The native package database: the package manager's entry follows updates
// and removals of an instance installed from a native package.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/constants.h"
#include "media/nativepkg.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

// In these cases the package name is the first word of the line up to the dash that precedes "11".
// A last dotted part that is not numeric, such as "el7", is carried over onto the new release. A
// word without dashes, or an empty line, gives nullopt.
TEST(NativePackage, TargetOfTheLastHistoryLine) {
    struct Case {
        const char* line;
        const char* release;
        std::optional<std::pair<std::string, std::string>> target;
    };
    const Case cases[] = {
        {"custom-linux.Instance001-11-80.200.0.1234.20.56.el7 Preinstall success", "80.200.0.1234.20.60",
         std::make_pair(std::string("custom-linux.Instance001"), std::string("80.200.0.1234.20.60.el7"))},
        // a numeric last part: no distribution suffix
        {"custom-linux.Instance001-11-80.200.0.1234.20.56 12/17/26 - 09:10:11", "80.200.0.1234.20.60",
         std::make_pair(std::string("custom-linux.Instance001"), std::string("80.200.0.1234.20.60"))},
        {"nodashes Preinstall success", "1.2", std::nullopt},
        {"", "1.2", std::nullopt},
    };
    // The line is streamed into each failure message so that a mismatching case can be told apart
    // from the others.
    for (const auto& c : cases) EXPECT_EQ(rpmdbTarget(c.line, c.release), c.target) << c.line;
}

// Points the registry and run directories into a temporary directory, and routes every command to
// a recording runner, so command lines are captured rather than executed.
class NativeDb : public ::testing::Test {
protected:
    test::ScopedRun run_;
    test::TempDir tmp_;
    std::shared_ptr<test::RecordingCommandRunner> runner_ = std::make_shared<test::RecordingCommandRunner>();
    // Members initialise in declaration order, so runner_ already exists when scoped_ installs it.
    test::ScopedCommandRunner scoped_{runner_};
    void SetUp() override {
        facts().NLREG = tmp_ / "reg";
        facts().RUNDIR = tmp_ / "run";
        fs::create_directories(tmp_ / "run");
    }
    // Writes the NativePackage .properties history under the registry directory for Instance001
    // only, so any other instance has no history at all.
    void history(const std::string& text) {
        const std::string dir = tmp_ / "reg/Orvane/Instance001/Installer/NativePackage";
        fs::create_directories(dir);
        test::writeText(dir + "/.properties", text);
    }
};

TEST_F(NativeDb, UpdateCallsTheToolWithNameReleaseAndHistory) {
    test::writeText(tmp_ / "run/nlrpm", "#!/bin/sh\n");
    // There are two history lines, and the last one ("c-d...el8") is expected to supply both the
    // name and the el8 suffix that is appended to release 80.3.
    history("a-b.Instance001-11-80.1.el8 Preinstall success\nc-d.Instance001-11-80.2.el8 12/17/26 - 09:10:11\n");
    EXPECT_TRUE(updateRpmdb("Instance001", std::string("80.3")));
    // of("/bin/sh") keeps the recorded commands whose program is /bin/sh: exactly one shell run of
    // nlrpm with the name, the new release and the history path.
    auto tool = runner_->of("/bin/sh");
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(tool[0].argv, (std::vector<std::string>{
                                "/bin/sh", tmp_ / "run/nlrpm", "c-d.Instance001", "80.3.el8",
                                tmp_ / "reg/Orvane/Instance001/Installer/NativePackage/.properties"}));
    // Without a release, a history or the tool nothing runs.
    runner_ = std::make_shared<test::RecordingCommandRunner>();
    // A fresh runner installed in a nested scope keeps the call above out of the checks that
    // follow.
    test::ScopedCommandRunner again(runner_);
    // With no release the call still reports success without running anything.
    EXPECT_TRUE(updateRpmdb("Instance001", std::nullopt));
    // Instance002 has no history file, so there is nothing to update.
    EXPECT_TRUE(updateRpmdb("Instance002", std::string("80.3")));
    // Once the nlrpm script is gone, the update still answers true but runs nothing.
    fs::remove(tmp_ / "run/nlrpm");
    EXPECT_TRUE(updateRpmdb("Instance001", std::string("80.3")));
    EXPECT_TRUE(runner_->commands().empty());
}

TEST_F(NativeDb, CleanupErasesEveryHistoryPackageFromTheDatabaseOnly) {
    history("a-b.Instance001-11-80.1.el8 Preinstall success\nc-d.Instance001-11-80.2.el8 Preinstall success\n");
    EXPECT_TRUE(cleanupRpmdb("Instance001"));
    // Each full first word of the history is erased in history order, and --justdb limits rpm to
    // its database entry.
    EXPECT_EQ(runner_->argvs(), (std::vector<std::vector<std::string>>{
                                    {"rpm", "-e", "--justdb", "a-b.Instance001-11-80.1.el8"},
                                    {"rpm", "-e", "--justdb", "c-d.Instance001-11-80.2.el8"}}));
}

}  // namespace
}  // namespace dzv
