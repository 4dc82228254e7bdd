// The post-install work that the per-package screens' answers feed: the
// snapshot partition of the snapshot package and the archive object server's
// link (its properties, its install script). The other agents' answers are
// read by the package records and by post-install's package steps.
#pragma once

#include <string>

#include "foundation/outcome.h"

namespace dzv {

struct InstanceDirs;

// The snapshot package: the answers' snapshot partition (else the registry's
// HotspotSnapshotAgent/sSNAPPART) is made and recorded there.
Outcome postinstallSnapshot(const InstanceDirs& d);

// The archive object server (package 1129): writes <install>/OBJSRV/
// saparchive.properties (0600: it carries the object store's and the
// database's passwords for the server), a settings file for the server's
// install script in the run directory, and runs <install>/Base/
// saparchive_install "1" (install) or "2" (update) with it, its output going
// to <log dir>/SAInstall.log. The settings file is removed afterwards.
Outcome configureObjectLink(bool updateConfig = false);

// The properties file's text for the values given (one "key=value" a line);
// for tests.
std::string objectServerProperties(const std::string& instance, const std::string& edgePassword);

}  // namespace dzv
