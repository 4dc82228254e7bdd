// Package configuration (nlpkgchg): the install group and the file
// permissions of an installed instance changed after install.
//
// The new group and permissions are recorded in the instance's registry
// (Base/sOrvaneGroup, Base/sPermissions), the permission pass of the install
// is applied again to the instance's trees (links never followed, private
// files left alone) and the services are restarted.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "foundation/outcome.h"

namespace dzv {

// The settings the dispatcher hands over: the instance (-i), the silent
// arguments ("orvanegroup": the trimmed -g value; "permissions": the -p
// value as typed, "755") and whether the run is silent (-g or -p given).
struct PackageConfigArgs {
    std::optional<std::string> instance;
    std::map<std::string, std::string> args;
    bool silent = false;
};
void setPackageConfigScreens(const std::optional<std::string>& instance,
                             const std::map<std::string, std::string>& args, bool silent);
const PackageConfigArgs& packageConfigArgs();

// What a silent configuration decides before anything changes.
struct PackageConfigChoice {
    Outcome outcome;                  // refused: the message says why
    int decideUnixGroup = 1;          // 0 assign a group, 1 no group
    std::string group;                // "" for none
    std::string permissions;          // three octal digits
};
// The decision of the silent screens from the arguments and the instance's
// current group and permissions: a given non-blank group is used; a given
// blank group removes it; no group given keeps the current one. The
// permissions are the given ones, else the current ones; with file-type
// permissions they stay as they are. A group unknown to the system, or
// permissions that are not three octal digits from 700 to 777, are refused
// (the message says which).
PackageConfigChoice decidePackageConfig(const std::map<std::string, std::string>& args,
                                                 const std::optional<std::string>& currentGroup,
                                                 const std::string& currentPermissions,
                                                 bool fileTypePermissions);

// The five screens of the interactive configuration in the console (group
// yes/no, group name, permissions, progress, result) for an instance whose
// answers are initialised. Throws when the change failed or the user quit.
void runPackageConfigScreens(const std::string& instance);

// Runs the package configuration of packageConfigArgs(). Throws (with the
// reason) when the instance is unknown, a value is refused or a step fails.
void runPackageConfigWizard();

}  // namespace dzv
