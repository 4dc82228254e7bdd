/*
 * Checks the path helpers in table form. Three string joiners are compared on the same inputs, and
 * lookups that do or don't follow symbolic links run against a real temporary tree. A containment
 * check compares whole components. Each row is fed to every function under test, and the row's
 * input is streamed into the assertion message so a failure names its case.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace dzv {
namespace {

// The joiners differ only on an empty or absolute second part. "a"+"" gives "a" from joinPath but
// "a/" from the other two. "a"+"/b" gives "a//b" from the first two, while joinUnlessAbsolute
// returns "/b" whole. Separators already present are never collapsed ("a//"+"b" stays "a//b").
TEST(PathText, JoinsWithoutDoublingTheSeparator) {
    struct Case {
        const char* a;
        const char* b;
        const char* join;      // joinPath: an empty part adds nothing
        const char* append;    // appendToDir: `a` stays a directory
        const char* resolved;  // joinUnlessAbsolute
    };
    const Case cases[] = {
        {"a", "b", "a/b", "a/b", "a/b"},
        {"a/", "b", "a/b", "a/b", "a/b"},
        {"/", "b", "/b", "/b", "/b"},
        {"", "b", "b", "b", "b"},
        {"a", "", "a", "a/", "a/"},
        {"a/", "", "a/", "a/", "a/"},
        {"", "", "", "", ""},
        {"a", "b/c", "a/b/c", "a/b/c", "a/b/c"},
        {"a//", "b", "a//b", "a//b", "a//b"},
        {"a", "/b", "a//b", "a//b", "/b"},
        {"/var/log", "/abs/file.log", "/var/log//abs/file.log", "/var/log//abs/file.log", "/abs/file.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.a, c.b), c.join) << '"' << c.a << "\" + \"" << c.b << '"';
        EXPECT_EQ(appendToDir(c.a, c.b), c.append) << '"' << c.a << "\" + \"" << c.b << '"';
        EXPECT_EQ(joinUnlessAbsolute(c.a, c.b), c.resolved) << '"' << c.a << "\" + \"" << c.b << '"';
    }
}

TEST(PathLookUps, FollowingLinksOrNot) {
    test::TempDir tmp;
    const std::string root = tmp.path();
    const std::string dir = root + "/dir", file = root + "/file";
    // The setup steps are ASSERTs because every later row depends on these entries existing;
    // "gone" is never created, so "dangling" points at nothing.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::ofstream(file) << "x";
    ASSERT_EQ(::symlink(dir.c_str(), (root + "/toDir").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), (root + "/toFile").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/gone").c_str(), (root + "/dangling").c_str()), 0);

    struct Case {
        const char* name;
        bool exists, dir, regular;                    // following a link
        bool existsHere, dirHere, regularHere, link;  // the path itself
    };
    // A dangling link exists only when not followed. A link is never a directory or regular file
    // when not followed. A path below a regular file ("file/below") is simply false everywhere
    // rather than an error.
    const Case cases[] = {
        {"dir", true, true, false, true, true, false, false},
        {"file", true, false, true, true, false, true, false},
        {"toDir", true, true, false, true, false, false, true},
        {"toFile", true, false, true, true, false, false, true},
        {"dangling", false, false, false, true, false, false, true},
        {"missing", false, false, false, false, false, false, false},
        {"file/below", false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const std::string p = root + "/" + c.name;
        EXPECT_EQ(pathExists(p), c.exists) << c.name;
        EXPECT_EQ(isDir(p), c.dir) << c.name;
        EXPECT_EQ(isRegularFile(p), c.regular) << c.name;
        EXPECT_EQ(existsNoFollow(p), c.existsHere) << c.name;
        EXPECT_EQ(isDirNoFollow(p), c.dirHere) << c.name;
        EXPECT_EQ(isRegularFileNoFollow(p), c.regularHere) << c.name;
        EXPECT_EQ(isLink(p), c.link) << c.name;
    }

    // listDir yields bare names in sorted order without "." or "..", including the dangling link.
    // A missing directory or a regular file yields an empty list instead of failing.
    EXPECT_EQ(listDir(root), (std::vector<std::string>{"dangling", "dir", "file", "toDir", "toFile"}));
    EXPECT_EQ(listDir(root + "/missing"), std::vector<std::string>{});
    EXPECT_EQ(listDir(file), std::vector<std::string>{});
}

// Containment is by whole components: "/opt/application" is not below "/opt/app". A trailing slash
// on either side is ignored. "." components are dropped but ".." is not resolved, so
// "/opt/app/../other" is not below. A relative path never matches an absolute one.
TEST(PathText, SameOrBelowComparesWholeComponents) {
    struct Case {
        const char* child;
        const char* parent;
        bool below;
    };
    const Case cases[] = {
        {"/opt/app", "/opt/app", true},
        {"/opt/app/bin", "/opt/app", true},
        {"/opt/app/bin", "/opt/app/", true},
        {"/opt/app/", "/opt/app", true},
        {"/opt/application", "/opt/app", false},
        {"/opt", "/opt/app", false},
        {"/opt/app/../other", "/opt/app", false},
        {"/opt/./app/x", "/opt/app", true},
        {"/anything", "/", true},
        {"relative/x", "relative", true},
        {"relative", "/relative", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameOrBelow(c.child, c.parent), c.below) << c.child << " in " << c.parent;
}

}  // namespace
}  // namespace dzv
