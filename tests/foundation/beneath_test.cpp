#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

constexpr uid_t OTHER_UID = 65534;  // another local user (only root can plant their links)

bool isRoot() { return ::geteuid() == 0; }

// A link owned by another user: made by root, then given away.
void plantForeignLink(const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), OTHER_UID, OTHER_UID), 0) << link;
}

class BeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        beneath::forgetTrees();
        tree = tmp / "tree";
        outside = tmp / "outside";
        fs::create_directories(tree + "/sub");
        fs::create_directories(outside);
        writeText(outside + "/victim", "keep\n");
        beneath::protectTree(tree);
    }
    void TearDown() override { beneath::forgetTrees(); }

    std::string t(const std::string& rel) const { return tree + "/" + rel; }

    // Appends "x" through the walk; the refusal text when it fails.
    std::optional<std::string> appendX(const std::string& path) {
        OpenResult o = beneath::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!o) return o.result.error;
        EXPECT_EQ(::write(o.fd.get(), "x", 1), 1);
        return std::nullopt;
    }

    test::TempDir tmp;
    std::string tree, outside;
};

// Writes below the tree: where each lands, or which path the refusal names.
TEST_F(BeneathTest, WritesFollowOnlyTrustedLinksThatStayInside) {
    struct Case {
        const char* label;
        std::function<void()> plant;
        std::string path;     // written
        std::string landsAt;  // "" when refused
        std::string named;    // the path the refusal names
        bool needsRoot = false;
    } cases[] = {
        {"plain path", [] {}, t("sub/f1"), t("sub/f1"), ""},
        {"relative link of the running user", [&] { fs::create_symlink("sub", t("rel")); }, t("rel/f2"),
         t("sub/f2"), ""},
        {"absolute link inside", [&] { fs::create_symlink(t("sub"), t("abs")); }, t("abs/f3"), t("sub/f3"), ""},
        {"chain of links inside", [&] {
             fs::create_symlink("sub", t("c1"));
             fs::create_symlink("c1/.", t("c2"));
         },
         t("c2/f4"), t("sub/f4"), ""},
        {"dangling leaf link inside", [&] { fs::create_symlink("sub/made", t("dang")); }, t("dang"),
         t("sub/made"), ""},
        {"link leaving by ..", [&] { fs::create_symlink("../outside", t("up")); }, t("up/victim"), "", t("up")},
        {"link leaving by .. later on", [&] { fs::create_symlink("sub/../../outside", t("up2")); },
         t("up2/victim"), "", t("up2")},
        {"absolute link outside", [&] { fs::create_symlink(outside, t("out")); }, t("out/victim"), "",
         t("out")},
        {"leaf link outside", [&] { fs::create_symlink(outside + "/victim", t("leaf")); }, t("leaf"), "",
         t("leaf")},
        {"dangling leaf link outside", [&] { fs::create_symlink(outside + "/new", t("dleaf")); }, t("dleaf"),
         "", t("dleaf")},
        {"link of another user inside", [&] { plantForeignLink("sub", t("foreign")); }, t("foreign/f5"), "",
         t("foreign"), true},
        {"leaf link of another user", [&] { plantForeignLink("sub/f6", t("fleaf")); }, t("fleaf"), "",
         t("fleaf"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsRoot && !isRoot()) continue;
        c.plant();
        auto refused = appendX(c.path);
        if (c.landsAt.empty()) {
            ASSERT_TRUE(refused.has_value());
            EXPECT_NE(refused->find(c.named), std::string::npos) << *refused;
        } else {
            EXPECT_FALSE(refused.has_value()) << *refused;
            EXPECT_EQ(readText(c.landsAt), "x");
        }
        EXPECT_EQ(readText(outside + "/victim"), "keep\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

// Every kind of change refuses a link planted above its object.
TEST_F(BeneathTest, EveryOperationRefusesALinkOutOfTheTree) {
    fs::create_symlink(outside, t("out"));
    writeText(t("sub/mine"), "m");
    const std::string victim = t("out/victim");
    EXPECT_FALSE(beneath::mkdir(t("out/d")));
    EXPECT_FALSE(beneath::makedirs(t("out/d/e")));
    EXPECT_FALSE(beneath::unlink(victim));
    EXPECT_FALSE(beneath::rename(t("sub/mine"), t("out/mine")));
    EXPECT_FALSE(beneath::rename(victim, t("sub/stolen")));
    EXPECT_FALSE(beneath::symlink("x", t("out/l")));
    EXPECT_FALSE(beneath::chmod(victim, 0777));
    EXPECT_FALSE(beneath::chown(victim, OTHER_UID, OTHER_UID));
    std::string real;
    EXPECT_FALSE(beneath::realDirectory(t("out"), real));
    EXPECT_FALSE(writeFileAtomic(victim, "new"));
    EXPECT_FALSE(guarded::copy2(t("sub/mine"), victim));
    EXPECT_EQ(readText(victim), "keep\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The link itself is the tree's own entry: it may be removed or replaced.
    FsResult removed = beneath::unlink(t("out"));
    EXPECT_TRUE(removed) << removed.error;
    EXPECT_TRUE(fs::exists(outside + "/victim"));
}

// The levels above a tree follow the ownership rule: a parent directory that
// another user owns cannot redirect the tree elsewhere.
TEST_F(BeneathTest, LinksAboveTheTreeMustBeOwnedByRootOrTheRunningUser) {
    if (!isRoot()) GTEST_SKIP() << "planting another user's link needs root";
    const std::string parent = tmp / "parent";
    fs::create_directories(parent);
    ASSERT_EQ(::chown(parent.c_str(), OTHER_UID, OTHER_UID), 0);
    plantForeignLink(outside, parent + "/brand");
    beneath::protectTree(parent + "/brand/Log_Files");
    FsResult r = beneath::makedirs(parent + "/brand/Log_Files");
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find(parent + "/brand"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(outside + "/Log_Files"));
    // The same place reached through root's own link is fine.
    fs::remove(parent + "/brand");
    fs::create_directories(tmp / "real");
    fs::create_symlink(tmp / "real", parent + "/brand");
    EXPECT_TRUE(beneath::makedirs(parent + "/brand/Log_Files"));
    EXPECT_TRUE(fs::is_directory(tmp / "real/Log_Files"));
}

// Removing a tree never follows a link inside it; a link as the top is refused.
TEST_F(BeneathTest, RemoveTreeLeavesLinkedTargetsAlone) {
    fs::create_directories(t("gone/deep"));
    writeText(t("gone/deep/f"), "f");
    fs::create_symlink(outside, t("gone/deep/out"));
    fs::create_symlink(outside, t("top"));
    EXPECT_FALSE(beneath::removeTree(t("top")));
    EXPECT_TRUE(beneath::removeTree(t("gone")));
    EXPECT_FALSE(fs::exists(t("gone")));
    EXPECT_EQ(readText(outside + "/victim"), "keep\n");
}

// Paths below no tree keep the ordinary semantics.
TEST_F(BeneathTest, PathsBelowNoTreeAreUnchanged) {
    beneath::forgetTrees();
    fs::create_symlink(outside, t("out"));
    EXPECT_FALSE(appendX(t("out/other")).has_value());
    EXPECT_EQ(readText(outside + "/other"), "x");
}

// The log: a file planted as a link in the log directory, or a log parent
// redirected by its owner, fails the move and is never appended to.
TEST_F(BeneathTest, LogNeverAppendsThroughAPlantedLink) {
    const std::string logs = tmp / "Log_Files";
    fs::create_directories(logs);
    fs::create_symlink(outside + "/victim", logs + "/install.log");
    UnixInstallLogger log(tmp / "start", std::string("install.log"), std::string("INFO"));
    log.info("first record");
    FsResult moved = log.moveLog(logs);
    EXPECT_FALSE(moved);
    EXPECT_NE(moved.error.find(logs + "/install.log"), std::string::npos) << moved.error;
    log.info("second record");
    EXPECT_EQ(readText(outside + "/victim"), "keep\n");
    EXPECT_NE(readText(tmp / "start/install.log").find("second record"), std::string::npos)
        << "the log stays where it was";
    // Once the planted link is gone the move goes ahead.
    fs::remove(logs + "/install.log");
    ASSERT_TRUE(log.moveLog(logs));
    log.info("third record");
    EXPECT_NE(readText(logs + "/install.log").find("third record"), std::string::npos);
}

}  // namespace
}  // namespace dzv
