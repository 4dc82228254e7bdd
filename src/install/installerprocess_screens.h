// The installer process's methods for the screens from the brand choice to the
// directories, group and permissions, the per-package screens, the summary and
// the completion screen: each checks the screen's answer, records it in the
// screen's navigator node and the answers, and saves the navigator.
#pragma once

#include "install/installerstate.h"

namespace dzv {

class InstallScreenMethods : public virtual InstallerProcessState {
public:
};

}  // namespace dzv
