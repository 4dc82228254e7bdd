// Writes below trees that other local users can write.
//
// An instance's install, log, job-results and registry directories may be
// writable by the install group, and a parent directory may belong to another
// user, so any of them can plant symbolic links there. Every create, write,
// append, mkdir, rename, remove and mode/owner change below such a tree goes
// through this module: the path is resolved component by component from a
// descriptor of "/", each directory opened with O_NOFOLLOW, and the final
// system call is made relative to the descriptor of the parent (the *at()
// calls). A symbolic link is followed only when root or the running user owns
// it; below a tree's root it must moreover stay inside the tree. Anything else
// is refused with a message naming the path.
//
// The trees are registered process-wide (protectTree) as soon as the install
// flow knows them. Below a shared temporary directory the ownership rule holds
// for directories being made too. Other paths keep the ordinary semantics.
//
// This module never logs: the logger itself writes through it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/access.h"

namespace dzv::beneath {

// ---- The protected trees ----------------------------------------------------

// Registers a tree (made absolute and normalised; "/" and empty paths are ignored).
void protectTree(const std::string& dir);
// Forgets every tree (tests and fresh starts).
void forgetTrees();
std::vector<std::string> protectedTrees();
// The innermost registered tree holding the (normalised, absolute) path, itself included.
std::optional<std::string> treeOf(const std::string& path);

// ---- Resolution ---------------------------------------------------------------

enum class Leaf {
    Keep,    // the last component is the object itself (a link stays a link)
    Follow,  // a link as the last component is followed under the same rule
};

struct Options {
    Leaf leaf = Leaf::Keep;
    bool createParents = false;  // make missing directory levels on the way
    mode_t dirMode = 0755;
    // Called with the real path of each directory level made.
    std::function<void(const std::string&)> created;
};

// The directory holding a path's last component, opened without leaving the
// tree. For a path below no tree the parent is opened the ordinary way.
struct Location {
    FsResult result;
    FileDescriptor parent;   // an O_PATH descriptor of the parent directory
    std::string name;        // the last component
    std::string realParent;  // real path of the parent directory
    bool guarded = false;    // resolved by the walk (below a tree or a shared temporary directory)
    int dirfd() const { return parent.get(); }
    const char* leaf() const { return name.c_str(); }
    std::string realPath() const { return realParent == "/" ? "/" + name : realParent + "/" + name; }
    explicit operator bool() const { return result.ok; }
};

Location locate(const std::string& path, const Options& opts = {});

// ---- Operations ---------------------------------------------------------------
// Each resolves the path as above; the messages of a failure name the path.

// open(2) relative to the parent; a link as the last component is followed
// under the rule unless `flags` holds O_NOFOLLOW.
OpenResult open(const std::string& path, int flags, mode_t mode = 0644);
FsResult mkdir(const std::string& path, mode_t mode = 0755);
// Makes the directory and its missing parents; `created` receives each level made.
FsResult makedirs(const std::string& path, mode_t mode = 0755,
                  const std::function<void(const std::string&)>& created = {});
FsResult unlink(const std::string& path);  // a file or link, never a directory
FsResult rmdir(const std::string& path);
FsResult rename(const std::string& from, const std::string& to);
FsResult symlink(const std::string& target, const std::string& linkPath);
// Never through a link: a link's own mode is left alone (skipped), its owner is its own.
FsResult chmod(const std::string& path, mode_t mode);
FsResult chown(const std::string& path, uid_t uid, gid_t gid);
// Removes a directory tree through descriptors, never following a link; a link as the top is refused.
FsResult removeTree(const std::string& path);
// Creates a new file named ".<name>.<random>" in the location's directory
// (O_EXCL|O_NOFOLLOW); its name is left in `tmpName`.
OpenResult createTemporary(const Location& loc, mode_t mode, std::string& tmpName);
// The real path of a directory reached by the walk (for writers that work on paths).
FsResult realDirectory(const std::string& path, std::string& real);

}  // namespace dzv::beneath
