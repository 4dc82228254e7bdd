// The copy steps of an install: packages' archives unpack side by side, yet
// what lands in the install tree lands in the order of the binary list.
#include "install/copysteps.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// Writes a gzip-compressed tar archive of regular files, names stored as given.
void writeTarGz(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    struct archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Bytes that do not compress: an archive holding them takes a while to unpack.
std::string slowBytes() {
    std::mt19937 gen(7);
    std::string out(3 << 20, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

class CopyStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        facts().NLREG = tmp_ / "reg";
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "INFO"));
        runState().TAR_FILES_DELETE_LIST.clear();
        runState().installedBinariesFileType.clear();
        fs::create_directories(medium());
    }
    void TearDown() override {
        setLog(nullptr);
        run_.restore();
    }
    std::string medium(const std::string& name = "") const { return tmp_ / ("medium/" + name); }

    // An entry of package `lane` from the medium's file `name` to `dest`
    // below the install directory ("{home}").
    static LanedBinary entry(const std::string& lane, const std::string& source, const std::string& dest) {
        return {{source, "{home}/" + dest, "0x1", std::nullopt, "TEXT"}, lane};
    }

    // Runs the copy steps of `entries` into the install directory `home` as
    // the executor does, one after another until the first failure: the
    // message of that failure ("" none). A copy that never ends fails the test.
    std::string install(std::vector<LanedBinary> entries, const std::string& home) {
        fs::create_directories(home);
        for (auto& e : entries) e.entry.destination.replace(0, 6, home);
        TransferSettings settings;
        settings.installDir = home;
        settings.instance = "Instance001";
        settings.stageOnly = true;
        settings.centosReleaseFile = tmp_ / "centos-release";
        settings.redhatReleaseFile = tmp_ / "redhat-release";
        auto steps = std::make_shared<std::vector<Command>>();
        addCopySteps(*steps, std::move(entries), [settings] { return settings; });
        auto failure = std::make_shared<std::string>();
        bool ended = test::endsInTime([steps, failure] {
            for (const Command& step : *steps) {
                TaskOutcome outcome = classifyTaskResult(step());
                if (outcome.kind == TaskOutcome::Failure) {
                    *failure = outcome.message.empty() ? "failed without a message" : outcome.message;
                    break;
                }
            }
            steps->clear();  // as when the executor drops the rest after a failure
        });
        EXPECT_TRUE(ended) << "the copy did not end";
        return ended ? *failure : "the copy did not end";
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
};

// Where packages overlap, the later entry of the binary list wins every time,
// however long the earlier one takes to unpack: another package's archive over
// an earlier archive's member, and another package's plain file over it.
TEST_F(CopyStepsTest, LaterEntryOfTheListWinsWhereEntriesOverlap) {
    writeTarGz(medium("early.tar.gz"), {{"Base/bulk.dat", slowBytes()},
                                        {"Base/shared/x.cfg", "1002 archive"},
                                        {"Base/shared/y.cfg", "1002 archive"}});
    writeTarGz(medium("late.tar.gz"), {{"Base/shared/x.cfg", "1101 archive"}});
    writeText(medium("y.cfg"), "1101 file");
    writeTarGz(medium("last.tar.gz"), {{"Base/shared/y.cfg", "1301 archive"}, {"Base/shared/z.cfg", "1301 archive"}});
    writeText(medium("z.cfg"), "root file");
    const std::vector<LanedBinary> list = {
        entry("1002", medium("early.tar.gz"), "early.tar.gz"),
        entry("1101", medium("late.tar.gz"), "late.tar.gz"),
        entry("1101", medium("y.cfg"), "Base/shared/y.cfg"),
        entry("1301", medium("last.tar.gz"), "last.tar.gz"),
        entry("", medium("z.cfg"), "Base/shared/z.cfg"),
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const std::string home = tmp_ / ("inst" + std::to_string(round));
        ASSERT_EQ(install(list, home), "");
        EXPECT_EQ(readText(home + "/Base/shared/x.cfg"), "1101 archive");
        EXPECT_EQ(readText(home + "/Base/shared/y.cfg"), "1301 archive");
        EXPECT_EQ(readText(home + "/Base/shared/z.cfg"), "root file");
        EXPECT_EQ(fs::file_size(home + "/Base/bulk.dat"), 3u << 20);
        if (HasFailure()) break;
        fs::remove_all(home);
    }
}

// The first failure in the order of the list stops the copy with its message,
// even when a later entry fails sooner: the entries before it land, none after
// it does, and the copy ends.
TEST_F(CopyStepsTest, FirstFailureOfTheListStopsTheCopy) {
    writeTarGz(medium("early.tar.gz"), {{"Base/bulk.dat", slowBytes()}, {"Base/x.cfg", "1002 archive"}});
    writeTarGz(medium("bad.tar.gz"), {{"Base/bulk2.dat", slowBytes()}, {"../escaped", "1101 archive"}});
    writeTarGz(medium("after.tar.gz"), {{"Base/x.cfg", "1301 archive"}});
    writeText(medium("after.cfg"), "1301 file");
    writeTarGz(medium("worse.tar.gz"), {{"../escaped2", "1118 archive"}});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string home = tmp_ / ("inst" + std::to_string(round)) + "/p";
        const std::string failure = install({entry("1002", medium("early.tar.gz"), "early.tar.gz"),
                                             entry("1101", medium("bad.tar.gz"), "bad.tar.gz"),
                                             entry("1301", medium("after.tar.gz"), "after.tar.gz"),
                                             entry("1301", medium("after.cfg"), "Base/after.cfg"),
                                             entry("1118", medium("worse.tar.gz"), "worse.tar.gz")},
                                            home);
        EXPECT_EQ(failure, "Failed to install " + home + "/bad.tar.gz");
        EXPECT_EQ(readText(home + "/Base/x.cfg"), "1002 archive");
        EXPECT_FALSE(fs::exists(home + "/Base/after.cfg"));
        EXPECT_FALSE(fs::exists(home + "/Base/bulk2.dat"));
        EXPECT_FALSE(fs::exists(home + "/../escaped") || fs::exists(home + "/../escaped2"));
        if (HasFailure()) break;
    }
}

// What the copy leaves for the run (archives to delete, file types, patched
// flags) reaches the run state once the copy has ended, and as far as the copy
// went when it failed.
TEST_F(CopyStepsTest, RunStateHoldsWhatTheCopyLanded) {
    writeTarGz(medium("early.tar.gz"), {{"Base/x.cfg", "1002 archive"}});
    writeTarGz(medium("bad.tar.gz"), {{"../escaped", "1101 archive"}});
    writeText(medium("console.tmpl"), "console");
    writeText(medium("after.cfg"), "1301 file");
    struct Case {
        bool fails;
        std::vector<std::string> typed, untyped;
    } cases[] = {
        {false, {"early.tar.gz", "Base/console.tmpl", "Base/after.cfg"}, {}},
        {true, {"early.tar.gz", "bad.tar.gz"}, {"Base/console.tmpl", "Base/after.cfg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        runState().TAR_FILES_DELETE_LIST.clear();
        runState().installedBinariesFileType.clear();
        runState().PATCHED_FLAGS.clear();
        runState().IS_NL_BINARIES_PATCHED = false;
        const std::string home = tmp_ / (c.fails ? "failed" : "done");
        std::vector<LanedBinary> list = {entry("1002", medium("early.tar.gz"), "early.tar.gz")};
        if (c.fails) list.push_back(entry("1101", medium("bad.tar.gz"), "bad.tar.gz"));
        list.push_back(entry("1301", medium("console.tmpl"), "Base/console.tmpl"));
        list.push_back(entry("1301", medium("after.cfg"), "Base/after.cfg"));
        EXPECT_EQ(install(list, home), c.fails ? "Failed to install " + home + "/bad.tar.gz" : "");
        const RunState& rs = runState();
        EXPECT_EQ(rs.TAR_FILES_DELETE_LIST, std::vector<std::string>{home + "/early.tar.gz"});
        EXPECT_TRUE(rs.IS_NL_BINARIES_PATCHED);
        EXPECT_EQ(rs.PATCHED_FLAGS.count("IS_CONSOLE_PATCHED"), c.fails ? 0u : 1u);
        for (const auto& t : c.typed) {
            auto it = rs.installedBinariesFileType.find(home + "/" + t);
            ASSERT_NE(it, rs.installedBinariesFileType.end()) << t;
            EXPECT_EQ(it->second, std::make_pair(std::string("TEXT"), false)) << t;
        }
        for (const auto& t : c.untyped) EXPECT_EQ(rs.installedBinariesFileType.count(home + "/" + t), 0u) << t;
    }
}

}  // namespace
}  // namespace dzv
