#include "support/testsupport.h"

#include "foundation/access.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runcontext.h"
#include "foundation/strutil.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dzv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, so the
    // template must be a mutable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dzvtest-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

bool endsInTime(std::function<void()> fn, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    // The detached thread owns fn and the promise, so a call that overruns the limit keeps running
    // after false is returned.
    std::thread([fn = std::move(fn), done] {
        fn();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(path)) return out;
    // Blank lines are dropped, so a trailing newline adds no entry.
    for (auto& line : split(readText(path), "\n"))
        if (!line.empty()) out.push_back(line);
    return out;
}

void writeExecutable(const std::string& path, const std::string& text) {
    writeText(path, text);
    ::chmod(path.c_str(), 0755);
}

std::string standinScript(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, std::string> generated;
    std::lock_guard<std::mutex> g(lock);
    auto it = generated.find(name);
    // A name is generated once and then served from the cache. A failed generation throws and is
    // not cached, so a later call tries again.
    if (it != generated.end()) return it->second;
    const char* code =
        "import sys; sys.path.insert(0, sys.argv[1]); from testmedia import standins; "
        "sys.stdout.write(standins.script(sys.argv[2]))";
    CommandSpec spec;
    spec.argv = {"python3", "-c", code, DZV_SOURCE_DIR "/tools/testmedia", name};
    spec.timeout = std::chrono::seconds(60);
    // Stderr stays separate so that only the script text lands in output, while errorOutput can be
    // added to the exception message.
    spec.mergeStderr = false;
    auto r = runCommand(spec);
    if (!r.ok() || r.output.empty())
        throw std::runtime_error("cannot generate the stand-in " + name + ": " + r.error + r.errorOutput);
    return generated.emplace(name, r.output).first->second;
}

ClearedEnvironment::ClearedEnvironment(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const char* cur = std::getenv(name.c_str());
        // A variable that was unset is saved as nullopt, so the destructor unsets it instead of
        // setting it to an empty string.
        saved_.emplace_back(name, cur ? std::optional<std::string>(cur) : std::nullopt);
        ::unsetenv(name.c_str());
    }
}

ClearedEnvironment::~ClearedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void usePrivateAccessList(const std::string& dir) {
    NLLL().reset();
    accessSettings() = AccessSettings{};
    accessSettings().changeListDir = dir + "/saved";
    accessSettings().tmpAcXml = dir + "/no-tmp-ac.xml";
    accessSettings().defaultAcXml = dir + "/ac.xml";
    accessSettings().unlockSwitch = dir + "/unlock";
    writeText(dir + "/ac.xml", "<AccessControl/>");
    resetAccessCaches();
}

void resetAccessList() {
    NLLL().reset();
    resetAccessCaches();
}

ScopedRun::ScopedRun() : saved_(std::make_unique<RunContext>(runContext())), log_(currentLogTarget()) {}

ScopedRun::~ScopedRun() {
    restore();
    if (log_ && currentLogTarget() != log_) setLog(log_);
}

void ScopedRun::restore() {
    // The destructor calls restore() again, so this guard lets a test restore early without the
    // saved context being written twice.
    if (restored_) return;
    runContext() = *saved_;
    restored_ = true;
}

}  // namespace dzv::test
