// The install screens from the brand choice to the directories, UNIX group and
// permissions, the per-package screens of this part, the summary and the
// completion screen. Each screen decides at construction (and again in
// initialize(), when the screen before it made it) whether it is shown and
// what its default is; its processing hands the answer to the installer
// process's method of the same name.
#pragma once

#include "install/installui_base.h"
#include "install/installui_dirs.h"
#include "install/installui_finish.h"
#include "install/installui_selection.h"
#include "install/installui_start.h"
