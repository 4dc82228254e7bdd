/*
 * Tests how update media are read and chosen. Upd describes one fake update, iniText and mapText
 * render its update.ini and file map, and writeLoose places both under Updates/<name>/Config below
 * a medium root. SelectionTest reads them back through readIni, getFilesListForUpdate,
 * locateUpdates and UpdateInfo against the InstanceUpdateState from state(), then checks
 * selection, ordering and conflicts with installed updates. InstallRunTest adds a registry with an
 * installed friendly update of Base/lib.so and drives installUpdatesSilently and
 * UpdateInstallerProcess. In those runs the removal, post-update and database steps are replaced
 * through updateInstallSettings hooks that record their calls.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"
#include "updates/updatedescriptions.h"
#include "updates/updatehistory.h"
#include "updates/updateinstall.h"
#include "updates/updateselection.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;
using Strings = std::vector<std::string>;

// state() gives the instance this version. An Upd with any other version, such as update 13 in
// SelectionRules, is not selected.
const char* VERSION = "11.0.0(BUILD80)";

// One fake update. The defaults describe a plain official update of package 1002 with the single
// file Base/lib.so.
struct Upd {
    std::string number;
    std::string kind = "Official";  // Official, Friendly, HotFix, HotFixFriendly
    // readIni combines this with ActiveSP into the update's transaction id, for example
    // "SP20_4100".
    std::string tid = "4100";
    Strings packages = {"1002"};
    // Each (package, path) pair becomes one binary in the map; an empty list gives a map with no
    // binaries.
    std::vector<std::pair<std::string, std::string>> files = {{"1002", "Base/lib.so"}};  // package, path
    // Written only for the hotfix kinds, as ServicePackHotFix.
    std::string sp = "SP20";
    std::string version = VERSION;
    // Written as the UncompressedSize of every binary. InstallRunTest raises it to make the disk
    // check fail.
    long long size = 100;
};

// The name is "linux-x8664_SP20_" plus the number, used for both NAME and ALIASNAME. Each package
// adds a "[id:Pkgid]" line, which readIni reports in its known map as Pkgid → id. Only the HotFix
// and HotFixFriendly kinds set a flag; a friendly update is marked by its number instead.
std::string iniText(const Upd& u) {
    std::string name = "linux-x8664_SP20_" + u.number;
    std::string t = fmt::format("NAME={}\nALIASNAME={}\nVERSION={}\n", name, name, u.version);
    for (const auto& p : u.packages) t += fmt::format("[{}:Pkg{}]\n", p, p);
    t += fmt::format("[OBSOLETES]=None\n[REQUIRES]=None\n[TransactionID]={}\n[ActiveSP]=SP20\n", u.tid);
    t += fmt::format("[IsHotFix]={}\n[IsHotFixFriendly]={}\n", u.kind == "HotFix" ? "Yes" : "No",
                     u.kind == "HotFixFriendly" ? "Yes" : "No");
    if (u.kind == "HotFix" || u.kind == "HotFixFriendly") t += "[ServicePackHotFix]=" + u.sp + "\n";
    t += "[DRIVERPKGS]=None\n[ContentType]=Bin\n";
    return t;
}

std::string mapText(const Upd& u) {
    std::string t = "<UpdateFileInstallMap><UpdBinarySet ID=\"17\">";
    for (const auto& [pkg, path] : u.files) {
        std::string dir = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
        t += fmt::format("<UpdPackage ID=\"{}\"><UpdBinary SourcePath=\"Binary/{}/{}.gz\" Name=\"{}.gz\" "
                         "InstallToPath=\"OvHomeDir/{}\" UncompressedChecksum=\"0x0\" SizeInBytes=\"10\" "
                         "UncompressedSize=\"{}\" InstallFlag=\"Install\" FileType=\"LIB\"/></UpdPackage>",
                         pkg, pkg, name, name, dir, u.size);
    }
    return t + "</UpdBinarySet></UpdateFileInstallMap>";
}

// A folder of loose updates: <root>/Updates/<name>/Config/{update.ini,UpdateFileInstallMap.xml}.
std::string writeLoose(const std::string& root, const Upd& u) {
    // The directory is returned so that tests can add Binary files or overwrite the map.
    std::string dir = root + "/Updates/linux-x8664_SP20_" + u.number;
    writeText(dir + "/Config/update.ini", iniText(u));
    writeText(dir + "/Config/UpdateFileInstallMap.xml", mapText(u));
    return dir;
}

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override { setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "UpdateInfo.log", "INFO")); }
    // One instance with packages 1002 and 1101 installed, binary set 17 and OS id linux-x8664.
    // These match what iniText and mapText write.
    InstanceUpdateState state(Strings pkgs = {"1002", "1101"}) const {
        InstanceUpdateState s;
        s.installDir = tmp_ / "inst";
        s.version = VERSION;
        s.installedSP = "sp20";
        s.binarySetID = "17";
        s.updateOSID = "linux-x8664";
        s.installedPackages = pkgs;
        return s;
    }
    // The medium root that every test writes its updates beneath.
    std::string loc() const { return tmp_ / "medium"; }
    test::ScopedRun run_;
    test::TempDir tmp_;
};

// ---- descriptions -----------------------------------------------------------------

TEST_F(SelectionTest, DescriptionFieldsAndKinds) {
    // The kind picks the hotfix flags and the number picks its form. The second case has kind
    // Official and no hotfix flag, yet it reads as Friendly, so the PreRelease number alone makes
    // an update friendly.
    struct Case {
        std::string kind, number;
        int type;
    } cases[] = {{"Official", "12", updateType::Official},
                 {"Official", "PreRelease-3", updateType::Friendly},
                 {"HotFix", "20-HotFix-2", updateType::HotFix},
                 {"HotFixFriendly", "PreRelease-2-HotFix-1", updateType::HotFixFriendly}};
    for (const auto& c : cases) {
        Upd u{c.number, c.kind};
        std::string dir = writeLoose(loc(), u);
        // Filled by readIni from the "[id:name]" lines.
        std::map<std::string, std::string> known;
        UpdateDescription d = readIni(dir + "/Config/update.ini", false, known);
        EXPECT_EQ(d.updateType, c.type) << c.number;
        EXPECT_EQ(d.NUMBER, c.number);
        EXPECT_EQ(d.NAME, "linux-x8664_SP20_" + c.number);
        EXPECT_EQ(d.updTransactionID, "SP20_4100");
        EXPECT_EQ(d.ALL_PKGS, Strings{"1002"});
        EXPECT_EQ(known["Pkg1002"], "1002");
    }
}

TEST_F(SelectionTest, RequiresNamesUpdatesAndPackages) {
    // REQUIRES holds two entries split at ':'. "12" requires the whole update l_SP20_12.
    // "13;Core,Unknown" names packages after ';', resolved through the known map: Core → 1002,
    // while Unknown, which has no package line, becomes "-1". The required name takes the first
    // two fields of NAME as its prefix. There is no ActiveSP line, and ContentType is AppStoreBin.
    writeText(tmp_ / "u.ini", "NAME=l_SP20_14\n[1002:Core]\n[1101:Agent]\n[REQUIRES]=12:13;Core,Unknown\n"
                              "[TransactionID]=1\n[DRIVERPKGS]=None\n[ContentType]=AppStoreBin\n");
    std::map<std::string, std::string> known;
    auto d = readIni(tmp_ / "u.ini", false, known);
    ASSERT_EQ(d.requiredUpdates.size(), 2u);
    EXPECT_EQ(d.requiredUpdates[0].name, "l_SP20_12");
    EXPECT_TRUE(d.requiredUpdates[0].packages.empty());
    EXPECT_EQ(d.requiredUpdates[1].packages, (Strings{"1002", "-1"}));
    EXPECT_EQ(d.ActiveSP, "SP0");  // missing line
    EXPECT_EQ(d.UpdateOrigin, APPSTORE_UPDATE);
}

TEST_F(SelectionTest, UnreadableDescriptionsAreRefused) {
    const char* bad[] = {
        "[TransactionID]=1\n[DRIVERPKGS]=None\n",                    // no NAME
        "NAME=l_SP20_1\n[DRIVERPKGS]=None\n",                        // no transaction id
        "NAME=l_SP20_1\n[TransactionID]=1\n",                        // no driver line
        "NAME=../../etc_SP20_1\n[TransactionID]=1\n[DRIVERPKGS]=None\n",  // a name that is no directory name
        "NAME=l\n[TransactionID]=1\n[DRIVERPKGS]=None\n",            // fewer than three fields
    };
    // Every text must make readIni throw UpdateDescriptionError rather than return a partial
    // description.
    for (const char* text : bad) {
        writeText(tmp_ / "u.ini", text);
        std::map<std::string, std::string> known;
        EXPECT_THROW(readIni(tmp_ / "u.ini", false, known), UpdateDescriptionError) << text;
    }
}

TEST_F(SelectionTest, InstalledCopyReadsBackTheSameFiles) {
    // The description and map kept in <install dir>/Updates/<name> give the destinations of the
    // update's files again, less those it skipped.
    Upd u{"12", "HotFix", "4100", {"1002", "1101"}, {{"1002", "Base/lib.so"}, {"1101", "Base/agent.so"}}};
    writeLoose(loc(), u);
    UpdateInfo info(loc(), state());
    const auto& d = info.updatesIniDict.at("12");
    ASSERT_TRUE(d.FileList);
    // The installed copy is flat: update.ini and the map sit directly in Updates/<name>, not in a
    // Config subdirectory.
    std::string kept = tmp_ / "inst/Updates/linux-x8664_SP20_12";
    fs::create_directories(kept);
    fs::copy_file(d.INI_LOCATION, kept + "/update.ini");
    fs::copy_file(d.XML_LOCATION, kept + "/UpdateFileInstallMap.xml");
    // skippedFilesList names agent.so's destination, so only lib.so comes back below.
    writeText(kept + "/skippedFilesList", tmp_ / "inst/Base/agent.so\n");
    // Installed updates are named with their type; the one entry returned carries the destinations
    // this update still owns.
    auto files = installedUpdateFiles(state(), {{"linux-x8664_SP20_12", updateType::HotFix}});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].destinations, Strings{tmp_ / "inst/Base/lib.so"});
    std::map<std::string, std::string> known;
    auto again = readIni(kept + "/update.ini", false, known);
    EXPECT_EQ(again.NAME, d.NAME);
    EXPECT_EQ(again.updTransactionID, d.updTransactionID);
    EXPECT_EQ(again.updateType, d.updateType);
}

// Each step adds files to the same medium and changes the reported layout, so every later marker
// takes precedence over the earlier ones.
TEST_F(SelectionTest, LayoutsAreRecognisedInOrder) {
    // a folder of loose updates
    writeLoose(loc(), Upd{"12"});
    EXPECT_EQ(locateUpdates(loc()).layout, UpdateLayout::LooseFolder);
    // a single loose update
    EXPECT_EQ(locateUpdates(loc() + "/Updates/linux-x8664_SP20_12").layout, UpdateLayout::SingleUpdate);
    // an update pack: listed names only; a listed folder that is missing is skipped
    writeText(loc() + "/Config/NLUpdatePack_Update.ini", "x\n");
    // The blank line is ignored and linux-x8664_SP20_99 has no folder, so only update 12 counts.
    writeText(loc() + "/Config/Updates.txt", "linux-x8664_SP20_12\n\nlinux-x8664_SP20_99\n");
    auto pack = locateUpdates(loc());
    EXPECT_EQ(pack.layout, UpdateLayout::UpdatePack);
    EXPECT_EQ(pack.items.size(), 1u);
    // a maintenance pack in the newest CU folder wins
    writeText(loc() + "/CU1/Config/CumulativeUpdatePackInstallMap.xml", "<CumulativeUpdatePackInstallMap/>");
    writeText(loc() + "/CU1/Config/Updates.txt", "linux-x8664_SP20_10\n");
    writeText(loc() + "/CU1/UpdateINI/linux-x8664_SP20_10.ini", iniText(Upd{"10"}));
    writeLoose(loc() + "/CU1", Upd{"13"});
    // CU1 holds a pack update, listed in its Updates.txt with its description under UpdateINI, and
    // a loose update 13 under CU1/Updates. The pack item comes first and is the one flagged
    // packUpdate.
    auto cu = locateUpdates(loc());
    EXPECT_EQ(cu.layout, UpdateLayout::MaintenancePack);
    ASSERT_EQ(cu.items.size(), 2u);
    EXPECT_TRUE(cu.items[0].packUpdate);
    EXPECT_FALSE(cu.items[1].packUpdate);
}

TEST_F(SelectionTest, MapPathsAreConfined) {
    // SourcePath must be relative and stay inside the update directory. Name must be a bare file
    // name. InstallToPath must be OvHomeDir itself or lie below it. The "OvHomeDirX" case shows
    // the match is on the whole path component, not a prefix.
    struct Case {
        const char* source;
        const char* name;
        const char* installTo;
        bool ok;
    } cases[] = {
        {"Binary/a.gz", "a.gz", "OvHomeDir/Base", true},
        {"Binary/a.gz", "a.gz", "OvHomeDir", true},
        {"../../../etc/shadow", "a.gz", "OvHomeDir/Base", false},
        {"/etc/shadow", "a.gz", "OvHomeDir/Base", false},
        {"Binary/a.gz", "../a.gz", "OvHomeDir/Base", false},
        {"Binary/a.gz", "sub/a.gz", "OvHomeDir/Base", false},
        {"Binary/a.gz", "a.gz", "OvHomeDir/../../etc", false},
        {"Binary/a.gz", "a.gz", "/etc/cron.d", false},
        {"Binary/a.gz", "a.gz", "OvHomeDirX/Base", false},
    };
    for (const auto& c : cases) {
        // The same update directory is written again for each case; its map is then replaced by
        // one holding a single binary.
        std::string dir = writeLoose(loc(), Upd{"12"});
        writeText(dir + "/Config/UpdateFileInstallMap.xml",
                  fmt::format("<M><UpdBinarySet ID=\"17\"><UpdPackage ID=\"1002\"><UpdBinary SourcePath=\"{}\" "
                              "Name=\"{}\" InstallToPath=\"{}\" InstallFlag=\"Install\"/></UpdPackage></UpdBinarySet></M>",
                              c.source, c.name, c.installTo));
        std::map<std::string, std::string> known;
        UpdateDescription d = readIni(dir + "/Config/update.ini", false, known);
        // Points the description at the map that was just written.
        d.XML_LOCATION = dir + "/Config/UpdateFileInstallMap.xml";
        if (!c.ok) {
            EXPECT_THROW(getFilesListForUpdate(d, {"1002"}, "17", tmp_ / "inst"), UpdateDescriptionError) << c.source
                                                                                                         << c.installTo;
            continue;
        }
        auto files = getFilesListForUpdate(d, {"1002"}, "17", tmp_ / "inst");
        ASSERT_TRUE(files && files->size() == 1u);
        // An accepted entry resolves its source inside the update directory and drops ".gz" from
        // the destination name.
        EXPECT_EQ((*files)[0].source, dir + "/Binary/a.gz");
        EXPECT_EQ(fs::path((*files)[0].destination).filename(), "a");
        EXPECT_EQ((*files)[0].uncompressedSize, 0);  // no sizes given: 4 x 0
    }
}

// ---- selection ----------------------------------------------------------------------

TEST_F(SelectionTest, SelectionRules) {
    writeLoose(loc(), Upd{"9"});
    writeLoose(loc(), Upd{"12"});
    writeLoose(loc(), Upd{"PreRelease-3", "Official", "4200"});
    writeLoose(loc(), Upd{"20-HotFix-2", "HotFix", "4110"});
    writeLoose(loc(), Upd{"21-HotFix-1", "HotFix", "5001", {"1002"}, {{"1002", "Base/x"}}, "SP21"});
    writeLoose(loc(), Upd{"13", "Official", "4100", {"1002"}, {{"1002", "Base/y"}}, "SP20", "11.0.0(BUILD81)"});
    writeLoose(loc(), Upd{"14", "Official", "4100", {"1301"}, {{"1301", "MediaAgent/m"}}});
    writeLoose(loc(), Upd{"15", "Official", "4100", {"1002"}, {}});  // empty file list
    auto st = state();
    // Update 9 is already recorded for package 1002, so it is not selected again.
    st.updateRecords["1002"] = {"linux-x8664_SP20_9"};
    UpdateInfo info(loc(), st);
    // 9 installed, 21-HotFix-1 for another feature release, 13 for another build, 14 for a package
    // not installed, 15 without files; official before hotfix before friendly, by sequence number
    EXPECT_EQ(info.updatesToBeInstalled, (Strings{"12", "20-HotFix-2", "PreRelease-3"}));
    // With 1, the result also orders 9, placing it first. With 2, the order is the one
    // updatesToBeInstalled has. With 3, the result tests false for these names.
    EXPECT_EQ(info.sortUpdates({"12", "9", "PreRelease-3", "20-HotFix-2"}, 1),
              (Strings{"9", "12", "20-HotFix-2", "PreRelease-3"}));
    EXPECT_EQ(info.sortUpdates({"12", "PreRelease-3", "20-HotFix-2"}, 2), (Strings{"12", "20-HotFix-2", "PreRelease-3"}));
    EXPECT_FALSE(info.sortUpdates({"12"}, 3));
}

// Update 12 is recorded for 1002 only. 1101 is installed but has no record of it, so 12 is chosen
// again with its file list cut down to 1101's file.
TEST_F(SelectionTest, UpdateOfOnePackageIsSelectedAgainForAPackageInstalledLater) {
    writeLoose(loc(), Upd{"12", "Official", "4100", {"1002", "1101"}, {{"1002", "Base/a"}, {"1101", "Base/b"}}});
    auto st = state();
    st.updateRecords["1002"] = {"linux-x8664_SP20_12"};
    UpdateInfo info(loc(), st);
    ASSERT_EQ(info.updatesToBeInstalled, Strings{"12"});
    const auto& files = *info.updatesIniDict.at("12").FileList;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].package, "1101");
}

// The same name is recorded as installed, but the installed copy's transaction id SP20_4200
// differs from the medium's SP20_4300. The update is therefore selected again and listed as
// rebuilt; once the ids match, it is not selected.
TEST_F(SelectionTest, RebuiltFriendlyUpdateIsSelectedAndListed) {
    writeLoose(loc(), Upd{"PreRelease-3", "Official", "4300"});
    auto st = state();
    st.updateRecords["1002"] = {"linux-x8664_SP20_PreRelease-3"};
    st.installedCopyTransactionID["linux-x8664_SP20_PreRelease-3"] = "SP20_4200";
    UpdateInfo rebuilt(loc(), st);
    EXPECT_EQ(rebuilt.updatesToBeInstalled, Strings{"PreRelease-3"});
    EXPECT_EQ(rebuilt.rebuiltFriendlyUpdates, Strings{"linux-x8664_SP20_PreRelease-3"});
    st.installedCopyTransactionID["linux-x8664_SP20_PreRelease-3"] = "SP20_4300";
    UpdateInfo same(loc(), st);
    EXPECT_TRUE(same.updatesToBeInstalled.empty());
}

// ---- conflicts ----------------------------------------------------------------------

TEST_F(SelectionTest, ConflictRules) {
    // The destination every installed update in these cases owns, the same file the default Upd
    // patches.
    const std::string lib = tmp_ / "inst/Base/lib.so";
    struct Case {
        const char* what;
        std::vector<Upd> toInstall;
        InstalledUpdateFiles installed;  // name "" : none
        bool expiredInstalled;
        bool removeAllowed;
        bool ok;
        Strings skipped, intersecting, expired;
    } cases[] = {
        {"an official over an installed friendly update: the friendly one goes (when allowed)",
         {Upd{"12"}}, {"linux-x8664_SP20_PreRelease-1", updateType::Friendly, {lib}}, false, true, true,
         {}, {"linux-x8664_SP20_PreRelease-1"}, {}},
        {"the same without permission to remove", {Upd{"12"}},
         {"linux-x8664_SP20_PreRelease-1", updateType::Friendly, {lib}}, false, false, false,
         {}, {"linux-x8664_SP20_PreRelease-1"}, {}},
        {"a friendly over a friendly update: never silently", {Upd{"PreRelease-2"}},
         {"linux-x8664_SP20_PreRelease-1", updateType::Friendly, {lib}}, false, true, false,
         {}, {"linux-x8664_SP20_PreRelease-1"}, {}},
        {"an official over an expired hotfix: cannot be resolved", {Upd{"12"}},
         {"linux-x8664_SP20_20-HotFix-1", updateType::HotFix, {lib}}, true, true, false,
         {}, {}, {"linux-x8664_SP20_20-HotFix-1"}},
        {"a hotfix over an installed hotfix: no conflict", {Upd{"20-HotFix-3", "HotFix"}},
         {"linux-x8664_SP20_20-HotFix-1", updateType::HotFix, {lib}}, false, false, true, {}, {}, {}},
        {"two friendly updates to install on one file: the lower transaction id is skipped",
         {Upd{"PreRelease-3", "Official", "4300"}, Upd{"PreRelease-4", "Official", "4400"}}, {"", 1, {}}, false,
         false, false, {"PreRelease-3"}, {}, {}},
    };
    // Each case starts from an empty medium holding only its own updates. An installed entry with
    // an empty name stands for no installed update, and only a named one fills installedNames and,
    // when marked, expired.
    for (const auto& c : cases) {
        fs::remove_all(loc());
        for (const auto& u : c.toInstall) writeLoose(loc(), u);
        UpdateInfo info(loc(), state());
        ConflictInputs in;
        // No prompts, so the outcome rests on removeIntersectingDiagUpdates alone.
        in.silent = true;
        in.removeIntersectingDiagUpdates = c.removeAllowed;
        if (!c.installed.name.empty()) {
            in.installed.push_back(c.installed);
            in.installedNames.insert(c.installed.name);
            if (c.expiredInstalled) in.expired.insert(c.installed.name);
        }
        ConflictResult r = checkIntersectingDiagBinaries(info, in);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.skipped, c.skipped) << c.what;
        EXPECT_EQ(r.intersecting, c.intersecting) << c.what;
        EXPECT_EQ(r.expiredHotfixes, c.expired) << c.what;
        // A skipped update must also be gone from updatesToBeInstalled.
        for (const auto& s : c.skipped)
            EXPECT_EQ(std::count(info.updatesToBeInstalled.begin(), info.updatesToBeInstalled.end(), s), 0) << c.what;
    }
}

// ---- the run: destructive steps wait for the confirmation and the disk check ---------------------

class InstallRunTest : public SelectionTest {
protected:
    // Builds a registry at SP20_4011 with the friendly update PreRelease-1 installed over
    // Base/lib.so: its kept copy, its record for 1002 and its history entry.
    void SetUp() override {
        SelectionTest::SetUp();
        facts().NLREG = tmp_ / "reg";
        // Run state is global, so any package list left by an earlier run is cleared.
        runState().PACKAGES_TO_UPDATE.reset();
        // Every command the run issues goes to runner_.
        setCommandRunner(runner_);
        const std::string reg = tmp_ / "reg/Orvane/Instance001";
        writeText(reg + "/.properties", "sBinarySetID 17\nsUpdateOSID linux-x8664\n");
        writeText(reg + "/Base/.properties", fmt::format("dORVANEHOME {}\nsVERSION {}\n", inst(), VERSION));
        writeText(reg + "/Installer/Subsystems/1002/.properties", "sPKGNAME Core\n");
        writeText(reg + "/UpdateBinTransactions/.properties", "SPTranID\tSP20_4011\n");
        writeText(inst() + "/Base/lib.so", "base\n");
        // an installed friendly update of Base/lib.so, with its records
        Upd installed{"PreRelease-1", "Official", "4050"};
        writeLoose(tmp_ / "old", installed);
        const std::string kept = inst() + "/Updates/linux-x8664_SP20_PreRelease-1";
        writeText(kept + "/update.ini", iniText(installed));
        writeText(kept + "/UpdateFileInstallMap.xml", mapText(installed));
        writeText(reg + "/Updates/1002/.properties", "linux-x8664_SP20_PreRelease-1\n");
        UpdateHistory(inst()).updateXMLForInstalledUpdate("linux-x8664_SP20_PreRelease-1:1002", updateType::Friendly,
                                                          "100.5");
        runState().SETUP_INSTANCE = "Instance001";
        // The removal hook only records the entries it is given, in the history's "name:packages"
        // form. This lets the tests see what the run would remove, and whether it got that far.
        updateInstallSettings().removeUpdates = [this](const Strings& entries) {
            removed_.insert(removed_.end(), entries.begin(), entries.end());
            return Outcome::accept();
        };
        updateInstallSettings().postUpdate = [] { return Outcome::accept(); };
    }
    std::string inst() const { return tmp_ / "inst"; }
    UpdateInstallOptions options() const {
        UpdateInstallOptions o;
        o.updatesLocation = loc();
        // Allows the run to settle the conflict with the installed friendly update by removing it.
        o.removeIntersectingDiagUpdates = true;
        o.manageServices = false;
        return o;
    }
    std::shared_ptr<test::RecordingCommandRunner> runner_ = std::make_shared<test::RecordingCommandRunner>();
    Strings removed_;
};

TEST_F(InstallRunTest, AFailedDiskCheckLeavesTheInstanceUntouched) {
    Upd big{"12"};
    // 2^50 bytes is 1125899906842624.
    big.size = 1LL << 50;  // a petabyte: no disk holds it
    std::string dir = writeLoose(loc(), big);
    // A binary is present, so the disk check is the only step that can fail the run.
    writeText(dir + "/Binary/1002/lib.so.gz", "x");
    // The history text from before the run, used to show the run left it untouched.
    const std::string history = readText(UpdateHistory::pathFor(inst()));
    EXPECT_FALSE(installUpdatesSilently(options()));
    EXPECT_TRUE(removed_.empty());  // the conflicting update was not removed
    EXPECT_EQ(readText(inst() + "/Base/lib.so"), "base\n");
    EXPECT_EQ(readText(UpdateHistory::pathFor(inst())), history);
}

TEST_F(InstallRunTest, ConflictingUpdatesAreRemovedAfterTheChecksAndBeforeTheInstall) {
    Upd u{"12"};
    std::string dir = writeLoose(loc(), u);
    writeText(dir + "/Binary/1002/lib.so.gz", "not gzip");  // the patch fails: the removal came first anyway
    EXPECT_FALSE(installUpdatesSilently(options()));
    // The conflicting friendly update was handed to removal as its history entry for package 1002.
    EXPECT_EQ(removed_, Strings{"linux-x8664_SP20_PreRelease-1:1002"});
    EXPECT_EQ(readText(inst() + "/Base/lib.so"), "base\n");  // the failed update rolled back
}

}  // namespace
}  // namespace dzv

namespace dzv {
namespace {

// The pack in CU1 is for SP20, built on media transaction 4011, with CU transaction 4100 and
// version 1. SPTranID in the ledger gives the installed feature release and transaction, and
// UP_Transaction gives the installed pack as "<version>_<transaction>". The expected code is 0
// when no pack, a lower pack or the same pack is installed. It is 1 for a higher feature release,
// 2 for a higher pack or no SPTranID, and 3 for another platform.
TEST_F(InstallRunTest, MaintenancePackVersionCheck) {
    struct Case {
        const char* what;
        std::string osid, spTranID, upTransaction;
        int code;
    } cases[] = {
        {"no pack installed yet", "linux-x8664", "SP20_4011", "", 0},
        {"a lower pack installed", "linux-x8664", "SP20_4011", "0_4000", 0},
        {"the same pack installed", "linux-x8664", "SP20_4011", "1_4100", 0},
        {"a higher pack installed", "linux-x8664", "SP20_4011", "2_4200", 2},
        {"another platform", "aix-ppc64", "SP20_4011", "", 3},
        {"no feature release recorded", "linux-x8664", "", "", 2},
        {"a higher feature release installed", "linux-x8664", "SP21_1", "", 1},
    };
    writeText(loc() + "/CU1/Config/CumulativeUpdatePackInstallMap.xml", "<CumulativeUpdatePackInstallMap/>");
    writeText(loc() + "/CU1/Config/NLUpdatePack_Cumulative.ini",
              "NAME=NLUpdatePack_CU1_linux-x8664\n[ActiveSP]=SP20\n[MaxMediaTransactionID]=4011\n"
              "[CUTransactionID]=4100\n[CUVersion]=1\n[CUFriendlyName]=Maintenance Release 1\n");
    const std::string reg = tmp_ / "reg/Orvane/Instance001";
    for (const auto& c : cases) {
        // The registry and the ledger are rewritten in full for each case, so no case carries into
        // the next.
        writeText(reg + "/.properties", "sBinarySetID 17\nsUpdateOSID " + c.osid + "\n");
        std::string ledger;
        if (!c.spTranID.empty()) ledger += "SPTranID\t" + c.spTranID + "\n";
        if (!c.upTransaction.empty()) ledger += "UP_Transaction\t" + c.upTransaction + "\n";
        writeText(reg + "/UpdateBinTransactions/.properties", ledger);
        UpdateInstallerProcess p(options());
        // InstancePageController has to succeed before InitializeUpdateInstallController is
        // called.
        ASSERT_TRUE(p.InstancePageController()) << c.what;
        auto [ok, code] = p.InitializeUpdateInstallController();
        EXPECT_EQ(code, c.code) << c.what;
        // ok is true exactly when the code is 0.
        EXPECT_EQ(static_cast<bool>(ok), c.code == 0) << c.what;
    }
}

}  // namespace
}  // namespace dzv

namespace dzv {
namespace {

TEST_F(InstallRunTest, DatabaseUpdatesGoToTheDatabaseUpdateWithTheRunsStep) {
    // Registering package 851 as installed makes update 30 apply to this instance.
    writeText(tmp_ / "reg/Orvane/Instance001/Installer/Subsystems/851/.properties", "sPKGNAME HubMasterDB\n");
    Upd db{"30", "Official", "4110", {"851"}, {{"851", "Scripts/nlsp_GetClients.sql"}}};
    std::string dir = writeLoose(loc(), db);
    std::vector<std::pair<std::string, std::string>> calls;
    // Stands in for the database update and records each update's name together with the step it
    // was given.
    updateInstallSettings().installDBUpdate = [&calls](const UpdateDescription& u, const std::string& step) {
        calls.emplace_back(u.NAME, step);
        return Outcome::accept();
    };
    UpdateInstallOptions o = options();
    o.skipDBpatchinstall = true;  // (no database to verify here)
    // The database update is the only change this run makes.
    ASSERT_TRUE(installUpdatesSilently(o));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "linux-x8664_SP20_30");
    EXPECT_FALSE(calls[0].second.empty());
    // no file of the instance was patched for it, and the history records files only
    EXPECT_FALSE(fs::exists(inst() + "/Updates/linux-x8664_SP20_30/update.ini"));
    EXPECT_EQ(readText(inst() + "/Base/lib.so"), "base\n");
    // in binary-only mode it is not even read
    calls.clear();
    o.binaryOnly = true;
    ASSERT_TRUE(installUpdatesSilently(o));
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace dzv
