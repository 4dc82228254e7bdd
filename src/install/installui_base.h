// What the screens of the instance, package and directory part share on top
// of InstallScreen: the refusal routine, the skipped screen and the yes/no
// screen.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/installerprocess_screens.h"
#include "install/installscreens.h"

namespace dzv {

class BoolOption;
class InstallerProcess;

// What the screens of this part share on top of InstallScreen.
class InstallUiScreen : public InstallScreen {
protected:
    // Accepts or reports the process method's refusal through the error routine.
    bool apply(const ScreenResult& result);
    // Processed without display and without recording (the screen does not apply).
    void skipScreen() {
        ActionOnly = true;
        skipped_ = true;
    }
    bool skipped_ = false;
};

// A yes/no screen whose answer is a truth value.
class YesNoScreen : public InstallUiScreen {
protected:
    std::unique_ptr<Render> yesNoRender(const std::string& title, const std::string& text) const;
    // The choice from the values (index 0 yes), or the default when action-only.
    bool choice(const Values& values) const;
    bool default_ = false;
};

}  // namespace dzv
