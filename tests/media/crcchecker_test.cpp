/*
 * Drives CRCChecker against a temporary instance and compares its returned code and message lines.
 * The fixture writes registry values, a package catalogue, a binary list and a ledger of installed
 * files with their checksums; each test then alters one of these. The codes seen are 0 for
 * success, 1 for reported file faults, 2 for a missing ledger, 3 for an unusable binary list and 5
 * for an unknown package. Cases cover changed, missing and unrecorded files, package filtering
 * along hard requirements (cycles included), unpacked archives checked through their info files,
 * and disabled or excluded names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "media/crc.h"
#include "media/crcchecker.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;
using Strings = std::vector<std::string>;

// Builds expected checksums from content in the checker's own format, so the messages need no
// fixed hex values.
std::string crcOf(const std::string& data) { return formatChecksum(jamcrc(data)); }

// An instance with packages 1002 (core) and 1101 (agent, requires 1002), their
// files installed and recorded in the ledger; the binary list and the
// catalogue in the install directory's installer directory.
class CRCCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry root is moved into the temporary tree. The resets below clear medium and
        // package state that facts() and runState() may still hold from an earlier test.
        facts().NLREG = tmp_ / "reg";
        facts().MEDIA_LOCATION.reset();
        runState().PACKAGES_TO_UPDATE.reset();
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "INFO"));
        UnixRegistryHelper reg("Instance001");
        reg.setRegistry("Base", "dORVANEHOME", home());
        // The instance's binary set id must equal a catalogue entry's binarySetId for that entry
        // to count. The set 29 entry, whose requirement would point core at the agent, is
        // therefore ignored.
        reg.setRegistry("", "sBinarySetID", "16");
        reg.setRegistry("Installer/Subsystems/1002", "sPKGNAME", "FileSystemCore");
        reg.setRegistry("Installer/Subsystems/1101", "sPKGNAME", "FileSystemAgent");
        fs::create_directories(home("installer"));
        writeCatalogue("<pkginfo binarySetId=\"16\" pkgID=\"1002\"/>"
                       "<pkginfo binarySetId=\"16\" pkgID=\"1101\"><RequiresHard pkgID=\"1002\"/></pkginfo>"
                       // another binary set's requirement is not followed
                       "<pkginfo binarySetId=\"29\" pkgID=\"1002\"><RequiresHard pkgID=\"1101\"/></pkginfo>");
        // Core lists five binaries. notinstalled.so has the Skip flag, and libgcc_s.so.1 is listed
        // but never installed or recorded; neither may appear in any report.
        writeText(home("installer/BinaryInfo.xml"),
                  "<BinaryInfoList><Binary_Info Name=\"x86_64\">"
                  "<Package pkgID=\"1002\">" +
                      binary("Base/libNlCore.so") + binary("Base/core-res.tar.gz") + binary("Base/libgcc_s.so.1") +
                      binary("Base/libodbc.so") + binary("Base/notinstalled.so", "Skip") +
                      "</Package><Package pkgID=\"1101\">" + binary("Base/libNlFsAgent.so") +
                      "</Package></Binary_Info></BinaryInfoList>");
        // Each install call appends to the ledger in order: index 0 is libNlCore.so, 1
        // libNlFsAgent.so, 2 libodbc.so. The archive follows at 3, and tests edit entries by these
        // indexes.
        install("Base/libNlCore.so", "core");
        install("Base/libNlFsAgent.so", "agent");
        install("Base/libodbc.so", "odbc");
        // An unpacked archive: gone, its info file holds the checksum.
        writeText(home("Base/core-res.tar.gz.nltarinfo"), home("Base") + "\n0x0BADCAFE\nres/\n");
        ledger_.push_back({home("Base/core-res.tar.gz"), "SP20_4011", "0x0BADCAFE"});
        writeLedger();
    }
    void TearDown() override {
        run_.restore();
    }
    std::string home(const std::string& rel = "") const {
        std::string h = tmp_ / "opt/p";
        return rel.empty() ? h : h + "/" + rel;
    }
    void writeCatalogue(const std::string& pkginfos) {
        writeText(home("installer/pkg.xml"),
                  "<NLPackages><ProcessorInfoList><procinfo id=\"16\" Name=\"linux-x8664\">"
                  "<Processor Name=\"x86_64\"/></procinfo></ProcessorInfoList>"
                  "<PackageInfoList>" +
                      pkginfos +
                      "</PackageInfoList>"
                      "<PkgList><pkg id=\"1002\" Name=\"FileSystemCore\"/><pkg id=\"1101\" "
                      "Name=\"FileSystemAgent\"/>"
                      "</PkgList></NLPackages>");
    }
    // Every entry carries the placeholder checksum 0x1, yet an intact instance passes. The
    // comparison therefore uses the ledger's checksum, not this attribute.
    static std::string binary(const std::string& rel, const std::string& flag = "Install") {
        return "<Binary InstallFlag=\"" + flag + "\" InstallToPath=\"OvHomeDir/" + rel + "\" SourcePath=\"" + rel +
               "\" UncompressedChecksum=\"0x1\" TransactionID=\"SP20_4011\" FileType=\"LIB\"/>";
    }
    void install(const std::string& rel, const std::string& data) {
        fs::create_directories(fs::path(home(rel)).parent_path());
        writeText(home(rel), data);
        // Records the checksum of exactly the bytes written, so an untouched file verifies.
        ledger_.push_back({home(rel), "SP20_4011", crcOf(data)});
    }
    // Rewrites the whole ledger file from ledger_. Tests change entries and call this again for
    // the checker to see the change.
    void writeLedger() {
        fs::create_directories(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions");
        writeText(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties",
                  formatTransactions(ledger_));
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
    // Ledger entries in the order they were added; writeLedger serializes all of them.
    std::vector<TransactionEntry> ledger_;
};

using Result = std::pair<int, Strings>;

TEST_F(CRCCheckerTest, IntactInstanceSucceeds) {
    // An empty package list checks every package of the binary list.
    EXPECT_EQ(CRCChecker("Instance001", {}), (Result{0, {"Checksum verification succeeded"}}));
}

TEST_F(CRCCheckerTest, ChangedMissingAndUnrecordedFilesAreEachReported) {
    writeText(home("Base/libNlCore.so"), "tampered");
    fs::remove(home("Base/libNlFsAgent.so"));
    // Keeps the ledger line for libodbc.so but without a checksum. This is reported apart from a
    // file that has no ledger line at all.
    ledger_[2].checksum.reset();  // libodbc.so without checksum
    writeLedger();
    // Three separate faults must give three lines and code 1, not stop at the first fault.
    auto [code, lines] = CRCChecker("Instance001", {});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(lines, (Strings{
                         home("Base/libNlCore.so") + " : Checksum verification failed. Expected checkum: " +
                             crcOf("core") + " Computed checksum: " + crcOf("tampered"),
                         home("Base/libodbc.so") + " : Missing checksum in the registry",
                         home("Base/libNlFsAgent.so") + " : File does not exist",
                     }));
    // Without any ledger line for a file.
    ledger_.erase(ledger_.begin());
    writeLedger();
    // The missing ledger line now comes first, with its own message, ahead of the other faults.
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemCore"}).second.front(),
              home("Base/libNlCore.so") + " : Missing information from registry ");
}

TEST_F(CRCCheckerTest, PackageFilterFollowsRequirementsOnly) {
    fs::remove(home("Base/libNlFsAgent.so"));
    // In set 16 core requires nothing, so the removed agent file stays outside a core-only check.
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemCore"}).first, 0) << "the agent's file is not checked";
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemAgent"}).first, 1);
    writeText(home("Base/libNlFsAgent.so"), "agent");
    writeText(home("Base/libNlCore.so"), "tampered");
    // The agent hard-requires core, so asking for the agent also checks core's tampered file.
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemAgent"}).first, 1) << "the required core is checked";
    // An unknown package name stops with code 5 before any file is checked.
    EXPECT_EQ(CRCChecker("Instance001", {"NoSuchPackage"}), (Result{5, {"Package is not installed"}}));
}

// Circular requirements in the catalogue end neither in a hang nor in a
// failure: the asked package is checked.
TEST_F(CRCCheckerTest, CircularRequirementsCheckTheAskedPackage) {
    // Each package now requires the other. Following requirements has to stop at a package already
    // visited.
    writeCatalogue(
        "<pkginfo binarySetId=\"16\" pkgID=\"1002\"><RequiresHard pkgID=\"1101\"/></pkginfo>"
        "<pkginfo binarySetId=\"16\" pkgID=\"1101\"><RequiresHard pkgID=\"1002\"/></pkginfo>");
    fs::remove(home("Base/libNlCore.so"));
    // With core's file removed the agent check still succeeds. Inside the cycle, core is not
    // pulled into the agent's check, while asking for core itself fails.
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemAgent"}),
              (Result{0, {"Checksum verification succeeded"}}));
    EXPECT_EQ(CRCChecker("Instance001", {"FileSystemCore"}).first, 1);
}

// A binary list naming a destination outside the install directory is not
// used at all.
TEST_F(CRCCheckerTest, EscapingDestinationInTheBinaryListIsRefused) {
    writeText(home("installer/BinaryInfo.xml"),
              "<BinaryInfoList><Binary_Info Name=\"x86_64\"><Package pkgID=\"1002\">" +
                  binary("Base/libNlCore.so") + binary("../../etc/shadow") +
                  "</Package></Binary_Info></BinaryInfoList>");
    // One escaping destination rejects the whole list with code 3 and a single line naming it, so
    // even the valid core entry goes unchecked.
    auto [code, lines] = CRCChecker("Instance001", {"FileSystemCore"});
    EXPECT_EQ(code, 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("../../etc/shadow"), std::string::npos) << lines[0];
}

TEST_F(CRCCheckerTest, UnpackedArchivesAreCheckedByTheirInfoFile) {
    // The info file now holds a checksum one above the ledger's. The "computed" value in the
    // message is the info file's value, not a checksum of any bytes.
    writeText(home("Base/core-res.tar.gz.nltarinfo"), home("Base") + "\n0x0BADCAFF\nres/\n");
    EXPECT_EQ(CRCChecker("Instance001", {}).second,
              Strings{home("Base/core-res.tar.gz") +
                      " : Checksum verification failed. Expected checkum: 0x0BADCAFE Computed checksum: 0x0BADCAFF"});
    // IGNORE_CHECKSUM in the checksum line makes the archive pass whatever the ledger says.
    writeText(home("Base/core-res.tar.gz.nltarinfo"), home("Base") + "\nIGNORE_CHECKSUM\nres/\n");
    EXPECT_EQ(CRCChecker("Instance001", {}).first, 0);
    fs::remove(home("Base/core-res.tar.gz.nltarinfo"));
    // Without its info file the archive counts as a missing file.
    EXPECT_EQ(CRCChecker("Instance001", {}).second, Strings{home("Base/core-res.tar.gz") + " : File does not exist"});
}

TEST_F(CRCCheckerTest, ExcludedNamesAndDisabledOdbcAreSkipped) {
    writeText(home("Base/libodbc.so"), "replaced by the admin");
    // A changed libodbc.so fails like any other file while nothing marks it disabled.
    EXPECT_EQ(CRCChecker("Instance001", {}).first, 1);
    // An empty libodbc.so.disable beside the library is enough to skip it.
    writeText(home("Base/libodbc.so.disable"), "");
    EXPECT_EQ(CRCChecker("Instance001", {}).first, 0);
    // libgcc_s.so.1 is listed but neither installed nor recorded: never reported.
}

TEST_F(CRCCheckerTest, MissingLedgerOrBinaryList) {
    fs::remove(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties");
    EXPECT_EQ(CRCChecker("Instance001", {}),
              (Result{2, {"Transactions registry is missing from registry. Cannot verify checksums."}}));
    writeLedger();
    fs::remove(home("installer/BinaryInfo.xml"));
    EXPECT_EQ(CRCChecker("Instance001", {}).first, 3);
}

TEST_F(CRCCheckerTest, ChecksumCaseDoesNotMatter) {
    for (auto& e : ledger_)
        if (e.checksum) *e.checksum = [](std::string s) { for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); return s; }(*e.checksum);
    writeLedger();
    EXPECT_EQ(CRCChecker("Instance001", {}).first, 0);
}

}  // namespace
}  // namespace dzv
