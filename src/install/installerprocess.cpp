#include "install/installerprocess.h"

#include <memory>
#include <stdexcept>

#include "install/installscreens.h"
#include "wizard/controller.h"

namespace dzv {

namespace {
std::unique_ptr<InstallerProcess> g_process;
}

InstallerProcess& installProcessObj() {
    if (!g_process) throw std::logic_error("no installer process");
    return *g_process;
}
bool hasInstallProcessObj() { return g_process != nullptr; }
void setInstallProcessObj(std::unique_ptr<InstallerProcess> process) { g_process = std::move(process); }

InstallerProcess::InstallerProcess() = default;

std::vector<Command> InstallerProcess::ShowInstallation(xml::Element*) {
    throw std::runtime_error("installation steps are not built yet");
}

void registerInstallationControllers(ControllerRegistry&) {}

void runInstallWizardFamily() { throw std::runtime_error("install wizard is not built yet"); }

}  // namespace dzv
