// A command runner for tests: it runs nothing (unless told to pass a program
// on), records every command with its environment, directory, input and time
// limit, and answers from a table of canned results, so that a table test can
// assert argument vectors without stand-in scripts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/process.h"

namespace dzv::test {

class RecordingCommandRunner : public CommandRunner {
public:
    // A program that started and ended with `exitCode`, printing `output`.
    static CommandResult exited(int exitCode, std::string output = "");

    CommandResult run(const CommandSpec& spec) override;

    // Commands whose argument vector begins with `prefix` get `result`; the longest
    // matching prefix wins. The first word matches the program by its full path or
    // by its file name. A later answer for the same prefix replaces the earlier one.
    void answer(std::vector<std::string> prefix, CommandResult result);
    // Commands beginning with `prefix` are recorded and then run for real.
    void passThrough(std::vector<std::string> prefix);
    // The answer to every other command; when `runOthers` is set, they are run for real.
    CommandResult defaultResult = exited(0);
    bool runOthers = false;

    // Every command run so far, in order.
    std::vector<CommandSpec> commands() const;
    std::vector<std::vector<std::string>> argvs() const;
    // The commands of one program (full path or file name).
    std::vector<CommandSpec> of(const std::string& program) const;

private:
    struct Canned {
        std::vector<std::string> prefix;
        CommandResult result;
        bool real = false;
    };
    const Canned* match(const std::vector<std::string>& argv) const;
    mutable std::mutex mutex_;
    std::vector<CommandSpec> commands_;
    std::vector<Canned> table_;
};

// Puts `runner` in use for the scope's lifetime; the runner in use before is back afterwards.
class ScopedCommandRunner {
public:
    explicit ScopedCommandRunner(std::shared_ptr<CommandRunner> runner);
    ~ScopedCommandRunner();
    ScopedCommandRunner(const ScopedCommandRunner&) = delete;
    ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;

private:
    std::shared_ptr<CommandRunner> previous_;
};

}  // namespace dzv::test
