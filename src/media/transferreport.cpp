// The report of a transfer and its application to the run (see transferreport.h).
#include "media/transferreport.h"

#include <algorithm>
#include <mutex>

#include "foundation/runstate.h"
#include "media/binaryinfo.h"
#include "media/transfersettings.h"

namespace dzv {

// Keeps each path once, in the order it was first queued.
void TransferReport::queueArchive(const std::string& path) {
    if (std::find(archivesToRemove.begin(), archivesToRemove.end(), path) == archivesToRemove.end())
        archivesToRemove.push_back(path);
}

void TransferReport::merge(const TransferReport& later) {
    // Flags and binariesPatched only add up, so merging never clears a flag. For fileTypes and
    // unpackedFrom the later report's entry for a path wins.
    patchedFlags.insert(later.patchedFlags.begin(), later.patchedFlags.end());
    binariesPatched = binariesPatched || later.binariesPatched;
    for (const auto& [path, type] : later.fileTypes) fileTypes[path] = type;
    for (const auto& a : later.archivesToRemove) queueArchive(a);
    for (const auto& [path, source] : later.unpackedFrom) unpackedFrom[path] = source;
    // Driver binaries are appended in order with duplicates kept; each one later means one
    // updateDriverBinaryInfo call.
    driverBinaries.insert(driverBinaries.end(), later.driverBinaries.begin(), later.driverBinaries.end());
}

bool TransferReport::empty() const {
    return patchedFlags.empty() && !binariesPatched && fileTypes.empty() && archivesToRemove.empty() &&
           unpackedFrom.empty() && driverBinaries.empty();
}

void applyToRun(const TransferReport& report) {
    // An empty report returns before taking the lock.
    if (report.empty()) return;
    std::lock_guard lock(transferStateMutex());
    RunState& rs = runState();
    // Flags are only ever set to true here; a report never clears one the run already has.
    for (const auto& f : report.patchedFlags) rs.PATCHED_FLAGS[f] = true;
    if (report.binariesPatched) rs.IS_NL_BINARIES_PATCHED = true;
    for (const auto& [path, type] : report.fileTypes) rs.installedBinariesFileType[path] = type;
    auto& list = rs.TAR_FILES_DELETE_LIST;
    // Archives already in the run's delete list are not added again, so applying two reports that
    // queued the same archive lists it once.
    for (const auto& a : report.archivesToRemove)
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    for (const auto& [path, source] : report.unpackedFrom) rs.unpackedArchiveSources[path] = source;
    for (const auto& f : report.driverBinaries) updateDriverBinaryInfo(f);
}

}  // namespace dzv
