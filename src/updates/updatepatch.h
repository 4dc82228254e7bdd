// Putting the files of one update into an instance so that it can be taken
// out again.
//
// Every file the update replaces keeps a real backup in the update directory
// (<install dir>/Updates/<update>/<path below the install directory>), made
// once: a second install of the same update (for another package, or a rerun)
// keeps the first backup and skips a file that already holds the new content.
// A file the update adds is listed in updAddedFiles, so a removal deletes it.
// The run is journaled (updates/updatejournal.h): a failure or a crash at any
// moment rolls the instance back to the state before the run.
//
// Use: UpdatePatch p(request, registry); p.apply(); then p.commit(records)
// with the step that writes the update records and the history entry; the
// marker goes last. A failed apply() or commit() has rolled back already.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/outcome.h"
#include "registry/libregistry.h"
#include "updates/updatejournal.h"

namespace dzv::updates {

// One file of an update, its paths already confined (resolveMapEntry).
struct PatchFile {
    std::string key;       // ledger key ("" : the destination path)
    std::string source;    // absolute path in the update's folder
    std::string dest;      // absolute path below the install directory
    std::string checksum;  // checksum of the installed content ("" or IGNORE_CHECKSUM: not checked)
    std::string fileType;
};

// The paths of one UpdBinary of a file map: the source below the update's
// folder (`SourcePath`), the destination `InstallToPath` ("OvHomeDir" standing
// for the install directory) joined with `Name` less a final ".gz". Refused
// (nullopt, with the reason in `why`) when a path would leave its directory:
// an absolute path, a ".." component, a Name with a "/", or an InstallToPath
// that does not start with "OvHomeDir".
struct ResolvedPaths {
    std::string source;
    std::string dest;
};
std::optional<ResolvedPaths> resolveMapEntry(const std::string& installDir, const std::string& updateFolder,
                                             const std::string& sourcePath, const std::string& installToPath,
                                             const std::string& name, std::string* why = nullptr);

struct PatchRequest {
    std::string installDir;
    std::string updateName;             // becomes a directory name (isSafeUpdateName)
    std::string transactionId;          // the update's transaction id ("SP24_77")
    bool patchAlways = false;           // friendly and hotfix-friendly updates
    std::vector<PatchFile> files;
    std::string descriptor;             // update.ini to keep with the backups ("" none)
    std::string fileMap;                // UpdateFileInstallMap.xml to keep ("" none)
    bool keepBackups = true;            // false: a maintenance pack update (directory removed at the end)
    std::string stepTime;               // the run's history step (journal)
    std::vector<std::string> packages;  // the packages the run records the update for (journal)
    RecoveryHooks hooks;                // how an interrupted run's records are undone
    // Test only: called at each point where a crash may happen (a kill point).
    std::function<void(const char*)> killPoint;
};

struct PatchReport {
    std::vector<TransactionEntry> patched;  // key, the update's transaction id, new checksum
    std::vector<std::string> skipped;       // keys not patched
    std::vector<std::string> added;         // keys of files that did not exist
    bool jarPatched = false;
};

class UpdatePatch {
public:
    UpdatePatch(PatchRequest request, UpdatesRegistry& registry);

    // Backs up and replaces the files; false (rolled back) on any failure.
    Outcome apply();
    // Writes the ledger, runs `records` (update records, history), then drops
    // the journal. A failure rolls back, undoing the records with the hooks.
    Outcome commit(const std::function<Outcome()>& records = {});
    // Puts the instance back as it was before apply().
    Outcome rollback();

    const PatchReport& report() const { return report_; }
    const Journal& journal() const { return journal_; }

private:
    void kill(const char* point) const {
        if (req_.killPoint) req_.killPoint(point);
    }
    Outcome begin();
    Outcome writeBookkeeping();
    Outcome fail(Outcome why);

    PatchRequest req_;
    UpdatesRegistry& registry_;
    Journal journal_;
    PatchReport report_;
    std::vector<const PatchFile*> toPatch_;
    bool begun_ = false;
};

}  // namespace dzv::updates
