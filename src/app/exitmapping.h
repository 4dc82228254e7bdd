// How the way a run ended becomes its exit status: the one place that maps
// exception types to exit statuses.
#pragma once

#include <exception>

namespace dzv {

// The exit status of a run that ended with `failure`: an exit request's own
// status (see exitWith), EXIT_FAILED for any other exception, whatever its
// type; EXIT_OK for no exception.
int exitStatusFor(const std::exception_ptr& failure);

}  // namespace dzv
