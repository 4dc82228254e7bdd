#include "install/installscreens.h"

namespace dzv {

void registerNetworkControllers(ControllerRegistry&) {}

}  // namespace dzv
