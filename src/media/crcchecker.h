// Checksum verification of an instance's installed binaries (`checkcrc`).
//
// For the asked packages (all installed ones when none is named) and every
// package they require, each destination of their binary entries is checked
// against the checksum that the binary transactions ledger recorded for it.
// The files are read in parallel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

inline constexpr const char* CRC_OK_TEXT = "Checksum verification succeeded";

// The destinations (absolute paths) of the binary entries of the given
// packages and of every package they require, for the instance's binary set;
// nullopt with `error` set when the binary list cannot be read.
using BinaryDestinations = std::function<std::optional<std::vector<std::string>>(
    const std::vector<std::string>& packageIds, const std::string& binarySetId, const std::string& installDir,
    std::string& error)>;

// Reads the catalogue (pkg.xml, through the package catalogue: the packages
// each asked one requires) and the binary list (BinaryInfo.xml, through the
// binary list reader: `Install` entries, `OvHomeDir` replaced by
// `installDir`), both lying in `listsDir`. A catalogue that cannot resolve
// requirements is logged and only the asked packages are followed.
std::optional<std::vector<std::string>> binaryDestinationsFromFiles(const std::string& listsDir,
                                                                    const std::string& binarySetId,
                                                                    const std::vector<std::string>& packageIds,
                                                                    const std::string& installDir,
                                                                    std::string& error);

// The lists of the medium root (facts().MEDIA_LOCATION) when it has them, else
// the copies in the install directory's `installer` directory.
BinaryDestinations defaultBinaryDestinations();

// (code, output): 0 with {CRC_OK_TEXT}; 1 with one line per failed file; 2
// without a transactions ledger, 3 without a binary list, 5 for a package
// name that is not installed, each with one message. `packageNames` are
// installed packages' names (sPKGNAME) or ids.
std::pair<int, std::vector<std::string>> CRCChecker(const std::string& instance,
                                                    const std::vector<std::string>& packageNames,
                                                    const BinaryDestinations& source = defaultBinaryDestinations());

}  // namespace dzv
