/*
 * Rethrows the stored exception only to read its type: an exit request keeps its own status, and
 * anything else becomes EXIT_FAILED.
 */
#include "app/exitmapping.h"

#include "app/launch.h"
#include "foundation/exitstatus.h"

namespace dzv {

int exitStatusFor(const std::exception_ptr& failure) {
    if (!failure) return EXIT_OK;
    try {
        std::rethrow_exception(failure);
    } catch (const ExitRequest& r) {
        return r.status;
    } catch (...) {
        return EXIT_FAILED;
    }
}

}  // namespace dzv
