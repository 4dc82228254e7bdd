#include "install/installscreens.h"

namespace dzv {

void registerInstallUiControllers(ControllerRegistry&) {}

}  // namespace dzv
