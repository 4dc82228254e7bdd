/*
 * Screen handlers for the installer's wizard: each handler takes one screen's input, checks it,
 * updates the shared run state (runState()), the answers object (inputs()) and the install
 * navigator's XML document, then accepts or refuses with a ScreenResult. recordAnswer is the usual
 * last step: it writes the answer onto the screen's node, mirrors it into the answers and saves
 * the document. The package and directory screens read the brand sub-directory, instance number
 * and selected-package list that the brand and instance screens leave in members. The package
 * screen rebuilds the per-package screen groups and the installBinaries records of the document.
 * restoreStateFromDocument rebuilds the same members and run state from a saved document when a
 * run resumes.
 */
#include "install/installerprocess_screens.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/runcatalogue.h"
#include "media/versioncompare.h"
#include "install/installscreens.h"
#include "installmodel/permissions.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// The screens have set-up methods of their own named initialize().
Answers& initAnswers(std::optional<std::string> instance) { return dzv::initialize(std::move(instance)); }

// Sub-directories the directory screens add behind the brand sub-directory.
const char* kindSubDirectory(DirectoryKind kind) {
    // The Install kind maps to an empty text, so composeDirectory appends nothing extra for the
    // install directory itself.
    switch (kind) {
        case DirectoryKind::AppData:
            return "appdata";
        case DirectoryKind::Log:
            return "Log_Files";
        case DirectoryKind::IndexCache:
            return "MediaAgent/IndexCache";
        case DirectoryKind::Install:
            break;
    }
    return "";
}

// Only trailing slashes go, and a lone root stays: "/opt//" becomes "/opt", while "/" stays "/".
std::string stripTrailing(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// With an empty brand sub-directory, kind Log and dir "/opt/" give "/opt/Log_Files". With a
// non-empty one, addBrandSubDirectory joins it first and the kind's folder goes after it. The
// Install kind gets no kind folder.
std::string composeDirectory(DirectoryKind kind, const std::string& dir, const std::string& sub) {
    std::string full = sub.empty() ? stripTrailing(dir) : addBrandSubDirectory(stripTrailing(dir), sub);
    std::string extra = kindSubDirectory(kind);
    if (!extra.empty()) full = (fs::path(full) / extra).string();
    return full;
}

// The number of the instance name ("Instance002" -> 2).
std::optional<int> instanceNumberOf(const std::string& instance) {
    // The validity check runs first, so the fixed offset below only cuts well-formed names.
    // Everything after the first eight characters must parse as an integer.
    if (!isValidInstanceName(instance)) return std::nullopt;
    auto n = parseInt(instance.substr(8));
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

// The numbers behind "BUILD" in a build text ("BUILD80" -> 80).
std::optional<long long> buildNumber(const std::string& text) {
    auto pos = text.find("BUILD");
    if (pos == std::string::npos) return std::nullopt;
    std::string digits;
    // Only the first "BUILD" counts, and the digits stop at the first non-digit: "(BUILD80)" gives
    // 80, "BUILD80a" gives 80, and "BUILDx" gives nullopt.
    for (char c : text.substr(pos + 5)) {
        if (c < '0' || c > '9') break;
        digits += c;
    }
    return digits.empty() ? std::nullopt : parseInt(digits);
}

// Sets the push-job status in the run state before returning the refusal, so both come out of the
// same call.
ScreenResult refuseWithStatus(const std::string& message, std::int64_t status) {
    runState().PUSH_JOB_STATUS = status;
    return ScreenResult::refuse(message);
}

// One per-package screen node: key, Id, controller class, more attributes.
struct PackageScreen {
    // Tag name of the screen's element inside the package's group.
    const char* key;
    // An empty id means the element gets no id attribute (see packageScreenGroup).
    const char* id;
    const char* controller;
    // Attributes appended after the standard action/show/complete/answer ones.
    std::vector<std::pair<std::string, std::string>> extra;
};

// Packages without their own screens get an empty list. The Kestrel screen is platform-dependent:
// anyPlatform forces it in; otherwise it appears only on Solaris other than Solaris 11.
std::vector<PackageScreen> packageScreensFor(const std::string& pkg, bool anyPlatform = false) {
    // Both Domino screens are the same for the three Domino packages except for the lnAgentType
    // attribute.
    auto domino = [](const char* type) {
        return std::vector<PackageScreen>{
            {"DominoInput", "", "DominoInputController", {{"lnAgentType", type}}},
            {"DominoAskAnotherPartition", "", "DominoAskAddAnotherPartiiton", {{"lnAgentType", type}}}};
    };
    if (pkg == BASE0_PKG)
        return {{"restoreOnlyAgents", "agentsForRestoreOnly", "AgentsForRestoreOnly", {}},
                {"nldPort", "nldPort", "NLDPortSelection", {}}};
    if (pkg == MEDIAAGENT_PKG)
        return {{"indexCacheDirectory", "indexCacheDir", "IndexCacheDirectoryController", {}}};
    if (pkg == WEB_SERVER_PKG)
        return {{"webCacheDirectory", "webCacheDir", "WebCacheDirController", {{NAV_ATTR_INPUT_ID_LIST, "dm2_cache_dir"}}}};
    if (pkg == DOMINO_DATABASE_PKG) return domino("DB");
    if (pkg == DOMINO_DOCUMENT_PKG) return domino("DOC");
    if (pkg == DOMINO_MAILBOX_PKG) return domino("DM");
    if (pkg == DB2_PKG)
        return {{"Db2SharedDirectoryInput", "", "Db2SharedDirectoryInput", {}},
                {"DB2Path",
                 "Db2Path",
                 "DB2InputController",
                 {{NAV_ATTR_INPUT_ID_LIST, "db2ArchivePath|db2AuditErrorPath|db2RetrievePath"}}}};
    if (pkg == CDR_PKG)
        return {{"CheckLVM", "", "CheckLVM", {}},
                {"CheckUDEV", "", "CheckUDEV", {}},
                {"HeadCDRInput", "cdrType", "HeadCDRInputController", {}},
                {"CDRCacheDirectoryInput", "cdrCacheDir", "CDRCacheDirectoryInput", {}},
                {"CDRCacheSizeInput", "cdrCacheDirSize", "CDRCacheSizeInput", {}}};
    if (pkg == ZORBIT_PKG) return {{"NLSBFSnapPartitionInput", "", "NLSBFSnapPartitionInput", {}}};
    if (pkg == NOVELL_OES_FS_PKG)
        return {{"TASLoginInput", "", "TASLoginInput", {{NAV_ATTR_INPUT_ID_LIST, "tsaUser|tsaPasswd"}}}};
    if (pkg == SAP_ARCHIVE_PKG)
        return {{"postGresThirdPartyInstallDir", "", "postGresThirdPartyInstallDir", {}},
                {"edgeCredentialAndEdgePoint",
                 "",
                 "edgeCredentialAndEdgePoint",
                 {{NAV_ATTR_INPUT_ID_LIST, "edgeUser|edgePwd|edgeEndpoint"}}},
                {"tomCatWebServicePort", "", "tomCatWebServicePort", {}},
                {"tomCatWebServiceURL", "", "tomCatWebServiceURL", {}}};
    if (pkg == CASSANDRA_PKG) return {{"cassandraVersion", "", "CassandraVersionController", {}}};
    if (pkg == KESTREL_PKG && (anyPlatform || (facts().is_solaris && !facts().is_solaris11)))
        return {{"JumpStartDirectory", "", "JumpStartDirectory", {}}};
    return {};
}

// Builds a <pkg> element carrying the package id, with one child per screen from
// packageScreensFor. A package without screens still gets an empty group. Each child starts shown,
// incomplete and with an empty answer.
std::unique_ptr<xml::Element> packageScreenGroup(const std::string& pkg) {
    auto group = XMLHandler::createXMLTag({"pkg", {{NAV_ATTR_ID, pkg}}});
    for (const auto& s : packageScreensFor(pkg)) {
        std::vector<std::pair<std::string, std::string>> attrs;
        // Tests the first character, so an empty id adds no id attribute at all.
        if (*s.id) attrs.emplace_back(NAV_ATTR_ID, s.id);
        attrs.emplace_back(NAV_ATTR_ACTION, std::string("installui.") + s.controller);
        attrs.emplace_back(NAV_ATTR_SHOW, NAV_TRUE);
        attrs.emplace_back(NAV_ATTR_COMPLETE, NAV_FALSE);
        attrs.emplace_back(NAV_ATTR_ANSWER, "");
        for (const auto& a : s.extra) attrs.push_back(a);
        group->append(XMLHandler::createXMLTag({s.key, attrs}));
    }
    return group;
}

}  // namespace

// Uses anyPlatform, so the list of actions includes the platform-dependent Kestrel screen even
// where packageScreenGroup would not put it in the document.
std::vector<std::string> packageScreenActions(const std::string& pkg) {
    std::vector<std::string> out;
    for (const auto& s : packageScreensFor(pkg, true)) out.push_back(std::string("installui.") + s.controller);
    return out;
}

// The media getters may throw MediaError. Every caller in this file catches it, either refusing
// the screen or only logging.
void setMediaVersionAnswers(Answers& a) {
    const InstallMedia& media = installMedia();
    a.set("build", answerText(media.getOrvaneBuild()));
    a.set("release", answerText(media.getOrvaneVersion()));
    a.set("version", answerText(media.getMediaVersion()));
    a.set("mediaRevisonId", answerText(media.getMediaRevisionId()));
    a.set("productVersion", answerText(media.getProductVersion()));
    a.set("featureReleaseVersion", answerText(media.getFeatureReleaseVersion()));
}

// Scans installBinaries for a registry record that is complete and whose id satisfies
// endsRollback. The first match disables rollback of the instance and returns true. It returns
// false without a navigator, without installBinaries, or when there is no such record.
bool keepInstanceOnceBaseRecordsWritten() {
    if (!hasInstallNavigator()) return false;
    xml::Element* bins = installNavigator().findNode("installBinaries");
    if (!bins) return false;
    for (const xml::Element* e : bins->children())
        if (e->tag() == "registry" && e->get(NAV_ATTR_COMPLETE, NAV_FALSE) == NAV_TRUE &&
            endsRollback(e->get(NAV_ATTR_ID, ""))) {
            if (runState().ROLLBACK_INSTALL)
                getLog().info("The records of package {} were written by an earlier run; rollback of "
                                "the instance is disabled",
                                e->get(NAV_ATTR_ID, ""));
            // Rollback is switched off on every match; the log line appears only when it was on
            // before.
            runState().ROLLBACK_INSTALL = false;
            return true;
        }
    return false;
}

// ---- helpers ----------------------------------------------------------------

void InstallScreenMethods::recordAnswer(xml::Element* node, const std::string& answer,
                                        const std::optional<std::string>& field,
                                        std::optional<AnswerValue> value) {
    // Each step is optional: a null node skips the screen attribute, and no field skips the
    // answers object. The document is saved whenever a navigator exists, even when both were
    // skipped.
    if (node) node->set(NAV_ATTR_ANSWER, answer);
    // Without an explicit typed value, the answer is stored as text.
    if (field) inputs().set(*field, value ? *value : answerText(answer));
    if (hasInstallNavigator()) {
        auto saved = installNavigator().updateXml();
        // A failed save is only logged, so the screen is still accepted.
        if (!saved) getLog().error("Cannot save the install document: " + saved.error);
    }
}

// Sums SpaceReqd in bytes over selectedPkgDetails and stores the sum in whole megabytes, rounded
// down. For example, 3,000,000 bytes gives 2. Packages without catalogue properties, or with an
// unparsable or non-positive size, add nothing. Without a package helper the result is 0.
long long InstallScreenMethods::computeSelectedPkgSize() {
    long long bytes = 0;
    if (hasPkgHelper()) {
        for (const auto& pkg : selectedPkgDetails) {
            const PackageProperties* p = pkgHelper().properties(pkg);
            if (!p) continue;
            if (auto n = parseInt(trim(p->SpaceReqd)); n && *n > 0) bytes += *n;
        }
    }
    selectedPkgSize = bytes / 1048576;
    return selectedPkgSize;
}

// Applies the same composition as the directory screens, using the current brand sub-directory.
std::string InstallScreenMethods::effectiveDirectory(DirectoryKind kind, const std::string& dir) const {
    return composeDirectory(kind, dir, installsubdir.value_or(""));
}

// Falls back in turn: the requested brand, then DEFAULT_OEMID, then the first brand the medium
// lists. The member oemid takes the chosen number even when no details were found, and the brand
// fields are then left untouched.
void InstallScreenMethods::applyBrand(long long oemid) {
    auto& media = installMedia();
    auto details = media.getDetailsForOEM(oemid);
    if (!details && oemid != DEFAULT_OEMID) {
        getLog().warning("The medium has no brand {}; using brand {}", oemid, DEFAULT_OEMID);
        oemid = DEFAULT_OEMID;
        details = media.getDetailsForOEM(oemid);
    }
    // Reached when even the default brand is missing, or when the requested brand was already the
    // default.
    if (!details && !media.getAvailableOEMs().empty()) {
        oemid = media.getAvailableOEMs().begin()->first;
        details = media.getAvailableOEMs().begin()->second;
    }
    this->oemid = oemid;
    if (!details) return;
    auto value = [&](const char* name) -> std::optional<std::string> {
        if (const std::string* v = details->find(name)) return *v;
        return std::nullopt;
    };
    // A brand without these keys resets the names to nullopt, whereas a missing BRAND_INSSUBDIR
    // keeps the previous sub-directory.
    brandProductName = value("BRAND_PRODUCT");
    brandScriptName = value("BRAND_SSCRIPT");
    if (auto sub = value("BRAND_INSSUBDIR")) installsubdir = *sub;
}

// ---- brand and install task ------------------------------------------------------

ScreenResult InstallScreenMethods::OEMController(long long oemid, xml::Element* node) {
    // A MediaError while reading the brand refuses the screen; other exceptions propagate.
    try {
        applyBrand(oemid);
    } catch (const MediaError& e) {
        return ScreenResult::refuse(e.what());
    }
    // The working document is created before recordAnswer, so the saved answer lands in the new
    // instance document.
    if (hasInstallNavigator() && !installNavigator().hasWorkingFile()) {
        auto created = installNavigator().createNewInstanceXml();
        if (!created) return ScreenResult::refuse(created.error);
        getLog().info("Install document: " + created.path);
    }
    // Passes the resolved number, which may differ from the requested one after applyBrand's
    // fallback.
    if (auto window = Render::existing_main_window()) window->updateOEM(std::to_string(this->oemid));
    // Saved as text on the node and as an integer in the answers.
    recordAnswer(node, std::to_string(this->oemid), "oemId", answerInt(this->oemid));
    return ScreenResult::accept();
}

ScreenResult InstallScreenMethods::createCustomPageController(int choice, xml::Element* node) {
    RunState& rs = runState();
    // Choice 1 turns on recording of answers for a custom package. Every other choice turns
    // recording off.
    if (choice == 1) {
        rs.RECORD_ANSWERS = true;
        rs.CUSTOM_PACKAGE = true;
    } else {
        rs.RECORD_ANSWERS = false;
        rs.CUSTOM_PACKAGE = false;
    }
    // A recording run ends at the custom package's screen, after the summary.
    if (hasInstallNavigator())
        if (xml::Element* custom = installNavigator().findNode("customPkg"))
            custom->set(NAV_ATTR_SHOW, choice == 1 ? NAV_TRUE : NAV_FALSE);
    // Choice 2 marks a SIL server and choice 3 a SIL client. Any other choice clears both, in the
    // members and in the run state.
    isSILServer = choice == 2;
    isSILClient = choice == 3;
    rs.IS_SIL_SERVER = isSILServer;
    rs.IS_SIL_CLIENT = isSILClient;
    recordAnswer(node, std::to_string(choice));
    return ScreenResult::accept();
}

// ---- instance -------------------------------------------------------------------

void InstallScreenMethods::setInstanceChildScreens(xml::Element* instanceNode, bool existing) {
    // Rewrites the show/complete/answer attributes of the instance screen's child screens. For an
    // existing instance, the recorded screens become hidden and complete with the answers already
    // stored. For a new one, they become shown and incomplete with empty answers.
    if (!instanceNode || !hasInstallNavigator()) return;
    NodeSettings settings;
    auto hiddenDone = [&](const char* key, std::string answer) {
        settings.push_back(
            {key, {{NAV_ATTR_SHOW, NAV_FALSE}, {NAV_ATTR_COMPLETE, NAV_TRUE}, {NAV_ATTR_ANSWER, answer}}});
    };
    auto open = [&](const char* key, bool shown, std::string answer = "") {
        settings.push_back({key,
                            {{NAV_ATTR_SHOW, shown ? NAV_TRUE : NAV_FALSE},
                             {NAV_ATTR_COMPLETE, NAV_FALSE},
                             {NAV_ATTR_ANSWER, answer}}});
    };
    // Pairs of screen tag and the answer field whose stored value fills that screen for an
    // existing instance.
    const std::pair<const char*, const char*> recorded[] = {
        {"clientHostName", "clientHostName"}, {"clientName", "clientName"},
        {"installDirectory", "installDir"},   {"appDataDirectory", "appDataDir"},
        {"logDirectory", "logDir"},           {"configLaptop", "configLaptop"},
        {"unixGroupSelection", "unixGroup"},  {"unixPermissions", "userPermissions"}};
    if (existing) {
        Answers& a = inputs();
        // Uses the answers loaded for the instance, so initAnswers must have run before this call.
        for (const auto& [key, field] : recorded) hiddenDone(key, a.text(field).value_or(""));
        hiddenDone("decideNewGroup", "0");
        hiddenDone("unixGroup", "0");
        open("silMountDirectory", false);
        open("ConfirmNonCurrentSilShareController", true);
        open("choiceForSPorAddPkg", true);
    } else {
        // A new instance shows the SIL mount screen. ConfirmNonCurrentSilShareController and
        // choiceForSPorAddPkg are left unchanged here.
        open("silMountDirectory", true);
        for (const auto& [key, field] : recorded) open(key, true);
        open("decideNewGroup", true, "0");
        open("unixGroup", true);
    }
    // Only the screens this document has (a medium's template may leave some out).
    NodeSettings present;
    // Keeps only the settings whose tag matches a child of the instance node; a tag missing from
    // the document is dropped and not passed to dumpValueInXmlNode.
    for (auto& entry : settings) {
        for (xml::Element* child : instanceNode->children())
            if (child->tag() == entry.first) {
                present.push_back(entry);
                break;
            }
    }
    installNavigator().dumpValueInXmlNode(instanceNode, present);
}

// Switches the run to an existing instance. It loads that instance's answers, restores its brand
// and sub-directory, and refuses media older than the instance. The comparison also sets
// isHigherMedia, which the run state mirrors.
ScreenResult InstallScreenMethods::takeExistingInstance(const std::string& instance, xml::Element* node) {
    RunState& rs = runState();
    rs.NEW_INSTANCE = false;
    rs.SETUP_INSTANCE = instance;
    rs.IS_HM = isPackageInstalled(HM_PKG, instance);
    // Every later read of logDir, oemId and brandInsSubDirName comes from the answers loaded here.
    Answers& a = initAnswers(instance);
    instanceNumber = instanceNumberOf(instance);
    if (node) node->set(NAV_ATTR_EXISTING, NAV_TRUE);

    // The log is moved only when the recorded log directory exists.
    if (auto logDir = a.text("logDir"); logDir && fs::is_directory(*logDir)) getLog().moveLog(*logDir);

    // A missing or unparsable recorded brand falls back to DEFAULT_OEMID.
    long long oem = DEFAULT_OEMID;
    if (auto v = a.text("oemId"); v)
        if (auto n = parseInt(trim(*v))) oem = *n;
    try {
        applyBrand(oem);
    } catch (const MediaError& e) {
        getLog().warning(std::string("Cannot read the brand of the instance: ") + e.what());
    }
    // The sub-directory recorded for the instance overrides the one applyBrand took from the
    // brand, since it may carry an instance number.
    if (auto sub = a.text("brandInsSubDirName"); sub && !sub->empty()) installsubdir = *sub;

    // The medium's build must not be lower than the instance's.
    try {
        auto mediaBuild = buildNumber(installMedia().getOrvaneBuild());
        auto version = a.registryValue("Base", "sVERSION");
        std::optional<long long> instBuild;
        if (version) {
            auto open = version->find('(');
            // Only the text from the first parenthesis on is scanned. For example, a version "11.0
            // (BUILD80)" gives 80.
            if (open != std::string::npos) instBuild = buildNumber(version->substr(open));
        }
        // Refuses only when both numbers are known: a medium at build 79 against an instance at 80
        // is refused. If either number is missing, this check is skipped.
        if (mediaBuild && instBuild && *mediaBuild < *instBuild) {
            getLog().error("The medium build {} is lower than the build {} of {}", *mediaBuild,
                                       *instBuild, instance);
            return refuseWithStatus(getLocalizedString("LOWER_MEDIA_VER_ERR"), QUPDATE_HM_AT_LOWER_SP);
        }
        // An installed level higher than the medium's refuses with the matching message. A lower
        // level, or updates on the same recut, marks the medium as higher.
        switch (compareMediaAndInstanceVersion(instance)) {
            case INSTALLED_SP_HIGHER_THAN_MEDIA_SP:
                return refuseWithStatus(getLocalizedString("LOWER_SP_VER_ERR"), QUPDATE_HM_AT_LOWER_SP);
            case INSTALLED_RECUT_HIGHER_THAN_MEDIA_RECUT:
                return refuseWithStatus(getLocalizedString("LOWER_RECUT_VER_ERR"), QUPDATE_HM_AT_LOWER_SP);
            case INSTALLED_HPK_HIGHER_THAN_MEDIA_HPK:
                return refuseWithStatus(getLocalizedString("LOWER_HPK_VER_ERR"), QUPDATE_HM_AT_LOWER_SP);
            case INSTALLED_SP_LOWER_THAN_MEDIA_SP:
            case INSTALLED_RECUT_LOWER_THAN_MEDIA_RECUT:
            case MEDIA_HAS_UPDATES_FOR_SAME_RECUT_MEDIA:
                isHigherMedia = true;
                break;
            case INSTALLED_RECUT_SAME_AS_MEDIA_RECUT:
                isHigherMedia = false;
                break;
            // Any other result leaves isHigherMedia as it was.
            default:
                break;
        }
    } catch (const std::exception& e) {
        getLog().warning("Cannot compare the medium with {}: {}", instance, e.what());
    }
    // With no value ever set, the run state records false.
    rs.IS_HIGHER_MEDIA = isHigherMedia.value_or(false);
    // The same instance again keeps the answers of the screens after it.
    if (!node || node->get(NAV_ATTR_ANSWER, "") != instance) setInstanceChildScreens(node, true);
    recordAnswer(node, instance, "instance");
    return ScreenResult::accept();
}

// Takes the given name, or the next free instance when none is given, and refuses if none is free.
// It then initialises fresh answers and stores the brand, sub-directory, media version and
// file-type permission answers for that instance.
ScreenResult InstallScreenMethods::takeNewInstance(const std::optional<std::string>& given,
                                                   xml::Element* node) {
    RunState& rs = runState();
    std::string instance;
    if (given) {
        instance = *given;
    } else {
        auto fresh = getNewInstance();
        if (!fresh) return ScreenResult::refuse(getLocalizedString("NO_FREE_INSTANCE_ERR"));
        instance = fresh->name;
    }
    instanceNumber = instanceNumberOf(instance);
    rs.NEW_INSTANCE = true;
    rs.SETUP_INSTANCE = instance;
    Answers& a = initAnswers(instance);
    if (node) node->set(NAV_ATTR_EXISTING, NAV_FALSE);

    // The brand's sub-directory, numbered for instances other than the first.
    try {
        // Uses the brand the brand screen chose, or the default one when oemid is 0.
        applyBrand(oemid ? oemid : DEFAULT_OEMID);
    } catch (const MediaError& e) {
        getLog().warning(std::string("Cannot read the brand: ") + e.what());
    }
    // Numbers the brand sub-directory for any instance other than the default one: with instance
    // number 2, "X" becomes "X2".
    if (installsubdir && instanceNumber && *instanceNumber != DEFAULT_INSTANCE_NUMBER)
        installsubdir = *installsubdir + std::to_string(*instanceNumber);
    // Stored even when there is no sub-directory, as an explicit none value.
    a.set("brandInsSubDirName", installsubdir ? answerText(*installsubdir) : answerNone());
    a.set("oemId", answerInt(oemid));
    try {
        setMediaVersionAnswers(a);
    } catch (const MediaError& e) {
        return ScreenResult::refuse(e.what());
    }
    // Enabled by a positive run-state setting or by the silent argument "1". Only an enabled
    // setting writes the registry value, and a registry error refuses the screen.
    bool fileTypes = rs.ENABLE_FILETYPE_PERMISSIONS > 0 || silentArg("enablefiletypepermissions") == "1";
    a.set("fileTypePermissionsEnabled", answerBool(fileTypes));
    if (fileTypes) {
        try {
            UnixRegistryHelper(instance).setRegistry("Installer", "nEnableFileTypePermissions", "1");
        } catch (const RegistryError& e) {
            return ScreenResult::refuse(e.what());
        }
    }
    // The same instance again keeps the answers of the screens after it.
    if (!node || node->get(NAV_ATTR_ANSWER, "") != instance) setInstanceChildScreens(node, false);
    recordAnswer(node, instance, "instance");
    return ScreenResult::accept();
}

// Accepts "New" or a valid instance name, after trimming. The existence of the instance's
// Base/.properties file decides between the existing and the new path. After either path succeeds,
// it refreshes the loose-updates location and reloads the package catalogue for the chosen
// instance.
ScreenResult InstallScreenMethods::InstancePageController(const std::string& choice, xml::Element* node,
                                                          bool actionOnly) {
    std::string instance = trim(choice);
    if (instance != "New" && !isValidInstanceName(instance))
        return ScreenResult::refuse(formatLocalizedString("INVALID_INSTANCE_ERR", {instance}));
    auto installed = getInstalledInstances().value_or(std::vector<std::string>{});
    const bool recording = runState().RECORD_ANSWERS;
    // Applies only to action-only input on a run that is not recording: a new instance beside
    // installed ones is refused unless allowMultipleInstances is "1", with the console message and
    // the conflict status set.
    if (instance == "New" && actionOnly && !recording && !installed.empty() &&
        silentArg("allowMultipleInstances") != "1") {
        runState().CONSOLE_ERR_MSG =
            "An instance of software already exists. Set installFlags/allowMultipleInstances to 1 to allow "
            "multiple instances";
        getLog().error(*runState().CONSOLE_ERR_MSG);
        return refuseWithStatus(getLocalizedString("INST_EXISTING_ERR"), QINSTALL_CONFLICTING_VERSION_FOUND);
    }

    // Read before the take methods, because they overwrite the node's answer.
    const std::string before = node ? node->get(NAV_ATTR_ANSWER, "") : std::string();
    ScreenResult result;
    // A recorded instance is the custom package's: an installed one of that name does not count.
    if (instance != "New" && !recording && fs::exists(instanceRegistryDir(instance) + "/Base/.properties"))
        result = takeExistingInstance(instance, node);
    else
        result =
            takeNewInstance(instance == "New" ? std::nullopt : std::optional<std::string>(instance), node);
    // A refusal from either path is returned at once, before the catalogue reload.
    if (!result) return result;
    // The same instance again (Back and Next): the later screens keep their
    // answers, so the fresh answers object takes them from the document.
    if (!before.empty() && hasInstallNavigator() && node && node->get(NAV_ATTR_ANSWER, "") == before) {
        // initAnswers gave a fresh answers object, so the later screens' answers are read back
        // from the document.
        inputs().updateAnswersFromDocument(installNavigator().root());
        // The log screen's answer is the directory as typed, while the composed path sits in the
        // full-path attribute (see directoryProcess), so logDir is taken from that attribute.
        if (xml::Element* log = installNavigator().findNode("logDirectory"))
            if (auto full = log->get(NAV_ATTR_FULL_PATH); full && !full->empty())
                inputs().set("logDir", answerText(*full));
    }

    // The medium's loose updates.
    if (facts().MEDIA_LOCATION && !platform().UpdateOSID.empty()) {
        // The path is MEDIA_LOCATION/UpdateOSID/LOOSE_UPDATES_DIR; it is recorded even when that
        // directory does not exist, with looseUpdatesExist telling which case holds.
        std::string loose =
            (fs::path(*facts().MEDIA_LOCATION) / platform().UpdateOSID / LOOSE_UPDATES_DIR).string();
        looseUpdatesPath = loose;
        looseUpdatesExist = fs::is_directory(loose);
    }
    // The catalogue answers for the chosen instance from now on.
    if (facts().MEDIA_LOCATION) {
        // A catalogue failure is only logged here; PackageSelectionController retries
        // initialisation when no helper exists.
        auto error = initializePkgHelper(runCatalogueContext());
        if (!error.empty()) getLog().warning("Cannot read the package catalogue: " + error);
    }
    return result;
}

ScreenResult InstallScreenMethods::ChoiceForSPOrAddPkg(int choice, xml::Element* node) {
    RunState& rs = runState();
    Answers& a = inputs();
    // Choice 0 adds packages and choice 2 installs only the service pack. Choice 3 and every other
    // value refuse. Only 0 and 2 reach recordAnswer.
    if (choice == 0) {
        rs.PKG_ADD = true;
        a.set("installOnlySP", answerBool(false));
    } else if (choice == 2) {
        rs.PKG_ADD = false;
        a.set("installOnlySP", answerBool(true));
    } else if (choice == 3) {
        // The fail-over package beside an existing management server registers with it.
        getLog().error("Fail-over install on the active node refused: registering with the management server is "
                       "not available in this build");
        return ScreenResult::refuse(getLocalizedString("FAILOVER_NOT_AVAILABLE"));
    } else {
        return ScreenResult::refuse(getLocalizedString("CHOICE_NOT_AVAILABLE_ERR"));
    }
    recordAnswer(node, std::to_string(choice));
    return ScreenResult::accept();
}

ScreenResult InstallScreenMethods::InstallOptions(int choice, xml::Element* node) {
    Answers& a = inputs();
    if (choice == 0)
        a.set("rolesGroupsType", answerInt(ROLES_GROUPS_NEW_HM));
    else if (choice == 1)
        a.set("rolesGroupsType", answerInt(ROLES_GROUPS_EXISTING_HM));
    else
        a.set("rolesGroupsType", answerNone());
    // Choice 2 drops any chosen groups and hides the group screen; every other choice shows it,
    // including values that set no group type.
    if (choice == 2) selectedRolesGroupsDict.clear();
    if (hasInstallNavigator())
        if (xml::Element* roles = installNavigator().findNode("RolesGroupsSelection"))
            roles->set(NAV_ATTR_SHOW, choice == 2 ? NAV_FALSE : NAV_TRUE);
    recordAnswer(node, std::to_string(choice));
    return ScreenResult::accept();
}

ScreenResult InstallScreenMethods::RolesGroupsSelection(const std::vector<std::string>& groupIds,
                                                        xml::Element* node) {
    // Every id must map to a package list in the catalogue. The first unknown id, or a missing
    // helper, refuses the screen.
    if (groupIds.empty()) return ScreenResult::refuse(getLocalizedString("NO_ROLES_GROUP_SELECTION_ERR"));
    selectedRolesGroupsDict.clear();
    for (const auto& id : groupIds) {
        auto pkgs = hasPkgHelper() ? pkgHelper().getPackagesListForRolesGroupsId(id) : std::nullopt;
        if (!pkgs) return ScreenResult::refuse(formatLocalizedString("ROLES_GROUP_UNKNOWN_ERR", {id}));
        selectedRolesGroupsDict[id] = *pkgs;
    }
    // The first chosen group becomes the current one.
    selectedRolesGroupId = groupIds.front();
    // The groups' packages are chosen again from the whole groups.
    if (hasInstallNavigator())
        if (xml::Element* pkgs = installNavigator().findNode("RolesGroupsPkgSelection"))
            pkgs->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    // The node's answer joins the ids with INPUT_FIELD_VALUE_SEP, while the answers get the list
    // itself.
    recordAnswer(node, join(groupIds, INPUT_FIELD_VALUE_SEP), "selectedRolesGroups", answerList(groupIds));
    return ScreenResult::accept();
}

// ---- packages -------------------------------------------------------------------

void InstallScreenMethods::createPackageScreens(xml::Element* selectionNode,
                                                const std::vector<std::string>& pkgs) {
    // Brings the per-package screen groups in line with pkgs. Each PkgAnswers sibling of the
    // selection node keeps the first group of each wanted package. Unwanted and duplicate groups
    // are detached, along with any PkgAnswers left empty. Missing packages get new groups in one
    // new PkgAnswers appended to the parent. For example, going from A,B to B,C detaches A, keeps
    // B where it was and appends C, so document order need not follow pkgs.
    if (!selectionNode || !hasInstallNavigator()) return;
    XMLHandler& nav = installNavigator();
    xml::Element* parent = nav.parentOf(selectionNode);
    if (!parent) return;
    std::set<std::string> wanted(pkgs.begin(), pkgs.end());
    std::set<std::string> kept;
    for (xml::Element* answersNode : parent->children()) {
        if (answersNode->tag() != "PkgAnswers") continue;
        for (xml::Element* group : answersNode->children()) {
            std::string id = group->get(NAV_ATTR_ID, "");
            if (group->tag() == "pkg" && wanted.count(id) && !kept.count(id)) {
                kept.insert(id);
                continue;
            }
            // If the navigator's current node sits inside a group about to be detached, the
            // current node moves back to the selection screen first.
            if (group->isAncestorOf(nav.currentNode())) nav.setCurrentNode(selectionNode);
            answersNode->detach(group);
        }
        if (answersNode->childCount() == 0) {
            if (answersNode->isAncestorOf(nav.currentNode())) nav.setCurrentNode(selectionNode);
            parent->detach(answersNode);
        }
    }
    auto added = XMLHandler::createXMLTag({"PkgAnswers", {}});
    for (const auto& pkg : pkgs)
        if (!kept.count(pkg)) added->append(packageScreenGroup(pkg));
    // No new packages means no empty PkgAnswers element is added.
    if (added->childCount() > 0) nav.appendTag(parent, std::move(added));
}

// Rebuilds the installBinaries records, all incomplete. The records are: copy, symlink and
// permissions, which a SIL client skips; one registry record per package outside SQL_DB_PKGS; and
// one pkgpostinstall per package.
void InstallScreenMethods::createInstallRecords(const std::vector<std::string>& pkgs) {
    if (!hasInstallNavigator()) return;
    XMLHandler& nav = installNavigator();
    xml::Element* records = nav.findNode("installBinaries");
    if (!records) {
        getLog().warning("The install document has no installBinaries element");
        return;
    }
    nav.removeChildTag(records);
    auto record = [&](const char* tag, std::optional<std::string> id) {
        std::vector<std::pair<std::string, std::string>> attrs;
        if (id) attrs.emplace_back(NAV_ATTR_ID, *id);
        attrs.emplace_back(NAV_ATTR_COMPLETE, NAV_FALSE);
        nav.appendTag(records, XMLHandler::createXMLTag({tag, attrs}));
    };
    if (!isSILClient) {
        // The copy record's id is the comma-joined package list; restoreStateFromDocument splits
        // it back into selectedPkgDetails.
        record("copyPkg", join(pkgs, ","));
        record("createSymLink", std::nullopt);
        record("setPermissions", std::nullopt);
    }
    for (const auto& pkg : pkgs)
        if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), pkg) == SQL_DB_PKGS.end())
            record("registry", pkg);
    // On a SIL server with a server package list, post-install runs only for packages in that
    // list.
    for (const auto& pkg : pkgs) {
        if (isSILServer && silServerPkgs &&
            std::find(silServerPkgs->begin(), silServerPkgs->end(), pkg) == silServerPkgs->end())
            continue;
        record("pkgpostinstall", pkg);
    }
}

// Validates the chosen package ids and rejects packages already on other instances, or the
// management-server package where it cannot go. It keeps the installable ones in dependency order,
// checks free space on an existing instance, stores the selection and rebuilds the package screens
// and install records. Checks run in that order, and the first failure refuses.
ScreenResult InstallScreenMethods::PackageSelectionController(const std::vector<std::string>& pkgs,
                                                              xml::Element* node) {
    // Duplicates are dropped keeping first occurrence, then blank entries; every remaining id must
    // be all digits.
    std::vector<std::string> unique = getUniqListItemsWithSameOrder(pkgs);
    unique.erase(
        std::remove_if(unique.begin(), unique.end(), [](const std::string& p) { return trim(p).empty(); }),
        unique.end());
    if (unique.empty()) return ScreenResult::refuse(getLocalizedString("PACKAGE_ALERT_MESSAGE"));
    for (const auto& p : unique)
        if (!isDigits(p)) return ScreenResult::refuse(formatLocalizedString("PACKAGE_ID_INVALID_ERR", {p}));
    if (!hasPkgHelper()) {
        auto error = initializePkgHelper(runCatalogueContext());
        if (!error.empty()) return ScreenResult::refuse(error);
    }
    PkgXMLHelper& cat = pkgHelper();
    auto displayName = [&](const std::string& p) {
        const PackageProperties* props = cat.properties(p);
        return props && !props->DisplayName.empty() ? props->DisplayName : p;
    };
    const std::string instance = runState().SETUP_INSTANCE.value_or("");
    const bool newInstance = runState().NEW_INSTANCE;

    std::vector<std::string> once;
    for (const auto& p : unique)
        if (std::find(PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES.begin(),
                      PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES.end(),
                      p) != PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES.end() &&
            isPackageInstalledOnOtherInstances(p, instance))
            once.push_back(displayName(p));
    if (!once.empty())
        return refuseWithStatus(formatLocalizedString("PACKAGES_ON_OTHER_INSTANCE_ERR", {join(once, ", ")}),
                                QINSTALL_MULTIPLE_INSTANCES_OF_PACKAGE_NOT_ALLOWED);
    if (std::find(unique.begin(), unique.end(), HM_PKG) != unique.end()) {
        if (!facts().is_mssql_supported)
            return refuseWithStatus(formatLocalizedString("PACKAGE_NOT_SUPPORTED", {displayName(HM_PKG)}),
                                    QINSTALL_PLATFORMS_NOT_ALLOWED);
        // On an existing instance that has details, the management-server package also requires
        // the answer isInstanceDecoupled to be true.
        if (!newInstance && getInstanceDetails(instance) && !isTrue(inputs().get("isInstanceDecoupled")))
            return ScreenResult::refuse(getLocalizedString("CANNOT_INSTALL_HM_IN_COUPLED_INSTANCE"));
    }

    // The fail-over package with the management server on a new server: the
    // node type screen decides the packages.
    auto chosen = [&](const std::string& p) { return std::find(unique.begin(), unique.end(), p) != unique.end(); };
    inputs().set("isFailOverInstallOnNewHM", answerBool(newInstance && chosen(HM_FAILOVER_PKG) && chosen(HM_PKG)));

    auto installable = cat.getInstallablePkgs(unique);
    if (!installable.ok()) return ScreenResult::refuse(installable.error);
    std::vector<std::string> ids;
    // Packages the catalogue returns without properties are left out with a warning.
    for (const auto& [id, props] : installable.packages) {
        if (props)
            ids.push_back(id);
        else
            getLog().warning("Package {} is not available for this platform; it is left out", id);
    }
    // For a service-pack-only run with nothing installable, the user's ids are used unfiltered.
    if (ids.empty() && isTrue(inputs().get("installOnlySP"))) ids = unique;
    if (ids.empty())
        return ScreenResult::refuse(formatLocalizedString("PACKAGE_NOT_AVAILABLE_ERR", {join(unique, ",")}));
    // selectedPkgDetails holds the installable ids in dependency order, and the size in megabytes
    // is recomputed from them.
    selectedPkgDetails = cat.sortPackagesWithDependency(ids);
    computeSelectedPkgSize();

    // Only an existing instance has an install directory yet; for a new one, the install directory
    // screen checks the size instead. The size is compared directly with getFreeSpace's value, and
    // an unknown free space counts as 0.
    if (!newInstance) {
        auto dir = inputs().text("installDir");
        if (dir && !dir->empty()) {
            long long free = getFreeSpace(*dir).value_or(0);
            if (selectedPkgSize > free)
                return refuseWithStatus(
                    formatLocalizedString("MAKE_FREE_SPACE",
                                          {*dir, std::to_string(free), std::to_string(selectedPkgSize)}),
                    QINSTALL_LOW_DISK_SPACE);
        }
    }

    userSelectedPackages = unique;
    Answers& a = inputs();
    a.set("userSelectedPackages", answerText(join(unique, ",")));
    a.set("pkgsSelectedForInstall", answerList(selectedPkgDetails));
    // In ROM mode with selected roles, every chosen package except the filesystem core and base
    // packages becomes a role.
    if (facts().ROM && !runState().ROM_SELECTED_ROLES.empty()) {
        rolesToInstall.clear();
        for (const auto& p : unique)
            if (p != FILESYSTEM_CORE_PKG && p != BASE0_PKG) rolesToInstall.push_back(p);
        a.set("selectedRoles", answerList(rolesToInstall));
    }
    // Both rebuilds use the dependency-ordered list, not the user's order.
    createPackageScreens(node, selectedPkgDetails);
    createInstallRecords(selectedPkgDetails);
    getLog().info("Packages selected: {}; to install: {} ({} MB)", join(unique, ","),
                              join(selectedPkgDetails, ","), selectedPkgSize);
    // The node keeps the raw input as given, before de-duplication.
    recordAnswer(node, join(pkgs, ","));
    return ScreenResult::accept();
}

// Stored as "Y" or "N".
ScreenResult InstallScreenMethods::LaptopandDesktopBackup(bool configure, xml::Element* node) {
    recordAnswer(node, configure ? "Y" : "N", "configLaptop");
    return ScreenResult::accept();
}

// Stored as text on the node and as a boolean in the answers.
ScreenResult InstallScreenMethods::AgentsForRestoreOnly(bool restoreOnly, xml::Element* node) {
    recordAnswer(node, restoreOnly ? NAV_TRUE : NAV_FALSE, "agentsForRestoreOnly", answerBool(restoreOnly));
    return ScreenResult::accept();
}

// ---- directories ------------------------------------------------------------------

ScreenResult InstallScreenMethods::directoryProcess(DirectoryKind kind, const std::string& dir,
                                                    xml::Element* node, bool actionOnly) {
    // Shared by the four directory screens. It checks the path, composes the full directory from
    // the brand sub-directory and kind, and validates it with checkDir. In action-only mode a
    // taken directory is retried with the instance number appended. On success, the result is
    // stored under the kind's answer.
    const std::string given = stripTrailing(trim(dir));
    // A directory answer becomes paths, registry values and shell-profile
    // lines: it must be a plain, normalised absolute path outside the system
    // directories.
    if (startsWith(given, "/")) {
        const bool control = std::any_of(given.begin(), given.end(),
                                         [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        // A path that normalisation changes is refused: "/opt//x", "/opt/./x" and "/opt/../x" all
        // differ from their normal form. Relative input skips these checks and goes straight to
        // checkDir.
        const std::string normal = fs::path(given).lexically_normal().string();
        if (control || stripTrailing(normal) != given || isSystemDirectory(given)) {
            getLog().error("Refusing the directory [{}]: not a plain absolute path outside the system "
                                       "directories",
                                       given);
            return ScreenResult::refuse(formatLocalizedString("NO_RELATIVE_PATH_WARN", {given}));
        }
    }
    RunState& rs = runState();
    std::string sub = installsubdir.value_or("");
    // Checks given/Log_Files and given/<sub>/Log_Files. lstat keeps a symlink from counting as a
    // directory, and rmdir only succeeds on an empty one.
    if (kind == DirectoryKind::Install && startsWith(given, "/")) {
        // Empty log folders that an earlier attempt left behind.
        for (const auto& leftover : {given + "/Log_Files", given + "/" + sub + "/Log_Files"}) {
            struct stat st {};
            if (::lstat(leftover.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(leftover.c_str()) == 0)
                getLog().info("Removed the empty folder " + leftover);
        }
    }
    // Install needs the selected package size except on SIL runs. AppData and Log have fixed
    // sizes. IndexCache has no size requirement.
    std::optional<long long> required;
    switch (kind) {
        case DirectoryKind::Install:
            if (!isSILClient && !isSILServer) required = selectedPkgSize;
            break;
        case DirectoryKind::AppData:
            required = APPDATA_DIR_SIZE;
            break;
        case DirectoryKind::Log:
            required = parseInt(LOG_DIR_SIZE);
            break;
        case DirectoryKind::IndexCache:
            break;
    }
    // Only the install directory of a staged instance being configured may already exist.
    const bool allowExist = kind == DirectoryKind::Install && rs.CONFIGURE_STAGED_INSTANCE;
    // Without an instance number, "1" is appended.
    const std::string number = instanceNumber ? std::to_string(*instanceNumber) : std::string("1");

    std::string full;
    // Each retry appends the number again, with at most ten retries: sub "X" with number 3 becomes
    // "X3", then "X33".
    for (int attempt = 0;; ++attempt) {
        full = composeDirectory(kind, given, sub);
        auto [code, message] = checkDir(full, required, allowExist);
        if (code == 0) break;
        // Only codes 2, 3 and 7 count as a taken directory that a retry may fix; every other
        // non-zero code refuses at once with checkDir's message, or the path itself.
        const bool taken = code == 2 || code == 3 || code == 7;
        if (actionOnly && taken && !sub.empty() && attempt < 10) {
            getLog().info("{} cannot be used; trying with the instance number appended", full);
            sub += number;
            continue;
        }
        return ScreenResult::refuse(message.value_or(full));
    }

    // Install also keeps the user's base directory and the possibly numbered sub-directory, which
    // later directory screens reuse.
    switch (kind) {
        case DirectoryKind::Install:
            userInstallDir = given;
            installsubdir = sub;
            inputs().set("brandInsSubDirName", answerText(sub));
            recordAnswer(node, full, "installDir");
            break;
        case DirectoryKind::AppData:
            recordAnswer(node, full, "appDataDir");
            break;
        case DirectoryKind::Log:
            // The log screen records the typed directory as its answer and the composed path in
            // the full-path attribute and in logDir.
            if (node) node->set(NAV_ATTR_FULL_PATH, full);
            inputs().set("logDir", answerText(full));
            recordAnswer(node, given);
            break;
        case DirectoryKind::IndexCache:
            recordAnswer(node, full, "indexCacheDir");
            break;
    }
    getLog().info("Directory accepted: {}", full);
    return ScreenResult::accept();
}

ScreenResult InstallScreenMethods::InstallationDirectoryController(const std::string& dir, xml::Element* node,
                                                                   bool actionOnly) {
    return directoryProcess(DirectoryKind::Install, dir, node, actionOnly);
}
ScreenResult InstallScreenMethods::AppDataDirectoryController(const std::string& dir, xml::Element* node,
                                                              bool actionOnly) {
    return directoryProcess(DirectoryKind::AppData, dir, node, actionOnly);
}
ScreenResult InstallScreenMethods::LogDirectoryController(const std::string& dir, xml::Element* node,
                                                          bool actionOnly) {
    return directoryProcess(DirectoryKind::Log, dir, node, actionOnly);
}
ScreenResult InstallScreenMethods::IndexCacheDirectoryController(const std::string& dir, xml::Element* node,
                                                                 bool actionOnly) {
    return directoryProcess(DirectoryKind::IndexCache, dir, node, actionOnly);
}

// ---- group and permissions --------------------------------------------------------

ScreenResult InstallScreenMethods::InputUserGroupSelection(const std::string& group, xml::Element* node) {
    std::string name = trim(group);
    // The second argument is true only for the group named HMDB_UNIX_GROUP.
    auto check = validateInstallGroup(name, name == HMDB_UNIX_GROUP);
    if (!check) {
        // Only a group that is not found sets the push-job status; other failures just refuse.
        if (check.messageKey == "GROUP_NOTFOUND_ERR")
            runState().PUSH_JOB_STATUS = QINSTALL_FAILED_INVALID_GROUP_NAME;
        return ScreenResult::refuse(check.message);
    }
    recordAnswer(node, name, "unixGroup");
    return ScreenResult::accept();
}

// Each digit must be 0–7. The owner digit is always 7, so group 5 and other 5 give "755".
ScreenResult InstallScreenMethods::SettingPermissionController(int groupDigit, int otherDigit,
                                                               xml::Element* node) {
    if (groupDigit < 0 || groupDigit > 7 || otherDigit < 0 || otherDigit > 7)
        return ScreenResult::refuse(getLocalizedString("PERMISSION_INVALID_ERR"));
    std::string g = std::to_string(groupDigit), o = std::to_string(otherDigit);
    inputs().set("groupPermission", answerText(g));
    inputs().set("otherPermission", answerText(o));
    recordAnswer(node, "7" + g + o, "userPermissions");
    return ScreenResult::accept();
}

// ---- resume -------------------------------------------------------------------------

void InstallScreenMethods::restoreStateFromDocument() {
    // Rebuilds members and run state from the saved document for a resumed run. It works through
    // the instance, brand, sub-directory and install directory, version comparison, the replayed
    // choice and summary, rollback, log directory, package lists, group, permissions and
    // catalogue, in that order.
    if (!hasInstallNavigator()) return;
    XMLHandler& nav = installNavigator();
    Answers& a = inputs();
    RunState& rs = runState();

    if (xml::Element* inst = nav.findNode("instance")) {
        // The instance counts as new unless its node is marked existing.
        rs.NEW_INSTANCE = inst->get(NAV_ATTR_EXISTING, NAV_FALSE) != NAV_TRUE;
        std::string name = inst->get(NAV_ATTR_ANSWER, "");
        if (isValidInstanceName(name)) {
            rs.SETUP_INSTANCE = name;
            instanceNumber = instanceNumberOf(name);
        }
    }
    // The brand comes from the answer of the node named "oem", with DEFAULT_OEMID when it is
    // missing or unparsable.
    long long oem = DEFAULT_OEMID;
    if (auto v = nav.getAttribute(NAV_ATTR_ANSWER, "oem"))
        if (auto n = parseInt(trim(*v))) oem = *n;
    try {
        applyBrand(oem);
    } catch (const MediaError& e) {
        getLog().warning(std::string("Cannot read the brand: ") + e.what());
    }
    // Stores the brand applyBrand resolved, which may differ from the recorded one.
    a.set("oemId", answerInt(this->oemid));
    if (auto sub = a.text("brandInsSubDirName"); sub && !sub->empty()) {
        installsubdir = *sub;
    } else if (auto dir = a.text("installDir"); dir && installsubdir && !installsubdir->empty()) {
        // Not recorded yet: the install directory screen may have numbered the
        // brand's sub-directory, and the install directory ends with it.
        std::string last = fs::path(*dir).filename().string();
        // Install directory "/opt/X2" with brand sub-directory "X" gives "X2"; a last component
        // not starting with the brand's is ignored and the brand's value is stored.
        if (startsWith(last, *installsubdir)) installsubdir = last;
        a.set("brandInsSubDirName", answerText(*installsubdir));
    }
    if (auto dir = a.text("installDir"); dir && !dir->empty()) {
        fs::path p(*dir);
        // "/opt/X2" with sub-directory "X2" gives "/opt"; otherwise the whole directory is the
        // user's.
        userInstallDir = installsubdir && p.filename() == *installsubdir ? p.parent_path().string() : *dir;
    }
    // What the earlier run's screens derived without recording it as an answer.
    // A new instance takes its version from the medium (its registry may not
    // hold one yet).
    if (rs.NEW_INSTANCE) {
        try {
            setMediaVersionAnswers(a);
        } catch (const MediaError& e) {
            getLog().warning(std::string("Cannot read the version of the medium: ") + e.what());
        }
    }
    if (!rs.NEW_INSTANCE && rs.SETUP_INSTANCE) {
        // What the instance screen found out about the existing instance. A
        // medium that the instance screen would have refused counts as higher:
        // the installation then refuses it before touching anything.
        rs.IS_HM = isPackageInstalled(HM_PKG, *rs.SETUP_INSTANCE);
        try {
            switch (compareMediaAndInstanceVersion(*rs.SETUP_INSTANCE)) {
                case INSTALLED_RECUT_SAME_AS_MEDIA_RECUT:
                    isHigherMedia = false;
                    break;
                case INSTALLED_SP_HIGHER_THAN_MEDIA_SP:
                case INSTALLED_RECUT_HIGHER_THAN_MEDIA_RECUT:
                case INSTALLED_HPK_HIGHER_THAN_MEDIA_HPK:
                case INSTALLED_SP_LOWER_THAN_MEDIA_SP:
                case INSTALLED_RECUT_LOWER_THAN_MEDIA_RECUT:
                case MEDIA_HAS_UPDATES_FOR_SAME_RECUT_MEDIA:
                    isHigherMedia = true;
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            getLog().warning("Cannot compare the medium with {}: {}", *rs.SETUP_INSTANCE, e.what());
        }
        rs.IS_HIGHER_MEDIA = isHigherMedia.value_or(false);
    }
    // Replays the service-pack-or-add choice with a null node, so only the run state and answers
    // change. recordAnswer still saves the document.
    if (xml::Element* choice = nav.findNode("choiceForSPorAddPkg");
        choice && choice->get(NAV_ATTR_COMPLETE, "") == NAV_TRUE)
        if (auto n = parseInt(trim(choice->get(NAV_ATTR_ANSWER, ""))); n && (*n == 0 || *n == 2))
            ChoiceForSPOrAddPkg(static_cast<int>(*n), nullptr);
    // Summary decisions are re-derived only when the summary screen was completed.
    if (xml::Element* summary = nav.findNode("summary");
        summary && summary->get(NAV_ATTR_COMPLETE, "") == NAV_TRUE)
        applySummaryDecisions();
    keepInstanceOnceBaseRecordsWritten();
    // As in InstancePageController, logDir comes from the full-path attribute, not from the log
    // screen's answer.
    if (xml::Element* log = nav.findNode("logDirectory"))
        if (auto full = log->get(NAV_ATTR_FULL_PATH); full && !full->empty())
            a.set("logDir", answerText(*full));
    if (xml::Element* copy = nav.findNode("copyPkg")) {
        selectedPkgDetails.clear();
        for (const auto& p : split(copy->get(NAV_ATTR_ID, ""), ","))
            if (!trim(p).empty()) selectedPkgDetails.push_back(trim(p));
        a.set("pkgsSelectedForInstall", answerList(selectedPkgDetails));
    }
    // The package screen's answer is the raw comma-joined input, so it is de-duplicated again
    // here.
    if (auto pkgs = nav.getAttribute(NAV_ATTR_ANSWER, "pkgSelection"); pkgs && !pkgs->empty()) {
        userSelectedPackages = getUniqListItemsWithSameOrder(split(*pkgs, ","));
        a.set("userSelectedPackages", answerText(join(userSelectedPackages, ",")));
    }
    if (auto group = nav.getAttribute(NAV_ATTR_ANSWER, "unixGroup")) decideUnixGroup = *group;
    // Splits a mode such as "755" back into group "5" and other "5"; a value of any other length
    // is left alone.
    if (auto perm = a.text("userPermissions"); perm && perm->size() == 3) {
        a.set("groupPermission", answerText(perm->substr(1, 1)));
        a.set("otherPermission", answerText(perm->substr(2, 1)));
    }
    // Without a helper or a medium location the catalogue is not loaded, and the size stays as it
    // was.
    if (hasPkgHelper() || facts().MEDIA_LOCATION) {
        auto error = initializePkgHelper(runCatalogueContext());
        if (error.empty()) computeSelectedPkgSize();
    }
}

}  // namespace dzv

namespace dzv {

// Sets the job results directory. It sits under the silent jobdir plus the brand sub-directory
// when jobdir is given, otherwise under the application data directory on SIL runs, otherwise
// under the install directory. It also reads the auto-register and process-manager flags from the
// silent arguments.
void InstallScreenMethods::applySummaryDecisions() {
    Answers& a = inputs();
    std::string jobResults;
    const std::string sub = installsubdir.value_or("");
    if (auto jobdir = silentArg("jobdir")) {
        jobResults = (fs::path(*jobdir) / sub / "AppAgent/jobResults").string();
    } else if (isSILServer || isSILClient) {
        jobResults = (fs::path(a.text("appDataDir").value_or("")) / "AppAgent/jobResults").string();
    } else {
        jobResults = (fs::path(a.text("installDir").value_or("")) / "AppAgent/jobResults").string();
    }
    a.set("jobResultsDir", answerText(jobResults));
    auto autoRegister = silentArg("autoRegister");
    // Any given value other than "0" enables auto-registration; a missing argument leaves it off.
    autoRegisterEnabled = autoRegister && *autoRegister != "0";
    // Only the exact value "1" launches the process manager.
    launchProcessManager = silentArg("launchProcessManager") == "1";
}

}  // namespace dzv
