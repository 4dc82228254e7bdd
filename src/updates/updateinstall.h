// Installing the updates that a location offers into an installed instance:
// the steps of the update installer, run silently (installupdates -silent,
// the package installer) or as a wizard of console screens.
//
// Order of a run: the instance; recovery of interrupted update runs; the
// maintenance pack version check and the update information; confirmation;
// the conflict check; the disk check; then, and only then, the destructive
// work queued before: stop the services, move pack updates recorded as loose
// into the pack, remove conflicting, rebuilt or superseded updates, install
// each update (files with backup through the patch engine, records, history),
// the pack's ids, the job status, the post-update tasks, and start the
// services again. Nothing on the instance changes before the confirmation and
// the disk check.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/outcome.h"
#include "updates/updatehistory.h"
#include "updates/updaterecords.h"
#include "updates/updateselection.h"
#include "wizard/command.h"

namespace dzv {

struct UpdateInstallOptions {
    bool silent = true;
    bool removeIntersectingDiagUpdates = false;
    std::optional<std::string> updatesLocation;  // none: the medium's loose updates of the instance
    std::optional<std::string> spTranID;
    std::optional<std::string> binarySetID;
    bool binaryOnly = false;
    bool skipDBpatchinstall = false;
    // False inside a package install: the install stops and starts the services
    // and runs the final configuration itself.
    bool manageServices = true;
};

// Work of neighbouring modules, connected by the program's wiring (a missing
// one refuses the run's step that needs it, before anything changes).
struct UpdateInstallSettings {
    // Removes the history entries ("<name>:<ids>") in order (none: the silent update removal).
    std::function<Outcome(const std::vector<std::string>& entries)> removeUpdates;
    // The post-update tasks.
    std::function<Outcome()> postUpdate;
    // Installs one database update with the run's step time.
    std::function<Outcome(const UpdateDescription& update, const std::string& stepTime)> installDBUpdate;
    // Reads the PatchDBPatches rows of a database package.
    DBRecordFetcher fetchDBUpdates;
};
UpdateInstallSettings& updateInstallSettings();

// Disk requirement: the largest sum of one update (install or queued removal), in megabytes.
struct DiskCheck {
    bool ok = true;
    long long freeMB = 0;
    long long requiredMB = 0;
};

class UpdateInstallerProcess {
public:
    explicit UpdateInstallerProcess(UpdateInstallOptions options);

    // ---- steps, in navigator order ----
    // The instance of the run: answers, install directory, log, history; then
    // finishes or rolls back interrupted update runs.
    Outcome InstancePageController();
    // The pack's version check and the update information. (ok, code of the
    // version check: 1, 2, 3 for the pack screens).
    std::pair<Outcome, int> InitializeUpdateInstallController();
    // False when there is nothing to install (nothingToInstallMessage() says why).
    bool ConfirmInstallationController();
    std::string nothingToInstallMessage() const;
    // The conflict check; the result's `ok` false stops a silent run.
    const ConflictResult& CheckIntersectingDiagBinariesController();
    DiskCheck CheckDiskSpaceController();
    // The queued removals, the installs, the pack ids, the exit status, the
    // post-update tasks and the services, as tasks.
    std::vector<Command> installTasks();

    // ---- state ----
    UpdateInstallOptions options;
    std::string instance;
    std::string installDir;
    std::string startTime;  // the history step of this run
    std::unique_ptr<UpdateInfo> installUpdates;
    std::unique_ptr<UpdateHistory> updateHistoryHandle;
    std::vector<std::string> updatesToBeRemoved;        // names
    std::vector<std::string> updatesToBeMovedToCUPack;  // names
    std::vector<std::string> successfulUpdates;         // names
    ConflictResult conflicts;
    std::optional<PackDescription> pack;
    bool installedPackIsLower = false;
    std::string updatesLocation;

    // Installs one update (files, records, history). Exposed for tests.
    Outcome installOneUpdate(const UpdateDescription& upd);
    // The removal queue as history entries, in removal order.
    std::vector<std::string> removalEntries() const;
    // The run is over (finished or failed): a later run starts a step of its own.
    void endRun();
    // Nothing to install: the job status, and the ids of a maintenance pack whose updates are all installed.
    Outcome finishWithoutUpdates();
    // The run stopped the services and has not started them again.
    bool servicesStopped = false;

private:
    Outcome installDatabaseUpdate(const UpdateDescription& upd);
    Outcome runRemovals();
    Outcome movePackUpdatesRecordedAsLoose();
    Outcome checkIfRequiredUpdatesAreInstalled(const UpdateDescription& upd);
    void setExitStatus(bool noUpdates);
    Outcome storePackIds();
    std::optional<std::string> packVersionCheck(int& code);
};

// The silent driver: true when the run finished or found nothing to install.
bool installUpdatesSilently(const UpdateInstallOptions& options);

// The update installer's wizard (the installupdates command without -silent).
void runInstallUpdatesWizard(bool skipDBpatchinstall);

// The location read when none is given: <medium>/<update OS id>/LooseUpdates
// when it exists, else the medium itself.
std::string defaultUpdatesLocation(const std::string& medium, const std::string& updateOSID);

}  // namespace dzv
