// Guards of the uninstall's deletes: component-wise confinement, system
// directories, links, binary-list paths, and the sweep that keeps the user's
// files, with faults at the n-th removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "foundation/faults.h"
#include "support/testsupport.h"
#include "uninstall/removalguard.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

// The table checks isAtOrBelow by whole path components. A trailing slash on the root, "." and
// doubled slashes still count as below. A relative path, a path climbing out with "..", and a mere
// text prefix ("/opt/product" against "/opt/prod") do not. After the table, "/" and the listed top
// directories are protected even with a trailing slash, while an install directory below /opt is
// not.
TEST(RemovalGuard, PathsComparedByComponents) {
    struct Case {
        const char* path;
        const char* root;
        bool below;
    };
    const Case cases[] = {
        {"/opt/prod/Base", "/opt/prod", true},
        {"/opt/prod", "/opt/prod/", true},
        {"/opt/product/Base", "/opt/prod", false},  // a prefix of the text is not a parent
        {"/opt/prod/../other", "/opt/prod", false},
        {"/opt/prod/./a//b", "/opt/prod", true},
        {"relative/path", "/opt/prod", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAtOrBelow(c.path, c.root), c.below) << c.path;
    for (const char* p : {"/", "/home", "/var/log", "/opt", "/usr", "/etc", "/tmp", "/var", "/data", "/usr/bin/"})
        EXPECT_TRUE(isProtectedSystemPath(p)) << p;
    EXPECT_FALSE(isProtectedSystemPath("/opt/prod"));
}

// confineToInstallDir turns a binary-list entry into an absolute path below home. A leading
// OvHomeDir component and a bare relative entry both resolve below home, and an absolute entry is
// kept only when it already lies below home. An entry that climbs out with "..", an absolute path
// elsewhere, a text-prefix neighbour, the bare OvHomeDir and an empty entry all give nullopt.
TEST(RemovalGuard, BinaryListPathsConfinedToTheInstallDirectory) {
    const std::string home = "/opt/prod";
    struct Case {
        const char* entry;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"OvHomeDir/Base64/libx.so", "/opt/prod/Base64/libx.so"},
        {"Base64/libx.so", "/opt/prod/Base64/libx.so"},
        {"/opt/prod/Base64/x", "/opt/prod/Base64/x"},
        {"OvHomeDir/../etc/passwd", std::nullopt},
        {"OvHomeDir/Base64/../../etc", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/opt/product/x", std::nullopt},
        {"OvHomeDir", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(confineToInstallDir(home, c.entry), c.path) << c.entry;
}

// run_ snapshots the run context, including the fault table behind faults(), and puts it back
// after each test. tmp_ is a private directory. root() is the tree the guards are confined to, and
// make() creates the missing parent directories before writing a file below root().
class Tree : public ::testing::Test {
protected:
    test::ScopedRun run_;
    test::TempDir tmp_;
    std::string root() const { return tmp_ / "prod"; }
    void make(const std::string& rel, const std::string& text = "x") {
        fs::create_directories(fs::path(root() + "/" + rel).parent_path());
        test::writeText(root() + "/" + rel, text);
    }
};

TEST_F(Tree, LinksAreNeverFollowedNorCrossed) {
    make("Base/own");
    // The path climbs out of root(), so the victim file sits beside the root, where the link below
    // points.
    make("../outside/victim");
    // The link lies inside the root but leads outside it, so a path that passes through it must be
    // refused even though its text is below the root.
    fs::create_directory_symlink(tmp_ / "outside", root() + "/linkdir");
    const std::vector<std::string> roots = {root()};
    // A path through a link is refused; the link itself may go.
    EXPECT_FALSE(checkRemovable(root() + "/linkdir/victim", roots).ok);
    EXPECT_FALSE(removeConfinedFile(root() + "/linkdir/victim", roots).ok);
    // The refused removal left the file behind the link untouched.
    EXPECT_TRUE(fs::exists(tmp_ / "outside/victim"));
    // The link itself is a direct entry of the root, so removing it, and not its target, is
    // allowed.
    EXPECT_TRUE(checkRemovable(root() + "/linkdir", roots).ok);
    // Outside the roots, or a root that is a system directory: refused.
    EXPECT_FALSE(checkRemovable(tmp_ / "outside/victim", roots).ok);
    // The path is below its root, yet the root is a protected system directory, so the check still
    // refuses.
    EXPECT_FALSE(checkRemovable("/etc/passwd", {"/etc"}).ok);
    // A root reached through a link is refused as a whole.
    fs::create_directory_symlink(root(), tmp_ / "prodlink");
    // The predicate claims every path, so only the refusal of a root reached through a link can
    // keep the tree intact.
    SweepReport r = sweepTree(tmp_ / "prodlink", {tmp_ / "prodlink"}, [](const std::string&) { return true; });
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(fs::exists(root() + "/Base/own"));
}

TEST_F(Tree, SweepKeepsTheUsersFilesAndListsThem) {
    make("Base/own1");
    make("Base/sub/own2");
    make("Base/users-notes");
    make("mine/file");
    fs::create_directories(root() + "/empty-of-user");
    // The link is in the owned set: the sweep must remove the link entry itself without descending
    // into elsewhere.
    fs::create_directory_symlink(tmp_ / "elsewhere", root() + "/Base/link");
    fs::create_directories(tmp_ / "elsewhere");
    test::writeText(tmp_ / "elsewhere/kept", "x");
    std::set<std::string> own = {root() + "/Base/own1", root() + "/Base/sub/own2", root() + "/Base/link"};
    SweepReport r = sweepTree(root(), {root()}, [&](const std::string& p) { return own.count(p) > 0; });
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(fs::exists(root() + "/Base/own1"));
    // sub held only an owned file, so once that file goes the emptied directory goes too.
    EXPECT_FALSE(fs::exists(root() + "/Base/sub"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "/Base/link")));
    EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/kept"));  // the link went, not its target
    EXPECT_TRUE(fs::exists(root() + "/Base/users-notes"));
    EXPECT_TRUE(fs::exists(root() + "/mine/file"));
    // A directory the predicate never claims stays even when empty. Files the predicate rejects
    // must stay and be listed in r.kept.
    EXPECT_TRUE(fs::is_directory(root() + "/empty-of-user"));
    std::set<std::string> kept(r.kept.begin(), r.kept.end());
    EXPECT_TRUE(kept.count(root() + "/Base/users-notes"));
    EXPECT_TRUE(kept.count(root() + "/mine/file"));
}

TEST_F(Tree, AFailedRemovalIsReportedAndASecondSweepFinishes) {
    // The tree has four files, so n from 1 to 4 puts the failing unlink at each position in turn.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(root());
        for (const char* f : {"a/1", "a/2", "b/3", "4"}) make(f);
        faults().failNth(FsOp::Unlink, root(), n, EIO);
        SweepReport first = sweepTree(root(), {root()}, [](const std::string&) { return true; });
        EXPECT_FALSE(first.ok());
        // Something is left after the failed unlink, so the root must stay.
        EXPECT_TRUE(fs::exists(root()));  // the root stays while something is left
        // Clearing the faults lets the second sweep finish what the first one left.
        faults().clear();
        SweepReport second = sweepTree(root(), {root()}, [](const std::string&) { return true; });
        EXPECT_TRUE(second.ok());
        EXPECT_FALSE(fs::exists(root()));
    }
    // A directory that cannot be removed is reported too.
    for (const char* f : {"a/1"}) make(f);
    // EBUSY on the first directory removal; the only file is unlinked, then removing its directory
    // fails.
    faults().failNth(FsOp::Remove, root(), 1, EBUSY);
    SweepReport r = sweepTree(root(), {root()}, [](const std::string&) { return true; });
    EXPECT_FALSE(r.ok());
    faults().clear();
}

TEST_F(Tree, ConfinedFileRemovalFailsWithTheFault) {
    make("Base/x");
    faults().failNth(FsOp::Unlink, root(), 1, EACCES);
    Outcome o = removeConfinedFile(root() + "/Base/x", {root()});
    EXPECT_FALSE(o.ok);
    // Only the "Unable to delete" part of the message is checked.
    EXPECT_NE(o.message.find("Unable to delete"), std::string::npos);
    EXPECT_TRUE(fs::exists(root() + "/Base/x"));
    faults().clear();
    EXPECT_TRUE(removeConfinedFile(root() + "/Base/x", {root()}).ok);
    EXPECT_FALSE(fs::exists(root() + "/Base/x"));
    // A directory is never removed as a file; a non-empty one stays.
    EXPECT_FALSE(removeConfinedFile(root() + "/Base", {root()}).ok);
    make("Base/y");
    // The call reports ok on a non-empty directory, yet the directory and its file stay in place.
    EXPECT_TRUE(removeEmptyDirectory(root() + "/Base", {root()}).ok);
    EXPECT_TRUE(fs::exists(root() + "/Base/y"));
}

}  // namespace
}  // namespace dzv
