// The package catalogue's context of this run (see CatalogueContext in
// media/packages.h), gathered from the run's facts, state, answers and
// platform.
#pragma once

#include "media/packages.h"

namespace dzv {

// The context of this run: facts(), runState(), the answers' instance and
// install directory, and the platform's binary set id (the platform
// information is initialised first when it has none).
CatalogueContext runCatalogueContext();

}  // namespace dzv
