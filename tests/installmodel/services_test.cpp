/*
 * Tests the installer's service layer against a temporary install tree: starting and stopping
 * through the product's service script, reading its up rate and service table, registering
 * services, building the product environment, killing and waiting for processes, writing boot-time
 * startup scripts and resolving host names. Each test runs in the ServicesTest fixture. The
 * fixture points the registry at a temporary directory, seeds the instance's home and progress
 * status, and swaps in a fake process control, a fake clock and a recording command runner.
 * Scripts placed in Base append their arguments to the file named by DZV_STANDIN_LOG, and
 * standinCalls reads those back. StartupTest adds a private root prefix and access list on top of
 * the same setup.
 */
#include "installmodel/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/answers.h"
#include "registry/libregistry.h"
#include "support/fakeclock.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

// The system service manager's programs: answered by the recording runner
// (exit 0 unless a test says otherwise); every other program runs for real.
const std::vector<std::string> SERVICE_MANAGER_PROGRAMS = {"/sbin/chkconfig", "insserv", "rc-update", "mkitab",
                                                           "rmitab"};

// Replaces process listing and signalling. list hands back the canned table, or nullopt when
// listFails is set, and counts its calls. signal records every pid and signal in order and returns
// the errno configured for that pid, or 0 when none is configured.
class FakeProcesses : public ProcessControl {
public:
    // Listing text in ps -ef style columns (user, pid, parent pid, ..., command), returned
    // unchanged by list.
    std::string table;
    // When true, list returns nullopt; the last killProcesses case shows this makes the kill fail.
    bool listFails = false;
    // Number of list calls; the stop test checks it stays 0 when stopping is suppressed.
    int lists = 0;
    // Pids missing from this map are signalled with result 0.
    std::map<long, int> errors;  // pid -> errno
    // A refused pid is still recorded here, because the push happens before the errno lookup.
    std::vector<std::pair<long, int>> signals;
    std::optional<std::string> list(const std::vector<std::string>&) override {
        ++lists;
        if (listFails) return std::nullopt;
        return table;
    }
    int signal(long pid, int sig) override {
        signals.emplace_back(pid, sig);
        auto it = errors.find(pid);
        return it == errors.end() ? 0 : it->second;
    }
};

// Instance name used for the registry key and in the -instance and -focus arguments the tests
// expect.
const char* const INSTANCE = "Instance001";

class ServicesTest : public ::testing::Test {
protected:
    // Steps run in this order: clear the environment, set the platform facts and the registry
    // root, write the instance's home and progress status, call initialize, and then install the
    // fakes and timeouts.
    void SetUp() override {
        // ClearedEnvironment clears these variables for the test, and env_.reset in TearDown
        // restores them, so NL_START_SERVICE, DZV_STANDIN_FAIL or force_ipv4 set by one test
        // cannot reach another.
        env_.emplace(std::vector<std::string>{"NL_START_SERVICE", "NL_STOP_SERVICE", "DZV_STANDIN_LOG", "DZV_STANDIN_STATE",
                              "DZV_STANDIN_FAIL", "ORVANE_INST", "ORVANE_VM", "NL_INIT_ENV", "force_ipv4",
                              "ip_suffix", "LD_LIBRARY_PATH"});
        // The registry lives under the temporary directory. Every platform flag except is_linux is
        // turned off, so platform branches start from plain Linux.
        facts().NLREG = tmp_ / "reg";
        facts().ROM = false;
        facts().is_linux = true;
        facts().is_ubuntu = facts().is_redhat = facts().is_gentoo = facts().is_darwin = facts().is_freebsd =
            facts().is_aix = facts().is_solaris = false;
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));

        installDir_ = tmp_ / "inst";
        base_ = installDir_ + "/Base";
        fs::create_directories(base_);
        // The instance's registry key directory; FirstInstance counts the directories under
        // NLREG/Orvane.
        fs::create_directories(facts().NLREG + "/Orvane/" + INSTANCE);
        UnixRegistryHelper reg(INSTANCE);
        reg.setRegistry("Base", "dORVANEHOME", installDir_);
        // The starting progress status. The tests expect 2060 after a start, 2030 after a stop,
        // and 2000 unchanged when a start fails in ROM mode.
        reg.setRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus", std::string("2000"));
        initialize(std::string(INSTANCE));

        standinLog_ = tmp_ / "standin.log";
        ::setenv("DZV_STANDIN_LOG", standinLog_.c_str(), 1);
        ::setenv("DZV_STANDIN_STATE", (tmp_ / "state").c_str(), 1);
        // The same fake is shared with serviceSettings, so tests edit procs_ to change what the
        // service code sees.
        procs_ = std::make_shared<FakeProcesses>();
        // With the fake clock, sleeps return at once and are recorded; the sleeps() helper reads
        // them back.
        clock_ = test::useFakeClock();
        serviceSettings().processControl = procs_;
        useFreshRunner();
        // Scripts and queries may take up to 20 s; HangingScriptIsStoppedAtTheTimeLimit lowers the
        // script limit.
        serviceSettings().scriptTimeout = std::chrono::seconds(20);
        serviceSettings().queryTimeout = std::chrono::seconds(20);
    }
    void TearDown() override {
        // Teardown undoes setup in reverse: initialize with no instance, restore run_, then put
        // the environment back.
        initialize(std::nullopt);
        run_.restore();
        env_.reset();
    }

    // Writes the generator's stand-in of a product program into Base.
    void installStandin(const std::string& name, const std::string& as = "") {
        // The generated script for name can be saved under a different file name passed as as.
        test::writeExecutable(base_ + "/" + (as.empty() ? name : as), test::standinScript(name));
    }
    void writeScript(const std::string& name, const std::string& body) {
        // The body is plain sh commands, and the file is made executable so the real runner can
        // start it.
        test::writeExecutable(base_ + "/" + name, "#!/bin/sh\n" + body);
    }
    // Calls of the stand-ins, one line each, fields joined by blanks.
    std::vector<std::string> standinCalls() const {
        std::vector<std::string> out;
        // Tabs become blanks, so expectations can be written as strings like "Orvane -instance
        // Instance001 start".
        for (auto& line : test::readLines(standinLog_)) out.push_back(replaceAll(line, "\t", " "));
        return out;
    }
    std::string logText() const { return readText(tmp_ / "logs/install.log"); }
    // A new recording runner in use, with no commands recorded yet.
    void useFreshRunner() {
        runner_ = std::make_shared<test::RecordingCommandRunner>();
        // runOthers lets any command without an answer run for real, so scripts in Base actually
        // execute.
        runner_->runOthers = true;
        for (const auto& program : SERVICE_MANAGER_PROGRAMS)
            runner_->answer({program}, test::RecordingCommandRunner::exited(0));
        setCommandRunner(runner_);
    }
    // The service manager's commands run so far.
    std::vector<std::vector<std::string>> serviceManagerCalls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& argv : runner_->argvs()) {
            // Programs are matched by file name. For example, "/sbin/chkconfig" has the file name
            // "chkconfig", so argv[0] counts whether or not it carries the directory.
            const std::string name = fs::path(argv.at(0)).filename();
            for (const auto& program : SERVICE_MANAGER_PROGRAMS)
                if (fs::path(program).filename() == name) out.push_back(argv);
        }
        return out;
    }
    // The waits so far, in seconds (slept on the fake clock, at once).
    std::vector<long> sleeps() const {
        std::vector<long> out;
        // The cast truncates, so a 1500 ms wait is reported as 1.
        for (auto d : clock_->sleeps()) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        return out;
    }
    std::string romStatus() const {
        // Returns an empty string when the progress status value is absent.
        return UnixRegistryHelper(INSTANCE)
            .getRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus")
            .value_or("");
    }

    TempDir tmp_;
    std::string installDir_, base_, standinLog_;
    std::shared_ptr<FakeProcesses> procs_;
    std::shared_ptr<test::FakeClock> clock_;
    std::shared_ptr<test::RecordingCommandRunner> runner_;
    // Restored in TearDown, before the environment.
    test::ScopedRun run_;
    // Kept optional so TearDown can restore the environment explicitly with reset.
    std::optional<test::ClearedEnvironment> env_;
};

// ---- Service script --------------------------------------------------------------

TEST_F(ServicesTest, StartStopRestartRunTheServiceScriptWithTheInstance) {
    // The Orvane script handles start, stop and restart, and svc_ctrl answers the up-rate query.
    installStandin("Orvane");
    installStandin("svc_ctrl");

    EXPECT_EQ(serviceUpRate(), 0);
    EXPECT_TRUE(startServices());
    EXPECT_EQ(romStatus(), "2060");
    EXPECT_EQ(serviceUpRate(), 100);
    // CheckIfDaemonsRunning gives 0 here, 2 once everything is stopped, and 1 when the table
    // cannot be read.
    EXPECT_EQ(CheckIfDaemonsRunning(), 0);
    EXPECT_TRUE(isOrvaneServiceUp("nld"));
    EXPECT_FALSE(isOrvaneServiceUp("nosuch"));
    // Already fully started: the script is not run again.
    EXPECT_TRUE(startServices());
    EXPECT_TRUE(stopOrvane());
    EXPECT_EQ(romStatus(), "2030");
    EXPECT_EQ(CheckIfDaemonsRunning(), 2);
    // Already fully stopped.
    EXPECT_TRUE(stopOrvane());
    EXPECT_TRUE(restartServices());

    // Calls containing -list are service table queries; leaving them out keeps only the three
    // script runs, which shows the repeated start and stop were skipped.
    std::vector<std::string> script;
    for (auto& c : standinCalls())
        if (startsWith(c, "Orvane") && !contains(c, "-list")) script.push_back(c);
    EXPECT_EQ(script, (std::vector<std::string>{"Orvane -instance Instance001 start",
                                                "Orvane -instance Instance001 stop",
                                                "Orvane -instance Instance001 restart"}));
    // The first recorded call is the status query, so startServices asks for the up rate before
    // running the script.
    EXPECT_TRUE(contains(standinCalls().front(), "svc_ctrl -focus Instance001 -status"));
    EXPECT_TRUE(contains(logText(), "Nerolith service is already fully started. Skip starting again."));
    EXPECT_TRUE(contains(logText(), "Nerolith service is already fully stopped. Skip stopping again."));
}

TEST_F(ServicesTest, FailingScriptFailsAndRomStatusIsLeftInRomMode) {
    installStandin("Orvane");
    installStandin("svc_ctrl");
    ::setenv("DZV_STANDIN_FAIL", "Orvane", 1);
    // ROM mode is on, so the failed start is expected to leave the progress status at its seeded
    // 2000.
    facts().ROM = true;
    EXPECT_FALSE(startServices());
    EXPECT_EQ(romStatus(), "2000");
    EXPECT_TRUE(contains(logText(), "Start services return code is 1 and output is"));
    EXPECT_EQ(CheckIfDaemonsRunning(), 1);  // the table cannot be read
}

TEST_F(ServicesTest, RomDoneRecordsTheJobStatus) {
    // updateRomStatus writes both the progress status and the job's exit code taken from
    // PUSH_JOB_STATUS.
    runState().PUSH_JOB_STATUS = QINSTALL_SUCCESS;
    updateRomStatus(INSTANCE, "2070");
    UnixRegistryHelper reg(INSTANCE);
    EXPECT_EQ(romStatus(), "2070");
    EXPECT_EQ(reg.getRegistry(NLREG_ROLES_MANAGER, "nRolesInstallExitCode"),
              std::to_string(QINSTALL_SUCCESS));
    // An instance without the value is left alone.
    reg.deleteRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus");
    updateRomStatus(INSTANCE, "2060");
    EXPECT_FALSE(reg.getRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus"));
}

TEST_F(ServicesTest, StartSwitchesSuppressTheScript) {
    installStandin("Orvane");
    installStandin("svc_ctrl");
    // The check ignores case; each spelling returns true without running anything.
    for (const char* value : {"no", "NO", "No"}) {
        ::setenv("NL_START_SERVICE", value, 1);
        EXPECT_TRUE(startServices());
    }
    EXPECT_TRUE(contains(logText(), "User specified not to start Nerolith service."));
    // Not even the status query ran while starts were suppressed.
    EXPECT_TRUE(standinCalls().empty());
    // Restart with starts suppressed stops instead.
    ::unsetenv("NL_START_SERVICE");
    // A normal start first, so the later restart has running services to stop.
    ASSERT_TRUE(startServices());
    ::setenv("NL_START_SERVICE", "no", 1);
    EXPECT_TRUE(restartServices());
    // A restart with starts suppressed ends stopped, with rate 0, and its last call is the status
    // query.
    EXPECT_EQ(serviceUpRate(), 0);
    EXPECT_TRUE(contains(standinCalls().back(), "svc_ctrl -focus Instance001 -status"));
    // The answers' switch as well.
    ::unsetenv("NL_START_SERVICE");
    runState().DONT_START_SERVICES = true;
    // initialize is called again after the answers' switch is set; no scripts run afterwards.
    initialize(std::string(INSTANCE));
    auto before = standinCalls().size();
    EXPECT_TRUE(startServices());
    EXPECT_EQ(standinCalls().size(), before);
}

TEST_F(ServicesTest, UpRateReading) {
    // parseUpRate takes the first line, trims blanks and accepts only an integer from 0 to 100.
    // Later lines are ignored, and anything else gives -1. For example, "\n100\n" has an empty
    // first line, so it gives -1.
    struct Case {
        const char* output;
        int rate;
    } cases[] = {{"100\n", 100}, {"42\nsome text\n", 42}, {"  0 \n", 0}, {"", -1},
                 {"abc\n", -1},  {"101\n", -1},           {"-5\n", -1},  {"\n100\n", -1}};
    for (const auto& c : cases) EXPECT_EQ(parseUpRate(c.output), c.rate) << c.output;

    // With no svc_ctrl in Base, the query cannot start, and the rate is -1.
    EXPECT_EQ(serviceUpRate(), -1);  // no svc_ctrl at all
    writeScript("svc_ctrl", "echo 66\n");
    EXPECT_EQ(serviceUpRate(), 66);
    // A nonzero exit rejects output that would otherwise parse as 100.
    writeScript("svc_ctrl", "echo 100; exit 3\n");
    EXPECT_EQ(serviceUpRate(), -1);
    writeScript("svc_ctrl", "echo running\n");
    EXPECT_EQ(serviceUpRate(), -1);
}

TEST_F(ServicesTest, ServiceTableRows) {
    // Only rows between pipes count. "junk" and the header are skipped, and "|x" has too few
    // fields. Names are trimmed, so " nlfwd " becomes "nlfwd", and a pid of N/A becomes no value.
    auto rows =
        parseServiceTable("junk\n|Service|PID|Status|\n|nld|4001|Running|\n| nlfwd |N/A|Stopped|\n|x\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "nld");
    EXPECT_EQ(rows[0].pid, "4001");
    EXPECT_EQ(rows[1].name, "nlfwd");
    EXPECT_FALSE(rows[1].pid);
    // Only a header: none runs, so the stop sequence skips the script but still kills.
    writeScript("Orvane", "echo \"$*\" >> \"$DZV_STANDIN_LOG\"; echo '|Service|PID|Status|'\n");
    writeScript("svc_ctrl", "echo 50\n");
    EXPECT_EQ(CheckIfDaemonsRunning(), 2);
    // An nld process under Base is in the process table even though the service table lists none.
    procs_->table = "root 4711 1 0 10:00 ? 00:00:00 " + installDir_ + "/Base/nld\n";
    EXPECT_TRUE(stopServices());
    // No stop call was made, yet the nld process still got SIGTERM.
    for (auto& c : standinCalls()) EXPECT_FALSE(contains(c, "stop")) << c;
    EXPECT_EQ(procs_->signals, (std::vector<std::pair<long, int>>{{4711, SIGTERM}}));
}

TEST_F(ServicesTest, HangingScriptIsStoppedAtTheTimeLimit) {
    // exec makes sleep replace the shell, so the process the runner started is the one that hangs.
    writeScript("Orvane", "exec sleep 30\n");
    writeScript("svc_ctrl", "echo 0\n");
    serviceSettings().scriptTimeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(startServices());
    EXPECT_FALSE(restartServices());
    // Both calls end well under the 30 s sleep, so the runner stops the script at the 300 ms limit
    // each time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(contains(logText(), "did not end within"));
}

TEST_F(ServicesTest, RegistersAndRemovesServices) {
    installStandin("svc_ctrl");
    installStandin("Orvane");
    EXPECT_TRUE(createOrvaneServices("extra", "/opt/x/extra"));
    EXPECT_TRUE(removeOrvaneServices("extra"));
    // nlfwd only when its binary exists and it is not registered yet.
    EXPECT_TRUE(createNLFWDService());
    writeScript("nlfwd", "exit 0\n");
    EXPECT_TRUE(createNLFWDService());
    UnixRegistryHelper(INSTANCE).setRegistry("Services", "sNlfwd", base_ + "/nlfwd");
    EXPECT_TRUE(createNLFWDService());
    std::vector<std::string> calls;
    for (auto& c : standinCalls())
        if (startsWith(c, "svc_ctrl")) calls.push_back(c);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"svc_ctrl -focus Instance001 -create extra /opt/x/extra",
                                        "svc_ctrl -focus Instance001 -remove extra",
                                        "svc_ctrl -focus Instance001 -create nlfwd " + base_ + "/nlfwd"}));
    ::setenv("DZV_STANDIN_FAIL", "svc_ctrl", 1);
    EXPECT_FALSE(createOrvaneServices("extra", "/opt/x/extra"));
    EXPECT_TRUE(contains(logText(), "Retcode:1 and Output:"));
}

// The registration commands as the runner gets them: the instance, the query time
// limit and the instance's own environment (never the installer's inherited one).
TEST_F(ServicesTest, RegistrationCommandsCarryTheInstanceTimeLimitAndEnvironment) {
    // The instance's environment file; the registration commands must carry ORVANE_INST from it.
    writeText(installDir_ + "/orvane_vm", "ORVANE_INST=\"Instance001\"; export ORVANE_INST\n");
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    // Only the "broken" registration is answered with exit 1 and output; it alone fails.
    runner->answer({"svc_ctrl", "-focus", INSTANCE, "-create", "broken"},
                   test::RecordingCommandRunner::exited(1, "no such binary"));
    test::ScopedCommandRunner scoped(runner);
    EXPECT_TRUE(createOrvaneServices("extra", "/opt/x/extra"));
    EXPECT_TRUE(removeOrvaneServices("extra"));
    EXPECT_FALSE(createOrvaneServices("broken", "/opt/x/broken"));
    const std::string svc = base_ + "/svc_ctrl";
    // argv[0] is the full path of svc_ctrl in Base.
    EXPECT_EQ(runner->argvs(), (std::vector<std::vector<std::string>>{
                                   {svc, "-focus", INSTANCE, "-create", "extra", "/opt/x/extra"},
                                   {svc, "-focus", INSTANCE, "-remove", "extra"},
                                   {svc, "-focus", INSTANCE, "-create", "broken", "/opt/x/broken"}}));
    // Every registration uses the query time limit and an explicit environment, and sets no
    // working directory.
    for (const auto& c : runner->commands()) {
        EXPECT_EQ(c.timeout, serviceSettings().queryTimeout);
        ASSERT_TRUE(c.env.has_value());
        EXPECT_EQ(c.env->at("ORVANE_INST"), INSTANCE);
        EXPECT_EQ(c.env->at("ODBCSYSINI"), "/etc");
        EXPECT_FALSE(c.cwd.has_value());
    }
    EXPECT_TRUE(contains(logText(), "Retcode:1 and Output:no such binary"));
}

// ---- Environment and product commands ----------------------------------------------

TEST_F(ServicesTest, ProductEnvironment) {
    // Assignments with export statements, a blank line and a variable with no export, all of which
    // productEnvironment must read.
    writeText(
        installDir_ + "/orvane_vm",
        "ORVANE_INST=\"Instance001\"; export ORVANE_INST\n\nORVANE_VM=\"Instance001\";export ORVANE_VM\n"
        "GALAXY_BASE=\"" +
            base_ + "\"\n");
    ::setenv("LD_LIBRARY_PATH", ("/usr/lib::/tmp/.ovsetup123/lib:" + base_ + ":/opt/lib").c_str(), 1);
    InstanceDirs dirs{INSTANCE, installDir_, std::nullopt};
    EnvMap env = productEnvironment(dirs);
    EXPECT_EQ(env["ORVANE_INST"], "Instance001");
    EXPECT_EQ(env["GALAXY_BASE"], base_);
    EXPECT_EQ(env["LD_LIBRARY_PATH"], base_ + ":/usr/lib:/opt/lib");
    EXPECT_EQ(env["ODBCSYSINI"], "/etc");
    // PATH ends with ":/opt/mssql-tools/bin".
    EXPECT_TRUE(endsWith(env["PATH"], ":/opt/mssql-tools/bin"));

    // The child sees it; the installer's own environment is unchanged.
    writeScript("showenv", "echo \"$ORVANE_INST|$ODBCSYSINI\"; echo err >&2; exit 4\n");
    CommandResult r = runBaseCommand({base_ + "/showenv"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 4);
    // The output holds stdout followed by stderr.
    EXPECT_EQ(r.output, "Instance001|/etc\nerr\n");
    // The product environment reaches only the child; the installer's own ORVANE_INST stays unset.
    EXPECT_EQ(std::getenv("ORVANE_INST"), nullptr);
    EXPECT_TRUE(contains(logText(), "Retcode:4 Output:"));

    // A program that cannot start gives started false and exit code -1, and the error is logged.
    CommandResult missing = runBaseCommand({base_ + "/nosuch"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_TRUE(contains(logText(), "Exception raised while running command"));
}

// One command description reaches the runner: the caller's fields kept, the product
// environment and the installer-session mark added, the product's default time limit
// for a description without one.
TEST_F(ServicesTest, ProductCommandReachesTheRunnerAsOneCommandDescription) {
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    // Every command gets exit 3 with output "out"; nothing runs for real.
    runner->defaultResult = test::RecordingCommandRunner::exited(3, "out");
    test::ScopedCommandRunner scoped(runner);
    serviceSettings().commandTimeout = std::chrono::seconds(7);

    CommandSpec spec;
    spec.argv = {base_ + "/tool", "-secret", "x"};
    spec.cwd = "/tmp";
    // shownAs is what the log shows in place of argv, so "-secret x" never appears in it.
    spec.shownAs = "tool -secret ******";
    spec.ownProcessGroup = false;
    BaseCommandOptions opts;
    // With logOutput off, the Retcode line is not logged either.
    opts.logOutput = false;
    CommandResult r = runBaseCommand(spec, opts);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(contains(logText(), "-secret x"));
    EXPECT_FALSE(contains(logText(), "Retcode:3"));

    // The second run sets its own 2 s limit and uses the default options, so its output is logged.
    spec.timeout = std::chrono::seconds(2);
    runBaseCommand(spec);
    EXPECT_TRUE(contains(logText(), "Retcode:3 Output:out"));

    auto commands = runner->commands();
    ASSERT_EQ(commands.size(), 2u);
    const CommandSpec& c = commands[0];
    EXPECT_EQ(c.argv, spec.argv);
    EXPECT_EQ(c.cwd, std::optional<std::string>("/tmp"));
    EXPECT_FALSE(c.ownProcessGroup);
    // The first command had no timeout, so it got commandTimeout: 7 s becomes 7000 ms.
    EXPECT_EQ(c.timeout, std::chrono::milliseconds(7000));
    ASSERT_TRUE(c.env.has_value());
    EXPECT_EQ(c.env->at("ODBCSYSINI"), "/etc");
    // The session mark is sent as an override, separate from the product environment.
    EXPECT_EQ(c.envOverrides.at("NL_INSTALLER_SESSION"), std::optional<std::string>("yes"));
    EXPECT_EQ(commands[1].timeout, std::chrono::milliseconds(2000));
}

// ---- Processes ------------------------------------------------------------------

TEST_F(ServicesTest, KillProcessesSparesTheInstallerProgramsButNotTheJava) {
    const std::string d = installDir_ + "/";
    // Outcome per row: 101 (nld in Base) is killed; 102 (nlpkgadd) is spared and logged; 103 (java
    // under the install dir) is killed; 104 and 105 are left alone; 106 is signalled but is
    // already gone; pid 1 is never signalled. The header row is skipped.
    procs_->table =
        "UID PID PPID C STIME TTY TIME CMD\n"
        "root 101 1 0 10:00 ? 00:00:00 " +
        d +
        "Base/nld\n"
        "root 102 1 0 10:00 ? 00:00:00 " +
        d +
        "Base/nlpkgadd -x\n"
        "root 103 1 0 10:00 ? 00:00:00 " +
        d + "jre/bin/java -cp " + d +
        "silent_install\n"
        "root 104 1 0 10:00 ? 00:00:00 /usr/bin/other\n"
        "root 105 1 0 10:00 ? 00:00:00 /bin/sh /tmp/dodaziveva " +
        d +
        "\n"
        "root 106 1 0 10:00 ? 00:00:00 " +
        d +
        "Base/gone\n"
        "root 1 0 0 10:00 ? 00:00:00 " +
        d + "Base/odd\n";
    // ESRCH means the process already ended, so pid 106 does not fail the kill.
    procs_->errors[106] = ESRCH;
    EXPECT_TRUE(killProcesses(d, NO_KILL_PROCESSES, SIGTERM));
    EXPECT_EQ(procs_->signals,
              (std::vector<std::pair<long, int>>{{101, SIGTERM}, {103, SIGTERM}, {106, SIGTERM}}));
    // One wait of 15 s after the signals.
    EXPECT_EQ(sleeps(), std::vector<long>{15});
    EXPECT_TRUE(contains(logText(), "Excluding killing of root 102"));
    EXPECT_TRUE(contains(logText(), "Process killed. Waiting for 10 secs."));

    // A refusal other than "no such process" fails; so does an unreadable id or list.
    procs_->errors[101] = EPERM;
    EXPECT_FALSE(killProcesses(d, NO_KILL_PROCESSES, SIGTERM));
    EXPECT_TRUE(contains(logText(), "Unable to kill 101"));
    // A pid that is not a number fails the kill.
    procs_->table = "root abc 1 0 10:00 ? 00:00:00 " + d + "Base/nld\n";
    EXPECT_FALSE(killProcesses(d, NO_KILL_PROCESSES, SIGTERM));
    procs_->listFails = true;
    EXPECT_FALSE(killProcesses(d, NO_KILL_PROCESSES, SIGTERM));
}

TEST_F(ServicesTest, KillWaitsForADriverBuildWithABound) {
    // A linux_drv row is not under the install dir, so nothing is signalled. The kill waits on it
    // for 20 fake sleeps and then returns true.
    procs_->table = "root 7 1 0 10:00 ? 00:00:00 linux_drv -i\n";
    EXPECT_TRUE(killProcesses(installDir_ + "/", NO_KILL_PROCESSES, SIGTERM));
    EXPECT_EQ(sleeps().size(), 20u);
    EXPECT_TRUE(procs_->signals.empty());
}

TEST_F(ServicesTest, StopSequence) {
    ::setenv("NL_STOP_SERVICE", "no", 1);
    EXPECT_TRUE(stopServices());
    EXPECT_EQ(procs_->lists, 0);
    ::unsetenv("NL_STOP_SERVICE");

    installStandin("Orvane");
    installStandin("svc_ctrl");
    ASSERT_TRUE(startServices());
    // The console java is killed with SIGKILL although it is outside Base, while nlpkgrm in Base
    // is spared.
    procs_->table =
        "root 300 1 0 10:00 ? 00:00:00 java -jar /opt/console/nl.jar\n"
        "root 301 1 0 10:00 ? 00:00:00 " +
        base_ + "/nlpkgrm\n";
    EXPECT_TRUE(stopServices());
    EXPECT_EQ(procs_->signals, (std::vector<std::pair<long, int>>{{300, SIGKILL}}));
    EXPECT_EQ(serviceUpRate(), 0);

    // Deduplication processes that never end fail the stop after the bounded wait.
    procs_->signals.clear();
    // A sidb2 process that never ends makes the stop fail and sets the job status.
    procs_->table = "root 400 1 0 10:00 ? 00:00:00 " + base_ + "/sidb2 -j 1\n";
    EXPECT_FALSE(stopServices());
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QUPDATE_FAILED_TO_STOP_PROCESS);
    EXPECT_TRUE(contains(logText(), "SIDB process did not stop in time."));
    const auto waits = sleeps();
    // The bound on the wait is 30 waits of 30 s each.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 30), 30);
}

TEST_F(ServicesTest, WaitProcessDown) {
    procs_->table = "root 5 1 0 10:00 ? 00:00:00 " + base_ + "/NLODS\n";
    // Waits of 3 s up to a total of 9 give three sleeps; the process is still listed, so the
    // result is false and the timeout is logged.
    EXPECT_FALSE(waitProcessDown("NLODS", 9, 3));
    EXPECT_EQ(sleeps(), (std::vector<long>{3, 3, 3}));
    EXPECT_TRUE(contains(logText(), "did not stop in time."));
    procs_->table = "root 6 1 0 10:00 ? 00:00:00 /usr/bin/other\n";
    // No NLODS row is left, so the wait succeeds; isProcessRunning matches the full command
    // /usr/bin/other.
    EXPECT_TRUE(waitProcessDown("NLODS"));
    EXPECT_TRUE(isProcessRunning("/usr/bin/other"));
}

// ---- Boot-time start-up ------------------------------------------------------------

class StartupTest : public ServicesTest {
protected:
    // Adds a private root prefix holding etc/init.d, runs as root, installs the Orvane script and
    // switches to a private access list.
    void SetUp() override {
        ServicesTest::SetUp();
        root_ = tmp_ / "root";
        fs::create_directories(root_ + "/etc/init.d");
        hostPaths().rootPrefix = root_;
        facts().IS_ROOT_USER = true;
        installStandin("Orvane");
        // The guarded file operations with a private, empty access list and change list.
        test::usePrivateAccessList(tmp_.path());
    }
    void TearDown() override {
        test::resetAccessList();
        ServicesTest::TearDown();
    }
    std::string root_;
};

TEST_F(StartupTest, InsservSystemGetsTheEditedScript) {
    // An insserv.conf under the root prefix selects insserv, and debian_version selects run levels
    // 2 3 5.
    writeText(root_ + "/etc/insserv.conf", "");
    writeText(root_ + "/etc/debian_version", "12\n");
    // An earlier startup file listed in startup_scripts is removed, and the list is rewritten with
    // the new script alone.
    writeText(root_ + "/etc/old-startup", "x");
    writeText(base_ + "/startup_scripts", root_.substr(0, 0) + "/etc/old-startup\n");
    ASSERT_TRUE(addStartupScript());
    std::string script = readText(root_ + "/etc/init.d/Orvane");
    EXPECT_TRUE(contains(script, "\n# Default-Start: 2 3 5\n"));
    EXPECT_TRUE(contains(script, "\nINST_ARG=all\n"));
    EXPECT_TRUE(contains(script, "\nSTARTUP_SCRIPT=yes\n"));
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/etc/init.d/Orvane").c_str(), &st), 0);
    // The installed init script is executable: mode 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(root_ + "/etc/old-startup"));
    EXPECT_EQ(readText(base_ + "/startup_scripts"), "/etc/init.d/Orvane\n");
    EXPECT_EQ(serviceManagerCalls(), (std::vector<std::vector<std::string>>{{"insserv", "Orvane"}}));
}

TEST_F(StartupTest, RedHatAndRunLevelDirectories) {
    // On RedHat, the script gets run levels 3 5, and chkconfig is called with --del and then
    // --add.
    facts().is_redhat = true;
    runner_->answer({"/sbin/chkconfig"}, test::RecordingCommandRunner::exited(1));  // logged, the step still succeeds
    ASSERT_TRUE(addStartupScript());
    EXPECT_TRUE(contains(readText(root_ + "/etc/init.d/Orvane"), "\n# Default-Start: 3 5\n"));
    EXPECT_EQ(serviceManagerCalls(),
              (std::vector<std::vector<std::string>>{{"/sbin/chkconfig", "--del", "Orvane"},
                                                     {"/sbin/chkconfig", "--add", "Orvane"}}));
    EXPECT_TRUE(contains(logText(), "Failed to add the Orvane startup script"));

    // Without RedHat or insserv, links go into the rc directories that exist: K01 in rc0, and S99
    // and K99 in rc3 and rc5. No service manager is called.
    facts().is_redhat = false;
    useFreshRunner();
    for (const char* lvl : {"0", "3", "5"}) fs::create_directories(root_ + "/etc/rc" + lvl + ".d");
    ASSERT_TRUE(addStartupScript());
    EXPECT_TRUE(serviceManagerCalls().empty());
    EXPECT_EQ(readText(base_ + "/startup_scripts"),
              "/etc/rc0.d/K01Orvane\n/etc/rc3.d/S99Orvane\n/etc/rc3.d/K99Orvane\n/etc/rc5.d/S99Orvane\n"
              "/etc/rc5.d/K99Orvane\n");
    EXPECT_TRUE(fs::exists(root_ + "/etc/rc5.d/K99Orvane"));
}

TEST_F(StartupTest, SkippedWhenStartsAreSuppressedOrNotRoot) {
    ::setenv("NL_START_SERVICE", "no", 1);
    EXPECT_TRUE(addStartupScript());
    ::unsetenv("NL_START_SERVICE");
    facts().IS_ROOT_USER = false;
    EXPECT_TRUE(addStartupScript());
    EXPECT_FALSE(fs::exists(base_ + "/Orvane.startup"));
    EXPECT_TRUE(serviceManagerCalls().empty());
}

TEST_F(StartupTest, DefaultRunLevels) {
    // Plain Linux gives 3 and 5, and Ubuntu gives 2.
    EXPECT_EQ(guessDefaultRunLevels(), (std::vector<std::string>{"3", "5"}));
    facts().is_ubuntu = true;
    EXPECT_EQ(guessDefaultRunLevels(), std::vector<std::string>{"2"});
    facts().is_ubuntu = facts().is_linux = false;
    // On sunos5.11, the initdefault entry of inittab gives 4. Without the file, the result is 3.
    facts().platformId = "sunos5.11";
    writeText(root_ + "/etc/inittab", "is:4:initdefault:\nx:3:wait:/bin/true\n");
    EXPECT_EQ(guessDefaultRunLevels(), std::vector<std::string>{"4"});
    fs::remove(root_ + "/etc/inittab");
    EXPECT_EQ(guessDefaultRunLevels(), std::vector<std::string>{"3"});
    // An hp-ux platform gives no run levels.
    facts().platformId = "hp-ux11";
    EXPECT_FALSE(guessDefaultRunLevels());
}

// ---- Names -------------------------------------------------------------------------

TEST_F(ServicesTest, HostNames) {
    test::ScopedRun hostNames;
    std::optional<std::string> fqdn = "client7.example.com";
    // The host name lookups are replaced for this test: the system name is fixed, the FQDN comes
    // from the fqdn variable, and addresses never resolve to a name.
    hostNameSource().systemHostName = [] { return std::string("client7.example.com"); };
    hostNameSource().fqdn = [&](const std::string&) { return fqdn; };
    hostNameSource().addrName = [](const std::string&) { return std::optional<std::string>(); };
    // `hostname` runs through the command runner.
    runner_->answer({"hostname"}, test::RecordingCommandRunner::exited(0, "client7-cmd\n"));

    // The client name is the FQDN's first label: "client7.example.com" gives "client7".
    EXPECT_EQ(getClientName(), "client7");
    EXPECT_EQ(getHostname(), "client7.example.com");
    fqdn.reset();
    // Without an FQDN, the name falls back to the hostname command's output with the newline
    // removed, and that command ran exactly once.
    EXPECT_EQ(getHostname(), "client7-cmd");
    EXPECT_EQ(runner_->of("hostname").size(), 1u);
    runner_->answer({"hostname"}, test::RecordingCommandRunner::exited(1));
    // When hostname fails, the result is empty, and the failure is logged.
    EXPECT_EQ(getHostname(), "");
    EXPECT_TRUE(contains(logText(), "Could not determine client host name"));
    // An address that does not resolve comes back unchanged, with a log line.
    EXPECT_EQ(getClientHostName(std::string("10.1.2.3")), "10.1.2.3");
    EXPECT_TRUE(contains(logText(), "Given IP address doesnt resolve to a name"));

    EXPECT_EQ(isHostNameLoopBack("localhost"), 1);
    EXPECT_EQ(isHostNameLoopBack("127.0.0.1"), 1);
    EXPECT_EQ(isHostNameLoopBack("192.0.2.1"), 0);
    // A loopback FQDN yields no client host name, while an address FQDN is returned as it is.
    fqdn = "localhost";
    EXPECT_FALSE(getClientHostName());
    fqdn = "192.0.2.1";
    EXPECT_EQ(getClientHostName(), "192.0.2.1");
}

TEST_F(ServicesTest, InterfaceFamily) {
    struct Case {
        AnswerValue family;
        std::pair<std::string, std::string> expected;
    } cases[] = {{answerInt(1), {"1", "4"}}, {answerInt(2), {"2", "6"}}, {answerInt(0), {"0", ""}}};
    for (const auto& c : cases) {
        ::unsetenv("force_ipv4");
        ::unsetenv("ip_suffix");
        inputs().set("preferredIPFamily", c.family);
        EXPECT_EQ(setInterfaceFamily(), c.expected);
        EXPECT_STREQ(std::getenv("ip_suffix"), c.expected.second.c_str());
    }
    // Values already in the environment win.
    ::setenv("force_ipv4", "1", 1);
    ::setenv("ip_suffix", "4", 1);
    inputs().set("preferredIPFamily", answerInt(2));
    EXPECT_EQ(setInterfaceFamily(), (std::pair<std::string, std::string>{"1", "4"}));
}

TEST_F(ServicesTest, FirstInstance) {
    // The instance is the first while it is the only directory under NLREG/Orvane. A second
    // directory makes it neither the first nor the last.
    EXPECT_TRUE(isThisFirstInstance());
    fs::create_directories(facts().NLREG + "/Orvane/Instance002");
    EXPECT_FALSE(isThisFirstInstance());
    EXPECT_FALSE(isLastInstance());
}

}  // namespace
