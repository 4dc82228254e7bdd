/*
 * Implements the shared behavior of the install UI screens and registers them. apply turns a
 * ScreenResult from the installer process into acceptance, or into a fail() with its message.
 * YesNoScreen builds a two-option render whose preselected option follows default_, and it reads
 * the choice back. Registration first wires the console header to the answers and the medium. It
 * then adds each screen under an "installui." action name, and adds the per-package screens last.
 */
#include "install/installui.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "install/packagescreens.h"
#include "installmodel/permissions.h"
#include "installmodel/runcatalogue.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/tui.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

using namespace installui_detail;

// ---- shared ---------------------------------------------------------------------

bool InstallUiScreen::apply(const ScreenResult& result) {
    if (result) return true;
    // A refused result carries an already localized message. fail shows it on the alert line, or
    // ends the run when the screen is action-only.
    return fail(result.message);
}

std::unique_ptr<Render> YesNoScreen::yesNoRender(const std::string& title, const std::string& text) const {
    auto r = std::make_unique<Render>(title);
    r->add(std::make_shared<SimpleText>(text));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // Yes is preselected when default_ is true and No otherwise, so exactly one option starts
    // selected.
    list->add_option(getLocalizedString("ACCEPT_YES"), default_);
    list->add_option(getLocalizedString("ACCEPT_NO"), !default_);
    return r;
}

bool YesNoScreen::choice(const Values& values) const {
    // Action-only screens have no values to read, so they take the default.
    if (ActionOnly) return default_;
    auto i = indexValue(values);
    // Index 0 means Yes and any other index means No; for example, index 1 gives false. When
    // nothing is selected, the default is kept.
    return i ? *i == 0 : default_;
}

// ---- registration -------------------------------------------------------------------------

// The console window's header: the chosen brand's name and the version of the
// answers (a new instance takes the medium's), else the medium's.
void connectConsoleHeaderSource() {
    auto& header = consoleHeaderSource();
    header.brandName = [](const std::string& oemid) -> std::string {
        // A non-numeric id gives an empty name rather than an error.
        auto id = parseInt(oemid);
        if (!id) return {};
        try {
            if (auto d = installMedia().getDetailsForOEM(*id))
                if (const std::string* name = d->find("BRAND_OI_NAME")) return *name;
        } catch (const MediaError&) {
        }
        return {};
    };
    header.mediaVersion = []() -> std::string {
        auto v = inputs().text("featureReleaseVersion");
        // A blank or "None" answer falls through to the medium's feature release version.
        if (v && !trim(*v).empty() && *v != "None") return *v;
        try {
            return installMedia().getFeatureReleaseVersion();
        } catch (const MediaError&) {
            // A medium error shows an empty version instead of breaking the header.
            return {};
        }
    };
    header.makingContainerImage = [] { return IS_MAKING_DOCKER_IMG; };
}

void registerInstallUiControllers(ControllerRegistry& registry) {
    connectConsoleHeaderSource();
    // An action already in the registry is kept as it is, so calling this again adds nothing and
    // earlier entries win.
    auto add = [&](const char* name, ControllerFactory f) {
        std::string action = std::string("installui.") + name;
        if (!registry.contains(action)) registry.add(action, std::move(f));
    };
// Each use registers class C under "installui.C", with a factory that makes a fresh instance on
// every call.
#define DZV_INSTALLUI(C) add(#C, [] { return std::make_shared<C>(); })
    DZV_INSTALLUI(OEMController);
    DZV_INSTALLUI(WelcomeController);
    DZV_INSTALLUI(createCustomPageController);
    DZV_INSTALLUI(InstancePageController);
    DZV_INSTALLUI(CheckUnfinishedInstallController);
    DZV_INSTALLUI(ConfirmNonCurrentSilShareController);
    DZV_INSTALLUI(ChoiceForSPOrAddPkg);
    DZV_INSTALLUI(InstallOptions);
    DZV_INSTALLUI(RolesGroupsSelection);
    DZV_INSTALLUI(PackageSelectionController);
    DZV_INSTALLUI(LaptopandDesktopBackup);
    DZV_INSTALLUI(AgentsForRestoreOnly);
    DZV_INSTALLUI(MountPathLocationController);
    DZV_INSTALLUI(InstallationDirectoryController);
    DZV_INSTALLUI(AppDataDirectoryController);
    DZV_INSTALLUI(LogDirectoryController);
    DZV_INSTALLUI(IndexCacheDirectoryController);
    DZV_INSTALLUI(DecideNewUnixGroupController);
    DZV_INSTALLUI(ChoiceUserGroupSelection);
    DZV_INSTALLUI(InputUserGroupSelection);
    DZV_INSTALLUI(SettingPermissionController);
    DZV_INSTALLUI(SummaryController);
    DZV_INSTALLUI(InstallationCompleteController);
#undef DZV_INSTALLUI
    // The per-package screens are registered through their own routine, after the fixed screens.
    registerPackageScreenControllers(registry);
}

}  // namespace dzv
