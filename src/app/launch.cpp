/*
 * Runs the install, uninstall, update and package-configuration wizards, and after most of them a
 * finishing sequence of clean-up and job-status reporting. Wizard exceptions of the std::exception
 * family are logged and stored in RunState's EXIT_STATUS through exitStatusFor. The finishing
 * steps go through step(), so one failing step does not skip the others. A run is ended by
 * exitWith, which throws ExitRequest for Deploy to turn into the process status. The decisions
 * read the shared RunState flags and the current answers, so the wizard's values are what the
 * sequence acts on.
 */
#include "app/launch.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>

#include <fmt/format.h>

#include "app/exitmapping.h"
#include "app/notbuilt.h"
#include "app/removeupdates.h"
#include "pkgconfig/packageconfig.h"
#include "uninstall/uninstaller.h"
#include "foundation/access.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/exitstatus.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "install/installerprocess.h"
#include "install/installerprocess_network.h"
#include "installmodel/answers.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "registry/libregistry.h"
#include "updates/updateinstall.h"
#include "updates/updaterecords.h"
#include "updates/updateremoval.h"
#include "wizard/xmlhandler.h"


namespace fs = std::filesystem;

namespace dzv {

// The run is ended by throwing rather than by exiting in place, so the stack unwinds and the
// caller can read the status. Handlers that catch std::exception let it pass.
void exitWith(int status) { throw ExitRequest{status}; }

// The line is flushed at once, so it is already out before any later step writes or the run ends.
void say(std::string_view line) {
    std::cout << line << '\n';
    std::cout.flush();
}

namespace {

// Installed packages of an instance's registry; nullopt when it cannot be read.
std::optional<std::vector<std::string>> installedPackages(const std::string& instance) {
    // An invalid instance name returns nullopt without touching the registry.
    if (!isValidInstanceName(instance)) return std::nullopt;
    return UnixRegistryHelper(instance).getListOfInstalledPackages();
}

std::optional<std::string> envValue(const char* name) {
    // An unset variable gives nullopt, while one set to an empty value gives "".
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> answerText(const char* name) {
    AnswerValue v = answersField(name);
    if (isNone(v)) return std::nullopt;
    std::string t = toText(v);
    // A real none, empty text and the literal text "None" all count as unset.
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

bool answerTrue(const char* name) {
    AnswerValue v = answersField(name);
    // A true value, or the text "1", "True" or "true", counts as true. Anything else, "yes"
    // included, counts as false.
    if (isTrue(v)) return true;
    std::string t = toText(v);
    return t == "1" || t == "True" || t == "true";
}

// The instance being worked on: the answers' instance, else SETUP_INSTANCE.
std::optional<std::string> currentInstance() {
    // Falls back to SETUP_INSTANCE when there are no answers or when their instance is unset.
    if (answersExist())
        if (auto i = answerText("instance")) return i;
    return runState().SETUP_INSTANCE;
}

// Runs one step of a finishing sequence: a failure is logged, never skips the rest.
void step(const char* what, const std::function<void()>& fn) {
    // Only std::exception failures are caught here. An ExitRequest raised inside fn passes
    // straight through and ends the whole sequence.
    try {
        fn();
    } catch (const std::exception& e) {
        getLog().error("{} failed: {}", what, e.what());
    }
}

std::string today() {
    // Gives the local date as eight digits, year then month then day. It names the dated log
    // folder that the rolled-back install log is moved into.
    std::time_t t = static_cast<std::time_t>(wallSeconds());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

bool isPushJob() { return runState().IS_PUSH_PACKAGE_JOB; }

// ---- Install finishing steps ---------------------------------------------------

void stopStandAloneFirewallDaemon() {
    auto pid = envValue("NLFWD_PID");
    bool started = envValue("standAlonefwcStarted") == std::optional<std::string>("yes");
    // There is nothing to stop unless the answers ask for firewall configuration, a daemon pid is
    // exported, or standAlonefwcStarted is exactly "yes".
    if (!(answersExist() && answerTrue("isFwConfig")) && !pid && !started) return;
    stopStandAloneNLFWD();
}

// Rollback of an instance that failed before its registry was written. Only
// what this run created is removed (the change list's record); each target
// is logged before.
void rollbackHalfCreatedInstance() {
    RunState& rs = runState();
    getLog().info("Instance failed before creating registry. Cleaning up");
    if (answersExist()) {
        auto instance = answerText("instance");
        if (instance) {
            std::string reg = instanceRegistryDir(*instance);
            if (existsNoFollow(reg)) getLog().info("Deleting registry:{}", reg);
        }
        if (auto d = answerText("appDataDir"); d && existsNoFollow(*d))
            getLog().info("Deleting App Data directory:{}", *d);
        if (answerTrue("isSILServer"))
            if (auto d = answerText("silMountPath"); d && existsNoFollow(*d))
                getLog().info("Deleting SIL mount path: {}", *d);
        if (auto d = answerText("logDir"); d && existsNoFollow(*d)) {
            // The install log is moved out to the dated log folder before its directory is listed
            // for deletion, so the record of the failure survives.
            step("Moving the install log",
                 [] { getLog().moveLog(facts().LOGS_LOCATION + "/" + today(), std::string("uninstall")); });
            getLog().info("Deleting log directory:{}", *d);
        }
        if (!rs.CONFIGURE_STAGED_INSTANCE)
            if (auto d = answerText("installDir"); d && existsNoFollow(*d))
                getLog().info("Deleting install directory:{}", *d);
        // The navigator lets go of its file (and the lock beside it) first.
        step("Closing the navigator", [] {
            if (hasInstallNavigator()) setInstallNavigator(nullptr);
        });
        step("Rollback", [] {
            // The log that says why the instance failed stays.
            std::vector<std::string> keep = {getLog().getLogFilePath(), getLog().getDebugLogFilePath()};
            // The current log and debug log are passed as paths to keep, so the rollback cannot
            // delete them. Paths it refuses are only counted and are not retried.
            UndoReport r = undoCreated(NLLL(), keep);
            getLog().info("Rollback removed {} paths, refused {}", r.removed.size(), r.refused.size());
        });
    }
    // The job status line is printed even when there are no answers. The run then ends with
    // EXIT_ABORTED, and nothing after the call to this function runs.
    say(fmt::format(SETUP_ERROR_FORMAT, rs.PUSH_JOB_STATUS));
    exitWith(EXIT_ABORTED);
}

void runSeedJobUninstall(const std::string& instance) {
    // Runs this program's own uninstall from RUNDIR and keeps the logs. Each of the listed path
    // variables that is set and non-empty gets RUNDIR prepended, so PATH=/usr/bin becomes
    // RUNDIR:/usr/bin. Unset variables stay unset.
    const std::string rundir = facts().RUNDIR;
    CommandSpec spec;
    spec.argv = {rundir + "/install", "uninstall", "-instance", instance, "-retainlogs"};
    for (const char* var :
         {"PATH", "LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH", "LD_LIBRARY64_PATH", "LD_LIBRARYN32_PATH"}) {
        auto v = envValue(var);
        if (v && !v->empty()) spec.envOverrides[var] = rundir + ":" + *v;
    }
    CommandResult r = runCommand(spec);
    // A failure is only logged: with the command's output when it started, or with the reason it
    // could not start.
    if (!r.ok())
        getLog().error("Failed to uninstall instance after seed job failure:{}",
                                   r.started ? r.output : r.error);
}

// A push job's update status goes to the management server (a failing report is only logged).
void reportUpdateJobStatus() {
    RunState& rs = runState();
    try {
        // Without a setup instance there is nothing to report.
        if (!rs.SETUP_INSTANCE) return;
        UnixRegistryHelper reg(*rs.SETUP_INSTANCE);
        auto logDir = reg.getRegistry("EventManager", "dEVLOGDIR");
        auto installDir = answerText("installDir");
        if (!logDir || !installDir) {
            getLog().warning("Cannot report the update job status: the instance's directories are not known");
            return;
        }
        // The parent of the registered event log directory is passed, with trailing slashes
        // removed from the log directory first.
        updateJobStatus(*rs.SETUP_INSTANCE, *installDir, dirName(stripSlashes(*logDir)), rs.JOB_ID, UPDATE_INSTALL_JOB,
                        isTrue(answersField("decoupledInstall")));
    } catch (const std::exception& e) {
        getLog().error("Failed to update the job status: {}", e.what());
    }
}

// A push job's uninstall status (QUNINSTALL_SUCCESS, QUNINSTALL_FAILED, ...)
// goes to the management server through the job status tool: the status file
// (job id, status, job type) is written into the instance's installer
// directory (the application data directory's on a shared install location),
// the tool reads it from there, and the file goes afterwards. False when the
// report did not get through.
bool reportUninstallJobStatus(const std::string& instance) {
    auto installDir = answerText("installDir");
    if (!installDir) {
        getLog().warning("Cannot report the uninstall job status: the install directory of {} is not known",
                         instance);
        return false;
    }
    const bool sil = runState().IS_SIL_CLIENT || runState().IS_SIL_SERVER || answerTrue("isSILClient") ||
                     answerTrue("isSILServer");
    // On a shared install location the status file goes under appDataDir, or under installDir when
    // appDataDir is unset.
    const std::string statusDir = (sil ? answerText("appDataDir").value_or(*installDir) : *installDir) + "/installer";
    const std::string tool = *installDir + "/Base/UpdateDBPatchInfo";
    // The tool is checked before the status file is written, so a missing tool leaves no file
    // behind.
    if (!pathExists(tool)) {
        getLog().error("Neither VuvOvudIzurera nor UpdateDBPatchInfo available to update job status to HM.");
        return false;
    }
    const std::string statusFile = statusDir + "/OrvaneSPInfo";
    // The file holds three lines: the job id, the push job status, then the fixed job type 1.
    const std::string content = fmt::format("{}\n{}\nJobType: 1", runState().JOB_ID, runState().PUSH_JOB_STATUS);
    if (auto r = guarded::writeFileAtomic(statusFile, content, 0644); !r) {
        getLog().error("Cannot write the job status file {}: {}", statusFile, r.error);
        return false;
    }
    const CommandResult run = runBaseCommand({tool, "-instance", instance, "-tempdir", statusDir});
    // The status file is removed whether or not the tool succeeded. A failed removal is only a
    // warning.
    if (existsNoFollow(statusFile))
        if (auto r = guarded::remove(statusFile); !r) getLog().warning(r.error);
    if (!run.ok()) {
        getLog().error("UpdateDBPatchInfo call failed with {} and return code {}", run.started ? run.output : run.error,
                       run.started ? run.exitCode : -1);
        return false;
    }
    return true;
}

}  // namespace

void deleteStatusFiles() {
    if (!answersExist()) return;
    std::vector<std::string> dirs;
    if (auto d = answerText("appDataDir")) dirs.push_back(*d + "/installer");
    bool sil = runState().IS_SIL_CLIENT || runState().IS_SIL_SERVER || answerTrue("isSILClient") ||
               answerTrue("isSILServer");
    if (!sil)
        if (auto d = answerText("installDir")) dirs.push_back(*d + "/installer");
    for (const auto& dir : dirs) {
        std::error_code ec;
        // An error opening or advancing the iterator ends the scan of that directory without a
        // message, so a missing directory is simply skipped.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // InstallStatus.xml matches, while Status.txt and install.xml do not.
            if (!endsWith(name, ".xml") || !contains(name, "Status")) continue;
            std::error_code fec;
            // Directories and other entries that are not regular files are left alone.
            if (!it->is_regular_file(fec)) continue;
            if (auto r = guarded::remove(it->path().string()); !r) getLog().warning(r.error);
        }
    }
}

// ---- Install, upgrade, recovery and custom packages ------------------------------

void launchInstallUI() {
    RunState& rs = runState();
    try {
        runInstallWizardFamily();
    } catch (const std::exception& e) {
        getLog().error("Exception in runInstallTUI:{}", e.what());
        // The failure is recorded, not rethrown, so the finishing sequence still runs.
        // PUSH_JOB_STATUS is set only when the wizard left it at zero, which keeps any specific
        // code it had set.
        rs.EXIT_STATUS = exitStatusFor(std::current_exception());
        if (rs.PUSH_JOB_STATUS == 0)
            rs.PUSH_JOB_STATUS = rs.SERVICEPACK_INSTALL ? QUPDATE_FAILED : QINSTALL_FAILED;
    }

    // Set once the job status line has been printed, so step 12 does not print it a second time.
    bool setupErrorPrinted = false;
    // 1. A message for the console.
    if (rs.CONSOLE_ERR_MSG) say(*rs.CONSOLE_ERR_MSG);
    // 2. The 32-bit install marker.
    step("Removing the install marker", [] {
        const std::string marker = "/tmp/nlpkgadd_unlock_32";
        if (existsNoFollow(marker))
            if (auto r = guarded::remove(marker); !r) getLog().warning(r.error);
    });
    // 3. The stand-alone network daemon of a firewall configuration.
    step("Stopping the network daemon", stopStandAloneFirewallDaemon);
    // 4. Rollback of a half-created instance; ends the run.
    if (rs.NEW_INSTANCE && rs.ROLLBACK_INSTALL && !iequals(envValue("NL_NO_ROLLBACK").value_or(""), "yes"))
        rollbackHalfCreatedInstance();
    // 5. The resume file of a service-pack install.
    if (rs.SERVICEPACK_INSTALL)
        step("Deleting the resume file", [] {
            auto instance = currentInstance();
            if (!instance) return;
            std::string resume = instanceRegistryDir(*instance) + "/install.xml";
            if (existsNoFollow(resume)) {
                getLog().info("Deleting resume file for service pack install:{}", resume);
                if (auto r = guarded::remove(resume); !r) getLog().warning(r.error);
            }
        });
    // 6. Services of an existing instance after a silent install.
    step("Starting services", [&rs] {
        // Services are started only after a silent install into an existing, non-custom instance
        // with answers. Even then they are not touched when every service is already up, at a rate
        // of 100.
        if (!rs.SILENT_INSTALL || rs.NEW_INSTANCE || rs.CUSTOM_PACKAGE || !answersExist()) return;
        if (serviceUpRate() == 100) return;
        setPermissionsOnFailureIfRequired();
        startServices();
    });
    // 7. The push-job report.
    const bool success = isInstallSuccessCode(rs.PUSH_JOB_STATUS);
    // A push job that is neither a seed nor a standby install reports when it failed. It also
    // reports on a management-server instance after a service pack or update.
    if (isPushJob() && !rs.SEED_JOB && !rs.HM_STANDBY_INSTALL &&
        (!success || (rs.IS_HM && (rs.SERVICEPACK_INSTALL || rs.UPDATE_INSTALL)))) {
        if (answersExist())
            step("Reporting the job status", [] {
                getLog().info(reportStatus2Pusher() ? "Successfully updated job status to HM"
                                                    : "Error updating job status to HM");
            });
    } else if (isPushJob() && rs.SEED_JOB) {
        auto instance = currentInstance();
        if (answersExist() && instance) {
            // A failed seed install is uninstalled again. Otherwise a shared-location client
            // deletes the seed folder two levels above installDir, so /opt/a/b/inst gives
            // /opt/a/seed.
            if (rs.PUSH_JOB_STATUS == QINSTALL_FAILED) {
                step("Seed job clean-up", [&] { runSeedJobUninstall(*instance); });
            } else if (rs.IS_SIL_CLIENT || answerTrue("isSILClient")) {
                step("Deleting the seed medium", [] {
                    auto dir = answerText("installDir");
                    if (!dir) return;
                    fs::path seed = fs::path(*dir).parent_path().parent_path() / "seed";
                    if (existsNoFollow(seed.string()))
                        if (auto r = guarded::rmtree(seed.string()); !r) getLog().warning(r.error);
                });
            }
        }
        // A seed job always prints its job status line, whatever the outcome.
        say(fmt::format(SETUP_ERROR_FORMAT, rs.PUSH_JOB_STATUS));
        setupErrorPrinted = true;
    } else if (!rs.CUSTOM_PACKAGE) {
        getLog().info("No need to update job status to HM");
    }
    // 8. Temporary status files.
    step("Deleting status files", deleteStatusFiles);
    // 9. Roles-installer progress of a push job.
    if (isPushJob())
        step("Recording the roles installer progress", [] {
            if (auto instance = currentInstance()) updateRomStatus(*instance, "2070");
        });
    // 10. Roles manager hand-over.
    step("Roles manager hand-over", [&rs] {
        auto instance = currentInstance();
        // With the roles manager fact set, the instance's roles manager folder is removed only
        // when it is a real directory, not a symlink. Otherwise an interactive install with
        // selected roles writes /tmp/.rom naming the instance.
        if (facts().ROM) {
            if (!instance) return;
            std::string dir = instanceRegistryDir(*instance) + "/" + NLREG_ROLES_MANAGER;
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(dir, ec)))
                if (auto r = guarded::rmtree(dir); !r) getLog().warning(r.error);
        } else if (!rs.SILENT_INSTALL && !rs.RECORD_ANSWERS && answersExist() && instance) {
            AnswerValue roles = answersField("selectedRoles");
            auto list = asList(roles);
            if (list && !list->empty())
                if (auto r = guarded::writeFileAtomic("/tmp/.rom", "FOCUS=" + *instance, 0644); !r)
                    getLog().warning(r.error);
        }
    });
    // 11. Close the change list.
    step("Closing the change list", [] { NLLL().exit(); });
    // 12. A failed install ends with -1.
    if (rs.PUSH_JOB_STATUS != 0 && !success && rs.PUSH_JOB_STATUS != QINSTALL_BASE_PACKAGE_SUCCESS) {
        // A failed run always says so on the console (the step that failed has
        // said why, when it knew); the job status stays the last line.
        if (!setupErrorPrinted) say(formatLocalizedString("FATAL_ERROR_GENERIC", {getLog().getLogFilePath()}));
        if (isPushJob() && !setupErrorPrinted) say(fmt::format(SETUP_ERROR_FORMAT, rs.PUSH_JOB_STATUS));
        getLog().info("Installation failed");
        // The failure ends the run with EXIT_ABORTED after all cleanup steps have run.
        exitWith(EXIT_ABORTED);
    }
    // 13.
    if (!rs.PKG_UPGRADE && !rs.PKG_RECOVER) getLog().info("Install completed successfully");
}

// ---- Uninstall ---------------------------------------------------------------

bool uninstallSucceeded(std::int64_t status) {
    // Any other status, zero included, counts as a failure.
    return status == QUNINSTALL_SUCCESS || status == QUNINSTALL_SUCCESS_REBOOT_NEEDED ||
           status == QUNINSTALL_SUCCESS_REBOOTING || status == QUNINSTALL_FORCE_UNINSTALL_SUCCESS;
}

bool launchUninstallUI() {
    RunState& rs = runState();
    // Taken before the wizard runs, so only a status change made during this uninstall marks it as
    // failed.
    const int exitBefore = rs.EXIT_STATUS;
    bool failed = false;
    std::string failureMessage;
    try {
        runUninstallWizard();
    } catch (const std::exception& e) {
        getLog().error("Exception in runUninstallTUI:{}", e.what());
        rs.EXIT_STATUS = exitStatusFor(std::current_exception());
        failureMessage = e.what();
        failed = true;
        if (isPushJob()) rs.PUSH_JOB_STATUS = QUNINSTALL_FAILED;
    } catch (const ExitRequest& r) {
        // During clean-up an exit request of one instance's uninstall ends
        // only that uninstall; the caller's loop goes on.
        if (!rs.PKG_CLEANUP) throw;
        getLog().info("Uninstall of the instance ended with status {}", r.status);
        if (r.status != EXIT_OK) {
            rs.EXIT_STATUS = EXIT_FAILED;
            failed = true;
        }
    }
    // A status that became non-zero during the wizard marks a failure even when nothing was
    // thrown.
    if (rs.EXIT_STATUS != EXIT_OK && exitBefore == EXIT_OK) failed = true;
    if (isPushJob() && !uninstallSucceeded(rs.PUSH_JOB_STATUS)) failed = true;
    // A failed or refused uninstall says so on the console, with the reason.
    if (failed && !failureMessage.empty()) say(failureMessage);
    // Clean-up returns here for each instance, without a job report, package id removal or closing
    // the change list.
    if (rs.PKG_CLEANUP) return !failed;

    if (isPushJob() && !rs.SEED_JOB) {
        step("Reporting the uninstall job status", [failed, &rs] {
            auto instance = currentInstance();
            std::optional<std::vector<std::string>> pkgs;
            if (instance) pkgs = installedPackages(*instance);
            // A report is sent only while the instance's registry still lists installed packages.
            // Otherwise the outcome is only logged.
            if (pkgs && !pkgs->empty()) {
                getLog().info(reportUninstallJobStatus(*instance) ? "Successfully updated job status to HM"
                                                                  : "Error updating job status to HM");
            } else if (failed) {
                // A failure is never reported as a completed job.
                getLog().error("Uninstall job failed with status {}", rs.PUSH_JOB_STATUS);
            } else {
                getLog().info("Uninstall job completed successfully");
            }
        });
    } else {
        getLog().info("No need to update job status to HM");
    }
    // Skipped when NPKGID is "0".
    if (rs.NPKGID != "0") step("Removing the native package id", [&rs] { NativePackageIndex().remove(rs.NPKGID); });
    step("Deleting status files", deleteStatusFiles);
    step("Closing the change list", [] { NLLL().exit(); });
    // Only a failed push job prints the job status line.
    if (failed && isPushJob()) say(fmt::format(SETUP_ERROR_FORMAT, rs.PUSH_JOB_STATUS));
    return !failed;
}

// ---- Updates -----------------------------------------------------------------

void launchInstallUpdatesTUI(bool isSilentInstall, bool removeIntersectingDiagUpdates) {
    RunState& rs = runState();
    try {
        if (isSilentInstall) {
            UpdateInstallOptions o;
            o.removeIntersectingDiagUpdates = removeIntersectingDiagUpdates;
            o.skipDBpatchinstall = rs.DONT_PATCH_DB;
            // A failed silent install prints the console message and the job status, but it still
            // reports the job and goes on to the finishing steps.
            if (!installUpdatesSilently(o)) {
                rs.EXIT_STATUS = EXIT_FAILED;
                if (rs.CONSOLE_ERR_MSG) say(*rs.CONSOLE_ERR_MSG);
                say(fmt::format(SETUP_ERROR_FORMAT, rs.PUSH_JOB_STATUS));
            }
            if (isPushJob()) reportUpdateJobStatus();
        } else {
            runInstallUpdatesWizard(rs.DONT_PATCH_DB);
        }
    } catch (const std::exception& e) {
        getLog().error("Fatal error, unable to initialize the updates installer: {}", e.what());
        rs.EXIT_STATUS = exitStatusFor(std::current_exception());
    }
    // After a silent install, permissions and services are handled even when the installer threw.
    if (isSilentInstall) {
        step("Applying permissions", setPermissionsOnFailureIfRequired);
        step("Starting services", startServices);
    }
    step("Closing the change list", [] { NLLL().exit(); });
}

void launchUninstallUpdatesTUI(bool isSilentUninstall, const std::optional<std::string>& pushConfigFilePath,
                               const std::string& form) {
    RunState& rs = runState();
    try {
        if (isSilentUninstall)
            uninstallUpdatesSilently(pushConfigFilePath, form);
        else
            runUninstallUpdatesWizard(rs.DONT_PATCH_DB);
    } catch (const std::exception& e) {
        getLog().error("Fatal error, unable to initialize the updates installer: {}", e.what());
        rs.EXIT_STATUS = exitStatusFor(std::current_exception());
    }
    if (isSilentUninstall) {
        if (pushConfigFilePath)
            step("Reporting the update job status", [&] {
                // The job id is read from the push config file before the report. Without a job id
                // no report is sent.
                if (auto jobId = pushConfigJobId(*pushConfigFilePath)) {
                    rs.JOB_ID = *jobId;
                    reportUpdateJobStatus();
                }
            });
        step("Applying permissions", setPermissionsOnFailureIfRequired);
        step("Starting services", startServices);
    }
    step("Closing the change list", [] { NLLL().exit(); });
}

// ---- Package configuration ---------------------------------------------------

void launchPackageConfigUI() {
    RunState& rs = runState();
    // Change recording is switched off before the wizard. Unlike the other launchers this one has
    // no finishing sequence: a failure prints the reason and exits with EXIT_FAILED.
    NLLL().disable();
    getLog().info("Starting Package configuration");
    rs.PKG_CONFIG = true;
    try {
        runPackageConfigWizard();
    } catch (const std::exception& e) {
        getLog().error("Unable to complete configuration due to {}", e.what());
        say(fmt::format("Unable to complete configuration due to {}", e.what()));
        exitWith(EXIT_FAILED);
    }
}

}  // namespace dzv
