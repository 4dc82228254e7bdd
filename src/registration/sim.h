// The client setup request: the one XML document form exchanged with the
// management server through the registration tool (read request, install
// requirements, install client, uninstall requirements and client, patch
// information, push-job status), also printed as the answer-file sample and
// recorded as an answer file for custom packages.
//
// CreateSim builds the document for one request mode; createsimxml writes it
// where the caller and the tool expect it. Every value reaches the document as
// an attribute of the element tree, which escapes it; request files are created
// 0600 because they carry passwords, and logged documents are masked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

class UnixRegistryHelper;
namespace xml {
class Element;
}

using SimStrings = std::vector<std::string>;

// Everything the builder needs from outside the answers, the registry and the
// run state. simSourcesFromRun() connects each hook to the run; tests replace
// the process-wide object (simSources()) with their own.
struct SimSources {
    // Display name of a package of the catalogue; nullopt for a package
    // without properties (such packages are not listed).
    std::function<std::optional<std::string>(const std::string& pkgId)> packageName;
    // The packages with everything they require, in install order.
    std::function<SimStrings(const SimStrings& pkgIds)> requiredPackages;
    // Every package the medium offers (the sample without package ids).
    std::function<SimStrings()> offeredPackages;
    // The answer of an install navigator node (userAnswer), nullopt when the
    // node or its answer is missing.
    std::function<std::optional<std::string>(const std::string& nodeKey)> screenAnswer;
    // A stored password in the form the management server expects; nullopt
    // when the conversion failed.
    std::function<std::optional<std::string>(const std::string& stored)> toServerPassword;
    // A clear agent account password in the form the registration takes;
    // nullopt on failure.
    std::function<std::optional<std::string>(const std::string& clear)> agentPassword;
    // A clear password in the installer's own encrypted form (recorded answer
    // files); nullopt on failure.
    std::function<std::optional<std::string>(const std::string& clear)> recordPassword;
    // (user name, domain) of the logged-in user; nullopt when unknown.
    std::function<std::optional<std::pair<std::string, std::string>>()> loggedInUser;
    // Database updates installed for a management-server database package.
    std::function<std::optional<SimStrings>(const std::string& instance, const std::string& pkgId)>
        databaseUpdates;
    // An environment variable.
    std::function<std::optional<std::string>(const std::string& name)> env;
    // Operating system: PlatformType, SubType, Type, Version, OSBuild, OSName, ProcessorType.
    std::function<std::map<std::string, std::string>()> osInfo;
    std::string binarySetId;  // empty: the run's platform
    std::string cpuCount;
    std::string byteOrder;
    // The run overwrites the server's record of a client with the same name.
    bool overwriteClientInfo = false;
};

// Hooks connected to the catalogue, the navigator, the host and the environment.
SimSources simSourcesFromRun();
// The process-wide sources (filled by simSourcesFromRun on first use).
SimSources& simSources();

// Builds one request document. Modes: "RR", "IR", "IC", "UR", "UC", "UP", "SU",
// "SX" (sample), "REC" (an install-client document recorded from the answers).
class CreateSim {
public:
    // For "SX" the instance and package ids come from the arguments; otherwise
    // the instance is the answers' and its registry is opened (not in record
    // mode). Throws std::invalid_argument for an unknown mode.
    explicit CreateSim(std::string requestMode, std::optional<std::string> instance = std::nullopt,
                       std::optional<SimStrings> pkgIds = std::nullopt);
    ~CreateSim();
    CreateSim(const CreateSim&) = delete;
    CreateSim& operator=(const CreateSim&) = delete;

    const std::string& mode() const { return mode_; }
    bool recordMode() const { return record_; }

    // The document element.
    std::unique_ptr<xml::Element> createRoot();

    // Node builders; nullptr for an element that is left out.
    std::unique_ptr<xml::Element> clientAuthenticationNode();
    std::unique_ptr<xml::Element> userNode();
    std::unique_ptr<xml::Element> hubmasterInfoNode();
    std::unique_ptr<xml::Element> clientCompositionNode();
    std::unique_ptr<xml::Element> silShareNode();
    std::unique_ptr<xml::Element> clientInfoNode();
    std::unique_ptr<xml::Element> clientNode();
    std::unique_ptr<xml::Element> clientEntityNode();
    std::unique_ptr<xml::Element> jobResulsDirNode();
    std::unique_ptr<xml::Element> osInfoNode();
    std::unique_ptr<xml::Element> versionInfoNode();
    std::unique_ptr<xml::Element> clientPropsNode();
    std::vector<std::unique_ptr<xml::Element>> clientGroupsNode();
    std::unique_ptr<xml::Element> componentsNode();
    std::unique_ptr<xml::Element> commonInfoNode();
    std::unique_ptr<xml::Element> subclientPlanToUseNode();
    std::unique_ptr<xml::Element> storagePolicyToUseNode();
    std::unique_ptr<xml::Element> componentInfoNode(const std::string& pkgId, const std::string& name);
    std::unique_ptr<xml::Element> clientErrorNode();
    std::unique_ptr<xml::Element> clientRolesNode();
    std::unique_ptr<xml::Element> installFlagsNode();
    std::unique_ptr<xml::Element> firewallInstallNode();
    std::unique_ptr<xml::Element> sqlInstallNode();
    std::unique_ptr<xml::Element> organizationPropNode();

    // Packages not yet registered with the management server (all of them in
    // record mode or without a registry).
    SimStrings getComponents2Register(const SimStrings& pkgsToInstall);

private:
    std::string ans(const std::string& field);
    std::string reg(const std::string& section, const std::string& name) const;
    std::optional<std::string> regOpt(const std::string& section, const std::string& name) const;
    std::string machineValue(const std::string& name) const;
    bool hmInstalled() const;
    bool modeIn(std::initializer_list<const char*> modes) const;
    void addPackageExtras(xml::Element& components, const std::string& pkgId, const SimStrings& pkgs);
    std::unique_ptr<xml::Element> sampleRoot();

    std::string mode_;
    bool record_ = false;
    bool sample_ = false;  // extras of the sample: every element, values emptied afterwards
    std::optional<std::string> instance_;
    std::optional<SimStrings> pkgIds_;
    std::unique_ptr<UnixRegistryHelper> reg_;
    SimStrings installed_;
    SimStrings registerList_;  // packages of an install-client document
};

// Patch information of an installed instance (its transactions ledger and
// update records); nullptr when the instance's registry cannot be opened.
std::unique_ptr<xml::Element> patchInformationNode(const std::string& instanceName,
                                                   bool includeDBPkgs = true);
std::unique_ptr<xml::Element> packagePatchesNode(const std::string& instanceName, const std::string& pkgId,
                                                 bool includeDBPkgs = true);

// The roles manager request for the answers' selected packages.
std::unique_ptr<xml::Element> rolesManagerRequest();

// Appends to the new document's components those of the existing one that it
// lacks (componentInfo by ComponentId, other elements by tag).
void mergeComponents(xml::Element& newRoot, const xml::Element& existingRoot);

// The document as written to request files: declaration, one element per line
// indented with tabs.
std::string simDocumentText(const xml::Element& root);

// Writes a request file (created 0600, replaced whole). Empty or the error.
std::string writeSimFile(const xml::Element& root, const std::string& path);

// The pre-image file of the current answers: installer/PreImageModeFile.xml in
// the application data directory, else Base/PreImageModeFile.xml in the
// install directory; nullopt without either.
std::optional<std::string> preImageFilePath();

struct SimXmlResult {
    bool ok = false;
    std::string path;   // the file written (the pre-image file for "IC" and "UP")
    std::string error;  // the reason when !ok
};

// Builds the document of the request type and writes it (see the class notes).
SimXmlResult createsimxml(const std::string& requestType,
                          const std::optional<std::string>& xmlfilepath = std::nullopt);

// ---- Other documents of the same family ----

// The answer document of an active fail-over management-server install.
std::unique_ptr<xml::Element> getActiveFailOverInstallInputXML(const SimStrings& selectedPkgs = {"1024"});
// Writes the client entity of an existing management server (names followed by
// "_Node") beside the pre-image file, "PreImageModeFile" replaced by
// "HMInfoFile" in its path. Answers the path written, or nullopt (logged).
std::optional<std::string> createPreImageContentForExistingHM();
// Adds the management server's composition (renamed to the associated dummy
// client, with its failoverHM element) to the fail-over pre-image file.
bool mergePreImageFiles(const std::string& hmPreImageFile, const std::string& failoverPreImageFile,
                        const std::string& sqlClientName, const std::string& associatedHMDummyName,
                        const std::string& focus, bool isActive = true);
// Writes StandbyHMPatchInfoFile.xml into the fail-over instance's log
// directory and records its path; answers the path or nullopt (logged).
std::optional<std::string> createStandByHMPatchInfoFile(const std::string& failoverInstance,
                                                        const std::string& standbyInstance);
// Rewrites a recorded answer file with the instance name and the screen table.
bool updateDialogsForCustomPkg(const std::string& path);

// The answer-file sample printed by `install -sample-xml`: package ids as
// given ("," separated), or every offered package.
std::string sampleRequestText(const std::optional<std::string>& instance,
                              const std::optional<std::string>& pkgids);

}  // namespace dzv
