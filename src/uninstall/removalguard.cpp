/*
 * Decides whether a path may be deleted, and does the deleting. Paths are normalised lexically and
 * compared component by component. checkRemovable combines the tests: the path must be absolute
 * and unprotected, lie under the longest matching root, have no symbolic link from that root down,
 * and not be a mount point. The single-file and empty-directory removers run that check before
 * unlink or rmdir. sweepTree checks its root once, then Sweeper walks down through directory
 * descriptors, using fstatat, openat and unlinkat relative to the parent and staying on the root's
 * device. Each deletion is taken off NLLL(), and injectedFault can turn any deletion into a
 * failure with its returned error number.
 */
#include "uninstall/removalguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/faults.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// Only exact matches after normalising are blocked here; "/usr/local/bin/x" is not matched by this
// table.
const char* const SYSTEM_PATHS[] = {
    "/",          "/bin",     "/boot",   "/dev",      "/etc",      "/home",     "/lib",       "/lib32",
    "/lib64",     "/libx32",  "/media",  "/mnt",      "/opt",      "/proc",     "/root",      "/run",
    "/sbin",      "/srv",     "/sys",    "/tmp",      "/usr",      "/usr/bin",  "/usr/sbin",  "/usr/lib",
    "/usr/local", "/usr/local/bin",      "/usr/share", "/var",     "/var/log",  "/var/tmp",   "/var/lib",
    "/var/opt",   "/var/run", "/etc/init.d", "/etc/systemd", "/etc/systemd/system", "/Applications",
    "/Library",   "/Users"};

// "/opt/a/b" gives {"opt","a","b"}. The root name "/" and empty names are skipped, so "/" gives an
// empty list.
std::vector<std::string> components(const std::string& normalised) {
    std::vector<std::string> out;
    for (const auto& part : fs::path(normalised)) {
        std::string s = part.string();
        if (s.empty() || s == "/") continue;
        out.push_back(s);
    }
    return out;
}

std::string errText(int e) { return std::strerror(e); }

}  // namespace

// A relative or empty path gives "", which every caller treats as a refusal. lexically_normal
// settles "." and ".." without touching the disk, so "/opt/x/../y/" becomes "/opt/y", while "/"
// stays "/".
std::string normaliseRemovalPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return "";
    std::string s = fs::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Comparing whole components keeps "/opt/ab" from counting as below "/opt/a", as a substring test
// would.
bool isAtOrBelow(const std::string& path, const std::string& root) {
    const std::string p = normaliseRemovalPath(path), r = normaliseRemovalPath(root);
    if (p.empty() || r.empty()) return false;
    const auto pc = components(p), rc = components(r);
    if (rc.size() > pc.size()) return false;
    for (std::size_t i = 0; i < rc.size(); ++i)
        if (pc[i] != rc[i]) return false;
    return true;
}

// A path that cannot be normalised counts as protected, so callers refuse it.
bool isProtectedSystemPath(const std::string& path) {
    const std::string p = normaliseRemovalPath(path);
    if (p.empty()) return true;
    for (const char* s : SYSTEM_PATHS)
        if (p == s) return true;
    if (isSystemDirectory(p)) return true;
    // A path of one component ("/data") is never removed as a whole.
    return components(p).size() < 2;
}

// The device test applies only to directories; a parent on another device marks a mount point.
bool isMountPoint(const std::string& path) {
    const std::string p = normaliseRemovalPath(path);
    if (p.empty()) return false;
    struct stat st {}, parent {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        const std::string up = fs::path(p).parent_path().string();
        if (::lstat(up.c_str(), &parent) == 0 && parent.st_dev != st.st_dev) return true;
    }
    // A bind mount keeps the device: the mount table says it.
    std::ifstream in("/proc/self/mountinfo");
    // The fifth field of each mountinfo line is the mount point. A backslash followed by three
    // octal digits is decoded, e.g. "\040" becomes a space. If the file cannot be read, no line
    // matches and the result is false.
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string id, parentId, devs, root, mountPoint;
        if (!(f >> id >> parentId >> devs >> root >> mountPoint)) continue;
        std::string decoded;
        for (std::size_t i = 0; i < mountPoint.size(); ++i) {
            if (mountPoint[i] == '\\' && i + 3 < mountPoint.size()) {
                decoded += static_cast<char>(std::stoi(mountPoint.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += mountPoint[i];
            }
        }
        if (decoded == p) return true;
    }
    return false;
}

// The longest matching root wins. For roots {"/opt/app","/opt/app/var"} and "/opt/app/var/log/x",
// the root is "/opt/app/var". Roots that are relative or protected are ignored.
Outcome checkRemovable(const std::string& path, const std::vector<std::string>& roots, bool leafMayBeLink) {
    const std::string p = normaliseRemovalPath(path);
    if (p.empty()) return Outcome::refuse(fmt::format("{} is not an absolute path", path));
    if (isProtectedSystemPath(p)) return Outcome::refuse(fmt::format("{} is a system directory", p));
    const std::string* root = nullptr;
    std::string best;
    for (const auto& r : roots) {
        const std::string n = normaliseRemovalPath(r);
        if (n.empty() || isProtectedSystemPath(n)) continue;
        if (isAtOrBelow(p, n) && n.size() > best.size()) best = n;
    }
    if (best.empty()) return Outcome::refuse(fmt::format("{} lies outside the instance's own trees", p));
    root = &best;
    // No link from the root down (the root itself included).
    const auto rc = components(*root), pc = components(p);
    std::string cur;
    for (std::size_t i = 0; i < pc.size(); ++i) {
        cur += "/" + pc[i];
        // Components above the root are not examined. With a root of two components, the first
        // prefix is skipped and checking starts at the root itself.
        if (i + 1 < rc.size()) continue;
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            // If any prefix is missing, everything below it is missing too, so there is nothing to
            // delete.
            if (errno == ENOENT) return Outcome::accept();  // nothing there to delete
            return Outcome::refuse(fmt::format("{}: {}", cur, errText(errno)));
        }
        // A link is allowed only as the last component, only when leafMayBeLink is set, and only
        // when the path lies strictly below the root, so the root itself may never be a link.
        if (S_ISLNK(st.st_mode) && !(leafMayBeLink && i + 1 == pc.size() && pc.size() > rc.size()))
            return Outcome::refuse(fmt::format("{} is reached through the symbolic link {}", p, cur));
    }
    if (isMountPoint(p)) return Outcome::refuse(fmt::format("{} is a mount point", p));
    return Outcome::accept();
}

// With home "/opt/app", "OvHomeDir/Base64/x" and "Base64/x" both give "/opt/app/Base64/x". An
// entry naming home itself leaves an empty remainder and gives nullopt.
std::optional<std::string> confineToInstallDir(const std::string& installDir, const std::string& entry) {
    const std::string home = normaliseRemovalPath(installDir);
    if (home.empty() || entry.empty()) return std::nullopt;
    std::string rel = entry;
    const std::string placeholder = "OvHomeDir";
    if (rel.rfind(placeholder, 0) == 0) {
        rel = rel.substr(placeholder.size());
    } else if (rel[0] == '/') {
        if (!isAtOrBelow(rel, home)) return std::nullopt;
        rel = rel.substr(home.size());
    }
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    if (rel.empty()) return std::nullopt;
    for (const auto& part : fs::path(rel))
        if (part == ".." || part == ".") return std::nullopt;
    // Normalising again and comparing with home confirms that the joined result is a real
    // descendant and not home itself.
    const std::string full = normaliseRemovalPath(home + "/" + rel);
    if (full.empty() || full == home || !isAtOrBelow(full, home)) return std::nullopt;
    return full;
}

// The default leafMayBeLink lets a link at the end be unlinked itself. A path that is already
// missing counts as success.
Outcome removeConfinedFile(const std::string& path, const std::vector<std::string>& roots) {
    if (Outcome o = checkRemovable(path, roots); !o) return o;
    const std::string p = normaliseRemovalPath(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Outcome::accept();
    if (S_ISDIR(st.st_mode)) return Outcome::refuse(fmt::format("{} is a directory", p));
    if (int e = injectedFault(FsOp::Unlink, p))
        return Outcome::refuse(fmt::format("Unable to delete {}: {}", p, errText(e)));
    // ENOENT here means the file vanished after the check, which also counts as done.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        return Outcome::refuse(fmt::format("Unable to delete {}: {}", p, errText(errno)));
    NLLL() -= p;
    return Outcome::accept();
}

// leafMayBeLink is false, so a link standing in the directory's place is refused rather than
// removed.
Outcome removeEmptyDirectory(const std::string& path, const std::vector<std::string>& roots) {
    if (Outcome o = checkRemovable(path, roots, false); !o) return o;
    const std::string p = normaliseRemovalPath(path);
    struct stat st {};
    // A missing path or a non-directory is left alone and reported as success.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Outcome::accept();
    if (int e = injectedFault(FsOp::Remove, p))
        return Outcome::refuse(fmt::format("Unable to delete {}: {}", p, errText(e)));
    if (::rmdir(p.c_str()) != 0) {
        // A directory that still has entries fails with ENOTEMPTY or EEXIST depending on the
        // system. Either way it is left in place and not treated as a failure.
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return Outcome::accept();
        return Outcome::refuse(fmt::format("Unable to delete {}: {}", p, errText(errno)));
    }
    NLLL() -= p;
    return Outcome::accept();
}

namespace {

// attributed decides which entries belong to the instance, dev is the sweep root's device, and
// report collects every result. All three are shared by the whole recursion.
struct Sweeper {
    const std::function<bool(const std::string&)>& attributed;
    dev_t dev;
    SweepReport& report;

    // True when the directory is now empty.
    bool sweep(int dirfd, const std::string& dirPath, bool* hadEntries = nullptr) {
        // The descriptor is duplicated because closedir closes the one it wraps, and the caller
        // still needs dirfd for fstatat and unlinkat. All names are read before any deletion, so
        // removals cannot disturb readdir.
        DIR* d = ::fdopendir(::dup(dirfd));
        if (!d) {
            report.failed.push_back(fmt::format("{}: {}", dirPath, errText(errno)));
            return false;
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        if (hadEntries) *hadEntries = !names.empty();
        bool empty = true;
        for (const auto& n : names) {
            const std::string p = dirPath + "/" + n;
            struct stat st {};
            // An entry that cannot be stat'ed, for example one that vanished meanwhile, is skipped
            // without marking the directory non-empty.
            if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                // A directory on another device is not descended, so file systems mounted inside
                // the tree are never swept.
                if (st.st_dev != dev) {
                    report.kept.push_back(p + " (another file system)");
                    empty = false;
                    continue;
                }
                // O_NOFOLLOW refuses a directory swapped for a link after fstatat.
                int sub = ::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    report.failed.push_back(fmt::format("{}: {}", p, errText(errno)));
                    empty = false;
                    continue;
                }
                bool hadEntries = false;
                bool subEmpty = sweep(sub, p, &hadEntries);
                ::close(sub);
                // A directory the user made and left empty is the user's too.
                if (subEmpty && !hadEntries && !attributed(p)) {
                    report.kept.push_back(p);
                    empty = false;
                    continue;
                }
                if (!subEmpty) {
                    empty = false;
                    continue;
                }
                if (int e = injectedFault(FsOp::Remove, p)) {
                    report.failed.push_back(fmt::format("Unable to delete {}: {}", p, errText(e)));
                    empty = false;
                    continue;
                }
                if (::unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0) {
                    report.failed.push_back(fmt::format("Unable to delete {}: {}", p, errText(errno)));
                    empty = false;
                    continue;
                }
                NLLL() -= p;
                report.removed.push_back(p);
                continue;
            }
            // Files, links and every other non-directory are unlinked only when attributed. Flag 0
            // removes a link itself, never its target.
            if (!attributed(p)) {
                report.kept.push_back(p);
                empty = false;
                continue;
            }
            if (int e = injectedFault(FsOp::Unlink, p)) {
                report.failed.push_back(fmt::format("Unable to delete {}: {}", p, errText(e)));
                empty = false;
                continue;
            }
            if (::unlinkat(dirfd, n.c_str(), 0) != 0 && errno != ENOENT) {
                report.failed.push_back(fmt::format("Unable to delete {}: {}", p, errText(errno)));
                empty = false;
                continue;
            }
            NLLL() -= p;
            report.removed.push_back(p);
        }
        return empty;
    }
};

}  // namespace

// The root is checked with leafMayBeLink false, and its device bounds the sweep. A root that is
// already missing gives an empty report.
SweepReport sweepTree(const std::string& root, const std::vector<std::string>& roots,
                      const std::function<bool(const std::string&)>& attributed) {
    SweepReport report;
    const std::string r = normaliseRemovalPath(root);
    if (Outcome o = checkRemovable(r, roots, false); !o) {
        report.failed.push_back(o.message);
        return report;
    }
    struct stat st {};
    if (::lstat(r.c_str(), &st) != 0) return report;  // already gone
    if (!S_ISDIR(st.st_mode)) {
        report.failed.push_back(fmt::format("{} is not a directory", r));
        return report;
    }
    int fd = ::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        report.failed.push_back(fmt::format("{}: {}", r, errText(errno)));
        return report;
    }
    Sweeper s{attributed, st.st_dev, report};
    bool empty = s.sweep(fd, r);
    ::close(fd);
    // removeEmptyDirectory checks the root again and treats a non-empty directory as success, so
    // access() confirms the root is really gone before it is listed as removed.
    if (empty) {
        if (Outcome o = removeEmptyDirectory(r, roots); !o)
            report.failed.push_back(o.message);
        else if (::access(r.c_str(), F_OK) != 0)
            report.removed.push_back(r);
    }
    return report;
}

}  // namespace dzv
