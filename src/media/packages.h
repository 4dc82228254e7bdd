// The package catalogue: what the medium's pkg.xml says about the product's
// packages.
//
// pkg.xml lists every package as built for each binary set (pkginfo, with its
// hard and soft requirements), the packages themselves (pkg), the binary sets
// of the medium (procinfo), the medium's root files, external software and the
// roles groups. PkgXMLHelper reads it once for a binary set selection (one
// binary set id, or a list of them for custom package builds) and answers
// which packages to offer and in which order, what a selection requires, the
// install order, the roles groups, and reduced catalogues for custom media.
//
// Everything the catalogue needs from the run (medium root, instance, install
// directory, mode flags) comes in a CatalogueContext; runCatalogueContext()
// (installmodel/runcatalogue.h) builds the one of this run, tests build their own.
//
// Requirements read from the medium may be circular; resolution detects that
// and reports the cycle instead of recursing without end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/constants.h"

namespace dzv {

namespace xml {
class Element;
}

// A catalogue or binary list that cannot be used (missing, not well-formed,
// incomplete, or carrying a value that would lead outside the medium or the
// install directory). The message is the one to log and show.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* PKG_XML_FILENAME = "pkg.xml";
inline constexpr const char* ROM_PKG_XML_FILENAME = "rompkg.xml";
inline constexpr const char* BINARY_INFO_FILENAME = "BinaryInfo.xml";
inline constexpr const char* INSTALLER_SUBDIR = "installer";
// Switch file that offers a hidden package: "<switch dir>/nlpkgadd_unlock_<id>".
inline constexpr const char* PKG_UNLOCK_SWITCH_PREFIX = "nlpkgadd_unlock_";

inline constexpr const char* MSG_NO_PKG_XML = "Could not find pkg.xml on the media.";
inline constexpr const char* MSG_NO_ROOT_NODE = "root Node does not exist in pkg.xml";
inline constexpr const char* MSG_NO_PACKAGEINFOLIST = "PackageInfoList Node does not exist in the pkg.xml";
inline constexpr const char* MSG_NO_PKGLIST = "PkgList node does not exist in pkg.xml";
inline constexpr const char* MSG_INVALID_PKG_XML = "Unexpected error, check if pkg.xml is valid : ";

// The binary sets a catalogue is built for: none (the platform's), one binary
// set id, or a list of them (custom package builds).
class BinarySetSelection {
public:
    BinarySetSelection() = default;
    BinarySetSelection(std::string id) : single_(std::move(id)) {}
    BinarySetSelection(const char* id) : single_(std::string(id)) {}
    BinarySetSelection(std::vector<std::string> ids) : list_(std::move(ids)) {}

    bool isNone() const { return !single_ && !list_; }
    bool isList() const { return list_.has_value(); }
    // The one id ("" for a list or none).
    std::string id() const { return single_.value_or(std::string()); }
    // The binary sets in the order they are used: the one id, or the list.
    std::vector<std::string> sets() const;
    // "17" or "['17', '29']", for log lines.
    std::string describe() const;
    bool operator==(const BinarySetSelection&) const = default;

private:
    std::optional<std::string> single_;
    std::optional<std::vector<std::string>> list_;
};

// One offered package: the texts of its pkg and pkginfo elements and its
// display rank.
struct PackageProperties {
    std::string pkgID;
    std::string DisplayName;
    std::string Name;
    std::string showToUser;  // ShowToUser of the pkg element
    std::string Allowupgrade;
    std::string Deprecated;
    std::string Reboot;
    std::string SpaceReqd;  // bytes
    std::string binarySetId;
    std::string NeedsUserInput = "False";
    int order = 0;  // display rank
    // Required package ids, each once, in document order (empty when none).
    StringList RequiresHard;
    StringList RequiresSoft;
    bool operator==(const PackageProperties&) const = default;
};

// A package as offered in the package menu.
struct MenuEntry {
    std::string DisplayName;
    StringList RequiresHard;
    StringList RequiresSoft;
    bool operator==(const MenuEntry&) const = default;
};
using PackageMenu = OrderedMap<MenuEntry>;

// A selection and everything it requires, requirements first. A required
// package without properties for the binary sets in use maps to nullopt.
using RequiredPackages = OrderedMap<std::optional<PackageProperties>>;

struct RequiredPkgList {
    RequiredPackages packages;
    // Empty when the resolution succeeded; otherwise the message (logged) and
    // no packages.
    std::string error;
    // For a requirement cycle: the ids around it, the first repeated at the end.
    StringList cycle;
    bool ok() const { return error.empty(); }
};

// A roles group: a named bundle of packages.
struct RolesGroupInfo {
    std::string DisplayName;
    std::string showChildNodes = "0";
    StringList PackageIDs;
    bool operator==(const RolesGroupInfo&) const = default;
};
using RolesGroups = OrderedMap<RolesGroupInfo>;

// What the catalogue and the binary lists need to know about the run.
struct CatalogueContext {
    std::optional<std::string> mediaRoot;   // the medium's root directory; none without a medium
    std::optional<std::string> instance;    // the run's instance ("Instance001"); none for a new one
    std::optional<std::string> installDir;  // the instance's install directory
    std::string hostBinarySetId;            // the platform's binary set id
    bool isRoot = true;
    StringList nonRootPackages;  // packages offered to a run that is not the super-user's
    bool rom = false;            // the roles manager's run
    bool customPackage = false;  // a custom package build: nothing counts as installed
    // Installs, feature releases, upgrades and staging read the medium's
    // catalogue only, never the installed one.
    bool mediumCatalogueOnly = false;
    bool sharedInstallClient = false;  // BinaryInfo.xml lies in the medium root
    bool isHpux = false;
    std::string realPlatformId;      // first component of HP-UX driver source paths
    std::string switchDir = "/tmp";  // where the package unlock switch files lie
    // The installed packages of the instance; when unset they are read from
    // Installer/Subsystems of the instance's registry.
    std::function<StringList()> installedPackages;
};

// The distinct package ids of a custom medium list (pkgsinmedia.txt): one id
// a line, surrounding white space and blank lines ignored; empty when the
// file is missing.
StringList readCustomPkgIdsFile(const std::string& path);

// True for the packages of the management server's databases, current and
// legacy (851 to 861).
bool isManagementServerDbPackage(std::string_view pkgId);

class PkgXMLHelper {
public:
    // Reads the catalogue, builds the rank maps, the package properties for the
    // selection (none: the context's platform binary set) and the custom
    // medium package list. Throws CatalogueError with MSG_NO_PKG_XML when
    // there is no catalogue, and with MSG_INVALID_PKG_XML followed by the
    // reason when it is not usable (both logged).
    PkgXMLHelper(CatalogueContext context, BinarySetSelection simBinarySetId = {});
    ~PkgXMLHelper();
    PkgXMLHelper(const PkgXMLHelper&) = delete;
    PkgXMLHelper& operator=(const PkgXMLHelper&) = delete;

    const std::string& pkgXmlPath() const { return pkgXmlPath_; }
    const BinarySetSelection& binarySetSelection() const { return selection_; }
    const CatalogueContext& context() const { return ctx_; }
    const xml::Element& document() const { return *doc_; }

    // Package properties in display order.
    const OrderedMap<PackageProperties>& packageProperties() const { return properties_; }
    const PackageProperties* properties(std::string_view pkgId) const { return properties_.find(pkgId); }
    // Display and install ranks (1, 2, ...); nullopt for an id the catalogue does not list.
    std::optional<int> menuRank(std::string_view pkgId) const;
    std::optional<int> installRank(std::string_view pkgId) const;
    // External software met during requirement resolution: id -> desc.
    const std::map<std::string, std::string>& thirdPartyPackages() const { return thirdParty_; }
    // The result of the last getInstallablePkgs.
    const RequiredPackages& installablePackages() const { return installable_; }
    // Update OS id -> processor names, filled by getProcessorNamesForBinarySetId.
    const std::map<std::string, StringList>& availableProcessors() const { return processors_; }

    // Installer/Subsystems entries of the run's instance other than NLOvNull
    // and the values file; empty without an instance.
    StringList getInstalledPkgIds() const;

    // The packages to offer, in display order; nullopt after an unexpected error (logged).
    std::optional<PackageMenu> getPkgMenuList(const std::optional<StringList>& pkgIDs = std::nullopt,
                                              bool skipPkgsInMediaCheck = false);

    // The selection (one id, ids joined by ",", or a list) and what it
    // requires, each requirement before the packages requiring it. Hard
    // requirements always; soft ones when the catalogue holds a list of binary
    // sets. `binarySetId` is accepted for the callers that name the binary set
    // they work on; the binary sets searched are the catalogue's.
    RequiredPkgList getRequiredPkgList(std::string_view pkgSelected,
                                       const std::optional<std::string>& binarySetId = std::nullopt);
    RequiredPkgList getRequiredPkgList(const StringList& pkgSelected,
                                       const std::optional<std::string>& binarySetId = std::nullopt);
    // As getRequiredPkgList, less the installed packages for one binary set;
    // for a list, the union over its binary sets. Also kept as installablePackages().
    RequiredPkgList getInstallablePkgs(std::string_view pkgSelected);
    RequiredPkgList getInstallablePkgs(const StringList& pkgSelected);

    // The ids in install order (dependency ranks, then catalogue order; ids
    // without a rank last, as given). Logs "Order packages = %s ".
    StringList sortPackagesWithDependency(const StringList& packageList) const;
    // The ids in display order, the same way.
    StringList sortPackagesForMenu(const StringList& packageList) const;

    // DisplayName -> binary set id of the binary sets whose directory on the
    // medium holds BinaryInfo.xml.
    OrderedMap<std::string> getplatformInfo();
    bool getProcessorNamesForBinarySetId(const StringList& binarySetIdList);
    // The binary set's directory name on the medium; nullopt when unknown or
    // when it is not a plain directory name (logged).
    std::optional<std::string> getUpdateOSIDForBinarySetID(const std::string& binarySetID);
    // Replaces the selection unless the argument is none, empty or "None".
    void updateSimBinarySetId(const std::optional<std::string>& binarySetID);

    // The medium's root files a custom package carries. Throws CatalogueError
    // for a value that is not a plain file name.
    StringList getRootFiles() const;

    RolesGroups getAvailableRolesGroup(bool forceRead = false);
    std::optional<StringList> getPackagesListForRolesGroupsId(const std::string& id);
    bool isNewHMRolesGrpAvailable();
    RolesGroupInfo getRolesGroupsInfo(const std::string& id);
    const RolesGroups& allRolesGroups() const { return allRolesGroups_; }

    // The custom medium package list (pkgsinmedia.txt of the medium root).
    StringList getcustomPkgInfoPkgIDs();
    const StringList& customPkgIds() const { return customPkgIds_; }

    // A reduced catalogue for a custom medium; "" without binary sets,
    // nullopt on failure ("Unknown exception while creating custom XML").
    std::optional<std::string> createCustomXML(const StringList& binarySetIDs, const StringList& packageIDs,
                                               const OrderedMap<StringList>& selectedRolesGroupDict);

    // Refreshes the install directory's installer/pkg.xml from this catalogue
    // for the given packages. False (logged) when it cannot.
    bool updatePackageInformation(const StringList& packageIDs);

private:
    struct ResolveState;
    void load();
    void dropBadPackageIds();
    void buildRanks();
    void buildProperties();
    std::vector<xml::Element*> pkginfoFor(const std::string& pkgId) const;
    void resolve(const std::string& main, const std::string& sub, ResolveState& state);
    bool unlocked(const std::string& pkgId) const;
    bool excludedByCustomList(const std::string& pkgId) const;

    CatalogueContext ctx_;
    BinarySetSelection selection_;
    std::string pkgXmlPath_;
    std::unique_ptr<xml::Element> doc_;
    OrderedMap<PackageProperties> properties_;
    std::map<std::string, int> menuRank_;
    std::map<std::string, int> installRank_;
    std::map<std::pair<std::string, std::string>, std::vector<xml::Element*>> pkginfoIndex_;  // (id, set)
    std::map<std::string, xml::Element*> pkgElements_;
    std::map<std::string, std::string> thirdParty_;
    RequiredPackages installable_;
    RolesGroups availableRolesGroups_;
    RolesGroups allRolesGroups_;
    bool rolesGroupsRead_ = false;
    StringList customPkgIds_;
    std::map<std::string, std::optional<std::string>> updateOsIds_;
    std::map<std::string, StringList> processors_;
};

// The process-wide catalogue. Throws std::logic_error before initializePkgHelper.
PkgXMLHelper& pkgHelper();
bool hasPkgHelper();
// Creates the process-wide catalogue in `context` (for this run:
// runCatalogueContext() of installmodel/runcatalogue.h); none: the context's
// binary set. Answers "" or the error (already logged).
std::string initializePkgHelper(CatalogueContext context, BinarySetSelection simBinarySetId = {});
// Installs a catalogue (or none) as the process-wide one.
void setPkgHelper(std::unique_ptr<PkgXMLHelper> helper);

// Path checks for values read from the medium.
// A relative path without "..", "." only or empty components allowed.
bool isSafeRelativePath(std::string_view path);
// One file or directory name: [A-Za-z0-9._-]+, neither "." nor "..".
bool isPlainName(std::string_view name);

}  // namespace dzv
