// The native package database: the history of an instance's installs from a
// native package (registry key Installer/NativePackage) and the package
// manager's database, which follows the instance when the installer updates
// or removes it by itself.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

// (path of the history file, its lines); (none, none) when the instance was
// not installed from a native package.
std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> nativepkgHistory(
    const std::string& instance);

// The package name and the release the package manager's entry gets, from the
// last history line ("custom-linux.Instance001-11-80.200.0.1234.20.56.el7
// Preinstall success" and "80.200.0.1234.20.60" give "custom-linux.Instance001"
// and "80.200.0.1234.20.60.el7"); nullopt when the line cannot be taken apart.
std::optional<std::pair<std::string, std::string>> rpmdbTarget(const std::string& lastLine,
                                                               const std::string& newRelease);

// Brings the package manager's entry of the instance's native package to
// `newRelease` through <run directory>/nlrpm. Best effort: always true.
bool updateRpmdb(const std::string& instance, const std::optional<std::string>& newRelease);
// Erases the instance's native packages from the package manager's database
// only (rpm -e --justdb). Best effort: always true.
bool cleanupRpmdb(const std::string& instance);

}  // namespace dzv
