// What the instance's records say about installed updates: the update
// records of the registry (Updates/<package>), the database updates recorded
// in the management-server databases (PatchDBPatches rows, read through a
// fetcher so that this module never talks to a database itself), and the
// report of an update job's status to the management server.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/libregistry.h"
#include "updates/updatehistory.h"

namespace dzv {

// Database name -> patch name -> record.
using DBUpdatesByDatabase = std::map<std::string, std::map<std::string, DBPatchRecord>>;
// Reads the PatchDBPatches rows of one database package's database
// (database name, rows); nullopt when the database cannot be read.
using DBRecordFetcher =
    std::function<std::optional<std::pair<std::string, std::map<std::string, DBPatchRecord>>>(const std::string& pkg)>;

// The name that identifies an update in a database: from "PreRelease-" on,
// else from "-HotFix-" on, else the part after the last "_".
std::string dbPatchName(const std::string& updateName);

class UpdatesObjectInfo {
public:
    // `dbPkgs`: the installed database packages (ignored in binary-only mode);
    // `fetch` reads their records (none: no database records).
    UpdatesObjectInfo(const std::string& instance, bool binaryOnly = false, std::vector<std::string> dbPkgs = {},
                      DBRecordFetcher fetch = {});

    bool binaryOnly;
    UpdatesRegistry registry;
    std::vector<std::string> dbPkgs;
    // Nullopt: a database could not be read (treated as no database updates).
    std::optional<DBUpdatesByDatabase> dbUpdatesInfo;
    // Database of each database package (filled from the fetcher's answers).
    std::map<std::string, std::string> dbOfPackage;

    std::vector<std::string> getInstalledDBUpdatesForPkg(const std::string& pkgId) const;
    // Packages for which the update is installed (database records, then the
    // registry's update and pack records).
    std::vector<std::string> getPackagesForInstalledUpdate(const std::string& updateName) const;
    std::vector<std::string> getPackagesForInstalledCUUpdate(const std::string& updateName) const;
    // The database records of all databases, flat (patch name -> record).
    std::map<std::string, DBPatchRecord> flatDBUpdates() const;
};


// The job status report: writes OrvaneSPInfo (job id; status line) into
// `reportDir` and, unless the client is decoupled, runs
// <install dir>/Base/UpdateDBPatchInfo. A failing report is only logged.
// Returns the status line written (none when only the job id was written).
std::optional<std::string> updateJobStatus(const std::string& instance, const std::string& installDir,
                                           const std::string& reportDir, const std::string& jobID, int jobType,
                                           bool isDecoupledClient);

}  // namespace dzv
