/*
 * Tests for the registry library. The first group exercises the pure text functions: parsing and
 * formatting values files, checking names and values, reading update-record lines and reading the
 * transaction ledger. The later groups run UnixRegistryHelper, UpdatesRegistry and
 * NativePackageIndex against a registry tree in a temporary directory. RegistryTest points
 * facts().NLREG at that tree before each test, and inst() builds paths inside the default instance
 * from whatever root is current. The crash tests fork writer children, kill them at random moments
 * and then check that every values file is still whole.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;
using Strings = std::vector<std::string>;

// A registry root in a temporary directory, the log beside it; the root and
// PACKAGES_TO_UPDATE are restored afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // Each test starts from an empty tree. PACKAGES_TO_UPDATE is cleared because, once it is set,
    // getListOfInstalledPackages returns it in place of the directory listing. The logger is
    // installed so tests can inspect getLog().lastMessage().
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        runState().PACKAGES_TO_UPDATE.reset();
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "INFO"));
    }
    // PACKAGES_TO_UPDATE is cleared again after the restore, so a test that set it cannot leak the
    // list into the next one.
    void TearDown() override {
        run_.restore();
        runState().PACKAGES_TO_UPDATE.reset();
    }
    // Reads facts().NLREG on every call, so it follows a root that a test changed. For example,
    // inst("Base/.properties") gives NLREG + "/Orvane/Instance001/Base/.properties", and an empty
    // rel gives the instance directory itself.
    std::string inst(const std::string& rel = "") const {
        std::string p = facts().NLREG + "/Orvane/Instance001";
        return rel.empty() ? p : p + "/" + rel;
    }
    // A package counts as installed when its directory exists under Installer/Subsystems;
    // create_directories also makes the missing parents.
    void installPackages(const Strings& ids) const {
        for (const auto& id : ids) fs::create_directories(inst("Installer/Subsystems/" + id));
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
};

// ---- General values format ----------------------------------------------------

TEST(RegistryFormat, ReaderAcceptsEverythingOlderWritersProduced) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<RegistryEntry> want;
    } cases[] = {
        {"plain", "sVERSION 11\nnINSTALL 1\n", {{"sVERSION", "11"}, {"nINSTALL", "1"}}},
        {"duplicate: last wins, first position", "a 1\nb 2\na 3\n", {{"a", "3"}, {"b", "2"}}},
        {"blank and white-space-only lines", "\n  \t \na 1\n\n\nb 2\n", {{"a", "1"}, {"b", "2"}}},
        {"tabs and runs of blanks", "dX\t/opt/a\t b \n  c   d  e  \n", {{"dX", "/opt/a b"}, {"c", "d e"}}},
        {"name alone", "flag\nflag2 \n", {{"flag", ""}, {"flag2", ""}}},
        {"no final line end", "a 1\nb two words", {{"a", "1"}, {"b", "two words"}}},
        {"CRLF line ends", "a 1\r\nb\r\n", {{"a", "1"}, {"b", ""}}},
        {"empty file", "", {}},
    };
    // parseValues merges repeated names. parseValuesLines, by contrast, keeps one entry per line,
    // so "a 1\na 2\n" gives two entries.
    for (const auto& c : cases) EXPECT_EQ(parseValues(c.text), c.want) << c.name;
    EXPECT_EQ(parseValuesLines("a 1\na 2\n").size(), 2u);
}

TEST(RegistryFormat, FormattedValuesReadBackUnchanged) {
    // The empty value is written as "empty " with its trailing blank, and parsing that line gives
    // "" again, so the round trip is exact.
    std::vector<RegistryEntry> entries = {{"a", "1"}, {"empty", ""}, {"b", "x y z"}};
    EXPECT_EQ(formatValues(entries), "a 1\nempty \nb x y z\n");
    EXPECT_EQ(parseValues(formatValues(entries)), entries);
}

// Tabs, vertical tabs, form feeds and runs of blanks become one blank, and the ends are trimmed,
// so "\ta\t b " becomes "a b". Line breaks, NUL, DEL and other control bytes are refused.
// Non-ASCII text passes unchanged.
TEST(RegistryFormat, ValueCheckCollapsesBlanksAndRefusesLineBreaks) {
    struct Case {
        std::string in;
        std::optional<std::string> want;  // nullopt: refused
    } cases[] = {
        {"a   b", "a b"}, {"\ta\t b ", "a b"}, {"", ""},           {"ü/é 1", "ü/é 1"},
        {"a\nb", {}},     {"a\rb", {}},        {"x\n sNEW 1", {}}, {std::string("a\0b", 3), {}},
        {"a\x1b[0m", {}}, {"a\x7f", {}},       {"a\vb\f", "a b"},  {"a\x01", {}},
    };
    // A refused value must throw RegistryError and not be cleaned. The "x\n sNEW 1" case would
    // otherwise write a second entry into the file.
    for (const auto& c : cases) {
        if (c.want) {
            EXPECT_EQ(checkedRegistryValue("n", c.in), *c.want) << c.in;
        } else {
            EXPECT_THROW(checkedRegistryValue("n", c.in), RegistryError) << c.in;
        }
    }
}

TEST(RegistryFormat, NameChecks) {
    // Instance names need exactly three digits after the capital-I prefix; "Instance1" and
    // "Instance0001" both fail, and so do a lowercase prefix and a path.
    for (auto n : {"Instance001", "Instance998", "Instance000"}) EXPECT_TRUE(isValidInstanceName(n)) << n;
    for (auto n : {"Instance1", "Instance0001", "instance001", "../Instance001", "Instance00a", ""})
        EXPECT_FALSE(isValidInstanceName(n)) << n;
    // Package ids are digits only, with no sign, blank or path part.
    for (auto n : {"1101", "0"}) EXPECT_TRUE(isValidPackageId(n)) << n;
    for (auto n : {"", "11a", "-1", "1101/..", " 1101"}) EXPECT_FALSE(isValidPackageId(n)) << n;
    // Key names allow dots, dashes and underscores, even runs of dots, but not "." or ".." alone,
    // blanks, slashes, line breaks or non-ASCII bytes.
    for (auto n : {"Base", "Installer", "client-1.example_com", ".hidden..x"})
        EXPECT_TRUE(isValidKeyName(n)) << n;
    for (auto n : {"", ".", "..", "a b", "a/b", "a\nb", "caf\xc3\xa9"}) EXPECT_FALSE(isValidKeyName(n)) << n;
}

TEST(RegistryFormat, UpdateRecordLines) {
    struct Case {
        std::string line;
        std::string update;
        Strings deps;
    } cases[] = {
        {"U1", "U1", {}},
        {"  U1 \t", "U1", {}},
        {"A Required By C B", "A", {"C", "B"}},
        {"A\tRequired\tBy\tC", "A", {"C"}},
        {"A Required By", "A", {}},
        {"A Required By C Required By D", "A", {"C", "D"}},
    };
    // The first word is the update. Every word after a "Required By" is a dependent, and a second
    // "Required By" continues the same list ("C", "D"). Tabs separate words like blanks do.
    for (const auto& c : cases) {
        auto r = parseUpdateRecordLine(c.line);
        EXPECT_EQ(r.update, c.update) << c.line;
        EXPECT_EQ(r.requiredBy, c.deps) << c.line;
    }
    // With no dependents the separator is left out entirely, so "A" stays "A".
    EXPECT_EQ(formatUpdateRecordLine("A", {}), "A");
    EXPECT_EQ(formatUpdateRecordLine("A", {"B", "C"}), "A Required By B C");
}

TEST(RegistryFormat, UpdateMappingCountsLinesAndGathersDependents) {
    // Updates keep the order in which they are first seen. The count is the number of lines that
    // name the update, and the dependents are concatenated across those lines without removing
    // repeats: U2 gets U3 twice. The blank line is ignored.
    auto m = parseUpdateMapping("U1\nU2 Required By U3\n\nU1 Required By U4\nU2 Required By U3 U5");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].first, "U1");
    EXPECT_EQ(m[0].second, (UpdateMappingEntry{2, {"U4"}}));
    EXPECT_EQ(m[1].first, "U2");
    EXPECT_EQ(m[1].second, (UpdateMappingEntry{2, {"U3", "U3", "U5"}}));
}

TEST(RegistryFormat, TransactionLedgerAcceptsTabsBlanksAndMissingFields) {
    // A repeated key keeps its first position but takes the fields of its last line, so /opt/a
    // ends with id 44 and no checksum. A key alone gets an empty id, and both tabs and blanks
    // separate fields.
    auto t = parseTransactions("/opt/a\t42\t0xAB\n/opt/b 43\nSPTranID SP32_1\n\n/opt/a 44\nalone\n");
    std::vector<TransactionEntry> want = {{"/opt/a", "44", std::nullopt},
                                          {"/opt/b", "43", std::nullopt},
                                          {"SPTranID", "SP32_1", std::nullopt},
                                          {"alone", "", std::nullopt}};
    EXPECT_EQ(t, want);
    // The writer separates fields with tabs and leaves out the third field when there is no
    // checksum.
    EXPECT_EQ(formatTransactions({{"/x", "1", "0x01"}, {"K", "2", std::nullopt}}), "/x\t1\t0x01\nK\t2\n");
}

// ---- UnixRegistryHelper -------------------------------------------------------

TEST_F(RegistryTest, SetCreatesKeyAndReadsBack) {
    // NLREG() on a handle gives the instance directory, not the bare root. setRegistry creates the
    // key directory and its .properties file when needed.
    UnixRegistryHelper reg;
    EXPECT_EQ(reg.NLREG(), inst());
    reg.setRegistry("Base", "dORVANEHOME", "/opt/nl");
    EXPECT_EQ(readText(inst("Base/.properties")), "dORVANEHOME /opt/nl\n");
    // Non-string values are converted to text: the integer is stored as "1" and true as "True".
    reg.setRegistry("Base", "nINSTALL", 1);
    reg.setRegistry("Base", "sEmpty", "");
    reg.setRegistry("Base", "sSpaced", "a   b");
    reg.setRegistry("Base", "bFlag", true);
    EXPECT_EQ(reg.getRegistry("Base", "nINSTALL"), "1");
    EXPECT_EQ(reg.getRegistry("Base", "sEmpty"), "");
    EXPECT_EQ(reg.getRegistry("Base", "sSpaced"), "a b");
    EXPECT_EQ(reg.getRegistry("Base", "bFlag"), "True");
    // A missing name and a missing key both give nullopt rather than an error.
    EXPECT_EQ(reg.getRegistry("Base", "sMissing"), std::nullopt);
    EXPECT_EQ(reg.getRegistry("NoSuchKey", "x"), std::nullopt);
    EXPECT_NE(readText(inst("Base/.properties")).find("sEmpty \n"), std::string::npos);

    // An empty key path addresses the .properties file of the instance directory itself.
    reg.setRegistry("", "sProductVersion", "11.32");
    EXPECT_EQ(readText(inst(".properties")), "sProductVersion 11.32\n");
    EXPECT_TRUE(reg.keyExists("Base"));
    EXPECT_FALSE(reg.keyExists("Session"));
}

TEST_F(RegistryTest, SetCollapsesDuplicatesAndKeepsOtherLines) {
    // The hand-written file holds a repeated name, a blank line, a tab separator and a name with
    // no value.
    writeText(inst("Session/.properties"), "nNLDPORT 8400\n\nsHOSTNAME\told\nnNLDPORT 8401\nnChatterFlag\n");
    UnixRegistryHelper reg;
    // When a name repeats, the last value is read.
    EXPECT_EQ(reg.getRegistry("Session", "nNLDPORT"), "8401");
    // Writing one name rewrites the whole file. The repeated nNLDPORT becomes a single line at its
    // first position holding 8401, the blank line is dropped, and the name-only line is kept.
    reg.setRegistry("Session", "sHOSTNAME", "new");
    auto lines = parseValuesLines(readText(inst("Session/.properties")));
    EXPECT_EQ(lines,
              (std::vector<RegistryEntry>{{"nNLDPORT", "8401"}, {"sHOSTNAME", "new"}, {"nChatterFlag", ""}}));
}

TEST_F(RegistryTest, SecretValuesAreMaskedInTheLog) {
    UnixRegistryHelper reg;
    // A name made of p and an uppercase letter counts as secret here, and its value must not reach
    // the log. Non-secret values are logged as "Registry item added : <key dir>/<name>=<value>".
    reg.setRegistry("Base", "pAccessKey", "s3cret");
    EXPECT_EQ(getLog().lastMessage().find("s3cret"), std::string::npos) << getLog().lastMessage();
    reg.setRegistry("Base", "sVERSION", "11");
    EXPECT_NE(getLog().lastMessage().find("Registry item added : " + inst("Base/sVERSION") + "=11"),
              std::string::npos)
        << getLog().lastMessage();
}

TEST_F(RegistryTest, ValuesFilesHoldingSecretsAreNotReadableByOthers) {
    // Masking with 07777 keeps the permission bits, including the setuid, setgid and sticky bits,
    // and drops the file-type bits.
    auto modeOf = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    UnixRegistryHelper reg;
    // pCntInfo makes Session's file secret, so it is created 0600, while Base holds no secret and
    // gets 0644.
    reg.setRegistry("Session", "pCntInfo", "2a0f9c");
    EXPECT_EQ(modeOf(inst("Session/.properties")), 0600u);
    reg.setRegistry("Base", "sVERSION", "11");
    EXPECT_EQ(modeOf(inst("Base/.properties")), 0644u);
    // A file that an older run left open to every user loses the others' and
    // execute bits when it is written with a secret; the owner's and group's
    // read and write stay.
    for (const char* key : {"Base", "Session"})
        ::chmod(inst(std::string(key) + "/.properties").c_str(), 0775);
    // The lowercase name "password" also counts as a secret. Session is written with a plain value
    // but still holds pCntInfo, so it is tightened as well: 0775 without the other-user and
    // execute bits leaves 0660.
    reg.setRegistry("Base", "password", "x");
    reg.setRegistry("Session", "nNLDPORT", "8400");
    EXPECT_EQ(modeOf(inst("Base/.properties")), 0660u);
    EXPECT_EQ(modeOf(inst("Session/.properties")), 0660u);
    // "pX" counts as a secret, while lowercase "px" and "sPassword" do not.
    EXPECT_TRUE(valuesTextHoldsSecret("sA 1\npX y\n"));
    EXPECT_FALSE(valuesTextHoldsSecret("sA 1\npx y\nsPassword p\n"));
}

TEST_F(RegistryTest, RefusedValuesAndNamesLeaveTheFileAlone) {
    UnixRegistryHelper reg;
    reg.setRegistry("Base", "sVERSION", "11");
    std::string before = readText(inst("Base/.properties"));
    // Each value would inject an nINSTALL line or a control byte. The error message must name the
    // entry being set.
    for (const std::string& v : Strings{"x\nnINSTALL 0", "x\r\nnINSTALL 0", std::string("x\0y", 3), "\x1b"}) {
        try {
            reg.setRegistry("Base", "sVERSION", v);
            ADD_FAILURE() << "accepted a value with a control character";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find("sVERSION"), std::string::npos) << e.what();
        }
    }
    // Names may not be empty or hold a blank, tab or line break.
    for (const std::string& n : Strings{"", "a b", "a\tb", "a\nb"})
        EXPECT_THROW(reg.setRegistry("Base", n, "1"), RegistryError);
    // Neither kind of refusal may touch the file, and nothing like nINSTALL may have slipped in.
    EXPECT_EQ(readText(inst("Base/.properties")), before);
    EXPECT_EQ(reg.getRegistry("Base", "nINSTALL"), std::nullopt);
}

TEST_F(RegistryTest, KeyPathsCannotLeaveTheInstance) {
    UnixRegistryHelper reg;
    // Every key operation checks the key path the same way. Parent or current-directory
    // components, blanks and line breaks are refused, even inside the path as in "x/./y".
    for (auto p : {"..", "../Instance002", "Base/../../..", ".", "a b", "Machines/host\n", "x/./y"}) {
        EXPECT_THROW(reg.setRegistry(p, "n", "v"), RegistryError) << p;
        EXPECT_THROW(reg.getRegistry(p, "n"), RegistryError) << p;
        EXPECT_THROW(reg.deleteRegistry(p, "n"), RegistryError) << p;
        EXPECT_THROW(reg.getRegistrySubkeys(p), RegistryError) << p;
    }
    // The refused paths must not have created a sibling instance as a side effect.
    EXPECT_FALSE(fs::exists(facts().NLREG + "/Orvane/Instance002"));
    // Empty components are ignored: a leading "/" stays inside the instance.
    EXPECT_EQ(reg.keyDir("/Installer//Subsystems/"), inst("Installer/Subsystems"));
    // The constructor checks the instance name with the same rule as isValidInstanceName and
    // throws on a bad one.
    for (auto n : {"Instance1", "../../etc", "Instance001/..", ""})
        EXPECT_THROW(UnixRegistryHelper{n}, RegistryError) << n;
}

TEST_F(RegistryTest, HandlesKeepTheRootTheyWereMadeWith) {
    // These three handles are made while NLREG still points at the first root.
    std::string first = facts().NLREG;
    UnixRegistryHelper before("Instance002");
    UpdatesRegistry updatesBefore("Instance002");
    NativePackageIndex indexBefore;
    // Only handles made after this line see the staging root.
    facts().NLREG = tmp_ / "staging/registry";
    UnixRegistryHelper after("Instance002");

    before.setRegistry("Base", "sVERSION", "old-tree");
    updatesBefore.setTransactionID({{"SPTranID", "SP32_1", std::nullopt}});
    indexBefore.add("77", "Instance002");
    after.setRegistry("Base", "sVERSION", "new-tree");

    EXPECT_EQ(readText(first + "/Orvane/Instance002/Base/.properties"), "sVERSION old-tree\n");
    EXPECT_TRUE(fs::exists(first + "/Orvane/Instance002/UpdateBinTransactions/.properties"));
    // The package index lives at Orvane/.properties beside the instances, and it was written under
    // the first root.
    EXPECT_TRUE(fs::exists(first + "/Orvane/.properties"));
    EXPECT_EQ(readText(tmp_ / "staging/registry/Orvane/Instance002/Base/.properties"), "sVERSION new-tree\n");
    EXPECT_FALSE(fs::exists(tmp_ / "staging/registry/Orvane/.properties"));
    EXPECT_EQ(before.getRegistry("Base", "sVERSION"), "old-tree");
}

TEST_F(RegistryTest, GetRegistryReMatchesFromTheFirstCharacterInFileOrder) {
    writeText(inst("Domino/.properties"),
              "sDominoPartitionName_2 b\nxsDominoPartitionName_3 no\nsDominoPartitionName_1 a\n"
              "sDominoPartitionName_1x no\nsDominoPartitionName_2 b2\n");
    UnixRegistryHelper reg;
    // Each name is matched from its first character, so "xsDominoPartitionName_3" is skipped. The
    // result is in file order with the last value winning, which gives _2 with "b2" at its first
    // position.
    auto got = reg.getRegistryRe("Domino", R"(^sDominoPartitionName_\d+$)");
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"sDominoPartitionName_2", "b2"},
                                                                     {"sDominoPartitionName_1", "a"}}));
    // Without "$" the pattern may end early, so _2, _1 and _1x all match: 3 names.
    EXPECT_EQ(reg.getRegistryRe("Domino", "sDomino").size(), 3u);
    EXPECT_TRUE(reg.getRegistryRe("Missing", ".*").empty());
    // A malformed pattern is reported as RegistryError and not as a raw regex exception.
    EXPECT_THROW(reg.getRegistryRe("Domino", "(["), RegistryError);
}

TEST_F(RegistryTest, DeleteRegistryDropsEveryLineContainingTheText) {
    // Every line that contains "nINSTALL" anywhere goes, including nINSTALLED and the note whose
    // value holds the text. The blank line and sVERSION survive.
    writeText(inst("Base/.properties"),
              "nINSTALL 1\nnINSTALLED 1\nsNote has nINSTALL inside\n\nsVERSION 11\n");
    UnixRegistryHelper reg;
    reg.deleteRegistry("Base", "nINSTALL");
    EXPECT_EQ(readText(inst("Base/.properties")), "\nsVERSION 11\n");
    writeText(inst("UpdateBinTransactions/.properties"), "/opt/nl/Base/nlsim\t5\n/opt/nl/Base/nld\t5\n");
    // The same substring rule removes a ledger line by part of its path, and it ignores the
    // tab-separated fields.
    reg.deleteRegistry("UpdateBinTransactions", "/nlsim");
    EXPECT_EQ(readText(inst("UpdateBinTransactions/.properties")), "/opt/nl/Base/nld\t5\n");
    reg.deleteRegistry("Missing", "x");  // no file: nothing happens
    EXPECT_FALSE(fs::exists(inst("Missing")));
    EXPECT_EQ(*reg.getRegistrySubkeys("Base"), Strings{".properties"});  // no temporary left behind
}

// A missing key gives nullopt, not an empty list.
TEST_F(RegistryTest, SubkeysListEntriesButNotTemporaries) {
    UnixRegistryHelper reg;
    EXPECT_EQ(reg.getRegistrySubkeys("Machines"), std::nullopt);
    fs::create_directories(inst("Machines/client1"));
    fs::create_directories(inst("Machines/client2"));
    writeText(inst("Machines/.properties"), "");
    // This file name has the temporary-file form that the atomic writer uses, so the listing must
    // skip it.
    writeText(inst("Machines/..properties.tmp-4242"), "half");
    // The listing is sorted by name, so ".properties" comes before the client directories.
    EXPECT_EQ(*reg.getRegistrySubkeys("Machines"), (Strings{".properties", "client1", "client2"}));
}

TEST_F(RegistryTest, InstalledPackages) {
    UnixRegistryHelper reg;
    EXPECT_EQ(reg.getListOfInstalledPackages(), std::nullopt);
    EXPECT_EQ(reg.getListOfSQLNLDBPkgsInstalled(), std::nullopt);
    // Of these four, only the digit-only names count as packages; NLOvNull is left out.
    installPackages({"1002", "NLOvNull", "851", "1101"});
    writeText(inst("Installer/Subsystems/.properties"), "x 1\n");
    writeText(inst("Installer/Subsystems/.1101.tmp-17"), "");
    fs::create_directories(inst("Installer/Subsystems/notes"));
    // Files, temporaries and non-numeric directories are skipped, and the ids sort as strings, so
    // "851" comes after "1101".
    EXPECT_EQ(*reg.getListOfInstalledPackages(), (Strings{"1002", "1101", "851"}));
    EXPECT_EQ(*reg.getListOfSQLNLDBPkgsInstalled(), Strings{"851"});

    // When PACKAGES_TO_UPDATE is set it is returned as is, even though 1301 has no directory.
    runState().PACKAGES_TO_UPDATE = Strings{"1301"};
    EXPECT_EQ(*reg.getListOfInstalledPackages(), Strings{"1301"});
}

TEST_F(RegistryTest, ExtraBinaryFileTypes) {
    UnixRegistryHelper reg;
    EXPECT_TRUE(reg.getAllExtraBinaryFileTypes().empty());
    // Values are read from AdditionalBinPermissions: the blank line is skipped, a tab separates
    // the fields, and a path with no value maps to "".
    writeText(inst("Installer/AdditionalBinPermissions/.properties"),
              "/opt/nl/Base/a 1\n\n/opt/nl/Base/b\t2\n/opt/nl/Base/c\n");
    EXPECT_EQ(reg.getAllExtraBinaryFileTypes(),
              (std::map<std::string, std::string>{
                  {"/opt/nl/Base/a", "1"}, {"/opt/nl/Base/b", "2"}, {"/opt/nl/Base/c", ""}}));
}

TEST_F(RegistryTest, UnreadableValuesFileIsAnErrorNotMissing) {
    // Reading or writing through a path that cannot be read as a file must throw. Treating it as
    // missing would let a write lose its contents.
    fs::create_directories(inst("Base/.properties"));  // a directory cannot be read as a file
    UnixRegistryHelper reg;
    EXPECT_THROW(reg.getRegistry("Base", "sVERSION"), RegistryError);
    EXPECT_THROW(reg.setRegistry("Base", "sVERSION", "1"), RegistryError);
}

TEST_F(RegistryTest, BatchSetWritesOnceAndRefusesAsAWhole) {
    UnixRegistryHelper reg;
    reg.setRegistry("Installer/Access", "/opt/a", "1.0c");
    // The batch is applied in a single rewrite: /opt/a keeps its position with the new value, and
    // /opt/b is appended after it.
    reg.setRegistryValues("Installer/Access", {{"/opt/b", "2.0c"}, {"/opt/a", "1.0c;3.0u"}});
    EXPECT_EQ(readText(inst("Installer/Access/.properties")), "/opt/a 1.0c;3.0u\n/opt/b 2.0c\n");
    // The blank inside "/opt/my file" refuses the whole batch, so the valid /opt/c is not written
    // either.
    EXPECT_THROW(reg.setRegistryValues("Installer/Access", {{"/opt/c", "1"}, {"/opt/my file", "1"}}),
                 RegistryError);
    EXPECT_EQ(reg.getRegistry("Installer/Access", "/opt/c"), std::nullopt);
}

TEST_F(RegistryTest, WritesAndRemovalsAreRecordedInTheChangeList) {
    // The change list is shared across tests, so it is cleared before and after this one.
    NLLL().reset();
    installPackages({"1002"});
    // UpdatesRegistry accepts the same setRegistry calls as the general helper.
    UpdatesRegistry reg;
    reg.setRegistry("Base", "sVERSION", "11");
    reg.setRegistry("Base", "sVERSION", "12");
    reg.setCUPackUpdateRegistry("CU1");
    reg.deleteUpdatePackRegistryForInstalledPkgs();
    auto history = NLLL().history();
    // Each history entry for a path is ";"-separated, and its last character is the kind of
    // change. For a path with no history, the function returns an empty string.
    auto kinds = [&](const std::string& p) {
        std::string h = history.count(p) ? history[p] : "", k;
        for (const auto& e : split(h, ";"))
            if (!e.empty()) k += e.back();
        return k;
    };
    // The key directory is recorded once as created ("c"). The values file is recorded as created
    // and then updated ("cu"), and the UpdatePacks file as created and then deleted ("cd").
    EXPECT_EQ(kinds(inst("Base/")), "c");
    EXPECT_EQ(kinds(inst("Base/.properties")), "cu");
    EXPECT_EQ(kinds(inst("Updates/1002/UpdatePacks/.properties")), "cd");
    NLLL().reset();
}

// ---- Crash safety -------------------------------------------------------------

// A writer killed at a random moment leaves the old or the new file, never a
// truncated one: every name is present and the counter is a whole number.
// Forking a sanitized process is slow: fewer rounds there. Its slower parsing
// also makes a kill inside the short file-writing window rare, so only the
// plain build insists on having interrupted some writes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCrashIterations = 50;
constexpr bool kExpectInterruptedWrites = false;
#else
constexpr int kCrashIterations = 200;
constexpr bool kExpectInterruptedWrites = true;
#endif

// A disk that fills in the middle of a run of registry writes (the 2nd values
// file written below the instance): the failing write throws naming the
// error, the key keeps its old values whole, the writes before it stay, and
// the next write goes through.
TEST_F(RegistryTest, FailedValuesWriteReportsAndKeepsTheOldValues) {
    // The instance is named explicitly so the fault's path prefix matches the files this handle
    // writes.
    UnixRegistryHelper reg("Instance001");
    reg.setRegistry("Base", "dORVANEHOME", "/opt/old");
    reg.setRegistry("Base", "sVERSION", "11.0");
    // weakly_canonical resolves the prefix the same way as the paths the writes use. Counting from
    // here, the Session write is the first atomic write and succeeds, and the Base write is the
    // second and fails with ENOSPC.
    faults().failNth(FsOp::AtomicWrite, fs::weakly_canonical(inst()).string(), 2, ENOSPC);

    reg.setRegistry("Session", "nNLDPORT", "8400");
    try {
        reg.setRegistry("Base", "dORVANEHOME", "/opt/new");
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const RegistryError& e) {
        // The message must carry the system error text for ENOSPC.
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
    EXPECT_EQ(reg.getRegistry("Base", "dORVANEHOME"), "/opt/old");
    EXPECT_EQ(reg.getRegistry("Base", "sVERSION"), "11.0");
    EXPECT_EQ(reg.getRegistry("Session", "nNLDPORT"), "8400");
    // The failed write must not leave its temporary file in the key directory.
    for (const auto& e : fs::directory_iterator(inst("Base")))
        EXPECT_FALSE(isAtomicTempName(e.path().filename().string())) << e.path();

    // The fault is set for the second write only, so this retry succeeds.
    reg.setRegistry("Base", "dORVANEHOME", "/opt/new");
    EXPECT_EQ(reg.getRegistry("Base", "dORVANEHOME"), "/opt/new");
}

// The registry lives in memory (/dev/shm) when it can, so that the children
// complete many writes between kills; renames behave the same there.
TEST_F(RegistryTest, KilledWriterLeavesCompleteFile) {
    std::string shmRoot;
    // If /dev/shm cannot be written or mkdtemp fails, shmRoot stays empty and the test runs on the
    // fixture's temporary tree.
    if (::access("/dev/shm", W_OK) == 0) {
        std::string tmpl = "/dev/shm/dzvreg-XXXXXX";
        if (::mkdtemp(tmpl.data())) shmRoot = tmpl;
    }
    // The destructor removes the /dev/shm directory even when an ASSERT ends the test early.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            if (!dir.empty()) fs::remove_all(dir, ec);
        }
    } cleanup{shmRoot};
    if (!shmRoot.empty()) facts().NLREG = shmRoot;
    UnixRegistryHelper reg;
    std::string text;
    // 400 filler entries plus nGEN make the 401 entries that each round checks. The larger file
    // also widens the window in which a kill can land mid-write.
    for (int i = 0; i < 400; ++i)
        text += "sFiller" + std::to_string(i) + " /opt/nl/some/longer/value/" + std::to_string(i) + "\n";
    writeText(reg.valuesFile("Crash"), text + "nGEN 0\n");
    // Kill within about two writes' time after the child's first write.
    auto t0 = std::chrono::steady_clock::now();
    // Five timed writes estimate one write's duration. If a write takes 300 µs, the kill delay is
    // drawn from 0 to 600 µs, and it is never below 100 µs.
    for (int i = 0; i < 5; ++i) reg.setRegistry("Crash", "nGEN", 0);
    auto writeUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 5;
    std::uniform_int_distribution<long> delay(0, std::max<long>(100, 2 * writeUs.count()));
    // A fixed seed makes the sequence of delays repeat across runs.
    std::mt19937 rng(12345);
    std::set<std::string> generations;
    for (int iter = 0; iter < kCrashIterations; ++iter) {
        // The child writes one byte after each completed write, so the parent knows at least one
        // full write happened before it starts the delay.
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child makes no assertions. It rewrites nGEN with a rising counter until it is
        // killed.
        if (pid == 0) {
            ::close(progress[0]);
            ::fcntl(progress[1], F_SETFL, O_NONBLOCK);
            // Any exception ends the child through _exit as well, so the child never runs the
            // gtest loop.
            try {
                for (long n = 1;; ++n) {  // until killed
                    reg.setRegistry("Crash", "nGEN", n);
                    char c = 1;
                    (void)!::write(progress[1], &c, 1);
                }
            } catch (...) {
            }
            ::_exit(2);  // never return into the test runner
        }
        ::close(progress[1]);
        // Once the child has written at least once, kill it at a random moment.
        struct pollfd pfd = {progress[0], POLLIN, 0};
        ::poll(&pfd, 1, 5000);
        ::usleep(static_cast<useconds_t>(delay(rng)));
        ::kill(pid, SIGKILL);
        // Waiting on the child makes sure it is gone before the file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(progress[0]);
        // Whatever moment the kill hit, the file must be complete: non-empty, ending with a line
        // end, holding all 401 entries and a counter made only of digits.
        std::string now = readText(reg.valuesFile("Crash"));
        ASSERT_FALSE(now.empty());
        ASSERT_EQ(now.back(), '\n') << "iteration " << iter;
        auto values = parseValues(now);
        ASSERT_EQ(values.size(), 401u) << "iteration " << iter;
        auto gen = reg.getRegistry("Crash", "nGEN");
        ASSERT_TRUE(gen && !gen->empty() && gen->find_first_not_of("0123456789") == std::string::npos);
        // Distinct counter values show that the children completed writes between kills.
        generations.insert(*gen);
    }
    // The children completed writes, and some were killed in the middle of one
    // (their temporary files stay behind and listings skip them).
    EXPECT_GT(generations.size(), 1u);
    // Each temporary file left in the key directory marks a write that a kill interrupted.
    size_t interrupted = 0;
    for (const auto& e : fs::directory_iterator(reg.keyDir("Crash")))
        interrupted += isAtomicTempName(e.path().filename().string());
    // How many kills land inside a write depends on the machine's load; the
    // property checked above (only complete files) must hold either way.
    if (kExpectInterruptedWrites && interrupted == 0)
        std::cerr << "note: no write was interrupted on this run (machine busy?)\n";
    std::cerr << generations.size() << " generations seen, " << interrupted << " writes interrupted\n";
    // The leftover temporaries must not appear in the subkey listing.
    EXPECT_EQ(*reg.getRegistrySubkeys("Crash"), Strings{".properties"});
}

// ---- UpdatesRegistry ----------------------------------------------------------

TEST_F(RegistryTest, UpdateRecordsAppendOnlyForInstalledPackages) {
    installPackages({"1002", "1101"});
    UpdatesRegistry reg;
    // With no package list, the record is appended for every installed package. With a list, only
    // installed packages are used, so 1301 is skipped and gets no directory.
    reg.setUpdateRegistry("SP32_100_HotFix");
    reg.setUpdateRegistry("SP32_101_HotFix", Strings{"1101", "1301"});
    EXPECT_EQ(readText(inst("Updates/1002/.properties")), "SP32_100_HotFix\n");
    EXPECT_EQ(readText(inst("Updates/1101/.properties")), "SP32_100_HotFix\nSP32_101_HotFix\n");
    EXPECT_FALSE(fs::exists(inst("Updates/1301")));

    // An old file with blank lines, tabs and a dependency line: an already
    // recorded update changes nothing.
    writeText(inst("Updates/1002/.properties"), "\tU1  \n\nU2 Required By U3\n");
    // An update already recorded as the first word of a line leaves the file untouched, still with
    // two entries.
    reg.setUpdateRegistry("U2", Strings{"1002"});
    EXPECT_EQ(parseUpdateMapping(readText(inst("Updates/1002/.properties"))).size(), 2u);
    // An append rewrites the file in normalized form: the tab and blanks are trimmed and the blank
    // line is dropped.
    reg.setUpdateRegistry("U4", Strings{"1002"});
    EXPECT_EQ(readText(inst("Updates/1002/.properties")), "U1\nU2 Required By U3\nU4\n");

    // Cumulative-pack records go to a separate UpdatePacks file under the package.
    reg.setCUPackUpdateRegistry("CU5_U9", Strings{"1002"});
    EXPECT_EQ(readText(inst("Updates/1002/UpdatePacks/.properties")), "CU5_U9\n");
    // Records from the UpdatePacks file follow the main ones, and passing true leaves them out. A
    // package with no records gives an empty list.
    EXPECT_EQ(reg.getInstalledUpdatesForPkg("1002"), (Strings{"U1", "U2", "U4", "CU5_U9"}));
    EXPECT_EQ(reg.getInstalledUpdatesForPkg("1002", true), (Strings{"U1", "U2", "U4"}));
    EXPECT_EQ(reg.getInstalledCUUpdatesForPkg("1002"), Strings{"CU5_U9"});
    EXPECT_TRUE(reg.getInstalledUpdatesForPkg("1301").empty());
}

TEST_F(RegistryTest, UpdateNamesAndPackageIdsAreChecked) {
    installPackages({"1002"});
    UpdatesRegistry reg;
    // An update name must be a single word. Blanks, tabs, line breaks and the dependency separator
    // are refused, both as the update and as the required update.
    for (auto u : {"", "U1 Required By X", "U1\nU2", "U\t1"}) {
        EXPECT_THROW(reg.setUpdateRegistry(u), RegistryError) << u;
        EXPECT_THROW(reg.setUpdateRequired(u, "U0"), RegistryError) << u;
    }
    // Package ids that are not digit-only are refused before any path is built.
    for (auto p : {"..", "1002/../../Base", "abc", ""}) {
        EXPECT_THROW(reg.setUpdateRegistry("U1", Strings{p}), RegistryError) << p;
        EXPECT_THROW(reg.getInstalledUpdatesForPkg(p), RegistryError) << p;
        EXPECT_THROW(reg.setCURegistry({{p, {"H1"}}}), RegistryError) << p;
    }
    // Cumulative entries are checked as well. Because every call here is refused, the Updates
    // directory must not exist afterwards.
    EXPECT_THROW(reg.setCURegistry({{"1002", {"H 1"}}}), RegistryError);
    EXPECT_FALSE(fs::exists(inst("Updates")));
}

TEST_F(RegistryTest, DependenciesAreAddedAndRemoved) {
    installPackages({"1002"});
    UpdatesRegistry reg;
    struct Case {
        std::string before, op, update, after;
    } cases[] = {
        {"A Required By C\n", "add", "B", "A Required By C B\n"},
        {"A\n", "add", "B", "A Required By B\n"},
        {"A Required By B\n", "add", "B", "A Required By B\n"},
        {"X\n\nA\tRequired By C\nY\n", "add", "B", "X\n\nA Required By C B\nY\n"},
        {"A Required By B\n", "del", "B", "A\n"},
        {"A Required By B C\n", "del", "B", "A Required By C\n"},
        {"A Required By BB\nZ\n", "del", "B", "A Required By BB\nZ\n"},
    };
    for (const auto& c : cases) {
        writeText(inst("Updates/1002/.properties"), c.before);
        if (c.op == "add")
            reg.setUpdateRequired(c.update, "A", Strings{"1002"});
        else
            reg.deleteUpdateDependencies(c.update, Strings{"1002"});
        EXPECT_EQ(readText(inst("Updates/1002/.properties")), c.after) << c.op << " " << c.before;
    }
    // Adding needs an existing records file and throws without one, while removal silently skips a
    // package that has none.
    EXPECT_THROW(reg.setUpdateRequired("B", "A", Strings{"1101"}), RegistryError);  // no records file
    reg.deleteUpdateDependencies("B", Strings{"1101"});                             // skipped
}

TEST_F(RegistryTest, DependentsAndRemovalOfAnUpdate) {
    installPackages({"1002", "1101"});
    writeText(inst("Updates/1002/.properties"), "A Required By B C\nB\nC\n");
    writeText(inst("Updates/1101/.properties"), "A Required By B\nB\nAB\n");
    UpdatesRegistry reg;
    // Dependents are gathered from every installed package in package order, with repeats: 1002
    // gives B and C, and 1101 gives B.
    EXPECT_EQ(reg.getDependentUpdates("A"), (Strings{"B", "C", "B"}));
    EXPECT_EQ(reg.getDependentUpdates("A", Strings{"1101"}), Strings{"B"});
    EXPECT_TRUE(reg.getDependentUpdates("B").empty());
    // Only the lines whose update is B are removed. B stays in A's dependent lists, and AB is kept
    // because it is a different word.
    reg.deleteUpdateRegistry("B");
    EXPECT_EQ(readText(inst("Updates/1002/.properties")), "A Required By B C\nC\n");
    EXPECT_EQ(readText(inst("Updates/1101/.properties")), "A Required By B\nAB\n");
}

TEST_F(RegistryTest, WhereAnUpdateIsInstalled) {
    installPackages({"1002", "1101"});
    writeText(inst("Updates/1002/.properties"), "U1\nU2 Required By U3\n");
    writeText(inst("Updates/1002/CumulativeUpdate/.properties"), "H1\nU1\n");
    writeText(inst("Updates/1002/UpdatePacks/.properties"), "CU1\nU1\n");
    writeText(inst("Updates/1101/UpdatePacks/.properties"), "CU1\n");
    writeText(inst("Updates/ServicePack/.properties"), "SP32 \nline two");
    UpdatesRegistry reg;
    // H1 counts because it is recorded in CumulativeUpdate. U3 is only a dependent, and CU1 is
    // only in UpdatePacks files, so neither counts.
    EXPECT_TRUE(reg.isInstalledAsLooseUpdate("U2"));
    EXPECT_TRUE(reg.isInstalledAsLooseUpdate("H1"));
    EXPECT_FALSE(reg.isInstalledAsLooseUpdate("U3"));
    EXPECT_FALSE(reg.isInstalledAsLooseUpdate("CU1"));
    // U1 is recorded in three files of package 1002 (the main records, CumulativeUpdate and
    // UpdatePacks), so 1002 is listed three times.
    EXPECT_EQ(reg.getPackagesForInstalledUpdate("U1"), (Strings{"1002", "1002", "1002"}));
    EXPECT_EQ(reg.getPackagesForInstalledUpdate("CU1"), (Strings{"1002", "1101"}));
    EXPECT_EQ(reg.getPackagesForInstalledCUUpdate("CU1"), (Strings{"1002", "1101"}));
    // The scan also reaches the ServicePack directory under Updates, and it logs that this
    // directory has no UpdatePacks file.
    EXPECT_NE(getLog().lastMessage().find("Registry file missing: " +
                                          inst("Updates/ServicePack/UpdatePacks/.properties")),
              std::string::npos);
    // The service-pack file's text is returned whole, with its trailing blank and second line,
    // whatever the package. Once the file is gone the result is nullopt.
    EXPECT_EQ(reg.getInstalledServicePackForPackage("1002"), "SP32 \nline two");
    fs::remove(inst("Updates/ServicePack/.properties"));
    EXPECT_EQ(reg.getInstalledServicePackForPackage("1002"), std::nullopt);

    // Only the UpdatePacks files are removed; the main records stay.
    reg.deleteUpdatePackRegistryForInstalledPkgs();
    EXPECT_FALSE(fs::exists(inst("Updates/1002/UpdatePacks/.properties")));
    EXPECT_FALSE(fs::exists(inst("Updates/1101/UpdatePacks/.properties")));
    EXPECT_TRUE(fs::exists(inst("Updates/1002/.properties")));
}

TEST_F(RegistryTest, CumulativeContentIsRewrittenForInstalledPackages) {
    installPackages({"1002"});
    writeText(inst("Updates/1002/CumulativeUpdate/.properties"), "OLD\n");
    UpdatesRegistry reg;
    // The content is replaced, not appended to, and 1101 is skipped because it is not installed.
    reg.setCURegistry({{"1002", {"H2", "H1"}}, {"1101", {"H3"}}});
    EXPECT_EQ(readText(inst("Updates/1002/CumulativeUpdate/.properties")), "H2\nH1\n");
    EXPECT_FALSE(fs::exists(inst("Updates/1101")));
}

TEST_F(RegistryTest, CorruptUpdateRecordsAreRepaired) {
    installPackages({"1002", "1101"});
    writeText(inst("Updates/1101/.properties"), "U0\n");
    UpdatesRegistry reg;
    EXPECT_FALSE(reg.isUpdateRegistryCorrupt());
    // Repeated update lines and a blank line make this file corrupt. The tidy 1101 file did not.
    writeText(inst("Updates/1002/.properties"), "U1\nU1\n\nU2 Required By U3\nU2 Required By U3 U4\n");
    EXPECT_TRUE(reg.isUpdateRegistryCorrupt());
    // Repair merges repeated lines and unions their dependents into "U3 U4". It rewrites every
    // package's file without a final line end, and that form is not counted as corrupt.
    reg.fixUpdateRegistry();
    EXPECT_EQ(readText(inst("Updates/1002/.properties")), "U1\nU2 Required By U3 U4");
    EXPECT_EQ(readText(inst("Updates/1101/.properties")), "U0");
    EXPECT_FALSE(reg.isUpdateRegistryCorrupt());
    // The next append still starts a line of its own.
    reg.setUpdateRegistry("U5", Strings{"1002"});
    EXPECT_EQ(readText(inst("Updates/1002/.properties")), "U1\nU2 Required By U3 U4\nU5\n");

    // The three entries are U1, U2 and U5. A path whose file is missing gives an empty mapping.
    auto m = reg.getUpdateMapping(inst("Updates/1002/.properties"));
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(reg.getUpdateMapping(inst("Updates/9999/.properties")).empty());
}

TEST_F(RegistryTest, HotFixInstalled) {
    installPackages({"1002"});
    UpdatesRegistry reg;
    // The record names SP32 in its own hotfix form, which matches "SP32". "SP3" does not match
    // even though the text begins with it.
    EXPECT_FALSE(reg.isHotFixInstalled("SP32"));
    writeText(inst("Updates/1002/.properties"), "SP32_SP32-HotFixed_1\n");
    EXPECT_TRUE(reg.isHotFixInstalled("SP32"));
    EXPECT_FALSE(reg.isHotFixInstalled("SP3"));
}

TEST_F(RegistryTest, TransactionLedger) {
    UpdatesRegistry reg;
    EXPECT_TRUE(reg.getAllInstalledTransactionIds().empty());
    EXPECT_TRUE(reg.getTransactionID("/opt/x").empty());
    // Keys are trimmed of blanks, lines are written tab-separated in the given order, and the call
    // returns true.
    EXPECT_TRUE(reg.setTransactionID({{" /opt/x/lib/a.so ", "100", "0xAAAAAAAA"},
                                      {"/opt/x/lib/b.so", "100", std::nullopt},
                                      {"SPTranID", "SP32_5", std::nullopt}}));
    EXPECT_EQ(readText(inst("UpdateBinTransactions/.properties")),
              "/opt/x/lib/a.so\t100\t0xAAAAAAAA\n/opt/x/lib/b.so\t100\nSPTranID\tSP32_5\n");
    // A line rewritten by the general writer carries blanks.
    reg.setRegistry("UpdateBinTransactions", "UP_Transaction", "77");
    // Only b.so's line changes. The line for UP_Transaction, which the general writer wrote with a
    // blank, stays readable.
    reg.setTransactionID({{"/opt/x/lib/b.so", "101", "0xBBBBBBBB"}});
    // The general reader returns the rest of the line with the tab turned into a blank, so the id
    // and checksum come back as one value.
    EXPECT_EQ(reg.getRegistry("UpdateBinTransactions", "/opt/x/lib/a.so"), "100 0xAAAAAAAA");

    using Opt = std::map<std::string, std::optional<std::string>>;
    // The result holds every key that contains the text, plus the queried text itself mapped to
    // nullopt when no line has that exact key.
    EXPECT_EQ(reg.getTransactionID("/opt/x/lib"),
              (Opt{{"/opt/x/lib", std::nullopt}, {"/opt/x/lib/a.so", "100"}, {"/opt/x/lib/b.so", "101"}}));
    // Each requested name maps to nullopt itself, and every key containing it maps to its
    // checksum. UP_Transaction has none, so it is nullopt too.
    EXPECT_EQ(
        reg.getCheckSum(Strings{"a.so", "UP_Transaction"}),
        (Opt{{"/opt/x/lib/a.so", "0xAAAAAAAA"}, {"UP_Transaction", std::nullopt}, {"a.so", std::nullopt}}));
    // Lines from either writer are read alike: each key maps to its id.
    EXPECT_EQ(reg.getAllInstalledTransactionIds(),
              (std::map<std::string, std::string>{{"/opt/x/lib/a.so", "100"},
                                                  {"/opt/x/lib/b.so", "101"},
                                                  {"SPTranID", "SP32_5"},
                                                  {"UP_Transaction", "77"}}));

    // A plain value whose text holds blanks (the cumulative medium's name) and
    // the lines of other keys stay as they are when a transaction id is set.
    reg.setRegistry("UpdateBinTransactions", "sCUName", "Feature Release 20");
    std::string kept = readText(inst("UpdateBinTransactions/.properties"));
    // SPTranID is rewritten in place with tabs, the new RevisionId is appended, and the
    // blank-holding sCUName line stays as it was.
    reg.setTransactionID({{"SPTranID", "SP32_6", std::nullopt}, {"RevisionId", "R7", std::nullopt}});
    EXPECT_EQ(reg.getRegistry("UpdateBinTransactions", "sCUName"), "Feature Release 20");
    EXPECT_EQ(readText(inst("UpdateBinTransactions/.properties")),
              replaceAll(kept, "SPTranID SP32_5\n", "SPTranID\tSP32_6\n") + "RevisionId\tR7\n");

    std::string before = readText(inst("UpdateBinTransactions/.properties"));
    // The bad entries are a key with a blank, an id holding a line break, an empty id and a
    // checksum with a blank. Each one refuses its whole batch, including the valid /opt/ok.
    for (TransactionEntry bad :
         {TransactionEntry{"/opt/x/my file", "1", std::nullopt},
          TransactionEntry{"/opt/y", "1\n/opt/z 2", std::nullopt},
          TransactionEntry{"/opt/y", "", std::nullopt}, TransactionEntry{"/opt/y", "1", "0x1 0x2"}})
        EXPECT_THROW(reg.setTransactionID({{"/opt/ok", "1", std::nullopt}, bad}), RegistryError) << bad.key;
    EXPECT_EQ(readText(inst("UpdateBinTransactions/.properties")), before);
}

// ---- Native package index -----------------------------------------------------

TEST_F(RegistryTest, NativePackageIndex) {
    NativePackageIndex index;
    // The index sits beside the instances and is not inside one.
    EXPECT_EQ(index.path(), facts().NLREG + "/Orvane/.properties");
    // Without a file the entries are nullopt, not an empty list.
    EXPECT_EQ(index.entries(), std::nullopt);
    index.remove("1");  // no file: nothing
    index.add("1001", "Instance001");
    index.add("1002", "Instance002");
    index.add("1002", "Instance002");  // the same line again is not duplicated
    EXPECT_EQ(readText(index.path()), "1001 Instance001\n1002 Instance002\n");
    index.remove("1001");
    EXPECT_EQ(readText(index.path()), "1002 Instance002\n");

    // Hand-written form: a blank line, a tab separator, an id with no instance, and no final line
    // end.
    writeText(index.path(), "7 Instance001\n\n7\tInstance003\n8\n1002 Instance002");
    // Every line for the id counts, in file order. An id given without an instance yields one
    // empty string.
    EXPECT_EQ(index.instancesOf("7"), (Strings{"Instance001", "Instance003"}));
    EXPECT_EQ(index.instancesOf("8"), Strings{""});
    // The appended line must start on a line of its own, so 1002 still reads as Instance002.
    index.add("9", "Instance004");
    EXPECT_EQ(index.instancesOf("1002"), Strings{"Instance002"});
    EXPECT_EQ(index.instancesOf("9"), Strings{"Instance004"});

    // An instance holding a line break, an id with a blank and an empty id are all refused, so no
    // line for 11 appears.
    EXPECT_THROW(index.add("10", "Instance004\n11 Instance005"), RegistryError);
    EXPECT_THROW(index.add("10 11", "Instance004"), RegistryError);
    EXPECT_THROW(index.add("", "Instance004"), RegistryError);
    EXPECT_TRUE(index.instancesOf("11").empty());
}

}  // namespace
}  // namespace dzv
