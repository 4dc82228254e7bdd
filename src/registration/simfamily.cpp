// The client setup request family: patch information, the fail-over install
// input, pre-image files, the stand-by patch information and the custom
// package dialogs.

#include "registration/sim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "installmodel/runcatalogue.h"
#include "media/packages.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "wizard/xmlhandler.h"
#include "foundation/runcontext.h"
#include "registration/sim_detail.h"

namespace dzv {

namespace fs = std::filesystem;
using xml::Element;
using namespace sim_detail;

// ---------------------------------------------------------------------------
// Patch information

std::unique_ptr<Element> patchInformationNode(const std::string& instanceName, bool includeDBPkgs) {
    // If the instance registry cannot be opened, the function returns null, which appendIf callers
    // silently drop.
    std::unique_ptr<UpdatesRegistry> reg;
    try {
        reg = std::make_unique<UpdatesRegistry>(instanceName);
    } catch (const std::exception& e) {
        getLog().error("Could not open the registry of {}: {}", instanceName, e.what());
        return nullptr;
    }
    // The four keys are read in one lookup; value() gives nullopt for any key missing from the
    // result.
    auto ledger = reg->getTransactionID(SimStrings{"SPTranID", "UP_Transaction", "sCUName", "RevisionId"});
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = ledger.find(key);
        return it == ledger.end() ? std::nullopt : it->second;
    };
    auto node = elem("patchInformation");
    if (auto sp = value("SPTranID"); sp && !sp->empty()) {
        auto us = sp->find('_');
        // The ledger holds "SP20_4011" (the medium's form) or "20_4011".
        std::string release = sp->substr(0, us);
        // "SP" or "sp" is stripped only when more follows. "SP20_4011" gives release "20" and
        // transactionID "4011"; "20" alone gives transactionID "0".
        if (release.size() > 2 && (release[0] == 'S' || release[0] == 's') && (release[1] == 'P' || release[1] == 'p'))
            release = release.substr(2);
        node->set("spVersion", getSPMajorMinorVersion(release));
        node->set("transactionID", us == std::string::npos ? "0" : sp->substr(us + 1));
    } else {
        node->set("spVersion", "0");
        node->set("transactionID", "0");
    }
    std::string pack, packTid;
    // "5_123" gives pack "5" and cuTransactionID "123". Without an underscore the whole value is
    // the pack and the transaction is empty. When the value is missing, both attributes are
    // written empty.
    if (auto up = value("UP_Transaction"); up && !up->empty()) {
        auto us = up->find('_');
        pack = up->substr(0, us);
        if (us != std::string::npos) packTid = up->substr(us + 1);
    }
    node->set("cumulativeUpdatePackNumber", pack);
    node->set("cuTransactionID", packTid);
    // The pack's friendly name may hold blanks: it is a plain value of the key.
    if (auto n = reg->getRegistry("UpdateBinTransactions", "sCUName"); n && !n->empty())
        node->set("friendlyName", *n);
    // revisionID is set whenever the key is present, even with an empty value.
    if (auto r = value("RevisionId")) node->set("revisionID", *r);

    SimStrings pkgs;
    // A failure to list installed packages is ignored and yields no packagePatches children.
    try {
        if (auto p = reg->getListOfInstalledPackages()) pkgs = *p;
    } catch (const std::exception&) {
    }
    // Repeated ids are skipped, and the first-seen order is kept.
    std::set<std::string> seen;
    for (const auto& id : pkgs)
        if (seen.insert(id).second) appendIf(*node, packagePatchesNode(instanceName, id, includeDBPkgs));
    return node;
}

std::unique_ptr<Element> packagePatchesNode(const std::string& instanceName, const std::string& pkgId,
                                            bool includeDBPkgs) {
    // Opens the registry again for each package. If reading fails, the element is returned without
    // any file patches.
    auto node = elem("packagePatches", {{"pkgId", pkgId}});
    SimStrings updates;
    try {
        UpdatesRegistry reg(instanceName);
        updates = reg.getInstalledUpdatesForPkg(pkgId, true);
    } catch (const std::exception& e) {
        getLog().error("Could not read the updates of package {}: {}", pkgId, e.what());
    }
    for (const auto& u : updates) {
        auto fields = split(u, "_");
        // Only the third "_" field is kept, so "a_b_c_d" gives "c". Names with fewer than three
        // fields are skipped.
        if (fields.size() < 3) continue;
        node->appendNew("additionalPatches", {{"val", fields[2]}});
    }
    // Database updates are added only when includeDBPkgs is true and the package is in
    // SQL_DB_PKGS. If fetching them fails, the patches already listed stay.
    if (includeDBPkgs && contains(SQL_DB_PKGS, pkgId)) {
        auto& src = simSources();
        auto db = src.databaseUpdates ? src.databaseUpdates(instanceName, pkgId) : std::nullopt;
        if (!db)
            getLog().error("Failed to fetch DB updates for package {}", pkgId);
        else
            for (const auto& u : *db) node->appendNew("additionalPatches", {{"val", u}});
    }
    return node;
}

// ---------------------------------------------------------------------------
// Other documents of the family

namespace {
// Each (name, show) pair becomes its own Dialogs element, in the order given.
void appendDialogs(Element& root, const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [name, show] : entries) root.appendNew("Dialogs", {{"name", name}, {"show", show}});
}

std::string oemIdText() {
    std::string oem;
    // A missing or empty oemId answer falls back to DEFAULT_OEMID.
    try {
        oem = attrText(inputs().get("oemId"));
    } catch (const std::out_of_range&) {
    }
    return oem.empty() ? std::to_string(DEFAULT_OEMID) : oem;
}
}  // namespace

// Builds a fresh install request. The root carries fixed attributes, followed by a
// clientComposition with install directory /opt and one client-side Unix entry per required
// package, then installFlags, then the HMFAILOVER_DIALOG dialogs.
std::unique_ptr<Element> getActiveFailOverInstallInputXML(const SimStrings& selectedPkgs) {
    auto& src = simSources();
    auto root = elem(ROOT_TAG, {{"Focus", "New"},
                                {"LocaleID", "0"},
                                {"OEMID", oemIdText()},
                                {"requestFlags", "0"},
                                {"requestType", "0"}});
    auto* comp = root->appendNew("clientComposition");
    comp->appendNew("clientInfo")->appendNew("client", {{"installDirectory", "/opt"}});
    auto* components = comp->appendNew("components");
    SimStrings pkgs = src.requiredPackages ? src.requiredPackages(selectedPkgs) : selectedPkgs;
    for (const auto& id : pkgs) {
        auto name = src.packageName ? src.packageName(id) : std::nullopt;
        components->appendNew("componentInfo", {{"ComponentId", id},
                                                {"ComponentName", name.value_or("")},
                                                {"clientSidePackage", "1"},
                                                {"osType", "Unix"}});
        // Only 1212 gets an extra element here, and it is the same sqlAgent element used by
        // addPackageExtras.
        if (id == "1212") components->appendNew("sqlAgent", {{"instanceAutoDiscovery", "1"}});
    }
    root->appendNew("installFlags", {{"allowMultipleInstances", "1"}});
    std::vector<std::pair<std::string, std::string>> dialogs;
    for (const auto& [name, show] : HMFAILOVER_DIALOG) dialogs.emplace_back(name, toText(show));
    appendDialogs(*root, dialogs);
    return root;
}

std::optional<std::string> createPreImageContentForExistingHM() {
    auto inst = inputs().instance();
    if (!inst) {
        getLog().error("No instance for the management server information file");
        return std::nullopt;
    }
    std::string preImage;
    try {
        preImage = UnixRegistryHelper(*inst).getRegistry("Session", "sPreImageFile").value_or("");
    } catch (const std::exception& e) {
        getLog().error("Could not read the pre-image file path: {}", e.what());
        return std::nullopt;
    }
    // The recorded path must contain "PreImageModeFile", because the output path is derived from
    // it.
    if (preImage.empty() || preImage.find("PreImageModeFile") == std::string::npos) {
        getLog().error("The pre-image file is not recorded in the registry");
        return std::nullopt;
    }
    // "/x/PreImageModeFile.xml" becomes "/x/HMInfoFile.xml", which is both written and returned.
    std::string path = replaceAll(preImage, "PreImageModeFile", "HMInfoFile");
    auto root = elem(ROOT_TAG);
    // A missing answer gives empty text, so the names then consist of DUMMY_NAME alone.
    auto text = [](const char* f) {
        try {
            return toText(inputs().get(f));
        } catch (const std::out_of_range&) {
            return std::string();
        }
    };
    root->appendNew("clientComposition")
        ->appendNew("clientInfo")
        ->appendNew("client")
        ->appendNew("clientEntity", {{"clientName", text("clientName") + DUMMY_NAME},
                                     {"hostName", text("clientHostName") + DUMMY_NAME}});
    if (auto err = writeSimFile(*root, path); !err.empty()) {
        getLog().error(err);
        return std::nullopt;
    }
    return path;
}

// Moves the clientComposition of the management server pre-image file into the fail-over file and
// rewrites only the fail-over file. Any parse, lookup or write error is logged and gives false,
// and the write is the last step.
bool mergePreImageFiles(const std::string& hmPreImageFile, const std::string& failoverPreImageFile,
                        const std::string& sqlClientName, const std::string& associatedHMDummyName,
                        const std::string& focus, bool isActive) {
    try {
        auto hm = xml::parseFile(hmPreImageFile);
        if (!hm) throw std::runtime_error(hm.error);
        auto failover = xml::parseFile(failoverPreImageFile);
        if (!failover) throw std::runtime_error(failover.error);
        Element* comp = hm.root->find("clientComposition");
        if (!comp) throw std::runtime_error(hmPreImageFile + " has no clientComposition");
        Element* entity = comp->findDescendant("clientEntity");
        // A missing clientEntity is created so that the dummy names can still be set.
        if (!entity) entity = comp->appendNew("clientEntity");
        entity->set("clientName", associatedHMDummyName);
        entity->set("hostName", associatedHMDummyName);
        comp->appendNew(
            "failoverHM",
            {{"IsActive", isActive ? "1" : "0"}, {"Focus", focus}, {"AssociatedClient", sqlClientName}});
        // detach transfers ownership of the composition from the management server tree to the
        // fail-over tree; the management server file on disk is left as it was.
        failover.root->append(hm.root->detach(comp));
        if (auto err = writeSimFile(*failover.root, failoverPreImageFile); !err.empty())
            throw std::runtime_error(err);
        return true;
    } catch (const std::exception& e) {
        getLog().error("Exception in mergePreImageFiles : {}", e.what());
        return false;
    }
}

std::optional<std::string> createStandByHMPatchInfoFile(const std::string& failoverInstance,
                                                        const std::string& standbyInstance) {
    try {
        UnixRegistryHelper failover(failoverInstance);
        std::string logDir = failover.getRegistry("EventManager", "dEVLOGDIR").value_or("");
        // Without a log directory there is nowhere to write the file, so the function logs and
        // returns nullopt.
        if (logDir.empty()) throw std::runtime_error("no log directory for " + failoverInstance);
        std::string name = failover.getRegistry("Base", "szAssociatedHMName").value_or("");
        auto root = elem("NLInstallManager_ClientsComposition");
        // The standby's patch information excludes database updates; if it cannot be built, the
        // element is simply left out.
        appendIf(*root, patchInformationNode(standbyInstance, false));
        root->appendNew("clientInfo")
            ->appendNew("client")
            ->appendNew("clientEntity", {{"clientName", name}, {"hostName", name}});
        std::string path = (fs::path(logDir) / "StandbyHMPatchInfoFile.xml").string();
        if (auto err = writeSimFile(*root, path); !err.empty()) throw std::runtime_error(err);
        // The path is recorded in the fail-over registry only after the file has been written.
        failover.setRegistry("Session", "szAssociatedHMSPXML", path);
        return path;
    } catch (const std::exception& e) {
        getLog().error("Could not write the standby patch information: {}", e.what());
        return std::nullopt;
    }
}

bool updateDialogsForCustomPkg(const std::string& path) {
    auto doc = xml::parseFile(path);
    if (!doc) {
        getLog().error(doc.error);
        return false;
    }
    // Focus is changed only when an instance is known.
    if (auto inst = inputs().instance()) doc.root->set("Focus", *inst);
    auto& table = runState().SHOWTO_USER;
    bool rolesGroups = false;
    try {
        rolesGroups = answerIsTrue(inputs().get("showRolesGroups"));
    } catch (const std::out_of_range&) {
    }
    // Writes into the shared SHOWTO_USER run state, so the new entry outlives this call. Every
    // entry of the table then becomes a Dialogs element with "True" or "False".
    table["RolesGroupsSelection"] = rolesGroups;
    std::vector<std::pair<std::string, std::string>> dialogs;
    for (const auto& [name, show] : table) dialogs.emplace_back(name, show ? "True" : "False");
    appendDialogs(*doc.root, dialogs);
    if (auto err = writeSimFile(*doc.root, path); !err.empty()) {
        getLog().error(err);
        return false;
    }
    return true;
}

std::string sampleRequestText(const std::optional<std::string>& instance,
                              const std::optional<std::string>& pkgids) {
    std::optional<std::string> focus = instance;
    // The instance may be given by its number.
    if (focus && isDigits(*focus)) {
        // An instance number from 1 to 999 becomes a padded name, so "7" gives "Instance007".
        // Other digit strings are left as they are.
        if (auto n = parseInt(*focus); n && *n >= 1 && *n <= 999) focus = fmt::format("Instance{:03d}", *n);
    }
    std::optional<SimStrings> ids;
    // The package ids go through the same comma and blank splitting as the answers.
    if (pkgids) ids = idList(answerText(*pkgids));
    auto root = CreateSim("SX", focus, ids).createRoot();
    std::string text = simDocumentText(*root);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}


}  // namespace dzv
