// The installer process's methods for the network, authentication and
// registration screens.
#pragma once

#include "install/installerstate.h"

namespace dzv {

class NetworkScreenMethods : public virtual InstallerProcessState {
public:
};

}  // namespace dzv
