// Switch files under a shared temporary directory count only when they are
// regular files of root or of the running user that only the owner may write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/fakeclock.h"
#include "support/testsupport.h"
#include "upgrade/switchfile.h"
#include "upgrade/upgradetable.h"

namespace dzv::upgrade {
namespace {

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A place whose files, as this test makes them, belong to the running user,
// and an owner that is neither root nor the running user.
struct Place {
    test::TempDir dir;
    SwitchPlace place;
    uid_t stranger = 0;
    Place() {
        place.dir = dir.path();
        if (::geteuid() == 0) {
            place.runningUid = 0;
            stranger = 4242;
        } else {
            place.runningUid = ::geteuid();
            stranger = ::geteuid();  // the file's owner then differs from runningUid below
        }
    }
    // Makes `path` belong to someone else than root and the running user.
    void giveAway(const std::string& path) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(path.c_str(), stranger, stranger), 0);
        } else {
            place.runningUid = ::geteuid() + 1;
        }
    }
};

enum class Kind { Good, Missing, Link, GroupWritable, OtherWritable, OtherUser, Directory, Fifo, BadName };

TEST(SwitchFile, CountsOnlyOwnRegularFilesNotWritableByOthers) {
    struct Case {
        const char* what;
        Kind kind;
        bool counts;
    };
    const Case cases[] = {
        {"own 0600 file", Kind::Good, true},
        {"missing", Kind::Missing, false},
        {"link to a good file", Kind::Link, false},
        {"group-writable", Kind::GroupWritable, false},
        {"writable by others", Kind::OtherWritable, false},
        {"another user's file", Kind::OtherUser, false},
        {"directory", Kind::Directory, false},
        {"FIFO", Kind::Fifo, false},
        {"name leaving the directory", Kind::BadName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedRun run;
        Place p;
        std::string name = "nlpkgadd_unlock_upgrade_resume";
        std::string path = p.dir / name;
        switch (c.kind) {
        case Kind::Good: writeFile(path, "{}", 0600); break;
        case Kind::Missing: break;
        case Kind::Link:
            writeFile(p.dir / "target", "{}", 0600);
            ASSERT_EQ(::symlink((p.dir / "target").c_str(), path.c_str()), 0);
            break;
        case Kind::GroupWritable: writeFile(path, "{}", 0620); break;
        case Kind::OtherWritable: writeFile(path, "{}", 0602); break;
        case Kind::OtherUser:
            writeFile(path, "{}", 0600);
            p.giveAway(path);
            break;
        case Kind::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::BadName:
            writeFile(path, "{}", 0600);
            name = "../" + std::string(p.dir.path().substr(p.dir.path().rfind('/') + 1)) + "/" + name;
            break;
        }
        EXPECT_EQ(switchPresent(p.place, name), c.counts);
        // Reading never hangs (a FIFO) and gives content only when it counts.
        EXPECT_EQ(readSwitchFile(p.place, name).has_value(), c.counts);
    }
}

TEST(SwitchFile, PauseWaitsOnTheRunClockAndIsBounded) {
    test::ScopedRun run;
    auto clock = test::useFakeClock();
    Place p;
    p.place.pauseCheckSeconds = 5;
    p.place.pauseMaxChecks = 12;
    // Absent: no wait at all.
    EXPECT_EQ(waitWhilePaused(p.place, "nldbg_pre_upgrade_binaries", "upgrade_binaries"), 0);
    EXPECT_TRUE(clock->sleeps().empty());
    // A link planted under the name does not pause the run.
    writeFile(p.dir / "elsewhere", "", 0600);
    ASSERT_EQ(::symlink((p.dir / "elsewhere").c_str(), (p.dir / "nldbg_pre_upgrade_binaries").c_str()), 0);
    EXPECT_EQ(waitWhilePaused(p.place, "nldbg_pre_upgrade_binaries", "upgrade_binaries"), 0);
    // A marker that is never removed: checked every 5 s, given up after 12 checks.
    writeFile(p.dir / "nldbg_pre_upgrade_stop_service", "", 0600);
    EXPECT_EQ(waitWhilePaused(p.place, "nldbg_pre_upgrade_stop_service", "upgrade_stop_service"), 12);
    EXPECT_EQ(clock->sleeps().size(), 12u);
    EXPECT_EQ(clock->slept(), std::chrono::seconds(60));
}

TEST(UpgradeTable, ReplacementFileCountsOnlyAsASwitchFile) {
    test::ScopedRun run;
    Place p;
    const std::string db = p.dir / "upgrade.db";
    const std::string custom =
        R"({"upg_step": {"UpgradeBinaries": ["custom_copy"]}, "para": [["sPermissions", "755"]]})";

    EXPECT_FALSE(UpgradeTable::load(p.place).replaced());  // no file: built in
    writeFile(db, custom, 0600);
    auto table = UpgradeTable::load(p.place);
    EXPECT_TRUE(table.replaced());
    EXPECT_EQ(table.stepOperations("UpgradeBinaries"), std::vector<std::string>{"custom_copy"});
    EXPECT_EQ(table.entry("sPermissions").value(), "755");  // from the para list
    EXPECT_FALSE(table.entry("missing").has_value());

    ASSERT_EQ(::chmod(db.c_str(), 0660), 0);  // group-writable: ignored
    EXPECT_FALSE(UpgradeTable::load(p.place).replaced());
    EXPECT_EQ(UpgradeTable::load(p.place).stepOperations("UpgradeBinaries"),
              std::vector<std::string>{"upgrade_binaries"});

    writeFile(db, "[1, 2", 0600);  // asked for but unusable: the run stops
    EXPECT_THROW(UpgradeTable::load(p.place), std::runtime_error);
}

}  // namespace
}  // namespace dzv::upgrade
