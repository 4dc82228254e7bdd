// The state of an install run that the install screens fill and the
// installation reads: one object (InstallerProcess, installerprocess.h) made
// before the wizard starts. The screens' methods and the installation steps
// are split over a few classes that all share this state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/outcome.h"

namespace dzv {

namespace xml {
class Element;
}

// What a screen's method of the installer process answers: accepted, or refused
// with the (already localized) message the screen shows.
using ScreenResult = Outcome;

struct InstallerProcessState {
    virtual ~InstallerProcessState() = default;

    long long oemid = 0;
    std::optional<std::string> userInstallDir;
    std::optional<std::string> installsubdir;
    std::optional<std::string> brandScriptName, brandProductName;
    std::optional<int> instanceNumber;
    std::optional<std::string> decideUnixGroup, GroupFromAnotherInstance;
    std::vector<std::string> selectedPkgDetails;  // package ids of the installable set, in install order
    long long selectedPkgSize = 0;                // MB
    std::pair<std::optional<std::string>, std::optional<std::string>> registertoHubmaster;
    bool isCDRTypeDestination = false;
    long long CDRCacheDirSpace = 0;
    bool isDB2SharedLogDirectory = true;
    std::optional<bool> isHigherMedia;
    bool looseUpdatesExist = false;
    std::optional<std::string> looseUpdatesPath;
    bool configuredInstance = false;
    int jumpStartDirectoryType = 1;
    std::optional<std::string> customPackageUserInstance;
    bool decidePerClientCertificate = true, fwDecidePerClientCertificate = true, decidePerClientInFW = false;
    int clientNameOrHostNameErrorCode = 0;
    std::optional<std::string> clientNameOrHostNameErrorMsg;
    bool simIRComplete = false, simGetActiveHMInfoComplete = false;
    std::optional<std::vector<std::string>> silServerPkgs;
    bool isSILServer = false, isSILClient = false;
    std::optional<std::string> installerLaunchedSilShareName, installerLaunchedSilSharePath;
    std::optional<std::string> currentSilServerShareName, currentSilServerSharePath;
    bool isSilShareMismatch = false, useNonCurrentSilShare = false;
    bool edgePwdDecrypted = false;
    bool planConfigured = false;
    bool overrideUnixGroupAndPerm = false;
    std::optional<std::string> overrideGroupName, overrideGroupPerm, overrideOtherPerm;
    std::optional<std::vector<std::string>> failOverInstallUserSelectedPkgs;
    std::optional<std::string> selectedRolesGroupId;
    std::map<std::string, std::vector<std::string>> selectedRolesGroupsDict;
};

}  // namespace dzv
