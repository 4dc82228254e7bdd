// The install user and group of an instance, checking and creating the
// group, and the umask of the install.

#include "installmodel/permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/runcatalogue.h"
#include "media/binaryinfo.h"
#include "media/installmedia.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"

#include "installmodel/permissions_detail.h"

namespace fs = std::filesystem;

namespace dzv {

using namespace permissions_detail;

namespace {

// ---- Install user helpers -----------------------------------------------------

std::optional<std::string> orvaneUserFromEnvFile(const std::string& dir) {
    // Returns the last non-empty ORVANE_USER value set in the orvane_vm file of dir. Each line is
    // first cut at its first ';', then split at the first '='. The name is trimmed, and the value
    // is trimmed with its double quotes removed. For example, the line `ORVANE_USER="svc" ; note`
    // gives svc. The result is nullopt when the file cannot be read or no line sets a non-empty
    // value.
    auto text = readFile(dir + "/orvane_vm");
    if (!text) return std::nullopt;
    std::optional<std::string> user;
    for (const auto& line : split(*text, "\n")) {
        std::string part = line.substr(0, line.find(';'));
        auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        if (trim(part.substr(0, eq)) != "ORVANE_USER") continue;
        std::string v = replaceAll(trim(part.substr(eq + 1)), "\"", "");
        // A later non-empty setting replaces an earlier one, and an empty value keeps whatever was
        // found before it.
        if (!v.empty()) user = v;
    }
    return user;
}

// Looks up the group of another instance. When its Base/sVERSION contains 9.0 or 10.0, the group
// is read from the package info file named by the NLOvNull subsystem's sPKGINFO value. For every
// other version it comes straight from Base/sOrvaneGroup. Registry read errors are not caught
// here; the caller handles them.
std::optional<std::string> groupFromOtherInstance(const std::string& instance) {
    UnixRegistryHelper r(instance);
    auto version = r.getRegistry("Base", "sVERSION");
    if (version && (contains(*version, "9.0") || contains(*version, "10.0"))) {
        auto info = r.getRegistry("Installer/Subsystems/NLOvNull", "sPKGINFO");
        if (!info) return std::nullopt;
        auto text = readFile(trim(*info));
        if (!text) return std::nullopt;
        // Only the first line containing ORVANE_GROUP= is used. Its value runs up to the first
        // ';', with quotes removed and whitespace trimmed, and an empty value gives nullopt
        // without looking at later lines.
        for (const auto& line : split(*text, "\n")) {
            auto pos = line.find("ORVANE_GROUP=");
            if (pos == std::string::npos) continue;
            std::string v = line.substr(pos + std::strlen("ORVANE_GROUP="));
            v = trim(replaceAll(v.substr(0, v.find(';')), "\"", ""));
            return v.empty() ? std::nullopt : std::optional<std::string>(v);
        }
        return std::nullopt;
    }
    auto g = r.getRegistry("Base", "sOrvaneGroup");
    if (!g) return std::nullopt;
    std::string t = trim(*g);
    // An empty value and the text "None" both mean the instance has no group.
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

// Tries the configured tool directories in order and returns the first path where name is
// executable. On nullopt, the caller keeps the bare name.
std::optional<std::string> findTool(const std::string& name) {
    for (const auto& d : permissionSettings().toolDirs) {
        std::string p = d + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

}  // namespace

// ---- Install user and group ------------------------------------------------

std::string getInstalledUserName() {
    // While files are staged or for a new instance, the user always comes from findinstalluser.
    // Otherwise ORVANE_USER in the install directory's env file takes priority. findinstalluser is
    // the fallback when there is no install directory or no setting.
    const auto& rs = runState();
    if (rs.STAGE_FILES || rs.NEW_INSTANCE) return findinstalluser();
    if (auto dir = installDir())
        if (auto u = orvaneUserFromEnvFile(*dir)) return *u;
    return findinstalluser();
}

std::optional<unsigned> getInstallUserID() {
    // nullopt when the user name has no password-database entry.
    auto pw = pwd::getpwnam(getInstalledUserName());
    if (!pw) return std::nullopt;
    return static_cast<unsigned>(pw->pw_uid);
}

std::optional<std::string> getInstallGroupName() {
    // The group comes only from the unixGroup answer, and a blank answer or "None" counts as no
    // group. The group's existence is not checked here.
    auto g = answer("unixGroup");
    if (!g) return std::nullopt;
    std::string t = trim(*g);
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

std::pair<std::optional<std::string>, std::optional<std::string>> checkUnixGroupInOtherInstances() {
    // Scans the installed instances other than the current one, skipping any without a registry
    // directory. It returns the first group found together with the instance that holds it, or two
    // nullopts. An exception while reading one instance is logged at debug level, and the scan
    // moves on to the next.
    auto instances = getInstalledInstances();
    if (!instances) return {std::nullopt, std::nullopt};
    const auto& mine = inputs().instance();
    for (const auto& inst : *instances) {
        if (mine && inst == *mine) continue;
        if (!isDir(instanceRegistryDir(inst))) continue;
        try {
            if (auto g = groupFromOtherInstance(inst)) return {g, inst};
        } catch (const std::exception& ex) {
            getLog().debug("Cannot read the group of {}: {}", inst, ex.what());
        }
    }
    return {std::nullopt, std::nullopt};
}

std::optional<std::string> getOrvaneGroup() {
    // Reads the BRAND_ORVGROUP entry of the OEM named by the oemId answer from the install media.
    // It gives nullopt when there is no answer, no details, no entry, or when reading throws.
    auto oem = answer("oemId");
    if (!oem) return std::nullopt;
    try {
        auto details = installMedia().getDetailsForOEM(*oem);
        if (!details) return std::nullopt;
        if (const auto* g = details->find("BRAND_ORVGROUP")) return *g;
    } catch (const std::exception& ex) {
        getLog().debug("Cannot read the branding of OEM {}: {}", *oem, ex.what());
    }
    return std::nullopt;
}

std::string getDefaultOracleGroup() {
    // Uses the primary group of one fixed user name. The result falls back to "dba" when that user
    // has no entry or its gid has no group entry.
    auto pw = pwd::getpwnam("oracle");
    if (!pw) return "dba";
    auto g = grp::getgrgid(pw->pw_gid);
    return g ? g->gr_name : std::string("dba");
}

bool isDBPackagesInstalled() {
    // True when any package of either list appears in NLDBAGENTPKGS. Both the installed and the
    // selected packages are checked, so a package chosen for this run counts too.
    auto has = [](const std::vector<std::string>& pkgs) {
        return std::any_of(pkgs.begin(), pkgs.end(), [](const std::string& p) {
            return std::find(NLDBAGENTPKGS.begin(), NLDBAGENTPKGS.end(), p) != NLDBAGENTPKGS.end();
        });
    };
    return has(installedPackages()) || has(selectedPackages());
}

NLInstallUserType getInstalledUserType() {
    // The checks run in order: any non-root user is NONROOT, and Darwin root splits only on
    // whether a group is set. Other root installs are ROOT_NLGROUP with a group,
    // ROOT_NONLGROUP_DBPKGS with DB agent packages and no group, and ROOT otherwise.
    if (getInstalledUserName() != "root") return NLInstallUserType::NONROOT;
    bool group = getInstallGroupName().has_value();
    if (facts().is_darwin) return group ? NLInstallUserType::MAC_ROOT_NLGROUP : NLInstallUserType::MAC_ROOT;
    if (group) return NLInstallUserType::ROOT_NLGROUP;
    if (isDBPackagesInstalled()) return NLInstallUserType::ROOT_NONLGROUP_DBPKGS;
    return NLInstallUserType::ROOT;
}

void setNLInstallUserType() {
    NLInstallUserType type = getInstalledUserType();
    std::string user = getInstalledUserName();
    auto pw = pwd::getpwnam(user);
    // Both lookups below run before any run-state field is written. A missing user or group
    // therefore throws and leaves the three fields as they were.
    if (!pw) throw std::runtime_error(fmt::format("Install user {} does not exist", user));
    unsigned gid = static_cast<unsigned>(pw->pw_gid);
    // A configured group's gid replaces the user's primary gid.
    if (auto g = getInstallGroupName()) {
        auto id = groupId(*g);
        if (!id) throw std::runtime_error(fmt::format("Unix group {} does not exist", *g));
        gid = *id;
    }
    auto& rs = runState();
    rs.nlInstInstallUserType = std::string(nlInstallUserTypeName(type));
    rs.nlInstallUserID = static_cast<unsigned>(pw->pw_uid);
    rs.nlInstallGroupID = gid;
    getLog().debug("Install user type [{}], user id [{}], group id [{}]",
                               *rs.nlInstInstallUserType, *rs.nlInstallUserID, *rs.nlInstallGroupID);
}

void ensureInstallUserTypeKnown() {
    const auto& rs = runState();
    // Recomputes only when one of the three fields is unset. Once all are set, later answer
    // changes take effect only through an explicit setNLInstallUserType call.
    if (!rs.nlInstInstallUserType || !rs.nlInstallUserID || !rs.nlInstallGroupID) setNLInstallUserType();
}

void setNLInstallUserTypeInfo() {
    setNLInstallUserType();
    // Without per-type mode, only the user type and ids are recorded, and neither the registry nor
    // the umask is touched.
    if (!perTypeMode()) return;
    // 0000 stays in force on Darwin, with a laptop configuration, or when the matrix has no UMASK
    // entry for the type.
    std::string mask = "0000";
    if (!facts().is_darwin && !laptopConfig()) {
        auto type = nlInstallUserTypeFromName(*runState().nlInstInstallUserType);
        auto it = type ? FILE_PERMISSIONS_MATRIX.find(*type) : FILE_PERMISSIONS_MATRIX.end();
        if (it != FILE_PERMISSIONS_MATRIX.end())
            if (const auto* m = it->second.find("UMASK")) mask = *m;
    }
    // A failure to store sUmask is only logged; the mask is still applied to the process below.
    try {
        regSet("Base", "sUmask", mask);
    } catch (const std::exception& ex) {
        getLog().error("Could not record the umask {}: {}", mask, ex.what());
    }
    // The process umask changes here and applies to files this process creates afterwards. A mask
    // that parseMode rejects leaves the umask unchanged.
    if (auto m = parseMode(mask)) {
        mode_t before = ::umask(*m);
        getLog().info("umask before: {:04o}, after: {:04o}", static_cast<unsigned>(before),
                                  static_cast<unsigned>(*m));
    }
}

bool isValidGroupName(std::string_view name) {
    // Accepts 1 to 32 characters. The first must be a letter or underscore, and the rest letters,
    // digits, '_', '.' or '-'. So "_grp-1.a" passes, and "1grp" or "my grp" fail.
    if (name.empty() || name.size() > 32) return false;
    auto first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return std::isalnum(c) || c == '_' || c == '.' || c == '-';
    });
}

GroupCheck validateInstallGroup(const std::string& name, bool createWhenMissing) {
    // The name is trimmed first. An existing group succeeds with created false. A missing group
    // fails with GROUP_NOTFOUND_ERR unless creation is allowed, in which case the result is
    // created or GROUP_CREATE_ERR. messageKey carries the string key, and message carries the
    // localized text.
    GroupCheck r;
    std::string g = trim(name);
    if (g.empty()) {
        r.messageKey = "INPUT_GROUP_EMPTY_ERR";
        r.message = getLocalizedString("INPUT_GROUP_EMPTY_ERR");
        return r;
    }
    if (checkIfGroupExists(g)) {
        r.ok = true;
        return r;
    }
    if (!createWhenMissing) {
        r.messageKey = "GROUP_NOTFOUND_ERR";
        r.message = formatLocalizedString("GROUP_NOTFOUND_ERR", {g});
        getLog().error("Unix group {} does not exist", g);
        return r;
    }
    if (createUnixGroup(g)) {
        r.ok = true;
        r.created = true;
        return r;
    }
    r.messageKey = "GROUP_CREATE_ERR";
    r.message = formatLocalizedString("GROUP_CREATE_ERR", {g});
    return r;
}

bool createUnixGroup(const std::string& name) {
    // The name is checked before it becomes an argv element of the platform's group tool. This way
    // only names of the allowed characters are ever passed.
    if (!isValidGroupName(name)) {
        getLog().error("Failed creating UNIX group {}: not a valid group name", name);
        return false;
    }
    std::vector<std::string> argv;
    const auto& f = facts();
    if (f.is_aix) {
        argv = {"mkgroup", name};
    } else if (f.is_freebsd) {
        argv = {"pw", "groupadd", name};
    } else if (f.is_darwin) {
        argv = {"dseditgroup", "-o", "create", name};
    } else {
        argv = {"groupadd", name};
    }
    // Uses the absolute path when a tool directory holds the program; otherwise the bare name is
    // run.
    if (auto p = findTool(argv[0])) argv[0] = *p;
    getLog().info("Executing command: {}", join(argv, " "));
    // The command gets at most 120 seconds. Its standard output and error are logged together
    // after it ends.
    CommandResult res = runCommand(argv, std::chrono::seconds(120));
    getLog().info("output = {}, retcode = {}", trim(res.output + res.errorOutput), res.exitCode);
    if (!res.ok()) {
        getLog().error("Failed creating UNIX group {}{}", name, res.error.empty() ? "" : ": " + res.error);
        return false;
    }
    getLog().info("Created UNIX group {}", name);
    return true;
}

// ---- Umask -----------------------------------------------------------------

std::optional<std::string> umaskForPermissions(std::string_view permissions) {
    // Accepts exactly three octal digits. Because no digit exceeds 7, the decimal subtraction from
    // 777 never borrows, so each result digit is 7 minus the input digit. For example, "750" gives
    // 777 − 750 = 27, printed zero-padded as "0027", and "644" gives "0133".
    std::string p = trim(permissions);
    if (p.size() != 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '7'; }))
        return std::nullopt;
    auto v = parseInt(p);
    if (!v) return std::nullopt;
    return fmt::format("{:04d}", 777 - *v);
}

std::optional<mode_t> setUmask() {
    // In per-type mode, the mask stored in Base/sUmask by setNLInstallUserTypeInfo is used.
    // Otherwise the userPermissions answer, or failing that Base/sPermissions, is converted by
    // umaskForPermissions. The mode is only returned; applying it is left to the caller.
    if (perTypeMode()) {
        auto m = reg("Base", "sUmask");
        return m ? parseMode(*m) : std::nullopt;
    }
    auto perm = answer("userPermissions");
    if (!perm) perm = reg("Base", "sPermissions");
    if (!perm) return std::nullopt;
    auto mask = umaskForPermissions(*perm);
    return mask ? parseMode(*mask) : std::nullopt;
}

void preExecFunction() {
    // Leaves the umask unchanged when no mode can be derived.
    if (auto m = setUmask()) ::umask(*m);
}

}  // namespace dzv
