/*
 * Writes the program's log. Each UnixInstallLogger formats records with pid, thread id, time and
 * job id, masks registered secrets, and hands the records to file sinks shared process-wide by
 * full path. The main file is filtered by the default level, while an optional debug file takes
 * every record. Sinks open their files through the beneath walk without following links, and
 * rotate them by size. moveLog relocates the files mid-run, holding records written meanwhile and
 * replaying them into the new files. A process-wide slot holds the current logger and the job id,
 * and headerText builds the machine and run description written at the top of new files.
 */
#include "foundation/logger.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <typeinfo>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/kvfile.h"
#include "foundation/paths.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"

#ifndef DZV_VERSION
#define DZV_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace dzv {

namespace {

// The size in bytes at which a sink rotates its file; 0 turns rotation off. It is read at every
// write, so a new limit applies from the next record.
std::atomic<std::uint64_t> g_rotateBytes{LOG_ROTATE_BYTES};

// ---- Levels -----------------------------------------------------------------

// DEBUG < INFO < WARNING < ERROR (= EXCEPTION) < CRITICAL; -1 for an unknown name.
int levelRank(std::string_view upperName) {
    if (upperName == LOG_LEVEL_DEBUG) return 10;
    if (upperName == LOG_LEVEL_INFO) return 20;
    if (upperName == LOG_LEVEL_WARNING) return 30;
    if (upperName == LOG_LEVEL_ERROR || upperName == LOG_LEVEL_EXCEPTION) return 40;
    if (upperName == LOG_LEVEL_CRITICAL) return 50;
    return -1;
}

// ---- Small system helpers ---------------------------------------------------

std::string timeText(std::time_t t, const char* format) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit in 64 bytes, which yields an empty string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            // An interrupted write is retried, and a short write loops on the remainder.
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

// The full path of a log file: its directory resolved, the file itself never
// (a link planted in its place is not the log).
std::string normalPath(const std::string& p) { return resolvePath(p); }

// Opens a log file for appending: never through a link, and below the log
// directory by the walk that stays inside it.
int openForAppend(const std::string& path) {
    OpenResult o = beneath::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    // The descriptor is released from the OpenResult, so the caller owns it and must close it.
    return o ? o.fd.release() : -1;
}

// Appends the whole of `from` to `to` with one write; false when either cannot be used.
bool appendFile(const std::string& from, const std::string& to) {
    auto data = readFile(from);
    if (!data) return false;
    int fd = openForAppend(to);
    if (fd < 0) return false;
    bool ok = writeAll(fd, *data);
    // close is always called, and its failure also makes the result false.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// ---- File sinks -------------------------------------------------------------

// One log file. Writers are serialised by the sink's lock; each record goes out
// with one write on an O_APPEND descriptor.
class FileSink {
public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    ~FileSink() { close(); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    const std::string& path() const { return path_; }

    bool write(std::string_view record) {
        std::lock_guard lk(mu_);
        // A sink whose file could not be opened earlier tries again on every write.
        if (fd_ < 0 && !openLocked()) return false;
        std::uint64_t limit = g_rotateBytes.load();
        struct stat st {};
        // Rotates only when the file already has content and this record would push it past the
        // limit. With limit 100, a 90-byte file and a 20-byte record rotate first, while a single
        // record larger than the limit still goes into an empty file.
        if (limit > 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) + record.size() > limit) {
            rotateLocked();
            if (fd_ < 0 && !openLocked()) return false;
        }
        return writeAll(fd_, record);
    }

    bool open() {
        std::lock_guard lk(mu_);
        return fd_ >= 0 || openLocked();
    }

    void close() {
        std::lock_guard lk(mu_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool openLocked() {
        fd_ = openForAppend(path_);
        return fd_ >= 0;
    }

    void rotateLocked() {
        ::close(fd_);
        fd_ = -1;
        // Shifts the numbered copies starting from the highest. With LOG_ROTATE_KEEP of 3, path.2
        // is renamed to path.3, then path.1 to path.2, and finally the live file becomes path.1.
        for (int i = LOG_ROTATE_KEEP - 1; i >= 1; --i) {
            std::string from = path_ + "." + std::to_string(i);
            std::string to = path_ + "." + std::to_string(i + 1);
            (void)beneath::rename(from, to);  // a missing one is simply skipped
        }
        (void)beneath::rename(path_, path_ + ".1");
    }

    std::string path_;
    std::mutex mu_;
    int fd_ = -1;
};

// Open sinks of the process, keyed by the full path of their file.
struct SinkTable {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<FileSink>> sinks;
};

SinkTable& sinkTable() {
    static SinkTable t;
    return t;
}

// Returns the existing sink for a path, so loggers writing the same file share one lock and
// descriptor. *created tells the caller whether this call made the sink.
std::shared_ptr<FileSink> acquireSink(const std::string& path, bool* created) {
    auto& t = sinkTable();
    std::lock_guard lk(t.mu);
    auto it = t.sinks.find(path);
    if (it != t.sinks.end()) {
        if (created) *created = false;
        return it->second;
    }
    auto s = std::make_shared<FileSink>(path);
    t.sinks.emplace(path, s);
    if (created) *created = true;
    return s;
}

void releaseSink(const std::shared_ptr<FileSink>& s) {
    if (!s) return;
    {
        auto& t = sinkTable();
        std::lock_guard lk(t.mu);
        auto it = t.sinks.find(s->path());
        // The entry is removed only if it is still this very sink, so releasing an old sink does
        // not drop a newer one registered under the same path.
        if (it != t.sinks.end() && it->second == s) t.sinks.erase(it);
    }
    // Closed after the table lock is released. Another logger still holding the same shared sink
    // reopens the file on its next write.
    s->close();
}

std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}

// ---- The trace that follows ERROR and CRITICAL records ----------------------

std::string typeName(const std::type_info& ti) {
    int status = 0;
    char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
    std::string r = (status == 0 && d) ? d : ti.name();
    std::free(d);
    // std::throw_with_nested wraps the thrown type; show the type the code threw.
    const std::string wrap = "std::_Nested_exception<";
    // For example, std::_Nested_exception<std::runtime_error> is shown as std::runtime_error.
    if (startsWith(r, wrap) && endsWith(r, ">")) r = r.substr(wrap.size(), r.size() - wrap.size() - 1);
    return r;
}

void describeException(const std::exception_ptr& ep, std::string& out, int depth) {
    // The depth limit of 8 bounds how much of a nested chain is printed.
    if (!ep || depth > 8) return;
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        out += depth == 0 ? "  " : "  caused by ";
        out += typeName(typeid(e)) + ": " + e.what() + "\n";
        try {
            // rethrow_if_nested throws the wrapped exception when e carries one. Catching it
            // recurses one level deeper, with the "caused by" prefix.
            std::rethrow_if_nested(e);
        } catch (...) {
            describeException(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        out += depth == 0 ? "  " : "  caused by ";
        // A thrown value that is not a std::exception is named only by its type.
        const std::type_info* ti = abi::__cxa_current_exception_type();
        out += (ti ? typeName(*ti) : std::string("unknown exception")) + "\n";
    }
}

// "Exception being handled:" and one line per (nested) exception, or "".
std::string currentExceptionTrace() {
    std::exception_ptr ep = std::current_exception();
    if (!ep) return {};
    std::string out = "Exception being handled:\n";
    describeException(ep, out, 0);
    return out;
}

// ---- Header pieces ----------------------------------------------------------

std::string fullyQualifiedHostName() {
    // Computed once per process: the canonical name from getaddrinfo when the resolver gives one,
    // else the plain host name, or empty when gethostname fails. One byte of the buffer is kept
    // for the terminator.
    static const std::string name = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return std::string();
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        addrinfo* res = nullptr;
        std::string r = host;
        if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
            if (res->ai_canonname && *res->ai_canonname) r = res->ai_canonname;
            ::freeaddrinfo(res);
        }
        return r;
    }();
    return name;
}

std::pair<std::string, std::string> distribution() {
    const auto& f = facts();
    // Facts take precedence over /etc/os-release; with neither, both parts are empty.
    if (!f.distroName.empty()) return {f.distroName, f.distroVersion};
    if (auto osr = KvFile::load("/etc/os-release")) return {osr->getOr("ID", ""), osr->getOr("VERSION_ID", "")};
    return {};
}

std::string mediaVersion() {
    const char* media = std::getenv("NL_MEDIA_DIR");
    if (!media || !*media) return "N/A";
    auto kv = KvFile::load(std::string(media) + "/version");
    if (!kv) return "N/A";
    // Missing keys give empty pieces, so the text always keeps its "(", ") SP" and " SPTranID: "
    // skeleton.
    return kv->getOr("VERSION", "") + "(" + kv->getOr("BUILD", "") + ") SP" + kv->getOr("ServicePack", "") +
           " SPTranID: " + kv->getOr("SPTranID", "");
}

std::string userName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    return "unknown";
}

// The group's name; "" when it has none, nullopt when the look-up itself failed.
std::optional<std::string> groupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* res = nullptr;
    int rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &res);
    if (rc == 0 && res) return std::string(res->gr_name);
    // These return codes are treated as a group with no entry, giving "" rather than nullopt.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) return std::string();
    return std::nullopt;
}

std::string whoText() {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    std::string egName = groupName(::getegid()).value_or("");
    // An effective group without a name is shown as invalidgroupdid.
    if (egName.empty()) egName = "invalidgroupdid";
    std::vector<std::string> groups;
    int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> ids(static_cast<size_t>(n));
        // The second call may report fewer ids than the first, so only the count it returns is
        // used.
        n = ::getgroups(n, ids.data());
        for (int i = 0; i < n; ++i) {
            auto name = groupName(ids[static_cast<size_t>(i)]);
            if (!name) continue;  // the look-up failed: leave the group out
            groups.push_back(std::to_string(ids[static_cast<size_t>(i)]) + "(" +
                             (name->empty() ? std::string("invalidgroupdid") : *name) + ")");
        }
    }
    return "uid=" + std::to_string(uid) + "(" + userName(uid) + ") gid=" + std::to_string(gid) + "(" + egName +
           ") groups=" + join(groups, ",");
}

std::string runtimeText() {
    std::string compiler;
#if defined(__clang__)
    compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    compiler = "GCC " __VERSION__;
#else
    compiler = "unknown compiler";
#endif
    std::string lib;
#if defined(_LIBCPP_VERSION)
    lib = "libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(__GLIBCXX__)
    lib = "libstdc++ " + std::to_string(__GLIBCXX__);
#endif
    return std::string("dodaziveva ") + DZV_VERSION + " (" + compiler + ", " + lib + ", C++" +
           std::to_string(__cplusplus / 100 % 100) + ")";
}

std::mutex& cmdlineMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::vector<std::string>>& cmdlineStore() {
    static std::optional<std::vector<std::string>> v;
    return v;
}

std::vector<std::string> commandLine() {
    {
        std::lock_guard lk(cmdlineMutex());
        // A command line stored by setLogCommandLine takes precedence over /proc/self/cmdline.
        if (cmdlineStore()) return *cmdlineStore();
    }
    std::vector<std::string> args;
    if (auto raw = readFile("/proc/self/cmdline")) {
        // /proc/self/cmdline separates arguments with NUL bytes and ends with one, so splitting
        // leaves an empty last element, which is dropped.
        args = split(*raw, std::string_view("\0", 1));
        if (!args.empty() && args.back().empty()) args.pop_back();
    }
    return args;
}

std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The text is split into words so maskCommandLine can hide secret values, then rejoined with
// single spaces.
std::string maskedCliText(const std::string& text) { return join(maskCommandLine(splitWords(text)), " "); }

std::string headerText() {
    const std::string stars(79, '*');
    utsname u{};
    ::uname(&u);
    auto [distName, distVer] = distribution();
    std::string machine = u.machine;
    std::string processor = facts().processor.empty() ? machine : facts().processor;
    std::string platform = std::string(u.sysname) + "-" + u.release + "-" + machine;
    // With distribution name d and version v the platform ends in "-with-d-v"; without a version
    // it ends in "-with-d".
    if (!distName.empty()) platform += "-with-" + distName + (distVer.empty() ? "" : "-" + distVer);
    std::string shortPlatform = std::string(u.sysname) + "-" + u.release;
    std::string os = std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
                     machine + " " + processor;

    std::vector<std::string> args = commandLine();
    // Only the program's file name is kept, not its directory.
    if (!args.empty()) args[0] = fs::path(args[0]).filename().string();

    std::string h;
    auto line = [&h](const std::string& s) { h += s + "\n"; };
    line(stars);
    line("* MACHINE name : " + fullyQualifiedHostName());
    line("*     platform : " + platform);
    line("*              : " + shortPlatform);
    line("*           os : " + os);
    line("*         arch : " + std::to_string(sizeof(void*) * 8) + "bit ELF");
    line("* DATE         : " + timeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S"));
    line("* MEDIA    dir : " + envOr("NL_MEDIA_DIR"));
    line("*          ver : " + mediaVersion());
    line("* INSTALL  cli : " + maskedCliText(envOr("NL_SH_CLI")));
    line("*              : " + maskedCliText(envOr("NL_DODAZIVEVA_CLI")));
    line("*              : " + facts().RUNDIR + "/" + maskedCommandLineText(args));
    line("*          ver : " + envOr("NL_DODAZIVEVA_VER"));
    line("*      runtime : " + runtimeText());
    line("*          who : " + whoText());
    line(stars);
    // The whole header passes through maskRegisteredSecrets, covering the environment values and
    // names it contains.
    return maskRegisteredSecrets(h);
}

std::string defaultLogLocation() {
    std::string root = facts().LOGS_LOCATION.empty() ? std::string("/tmp") : facts().LOGS_LOCATION;
    // A directory named by today's date in %Y%m%d form, below LOGS_LOCATION or below /tmp when
    // that is empty.
    return root + "/" + timeText(std::time(nullptr), "%Y%m%d");
}

// "install.log" -> "installdbg.log"; keeps a directory part.
std::string debugNameFor(const std::string& logFile) {
    // "logs/install.log" gives "logs/installdbg.log". Any extension is replaced, so "a.txt" gives
    // "adbg.log".
    fs::path p(logFile);
    std::string stem = p.stem().string();
    fs::path r = p.parent_path() / (stem + "dbg.log");
    return r.string();
}

}  // namespace

// ---- UnixInstallLogger ------------------------------------------------------

struct UnixInstallLogger::Impl {
    std::string sLogLocation;
    std::string sLogFile;
    std::string sDbgFile;
    bool add_debug_log = true;
    std::string sDefaultLogLevel;
    std::optional<std::string> sConsoleLevel;

    mutable std::mutex mu;  // the fields below, and the file names during a move
    std::string sMessage;
    bool opened = false;
    // While the files move, records (also those the file operations log
    // themselves) wait here and follow into the new files.
    bool moving = false;
    // Each held record keeps its rank, so the main file's level filter still applies when it is
    // replayed.
    std::vector<std::pair<int, std::string>> pending;
    std::shared_ptr<FileSink> mainSink;
    std::shared_ptr<FileSink> dbgSink;

    void writeRecord(int rank, const std::string& record, const std::shared_ptr<FileSink>& mainSink,
                     const std::shared_ptr<FileSink>& dbgSink) const {
        if (dbgSink) dbgSink->write(record);
        // The debug file takes every record; the main file takes only records at or above the
        // default level.
        if (mainSink && rank >= levelRank(sDefaultLogLevel)) mainSink->write(record);
    }

    std::string mainPath() const { return joinUnlessAbsolute(sLogLocation, sLogFile); }
    std::string dbgPath() const { return joinUnlessAbsolute(sLogLocation, sDbgFile); }

    // Opens (or joins) the sinks; writes the header when they are new and asked for.
    void openLocked(bool setHeader) {
        bool created = false;
        // Sinks are keyed by the resolved path, so different spellings of one file share a single
        // sink.
        mainSink = acquireSink(normalPath(mainPath()), &created);
        mainSink->open();
        bool dbgCreated = false;
        if (add_debug_log) {
            dbgSink = acquireSink(normalPath(dbgPath()), &dbgCreated);
            dbgSink->open();
        } else {
            dbgSink.reset();
        }
        opened = true;
        // The header is written only when the main sink was newly created by this call, and then
        // to the debug sink as well.
        if (created && setHeader) {
            std::string h = headerText();
            mainSink->write(h);
            if (dbgSink) dbgSink->write(h);
        }
    }
};

UnixInstallLogger::UnixInstallLogger(std::optional<std::string> sLogLocation, std::optional<std::string> sLogFile,
                                     std::optional<std::string> sDefaultLogLevel, bool debug_log)
    : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.sLogLocation = sLogLocation && !sLogLocation->empty() ? *sLogLocation : defaultLogLocation();
    m.sLogFile = sLogFile && !sLogFile->empty() ? *sLogFile : std::string("install.log");
    m.sDbgFile = debugNameFor(m.sLogFile);
    m.add_debug_log = debug_log;
    // A level name that levelRank does not know is ignored, and the default then depends on the
    // debug switch file.
    if (sDefaultLogLevel && levelRank(toUpper(*sDefaultLogLevel)) > 0)
        m.sDefaultLogLevel = toUpper(*sDefaultLogLevel);
    else
        m.sDefaultLogLevel = debugSwitchOn() ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
    // NL_CONSOLE_LOG is ranked as written, without toUpper, so it must match a level name exactly;
    // otherwise nothing goes to stderr.
    if (const char* c = std::getenv("NL_CONSOLE_LOG"); c && levelRank(c) > 0) m.sConsoleLevel = c;
    (void)beneath::makedirs(m.sLogLocation);
}

UnixInstallLogger::~UnixInstallLogger() = default;

void UnixInstallLogger::debug(std::string_view m) { writeLog(LOG_LEVEL_DEBUG, m); }
void UnixInstallLogger::info(std::string_view m) { writeLog(LOG_LEVEL_INFO, m); }
void UnixInstallLogger::warning(std::string_view m) { writeLog(LOG_LEVEL_WARNING, m); }
void UnixInstallLogger::error(std::string_view m) { writeLog(LOG_LEVEL_ERROR, m); }
void UnixInstallLogger::critical(std::string_view m) { writeLog(LOG_LEVEL_CRITICAL, m); }

void UnixInstallLogger::writeLog(std::string_view level, std::string_view line) {
    std::string lvl = toUpper(level);
    int rank = levelRank(lvl);
    std::string msg;
    // An unknown level name becomes a warning whose text says so.
    if (rank < 0) {
        msg = maskRegisteredSecrets("Not a valid log level: " + std::string(line));
        lvl = LOG_LEVEL_WARNING;
        rank = levelRank(lvl);
    } else {
        msg = maskRegisteredSecrets(line);
    }

    auto& m = *impl_;
    auto job = getJobId();
    std::string jobField = job ? *job : std::string("###");
    // Without a job id the field is "###"; it is padded with spaces to at least four characters.
    if (jobField.size() < 4) jobField.resize(4, ' ');
    std::string record = std::to_string(::getpid()) + " " + std::to_string(::gettid()) + " " +
                         timeText(std::time(nullptr), "%m/%d %H:%M:%S") + " " + jobField + " " + msg + "\n";
    // Error and critical records also carry a masked trace of the exception being handled, if
    // there is one.
    if (rank >= levelRank(LOG_LEVEL_ERROR)) record += maskRegisteredSecrets(currentExceptionTrace());

    std::shared_ptr<FileSink> mainSink, dbgSink;
    bool held = false;
    {
        std::lock_guard lk(m.mu);
        m.sMessage = msg;
        // During a move the record is queued instead of written, and moveLog replays it into the
        // new files.
        if (m.moving) {
            m.pending.emplace_back(rank, record);
            held = true;
        } else {
            if (!m.opened) m.openLocked(true);
            mainSink = m.mainSink;
            dbgSink = m.dbgSink;
        }
    }
    // The files are written outside the logger's lock, using sink pointers copied under it; each
    // sink serialises its own writes.
    if (!held) m.writeRecord(rank, record, mainSink, dbgSink);
    if (m.sConsoleLevel && rank >= levelRank(*m.sConsoleLevel)) {
        std::lock_guard lk(consoleMutex());
        // The console gets only the masked message, without the record prefix or the trace.
        writeAll(STDERR_FILENO, msg + "\n");
    }
}

void UnixInstallLogger::setLog(bool setHeader) {
    std::lock_guard lk(impl_->mu);
    impl_->openLocked(setHeader);
}

FsResult UnixInstallLogger::moveLog(const std::string& sNewLogLocation, std::optional<std::string> logFileName,
                                    bool retainPrevLogFile) {
    auto& m = *impl_;
    // The log directory is a tree that other users may write (the install group,
    // the owner of a parent directory): from now on it is reached only by the walk.
    beneath::protectTree(sNewLogLocation);
    std::string oldMain, oldDbg, newLogFile, newDbgFile;
    bool keepDbg = false;
    {
        std::lock_guard lk(m.mu);
        oldMain = m.mainPath();
        oldDbg = m.dbgPath();
        // Moving to where the log already is does nothing.
        if (normalPath(joinUnlessAbsolute(sNewLogLocation, m.sLogFile)) == normalPath(oldMain)) return {};
        newLogFile = m.sLogFile;
        newDbgFile = m.sDbgFile;
        keepDbg = m.add_debug_log;
    }
    if (logFileName && !logFileName->empty()) {
        std::time_t now = std::time(nullptr);
        // A new base name gets a minute stamp plus the Unix time: name x gives
        // x-<%Y%m%d-%H-%M>-<seconds>.log, and xdbg- with the same stamp for the debug file.
        std::string stamp = timeText(now, "%Y%m%d-%H-%M") + "-" + std::to_string(static_cast<long long>(now));
        newLogFile = *logFileName + "-" + stamp + ".log";
        newDbgFile = *logFileName + "dbg-" + stamp + ".log";
    }
    // Checked before anything moves; a refusal leaves the log where it is.
    if (FsResult r = guarded::makedirs(sNewLogLocation); !r) return r;
    std::vector<std::string> targets{joinUnlessAbsolute(sNewLogLocation, newLogFile)};
    if (keepDbg) targets.push_back(joinUnlessAbsolute(sNewLogLocation, newDbgFile));
    for (const auto& to : targets) {
        beneath::Location loc = beneath::locate(to);
        if (!loc) return loc.result;
        struct stat st {};
        // An existing target that is a link or another non-regular entry refuses the move with
        // ELOOP or EINVAL; at this point nothing has moved yet.
        if (::fstatat(loc.dirfd(), loc.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            FsResult r;
            r.ok = false;
            r.errnum = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
            r.error = "Refusing to write the log file " + to + ": it is not a regular file";
            return r;
        }
    }

    {
        std::lock_guard lk(m.mu);
        // The old sinks are released and closed so their files can be moved. Other loggers sharing
        // them reopen on their next write.
        releaseSink(m.mainSink);
        releaseSink(m.dbgSink);
        m.mainSink.reset();
        m.dbgSink.reset();
        m.moving = true;
    }
    // The file operations below may log; their records are held until the end.
    auto carry = [&](const std::string& from, const std::string& to) {
        if (!existsNoFollow(from)) return;
        bool targetExists = existsNoFollow(to);
        // With retainPrevLogFile the old file is copied or appended and stays in place; without it
        // the file is moved, or appended and then removed.
        if (retainPrevLogFile && !targetExists) {
            guarded::copy2(from, to);
        } else if (retainPrevLogFile) {
            // An existing file at the target is never overwritten: the lines are added to it.
            if (appendFile(from, to)) NLLL().update(to, ChangeKind::Updated);
        } else if (!targetExists) {
            guarded::move(from, to);
        } else if (appendFile(from, to)) {
            NLLL().update(to, ChangeKind::Updated);
            // The old file is removed only after its lines were appended successfully.
            guarded::remove(from);
        }
    };
    carry(oldMain, targets[0]);
    if (keepDbg) carry(oldDbg, targets[1]);

    std::vector<std::pair<int, std::string>> held;
    std::shared_ptr<FileSink> mainSink, dbgSink;
    {
        std::lock_guard lk(m.mu);
        // The new names are set before moving is cleared and the sinks reopen, so held and later
        // records go to the new files. openLocked(false) writes no header here.
        m.sLogLocation = sNewLogLocation;
        m.sLogFile = newLogFile;
        m.sDbgFile = newDbgFile;
        m.moving = false;
        m.openLocked(false);
        held.swap(m.pending);
        mainSink = m.mainSink;
        dbgSink = m.dbgSink;
    }
    // Held records are written in the order they arrived, after the lock is released.
    for (const auto& [rank, record] : held) m.writeRecord(rank, record, mainSink, dbgSink);
    return {};
}

std::string UnixInstallLogger::getLogFilePath() const {
    std::lock_guard lk(impl_->mu);
    return impl_->mainPath();
}

std::string UnixInstallLogger::getDebugLogFilePath() const {
    std::lock_guard lk(impl_->mu);
    // Empty when the debug file is switched off.
    return impl_->add_debug_log ? impl_->dbgPath() : std::string();
}

void UnixInstallLogger::writeHeader() {
    std::shared_ptr<FileSink> mainSink, dbgSink;
    {
        std::lock_guard lk(impl_->mu);
        // Opened with setHeader false, so a new file does not get the header twice.
        if (!impl_->opened) impl_->openLocked(false);
        mainSink = impl_->mainSink;
        dbgSink = impl_->dbgSink;
    }
    std::string h = headerText();
    if (mainSink) mainSink->write(h);
    if (dbgSink) dbgSink->write(h);
}

const std::string& UnixInstallLogger::logLocation() const { return impl_->sLogLocation; }
const std::string& UnixInstallLogger::logFileName() const { return impl_->sLogFile; }
const std::string& UnixInstallLogger::debugFileName() const { return impl_->sDbgFile; }
const std::string& UnixInstallLogger::defaultLogLevel() const { return impl_->sDefaultLogLevel; }
const std::optional<std::string>& UnixInstallLogger::consoleLogLevel() const { return impl_->sConsoleLevel; }

std::string UnixInstallLogger::lastMessage() const {
    std::lock_guard lk(impl_->mu);
    return impl_->sMessage;
}

// ---- Process-wide log and job id --------------------------------------------

namespace {

struct ProcessLog {
    std::mutex mu;
    std::shared_ptr<UnixInstallLogger> log;
    // Replaced logs stay alive: callers may still hold a reference from getLog().
    std::vector<std::shared_ptr<UnixInstallLogger>> retired;
    std::optional<std::string> jobId;
};

ProcessLog& processLog() {
    static ProcessLog p;
    return p;
}

}  // namespace

std::shared_ptr<UnixInstallLogger> InitializeNewLogger(const std::string& name) {
    // Only the stem of the name is used: "/x/update.sh" gives update.log.
    std::string file = fs::path(name).stem().string() + ".log";
    std::string level = debugSwitchOn() ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
    return std::make_shared<UnixInstallLogger>(std::nullopt, file, level);
}

UnixInstallLogger& getLog() {
    auto& p = processLog();
    std::lock_guard lk(p.mu);
    // The first call creates the default logger writing install.log.
    if (!p.log) p.log = InitializeNewLogger("install");
    return *p.log;
}

std::shared_ptr<UnixInstallLogger> currentLogTarget() {
    auto& p = processLog();
    std::lock_guard lk(p.mu);
    return p.log;
}

void setLog(std::shared_ptr<UnixInstallLogger> log) {
    auto& p = processLog();
    std::lock_guard lk(p.mu);
    if (p.log) p.retired.push_back(std::move(p.log));
    p.log = std::move(log);
}

void setJobId(std::optional<std::string> id) {
    auto& p = processLog();
    std::lock_guard lk(p.mu);
    p.jobId = std::move(id);
}

std::optional<std::string> getJobId() {
    auto& p = processLog();
    std::lock_guard lk(p.mu);
    return p.jobId;
}

std::string processLogBaseName(const std::vector<std::string>& argv) {
    // The sub-command is the first argument; with only the program name, that name is checked
    // instead.
    std::string sub = argv.size() > 1 ? argv[1] : (argv.empty() ? std::string() : argv[0]);
    // A name containing "updates" in any case takes precedence over the ROM fact.
    if (icontains(sub, "updates")) return "UpdateInfo";
    if (facts().ROM) return "rom";
    return "install";
}

void initProcessLog(const std::vector<std::string>& argv) {
    // Secrets are registered before the command line is stored and the logger is built, so the
    // first file's header already masks them.
    for (const auto& v : secretCommandLineValues(argv)) registerSecretValue(v);
    setLogCommandLine(argv);
    setLog(InitializeNewLogger(processLogBaseName(argv)));
}

void setLogCommandLine(std::vector<std::string> argv) {
    std::lock_guard lk(cmdlineMutex());
    cmdlineStore() = std::move(argv);
}

bool debugSwitchOn() {
    const std::string& path = facts().DEBUGFILE;
    if (path.empty()) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The debug switch counts only when its file is a regular file, not a link, owned by root, the
    // real user or the effective user.
    return st.st_uid == 0 || st.st_uid == ::getuid() || st.st_uid == ::geteuid();
}

// Stored atomically; each sink reads it at its next write.
void setLogRotationLimit(std::uint64_t bytes) { g_rotateBytes.store(bytes); }
std::uint64_t logRotationLimit() { return g_rotateBytes.load(); }

}  // namespace dzv
