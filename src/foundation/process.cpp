/*
 * Runs external programs with posix_spawn and collects what they print. runCommand goes through
 * commandRunner(), which returns the runner registered in the run context or else the process-wide
 * SystemCommandRunner, whose run() is spawnCommand. spawnCommand builds the child's environment
 * and argv, connects standard input, output and error to pipes, /dev/null or files, and looks the
 * program up in the child's PATH. It then polls the pipes until they close or the time limit
 * passes, and finally reaps the child. Failures are reported in CommandResult::error, not thrown.
 */
#include "foundation/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/runcontext.h"

extern char** environ;

namespace dzv {

namespace {

// Both ends are opened close-on-exec, so they are closed across exec; the child gets its end only
// through the dup2 file actions. closeEnd sets -1, so closing twice does nothing.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
};

// RAII holders for the posix_spawn objects, so every early return in spawnCommand destroys them.
struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t a;
    SpawnAttr() { posix_spawnattr_init(&a); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

struct OutputFile {
    int fd = -1;
    bool open(const std::string& path) {
        // O_TRUNC discards earlier contents, O_NOFOLLOW refuses a link at the path, and a newly
        // created file gets mode 0600.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~OutputFile() { close(); }
};

// Reads to end of file and retries on EINTR. A failed open gives an empty string; a read error
// gives what was read so far.
std::string readWholeFile(const std::string& path) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return data;
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            data.append(buf, static_cast<size_t>(r));
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return data;
}

// One write to a child's standard input that never raises SIGPIPE in this process: the
// signal is blocked for the calling thread only (other threads keep their masks), and a
// SIGPIPE that this write left pending on the thread is taken back before the mask is
// restored. A reader that went away shows as EPIPE.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already pending before the write is left alone, so only one raised by
    // this write is consumed.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    ssize_t w = ::write(fd, data, size);
    int err = errno;
    if (w < 0 && err == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        // The zero timeout makes this a poll: the pending SIGPIPE is taken and discarded without
        // waiting.
        while (::sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return w;
}

// Entries without "=" are skipped; for a duplicated name, emplace keeps the first occurrence.
std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return env;
}

class SystemCommandRunner : public CommandRunner {
public:
    CommandResult run(const CommandSpec& spec) override { return spawnCommand(spec); }
};

// The runner set, a part of the run context, behind a lock: a command that runs
// while a test swaps the runner keeps the one it started with alive.
struct RegisteredRunner {
    std::shared_ptr<CommandRunner> runner;
};
std::mutex& runnerMutex() {
    static std::mutex m;
    return m;
}
// The runner slot lives in the run context; callers hold runnerMutex() while touching it.
std::shared_ptr<CommandRunner>& registeredRunner() { return runContext().part<RegisteredRunner>().runner; }

}  // namespace

std::shared_ptr<CommandRunner> systemCommandRunner() {
    // One shared system runner per process, made on first use.
    static const auto runner = std::make_shared<SystemCommandRunner>();
    return runner;
}

std::shared_ptr<CommandRunner> commandRunner() {
    std::lock_guard<std::mutex> lock(runnerMutex());
    auto& r = registeredRunner();
    // A null registered runner falls back to the system runner.
    return r ? r : systemCommandRunner();
}

std::shared_ptr<CommandRunner> setCommandRunner(std::shared_ptr<CommandRunner> runner) {
    std::lock_guard<std::mutex> lock(runnerMutex());
    // Returns the runner registered before (null when none), so a caller can put it back.
    std::swap(registeredRunner(), runner);
    return runner;
}

bool commandRunnerSet() {
    std::lock_guard<std::mutex> lock(runnerMutex());
    return static_cast<bool>(registeredRunner());
}

CommandResult runCommand(const CommandSpec& spec) { return commandRunner()->run(spec); }

CommandResult spawnCommand(const CommandSpec& spec) {
    CommandResult res;
    if (spec.argv.empty()) {
        res.error = "empty command";
        return res;
    }
    // spec.env replaces the whole inherited environment. Each envOverrides entry then sets its
    // value, or removes the name when it is nullopt. The map keeps names unique and sorted.
    auto envMap = spec.env ? *spec.env : currentEnvironment();
    for (const auto& [k, v] : spec.envOverrides) {
        if (v)
            envMap[k] = *v;
        else
            envMap.erase(k);
    }
    std::vector<std::string> envStrings;
    envStrings.reserve(envMap.size());
    for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The char* arrays point into envStrings and argStrings, which must stay alive and unchanged
    // until posix_spawn has run.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = spec.argv;
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Pipe out, err, in;
    OutputFile outFile, errFile;
    const bool outToFile = spec.outputFile.has_value();
    // Standard error counts as going to a file when its own file is given, or when it is merged
    // into an output file.
    const bool errToFile = spec.errorFile.has_value() || (outToFile && spec.mergeStderr);
    if (outToFile && !outFile.open(*spec.outputFile)) {
        res.error = fmt::format("cannot create {}: {}", *spec.outputFile, std::strerror(errno));
        return res;
    }
    if (spec.errorFile && !errFile.open(*spec.errorFile)) {
        res.error = fmt::format("cannot create {}: {}", *spec.errorFile, std::strerror(errno));
        return res;
    }
    // Pipes are opened only for streams not sent to files. There is no error pipe when error is
    // merged into stdout, and no input pipe without stdinData.
    if ((!outToFile && !out.open()) || (!errToFile && !spec.mergeStderr && !err.open()) ||
        (spec.stdinData && !in.open())) {
        res.error = fmt::format("cannot create pipe: {}", std::strerror(errno));
        return res;
    }
    FileActions fa;
    if (spec.stdinData) {
        posix_spawn_file_actions_adddup2(&fa.fa, in.fd[0], 0);
    } else {
        // Without input data, the child reads an empty /dev/null instead of this process's
        // standard input.
        posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    }
    const int stdoutFd = outToFile ? outFile.fd : out.fd[1];
    posix_spawn_file_actions_adddup2(&fa.fa, stdoutFd, 1);
    // An error file takes precedence over mergeStderr. Otherwise merged error output shares
    // stdout's descriptor, whether file or pipe.
    posix_spawn_file_actions_adddup2(&fa.fa,
                                     spec.errorFile ? errFile.fd : (spec.mergeStderr ? stdoutFd : err.fd[1]), 2);
    // The child changes to spec.cwd before the program starts.
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd->c_str());

    SpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signals blocked, and with SIGPIPE, SIGINT, SIGTERM and SIGCHLD at
    // their defaults, whatever this process blocks or ignores.
    posix_spawnattr_setsigmask(&attr.a, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr.a, &defaults);
    // Own process group, so that a time-out can stop the whole tree the program started.
    posix_spawnattr_setpgroup(&attr.a, 0);
    // The process-group setting takes effect only when ownProcessGroup adds POSIX_SPAWN_SETPGROUP.
    posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                          (spec.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0));

    pid_t pid = -1;
    // A program file that some process still holds open for writing cannot be run
    // ("Text file busy"): a program that another thread has just copied may be
    // held so for a moment by a child started meanwhile, until that child runs
    // its own program. Tried again for up to about two seconds.
    auto spawn = [&](const char* path) {
        int r = posix_spawn(&pid, path, &fa.fa, &attr.a, argv.data(), envp.data());
        // Waits 5, 10, 20, 40, 80, 160, 320 and 640 ms between attempts: eight retries and 1275 ms
        // of sleep at most.
        for (int wait = 5; r == ETXTBSY && wait <= 640; wait *= 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            r = posix_spawn(&pid, path, &fa.fa, &attr.a, argv.data(), envp.data());
        }
        return r;
    };
    // A name containing "/" is run as given, relative to the current directory, without a PATH
    // search.
    bool hasSlash = spec.argv[0].find('/') != std::string::npos;
    int rc;
    if (hasSlash) {
        rc = spawn(argv[0]);
    } else {
        // Look the name up in the child's PATH (posix_spawnp uses the caller's PATH).
        auto pathIt = envMap.find("PATH");
        // Without PATH in the child's environment, a fixed default list is searched.
        std::string path = pathIt != envMap.end() ? pathIt->second : "/usr/bin:/bin:/usr/sbin:/sbin";
        rc = ENOENT;
        size_t pos = 0;
        // Entries separated by ':' are tried in order, and an empty entry means the current
        // directory. For example, PATH "/x:" with "ls" tries "/x/ls", then "./ls". The first
        // executable candidate is spawned and its result stands, and no later entry is tried. When
        // no candidate is executable, rc stays ENOENT.
        while (pos <= path.size()) {
            auto next = path.find(':', pos);
            std::string dir = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            std::string cand = (dir.empty() ? "." : dir) + "/" + spec.argv[0];
            if (::access(cand.c_str(), X_OK) == 0) {
                rc = spawn(cand.c_str());
                break;
            }
            if (next == std::string::npos) break;
            pos = next + 1;
        }
    }
    // The parent's copies of the child's pipe ends are closed so that end of file shows once the
    // child exits. The files are closed because their contents are read back by path afterwards.
    out.closeEnd(1);
    err.closeEnd(1);
    in.closeEnd(0);
    outFile.close();
    errFile.close();
    if (rc != 0) {
        res.error = fmt::format("cannot run {}: {}", spec.argv[0], std::strerror(rc));
        return res;
    }
    res.started = true;

    using clock = std::chrono::steady_clock;
    // The deadline is enforced only when the timeout is positive; zero means no limit.
    auto deadline = clock::now() + spec.timeout;
    size_t inOff = 0;
    const std::string* inData = spec.stdinData ? &*spec.stdinData : nullptr;
    // Empty input is closed at once so the child sees end of file. Otherwise the write end is made
    // non-blocking so a full pipe cannot stall the output reads.
    if (inData && inData->empty()) in.closeEnd(1);
    if (inData) ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    char buf[65536];
    // Input is written until all of it is taken or the program closes its end, even when
    // the program closed its output first.
    while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
        pollfd pfds[3];
        int n = 0;
        int iOut = -1, iErr = -1, iIn = -1;
        if (out.fd[0] >= 0) { pfds[n] = {out.fd[0], POLLIN, 0}; iOut = n++; }
        if (err.fd[0] >= 0) { pfds[n] = {err.fd[0], POLLIN, 0}; iErr = n++; }
        if (in.fd[1] >= 0) { pfds[n] = {in.fd[1], POLLOUT, 0}; iIn = n++; }
        int waitMs = -1;
        if (spec.timeout.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // Past the deadline, the child is killed with SIGKILL (its group too when it has one)
            // and collection stops.
            if (left <= 0) {
                res.timedOut = true;
                if (spec.ownProcessGroup) ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                break;
            }
            waitMs = static_cast<int>(left);
        }
        // With waitMs -1, poll waits until a descriptor is ready. An interrupted poll is retried;
        // any other error stops collection.
        int pr = ::poll(pfds, n, waitMs);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // POLLHUP and POLLERR also lead to a read, so end of file or an error closes that end.
        // EINTR and EAGAIN leave it open for the next round.
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(pfds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(p.fd[0], buf, sizeof buf);
            if (r > 0)
                sink.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                p.closeEnd(0);
        };
        drain(iOut, out, res.output);
        drain(iErr, err, res.errorOutput);
        if (iIn >= 0 && (pfds[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Writes what is left from inOff; after a partial write, the rest goes out in later
            // rounds.
            ssize_t w = writeWithoutSigpipe(in.fd[1], inData->data() + inOff, inData->size() - inOff);
            if (w > 0) inOff += static_cast<size_t>(w);
            // EPIPE or another hard error means the program stopped reading. inputUnread records
            // it with the byte count taken, and the end is closed so the loop can finish.
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                res.inputUnread = true;
                res.error =
                    fmt::format("{} ended without reading its standard input ({} of {} bytes taken: {})",
                                spec.argv[0], inOff, inData->size(), std::strerror(errno));
                in.closeEnd(1);
            }
            if (inOff >= inData->size()) in.closeEnd(1);
        }
    }
    // Closes the input end when the loop ended by time-out or a poll error while it was still
    // open.
    in.closeEnd(1);
    int status = 0;
    while (true) {
        // While a time limit is still running, waitpid checks with WNOHANG every 10 ms. Without a
        // limit, or once the child was killed, it blocks.
        pid_t w = ::waitpid(pid, &status, spec.timeout.count() > 0 && !res.timedOut ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (w == 0) {
            // Output closed but the program still runs: keep to the time limit.
            if (clock::now() >= deadline) {
                res.timedOut = true;
                if (spec.ownProcessGroup) ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            } else {
                ::usleep(10000);
            }
        }
    }
    // A death by signal is reported as 128 plus the signal number; SIGKILL (9) gives 137.
    if (WIFEXITED(status))
        res.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        res.exitCode = 128 + WTERMSIG(status);
    // A time-out message replaces any standard-input error set earlier.
    if (res.timedOut) res.error = fmt::format("{} did not finish within {} ms", spec.argv[0], spec.timeout.count());
    // Output sent to files is read back after the child ends, so output and errorOutput are filled
    // in either case; merged error output ends up in output.
    if (outToFile) res.output = readWholeFile(*spec.outputFile);
    if (spec.errorFile) res.errorOutput = readWholeFile(*spec.errorFile);
    return res;
}

// Runs argv through the current runner with the default CommandSpec settings apart from the time
// limit.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    CommandSpec spec;
    spec.argv = argv;
    spec.timeout = timeout;
    return runCommand(spec);
}

}  // namespace dzv
