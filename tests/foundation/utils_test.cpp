/*
 * Host utilities of the installer are tested against a fake registry root, medium and host files
 * that the HostUtils fixture places in a temporary directory. Registry values are name-value lines
 * in .properties files under NLREG/Orvane/<instance>/<key>, the layout that the instance, port and
 * directory queries read. Command tests drive the real process runner and, through a recording
 * runner swapped in for one scope, check what is handed to it. SetUp points facts(), hostPaths()
 * and platform() at the fixture, and TearDown restores the run state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "registry/instances.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;

// A directory outside /tmp (directory checks refuse /tmp), removed on destruction.
class VarTmpDir {
public:
    // mkdtemp replaces the six X characters in place, hence the mutable buffer; on failure the
    // constructor throws, so no test runs with an empty path.
    VarTmpDir() {
        std::string tmpl = "/var/tmp/dzvtest-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    // The error_code overload swallows removal errors, so the destructor does not throw even when
    // a test leaves entries it cannot remove.
    ~VarTmpDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joins with a single slash and no normalisation, so rel may itself hold further components
    // such as new/dir.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// A fake registry root, medium and host files in a temporary directory; every
// process-wide value the tests touch is restored afterwards.
class HostUtils : public ::testing::Test {
protected:
    // Every location the helpers read is pointed into tmp_ before a test body runs; the empty
    // services file and the switches directory exist so lookups find real but empty inputs instead
    // of missing ones.
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        facts().MEDIA_LOCATION = tmp_ / "media";
        facts().RUNDIR = tmp_ / "run";
        facts().LOCALIZED_STRING_LOCATION =
            std::string(DZV_SOURCE_DIR) + "/resources/locale/UnixInstallerMessages.%s";
        // Localisation is turned off and the cached strings reset, and TearDown resets them again,
        // so strings loaded by one test do not carry into another.
        facts().ENABLE_LOCALIZATION = false;
        resetLocalizedStrings();
        hostPaths().servicesFile = tmp_ / "services";
        hostPaths().featureSwitchDir = tmp_ / "switches";
        hostPaths().rootPrefix = tmp_ / "root";
        platform().UpdateOSID = "Linux";
        platform().PACKPLAT_ID = "linux-x8664";
        fs::create_directories(tmp_ / "switches");
        test::writeText(tmp_ / "services", "");
    }
    void TearDown() override {
        run_.restore();
        resetLocalizedStrings();
    }
    // Tests build every instance path through this so their paths match the registry layout the
    // queries read.
    std::string regDir(const std::string& inst) { return facts().NLREG + "/Orvane/" + inst; }
    void makeInstance(const std::string& inst) { fs::create_directories(regDir(inst)); }
    // Appends one "name value" line to the .properties file of the key subdirectory, or of the
    // instance itself when key is empty; earlier lines are kept, so repeated calls for one key
    // build a multi-value file.
    void setValue(const std::string& inst, const std::string& key, const std::string& name,
                  const std::string& v) {
        std::string dir = regDir(inst) + (key.empty() ? "" : "/" + key);
        std::string file = dir + "/.properties";
        std::string old = fs::exists(file) ? test::readText(file) : "";
        test::writeText(file, old + name + " " + v + "\n");
    }
    // The is_nfs helper of the medium, answering `answer`.
    void fakeIsNfs(const std::string& script) {
        // The helper goes into the package binary directory derived from MEDIA_LOCATION and the
        // platform ids, where checkIfNFS runs it; the script body decides what the fake prints or
        // how it exits.
        std::string path = getPackageBinaryDir() + "/is_nfs";
        test::writeText(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
};

// ---- Instances -------------------------------------------------------------

TEST_F(HostUtils, InstalledInstancesNoneEmptyAndOnlyValidNames) {
    // Without the registry root, and again without its Orvane directory, the result is nullopt
    // rather than an empty list; only once Orvane exists does an empty list come back.
    EXPECT_FALSE(getInstalledInstances().has_value()) << "no registry root";
    fs::create_directories(facts().NLREG);
    EXPECT_FALSE(getInstalledInstances().has_value()) << "registry root without Orvane";
    fs::create_directories(facts().NLREG + "/Orvane");
    ASSERT_TRUE(getInstalledInstances().has_value());
    EXPECT_TRUE(getInstalledInstances()->empty());

    // Only Instance followed by exactly three digits counts: shorter or longer numbers, letters,
    // lower case and temporary names are dropped, as are a plain file named like an instance and
    // the .properties file, and the two survivors come back in numeric order.
    for (const char* d : {"Instance003", "Instance001", "Instance01", "Instance0001", "InstanceABC",
                          "Instance", "instance002", ".Instance004.tmp-123"})
        makeInstance(d);
    test::writeText(regDir("Instance002"), "a file, not an instance");
    test::writeText(facts().NLREG + "/Orvane/.properties", "pkg Instance001\n");
    test::writeText(facts().NLREG + "/Orvane/.Instance005.tmp-77", "");
    EXPECT_EQ(*getInstalledInstances(), (std::vector<std::string>{"Instance001", "Instance003"}));
}

// With 001 and 003 taken, the search starts at the given number and returns the first free one
// upward: start 1 gives 002, start 3 gives 004, start 0 acts like 1, and 998 is the highest number
// handed out, so 999, and 998 once taken, give nothing.
TEST_F(HostUtils, NewInstanceTakesTheFirstFreeNumber) {
    makeInstance("Instance001");
    makeInstance("Instance003");
    struct Case {
        int start;
        std::optional<std::string> name, number;
    } cases[] = {
        {1, "Instance002", "2"}, {3, "Instance004", "4"},     {4, "Instance004", "4"},
        {0, "Instance002", "2"}, {998, "Instance998", "998"}, {999, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = getNewInstance(c.start);
        ASSERT_EQ(r.has_value(), c.name.has_value()) << c.start;
        if (r) {
            EXPECT_EQ(r->name, *c.name);
            EXPECT_EQ(r->number, *c.number);
        }
    }
    makeInstance("Instance998");
    EXPECT_FALSE(getNewInstance(998).has_value());
}

// The values set here are the hub host name, an nINSTALL flag whose surrounding spaces are
// tolerated, and an sPKGINFO path pointing at an existing file.
TEST_F(HostUtils, InstanceRegistryQueries) {
    makeInstance("Instance001");
    makeInstance("Instance002");
    setValue("Instance001", "HubMaster", "sHMHOSTNAME", "hub.example.com");
    setValue("Instance001", "Installer/Subsystems/1020", "nINSTALL", " 1 ");
    setValue("Instance002", "Installer/Subsystems/1101", "nINSTALL", "0");
    std::string info = tmp_ / "pkginfo";
    test::writeText(info, "x");
    setValue("Instance002", "Installer/Subsystems/1002", "sPKGINFO", info);
    test::writeText(regDir("Instance002") + "/install.xml", "<x/>");

    EXPECT_EQ(getInstanceDetails("Instance001"), "hub.example.com");
    EXPECT_FALSE(getInstanceDetails("Instance009").has_value());
    // An install.xml left in an instance's registry directory marks an unfinished installation,
    // and its path is returned.
    EXPECT_EQ(checkUnfinishedInstallation("Instance002"), regDir("Instance002") + "/install.xml");
    EXPECT_FALSE(checkUnfinishedInstallation("Instance001").has_value());
    EXPECT_TRUE(isPackageInstalled("1020", "Instance001"));
    EXPECT_FALSE(isPackageInstalled("1101", "Instance002"));
    // The other-instance query excludes the named instance, so 1020 installed on Instance001
    // counts only when asked from Instance002.
    EXPECT_TRUE(isPackageInstalledOnOtherInstances("1020", "Instance002"));
    EXPECT_FALSE(isPackageInstalledOnOtherInstances("1020", "Instance001"));
    EXPECT_TRUE(isPackageInstalledOnOtherInstances("1002", "Instance001")) << "older release: sPKGINFO file";
    // The instance holding the HubMaster host name is reported to others, but asking from that
    // instance itself gives nothing.
    EXPECT_EQ(getHMInstalledInstance("Instance002"), "Instance001");
    EXPECT_FALSE(getHMInstalledInstance("Instance001").has_value());
}

// Packs are ordered by the number after CU, so CU10 beats CU9; once there is more than one pack,
// folders without the Config install map are passed over, and a plain file named like a pack is
// ignored.
TEST_F(HostUtils, LatestCUFolderComparesPackNumbersAsNumbers) {
    const std::string media = tmp_ / "LooseUpdates";
    auto pack = [&](const std::string& name, bool withMap) {
        fs::create_directories(media + "/" + name + "/Config");
        if (withMap)
            test::writeText(media + "/" + name + "/Config/CumulativeUpdatePackInstallMap.xml", "<m/>");
    };
    EXPECT_FALSE(getLatestCUFolder(media).has_value()) << "no medium directory";
    fs::create_directories(media);
    EXPECT_FALSE(getLatestCUFolder(media).has_value()) << "no pack";
    pack("CU5", false);
    EXPECT_EQ(getLatestCUFolder(media), media + "/CU5") << "a single pack is taken as it is";
    pack("CU9", true);
    pack("CU10", true);
    pack("CU11", false);
    test::writeText(media + "/CU99.txt", "not a pack");
    EXPECT_EQ(getLatestCUFolder(media), media + "/CU10");
    // When a pack number to install is set and that pack has an install map, it is chosen over the
    // newest pack.
    runState().HPK_NUMBER_TOBEINSTALLED = 9;
    EXPECT_EQ(getLatestCUFolder(media), media + "/CU9");
    runState().HPK_NUMBER_TOBEINSTALLED = 11;  // no install map: the latest valid pack
    EXPECT_EQ(getLatestCUFolder(media), media + "/CU10");
}

// ---- Ports -----------------------------------------------------------------

TEST_F(HostUtils, NextAvailablePortSkipsUsedAndReservedAndNeverPasses65535) {
    // Instance ports come from nNLDPORT and nPort values in the registry; the services file
    // supplies reserved ports by the number before /tcp or /udp, with comment text ignored.
    makeInstance("Instance001");
    makeInstance("Instance002");
    setValue("Instance001", "Session", "nNLDPORT", "8405");
    setValue("Instance002", "IndexingServer", "nPort", "65535");
    setValue("Instance002", "IndexGateway", "nPort", "65525");
    test::writeText(hostPaths().servicesFile,
                    "# services\nnlsvc  8400/tcp\nfoo 8410/tcp  # reserved\nbar\t65530/udp\n");
    EXPECT_EQ(getUsedPortNumsByInstances(), (std::vector<std::string>{"8405", "65535", "65525"}));

    // The search climbs from the start port by step until a port is neither used nor reserved and
    // not past 65535. Unparsable text, a port outside 1 to 65535 and a zero step all give no port
    // and a non-empty error.
    struct Case {
        std::string port;
        int step;
        std::optional<int> expected;
    } cases[] = {
        {"8400", 5, 8400},                              // 8400 is never taken as reserved
        {"8401", 4, 8401},          {"8405", 5, 8415},  // 8405 used by an instance, 8410 in /etc/services
        {" 8402 ", 1, 8402},        {"65525", 5, std::nullopt},  // 65525 used, 65530 reserved, 65535 used:
                                                                 // nothing left
        {"65535", 1, std::nullopt},  // used, and the next step would be past 65535
        {"65534", 5, 65534},        {"0", 5, std::nullopt},     {"65536", 5, std::nullopt},
        {"-5", 5, std::nullopt},    {"84o0", 5, std::nullopt},  {"", 5, std::nullopt},
        {"8400", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = getNextAvailablePort(c.port, c.step);
        EXPECT_EQ(r.port, c.expected) << "'" << c.port << "' step " << c.step;
        if (!c.expected) {
            EXPECT_FALSE(r.error.empty()) << c.port;
        }
    }
    // isPortNumberInUse is true both for an instance's port and for a port listed in the services
    // file.
    EXPECT_TRUE(isPortNumberInUse(8405));
    EXPECT_TRUE(isPortNumberInUse(8410));
    EXPECT_FALSE(isPortNumberInUse(8400));
    EXPECT_FALSE(isPortReserved(8401));
    EXPECT_FALSE(isPortReserved(841)) << "a port is matched as a whole number";
}

// Only IS_RTM_BUILD picks the default port in these cases; the standby failover default is read
// after the flag is cleared.
TEST_F(HostUtils, DefaultPortsFollowTheBuildKind) {
    facts().IS_RTM_BUILD = true;
    EXPECT_EQ(getDefaultNLDPort(), 8400);
    facts().IS_RTM_BUILD = false;
    EXPECT_EQ(getDefaultNLDPort(), 8600);
    EXPECT_EQ(getStandByFailOverInstDefaultNLDPort(), 8405);
}

// ---- Directories and space -------------------------------------------------

TEST_F(HostUtils, FreeSpaceInWholeMegabytes) {
    // The expected value is available blocks times fragment size, computed unsigned so large
    // filesystems do not overflow, and cut to whole units of 1048576 bytes; the 64 MB tolerance
    // absorbs other writers changing free space between the two readings.
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp_.path().c_str(), &st), 0);
    auto mb = getFreeSpace(tmp_.path());
    ASSERT_TRUE(mb.has_value());
    long long expected =
        static_cast<long long>(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize / 1048576);
    EXPECT_NEAR(static_cast<double>(*mb), static_cast<double>(expected), 64.0);
    EXPECT_FALSE(getFreeSpace(tmp_ / "missing").has_value());
}

// The result is 1 for the same directory, 2 for one below the other and 0 otherwise; trailing
// slashes and .. segments are normalised and components compared whole, so /opt/ab is not below
// /opt/a.
TEST(HostUtilsPaths, SameOrBelowComparesWholeComponents) {
    struct Case {
        const char* dir;
        const char* other;
        int expected;
    } cases[] = {
        {"/opt/a", "/opt/a", 1},  {"/opt/a/", "/opt/a", 1}, {"/opt/a/b", "/opt/a", 2},
        {"/opt/ab", "/opt/a", 0}, {"/opt", "/opt/a", 0},    {"/opt/a/../b", "/opt/b", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(isDirSameOrStartsWith(c.dir, c.other), c.expected) << c.dir;
}

// The codes these cases show are 0 usable, 1 a refused path such as /tmp or a relative one, 2 a
// directory an instance records, 7 one below it, 3 not empty and 6 not enough space.
TEST_F(HostUtils, CheckDirCodes) {
    VarTmpDir var;
    makeInstance("Instance001");
    const std::string used = var / "used";
    setValue("Instance001", "Base", "dORVANEHOME", used);
    setValue("Instance001", "Machines/client1", "dJOBRESULTSDIR", var / "jobs");
    // The fake is_nfs answers 0, so the NFS step passes and each case reaches the check it aims
    // at.
    fakeIsNfs("echo 0");

    const std::string nonEmpty = var / "full", setupOnly = var / "setuponly", skip = var / "skip";
    const std::string emptyTree = var / "emptytree", deepFile = var / "deepfile", linkOnly = var / "linkonly";
    test::writeText(nonEmpty + "/file", "x");
    // Directories an interrupted run's checks made hold no data; a file or a link deep down does.
    fs::create_directories(emptyTree + "/MediaAgent/IndexCache");
    fs::create_directories(emptyTree + "/Base");
    test::writeText(deepFile + "/MediaAgent/IndexCache/f", "x");
    fs::create_directories(linkOnly + "/Base");
    fs::create_symlink("/etc", linkOnly + "/Base/l");
    // A directory holding only .ovsetup and an empty seed directory passes as empty, and the
    // .skip_exist_check marker lets a non-empty directory through.
    fs::create_directories(setupOnly + "/.ovsetup");
    fs::create_directories(setupOnly + "/seed");
    test::writeText(skip + "/file", "x");
    test::writeText(skip + "/.skip_exist_check", "");

    // space is the required free space or nullopt for no space check; allowExist accepts an
    // existing directory that is not empty.
    struct Case {
        std::string dir;
        std::optional<long long> space;
        bool allowExist;
        int code;
        std::string messagePart;
    } cases[] = {
        {used, std::nullopt, false, 2, "is used in instance Instance001"},
        {used + "/sub", std::nullopt, false, 7, "is used in instance Instance001"},
        {var / "jobs", std::nullopt, false, 2, "Instance001"},
        {nonEmpty, std::nullopt, false, 3, "is not empty"},
        {nonEmpty, std::nullopt, true, 0, ""},
        {setupOnly, std::nullopt, false, 0, ""},
        {emptyTree, std::nullopt, false, 0, ""},
        {deepFile, std::nullopt, false, 3, "is not empty"},
        {linkOnly, std::nullopt, false, 3, "is not empty"},
        {skip, std::nullopt, false, 0, ""},
        {"/tmp/x-dzv-never-created", std::nullopt, false, 1, "/tmp"},
        {"relative/dir", std::nullopt, false, 1, "does not start with root"},
        {var / "new/dir", std::nullopt, false, 0, ""},
        {var / "new2", 1, false, 0, ""},
        {var / "new3", 1LL << 50, false, 6, "Insufficient space"},
    };
    // PUSH_JOB_STATUS is cleared before each call because only the low-space result sets it to
    // QINSTALL_LOW_DISK_SPACE; every other code must leave it at zero.
    for (const auto& c : cases) {
        runState().PUSH_JOB_STATUS = 0;
        auto [code, message] = checkDir(c.dir, c.space, c.allowExist);
        EXPECT_EQ(code, c.code) << c.dir;
        if (c.messagePart.empty())
            EXPECT_FALSE(message.has_value()) << c.dir;
        else
            EXPECT_TRUE(message && contains(*message, c.messagePart))
                << c.dir << ": " << message.value_or("(none)");
        EXPECT_EQ(runState().PUSH_JOB_STATUS, c.code == 6 ? QINSTALL_LOW_DISK_SPACE : 0) << c.dir;
    }
    // A missing directory is left created with no checkdir.txt in it, while the refused /tmp path
    // is never created.
    EXPECT_TRUE(fs::is_directory(var / "new/dir")) << "checked directories are created";
    EXPECT_FALSE(fs::exists(var / "new/dir/checkdir.txt"));
    EXPECT_FALSE(fs::exists("/tmp/x-dzv-never-created"));

    // The instance itself does not block its own directories.
    runState().SETUP_INSTANCE = "Instance001";
    EXPECT_EQ(checkDir(used + "/sub").first, 0);

    // While answers are recorded, only the /tmp rule applies.
    runState().RECORD_ANSWERS = true;
    EXPECT_EQ(checkDir("/tmp").first, 1);
    EXPECT_EQ(checkDir(nonEmpty).first, 0);
    // /tmpdata passes, so /tmp is matched as a whole component and not as a prefix.
    EXPECT_EQ(checkDir("/tmpdata").first, 0);
}

// A true result means the directory passed: here the helper reports NFS, yet the owner change and
// removal succeed and .trynfs is gone afterwards. Non-numeric output or a failing exit gives
// false, which checkDir reports as code 5.
TEST_F(HostUtils, NfsCheckUsesTheMediumHelper) {
    VarTmpDir var;
    const std::string dir = var / "target";
    fs::create_directories(dir);
    fakeIsNfs("echo 1");  // NFS, but owner change and removal work here
    EXPECT_TRUE(checkIfNFS(dir));
    EXPECT_FALSE(fs::exists(dir + "/.trynfs"));
    fakeIsNfs("echo oops");
    EXPECT_FALSE(checkIfNFS(dir));
    fakeIsNfs("exit 3");
    EXPECT_FALSE(checkIfNFS(dir));
    EXPECT_EQ(checkDir(dir).first, 5);
    runState().HMDB_INSTALL = true;  // database install skips the check...
    EXPECT_TRUE(checkIfNFS(dir));
    // With the feature switch present, the check runs even for a database install, and the fake
    // still exits 3.
    test::writeText(hostPaths().featureSwitchDir + "/nlpkgadd_unlock_nfs_nldb", "");
    EXPECT_FALSE(checkIfNFS(dir)) << "...unless the switch file asks for it";
}

// A path already ending in the brand name is kept while it holds only .ovsetup; once it holds
// other files the brand is appended again, unless the third argument is true.
TEST_F(HostUtils, DirectoryHelpers) {
    const std::string base = tmp_ / "install";
    fs::create_directories(base + "/nerolith/.ovsetup");
    EXPECT_EQ(addBrandSubDirectory(base, "nerolith"), base + "/nerolith");
    EXPECT_EQ(addBrandSubDirectory(base + "/nerolith", "nerolith"), base + "/nerolith");
    test::writeText(base + "/nerolith/file", "x");
    EXPECT_EQ(addBrandSubDirectory(base + "/nerolith", "nerolith"), base + "/nerolith/nerolith");
    EXPECT_EQ(addBrandSubDirectory(base + "/nerolith", "nerolith", true), base + "/nerolith");

    // Search stops at the first match on each branch, so Base/Base yields only the outer one, and
    // the directory symlink into a is not followed.
    const std::string tree = tmp_ / "tree";
    fs::create_directories(tree + "/a/Base/Base");
    fs::create_directories(tree + "/b/c/Base");
    fs::create_directories(tree + "/d");
    fs::create_directory_symlink(tree + "/a", tree + "/d/link");
    EXPECT_EQ(findAllSubDirsWithName(tree, "Base"),
              (std::vector<std::string>{tree + "/a/Base", tree + "/b/c/Base"}));
    EXPECT_TRUE(findAllSubDirsWithName(tree + "/missing", "Base").empty());
    EXPECT_TRUE(findAllSubDirsWithName("", "Base").empty());

    // Run-level directories are looked up under rootPrefix but returned without it, with
    // /etc/rc.d/rcN.d preferred over /etc/rcN.d, and that over the runlevels default directory.
    const std::string root = hostPaths().rootPrefix;
    EXPECT_FALSE(getRunLevelDir("3").has_value());
    fs::create_directories(root + "/etc/init.d/runlevels/default3");
    EXPECT_EQ(getRunLevelDir("3"), "/etc/init.d/runlevels/default3");
    fs::create_directories(root + "/etc/rc3.d");
    EXPECT_EQ(getRunLevelDir("3"), "/etc/rc3.d");
    fs::create_directories(root + "/etc/rc.d/rc3.d");
    EXPECT_EQ(getRunLevelDir("3"), "/etc/rc.d/rc3.d");

    // The lookup strips the trailing slash from MEDIA_LOCATION in place; the binary directory is
    // then MEDIA_LOCATION/UpdateOSID/PACKPLAT_ID/BinaryPayLoad.
    facts().MEDIA_LOCATION = tmp_ / "dvd/";
    EXPECT_EQ(getPackageBinaryDir(), tmp_ / "dvd/Linux/linux-x8664/BinaryPayLoad");
    EXPECT_EQ(*facts().MEDIA_LOCATION, tmp_ / "dvd");
    // When the medium's parent holds a Base directory, that Base directory is returned instead.
    fs::create_directories(tmp_ / "inst/Base");
    facts().MEDIA_LOCATION = tmp_ / "inst/installer";
    EXPECT_EQ(getPackageBinaryDir(), tmp_ / "inst/Base");
}

// ---- Running commands ------------------------------------------------------

TEST_F(HostUtils, InstallerCommandAddsExecuteBitAndMarksTheSession) {
    // The script starts without the execute bit; runInstallerCommand adds it, passes the argument
    // with spaces and a semicolon as one word, sets NL_INSTALLER_SESSION to yes and appends
    // standard error after standard output.
    const std::string script = tmp_ / "tool.sh";
    test::writeText(script,
                    "#!/bin/sh\necho \"session=$NL_INSTALLER_SESSION arg=$1\"\necho oops >&2\nexit 4\n");
    ::chmod(script.c_str(), 0644);
    auto r = runInstallerCommand({script, "a b; c"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.output, "session=yes arg=a b; c\noops\n");
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // dirpath sets the working directory, compared through canonical because the temporary path
    // may contain symlinks.
    RunOptions inDir;
    inDir.dirpath = tmp_.path();
    EXPECT_EQ(runInstallerCommand({"/bin/pwd"}, inDir).output, fs::canonical(tmp_.path()).string() + "\n");
    // A missing program or an empty argument list reports started as false instead of an exit
    // code.
    EXPECT_FALSE(runInstallerCommand({tmp_ / "missing"}).started);
    EXPECT_FALSE(runInstallerCommand({}).started);

    // A program that ends without taking its input: a failed run that says so.
    RunOptions input;
    // The input is 1 MiB, so the child can exit with most of it still unwritten.
    input.stdinData = std::string(1 << 20, 'x');
    auto unread = runInstallerCommand({"/bin/true"}, input);
    EXPECT_TRUE(unread.started);
    EXPECT_TRUE(unread.inputUnread);
    EXPECT_NE(unread.error.find("/bin/true ended without reading its standard input"), std::string::npos)
        << unread.error;

    // With the nldbg_skip_unixdrv switch present, a run of unix_drv.sh counts as started with exit
    // 0 even though that script does not exist.
    test::writeText(hostPaths().featureSwitchDir + "/nldbg_skip_unixdrv", "");
    auto skipped = runInstallerCommand({"/bin/sh", tmp_ / "unix_drv.sh"});
    EXPECT_TRUE(skipped.started);
    EXPECT_EQ(skipped.exitCode, 0);
}

// useFilesForStdOutErr routes output through tmpStdOut.txt and tmpStdErr.txt in the instance
// temporary directory; the run must end when the shell exits although the sleeper still holds
// them, and both files must be removed.
TEST_F(HostUtils, OutputFilesDoNotWaitForDaemonsHoldingTheOutput) {
    makeInstance("Instance001");
    setValue("Instance001", "Base", "dORVANETEMPDIR", tmp_ / "inst/Temp");
    runState().SETUP_INSTANCE = "Instance001";
    RunOptions opts;
    opts.useFilesForStdOutErr = true;
    opts.outputFilesDir = instanceTempDirOfRun();
    opts.timeout = std::chrono::seconds(20);
    // The background sleeper keeps the child's output open long after the child ended.
    auto r = runInstallerCommand({"/bin/sh", "-c", "sleep 60 & echo $!; echo err >&2"}, opts);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    // Three fields: the sleeper's pid, err, and an empty field after the last newline.
    auto lines = split(r.output, "\n");
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[1], "err");
    // The sleeper is killed by pid so it does not outlive the test.
    if (auto pid = parseInt(lines[0])) ::kill(static_cast<pid_t>(*pid), SIGKILL);
    EXPECT_FALSE(fs::exists(tmp_ / "inst/Temp/tmpStdOut.txt"));
    EXPECT_FALSE(fs::exists(tmp_ / "inst/Temp/tmpStdErr.txt"));

    runState().SETUP_INSTANCE = "Instance009";  // no temporary directory: not run
    opts.outputFilesDir = instanceTempDirOfRun();
    EXPECT_FALSE(runInstallerCommand({"/bin/true"}, opts).started);
}

TEST_F(HostUtils, IndependentCommandGetsTheLauncherEnvironment) {
    const std::string sep = NL_ENV_VARIABLE_SEP;
    std::string init = " FOO = \"launcher value\" " + sep + "PATH=/usr/bin::/tmp/.ovsetup/x:/bin:/usr/bin" +
                       sep + "LD_LIBRARY_PATH=/a:/a:/b" + sep + "junk";
    ::setenv("NL_INIT_ENV", init.c_str(), 1);
    ::setenv("FOO", "changed by the installer", 1);
    auto r = runIndependentCommand({"/bin/sh", "-c", "echo \"$FOO|$PATH|$LD_LIBRARY_PATH|$NL_INIT_ENV\""});
    EXPECT_EQ(r.output, "launcher value|/usr/bin:/bin|/a:/b|\n");
    auto own = runInstallerCommand({"/bin/sh", "-c", "echo \"$FOO\""});
    EXPECT_EQ(own.output, "changed by the installer\n");
    ::unsetenv("NL_INIT_ENV");
    ::unsetenv("FOO");
}

// Both logged runners end in the one runner in use, with the whole command: its
// arguments, directory, time limit, input, environment and the text the log shows.
TEST_F(HostUtils, LoggedRunsHandTheWholeCommandToTheRunnerInUse) {
    test::ClearedEnvironment cleared({"NL_INIT_ENV"});
    const std::string init = "FOO=launcher" + std::string(NL_ENV_VARIABLE_SEP) + "PATH=/bin::/bin";
    ::setenv("NL_INIT_ENV", init.c_str(), 1);
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    CommandResult failing = test::RecordingCommandRunner::exited(3, "out\n");
    failing.errorOutput = "err\n";
    // This result, exit 3 with separate output and error text, answers the tool call below; any
    // other call gets the runner's default answer.
    runner->answer({"tool", "-fail"}, failing);
    {
        // Both runs inside this block go to the recording runner instead of starting processes.
        test::ScopedCommandRunner scoped(runner);
        RunOptions opts;
        opts.dirpath = tmp_ / "work";
        opts.timeout = std::chrono::seconds(7);
        opts.stdinData = "input";
        opts.cmdToLog = "tool -fail *****";
        auto r = runInstallerCommand({"/opt/x/tool", "-fail", "pw"}, opts);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 3);
        // The logged run appends error output after standard output, as a real process run does.
        EXPECT_EQ(r.output, "out\nerr\n");
        EXPECT_EQ(runIndependentCommand({"/opt/x/other", "-x"}).exitCode, 0);  // the default answer
    }
    EXPECT_EQ(commandRunner(), systemCommandRunner());  // the runner before is back

    // The own run leaves env unset so it inherits, while the independent run carries an explicit
    // map from NL_INIT_ENV with the empty and repeated PATH entries removed, a zero timeout, and
    // its argv joined as log text when no cmdToLog is given.
    auto cmds = runner->commands();
    ASSERT_EQ(cmds.size(), 2u);
    const auto& own = cmds[0];
    EXPECT_EQ(own.argv, (std::vector<std::string>{"/opt/x/tool", "-fail", "pw"}));
    EXPECT_EQ(own.cwd, tmp_ / "work");
    EXPECT_EQ(own.timeout, std::chrono::seconds(7));
    EXPECT_EQ(own.stdinData, "input");
    EXPECT_EQ(own.shownAs, "tool -fail *****");
    EXPECT_FALSE(own.env.has_value());  // the installer's own environment
    EXPECT_EQ(own.envOverrides.at("NL_INSTALLER_SESSION"), "yes");
    const auto& independent = cmds[1];
    EXPECT_EQ(independent.shownAs, "/opt/x/other -x");
    EXPECT_EQ(independent.timeout, std::chrono::milliseconds(0));
    ASSERT_TRUE(independent.env.has_value());
    EXPECT_EQ(*independent.env, (std::map<std::string, std::string>{{"FOO", "launcher"}, {"PATH", "/bin"}}));
    EXPECT_EQ(independent.envOverrides.at("NL_INSTALLER_SESSION"), "yes");
}

// ---- Copying and files -----------------------------------------------------

TEST_F(HostUtils, CopyMoveTouchAndGrep) {
    // The source mode 0750 is carried onto a read-only target, and a directory target receives the
    // file under its base name; a missing source fails.
    const std::string src = tmp_ / "src.sh";
    test::writeText(src, "line one\nsecond line\nthird\n");
    ::chmod(src.c_str(), 0750);
    EXPECT_TRUE(CopyFile(src, src)) << "a copy onto itself is skipped";
    EXPECT_FALSE(CopyFile(tmp_ / "missing", tmp_ / "x"));
    const std::string dest = tmp_ / "new/dir/dest.sh";
    test::writeText(dest, "old");
    ::chmod(dest.c_str(), 0444);
    ASSERT_TRUE(CopyFile(src, dest));
    EXPECT_EQ(test::readText(dest), test::readText(src));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_TRUE(CopyFile(src, tmp_ / "new"));  // into a directory
    EXPECT_TRUE(fs::exists(tmp_ / "new/src.sh"));

    // grepFile returns whole matching lines without newlines in file order, and an empty list for
    // a missing file; touchFile truncates an existing file and fails when its directory is
    // missing.
    EXPECT_EQ(grepFile(src, "line"), (std::vector<std::string>{"line one", "second line"}));
    EXPECT_TRUE(grepFile(tmp_ / "missing", "line").empty());
    test::writeText(tmp_ / "touched", "content");
    EXPECT_TRUE(touchFile(tmp_ / "touched"));
    EXPECT_EQ(test::readText(tmp_ / "touched"), "");
    EXPECT_FALSE(touchFile(tmp_ / "no/such/dir/file"));

    // CopyDirectory copies the tree recursively and fails on a missing source; moveFile fails once
    // its source is gone.
    EXPECT_TRUE(CopyDirectory(tmp_ / "new", tmp_ / "copy"));
    EXPECT_TRUE(fs::exists(tmp_ / "copy/dir/dest.sh"));
    EXPECT_FALSE(CopyDirectory(tmp_ / "missing", tmp_ / "copy2"));
    EXPECT_TRUE(moveFile(tmp_ / "copy", tmp_ / "moved"));
    EXPECT_TRUE(fs::exists(tmp_ / "moved/dir/dest.sh"));
    EXPECT_FALSE(moveFile(tmp_ / "copy", tmp_ / "moved2"));
}

// ---- Names and values ------------------------------------------------------

TEST(HostUtilsValues, GuidAndRandomStringFormats) {
    // Fifty GUIDs must follow the version-4 layout, with 4 as version digit and 8, 9, a or b as
    // variant, and all must differ; each random string is twelve ASCII letters or digits.
    const std::regex guid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto g = getRandomGUID();
        EXPECT_TRUE(std::regex_match(g, guid)) << g;
        seen.insert(g);
        auto s = getRandomString();
        EXPECT_TRUE(std::regex_match(s, std::regex("^[A-Za-z0-9]{12}$"))) << s;
    }
    EXPECT_EQ(seen.size(), 50u);
}

// The second argument picks the family: 0 any, 1 IPv4 only, 2 IPv6 only, and any other value is
// refused with an error naming it. A v4-mapped address stays IPv6, and localhost lists IPv4 first
// with no repeated address.
TEST(HostUtilsValues, NameResolutionForBothFamilies) {
    auto v4 = name2IP("127.0.0.1", 1);
    ASSERT_TRUE(v4.ok) << v4.error;
    EXPECT_EQ(v4.addresses, (std::vector<ResolvedAddress>{{IpFamily::V4, "127.0.0.1"}}));
    auto v6 = name2IP("::1", 2);
    ASSERT_TRUE(v6.ok) << v6.error;
    EXPECT_EQ(v6.addresses, (std::vector<ResolvedAddress>{{IpFamily::V6, "::1"}}));
    auto dual = name2IP("::ffff:10.1.2.3", 0);
    ASSERT_TRUE(dual.ok);
    EXPECT_EQ(dual.addresses.front().family, IpFamily::V6);

    auto local = name2IP("localhost", 0);
    ASSERT_TRUE(local.ok) << local.error;
    EXPECT_EQ(local.addresses.front(), (ResolvedAddress{IpFamily::V4, "127.0.0.1"})) << "IPv4 first";
    std::set<std::string> distinct;
    for (const auto& a : local.addresses) distinct.insert(a.address);
    EXPECT_EQ(distinct.size(), local.addresses.size()) << "no repeats";
    auto local4 = name2IP("localhost", 1);
    ASSERT_TRUE(local4.ok);
    for (const auto& a : local4.addresses) EXPECT_EQ(a.family, IpFamily::V4);

    // A literal IPv4 address asked for as IPv6 fails instead of being mapped.
    EXPECT_FALSE(name2IP("127.0.0.1", 2).ok);
    // The .invalid domain is reserved and never resolves, so this case needs no network.
    EXPECT_FALSE(name2IP("no-such-host.invalid", 0).ok);
    auto bad = name2IP("localhost", 3);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("Bad arg, preferredFamily = 3"), std::string::npos);
}

// Outer and inner spaces are ignored; an embedded IPv4 part after ::ffff: must be a full dotted
// quad with parts up to 255, while seven groups plus IPv4, nine groups, a five-digit group or a
// non-hex digit are refused.
TEST(HostUtilsValues, Ipv6AddressCheck) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"::1", true},
        {"fe80::1ff:fe23:4567:890a", true},
        {" 2001:db8 ::1 ", true},
        {"::ffff:192.168.1.1", true},
        {"::ffff:192.168.1.256", false},
        {"::ffff:192.168.1", false},
        {"1:2:3:4:5:6:7:1.2.3.4", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"12345::1", false},
        {"g::1", false},
        {"192.168.1.1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidIPV6address(c.text), c.valid) << c.text;
}

TEST(HostUtilsValues, VersionsNamesAndLists) {
    struct Case {
        const char* in;
        const char* out;
    } sp[] = {{"20b", "20.2"}, {"21", "21.0"}, {"11A", "11.1"}, {"", "0.0"}, {"b", "0.0"}, {"2x3", "0.0"}};
    for (const auto& c : sp) EXPECT_EQ(getSPMajorMinorVersion(c.in), c.out) << c.in;
    EXPECT_EQ(versionToNumber("4.11.2"), 41102);
    EXPECT_FALSE(versionToNumber("4.x.2").has_value());

    // A missing client name is valid; colons are refused in client names but allowed in host names
    // so IPv6 literals pass, while semicolons and control bytes are refused.
    EXPECT_FALSE(hasInvalidCharsInClientName(std::nullopt));
    EXPECT_FALSE(hasInvalidCharsInClientName(std::string("client-01.example")));
    EXPECT_TRUE(hasInvalidCharsInClientName(std::string("a:b")));
    EXPECT_FALSE(hasInvalidCharsInClientHostName(std::string("fe80::1")));
    EXPECT_TRUE(hasInvalidCharsInClientHostName(std::string("a;b")));
    EXPECT_TRUE(hasInvalidCharsInClientHostName(std::string("a\x01")));
    // The UTF-8 text is decoded: é, tab and newline pass, while a noncharacter and a truncated
    // sequence fail.
    EXPECT_FALSE(hasInvalidXMLChar("caf\xC3\xA9\t\n"));
    EXPECT_TRUE(hasInvalidXMLChar("\xEF\xBF\xBE"));  // U+FFFE
    EXPECT_TRUE(hasInvalidXMLChar("\xC3"));          // cut UTF-8

    // Duplicates are dropped keeping first occurrences; the package list is split on commas with
    // spaces trimmed, 1101 is left out and None gives an empty list.
    EXPECT_EQ(getUniqListItemsWithSameOrder({"b", "a", "b", "c", "a"}),
              (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(user_selected_db_packages(std::optional<std::string>("1101, 1207,1204")),
              (std::vector<std::string>{"1207", "1204"}));
    EXPECT_TRUE(user_selected_db_packages(std::optional<std::string>("None")).empty());
    EXPECT_GE(getCPUCount(), 1);
    EXPECT_TRUE(getByteOrder() == "Little-Endian" || getByteOrder() == "Big-Endian");
    EXPECT_TRUE(checkIfGroupExists(std::string("root")));
    // The text None is answered false just like an unknown group.
    EXPECT_FALSE(checkIfGroupExists(std::string("None")));
    EXPECT_FALSE(checkIfGroupExists(std::string("no-such-group-dzv")));
}

// Without an instance the platform comes from the PACKPLAT_ID and UPDATEOS_ID environment
// variables; with one it comes from sUpdateOSID and the nBITS of the node named by
// sPhysicalNodeName, and PACKPLAT_ID stays empty.
TEST_F(HostUtils, PlatformFromEnvironmentOrInstanceAndOsInfo) {
    ::setenv("PACKPLAT_ID", "linux-x8664", 1);
    ::unsetenv("UPDATEOS_ID");
    auto p = initializePlatform();
    EXPECT_EQ(p.PACKPLAT_ID, "linux-x8664");
    EXPECT_EQ(p.UpdateOSID, "");
    makeInstance("Instance001");
    setValue("Instance001", "", "sUpdateOSID", "LinuxX8664");
    setValue("Instance001", "", "sPhysicalNodeName", "client1");
    setValue("Instance001", "Installer/Machines/client1/Subsystems/NLOvNull", "nBITS", "64");
    p = initializePlatform(std::string("Instance001"));
    EXPECT_EQ(p.UpdateOSID, "LinuxX8664");
    EXPECT_EQ(p.PFBits, "64");
    EXPECT_EQ(p.PACKPLAT_ID, "");
    ::unsetenv("PACKPLAT_ID");

    ::setenv("NL_OSINFO", "Unix;Linux;x86;5.10;1;Debian;x86_64", 1);
    auto info = detectOSInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->at("OSName"), "Debian");
    EXPECT_EQ(info->at("ProcessorType"), "x86_64");
    ::setenv("NL_OSINFO", "Unix;Linux", 1);
    EXPECT_FALSE(detectOSInfo().has_value());
    ::unsetenv("NL_OSINFO");
}

// Each loose update holds a gzipped script and a TransactionID in Config/update.ini; the higher ID
// wins and the script is unpacked into RUNDIR under its own name. A script absent from every
// update, or an empty OS name, gives nullopt.
TEST_F(HostUtils, ScriptFromMediaPrefersTheNewestLooseUpdate) {
    const std::string os = *facts().MEDIA_LOCATION + "/Linux";
    fs::create_directories(facts().RUNDIR);
    // The paths reach gzip as $0 and $1 of sh, so they are never spliced into the command text.
    auto gz = [](const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        test::writeText(path + ".src", text);
        auto r = runCommand({"/bin/sh", "-c", "gzip -c \"$0\" > \"$1\"", path + ".src", path});
        ASSERT_TRUE(r.ok()) << r.output;
    };
    gz(os + "/LooseUpdates/U1/Unix/scripts/tool.sh.gz", "old");
    test::writeText(os + "/LooseUpdates/U1/Config/update.ini", "[TransactionID]=100\n");
    gz(os + "/LooseUpdates/U2/Unix/scripts/tool.sh.gz", "new");
    test::writeText(os + "/LooseUpdates/U2/Config/update.ini", "x\n[TransactionID]=200\n");
    auto path = get_script_from_media("tool.sh", "Linux");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, facts().RUNDIR + "/tool.sh");
    EXPECT_EQ(test::readText(*path), "new");
    EXPECT_FALSE(get_script_from_media("other.sh", "Linux").has_value());
    EXPECT_FALSE(get_script_from_media("tool.sh", "").has_value());
}

}  // namespace
}  // namespace dzv
