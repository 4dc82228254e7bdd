/*
 * Resolves a path to an open parent directory plus a leaf name, then runs each file operation with
 * the *at system calls on that descriptor. Directories registered with protectTree are trees. A
 * path inside one, judged lexically or after resolution, is walked by Walk from "/" one component
 * at a time. A parent-creating path under shared tmp is walked the same way. The walk opens each
 * directory with O_NOFOLLOW and follows a symbolic link only when root or the effective user owns
 * it; below a tree's root, the link's target must also stay inside. Other paths get their parent
 * opened the ordinary way. The operations then act on the resolved directory instead of resolving
 * the path again.
 */
#include "foundation/beneath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "foundation/access_detail.h"
#include "foundation/strutil.h"

namespace dzv::beneath {

using access_detail::isSharedTmpRoot;
using access_detail::isUnderSharedTmp;
using access_detail::normalizeAbsolute;

namespace {

// MAX_LINKS caps the links followed in one walk; going past it gives ELOOP. MAX_RETRIES bounds the
// attempts in enter when an entry keeps changing between calls.
constexpr int MAX_LINKS = 40;
constexpr int MAX_RETRIES = 8;

// Holds the registered tree roots, normalized and without duplicates. Every read and change takes
// mu.
struct Trees {
    std::mutex mu;
    std::vector<std::string> dirs;
};

Trees& trees() {
    static Trees t;
    return t;
}

// A path is inside dir when it equals dir or starts with dir plus "/": "/srv/a" is under "/srv"
// but "/srvx" is not. For "/" every absolute path matches.
bool isAtOrBelow(const std::string& path, const std::string& dir) {
    return path == dir || (dir == "/" ? !path.empty() && path[0] == '/' : startsWith(path, dir + "/"));
}

FsResult failure(int err, std::string message) {
    FsResult r;
    r.ok = false;
    r.errnum = err;
    r.error = std::move(message);
    return r;
}

FsResult sysFailure(int err, const std::string& path) {
    return failure(err, std::string(std::strerror(err)) + ": " + path);
}

std::string joinReal(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Empty pieces from leading, trailing or doubled slashes are dropped, so "/a//b/" gives a, b. "."
// and ".." are kept for the walk to interpret.
std::deque<std::string> componentsOf(std::string_view path) {
    std::deque<std::string> out;
    for (auto& c : split(std::string(path), "/"))
        if (!c.empty()) out.push_back(c);
    return out;
}

// The component walk. fds[0] is "/"; fds[i] the directory names[i] inside fds[i-1].
class Walk {
public:
    explicit Walk(const Options& opts) : opts_(opts) {}

    // Must run first: it opens "/" and pairs it with an empty name, which here() skips.
    FsResult start() {
        int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return sysFailure(errno, "/");
        fds_.emplace_back(fd);
        names_.emplace_back();
        return {};
    }

    // Walks `todo` as directories; the last component is left in `leaf` when asked.
    FsResult walk(std::deque<std::string> todo, bool keepLast, std::string* leaf) {
        while (!todo.empty()) {
            std::string comp = std::move(todo.front());
            todo.pop_front();
            const bool last = todo.empty();
            if (comp == ".") {
                if (last && keepLast) return leafIsHere(leaf);
                continue;
            }
            // ".." pops a directory while above the floor. At the floor of a tree it is refused,
            // naming the last link followed when there is one. At "/" with no floor it stays at
            // "/".
            if (comp == "..") {
                if (depth() > floor_) {
                    fds_.pop_back();
                    names_.pop_back();
                } else if (floor_ > 0) {
                    if (!lastLink_.empty())
                        return failure(EPERM, "Refusing to follow the symbolic link " + lastLink_ +
                                                  ": it leads out of the tree " + treeLex_);
                    return failure(EPERM, "Refusing to leave the tree " + treeLex_ + " through '..' in " +
                                              joinReal(here(), ".."));
                }
                if (last && keepLast) return leafIsHere(leaf);
                continue;
            }
            // When a leaf is wanted, the last component is never entered. With Leaf::Follow a link
            // there is expanded and its target walked in its place; otherwise the name is returned
            // even if it is a link.
            if (last && keepLast) {
                struct stat st {};
                if (opts_.leaf == Leaf::Follow && ::fstatat(cur(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode)) {
                    if (auto r = expand(comp, st, todo); !r) return r;
                    continue;
                }
                *leaf = comp;
                return {};
            }
            if (auto r = enter(comp, todo); !r) return r;
        }
        // With keepLast and nothing left to walk, the directory last entered becomes the leaf; at
        // "/" leafIsHere refuses.
        if (keepLast) return leafIsHere(leaf);
        return {};
    }

    // The walk so far becomes the tree's root: links below it must stay inside.
    void setFloor(const std::string& treeLex) {
        // floor_ is the depth of the tree root. treeLex_ is the tree as registered and treeReal_
        // the directory actually reached; they differ when the tree path itself went through
        // links.
        floor_ = depth();
        treeLex_ = treeLex;
        treeReal_ = here();
    }

    // Depth 0 is "/". After start, fds_ always holds at least that descriptor.
    std::size_t depth() const { return fds_.size() - 1; }
    int cur() const { return fds_.back().get(); }
    // Builds the real path from the names entered, so names "", "srv", "a" give "/srv/a".
    std::string here() const {
        std::string p;
        for (std::size_t i = 1; i < names_.size(); ++i) p += "/" + names_[i];
        return p.empty() ? "/" : p;
    }
    // Moves the current descriptor out and leaves its slot empty, so this is the last call made on
    // a walk.
    FileDescriptor takeCurrent() {
        FileDescriptor fd = std::move(fds_.back());
        return fd;
    }

private:
    // The last component turned out to be a directory already entered ("." or ".."
    // at the end of a link target): step back so that it becomes the leaf.
    FsResult leafIsHere(std::string* leaf) {
        // "/" has no parent to step back into.
        if (depth() == 0) return failure(EINVAL, "Refusing to use / as a path below a tree");
        *leaf = names_.back();
        fds_.pop_back();
        names_.pop_back();
        // When the leaf is the tree root itself, the floor drops to the new depth, keeping depth()
        // >= floor_. A later ".." is then refused there.
        if (depth() < floor_) floor_ = depth();
        return {};
    }

    // Enters the directory `comp` of the current one (made when missing and asked).
    FsResult enter(const std::string& comp, std::deque<std::string>& todo) {
        // Each attempt opens comp without following links and checks that it is a directory. A
        // missing directory is made when createParents is set, and a lost race to make it (EEXIST)
        // is retried as well.
        for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
            int fd = ::openat(cur(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                FileDescriptor owned(fd);
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                    fds_.push_back(std::move(owned));
                    names_.push_back(comp);
                    return {};
                }
                continue;  // not a directory after all (changed meanwhile): look again
            }
            const int err = errno;
            const std::string path = joinReal(here(), comp);
            if (err == ENOENT) {
                if (!opts_.createParents) return sysFailure(ENOENT, path);
                if (::mkdirat(cur(), comp.c_str(), opts_.dirMode) == 0) {
                    if (opts_.created) opts_.created(path);
                } else if (errno != EEXIST) {
                    return sysFailure(errno, path);
                }
                continue;
            }
            // With O_NOFOLLOW, ENOTDIR or ELOOP means comp is a link or not a directory. The
            // no-follow stat below tells which.
            if (err != ENOTDIR && err != ELOOP) return sysFailure(err, path);
            struct stat st {};
            if (::fstatat(cur(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // The entry vanished between the two calls, so the next attempt looks again.
                if (errno == ENOENT) continue;
                return sysFailure(errno, path);
            }
            if (S_ISLNK(st.st_mode)) return expand(comp, st, todo);
            if (!S_ISDIR(st.st_mode)) return sysFailure(ENOTDIR, path);
        }
        // After MAX_RETRIES (8) attempts in which the entry kept changing, the result is EAGAIN.
        return sysFailure(EAGAIN, joinReal(here(), comp));
    }

    // A symbolic link `comp` of the current directory: followed only when root
    // or the running user owns it and, below a tree's root, it stays inside.
    FsResult expand(const std::string& comp, const struct stat& st, std::deque<std::string>& todo) {
        const std::string path = joinReal(here(), comp);
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return failure(EPERM, "Refusing to follow the symbolic link " + path + " owned by user id " +
                                      std::to_string(st.st_uid));
        // links_ counts over the whole walk, not per component, so the 41st link fails.
        if (++links_ > MAX_LINKS) return sysFailure(ELOOP, path);
        lastLink_ = path;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(cur(), comp.c_str(), target.data(), target.size());
        if (n < 0) return sysFailure(errno, path);
        // readlinkat writes no terminator, so the string is cut to the returned length.
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return sysFailure(ENOENT, path);
        std::deque<std::string> comps;
        // An absolute target inside a tree is normalized and matched against the tree as
        // registered, then as reached, and only the remainder is walked from the floor. For tree
        // "/srv/t" and target "/srv/t/a/b", the remainder "/a/b" gives a, b. With no floor,
        // popping to depth 0 walks the whole target from "/".
        if (target[0] == '/') {
            if (floor_ > 0) {
                const std::string norm = normalizeAbsolute(target);
                std::string rest;
                if (isAtOrBelow(norm, treeLex_))
                    rest = norm.substr(treeLex_.size());
                else if (isAtOrBelow(norm, treeReal_))
                    rest = norm.substr(treeReal_.size());
                else
                    return failure(EPERM, "Refusing to follow the symbolic link " + path + " to " + target +
                                              ": it leads out of the tree " + treeLex_);
                comps = componentsOf(rest);
            } else {
                comps = componentsOf(target);
            }
            while (depth() > floor_) {
                fds_.pop_back();
                names_.pop_back();
            }
        } else {
            comps = componentsOf(target);
        }
        // A target naming the base itself (remainder "" or target "/") becomes ".". That makes a
        // final component end in leafIsHere.
        if (comps.empty()) comps.push_back(".");
        todo.insert(todo.begin(), comps.begin(), comps.end());
        return {};
    }

    const Options& opts_;
    std::vector<FileDescriptor> fds_;
    std::vector<std::string> names_;
    std::size_t floor_ = 0;
    std::string treeLex_, treeReal_;
    int links_ = 0;
    std::string lastLink_;  // the link followed last, named when its target leads out
};

// Opens the parent directory of a path below no tree the ordinary way.
Location plainLocation(const std::string& path) {
    Location loc;
    const std::string rp = resolvePath(path);
    loc.realParent = dirName(rp);
    loc.name = baseName(rp);
    if (loc.realParent.empty()) loc.realParent = "/";
    int fd = ::open(loc.realParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        loc.result = sysFailure(errno, rp);
        return loc;
    }
    loc.parent.reset(fd);
    return loc;
}

// Three cases. With no tree (shared tmp creation), the whole path is walked from "/". A path equal
// to its tree is walked with no floor, so the root is its own leaf. Otherwise the tree is walked
// first, the floor set, then the rest: for tree "/srv/t" and path "/srv/t/x/y", the walk enters
// srv and t, sets the floor at depth 2, then enters x and keeps y as the leaf.
Location walkedLocation(const std::string& path, const std::optional<std::string>& tree, const Options& opts) {
    Location loc;
    loc.guarded = true;
    Walk w(opts);
    if (auto r = w.start(); !r) {
        loc.result = r;
        return loc;
    }
    std::string leaf;
    FsResult r;
    if (!tree) {
        r = w.walk(componentsOf(path), true, &leaf);
    } else if (path == *tree) {
        r = w.walk(componentsOf(path), true, &leaf);
    } else {
        r = w.walk(componentsOf(*tree), false, nullptr);
        if (r) {
            w.setFloor(*tree);
            r = w.walk(componentsOf(path.substr(tree->size())), true, &leaf);
        }
    }
    if (!r) {
        loc.result = r;
        return loc;
    }
    loc.realParent = w.here();
    loc.name = leaf;
    loc.parent = w.takeCurrent();
    return loc;
}

// One generator is shared behind a mutex; the suffix is a decimal number below 1000000000.
std::string randomSuffix() {
    static std::mutex mu;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lk(mu);
    return std::to_string(gen() % 1000000000ULL);
}

// All names are read and the listing closed before anything is removed. Each subdirectory is
// reopened without following links and compared by device and inode with the first stat; a
// mismatch gives EAGAIN. Entries already gone are skipped. The recursion is as deep as the
// nesting.
FsResult removeContents(int dirFd, const std::string& path) {
    // A new descriptor is opened because closedir closes the one fdopendir takes, and dirFd stays
    // with the caller.
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysFailure(errno, path);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        return sysFailure(err, path);
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        const std::string p = joinReal(path, n);
        struct stat st {};
        if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return sysFailure(errno, p);
        }
        if (S_ISDIR(st.st_mode)) {
            FileDescriptor sub(::openat(dirFd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) return sysFailure(errno, p);
            struct stat sst {};
            if (::fstat(sub.get(), &sst) != 0 || sst.st_dev != st.st_dev || sst.st_ino != st.st_ino)
                return sysFailure(EAGAIN, p);
            if (auto r = removeContents(sub.get(), p); !r) return r;
            if (::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return sysFailure(errno, p);
        } else if (::unlinkat(dirFd, n.c_str(), 0) != 0 && errno != ENOENT) {
            return sysFailure(errno, p);
        }
    }
    return {};
}

}  // namespace

// ---- Trees ------------------------------------------------------------------

void protectTree(const std::string& dir) {
    // Blank input and "/" are ignored. A directory is added only once after normalization.
    if (trim(dir).empty()) return;
    std::string norm = normalizeAbsolute(dir);
    if (norm == "/") return;
    auto& t = trees();
    std::lock_guard lk(t.mu);
    for (const auto& d : t.dirs)
        if (d == norm) return;
    t.dirs.push_back(norm);
}

void forgetTrees() {
    auto& t = trees();
    std::lock_guard lk(t.mu);
    t.dirs.clear();
}

std::vector<std::string> protectedTrees() {
    auto& t = trees();
    std::lock_guard lk(t.mu);
    return t.dirs;
}

// Returns the longest registered tree that contains path, so nested trees pick the innermost: with
// "/srv" and "/srv/t", "/srv/t/a" gives "/srv/t".
std::optional<std::string> treeOf(const std::string& path) {
    auto& t = trees();
    std::lock_guard lk(t.mu);
    std::optional<std::string> best;
    for (const auto& d : t.dirs)
        if (isAtOrBelow(path, d) && (!best || d.size() > best->size())) best = d;
    return best;
}

// ---- Resolution ---------------------------------------------------------------

Location locate(const std::string& path, const Options& opts) {
    const std::string norm = normalizeAbsolute(path);
    // "/" is refused because it has no parent to hold it.
    if (norm == "/") {
        Location loc;
        loc.result = failure(EINVAL, "Refusing to work on /");
        return loc;
    }
    // The lexical path is checked first, then the resolved one, so a path that reaches a tree
    // through a link is walked as well.
    if (auto tree = treeOf(norm)) return walkedLocation(norm, tree, opts);
    const std::string rp = resolvePath(path);
    if (auto tree = treeOf(rp)) return walkedLocation(rp, tree, opts);
    // Creating parents below shared tmp, but not at its root, uses the walk with no floor, so
    // links there still get the owner check.
    if (opts.createParents && isUnderSharedTmp(norm) && !isSharedTmpRoot(norm))
        return walkedLocation(norm, std::nullopt, opts);
    return plainLocation(path);
}

// ---- Operations ---------------------------------------------------------------

OpenResult open(const std::string& path, int flags, mode_t mode) {
    OpenResult res;
    Options o;
    // O_NOFOLLOW in the caller's flags keeps a final link as the leaf; otherwise the walk expands
    // it.
    o.leaf = (flags & O_NOFOLLOW) ? Leaf::Keep : Leaf::Follow;
    Location loc = locate(path, o);
    if (!loc) {
        res.result = loc.result;
        return res;
    }
    // After a walk, the leaf is never a link the walk followed, so O_NOFOLLOW makes openat refuse
    // a link found at the leaf.
    if (loc.guarded) flags |= O_NOFOLLOW;
    int fd = ::openat(loc.dirfd(), loc.leaf(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        // In these cases ELOOP comes from O_NOFOLLOW, so it is reported as a symbolic link.
        if (err == ELOOP && (loc.guarded || o.leaf == Leaf::Keep))
            res.result = failure(err, "Refusing to open " + loc.realPath() + ": it is a symbolic link");
        else
            res.result = sysFailure(err, loc.realPath());
        return res;
    }
    res.fd.reset(fd);
    return res;
}

FsResult mkdir(const std::string& path, mode_t mode) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    if (::mkdirat(loc.dirfd(), loc.leaf(), mode) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

FsResult makedirs(const std::string& path, mode_t mode, const std::function<void(const std::string&)>& created) {
    const std::string norm = normalizeAbsolute(path);
    const std::string rp = resolvePath(path);
    // Outside trees and shared tmp, each prefix of the resolved path is checked with stat and made
    // when missing.
    if (!treeOf(norm) && !treeOf(rp) && !(isUnderSharedTmp(norm) && !isSharedTmpRoot(norm))) {
        // Ordinary semantics: every missing level made, links followed.
        std::string p;
        for (const auto& c : componentsOf(rp)) {
            p += "/" + c;
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) return sysFailure(ENOTDIR, p);
                continue;
            }
            // lstat succeeding after stat failed means a link whose target is missing.
            if (::lstat(p.c_str(), &st) == 0) return sysFailure(ENOTDIR, p);  // a dangling link
            if (::mkdir(p.c_str(), mode) != 0) {
                // Another process made the directory in the meantime; that counts as success.
                if (errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                return sysFailure(errno, p);
            }
            if (created) created(p);
        }
        return {};
    }
    // Inside a tree, the walk makes the missing parents and the leaf is made here. An existing
    // directory is success; an existing non-directory gives ENOTDIR.
    Options o;
    o.leaf = Leaf::Follow;
    o.createParents = true;
    o.dirMode = mode;
    o.created = created;
    Location loc = locate(path, o);
    if (!loc) return loc.result;
    if (::mkdirat(loc.dirfd(), loc.leaf(), mode) == 0) {
        if (created) created(loc.realPath());
        return {};
    }
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::fstatat(loc.dirfd(), loc.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return {};
    return sysFailure(err == EEXIST ? ENOTDIR : err, loc.realPath());
}

FsResult unlink(const std::string& path) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    if (::unlinkat(loc.dirfd(), loc.leaf(), 0) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

FsResult rmdir(const std::string& path) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    if (::unlinkat(loc.dirfd(), loc.leaf(), AT_REMOVEDIR) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

FsResult rename(const std::string& from, const std::string& to) {
    Location a = locate(from);
    if (!a) return a.result;
    Location b = locate(to);
    if (!b) return b.result;
    if (::renameat(a.dirfd(), a.leaf(), b.dirfd(), b.leaf()) != 0) return sysFailure(errno, a.realPath());
    return {};
}

FsResult symlink(const std::string& target, const std::string& linkPath) {
    Location loc = locate(linkPath);
    if (!loc) return loc.result;
    if (::symlinkat(target.c_str(), loc.dirfd(), loc.leaf()) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

FsResult chmod(const std::string& path, mode_t mode) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    struct stat st {};
    if (::fstatat(loc.dirfd(), loc.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sysFailure(errno, loc.realPath());
    // A link is reported as skipped and left unchanged.
    if (S_ISLNK(st.st_mode)) {
        FsResult r;
        r.skipped = true;
        return r;
    }
    if (::fchmodat(loc.dirfd(), loc.leaf(), mode, AT_SYMLINK_NOFOLLOW) == 0) return {};
    // Only when the no-follow mode change is unsupported does it fall back to a descriptor of the
    // object and its /proc/self/fd entry.
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return sysFailure(errno, loc.realPath());
    // No no-follow mode change here: through a descriptor of the object itself.
    FileDescriptor fd(::openat(loc.dirfd(), loc.leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return sysFailure(errno, loc.realPath());
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(proc.c_str(), mode) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

FsResult chown(const std::string& path, uid_t uid, gid_t gid) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    // AT_SYMLINK_NOFOLLOW changes the owner of a link itself, not of its target.
    if (::fchownat(loc.dirfd(), loc.leaf(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        return sysFailure(errno, loc.realPath());
    return {};
}

FsResult removeTree(const std::string& path) {
    Location loc = locate(path);
    if (!loc) return loc.result;
    struct stat st {};
    if (::fstatat(loc.dirfd(), loc.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sysFailure(errno, loc.realPath());
    // A link at the leaf gives ELOOP and a non-directory gives ENOTDIR. The contents are removed
    // through a descriptor, then the empty directory itself.
    if (S_ISLNK(st.st_mode)) return sysFailure(ELOOP, loc.realPath());
    if (!S_ISDIR(st.st_mode)) return sysFailure(ENOTDIR, loc.realPath());
    FileDescriptor dir(::openat(loc.dirfd(), loc.leaf(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return sysFailure(errno, loc.realPath());
    if (auto r = removeContents(dir.get(), loc.realPath()); !r) return r;
    if (::unlinkat(loc.dirfd(), loc.leaf(), AT_REMOVEDIR) != 0) return sysFailure(errno, loc.realPath());
    return {};
}

// Final links are followed by the walk. The kernel's name for the opened descriptor, read from
// /proc/self/fd, gives the real path.
FsResult realDirectory(const std::string& path, std::string& real) {
    Options o;
    o.leaf = Leaf::Follow;
    Location loc = locate(path, o);
    if (!loc) return loc.result;
    FileDescriptor dir(::openat(loc.dirfd(), loc.leaf(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return sysFailure(errno, loc.realPath());
    std::string buf(PATH_MAX, '\0');
    const std::string proc = "/proc/self/fd/" + std::to_string(dir.get());
    ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
    if (n < 0) return sysFailure(errno, loc.realPath());
    buf.resize(static_cast<std::size_t>(n));
    real = buf;
    return {};
}

OpenResult createTemporary(const Location& loc, mode_t mode, std::string& tmpName) {
    OpenResult res;
    // Tries up to 100 random names ".<name>.<digits>", each created exclusively without following
    // links. Only EEXIST retries; any other error stops at once and is reported with the last name
    // tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpName = "." + loc.name + "." + randomSuffix();
        int fd = ::openat(loc.dirfd(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            res.fd.reset(fd);
            return res;
        }
        if (errno != EEXIST) break;
    }
    res.result = sysFailure(errno, joinReal(loc.realParent, tmpName));
    return res;
}

}  // namespace dzv::beneath
