// The installer process: the one object of an install run. The screens hand
// it their answers (the methods of InstallScreenMethods and
// NetworkScreenMethods, named after the screens), and it builds the
// installation: the ordered steps that copy the binaries, write the registry
// records, set group and permissions, configure the packages and make the
// services, recording each finished step in the navigator so that an
// interrupted install resumes without repeating one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/installerprocess_network.h"
#include "install/installerprocess_pkgscreens.h"
#include "install/installerprocess_screens.h"
#include "media/filehandler.h"
#include "wizard/command.h"

namespace dzv {

namespace xml {
class Element;
}

class InstallerProcess : public InstallScreenMethods, public NetworkScreenMethods, public PackageScreenMethods {
public:
    InstallerProcess();

    // The steps of the installation. Throws std::runtime_error "No xml obj
    // found" without a navigator.
    std::vector<Command> ShowInstallation(xml::Element* node);
    // Roles-installer mode: the roles manager installs; the one step follows
    // its progress through the instance's registry.
    std::vector<Command> ShowRomInstallation(xml::Element* node, bool silent = false);
    // One poll of the roles manager's progress: (true, "pb", message, percent)
    // until the percent is "100", or a failure.
    Value refreshRomInstallStatus();

    // ---- steps and helpers that screens call as well ----
    void setPackagesToUpdate(const std::vector<std::string>& pkgs);
    void disableServicePackFlag();
    void enableServicePackFlag();
    bool createOrvanevmFile();
    // Links Base, AppAgent, MediaAgent and lndbDataAgent to their 32- or 64-bit
    // sibling; marks `record` complete on success.
    Value createSymLink(xml::Element* record = nullptr, std::optional<std::string> bits = std::nullopt);
    Value updateGroupAndPermission();
    Value configureWebServer();
    Value createGUITimestampFile();
    Value deleteStaleDirectories();
    // Removes the temporary files of whole-file replacements that a killed
    // earlier run left in the instance's registry tree and, when resuming, in
    // its install tree (never following a planted link). Runs wherever a run
    // resumes: when the resume file is adopted and when the installation
    // starts. Throws std::runtime_error naming what could not be removed.
    void removeInterruptedRunLeftovers();
};

// The process-wide installer process; made by the install launch (throws
// std::logic_error when none was made).
InstallerProcess& installProcessObj();
bool hasInstallProcessObj();
void setInstallProcessObj(std::unique_ptr<InstallerProcess> process);

// The settings of the binary transfer of this run: the answers' install and
// log directories, instance, release ("11.0.0") and build, the chosen brand's
// id, details and service script name, and the install user. Throws
// std::runtime_error when the instance is not known.
TransferSettings transferSettingsOfRun();

// Runs the install wizard family: navigator from the template, installer
// process, the first screen, the wizard application. Returns when the wizard
// ends; failures propagate.
void runInstallWizardFamily();

}  // namespace dzv
