// Helpers shared by the sources of the services module (not for other modules).
#pragma once

#include <optional>
#include <string>

#include "installmodel/services.h"

namespace dzv::services_detail {

std::optional<std::string> envVar(const char* name);

// A host path below the settable root.
std::string host(const std::string& path);

ProcessControl& processControl();
std::string serviceScript(const InstanceDirs& dirs);

}  // namespace dzv::services_detail
