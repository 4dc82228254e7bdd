// The uninstall: some or all packages of one instance removed, silently (the
// dispatcher's arguments, a push job's answer file, clean-up) with the steps
// of the removal task list, and the final sweep of a whole instance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/outcome.h"
#include "installmodel/silentxml.h"
#include "mssql/hmdef.h"
#include "uninstall/selection.h"

namespace dzv {

// The silent removal arguments of an instance: JobID "0", the instance,
// every installed package and remove_all; sets SETUP_INSTANCE.
SilentInstallArgs silentUninstallArgs(const std::string& instance);
// The uninstall's mode: silent with its arguments, or interactive.
void setUninstallScreensMode(bool silent, const std::optional<SilentInstallArgs>& args);

// The removal of one instance: its packages read (load), the choice checked
// before anything changes (prepare), then the removal task list (execute).
class UnInstallerProcess {
public:
    explicit UnInstallerProcess(std::string instance);
    ~UnInstallerProcess();
    UnInstallerProcess(const UnInstallerProcess&) = delete;
    UnInstallerProcess& operator=(const UnInstallerProcess&) = delete;

    // Reads the instance's answers, installed packages and catalogue; throws
    // when the instance's install directory is unknown.
    void load();
    const std::string& instance() const;
    std::vector<std::string> listedPackages() const;
    std::string displayName(const std::string& pkg) const;
    // choice 0: the chosen packages, with the server's consent; 1: all
    // packages, with the server's consent; 2: all packages locally. Checks
    // the dependencies, the server question and left-over production data;
    // refused with the message to show, nothing changed.
    Outcome prepare(const std::vector<std::string>& chosen, int choice);
    const std::vector<std::string>& selectedPackages() const;
    const std::vector<std::string>& hiddenSelected() const;
    // Runs the removal; throws with the failed steps named.
    void execute();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Runs one uninstall of the mode set. Throws (with the reason) when the
// removal is refused or a step failed; the push-job status is set.
void runUninstallWizard();

// The management-server databases that go with removed packages: the rows of
// the definition table (main and legacy lists) whose using package is removed
// and whose database package is installed.
std::vector<hmdef::DbDef> databasesOwnedBy(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& installed);

}  // namespace dzv
