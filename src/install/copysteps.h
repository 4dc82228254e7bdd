// The copy of a package set's binaries as install steps: one step per entry
// of the binary list, then one that waits for the copy and writes the ledger.
//
// The steps share one copier (made by the first step from the run's
// settings, its ledger written by the last). Archives are unpacked on their
// package's lane, side by side with other packages' work; every other entry
// is done in its turn. Whatever an entry changes in the install tree lands in
// the order of the binary list, so where entries overlap the tree is the one
// that installing them one after another leaves: the later entry wins, every
// time. The first failure in that order stops the copy with its message;
// nothing after it changes the tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media/binaryinfo.h"
#include "media/filehandler.h"
#include "wizard/command.h"

namespace dzv {

struct LanedBinary {
    BinaryEntry entry;
    std::string lane;  // the package; "" for the medium's root files
};

// Appends an "installBinary" step per entry of `binaries` (in the order of the
// binary list) and the closing "flushLedger" step. `settingsOfRun` is asked
// once, by the first step. `workers`: threads at most (0: min(4, processors)).
void addCopySteps(std::vector<Command>& steps, std::vector<LanedBinary> binaries,
                  std::function<TransferSettings()> settingsOfRun, unsigned workers = 0);

}  // namespace dzv
