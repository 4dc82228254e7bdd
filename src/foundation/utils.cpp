/*
 * Installer helpers for host checks, media lookup, command runs and value checks, all reading
 * shared run state through facts(), runState(), platform() and the run context's host paths.
 * Scripts are found on the install media, decompressed into the run directory when needed, and run
 * through runInstallerCommand, which builds a CommandSpec and hands it to runLoggedCommand for
 * logging, mode fixing and environment overrides. File changes go through the guarded and beneath
 * operations rather than direct system calls. The remaining functions validate names, addresses
 * and versions, resolve host names, and make random identifiers.
 */
#include "foundation/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <zlib.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/platforminfo.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/runcontext.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// A feature switch is looked up by name under the host's feature-switch directory.
bool switchOn(const std::string& name) { return featureSwitchOn(hostPaths().featureSwitchDir + "/" + name); }

std::string errnoText(int err) { return std::strerror(err); }

std::string joinArgv(const std::vector<std::string>& argv) { return join(argv, " "); }

}  // namespace

// Returns a reference into the run context, so a change made through it is seen by every later
// caller.
HostPaths& hostPaths() { return runContext().hostPaths; }

// ---- Instances (names and registry paths) ------------------------------------

bool isValidInstanceName(const std::string& name) {
    // Exactly "Instance" followed by three digits, such as "Instance001"; 11 is the 8 letters plus
    // 3 digits.
    return name.size() == 11 && startsWith(name, "Instance") && isDigits(std::string_view(name).substr(8));
}

std::string instancesRoot() { return facts().NLREG + "/Orvane"; }

std::string instanceRegistryDir(const std::string& instance) { return instancesRoot() + "/" + instance; }

// Each entry is trimmed and kept only if it is one of NLDBAGENTPKGS; input order is kept and
// duplicates are not removed.
std::vector<std::string> user_selected_db_packages(const std::vector<std::string>& pkgs) {
    std::vector<std::string> out;
    for (const auto& p : pkgs) {
        std::string id = trim(p);
        if (std::find(NLDBAGENTPKGS.begin(), NLDBAGENTPKGS.end(), id) != NLDBAGENTPKGS.end())
            out.push_back(id);
    }
    return out;
}

std::vector<std::string> user_selected_db_packages(const std::optional<std::string>& pkgs) {
    // An absent value, the literal "None" or a blank string means no packages; otherwise the text
    // is split on commas, as in "a, b".
    if (!pkgs || *pkgs == "None" || trim(*pkgs).empty()) return {};
    return user_selected_db_packages(split(*pkgs, ","));
}

// The update.ini is found three directories above the file's directory: for "/a/b/c/d/f.gz" it is
// "/a/b/Config/update.ini". The first line holding "[TransactionID]=" decides; 16 is that marker's
// length. An unreadable file, a missing marker or a non-numeric value all give 0.
long long get_update_transid(const std::string& file) {
    fs::path ini = fs::path(file).parent_path().parent_path().parent_path() / "Config" / "update.ini";
    auto content = readFile(ini.string());
    if (!content) return 0;
    for (const auto& line : split(*content, "\n")) {
        auto pos = line.find("[TransactionID]=");
        if (pos == std::string::npos) continue;
        auto v = parseInt(trim(std::string_view(line).substr(pos + 16)));
        return v ? *v : 0;
    }
    return 0;
}

namespace {

// Decompresses a gzip file into `dest` (written atomically, mode 0755: these are scripts).
bool gunzipTo(const std::string& src, const std::string& dest) {
    // The whole file is read into memory; gzread returns 0 at a clean end and a negative value on
    // a read error, and only a clean end leads to the write.
    gzFile gz = gzopen(src.c_str(), "rb");
    if (gz == nullptr) return false;
    std::string data;
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    bool ok = n == 0;
    gzclose(gz);
    if (!ok) return false;
    return static_cast<bool>(writeFileAtomic(dest, data, 0755));
}

// Files named `name` anywhere below `root` (links not followed), in sorted walk order.
std::vector<std::string> findFilesNamed(const std::string& root, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        if (it->path().filename() == name && it->is_regular_file(fec)) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// A name holding '/' is refused so the script is looked up as a bare file name and the
// decompressed copy stays directly in RUNDIR. Loose updates are searched first and the highest
// transaction id wins; since the comparison is strict, ties go to the first path in sorted order,
// and a file without an update.ini (id 0) still beats the starting -1. If that copy fails, a plain
// file anywhere under the OS directory is returned in place, and only then a compressed one is
// decompressed.
std::optional<std::string> get_script_from_media(const std::string& name, const std::string& updateOsId) {
    if (updateOsId.empty() || !facts().MEDIA_LOCATION || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    std::string osDir = *facts().MEDIA_LOCATION + "/" + updateOsId;
    std::string target = facts().RUNDIR + "/" + name;
    // The newest loose update carrying the script wins.
    std::optional<std::string> best;
    long long bestTrans = -1;
    for (const auto& f : findFilesNamed(osDir + "/LooseUpdates", name + ".gz")) {
        long long t = get_update_transid(f);
        if (t > bestTrans) {
            bestTrans = t;
            best = f;
        }
    }
    if (best) {
        if (gunzipTo(*best, target)) return target;
        getLog().error("Failed to decompress {} to {}", *best, target);
    }
    auto plain = findFilesNamed(osDir, name);
    if (!plain.empty()) return plain.front();
    auto gz = findFilesNamed(osDir, name + ".gz");
    if (!gz.empty() && gunzipTo(gz.front(), target)) return target;
    return std::nullopt;
}

// The script gets one "-<package>" argument per package and five minutes to finish in the
// independent environment; a non-zero exit or a failed start gives nullopt. The first output line,
// trimmed, is the group name; split always yields at least one field, so empty output gives an
// empty name rather than nullopt.
std::optional<std::string> get_common_unix_group(const std::vector<std::string>& dbpkgs) {
    if (dbpkgs.empty()) return std::nullopt;
    auto script = get_script_from_media("NLFetchCommonDBGroup.sh", platform().UpdateOSID);
    if (!script) {
        getLog().error("Cannot find NLFetchCommonDBGroup.sh from install media");
        return std::nullopt;
    }
    std::vector<std::string> argv{*script};
    for (const auto& p : dbpkgs) argv.push_back("-" + p);
    RunOptions opts;
    opts.timeout = std::chrono::minutes(5);
    auto r = runIndependentCommand(argv, opts);
    if (!r.started || r.exitCode != 0) return std::nullopt;
    auto lines = split(r.output, "\n");
    return lines.empty() ? std::nullopt : std::optional<std::string>(trim(lines.front()));
}

// A requested pack number is used only when its CU<n> directory holds the install map. Otherwise a
// single CU directory is returned even without the map; among several, only those with the map
// count, the highest number wins, numbers compare as integers (CU12 beats CU3), and equal numbers
// fall back to the larger name ("CU5" over "CU05").
std::optional<std::string> getLatestCUFolder(const std::string& media) {
    const std::string mapFile = "Config/CumulativeUpdatePackInstallMap.xml";
    auto hasMap = [&](const std::string& dir) {
        std::error_code ec;
        return fs::is_regular_file(dir + "/" + mapFile, ec);
    };
    long long hpk = runState().HPK_NUMBER_TOBEINSTALLED;
    if (hpk > 0) {
        std::string dir = fmt::format("{}/CU{}", media, hpk);
        if (hasMap(dir)) {
            getLog().info("Returning HPK directory {} as HPK to be installed is set to {}", dir, hpk);
            return dir;
        }
        getLog().info(
            "The HPK directory {} is not not present or not valid, will use latest HPK available", dir);
    }
    std::vector<std::string> candidates;
    for (const auto& name : listDir(media))
        if (startsWith(name, "CU") && isDir(media + "/" + name)) candidates.push_back(name);
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return media + "/" + candidates.front();
    std::optional<std::string> best;
    long long bestNumber = -1;
    for (const auto& name : candidates) {
        if (!hasMap(media + "/" + name)) continue;
        auto n = parseInt(std::string_view(name).substr(2));
        long long number = n && *n >= 0 ? *n : -1;  // a name without a pack number ranks lowest
        if (!best || number > bestNumber || (number == bestNumber && name > *best)) {
            best = name;
            bestNumber = number;
        }
    }
    if (!best) return std::nullopt;
    return media + "/" + *best;
}

// ---- Ports -----------------------------------------------------------------

int getDefaultNLDPort() { return (facts().IS_RTM_BUILD ? RTM_BUILD : NON_RTM_BUILD).DEFAULT_NLD_PORT; }

// The port comes from the RTM or non-RTM constants, chosen by the build type fact.
int getStandByFailOverInstDefaultNLDPort() {
    return (facts().IS_RTM_BUILD ? RTM_BUILD : NON_RTM_BUILD).DEFAULT_FAILOVER_INSTANCE_PORT;
}

// Ports 8400 to 8403 are never reported reserved. Otherwise the port is reserved if any
// whitespace-separated word of the services file begins with "<port>/", as in "8080/tcp"; a
// missing or unreadable file means not reserved.
bool isPortReserved(int port) {
    if (port >= 8400 && port <= 8403) return false;
    auto content = readFile(hostPaths().servicesFile);
    if (!content) return false;
    const std::string prefix = std::to_string(port) + "/";
    for (const auto& line : split(*content, "\n"))
        for (const auto& word : splitWords(line))
            if (startsWith(word, prefix)) return true;
    return false;
}

// ---- Directories and space -------------------------------------------------

std::string getDefaultInstallDirectory() { return facts().IS_ROOT_USER ? "/opt" : facts().HOME; }

// f_bavail counts only blocks available to unprivileged users; the result is whole MiB rounded
// down, so 1,000,000 blocks of 4096 bytes give 3906.
std::optional<long long> getFreeSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return static_cast<long long>(bytes / 1048576ULL);
}

// The probe creates the directory if needed, writes a small file in it without following links,
// then removes it. A failure reports the errno text, with a zero errno mapped to EACCES so the
// message is never empty; a read-only file system with retMsg false is logged instead and carries
// no message. A success carries no message.
DirCheck isDirWritable(const std::string& dir, bool retMsg) {
    auto fail = [&](int err) {
        DirCheck r;
        if (err == EROFS && !retMsg) {
            getLog().error("Directory {} is not writable", dir);
            return r;
        }
        r.message = errnoText(err);
        return r;
    };
    // A directory made for the probe is recorded: a rollback may remove it.
    if (auto made = guarded::makedirs(dir); !made) return fail(made.errnum ? made.errnum : EACCES);
    std::string probe = dir + "/checkdir.txt";
    OpenResult opened = beneath::open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (!opened) return fail(opened.result.errnum ? opened.result.errnum : EACCES);
    int fd = opened.fd.release();
    bool wrote = ::write(fd, "check\n", 6) == 6;
    // errno is saved before close so the close cannot overwrite the write's error.
    int werr = errno;
    ::close(fd);
    // The probe is removed before a write failure is reported, so a failed check does not leave
    // the file behind.
    if (FsResult gone = beneath::unlink(probe); !gone) return fail(gone.errnum ? gone.errnum : EACCES);
    if (!wrote) return fail(werr);
    return DirCheck{true, std::nullopt};
}

// Returns 1 when both paths resolve to the same directory, 2 when isSameOrBelow holds for them,
// and 0 otherwise. weakly_canonical resolves links in the existing part of each path; if it fails,
// plain lexical normalization is used instead.
int isDirSameOrStartsWith(const std::string& dir, const std::string& other) {
    std::error_code ec1, ec2;
    fs::path a = fs::weakly_canonical(dir, ec1), b = fs::weakly_canonical(other, ec2);
    if (ec1) a = fs::path(dir).lexically_normal();
    if (ec2) b = fs::path(other).lexically_normal();
    // lexically_normal keeps a trailing separator ("/opt/x/"), so slashes are stripped to let
    // "/opt/x/" and "/opt/x" compare equal.
    auto strip = [](fs::path p) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return fs::path(s);
    };
    a = strip(a);
    b = strip(b);
    if (a == b) return 1;
    if (isSameOrBelow(a, b)) return 2;
    return 0;
}

// True means the directory is acceptable. For an HMDB install it is accepted unless the unlock
// switch is on. Otherwise the is_nfs helper must exit 0 and print an integer, or the check fails;
// any value other than 1 means not NFS and passes. On NFS, a probe file must be created, changed
// to the caller's own uid and gid, and deleted.
bool checkIfNFS(const std::string& dir) {
    if (runState().HMDB_INSTALL && !switchOn("nlpkgadd_unlock_nfs_nldb")) return true;
    std::string binDir = getPackageBinaryDir();
    RunOptions opts;
    opts.dirpath = binDir;
    opts.timeout = std::chrono::minutes(2);  // a stale NFS mount can hang the probe
    auto r = runInstallerCommand({binDir + "/is_nfs", dir}, opts);
    auto value = parseInt(trim(r.output));
    if (!r.started || r.timedOut || r.exitCode != 0 || !value) {
        getLog().error("is_nfs script failed, error code [{}] error string [{}]",
                                   r.started ? std::to_string(r.exitCode) : "None", trim(r.output));
        return false;
    }
    if (*value != 1) return true;
    std::string probe = dir + "/.trynfs";
    OpenResult opened = beneath::open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (!opened) {
        getLog().error("Cannot chown the files in {}", dir);
        return false;
    }
    const bool chowned = ::fchown(opened.fd.get(), ::getuid(), ::getgid()) == 0;
    opened.fd.reset();
    bool ok = true;
    if (!chowned) {
        getLog().error("Cannot chown the files in {}", dir);
        ok = false;
    }
    if (!beneath::unlink(probe)) {
        getLog().error("Cannot delete files in {}", dir);
        ok = false;
    }
    return ok;
}

// The subdirectory is appended unless the path already ends with it and that directory is missing,
// holds only ".ovsetup" or "seed" entries, or ignoreNonEmpty is set; in that case the caller's
// text is returned as given, trailing slash included. "/opt" with sub "Brand" gives "/opt/Brand".
std::string addBrandSubDirectory(const std::string& dir, const std::string& sub, bool ignoreNonEmpty) {
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (!sub.empty() && fs::path(trimmed).filename() == sub) {
        bool onlySetupEntries = true;
        for (const auto& name : listDir(trimmed))
            if (name != ".ovsetup" && name != "seed") onlySetupEntries = false;
        if (!existsNoFollow(trimmed) || onlySetupEntries || ignoreNonEmpty) {
            getLog().info(
                "Not adding subdirectory [{}] to directory path [{}] as it already ends with it", sub, dir);
            return dir;
        }
    }
    return (fs::path(trimmed) / sub).string();
}

// Linked directories are skipped, and the walk does not descend into a match, so a same-named
// directory nested inside a match is not reported.
std::vector<std::string> findAllSubDirsWithName(const std::string& root, const std::string& name) {
    std::vector<std::string> found;
    if (root.empty() || name.empty()) {
        getLog().error("Search path or sub directory name to search is empty");
        return found;
    }
    if (!isDir(root)) {
        getLog().error("{} is not a directory", root);
        return found;
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code dec;
        if (it->is_symlink(dec) || !it->is_directory(dec)) continue;
        if (it->path().filename() == name) {
            found.push_back(it->path().string());
            it.disable_recursion_pending();
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The four layouts are tried in order under the root prefix, and the returned path leaves the
// prefix out: level "3" first tries "/etc/rc.d/rc3.d". The last resort is an entry of
// /etc/init.d/runlevels whose name ends with the level. fmt::runtime is needed because the
// patterns are not compile-time format strings.
std::optional<std::string> getRunLevelDir(const std::string& level) {
    const std::string& root = hostPaths().rootPrefix;
    for (const auto& pattern : {"/etc/rc.d/rc{}.d", "/etc/rc{}.d", "/sbin/rc.d/rc{}.d", "/sbin/rc{}.d"}) {
        std::string p = fmt::format(fmt::runtime(pattern), level);
        if (isDir(root + p)) return p;
    }
    if (isDir(root + "/etc/init.d/runlevels")) {
        for (const auto& name : listDir(root + "/etc/init.d/runlevels"))
            if (endsWith(name, level) && isDir(root + "/etc/init.d/runlevels/" + name))
                return "/etc/init.d/runlevels/" + name;
    }
    getLog().error("Unable to find run level directory for run level = {}", level);
    return std::nullopt;
}

// Trailing slashes are stripped from the media location in place, so every later reader of that
// fact sees the trimmed form. Without media the result is the relative "BinaryPayLoad". A staged
// instance, or media named "installer" with a sibling Base, uses that sibling; otherwise the
// payload sits under the media's OS and platform directories.
std::string getPackageBinaryDir() {
    auto& media = facts().MEDIA_LOCATION;
    if (!media) return "BinaryPayLoad";
    while (media->size() > 1 && media->back() == '/') media->pop_back();
    fs::path m(*media);
    if (runState().CONFIGURE_STAGED_INSTANCE) return (m.parent_path() / "Base").string();
    if (m.filename() == "installer" && isDir((m.parent_path() / "Base").string()))
        return (m.parent_path() / "Base").string();
    return (m / platform().UpdateOSID / platform().PACKPLAT_ID / "BinaryPayLoad").string();
}

// ---- Running commands ------------------------------------------------------

std::pair<bool, std::string> chmodAddX(const std::string& program) {
    // Bare command names (no '/'), missing files and non-regular files pass unchanged and are left
    // to the run itself.
    struct stat st {};
    if (program.find('/') == std::string::npos || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {true, ""};
    if (::access(program.c_str(), X_OK) == 0 && (st.st_mode & S_IXUSR)) return {true, ""};
    // Only the owner execute bit is added and the other permission bits are kept, so 0644 becomes
    // 0744.
    if (::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        return {false,
                fmt::format("{} is not executable and installer is unable to change mode of it. Please "
                            "check install media. \n Error: {}",
                            program, errnoText(errno))};
    }
    return {true, ""};
}

// stdout and stderr go to fixed file names in the given directory; without a directory nothing is
// set and false is returned.
bool outputThroughFiles(CommandSpec& spec, const std::optional<std::string>& dir) {
    if (!dir || dir->empty()) {
        getLog().error(
            "Unable to set temp directory to be used for creating files for childprocess stdout and "
            "stderr");
        return false;
    }
    spec.outputFile = *dir + "/" + TEMP_STDOUT_FILENAME;
    spec.errorFile = *dir + "/" + TEMP_STDERR_FILENAME;
    return true;
}

// An empty argv or an argv[0] that cannot be made executable returns a result that was never
// started. shownAs, when given, replaces the real argv in every log line, so a caller can hide
// secrets in the logged text. When the debug switch is on, a command that mentions unix_drv.sh is
// not run and counts as a success with exit code 0.
CommandResult runLoggedCommand(CommandSpec spec, bool outputToLog) {
    CommandResult outcome;
    if (spec.argv.empty()) {
        getLog().error("Exception raised while running command:  \n Exception: empty command");
        return outcome;
    }
    auto [xok, xmsg] = chmodAddX(spec.argv[0]);
    if (!xok) {
        getLog().error(xmsg);
        outcome.output = xmsg;
        return outcome;
    }
    spec.mergeStderr = false;
    const std::string shown = spec.shownAs.value_or(joinArgv(spec.argv));
    spec.shownAs = shown;
    if (spec.cwd)
        getLog().info("Executing command: {} from {}", shown, *spec.cwd);
    else
        getLog().info("Executing command: {}", shown);
    bool isDriverScript = std::any_of(spec.argv.begin(), spec.argv.end(),
                                      [](const std::string& a) { return contains(a, "unix_drv.sh"); });
    if (isDriverScript && switchOn("nldbg_skip_unixdrv")) {
        getLog().info("skipping unix_drv.sh in debugging mode");
        outcome.started = true;
        outcome.exitCode = 0;
        return outcome;
    }
    spec.envOverrides["NL_INSTALLER_SESSION"] = "yes";
    if (facts().is_aix && !facts().is_aix_64)
        spec.envOverrides["LDR_CNTRL"] = "MAXDATA=0x80000000@LARGE_PAGE_DATA=Y";
    // Any temporary output files are removed after the run, whether or not the command started.
    CommandResult r = runCommand(spec);
    if (spec.outputFile) ::unlink(spec.outputFile->c_str());
    if (spec.errorFile) ::unlink(spec.errorFile->c_str());
    if (!r.started) {
        getLog().error("Exception raised while running command: {} \n Exception: {}", shown, r.error);
        return outcome;
    }
    outcome.started = true;
    outcome.exitCode = r.exitCode;
    outcome.timedOut = r.timedOut;
    outcome.inputUnread = r.inputUnread;
    // stderr is not interleaved: it is appended after all of stdout.
    outcome.output = r.output + r.errorOutput;
    if (r.timedOut || r.inputUnread) {
        outcome.error = r.error;
        getLog().error(r.error);
    }
    if (outputToLog)
        getLog().info("output = {}, retcode = {}", outcome.output, outcome.exitCode);
    else
        getLog().info("retcode = {}", outcome.exitCode);
    return outcome;
}

namespace {

// At most one quote is removed from each end, and each end is checked on its own: "\"abc" becomes
// "abc".
std::string stripQuotes(std::string v) {
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    return v;
}

}  // namespace

// Only an independent run rebuilds the environment: the caller's map, or else one parsed from
// NL_INIT_ENV, has its search paths cleaned. If neither exists, spec.env stays empty. A request
// for output files without a directory returns a default, not-started result and runs nothing.
CommandResult runInstallerCommand(const std::vector<std::string>& argv, const RunOptions& opts) {
    std::optional<std::map<std::string, std::string>> env = opts.env;
    if (opts.independent) {
        if (!env) {
            const char* init = std::getenv("NL_INIT_ENV");
            if (init && *init) env = environmentFromInitEnv(init);
        }
        if (env) cleanPathVariables(*env);
    }
    CommandSpec spec;
    spec.argv = argv;
    spec.env = std::move(env);
    spec.cwd = opts.dirpath;
    spec.timeout = opts.timeout;
    spec.ownProcessGroup = opts.ownProcessGroup;
    spec.stdinData = opts.stdinData;
    spec.shownAs = opts.cmdToLog;
    if (opts.useFilesForStdOutErr && !outputThroughFiles(spec, opts.outputFilesDir)) return {};
    return runLoggedCommand(std::move(spec), opts.outputToLog);
}

// Each pair is cut at its first '=', so values may hold '='; names and values are trimmed, pairs
// without '=' or with an empty name are skipped, and a later duplicate overwrites an earlier one.
// 'A = "x=1"' gives A set to x=1.
std::map<std::string, std::string> environmentFromInitEnv(const std::string& initEnv) {
    std::map<std::string, std::string> env;
    for (const auto& pair : split(initEnv, NL_ENV_VARIABLE_SEP)) {
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string name = trim(std::string_view(pair).substr(0, eq));
        if (name.empty()) continue;
        env[name] = stripQuotes(trim(std::string_view(pair).substr(eq + 1)));
    }
    return env;
}

// Empty entries, entries containing "/tmp/.ovsetup" and repeats are dropped, keeping the first
// occurrence: "/bin::/tmp/.ovsetup/lib:/bin:/usr/bin" becomes "/bin:/usr/bin".
void cleanPathVariables(std::map<std::string, std::string>& env) {
    for (const char* var :
         {"PATH", "LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH", "LD_LIBRARY64_PATH", "LD_LIBRARYN32_PATH"}) {
        auto it = env.find(var);
        if (it == env.end()) continue;
        std::vector<std::string> kept;
        for (const auto& entry : split(it->second, ":")) {
            if (entry.empty() || contains(entry, "/tmp/.ovsetup")) continue;
            if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
            kept.push_back(entry);
        }
        it->second = join(kept, ":");
    }
}

CommandResult runIndependentCommand(const std::vector<std::string>& argv, const RunOptions& opts) {
    RunOptions independent = opts;
    independent.independent = true;
    return runInstallerCommand(argv, independent);
}

// ---- Copying and files -----------------------------------------------------
// Through the guarded operations, so that every change is in the change list.

bool CopyFile(const std::string& src, const std::string& dest, bool debug) {
    // A directory destination receives the file under its own name, and a copy onto the same
    // resolved path does nothing and counts as a success.
    std::error_code ec;
    fs::path target = dest;
    if (isDir(dest)) target /= fs::path(src).filename();
    auto a = fs::weakly_canonical(src, ec);
    auto b = fs::weakly_canonical(target, ec);
    if (!ec && a == b) {
        getLog().info("Copying {} to itself {} skipped", src, target.string());
        return true;
    }
    if (!existsNoFollow(src)) {
        getLog().error("{} does not exist", src);
        return false;
    }
    fs::path parent = target.parent_path();
    if (!parent.empty() && !isDir(parent.string())) {
        auto made = guarded::makedirs(parent.string());
        if (!made) {
            getLog().error("Error code:{}. Failed to copy file with error '{}'.", made.errnum, made.error);
            return false;
        }
        getLog().info("Created directory:{}", parent.string());
    }
    // An existing target is removed before copying; a removal that fails with ENOENT or EROFS is
    // tolerated and the copy is still tried.
    if (existsNoFollow(target.string())) {
        auto removed = guarded::remove(target.string());
        if (!removed && removed.errnum != ENOENT && removed.errnum != EROFS) {
            getLog().error("{} exists and cannot be deleted:{}", target.string(), removed.error);
            return false;
        }
    }
    auto copied = guarded::copy2(src, target.string());
    if (!copied) {
        getLog().error("Error code:{}. Failed to copy file with error '{}'.", copied.errnum, copied.error);
        return false;
    }
    if (debug) getLog().debug("Copied {} to {}", src, target.string());
    return true;
}

bool CopyDirectory(const std::string& src, const std::string& dest, bool debug, bool removeDestDirIfExists,
                   bool dontCopySymLinks) {
    if (!isDir(src)) {
        getLog().error("{} does not exist", src);
        return false;
    }
    // The destination tree is removed only when asked and only if it exists; a failed removal
    // stops before any copying.
    if (removeDestDirIfExists && existsNoFollow(dest)) {
        auto removed = guarded::rmtree(dest);
        if (!removed) {
            getLog().error("Failed to remove {}: {}", dest, removed.error);
            return false;
        }
    }
    auto copied = guarded::copytree(src, dest, dontCopySymLinks);
    if (!copied) {
        getLog().error("Failed to copy {} to {}: {}", src, dest, copied.error);
        return false;
    }
    if (debug) getLog().debug("Copied {} to {}", src, dest);
    return true;
}

bool moveFile(const std::string& src, const std::string& dest) {
    auto moved = guarded::move(src, dest);
    if (!moved) {
        getLog().error("Failed to move {} to {} with error: {}", src, dest, moved.error);
        return false;
    }
    return true;
}

bool touchFile(const std::string& path) {
    // An existing regular file is emptied; otherwise the file is created (never through a link).
    struct stat st {};
    // lstat means a link never counts as existing, so the create path with O_NOFOLLOW refuses it
    // instead of following it; an existing file loses its contents through O_TRUNC.
    const bool existing = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    auto opened = guarded::open(
        path, existing ? (O_WRONLY | O_TRUNC | O_NOFOLLOW) : (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW),
        0644);
    if (!opened.result) {
        getLog().error("Cannot create {}. Error:{}", path, opened.result.error);
        return false;
    }
    return true;
}

// Matching is a case-sensitive substring test on lines split at '\n', so a CRLF file keeps the
// '\r' in each returned line; an unreadable file gives no lines.
std::vector<std::string> grepFile(const std::string& path, const std::string& text) {
    std::vector<std::string> lines;
    auto content = readFile(path);
    if (!content) return lines;
    for (auto& line : split(*content, "\n"))
        if (contains(line, text)) lines.push_back(std::move(line));
    return lines;
}

void chmodSilent(const std::string& path, unsigned mode) {
    // A failure is only logged at debug level; the caller gets no signal.
    auto r = guarded::chmod(path, static_cast<mode_t>(mode));
    if (!r)
        getLog().debug("Could not change permission on {}. Failed with {} and errno {}", path,
                                   r.error, r.errnum);
}

void chownSilent(const std::string& path, unsigned uid, unsigned gid) {
    auto r = guarded::chown(path, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
    if (!r)
        getLog().debug("Could not change owner on {}. Failed with {} and errno {}", path, r.error,
                                   r.errnum);
}

// ---- Names and values ------------------------------------------------------

std::string findinstalluser() {
    // root is returned without a lookup; otherwise the passwd entry of the real uid is used, then
    // getlogin, and an empty string if both fail.
    if (facts().IS_ROOT_USER) return "root";
    struct passwd pw {};
    struct passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    const char* login = ::getlogin();
    return login ? login : "";
}

bool checkIfGroupExists(const std::optional<std::string>& name) {
    // An absent, empty or "None" name counts as a group that does not exist.
    if (!name || name->empty() || *name == "None") return false;
    return grp::getgrnam(*name).has_value();
}

// UTF-8 is decoded by hand: a bad lead byte, a truncated sequence, a bad continuation byte or an
// overlong form makes the text invalid. Decoded code points must be tab, newline, carriage return,
// or fall in U+0020 to U+D7FF or U+E000 to U+FFFD, so every four-byte sequence counts as invalid.
// "é" (C3 A9) decodes to 0xE9 and passes; C0 80 decodes to 0 as an overlong form and fails.
bool hasInvalidXMLChar(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned long cp;
        size_t len;
        unsigned char c = s[i];
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return true;
        }
        if (i + len > n) return true;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return true;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        i += len;
        // Overlong forms are not valid UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return true;
        bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                  (cp >= 0xE000 && cp <= 0xFFFD);
        if (!ok) return true;
    }
    return false;
}

// An absent or empty name is reported as having no invalid characters.
bool hasInvalidCharsInClientName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return false;
    return name->find_first_of(INVALID_CHARS_CLIENT_NAME) != std::string::npos || hasInvalidXMLChar(*name);
}

bool hasInvalidCharsInClientHostName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return false;
    return name->find_first_of(INVALID_CHARS_CLIENT_HOSTNAME) != std::string::npos ||
           hasInvalidXMLChar(*name);
}

bool isValidIPV6address(const std::string& input) {
    std::string text;
    for (char c : input)
        if (c != ' ' && c != '\t') text += c;
    auto hexGroupsOk = [&](const std::string& part, size_t maxGroups, const char* what) {
        auto groups = split(part, ":");
        if (groups.size() > maxGroups) {
            getLog().info("{} is not a valid IPv6 address: more than {} groups in {}", input,
                                      maxGroups, what);
            return false;
        }
        for (const auto& g : groups) {
            if (g.size() > 4 ||
                !std::all_of(g.begin(), g.end(), [](unsigned char c) { return std::isxdigit(c); })) {
                getLog().info("{} is not a valid IPv6 address: bad group '{}'", input, g);
                return false;
            }
        }
        return true;
    };
    bool hasColon = contains(text, ":");
    if (hasColon && contains(text, ".")) {
        auto last = text.rfind(':');
        auto octets = split(std::string_view(text).substr(last + 1), ".");
        if (octets.size() != 4) {
            getLog().info("{} is not a valid IPv6 address: the IPv4 part has not four numbers", input);
            return false;
        }
        for (const auto& o : octets) {
            auto v = o.size() <= 4 && isDigits(o) ? parseInt(o) : std::nullopt;
            if (!v || *v < 0 || *v > 255) {
                getLog().info("{} is not a valid IPv6 address: bad IPv4 number '{}'", input, o);
                return false;
            }
        }
        return hexGroupsOk(text.substr(0, last), 6, "the IPv6 part");
    }
    if (hasColon) return hexGroupsOk(text, 8, "the address");
    getLog().info("{} is not a valid IPv6 address: no ':'", input);
    return false;
}

// preferredFamily 0 asks for any family, 1 for IPv4 and 2 for IPv6; other values are refused
// before any lookup. SOCK_STREAM limits the resolver to one entry per address and socket type, and
// repeats are still dropped. IPv4 addresses come first, then IPv6, each in resolver order, and ok
// is set only if at least one address was found.
ResolveResult name2IP(const std::string& name, int preferredFamily) {
    ResolveResult r;
    if (preferredFamily < 0 || preferredFamily > 2) {
        r.error =
            fmt::format("Bad arg, preferredFamily = {}, expected values to be in (0, 1, 2)", preferredFamily);
        getLog().error(r.error);
        return r;
    }
    addrinfo hints{};
    hints.ai_family = preferredFamily == 1 ? AF_INET : preferredFamily == 2 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        r.error = fmt::format("Unable to find an equivalent address for {} for preferredFamily = {}", name,
                              preferredFamily);
        getLog().error(r.error);
        return r;
    }
    std::vector<ResolvedAddress> v4, v6;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
            ResolvedAddress ra{IpFamily::V4, buf};
            if (std::find(v4.begin(), v4.end(), ra) == v4.end()) v4.push_back(ra);
        } else if (a->ai_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
            ResolvedAddress ra{IpFamily::V6, buf};
            if (std::find(v6.begin(), v6.end(), ra) == v6.end()) v6.push_back(ra);
        }
    }
    ::freeaddrinfo(res);
    r.addresses = std::move(v4);
    r.addresses.insert(r.addresses.end(), v6.begin(), v6.end());
    if (r.addresses.empty()) {
        r.error = fmt::format("No mapping to the host name: {}, found", name);
        getLog().error(r.error);
        return r;
    }
    r.ok = true;
    return r;
}

// A plain number gives "<n>.0" ("03" gives "3.0"); a number followed by one letter gives the
// letter's position as the minor part in either case ("2b" and "2B" give "2.2"); anything else
// gives "0.0".
std::string getSPMajorMinorVersion(const std::string& input) {
    std::string sp = trim(input);
    if (isDigits(sp) && !sp.empty()) {
        auto n = parseInt(sp);
        if (n) return fmt::format("{}.0", *n);
    }
    if (sp.size() >= 2 && std::isalpha(static_cast<unsigned char>(sp.back()))) {
        std::string num = sp.substr(0, sp.size() - 1);
        auto n = isDigits(num) ? parseInt(num) : std::nullopt;
        if (n) return fmt::format("{}.{}", *n, std::tolower(static_cast<unsigned char>(sp.back())) - 'a' + 1);
    }
    return "0.0";
}

// Exactly three non-negative parts are combined in base 100: "5.2.10" gives (5*100+2)*100+10 =
// 50210.
std::optional<long long> versionToNumber(const std::string& version) {
    auto parts = split(trim(version), ".");
    if (parts.size() != 3) return std::nullopt;
    long long result = 0;
    for (const auto& p : parts) {
        auto n = parseInt(trim(p));
        if (!n || *n < 0) return std::nullopt;
        result = result * 100 + *n;
    }
    return result;
}

std::string getRandomGUID() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random source for a GUID");
    // These two bytes mark the value as a random version 4 identifier with the standard variant
    // bits; the hyphens placed before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += fmt::format("{:02x}", b[i]);
    }
    return s;
}

std::string getRandomString() {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    // Random bytes are drawn 32 at a time until 12 characters have been accepted; 62 is the
    // alphabet's size.
    while (s.size() < 12) {
        unsigned char b[32];
        if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random source");
        for (unsigned char c : b) {
            if (c >= 248) continue;  // 248 = 4 * 62: keeps the draw uniform
            s += alphabet[c % 62];
            if (s.size() == 12) break;
        }
    }
    return s;
}

// The first occurrence of each item is kept in place; every item is compared with all kept ones,
// so the cost grows with the square of the list size.
std::vector<std::string> getUniqListItemsWithSameOrder(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    return out;
}

// Each source is tried only if the one before gave no positive count, and 1 is returned when none
// does.
int getCPUCount() {
    unsigned hc = std::thread::hardware_concurrency();
    if (hc > 0) return static_cast<int>(hc);
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) return static_cast<int>(n);
    auto r = runCommand({"sysctl", "-n", "hw.ncpu"}, std::chrono::seconds(10));
    if (r.ok()) {
        auto v = parseInt(trim(r.output));
        if (v && *v > 0) return static_cast<int>(*v);
    }
    return 1;
}

std::string getByteOrder() {
    const std::uint16_t probe = 1;
    // The first byte in memory of the value 1 is 1 only on a little-endian machine.
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "Little-Endian" : "Big-Endian";
}

std::string getSOType() { return facts().is_darwin ? "dylib" : "so"; }

}  // namespace dzv
