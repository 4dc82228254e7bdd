// Library links and the package removal tool links (see liblinks.h).
#include "media/liblinks.h"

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
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Links -------------------------------------------------------------------

// A link `name` in `dir` to the relative `target`, replacing a link of that name.
static bool linkIn(const std::string& dir, const std::string& name, const std::string& target) {
    const std::string path = joinPath(dir, name);
    struct stat st {};
    // lstat is used, so a dangling link is still found and replaced. A real file or directory with
    // that name is kept and counts as success.
    if (lstatOk(path, &st)) {
        if (!S_ISLNK(st.st_mode)) {
            getLog().info("{} exists and is not a link; left as it is", path);
            return true;
        }
        // The result of remove is not checked. If removal failed, the symlink call below fails and
        // is reported.
        guarded::remove(path);
    }
    // The target is relative, so it resolves against dir wherever the directory is moved.
    FsResult r = guarded::symlink(target, path);
    if (!r) getLog().error("Unable to link {} to {}: {}", path, target, fsError(r));
    return r.ok;
}

bool LinkLibODBC(const std::string& installedFile) {
    const std::string dir = dirName(installedFile);
    // Both versioned names point to the unversioned library. && stops at the first failure, so the
    // second link is then not attempted.
    if (facts().is_darwin)
        return linkIn(dir, "libodbc.1.dylib", "libodbc.dylib") && linkIn(dir, "libodbc.2.dylib", "libodbc.dylib");
    return linkIn(dir, "libodbc.so.1", "libodbc.so") && linkIn(dir, "libodbc.so.2", "libodbc.so");
}

bool LinkLibtirpc(const std::string& installedFile) {
    // For example, "/x/libtirpc.so" gets the link "/x/libtirpc.so.0", which points to
    // "libtirpc.so".
    return linkIn(dirName(installedFile), baseName(installedFile) + ".0", baseName(installedFile));
}

bool LinkLibssh2(const std::string& installedFile) {
    return linkIn(dirName(installedFile), baseName(installedFile) + ".1", baseName(installedFile));
}

bool createSymLinkForNLPKGRM(const std::string& installedFile, const std::string& installDir) {
    const std::string home = stripSlashes(installDir);
    // The file must lie below the install directory and exist (checked with lstat). Otherwise the
    // function returns false without creating any link.
    if (!startsWith(installedFile, home + "/") || !lstatOk(installedFile)) return false;
    const std::string rel = installedFile.substr(home.size() + 1);
    bool ok = true;
    // Two links are made. With installedFile "/opt/app/bin/rm", they are "/opt/app/nlpkgrm" ->
    // "bin/rm" and "/opt/app/installer/nlpkgrm" -> "../bin/rm".
    for (const auto& [dir, target] : {std::pair{home, rel}, std::pair{home + "/installer", "../" + rel}}) {
        const std::string path = dir + "/nlpkgrm";
        struct stat st {};
        if (lstatOk(path, &st)) {
            // An existing link is left as it is, even if it points elsewhere. Only a non-link is
            // removed and replaced.
            if (S_ISLNK(st.st_mode)) continue;
            guarded::remove(path);
        }
        if (!isDirNoFollow(dir)) guarded::makedirs(dir);
        if (FsResult r = guarded::symlink(target, path); !r) {
            getLog().error("Unable to link {}: {}", path, fsError(r));
            ok = false;
        }
    }
    return ok;
}

}  // namespace dzv
