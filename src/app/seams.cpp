/*
 * Maps each dispatcher call declared in seams.h onto the module that serves it, mostly by
 * forwarding. Calls for wizards and tools outside this build throw FeatureUnavailable through
 * unavailable(). The uninstall and package-configuration screen settings are accepted and ignored.
 * The screen settings and the custom-package arguments are stored in shared state:
 * installScreensMode() and a file-local optional. Later calls read that state back.
 */
#include "app/seams.h"
#include "app/wiring.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "install/recordinputs.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installerprocess_network.h"
#include "install/installscreens.h"
#include "installmodel/passwords.h"
#include "installmodel/services.h"
#include "media/crcchecker.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "registration/sim.h"

namespace dzv {

namespace {

[[noreturn]] void unavailable(const std::string& what) {
    throw FeatureUnavailable(what + " is not available in this build");
}

}  // namespace

// ---- Start-up ----------------------------------------------------------------

void initFacts() {
    // Run facts are filled first, then the hooks are connected; connecting does not check the
    // wiring, requireHooksConnected does.
    initRunFacts();
    connectHooks();
}

void initProcessLogFor(const std::vector<std::string>& argv) { initProcessLog(argv); }

void registerSecret(const std::string& value) { registerSecretValue(value); }

// ---- Shared tables -----------------------------------------------------------

long long defaultOemId() { return DEFAULT_OEMID; }

std::vector<std::string> dockerizedPackages() { return DOCKERIZED_PACKAGES; }

// ---- Change list -------------------------------------------------------------

void changeListDisable() { NLLL().disable(); }
void changeListExit() { NLLL().exit(); }

// ---- Answer files and answers --------------------------------------------------

bool answerFileIsWellFormed(const std::string& path) { return SilentXMLParser(path).isValidXML(); }

SilentArgs readAnswerFile(const std::string& path) { return SilentXMLParser(path).parse(); }

SilentArgs silentDefaults() { return SilentInstallArgs::defaults(); }

// Answers count as present when an instance is known or the "instance" field is set to something
// other than none.
bool answersExist() {
    Answers& a = inputs();
    return a.instance().has_value() || (a.isSet("instance") && !isNone(a.get("instance")));
}

// An unknown field makes inputs().get throw std::out_of_range; that is turned into the none value,
// so callers need no try block.
AnswerValue answersField(const std::string& name) {
    try {
        return inputs().get(name);
    } catch (const std::out_of_range&) {
        return answerNone();
    }
}

void initializeAnswers(const std::optional<std::string>& instance) {
    // Only an instance name opens a registry; any other word ("newinstance") starts fresh.
    if (instance && isValidInstanceName(*instance))
        initialize(instance);
    else
        initialize(std::nullopt);
}

void discardAnswers() { initialize(std::nullopt); }

// ---- Screens' silent settings ---------------------------------------------------

void setInstallScreensMode(bool silent, bool semiSilent, const std::optional<SilentArgs>& args) {
    // Every field of the shared mode is overwritten, so a previous call's arguments never carry
    // over.
    InstallScreensMode& mode = installScreensMode();
    mode.silent = silent;
    mode.semiSilent = semiSilent;
    mode.args = args;
}
void setInstallScreensCustomPackage(long long oemid) { installScreensMode().customPackageOemId = oemid; }
namespace {
// File-local storage; it stays empty until setCustomPackageScreens is called and is handed out by
// reference.
std::optional<CustomPackageArgs> g_customPackageArgs;
}
void setCustomPackageScreens(const CustomPackageArgs& args) { g_customPackageArgs = args; }
const std::optional<CustomPackageArgs>& customPackageArgs() { return g_customPackageArgs; }
// Accepts and ignores its arguments.
void setUninstallScreensMode(bool, const std::optional<SilentArgs>&) {}
// Besides building the record, this sets the run's SETUP_INSTANCE. The record asks for removal of
// everything on that instance, with job id "0".
SilentArgs silentUninstallArgs(const std::string& instance) {
    runState().SETUP_INSTANCE = instance;
    SilentArgs a;
    SilentFields& f = a.fields;
    f["JobID"] = answerText("0");
    f["instance"] = answerText(instance);
    f["remove_all"] = answerBool(true);
    return a;
}
void setPackageConfigScreens(const std::optional<std::string>&, const std::map<std::string, std::string>&,
                             bool) {}

// ---- Wizard families --------------------------------------------------------------

void runInstallWizard() { runInstallWizardFamily(); }
// Each of these throws FeatureUnavailable naming the missing piece, so their declared return
// values are never produced.
void runUninstallWizard() { unavailable("uninstall wizard"); }
void runInstallUpdatesWizard(bool) { unavailable("update installer"); }
void installUpdatesSilently(bool, const std::optional<std::string>&) { unavailable("update installer"); }
void runUninstallUpdatesWizard(bool) { unavailable("update removal"); }
void uninstallUpdatesSilently(const std::optional<std::string>&, const std::string&) {
    unavailable("update removal");
}
std::optional<std::string> pushConfigJobId(const std::string&) {
    unavailable("push removal answer file reader");
}
bool updateJobStatus(const std::string&) { unavailable("update job status report"); }
void runPackageConfigWizard() { unavailable("package configuration wizard"); }

// ---- Registration, services, tools ------------------------------------------------

bool reportStatus2Pusher() { unavailable("job status report"); }
void stopStandAloneNetworkDaemon() { stopStandAloneNLFWD(); }
// setPermissionsOnFailureIfRequired() is defined in installmodel/permissions.cpp.
// startServices(), restartServices() and serviceUpRate() are those of installmodel/services.h.
std::pair<int, std::string> runBaseCommand(const std::vector<std::string>& argv) {
    // A command that could not be started gives -1 in place of an exit code, together with
    // whatever output was captured.
    CommandResult r = runBaseCommand(argv, BaseCommandOptions{});
    return {r.started ? r.exitCode : -1, r.output};
}
void recordRomProgress(const std::string& instance, const std::string& progress) {
    updateRomStatus(instance, progress);
}
std::optional<std::vector<std::string>> installedPackages(const std::string& instance) {
    // An invalid instance name gives nullopt without opening the registry.
    if (!isValidInstanceName(instance)) return std::nullopt;
    return UnixRegistryHelper(instance).getListOfInstalledPackages();
}

std::optional<std::vector<std::string>> nativePackageInstances(const std::string& id) {
    NativePackageIndex index;
    // A falsy entries() gives nullopt, which callers can tell apart from an id that has an empty
    // instance list.
    if (!index.entries()) return std::nullopt;
    return index.instancesOf(id);
}

void removeNativePackageId(const std::string& id) { NativePackageIndex().remove(id); }

std::pair<int, std::vector<std::string>> runChecksumVerification(const std::string& instance,
                                                                 const std::vector<std::string>& packages) {
    // CRCChecker's result is returned directly as the (code, output lines) pair.
    return CRCChecker(instance, packages);
}

void runCommandLineUpgrade(const std::vector<std::string>&) { unavailable("command-line upgrade"); }

std::string sampleRegistrationRequest(const std::optional<std::string>& instance,
                                      const std::optional<std::string>& pkgids) {
    return sampleRequestText(instance, pkgids);
}

void printDatabaseLogins(const std::string&) { unavailable("database login listing"); }

}  // namespace dzv
