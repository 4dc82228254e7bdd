// Processes of an instance: listing them, waiting until one is down and
// killing those running from a path.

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
#include "foundation/clock.h"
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

// ---- Processes -----------------------------------------------------------------

std::vector<std::string> processListCommand() {
    // Picks the ps invocation for the host: BSD-style "ps -ax" on FreeBSD and macOS; on Solaris
    // with a zones index, only the current zone via "ps -z <zone> -f" using zonename's trimmed
    // output; otherwise, and when zonename fails, "ps -aef". Callers read the PID from the first
    // field for the BSD form and from the second field for the others.
    const RunFacts& f = facts();
    if (f.is_freebsd || f.is_darwin) return {"ps", "-ax"};
    if (f.is_solaris && existsNoFollow(host("/etc/zones/index"))) {
        CommandSpec spec;
        spec.argv = {"zonename"};
        spec.timeout = std::chrono::seconds(30);
        CommandResult r = runCommand(spec);
        if (r.ok()) return {"ps", "-z", trim(r.output), "-f"};
        getLog().info("zonename command not found");
    }
    return {"ps", "-aef"};
}

namespace {

// Canonicalises the path without requiring it to exist and falls back to the given text on error.
// A trailing slash is put back so that a directory prefix such as "/opt/p/" matches only paths
// below it and not a sibling like "/opt/pq".
std::string resolved(const std::string& path) {
    std::error_code ec;
    auto p = fs::weakly_canonical(path, ec);
    if (ec) return path;
    std::string s = p.string();
    if (endsWith(path, "/") && !endsWith(s, "/")) s += "/";
    return s;
}

}  // namespace

// Matching is a plain substring test on either the given name or its resolved form, so a process
// started through a symlinked path is still found. nullopt means the listing itself failed, which
// callers must tell apart from an empty vector (nothing matched).
std::optional<std::vector<std::string>> findProcessLines(const std::string& name) {
    auto text = processControl().list(processListCommand());
    if (!text) return std::nullopt;
    const std::string real = resolved(name);
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (contains(line, name) || contains(line, real)) lines.push_back(line);
    return lines;
}

// A failed listing also gives false, so false does not prove the process is down.
bool isProcessRunning(const std::string& name) {
    auto lines = findProcessLines(name);
    return lines && !lines->empty();
}

// A relative name is placed under the instance's base directory when the instance is known;
// otherwise it is matched as given.
bool waitProcessDown(const std::string& process, int timeout, int interval) {
    std::string name = process;
    if (!startsWith(name, "/"))
        if (auto dirs = currentInstanceDirs()) name = dirs->baseDir() + "/" + name;
    getLog().info("Waiting process {} to stop for 1 minute...", name);
    // Keeps the division below defined and prevents a sleepless loop when interval is zero or
    // negative.
    if (interval < 1) interval = 1;
    // For example, timeout 60 and interval 7 give 8 checks; a timeout shorter than the interval
    // still gives one check.
    const int rounds = std::max(1, timeout / interval);
    for (int i = 0; i < rounds; ++i) {
        auto lines = findProcessLines(name);
        // Only a listing that worked and matched nothing counts as stopped; a failed listing keeps
        // the wait going.
        if (lines && lines->empty()) {
            getLog().info("processes {} are stopped.", name);
            return true;
        }
        sleepFor(std::chrono::seconds(interval));
    }
    getLog().error("processes {} did not stop in time.", name);
    return false;
}

// Signals every listed process whose line contains the path, given or resolved, unless the line
// with the path removed mentions a doNotKillList name. Such a line is signalled anyway if it runs
// the jre/bin/java under the path. All PIDs are collected before any signal is sent, so a bad line
// aborts without killing anything. Returns false on a failed listing, an unreadable PID or a
// signal error other than ESRCH.
bool killProcesses(const std::string& path, const std::vector<std::string>& doNotKillList, int sig) {
    const std::string given = path;
    const std::string real = resolved(path);
    ProcessControl& pc = processControl();
    const bool pidFirst = facts().is_freebsd || facts().is_darwin;

    std::optional<std::string> text = pc.list(processListCommand());
    // Wait (at most 600 seconds) while a driver build runs.
    for (int waited = 0; text && contains(*text, "linux_drv -i") && waited < 600; waited += 30) {
        getLog().info("Driver build in progress; waiting for it to end");
        sleepFor(std::chrono::seconds(30));
        text = pc.list(processListCommand());
    }
    if (!text) return false;

    // For example, "/opt/p" becomes "/opt/p/jre/bin/java".
    std::string javaPath = resolved(path);
    if (!endsWith(javaPath, "/")) javaPath += "/";
    javaPath += "jre/bin/java";

    std::vector<long> pids;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (trim(line).empty()) continue;
        // Both forms of the path are removed first, so a protected name that occurs inside the
        // path itself does not spare every process under it.
        std::string rest = replaceAll(replaceAll(line, real, ""), given, "");
        bool spared = std::any_of(doNotKillList.begin(), doNotKillList.end(),
                                  [&](const std::string& n) { return !n.empty() && contains(rest, n); });
        if (spared && !contains(line, javaPath)) {
            getLog().info("Excluding killing of {} ", line);
            continue;
        }
        // Lines without the path, including the ps header, are dropped here, after the exclusion
        // check above.
        if (!contains(line, real) && !contains(line, given)) continue;
        auto fields = splitWords(line);
        std::size_t idx = pidFirst ? 0 : 1;
        std::optional<long long> pid;
        if (fields.size() > idx) pid = parseInt(fields[idx]);
        // A single unreadable PID on a matching line fails the whole call.
        if (!pid || *pid < 0) {
            getLog().error("Unable to get process ID out of the line {}", line);
            return false;
        }
        // Never the installer itself, nor a process group (0) or init (1).
        if (*pid <= 1 || *pid == ::getpid()) {
            getLog().info("Excluding killing of {} ", line);
            continue;
        }
        getLog().info(
            "Adding process with PID = [{}] in the list to be killed, process details = [{}]", *pid, line);
        pids.push_back(static_cast<long>(*pid));
    }
    bool killed = false;
    for (long pid : pids) {
        int err = pc.signal(pid, sig);
        // ESRCH means the process exited between listing and signalling; it is not treated as an
        // error, but it does not count as a kill either.
        if (err == ESRCH) continue;
        if (err != 0) {
            getLog().error("Unable to kill {}", pid);
            return false;
        }
        killed = true;
    }
    // Gives the signalled processes time to exit; the pause is skipped when nothing was signalled.
    if (killed) {
        getLog().info("Process killed. Waiting for 10 secs.");
        sleepFor(std::chrono::seconds(15));
    }
    return true;
}

}  // namespace dzv
