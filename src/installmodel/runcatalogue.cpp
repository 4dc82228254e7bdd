/*
 * Builds the package catalogue's context for this run by copying values from the run facts, run
 * state, answers and platform information. The platform information is initialised for the chosen
 * instance first when it has no binary set id yet.
 */
#include "installmodel/runcatalogue.h"

#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "registry/instances.h"

namespace dzv {

CatalogueContext runCatalogueContext() {
    const RunFacts& f = facts();
    const RunState& rs = runState();
    CatalogueContext c;
    c.mediaRoot = f.MEDIA_LOCATION;
    Answers& answers = inputs();
    c.instance = answers.instance();
    // The run state's setup instance is used only when the answers name none and it is a valid
    // instance name.
    if (!c.instance && rs.SETUP_INSTANCE && isValidInstanceName(*rs.SETUP_INSTANCE))
        c.instance = rs.SETUP_INSTANCE;
    // A failed read of installDir is logged at debug level and leaves the field unset.
    try {
        if (auto dir = answers.text("installDir"); dir && !dir->empty()) c.installDir = *dir;
    } catch (const std::exception& e) {
        getLog().debug("No install directory for the package catalogue: {}", e.what());
    }
    if (platform().BinarySetID.empty()) initializePlatform(c.instance);
    c.hostBinarySetId = platform().BinarySetID;
    c.realPlatformId = platform().REALPLAT_ID;
    c.isRoot = f.IS_ROOT_USER;
    c.nonRootPackages = f.SUPPORTED_NON_ROOT_PACKGES;
    c.rom = f.ROM;
    c.customPackage = rs.CUSTOM_PACKAGE;
    // True for package, service pack, upgrade or staging runs, unless updates are being installed
    // or uninstalled.
    c.mediumCatalogueOnly = (rs.PKG_INSTALL || rs.SERVICEPACK_INSTALL || rs.PKG_UPGRADE || rs.STAGE_FILES) &&
                            !(rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL);
    c.sharedInstallClient = rs.IS_SIL_CLIENT;
    c.isHpux = f.is_hp;
    return c;
}

}  // namespace dzv
