/*
 * Tests the update history kept in Base/updatehistory.xml of an install directory: steps keyed by
 * time, each holding official, friendly, hotFix and hotFixFriendly lists of "name:packages"
 * entries. Each fixture test opens UpdateHistory on a fresh temporary tree, sometimes over a
 * prewritten file. It then checks that the file round-trips byte for byte and how listings are
 * ordered. It also covers what removal and expiry leave behind, how database records merge in, how
 * app-store entries are marked, and that a truncated file fails the opening.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "support/testsupport.h"
#include "updates/updatehistory.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;
using Strings = std::vector<std::string>;

// Creates inst/Base before each test so that opening a history can write its file there.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "UpdateInfo.log", "INFO"));
        fs::create_directories(tmp_ / "inst/Base");
    }
    std::string dir() const { return tmp_ / "inst"; }
    std::string file() const { return tmp_ / "inst/Base/updatehistory.xml"; }
    test::ScopedRun run_;
    test::TempDir tmp_;
};

TEST_F(HistoryTest, FirstOpeningWritesAnEmptyHistoryAndEveryListingIsEmpty) {
    UpdateHistory h(dir());
    // With no file present, the opening writes an empty root element, and both time-step queries
    // then return no value.
    EXPECT_EQ(readText(file()), "<UpdatePatchesHistory />");
    EXPECT_TRUE(h.getUpdatesListBasedOnStepTime().empty());
    EXPECT_FALSE(h.getLatestTimeStep());
    EXPECT_FALSE(h.getEarliestTimeStep());
}

TEST_F(HistoryTest, ReadsAndWritesBackByteForByte) {
    // Attributes in ASCII order, no declaration, no indentation: what the writer makes, it reads back unchanged.
    const std::string doc =
        "<UpdatePatchesHistory><Step Date=\"2026-01-02 03:04:05\" time=\"1767322245.5\">"
        "<official updates=\"l_SP20_9:1002 1101,l_SP20_12:1101\" /><friendly updates=\"\" />"
        "<hotFix updates=\"l_SP20_20-HotFix-2:1301\" /><hotFixFriendly updates=\"\" /></Step>"
        "<Step Date=\"2026-01-03 03:04:05\" expired=\"1\" time=\"1767408645.25\"><official updates=\"l_SP20_13:1002\" />"
        "<friendly updates=\"l_SP20_PreRelease-3:1002\" /><hotFix updates=\"\" /><hotFixFriendly updates=\"\" /></Step>"
        "</UpdatePatchesHistory>";
    writeText(file(), doc);
    UpdateHistory h(dir());
    EXPECT_EQ(readText(file()), doc);
    // The step "1767408645.25" already exists, so the entry joins its official list instead of
    // making a step. Removing the only package takes it out again, and the file is back to the
    // exact original bytes.
    h.updateXMLForInstalledUpdate("l_SP20_14:1002", updateType::Official, "1767408645.25");
    h.removeFromUpdatesHistoryXML("l_SP20_14", {"1002"});
    EXPECT_EQ(readText(file()), doc);
}

TEST_F(HistoryTest, StepTimeHasTwelveSignificantDigits) {
    // The ten integer digits leave two for the fraction, so .123456 becomes .12. A whole value
    // keeps its ".0".
    EXPECT_EQ(formatStepTime(1767322245.123456), "1767322245.12");
    EXPECT_EQ(formatStepTime(1767322245.0), "1767322245.0");
    EXPECT_EQ(formatStepTime(1767322245.5), "1767322245.5");
}

// Official numbers take the leading number and ignore a "#ASU" suffix. Friendly and HotFix take
// the number after their marker. HotFixFriendly takes the second dash-separated piece, or the
// third when the second is not a number. Text with no number gives no value.
TEST(UpdateNumbers, SequenceNumbersByKind) {
    struct Case {
        const char* number;
        int type;
        std::optional<long long> seq;
    } cases[] = {
        {"12", updateType::Official, 12},
        {"12#ASU", updateType::Official, 12},
        {"PreRelease-3", updateType::Friendly, 3},
        {"20-HotFix-2", updateType::HotFix, 2},
        {"PreRelease-7-HotFix-1", updateType::HotFixFriendly, 7},
        {"20-HotFix-5", updateType::HotFixFriendly, 5},  // second piece not a number: the third
        {"abc", updateType::Official, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sequenceNumber(c.number, c.type), c.seq) << c.number;
    EXPECT_EQ(updateNumberOf("linux-x8664_SP20_20-HotFix-2"), "20-HotFix-2");
}

TEST_F(HistoryTest, RemovalOrderNewestStepFirstDiagnosticKindsFirstHigherNumberFirst) {
    UpdateHistory h(dir());
    h.updateXMLForInstalledUpdate("l_SP20_9:1002", updateType::Official, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_12:1002", updateType::Official, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_PreRelease-3:1002", updateType::Friendly, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_20-HotFix-2:1301", updateType::HotFix, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_PreRelease-2-HotFix-1:1301", updateType::HotFixFriendly, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_13:1101", updateType::Official, "200.25");
    h.updateXMLForInstalledUpdate("a_SP20_14:1101", updateType::Official, "200.25", APPSTORE_UPDATE);
    EXPECT_EQ(h.root().findall("Step").size(), 2u);  // one step per run
    // Newest step first (200.25, then 100.5). Within a step come friendly, hotFixFriendly and
    // hotFix entries, then official ones. Within a kind the higher sequence number comes first, so
    // 12 precedes 9.
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, REGULAR_UPDATE),
              (Strings{"l_SP20_13:1101", "l_SP20_PreRelease-3:1002", "l_SP20_PreRelease-2-HotFix-1:1301",
                       "l_SP20_20-HotFix-2:1301", "l_SP20_12:1002", "l_SP20_9:1002"}));
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, APPSTORE_UPDATE), (Strings{"a_SP20_14:1101"}));
    // Across all kinds, a_SP20_14 leads: it sits in the newest step and 14 beats 13 among that
    // step's official entries.
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, ALL_UPDATES).front(), "a_SP20_14:1101");
    // With a step time and false as the third argument, only that step's regular entry is listed.
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime("200.25", REGULAR_UPDATE, false), (Strings{"l_SP20_13:1101"}));
    EXPECT_EQ(h.getDiagnosticUpdates(), (Strings{"l_SP20_PreRelease-3:1002", "l_SP20_PreRelease-2-HotFix-1:1301",
                                                 "l_SP20_20-HotFix-2:1301"}));
    // Bare names come back with their packages, in removal order.
    EXPECT_EQ(h.sortUpdates({"l_SP20_9", "l_SP20_13"}), (Strings{"l_SP20_13:1101", "l_SP20_9:1002"}));
    EXPECT_EQ(h.getAllUpdatesForPackage(Strings{"1301"}),
              (Strings{"l_SP20_PreRelease-2-HotFix-1:1301", "l_SP20_20-HotFix-2:1301"}));
    EXPECT_EQ(h.getAvailableSteps().size(), 2u);
    // The time-step queries return whole seconds: 200.25 gives 200 and 100.5 gives 100.
    EXPECT_EQ(h.getLatestTimeStep(), 200);
    EXPECT_EQ(h.getEarliestTimeStep(), 100);
    // Kind 9 is not one of the update types, so recording it throws. The long-argument listing
    // call with 3 throws too.
    EXPECT_THROW(h.updateXMLForInstalledUpdate("x_SP20_1:1002", 9, "100.5"), UpdateHistoryError);
    EXPECT_THROW(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, ALL_UPDATES, true, false, false, 3),
                 UpdateHistoryError);
}

TEST_F(HistoryTest, RemovingPackagesKeepsOthersAndDropsEmptySteps) {
    UpdateHistory h(dir());
    h.updateXMLForInstalledUpdate("l_SP20_9:1002 1101", updateType::Official, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_10:1002", updateType::Official, "200.5");
    // Only package 1101 leaves l_SP20_9, so "1002 1101" becomes "1002". Removing l_SP20_10's only
    // package then empties step 200.5, and that step is dropped.
    h.removeFromUpdatesHistoryXML("l_SP20_9", {"1101"});
    EXPECT_EQ(h.getAllPackagesForUpdate("l_SP20_9"), (Strings{"1002"}));
    h.removeFromUpdatesHistoryXML("l_SP20_10", {"1002"});
    EXPECT_EQ(h.root().findall("Step").size(), 1u);
    // A second object opened on the same directory reads the same result from the file.
    UpdateHistory again(dir());  // the file says the same
    EXPECT_EQ(again.getUpdatesListBasedOnStepTime(), (Strings{"l_SP20_9:1002"}));
}

TEST_F(HistoryTest, ExpiryMarksStepsAndKeepsOnlyDescriptionsOfOfficialBackups) {
    UpdateHistory h(dir());
    h.updateXMLForInstalledUpdate("l_SP20_9:1002", updateType::Official, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_PreRelease-3:1002", updateType::Friendly, "100.5");
    h.updateXMLForInstalledUpdate("l_SP20_11:1002", updateType::Official, "300.5");
    for (const char* u : {"l_SP20_9", "l_SP20_PreRelease-3"}) {
        writeText(tmp_ / (std::string("inst/Updates/") + u + "/update.ini"), "NAME=x\n");
        writeText(tmp_ / (std::string("inst/Updates/") + u + "/UpdateFileInstallMap.xml"), "<m/>");
        writeText(tmp_ / (std::string("inst/Updates/") + u + "/Base/lib.so"), "old");
    }
    // With 200 as the limit, step 100.5 is marked expired and step 300.5 stays available. The
    // official backup l_SP20_9 loses its Base copy but keeps update.ini, while the friendly backup
    // keeps its files.
    expireUpdates(h, dir(), 200);
    EXPECT_EQ(h.getExpiredUpdates(), (Strings{"l_SP20_PreRelease-3", "l_SP20_9"}));
    EXPECT_FALSE(fs::exists(tmp_ / "inst/Updates/l_SP20_9/Base"));
    EXPECT_TRUE(fs::exists(tmp_ / "inst/Updates/l_SP20_9/update.ini"));
    EXPECT_TRUE(fs::exists(tmp_ / "inst/Updates/l_SP20_PreRelease-3/Base/lib.so"));
    EXPECT_EQ(h.getAvailableSteps().size(), 1u);
    EXPECT_EQ(h.getDiagnosticUpdates(), (Strings{"l_SP20_PreRelease-3:1002"}));  // friendly kinds stay listed
}

TEST_F(HistoryTest, DatabaseRecordsJoinTheListingByWholeSecond) {
    UpdateHistory h(dir());
    h.updateXMLForInstalledUpdate("l_SP20_9:1002", updateType::Official, "100.5");
    // Database records are placed by the whole second of their time: 101.7 counts as 101, newer
    // than step 100, so PreRelease-4 leads and 15 at 50 comes last. It is also the only diagnostic
    // entry, and 50 becomes the earliest step.
    h.dbUpdatesInfo["PreRelease-4"] = DBPatchRecord{"PreRelease-4", "851", "101.7", "", "", "0"};
    h.dbUpdatesInfo["15"] = DBPatchRecord{"15", "851", "50.0", "", "", "0"};
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(), (Strings{"PreRelease-4:851", "l_SP20_9:1002", "15:851"}));
    EXPECT_EQ(h.getDiagnosticUpdates(), (Strings{"PreRelease-4:851"}));
    EXPECT_EQ(h.getEarliestTimeStep(), 50);
}

TEST_F(HistoryTest, AppStoreEntriesAreMarkedOnceOnFirstOpening) {
    writeText(file(), "<UpdatePatchesHistory><Step Date=\"d\" time=\"100.5\"><official updates=\"a_SP20_9:1002\" />"
                      "<friendly updates=\"\" /><hotFix updates=\"\" /><hotFixFriendly updates=\"\" /></Step>"
                      "</UpdatePatchesHistory>");
    // The ContentType line marks a_SP20_9 as an app-store update. The opening then rewrites its
    // history entry with "#ASU", so regular listings exclude it.
    writeText(tmp_ / "inst/Updates/a_SP20_9/update.ini", "NAME=a_SP20_9\n[ContentType]=AppStoreBin\n");
    UpdateHistory h(dir());
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, REGULAR_UPDATE), Strings{});
    EXPECT_EQ(h.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, APPSTORE_UPDATE), (Strings{"a_SP20_9:1002"}));
    EXPECT_NE(readText(file()).find("a_SP20_9#ASU:1002"), std::string::npos);
}

TEST_F(HistoryTest, UnreadableHistoryFailsTheOpening) {
    // A truncated document makes the constructor throw rather than start an empty history.
    writeText(file(), "<UpdatePatchesHistory><Step");
    EXPECT_THROW(UpdateHistory{dir()}, UpdateHistoryError);
}

}  // namespace
}  // namespace dzv
