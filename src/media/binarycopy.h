// The binary copier: putting the package files of the medium into the install
// directory and keeping the bookkeeping that updates, repairs, checks and
// removals rely on.
//
// BinaryCopy decides per binary entry, from the instance's transaction ledger,
// whether the file must be copied; copies or decompresses it; unpacks archives
// and records their members in a tar information file; runs the follow-up
// actions (templates, library links); notes the "patched" flags, the file
// types and the archives to delete in its report (takeReport), which the
// caller applies to the run; and records the new transaction id and checksum.
// One BinaryCopy may be used from several threads at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/binaryinfo.h"
#include "media/transferreport.h"
#include "media/transfersettings.h"
#include "registry/libregistry.h"

namespace dzv {

// The file an archive of this run was unpacked from, when it was unpacked
// straight from the medium and so never written at `tarFilePath` (from the
// copier's applied reports).
std::optional<std::string> unpackedStraightFrom(const std::string& tarFilePath);

// Adds to `report` the "patched" flags that the copied file's name calls for.
void setCopyFlags(const std::string& destPath, TransferReport& report);

// ---- The binary copier -------------------------------------------------------
// Binary entries (BinaryEntry) come from the binary list (media/binaryinfo.h).

class BinaryCopy {
public:
    // Writes the instance environment file when missing (not when only
    // staging) and creates the install directory's `installer` directory;
    // setupError() says when the environment file could not be written.
    explicit BinaryCopy(TransferSettings settings);
    // Writes what is still pending of the ledger.
    ~BinaryCopy();
    BinaryCopy(const BinaryCopy&) = delete;
    BinaryCopy& operator=(const BinaryCopy&) = delete;

    const TransferSettings& settings() const { return settings_; }
    // Why the copier cannot be used ("" when it can): the instance
    // environment file that every product script reads could not be written.
    const std::string& setupError() const { return setupError_; }

    // Installs one binary entry; false when the step must stop. `turn` is
    // awaited before the entry first changes the install tree.
    bool installBinary(const BinaryEntry& entry, const LandingTurn& turn = {});
    // Copies one file with its follow-up actions (`turn` as above).
    bool copyBinary(const std::string& src, const std::string& dest, const std::string& checkSum,
                    const std::string& fileType, const LandingTurn& turn = {});
    // Copies each saved file back from `updateSaveDirectory` (checksum not
    // checked); files that were new in the update are skipped. Then removes
    // the save directory.
    bool rollBackUninstall(const std::vector<BinaryEntry>& filesList, const std::string& updateSaveDirectory);
    // Writes the recorded ledger entries (atomic, one rewrite); called once per
    // package and at the end. False when the write failed.
    bool flushLedger();
    // Entries recorded and not yet written.
    std::vector<TransactionEntry> pendingLedger() const;
    // The order of the binary list: entries installed side by side are
    // written to the ledger in this order of their destinations, as one
    // after another would have been (others follow in the order recorded).
    void setRecordOrder(const std::vector<std::string>& destinations);
    // What the copies so far leave for the run (patched flags, file types,
    // archives to delete), in the order noted; the copier's report is then
    // empty. Taken once every copy has ended, it holds them all.
    TransferReport takeReport();

private:
    bool installCarriedPackages(const std::string& dest, const std::string& outDir);
    void loadLedger();
    void record(const std::string& dest, const std::string& tid, const std::string& checksum);
    void note(const TransferReport& later);

    TransferSettings settings_;
    UpdatesRegistry registry_;
    mutable std::mutex mu_;  // the ledger copy, the pending entries and the report
    bool loaded_ = false;
    std::map<std::string, TransactionEntry> ledger_;
    std::vector<TransactionEntry> pending_;
    std::map<std::string, std::size_t> order_;
    TransferReport report_;
    std::string setupError_;
    std::mutex flushMu_;  // one ledger rewrite at a time
};

}  // namespace dzv
