// Running programs: always from an argument vector, never through a shell,
// with captured output and an optional time limit. The caller's working
// directory is never changed; `cwd` is applied in the child only.
//
// Every child program of the installer goes through one CommandRunner, reached
// through commandRunner(): the program registers the system runner at start-up
// (app/wiring.cpp); tests put a recording one in its place to see the argument
// vectors, environments and inputs without running anything. The logged
// runners (runLoggedCommand, and runInstallerCommand and runBaseCommand on it) are
// layers above it, each taking or building one CommandSpec.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dzv {

struct CommandSpec {
    std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in PATH
    // Environment of the child: nullopt inherits the caller's; otherwise exactly these.
    std::optional<std::map<std::string, std::string>> env;
    // Variables set (or, with nullopt value, removed) on top of the inherited or given environment.
    std::map<std::string, std::optional<std::string>> envOverrides;
    std::optional<std::string> cwd;
    std::optional<std::string> stdinData;  // nullopt: /dev/null
    std::chrono::milliseconds timeout{0};  // 0: no limit
    bool mergeStderr = true;               // stderr into `output`; else into `errorOutput`
    // Output sent to files instead of pipes (created 0600, truncated, never through a link),
    // for programs that leave daemons holding their output open: only the program's own end
    // is waited for, then the files are read into `output` / `errorOutput`. Without
    // `errorFile`, standard error follows `mergeStderr` (into `outputFile` when merged).
    std::optional<std::string> outputFile;
    std::optional<std::string> errorFile;
    // How the command shows in the log, secrets masked (set by the logged runners);
    // nullopt: the argument vector as it stands.
    std::optional<std::string> shownAs;
    // The child leads a process group of its own, so that a time-out stops the whole
    // tree it started. False keeps it in the installer's group: a signal to that group
    // (the whole run killed, Ctrl-C in a terminal) then ends the child with the
    // installer, instead of leaving it running on into a later run.
    bool ownProcessGroup = true;
};

// The result of every way of running a program.
struct CommandResult {
    // false: the program could not be started (see `error`, or the log of a logged run);
    // exitCode is meaningless then.
    bool started = false;
    int exitCode = -1;     // exit status; 128+signal when killed by a signal
    bool timedOut = false; // killed after the time limit
    // The program closed its standard input (ended, or closed it) before taking all of
    // `stdinData`; `error` says how much it took. Input that the system had already
    // accepted for the program counts as taken.
    bool inputUnread = false;
    std::string output;
    std::string errorOutput;
    std::string error;
    bool ok() const { return started && !timedOut && !inputUnread && exitCode == 0; }
};

// Runs one command description; the one interface every child program goes through.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const CommandSpec& spec) = 0;
};

// The real one: posix_spawn without a shell, the explicit environment, `cwd` in the
// child only, the time limit (the program's whole process group is stopped), standard
// input written without SIGPIPE (a reader that went away is a failed run with a message).
std::shared_ptr<CommandRunner> systemCommandRunner();
// What systemCommandRunner() does, for runners that pass some commands on to it.
CommandResult spawnCommand(const CommandSpec& spec);

// The runner in use. Until one is set, the system runner (what the program registers).
std::shared_ptr<CommandRunner> commandRunner();
// Sets the runner in use (null: none set); returns the one it replaces.
std::shared_ptr<CommandRunner> setCommandRunner(std::shared_ptr<CommandRunner> runner);
// True once a runner was set (the start-up check of the program's wiring).
bool commandRunnerSet();

// Runs `spec` through commandRunner().
CommandResult runCommand(const CommandSpec& spec);

// Convenience: run argv with the inherited environment.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

}  // namespace dzv
