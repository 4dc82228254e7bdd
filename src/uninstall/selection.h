// Which packages an uninstall removes: the listed and hidden packages of an
// instance, the dependency check and the hidden packages that go along.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/outcome.h"

namespace dzv {

// What the catalogue says about one package.
struct PackageFacts {
    std::string displayName;
    std::string name;                    // the package's own registry key
    bool showToUser = true;
    std::vector<std::string> requires_;  // required package ids
};
using PackageFactsTable = std::map<std::string, PackageFacts>;

struct PackageSelection {
    Outcome outcome;
    std::vector<std::string> listed;    // installed packages offered for removal
    std::vector<std::string> selected;  // what goes: candidates and the hidden packages they take along
    std::vector<std::string> hiddenSelected;
    bool allPackages = false;           // every installed package that is not a database package
};

// The listed packages: installed, all digits, not a database package, and
// shown to the user or always removable; a package the catalogue does not
// know is listed under its id (so that a whole instance always goes).
std::vector<std::string> listedPackages(const std::vector<std::string>& installed, const PackageFactsTable& facts);

// Chooses the packages to remove. `chosen` empty: every listed package.
// Refused when a chosen package is not listed, or a listed package that stays
// requires one that goes ("<Q> requires <P> ..." in the words of `requiresText`
// and `dependenciesText`).
PackageSelection selectPackages(const std::vector<std::string>& installed, const PackageFactsTable& facts,
                                const std::vector<std::string>& chosen, const std::string& requiresText,
                                const std::string& dependenciesText);

}  // namespace dzv
