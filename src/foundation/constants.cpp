/*
 * Gathers what the installer needs to know about the host and the run into one RunFacts record
 * kept in the run context. currentHost fills a HostProbe with uname data, the uid, pid, home and
 * working directory, plus callbacks for the environment, file reads, switch files and commands;
 * rootProbeAt points the file callbacks below another root. computeRunFacts reads the host only
 * through that probe and derives platform and distribution flags, registry, log and run-directory
 * paths, ROM mode and the tables chosen by switch files. initRunFacts stores the result, copies
 * one flag into the run state and makes the temporary directory. The two built-in settings come
 * from the environment first and then from a JSON settings file under the run directory, and each
 * is checked before it is returned.
 */
#include "foundation/constants.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/runcontext.h"

namespace dzv {

namespace fs = std::filesystem;

// Default-built facts already hold the base tables: a ROM dialog for a ROM that is not started,
// the base non-root package list, the default RPM requires list and the script list for no
// platform script. computeRunFacts starts from these and overrides only what it derives.
RunFacts::RunFacts()
    : ROM_DIALOG(makeRomDialog(false)),
      SUPPORTED_NON_ROOT_PACKGES(SUPPORTED_NON_ROOT_PACKGES_BASE),
      LINUX_RPM_REQUIRES_LIST(LINUX_RPM_REQUIRES_DEFAULT),
      PACKAGE_SCRIPTS_LIST(packageScriptsList(std::nullopt)) {}

// Returns a reference into the run context, so initRunFacts' assignment is seen by every later
// reader of that context.
RunFacts& facts() { return runContext().facts; }

// ---- Host probe ----------------------------------------------------------------

namespace {

std::optional<std::string> envLookup(const std::string& name) {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

// The result is later tested by prefix. On FreeBSD the major release is appended, so
// "13.2-RELEASE" gives "freebsd13". On AIX the uname version is appended, and other systems fall
// back to the lower-cased sysname.
std::string buildPlatformId(const struct utsname& u) {
#if defined(__linux__)
    (void)u;
    return "linux";
#elif defined(__APPLE__)
    (void)u;
    return "darwin";
#elif defined(__FreeBSD__)
    std::string rel = u.release;
    return "freebsd" + rel.substr(0, rel.find('.'));
#elif defined(__sun)
    (void)u;
    return "sunos5";
#elif defined(_AIX)
    return std::string("aix") + u.version;
#elif defined(__hpux)
    (void)u;
    return "hp-ux11";
#else
    return toLower(u.sysname);
#endif
}

// A non-empty HOME wins. Otherwise the passwd entry is read with the reentrant call into a buffer
// sized by sysconf, or 16384 bytes when sysconf reports no limit. With no entry the result is an
// empty string.
std::string homeOf(uid_t uid) {
    if (auto home = envLookup("HOME"); home && !home->empty()) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

// A lone "/" is kept, and "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/opt/x/" gives "/opt", "/opt" gives "/" and "x" gives ".".
std::string parentOf(const std::string& path) {
    std::string p = withoutTrailingSlash(path);
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

// "/opt/x/" gives "x"; a path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    std::string p = withoutTrailingSlash(path);
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// Value of KEY=VALUE (optionally quoted) in a shell-style release file.
std::optional<std::string> releaseValue(const std::string& text, std::string_view name) {
    // The first line whose trimmed key equals the name wins, so "NAME = x" matches too.
    for (const auto& rawLine : split(text, "\n")) {
        std::string line = trim(rawLine);
        auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != name) continue;
        std::string value = trim(line.substr(eq + 1));
        // Quotes are dropped only when both ends carry the same quote character: NAME="Ubuntu"
        // gives Ubuntu, while a value opened with " and closed with ' stays as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

}  // namespace

// The switch is on only when lstat finds a regular file owned by root or by the given uid. A
// symbolic link is not followed, so it counts as off, as do a missing file and a file owned by
// anyone else.
bool featureSwitchOn(const std::string& path, uid_t runningUid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return st.st_uid == 0 || st.st_uid == runningUid;
}

bool featureSwitchOn(const std::string& path) { return featureSwitchOn(path, ::getuid()); }

// When uname fails, its fields and platformId stay empty, and every platform prefix test in
// computeRunFacts then fails.
HostProbe currentHost() {
    HostProbe h;
    struct utsname u {};
    if (::uname(&u) == 0) {
        h.systemName = u.sysname;
        h.nodeName = u.nodename;
        h.release = u.release;
        h.version = u.version;
        h.machine = u.machine;
        h.platformId = buildPlatformId(u);
    }
#if defined(__sun)
    // On Solaris a machine name starting "sun4" means sparc and anything else means i386.
    h.processor = startsWith(h.machine, "sun4") ? "sparc" : "i386";
#else
    h.processor = h.machine;
#endif
    h.uid = ::getuid();
    h.pid = ::getpid();
    h.home = homeOf(h.uid);
    h.cwd = fs::current_path().string();
    // The callbacks capture only values, such as the uid, so the probe stays usable after this
    // call returns.
    h.getEnv = envLookup;
    h.fileExists = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    };
    h.readFile = [](const std::string& p) { return dzv::readFile(p); };
    uid_t uid = h.uid;
    h.switchOn = [uid](const std::string& p) { return featureSwitchOn(p, uid); };
    // Each command the probe runs is given 60 seconds.
    h.run = [](const std::vector<std::string>& argv) { return runCommand(argv, std::chrono::seconds(60)); };
    return h;
}

// Only the three file callbacks are redirected; the environment, uname facts, uid and commands
// still describe the running host. The root is joined by concatenation, so probed paths must start
// with "/": root "/mnt/" and "/etc/os-release" read "/mnt/etc/os-release".
void rootProbeAt(HostProbe& probe, const std::string& root) {
    std::string base = withoutTrailingSlash(root);
    probe.fileExists = [base](const std::string& p) {
        std::error_code ec;
        return fs::exists(base + p, ec);
    };
    probe.readFile = [base](const std::string& p) { return dzv::readFile(base + p); };
    uid_t uid = probe.uid;
    probe.switchOn = [base, uid](const std::string& p) { return featureSwitchOn(base + p, uid); };
}

// A command runs only for Solaris, HP-UX and AIX ids; any other id returns false without running
// one. A failed command or a non-integer output throws, and only an output of exactly 64 gives
// true.
bool is64BitMachine(const HostProbe& host) {
    std::vector<std::string> argv;
    if (startsWith(host.platformId, "sun"))
        argv = {"isainfo", "-b"};
    else if (startsWith(host.platformId, "hp"))
        argv = {"getconf", "KERNEL_BITS"};
    else if (startsWith(host.platformId, "aix"))
        argv = {"getconf", "KERNEL_BITMODE"};
    else
        return false;
    CommandResult r = host.run(argv);
    std::string out = trim(r.output);
    auto fail = [&]() {
        return std::runtime_error("Could not determine if system is 32bit or 64bit. Output:" + out +
                                  " and ReturnCode:" + std::to_string(r.exitCode));
    };
    if (!r.ok()) throw fail();
    auto bits = parseInt(out);
    if (!bits) throw fail();
    return *bits == 64;
}

bool is64BitMachine() { return is64BitMachine(currentHost()); }

// The three release files are tried in this order, and the first that yields a name wins. With
// none of them the result is an empty Distribution.
Distribution readDistribution(const HostProbe& host) {
    auto text = [&host](const std::string& path) -> std::optional<std::string> {
        if (!host.fileExists || !host.readFile || !host.fileExists(path)) return std::nullopt;
        return host.readFile(path);
    };
    if (auto rh = text("/etc/redhat-release")) {
        // "CentOS Linux release 7.9.2009 (Core)" gives the name "CentOS Linux" and the version
        // "7.9.2009".
        std::string line = trim(split(*rh, "\n").front());
        auto pos = line.find(" release ");
        if (pos != std::string::npos) {
            // The 9 skips the length of " release ".
            auto words = splitWords(line.substr(pos + 9));
            if (!words.empty()) return {trim(line.substr(0, pos)), words.front()};
        }
    }
    if (auto os = text("/etc/os-release")) {
        auto name = releaseValue(*os, "NAME");
        if (name && !name->empty()) return {*name, releaseValue(*os, "VERSION_ID").value_or("")};
    }
    if (auto lsb = text("/etc/lsb-release")) {
        auto name = releaseValue(*lsb, "DISTRIB_ID");
        if (name && !name->empty()) return {*name, releaseValue(*lsb, "DISTRIB_RELEASE").value_or("")};
    }
    return {};
}

// "7.9.2009" gives (7, 9), "8" and "8." give (8, 0), and "x8" gives nothing because it does not
// start with a digit.
std::optional<std::pair<int, int>> versionMajorMinor(std::string_view version) {
    auto digits = [](std::string_view s, std::size_t from) {
        std::size_t end = from;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        return end;
    };
    // At most 9 digits per number, so that the value fits an int.
    std::size_t majorEnd = digits(version, 0);
    if (majorEnd == 0 || majorEnd > 9) return std::nullopt;
    // The span holds 1 to 9 digits, so the parse has a value to dereference and every number below
    // 10^9 fits an int.
    int major = static_cast<int>(*parseInt(version.substr(0, majorEnd)));
    int minor = 0;
    if (majorEnd < version.size() && version[majorEnd] == '.') {
        std::size_t minorEnd = digits(version, majorEnd + 1);
        // A minor part longer than 9 digits rejects the whole version rather than counting as 0.
        if (minorEnd - (majorEnd + 1) > 9) return std::nullopt;
        if (minorEnd > majorEnd + 1)
            minor = static_cast<int>(*parseInt(version.substr(majorEnd + 1, minorEnd - majorEnd - 1)));
    }
    return std::make_pair(major, minor);
}

// ---- Facts ---------------------------------------------------------------------

RunFacts computeRunFacts(const HostProbe& host) {
    // Each helper checks that its callback is set, so a probe with missing callbacks gives false
    // or empty text instead of calling an empty function.
    RunFacts f;
    auto env = [&host](const std::string& name) -> std::optional<std::string> {
        return host.getEnv ? host.getEnv(name) : std::nullopt;
    };
    auto exists = [&host](const std::string& path) { return host.fileExists && host.fileExists(path); };
    auto fileText = [&host, &exists](const std::string& path) -> std::string {
        if (!exists(path) || !host.readFile) return {};
        return host.readFile(path).value_or("");
    };
    auto switchOn = [&host](const char* path) { return host.switchOn && host.switchOn(path); };

    f.platformId = host.platformId;
    f.systemName = host.systemName;
    f.nodeName = host.nodeName;
    f.release = host.release;
    f.version = host.version;
    f.machine = host.machine;
    f.processor = host.processor;

    // Platform flags.
    const std::string& sys = host.systemName;
    const std::string& mach = host.machine;
    // The architecture flags need the uname sysname to be exactly "Linux", while is_linux needs
    // only the platform id prefix.
    const bool linuxSys = sys == "Linux";
    f.is_linux = startsWith(host.platformId, "linux");
    f.is_linux_64 = linuxSys && mach == "x86_64";
    f.is_linux_32 = linuxSys && (mach == "i386" || mach == "i686");
    f.is_linux_arm64 = linuxSys && mach == "aarch64";
    f.is_ubuntu = exists("/etc/lsb-release") && contains(fileText("/etc/lsb-release"), "DISTRIB_ID=Ubuntu");
    f.is_suse = exists("/etc/os-release") && contains(toLower(fileText("/etc/os-release")), "suse");
    f.is_debian = exists("/etc/debian_version");
    f.is_redhat = exists("/etc/redhat-release");
    f.is_zlinux_64 = linuxSys && mach == "s390x";
    f.is_zlinux_32 = linuxSys && mach == "s390";
    f.is_linux_ppc64 = linuxSys && mach == "ppc64";
    f.is_linux_ppc64_le = linuxSys && mach == "ppc64le";
    f.is_freebsd = startsWith(host.platformId, "freebsd");
    f.is_freebsd_32 = sys == "FreeBSD" && mach == "i386";
    f.is_freebsd_64 = sys == "FreeBSD" && mach == "amd64";
    f.is_darwin = startsWith(host.platformId, "darwin");
    // The unlock-32 switch turns the 64-bit Darwin flag off.
    f.is_darwin_64 = f.is_darwin && mach == "x86_64" && !switchOn(SWITCH_UNLOCK_32);
    f.is_solaris = startsWith(host.platformId, "sun");
    f.is_solaris_sparc = f.is_solaris && host.processor == "sparc";
    f.is_solaris_x86 = f.is_solaris && mach == "i86pc";
    f.is_solaris10 = f.is_solaris && host.release == "5.10";
    f.is_solaris11 = f.is_solaris && host.release == "5.11";
    f.is_aix = startsWith(host.platformId, "aix");
    f.is_hp = startsWith(host.platformId, "hp");
    f.is_hp_ia64 = f.is_hp && mach == "ia64";
    // The bit-width command runs only here, so its exceptions can leave computeRunFacts only on
    // these platforms; elsewhere the three 64-bit flags keep their defaults.
    if (f.is_solaris || f.is_hp || f.is_aix) {
        bool bits64 = is64BitMachine(host);
        f.is_solaris_64 = f.is_solaris && bits64;
        f.is_hp_64 = f.is_hp && bits64;
        f.is_aix_64 = f.is_aix && bits64;
    }
    f.is_64_machine = f.is_linux_64 || f.is_zlinux_64 || f.is_linux_ppc64 || f.is_freebsd_64 ||
                      f.is_solaris_64 || f.is_aix_64 || f.is_hp_64 || f.is_linux_ppc64_le || f.is_darwin_64 ||
                      f.is_linux_arm64;

    // Distribution-dependent flags.
    Distribution distro = readDistribution(host);
    f.distroName = distro.name;
    f.distroVersion = distro.version;
    const std::string distroLower = toLower(distro.name);
    f.is_gentoo = linuxSys && contains(distroLower, "gentoo");
    const bool redhatFamily = contains(distroLower, "red hat") || contains(distroLower, "centos");
    // These flags are set only for Linux with a Red Hat or CentOS name and a version that parses.
    // "7.6" supports mssql and rpmdb updates but is not at least 8; "7.5" supports only rpmdb
    // updates; "9.0" sets mssql and at-least-8 but not rpmdb updates.
    if (f.is_linux && redhatFamily) {
        if (auto mm = versionMajorMinor(distro.version)) {
            auto [major, minor] = *mm;
            f.is_mssql_supported = major >= 8 || (major == 7 && minor >= 6);
            f.is_at_least_redhat8_or_centos8 = f.is_mssql_supported && major >= 8;
            f.is_rpmdb_update_supported = major == 7 || major == 8;
        }
    }

    // Run identity.
    f.IS_ROOT_USER = host.uid == 0;
    f.PID = std::to_string(host.pid);
#ifdef DZV_NON_RTM_BUILD
    f.IS_RTM_BUILD = false;
#else
    f.IS_RTM_BUILD = true;
#endif
    f.HOME = host.home;

    // Registry root.
    f.USE_ROOT_REG = iequals(env("NL_USE_ROOT_REG").value_or(""), "yes");
    // Root, or NL_USE_ROOT_REG set to "yes" in any case, selects the system registry root;
    // otherwise the registry lives under home. ORIG_NLREG keeps this first value, and the global
    // properties file sits in the registry's parent directory.
    f.NLREG = (f.IS_ROOT_USER || f.USE_ROOT_REG) ? std::string(NLREG_SYSTEM_ROOT)
                                                 : appendToDir(host.home, NLREG_HOME_NAME);
    f.ORIG_NLREG = f.NLREG;
    f.NLGLOBALPROPS = appendToDir(parentOf(f.NLREG), NLGLOBALPROPS_NAME);
    f.NPKGREGFILE = f.NLREG + "/Orvane/.properties";
    f.LOGS_LOCATION = f.IS_ROOT_USER ? std::string(LOGS_ROOT_SYSTEM) + "/logs"
                                     : appendToDir(appendToDir(host.home, LOGS_ROOT_HOME), "logs");

    // Run directory and the paths under it.
    std::string rundir = withoutTrailingSlash(host.cwd);
    std::string last = lastComponent(rundir);
    // Starting from a directory named mssql or upgrade makes its parent the run directory:
    // "/opt/inst/upgrade" gives "/opt/inst". Only one level is stripped.
    if (last == "mssql" || last == "upgrade") rundir = parentOf(rundir);
    f.RUNDIR = rundir;
    f.NL_TMP_DIR = appendToDir(rundir, "Temp");
    f.INSTALLTEMPLATEXMLLOCATION = appendToDir(rundir, "resources/config/install.xml");
    // The %s placeholders are kept as they are here.
    f.INSTALLXMLLOCATION = appendToDir(rundir, "unix_install_%s.xml");
    f.OEM_DIR = appendToDir(rundir, "resources/OEM");
    f.LOCALIZED_STRING_LOCATION = appendToDir(rundir, "resources/locale/UnixInstallerMessages.%s");
    f.BRANDING_INFO_TXT = appendToDir(rundir, "branding.txt");
    f.DEBUGFILE = "/tmp/nldbg";
    f.USR_SBIN_LOCATION = "/usr/sbin";
    f.USR_BIN_LOCATION = f.is_darwin ? "/usr/local/bin" : "/usr/bin";

    // Medium and OEM from the environment.
    f.MEDIA_LOCATION = env("NL_MEDIA_DIR");
    f.CUSTOM_OEM_PATH = env("NL_CUSTOM_OEM_PATH");

    // ROM mode: exact, lower-case values only.
    f.ROM = env("NL_INSTALL_PROG_NAME") == std::optional<std::string>("rom") ||
            env("NL_ROM") == std::optional<std::string>("yes");
    f.START_ROM = env("NL_START_ROM") == std::optional<std::string>("yes");
    // Rebuilt from START_ROM, replacing the dialog the constructor made with false.
    f.ROM_DIALOG = makeRomDialog(f.START_ROM);

    // Feature switch files.
    f.INSTALL32ON64 = f.is_linux_64 && switchOn(SWITCH_UNLOCK_32);
    // Reset to the base list first, so it holds the base list plus at most the media agent
    // package.
    f.SUPPORTED_NON_ROOT_PACKGES = SUPPORTED_NON_ROOT_PACKGES_BASE;
    if (switchOn(SWITCH_UNLOCK_NONROOT_MA)) f.SUPPORTED_NON_ROOT_PACKGES.push_back(MEDIAAGENT_PKG);
    // The SIL switch also turns on recording; the recording switch alone turns on only recording.
    if (switchOn(SWITCH_UNLOCK_SIL)) {
        f.ENABLE_SIL = true;
        f.ENABLE_SIL_INSTANCE_RECORDING = true;
    }
    if (switchOn(SWITCH_UNLOCK_SIL_RECORDING)) f.ENABLE_SIL_INSTANCE_RECORDING = true;
    f.ENABLE_DOCKER_CUSTOM_PKG = switchOn(SWITCH_UNLOCK_DOCKER);
    f.ENABLE_LOCALIZATION = switchOn(SWITCH_UNLOCK_LOCALIZATION);
    f.HIDE_USER_APPS = switchOn(SWITCH_HIDE_APPS);
    // When both switch files exist, legacy wins over future.
    if (switchOn(SWITCH_UNLOCK_RPM_LEGACY))
        f.LINUX_RPM_REQUIRES_LIST = LINUX_RPM_REQUIRES_LEGACY;
    else if (switchOn(SWITCH_UNLOCK_RPM_FUTURE))
        f.LINUX_RPM_REQUIRES_LIST = LINUX_RPM_REQUIRES_FUTURE;
    else
        f.LINUX_RPM_REQUIRES_LIST = LINUX_RPM_REQUIRES_DEFAULT;
    f.ENABLE_CLIENT_CERT = switchOn(SWITCH_UNLOCK_CLIENT_CERT);
    f.USE_FILE_FOR_PASSPHRASE_RPMSIGN = switchOn(SWITCH_USE_FILE_PASSPHRASE_RPMSIGN);

    // Platform-dependent tables.
    if (f.is_linux)
        f.PLATFORM_SCRIPT = LINUX_PLATFORM_SCRIPT;
    else if (f.is_darwin)
        f.PLATFORM_SCRIPT = DARWIN_PLATFORM_SCRIPT;
    // For systems other than Linux and Darwin, PLATFORM_SCRIPT keeps its default, and the script
    // list is built from that.
    f.PACKAGE_SCRIPTS_LIST = packageScriptsList(f.PLATFORM_SCRIPT);
    return f;
}

// computeRunFacts can throw before anything is stored. A failure to make the temporary directory
// throws its error message after the facts and the run state are already set.
void initRunFacts() {
    facts() = computeRunFacts(currentHost());
    runState().INSTALL32ON64 = facts().INSTALL32ON64;
    // Through the guarded operation, so that the change list knows the directory.
    if (FsResult r = guarded::makedirs(facts().NL_TMP_DIR); !r) throw std::runtime_error(r.error);
}

// The choice of defaults follows the build flag fixed when the facts were computed.
const BuildDefaults& buildDefaults() { return facts().IS_RTM_BUILD ? RTM_BUILD : NON_RTM_BUILD; }

// ---- Built-in settings -----------------------------------------------------

namespace {

using EnvFn = std::function<std::optional<std::string>(const std::string&)>;

// A non-empty environment value wins. Otherwise the JSON settings file under the run directory is
// read. The result is empty when the run directory is empty, the file is absent, or the key is
// missing, null or an empty string. An unreadable file, malformed JSON (parsed without exceptions,
// so it fails the object check), a non-object document or a non-string value throws.
std::optional<std::string> builtInSetting(const EnvFn& getEnv, const std::string& rundir,
                                          const std::string& envName, const std::string& jsonKey) {
    if (getEnv) {
        if (auto v = getEnv(envName); v && !v->empty()) return v;
    }
    const std::string path = appendToDir(rundir, SETTINGS_FILE_RELPATH);
    std::error_code ec;
    if (rundir.empty() || !fs::exists(path, ec)) return std::nullopt;
    auto text = dzv::readFile(path);
    if (!text) throw std::runtime_error("Cannot read the settings file " + path);
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error("The settings file " + path + " is not a JSON object");
    auto it = doc.find(jsonKey);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error("The setting " + jsonKey + " in " + path + " is not a string");
    std::string value = it->get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

// The check covers values from the environment and from the file alike; an empty value never
// reaches it.
std::optional<std::string> simCallWrapperPwd(const EnvFn& getEnv, const std::string& rundir) {
    auto v = builtInSetting(getEnv, rundir, "NL_SIM_CALL_WRAPPER_PWD", "simCallWrapperPwd");
    if (v) {
        for (unsigned char c : *v)
            if (!std::isalnum(c))
                throw std::runtime_error(
                    "The registration access setting must consist of letters and digits");
    }
    return v;
}

// The key must be exactly 32 characters, each from space to tilde, so a space passes but a tab or
// a non-ASCII byte throws.
std::optional<std::string> installKey(const EnvFn& getEnv, const std::string& rundir) {
    auto v = builtInSetting(getEnv, rundir, "NL_INSTALL_KEY", "installKey");
    if (v) {
        bool printable = true;
        for (unsigned char c : *v) printable = printable && c >= 0x20 && c < 0x7f;
        if (v->size() != 32 || !printable)
            throw std::runtime_error("The install key setting must be 32 printable ASCII characters");
    }
    return v;
}

// These overloads read the real environment and the RUNDIR stored in the context's facts, so the
// file lookup uses whatever run directory initRunFacts last stored.
std::optional<std::string> simCallWrapperPwd() { return simCallWrapperPwd(envLookup, facts().RUNDIR); }
std::optional<std::string> installKey() { return installKey(envLookup, facts().RUNDIR); }

}  // namespace dzv
