// The update removal of the removeupdates command: silently from a push
// job's configuration file or for a form number, interactively through the
// removal screens.
#pragma once

#include <optional>
#include <string>

namespace dzv {

void uninstallUpdatesSilently(const std::optional<std::string>& pushConfigFilePath, const std::string& form);
// Job id read from a push removal's configuration file.
std::optional<std::string> pushConfigJobId(const std::string& path);

}  // namespace dzv
