/*
 * Runs the installer's command line. dodazivevaMain sets up run facts, hooks and the process log,
 * then builds a Deploy, whose constructor reads the sub-command word and dispatches to one handler
 * per sub-command. Each handler parses its own option table, copies options and answer-file values
 * into the shared RunState and screen modes, and then launches the matching UI or tool. Handlers
 * end a run through exitWith and an exit status; the constructor turns a normal return or any
 * exception into a status, and processExitStatus keeps its low 8 bits for the process. An install
 * can first run cleanup, which uninstalls every registered instance and resets the shared state
 * before the install goes on.
 */
#include "app/deploy.h"
#include "app/wiring.h"

#include <grp.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "app/commandline.h"
#include "app/exitmapping.h"
#include "app/installargs.h"
#include "app/launch.h"
#include "app/notbuilt.h"
#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/exitstatus.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/secrets.h"
#include "install/installscreens.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"
#include "installmodel/silentxml.h"
#include "media/crcchecker.h"
#include "registration/sim.h"
#include "registry/instances.h"
#include "registry/libregistry.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// Overwrites all three fields of the shared install-screen mode, so a later call fully replaces an
// earlier one; install() passes no args for interactive mode.
void setInstallScreensMode(bool silent, bool semiSilent, const std::optional<SilentArgs>& args) {
    InstallScreensMode& mode = installScreensMode();
    mode.silent = silent;
    mode.semiSilent = semiSilent;
    mode.args = args;
}

// The native-package map file: instances of all lines whose id equals `id`;
// nullopt when the file does not exist.
std::optional<std::vector<std::string>> nativePackageInstances(const std::string& id) {
    // A missing map file yields nullopt, but the only caller folds that into an empty list, so a
    // missing file and an unknown id both end in the same error.
    NativePackageIndex index;
    if (!index.entries()) return std::nullopt;
    return index.instancesOf(id);
}

// Keeps an unset variable (nullopt) apart from one set to the empty string (""), which callers
// compare against their own defaults.
std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// A text option that was given and is neither "" nor "None".
std::optional<std::string> meaningful(const ParsedArgs& opts, const std::string& dest) {
    // "None" counts as absent, like an empty value, so such a value never overwrites a RunState
    // default.
    auto v = opts.text(dest);
    if (!v || v->empty() || *v == "None") return std::nullopt;
    return v;
}

// The last argument 1 overwrites any value already in the environment.
void setNoStartService() { ::setenv("NL_START_SERVICE", "no", 1); }

// Shared by install, installupdates and removeupdates, so the two service options mean the same
// under each of these commands.
void applyServiceOptions(const ParsedArgs& opts) {
    RunState& rs = runState();
    if (opts.flag("noStartSvc")) {
        rs.DONT_START_SERVICES = true;
        setNoStartService();
    }
    if (opts.flag("donotpatchdb")) rs.DONT_PATCH_DB = true;
}

// One instance's silent uninstall, as the clean-up loop and uninstall run it.
bool uninstallInstanceSilently(const std::string& instance) {
    // SETUP_INSTANCE is set before the uninstall arguments are built and the UI is launched, so
    // both see the instance being removed; the result is the UI's own success flag.
    RunState& rs = runState();
    rs.SETUP_INSTANCE = instance;
    SilentArgs args = silentUninstallArgs(instance);
    rs.SILENT_UNINSTALL = true;
    setUninstallScreensMode(true, args);
    return launchUninstallUI();
}

// executeRemoteServiceRestart: restarts the services and reports the outcome
// of the request to the management server. (ok, output)
std::pair<bool, std::optional<std::string>> executeRemoteServiceRestart(const std::string& instance,
                                                                        const std::string& browserId) {
    // The restart outcome becomes 0 or 1 in the status file; the returned ok flag depends only on
    // the UpdateDBPatchInfo exit code, not on whether the restart worked.
    int restartResult = restartServices() ? 0 : 1;
    auto text = [](const char* name) -> std::optional<std::string> {
        AnswerValue v = answersField(name);
        if (isNone(v)) return std::nullopt;
        return toText(v);
    };
    auto installDir = text("installDir");
    if (!installDir) throw std::runtime_error("install directory of " + instance + " is unknown");
    // For a SIL server or client the status directory sits under appDataDir, falling back to
    // installDir when appDataDir is None; otherwise it is installDir/installer.
    bool sil = isTrue(answersField("isSILServer")) || isTrue(answersField("isSILClient"));
    std::string statusDir =
        sil ? text("appDataDir").value_or(*installDir) + "/installer" : *installDir + "/installer";
    // The content is four lines: two zeros, then the restart result and browser id, e.g.
    // "RestartServicesRetVal: 1" after a failed restart.
    const std::string statusFile = statusDir + "/OrvaneSPInfo";
    const std::string content =
        fmt::format("0\n0\nRestartServicesRetVal: {}\nBrowserID: {}", restartResult, browserId);
    // The file must exist before UpdateDBPatchInfo runs, since its -tempdir argument points at
    // this directory; a failed write throws and restartservices reports the restart as failed.
    if (auto r = guarded::writeFileAtomic(statusFile, content, 0644); !r) throw std::runtime_error(r.error);
    getLog().info("Status file {}:\n{}", statusFile, content);
    const CommandResult run =
        runBaseCommand({*installDir + "/Base/UpdateDBPatchInfo", "-instance", instance, "-tempdir", statusDir});
    // A command that never started is given code -1, so it takes the same failure path as a
    // non-zero exit.
    const int code = run.started ? run.exitCode : -1;
    const std::string& output = run.output;
    // The status file is removed whether or not the call succeeded, so the next restart request
    // does not find a stale one.
    if (pathExists(statusFile)) guarded::remove(statusFile);
    if (code != 0) {
        getLog().error("UpdateDBPatchInfo call failed with {} and return code {}. Please check "
                        "\"UpdateDBPatchInfo.log\" for more information",
                        output, code);
        return {false, std::nullopt};
    }
    getLog().info("Updated status to the HubMaster");
    return {true, output};
}

}  // namespace

// Keeps the low 8 bits of a status, the range a process exit code can carry: 256 becomes 0, 258
// becomes 2 and -1 becomes 255.
int processExitStatus(int status) { return status & 0xFF; }

// All work happens in the constructor; every path, a normal return or any exception, sets status_,
// which exitStatus() then returns.
Deploy::Deploy(std::vector<std::string> argv) : argv_(std::move(argv)) {
    try {
        run();
        status_ = runState().EXIT_STATUS;
    } catch (const ExitRequest&) {
        // exitStatusFor maps the caught exception to a status; each catch clause hands it the
        // current exception rather than a status of its own.
        status_ = exitStatusFor(std::current_exception());
    } catch (const std::exception& e) {
        getLog().error("Unexpected failure in {}: {}", command_.empty() ? "start-up" : command_, e.what());
        std::cerr << "Error: " << e.what() << "\n";
        status_ = exitStatusFor(std::current_exception());
    } catch (...) {
        getLog().error("Unexpected failure of an unknown kind");
        std::cerr << "Error: unexpected failure\n";
        status_ = exitStatusFor(std::current_exception());
    }
}

// Help prints the help text and ends the run with EXIT_OK; a parse error prints the parser's text
// to stderr, logs the message and ends with EXIT_OPTION_ERROR; only a successful parse returns.
ParsedArgs Deploy::parseOrExit(const ArgParser& parser, const std::vector<std::string>& words) const {
    ParseOutcome out = parser.parse(words);
    if (out.status == ParseOutcome::Status::Help) {
        std::cout << out.text;
        std::cout.flush();
        exitWith(EXIT_OK);
    }
    if (out.status == ParseOutcome::Status::Error) {
        std::cerr << out.text;
        getLog().error("Invalid command line: {}", out.message);
        exitWith(EXIT_OPTION_ERROR);
    }
    return out.args;
}

// The start time is recorded before parsing, so it covers the whole run, including any clean-up.
void Deploy::run() {
    RunState& rs = runState();
    rs.INSTALL_START_TIME = wallSeconds();

    std::vector<std::string> first;
    // The top-level parser sees only the first word, the command; everything after it is parsed
    // later by that command's own parser.
    if (argv_.size() > 1) first.push_back(argv_[1]);
    const ArgParser top = topLevelParser();
    ParsedArgs parsed = parseOrExit(top, first);
    // The command is lower-cased before the check and dispatch, so "Install" and "INSTALL" both
    // run install().
    command_ = toLower(parsed.text("command").value_or(""));
    if (!isSubCommand(command_)) {
        say("Unrecognized command");
        std::cout << top.helpText();
        std::cout.flush();
        exitWith(EXIT_FAILED);
    }
    // args_ holds the words after the command, e.g. for "dodaziveva install -silentinstall" it
    // holds only "-silentinstall".
    args_.assign(argv_.begin() + 2, argv_.end());

    // Clean-up runs only for install and only when the variable equals "yes" in any case; the
    // variable is removed once handled, and a failed clean-up ends the run before install()
    // starts.
    if (command_ == "install" && iequals(envValue("NL_CLEANUP_EXISTING_INSTANCE").value_or("no"), "yes")) {
        cleanup();
        ::unsetenv("NL_CLEANUP_EXISTING_INSTANCE");
    }

    if (command_ == "install")
        install();
    else if (command_ == "upgrade")
        upgrade();
    else if (command_ == "recover")
        recover();
    else if (command_ == "uninstall")
        uninstall();
    else if (command_ == "cleanup")
        cleanup();
    else if (command_ == "installupdates")
        installupdates();
    else if (command_ == "removeupdates")
        removeupdates();
    else if (command_ == "nlpkgchg")
        nlpkgchg();
    else if (command_ == "custompackage")
        custompackage();
    else if (command_ == "restartservices")
        restartservices();
    else if (command_ == "checkcrc")
        checkcrc();
    else if (command_ == "show_nldb")
        show_nldb();
}

// ---- install -------------------------------------------------------------------

void Deploy::install() {
    // PKG_INSTALL is set before anything else, including the early launch of the interactive UI
    // below.
    RunState& rs = runState();
    rs.PKG_INSTALL = true;
    const auto media = facts().MEDIA_LOCATION;
    // Silent mode comes first from the environment; a default.xml on the medium makes the run
    // semi-silent only when it is not already silent.
    bool silent = envValue("NL_INSTALL_PROG_NAME") == std::optional<std::string>("silent_install");
    const bool semiSilentByMedium = !silent && media && pathExists(*media + "/default.xml");
    if (!media)
        getLog().info("NL_MEDIA_DIR is not set: answer files are taken as given, no medium default.xml");

    // With no arguments and neither kind of silent run, the options are never parsed and the
    // interactive UI starts directly.
    if (args_.empty() && !silent && !semiSilentByMedium) {
        launchInstallUI();
        return;
    }

    const ParsedArgs opts = parseOrExit(installParser(), args_);
    // Secret values are registered right after parsing, before any option value is copied or
    // logged, so later log lines can hide them.
    for (const auto& dest : secretDestinations())
        if (auto v = opts.text(dest); v && !v->empty()) registerSecretValue(*v);

    if (auto v = opts.text("authcode")) rs.AUTHCODE = *v;
    if (auto v = opts.integer("plan_id")) rs.PLAN_ID = *v;
    if (auto v = opts.text("plan_name")) rs.PLAN_NAME = *v;
    rs.CONFIGURE_STAGED_INSTANCE = opts.flag("configurestagedinstance");
    // Configuring a staged instance also forces silent mode in the mode selection below.
    if (rs.CONFIGURE_STAGED_INSTANCE) NLLL().disable();
    rs.SHARED_INSTALLER = opts.flag("sharedinstaller");
    // The lock file is removed only when a staged instance is configured and the type is 7; a
    // failed removal is only a warning.
    if (auto t = opts.integer("stagedinstancetype")) {
        rs.STAGED_INSTANCE_TYPE = *t;
        const std::string lock = "/tmp/.lock_Orvane";
        if (rs.CONFIGURE_STAGED_INSTANCE && *t == 7 && pathExists(lock))
            if (auto r = guarded::remove(lock); !r) getLog().warning(r.error);
    }

    // -samplexml prints a sample request built from -instance and -pkgids and ends the run with
    // EXIT_OK before any answer file is read.
    if (opts.flag("samplexml")) {
        std::cout << sampleRequestText(opts.text("instance"), opts.text("pkgids")) << "\n";
        std::cout.flush();
        exitWith(EXIT_OK);
    }

    if (auto v = opts.text("npkgid")) rs.NPKGID = *v;
    if (opts.text("jobID") == std::optional<std::string>("SEEDING")) rs.SEED_JOB = true;
    // Giving -pkgids turns the run silent only when the ROM fact is set.
    if (opts.has("pkgids") && facts().ROM) silent = true;
    if (opts.flag("standbynode")) {
        rs.HM_STANDBY_INSTALL = true;
        setNoStartService();
    }
    if (opts.flag("activenodefailoverinstance")) rs.FAILOVER_ACTIVE_INSTALL = true;
    applyServiceOptions(opts);
    if (opts.flag("patchStandbyHM")) {
        rs.PATCH_STANDBY_HM = true;
        setNoStartService();
    }

    // The answer file.
    SilentArgs args;
    // With no answer file the defaults are used; an answer file that does not parse as XML ends
    // the run with EXIT_ABORTED before the full parse.
    const auto answerFile = resolveAnswerFile(opts.text("silentxmlfile"), media);
    if (!answerFile) {
        say("Input answers XML file is not provided, use default install parameters");
        args = SilentInstallArgs::defaults();
    } else {
        getLog().info("Answer file: {}", *answerFile);
        if (!SilentXMLParser(*answerFile).isValidXML()) {
            say("Failed to parse the input XML file");
            exitWith(EXIT_ABORTED);
        }
        args = SilentXMLParser(*answerFile).parse();
    }

    // Command-line options are applied after the answer file is read, so they are layered onto the
    // file's values.
    applyInstallOptions(opts, args_, args);
    if (auto msg = mergeProxyOptions(opts, semiSilentByMedium, args)) say(*msg);

    // Push job.
    const AnswerValue jobId = fieldOf(args, "JobID");
    // Only a JobID accepted by isPushJobId marks the run as a push job; its id is then recorded in
    // RunState and passed to setJobId.
    if (isPushJobId(jobId)) {
        rs.JOB_ID = toText(jobId);
        rs.IS_PUSH_PACKAGE_JOB = true;
        setJobId(rs.JOB_ID);
    }
    getLog().info("Is push install job:{}", rs.IS_PUSH_PACKAGE_JOB ? "True" : "False");

    // Only the exact text "1" selects a 32-bit install; silType "1" marks a SIL server and "2" a
    // SIL client.
    if (toText(fieldOf(args, "install32bit")) == "1") rs.INSTALL32ON64 = true;
    const std::string silType = toText(fieldOf(args, "silType"));
    if (silType == "1") rs.IS_SIL_SERVER = true;
    if (silType == "2") rs.IS_SIL_CLIENT = true;
    // The HPK number defaults to 0; None, "0" and "" leave it there, " 12 " becomes 12 after
    // trimming, and a non-number is logged and also leaves 0.
    const AnswerValue hpk = fieldOf(args, "HPKNumberToBeInstalled");
    const std::string hpkText = toText(hpk);
    rs.HPK_NUMBER_TOBEINSTALLED = 0;
    if (!isNone(hpk) && hpkText != "0" && !hpkText.empty()) {
        if (auto n = parseInt(trim(hpkText)))
            rs.HPK_NUMBER_TOBEINSTALLED = *n;
        else
            getLog().info("Invalid HPK Number {}", hpkText);
    }

    // Mode.
    if (silent || opts.flag("silentinstall") || rs.CONFIGURE_STAGED_INSTANCE) {
        // Silent mode comes from the environment, -pkgids with ROM, -silentinstall or
        // staged-instance configuration; the answers are handed to the screens in every case.
        rs.SILENT_INSTALL = true;
        setInstallScreensMode(true, false, args);
    } else if (!args.dialogDict.empty()) {
        rs.SILENT_INSTALL = true;
        setInstallScreensMode(false, true, args);
    } else {
        setInstallScreensMode(false, false, std::nullopt);
    }

    if (auto v = meaningful(opts, "customRolesProp")) {
        if (hasInvalidXMLChar(*v))
            say(fmt::format(
                "Ignoring customrolesprop command line argument [{}] containing invalid XML character.", *v));
        else
            rs.CUSTOM_ROLES_PROPERTY = *v;
    }
    // Only a positive number is stored, so 0 or a negative value leaves the RunState default.
    if (auto n = opts.integer("enablefiletypepermissions"); n && *n > 0) rs.ENABLE_FILETYPE_PERMISSIONS = *n;
    // A non-numeric interface family is ignored without a message.
    if (auto v = meaningful(opts, "interfaceFamily"))
        if (auto n = parseInt(*v)) rs.DEFAULT_PREFERRED_INTERFACE = static_cast<int>(*n);
    if (opts.flag("standardpathsfornativepkgs")) rs.STANDARD_PATH_FOR_NATIVEPKGS = true;
    if (opts.flag("donotaddbranddirtologpath")) rs.DO_NOT_ADD_BRANDDIR_NL_LOG_PATH = true;
    if (auto v = meaningful(opts, "selectedRoles")) rs.ROM_SELECTED_ROLES = digitItems(*v);

    launchInstallUI();
}

// ---- upgrade and recover -------------------------------------------------------

void Deploy::upgrade() {
    // Upgrade and recover differ only in the flag they set; both take the UI with no arguments,
    // otherwise the command-line upgrade path.
    RunState& rs = runState();
    rs.PKG_INSTALL = true;
    rs.PKG_UPGRADE = true;
    if (args_.empty())
        launchInstallUI();
    else
        runCommandLineUpgrade(args_);
}

void Deploy::recover() {
    RunState& rs = runState();
    rs.PKG_INSTALL = true;
    rs.PKG_RECOVER = true;
    if (args_.empty())
        launchInstallUI();
    else
        runCommandLineUpgrade(args_);
}

// ---- uninstall and cleanup -------------------------------------------------------

void Deploy::uninstall() {
    RunState& rs = runState();
    rs.PKG_UNINSTALL = true;
    // With no arguments the interactive uninstall UI runs and no option check is made.
    if (args_.empty()) {
        launchUninstallUI();
        return;
    }
    const ArgParser parser = uninstallParser();
    const ParsedArgs opts = parseOrExit(parser, args_);
    // Deconfiguring a staged instance disables NLLL() for the rest of the run, as configuring one
    // does in install().
    if (opts.flag("deconfigurestagedinstance")) {
        rs.DECONFIGURE_STAGED_INSTANCE = true;
        NLLL().disable();
    }
    if (opts.flag("retainlogs")) rs.RETAINLOGS_AFTERUNINSTALL = true;

    const auto answerFile = opts.text("silentxmlfile");
    const auto instanceOpt = opts.text("instance");
    const auto npkgid = opts.text("npkgid");
    // At least one of answer file, instance or native package id is needed; otherwise usage and an
    // error go to stderr and the run ends with EXIT_OPTION_ERROR.
    if (!answerFile && !instanceOpt && !npkgid) {
        std::cerr << parser.usageText() << "dodaziveva uninstall: error: "
                  << "one of the arguments -i/-instance, -npkgid or -p/-params is required\n";
        getLog().error("Invalid command line: no instance, native package id or answer file to uninstall");
        exitWith(EXIT_OPTION_ERROR);
    }

    std::optional<SilentArgs> args;
    std::vector<std::string> targets;
    // An answer file takes precedence over -instance and -npkgid: its answers drive one silent
    // uninstall, and the installed-instance checks below are skipped.
    if (answerFile) {
        if (!SilentXMLParser(*answerFile).isValidXML()) {
            say("Failed to parse the input XML file");
            exitWith(EXIT_ABORTED);
        }
        args = SilentXMLParser(*answerFile).parse();
        const AnswerValue jobId = fieldOf(*args, "JobID");
        if (isPushJobId(jobId)) {
            rs.JOB_ID = toText(jobId);
            rs.IS_PUSH_PACKAGE_JOB = true;
        }
    } else {
        // A missing list of installed instances ends the run with EXIT_ABORTED before any id is
        // matched.
        const auto installed = getInstalledInstances();
        if (!installed) {
            say("No instances are found on this machine. Exiting.");
            getLog().info("No instances are found on this machine. Exiting.");
            exitWith(EXIT_ABORTED);
        }
        std::optional<std::string> npkgInstance;
        if (npkgid) {
            const auto matches = nativePackageInstances(*npkgid).value_or(std::vector<std::string>{});
            // The id must map to exactly one entry of 11 characters starting with "Instance", e.g.
            // "Instance001"; zero or several matches end the run with EXIT_ABORTED.
            if (matches.size() == 1 && matches[0].size() == 11 && startsWith(matches[0], "Instance")) {
                npkgInstance = matches[0];
                rs.NPKGID = *npkgid;
            } else {
                const std::string msg = fmt::format(
                    "Could not identify the instance for native package ID {}. Registry file "
                    "Orvane/.properties "
                    "could be corrupted.",
                    *npkgid);
                say(msg);
                getLog().error(msg);
                exitWith(EXIT_ABORTED);
            }
        }
        if (auto j = opts.text("jobID")) rs.JOB_ID = *j;
        // An instance found from -npkgid wins over -instance; with neither, the target is "" and
        // fails the check below.
        const std::string target = npkgInstance ? *npkgInstance : instanceOpt.value_or("");
        // "all" in any case uninstalls every installed instance; any other name must be one of
        // them exactly.
        if (iequals(target, "all")) {
            targets = *installed;
        } else if (std::find(installed->begin(), installed->end(), target) != installed->end()) {
            targets = {target};
        } else {
            const std::string msg =
                fmt::format("Instance {} is not installed on this machine, terminating program", target);
            say(msg);
            getLog().error(msg);
            exitWith(EXIT_ABORTED);
        }
    }

    // The push status starts as success before the uninstalls run.
    setJobId(rs.JOB_ID);
    rs.PUSH_JOB_STATUS = QUNINSTALL_SUCCESS;
    getLog().info("Is push install job:{}", rs.IS_PUSH_PACKAGE_JOB ? "True" : "False");

    // The answer-file path launches the uninstall UI once; otherwise each target gets its own
    // silent uninstall, and their results are not checked here.
    if (args) {
        rs.SILENT_UNINSTALL = true;
        setUninstallScreensMode(true, args);
        launchUninstallUI();
    } else {
        for (const auto& instance : targets) uninstallInstanceSilently(instance);
    }
}

// Runs both as its own command and before install; a missing instance list counts as nothing to
// clean up and returns without error.
void Deploy::cleanup() {
    RunState& rs = runState();
    getLog().info("User specified to clean up existing instances before install.");
    const auto installed = getInstalledInstances();
    if (!installed) {
        getLog().info(
            "No instances are found on this machine to cleanup. Starting installing new instance...");
        return;
    }
    getLog().info("Starting cleaning up the following instances:{} ...", join(*installed, ","));
    rs.PKG_UNINSTALL = true;
    rs.PKG_CLEANUP = true;
    std::vector<std::string> failed;
    // Each registered instance is uninstalled in turn; one failure does not stop the loop.
    for (const auto& instance : *installed)
        if (!uninstallInstanceSilently(instance)) failed.push_back(instance);
    // An instance still registered was not cleaned up, whatever its uninstall said.
    if (auto left = getInstalledInstances())
        for (const auto& instance : *left)
            if (std::find(failed.begin(), failed.end(), instance) == failed.end()) failed.push_back(instance);

    // The uninstall state is reset so that an install following in the same process starts from a
    // clean RunState, screen mode and answers; the medium location is read again from
    // NL_MEDIA_DIR.
    rs.PKG_UNINSTALL = false;
    rs.PKG_CLEANUP = false;
    rs.SILENT_UNINSTALL = false;
    setUninstallScreensMode(false, std::nullopt);
    rs.SETUP_INSTANCE.reset();
    rs.PUSH_JOB_STATUS = 0;
    facts().MEDIA_LOCATION = envValue("NL_MEDIA_DIR");
    initializeAnswers(std::nullopt);
    // Any failure sets EXIT_STATUS and ends the run with EXIT_FAILED, so a following install never
    // starts; the extra message is printed only when the command was install.
    if (!failed.empty()) {
        // A failure is never logged as a success, and no new instance is
        // installed over instances that could not be removed.
        rs.EXIT_STATUS = EXIT_FAILED;
        const std::string msg =
            fmt::format("Failed to clean up the instances {}; see the log for the reason", join(failed, ","));
        say(msg);
        getLog().error(msg);
        if (command_ == "install") {
            say("The new instance is not installed.");
            getLog().error("The new instance is not installed.");
        }
        exitWith(EXIT_FAILED);
    }
    getLog().info("Successfully cleaned up all instances. Starting installing new instance...");
}

// ---- updates -------------------------------------------------------------------

void Deploy::installupdates() {
    // The push status starts as failed, so an update that stops early is reported as failed.
    RunState& rs = runState();
    rs.UPDATE_INSTALL = true;
    rs.PUSH_JOB_STATUS = QUPDATE_FAILED;
    std::vector<std::string> words;
    // Words containing ".txt" are dropped before parsing, so the update parser never sees them.
    for (const auto& w : args_)
        if (!contains(w, ".txt")) words.push_back(w);
    const ParsedArgs opts = parseOrExit(installUpdatesParser(), words);
    rs.RESTART_MAC_FINDER = opts.flag("restartMacFinder");
    if (auto vm = opts.text("vm")) rs.SETUP_INSTANCE = *vm;
    applyServiceOptions(opts);
    // UPDATE_INSTANCE in the environment overrides -vm; with neither, or an empty value, the run
    // ends with EXIT_FAILED.
    if (auto env = envValue("UPDATE_INSTANCE")) rs.SETUP_INSTANCE = *env;
    if (!rs.SETUP_INSTANCE || rs.SETUP_INSTANCE->empty()) {
        say("Unable to find instance to update");
        getLog().error("Unable to find instance to update");
        exitWith(EXIT_FAILED);
    }
    const bool silent = opts.flag("silent");
    // Answers for -instance are loaded only for a silent run and only when none are loaded yet.
    if (silent && !answersExist()) initializeAnswers(opts.text("instance"));
    launchInstallUpdatesTUI(silent, opts.flag("rmvInterSectingDiag"));
}

void Deploy::removeupdates() {
    RunState& rs = runState();
    rs.UPDATE_UNINSTALL = true;
    rs.PUSH_JOB_STATUS = QUPDATE_UNDO_UPDATES_FAILED;
    const ParsedArgs opts = parseOrExit(removeUpdatesParser(), args_);
    rs.RESTART_MAC_FINDER = opts.flag("restartMacFinder");
    applyServiceOptions(opts);
    // The -gui value "isNotPushRemovalOfUpdates" is the non-push default; any other value makes
    // the removal silent and is passed on as the push configuration.
    bool silent = opts.text("gui").value_or("isNotPushRemovalOfUpdates") != "isNotPushRemovalOfUpdates";
    const std::string form = opts.text("form").value_or("");
    // A non-empty -form also makes the removal silent and loads answers if none are loaded yet.
    if (!form.empty()) {
        silent = true;
        if (!answersExist()) initializeAnswers(opts.text("instance"));
    }
    // Only a non-silent removal needs UPDATE_INSTANCE; without it the run ends with EXIT_FAILED.
    if (!silent) {
        auto env = envValue("UPDATE_INSTANCE");
        if (!env) {
            say("UPDATE_INSTANCE was not found in the environment");
            getLog().error("UPDATE_INSTANCE was not found in the environment");
            exitWith(EXIT_FAILED);
        }
        rs.SETUP_INSTANCE = *env;
    }
    // A push removal's configuration file reaches the removal (entries, time step, job id).
    std::optional<std::string> pushConfig;
    if (auto gui = opts.text("gui"); gui && *gui != "isNotPushRemovalOfUpdates") pushConfig = *gui;
    launchUninstallUpdatesTUI(silent, pushConfig, form);
}

// ---- nlpkgchg ------------------------------------------------------------------

void Deploy::nlpkgchg() {
    RunState& rs = runState();
    rs.PKG_INSTALL = true;
    const ParsedArgs opts = parseOrExit(nlpkgchgParser(), args_);
    std::map<std::string, std::string> config;
    if (auto g = opts.text("groupname")) {
        const std::string name = trim(*g);
        // The name is trimmed first, so " staff " is checked and stored as "staff"; an empty or
        // unknown group ends the run with EXIT_FAILED.
        if (name.empty() || ::getgrnam(name.c_str()) == nullptr) {
            say(fmt::format("Error: Unable to find group {},please provide a valid group name", *g));
            exitWith(EXIT_FAILED);
        }
        config["orvanegroup"] = name;
    }
    // An invalid permissions value ends the run with EXIT_ABORTED and the checker's message.
    if (auto p = opts.integer("permissions")) {
        PermissionCheck check = checkPermissions(*p);
        if (!check.ok) {
            say(check.error);
            exitWith(EXIT_ABORTED);
        }
        config["permissions"] = std::to_string(*p);
    }
    // Silent when either option is given on the command line, whether or not it was stored in the
    // config map.
    const bool silent = opts.has("groupname") || opts.has("permissions");
    setPackageConfigScreens(opts.text("instance"), config, silent);
    launchPackageConfigUI();
}

// ---- custompackage -------------------------------------------------------------

void Deploy::custompackage() {
    RunState& rs = runState();
    // The medium location is read again from NL_MEDIA_DIR before the options are parsed.
    facts().MEDIA_LOCATION = envValue("NL_MEDIA_DIR");
    rs.CUSTOM_PACKAGE = true;
    const ParsedArgs opts = parseOrExit(customPackageParser(), args_);
    CustomPackageArgs c;
    c.oemid = opts.integer("oemid").value_or(DEFAULT_OEMID);
    c.type = opts.integer("type").value_or(7);
    c.stagingdirectory = opts.text("stagingdirectory").value_or("/opt/customstage");
    c.packages = opts.list("packages");
    c.custompkgname = opts.text("custompkgname").value_or("nldockerimg:latest");
    c.baseos = opts.text("baseos").value_or("centos:latest");
    c.binarysetids = opts.list("binarysetids");
    c.rom = opts.flag("rom");
    c.ansxml = opts.text("ansxml");
    c.noimage = opts.flag("noimage");
    // The instance is always the default instance number as text; no option sets it.
    c.instance = std::to_string(DEFAULT_INSTANCE_NUMBER);
    setCustomPackageScreens(c);
    installScreensMode().customPackageOemId = c.oemid;
    launchInstallUI();
}

// ---- restartservices -----------------------------------------------------------

void Deploy::restartservices() {
    const ParsedArgs opts = parseOrExit(restartServicesParser(), args_);
    const std::string instance = opts.text("instance").value_or("");
    const std::string baseValues = instanceRegistryDir(instance) + "/Base/.properties";
    // The instance must be a valid name and already have a Base/.properties file under its
    // registry directory; otherwise the run ends with EXIT_FAILED.
    if (!isValidInstanceName(instance) || !pathExists(baseValues)) {
        say("Invalid instance argument: " + instance);
        exitWith(EXIT_FAILED);
    }
    const std::string browserId = opts.text("browserId").value_or("");
    std::pair<bool, std::optional<std::string>> result{false, std::nullopt};
    // Failures while loading answers, moving the log or restarting are logged and leave result at
    // its failed default, so they end in the same failure exit.
    try {
        initializeAnswers(instance);
        if (auto logDir = answersField("logDir"); !isNone(logDir)) getLog().moveLog(toText(logDir));
        getLog().info("Restart services requested from Browser ID : {}", browserId);
        result = executeRemoteServiceRestart(instance, browserId);
    } catch (const std::exception& e) {
        getLog().error("Service restart failed: {}", e.what());
    }
    if (!result.first) {
        getLog().info("Service restart failed");
        say("Service restart failed");
        exitWith(EXIT_FAILED);
    }
    getLog().info("Successfully restarted services");
    say("Successfully restarted services");
}

// ---- checkcrc ------------------------------------------------------------------

void Deploy::checkcrc() {
    RunState& rs = runState();
    rs.PKG_INSTALL = true;
    const ParsedArgs opts = parseOrExit(checkcrcParser(), args_);
    const std::string instance = opts.text("instance").value_or("");
    // A comma list such as "a, ,b" gives the packages "a" and "b": items are trimmed and empty
    // ones dropped.
    std::vector<std::string> packages;
    if (auto p = opts.text("packages"))
        for (const auto& item : split(*p, ","))
            if (!trim(item).empty()) packages.push_back(trim(item));
    // The instance must be among the installed instances; no list at all is treated the same as
    // not found.
    const auto installed = getInstalledInstances();
    if (!installed || std::find(installed->begin(), installed->end(), instance) == installed->end()) {
        say(fmt::format("Invalid instance specified: {}", instance));
        exitWith(EXIT_FAILED);
    }
    // An exception from the checker becomes code 2, with its message as the only line.
    std::pair<int, std::vector<std::string>> result;
    try {
        result = CRCChecker(instance, packages);
    } catch (const std::exception& e) {
        getLog().error("Checksum verification failed: {}", e.what());
        result = {2, {e.what()}};
    }
    const auto& [code, lines] = result;
    // Code 0 prints the checker's lines, or a success message when there are none, and ends with
    // EXIT_OK.
    if (code == 0) {
        say(lines.empty() ? "Checksum verification succeeded" : join(lines, "\n"));
        exitWith(EXIT_OK);
    }
    // Code 1 prints each line on its own; any other code prints them joined on one line; both end
    // with EXIT_FAILED.
    if (code == 1) {
        say(fmt::format("Checksum verification failed with error code: {}", code));
        for (const auto& l : lines) say(l);
    } else {
        say(fmt::format("Checksum verification failed with error code {} : {} ", code, join(lines, " ")));
    }
    say("Please check install.log for details");
    exitWith(EXIT_FAILED);
}

// ---- show_nldb -----------------------------------------------------------------

void Deploy::show_nldb() {
    // An unset medium location defaults to /tmp, and the instance to Instance001 when no argument
    // is given.
    if (!facts().MEDIA_LOCATION) facts().MEDIA_LOCATION = "/tmp";
    const std::string instance = args_.empty() ? std::string("Instance001") : args_[0];
    printDatabaseLogins(instance);
    exitWith(EXIT_OK);
}

// ---- the program ---------------------------------------------------------------

int dodazivevaMain(int argc, char** argv) {
    // Start-up runs in a fixed order: run facts, then hooks connected and checked, then the
    // process log; a failure there returns a status before any command is parsed.
    std::vector<std::string> args(argv, argv + argc);
    try {
        initRunFacts();
        connectHooks();
        requireHooksConnected();
        initProcessLog(args);
    } catch (const std::exception& e) {
        std::cerr << "Error: unable to start: " << e.what() << "\n";
        return processExitStatus(exitStatusFor(std::current_exception()));
    }
    // The Deploy constructor does the whole run; its status is reduced to the low 8 bits for the
    // process.
    int status = Deploy(args).exitStatus();
    return processExitStatus(status);
}

}  // namespace dzv
