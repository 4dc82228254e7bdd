// Process-wide values: facts of the host and the run computed once at start
// (RunFacts, reached through facts()), and the fixed tables of the installer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

// Facts computed at start-up. A few of them are re-pointed for a while by later
// steps (MEDIA_LOCATION by the dispatcher, NLREG by shared-location and staging
// runs; ORIG_NLREG keeps the start value), so the object is mutable.
struct RunFacts {
    // Host description the flags were computed from.
    std::string platformId;  // "linux", "sunos5", "aix7", "hp-ux11", "darwin", "freebsd12"
    std::string systemName;  // uname sysname
    std::string nodeName;    // uname nodename
    std::string release;     // uname release
    std::string version;     // uname version
    std::string machine;     // uname machine
    std::string processor;
    std::string distroName;
    std::string distroVersion;

    // Platform flags.
    bool is_linux = false, is_linux_64 = false, is_linux_32 = false, is_linux_arm64 = false;
    bool is_ubuntu = false, is_suse = false, is_debian = false, is_redhat = false, is_gentoo = false;
    bool is_zlinux_64 = false, is_zlinux_32 = false, is_linux_ppc64 = false, is_linux_ppc64_le = false;
    bool is_freebsd = false, is_freebsd_32 = false, is_freebsd_64 = false;
    bool is_darwin = false, is_darwin_64 = false;
    bool is_solaris = false, is_solaris_sparc = false, is_solaris_x86 = false;
    bool is_solaris10 = false, is_solaris11 = false;
    bool is_aix = false, is_hp = false, is_hp_ia64 = false;
    bool is_solaris_64 = false, is_hp_64 = false, is_aix_64 = false;
    bool is_64_machine = false;
    bool is_mssql_supported = false, is_at_least_redhat8_or_centos8 = false, is_rpmdb_update_supported = false;

    // Run identity.
    bool IS_ROOT_USER = false;
    std::string PID;
    bool IS_RTM_BUILD = true;
    std::string HOME;

    // Paths and locations.
    std::string RUNDIR;
    std::string NL_TMP_DIR;
    std::string NLREG;
    std::string ORIG_NLREG;
    std::string NLGLOBALPROPS;
    std::string NPKGREGFILE;
    std::string LOGS_LOCATION;
    std::string DEBUGFILE = "/tmp/nldbg";
    std::string INSTALLTEMPLATEXMLLOCATION;
    std::string INSTALLXMLLOCATION;  // contains one "%s" / "{}" for the start time
    std::string OEM_DIR;
    std::string LOCALIZED_STRING_LOCATION;  // ends in the language extension placeholder
    std::string BRANDING_INFO_TXT;
    std::optional<std::string> MEDIA_LOCATION;
    std::optional<std::string> CUSTOM_OEM_PATH;
    std::string USR_SBIN_LOCATION = "/usr/sbin";
    std::string USR_BIN_LOCATION = "/usr/bin";

    // ROM (roles-driven install) mode.
    bool ROM = false;

    // Feature switches (files under /tmp, checked once at start).
    bool ENABLE_SIL = false;
    bool ENABLE_SIL_INSTANCE_RECORDING = false;
    bool ENABLE_DOCKER_CUSTOM_PKG = false;
    bool ENABLE_LOCALIZATION = false;
    bool HIDE_USER_APPS = false;
    bool ENABLE_CLIENT_CERT = false;
    bool USE_FILE_FOR_PASSPHRASE_RPMSIGN = false;
    std::vector<std::string> SUPPORTED_NON_ROOT_PACKGES;
    std::vector<std::string> LINUX_RPM_REQUIRES_LIST;
};

RunFacts& facts();

}  // namespace dzv
