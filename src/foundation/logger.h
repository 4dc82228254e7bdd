// The install log: a main log and a debug log of whole one-line records
// ("<pid> <tid> <mm/dd HH:MM:SS> <jobid padded to 4> <message>"), created in a
// dated temporary directory and moved into the instance's log directory later.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dzv {

inline constexpr const char* LOG_LEVEL_DEBUG = "DEBUG";
inline constexpr const char* LOG_LEVEL_INFO = "INFO";
inline constexpr const char* LOG_LEVEL_WARNING = "WARNING";
inline constexpr const char* LOG_LEVEL_ERROR = "ERROR";
inline constexpr const char* LOG_LEVEL_CRITICAL = "CRITICAL";
inline constexpr const char* LOG_LEVEL_EXCEPTION = "EXCEPTION";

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
    void writeLog(std::string_view level, std::string_view line);

    void setLog(bool setHeader = true);
    void moveLog(const std::string& sNewLogLocation, std::optional<std::string> logFileName = std::nullopt,
                 bool retainPrevLogFile = false);
    std::string getLogFilePath() const;
    void writeHeader();

    const std::string& logLocation() const;
    const std::string& logFileName() const;
    const std::string& debugFileName() const;
    std::string lastMessage() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Makes the log object for a base name ("install", "UpdateInfo", "rom", or a path).
std::shared_ptr<UnixInstallLogger> InitializeNewLogger(const std::string& name);

// The process-wide log and push job id.
UnixInstallLogger& getLog();
void setLog(std::shared_ptr<UnixInstallLogger> log);
void setJobId(std::optional<std::string> id);
std::optional<std::string> getJobId();

}  // namespace dzv
