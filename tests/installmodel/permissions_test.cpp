/*
 * Tests the installer's permission passes over an instance's trees. It covers classifying files by
 * name, content and place, choosing the install-user type, applying either one global mode, owner
 * and group or a per-type matrix of modes, and deriving umasks. It also covers exclusions and the
 * refusal of links, special files, system directories and private files. The PermissionsTest
 * fixture points the registry root, global properties and the access unlock switch at a temporary
 * directory, writes Base/sVERSION for Instance001, opens it, and answers installDir, logDir and
 * userPermissions 775. Helpers create files and directories with given modes and read the main and
 * permission logs. Tests that change owners skip unless run as the super-user.
 */
#include "installmodel/permissions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

// Files given this owner and group must either keep them, when a pass should leave them alone, or
// end up owned by 0, when a pass reaches them.
constexpr uid_t kOtherUid = 65534;  // an owner no pass in these tests ever sets
constexpr gid_t kOtherGid = 65534;

// lstat reports a link's own mode rather than its target's. Masking with 07777 keeps the setuid,
// setgid and sticky bits along with the permission bits, and a missing path gives 0.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Uses lstat, so a link reports its own owner rather than the owner of its target.
uid_t ownerOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_uid;
}

gid_t groupOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_gid;
}

// The effective user ID decides, so a setuid run counts as super-user.
bool isRoot() { return ::geteuid() == 0; }

// Points the registry root, the logs and the access filter at a temporary
// directory and opens Instance001 with its install and log directories.
class PermissionsTest : public ::testing::Test {
protected:
    // Runs before each test so that no registry, log or access state leaks between tests.
    void SetUp() override {
        facts().NLREG = tmp_ / "reg";
        facts().NLGLOBALPROPS = tmp_ / "reg/NerolithGlobalProps";
        facts().is_darwin = false;
        // IS_ROOT_USER follows the real run, so the per-type matrix and ownership code see the
        // same user as the chown calls do.
        facts().IS_ROOT_USER = isRoot();
        runState() = RunState{};
        // A new instance takes its install user from the run rather than from orvane_vm; one test
        // clears this to read orvane_vm.
        runState().NEW_INSTANCE = true;
        // Every mode change is allowed (the change list filter has its own tests).
        accessSettings().unlockSwitch = tmp_ / "unlock";
        // The unlock file's presence is what allows every mode change. resetAccessCaches makes the
        // switch be read anew.
        writeText(accessSettings().unlockSwitch, "");
        resetAccessCaches();
        fs::create_directories(tmp_ / "mainlog");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "mainlog", std::string("install.log")));
        // Reopens the per-run permissions log, so it is written to this test's log directory.
        resetFilePermissionsLogger();

        inst_ = tmp_ / "inst";
        logs_ = tmp_ / "logs/Log_Files";
        fs::create_directories(inst_);
        fs::create_directories(logs_);
        // Base/sVERSION is written before initialize, so Instance001 exists when it is opened.
        regWrite("Instance001", "Base", "sVERSION 11.0.0\n");
        initialize(std::string("Instance001"));
        inputs().set("installDir", answerText(inst_));
        inputs().set("logDir", answerText(logs_));
        inputs().set("userPermissions", answerText("775"));
    }
    void TearDown() override {
        // Tests call setUmask, which changes the process umask, so 022 is restored here.
        resetFilePermissionsLogger();
        initialize();
        run_.restore();
        resetAccessCaches();
        ::umask(022);
    }
    // Each registry key is a directory holding a .properties file of "name value" lines. A key
    // such as "Machines/client1" nests, and an empty key writes at the instance level.
    void regWrite(const std::string& instance, const std::string& key, const std::string& lines) {
        std::string dir = tmp_ / ("reg/Orvane/" + instance + (key.empty() ? "" : "/" + key));
        fs::create_directories(dir);
        writeText(dir + "/.properties", lines);
    }
    // chmod after writing, so the umask does not affect the mode the test sets.
    std::string file(const std::string& rel, const std::string& text = "x\n", mode_t mode = 0644) {
        std::string p = inst_ + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        writeText(p, text);
        ::chmod(p.c_str(), mode);
        return p;
    }
    // Only the last directory gets the mode; parents keep the umask-based mode create_directories
    // gave them.
    std::string dir(const std::string& rel, mode_t mode = 0700) {
        std::string p = inst_ + "/" + rel;
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
        return p;
    }
    // Sets the user type directly, skipping detection, with user and group ID 0 so the passes give
    // files to root.
    void setUserType(NLInstallUserType t) {
        runState().nlInstInstallUserType = std::string(nlInstallUserTypeName(t));
        runState().nlInstallUserID = 0;
        runState().nlInstallGroupID = 0;
    }
    std::string mainLog() { return readText(tmp_ / "mainlog/install.log"); }
    // Empty when no pass has written the log yet.
    std::string permLog() {
        std::string p = logs_ + "/nlfilePermisions.log";
        return fs::exists(p) ? readText(p) : std::string();
    }

    TempDir tmp_;
    std::string inst_, logs_;
    test::ScopedRun run_;
};

// ---- classification -------------------------------------------------------------

TEST_F(PermissionsTest, FileTypesByNameContentAndPlace) {
    setUserType(NLInstallUserType::ROOT_NLGROUP);
    // Files under the job results directory are classified as log files.
    inputs().set("jobResultsDir", answerText(inst_ + "/iDataAgent/jobResults"));
    // A type recorded for a path overrides its name: recorded.txt counts as EXEC despite .txt.
    runState().installedBinariesFileType[inst_ + "/Base/recorded.txt"] = {"EXEC", false};
    struct Case {
        std::string path;
        NLFileType type;
    };
    // The cases cover libraries named .so or .so.N, files under bin, BIN64 or jre/bin, .ko
    // modules, XML and extensionless text, files with a #! line, .sh files, orvane_vm, log files
    // and registry .properties files.
    const Case cases[] = {
        {file("Base/libNlBase.so.1"), NLFileType::LIBRARY},
        {file("Base/libz.so"), NLFileType::LIBRARY},
        {file("Base/bin/run"), NLFileType::EXECUTABLE},
        {file("Base/BIN64/tool.dat2"), NLFileType::EXECUTABLE},
        {file("Base/bin/config.xml"), NLFileType::TEXT},
        {file("Base/notes"), NLFileType::TEXT},
        {file("Base/starter", "#!/bin/sh\necho\n"), NLFileType::TEXTSCRIPT},
        {file("Base/bin/starter", "#!/bin/sh\necho\n"), NLFileType::TEXTSCRIPT},
        {file("Base/setup.sh"), NLFileType::TEXTSCRIPT},
        {file("orvane_vm"), NLFileType::TEXTSCRIPT},
        {file("jre/bin/java"), NLFileType::EXECUTABLE},
        {file("Base/driver.ko"), NLFileType::EXECUTABLE},
        {file("Base/recorded.txt"), NLFileType::EXECUTABLE},
        {file("iDataAgent/jobResults/stat"), NLFileType::LOGFILE},
        {logs_ + "/install.log", NLFileType::LOGFILE},
        {tmp_ / "reg/Orvane/Instance001/Base/.properties", NLFileType::REGISTRY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nlFileTypeValue(getNLFileType(c.path)), nlFileTypeValue(c.type)) << c.path;
    // A path that does not exist is classified by its name alone.
    EXPECT_EQ(identifyFileType("/nonexistent/dir/libfoo.so.3"), NLFileType::LIBRARY);
    EXPECT_EQ(identifyFileType("/nonexistent/dir/noext"), NLFileType::TEXT);
    EXPECT_EQ(getNLDirectoryType(inst_, "/tmp"), NLFileType::DIRECTORY);
}

TEST_F(PermissionsTest, InstallUserTypeFollowsUserGroupPackagesAndPlatform) {
    if (!isRoot()) GTEST_SKIP() << "the install user is root only for a super-user run";
    // With no group and no database packages, a super-user run is plain ROOT.
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::ROOT);
    inputs().set("pkgsSelectedForInstall", answerList({"1101", "1207"}));
    // Selecting packages 1101 and 1207 without a group gives ROOT_NONLGROUP_DBPKGS, and naming a
    // group gives ROOT_NLGROUP.
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::ROOT_NONLGROUP_DBPKGS);
    inputs().set("unixGroup", answerText("root"));
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::ROOT_NLGROUP);
    facts().is_darwin = true;
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::MAC_ROOT_NLGROUP);
    inputs().set("unixGroup", answerText("None"));
    // "None" as the group counts as no group, so the Darwin type is MAC_ROOT.
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::MAC_ROOT);
    facts().is_darwin = false;

    // An existing instance names its install user in orvane_vm.
    runState().NEW_INSTANCE = false;
    // orvane_vm is read only for an existing instance, and its ORVANE_USER line names the install
    // user.
    file("orvane_vm", "ORVANE_HOME=\"/x\"; export ORVANE_HOME\nORVANE_USER=\"nobody\"; export ORVANE_USER\n");
    EXPECT_EQ(getInstalledUserName(), "nobody");
    // A non-root install user gives NONROOT whatever group is set.
    EXPECT_EQ(getInstalledUserType(), NLInstallUserType::NONROOT);

    inputs().set("unixGroup", answerText("root"));
    // Records the type name with the named user's ID and the ID of group root, which is 0.
    setNLInstallUserType();
    EXPECT_EQ(runState().nlInstInstallUserType, std::optional<std::string>("NONROOT"));
    EXPECT_EQ(runState().nlInstallUserID, std::optional<unsigned>(kOtherUid));
    EXPECT_EQ(runState().nlInstallGroupID, std::optional<unsigned>(0));

    inputs().set("unixGroup", answerText("no_such_group_dzv"));
    // An unknown group makes setNLInstallUserType throw instead of recording a type.
    EXPECT_THROW(setNLInstallUserType(), std::runtime_error);

    // Only checked when no such account exists.
    if (!pwd::getpwnam("oracle")) {
        EXPECT_EQ(getDefaultOracleGroup(), "dba");
    }
}

// ---- the matrix per file type and install-user type ---------------------------------

TEST_F(PermissionsTest, PerTypePassAppliesTheMatrixOfTheUserType) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    struct Case {
        NLInstallUserType user;
        mode_t lib, exec, text, script, dir;
    };
    // Columns give the expected modes for libraries, executables, text, scripts and directories.
    // Only ROOT_NONLGROUP_DBPKGS opens files to others and gives directories 0777, and NONROOT
    // keeps directories at 0750.
    const Case cases[] = {
        {NLInstallUserType::ROOT, 0750, 0750, 0640, 0750, 0770},
        {NLInstallUserType::ROOT_NLGROUP, 0750, 0750, 0640, 0750, 0770},
        {NLInstallUserType::ROOT_NONLGROUP_DBPKGS, 0755, 0755, 0644, 0755, 0777},
        {NLInstallUserType::NONROOT, 0750, 0750, 0640, 0750, 0750},
        {NLInstallUserType::MAC_ROOT, 0755, 0755, 0644, 0755, 0770},
    };
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nlInstallUserTypeName(c.user)));
        fs::remove_all(inst_);
        // Starting modes differ from the targets (0604, 0644, 0666, 0644, 0700), so each expected
        // mode must come from the pass.
        std::string lib = file("Base/libNlBase.so.1", "x", 0600 | 0004);
        std::string run = file("Base/bin/run", "x", 0644);
        std::string notes = file("Base/notes", "plain\n", 0666);
        // Named without an extension, so only its #! line makes it a script.
        std::string script = file("Base/notes2", "#!/bin/sh\n", 0644);
        std::string sub = dir("Base/sub", 0700);
        ::chown(notes.c_str(), kOtherUid, kOtherGid);
        setUserType(c.user);
        setFilePermissionsOnDirByFileType(inst_);
        EXPECT_EQ(modeOf(lib), c.lib);
        EXPECT_EQ(modeOf(run), c.exec);
        EXPECT_EQ(modeOf(notes), c.text);
        EXPECT_EQ(modeOf(script), c.script);
        EXPECT_EQ(modeOf(sub), c.dir);
        // The top directory passed in gets the directory mode too.
        EXPECT_EQ(modeOf(inst_), c.dir);
        // A file owned by kOtherUid ends up owned by root:root, the IDs setUserType recorded.
        EXPECT_EQ(ownerOf(notes), 0u);
        EXPECT_EQ(groupOf(notes), 0u);
    }
    // The log records each mode applied, with the path and the type name.
    EXPECT_NE(
        permLog().find("Applying permissions [750] on file [" + inst_ + "/Base/bin/run] having type [EXEC]"),
        std::string::npos);
}

TEST_F(PermissionsTest, UmaskPerTypeAndGlobal) {
    struct Case {
        const char* perm;
        std::optional<std::string> mask;
    };
    // Each digit d becomes 7 - d: "775" gives "0002" and "700" gives "0077". A digit above 7, two
    // digits, or an empty string give nullopt.
    const Case cases[] = {{"775", "0002"},       {"770", "0007"},      {"755", "0022"},   {"700", "0077"},
                          {"789", std::nullopt}, {"75", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(umaskForPermissions(c.perm), c.mask) << c.perm;

    // userPermissions 775 gives umask 02.
    EXPECT_EQ(setUmask(), std::optional<mode_t>(02));
    inputs().set("userPermissions", answerNone());
    regWrite("Instance001", "Base", "sPermissions 750\n");
    // With no answer, the registry's Base/sPermissions 750 is used, giving 027.
    EXPECT_EQ(setUmask(), std::optional<mode_t>(027));

    if (!isRoot()) return;
    // Per-type mode: the matrix's umask is recorded and read back.
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    inputs().set("unixGroup", answerText("root"));
    setNLInstallUserTypeInfo();
    EXPECT_EQ(runState().nlInstInstallUserType, std::optional<std::string>("ROOT_NLGROUP"));
    // In per-type mode, the umask comes from the matrix of the recorded type: ROOT_NLGROUP
    // directories are 0770, so the umask is 07.
    EXPECT_EQ(setUmask(), std::optional<mode_t>(07));
    // umask returns the previous value, which shows setUmask applied 07 to the process.
    mode_t now = ::umask(022);
    EXPECT_EQ(now, 07u);
}

// ---- global mode ----------------------------------------------------------------

TEST_F(PermissionsTest, GlobalPassGivesEveryPathTheModeOwnerAndGroup) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    std::string a = file("Base/a.txt", "x", 0600 | 0040);
    std::string b = file("Base/bin/run", "x", 0755);
    std::string d = dir("Base/empty", 0700);
    ::chown(a.c_str(), kOtherUid, kOtherGid);
    inputs().set("unixGroup", answerText("daemon"));
    auto daemon = grp::getgrnam("daemon");
    ASSERT_TRUE(daemon);
    setFilePermissions(inst_);
    // Every path, whatever its type or starting mode, gets 0775 from userPermissions, owner root
    // and the group named by unixGroup.
    for (const auto& p : {inst_, a, b, d, inst_ + "/Base", inst_ + "/Base/bin"}) {
        EXPECT_EQ(modeOf(p), 0775u) << p;
        EXPECT_EQ(ownerOf(p), 0u) << p;
        EXPECT_EQ(groupOf(p), static_cast<gid_t>(daemon->gr_gid)) << p;
    }
    // An explicit mode wins; a bad one leaves modes alone.
    setFilePermissions(inst_, std::nullopt, std::nullopt, std::string("750"));
    EXPECT_EQ(modeOf(a), 0750u);
    // An invalid mode string is logged and changes nothing.
    setFilePermissions(inst_, std::nullopt, std::nullopt, std::string("8x"));
    EXPECT_EQ(modeOf(a), 0750u);
    EXPECT_NE(mainLog().find("Invalid permissions [8x]"), std::string::npos);
}

TEST_F(PermissionsTest, ExcludedPathsKeepOwnerAndModeAndNothingBelowIsTouched) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    std::string jr = tmp_ / "jobs";
    inputs().set("jobResultsDir", answerText(jr));
    // The job results directory is also recorded in the registry under Machines/client1, and its
    // DDB_SNAPSHOTS subtree is excluded.
    regWrite("Instance001", "Machines/client1", "dJOBRESULTSDIR " + jr + "\n");
    fs::create_directories(jr + "/DDB_SNAPSHOTS/deep");
    writeText(jr + "/DDB_SNAPSHOTS/deep/f", "x");
    ::chmod((jr + "/DDB_SNAPSHOTS/deep/f").c_str(), 0640);

    std::vector<std::string> kept = {
        file("ProductionData/sub/data", "x", 0640),        // production data directory
        file("Base/x/FileShareAutoMount/m/f", "x", 0640),  // any FileShareAutoMount
        file("qsessions.123", "x", 0640),                  // session files in the install directory
        file("Base/certificates/ca.pem", "x", 0640),       // certificates
        file("extra/keep/f", "x", 0640),                   // given by the caller
    };
    for (const auto& p : kept) ::chown(p.c_str(), kOtherUid, kOtherGid);
    std::string changed = file("Base/other", "x", 0640);

    // The last argument adds caller-given paths to the exclusions.
    setFilePermissions(inst_, std::nullopt, std::nullopt, std::nullopt, {inst_ + "/extra/keep"});
    setFilePermissions(jr, std::nullopt, std::nullopt, std::string("777"));
    for (const auto& p : kept) {
        EXPECT_EQ(modeOf(p), 0640u) << p;
        EXPECT_EQ(ownerOf(p), kOtherUid) << p;
    }
    EXPECT_EQ(modeOf(inst_ + "/ProductionData"), 0755u & ~0u)
        << "the excluded directory itself is left alone";
    EXPECT_EQ(modeOf(jr + "/DDB_SNAPSHOTS/deep/f"), 0640u);
    // The job results directory itself still gets 777, although its DDB_SNAPSHOTS subtree is
    // skipped.
    EXPECT_EQ(modeOf(jr), 0777u);
    // A file outside every exclusion gets the default 0775, which shows the pass ran.
    EXPECT_EQ(modeOf(changed), 0775u);
    EXPECT_NE(permLog().find("Excluding changing permissions of file: " + inst_ + "/qsessions.123"),
              std::string::npos);

    // With dontTouchJobResultsDir the whole job results directory is left alone.
    regWrite("Instance001", "Installer", "dontTouchJobResultsDir 1\n");
    ::chmod(jr.c_str(), 0700);
    setFilePermissions(jr, std::nullopt, std::nullopt, std::string("777"));
    EXPECT_EQ(modeOf(jr), 0700u);
    // Only a numeric value is accepted. "yes" is reported when the exclusion list is rebuilt.
    regWrite("Instance001", "Installer", "dontTouchJobResultsDir yes\n");
    getAllNLExlcudeFileList();
    EXPECT_NE(mainLog().find("Invalid value in registry Installer/dontTouchJobResultsDir yes"),
              std::string::npos);
}

// ---- links, system directories and private files --------------------------------------

TEST_F(PermissionsTest, PlantedLinksAreNeverFollowed) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    std::string outside = tmp_ / "outside";
    fs::create_directories(outside + "/sub");
    writeText(outside + "/secret", "x");
    writeText(outside + "/sub/f", "x");
    // The outside tree starts at 0700 with the other owner and group, so any change made through a
    // link shows up.
    for (const auto& p : {outside, outside + "/sub", outside + "/secret", outside + "/sub/f"}) {
        ::chmod(p.c_str(), 0700);
        ::chown(p.c_str(), kOtherUid, kOtherGid);
    }
    dir("Base/shared", 0777);
    fs::create_symlink(outside, inst_ + "/Base/shared/dirlink");
    fs::create_symlink(outside + "/secret", inst_ + "/Base/shared/filelink");
    fs::create_symlink(outside, tmp_ / "instlink");

    // A global pass, a per-type pass and a direct call on a file link given as DIRECTORY must all
    // leave the links' targets untouched.
    setFilePermissions(inst_, std::nullopt, std::nullopt, std::string("777"));
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    setUserType(NLInstallUserType::ROOT_NONLGROUP_DBPKGS);
    setFilePermissionsOnDirByFileType(inst_);
    applyPermissionOnFile(inst_ + "/Base/shared/filelink", NLFileType::DIRECTORY);

    for (const auto& p : {outside, outside + "/sub", outside + "/secret", outside + "/sub/f"}) {
        EXPECT_EQ(modeOf(p), 0700u) << p;
        EXPECT_EQ(ownerOf(p), kOtherUid) << p;
        EXPECT_EQ(groupOf(p), kOtherGid) << p;
    }
    EXPECT_TRUE(fs::is_symlink(inst_ + "/Base/shared/dirlink"));
    // The link itself is given to root, so ownership is changed on the link rather than on what it
    // points to.
    EXPECT_EQ(ownerOf(inst_ + "/Base/shared/dirlink"), 0u) << "the link itself belongs to the install user";
}

// A FIFO or device node found in the tree (the installer makes none) keeps its
// owner, group and mode: passes never hand it to the install group.
TEST_F(PermissionsTest, SpecialFilesAreLeftOutOfPasses) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    dir("Base/shared", 0777);
    const std::string fifo = inst_ + "/Base/shared/pipe";
    const std::string dev = inst_ + "/Base/shared/null";
    // A FIFO and a character device are made inside a world-writable directory, with the other
    // owner and group.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    for (const auto& p : {fifo, dev}) ::chown(p.c_str(), kOtherUid, kOtherGid);
    std::string plain = file("Base/shared/plain", "x", 0640);
    inputs().set("unixGroup", answerText("daemon"));
    setFilePermissions(inst_, std::nullopt, std::nullopt, std::string("777"));
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    setUserType(NLInstallUserType::ROOT_NONLGROUP_DBPKGS);
    setFilePermissionsOnDirByFileType(inst_);
    // A pass started directly on the FIFO is refused too.
    setFilePermissions(fifo, std::nullopt, std::nullopt, std::string("777"));
    for (const auto& p : {fifo, dev}) {
        EXPECT_EQ(modeOf(p), 0600u) << p;
        EXPECT_EQ(ownerOf(p), kOtherUid) << p;
        EXPECT_EQ(groupOf(p), kOtherGid) << p;
    }
    // The ordinary file next to them changed, so the unchanged special files were skipped rather
    // than missed.
    EXPECT_NE(modeOf(plain), 0640u) << "the pass itself ran";
}

TEST_F(PermissionsTest, SystemDirectoriesAreRefused) {
    std::string sys = tmp_ / "sysdir";
    fs::create_directories(sys + "/child");
    writeText(sys + "/child/f", "x");
    ::chmod((sys + "/child/f").c_str(), 0640);
    ::chmod(sys.c_str(), 0755);
    // The temporary directory is added to the refused list for this test only; the fixture
    // restores the settings.
    permissionSettings().systemDirs.push_back(sys);

    setFilePermissions(sys, std::nullopt, std::nullopt, std::string("777"));
    // A trailing slash and a link to the directory are both refused, so the check compares
    // resolved paths.
    setFilePermissions(sys + "/", std::nullopt, std::nullopt, std::string("777"));
    fs::create_symlink(sys, tmp_ / "syslink");
    setFilePermissions(tmp_ / "syslink", std::nullopt, std::nullopt, std::string("777"));
    EXPECT_EQ(modeOf(sys), 0755u);
    EXPECT_EQ(modeOf(sys + "/child/f"), 0640u);
    EXPECT_NE(mainLog().find("Refusing to change permissions of system directory"), std::string::npos);

    // Relative paths are refused and logged.
    setFilePermissions("relative/path", std::nullopt, std::nullopt, std::string("777"));
    EXPECT_NE(mainLog().find("not an absolute path"), std::string::npos);

    // The default table holds the directories that must never be changed.
    PermissionSettings defaults;
    for (const char* d : {"/", "/usr", "/usr/local", "/usr/local/bin", "/etc", "/var", "/opt"})
        EXPECT_NE(std::find(defaults.systemDirs.begin(), defaults.systemDirs.end(), d),
                  defaults.systemDirs.end())
            << d;
    // The trees of an instance take the directory above Log_Files, never the parent of another log directory.
    auto dirs = getAllNLDirForPermissions();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), std::string(tmp_ / "logs")), dirs.end());
    inputs().set("logDir", answerText("/var/log"));
    dirs = getAllNLDirForPermissions();
    // With logDir /var/log, which is not a Log_Files directory, its parent /var is not included.
    EXPECT_EQ(std::find(dirs.begin(), dirs.end(), std::string("/var")), dirs.end());
}

TEST_F(PermissionsTest, PrivateFilesAreLeftOutOfBroadPasses) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    std::string nav = tmp_ / "reg/Orvane/Instance001/install.xml";
    writeText(nav, "<x/>");
    // The instance's install.xml in the registry, and install.xml and simRRinput.xml under
    // installer, must keep mode 0600 and their owner.
    std::vector<std::string> secrets = {nav, file("installer/install.xml", "<x/>", 0600),
                                        file("installer/simRRinput.xml", "<x/>", 0600)};
    for (const auto& p : secrets) {
        ::chmod(p.c_str(), 0600);
        ::chown(p.c_str(), kOtherUid, kOtherGid);
    }
    std::string normal = file("installer/pkg.xml", "<x/>", 0644);

    // Runs once in global mode and once in per-type mode, and the private files survive both.
    setPermissions();
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    setPermissions();
    for (const auto& p : secrets) {
        EXPECT_EQ(modeOf(p), 0600u) << p;
        EXPECT_EQ(ownerOf(p), kOtherUid) << p;
    }
    // An ordinary XML file next to them is changed, ending at 0640 after the per-type pass.
    EXPECT_EQ(modeOf(normal), 0640u);
    EXPECT_TRUE(runState().IS_NL_PERMISSION_APPLIED);
}

TEST_F(PermissionsTest, ValuesFilesHoldingSecretsAreNeverWidened) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    const std::string reg = tmp_ / "reg/Orvane/Instance001";
    // Session holds pCntInfo, and Database holds password; Nld holds nNLDPORT and password_hint.
    regWrite("Instance001", "Session", "nNLDPORT 8400\npCntInfo 2a0f9c\n");
    regWrite("Instance001", "Database", "password x\n");
    regWrite("Instance001", "Nld", "nNLDPORT 8400\npassword_hint none\n");
    struct Case {
        const char* key;
        mode_t before, after;
    } cases[] = {
        {"Session", 0775, 0660},   // left readable by others by an older run: narrowed
        {"Database", 0640, 0640},  // never widened
        {"Nld", 0644, 0775},       // no secret name: the pass's mode
    };
    for (const auto& c : cases) ::chmod((reg + "/" + c.key + "/.properties").c_str(), c.before);
    setPermissions();
    for (const auto& c : cases) EXPECT_EQ(modeOf(reg + "/" + c.key + "/.properties"), c.after) << c.key;
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    setPermissions();
    for (const char* key : {"Session", "Database"}) {
        mode_t m = modeOf(reg + "/" + key + "/.properties");
        // Mask 0117 covers owner execute, group execute and all access by others. 0660 & 0117 is
        // 0, so a passing mode is at most 0660.
        EXPECT_EQ(m & 0117, 0u) << key << " " << std::oct << m;
    }
}

// ---- registry root ----------------------------------------------------------------

TEST_F(PermissionsTest, RegistryRootDirectoriesDependOnTheNumberOfInstances) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    std::string orvane = tmp_ / "reg/Orvane";
    std::string instDir = orvane + "/Instance001";
    ::chmod(instDir.c_str(), 0700);
    // The Orvane .properties lists a single instance.
    writeText(orvane + "/.properties", "1 Instance001\n");
    setPermissionOnNLRegistryRoot();
    // With one instance, the root directory gets 0770 and its .properties 0660.
    EXPECT_EQ(modeOf(orvane), 0770u);
    EXPECT_EQ(modeOf(orvane + "/.properties"), 0660u);
    EXPECT_EQ(modeOf(instDir), 0700u) << "instance trees are left to the instance pass";

    // A second instance with sOrvaneGroup daemon widens the root directory to 0777.
    regWrite("Instance002", "Base", "sOrvaneGroup daemon\n");
    setPermissionOnNLRegistryRoot();
    EXPECT_EQ(modeOf(orvane), 0777u);
    // Without a group of its own the instance takes the group of another instance.
    auto daemon = grp::getgrnam("daemon");
    ASSERT_TRUE(daemon);
    // Instance001 has no group of its own, so the root takes Instance002's group.
    EXPECT_EQ(groupOf(orvane), static_cast<gid_t>(daemon->gr_gid));
    // The lookup returns the group and the instance it came from.
    EXPECT_EQ(checkUnixGroupInOtherInstances(), std::make_pair(std::optional<std::string>("daemon"),
                                                               std::optional<std::string>("Instance002")));
}

// ---- group validation --------------------------------------------------------------

TEST_F(PermissionsTest, GroupValidationMessages) {
    // The messages are read from the source tree's locale files, so the exact text can be
    // compared.
    facts().LOCALIZED_STRING_LOCATION =
        std::string(DZV_SOURCE_DIR) + "/resources/locale/UnixInstallerMessages.%s";
    resetLocalizedStrings();
    // A name of only spaces is treated as empty.
    auto empty = validateInstallGroup("  ");
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.messageKey, "INPUT_GROUP_EMPTY_ERR");

    EXPECT_TRUE(validateInstallGroup("root"));

    auto missing = validateInstallGroup("no_such_group_dzv");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.messageKey, "GROUP_NOTFOUND_ERR");
    EXPECT_EQ(missing.message,
              "The UNIX group no_such_group_dzv does not exist. Please enter an existing group.");

    // Creation runs the platform's tool with the name as a separate argument.
    std::string tools = tmp_ / "tools";
    fs::create_directories(tools);
    std::string record = tmp_ / "args";
    // The fake groupadd writes each argument followed by | and exits with FAIL, or 0 if unset.
    writeText(tools + "/groupadd", "#!/bin/sh\nprintf '%s|' \"$@\" > " + record + "\nexit ${FAIL:-0}\n");
    ::chmod((tools + "/groupadd").c_str(), 0755);
    permissionSettings().toolDirs = {tools};
    // With every platform flag cleared, the groupadd found in toolDirs is the creation tool.
    facts().is_aix = facts().is_freebsd = facts().is_darwin = false;
    auto created = validateInstallGroup("nerolith", true);
    EXPECT_TRUE(created);
    EXPECT_TRUE(created.created);
    // "nerolith|" shows the name arrived as a single argument.
    EXPECT_EQ(readText(record), "nerolith|");

    fs::remove(record);
    // A leading dash, a space, a semicolon, a leading digit and an empty name are all rejected.
    for (const char* bad : {"-o", "a b", "x;rm", "9lives", ""}) EXPECT_FALSE(isValidGroupName(bad)) << bad;
    auto refused = validateInstallGroup("-oops", true);
    EXPECT_EQ(refused.messageKey, "GROUP_CREATE_ERR");
    EXPECT_FALSE(fs::exists(record)) << "a refused name never reaches the tool";

    // A tool that exits 9 gives GROUP_CREATE_ERR, with a message naming the group.
    writeText(tools + "/groupadd", "#!/bin/sh\nexit 9\n");
    auto failed = validateInstallGroup("nerolith", true);
    EXPECT_EQ(failed.messageKey, "GROUP_CREATE_ERR");
    EXPECT_NE(failed.message.find("UNIX group nerolith"), std::string::npos);
    resetLocalizedStrings();
}

// ---- defaults, appliances and the run after a failure -----------------------------------

TEST_F(PermissionsTest, DefaultPermissionsAreAppliedOnce) {
    // With no answer, the registry's 755 is raised to 775. The registry, the
    // Installer/nDefaultPermissionsApplied marker and the answer are all updated.
    inputs().set("userPermissions", answerNone());
    regWrite("Instance001", "Base", "sPermissions 755\n");
    checkAndSetDefaultPermissions();
    UnixRegistryHelper reg("Instance001");
    EXPECT_EQ(reg.getRegistry("Base", "sPermissions"), std::optional<std::string>("775"));
    EXPECT_EQ(reg.getRegistry("Installer", "nDefaultPermissionsApplied"), std::optional<std::string>("1"));
    EXPECT_EQ(inputs().text("userPermissions"), std::optional<std::string>("775"));

    reg.setRegistry("Base", "sPermissions", "755");
    // With the marker already 1, the registry value is left as set.
    checkAndSetDefaultPermissions();
    EXPECT_EQ(reg.getRegistry("Base", "sPermissions"), std::optional<std::string>("755"));

    // Database agents with a group: others get 5; a laptop without database agents: others 7.
    struct Case {
        bool db;
        const char* group;
        const char* laptop;
        const char* expected;
    };
    // Database agents with a group give 775, and without a group give 777. A laptop without
    // database agents gives 777, and no database agents with group root give 775.
    for (const Case& c : {Case{true, "root", "N", "775"}, Case{true, "", "N", "777"},
                          Case{false, "", "Y", "777"}, Case{false, "root", "N", "775"}}) {
        // The marker is reset on each pass so the defaults are applied again.
        reg.setRegistry("Installer", "nDefaultPermissionsApplied", "0");
        reg.setRegistry("Base", "sPermissions", "755");
        inputs().set("pkgsSelectedForInstall", answerList(c.db ? AnswerList{"1207"} : AnswerList{}));
        inputs().set("unixGroup", answerText(c.group));
        inputs().set("configLaptop", answerText(c.laptop));
        checkAndSetDefaultPermissions();
        EXPECT_EQ(reg.getRegistry("Base", "sPermissions"), std::optional<std::string>(c.expected))
            << c.db << c.group << c.laptop;
    }
}

TEST_F(PermissionsTest, ApplianceNodesEndWith755) {
    UnixRegistryHelper reg("Instance001");
    reg.setRegistry("Base", "sPermissions", "775");
    reg.setRegistry("MediaAgent", "sScaleoutPlatformType", "Other");
    // Another platform type leaves sPermissions as it was.
    updateMonolithNodePermission();
    EXPECT_EQ(reg.getRegistry("Base", "sPermissions"), std::optional<std::string>("775"));
    reg.setRegistry("MediaAgent", "sScaleoutPlatformType", "ReferenceArchitecture");
    updateMonolithNodePermission();
    // For ReferenceArchitecture, both the registry value and the answer become 755.
    EXPECT_EQ(reg.getRegistry("Base", "sPermissions"), std::optional<std::string>("755"));
    EXPECT_EQ(inputs().text("userPermissions"), std::optional<std::string>("755"));
}

TEST_F(PermissionsTest, PassAfterFailureOnlyWhenBinariesWereReplaced) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    std::string f = file("Base/a.txt", "x", 0640);
    // Without replaced binaries, no pass runs and the flag stays false.
    setPermissionsOnFailureIfRequired();
    EXPECT_EQ(modeOf(f), 0640u);
    EXPECT_FALSE(runState().IS_NL_PERMISSION_APPLIED);

    runState().IS_NL_BINARIES_PATCHED = true;
    xml::Element node("install");
    setPermissionsOnFailureIfRequired();
    // Once binaries are marked as replaced, a global pass runs, giving 0775.
    EXPECT_EQ(modeOf(f), 0775u);
    EXPECT_TRUE(runState().IS_NL_PERMISSION_APPLIED);
    setPermissions(&node);
    // Given a node, setPermissions records the step as complete on it.
    EXPECT_EQ(node.get("stepComplete"), "True");
}

// ---- creating files and directories ------------------------------------------------

TEST_F(PermissionsTest, CreatedFilesAndDirectoriesGetTheirTypeModes) {
    if (!isRoot()) GTEST_SKIP() << "changing owners needs the super-user";
    inputs().set("fileTypePermissionsEnabled", answerBool(true));
    setUserType(NLInstallUserType::ROOT_NLGROUP);
    ::umask(022);
    // Each missing level gets the ROOT_NLGROUP directory mode 0770, despite umask 022.
    nlMakeDirs(inst_ + "/a/b/c");
    for (const auto& p : {inst_ + "/a", inst_ + "/a/b", inst_ + "/a/b/c"}) EXPECT_EQ(modeOf(p), 0770u) << p;
    // Calling it again on existing directories still returns true.
    EXPECT_TRUE(nlMakeDirs(inst_ + "/a/b/c"));

    writeText(tmp_ / "src.sh", "#!/bin/sh\n");
    TransferReport report;
    EXPECT_TRUE(nlCopyFile(tmp_ / "src.sh", inst_ + "/a", report));
    // A copied file with a #! line is recorded as TEXTEXEC in the report.
    EXPECT_EQ(report.fileTypes[inst_ + "/a/src.sh"].first, "TEXTEXEC");
    EXPECT_FALSE(nlCopyFile(tmp_ / "missing", inst_ + "/a", report));

    // The report records the type with true for the written file.
    stringToFile(inst_ + "/a/conf.txt", "k=v\n", report, NLFileType::TEXT);
    EXPECT_EQ(report.fileTypes[inst_ + "/a/conf.txt"], std::make_pair(std::string("TEXT"), true));
    // Recorded in the report only; the run has them once the report is applied.
    EXPECT_EQ(runState().installedBinariesFileType.count(inst_ + "/a/conf.txt"), 0u);
    applyToRun(report);
    EXPECT_EQ(runState().installedBinariesFileType[inst_ + "/a/conf.txt"],
              std::make_pair(std::string("TEXT"), true));

    // Global mode applies the mode at once.
    inputs().set("fileTypePermissionsEnabled", answerBool(false));
    TransferReport globalReport;
    // The list items are written one after another. In global mode, EXECUTABLE gets 0750 at once
    // and nothing is recorded.
    stringListToFile(inst_ + "/a/list", {"one\n", "two\n"}, globalReport, NLFileType::EXECUTABLE);
    EXPECT_TRUE(globalReport.empty());
    EXPECT_EQ(readText(inst_ + "/a/list"), "one\ntwo\n");
    EXPECT_EQ(modeOf(inst_ + "/a/list"), 0750u);

    writeText(tmp_ / "blocker", "x");
    // A regular file in the path makes nlMakeDirs throw std::runtime_error.
    EXPECT_THROW(nlMakeDirs(tmp_ / "blocker/sub"), std::runtime_error);
}

}  // namespace
