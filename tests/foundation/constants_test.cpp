/*
 * Tests for how the installer derives its run facts from a host description, how feature switch
 * files are judged, and what the status code, ROM status and other constant tables contain, plus
 * the settings lookup and version parsing helpers. FakeHost carries a HostProbe whose uname
 * fields, user, directories, environment and command runner are set by each test. Its probe()
 * installs lambdas that read the fake environment and record each command run, then roots the
 * probe's file lookups at a temporary directory. facts() passes that probe to computeRunFacts, so
 * a test changes fields or plants files first and calls facts() afterwards.
 */
#include "foundation/constants.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <map>
#include <set>

#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeText;

// A made-up machine: uname fields, user, directories and environment are set
// by the test; files ("/etc/os-release", switch files under "/tmp") live under
// a temporary root.
struct FakeHost {
    // Temporary directory that stands in for "/": file() writes below it and probe() hands it to
    // rootProbeAt, so release and switch files never touch the real system.
    TempDir root;
    HostProbe host;
    // Fake environment read by the getEnv lambda; a name missing from the map reads as unset
    // (nullopt), not as an empty string.
    std::map<std::string, std::string> env;
    // Each argv passed to the probe's run callback, in call order, so tests can check which
    // command was run and how many times.
    std::vector<std::vector<std::string>> commands;
    // Result returned for every command; the default (started, exit 0, output "64\n") makes any
    // bitness probe report a 64-bit system.
    CommandResult commandResult;

    // Defaults describe a 64-bit x86_64 Linux host run from /media/dvd; each test overrides only
    // the fields its cases vary.
    FakeHost() {
        host.platformId = "linux";
        host.systemName = "Linux";
        host.machine = "x86_64";
        host.processor = "x86_64";
        host.release = "5.15.0";
        // A non-super-user whose own switch files count however the tests are run.
        host.uid = ::getuid() == 0 ? 1000 : ::getuid();
        // Fixed pid so the PID fact can be checked against the string "4242".
        host.pid = 4242;
        host.home = "/home/alice";
        host.cwd = "/media/dvd";
        commandResult.started = true;
        commandResult.exitCode = 0;
        commandResult.output = "64\n";
    }
    // Paths are absolute host paths such as "/etc/os-release"; the file lands at the same path
    // below the temporary root.
    void file(const std::string& path, const std::string& text = "") { writeText(root.path() + path, text); }
    // The lambdas capture this and are reinstalled on every call, so env and commandResult changes
    // made between calls are seen; a FakeHost must not be copied or moved once probe() has been
    // used.
    const HostProbe& probe() {
        host.getEnv = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // Records the argv before answering, so a test still sees commands that were run before an
        // exception was thrown.
        host.run = [this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return commandResult;
        };
        rootProbeAt(host, root.path());
        return host;
    }
    // Computes fresh facts each time, so a test may plant more files or change fields and call it
    // again on the same host.
    RunFacts facts() { return computeRunFacts(probe()); }
};

// uid 0 always gets the system registry and log paths, even with NL_USE_ROOT_REG=no; a non-root
// user gets them only for exactly "yes" in either case, and its logs stay under home. For example
// uid 1000 with "1" keeps "/home/alice/NeroLithRegistry".
TEST(RunFactsTest, RegistryAndLogRootsFollowTheUserAndRootRegSetting) {
    struct Case {
        uid_t uid;
        std::optional<std::string> useRootReg;
        std::string nlreg, globalProps, logs;
    };
    // Each row lists the expected registry root, global properties path and log location;
    // ORIG_NLREG and NPKGREGFILE are checked as derived from the registry root.
    const Case cases[] = {
        {0, std::nullopt, "/etc/NeroLithRegistry", "/etc/NerolithGlobalProps", "/var/log/.ovsetup/logs"},
        {1000, std::nullopt, "/home/alice/NeroLithRegistry", "/home/alice/NerolithGlobalProps",
         "/home/alice/tmp/.ovsetup_/logs"},
        {1000, "yes", "/etc/NeroLithRegistry", "/etc/NerolithGlobalProps", "/home/alice/tmp/.ovsetup_/logs"},
        {1000, "YES", "/etc/NeroLithRegistry", "/etc/NerolithGlobalProps", "/home/alice/tmp/.ovsetup_/logs"},
        {1000, "1", "/home/alice/NeroLithRegistry", "/home/alice/NerolithGlobalProps",
         "/home/alice/tmp/.ovsetup_/logs"},
        {0, "no", "/etc/NeroLithRegistry", "/etc/NerolithGlobalProps", "/var/log/.ovsetup/logs"},
    };
    for (const auto& c : cases) {
        // Labels the case with uid and setting, or "<unset>" when the variable is absent, so a
        // failing row is identifiable.
        SCOPED_TRACE(std::to_string(c.uid) + " NL_USE_ROOT_REG=" + c.useRootReg.value_or("<unset>"));
        FakeHost h;
        h.host.uid = c.uid;
        if (c.useRootReg) h.env["NL_USE_ROOT_REG"] = *c.useRootReg;
        RunFacts f = h.facts();
        EXPECT_EQ(f.IS_ROOT_USER, c.uid == 0);
        EXPECT_EQ(f.NLREG, c.nlreg);
        EXPECT_EQ(f.ORIG_NLREG, c.nlreg);
        EXPECT_EQ(f.NLGLOBALPROPS, c.globalProps);
        EXPECT_EQ(f.NPKGREGFILE, c.nlreg + "/Orvane/.properties");
        EXPECT_EQ(f.LOGS_LOCATION, c.logs);
        EXPECT_EQ(f.PID, "4242");
    }
}

// The run directory drops a final "upgrade" or "mssql" component only when it matches exactly:
// "upgrades" is kept, and an "upgrade" earlier in the path is kept too.
TEST(RunFactsTest, RunDirectorySkipsUpgradeAndMssqlFolders) {
    const std::pair<std::string, std::string> cases[] = {
        {"/media/dvd", "/media/dvd"},
        {"/media/dvd/upgrade", "/media/dvd"},
        {"/media/dvd/mssql", "/media/dvd"},
        {"/media/dvd/upgrades", "/media/dvd/upgrades"},
        {"/media/upgrade/x", "/media/upgrade/x"},
        {"/upgrade", "/"},
    };
    for (const auto& [cwd, rundir] : cases) {
        SCOPED_TRACE(cwd);
        FakeHost h;
        h.host.cwd = cwd;
        RunFacts f = h.facts();
        EXPECT_EQ(f.RUNDIR, rundir);
        // With a run directory of "/" the derived paths must start with a single slash, e.g.
        // "/Temp" rather than "//Temp", so the expected prefix becomes empty.
        const std::string base = rundir == "/" ? "" : rundir;
        EXPECT_EQ(f.NL_TMP_DIR, base + "/Temp");
        EXPECT_EQ(f.INSTALLTEMPLATEXMLLOCATION, base + "/resources/config/install.xml");
        EXPECT_EQ(f.INSTALLXMLLOCATION, base + "/unix_install_%s.xml");
        EXPECT_EQ(f.OEM_DIR, base + "/resources/OEM");
        EXPECT_EQ(f.LOCALIZED_STRING_LOCATION, base + "/resources/locale/UnixInstallerMessages.%s");
        EXPECT_EQ(f.BRANDING_INFO_TXT, base + "/branding.txt");
    }
}

// ROM mode turns on when NL_INSTALL_PROG_NAME is exactly "rom" or NL_ROM is exactly "yes"; both
// matches are case-sensitive and either one is enough, as the last row shows with NL_ROM=no.
TEST(RunFactsTest, EnvironmentLocationsAndRomMode) {
    struct Case {
        std::map<std::string, std::string> env;
        bool rom;
    };
    const Case cases[] = {
        {{}, false},
        {{{"NL_INSTALL_PROG_NAME", "rom"}}, true},
        {{{"NL_INSTALL_PROG_NAME", "ROM"}}, false},
        {{{"NL_ROM", "yes"}}, true},
        {{{"NL_ROM", "YES"}}, false},
        {{{"NL_ROM", "no"}, {"NL_INSTALL_PROG_NAME", "rom"}}, true},
    };
    for (const auto& c : cases) {
        FakeHost h;
        h.env = c.env;
        RunFacts f = h.facts();
        EXPECT_EQ(f.ROM, c.rom) << testing::PrintToString(c.env);
        // Without NL_MEDIA_DIR and NL_CUSTOM_OEM_PATH both facts stay empty optionals, not empty
        // strings.
        EXPECT_FALSE(f.MEDIA_LOCATION.has_value());
        EXPECT_FALSE(f.CUSTOM_OEM_PATH.has_value());
    }
    FakeHost h;
    h.env = {{"NL_MEDIA_DIR", "/mnt/media"}, {"NL_CUSTOM_OEM_PATH", "/opt/oem"}};
    RunFacts f = h.facts();
    EXPECT_EQ(f.MEDIA_LOCATION, "/mnt/media");
    EXPECT_EQ(f.CUSTOM_OEM_PATH, "/opt/oem");
}

// The ROM dialog table has 38 screens, each hidden with boolean false; NL_START_ROM=yes turns some
// screens into the string "False" but keeps the same keys in the same order.
TEST(RunFactsTest, RomDialogHidesEveryScreenAndStartRomUsesTheFalseText) {
    FakeHost plain;
    RunFacts f = plain.facts();
    ASSERT_EQ(f.ROM_DIALOG.size(), 38u);
    for (const auto& [screen, value] : f.ROM_DIALOG) {
        EXPECT_EQ(value, AnswerValue{false}) << screen;
    }
    EXPECT_FALSE(f.ROM_DIALOG.contains("addUserToGroup"));

    FakeHost started;
    started.env["NL_START_ROM"] = "yes";
    RunFacts s = started.facts();
    for (const char* screen : {"welcome", "pkgSelection", "summary"}) {
        EXPECT_EQ(s.ROM_DIALOG.at(screen), AnswerValue{std::string("False")}) << screen;
        // The string "False" must still read as not true, so callers that test the value treat
        // both forms as hidden.
        EXPECT_FALSE(isTrue(s.ROM_DIALOG.at(screen)));
    }
    EXPECT_EQ(s.ROM_DIALOG.at("instance"), AnswerValue{false});
    // keys() gives the keys in table order, so this also checks that NL_START_ROM does not reorder
    // screens.
    EXPECT_EQ(s.ROM_DIALOG.keys(), f.ROM_DIALOG.keys());
}

// A default-constructed RunFacts already holds the base package list, default RPM requirements and
// the plain ROM dialog, so code that runs before facts are computed sees usable values.
TEST(RunFactsTest, NonRootMediaAgentSwitchAppendsTheEleventhPackage) {
    const RunFacts unset;  // before start-up: a host without switch files
    EXPECT_EQ(unset.SUPPORTED_NON_ROOT_PACKGES, SUPPORTED_NON_ROOT_PACKGES_BASE);
    EXPECT_EQ(unset.LINUX_RPM_REQUIRES_LIST, LINUX_RPM_REQUIRES_DEFAULT);
    EXPECT_EQ(unset.ROM_DIALOG, makeRomDialog(false));

    FakeHost without;
    RunFacts a = without.facts();
    // Without the switch file the non-root list has 10 packages and no "1301".
    ASSERT_EQ(a.SUPPORTED_NON_ROOT_PACKGES.size(), 10u);
    EXPECT_EQ(std::count(a.SUPPORTED_NON_ROOT_PACKGES.begin(), a.SUPPORTED_NON_ROOT_PACKGES.end(), "1301"),
              0);

    FakeHost with;
    with.file("/tmp/nlpkgadd_unlock_nonroot_ma");
    RunFacts b = with.facts();
    // With the switch file "1301" is appended as the 11th entry, after the base 10.
    ASSERT_EQ(b.SUPPORTED_NON_ROOT_PACKGES.size(), 11u);
    EXPECT_EQ(b.SUPPORTED_NON_ROOT_PACKGES[10], "1301");
}

// When both RPM switch files exist the legacy list wins over the future one.
TEST(RunFactsTest, RpmRequirementSwitchesLegacyWinsOverFuture) {
    struct Case {
        bool legacy, future;
        const StringList* expected;
    };
    const Case cases[] = {
        {false, false, &LINUX_RPM_REQUIRES_DEFAULT},
        {false, true, &LINUX_RPM_REQUIRES_FUTURE},
        {true, false, &LINUX_RPM_REQUIRES_LEGACY},
        {true, true, &LINUX_RPM_REQUIRES_LEGACY},
    };
    for (const auto& c : cases) {
        FakeHost h;
        if (c.legacy) h.file("/tmp/nlpkgadd_unlock_rpm_legacy");
        if (c.future) h.file("/tmp/nlpkgadd_unlock_rpm_future");
        EXPECT_EQ(h.facts().LINUX_RPM_REQUIRES_LIST, *c.expected) << c.legacy << c.future;
    }
    // The default requirement list is just "glibc"; both alternative lists hold 11 entries.
    EXPECT_EQ(LINUX_RPM_REQUIRES_DEFAULT, StringList{"glibc"});
    ASSERT_EQ(LINUX_RPM_REQUIRES_LEGACY.size(), 11u);
    ASSERT_EQ(LINUX_RPM_REQUIRES_FUTURE.size(), 11u);
    EXPECT_EQ(LINUX_RPM_REQUIRES_FUTURE[1],
              "(libdevmapper.so.1.02()(64bit) or libdevmapper.so.1.03()(64bit))");
}

// Planting every switch file turns on each matching flag; on this x86_64 host the 32-bit switch
// also sets INSTALL32ON64.
TEST(RunFactsTest, OtherSwitchFilesAndThirtyTwoBitInstall) {
    FakeHost h;
    for (const char* name :
         {"/tmp/nlpkgadd_unlock_32", "/tmp/nlpkgadd_unlock_sil", "/tmp/nlpkgadd_unlock_docker",
          "/tmp/nlpkgadd_unlock_localization", "/tmp/nlpkgadd_hide_apps",
          "/tmp/nlpkgadd_unlock_clientcertificate", "/tmp/nlpkgadd_unlock_use_file_passphrase_rpmsign"})
        h.file(name);
    RunFacts f = h.facts();
    EXPECT_TRUE(f.INSTALL32ON64);
    EXPECT_TRUE(f.ENABLE_SIL);
    EXPECT_TRUE(f.ENABLE_SIL_INSTANCE_RECORDING);
    EXPECT_TRUE(f.ENABLE_DOCKER_CUSTOM_PKG);
    EXPECT_TRUE(f.ENABLE_LOCALIZATION);
    EXPECT_TRUE(f.HIDE_USER_APPS);
    EXPECT_TRUE(f.ENABLE_CLIENT_CERT);
    EXPECT_TRUE(f.USE_FILE_FOR_PASSPHRASE_RPMSIGN);

    // The recording-only switch sets recording without enabling SIL, while the full SIL switch
    // above sets both.
    FakeHost recordingOnly;
    recordingOnly.file("/tmp/nlpkgadd_unlock_sil_recording");
    RunFacts r = recordingOnly.facts();
    EXPECT_FALSE(r.ENABLE_SIL);
    EXPECT_TRUE(r.ENABLE_SIL_INSTANCE_RECORDING);
    EXPECT_FALSE(r.INSTALL32ON64);

    // The 32-bit switch has no effect on an aarch64 machine.
    FakeHost arm;
    arm.host.machine = "aarch64";
    arm.file("/tmp/nlpkgadd_unlock_32");
    EXPECT_FALSE(arm.facts().INSTALL32ON64);
}

// featureSwitchOn counts only a regular file; a symbolic link to that file, a directory and a
// missing path all read as off.
TEST(FeatureSwitchTest, OnlyRegularFilesOfRootOrTheUserCount) {
    TempDir dir;
    const std::string regular = dir / "switch";
    const std::string link = dir / "link";
    const std::string subdir = dir / "subdir";
    writeText(regular, "");
    fs::create_symlink(regular, link);
    fs::create_directory(subdir);
    const uid_t me = ::getuid();
    EXPECT_TRUE(featureSwitchOn(regular, me));
    EXPECT_FALSE(featureSwitchOn(link, me));
    EXPECT_FALSE(featureSwitchOn(subdir, me));
    EXPECT_FALSE(featureSwitchOn(dir / "missing", me));

    // A planted link also does not count through the facts.
    FakeHost h;
    // Writing a file under the fake root creates it; the tmp directory is then made explicitly so
    // a link can be placed in it.
    h.file("/etc/placeholder");
    fs::create_directories(h.root / "tmp");
    // The link points at a regular file owned by the current user, yet the switch still reads as
    // off because the entry itself is a link.
    fs::create_symlink(regular, h.root / "tmp/nlpkgadd_unlock_docker");
    EXPECT_FALSE(h.facts().ENABLE_DOCKER_CUSTOM_PKG);
}

// Changing a file's owner needs root, so the test is skipped otherwise. A file owned by uid 4242
// counts only for uid 4242, while a root-owned file counts for uid 1000 as well.
TEST(FeatureSwitchTest, FileOfAnotherUserDoesNotCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs the super-user";
    TempDir dir;
    const std::string path = dir / "switch";
    writeText(path, "");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(featureSwitchOn(path, 1000));
    EXPECT_TRUE(featureSwitchOn(path, 4242));
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    EXPECT_TRUE(featureSwitchOn(path, 1000));
}

// Each row gives release file contents and the expected MSSQL, RHEL 8+, RPM database update,
// Ubuntu and Red Hat flags. In these rows is_redhat is set only where /etc/redhat-release exists:
// the 9.2 case reads as 8+ from os-release alone but keeps is_redhat and the RPM database flag
// false.
TEST(RunFactsTest, DistributionFlags) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> files;
        bool mssql, rh8, rpmdb, ubuntu, redhat;
    };
    // CentOS 7.5 and 7.6 differ only in the MSSQL flag, and CentOS 6.10 is Red Hat family without
    // RPM database update support.
    const Case cases[] = {
        {"CentOS 7.5",
         {{"/etc/redhat-release", "CentOS Linux release 7.5.1804 (Core)\n"}},
         false,
         false,
         true,
         false,
         true},
        {"CentOS 7.6",
         {{"/etc/redhat-release", "CentOS Linux release 7.6.1810 (Core)\n"},
          {"/etc/os-release", "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\n"}},
         true,
         false,
         true,
         false,
         true},
        {"Red Hat 8.0",
         {{"/etc/redhat-release", "Red Hat Enterprise Linux release 8.0 (Ootpa)\n"}},
         true,
         true,
         true,
         false,
         true},
        {"Red Hat 9.2 from os-release",
         {{"/etc/os-release", "NAME=\"Red Hat Enterprise Linux\"\nVERSION_ID=\"9.2\"\n"}},
         true,
         true,
         false,
         false,
         false},
        {"CentOS 6.10",
         {{"/etc/redhat-release", "CentOS release 6.10 (Final)\n"}},
         false,
         false,
         false,
         false,
         true},
        {"Ubuntu 22.04",
         {{"/etc/os-release", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"},
          {"/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n"},
          {"/etc/debian_version", "bookworm/sid\n"}},
         false,
         false,
         false,
         true,
         false},
        {"no release files", {}, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHost h;
        for (const auto& [path, text] : c.files) h.file(path, text);
        RunFacts f = h.facts();
        EXPECT_EQ(f.is_mssql_supported, c.mssql);
        EXPECT_EQ(f.is_at_least_redhat8_or_centos8, c.rh8);
        EXPECT_EQ(f.is_rpmdb_update_supported, c.rpmdb);
        EXPECT_EQ(f.is_ubuntu, c.ubuntu);
        EXPECT_EQ(f.is_redhat, c.redhat);
    }

    // Quoted os-release values are read without their quotes, and ID_LIKE="suse" is enough for
    // is_suse.
    FakeHost suse;
    suse.file("/etc/os-release", "NAME=\"SLES\"\nVERSION_ID=\"15.4\"\nID_LIKE=\"suse\"\n");
    RunFacts s = suse.facts();
    EXPECT_TRUE(s.is_suse);
    EXPECT_EQ(s.distroName, "SLES");
    EXPECT_EQ(s.distroVersion, "15.4");

    FakeHost gentoo;
    // Unquoted os-release values are also accepted.
    gentoo.file("/etc/os-release", "NAME=Gentoo\nVERSION_ID=2.14\n");
    EXPECT_TRUE(gentoo.facts().is_gentoo);
}

// The default FakeHost is 64-bit x86_64 Linux, where only the Linux flags hold and the Linux
// script tables apply.
TEST(RunFactsTest, PlatformFlagsAndPlatformTables) {
    FakeHost linux64;
    RunFacts l = linux64.facts();
    EXPECT_TRUE(l.is_linux && l.is_linux_64 && l.is_64_machine);
    EXPECT_FALSE(l.is_linux_32 || l.is_darwin || l.is_solaris || l.is_aix || l.is_hp || l.is_freebsd);
    EXPECT_EQ(l.PLATFORM_SCRIPT, "Base/linux_install");
    EXPECT_EQ(l.PACKAGE_SCRIPTS_LIST.at("1002"), "Base/linux_install");
    // Package 1135 maps to an empty script path, which differs from having no script at all.
    EXPECT_EQ(l.PACKAGE_SCRIPTS_LIST.at("1135"), std::optional<std::string>(""));
    EXPECT_EQ(l.USR_BIN_LOCATION, "/usr/bin");
    // The bitness comes from uname on Linux, so no command may be run.
    EXPECT_TRUE(linux64.commands.empty()) << "no probe command on Linux";

    // Member pointers let one loop check a different flag for each machine name; each of these is
    // 64-bit but is_linux_64 stays false for all of them.
    const std::pair<const char*, bool RunFacts::*> machines[] = {{"aarch64", &RunFacts::is_linux_arm64},
                                                                 {"s390x", &RunFacts::is_zlinux_64},
                                                                 {"ppc64le", &RunFacts::is_linux_ppc64_le},
                                                                 {"ppc64", &RunFacts::is_linux_ppc64}};
    for (const auto& [machine, flag] : machines) {
        FakeHost h;
        h.host.machine = machine;
        RunFacts f = h.facts();
        EXPECT_TRUE(f.*flag) << machine;
        EXPECT_TRUE(f.is_64_machine) << machine;
        EXPECT_FALSE(f.is_linux_64) << machine;
    }
    // An i686 machine counts as 32-bit Linux.
    FakeHost i686;
    i686.host.machine = "i686";
    RunFacts l32 = i686.facts();
    EXPECT_TRUE(l32.is_linux_32);
    EXPECT_FALSE(l32.is_64_machine);

    // macOS uses /usr/local/bin for user binaries and has its own platform script.
    FakeHost mac;
    mac.host.platformId = "darwin";
    mac.host.systemName = "Darwin";
    RunFacts m = mac.facts();
    EXPECT_TRUE(m.is_darwin && m.is_darwin_64 && m.is_64_machine);
    EXPECT_EQ(m.USR_BIN_LOCATION, "/usr/local/bin");
    EXPECT_EQ(m.PLATFORM_SCRIPT, "Base/darwin_install");
    // On macOS the 32-bit switch clears is_darwin_64 but does not set INSTALL32ON64.
    mac.file("/tmp/nlpkgadd_unlock_32");
    RunFacts m32 = mac.facts();
    EXPECT_FALSE(m32.is_darwin_64);
    EXPECT_FALSE(m32.INSTALL32ON64);

    // A platform id with a version suffix is still recognised as FreeBSD; its script tables list
    // package 1002 with no script, and no platform script is set.
    FakeHost bsd;
    bsd.host.platformId = "freebsd12";
    bsd.host.systemName = "FreeBSD";
    bsd.host.machine = "amd64";
    RunFacts b = bsd.facts();
    EXPECT_TRUE(b.is_freebsd && b.is_freebsd_64 && b.is_64_machine);
    EXPECT_FALSE(b.is_linux);
    EXPECT_FALSE(b.PLATFORM_SCRIPT.has_value());
    ASSERT_TRUE(b.PACKAGE_SCRIPTS_LIST.contains("1002"));
    EXPECT_FALSE(b.PACKAGE_SCRIPTS_LIST.at("1002").has_value());
}

// On Solaris, HP-UX and AIX the bitness comes from one platform command, and surrounding
// whitespace in its output such as " 64\n" is tolerated.
TEST(Is64BitMachineTest, ProbeCommandPerPlatformAndFailureMessage) {
    struct Case {
        const char* platformId;
        const char* systemName;
        std::vector<std::string> argv;
        bool RunFacts::*flag;
    };
    const Case cases[] = {
        {"sunos5", "SunOS", {"isainfo", "-b"}, &RunFacts::is_solaris_64},
        {"hp-ux11", "HP-UX", {"getconf", "KERNEL_BITS"}, &RunFacts::is_hp_64},
        {"aix7", "AIX", {"getconf", "KERNEL_BITMODE"}, &RunFacts::is_aix_64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platformId);
        FakeHost h;
        h.host.platformId = c.platformId;
        h.host.systemName = c.systemName;
        h.host.machine = "sun4v";
        h.commandResult.output = " 64\n";
        RunFacts f = h.facts();
        ASSERT_EQ(h.commands.size(), 1u);
        EXPECT_EQ(h.commands[0], c.argv);
        EXPECT_TRUE(f.*c.flag);
        EXPECT_TRUE(f.is_64_machine);

        // The same host is reused with output "32"; both facts() and is64BitMachine must then
        // report 32-bit.
        h.commandResult.output = "32";
        EXPECT_FALSE(h.facts().*c.flag);
        EXPECT_FALSE(is64BitMachine(h.probe()));
    }

    FakeHost failing;
    failing.host.platformId = "aix7";
    // A non-zero exit makes is64BitMachine throw, and the message carries the raw output trimmed
    // of its newline and the return code.
    failing.commandResult.exitCode = 2;
    failing.commandResult.output = "getconf: bad name\n";
    try {
        is64BitMachine(failing.probe());
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Could not determine if system is 32bit or 64bit. Output:getconf: bad name and ReturnCode:2");
    }
    failing.commandResult.exitCode = 0;
    // Output that is not a number also throws, here through facts().
    failing.commandResult.output = "sixty-four";
    EXPECT_THROW(failing.facts(), std::runtime_error);
}

// Machine sun4v, processor sparc and release 5.11 set the SPARC and Solaris 11 flags and nothing
// for x86, Solaris 10 or Linux.
TEST(RunFactsTest, SolarisFlags) {
    FakeHost h;
    h.host.platformId = "sunos5";
    h.host.systemName = "SunOS";
    h.host.machine = "sun4v";
    h.host.processor = "sparc";
    h.host.release = "5.11";
    RunFacts f = h.facts();
    EXPECT_TRUE(f.is_solaris && f.is_solaris_sparc && f.is_solaris11);
    EXPECT_FALSE(f.is_solaris_x86 || f.is_solaris10 || f.is_linux);
}

// Runs against the real machine, so only facts that hold on any host are checked; the Linux flag
// is checked only in Linux builds.
TEST(RunFactsTest, CurrentHostComputes) {
    RunFacts f = computeRunFacts(currentHost());
    EXPECT_FALSE(f.RUNDIR.empty());
    EXPECT_EQ(f.PID, std::to_string(::getpid()));
    EXPECT_EQ(f.IS_ROOT_USER, ::getuid() == 0);
#ifdef __linux__
    EXPECT_TRUE(f.is_linux);
#endif
}

// The code table holds 287 entries in strictly increasing value order, which also proves the
// values are distinct; the names are checked for uniqueness separately.
TEST(StatusCodesTest, TableIntegrity) {
    ASSERT_EQ(QINSTALL_CODES.size(), 287u);
    std::set<std::int64_t> values;
    std::set<std::string> names;
    std::int64_t previous = 0;
    for (const auto& [name, value] : QINSTALL_CODES) {
        EXPECT_GE(value, 0x44000000 + 107) << name;
        EXPECT_LE(value, 0x44000000 + 582) << name;
        EXPECT_GT(value, previous) << name << " is out of value order";
        previous = value;
        values.insert(value);
        names.insert(name);
    }
    EXPECT_EQ(values.size(), 287u);
    EXPECT_EQ(names.size(), 287u);

    // The named constants are the table's values.
#define DZV_CHECK_CODE(name, value) EXPECT_EQ(QINSTALL_CODES.at(#name), name);
    // DZV_QINSTALL_CODE_LIST invokes the macro once per named code; #name turns the identifier
    // into the table key, so each constant must equal its own table entry.
    DZV_QINSTALL_CODE_LIST(DZV_CHECK_CODE)
#undef DZV_CHECK_CODE

    const std::pair<const char*, std::int64_t> spots[] = {
        {"QUPDATE_TOBEDONE", 1140850795},
        {"QUPDATE_SUCCESS", 1140850802},
        {"QUPDATE_FAILED", 1140850803},
        {"QUPDATE_NETWORK_FILE_TRANSFER_ERROR", 1140850828},
        {"QINSTALL_SUCCESS", 1140850838},
        {"QINSTALL_FAILED", 1140850839},
        {"QINSTALL_UPLOAD_IN_PROGRESS", 1140850840},
        {"QINSTALL_INSTALL_IN_PROGRESS", 1140850841},
        {"QINSTALL_FAILED_TO_LAUNCH_INSTALLER", 1140850842},
        {"QINSTALL_LOW_DISK_SPACE", 1140850874},
        {"QINSTALL_NO_SRM_SERVER", 1140850891},
        {"QINSTALL_BASE_INSTALL_REQUIRES_REBOOT", 1140850893},
        {"QGENERIC_PRECONFIGURED_CLIENT_SKIPPED", 1140850919},
        {"QUNINSTALL_IN_PROGRESS", 1140850958},
        {"QINSTALL_NOT_SUPPORTED", 1140851158},
        {"QINSTALL_MULTIPLE_INSTANCES_OF_PACKAGE_NOT_ALLOWED", 1140851192},
        {"QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES", 1140851263},
        {"QUNINSTALL_FAILED_PRODUCTIONDATA_CLEANUP", 1140851270},
    };
    for (const auto& [name, value] : spots) EXPECT_EQ(QINSTALL_CODES.at(name), value) << name;
    // at() on an unknown name throws out_of_range instead of returning a default.
    EXPECT_THROW(QINSTALL_CODES.at("QINSTALL_NO_SUCH_CODE"), std::out_of_range);
}

// key() does a reverse lookup and returns an empty string when no entry has the value, e.g. 5.
TEST(StatusCodesTest, KeyAndSuccessLists) {
    EXPECT_EQ(key(QINSTALL_CODES, 1140850839), "QINSTALL_FAILED");
    EXPECT_EQ(key(QINSTALL_CODES, 5), "");
    EXPECT_EQ(key(QINSTALL_CODES, QUPGRADE_NEED_DOMINO_SERVER_SHUTDOWN),
              "QUPGRADE_NEED_DOMINO_SERVER_SHUTDOWN");
    // First name in the table's own order, not in name order.
    OrderedMap<int> twice = {{"zeta", 1}, {"alpha", 1}};
    // With two names holding 1, insertion order decides, so "zeta" is returned even though "alpha"
    // sorts first.
    EXPECT_EQ(key(twice, 1), "zeta");
    // key() also works on tables whose values are strings.
    EXPECT_EQ(key(DOCKER_PKG_SHORT_NAME, std::string("pgsql")), "1209");

    EXPECT_TRUE(isInstallSuccessCode(QINSTALL_SUCCESS));
    EXPECT_TRUE(isInstallSuccessCode(QUPDATE_SUCCESS));
    EXPECT_TRUE(isInstallSuccessCode(QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES));
    // Only the listed success codes count: the base package success code does not, and 0 does not
    // either.
    EXPECT_FALSE(isInstallSuccessCode(QINSTALL_BASE_PACKAGE_SUCCESS));
    EXPECT_FALSE(isInstallSuccessCode(0));
    // One code is both a success and a warning, so callers may need to check both.
    EXPECT_TRUE(isInstallWarningCode(QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES));
    EXPECT_FALSE(isInstallWarningCode(QINSTALL_SUCCESS));
}

// Each ROM status row stores its value as the decimal string of a code, so lookups by value take
// strings.
TEST(RomStatusTest, RowsNameMainCodes) {
    ASSERT_EQ(ROM_STATUS.size(), 17u);
    const std::pair<const char*, std::int64_t> shared[] = {
        {"ROM_RCV_FILES", QINSTALL_UPLOAD_IN_PROGRESS},
        {"ROM_INIT_INSTALL", QINSTALL_INSTALL_IN_PROGRESS},
        {"ROM_ERR_START_INSTALLER", QINSTALL_FAILED_TO_LAUNCH_INSTALLER},
        {"ROM_ERR_NETWORK", QUPDATE_NETWORK_FILE_TRANSFER_ERROR},
        {"ROM_ERR_LOW_DISK_SPACE", QINSTALL_LOW_DISK_SPACE},
    };
    for (const auto& [name, code] : shared)
        EXPECT_EQ(romStatusByName(name)->value, std::to_string(code)) << name;
    // The "0" row carries a 300-second timeout and the message key used when that timeout expires.
    const RomStatus* trigger = romStatusByValue("0");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->name, "ROM_TRIGGER_HM");
    EXPECT_EQ(trigger->timeoutSeconds, 300);
    EXPECT_EQ(trigger->timeoutMessageKey, "ROM_ERR_TIMEOUT_TRIGGER_HM");
    EXPECT_EQ(romStatusByName("ROM_DONE")->range, "100");
    // Rows without a timeout leave timeoutSeconds empty rather than zero.
    EXPECT_FALSE(romStatusByName("ROM_DONE")->timeoutSeconds.has_value());
    // An unknown value gives nullptr, so callers must check before dereferencing.
    EXPECT_EQ(romStatusByValue("12345"), nullptr);
}

// The silent defaults hold 113 answers, of which 9 carry values and the rest are None; integer
// answers are long long and lists are AnswerList.
TEST(TablesTest, SilentDefaults) {
    EXPECT_EQ(SILENT_DEFAULT.size(), 113u);
    EXPECT_EQ(SILENT_DEFAULT.at("insdir"), AnswerValue{std::string("/opt")});
    EXPECT_EQ(SILENT_DEFAULT.at("instance"), AnswerValue{std::string("Instance001")});
    EXPECT_EQ(SILENT_DEFAULT.at("logdir"), AnswerValue{std::string("/var/log")});
    EXPECT_EQ(SILENT_DEFAULT.at("oemid"), AnswerValue{1LL});
    EXPECT_EQ(SILENT_DEFAULT.at("pkgs"), AnswerValue{AnswerList{"1101"}});
    EXPECT_EQ(SILENT_DEFAULT.at("recommend"), AnswerValue{false});
    EXPECT_EQ(SILENT_DEFAULT.at("updateHMDB"), AnswerValue{false});
    EXPECT_EQ(SILENT_DEFAULT.at("selectedRoles"), AnswerValue{AnswerList{}});
    EXPECT_EQ(SILENT_DEFAULT.at("selectedRolesGroup"), AnswerValue{AnswerList{}});
    int none = 0;
    for (const auto& [name, value] : SILENT_DEFAULT) none += isNone(value) ? 1 : 0;
    EXPECT_EQ(none, 113 - 9);
    // keys() keeps the table's own order, checked here by its first and last key.
    EXPECT_EQ(SILENT_DEFAULT.keys().front(), "allowMultipleInstances");
    EXPECT_EQ(SILENT_DEFAULT.keys().back(), "web_server_port");
}

// The failover and standby dialog tables differ in size and in some screens, so a screen missing
// from one table is checked with contains().
TEST(TablesTest, ServerDialogTables) {
    EXPECT_EQ(HMFAILOVER_DIALOG.at("welcome"), AnswerValue{true});
    EXPECT_EQ(STANDBYHM_DIALOG.at("welcome"), AnswerValue{false});
    EXPECT_FALSE(HMFAILOVER_DIALOG.contains("FirewallConfig"));
    EXPECT_FALSE(HMFAILOVER_DIALOG.contains("indexCacheDirectory"));
    EXPECT_EQ(STANDBYHM_DIALOG.at("indexCacheDirectory"), AnswerValue{true});
    EXPECT_EQ(STANDBYHM_DIALOG.at("getSaPassword"), AnswerValue{true});
    EXPECT_FALSE(HMFAILOVER_DIALOG.contains("getSaPassword"));
    // toText writes a boolean true as "True".
    EXPECT_EQ(toText(HMFAILOVER_DIALOG.at("ConfigurePlan")), "True");
    EXPECT_EQ(HMFAILOVER_DIALOG.size(), 33u);
    EXPECT_EQ(STANDBYHM_DIALOG.size(), 40u);
}

TEST(TablesTest, PermissionsFileTypesAndLists) {
    // ROOT and ROOT_NLGROUP share one permission map; modes and the umask are stored as strings.
    const auto& root = FILE_PERMISSIONS_MATRIX.at(NLInstallUserType::ROOT);
    EXPECT_EQ(root.at("TEXT"), "640");
    EXPECT_EQ(root.at("UMASK"), "0007");
    EXPECT_FALSE(root.contains("MAC_REG_DIR"));
    EXPECT_EQ(root, FILE_PERMISSIONS_MATRIX.at(NLInstallUserType::ROOT_NLGROUP));
    EXPECT_EQ(FILE_PERMISSIONS_MATRIX.at(NLInstallUserType::ROOT_NONLGROUP_DBPKGS).at("DIR"), "777");
    EXPECT_EQ(FILE_PERMISSIONS_MATRIX.at(NLInstallUserType::NONROOT).at("UMASK"), "0002");
    const auto& macGroup = FILE_PERMISSIONS_MATRIX.at(NLInstallUserType::MAC_ROOT_NLGROUP);
    EXPECT_EQ(macGroup.at("MAC_INSTALL_DIR_LAPTOP"), "770");
    EXPECT_FALSE(macGroup.contains("MAC_DIR"));
    // Every matrix key is a file type value or the umask.
    for (const auto& [type, modes] : FILE_PERMISSIONS_MATRIX)
        for (const auto& [name, mode] : modes)
            EXPECT_TRUE(name == "UMASK" || nlFileTypeFromValue(name).has_value()) << name;

    // Value strings can differ from enumerator names: TEXTSCRIPT is "TEXTEXEC", and
    // nlFileTypeFromValue("LIBRARY") finds nothing.
    EXPECT_EQ(nlFileTypeValue(NLFileType::TEXTSCRIPT), "TEXTEXEC");
    EXPECT_EQ(nlFileTypeValue(NLFileType::MAC_LOG_FILES_LAPTOP), "MAC_LOG_FILES_LAPTOP");
    EXPECT_EQ(nlFileTypeFromValue("LIB"), NLFileType::LIBRARY);
    EXPECT_EQ(nlFileTypeFromValue("LIBRARY"), std::nullopt);
    EXPECT_EQ(CUSTOM_FILE_TYPES.at("branding"), NLFileType::TEXTSCRIPT);
    EXPECT_EQ(CUSTOM_FILE_TYPES.at("wkhtmltopdf"), NLFileType::EXECUTABLE);
    EXPECT_EQ(TEXT_FILE_EXTENSIONS.size(), 59u);
    EXPECT_EQ(TEXTSCRIPT_FILE_EXTENSIONS.size(), 18u);
    EXPECT_EQ(nlInstallUserTypeName(NLInstallUserType::ROOT_NONLGROUP_DBPKGS), "ROOT_NONLGROUP_DBPKGS");
    // The enumerators' numeric values are fixed; MAC_ROOT_NLGROUP must stay 6.
    EXPECT_EQ(static_cast<int>(NLInstallUserType::MAC_ROOT_NLGROUP), 6);

    EXPECT_EQ(EXCLUDE_SYS_DIRS.size(), 15u);
    EXPECT_EQ(EXCLUDE_SYS_DIRS_PERMISSIONS.size(), 18u);
    EXPECT_EQ(INVALID_CHARS_CLIENT_HOSTNAME.size(), 28u);
    EXPECT_EQ(INVALID_CHARS_CLIENT_NAME.size(), 29u);
    // Menu order and dependency order must list the same packages, only arranged differently.
    EXPECT_EQ(PKG_MENU_ORDER.size(), PKG_DEPENDENCY_OREDER.size());
    EXPECT_EQ(std::set<std::string>(PKG_MENU_ORDER.begin(), PKG_MENU_ORDER.end()),
              std::set<std::string>(PKG_DEPENDENCY_OREDER.begin(), PKG_DEPENDENCY_OREDER.end()));
    EXPECT_TRUE(isIndependentPackage("1110"));
    EXPECT_FALSE(isIndependentPackage("1101"));
    EXPECT_EQ(PF_DRIVER_LIST.at("solaris").at("1105"), StringList{"wa"});
    EXPECT_EQ(DEBIAN_MAPUPDATEOSIDTOARCH.size(), 6u);
    EXPECT_EQ(DEBIAN_MAPUPDATEOSIDTOARCH.at("linux-x8664"), "amd64");
    EXPECT_EQ(RPM_MAPUPDATEOSIDTOVENDOR.at("hp-ia64"), "HP");
    EXPECT_EQ(encodingDict.size(), languageExtdict.size());
    EXPECT_EQ(languageExtdict.at("es_MX"), "mex");
    // registryRecordPath fills in the instance and, where the record has one, the package id.
    EXPECT_EQ(registryRecordPath(CUPACK_UPDATES_REGISTRY_FILE, "Instance002", "1101"),
              "Orvane/Instance002/Updates/1101/UpdatePacks/.properties");
    EXPECT_EQ(registryRecordPath(STAGING_DIRECTORY_FILE, "Instance001"),
              "Orvane/Instance001/stagingDirectory");
    EXPECT_EQ(RTM_BUILD.DEFAULT_NLD_PORT, 8400);
    EXPECT_EQ(NON_RTM_BUILD.CLIENT_NAME_EXT, "_CN");
}

// Each value is read from the environment first, then from resources/config/settings.json under
// the run directory; nullopt only when neither has it.
TEST(SettingsTest, BuiltInValuesComeFromEnvironmentOrSettingsFile) {
    TempDir rundir;
    std::map<std::string, std::string> env;
    auto getEnv = [&env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(simCallWrapperPwd(getEnv, rundir.path()), std::nullopt);
    EXPECT_EQ(installKey(getEnv, rundir.path()), std::nullopt);

    // A 32-character key is accepted, while a 5-character one from the environment throws.
    const std::string key32 = "K3y-for-tests-only-0123456789abc";
    ASSERT_EQ(key32.size(), 32u);
    writeText(rundir / "resources/config/settings.json",
              R"({"simCallWrapperPwd": "FileValue42", "installKey": ")" + key32 + R"("})");
    EXPECT_EQ(simCallWrapperPwd(getEnv, rundir.path()), "FileValue42");
    EXPECT_EQ(installKey(getEnv, rundir.path()), key32);

    env["NL_SIM_CALL_WRAPPER_PWD"] = "EnvValue7";
    EXPECT_EQ(simCallWrapperPwd(getEnv, rundir.path()), "EnvValue7");

    env["NL_INSTALL_KEY"] = "short";
    EXPECT_THROW(installKey(getEnv, rundir.path()), std::runtime_error);
    // A value with a semicolon is rejected with an exception rather than skipped.
    env["NL_SIM_CALL_WRAPPER_PWD"] = "bad value;";
    EXPECT_THROW(simCallWrapperPwd(getEnv, rundir.path()), std::runtime_error);

    env.clear();
    // A malformed settings file throws, while a well-formed file without the key gives nullopt.
    writeText(rundir / "resources/config/settings.json", "{not json");
    EXPECT_THROW(installKey(getEnv, rundir.path()), std::runtime_error);
    writeText(rundir / "resources/config/settings.json", R"({"other": 1})");
    EXPECT_EQ(installKey(getEnv, rundir.path()), std::nullopt);
}

// A missing minor part reads as 0 and "04" reads as 4; empty, non-numeric or overflowing text
// gives nullopt.
TEST(VersionTest, MajorMinor) {
    EXPECT_EQ(versionMajorMinor("7.6.1810"), std::make_pair(7, 6));
    EXPECT_EQ(versionMajorMinor("8"), std::make_pair(8, 0));
    EXPECT_EQ(versionMajorMinor("22.04"), std::make_pair(22, 4));
    EXPECT_EQ(versionMajorMinor(""), std::nullopt);
    EXPECT_EQ(versionMajorMinor("rolling"), std::nullopt);
    EXPECT_EQ(versionMajorMinor("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace dzv
