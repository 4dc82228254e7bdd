#include <gtest/gtest.h>

#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include "foundation/process.h"

namespace dzv {
namespace {

TEST(Process, PassesAValueWithBlanksQuotesAndSemicolonAsOneArgument) {
    const std::string tricky = "a b; echo \"pwned\" 'x' $(id) `id` | cat";
    auto r = runCommand({"/usr/bin/printf", "[%s]", tricky});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "[" + tricky + "]");
}

TEST(Process, ReportsExitCodeStderrAndMissingProgram) {
    CommandSpec s;
    s.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"};
    s.mergeStderr = false;
    auto r = runCommand(s);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errorOutput, "err\n");

    auto missing = runCommand({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());
}

TEST(Process, TimeLimitKillsAHangingProgram) {
    auto r = runCommand({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
}

TEST(Process, TimeLimitHoldsWhenTheProgramClosesItsOutput) {
    auto r = runCommand({"/bin/sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, std::chrono::milliseconds(300));
    EXPECT_TRUE(r.timedOut);
}

// A child of its own group outlives a kill of the caller's group; one kept in the
// caller's group does not (the group of the shell is field 5 of /proc/<pid>/stat).
TEST(Process, TheChildLeadsAGroupOfItsOwnUnlessKeptInTheCallers) {
    const std::string callers = std::to_string(::getpgrp());
    for (bool own : {true, false}) {
        CommandSpec s;
        s.argv = {"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat; echo $$"};
        s.ownProcessGroup = own;
        auto r = runCommand(s);
        ASSERT_TRUE(r.ok()) << r.error;
        auto lines = r.output.substr(0, r.output.size() - 1);
        auto nl = lines.find('\n');
        ASSERT_NE(nl, std::string::npos) << r.output;
        const std::string group = lines.substr(0, nl), pid = lines.substr(nl + 1);
        if (own)
            EXPECT_EQ(group, pid) << "leads a group of its own";
        else
            EXPECT_EQ(group, callers) << "stays in the caller's group";
    }
}

// A program still open for writing elsewhere for a moment (a child started while
// another thread copied it) is run once it is let go, not reported as not run.
TEST(Process, AProgramBusyForAMomentIsRunOnceLetGo) {
    char dir[] = "/tmp/dzv-busy-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string program = std::string(dir) + "/prog";
    int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    const std::string body = "#!/bin/sh\necho ran\n";
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    std::thread writer([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(fd);
    });
    auto r = runCommand({program});
    writer.join();
    ::unlink(program.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "ran\n");
}

TEST(Process, EnvironmentStdinAndWorkingDirectoryAreTheChildsOwn) {
    CommandSpec s;
    s.argv = {"/bin/sh", "-c", "pwd; echo \"$DZV_X\"; cat"};
    s.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    s.envOverrides["DZV_X"] = "secret value";
    s.cwd = "/";
    s.stdinData = "from stdin";
    auto r = runCommand(s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "/\nsecret value\nfrom stdin");
}

// More input than a pipe holds, so that the writes go on after the program has ended.
TEST(Process, AProgramThatEndsWithoutReadingItsInputIsAFailureNotASignal) {
    const std::string mib(1 << 20, 'x');
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
    } cases[] = {
        {{"/bin/true"}, 0},                                       // never reads
        {{"/bin/sh", "-c", "head -c 10 >/dev/null; exit 4"}, 4},  // reads a little
        {{"/bin/sh", "-c", "exec 0<&-; echo closed"}, 0},         // closes it, output still flows
    };
    for (const auto& c : cases) {
        CommandSpec s;
        s.argv = c.argv;
        s.stdinData = mib;
        s.timeout = std::chrono::seconds(30);
        auto r = runCommand(s);
        SCOPED_TRACE(c.argv.back());
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.inputUnread);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error.find("without reading its standard input"), std::string::npos) << r.error;
        // The signal is neither left pending nor left blocked for the caller.
        sigset_t pending, mask;
        sigpending(&pending);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
        EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    }
    // A program that closes its output first still gets the whole input.
    CommandSpec all;
    all.argv = {"/bin/sh", "-c", "exec >/dev/null 2>&1; test \"$(wc -c)\" -eq 1048576"};
    all.stdinData = mib;
    auto r = runCommand(all);
    EXPECT_TRUE(r.ok()) << r.error;
}

TEST(Process, FindsProgramsInTheChildsPath) {
    auto r = runCommand({"true"});
    EXPECT_TRUE(r.ok()) << r.error;
}

}  // namespace
}  // namespace dzv
