// Which of the updates at a location apply to an instance, in which order,
// and which installed updates conflict with them.
//
// The selection works on plain facts of the instance (InstanceUpdateState),
// read once from its registry and install tree, so that the rules can be
// checked on tables of cases.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "updates/updatedescriptions.h"

namespace dzv {

class UpdatesObjectInfo;

// What the instance holds, as far as the selection needs it.
struct InstanceUpdateState {
    std::string installDir;
    std::string version;        // release and build: "11.0.0(BUILD80)"
    std::string installedSP;    // lower case: "sp20"
    std::string installedSPTranID;  // "SP20_4011"
    std::string binarySetID;
    std::string updateOSID;
    std::vector<std::string> installedPackages;
    // package -> names recorded in its update records (loose and pack records,
    // cut before "Required"); database packages: their patch names.
    std::map<std::string, std::vector<std::string>> updateRecords;
    std::map<std::string, std::vector<std::string>> packRecords;  // package -> pack update names
    // package -> hotfixes its medium's cumulative build carried (CumulativeMedia.xml at install)
    std::map<std::string, std::vector<std::string>> cumulativeRecords;
    // update name -> updTransactionID of the installed copy's update.ini.
    std::map<std::string, std::string> installedCopyTransactionID;
};

// Reads the state of `instance` (registry and <install dir>/Updates).
// `spTranID` / `binarySetID` replace the registry's values when given.
InstanceUpdateState readInstanceUpdateState(const std::string& instance, const std::string& installDir,
                                            const std::optional<std::string>& spTranID = std::nullopt,
                                            const std::optional<std::string>& binarySetID = std::nullopt);

// "sp" + the feature release of a transaction id or product version.
std::string installedSPOf(const std::optional<std::string>& spTranID, const std::optional<std::string>& productVersion);

class UpdateInfo {
public:
    // Reads the descriptions at `location` and selects the updates to install.
    // Throws UpdateDescriptionError when a description cannot be read.
    UpdateInfo(const std::string& location, InstanceUpdateState state, bool binaryOnly = false);

    std::string updateLocation;
    LocatedUpdates located;
    std::optional<PackDescription> pack;
    InstanceUpdateState state;
    std::vector<std::string> installedPackages;
    std::map<std::string, UpdateDescription> updatesIniDict;  // update number -> description
    std::vector<std::string> updatesToBeInstalled;            // numbers, install order
    std::vector<std::string> rebuiltFriendlyUpdates;          // names
    std::vector<std::string> CUUpdatesInstalledAsLooseUpdates;  // names
    std::map<std::string, std::string> notSelectedReason;     // number -> reason (log text)

    // Packages that hold the update now (pack records for a pack update).
    std::vector<std::string> packagesHolding(const UpdateDescription& upd) const;
    // key type 1: official, hotfix, hotfix-friendly, friendly, each by
    // sequence number ascending; 2: each by transaction id, highest first.
    // Nullopt for another key type.
    std::optional<std::vector<std::string>> sortUpdates(const std::vector<std::string>& numbers, int keyType = 1) const;
    std::vector<std::string> getAllUpdateNames() const;
    // Recomputes an update's file list without excluding packages.
    void recomputeFileList(const std::string& number);

private:
    void select();
};

// An update recorded in the history, with the destinations of its files.
struct InstalledUpdateFiles {
    std::string name;
    int type = 1;
    std::vector<std::string> destinations;
};
// The installed updates' files, from the copies kept in <install dir>/Updates/<name>
// (files named in skippedFilesList left out).
std::vector<InstalledUpdateFiles> installedUpdateFiles(const InstanceUpdateState& state,
                                                       const std::vector<std::pair<std::string, int>>& historyUpdates);

// The outcome of the conflict check.
struct ConflictResult {
    bool ok = true;
    bool diagOverDiag = false;
    std::vector<std::string> skipped;                 // numbers
    std::vector<std::string> intersecting;            // names of installed updates to remove
    std::vector<std::string> expiredHotfixes;         // names
    std::vector<std::string> movedToPack;             // names
    std::vector<std::string> lowerOfficialToRemove;   // names (maintenance-pack mode)
    std::vector<std::tuple<std::string, std::string, std::string>> triples;  // (file, update, other)
};
struct ConflictInputs {
    std::vector<InstalledUpdateFiles> installed;      // every update of the history
    std::set<std::string> installedNames;             // names in the update records of installed packages
    std::set<std::string> expired;                    // expired update names
    bool silent = true;
    bool removeIntersectingDiagUpdates = false;
    std::optional<std::string> packFeatureReleaseID;  // maintenance-pack mode
    std::map<std::string, std::string> installedTransactionIDs;  // installed official name -> updTransactionID
};
// Removes skipped updates from info.updatesToBeInstalled (re-sorted).
ConflictResult checkIntersectingDiagBinaries(UpdateInfo& info, const ConflictInputs& in);

}  // namespace dzv
