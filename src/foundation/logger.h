// The install log: a main log and a debug log of whole one-line records
// ("<pid> <tid> <mm/dd HH:MM:SS> <jobid padded to 4> <message>"), created in a
// dated temporary directory and moved into the instance's log directory later.
// Registered secret values (foundation/secrets.h) are masked in every record.
// Files rotate at LOG_ROTATE_BYTES; each record is written whole, so several
// threads may log through one object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/access.h"

namespace dzv {

inline constexpr const char* LOG_LEVEL_DEBUG = "DEBUG";
inline constexpr const char* LOG_LEVEL_INFO = "INFO";
inline constexpr const char* LOG_LEVEL_WARNING = "WARNING";
inline constexpr const char* LOG_LEVEL_ERROR = "ERROR";
inline constexpr const char* LOG_LEVEL_CRITICAL = "CRITICAL";
inline constexpr const char* LOG_LEVEL_EXCEPTION = "EXCEPTION";

// Each log file is rotated when a record would make it larger than this; the
// old files are kept as ".1" (newest) to ".10" (oldest).
inline constexpr std::uint64_t LOG_ROTATE_BYTES = 5242880;
inline constexpr int LOG_ROTATE_KEEP = 10;

class UnixInstallLogger {
public:
    UnixInstallLogger(std::optional<std::string> sLogLocation = std::nullopt,
                      std::optional<std::string> sLogFile = std::nullopt,
                      std::optional<std::string> sDefaultLogLevel = std::nullopt, bool debug_log = true);
    ~UnixInstallLogger();
    UnixInstallLogger(const UnixInstallLogger&) = delete;
    UnixInstallLogger& operator=(const UnixInstallLogger&) = delete;

    void debug(std::string_view msg);
    void info(std::string_view msg);
    void warning(std::string_view msg);
    void error(std::string_view msg);
    void critical(std::string_view msg);
    // The same with a format string and its arguments, checked when compiled:
    // getLog().info("Copying {} to {}", from, to).
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void debug(fmt::format_string<Args...> f, Args&&... args) {
        debug(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void info(fmt::format_string<Args...> f, Args&&... args) {
        info(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void warning(fmt::format_string<Args...> f, Args&&... args) {
        warning(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void error(fmt::format_string<Args...> f, Args&&... args) {
        error(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void critical(fmt::format_string<Args...> f, Args&&... args) {
        critical(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
    }
    void writeLog(std::string_view level, std::string_view line);

    void setLog(bool setHeader = true);
    // Moves the open log into another directory (registered as a tree other users
    // may write). A refusal (a link on the way, a log file that is not a regular
    // file) leaves the log where it is; the result names the path.
    FsResult moveLog(const std::string& sNewLogLocation, std::optional<std::string> logFileName = std::nullopt,
                 bool retainPrevLogFile = false);
    std::string getLogFilePath() const;
    void writeHeader();

    const std::string& logLocation() const;
    const std::string& logFileName() const;
    const std::string& debugFileName() const;
    std::string lastMessage() const;
    // Full path of the debug log ("" when the object keeps none).
    std::string getDebugLogFilePath() const;
    const std::string& defaultLogLevel() const;
    const std::optional<std::string>& consoleLogLevel() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Makes the log object for a base name ("install", "UpdateInfo", "rom", or a path).
std::shared_ptr<UnixInstallLogger> InitializeNewLogger(const std::string& name);

// The process-wide log and push job id.
UnixInstallLogger& getLog();
void setLog(std::shared_ptr<UnixInstallLogger> log);
// The log setLog() put in place (null when none was set yet).
std::shared_ptr<UnixInstallLogger> currentLogTarget();
void setJobId(std::optional<std::string> id);
std::optional<std::string> getJobId();

// The base name of the process-wide log for a command line (argv[0] the
// program, argv[1] the sub-command): "UpdateInfo" when the sub-command (or the
// program name when there is none) contains "updates" in any case, else "rom"
// in ROM mode, else "install".
std::string processLogBaseName(const std::vector<std::string>& argv);
// Makes the process-wide log for this command line and remembers the command
// line for the log header. Nothing is written until the first record.
void initProcessLog(const std::vector<std::string>& argv);
// The command line shown (masked) in log headers; read from /proc/self/cmdline
// when never set.
void setLogCommandLine(std::vector<std::string> argv);

// True when the debug switch file (facts().DEBUGFILE) is a regular file owned by
// root or by the running user.
bool debugSwitchOn();

// Size at which log files rotate (LOG_ROTATE_BYTES unless changed; tests make it small).
void setLogRotationLimit(std::uint64_t bytes);
std::uint64_t logRotationLimit();

}  // namespace dzv
