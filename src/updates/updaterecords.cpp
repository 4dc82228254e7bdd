/*
 * Answers which updates an instance has, by combining the registry's records with per-database
 * patch rows that a caller-supplied fetcher returns, and reports a job's status. UpdatesObjectInfo
 * fetches the rows of every database package once, in its constructor. Its query methods then read
 * only those maps and the registry. updateJobStatus writes the status file into the report
 * directory and then runs the instance's reporting tool.
 */
#include "updates/updaterecords.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"

namespace dzv {

std::string dbPatchName(const std::string& updateName) {
    // Examples: "A_PreRelease-3" gives "PreRelease-3", and "A-HotFix-12" gives "-HotFix-12" with
    // its dash. "SP24_77" gives "77", and a name without "_" comes back whole.
    if (auto p = updateName.find("PreRelease-"); p != std::string::npos) return updateName.substr(p);
    if (auto p = updateName.find("-HotFix-"); p != std::string::npos) return updateName.substr(p);
    auto u = updateName.rfind('_');
    return u == std::string::npos ? updateName : updateName.substr(u + 1);
}

UpdatesObjectInfo::UpdatesObjectInfo(const std::string& instance, bool binaryOnly_, std::vector<std::string> pkgs,
                                     DBRecordFetcher fetch)
    : binaryOnly(binaryOnly_), registry(instance) {
    // Starts empty, so binary-only mode or a missing fetcher means no database updates rather than
    // an unreadable database.
    dbUpdatesInfo = DBUpdatesByDatabase{};
    if (binaryOnly) {
        getLog().info("Skipping DB packages in binary only mode");
        return;
    }
    dbPkgs = std::move(pkgs);
    if (!fetch) return;
    for (const auto& pkg : dbPkgs) {
        auto rows = fetch(pkg);
        // One unreadable database discards all rows read so far; dbOfPackage keeps the entries
        // filled before it.
        if (!rows) {
            getLog().error("Failed to fetch DB updates information for package {}", pkg);
            dbUpdatesInfo.reset();
            return;
        }
        // Packages that share a database share one row map, and the later fetch replaces it.
        dbOfPackage[pkg] = rows->first;
        (*dbUpdatesInfo)[rows->first] = std::move(rows->second);
    }
}

std::vector<std::string> UpdatesObjectInfo::getInstalledDBUpdatesForPkg(const std::string& pkgId) const {
    std::vector<std::string> out;
    if (!dbUpdatesInfo) return out;
    auto db = dbOfPackage.find(pkgId);
    if (db == dbOfPackage.end()) return out;
    auto rows = dbUpdatesInfo->find(db->second);
    if (rows == dbUpdatesInfo->end()) return out;
    for (const auto& [name, rec] : rows->second) out.push_back(name);
    return out;
}

std::vector<std::string> UpdatesObjectInfo::getPackagesForInstalledUpdate(const std::string& updateName) const {
    std::vector<std::string> out;
    // Database matches come first, then the registry's packages are appended; a package found in
    // both appears twice.
    if (!dbPkgs.empty() && dbUpdatesInfo) {
        const std::string patch = dbPatchName(updateName);
        for (const auto& pkg : dbPkgs) {
            auto db = dbOfPackage.find(pkg);
            if (db == dbOfPackage.end()) continue;
            auto rows = dbUpdatesInfo->find(db->second);
            if (rows != dbUpdatesInfo->end() && rows->second.count(patch)) out.push_back(pkg);
        }
    }
    for (auto& p : registry.getPackagesForInstalledUpdate(updateName)) out.push_back(p);
    return out;
}

std::vector<std::string> UpdatesObjectInfo::getPackagesForInstalledCUUpdate(const std::string& updateName) const {
    return registry.getPackagesForInstalledCUUpdate(updateName);
}

std::map<std::string, DBPatchRecord> UpdatesObjectInfo::flatDBUpdates() const {
    std::map<std::string, DBPatchRecord> out;
    if (!dbUpdatesInfo) return out;
    // Databases are visited in name order, so a patch name found in several of them keeps the
    // record of the last one.
    for (const auto& [db, rows] : *dbUpdatesInfo)
        for (const auto& [name, rec] : rows) out[name] = rec;
    return out;
}

std::optional<std::string> updateJobStatus(const std::string& instance, const std::string& installDir,
                                           const std::string& reportDir, const std::string& jobID, int jobType,
                                           bool isDecoupledClient) {
    const std::int64_t status = runState().PUSH_JOB_STATUS;
    std::optional<std::string> second;
    // An install job reports the raw status. Other jobs map 0 or QUPDATE_SUCCESS to
    // QUPDATE_UNDO_UPDATES_SUCCESS and the all-expired status to QUPDATE_UNDO_UPDATES_FAILED; any
    // other status gives no line.
    if (jobType == UPDATE_INSTALL_JOB) {
        second = std::to_string(status);
    } else if (status == 0 || status == QUPDATE_SUCCESS) {
        second = std::to_string(QUPDATE_UNDO_UPDATES_SUCCESS);
    } else if (status == QUPDATE_UNDO_UPDATES_ALL_EXPIRED_UPDATES) {
        second = std::to_string(QUPDATE_UNDO_UPDATES_FAILED);
    }
    const std::string file = joinPath(reportDir, "OrvaneSPInfo");
    // Example: job "42" with line "7" writes "42\n7\n"; without a line, "42\n".
    std::string content = jobID + "\n" + (second ? *second + "\n" : "");
    // A write failure returns before the reporting tool runs.
    if (auto r = guarded::writeFileAtomic(file, content, 0644); !r) {
        getLog().error("Cannot write the job status file {}: {}", file, r.error);
        return second;
    }
    if (isDecoupledClient) {
        getLog().info("This is a decoupled client, skipping DB update");
        return second;
    }
    CommandResult run = runInstallerCommand(
        {joinPath(installDir, "Base/UpdateDBPatchInfo"), "-instance", instance, "-tempdir", reportDir});
    // A tool that did not start or exited nonzero is only warned about, and the status line is
    // returned either way.
    if (!run.started || run.exitCode != 0)
        getLog().warning("Warning : Could not send Job status to HubMaster.");
    else
        getLog().info("Job status updated successfully ...");
    return second;
}

}  // namespace dzv
