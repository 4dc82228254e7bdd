// The updates a medium carries, installed by the install run itself: the
// install reaches the update installer (a higher layer) through this hook,
// which the program's wiring connects.
#pragma once

#include <functional>
#include <string>

namespace dzv {

struct MediumUpdateHooks {
    // Installs the updates at `location` (the medium's LooseUpdates folder of
    // the instance's platform) into the instance of the run, silently and
    // without touching its services; `binaryOnly`, `skipDBpatchinstall` as the
    // update installer takes them. True when they are installed or none applies.
    std::function<bool(const std::string& location, bool binaryOnly, bool skipDBpatchinstall)> installUpdates;
};
MediumUpdateHooks& mediumUpdateHooks();

}  // namespace dzv
