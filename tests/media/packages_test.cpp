// The package catalogue (pkg.xml) and the binary lists (BinaryInfo.xml): on
// media made by tools/testmedia and on small hand-written catalogues.
#include "media/packages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "media/binaryinfo.h"
#include "support/fakeclock.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Makes a medium with the generator; answers its manifest.
nlohmann::json makeMedium(const std::string& out, std::vector<std::string> extra = {}) {
    // DZV_SOURCE_DIR is joined to the script path by string-literal concatenation; options such as
    // --packages or --defect are appended after --out.
    std::vector<std::string> argv = {"python3", DZV_SOURCE_DIR "/tools/testmedia/mkmedia.py", "--out", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The run is given 120 seconds. A non-zero exit is reported with its error and stderr, but the
    // manifest is still read, so a failed run also surfaces as a parse or comparison failure.
    auto r = runCommand(argv, std::chrono::seconds(120));
    EXPECT_EQ(r.exitCode, 0) << r.error << r.errorOutput;
    // The manifest holds the generator's expected results (required, install_order, ledger,
    // defects, cycle) that the tests compare against.
    return nlohmann::json::parse(readText(out + "/manifest.json"));
}

// RequiredPackages keeps insertion order, and the tests compare that order through these keys.
StringList keys(const RequiredPackages& m) { return m.keys(); }

// Each test gets a temporary tree with logs, media, switches and home directories, a DEBUG-level
// install logger installed process-wide, and a fake clock so that pauses return at once.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((tmp / "logs").c_str(), 0755);
        mkdir((tmp / "media").c_str(), 0755);
        mkdir((tmp / "switches").c_str(), 0755);
        mkdir((tmp / "home").c_str(), 0755);
        log = std::make_shared<UnixInstallLogger>(tmp / "logs", std::string("install.log"),
                                                  std::string("DEBUG"));
        // Tests inspect the catalogue's messages by reading this logger's file through logText.
        setLog(log);
        clock = test::useFakeClock();
    }
    // Clearing the process-wide logger keeps it from outliving this fixture's directories.
    void TearDown() override { setLog(nullptr); }

    // Host binary set 17 is lx64 in SMALL_CATALOGUE. installedPackages reads `installed` when it
    // is called, so a test can set that member before building a helper.
    CatalogueContext context(const std::string& media) {
        CatalogueContext c;
        c.mediaRoot = media;
        c.installDir = tmp / "home";
        c.hostBinarySetId = "17";
        c.switchDir = tmp / "switches";
        // The lambda captures this, so any helper built from the context must not outlive the
        // fixture.
        c.installedPackages = [this] { return installed; };
        return c;
    }
    CatalogueContext context() { return context(tmp / "media"); }
    std::string logText() { return readText(log->getLogFilePath()); }

    TempDir tmp;
    std::shared_ptr<UnixInstallLogger> log;
    StringList installed;
    // The pauses so far, in seconds (slept on the fake clock, at once).
    std::vector<int> sleeps() const {
        std::vector<int> out;
        // Each fake-clock pause is truncated to whole seconds before comparison.
        for (auto d : clock->sleeps()) out.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
        return out;
    }
    test::ScopedRun run;
    std::shared_ptr<test::FakeClock> clock;
};

// A hand-written catalogue: binary sets 17 and 29; 9001 and 9000 are in
// neither ranking table; 1305 is built for binary set 29 only.
constexpr const char* SMALL_CATALOGUE = R"(<?xml version="1.0"?>
<NLPackages>
  <PackageInfoList>
    <pkginfo binarySetId="17" pkgID="1002" SpaceReqd="100"/>
    <pkginfo binarySetId="17" pkgID="1003"><RequiresHard pkgID="1002"/></pkginfo>
    <pkginfo binarySetId="17" pkgID="1101"><RequiresHard pkgID="1003"/><RequiresHard pkgID="1003"/></pkginfo>
    <pkginfo binarySetId="17" pkgID="1301">
      <RequiresHard pkgID="1002"/><RequiresSoft pkgID="1118"/><ThirdPartyPackage ID="SG3"/>
    </pkginfo>
    <pkginfo binarySetId="17" pkgID="1118" NeedsUserInput="True"/>
    <pkginfo binarySetId="17" pkgID="1020" SpaceReqd="5"/>
    <pkginfo binarySetId="17" pkgID="851"/>
    <pkginfo binarySetId="17" pkgID="9001"/>
    <pkginfo binarySetId="17" pkgID="9000"><RequiresHard pkgID="1305"/></pkginfo>
    <pkginfo binarySetId="17"/>
    <pkginfo binarySetId="29" pkgID="1002" SpaceReqd="200"/>
    <pkginfo binarySetId="29" pkgID="1305"><RequiresHard pkgID="1002"/></pkginfo>
  </PackageInfoList>
  <PkgList>
    <pkg id="9001" DisplayName="Extra B" Name="ExtraB" ShowToUser="True"/>
    <pkg id="1002" DisplayName="Core" Name="Core" ShowToUser="True"/>
    <pkg id="1003" DisplayName="Base0" Name="Base0" ShowToUser="false"/>
    <pkg id="1101" DisplayName="FS" Name="FS" ShowToUser="TRUE"/>
    <pkg id="1301" DisplayName="MA" Name="MA" ShowToUser="True"/>
    <pkg id="1118" DisplayName="Console" Name="Console" ShowToUser="True"/>
    <pkg id="1020" DisplayName="Server" Name="Server" ShowToUser="True"/>
    <pkg id="851" DisplayName="Server DB" Name="ServerDB" ShowToUser="True"/>
    <pkg id="9000" DisplayName="Extra A" Name="ExtraA" ShowToUser="True"/>
    <pkg id="1305" DisplayName="MA Core" Name="MACore" ShowToUser="True"/>
  </PkgList>
  <ThirdPartyPackageList><ThirdPartyPackageInfo ID="SG3" desc="SCSI tools"/></ThirdPartyPackageList>
  <ProcessorInfoList>
    <procinfo id="17" Name="lx64" DisplayName="Linux x64"><Processor Name="x86_64"/></procinfo>
    <procinfo id="29" Name="lxppc" DisplayName="Linux ppc"><Processor Name="ppc64le"/></procinfo>
  </ProcessorInfoList>
  <RootFiles><File val="detect"/><File val="version"/></RootFiles>
  <RolesGroups>
    <RolesGroup id="1" DisplayName="Children shown" showChildNodes="1"><Package id="1002"/><Package id="1305"/></RolesGroup>
    <RolesGroup id="2" DisplayName="All or nothing" showChildNodes="0"><Package id="1002"/><Package id="1305"/></RolesGroup>
    <RolesGroup id="3" showChildNodes="True"><Package id="1305"/></RolesGroup>
    <RolesGroup id="33" DisplayName="Server"><Package id="1020"/></RolesGroup>
  </RolesGroups>
</NLPackages>
)";

// ---------------------------------------------------------------------------
// Media made by the generator

TEST_F(Catalogue, GeneratedMediumRequiredListAndInstallOrderMatchTheManifest) {
    auto media = tmp / "gen";
    // The generator builds a medium offering 1301 and 1118, and its manifest records the required
    // list and install order it expects.
    auto manifest = makeMedium(media, {"--packages", "1301,1118"});
    PkgXMLHelper cat(context(media));
    EXPECT_EQ(cat.pkgXmlPath(), media + "/pkg.xml");
    // Only the packages the generated medium carries have properties, listed in catalogue order.
    EXPECT_EQ(cat.packageProperties().keys(), (StringList{"1002", "1101", "1301", "1118"}));

    // The selection is a comma-separated list of ids; ok() is false when resolution failed.
    auto req = cat.getRequiredPkgList("1301,1118");
    ASSERT_TRUE(req.ok()) << req.error;
    EXPECT_EQ(keys(req.packages), manifest["required"].get<StringList>());
    // The install order of the required packages must equal the generator's install_order exactly.
    EXPECT_EQ(cat.sortPackagesWithDependency(keys(req.packages)),
              manifest["install_order"].get<StringList>());
    EXPECT_EQ(cat.thirdPartyPackages().at("SG3UTILS"), "SCSI generic utilities (sg3_utils)");

    auto platforms = cat.getplatformInfo();  // binary set 29 is described but has no directory
    EXPECT_EQ(platforms.keys(), (StringList{"Linux x86_64"}));
    EXPECT_EQ(*platforms.find("Linux x86_64"), "17");
    // The catalogue's own root files come first, followed by silent_install and nlpkgadd.
    EXPECT_EQ(cat.getRootFiles(), (StringList{"detect", "version", "silent_install", "nlpkgadd"}));
    // Roles group 3 holds 1305, which this medium does not carry; group 4 has no showChildNodes.
    auto groups = cat.getAvailableRolesGroup();
    EXPECT_EQ(groups.keys(), (StringList{"1", "2", "4"}));
    // A group that does not set showChildNodes reports "0".
    EXPECT_EQ(groups.find("4")->showChildNodes, "0");
}

TEST_F(Catalogue, GeneratedDiamondListsTheSharedRequirementOnce) {
    auto media = tmp / "gen";
    // In this defect two paths reach one shared requirement, which must still appear only once.
    auto manifest = makeMedium(media, {"--defect", "diamond-deps"});
    PkgXMLHelper cat(context(media));
    const auto& defect = manifest["defects"]["diamond-deps"];
    auto req = cat.getRequiredPkgList(defect["top"].get<std::string>());
    ASSERT_TRUE(req.ok()) << req.error;
    EXPECT_EQ(keys(req.packages), defect["expected_required"].get<StringList>());
}

TEST_F(Catalogue, GeneratedCycleIsAnErrorNamingTheCycle) {
    auto media = tmp / "gen";
    auto manifest = makeMedium(media, {"--defect", "cyclic-deps"});
    PkgXMLHelper cat(context(media));
    auto expected = manifest["cycle"].get<StringList>();
    std::set<std::string> expectedMembers(expected.begin(), expected.end());

    // One selection starts at 1002 and the other reaches the cycle through several packages; both
    // must fail the same way.
    for (const auto& selection : {std::string("1002"), std::string("1101,1301,1118")}) {
        auto req = cat.getRequiredPkgList(selection);
        ASSERT_FALSE(req.ok()) << selection;
        EXPECT_TRUE(req.packages.empty());
        // The cycle is reported as a closed path: at least two entries, the same id at both ends,
        // and exactly the manifest's members.
        ASSERT_GE(req.cycle.size(), 2u);
        EXPECT_EQ(req.cycle.front(), req.cycle.back());
        EXPECT_EQ(std::set<std::string>(req.cycle.begin(), req.cycle.end()), expectedMembers);
        EXPECT_NE(req.error.find("Circular package requirements in pkg.xml: " + join(req.cycle, " -> ")),
                  std::string::npos)
            << req.error;
    }
    // Installable packages rest on the required list, so the cycle makes this call fail too.
    EXPECT_FALSE(cat.getInstallablePkgs("1301").ok());
    // The failure is also written to the log under getRequiredPkgList.
    EXPECT_NE(logText().find("Exception raised in packages::getRequiredPkgList:Circular"), std::string::npos);
}

TEST_F(Catalogue, GeneratedBinaryListOfASelectionMatchesTheLedger) {
    auto media = tmp / "gen";
    auto manifest = makeMedium(media, {"--packages", "1101"});
    PkgXMLHelper cat(context(media));
    auto req = cat.getRequiredPkgList("1101");
    ASSERT_TRUE(req.ok());
    BinaryInfo bi(context(media), keys(req.packages));
    // Binary set 17 on the generated medium maps to the directory linux-x8664, which holds its
    // BinaryInfo.xml.
    EXPECT_EQ(bi.updateOSId(), "linux-x8664");
    EXPECT_EQ(bi.binaryInfoPath(), media + "/linux-x8664/BinaryInfo.xml");

    std::map<std::string, std::pair<std::string, std::string>> got, want;
    std::set<std::string> rootFiles;
    for (const auto& e : bi.getAllBinariesList()) {
        struct stat st {};
        // Every source named by the list must exist on the medium.
        EXPECT_EQ(stat(e.source.c_str(), &st), 0) << e.source;
        // Entries carrying ROOT_FILE_CHECKSUM are root files: they have no transaction id and are
        // collected by destination and type rather than compared with the ledger.
        if (e.checksum == ROOT_FILE_CHECKSUM) {
            EXPECT_FALSE(e.transactionId.has_value());
            rootFiles.insert(e.destination + " " + e.fileType);
            continue;
        }
        got[e.destination] = {e.checksum, e.transactionId.value_or("")};
    }
    // Ledger destinations contain the {INSTALL_DIR} placeholder, which is replaced with the test's
    // install directory; entries without a transaction id compare as "".
    for (const auto& [dest, v] : manifest["ledger"]["files"].items())
        want[replaceAll(dest, "{INSTALL_DIR}", tmp / "home")] = {v["checksum"].get<std::string>(),
                                                                 v["transaction_id"].get<std::string>()};
    EXPECT_EQ(got, want);
    // Root files are placed under installer/ in the install directory, each with its file type.
    const std::string inst = tmp / "home/installer/";
    EXPECT_EQ(rootFiles,
              (std::set<std::string>{inst + "detect TEXTEXEC", inst + "version TEXT",
                                     inst + "silent_install TEXTEXEC", inst + "nlpkgadd TEXTEXEC"}));
    // The install directory keeps copies of both lists.
    EXPECT_EQ(readText(inst + "pkg.xml"), readText(media + "/pkg.xml"));
    EXPECT_EQ(readText(inst + "BinaryInfo.xml"), readText(media + "/linux-x8664/BinaryInfo.xml"));
}

// ---------------------------------------------------------------------------
// Hand-written catalogues

TEST_F(Catalogue, RequirementsComeFirstInTheOrderFirstReached) {
    // Dependencies are resolved for binary set 17 alone unless a BinarySetSelection says
    // otherwise.
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    PkgXMLHelper one(context());
    struct Case {
        std::string selection;
        StringList expected;
    } cases[] = {
        {"1101", {"1002", "1003", "1101"}},               // innermost requirement first, duplicates once
        {"1101,1301", {"1002", "1003", "1101", "1301"}},  // shared requirement where first reached
        {"1301", {"1002", "1301"}},                       // one binary set: soft requirement not followed
        {"4242", {"4242"}},                               // unknown package: itself, without properties
    };
    for (const auto& c : cases) {
        auto r = one.getRequiredPkgList(c.selection);
        ASSERT_TRUE(r.ok()) << c.selection;
        EXPECT_EQ(keys(r.packages), c.expected) << c.selection;
    }
    // An id absent from the catalogue is still listed, but its entry holds no properties.
    EXPECT_FALSE(one.getRequiredPkgList("4242").packages.find("4242")->has_value());
    // With binary set 17 alone, 1002 takes SpaceReqd 100 from set 17, not 200 from set 29.
    EXPECT_EQ(one.getRequiredPkgList("1101").packages.find("1002")->value().SpaceReqd, "100");
    // The duplicate RequiresHard on 1101 is kept only once.
    EXPECT_EQ(one.properties("1101")->RequiresHard, (StringList{"1003"}));

    // A list of binary sets follows soft requirements; 1305 is then known (built for 29).
    PkgXMLHelper list(context(), BinarySetSelection(StringList{"17", "29"}));
    EXPECT_EQ(keys(list.getRequiredPkgList("1301").packages), (StringList{"1002", "1118", "1301"}));
    // The chain 9000 → 1305 → 1002 is listed innermost first.
    EXPECT_EQ(keys(list.getRequiredPkgList("9000").packages), (StringList{"1002", "1305", "9000"}));
    EXPECT_EQ(list.properties("1002")->SpaceReqd, "200");  // the last binary set wins
    // With one binary set, 9000's requirement is not built: the branch ends, the rest is kept.
    auto r = one.getRequiredPkgList("1101,9000");
    ASSERT_TRUE(r.ok());
    // 9000 stays in the list even though its requirement 1305 is unknown for binary set 17; only
    // that branch stops.
    EXPECT_EQ(keys(r.packages), (StringList{"1002", "1003", "1101", "9000"}));
    // The unbuilt requirement is logged, naming 1305.
    EXPECT_NE(logText().find("Exception in getSortedPkgListDependency : package 1305"), std::string::npos);
    // An empty list of binary sets has no properties; a package requires only itself.
    PkgXMLHelper none(context(), BinarySetSelection(StringList{}));
    EXPECT_TRUE(none.packageProperties().empty());
    // With no properties at all, no requirement can be found, so 1101 stands alone.
    EXPECT_EQ(keys(none.getRequiredPkgList("1101").packages), (StringList{"1101"}));
}

TEST_F(Catalogue, InstallOrderFollowsTheDependencyTableThenTheCatalogue) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    PkgXMLHelper cat(context());
    // 1113 and 1112 come before 1101 when installing but after it in the menu.
    StringList ids = {"9000", "1112", "1101", "7777", "1113", "1002", "9001", "1020"};
    // Ids in the dependency table come first in table order. 9001 and 9000 follow in their PkgList
    // order, and 7777, which is absent from the catalogue, comes last.
    EXPECT_EQ(cat.sortPackagesWithDependency(ids),
              (StringList{"1020", "1002", "1113", "1112", "1101", "9001", "9000", "7777"}));
    // The menu order places 1101 ahead of 1113 and 1112, the reverse of the install order.
    EXPECT_EQ(cat.sortPackagesForMenu(ids),
              (StringList{"1020", "1002", "1101", "1113", "1112", "9001", "9000", "7777"}));
    // Ranks rise strictly along PKG_DEPENDENCY_OREDER.
    for (std::size_t i = 1; i < PKG_DEPENDENCY_OREDER.size(); ++i)
        EXPECT_LT(*cat.installRank(PKG_DEPENDENCY_OREDER[i - 1]), *cat.installRank(PKG_DEPENDENCY_OREDER[i]));
    // 9001 is in neither table and first in PkgList, and it ranks one past the dependency table.
    EXPECT_EQ(*cat.installRank("9001"), static_cast<int>(PKG_DEPENDENCY_OREDER.size()) + 1);
    // 9000 ranks three past the menu table.
    EXPECT_EQ(*cat.menuRank("9000"), static_cast<int>(PKG_MENU_ORDER.size()) + 3);
    // The chosen order is logged in the bracketed list form searched for here.
    EXPECT_NE(logText().find("Order packages = ['1020', '1002', '1113'"), std::string::npos);
    // Properties are kept in display order; the pkginfo without pkgID is skipped.
    EXPECT_EQ(cat.packageProperties().keys(),
              (StringList{"1020", "1003", "1002", "1101", "1301", "1118", "9001", "851", "9000"}));
    // The pkginfo without a pkgID is skipped and a message is logged for it.
    EXPECT_NE(logText().find("PkdID attribute does not exists, something wrong"), std::string::npos);
}

TEST_F(Catalogue, MenuOffersWhatThisRunMayInstall) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    // Packages reported as installed are left out of the menu.
    installed = {"1020"};
    PkgXMLHelper cat(context());
    StringList all = {"1002", "1101", "1301", "1118", "9001", "851", "9000"};  // 1003 hidden, 1020 installed
    EXPECT_EQ(cat.getPkgMenuList()->keys(), all);
    // A filter keeps only the ids it names that would be offered anyway, so hidden 1003 stays out.
    EXPECT_EQ(cat.getPkgMenuList(StringList{"1101", "1003"})->keys(), (StringList{"1101"}));
    // Menu entries carry their properties, including soft requirements.
    EXPECT_EQ(cat.getPkgMenuList()->find("1301")->RequiresSoft, (StringList{"1118"}));

    // The unlock switch offers a hidden package; a link in its place does not.
    symlink((tmp / "media/pkg.xml").c_str(), (tmp / "switches/nlpkgadd_unlock_1003").c_str());
    EXPECT_FALSE(cat.getPkgMenuList()->contains("1003"));
    unlink((tmp / "switches/nlpkgadd_unlock_1003").c_str());
    writeText(tmp / "switches/nlpkgadd_unlock_1003", "");
    EXPECT_TRUE(cat.getPkgMenuList()->contains("1003"));
    unlink((tmp / "switches/nlpkgadd_unlock_1003").c_str());

    // Installable packages leave installed ones out, for one binary set only.
    EXPECT_EQ(keys(cat.getInstallablePkgs("1020,1101").packages), (StringList{"1002", "1003", "1101"}));
    PkgXMLHelper list(context(), BinarySetSelection(StringList{"17"}));
    // With an explicit binary set list, installed 1020 is kept in the installable list and in the
    // menu.
    EXPECT_EQ(keys(list.getInstallablePkgs("1020").packages), (StringList{"1020"}));
    EXPECT_TRUE(list.getPkgMenuList()->contains("1020"));

    auto rom = context();
    rom.rom = true;  // the roles manager selects 1002 itself and cannot ask questions
    EXPECT_FALSE(PkgXMLHelper(rom).getPkgMenuList()->contains("1002"));
    // In a roles-manager run, 1118, which has NeedsUserInput, is also left out.
    EXPECT_FALSE(PkgXMLHelper(rom).getPkgMenuList()->contains("1118"));

    auto user = context();
    user.isRoot = false;
    user.nonRootPackages = {"1002", "1101", "851"};
    // For a non-root run, the menu here holds only 1002 and 1101 of the listed non-root packages.
    EXPECT_EQ(PkgXMLHelper(user).getPkgMenuList()->keys(), (StringList{"1002", "1101"}));

    // In pkgsinmedia.txt, lines are trimmed, blank lines and repeated ids are dropped, and the
    // first-seen order is kept.
    writeText(tmp / "media/pkgsinmedia.txt", "1101\n\n 1002 \n1101\n");
    PkgXMLHelper custom(context());
    EXPECT_EQ(custom.customPkgIds(), (StringList{"1101", "1002"}));
    // The custom list limits the menu, but the menu keeps its own order rather than the file's.
    EXPECT_EQ(custom.getPkgMenuList()->keys(), (StringList{"1002", "1101"}));
    // Passing true as the second argument ignores the custom list.
    EXPECT_EQ(custom.getPkgMenuList(std::nullopt, true)->keys(), all);
}

TEST_F(Catalogue, RolesGroupWithAPackageOfAnotherBinarySet) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    PkgXMLHelper cat(context());
    auto groups = cat.getAvailableRolesGroup();
    // 1305 is built for binary set 29 only: group 1 drops it, group 2 is not offered, group 3 is left empty.
    EXPECT_EQ(groups.keys(), (StringList{"1", "33"}));
    // RolesGroupInfo holds the display name, the showChildNodes value and the offered package ids.
    EXPECT_EQ(*groups.find("1"), (RolesGroupInfo{"Children shown", "1", {"1002"}}));
    EXPECT_EQ(*cat.getPackagesListForRolesGroupsId("1"), (StringList{"1002"}));
    // A group that is not offered has no package list.
    EXPECT_FALSE(cat.getPackagesListForRolesGroupsId("2").has_value());
    // getRolesGroupsInfo still gives the group as the catalogue writes it, including 1305.
    EXPECT_EQ(cat.getRolesGroupsInfo("2"), (RolesGroupInfo{"All or nothing", "0", {"1002", "1305"}}));
    // An unknown group id gives an empty RolesGroupInfo rather than an error.
    EXPECT_EQ(cat.getRolesGroupsInfo("99"), (RolesGroupInfo{"", "", {}}));
    EXPECT_TRUE(cat.isNewHMRolesGrpAvailable());
    const std::string text = logText();
    EXPECT_NE(text.find("Not adding unsupported package with id 1305 for roles group 1 on this platform"),
              std::string::npos);
    EXPECT_NE(text.find("Not adding roles group with id 2 as all associated packages are not supported"),
              std::string::npos);
    EXPECT_NE(text.find("Not adding roles group with id 3 as none of its associated packages are supported"),
              std::string::npos);

    PkgXMLHelper both(context(), BinarySetSelection(StringList{"17", "29"}));
    // With both binary sets every group is complete and offered.
    EXPECT_EQ(both.getAvailableRolesGroup().keys(), (StringList{"1", "2", "3", "33"}));
    // The custom medium list makes a package unsupported as well.
    writeText(tmp / "media/pkgsinmedia.txt", "1305\n");
    PkgXMLHelper custom(context(), BinarySetSelection(StringList{"17", "29"}));
    // 1305 is the only package on the custom medium list, so groups 2 and 33 are no longer
    // offered.
    EXPECT_EQ(custom.getAvailableRolesGroup().keys(), (StringList{"1", "3"}));
    // With only groups 1 and 3 offered, this call now returns false.
    EXPECT_FALSE(custom.isNewHMRolesGrpAvailable());
}

TEST_F(Catalogue, MalformedOrMissingCatalogueGivesTheMessageAndNoCatalogue) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"<NLPackages><PkgList><pkg id=\"1002\" DisplayName=unquoted/></PkgList></NLPackages>",
         std::string(MSG_INVALID_PKG_XML) + "not well-formed"},
        {"", std::string(MSG_INVALID_PKG_XML)},
        {"<NLPackages><PkgList><pkg id=\"1\"/></PkgList></NLPackages>",
         std::string(MSG_INVALID_PKG_XML) + MSG_NO_PACKAGEINFOLIST},
        {"<NLPackages><PackageInfoList/><PkgList><pkg id=\"1\"/></PkgList></NLPackages>",
         std::string(MSG_INVALID_PKG_XML) + MSG_NO_PACKAGEINFOLIST},
        {"<NLPackages><PackageInfoList><pkginfo pkgID=\"1\"/></PackageInfoList><PkgList/></NLPackages>",
         std::string(MSG_INVALID_PKG_XML) + MSG_NO_PKGLIST},
    };
    // Each case must throw CatalogueError from the constructor; reaching ADD_FAILURE means the
    // text was accepted.
    for (const auto& c : cases) {
        writeText(tmp / "media/pkg.xml", c.text);
        try {
            PkgXMLHelper cat(context());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CatalogueError& e) {
            // rfind with position 0 tests for a prefix: the message starts with
            // MSG_INVALID_PKG_XML and then the reason.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            // The same message is written to the log.
            EXPECT_NE(logText().find(e.what()), std::string::npos);
        }
    }
    // The generator's broken catalogue.
    auto media = tmp / "gen";
    makeMedium(media, {"--defect", "malformed-xml"});
    // The braces make this a temporary object expression, so it cannot be parsed as a declaration.
    EXPECT_THROW(PkgXMLHelper{context(media)}, CatalogueError);

    // No catalogue on the medium: the installed one, except for runs that install from the medium.
    unlink((tmp / "media/pkg.xml").c_str());
    try {
        PkgXMLHelper cat(context());
        ADD_FAILURE();
    } catch (const CatalogueError& e) {
        // With no catalogue on the medium and none installed, the message is exactly
        // MSG_NO_PKG_XML.
        EXPECT_STREQ(e.what(), MSG_NO_PKG_XML);
    }
    mkdir((tmp / "home/installer").c_str(), 0755);
    writeText(tmp / "home/installer/pkg.xml", SMALL_CATALOGUE);
    // If the medium has no pkg.xml, the copy under home/installer is used.
    EXPECT_EQ(PkgXMLHelper(context()).pkgXmlPath(), tmp / "home/installer/pkg.xml");
    auto install = context();
    // With mediumCatalogueOnly set, the installed copy is not used as a fallback.
    install.mediumCatalogueOnly = true;
    EXPECT_THROW(PkgXMLHelper{install}, CatalogueError);
    // The roles manager reads rompkg.xml when the medium has one.
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    writeText(tmp / "media/rompkg.xml", SMALL_CATALOGUE);
    auto rom = context();
    rom.rom = true;
    // A roles-manager context prefers the medium's rompkg.xml over pkg.xml.
    EXPECT_EQ(PkgXMLHelper(rom).pkgXmlPath(), tmp / "media/rompkg.xml");
}

TEST_F(Catalogue, PackageIdsThatAreNotPlainIdsAreLeftOut) {
    const StringList bad = {" 118", "10,2", "1002 ", "+12", "1e3", "", "12\n3"};
    std::string infos, pkgs, roles;
    for (const auto& id : bad) {
        // A newline is written as &#10; so that the parsed attribute still contains it.
        std::string attr = replaceAll(id, "\n", "&#10;");
        // Each bad id appears as a pkginfo, as a hard requirement of 1020, as a PkgList entry and
        // as a member of roles group 33.
        infos += "<pkginfo binarySetId=\"17\" pkgID=\"" + attr + "\"/>";
        infos +=
            "<pkginfo binarySetId=\"17\" pkgID=\"1020\"><RequiresHard pkgID=\"" + attr + "\"/></pkginfo>";
        pkgs += "<pkg id=\"" + attr + "\" DisplayName=\"Bad\" ShowToUser=\"True\"/>";
        roles += "<Package id=\"" + attr + "\"/>";
    }
    std::string text = SMALL_CATALOGUE;
    text = replaceAll(text, "</PackageInfoList>", infos + "</PackageInfoList>");
    text = replaceAll(text, "</PkgList>", pkgs + "</PkgList>");
    // The bad ids are inserted into group 33 right after its 1020 member.
    text = replaceAll(text, "<Package id=\"1020\"/>", "<Package id=\"1020\"/>" + roles);
    writeText(tmp / "media/pkg.xml", text);
    PkgXMLHelper cat(context());

    // Whatever the catalogue names as a package, or as a requirement, is a plain id.
    StringList ids;
    // Ids are read back from the loaded document itself, so the bad entries must be gone from the
    // tree and not merely skipped.
    for (const char* path : {"PkgList/pkg", "RolesGroups/RolesGroup/Package"})
        for (auto* e : cat.document().findall(path)) ids.push_back(e->get("id", ""));
    for (const char* path : {"PackageInfoList/pkginfo", "PackageInfoList/pkginfo/RequiresHard"})
        for (auto* e : cat.document().findall(path))
            if (auto id = e->get("pkgID")) ids.push_back(*id);
    for (const auto& id : ids) EXPECT_TRUE(isDigits(id)) << "[" << id << "]";
    for (const auto& id : bad) {
        EXPECT_EQ(cat.properties(id), nullptr) << id;
        EXPECT_FALSE(cat.getPkgMenuList()->contains(id)) << id;
        // fmt's {:?} quotes and escapes the id, so the "12\n3" id is written to the log on one
        // line.
        EXPECT_NE(logText().find(fmt::format("Ignoring PkgList/pkg with id {:?}", id)), std::string::npos)
            << id;
    }
    // The good entries around them are untouched; the bad requirement is not followed.
    auto r = cat.getRequiredPkgList("1020");
    ASSERT_TRUE(r.ok());
    // 1020 requires only itself: its bad requirements are not followed.
    EXPECT_EQ(keys(r.packages), (StringList{"1020"}));
    EXPECT_EQ(cat.getRolesGroupsInfo("33").PackageIDs, (StringList{"1020"}));
    // No dependency exception is logged, which shows the bad requirements were removed, not
    // resolved and failed.
    EXPECT_EQ(logText().find("getSortedPkgListDependency"), std::string::npos);
}

TEST_F(Catalogue, ValuesThatBecomePathsAreChecked) {
    std::string text = SMALL_CATALOGUE;
    // Binary set 29's directory name and a root file are changed into values that climb out of
    // their directory.
    text = replaceAll(text, "Name=\"lxppc\"", "Name=\"../up\"");
    text = replaceAll(text, "<File val=\"version\"/>", "<File val=\"../../etc/shadow\"/>");
    writeText(tmp / "media/pkg.xml", text);
    PkgXMLHelper cat(context());
    // The climbing directory name gives no update OS id, while set 17 keeps lx64.
    EXPECT_FALSE(cat.getUpdateOSIDForBinarySetID("29").has_value());
    EXPECT_EQ(*cat.getUpdateOSIDForBinarySetID("17"), "lx64");
    EXPECT_THROW(cat.getRootFiles(), CatalogueError);
    // A BinaryInfo for set 29 fails already at construction, because the directory name is checked
    // there.
    EXPECT_THROW(BinaryInfo(context(), {"1002"}, "29"), CatalogueError);

    mkdir((tmp / "media/lx64").c_str(), 0755);
    // Writes a BinaryInfo.xml with one x86_64 entry for 1002 that has the given source and
    // destination.
    auto binaryList = [&](const std::string& src, const std::string& dst) {
        writeText(tmp / "media/lx64/BinaryInfo.xml",
                  "<BinaryInfoList><Binary_Info Name=\"x86_64\"><Package pkgID=\"1002\"><Binary "
                  "InstallFlag=\"Install\" "
                  "SourcePath=\"" +
                      src + "\" InstallToPath=\"" + dst +
                      "\" UncompressedChecksum=\"0x1\" "
                      "FileType=\"TEXT\"/></Package></Binary_Info></BinaryInfoList>");
    };
    struct Case {
        std::string src, dst;
        bool ok;
    } cases[] = {
        {"Base/a", "OvHomeDir/Base/a", true},
        {"./Base/a", "OvHomeDir/./Base//a", true},
        {"../../etc/passwd", "OvHomeDir/Base/a", false},
        {"/etc/passwd", "OvHomeDir/Base/a", false},
        {"Base/a", "/etc/cron.d/a", false},
        {"Base/a", "OvHomeDir/../../etc/a", false},
        {"Base/a", "OvHomeDirX/a", false},
        {"Base/a", "OvHomeDir/", false},
    };
    for (const auto& c : cases) {
        binaryList(c.src, c.dst);
        BinaryInfo bi(context(), {"1002"});
        // These cases raise their error from getBinariesForPkg, not from the constructor.
        if (c.ok)
            EXPECT_EQ(bi.getBinariesForPkg("1002").size(), 1u) << c.src << " " << c.dst;
        else
            EXPECT_THROW(bi.getBinariesForPkg("1002"), CatalogueError) << c.src << " " << c.dst;
    }
    auto relative = context();
    relative.installDir = "opt/x";
    binaryList("Base/a", "OvHomeDir/Base/a");
    // A relative install directory is refused as well.
    EXPECT_THROW(BinaryInfo(relative, {"1002"}).getAllBinariesList(), CatalogueError);
}

TEST_F(Catalogue, BinaryEntriesSkipWhatTheyShould) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    mkdir((tmp / "media/lx64").c_str(), 0755);
    // Only the section whose Name matches set 17's processor (x86_64) is read. The repeated entry
    // is kept once, and the Skip entry is left out.
    writeText(tmp / "media/lx64/BinaryInfo.xml", R"(<BinaryInfoList>
  <Binary_Info Name="ppc64le"><Package pkgID="1002"><Binary InstallFlag="Install" SourcePath="wrong"
      InstallToPath="OvHomeDir/wrong"/></Package></Binary_Info>
  <Binary_Info Name="x86_64"><Package pkgID="1002">
    <Binary InstallFlag="Install" SourcePath="Base/a" InstallToPath="OvHomeDir/Base/a" UncompressedChecksum="0xA"
        TransactionID="SP20_1" FileType="LIB"/>
    <Binary InstallFlag="Install" SourcePath="Base/a" InstallToPath="OvHomeDir/Base/a" UncompressedChecksum="0xA"
        TransactionID="SP20_1" FileType="LIB"/>
    <Binary InstallFlag="Skip" SourcePath="Base/b" InstallToPath="OvHomeDir/Base/b"/>
    <Binary InstallFlag="Install" SourcePath="Base/FwConfigLocal.txt" InstallToPath="OvHomeDir/Base/FwConfigLocal.txt"/>
    <Binary InstallFlag="Install" SourcePath="hpux-ia64/drv" InstallToPath="OvHomeDir/Base/drv" IsDriverBinary="True"/>
  </Package><Package pkgID="1101"/></Binary_Info>
</BinaryInfoList>)");
    auto dests = [](const std::vector<BinaryEntry>& v) {
        StringList out;
        for (const auto& e : v) out.push_back(e.destination);
        return out;
    };
    BinaryInfo bi(context(), {"1002"});
    auto entries = bi.getBinariesForPkg("1002");
    EXPECT_EQ(dests(entries),
              (StringList{"OvHomeDir/Base/a", "OvHomeDir/Base/FwConfigLocal.txt", "OvHomeDir/Base/drv"}));
    EXPECT_EQ(entries[0],
              (BinaryEntry{tmp / "media/lx64/Base/a", "OvHomeDir/Base/a", "0xA", "SP20_1", "LIB"}));
    // An entry without TransactionID has no transaction id.
    EXPECT_FALSE(entries[1].transactionId.has_value());
    // A package with an empty section and a package without a section both give no entries, each
    // with its own log message.
    EXPECT_TRUE(bi.getBinariesForPkg("1101").empty());
    EXPECT_TRUE(bi.getBinariesForPkg("4242").empty());
    EXPECT_NE(logText().find("No binaries are available for platform:lx64 and package:1101"),
              std::string::npos);
    EXPECT_NE(logText().find("Package 4242 is not available for lx64"), std::string::npos);

    // An existing local firewall file is kept; HP-UX drivers of another platform are left out.
    mkdir((tmp / "home/Base").c_str(), 0755);
    writeText(tmp / "home/Base/FwConfigLocal.txt", "keep");
    auto hp = context();
    hp.isHpux = true;
    hp.realPlatformId = "hpux-pa";
    // An existing local FwConfigLocal.txt in the install directory is not overwritten, and a
    // driver under hpux-ia64 is dropped on the hpux-pa platform.
    EXPECT_EQ(dests(BinaryInfo(hp, {"1002"}).getBinariesForPkg("1002")), (StringList{"OvHomeDir/Base/a"}));
    hp.realPlatformId = "hpux-ia64";
    EXPECT_EQ(dests(BinaryInfo(hp, {"1002"}).getBinariesForPkg("1002")),
              (StringList{"OvHomeDir/Base/a", "OvHomeDir/Base/drv"}));
}

TEST_F(Catalogue, InstalledListsAreRefreshedForGivenPackages) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    mkdir((tmp / "media/lx64").c_str(), 0755);
    mkdir((tmp / "home/installer").c_str(), 0755);
    writeText(
        tmp / "media/lx64/BinaryInfo.xml",
        R"(<BinaryInfoList><Binary_Info Name="x86_64"><Package pkgID="1002"><Binary SourcePath="new"/></Package>
                 <Package pkgID="1101"><Binary SourcePath="fs"/></Package></Binary_Info></BinaryInfoList>)");
    writeText(
        tmp / "home/installer/BinaryInfo.xml",
        R"(<BinaryInfoList><Binary_Info Name="x86_64"><Package pkgID="1002"><Binary SourcePath="old"/></Package>
                 <Package pkgID="1301"><Binary SourcePath="ma"/></Package></Binary_Info></BinaryInfoList>)");
    BinaryInfo bi(context(), {"1002"});
    // In the installed list the given packages take the medium's entries: 1002 is replaced, 1101
    // is added, and 1301 is kept.
    ASSERT_TRUE(bi.updateBinaryInformation({"1002", "1101"}));
    auto doc = xml::parseFile(tmp / "home/installer/BinaryInfo.xml");
    ASSERT_TRUE(doc) << doc.error;
    StringList sources;
    for (auto* b : doc.root->findall("Binary_Info/Package/Binary"))
        sources.push_back(b->get("SourcePath", ""));
    // Kept entries come first, then the given packages in the order given.
    EXPECT_EQ(sources, (StringList{"ma", "new", "fs"}));
    EXPECT_TRUE(sleeps().empty());

    // A broken installed list is retried with growing pauses, then replaced by the medium's.
    writeText(tmp / "home/installer/BinaryInfo.xml", "<BinaryInfoList>");
    ASSERT_TRUE(bi.updateBinaryInformation({"1002"}));
    // A list that cannot be parsed is retried nine times with pauses of 1 to 9 seconds, then the
    // medium's list is copied over whole.
    EXPECT_EQ(sleeps(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(readText(tmp / "home/installer/BinaryInfo.xml"), readText(tmp / "media/lx64/BinaryInfo.xml"));
    EXPECT_NE(logText().find("Updating BinaryInfo.xml failed, using the latest from installation media"),
              std::string::npos);

    // The installed catalogue takes the medium's elements; 1307 goes, database packages stay as they were.
    writeText(tmp / "home/installer/pkg.xml", R"(<NLPackages><PackageInfoList>
        <pkginfo binarySetId="17" pkgID="1101" SpaceReqd="1"/><pkginfo binarySetId="17" pkgID="1307"/>
        <pkginfo binarySetId="17" pkgID="851" SpaceReqd="old"/></PackageInfoList>
      <PkgList><pkg id="1101" DisplayName="Old"/><pkg id="1307"/><pkg id="851" DisplayName="Old DB"/></PkgList></NLPackages>)");
    PkgXMLHelper cat(context());
    // Packages are named in the update whether or not the installed catalogue or the medium has
    // them.
    ASSERT_TRUE(cat.updatePackageInformation({"1101", "1307", "851", "1002"}));
    auto pkg = xml::parseFile(tmp / "home/installer/pkg.xml");
    ASSERT_TRUE(pkg) << pkg.error;
    StringList infos, names;
    for (auto* e : pkg.root->findall("PackageInfoList/pkginfo"))
        infos.push_back(e->get("pkgID", "") + ":" + e->get("SpaceReqd", "") + ":" +
                        std::to_string(e->findall("RequiresHard").size()));
    for (auto* e : pkg.root->findall("PkgList/pkg"))
        names.push_back(e->get("id", "") + ":" + e->get("DisplayName", ""));
    // 1101 takes the medium's pkginfo with its two RequiresHard, and 1307, which is absent on the
    // medium, is removed. 851 keeps SpaceReqd "old", and 1002 is added from the medium with 100.
    EXPECT_EQ(infos, (StringList{"1101::2", "851:old:0", "1002:100:0"}));
    // PkgList entries follow the same rules: 851 keeps its old display name.
    EXPECT_EQ(names, (StringList{"1101:FS", "851:Old DB", "1002:Core"}));
}

TEST_F(Catalogue, ReducedCatalogueForACustomMedium) {
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    PkgXMLHelper cat(context(), BinarySetSelection(StringList{"17", "29"}));
    // With no binary set, the reduced catalogue text is empty.
    EXPECT_EQ(*cat.createCustomXML({}, {"1101"}, {}), "");
    OrderedMap<StringList> groups;
    groups.set("1", {"1305"});
    groups.set("2", {});
    // Group 1 is given 1305 and group 2 is given an empty list.
    auto text = cat.createCustomXML({"29"}, {"1301", "9000"}, groups);
    ASSERT_TRUE(text.has_value());
    auto doc = xml::parseString(*text);
    ASSERT_TRUE(doc) << doc.error;
    auto attrs = [&](std::string_view path, std::string_view attr) {
        StringList out;
        for (auto* e : doc.root->findall(path))
            out.push_back(e->get(attr, "") + "@" + e->get("binarySetId", ""));
        return out;
    };
    EXPECT_EQ(attrs("ProcessorInfoList/procinfo", "id"), (StringList{"29@"}));
    // Only the set-29 pkginfo of the required packages is kept, namely 1002 and 1305.
    EXPECT_EQ(attrs("PackageInfoList/pkginfo", "pkgID"), (StringList{"1002@29", "1305@29"}));
    // PkgList holds the whole requirement closure of 1301 and 9000.
    EXPECT_EQ(attrs("PkgList/pkg", "id"), (StringList{"1002@", "1301@", "1118@", "9000@", "1305@"}));
    // SG3 comes only from 1301's set-17 pkginfo, so the third-party list is left empty.
    EXPECT_TRUE(attrs("ThirdPartyPackageList/ThirdPartyPackageInfo", "ID").empty());
    EXPECT_EQ(attrs("RolesGroups/RolesGroup", "id"), (StringList{"1@", "2@"}));
    // Group 1 takes the given list, while group 2's empty list keeps its original 1002 and 1305.
    EXPECT_EQ(attrs("RolesGroups/RolesGroup/Package", "id"), (StringList{"1305@", "1002@", "1305@"}));
    // The reduced catalogue is a catalogue again.
    auto reduced = context(tmp / "media");
    writeText(tmp / "media/pkg.xml", *text);
    // Loaded for binary set 29, the reduced catalogue yields properties for 1002 and 1305.
    EXPECT_EQ(PkgXMLHelper(reduced, "29").packageProperties().keys(), (StringList{"1002", "1305"}));
}

TEST_F(Catalogue, ProcessWideCatalogue) {
    setPkgHelper(nullptr);
    EXPECT_FALSE(hasPkgHelper());
    // Asking for the process-wide helper before one is set throws std::logic_error.
    EXPECT_THROW(pkgHelper(), std::logic_error);
    writeText(tmp / "media/pkg.xml", SMALL_CATALOGUE);
    setPkgHelper(std::make_unique<PkgXMLHelper>(context()));
    EXPECT_EQ(pkgHelper().binarySetSelection().id(), "17");
    pkgHelper().updateSimBinarySetId("None");
    // "None" and an empty id leave the selection at 17.
    pkgHelper().updateSimBinarySetId(std::string());
    EXPECT_EQ(pkgHelper().binarySetSelection().id(), "17");
    pkgHelper().updateSimBinarySetId("29");
    EXPECT_EQ(pkgHelper().binarySetSelection().id(), "29");
    // The change of binary set is logged with both the old and the new id.
    EXPECT_NE(logText().find("Updating nsimBinarySetId from 17 to 29"), std::string::npos);
    EXPECT_TRUE(pkgHelper().getProcessorNamesForBinarySetId({"17", "29"}));
    // availableProcessors maps each binary set's Name to its processor names.
    EXPECT_EQ(pkgHelper().availableProcessors().at("lxppc"), (StringList{"ppc64le"}));
    // The helper is reset so that later tests start without one.
    setPkgHelper(nullptr);
}

}  // namespace
}  // namespace dzv
