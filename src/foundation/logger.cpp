#include "foundation/logger.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "foundation/constants.h"

namespace dzv {

struct UnixInstallLogger::Impl {
    std::string location, file, dbgfile;
    mutable std::mutex mu;
    std::string last;
};

UnixInstallLogger::UnixInstallLogger(std::optional<std::string> sLogLocation, std::optional<std::string> sLogFile,
                                     std::optional<std::string>, bool)
    : impl_(std::make_unique<Impl>()) {
    impl_->location = sLogLocation.value_or(facts().LOGS_LOCATION.empty() ? "/tmp" : facts().LOGS_LOCATION);
    impl_->file = sLogFile.value_or("install") + ".log";
    impl_->dbgfile = sLogFile.value_or("install") + "dbg.log";
}
UnixInstallLogger::~UnixInstallLogger() = default;

void UnixInstallLogger::debug(std::string_view m) { writeLog(LOG_LEVEL_DEBUG, m); }
void UnixInstallLogger::info(std::string_view m) { writeLog(LOG_LEVEL_INFO, m); }
void UnixInstallLogger::warning(std::string_view m) { writeLog(LOG_LEVEL_WARNING, m); }
void UnixInstallLogger::error(std::string_view m) { writeLog(LOG_LEVEL_ERROR, m); }
void UnixInstallLogger::critical(std::string_view m) { writeLog(LOG_LEVEL_CRITICAL, m); }

void UnixInstallLogger::writeLog(std::string_view, std::string_view line) {
    std::lock_guard lk(impl_->mu);
    impl_->last = std::string(line);
    std::error_code ec;
    std::filesystem::create_directories(impl_->location, ec);
    std::string rec = std::to_string(getpid()) + " " + std::to_string(syscall(SYS_gettid)) + " ### " +
                      std::string(line) + "\n";
    int fd = ::open(getLogFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, rec.data(), rec.size());
        ::close(fd);
    }
}

void UnixInstallLogger::setLog(bool) {}
void UnixInstallLogger::moveLog(const std::string&, std::optional<std::string>, bool) {}
std::string UnixInstallLogger::getLogFilePath() const { return impl_->location + "/" + impl_->file; }
void UnixInstallLogger::writeHeader() {}
const std::string& UnixInstallLogger::logLocation() const { return impl_->location; }
const std::string& UnixInstallLogger::logFileName() const { return impl_->file; }
const std::string& UnixInstallLogger::debugFileName() const { return impl_->dbgfile; }
std::string UnixInstallLogger::lastMessage() const {
    std::lock_guard lk(impl_->mu);
    return impl_->last;
}

namespace {
std::mutex g_mu;
std::shared_ptr<UnixInstallLogger> g_log;
std::optional<std::string> g_job;
}  // namespace

std::shared_ptr<UnixInstallLogger> InitializeNewLogger(const std::string& name) {
    return std::make_shared<UnixInstallLogger>(std::nullopt, name);
}
UnixInstallLogger& getLog() {
    std::lock_guard lk(g_mu);
    if (!g_log) g_log = InitializeNewLogger("install");
    return *g_log;
}
void setLog(std::shared_ptr<UnixInstallLogger> log) {
    std::lock_guard lk(g_mu);
    g_log = std::move(log);
}
void setJobId(std::optional<std::string> id) {
    std::lock_guard lk(g_mu);
    g_job = std::move(id);
}
std::optional<std::string> getJobId() {
    std::lock_guard lk(g_mu);
    return g_job;
}

}  // namespace dzv
