// Helpers shared by the unit tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzv {
class RunContext;
class UnixInstallLogger;
}

namespace dzv::test {

// Snapshots the whole run context (facts, run state, platform, host paths,
// access settings and hooks, the fault table, every layer's settings and hook
// tables) and the process-wide log target; puts them all back on destruction.
// A fixture holds one as a member (or a test one as a local) and changes the
// run freely. restore() puts the context back early (for a TearDown that has
// more to do on the restored run); the destructor then leaves it alone. The
// log target is put back on destruction, and only when one was set before:
// a null target would make the next getLog() open the machine's default log.
class ScopedRun {
public:
    ScopedRun();
    ~ScopedRun();
    ScopedRun(const ScopedRun&) = delete;
    ScopedRun& operator=(const ScopedRun&) = delete;

    void restore();

private:
    std::unique_ptr<RunContext> saved_;  // a copy of runContext()
    std::shared_ptr<UnixInstallLogger> log_;
    bool restored_ = false;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
// The non-empty lines of a file; none when it does not exist.
std::vector<std::string> readLines(const std::string& path);
// Writes a file with mode 0755 (a script for a test to run).
void writeExecutable(const std::string& path, const std::string& text);
// The install-media generator's stand-in of one of the product's programs
// (tools/testmedia), as script text; generated once per name and process.
std::string standinScript(const std::string& name);

// Saves and unsets environment variables; puts them back on destruction.
class ClearedEnvironment {
public:
    explicit ClearedEnvironment(const std::vector<std::string>& names);
    ~ClearedEnvironment();
    ClearedEnvironment(const ClearedEnvironment&) = delete;
    ClearedEnvironment& operator=(const ClearedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `fn` on a thread of its own; false when it has not ended within
// `limit` (a deadlock): the thread is then left behind, so a test fails
// instead of hanging. What `fn` uses must outlive it (share it).
bool endsInTime(std::function<void()> fn, std::chrono::seconds limit = std::chrono::seconds(120));

// Points the guarded file operations at a private, empty access list and a
// fresh change list below `dir`, within the caller's ScopedRun (which puts the
// settings back); resetAccessList() forgets the loaded lists and cached
// decisions.
void usePrivateAccessList(const std::string& dir);
void resetAccessList();

}  // namespace dzv::test
