/*
 * Records each CommandSpec given to run() and answers it from a table of canned entries chosen by
 * the longest matching argv prefix. An entry marked real, or any unmatched command when runOthers
 * is set, is handed to spawnCommand instead. The record and the table share one mutex, and the
 * lookup happens while it is held, but the real spawn runs after the lock is released.
 */
#include "support/recordingrunner.h"

#include <utility>

namespace dzv::test {

namespace {

bool sameProgram(const std::string& wanted, const std::string& program) {
    // Matches either exactly or by the part after the last slash. Wanted "git" matches
    // "/usr/bin/git", but wanted "/usr/bin/git" does not match a bare "git".
    if (wanted == program) return true;
    auto slash = program.rfind('/');
    return slash != std::string::npos && program.compare(slash + 1, std::string::npos, wanted) == 0;
}

bool begins(const std::vector<std::string>& argv, const std::vector<std::string>& prefix) {
    // An empty prefix never matches, so answer({}, r) is stored but never chosen. The size check
    // also guarantees that argv[0] exists.
    if (prefix.empty() || prefix.size() > argv.size() || !sameProgram(prefix[0], argv[0])) return false;
    for (size_t i = 1; i < prefix.size(); ++i)
        if (prefix[i] != argv[i]) return false;
    return true;
}

}  // namespace

CommandResult RecordingCommandRunner::exited(int exitCode, std::string output) {
    CommandResult r;
    r.started = true;
    r.exitCode = exitCode;
    r.output = std::move(output);
    return r;
}

const RecordingCommandRunner::Canned* RecordingCommandRunner::match(
    const std::vector<std::string>& argv) const {
    const Canned* best = nullptr;
    for (const auto& c : table_)
        if (begins(argv, c.prefix) && (!best || c.prefix.size() > best->prefix.size())) best = &c;
    return best;
}

CommandResult RecordingCommandRunner::run(const CommandSpec& spec) {
    CommandResult result;
    bool real = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(spec);
        // An empty argv is still recorded, but it is neither matched nor run; the result carries
        // only the error text.
        if (spec.argv.empty()) {
            result.error = "empty command";
            return result;
        }
        const Canned* c = match(spec.argv);
        real = c ? c->real : runOthers;
        if (!real) result = c ? c->result : defaultResult;
    }
    // The spawn runs outside the lock, so a slow real command does not block other threads that
    // are recording or configuring the runner.
    return real ? spawnCommand(spec) : result;
}

void RecordingCommandRunner::answer(std::vector<std::string> prefix, CommandResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : table_)
        if (c.prefix == prefix) {
            c = Canned{std::move(prefix), std::move(result), false};
            return;
        }
    table_.push_back(Canned{std::move(prefix), std::move(result), false});
}

void RecordingCommandRunner::passThrough(std::vector<std::string> prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.push_back(Canned{std::move(prefix), CommandResult{}, true});
}

std::vector<CommandSpec> RecordingCommandRunner::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : commands()) out.push_back(c.argv);
    return out;
}

std::vector<CommandSpec> RecordingCommandRunner::of(const std::string& program) const {
    std::vector<CommandSpec> out;
    for (const auto& c : commands())
        if (!c.argv.empty() && sameProgram(program, c.argv[0])) out.push_back(c);
    return out;
}

ScopedCommandRunner::ScopedCommandRunner(std::shared_ptr<CommandRunner> runner)
    : previous_(setCommandRunner(std::move(runner))) {}

ScopedCommandRunner::~ScopedCommandRunner() { setCommandRunner(std::move(previous_)); }

}  // namespace dzv::test
