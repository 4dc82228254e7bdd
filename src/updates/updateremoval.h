// Taking an installed update out of an instance: every file it replaced is
// put back from its backup, every file it added is deleted, the ledger lines
// are restored, the update records and then the history entry are dropped,
// and the backup directory goes only after every file is back.
//
// The current files are first linked into <update dir>.save (the journal of
// updates/updatejournal.h, marker "removing"): a failure while files are put
// back restores them from there; a crash before every file is back is rolled
// back by the next run, a crash after it is finished by the next run (records
// before history, so the update stays listable until the end).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/outcome.h"
#include "registry/libregistry.h"
#include "updates/updatehistory.h"
#include "updates/updatejournal.h"

namespace dzv::updates {

struct RemovalRequest {
    std::string installDir;
    std::string updateName;
    std::vector<std::string> packages;      // the packages this removal covers
    std::vector<std::string> installedFor;  // every package the update is installed for
    std::string binarySetId;                // selects the file map's UpdBinarySet
    bool expired = false;                   // the backups are gone: only the records go
    // Drops the update's records for the journal's packages, then its
    // history entry. Empty: nothing besides files and ledger.
    std::function<Outcome(const Journal&)> records;
    RecoveryHooks hooks;  // for interrupted runs found first
    std::function<void(const char*)> killPoint;  // test only
};

// The files (ledger keys, absolute installed paths) the removal puts back:
// every file the update patched for a whole removal; for some packages the
// files of the map's UpdPackage elements of those packages that no package
// staying patched also names. Skipped files are left out.
std::vector<std::string> filesToRestore(const RemovalRequest& req);

// The map's files (destinations) per package of one binary set.
std::map<std::string, std::vector<std::string>> mapFilesByPackage(const std::string& mapFile,
                                                                  const std::string& binarySetId,
                                                                  const std::string& installDir);

Outcome removeUpdate(const RemovalRequest& req, UpdatesRegistry& registry);

// The entry list with each update's packages taken once, from the end (the
// removal order repair): "U1:1002 1101", "U1:1101" -> "U1:1002", "U1:1101".
std::vector<std::string> fixUninstallationOrder(const std::vector<std::string>& entries);

}  // namespace dzv::updates

namespace dzv::updates {

// Drops an update's records for the journal's packages: its dependency marks
// and registry records first, then its history entry (so a crash in between
// leaves it listable and the removal can be run again). Serves as the records
// step of a removal and as the undo of an interrupted install's records.
Outcome dropUpdateRecords(const std::string& instance, const std::string& installDir, const Journal& j);

// The push configuration file of a removal job: "KEY:value" lines for
// INSTANCE, JOBID, RETRACTTILLTIME and UPDATE_NAMES (a comma-separated list of
// removal entries, each "name" or "name:package ids").
struct PushConfig {
    std::string instance;
    std::string jobId;
    std::string timeStep;
    std::vector<std::string> entries;
};
std::optional<PushConfig> parsePushConfigFile(const std::string& path);

// What a silent removal removes (the first that is set, in this order).
struct SilentRemoval {
    std::string instance;
    bool all = false;                     // every update
    std::string timeStep;                 // the updates of this step and later ones
    std::vector<std::string> entries;     // named updates ("name" or "name:package ids")
    std::vector<std::string> packages;    // every update of these packages
    std::string form;                     // the diagnostic updates whose name holds this form number
};

// Hands the database updates recorded in the instance's management-server
// databases to `history`, so that its listings show them like file updates
// ("<patch name>:<package id>"). Nothing is read when the run does not patch
// databases or no database package is installed; a database that cannot be
// read refuses.
Outcome addDatabaseRecords(const std::string& instance, UpdateHistory& history);

// The disk check before a removal: restoring an update writes each backup
// beside the file it replaces before renaming it into place, so an update
// needs twice the size of its backup directory; the largest update counts
// (database updates need none). Refuses when the install directory's free
// space is not larger than that, in megabytes.
Outcome checkRemovalDiskSpace(const std::string& installDir, const std::vector<std::string>& entries);

// Removes the updates silently in removal order; the first failure stops.
// Sets the run's push-job status (QUPDATE_UNDO_UPDATES_SUCCESS when every
// entry was removed or there was nothing to remove). The names removed are
// appended to `removed` when given.
Outcome uninstallUpdatesSilently(const SilentRemoval& what, std::vector<std::string>* removed = nullptr);

// The install directory and binary set of an instance (registry values).
struct InstanceUpdateFacts {
    std::string installDir;
    std::string binarySetId;
};
std::optional<InstanceUpdateFacts> instanceUpdateFacts(const std::string& instance);

// The pieces of a removal run (the silent driver and the screens share them):
// the instance's facts with every interrupted update run finished or rolled
// back; the entries to remove, in removal order; one entry removed.
RecoveryHooks removalHooks(const std::string& instance, const std::string& installDir);
Outcome prepareRemoval(const std::string& instance, InstanceUpdateFacts& facts);
Outcome listRemovalEntries(const SilentRemoval& what, const std::string& installDir, std::vector<std::string>& entries);
Outcome removeEntry(const std::string& instance, const InstanceUpdateFacts& facts, const std::string& entry);


}  // namespace dzv::updates

namespace dzv {
// The removal screens (removeupdates without -gui or -form) for the run's
// instance (SETUP_INSTANCE); sets the run's exit status.
void runUninstallUpdatesWizard(bool skipDBpatchinstall);
}  // namespace dzv
