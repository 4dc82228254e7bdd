// Registers the screens of installui_flows.h.
#include "install/installui_flows.h"

#include "wizard/controller.h"

namespace dzv {

// Each screen is registered as "installui." plus its class name. A name already in the registry
// keeps its existing factory.
void registerFlowControllers(ControllerRegistry& registry) {
    auto add = [&](const char* name, ControllerFactory f) {
        std::string action = std::string("installui.") + name;
        if (!registry.contains(action)) registry.add(action, std::move(f));
    };
// Stringizes the class name and registers a factory that makes a new screen of that class.
#define DZV_FLOW(C) add(#C, [] { return std::make_shared<C>(); })
    DZV_FLOW(RolesGroupsPkgSelection);
    DZV_FLOW(WebCacheDirController);
    DZV_FLOW(AddUserToGroupController);
    DZV_FLOW(FailoverNodeTypeSelection);
    DZV_FLOW(setupFailOverInstanceEnvironment);
    DZV_FLOW(registerStandByFailOverInstance);
    DZV_FLOW(DecideIfSILInstanceForRecording);
    DZV_FLOW(DecideSILTypeForRecording);
    DZV_FLOW(ProcessCustomPkgController);
#undef DZV_FLOW
}

}  // namespace dzv
