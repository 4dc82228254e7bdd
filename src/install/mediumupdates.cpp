/*
 * Reaches the run's medium update hooks as the run context's part of that type.
 */
#include "install/mediumupdates.h"

#include "foundation/runcontext.h"

namespace dzv {

MediumUpdateHooks& mediumUpdateHooks() { return runContext().part<MediumUpdateHooks>(); }

}  // namespace dzv
