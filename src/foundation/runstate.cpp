/*
 * Forwards runState() to the state member of the one run context.
 */
#include "foundation/runstate.h"
#include "foundation/runcontext.h"

namespace dzv {

RunState& runState() { return runContext().state; }

}  // namespace dzv
