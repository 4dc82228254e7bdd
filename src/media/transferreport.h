// What a transfer of package files leaves for the rest of the run: the
// "patched" flags its files call for, the file types of the files it wrote,
// the archives to delete at the end of the run, the archives unpacked
// straight from the medium and the copied binaries of a driver update.
//
// The copier, the unpacking functions and the installer's own files fill a
// TransferReport instead of changing the run state; the install flow applies
// it to the run once the copy has ended (applyToRun), so copies running side
// by side share no state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

struct TransferReport {
    std::set<std::string> patchedFlags;  // names of the run's PATCHED_FLAGS to set
    bool binariesPatched = false;        // a binary was copied (IS_NL_BINARIES_PATCHED)
    // Path -> {file type, special}; a later entry for a path replaces an earlier one.
    std::map<std::string, std::pair<std::string, bool>> fileTypes;
    std::vector<std::string> archivesToRemove;  // in the order queued, each once
    // Archive path -> the file it was unpacked straight from (never written at the path).
    std::map<std::string, std::string> unpackedFrom;
    // Copied files of an update run that may replace a driver's binary, in order
    // (IS_DRIVER_BINARY_PATCHED, see updateDriverBinaryInfo).
    std::vector<std::string> driverBinaries;

    void queueArchive(const std::string& path);
    // Adds `later` to this report as if its changes came after this one's.
    void merge(const TransferReport& later);
    bool empty() const;
};

// Applies the report to the run state (TAR_FILES_DELETE_LIST,
// installedBinariesFileType, PATCHED_FLAGS, IS_NL_BINARIES_PATCHED,
// unpackedArchiveSources, IS_DRIVER_BINARY_PATCHED).
void applyToRun(const TransferReport& report);

}  // namespace dzv
