// The test-only fault table at the guarded file-system chokepoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/faults.h"
#include "foundation/logger.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

class FaultTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::usePrivateAccessList(tmp_.path());
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "INFO"));
        dir_ = fs::weakly_canonical(tmp_ / "d").string();
        fs::create_directories(dir_);
    }
    void TearDown() override { test::resetAccessList(); }
    // The names in dir_ (a failed write must leave no temporary file).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
    std::string dir_;
};

// "The n-th atomic write below a directory fails": the writes before it land,
// the failing one leaves the old content whole (never a truncated file) and no
// temporary file, and the spent rule lets the next write through.
TEST_F(FaultTableTest, FailedAtomicWriteKeepsTheOldContent) {
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        const std::string file = dir_ + "/values";
        writeText(file, "old\n");
        faults().failNth(FsOp::AtomicWrite, dir_, n, ENOSPC);
        for (int i = 1; i < n; ++i) ASSERT_TRUE(writeFileAtomic(file, "step " + std::to_string(i) + "\n"));
        const std::string before = readText(file);

        WriteResult w = writeFileAtomic(file, std::string(100000, 'x'));
        EXPECT_FALSE(w);
        EXPECT_NE(w.error.find(std::strerror(ENOSPC)), std::string::npos) << w.error;
        EXPECT_EQ(readText(file), before);
        EXPECT_EQ(names(), std::vector<std::string>{"values"});

        FsResult g = guarded::writeFileAtomic(file, "after\n");  // the guarded form: the rule is spent
        EXPECT_TRUE(g) << g.error;
        EXPECT_EQ(readText(file), "after\n");
        faults().clear();
    }
}

// Rules match by operation and by path (at or below the prefix, never a
// sibling that only shares the prefix's letters); the guarded operations fail
// with the rule's errno.
TEST_F(FaultTableTest, RulesMatchTheirOperationAndPathOnly) {
    fs::create_directories(dir_ + "/a");
    fs::create_directories(dir_ + "/ab");
    faults().failAll(FsOp::Mkdir, dir_ + "/a", EROFS);
    faults().failAll(FsOp::Open, dir_ + "/a", EACCES);

    FsResult sibling = guarded::mkdir(dir_ + "/ab/new", 0755);
    EXPECT_TRUE(sibling) << sibling.error;
    FsResult below = guarded::mkdir(dir_ + "/a/new", 0755);
    EXPECT_FALSE(below);
    EXPECT_EQ(below.errnum, EROFS);
    EXPECT_FALSE(fs::exists(dir_ + "/a/new"));
    FsResult many = guarded::makedirs(dir_ + "/a/x/y", 0755, true);
    EXPECT_EQ(many.errnum, EROFS);

    OpenResult o = guarded::open(dir_ + "/a/f", O_WRONLY | O_CREAT, 0644);
    EXPECT_FALSE(o);
    EXPECT_EQ(o.result.errnum, EACCES);
    EXPECT_TRUE(writeFileAtomic(dir_ + "/a/f", "other operations go on\n"));
}

// The table is part of the run context: a ScopedRun that ends takes the rules
// it saw armed away again, and an empty table lets everything through.
TEST_F(FaultTableTest, ScopedRunDisarmsTheRules) {
    {
        test::ScopedRun inner;
        faults().failAll(FsOp::AtomicWrite, "/", EIO);
        EXPECT_FALSE(faults().empty());
        EXPECT_FALSE(writeFileAtomic(dir_ + "/f", "x"));
    }
    EXPECT_TRUE(faults().empty());
    EXPECT_TRUE(writeFileAtomic(dir_ + "/f", "x"));
}

}  // namespace
}  // namespace dzv
