// The exit statuses of the program (EXIT_STATUS of the run state). The names
// avoid EXIT_SUCCESS and EXIT_FAILURE, which <cstdlib> defines as macros.
#pragma once

namespace dzv {

// A normal end.
inline constexpr int EXIT_OK = 0;
// A failure inside a wizard or a check, or an unknown sub-command.
inline constexpr int EXIT_FAILED = 1;
// An option error: the command line could not be parsed.
inline constexpr int EXIT_OPTION_ERROR = 2;
// The run was stopped (255 to the shell): an answer file that is not
// well-formed, a rolled-back new instance, a failed install, or an uninstall
// target that cannot be found.
inline constexpr int EXIT_ABORTED = -1;

}  // namespace dzv
