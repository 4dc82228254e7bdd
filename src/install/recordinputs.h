// The package records' inputs of this run (see PackageRecordInputs in
// registry/pkgregistry.h), gathered from the answers, the platform
// information, host facts, the chosen brand, the catalogue and the run state.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "registry/pkgregistry.h"

namespace dzv {

// The inputs of this run: the answers (inputs()), the platform information,
// host facts, the chosen brand, the catalogue and the run state.
PackageRecordInputs packageRecordInputsFromRun();

// The client password maker used by packageRecordInputsFromRun(). The
// password module installs its generator here; while none is installed the
// file system core's records fail with "Could not generate client password".
std::function<std::optional<std::string>()>& clientPasswordSource();

}  // namespace dzv
