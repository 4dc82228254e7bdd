// Boot-time start-up of the product's services: run levels, the start-up
// file and its registration with the init system.

#include "installmodel/services.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"
#include "installmodel/services_detail.h"

namespace dzv {

namespace fs = std::filesystem;
using namespace services_detail;

// ---- Boot-time start-up ------------------------------------------------------------

std::optional<std::vector<std::string>> guessDefaultRunLevels() {
    const RunFacts& f = facts();
    if (f.is_ubuntu) return std::vector<std::string>{"2"};
    if (f.is_linux) return std::vector<std::string>{"3", "5"};
    std::vector<std::string> levels;
    // Every /etc/inittab line containing "initdefault" adds its second colon-separated field when
    // that field is not blank, so "id:3:initdefault:" yields "3".
    if (auto inittab = readFile(host("/etc/inittab"))) {
        std::istringstream in(*inittab);
        for (std::string line; std::getline(in, line);) {
            if (!contains(line, "initdefault")) continue;
            auto fields = split(line, ":");
            if (fields.size() > 1 && !trim(fields[1]).empty()) levels.push_back(trim(fields[1]));
        }
    }
    if (!levels.empty()) return levels;
    // Fallback when inittab gives no level: take the platform id after its first dot, up to any
    // '-'. For example "name.11-x" gives "11", which is at least 10 and so yields "3". A missing
    // dot, an unparseable number or a number below 10 ends in the error below.
    auto dot = f.platformId.find('.');
    if (dot != std::string::npos) {
        std::string rel = f.platformId.substr(dot + 1);
        rel = rel.substr(0, rel.find('-'));
        if (auto n = parseInt(rel); n && *n >= 10) return std::vector<std::string>{"3"};
    }
    getLog().error("Unable to guess default run level");
    return std::nullopt;
}

// Each source line is copied with '\n' appended, so a source without a trailing newline gains one.
// The Default-Start line changes only when it holds the exact text "# Default-Start: 3 5" and
// /etc/debian_version exists. Lines starting "INST_ARG=" get "all" inserted after the equals sign,
// and "STARTUP_SCRIPT=no" becomes "yes".
bool createOrvaneStartupFile(const std::string& src, const std::string& dest) {
    auto text = readFile(src);
    if (!text) {
        getLog().error("Unable to read {}", src);
        return false;
    }
    const bool debian = existsNoFollow(host("/etc/debian_version"));
    std::string out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, "# Default-Start:") && debian)
            line = replaceAll(line, "# Default-Start: 3 5", "# Default-Start: 2 3 5");
        else if (startsWith(line, "INST_ARG="))
            line = replaceAll(line, "INST_ARG=", "INST_ARG=all");
        else if (startsWith(line, "STARTUP_SCRIPT=no"))
            line = replaceAll(line, "STARTUP_SCRIPT=no", "STARTUP_SCRIPT=yes");
        out += line;
        out += '\n';
    }
    // A dest with no directory part gives an empty dir, so no directory is created for it.
    std::string dir = fs::path(dest).parent_path().string();
    if (!dir.empty() && !fs::is_directory(dir))
        if (auto r = guarded::makedirs(dir); !r) {
            getLog().error(r.error);
            return false;
        }
    // Mode 0755 lets the init system execute the generated file.
    if (auto r = guarded::writeFileAtomic(dest, out, 0755); !r) {
        getLog().error(r.error);
        return false;
    }
    return true;
}

namespace {

// Replaces `target` (a host path) with a copy of the start-up file.
bool placeScript(const std::string& startup, const std::string& target, mode_t mode) {
    // Anything already at the host target is removed first, then the start-up text is written
    // fresh.
    const std::string t = host(target);
    if (existsNoFollow(t)) guarded::remove(t);
    auto text = readFile(startup);
    if (!text) {
        getLog().error("Unable to read {}", startup);
        return false;
    }
    std::string dir = fs::path(t).parent_path().string();
    // The result of makedirs is not checked here; a directory that could not be made surfaces as
    // the write error below.
    if (!fs::is_directory(dir)) guarded::makedirs(dir);
    if (auto r = guarded::writeFileAtomic(t, *text, mode); !r) {
        getLog().error(r.error);
        return false;
    }
    // Mode is applied once more after the write; this result is not checked.
    guarded::chmod(t, mode);
    return true;
}

// A registration command: only a command that cannot be run counts as failing.
bool runRegistration(const std::vector<std::string>& argv, const char* failure) {
    // A nonzero exit only logs the command line, code and output as a warning and still returns
    // true.
    CommandResult r = serviceManager().run(argv);
    if (!r.started) {
        getLog().error(failure);
        return false;
    }
    if (r.exitCode != 0)
        getLog().warning("{} returned {}: {}", join(argv, " "), r.exitCode, r.output);
    return true;
}

// OpenRC wrapper whose start and stop both delegate to /etc/init.d/Orvane; it is installed as the
// lowercase /etc/init.d/orvane.
const char* const GENTOO_SCRIPT =
    "#!/sbin/runscript\n\n"
    "start() {\n"
    "    ebegin \"Starting ${SVCNAME}\"\n"
    "    /etc/init.d/Orvane start\n"
    "    eend $?\n"
    "}\n\n"
    "stop() {\n"
    "    ebegin \"Stopping ${SVCNAME}\"\n"
    "    /etc/init.d/Orvane stop\n"
    "    eend $?\n"
    "}\n";

}  // namespace

// Order of checks: service start suppressed on Linux, then non-root, then instance directories.
// The first two return true without installing anything, and missing directories return false.
bool addStartupScript() {
    const RunFacts& f = facts();
    if (f.is_linux && startServiceSuppressed()) {
        getLog().info("User specified not to start service after install. Skipping...");
        return true;
    }
    if (!f.IS_ROOT_USER) {
        getLog().info("Non root user installation. Not adding any startup script");
        return true;
    }
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    // get() throws for an unknown field name; that is swallowed so the run-state flag alone
    // decides.
    bool silClient = runState().IS_SIL_CLIENT;
    try {
        silClient = silClient || isTrue(inputs().get("isSILClient"));
    } catch (const std::exception&) {
    }
    // A SIL client with a known app data directory keeps the start-up file under its Temp folder;
    // otherwise it goes in the base directory.
    const std::string startDir =
        (silClient && dirs->appDataDir) ? *dirs->appDataDir + "/Temp" : dirs->baseDir();
    const std::string startup = startDir + "/Orvane.startup";
    if (!createOrvaneStartupFile(serviceScript(*dirs), startup)) return false;

    // Forget the start-up files of an earlier install.
    const std::string listFile = startDir + "/startup_scripts";
    // The list file holds the paths placed by a previous run. Each absolute path that still exists
    // is removed, then the list itself, so links from run levels no longer chosen do not linger.
    if (auto old = readFile(listFile)) {
        std::istringstream in(*old);
        for (std::string line; std::getline(in, line);) {
            line = trim(line);
            if (!line.empty() && startsWith(line, "/") && existsNoFollow(host(line)))
                guarded::remove(host(line));
        }
        guarded::remove(listFile);
    }
    std::vector<std::string> installed;
    // The list is written only when something was placed; with nothing placed no list remains,
    // since the old one is already gone.
    auto writeList = [&]() {
        if (installed.empty()) return true;
        if (auto r = guarded::writeFileAtomic(listFile, join(installed, "\n") + "\n", 0644); !r) {
            getLog().error(r.error);
            return false;
        }
        return true;
    };

    // Red Hat: the chkconfig --del failure is only logged, and a failed --add is logged as an
    // error but still returns true. Nothing is recorded in the list file on this path.
    if (f.is_redhat) {
        if (!placeScript(startup, "/etc/init.d/Orvane", 0754)) return false;
        runRegistration({"/sbin/chkconfig", "--del", "Orvane"}, "Failed to remove the Orvane startup script");
        CommandResult r = serviceManager().run({"/sbin/chkconfig", "--add", "Orvane"});
        if (!r.started || r.exitCode != 0) getLog().error("Failed to add the Orvane startup script");
        return true;
    }
    // AIX: the inittab entry is removed, then re-added to run "/etc/rc.orvane start" at level 2
    // with wait, and the script is placed last.
    if (f.is_aix) {
        runRegistration({"rmitab", "nl_orvane"}, "Failed to remove the nl_orvane entry");
        runRegistration({"mkitab", "nl_orvane:2:wait:/etc/rc.orvane start"},
                        "Failed to add the nl_orvane entry");
        return placeScript(startup, "/etc/rc.orvane", 0755);
    }
    // macOS installs nothing here and reports success.
    if (f.is_darwin) return true;
    if (f.is_freebsd) {
        if (!placeScript(startup, "/usr/local/etc/rc.d/Orvane.sh", 0755)) return false;
        installed.push_back("/usr/local/etc/rc.d/Orvane.sh");
        return writeList();
    }
    // Dependency-based boot ordering is assumed when insserv.conf exists and the legacy
    // boot-ordering marker does not.
    const bool insserv = existsNoFollow(host("/etc/insserv.conf")) &&
                         !existsNoFollow(host("/etc/init.d/.legacy-bootordering"));
    if (f.is_linux && (insserv || f.is_gentoo || f.is_ubuntu)) {
        // Both earlier locations are cleared before the new script is placed.
        for (const char* p : {"/etc/init.d/Orvane", "/etc/runlevels/default/Orvane"})
            if (existsNoFollow(host(p))) guarded::remove(host(p));
        if (!placeScript(startup, "/etc/init.d/Orvane", 0755)) return false;
        if (!f.is_gentoo) {
            std::vector<std::string> argv{"insserv", "Orvane"};
            // On Ubuntu the copy under /usr/lib/insserv is preferred when it exists.
            if (f.is_ubuntu && existsNoFollow(host("/usr/lib/insserv/insserv")))
                argv[0] = "/usr/lib/insserv/insserv";
            if (!runRegistration(argv, "Failed to add startup scripts")) return false;
        }
        installed.push_back("/etc/init.d/Orvane");
        // Gentoo skips insserv and instead writes the OpenRC wrapper and registers it with
        // rc-update; both scripts are recorded.
        if (f.is_gentoo) {
            if (auto r = guarded::writeFileAtomic(host("/etc/init.d/orvane"), GENTOO_SCRIPT, 0755); !r) {
                getLog().error(r.error);
                return false;
            }
            if (!runRegistration({"rc-update", "add", "orvane"},
                                 "Could not add orvane script using rc-update"))
                return false;
            installed.push_back("/etc/init.d/orvane");
        }
        return writeList();
    }
    // System V run-level directories.
    auto levels = guessDefaultRunLevels();
    // No default run level means no start-up links, so the call fails.
    if (!levels) return false;
    std::vector<std::string> paths;
    // On Linux, K01 links go into levels 0 and 6 and S99 links into 2 and 4, but only where
    // getRunLevelDir finds a directory.
    if (f.is_linux) {
        for (const char* lvl : {"0", "6"})
            if (auto d = getRunLevelDir(lvl)) paths.push_back(*d + "/K01Orvane");
        for (const char* lvl : {"2", "4"})
            if (auto d = getRunLevelDir(lvl)) paths.push_back(*d + "/S99Orvane");
    }
    // Each default level gets S99 and K99. With Linux levels {3,5} and every directory present,
    // that makes 8 paths. A missing directory is skipped on Linux but fails the call elsewhere.
    for (const auto& lvl : *levels) {
        auto d = getRunLevelDir(lvl);
        if (!d) {
            if (f.is_linux) continue;
            getLog().error("Unable to find directory for startup script run level : {}", lvl);
            return false;
        }
        paths.push_back(*d + "/S99Orvane");
        paths.push_back(*d + "/K99Orvane");
    }
    for (const auto& p : paths) {
        // A path already placed is skipped, e.g. rc2's S99Orvane when "2" is also a default level.
        if (std::find(installed.begin(), installed.end(), p) != installed.end()) continue;
        if (!placeScript(startup, p, 0755)) return false;
        installed.push_back(p);
    }
    return writeList();
}

}  // namespace dzv
