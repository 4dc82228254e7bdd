// The tasks that follow an update run: the product's user commands, the
// service start script when the update patched it, the files with several
// destinations, then (outside an install, upgrade or staging) the permission
// pass and the package scripts.
#pragma once

#include <string>
#include <vector>

#include "foundation/outcome.h"

namespace dzv::updates {

// Notes in the run what the patched files call for (the "patched" flags of
// the binary copier: start script, console, databases, ...).
void notePatchedFiles(const std::vector<std::string>& destinations);

// The post-update tasks; a failure of a task that fails them ends them.
Outcome postUpdate();

}  // namespace dzv::updates
