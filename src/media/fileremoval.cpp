// Removal of files, archives with their members and directory trees (see fileremoval.h).
#include "media/fileremoval.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/archives.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Removal -----------------------------------------------------------------

bool removeFile(const std::string& target, bool removeTarFileMembers) {
    // Every check and operation below uses the stripped form, while log messages keep the caller's
    // spelling.
    const std::string t = stripSlashes(target);
    if (isSystemDirectory(t)) {
        getLog().info("{} is part of exclude list. Not deleting", target);
        return false;
    }
    struct stat st {};
    // The existence test does not follow links, so a dangling link still counts as present; a
    // missing target is treated as success.
    if (!lstatOk(t, &st)) {
        getLog().info("{} doesnt exist", target);
        return true;
    }
    // Members are removed first, while the archive still exists to be named.
    if (removeTarFileMembers && (isArchiveName(t) || endsWith(t, "tar.bz2") || endsWith(t, "tbz")))
        removeTarMembers(t);
    FsResult r;
    if (S_ISDIR(st.st_mode)) {
        const auto& keep = runState().PRODUCTIONDATADIR;
        getLog().info("Deleting directory: {} excluding: {}", target, keep.value_or("None"));
        // If the production data directory is the target or lies inside it, the tree is emptied
        // but entries with that directory's last name are kept. Example: t "/opt/x" and keep
        // "/opt/x/data" keep "data". Adding "/" stops "/opt/xy/data" from matching "/opt/x". This
        // branch returns true without checking what removeDir did.
        if (keep && !keep->empty() && (startsWith(*keep, t + "/") || *keep == t)) {
            removeDir(t, {baseName(stripSlashes(*keep))});
            return true;
        }
        r = guarded::rmtree(t);
    } else {
        r = guarded::remove(t);
    }
    if (!r) {
        getLog().error("Exception : {}", fsError(r));
        return false;
    }
    return true;
}

bool removeDir(const std::string& dirname, const std::vector<std::string>& excludeFiles) {
    const std::string dir = stripSlashes(dirname);
    // A link to a directory fails this test, so the caller below removes the link itself rather
    // than recursing through it.
    if (!isDirNoFollow(dir)) return false;
    // An excluded directory is kept whole, and the true result tells the parent to keep it too.
    if (inList(excludeFiles, baseName(dir))) return true;
    bool kept = false;
    std::error_code ec;
    // If the directory cannot be opened, ec is set and the loop sees no entries, so the result is
    // false.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        if (inList(excludeFiles, name)) {
            kept = true;
            continue;
        }
        if (isDirNoFollow(path)) {
            // A subdirectory that kept something stays; otherwise it has been emptied and is
            // removed. Failures of rmtree and remove are ignored.
            if (removeDir(path, excludeFiles)) {
                kept = true;
                continue;
            }
            guarded::rmtree(path);
        } else {
            guarded::remove(path);
        }
    }
    return kept;
}

}  // namespace dzv
