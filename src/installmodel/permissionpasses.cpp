// The permission passes: walking an instance tree (never through a link)
// to give it the install group and the modes of the matrix, the global and
// per-type passes, the registry root, and the defaults and appliance nodes.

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
}  // namespace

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

}  // namespace dzv
