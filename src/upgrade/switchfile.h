// Switch files under /tmp that change how an upgrade runs: the upgrade table
// replacement ("/tmp/upgrade.db"), the unlock markers ("/tmp/nlpkgadd_unlock_*")
// and the pause markers ("/tmp/nldbg_pre_<name>", "/tmp/nldbg_post_<name>").
//
// Everyone may create files under /tmp, so a switch file counts only when it
// is a regular file (never a link, a directory or a device), owned by root or
// by the running user, and not writable by group or others. It is opened
// without following links and checked on the open descriptor, so it cannot be
// swapped between the check and the read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace dzv::upgrade {

// Where the switch files live and whose they must be.
struct SwitchPlace {
    std::string dir = "/tmp";
    uid_t runningUid = 0;  // set from getuid() by defaultSwitchPlace()
    // A pause marker is checked every `pauseCheckSeconds` on the run's clock,
    // at most `pauseMaxChecks` times; after that the run goes on (logged).
    int pauseCheckSeconds = 5;
    int pauseMaxChecks = 720;  // one hour
};
SwitchPlace defaultSwitchPlace();

// Whether the switch file `<place.dir>/<name>` counts as present.
bool switchPresent(const SwitchPlace& place, const std::string& name);

// The content of the switch file `<place.dir>/<name>` when it counts as
// present (at most `maxBytes`; a larger file does not count); nullopt otherwise.
std::optional<std::string> readSwitchFile(const SwitchPlace& place, const std::string& name,
                                          std::size_t maxBytes = 4 * 1024 * 1024);

// Waits while the pause marker `<place.dir>/<marker>` counts as present,
// checking every pauseCheckSeconds, at most pauseMaxChecks times. `what` names
// the paused call in the log. Returns the number of checks that found it.
int waitWhilePaused(const SwitchPlace& place, const std::string& marker, const std::string& what);

}  // namespace dzv::upgrade
