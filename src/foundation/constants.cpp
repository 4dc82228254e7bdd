#include "foundation/constants.h"

namespace dzv {

RunFacts& facts() {
    static RunFacts f;
    return f;
}

}  // namespace dzv
