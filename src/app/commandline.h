// The option tables of the installer's command line: the top-level parser
// and one parser per sub-command.
#pragma once

#include <string>
#include <vector>

#include "app/argparse.h"

namespace dzv {

inline constexpr const char* PROGRAM_NAME = "dodaziveva";

// Sub-commands accepted after conversion to lower case.
const std::vector<std::string>& subCommands();
bool isSubCommand(const std::string& lowerCaseWord);

ArgParser topLevelParser();
ArgParser installParser();
ArgParser uninstallParser();
ArgParser checkcrcParser();
ArgParser installUpdatesParser();
ArgParser removeUpdatesParser();
ArgParser nlpkgchgParser();
ArgParser restartServicesParser();
ArgParser customPackageParser();

// Destinations whose values are secrets: never logged.
const std::vector<std::string>& secretDestinations();

}  // namespace dzv
