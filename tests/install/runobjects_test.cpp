// The run's own objects (answers, catalogue, medium, installer process) and
// its clock live in the run context: a ScopedRun puts back the ones in place.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "install/installerprocess.h"
#include "installmodel/answers.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "support/fakeclock.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

// The outer ScopedRun holds this test's own objects; the inner one must undo everything replaced
// or cleared inside its block.
TEST(RunObjects, AScopedRunPutsBackTheRunsObjectsAndClock) {
    test::TempDir dir;
    test::ScopedRun outer;
    setLog(std::make_shared<UnixInstallLogger>(dir.path(), std::string("install.log")));
    setInstallProcessObj(std::make_unique<InstallerProcess>());
    setInstallMedia(std::make_unique<InstallMedia>());
    Answers* answers = &initialize(std::string("Instance001"));
    InstallerProcess* process = &installProcessObj();
    InstallMedia* media = &installMedia();
    auto clock = test::useFakeClock();
    {
        test::ScopedRun inner;
        setInstallProcessObj(nullptr);
        setInstallMedia(std::make_unique<InstallMedia>());
        setPkgHelper(nullptr);
        initialize(std::nullopt);
        // With a null clock, runClock() falls back to systemClock(), as checked below.
        setRunClock(nullptr);
        EXPECT_FALSE(hasInstallProcessObj());
        EXPECT_NE(&installMedia(), media);
        EXPECT_NE(&inputs(), answers);
        EXPECT_EQ(runClock(), systemClock());
    }
    // Once the inner scope ends, the process, medium, answers with their instance, and the fake
    // clock are the outer ones again.
    EXPECT_EQ(&installProcessObj(), process);
    EXPECT_EQ(&installMedia(), media);
    EXPECT_EQ(&inputs(), answers);
    EXPECT_EQ(inputs().instance(), std::optional<std::string>("Instance001"));
    // No package helper was set before the inner scope, so there is still none after it.
    EXPECT_FALSE(hasPkgHelper());
    EXPECT_EQ(runClock(), clock);
    setInstallProcessObj(nullptr);
    setInstallMedia(nullptr);
}

}  // namespace
}  // namespace dzv
