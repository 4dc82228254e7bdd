#include "app/wiring.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/answervalue.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installscreens.h"
#include "install/mediumupdates.h"
#include "installmodel/passwords.h"
#include "installmodel/permissions.h"
#include "install/postinstall.h"
#include "install/recordinputs.h"
#include "installmodel/services.h"
#include "media/filehandler.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "updates/postupdate.h"
#include "updates/updateinstall.h"
#include "wizard/tui.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {

namespace {

// Every hook table lists its hooks in unconnectedHooks(); a table whose
// members are all hooks is checked against its size, so a hook added to it
// without being listed there fails the build.
static_assert(sizeof(WizardHooks) == 3 * sizeof(std::function<void()>),
              "list every WizardHooks member below");
static_assert(sizeof(AccessHooks) == 3 * sizeof(std::function<void()>),
              "list every AccessHooks member below");
static_assert(sizeof(ConsoleHeaderSource) == 3 * sizeof(std::function<void()>),
              "list every ConsoleHeaderSource member below");
static_assert(sizeof(HostNameSource) == 3 * sizeof(std::function<void()>),
              "list every HostNameSource member below");

// The brand's scripts and the detect script work on the install of this run.
bool copyBrandFilesOfRun(const std::string& brandName) {
    try {
        return copyBrandFiles(brandName, transferSettingsOfRun());
    } catch (const std::exception& e) {
        getLog().error("Cannot install the brand's scripts: {}", e.what());
        return false;
    }
}

bool updateDetectScriptOfRun(const std::string& dodazivevaPath) {
    try {
        return updateDetectScript(dodazivevaPath, transferSettingsOfRun());
    } catch (const std::exception& e) {
        getLog().error("Cannot refresh the detect script: {}", e.what());
        return false;
    }
}

// The restart-services screen is offered on Quit for an existing instance
// whose answers allow starting services, whose registry lists the base
// package, and whose services are not all up.
bool servicesNeedRestartOfRun() {
    Answers& a = inputs();
    auto instance = a.instance();
    if (!instance) {
        auto named = a.text("instance");
        if (named && isValidInstanceName(*named)) instance = *named;
    }
    if (!instance || !isValidInstanceName(*instance)) return false;
    if (isTrue(a.get("dotNotStartServices"))) return false;
    try {
        auto pkgs = UnixRegistryHelper(*instance).getListOfInstalledPackages();
        if (!pkgs || std::find(pkgs->begin(), pkgs->end(), BASE0_PKG) == pkgs->end()) return false;
    } catch (const std::exception& e) {
        getLog().warning("Cannot read the installed packages of {}: {}", *instance, e.what());
        return false;
    }
    return serviceUpRate() != 100;
}

void restartServicesOfRun() {
    setPermissionsOnFailureIfRequired();
    if (!startServices()) getLog().error("Failed to start services. Please check the log files.");
}

}  // namespace

void connectHooks() {
    // Every child program of the installer runs through this one runner.
    setCommandRunner(systemCommandRunner());

    // The package records of the file system core get the client's password here.
    clientPasswordSource() = [] { return get_client_passwd(); };

    // The change list and the access lists read answers and registry values of the
    // instance being worked on.
    AccessHooks& access = accessHooks();
    access.answer = [](const std::string& name) -> std::optional<std::string> {
        if (!Answers::isField(name)) return std::nullopt;
        return inputs().text(name);
    };
    access.registryValue = [](const std::string& keyPath,
                              const std::string& name) -> std::optional<std::string> {
        return inputs().registryValue(keyPath, name);
    };
    access.commitHistory = [](const std::map<std::string, std::string>& history) {
        const auto& instance = inputs().instance();
        if (!instance || !isValidInstanceName(*instance)) return;
        if (!std::filesystem::is_directory(instanceRegistryDir(*instance))) return;
        try {
            UnixRegistryHelper reg(*instance);
            std::vector<RegistryEntry> values;
            for (const auto& [path, change] : history) {
                // A path the values format cannot hold as a name is left out rather
                // than losing the whole history.
                if (isValidRegistryWord(path) && isValidRegistryWord(change))
                    values.push_back(RegistryEntry{path, change});
            }
            reg.setRegistryValues("Installer/Access", values);
        } catch (const std::exception& e) {
            getLog().warning(std::string("Could not record the change history in the registry: ") + e.what());
        }
    };

    PostInstallSettings& post = postInstallSettings();
    post.copyBrandFiles = copyBrandFilesOfRun;
    post.updateDetectScript = updateDetectScriptOfRun;
    post.configureWebConsoleFirewall = [] {
        getLog().error(
            "The web console's firewall configuration of the management-server database is not available in "
            "this build");
        return false;
    };
    post.runDatabaseQuery = [](const std::string&, const std::string&) {
        return DatabaseQueryResult{false, "the management-server database is not available in this build"};
    };

    WizardHooks& wizard = wizardHooks();
    wizard.saveNavigatorOnQuit = saveInstallNavigatorOnQuit;
    wizard.servicesNeedRestart = servicesNeedRestartOfRun;
    wizard.restartServices = restartServicesOfRun;

    // The install run installs the updates its medium carries.
    // The tasks that follow an update run (user commands, patched start script,
    // multi-destination files, permissions and package scripts).
    updateInstallSettings().postUpdate = [] { return updates::postUpdate(); };
    mediumUpdateHooks().installUpdates = [](const std::string& location, bool binaryOnly, bool skipDb) {
        UpdateInstallOptions o;
        o.updatesLocation = location;
        o.binaryOnly = binaryOnly;
        o.skipDBpatchinstall = skipDb;
        o.removeIntersectingDiagUpdates = runState().REMOVE_INTERSECT_DIAG;
        o.manageServices = false;
        return installUpdatesSilently(o);
    };

    connectConsoleHeaderSource();
    setRomStatusRecorder([](const std::string& status) { updateRomStatus(status); });
}

std::vector<std::string> unconnectedHooks() {
    std::vector<std::string> out;
    auto need = [&out](bool connected, const char* name) {
        if (!connected) out.emplace_back(name);
    };
    need(commandRunnerSet(), "commandRunner");
    need(static_cast<bool>(clientPasswordSource()), "clientPasswordSource");

    const AccessHooks& access = accessHooks();
    need(static_cast<bool>(access.answer), "accessHooks.answer");
    need(static_cast<bool>(access.registryValue), "accessHooks.registryValue");
    need(static_cast<bool>(access.commitHistory), "accessHooks.commitHistory");

    const PostInstallSettings& post = postInstallSettings();
    need(static_cast<bool>(post.copyBrandFiles), "postInstallSettings.copyBrandFiles");
    need(static_cast<bool>(post.updateDetectScript), "postInstallSettings.updateDetectScript");
    need(static_cast<bool>(post.configureWebConsoleFirewall),
         "postInstallSettings.configureWebConsoleFirewall");
    need(static_cast<bool>(post.runDatabaseQuery), "postInstallSettings.runDatabaseQuery");

    const WizardHooks& wizard = wizardHooks();
    need(static_cast<bool>(wizard.saveNavigatorOnQuit), "wizardHooks.saveNavigatorOnQuit");
    need(static_cast<bool>(wizard.servicesNeedRestart), "wizardHooks.servicesNeedRestart");
    need(static_cast<bool>(wizard.restartServices), "wizardHooks.restartServices");

    const ConsoleHeaderSource& header = consoleHeaderSource();
    need(static_cast<bool>(header.mediaVersion), "consoleHeaderSource.mediaVersion");
    need(static_cast<bool>(header.brandName), "consoleHeaderSource.brandName");
    need(static_cast<bool>(header.makingContainerImage), "consoleHeaderSource.makingContainerImage");

    const HostNameSource& host = hostNameSource();
    need(static_cast<bool>(host.systemHostName), "hostNameSource.systemHostName");
    need(static_cast<bool>(host.fqdn), "hostNameSource.fqdn");
    need(static_cast<bool>(host.addrName), "hostNameSource.addrName");

    need(hasRomStatusRecorder(), "romStatusRecorder");
    need(static_cast<bool>(mediumUpdateHooks().installUpdates), "mediumUpdateHooks.installUpdates");
    need(static_cast<bool>(updateInstallSettings().postUpdate), "updateInstallSettings.postUpdate");
    return out;
}

void requireHooksConnected() {
    auto missing = unconnectedHooks();
    if (missing.empty()) return;
    throw std::runtime_error(
        fmt::format("the program's wiring leaves these hooks unconnected: {}", join(missing, ", ")));
}

}  // namespace dzv
