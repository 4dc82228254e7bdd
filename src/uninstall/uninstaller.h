// The uninstall: some or all packages of one instance removed, silently (the
// dispatcher's arguments, a push job's answer file, clean-up) with the steps
// of the removal task list, and the final sweep of a whole instance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "installmodel/silentxml.h"
#include "mssql/hmdef.h"
#include "uninstall/selection.h"

namespace dzv {

// The silent removal arguments of an instance: JobID "0", the instance,
// every installed package and remove_all; sets SETUP_INSTANCE.
SilentInstallArgs silentUninstallArgs(const std::string& instance);
// The uninstall's mode: silent with its arguments, or interactive.
void setUninstallScreensMode(bool silent, const std::optional<SilentInstallArgs>& args);

// Runs one uninstall of the mode set. Throws (with the reason) when the
// removal is refused or a step failed; the push-job status is set.
void runUninstallWizard();

// The management-server databases that go with removed packages: the rows of
// the definition table (main and legacy lists) whose using package is removed
// and whose database package is installed.
std::vector<hmdef::DbDef> databasesOwnedBy(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& installed);

}  // namespace dzv
