// Guards of every delete an uninstall makes.
//
// A removal deletes only inside the instance's own trees (the install
// directory, the log directory and the job-results directory the installer
// made, exact product sub-folders). Paths are normalised and compared by
// components, never by substring; a system directory, a mount point and
// anything reached through a symbolic link are never deleted. A tree sweep
// deletes only what the instance's records attribute to it (the package
// files, and what the installer's runs created); anything else found there is
// the user's own: it stays, and the sweep lists it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/outcome.h"

namespace dzv {

// Lexically normalised absolute path without a trailing "/" ("" for a relative path).
std::string normaliseRemovalPath(const std::string& path);
// `path` is `root` or lies below it, compared component by component after normalising.
bool isAtOrBelow(const std::string& path, const std::string& root);
// "/", the system directories and the fixed top-level trees (/home, /var/log, /tmp, ...).
bool isProtectedSystemPath(const std::string& path);
// A mount point (its device differs from its parent's, or the mount table lists it).
bool isMountPoint(const std::string& path);

// May `path` be deleted? It must be absolute, at or below one of `roots`,
// not a protected system path, not a mount point, and no component from the
// root down to it (the root included) may be a symbolic link, except the
// path itself when `leafMayBeLink` (a link is then removed, never followed).
Outcome checkRemovable(const std::string& path, const std::vector<std::string>& roots,
                       bool leafMayBeLink = true);

// A path of the binary list or the removal file map ("OvHomeDir/Base64/x",
// or relative) made absolute below the install directory; nullopt for an
// absolute path elsewhere, a ".." component or an empty name.
std::optional<std::string> confineToInstallDir(const std::string& installDir, const std::string& entry);

struct SweepReport {
    std::vector<std::string> removed;
    std::vector<std::string> kept;     // the user's own files, left in place
    std::vector<std::string> failed;   // "<path>: <reason>"
    bool ok() const { return failed.empty(); }
};

// Sweeps a tree: files and links that `attributed` accepts are unlinked
// (never followed), directories are descended without following links or
// crossing into another file system, and a directory is removed once empty
// when it is attributed or held only attributed entries. Everything else
// stays and is listed in `kept`. The root itself must pass checkRemovable
// against `roots`.
SweepReport sweepTree(const std::string& root, const std::vector<std::string>& roots,
                      const std::function<bool(const std::string&)>& attributed);

// Removes one file or link (never a directory, never through a link on the way).
Outcome removeConfinedFile(const std::string& path, const std::vector<std::string>& roots);
// Removes an empty directory that passes checkRemovable (a directory that is
// not empty stays and is not a failure).
Outcome removeEmptyDirectory(const std::string& path, const std::vector<std::string>& roots);

}  // namespace dzv
