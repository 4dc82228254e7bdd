#include "foundation/runstate.h"

namespace dzv {

RunState& runState() {
    static RunState state;
    return state;
}

}  // namespace dzv
