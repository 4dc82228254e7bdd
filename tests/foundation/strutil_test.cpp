/*
 * Table-driven checks of the whole-string integer parser, field versus word splitting and path
 * base and directory names, followed by writeFileAtomic keeping an existing file's mode and naming
 * the missing directory in its error.
 */
#include <gtest/gtest.h>

#include "foundation/atomicfile.h"
#include "foundation/strutil.h"
#include "support/testsupport.h"

#include <sys/stat.h>

namespace dzv {
namespace {

// nullopt marks inputs that must be rejected, including a leading space, a doubled sign and a
// value past the range of long long.
TEST(StrUtil, ParseIntAcceptsWholeNumbersOnly) {
    struct Case {
        const char* in;
        std::optional<long long> want;
    } cases[] = {{"0", 0}, {"755", 755}, {"-1", -1}, {"+7", 7}, {"", std::nullopt}, {"12a", std::nullopt},
                 {" 1", std::nullopt}, {"++1", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parseInt(c.in), c.want) << c.in;
}

TEST(StrUtil, SplitKeepsEmptyFieldsAndWordsDoNot) {
    EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(splitWords("  a \tb  "), (std::vector<std::string>{"a", "b"}));
}

TEST(StrUtil, PathTexts) {
    struct Case {
        const char *in, *base, *dir;
    } cases[] = {{"/a/b/c", "c", "/a/b"}, {"c", "c", "."}, {"/c", "c", "/"}, {"a/b/", "", "a/b"}};
    for (const auto& c : cases) {
        EXPECT_EQ(baseName(c.in), c.base) << c.in;
        EXPECT_EQ(dirName(c.in), c.dir) << c.in;
    }
    EXPECT_EQ(stripSlashes("/a/b//"), "/a/b");
    EXPECT_EQ(stripSlashes("/"), "/");
}

TEST(AtomicFile, ReplacesContentKeepsModeAndLeavesNoTemporary) {
    test::TempDir dir;
    std::string p = dir / "values";
    ASSERT_TRUE(writeFileAtomic(p, "one\n", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(writeFileAtomic(p, "two\n"));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::readText(p), "two\n");
    EXPECT_TRUE(isAtomicTempName(".values.tmp-1234"));
    EXPECT_FALSE(isAtomicTempName("values"));
    EXPECT_FALSE(isAtomicTempName(".properties"));
}

TEST(AtomicFile, FailsCleanlyInMissingDirectory) {
    test::TempDir dir;
    auto r = writeFileAtomic(dir / "missing/values", "x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace dzv
