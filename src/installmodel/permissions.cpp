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

namespace fs = std::filesystem;

namespace dzv {

PermissionSettings& permissionSettings() { return runContext().part<PermissionSettings>(); }

namespace {

// ---- Small helpers ----------------------------------------------------------

// An answers field as text; nullopt for unknown fields, none, "" and "None".
std::optional<std::string> answer(const std::string& name) {
    try {
        auto v = inputs().text(name);
        if (v && !v->empty() && *v != "None") return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

AnswerValue answerValue(const std::string& name) {
    try {
        return inputs().get(name);
    } catch (const std::exception&) {
        return answerNone();
    }
}

// A value of the answers' instance registry; nullopt without instance, for a
// missing value and for "" / "None".
std::optional<std::string> reg(const std::string& key, const std::string& name) {
    const auto& inst = inputs().instance();
    if (!inst) return std::nullopt;
    try {
        UnixRegistryHelper r(*inst);
        auto v = r.getRegistry(key, name);
        if (v) {
            std::string t = trim(*v);
            if (!t.empty() && t != "None") return t;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void regSet(const std::string& key, const std::string& name, const std::string& value) {
    const auto& inst = inputs().instance();
    if (!inst) return;
    UnixRegistryHelper(*inst).setRegistry(key, name, value);
}

bool perTypeMode() {
    return runState().ENABLE_FILETYPE_PERMISSIONS > 0 || isTrue(answerValue("fileTypePermissionsEnabled"));
}

bool laptopConfig() { return answer("configLaptop") == std::optional<std::string>("Y"); }

std::string parentDir(const std::string& path) {
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? "/" : p.substr(0, pos);
}

// Absolute and lexically normal, without trailing "/".
std::string normalPath(const std::string& path) {
    if (path.empty()) return path;
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The path with every link resolved (the part that exists), normalised.
std::string resolved(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return normalPath(path);
    return normalPath(p.string());
}

bool isUnder(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir == "/") return !path.empty() && path[0] == '/';
    return path == dir || (path.size() > dir.size() && startsWith(path, dir) && path[dir.size()] == '/');
}

std::string octalText(mode_t m) { return fmt::format("{:o}", static_cast<unsigned>(m)); }

// Octal digits ("775", "0775") as a mode; nullopt for anything else.
std::optional<mode_t> parseMode(std::string_view text) {
    std::string t = trim(text);
    if (t.empty() || t.size() > 4) return std::nullopt;
    auto v = parseIntBase(t, 8);
    if (!v || *v < 0 || *v > 07777) return std::nullopt;
    return static_cast<mode_t>(*v);
}

bool isSystemDir(const std::string& resolvedPath) {
    if (resolvedPath == "/" || isSystemDirectory(resolvedPath)) return true;
    for (const auto& d : permissionSettings().systemDirs)
        if (normalPath(d) == resolvedPath) return true;
    return false;
}

std::optional<std::string> installDir() {
    auto d = answer("installDir");
    if (!d) d = reg("Base", "dORVANEHOME");
    return d;
}

std::optional<std::string> logDir() { return answer("logDir"); }

std::optional<std::string> jobResultsDir() { return answer("jobResultsDir"); }

// Machine keys under Machines of the instance registry.
std::vector<std::string> machineKeys() {
    std::vector<std::string> out;
    const auto& inst = inputs().instance();
    if (!inst) return out;
    try {
        UnixRegistryHelper r(*inst);
        auto names = r.getRegistrySubkeys("Machines");
        if (!names) return out;
        for (const auto& n : *names)
            if (n != REGISTRY_VALUES_FILE && isValidKeyName(n) && isDir(r.keyDir("Machines/" + n)))
                out.push_back(n);
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<std::string> installedPackages() {
    const auto& inst = inputs().instance();
    if (!inst) return {};
    try {
        auto pkgs = UnixRegistryHelper(*inst).getListOfInstalledPackages();
        if (pkgs) return *pkgs;
    } catch (const std::exception&) {
    }
    return {};
}

std::vector<std::string> selectedPackages() {
    std::vector<std::string> out;
    if (auto l = asList(answerValue("pkgsSelectedForInstall"))) out = *l;
    if (auto t = answer("userSelectedPackages"))
        for (auto& p : split(*t, ",")) {
            std::string s = trim(p);
            if (!s.empty() && s != "None") out.push_back(s);
        }
    return out;
}

// The install user's primary group id.
std::optional<unsigned> primaryGroupOf(const std::string& user) {
    auto pw = pwd::getpwnam(user);
    if (!pw) return std::nullopt;
    return static_cast<unsigned>(pw->pw_gid);
}

std::optional<unsigned> groupId(const std::string& name) {
    auto g = grp::getgrnam(name);
    if (!g) return std::nullopt;
    return static_cast<unsigned>(g->gr_gid);
}

UnixInstallLogger& plog() { return getFilePermissionsLogger(); }

// ---- The tree walker ----------------------------------------------------------

struct Entry {
    std::string path;      // under the root as given
    std::string resolved;  // under the resolved root
    struct stat st {};
    bool isRoot = false;
};

struct Change {
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    std::optional<mode_t> mode;
};

struct TreePass {
    std::set<std::string> excluded;                             // resolved paths
    std::function<std::optional<Change>(const Entry&)> decide;  // nullopt: leave the entry alone
    std::function<bool(const std::string& name)> skipDirName;   // not changed, not entered
    bool logExcludedDirs = true;
};

void logChangeFailure(const char* what, const std::string& path, int err) {
    getLog().debug("Could not change {} on {}. Failed with {} and errno {}", what, path,
                               std::strerror(err), err);
}

// A registry values file naming a secret (read through `dirfd`, never
// through a link).
bool isSecretValuesFile(int dirfd, const char* name, const Entry& e) {
    if (!S_ISREG(e.st.st_mode) || baseName(e.path) != REGISTRY_VALUES_FILE) return false;
    FileDescriptor fd(dirfd >= 0 ? ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                 : ::open(e.resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return valuesTextHoldsSecret(text);
}

// Owner and mode of the entry `name` of directory `dirfd` (or of `fd` itself
// when valid), never through a link. A values file holding a secret is never
// widened and never left readable by others: it keeps at most its own mode,
// the pass's mode and 0660.
void applyChange(int dirfd, const char* name, int fd, const Entry& e, Change c) {
    if (!pathFilterAllows(e.resolved, "chmod")) return;
    bool link = S_ISLNK(e.st.st_mode);
    if (c.mode && fd < 0 && isSecretValuesFile(dirfd, name, e)) {
        c.mode = *c.mode & e.st.st_mode & 0660;
        plog().debug(fmt::format("Keeping the values file holding secrets private: {} mode {:o}", e.path,
                                 static_cast<unsigned>(*c.mode)));
    }
    if (c.uid || c.gid) {
        uid_t u = c.uid ? *c.uid : static_cast<uid_t>(-1);
        gid_t g = c.gid ? *c.gid : static_cast<gid_t>(-1);
        int rc = fd >= 0 ? ::fchown(fd, u, g) : ::fchownat(dirfd, name, u, g, AT_SYMLINK_NOFOLLOW);
        if (rc != 0) logChangeFailure("owner", e.path, errno);
    }
    if (c.mode && !link) {
        int rc = fd >= 0 ? ::fchmod(fd, *c.mode) : ::fchmodat(dirfd, name, *c.mode, AT_SYMLINK_NOFOLLOW);
        if (rc != 0) logChangeFailure("permission", e.path, errno);
    }
}

bool isPrivateFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0; }

// Devices, FIFOs and sockets never get the install group: the installer makes
// none, so one found in a tree was planted there.
bool isSpecialFile(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

void walkDir(const TreePass& pass, int dirfd, const std::string& path, const std::string& res,
             std::set<std::pair<dev_t, ino_t>>& seen) {
    std::vector<std::string> names;
    {
        int dupfd = ::dup(dirfd);
        if (dupfd < 0) return;
        DIR* d = ::fdopendir(dupfd);
        if (!d) {
            ::close(dupfd);
            return;
        }
        while (dirent* de = ::readdir(d)) {
            std::string n = de->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        Entry e;
        e.path = path + "/" + name;
        e.resolved = res + "/" + name;
        if (::fstatat(dirfd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
            plog().debug(fmt::format("Permissions cannot be applied as file [{}] does not exist", e.path));
            continue;
        }
        if (S_ISDIR(e.st.st_mode)) {
            if (pass.excluded.count(e.resolved) || (pass.skipDirName && pass.skipDirName(name))) {
                if (pass.logExcludedDirs)
                    plog().debug(fmt::format("Excluding changing permissions of directory: {}", e.path));
                continue;
            }
            FileDescriptor fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || now.st_dev != e.st.st_dev ||
                now.st_ino != e.st.st_ino) {
                plog().debug(
                    fmt::format("Permissions cannot be applied as file [{}] does not exist", e.path));
                continue;
            }
            if (!seen.insert({now.st_dev, now.st_ino}).second) continue;
            if (auto c = pass.decide(e)) applyChange(dirfd, name.c_str(), fd.get(), e, *c);
            walkDir(pass, fd.get(), e.path, e.resolved, seen);
            continue;
        }
        if (pass.excluded.count(e.resolved)) {
            plog().debug(fmt::format("Excluding changing permissions of file: {}", e.path));
            continue;
        }
        if (isSpecialFile(e.st)) {
            plog().debug(fmt::format("Keeping the special file unchanged: {}", e.path));
            continue;
        }
        if (isPrivateFile(e.st)) {
            plog().debug(fmt::format("Keeping the private file unchanged: {}", e.path));
            continue;
        }
        if (auto c = pass.decide(e)) applyChange(dirfd, name.c_str(), -1, e, *c);
    }
}

// Runs a pass over one tree: the root and everything below it.
void runTreePass(const std::string& root, const TreePass& pass) {
    if (root.empty() || root[0] != '/') {
        getLog().error("Refusing to change permissions of [{}]: not an absolute path", root);
        return;
    }
    std::string given = normalPath(root);
    if (!existsNoFollow(given)) {
        plog().debug(fmt::format("Permissions cannot be applied as file [{}] does not exist", given));
        return;
    }
    std::string res = resolved(given);
    if (isSystemDir(res)) {
        getLog().warning("Refusing to change permissions of system directory [{}]", given);
        return;
    }
    if (pass.excluded.count(res)) {
        plog().debug(fmt::format("Excluding changing permissions of directory: {}", given));
        return;
    }
    Entry e;
    e.path = given;
    e.resolved = res;
    e.isRoot = true;
    if (::lstat(res.c_str(), &e.st) != 0) return;
    if (S_ISDIR(e.st.st_mode)) {
        FileDescriptor fd(::open(res.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            getLog().debug("Cannot open directory {}: {}", given, std::strerror(errno));
            return;
        }
        if (auto c = pass.decide(e)) applyChange(-1, nullptr, fd.get(), e, *c);
        std::set<std::pair<dev_t, ino_t>> seen{{e.st.st_dev, e.st.st_ino}};
        walkDir(pass, fd.get(), given, res, seen);
        return;
    }
    if (isSpecialFile(e.st)) {
        plog().debug(fmt::format("Keeping the special file unchanged: {}", given));
        return;
    }
    if (isPrivateFile(e.st)) {
        plog().debug(fmt::format("Keeping the private file unchanged: {}", given));
        return;
    }
    FileDescriptor dfd(::open(parentDir(res).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.valid()) return;
    std::string leaf = baseName(res);
    if (auto c = pass.decide(e)) applyChange(dfd.get(), leaf.c_str(), -1, e, *c);
}

std::set<std::string> exclusionSet(const std::vector<std::string>& extra) {
    std::set<std::string> out;
    for (const auto& p : getAllNLExlcudeFileList()) out.insert(p);
    for (const auto& p : extra)
        if (!p.empty()) out.insert(resolved(p));
    return out;
}

std::string typeValue(NLFileType t) { return std::string(nlFileTypeValue(t)); }

// ---- Install user helpers -----------------------------------------------------

std::optional<std::string> orvaneUserFromEnvFile(const std::string& dir) {
    auto text = readFile(dir + "/orvane_vm");
    if (!text) return std::nullopt;
    std::optional<std::string> user;
    for (const auto& line : split(*text, "\n")) {
        std::string part = line.substr(0, line.find(';'));
        auto eq = part.find('=');
        if (eq == std::string::npos) continue;
        if (trim(part.substr(0, eq)) != "ORVANE_USER") continue;
        std::string v = replaceAll(trim(part.substr(eq + 1)), "\"", "");
        if (!v.empty()) user = v;
    }
    return user;
}

std::optional<std::string> groupFromOtherInstance(const std::string& instance) {
    UnixRegistryHelper r(instance);
    auto version = r.getRegistry("Base", "sVERSION");
    if (version && (contains(*version, "9.0") || contains(*version, "10.0"))) {
        auto info = r.getRegistry("Installer/Subsystems/NLOvNull", "sPKGINFO");
        if (!info) return std::nullopt;
        auto text = readFile(trim(*info));
        if (!text) return std::nullopt;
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
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

std::optional<std::string> findTool(const std::string& name) {
    for (const auto& d : permissionSettings().toolDirs) {
        std::string p = d + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

std::mutex& loggerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UnixInstallLogger>& permissionsLoggerSlot() {
    static std::shared_ptr<UnixInstallLogger> slot;
    return slot;
}

void applyModeFromMatrix(const std::string& path, NLFileType type) {
    auto ut = runState().nlInstInstallUserType ? nlInstallUserTypeFromName(*runState().nlInstInstallUserType)
                                               : std::nullopt;
    if (!ut) return;
    if (auto m = matrixMode(*ut, type)) chmodSilent(path, *m);
}

}  // namespace

// ---- Install user and group ------------------------------------------------

std::string getInstalledUserName() {
    const auto& rs = runState();
    if (rs.STAGE_FILES || rs.NEW_INSTANCE) return findinstalluser();
    if (auto dir = installDir())
        if (auto u = orvaneUserFromEnvFile(*dir)) return *u;
    return findinstalluser();
}

std::optional<unsigned> getInstallUserID() {
    auto pw = pwd::getpwnam(getInstalledUserName());
    if (!pw) return std::nullopt;
    return static_cast<unsigned>(pw->pw_uid);
}

std::optional<std::string> getInstallGroupName() {
    auto g = answer("unixGroup");
    if (!g) return std::nullopt;
    std::string t = trim(*g);
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

std::pair<std::optional<std::string>, std::optional<std::string>> checkUnixGroupInOtherInstances() {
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
    auto pw = pwd::getpwnam("oracle");
    if (!pw) return "dba";
    auto g = grp::getgrgid(pw->pw_gid);
    return g ? g->gr_name : std::string("dba");
}

bool isDBPackagesInstalled() {
    auto has = [](const std::vector<std::string>& pkgs) {
        return std::any_of(pkgs.begin(), pkgs.end(), [](const std::string& p) {
            return std::find(NLDBAGENTPKGS.begin(), NLDBAGENTPKGS.end(), p) != NLDBAGENTPKGS.end();
        });
    };
    return has(installedPackages()) || has(selectedPackages());
}

NLInstallUserType getInstalledUserType() {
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
    if (!pw) throw std::runtime_error(fmt::format("Install user {} does not exist", user));
    unsigned gid = static_cast<unsigned>(pw->pw_gid);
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
    if (!rs.nlInstInstallUserType || !rs.nlInstallUserID || !rs.nlInstallGroupID) setNLInstallUserType();
}

void setNLInstallUserTypeInfo() {
    setNLInstallUserType();
    if (!perTypeMode()) return;
    std::string mask = "0000";
    if (!facts().is_darwin && !laptopConfig()) {
        auto type = nlInstallUserTypeFromName(*runState().nlInstInstallUserType);
        auto it = type ? FILE_PERMISSIONS_MATRIX.find(*type) : FILE_PERMISSIONS_MATRIX.end();
        if (it != FILE_PERMISSIONS_MATRIX.end())
            if (const auto* m = it->second.find("UMASK")) mask = *m;
    }
    try {
        regSet("Base", "sUmask", mask);
    } catch (const std::exception& ex) {
        getLog().error("Could not record the umask {}: {}", mask, ex.what());
    }
    if (auto m = parseMode(mask)) {
        mode_t before = ::umask(*m);
        getLog().info("umask before: {:04o}, after: {:04o}", static_cast<unsigned>(before),
                                  static_cast<unsigned>(*m));
    }
}

bool isValidGroupName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    auto first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return std::isalnum(c) || c == '_' || c == '.' || c == '-';
    });
}

GroupCheck validateInstallGroup(const std::string& name, bool createWhenMissing) {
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
    if (auto p = findTool(argv[0])) argv[0] = *p;
    getLog().info("Executing command: {}", join(argv, " "));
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
    std::string p = trim(permissions);
    if (p.size() != 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '7'; }))
        return std::nullopt;
    auto v = parseInt(p);
    if (!v) return std::nullopt;
    return fmt::format("{:04d}", 777 - *v);
}

std::optional<mode_t> setUmask() {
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
    if (auto m = setUmask()) ::umask(*m);
}

// ---- Classification --------------------------------------------------------

NLFileType identifyFileType(const std::string& path) {
    auto inList = [](const StringList& l, const std::string& e) {
        return std::find(l.begin(), l.end(), e) != l.end();
    };
    std::string base = baseName(path);
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    if (!ext.empty()) {
        if (inList(TEXT_FILE_EXTENSIONS, ext)) return NLFileType::TEXT;
        if (inList(LIBRARY_FILE_EXTENSIONS, ext)) return NLFileType::LIBRARY;
    }
    if (contains(base, ".so.")) return NLFileType::LIBRARY;
    if (!ext.empty()) {
        if (inList(EXECUTABLE_FILE_EXTENSIONS, ext)) return NLFileType::EXECUTABLE;
        if (inList(TEXTSCRIPT_FILE_EXTENSIONS, ext)) return NLFileType::TEXTSCRIPT;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        char buf[3];
        if (fd.valid() && ::read(fd.get(), buf, 3) == 3 && std::string_view(buf, 3) == "#!/")
            return NLFileType::TEXTSCRIPT;
    }
    return NLFileType::TEXT;
}

NLFileType getNLFileType(const std::string& path) {
    const auto& recorded = runState().installedBinariesFileType;
    for (const std::string& key : {path, normalPath(path)}) {
        auto it = recorded.find(key);
        if (it != recorded.end())
            if (auto t = nlFileTypeFromValue(it->second.first)) return *t;
    }
    bool mac = facts().is_darwin, laptop = laptopConfig();
    if (auto ld = logDir()) {
        if (isUnder(path, normalPath(*ld)) || isUnder(path, resolved(*ld))) {
            if (!mac) return NLFileType::LOGFILE;
            return laptop ? NLFileType::MAC_LOG_FILES_LAPTOP : NLFileType::MAC_LOG_FILES;
        }
    }
    const std::string& nlreg = facts().NLREG;
    if (!nlreg.empty() && (isUnder(path, normalPath(nlreg)) || isUnder(path, resolved(nlreg)))) {
        if (!mac) return NLFileType::REGISTRY;
        return laptop ? NLFileType::MAC_REG_FILES_LAPTOP : NLFileType::MAC_REG_FILES;
    }
    std::string base = baseName(path);
    if (const auto* t = CUSTOM_FILE_TYPES.find(base)) return *t;
    NLFileType t = identifyFileType(path);
    if (t != NLFileType::TEXT) return t;
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    bool textExt = !ext.empty() && std::find(TEXT_FILE_EXTENSIONS.begin(), TEXT_FILE_EXTENSIONS.end(), ext) !=
                                       TEXT_FILE_EXTENSIONS.end();
    std::string dirName = toLower(baseName(parentDir(path)));
    if (!textExt && (dirName == "bin" || dirName == "bin64" || dirName == "bin32"))
        return NLFileType::EXECUTABLE;
    if (runState().nlInstInstallUserType == std::optional<std::string>("ROOT_NLGROUP"))
        if (auto jr = jobResultsDir(); jr && contains(path, *jr)) return NLFileType::LOGFILE;
    return NLFileType::TEXT;
}

NLFileType getNLDirectoryType(const std::string& path, const std::string& tempDir) {
    if (!facts().is_darwin) return NLFileType::DIRECTORY;
    bool laptop = laptopConfig();
    auto under = [&](const std::optional<std::string>& d) {
        return d && !d->empty() && (isUnder(path, normalPath(*d)) || isUnder(path, resolved(*d)));
    };
    if (under(logDir())) return laptop ? NLFileType::MAC_LOG_DIR_LAPTOP : NLFileType::MAC_LOG_DIR;
    if (under(tempDir)) return laptop ? NLFileType::MAC_TEMPDIR_LAPTOP : NLFileType::MAC_TEMPDIR;
    if (under(installDir())) return laptop ? NLFileType::MAC_INSTALL_DIR_LAPTOP : NLFileType::MAC_INSTALL_DIR;
    if (under(facts().NLREG)) return laptop ? NLFileType::MAC_REG_DIR_LAPTOP : NLFileType::MAC_REG_DIR;
    return NLFileType::DIRECTORY;
}

std::optional<mode_t> matrixMode(NLInstallUserType userType, NLFileType fileType) {
    auto it = FILE_PERMISSIONS_MATRIX.find(userType);
    if (it == FILE_PERMISSIONS_MATRIX.end()) return std::nullopt;
    const auto* m = it->second.find(nlFileTypeValue(fileType));
    if (!m) return std::nullopt;
    return parseMode(*m);
}

// ---- Lists of paths --------------------------------------------------------

std::string instanceRegistryPath() {
    const auto& inst = inputs().instance();
    if (!inst) return {};
    return instanceRegistryDir(*inst);
}

std::string instanceTempDir() {
    if (auto t = reg("Base", "dORVANETEMPDIR")) return *t;
    if (auto a = answer("appDataDir")) return *a + "/Base/Temp";
    if (auto i = installDir()) return *i + "/Base/Temp";
    return {};
}

std::vector<std::string> getAllNLExlcudeFileList() {
    std::vector<std::string> out;
    auto add = [&](const std::string& p) {
        if (!p.empty()) out.push_back(resolved(p));
    };
    auto addIfExists = [&](const std::optional<std::string>& p) {
        if (p && !p->empty() && existsNoFollow(*p)) add(*p);
    };
    auto inst = installDir();
    auto jr = jobResultsDir();

    if (auto pd = reg("AppAgent", "sPRODUCTIONDATADIR"))
        add(*pd);
    else if (inst)
        add(*inst + "/ProductionData");

    if (auto pm = reg("MediaAgent", "sPseudoMountStagingFolder"))
        addIfExists(pm);
    else if (jr)
        addIfExists(*jr + "/PseudoMount");

    if (jr) {
        add(*jr + "/StubCache");
        if (!inst || !isUnder(resolved(*jr), resolved(*inst))) add(*jr + "/FileShareAutoMount");
    }
    if (inst && isDir(*inst))
        for (const auto& d : findAllSubDirsWithName(*inst, "FileShareAutoMount")) add(d);

    long long dontTouch = 0;
    if (auto v = reg("Installer", "dontTouchJobResultsDir")) {
        if (auto n = parseInt(*v))
            dontTouch = *n;
        else
            getLog().error("Invalid value in registry Installer/dontTouchJobResultsDir {}", *v);
    }
    for (const auto& m : machineKeys()) {
        std::string key = "Machines/" + m;
        addIfExists(reg(key, "dFSINDEXCACHE"));
        if (auto mjr = reg(key, "dJOBRESULTSDIR")) {
            if (dontTouch > 0)
                add(*mjr);
            else
                for (const auto& sub : JOBRESULT_EXCLUDESUBDIRS_FOR_PERMISSIONS) add(*mjr + "/" + sub);
        }
    }

    addIfExists(reg("SoftwareCache", "dHOME"));
    if (inst) {
        addIfExists(*inst + "/MediaAgent/SnapVolumeMounts");
        addIfExists(*inst + "/MediaAgent/AutoMounts");
    }
    if (!runState().HMDB_INSTALL) addIfExists(reg("HubMaster", "sHMDBDATAPATH"));
    if (jr && inputs().instance() && isPackageInstalled("1301", *inputs().instance())) add(*jr + "/3dfs");
    addIfExists(reg("CDR", "dSnapMountDir"));
    if (auto r3 = reg("3Dfs", "s3dfsRootDir")) addIfExists(*r3 + "/3dfs");

    if (inst && isDir(*inst)) {
        std::error_code ec;
        for (fs::directory_iterator it(*inst, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec) && !it->is_symlink(sec) &&
                startsWith(it->path().filename().string(), "qsessions."))
                add(it->path().string());
        }
    }

    std::optional<std::string> certBase = reg("Base", "sConfigDir");
    if (!certBase) certBase = reg("Base", "dBASEHOME");
    if (!certBase && inst) certBase = *inst + "/Base";
    if (certBase) addIfExists(*certBase + "/certificates");

    std::optional<std::string> baseDir = reg("Base", "dBASEHOME");
    if (!baseDir && inst) baseDir = *inst + "/Base";
    if (baseDir && isDir(*baseDir)) {
        std::error_code ec;
        for (fs::directory_iterator it(*baseDir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_directory(sec) && !it->is_symlink(sec) &&
                endsWith(it->path().filename().string(), ".app"))
                add(it->path().string());
        }
    }

    for (const auto& d : EXCLUDE_SYS_DIRS) out.push_back(normalPath(d));
    for (const auto& d : permissionSettings().systemDirs) out.push_back(normalPath(d));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> getAllNLDirForPermissions() {
    std::vector<std::string> out;
    std::string regDir = instanceRegistryPath();
    if (!regDir.empty() && isDir(regDir)) out.push_back(regDir);
    auto inst = installDir();
    if (inst && !isTrue(answerValue("isSILClient"))) out.push_back(*inst);
    if (auto ld = logDir()) {
        // The tree above Log_Files holds the instance's logs; a log directory
        // named otherwise is taken alone, never its parent.
        std::string l = normalPath(*ld);
        out.push_back(baseName(l) == "Log_Files" ? parentDir(l) : l);
    }
    const auto& rs = runState();
    if (rs.PKG_INSTALL || rs.UPGRADE_TYPE != 0) {
        std::string instRes = inst ? resolved(*inst) : std::string();
        auto addOutside = [&](const std::optional<std::string>& p) {
            if (!p || p->empty()) return;
            if (!instRes.empty() && isUnder(resolved(*p), instRes)) return;
            out.push_back(*p);
        };
        if (!perTypeMode())
            for (const auto& m : machineKeys()) addOutside(reg("Machines/" + m, "dJOBRESULTSDIR"));
        addOutside(reg("DataClassification", "dCacheRootDir"));
        addOutside(answer("cdrCacheDir"));
        for (auto v : {reg("HotspotSnapshotAgent", "sSNAPPART"), reg("FileSystemAgent", "sNLBFSNAPPART")}) {
            if (v && (endsWith(normalPath(*v), "NLSBF/cache") || endsWith(normalPath(*v), "NLBF/cache")))
                v = parentDir(*v);
            addOutside(v);
        }
        addOutside(reg("Db2Agent", "sDB2_ARCHIVE_PATH"));
        addOutside(reg("Db2Agent", "sDB2_AUDIT_ERROR_PATH"));
        addOutside(reg("Db2Agent", "sDB2_RETRIEVE_PATH"));
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& p : out)
        if (seen.insert(normalPath(p)).second) unique.push_back(p);
    return unique;
}

// ---- Passes ----------------------------------------------------------------

void applyPermissionOnFile(const std::string& path, std::optional<NLFileType> type) {
    if (!existsNoFollow(path)) {
        plog().debug(fmt::format("Permissions cannot be applied as file [{}] does not exist", path));
        return;
    }
    ensureInstallUserTypeKnown();
    NLFileType t = type ? *type : identifyFileType(path);
    const auto& rs = runState();
    chownSilent(path, *rs.nlInstallUserID, *rs.nlInstallGroupID);
    auto ut = nlInstallUserTypeFromName(*rs.nlInstInstallUserType);
    auto mode = ut ? matrixMode(*ut, t) : std::nullopt;
    if (!mode) {
        plog().debug(fmt::format("No permissions defined for file type [{}] and install user type [{}]",
                                 typeValue(t), *rs.nlInstInstallUserType));
        return;
    }
    plog().debug(fmt::format("Applying permissions [{}] on file [{}] having type [{}]", octalText(*mode),
                             path, typeValue(t)));
    chmodSilent(path, *mode);
}

bool setFilePermissions(const std::string& path, std::optional<unsigned> uid, std::optional<unsigned> gid,
                        std::optional<std::string> mode, const std::vector<std::string>& exclude) {
    std::string user = getInstalledUserName();
    if (!uid) {
        auto pw = pwd::getpwnam(user);
        if (!pw) throw std::runtime_error(fmt::format("Install user {} does not exist", user));
        uid = static_cast<unsigned>(pw->pw_uid);
    }
    if (!gid) {
        if (auto g = getInstallGroupName()) {
            gid = groupId(*g);
            if (!gid) throw std::runtime_error(fmt::format("Unix group {} does not exist", *g));
        } else {
            gid = primaryGroupOf(user);
        }
    }
    std::string modeText = mode ? *mode : answer("userPermissions").value_or("");
    std::optional<mode_t> m = parseMode(modeText);
    if (!m)
        getLog().error("Invalid permissions [{}]: modes of [{}] are left unchanged", modeText, path);

    plog().debug(fmt::format("Setting permissions on [{}]: user id [{}], group id [{}], mode [{}]", path,
                             uid ? std::to_string(*uid) : "-", gid ? std::to_string(*gid) : "-",
                             m ? octalText(*m) : "-"));
    TreePass pass;
    pass.excluded = exclusionSet(exclude);
    Change c{static_cast<uid_t>(*uid), gid ? std::optional<gid_t>(static_cast<gid_t>(*gid)) : std::nullopt,
             m};
    pass.decide = [c](const Entry&) { return std::optional<Change>(c); };
    runTreePass(path, pass);
    return true;
}

bool setFilePermissionsOnDirByFileType(const std::string& path) {
    ensureInstallUserTypeKnown();
    const auto& rs = runState();
    auto ut = nlInstallUserTypeFromName(*rs.nlInstInstallUserType);
    uid_t uid = *rs.nlInstallUserID;
    gid_t gid = *rs.nlInstallGroupID;
    std::string tempDir = instanceTempDir();
    TreePass pass;
    pass.excluded = exclusionSet({});
    pass.decide = [&](const Entry& e) -> std::optional<Change> {
        Change c{uid, gid, std::nullopt};
        if (S_ISLNK(e.st.st_mode)) return c;
        NLFileType t = S_ISDIR(e.st.st_mode) ? getNLDirectoryType(e.path, tempDir) : getNLFileType(e.path);
        c.mode = ut ? matrixMode(*ut, t) : std::nullopt;
        if (c.mode)
            plog().debug(fmt::format("Applying permissions [{}] on file [{}] having type [{}]",
                                     octalText(*c.mode), e.path, typeValue(t)));
        return c;
    };
    runTreePass(path, pass);
    return true;
}

bool setFilePermissionsInCurrentMode(const std::string& path) {
    return perTypeMode() ? setFilePermissionsOnDirByFileType(path) : setFilePermissions(path);
}

void recordInstalledBinariesFileTypes() {
    std::vector<std::string> pkgs = installedPackages();
    for (const auto& p : selectedPackages())
        if (std::find(pkgs.begin(), pkgs.end(), p) == pkgs.end()) pkgs.push_back(p);
    if (pkgs.empty()) return;
    try {
        BinaryInfo info(runCatalogueContext(), pkgs);
        auto& map = runState().installedBinariesFileType;
        for (const auto& b : info.getAllBinariesList()) {
            if (b.fileType.empty() || b.fileType == "None") continue;
            map.emplace(normalPath(b.destination), std::make_pair(b.fileType, false));
        }
    } catch (const std::exception& ex) {
        getLog().warning("Could not read the file types of the installed binaries: {}", ex.what());
    }
}

namespace {

void fixFsfKextDirs() {
    if (!facts().is_darwin) return;
    auto inst = installDir();
    if (!inst || !isDir(*inst + "/FSF")) return;
    auto wheel = groupId("wheel");
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*inst + "/FSF", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec) || !it->is_directory(sec)) continue;
        if (!endsWith(it->path().filename().string(), "fsf.kext")) continue;
        chownSilent(it->path().string(), 0, wheel ? *wheel : 0);
        chmodSilent(it->path().string(), 0755);
    }
}

}  // namespace

void setPermissionsByFileType() {
    recordInstalledBinariesFileTypes();
    for (const auto& dir : getAllNLDirForPermissions()) setFilePermissionsOnDirByFileType(dir);
    fixFsfKextDirs();
    getLog().info("See file permissions applied details in log file [{}]", plog().getLogFilePath());
}

void setGlobalPermissions() {
    getLog().info("Adjusting modes and permissions of installed/updated files");
    for (const auto& dir : getAllNLDirForPermissions()) setFilePermissions(dir);
    bool group = getInstallGroupName().has_value();
    if (facts().is_darwin && laptopConfig()) {
        mode_t m = group ? 0770 : 0777;
        std::string temp = instanceTempDir();
        if (!temp.empty() && isDir(temp)) chmodSilent(temp, m);
        std::string regDir = instanceRegistryPath();
        if (!regDir.empty() && isDir(regDir)) chmodSilent(regDir, m);
        if (auto ev = reg("EventManager", "dEVLOGDIR"); ev && isDir(*ev)) chmodSilent(*ev, m);
    }
    fixFsfKextDirs();
    auto perm = answer("userPermissions");
    if (perm && perm->size() == 3) {
        int g = perm->at(1) - '0', o = perm->at(2) - '0';
        if (laptopConfig()) g = o = 7;
        if (g >= 0 && g <= 7 && o >= 0 && o <= 7) {
            mode_t mask = static_cast<mode_t>(((7 - g) << 3) | (7 - o));
            mode_t before = ::umask(mask);
            getLog().info("umask before: {:04o}, after: {:04o}", static_cast<unsigned>(before),
                                      static_cast<unsigned>(mask));
        }
    }
}

void setPermissionOnNLRegistryRoot() {
    std::string user = getInstalledUserName();
    auto pw = pwd::getpwnam(user);
    if (!pw) {
        getLog().error("Install user {} does not exist", user);
        return;
    }
    uid_t uid = static_cast<uid_t>(pw->pw_uid);
    std::optional<std::string> group = getInstallGroupName();
    if (!group) group = checkUnixGroupInOtherInstances().first;
    gid_t gid = static_cast<gid_t>(pw->pw_gid);
    if (group) {
        if (auto id = groupId(*group))
            gid = *id;
        else
            getLog().error("Unix group {} does not exist", *group);
    }
    bool perType = perTypeMode();
    std::optional<mode_t> globalMode;
    std::optional<NLInstallUserType> ut;
    NLFileType dirType = NLFileType::REG_NON_INSTANCE_DIR;
    if (perType) {
        ensureInstallUserTypeKnown();
        ut = nlInstallUserTypeFromName(*runState().nlInstInstallUserType);
        auto instances = getInstalledInstances();
        if (instances && instances->size() == 1) dirType = NLFileType::DIRECTORY;
    } else if (auto perm = answer("userPermissions")) {
        globalMode = parseMode(*perm);
    }
    TreePass pass;
    pass.excluded = {};
    for (const auto& d : permissionSettings().systemDirs) pass.excluded.insert(normalPath(d));
    pass.skipDirName = [](const std::string& name) { return startsWith(name, "Instance"); };
    pass.logExcludedDirs = false;
    pass.decide = [&](const Entry& e) -> std::optional<Change> {
        Change c{uid, gid, std::nullopt};
        if (S_ISLNK(e.st.st_mode)) return c;
        if (!perType) {
            c.mode = globalMode;
        } else if (ut) {
            NLFileType t = S_ISDIR(e.st.st_mode) ? dirType : getNLFileType(e.path);
            c.mode = matrixMode(*ut, t);
        }
        return c;
    };
    for (const auto& root : {facts().NLREG, facts().NLGLOBALPROPS})
        if (!root.empty() && isDir(root)) runTreePass(root, pass);
}

bool setPermissions(xml::Element* node) {
    if (perTypeMode())
        setPermissionsByFileType();
    else
        setGlobalPermissions();
    setPermissionOnNLRegistryRoot();
    if (node) node->set("stepComplete", "True");
    runState().IS_NL_PERMISSION_APPLIED = true;
    return true;
}

bool setFilePermissionsOnInstallDir() {
    auto inst = installDir();
    if (!inst) return true;
    if (perTypeMode()) {
        getLog().info("Setting permissions on installed binaries");
        recordInstalledBinariesFileTypes();
        setFilePermissionsOnDirByFileType(*inst);
    } else {
        setFilePermissions(*inst);
    }
    return true;
}

// ---- Defaults and appliance nodes -------------------------------------------

void checkAndSetDefaultPermissions() {
    try {
        auto current = reg("Base", "sPermissions").value_or("");
        auto applied = reg("Installer", "nDefaultPermissionsApplied");
        if (!(current.empty() || (current == "755" && applied != std::optional<std::string>("1")))) return;
        bool group = getInstallGroupName().has_value();
        int g = 7, o = 7;
        if (facts().is_darwin) {
            g = 5;
            o = group ? 0 : 5;
        } else if (isDBPackagesInstalled()) {
            if (group) o = 5;
        } else if (!laptopConfig()) {
            o = 5;
        }
        std::string perm = fmt::format("7{}{}", g, o);
        inputs().set("groupPermission", answerText(std::to_string(g)));
        inputs().set("otherPermission", answerText(std::to_string(o)));
        inputs().set("userPermissions", answerText(perm));
        regSet("Base", "sPermissions", perm);
        regSet("Installer", "nDefaultPermissionsApplied", "1");
        getLog().info("Default permissions {} applied", perm);
    } catch (const std::exception& ex) {
        getLog().error("Exception occured while setting default permissions : {} ", ex.what());
    }
}

void updateMonolithNodePermission() {
    auto type = reg("MediaAgent", "sScaleoutPlatformType");
    if (!type || (*type != NLREG_REFERENCE_ARCH && *type != NLREG_APPLIANCE_ARCH)) return;
    inputs().set("userPermissions", answerText("755"));
    if (reg("Base", "sPermissions") != std::optional<std::string>("755")) {
        try {
            regSet("Base", "sPermissions", "755");
        } catch (const std::exception& ex) {
            getLog().error("Could not record permissions 755: {}", ex.what());
        }
    }
}

void setPermissionsOnFailureIfRequired() {
    const auto& rs = runState();
    if (!rs.IS_NL_BINARIES_PATCHED || rs.IS_NL_PERMISSION_APPLIED) return;
    try {
        setPermissions();
    } catch (const std::exception& ex) {
        getLog().error("Failed setting permissions: {}", ex.what());
    }
}

// ---- Log -------------------------------------------------------------------

UnixInstallLogger& getFilePermissionsLogger() {
    if (runState().CUSTOM_PACKAGE) return getLog();
    std::lock_guard<std::mutex> lock(loggerMutex());
    auto& slot = permissionsLoggerSlot();
    if (!slot) {
        auto ld = logDir();
        if (!ld) return getLog();
        slot = std::make_shared<UnixInstallLogger>(*ld, std::string("nlfilePermisions.log"),
                                                   std::string("DEBUG"), false);
    }
    return *slot;
}

void resetFilePermissionsLogger() {
    std::lock_guard<std::mutex> lock(loggerMutex());
    permissionsLoggerSlot().reset();
}

// ---- Creating files with their modes ----------------------------------------

bool nlMakeDirs(const std::string& path, std::optional<std::string> applyPermissionsFromPath) {
    if (isDir(path)) {
        getLog().debug("Directory {} alread exists", path);
        return true;
    }
    auto fail = [&](const std::string& err) {
        getLog().error("Failed to create directory with error [{}]", err);
        throw std::runtime_error(fmt::format("Failed to create directory with error [{}]", err));
    };
    if (!perTypeMode()) {
        auto r = guarded::makedirs(path);
        if (!r) fail(r.error);
        return true;
    }
    std::string target = normalPath(fs::absolute(path).string());
    std::string from = applyPermissionsFromPath ? *applyPermissionsFromPath : installDir().value_or("");
    from = from.empty() ? from : normalPath(from);
    std::vector<std::string> chain;
    for (std::string p = target; p != "/" && !isDir(p); p = parentDir(p)) chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    for (const auto& p : chain) {
        auto r = guarded::mkdir(p);
        if (!r && !isDir(p)) fail(r.error);
        if (!from.empty() && isUnder(p, from)) applyPermissionOnFile(p, NLFileType::DIRECTORY);
    }
    applyPermissionOnFile(target, NLFileType::DIRECTORY);
    return true;
}

bool nlCopyFile(const std::string& src, const std::string& dest, std::optional<NLFileType> type,
                bool isExtraFile) {
    if (!CopyFile(src, dest)) {
        getLog().error("Failed to copy {} to {}", src, dest);
        return false;
    }
    std::string target = isDir(dest) ? normalPath(dest) + "/" + baseName(src) : dest;
    NLFileType t = type ? *type : identifyFileType(target);
    if (perTypeMode()) {
        runState().installedBinariesFileType[normalPath(target)] = {typeValue(t), isExtraFile};
    } else {
        applyModeFromMatrix(target, t);
    }
    return true;
}

namespace {

void writeWhole(const std::string& path, std::string_view content) {
    auto r = guarded::writeFileAtomic(path, content, 0644);
    if (!r) throw std::runtime_error(fmt::format("Could not write {}: {}", path, r.error));
}

void afterWrite(const std::string& path, NLFileType type, bool special, bool applyInGlobalMode) {
    if (perTypeMode())
        runState().installedBinariesFileType[normalPath(path)] = {typeValue(type), special};
    else if (applyInGlobalMode)
        applyPermissionOnFile(path, type);
}

}  // namespace

void stringToFile(const std::string& path, std::string_view content, NLFileType type, bool special) {
    writeWhole(path, content);
    afterWrite(path, type, special, true);
}

void stringListToFile(const std::string& path, const std::vector<std::string>& lines, NLFileType type,
                      bool special) {
    std::string text;
    for (const auto& l : lines) text += l;
    writeWhole(path, text);
    afterWrite(path, type, special, true);
}

void writeETObjectToFile(const std::string& path, const xml::Element& root, NLFileType type, bool special) {
    std::string err = xml::writeFile(root, path, xml::SerializeOptions{true});
    if (!err.empty()) throw std::runtime_error(fmt::format("Could not write {}: {}", path, err));
    afterWrite(path, type, special, false);
}

}  // namespace dzv
