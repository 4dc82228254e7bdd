// The summary and completion screens.
#pragma once

#include <memory>
#include <string>

#include "install/installui_base.h"

namespace dzv {

class SummaryController : public InstallUiScreen {
public:
    SummaryController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class InstallationCompleteController : public InstallUiScreen {
public:
    InstallationCompleteController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    std::shared_ptr<Controller> next() override { return nullptr; }
};

// "Installation completed in ... minutes and ... seconds." for an elapsed time,
// with the colour tags: green above 20 minutes, yellow otherwise.
std::string installationTimeLine(long long elapsedSeconds);

}  // namespace dzv
