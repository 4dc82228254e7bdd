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

namespace dzv {

namespace fs = std::filesystem;
using xml::Element;

namespace {

constexpr const char* ROOT_TAG = "NLInstallManager_ClientSetup";
constexpr const char* PREIMAGE_NAME = "PreImageModeFile.xml";
constexpr const char* DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)";

bool contains(const SimStrings& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

std::unique_ptr<Element> elem(std::string tag, std::vector<Element::Attribute> attrs = {}) {
    return std::make_unique<Element>(std::move(tag), std::move(attrs));
}

void appendIf(Element& parent, std::unique_ptr<Element> child) {
    if (child) parent.append(std::move(child));
}

// Package ids of a text ("1002,1101" or "1002 1101") or a list answer.
SimStrings idList(const AnswerValue& v) {
    SimStrings out;
    auto add = [&](const std::string& text) {
        for (auto& part : split(text, ","))
            for (auto& word : splitWords(part))
                if (!word.empty()) out.push_back(word);
    };
    if (auto l = asList(v))
        for (const auto& s : *l) add(s);
    else
        add(toText(v));
    return out;
}

// Attribute text of an answer: none "", false "0", true "1".
std::string attrText(const AnswerValue& v) {
    if (auto b = asBool(v)) return *b ? "1" : "0";
    return toText(v);
}

bool answerIsTrue(const AnswerValue& v) {
    if (auto b = asBool(v)) return *b;
    if (auto i = asInt(v)) return *i != 0;
    if (auto s = asString(v)) {
        auto t = toLower(trim(*s));
        return t == "1" || t == "true" || t == "yes" || t == "y";
    }
    return false;
}

std::string envText(const std::string& name) {
    auto& src = simSources();
    if (!src.env) return {};
    return src.env(name).value_or("");
}

// (host, port) of one server list entry: "[host]:port", "[host]", "host:port", "host".
std::pair<std::string, std::string> splitHostPort(const std::string& entry) {
    if (startsWith(entry, "[")) {
        auto close = entry.find(']');
        if (close != std::string::npos) {
            std::string host = entry.substr(1, close - 1);
            std::string rest = entry.substr(close + 1);
            return {host, startsWith(rest, ":") ? rest.substr(1) : std::string("8403")};
        }
    }
    auto colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
        return {entry.substr(0, colon), entry.substr(colon + 1)};
    return {entry, "8403"};
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources

namespace {
// The run's catalogue, read from the medium on first need.
bool catalogueReady() {
    static bool tried = false;
    if (hasPkgHelper()) return true;
    if (tried) return false;
    tried = true;
    try {
        return initializePkgHelper(runCatalogueContext()).empty() && hasPkgHelper();
    } catch (const std::exception& e) {
        getLog().error("Could not read the package catalogue: {}", e.what());
        return false;
    }
}
}  // namespace

SimSources simSourcesFromRun() {
    SimSources s;
    s.packageName = [](const std::string& id) -> std::optional<std::string> {
        if (!catalogueReady()) return std::nullopt;
        const auto* p = pkgHelper().properties(id);
        if (!p) return std::nullopt;
        return p->DisplayName.empty() ? p->Name : p->DisplayName;
    };
    s.requiredPackages = [](const SimStrings& ids) -> SimStrings {
        if (ids.empty() || !catalogueReady()) return ids;
        auto r = pkgHelper().getRequiredPkgList(ids);
        if (!r.ok()) return ids;
        return r.packages.keys();
    };
    s.offeredPackages = []() -> SimStrings {
        if (!catalogueReady()) return {};
        auto menu = pkgHelper().getPkgMenuList();
        return menu ? menu->keys() : SimStrings{};
    };
    s.screenAnswer = [](const std::string& key) -> std::optional<std::string> {
        try {
            auto* node = installNavigator().findNode(key);
            if (!node) return std::nullopt;
            return node->get(NAV_ATTR_ANSWER);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    s.toServerPassword = [](const std::string& stored) -> std::optional<std::string> {
        auto r = encryptFromV8toV3(stored);
        return r.ok ? std::optional<std::string>(r.value.value_or("")) : std::nullopt;
    };
    s.agentPassword = [](const std::string& clear) -> std::optional<std::string> {
        auto r = encryptPassword(clear, ENC_PLAIN);
        return r.ok ? std::optional<std::string>(r.value.value_or("")) : std::nullopt;
    };
    s.recordPassword = [](const std::string& clear) -> std::optional<std::string> {
        auto r = installEncrypt(clear);
        return r.ok ? std::optional<std::string>(r.value.value_or("")) : std::nullopt;
    };
    s.loggedInUser = []() -> std::optional<std::pair<std::string, std::string>> {
        std::string user = findinstalluser();
        if (user.empty()) return std::nullopt;
        return std::make_pair(user, std::string());
    };
    s.databaseUpdates = [](const std::string&, const std::string&) -> std::optional<SimStrings> {
        return SimStrings{};
    };
    s.env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    s.osInfo = []() -> std::map<std::string, std::string> {
        auto os = detectOSInfo();
        return os ? *os : std::map<std::string, std::string>{};
    };
    s.cpuCount = std::to_string(getCPUCount());
    s.byteOrder = getByteOrder();
    return s;
}

SimSources& simSources() { return runContext().part<SimSources>(simSourcesFromRun); }

// ---------------------------------------------------------------------------
// CreateSim

namespace {
const std::set<std::string>& knownModes() {
    static const std::set<std::string> modes{"RR", "IR", "IC", "UR", "UC", "UP", "SU", "SX", "REC"};
    return modes;
}
}  // namespace

CreateSim::CreateSim(std::string requestMode, std::optional<std::string> instance,
                     std::optional<SimStrings> pkgIds)
    : mode_(std::move(requestMode)), pkgIds_(std::move(pkgIds)) {
    if (!knownModes().count(mode_)) throw std::invalid_argument("unknown request mode '" + mode_ + "'");
    if (mode_ == "REC") {
        mode_ = "IC";
        record_ = true;
    }
    if (mode_ == "SX") {
        instance_ = std::move(instance);
        return;
    }
    instance_ = inputs().instance();
    if (!instance_) {
        auto t = inputs().text("instance");
        if (t && !t->empty()) instance_ = *t;
    }
    if (record_ || !instance_) return;
    try {
        reg_ = std::make_unique<UnixRegistryHelper>(*instance_);
        if (auto pkgs = reg_->getListOfInstalledPackages()) installed_ = *pkgs;
    } catch (const std::exception& e) {
        getLog().error("Could not open the registry of {}: {}", *instance_, e.what());
        reg_.reset();
    }
}

CreateSim::~CreateSim() = default;

bool CreateSim::modeIn(std::initializer_list<const char*> modes) const {
    for (const char* m : modes)
        if (mode_ == m) return true;
    return false;
}

std::string CreateSim::ans(const std::string& field) {
    try {
        return attrText(inputs().get(field));
    } catch (const std::out_of_range&) {
        return {};
    }
}

std::optional<std::string> CreateSim::regOpt(const std::string& section, const std::string& name) const {
    if (!reg_) return std::nullopt;
    try {
        return reg_->getRegistry(section, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string CreateSim::reg(const std::string& section, const std::string& name) const {
    return regOpt(section, name).value_or("");
}

std::string CreateSim::machineValue(const std::string& name) const {
    auto client = regOpt("", "sPhysicalNodeName");
    if (!client || client->empty() || !isValidKeyName(*client)) return {};
    return reg("Machines/" + *client, name);
}

bool CreateSim::hmInstalled() const { return contains(installed_, "1020"); }

std::unique_ptr<Element> CreateSim::createRoot() {
    if (mode_ == "SX") return sampleRoot();
    auto& rs = runState();
    auto root = elem(ROOT_TAG);
    root->set("Focus", instance_.value_or("New"));
    root->set("LocaleID", "0");
    std::string oem = ans("oemId");
    root->set("OEMID", oem.empty() ? std::to_string(DEFAULT_OEMID) : oem);
    int op = SIM_OPTYPE_INSTALL_CLIENT;
    if (mode_ == "RR") op = SIM_OPTYPE_READ_REQUEST;
    if (mode_ == "IR") op = SIM_OPTYPE_INSTALL_REQUIREMENTS;
    if (mode_ == "UR") op = SIM_OPTYPE_UNINSTALL_REQUIREMENTS;
    if (mode_ == "UC") op = SIM_OPTYPE_UNINSTALL_CLIENT;
    if (mode_ == "SU") op = SIM_OPTYPE_JOB_STATUS;
    root->set("Operationtype", std::to_string(op));
    root->set("RemoteClient", hmInstalled() ? "0" : "1");

    std::string flags = rs.REQUEST_FLAG.value_or("");
    if (trim(flags).empty()) flags = "0";
    if (mode_ == "UP") flags = "16";
    bool failover = rs.FAILOVER_ACTIVE_INSTALL || rs.HM_STANDBY_INSTALL;
    try {
        failover = failover || answerIsTrue(inputs().get("isFailOverInstallOnExistingProdHM"));
    } catch (const std::out_of_range&) {
    }
    if (mode_ == "IC" && !record_ && failover) {
        auto current = parseInt(trim(flags));
        if (!current) {
            getLog().warning("Request flags '{}' are not a number; using the validation flag alone", flags);
            current = 0;
        }
        flags = std::to_string(*current | NL_REQUEST_MIN_XML_VALIDATION);
        rs.REQUEST_FLAG = flags;
    }
    root->set("requestFlags", flags);
    root->set("requestType", "1");
    if (rs.IS_PUSH_PACKAGE_JOB) root->set("JobID", rs.JOB_ID);

    if (!modeIn({"UR", "UC"})) appendIf(*root, clientAuthenticationNode());
    if (hmInstalled()) appendIf(*root, userNode());
    appendIf(*root, hubmasterInfoNode());
    appendIf(*root, clientCompositionNode());
    if (mode_ == "IC" || mode_ == "UP") appendIf(*root, installFlagsNode());
    if (!modeIn({"UR", "UC"})) appendIf(*root, organizationPropNode());
    return root;
}

std::unique_ptr<Element> CreateSim::clientAuthenticationNode() {
    auto& src = simSources();
    std::string user = ans("fleetzoneUserName");
    if (user.empty()) {
        bool registered = !machineValue("sGUID").empty();
        if (registered) return nullptr;
        auto account = src.loggedInUser ? src.loggedInUser() : std::nullopt;
        if (!account) {
            getLog().error("Could not fetch logged in user details");
            return nullptr;
        }
        user = account->first;
        inputs().set("fleetzoneUserName", answerText(account->first));
        inputs().set("fleetzoneDomainName", answerText(account->second));
    }
    auto node = elem("ClientAuthentication");
    auto* acc = node->appendNew("userAccountToLogin");
    acc->set("userName", user);
    std::string stored = ans("fleetzonePasswd");
    if (record_) {
        acc->set("password", "");
        std::string enc = ans("encFleetzonePasswd");
        acc->set("encPassword", enc);
    } else {
        std::string pw;
        if (!stored.empty()) {
            auto converted = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
            if (!converted) {
                getLog().error("Failed to encrypt password to V3");
                return nullptr;
            }
            pw = *converted;
        }
        acc->set("password", pw);
    }
    acc->set("domainName", ans("fleetzoneDomainName"));
    return node;
}

std::unique_ptr<Element> CreateSim::userNode() { return elem("User", {{"userId", "1"}}); }

std::unique_ptr<Element> CreateSim::hubmasterInfoNode() {
    auto node = elem("HubMasterInfo");
    auto* host = node->appendNew("HubmasterHostInfo");
    if (record_) {
        host->set("clientName", FW_HUBMASTER_MACRO);
        host->set("hostName", FW_HUBMASTER_MACRO);
    } else {
        std::string cn = ans("hmClientName");
        if (cn.empty()) cn = reg("HubMaster", "sHMCLIENTNAME");
        if (cn.empty() && mode_ == "RR") cn = "@@NLFWD_UPGRADE_DUMMY_HM_CNAME@@";
        std::string hn = ans("hmHostName");
        if (hn.empty()) hn = reg("HubMaster", "sHMHOSTNAME");
        if (hn.empty() && mode_ == "RR") {
            auto& src = simSources();
            hn = src.screenAnswer ? src.screenAnswer("HubMasterrSelection").value_or("") : "";
            if (!hn.empty()) inputs().set("hmHostName", answerText(hn));
        }
        host->set("clientName", cn);
        host->set("hostName", hn);
    }
    if (mode_ == "IC" && runState().SERVER_INFO && !runState().SERVER_INFO->empty())
        node->set("networkGateway", *runState().SERVER_INFO);
    return node;
}

std::unique_ptr<Element> CreateSim::silShareNode() {
    auto& rs = runState();
    bool server = rs.IS_SIL_SERVER || answerIsTrue(inputs().get("isSILServer"));
    bool client = rs.IS_SIL_CLIENT || answerIsTrue(inputs().get("isSILClient"));
    if (!server && !client) return nullptr;
    std::string share = ans("silShareName");
    return elem("sharedInstallLocation", {{"silType", server ? "1" : "2"},
                                          {"mountPath", share},
                                          {"currentShareName", share},
                                          {"silMountPath", ans("silExportPath")}});
}

std::unique_ptr<Element> CreateSim::clientEntityNode() {
    auto node = elem("clientEntity");
    if (mode_ == "RR") {
        node->set("clientName", "dummy_client_name");
        node->set("hostName", "dummy_host_name");
    } else if (record_) {
        node->set("clientName", "");
        node->set("hostName", "");
    } else {
        node->set("clientName", reg("", "sPhysicalNodeName"));
        node->set("hostName", machineValue("sHOSTNAME"));
    }
    if (!record_) {
        std::string guid = machineValue("sGUID");
        if (guid.empty())
            getLog().info("Client GUID is not found in registry");
        else
            node->set("GUID", guid);
    }
    return node;
}

std::unique_ptr<Element> CreateSim::jobResulsDirNode() {
    return elem("jobResulsDir", {{"path", record_ ? ans("jobResultsDir") : machineValue("dJOBRESULTSDIR")}});
}

std::unique_ptr<Element> CreateSim::osInfoNode() {
    auto& src = simSources();
    const auto os = src.osInfo ? src.osInfo() : std::map<std::string, std::string>{};
    auto v = [&](const char* k) {
        auto it = os.find(k);
        return it == os.end() ? std::string() : it->second;
    };
    auto node = elem("osInfo", {{"PlatformType", v("PlatformType")},
                                {"SubType", v("SubType")},
                                {"Type", v("Type")},
                                {"Version", v("Version")}});
    node->appendNew(
        "OsDisplayInfo",
        {{"OSBuild", v("OSBuild")}, {"OSName", v("OSName")}, {"ProcessorType", v("ProcessorType")}});
    return node;
}

std::unique_ptr<Element> CreateSim::versionInfoNode() {
    auto node = elem("versionInfo", {{"OrvaneBuildNumber", ans("build")}});
    node->appendNew("OrvaneRelease", {{"ReleaseString", ans("version")}});
    return node;
}

std::unique_ptr<Element> CreateSim::clientNode() {
    auto& src = simSources();
    auto node = elem("client");
    bool full = !modeIn({"RR", "UR", "UC"});
    if (full) {
        if (mode_ != "IR") {
            std::string stored = reg("Session", "pCntInfo");
            if (stored.empty()) stored = reg("Session", "pCNTINFO");
            std::string pw = stored;
            if (!stored.empty()) {
                auto converted = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
                if (converted)
                    pw = *converted;
                else
                    getLog().error("Failed to convert pCntInfo from V8 to V3");
            }
            node->set("clientPassword", pw);
        }
        if (record_) {
            node->set("installDirectory", ans("installDir"));
            node->set("clientCertificate", ans("certificatePath"));
            node->set("appDataLoc", ans("appDataDir"));
            node->set("nldPort", ans("nldPort"));
        } else {
            node->set("installDirectory", reg("Base", "dORVANEHOME"));
            node->set("nldPort", reg("Session", "nNLDPORT"));
        }
    }
    node->append(clientEntityNode());
    if (full) node->append(jobResulsDirNode());
    if (!modeIn({"UR", "UC"}) && !record_) node->append(osInfoNode());
    if (!modeIn({"RR", "UR", "UC"}) && !record_) node->append(versionInfoNode());
    return node;
}

std::unique_ptr<Element> CreateSim::clientPropsNode() {
    auto& src = simSources();
    // The platform is known once the dispatcher has read it.
    std::string binarySet = src.binarySetId.empty() ? platform().BinarySetID : src.binarySetId;
    auto node = elem("clientProps",
                     {{"BinarySetID", binarySet},
                      {"CPUCount", src.cpuCount},
                      {"IsVirtualClient", "0"},
                      {"byteOrder", src.byteOrder},
                      {"logFilesLocation", record_ ? ans("logDir") : reg("EventManager", "dEVLOGDIR")}});
    auto& rs = runState();
    if (mode_ == "IC" && (rs.IS_SIL_SERVER || rs.IS_SIL_CLIENT)) {
        if (trim(reg("Session", "nChatterFlag")) == "1")
            node->set("UpdatesCacheLocation", ans("appDataDir"));
        else
            getLog().info(
                "This is a configured SIL instance, no need to add UpdatesCacheLocation in SIM install "
                "request");
    }
    return node;
}

std::vector<std::unique_ptr<Element>> CreateSim::clientGroupsNode() {
    std::vector<std::unique_ptr<Element>> out;
    auto& src = simSources();
    auto answer = src.screenAnswer ? src.screenAnswer("ConfigureClientGroup") : std::nullopt;
    if (!answer) return out;
    for (const auto& part : split(*answer, INPUT_FIELD_VALUE_SEP)) {
        std::string name = trim(part);
        if (name.empty()) continue;
        out.push_back(elem("clientGroups", {{"clientGroupName", name}}));
    }
    return out;
}

std::unique_ptr<Element> CreateSim::clientInfoNode() {
    auto node = elem("clientInfo");
    node->append(clientNode());
    if (!modeIn({"RR", "UR", "UC"})) node->append(clientPropsNode());
    if (mode_ == "IC")
        for (auto& g : clientGroupsNode()) node->append(std::move(g));
    return node;
}

std::unique_ptr<Element> CreateSim::clientErrorNode() {
    auto& rs = runState();
    auto node = elem("clientError", {{"ErrorCode", std::to_string(rs.PUSH_JOB_STATUS)}});
    if (!rs.PUSH_JOB_STATUS_ERROR_STRING.empty()) node->set("ErrorString", rs.PUSH_JOB_STATUS_ERROR_STRING);
    return node;
}

std::unique_ptr<Element> CreateSim::clientRolesNode() {
    auto& src = simSources();
    auto& rs = runState();
    auto node = elem("clientRoles");
    bool selected1002 = false;
    if (record_) selected1002 = contains(idList(inputs().get("userSelectedPackages")), "1002");
    if (mode_ == "IC" && !record_) selected1002 = contains(registerList_, "1002");
    if (selected1002) {
        auto laptop = src.screenAnswer ? src.screenAnswer("configLaptop") : std::nullopt;
        node->set("bLaptopBackup", laptop && *laptop == "Y" ? "1" : "0");
    }
    if (record_ || !rs.CUSTOM_ROLES_PROPERTY.empty()) node->set("customRolesProp", rs.CUSTOM_ROLES_PROPERTY);
    node->set("bRemoteCache", rs.CLIENT_ROLE_REMOTE_CACHE);
    node->set("bNetworkProxy", rs.CLIENT_ROLE_GATEWAY);
    return node;
}

std::unique_ptr<Element> CreateSim::clientCompositionNode() {
    auto node = elem("clientComposition");
    appendIf(*node, silShareNode());
    node->append(clientInfoNode());
    if (!modeIn({"RR", "SU"})) appendIf(*node, componentsNode());
    if ((mode_ == "IC" || mode_ == "UP") && !record_ && instance_)
        appendIf(*node, patchInformationNode(*instance_));
    if (mode_ == "IC" || mode_ == "SU") node->append(clientErrorNode());
    if ((mode_ == "IC" || mode_ == "IR") && simSources().overwriteClientInfo)
        node->set("overWriteClientHostName", "1");
    node->append(clientRolesNode());
    return node;
}

// ---- components ----

SimStrings CreateSim::getComponents2Register(const SimStrings& pkgsToInstall) {
    if (record_ || !reg_) return pkgsToInstall;
    SimStrings registered;
    try {
        registered = getPkgsReg2HM(*reg_);
    } catch (const std::exception& e) {
        getLog().error("Could not read the registered packages: {}", e.what());
    }
    SimStrings out;
    for (const auto& id : pkgsToInstall)
        if (!contains(registered, id)) out.push_back(id);
    return out;
}

std::unique_ptr<Element> CreateSim::subclientPlanToUseNode() {
    auto node = elem("subclientPlanToUse");
    if (hmInstalled()) return node;
    auto& rs = runState();
    std::string id = ans("planId");
    std::string name = ans("planName");
    if (id.empty() && rs.PLAN_ID) id = std::to_string(*rs.PLAN_ID);
    if (name.empty() && rs.PLAN_NAME) name = *rs.PLAN_NAME;
    if (!id.empty() || !name.empty()) {
        if (!id.empty()) node->set("planId", id);
        if (!name.empty()) node->set("planName", name);
    } else {
        auto& src = simSources();
        auto plan = src.screenAnswer ? src.screenAnswer("ConfigurePlan") : std::nullopt;
        if (plan && plan->size() > 1) node->set("planName", *plan);
    }
    return node;
}

std::unique_ptr<Element> CreateSim::storagePolicyToUseNode() {
    auto node = elem("storagePolicyToUse");
    if (hmInstalled()) {
        node->set("storagePolicyId", "1");
        node->set("storagePolicyName", "NL_DEFAULT");
        return node;
    }
    auto& src = simSources();
    auto sp = src.screenAnswer ? src.screenAnswer("ConfigureStoragePolicy") : std::nullopt;
    if (sp && sp->size() > 1) node->set("storagePolicyName", *sp);
    return node;
}

std::unique_ptr<Element> CreateSim::commonInfoNode() {
    auto node = elem("commonInfo", {{"globalFilters", GLOBAL_FILTERS}});
    node->append(subclientPlanToUseNode());
    node->append(storagePolicyToUseNode());
    return node;
}

std::unique_ptr<Element> CreateSim::componentInfoNode(const std::string& pkgId, const std::string& name) {
    auto node = elem("componentInfo", {{"ComponentId", pkgId}, {"ComponentName", name}});
    if (mode_ == "UP") return node;
    node->set("clientSidePackage", "1");
    node->set("osType", "Unix");
    if (modeIn({"UR", "UC"})) node->set("removePackage", "1");
    return node;
}

std::unique_ptr<Element> CreateSim::componentsNode() {
    auto& src = simSources();
    auto node = elem("components");
    auto nameOf = [&](const std::string& id) { return src.packageName ? src.packageName(id) : std::nullopt; };
    auto required = [&](const SimStrings& ids) {
        return src.requiredPackages ? src.requiredPackages(ids) : ids;
    };

    if (mode_ == "UP") {
        for (const auto& id : required(installed_))
            if (auto name = nameOf(id)) node->append(componentInfoNode(id, *name));
        return node;
    }
    if (mode_ == "IC") node->append(commonInfoNode());

    SimStrings pkgs;
    if (modeIn({"UR", "UC"})) {
        for (const auto& id : idList(inputs().get("uninstallPackages")))
            if (isDigits(id)) pkgs.push_back(id);
    } else {
        pkgs = required(idList(inputs().get("userSelectedPackages")));
        if (modeIn({"IC", "IR", "RR"}) && !record_) {
            pkgs = getComponents2Register(pkgs);
            inputs().set("pkgsToRegister", answerList(pkgs));
        }
    }
    registerList_ = pkgs;
    for (const auto& id : pkgs) {
        auto name = nameOf(id);
        if (!name) continue;
        node->append(componentInfoNode(id, *name));
        if (mode_ == "IC" && id == "1101" && !contains(pkgs, "1002")) {
            node->append(componentInfoNode("1002", nameOf("1002").value_or("")));
            getLog().info(
                "File system package is selected for install, added entry for file system core in "
                "componentsnode");
        }
        if (mode_ == "IC") addPackageExtras(*node, id, pkgs);
    }
    return node;
}

void CreateSim::addPackageExtras(Element& components, const std::string& id, const SimStrings& pkgs) {
    auto& src = simSources();
    auto screen = [&](const char* key) { return src.screenAnswer ? src.screenAnswer(key) : std::nullopt; };
    std::string client = record_ ? std::string() : reg("", "sPhysicalNodeName");
    std::string hostName = record_ ? ans("clientHostName") : machineValue("sHOSTNAME");
    auto edc = [&](const char* type, const char* suffix) {
        components.appendNew("edcGroups",
                             {{"instanceType", type}, {"instanceName", record_ ? "" : client + suffix}});
    };
    auto apachePort = [&]() {
        std::string p = ans("apachePort");
        return p.empty() ? reg("Session", "nAPACHEPORT") : p;
    };

    if (id == "1301") {
        auto* ma = components.appendNew("mediaAgent");
        ma->appendNew("indexCacheDirectory",
                      {{"path", record_ ? ans("indexCacheDir") : machineValue("dFSINDEXCACHE")}});
    } else if (id == "1002") {
        auto scp = screen("ConfigureSubClientPolicy");
        if (scp || sample_) {
            auto* fsn = components.appendNew("fileSystem");
            fsn->appendNew("selectedSubclientPolicy", {{"subclientPolicyName", scp.value_or("")}});
        }
    } else if (id == "1156") {
        components.appendNew("indexGateway", {{"webAliasName", DEFAULT_INDEXGATEWAY_WEB_ALIAS_NAME},
                                              {"webSitePort", record_ ? "" : reg("IndexGateway", "nPort")}});
    } else if (id == "1051" || id == "1052" || id == "1053") {
        const char* tag = id == "1051"   ? "lotusNotesDB"
                          : id == "1052" ? "lotusNotesDoc"
                                         : "lotusNotesDataArchiver";
        const DominoMap& map = id == "1051"   ? inputs().lndbmap
                               : id == "1052" ? inputs().lndocmap
                                              : inputs().lndmmap;
        auto* n = components.appendNew(tag);
        for (const auto& [num, inst] : map)
            n->appendNew("instanceList",
                         {{"binaryPath", inst.home}, {"instanceName", inst.partition}, {"path", inst.data}});
    } else if (id == "1114") {
        bool destination = record_ && ans("cdrType") == "2";
        components.appendNew("cdrDriver",
                             {{"logFileLocation", destination ? "" : ans("cdrCacheDir")},
                              {"RolCacheMaxDiskSize", destination ? "" : ans("cdrCacheDirSize")}});
    } else if (id == "1121") {
        std::string pw = ans("tsaPasswd");
        if (!pw.empty()) {
            auto enc = src.agentPassword ? src.agentPassword(pw) : std::nullopt;
            if (!enc) {
                getLog().error("Failed to encrypt the password of the network file system account");
                return;
            }
            pw = *enc;
        }
        auto* n = components.appendNew("novellFS");
        n->appendNew("userAccount", {{"userName", ans("tsaUser")}, {"password", pw}});
    } else if (id == "1129") {
        auto* n =
            components.appendNew("objectServer", {{"objSrvWebServiceURL", ans("tomCatWebServiceURL")},
                                                  {"objSrvWebServicePort", ans("tomCatWebServicePort")}});
        if (record_) {
            n->set("postGresInstallDir", ans("postGresInstallDir"));
            n->set("edgeUser", ans("edgeUser"));
            std::string enc = ans("edgeEncPwd");
            if (enc.empty() && !ans("edgePwd").empty()) {
                auto e = src.recordPassword ? src.recordPassword(ans("edgePwd")) : std::nullopt;
                if (!e) {
                    getLog().error("Failed to encrypt the object store password");
                    components.detach(n);
                    return;
                }
                enc = *e;
            }
            n->set("edgePwd", enc);
            n->set("edgeEndpoint", ans("edgeEndpoint"));
        }
    } else if (id == "1207") {
        components.appendNew("db2", {{"db2ArchivePath", ans("db2ArchivePath")},
                                     {"db2AuditErrorPath", ans("db2AuditErrorPath")},
                                     {"db2RetrievePath", ans("db2RetrievePath")}});
    } else if (id == "1204") {
        edc("9", "_DefaultOracleInstance");
    } else if (id == "1205") {
        if (!record_ || sample_) edc("10", "_DefaultOracleSAPInstance");
    } else if (id == "1128") {
        edc("8", "_DefaultTSMInstance");
        edc("1", "_DefaultNetBackupInstance");
    } else if (id == KESTREL_PKG) {
        const auto& f = facts();
        if (!f.is_solaris) return;
        if (runState().CUSTOM_PACKAGE) {
            components.appendNew("kestrel", {{"jumpStartDir", ans("jumpStartDir_SOL10UP6")}});
        } else if (!f.is_solaris11) {
            std::string dir = ans("jumpStartDir_SOL10UP6");
            if (!dir.empty())
                components.set("jumpStartPath",
                               (fs::path(dir) / "../../../files").lexically_normal().string());
        }
    } else if (id == "1211") {
        if (record_) {
            std::string v = ans("cassandraVersion");
            components.appendNew("cassInfo", {{"version", v.empty() ? "2" : v}});
        }
    } else if (id == "1212") {
        components.appendNew("sqlAgent", {{"instanceAutoDiscovery", "1"}});
    } else if (id == "1135") {
        if (record_) {
            long long web = parseInt(ans("webSrvPort")).value_or(0);
            long long apache = parseInt(apachePort()).value_or(0);
            auto* n = components.appendNew("availableWebServers",
                                           {{"webSitePortNumber", std::to_string(web + 100000 * apache)}});
            n->appendNew("dm2WebServer",
                         {{"clientName", ans("webSrvClientName")}, {"hostName", ans("webSrvHostName")}});
        } else {
            std::string base = "http://" + hostName + ":" + apachePort();
            components.appendNew(
                "webConsole",
                {{"webURL", base + "/webconsole"},
                 {"webServerClientId", ans("webSrvClientName")},
                 {"webConsoleURL", base + "/webconsole/clientDetails/fsDetails.do?clientName=CLIENTNAME"},
                 {"webConsolePort", apachePort()}});
        }
    } else if (id == "1602") {
        auto* n = components.appendNew("messageQueue");
        for (const char* v : {"messagequeueAMQPPort", "messagequeueDataDir", "messagequeueMQTTPort",
                              "messagequeueMaxJvm", "messagequeueMinJvm", "messagequeueStompPort",
                              "messagequeueTCPPort", "messagequeueWSPort", "messagequeueWebconsolePort"})
            n->set(v, record_ ? "" : reg("MessageQueue", v));
    } else if (id == "1174") {
        std::string install = record_ ? ans("installDir") : reg("Base", "dORVANEHOME");
        auto* n = components.appendNew("dm2WebService", {{"xmlViewWebAlias", "xmlview"},
                                                         {"searchSvcWebAlias", "SearchSvc"},
                                                         {"dm2WebSitePort", DEFAULT_WEBSERVER_PORT},
                                                         {"dm2DataFileInstallPath", install + "/Data/DM2"},
                                                         {"apachePortNumber", DEFAULT_APACHE_PORT}});
        std::string access;
        if (!record_) {
            std::string stored = reg("Database", "pACCESS");
            if (!stored.empty() && stored != "None") {
                auto c = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
                if (!c) {
                    getLog().error("Failed to convert Database/pACCESS to V3 encryption");
                    components.detach(n);
                    return;
                }
                access = *c;
            }
        }
        n->appendNew("sqlServerInfo", {{"sqlServerName", hostName + "\\Nerolith"}, {"pAccess", access}});
    } else if (id == "1604") {
        std::string access;
        if (!record_) {
            std::string stored = reg("Database", "pMongoAccess");
            if (!stored.empty() && stored != "None") {
                auto c = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
                if (!c) {
                    getLog().error("Failed to convert Database/pMongoAccess to V3 encryption");
                    return;
                }
                access = *c;
            }
        }
        components.appendNew("mongoDBInfo",
                             {{"sMongoInstance", record_ ? "" : reg("Database", "sMongoInstance")},
                              {"pMongoAccess", access},
                              {"nMongoPort", record_ ? "" : reg("Database", "nMongoPort")}});
    } else if (id == "1020") {
        if (ans("hmdbDir").empty() && !sample_) return;
        auto parts = split(ans("nlid"), ",");
        parts.resize(std::max<std::size_t>(parts.size(), 3));
        // "name,email,password": the password is the rest, so it may hold commas.
        std::string name = parts[0], email = parts[1];
        std::string pw;
        {
            std::string nlid = ans("nlid");
            auto first = nlid.find(',');
            auto second = first == std::string::npos ? std::string::npos : nlid.find(',', first + 1);
            if (second != std::string::npos) pw = nlid.substr(second + 1);
        }
        if (!record_ && !pw.empty()) {
            auto c = src.toServerPassword ? src.toServerPassword(pw) : std::nullopt;
            if (!c) {
                getLog().error("Failed convert nlid password from v8 to v3");
                return;
            }
            pw = *c;
        }
        auto* hm = components.appendNew("hubmaster");
        auto* db = hm->appendNew("hmdbInfo", {{"HubmastrDBdumpPath", ans("hmDRDir")}});
        db->appendNew("FleetZoneUser", {{"userName", name}, {"password", pw}, {"email", email}});
        std::string hmHost = record_ ? std::string() : machineValue("sHOSTNAME");
        components.appendNew("fleetzoneConsole",
                             {{"webAliasURL", record_ ? "" : "http://" + hmHost + "/console"},
                              {"reportsWebAliasURL", record_ ? "" : "http://" + hmHost + "/reports"},
                              {"configureWebAlias", "1"}});
    } else if (id == "1177") {
        if (answerIsTrue(inputs().get("installOnlySP")) && !sample_) return;
        auto* n = components.appendNew("diagnosticsAndUsageServer");
        if (record_) {
            n->set("hubmastrMetricsReportingServerEnabled", "0");
            n->set("surveyDownloadSite", "");
            n->set("surveyUploadSite", "");
        } else {
            n->set("hubmastrMetricsReportingServerEnabled", "1");
            if (contains(installed_, "1135") || contains(pkgs, "1135")) {
                n->set("surveyDownloadSite", "http://" + hostName + "/downloads/sqlscripts/");
                n->set("surveyUploadSite", "http://" + hostName + "/webconsole/");
            }
        }
    }
}

// ---- flags and organisation ----

std::unique_ptr<Element> CreateSim::firewallInstallNode() {
    auto servers = idList(inputs().get("serverList"));
    bool hmToClient = answerIsTrue(inputs().get("hmtoclientenabled"));
    auto node = elem("firewallInstall");
    if (servers.empty() && !hmToClient) {
        for (const char* a :
             {"httpProxyHostName", "httpProxyPortNumber", "certificatePath", "enableFirewallConfig"})
            node->set(a, "");
        node->set("encryptedTunnel", "1");
        node->set("firewallConnectionType", "");
        node->set("portNumber", "");
        node->appendNew("proxyInfo", {{"hostName", ""}, {"portNumber", ""}});
        return node;
    }
    node->set("httpProxyHostName", ans("fwHttpProxyHostName"));
    node->set("httpProxyPortNumber", ans("fwHttpProxyTunnelPortNumber"));
    node->set("certificatePath", ans("certificatePath"));
    node->set("enableFirewallConfig", "1");
    if (record_) node->set("encryptedTunnel", "1");
    if (hmToClient) {
        node->set("firewallConnectionType", "1");
        node->set("portNumber", ans("hmtoclientportnumber"));
        return node;
    }
    node->set("firewallConnectionType", "2");
    node->set("portNumber", "");
    for (const auto& s : servers) {
        for (const auto& entry : split(s, ";")) {
            std::string e = trim(entry);
            if (e.empty()) continue;
            auto [host, port] = splitHostPort(e);
            node->appendNew("proxyInfo", {{"hostName", host}, {"portNumber", port}});
        }
    }
    if (node->childCount() == 0) node->appendNew("proxyInfo", {{"hostName", ""}, {"portNumber", ""}});
    return node;
}

std::unique_ptr<Element> CreateSim::sqlInstallNode() {
    auto node = elem("sqlInstall");
    std::string dir = ans("hmdbDir");
    if (!dir.empty()) node->set("sqlDataFilePath", dir);
    node->appendNew("sqlSaUserAccount", {{"password", envText("MSSQL_SA_ACCESS")}});
    return node;
}

std::unique_ptr<Element> CreateSim::installFlagsNode() {
    auto node = elem("installFlags");
    if (mode_ == "UP") {
        node->set("upgradeMode", "1");
        return node;
    }
    auto& rs = runState();
    node->set("install32Base", "0");
    node->set("allowMultipleInstances", "0");
    node->set("decoupledInstall", ans("decoupledInstall"));
    node->set("enableFileTypePermissions", std::to_string(rs.ENABLE_FILETYPE_PERMISSIONS));
    node->set("unixGroup", !record_ || rs.USER_CHOICE_TO_RECORD_ANSWERS ? ans("unixGroup") : "");
    node->set("unixGroupAccess", ans("groupPermission"));
    node->set("unixOtherAccess", ans("otherPermission"));
    node->set("overrideClientInfo", simSources().overwriteClientInfo ? "True" : "False");
    node->set("unixTempDirectory", "");
    node->set("restoreOnlyAgents", answerIsTrue(inputs().get("agentsForRestoreOnly")) ? "1" : "0");
    node->set("ignoreJobsRunning", "0");
    node->set("autoRegister", "0");
    node->set("forceIPV4", std::to_string(rs.DEFAULT_PREFERRED_INTERFACE));
    node->set("singleInterfaceBinding", "0");
    node->set("launchRolesManager", facts().START_ROM || answerIsTrue(inputs().get("startRom")) ? "1" : "0");
    SimStrings roles;
    for (const auto& r : idList(inputs().get("selectedRoles")))
        if (!contains(installed_, r)) roles.push_back(r);
    inputs().set("selectedRoles", answerList(roles));
    node->set("selectedRoles", join(roles, ","));
    if (record_) node->set("selectedRolesGroups", join(idList(inputs().get("selectedRolesGroups")), ","));
    node->set("startService", iequals(envText("NL_START_SERVICE"), "no") ? "0" : "1");
    node->set("stopService", iequals(envText("NL_STOP_SERVICE"), "no") ? "0" : "1");
    node->append(firewallInstallNode());
    node->append(sqlInstallNode());
    return node;
}

std::unique_ptr<Element> CreateSim::organizationPropNode() {
    return elem("organizationProperties", {{"authCode", ans("authcode")}});
}

// ---- sample ----

std::unique_ptr<Element> CreateSim::sampleRoot() {
    auto& src = simSources();
    auto root =
        elem(ROOT_TAG, {{"Focus", instance_.value_or("Instance001")}, {"LocaleID", "0"}, {"OEMID", ""}});
    root->appendNew("ClientAuthentication")
        ->appendNew("userAccountToLogin", {{"userName", ""}, {"password", ""}, {"domainName", ""}});
    root->appendNew("HubMasterInfo", {{"networkGateway", ""}})
        ->appendNew("HubmasterHostInfo", {{"clientName", ""}, {"hostName", ""}});
    auto* comp = root->appendNew("clientComposition", {{"overWriteClientHostName", "1"}});
    auto* info = comp->appendNew("clientInfo");
    auto* client = info->appendNew("client", {{"installDirectory", ""}, {"nldPort", ""}});
    client->appendNew("clientEntity", {{"clientName", ""}, {"hostName", ""}});
    client->appendNew("jobResulsDir", {{"path", ""}});
    info->appendNew("clientProps", {{"logFilesLocation", ""}});
    info->appendNew("clientGroups", {{"clientGroupName", ""}});

    SimStrings pkgs = pkgIds_ && !pkgIds_->empty()
                          ? (src.requiredPackages ? src.requiredPackages(*pkgIds_) : *pkgIds_)
                          : (src.offeredPackages ? src.offeredPackages() : SimStrings{});
    auto* components = comp->appendNew("components");
    for (const auto& id : pkgs) {
        auto name = src.packageName ? src.packageName(id) : std::nullopt;
        components->appendNew("componentInfo", {{"ComponentId", id}, {"ComponentName", name.value_or("")}});
        // The extras of the package with empty values.
        Element scratch("components");
        bool savedRecord = record_;
        std::string savedMode = mode_;
        record_ = sample_ = true;
        mode_ = "IC";
        addPackageExtras(scratch, id, pkgs);
        record_ = savedRecord;
        sample_ = false;
        mode_ = savedMode;
        for (auto* e : scratch.iter()) {
            if (e == &scratch) continue;
            for (const auto& [k, v] : e->attributes()) e->set(k, "");
        }
        while (scratch.childCount()) components->append(scratch.detach(scratch.child(0)));
    }
    components->appendNew("commonInfo");
    comp->appendNew(
        "clientRoles",
        {{"bLaptopBackup", "0"}, {"customRolesProp", ""}, {"bRemoteCache", ""}, {"bNetworkProxy", ""}});

    auto* flags = root->appendNew("installFlags");
    for (const char* a :
         {"install32Base", "allowMultipleInstances", "decoupledInstall", "enableFileTypePermissions"})
        flags->set(a, "0");
    flags->set("unixGroup", "");
    flags->set("unixGroupAccess", "7");
    flags->set("unixOtherAccess", "7");
    flags->set("overrideClientInfo", "0");
    flags->set("unixTempDirectory", "");
    for (const char* a : {"restoreOnlyAgents", "ignoreJobsRunning", "autoRegister"}) flags->set(a, "0");
    flags->set("forceIPV4", "1");
    flags->set("preferredIPFamily", "1");
    for (const char* a : {"singleInterfaceBinding", "launchRolesManager"}) flags->set(a, "0");
    flags->set("selectedRoles", "");
    flags->set("selectedRolesGroups", "");
    flags->set("startService", "1");
    flags->set("stopService", "1");
    auto* fw = flags->appendNew("firewallInstall");
    for (const char* a :
         {"httpProxyHostName", "httpProxyPortNumber", "certificatePath", "enableFirewallConfig"})
        fw->set(a, "");
    fw->set("encryptedTunnel", "1");
    fw->set("firewallConnectionType", "");
    fw->set("portNumber", "");
    fw->appendNew("proxyInfo", {{"hostName", ""}, {"portNumber", ""}});
    flags->appendNew("sqlInstall", {{"sqlDataFilePath", ""}})
        ->appendNew("sqlSaUserAccount", {{"password", ""}});
    root->appendNew("organizationProperties", {{"authCode", ""}});
    return root;
}

// ---------------------------------------------------------------------------
// Patch information

std::unique_ptr<Element> patchInformationNode(const std::string& instanceName, bool includeDBPkgs) {
    std::unique_ptr<UpdatesRegistry> reg;
    try {
        reg = std::make_unique<UpdatesRegistry>(instanceName);
    } catch (const std::exception& e) {
        getLog().error("Could not open the registry of {}: {}", instanceName, e.what());
        return nullptr;
    }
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
        if (release.size() > 2 && (release[0] == 'S' || release[0] == 's') && (release[1] == 'P' || release[1] == 'p'))
            release = release.substr(2);
        node->set("spVersion", getSPMajorMinorVersion(release));
        node->set("transactionID", us == std::string::npos ? "0" : sp->substr(us + 1));
    } else {
        node->set("spVersion", "0");
        node->set("transactionID", "0");
    }
    std::string pack, packTid;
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
    if (auto r = value("RevisionId")) node->set("revisionID", *r);

    SimStrings pkgs;
    try {
        if (auto p = reg->getListOfInstalledPackages()) pkgs = *p;
    } catch (const std::exception&) {
    }
    std::set<std::string> seen;
    for (const auto& id : pkgs)
        if (seen.insert(id).second) appendIf(*node, packagePatchesNode(instanceName, id, includeDBPkgs));
    return node;
}

std::unique_ptr<Element> packagePatchesNode(const std::string& instanceName, const std::string& pkgId,
                                            bool includeDBPkgs) {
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
        if (fields.size() < 3) continue;
        node->appendNew("additionalPatches", {{"val", fields[2]}});
    }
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
// Roles manager request, merging, writing

std::unique_ptr<Element> rolesManagerRequest() {
    auto root = elem("JobManager_ClientPackageReqList", {{"checkAndRemoveInstalledPackage", "0"}});
    auto* list = root->appendNew("reqList");
    std::string client;
    if (auto inst = inputs().instance()) {
        try {
            client = UnixRegistryHelper(*inst).getRegistry("", "sPhysicalNodeName").value_or("");
        } catch (const std::exception&) {
        }
    }
    list->appendNew("client", {{"clientName", client}});
    for (const auto& id : idList(inputs().get("userSelectedPackages")))
        list->appendNew("packageInfoList", {{"packageId", id}});
    return root;
}

void mergeComponents(Element& newRoot, const Element& existingRoot) {
    const Element* oldComponents = existingRoot.find("clientComposition/components");
    if (!oldComponents) return;
    Element* newComponents = newRoot.find("clientComposition/components");
    if (!newComponents) {
        Element* comp = newRoot.find("clientComposition");
        if (!comp) comp = newRoot.appendNew("clientComposition");
        newComponents = comp->appendNew("components");
    }
    std::set<std::string> ids, tags;
    for (auto* c : newComponents->children()) {
        tags.insert(c->tag());
        if (c->tag() == "componentInfo") ids.insert(c->get("ComponentId", ""));
    }
    for (auto* c : oldComponents->children()) {
        if (c->tag() == "componentInfo") {
            if (!ids.count(c->get("ComponentId", ""))) newComponents->append(c->clone());
        } else if (!tags.count(c->tag())) {
            newComponents->append(c->clone());
        }
    }
}

std::string simDocumentText(const Element& root) {
    auto copy = root.clone();
    xml::indentTree(*copy, "\t");
    xml::SerializeOptions opts;
    opts.declaration = true;
    opts.declarationText = DECLARATION;
    std::string text = xml::toString(*copy, opts);
    std::string out;
    for (const auto& line : split(text, "\n"))
        if (!trim(line).empty()) out += line + "\n";
    return out;
}

std::string writeSimFile(const Element& root, const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    if (!dir.empty())
        if (FsResult made = beneath::makedirs(dir.string()); !made)
            return fmt::format("Could not create {}: {}", dir.string(), made.error);
    auto r = writeFileAtomic(path, simDocumentText(root), 0600);
    if (!r) return r.error;
    // An older file may have had a wider mode, which the replacement keeps.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        (void)beneath::chmod(path, 0600);
    return {};
}

std::optional<std::string> preImageFilePath() {
    std::string appData;
    std::string install;
    try {
        appData = toText(inputs().get("appDataDir"));
        install = toText(inputs().get("installDir"));
    } catch (const std::exception&) {
    }
    if (!trim(appData).empty()) return (fs::path(appData) / "installer" / PREIMAGE_NAME).string();
    if (!trim(install).empty()) return (fs::path(install) / "Base" / PREIMAGE_NAME).string();
    return std::nullopt;
}

namespace {
std::string maskedDocument(const Element& root) { return maskXml(simDocumentText(root)); }
}  // namespace

SimXmlResult createsimxml(const std::string& requestType, const std::optional<std::string>& xmlfilepath) {
    SimXmlResult result;
    std::string mode = requestType;
    bool record = mode == "REC";
    bool preImage = (mode == "IC" || mode == "UP") && !record;
    std::optional<std::string> target = xmlfilepath;
    std::string origPath;
    if (preImage) {
        auto p = preImageFilePath();
        if (!p) {
            result.error = "No install or application data directory for the pre-image file";
            getLog().error(result.error);
            return result;
        }
        target = *p;
        std::error_code ec;
        // A run killed between keeping the older file and merging it left the
        // ".orig" behind: it is the older document (what that run may have
        // written in its place is made again now).
        if (fs::is_regular_file(fs::symlink_status(*p + ".orig", ec))) {
            if (FsResult r = beneath::rename(*p + ".orig", *p); !r)
                getLog().warning("Could not take {}.orig back: {}", *p, r.error);
            else
                getLog().info("{}.orig left by an interrupted run is the older document", *p);
        }
        if (fs::exists(*p, ec)) {
            origPath = *p + ".orig";
            if (FsResult kept = beneath::rename(*p, origPath); !kept) {
                getLog().error("Could not keep {} as {}: {}", *p, origPath, kept.error);
                origPath.clear();
            }
        }
    }
    if (!target) {
        result.error = "No file named for the request";
        getLog().error(result.error);
        return result;
    }

    std::unique_ptr<Element> root;
    try {
        if (mode == "RM")
            root = rolesManagerRequest();
        else
            root = CreateSim(mode).createRoot();
    } catch (const std::exception& e) {
        result.error = fmt::format("Could not build the {} request: {}", mode, e.what());
        getLog().error(result.error);
        return result;
    }

    if (auto err = writeSimFile(*root, *target); !err.empty()) {
        result.error = err;
        getLog().error(err);
        return result;
    }
    if (mode == "RM") getLog().info("rolesManagerInputXML:{}", maskedDocument(*root));

    if (preImage) {
        getLog().info("PreImageMode.xml:{}", maskedDocument(*root));
        if (!origPath.empty()) {
            auto old = xml::parseFile(origPath);
            if (old) {
                mergeComponents(*root, *old.root);
                if (auto err = writeSimFile(*root, *target); !err.empty()) {
                    result.error = err;
                    getLog().error(err);
                    return result;
                }
            } else {
                getLog().warning("Could not read {}: {}", origPath, old.error);
            }
            (void)beneath::unlink(origPath);
        }
        if (xmlfilepath && *xmlfilepath != *target) {
            if (auto err = writeSimFile(*root, *xmlfilepath); !err.empty()) {
                result.error = err;
                getLog().error(err);
                return result;
            }
        }
        try {
            if (auto inst = inputs().instance())
                UnixRegistryHelper(*inst).setRegistry("Session", "sPreImageFile", *target);
        } catch (const std::exception& e) {
            getLog().error("Could not record the pre-image file: {}", e.what());
        }
    }
    result.ok = true;
    result.path = *target;
    return result;
}

// ---------------------------------------------------------------------------
// Other documents of the family

namespace {
void appendDialogs(Element& root, const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [name, show] : entries) root.appendNew("Dialogs", {{"name", name}, {"show", show}});
}

std::string oemIdText() {
    std::string oem;
    try {
        oem = attrText(inputs().get("oemId"));
    } catch (const std::out_of_range&) {
    }
    return oem.empty() ? std::to_string(DEFAULT_OEMID) : oem;
}
}  // namespace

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
    if (preImage.empty() || preImage.find("PreImageModeFile") == std::string::npos) {
        getLog().error("The pre-image file is not recorded in the registry");
        return std::nullopt;
    }
    std::string path = replaceAll(preImage, "PreImageModeFile", "HMInfoFile");
    auto root = elem(ROOT_TAG);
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
        if (!entity) entity = comp->appendNew("clientEntity");
        entity->set("clientName", associatedHMDummyName);
        entity->set("hostName", associatedHMDummyName);
        comp->appendNew(
            "failoverHM",
            {{"IsActive", isActive ? "1" : "0"}, {"Focus", focus}, {"AssociatedClient", sqlClientName}});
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
        if (logDir.empty()) throw std::runtime_error("no log directory for " + failoverInstance);
        std::string name = failover.getRegistry("Base", "szAssociatedHMName").value_or("");
        auto root = elem("NLInstallManager_ClientsComposition");
        appendIf(*root, patchInformationNode(standbyInstance, false));
        root->appendNew("clientInfo")
            ->appendNew("client")
            ->appendNew("clientEntity", {{"clientName", name}, {"hostName", name}});
        std::string path = (fs::path(logDir) / "StandbyHMPatchInfoFile.xml").string();
        if (auto err = writeSimFile(*root, path); !err.empty()) throw std::runtime_error(err);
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
    if (auto inst = inputs().instance()) doc.root->set("Focus", *inst);
    auto& table = runState().SHOWTO_USER;
    bool rolesGroups = false;
    try {
        rolesGroups = answerIsTrue(inputs().get("showRolesGroups"));
    } catch (const std::out_of_range&) {
    }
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
        if (auto n = parseInt(*focus); n && *n >= 1 && *n <= 999) focus = fmt::format("Instance{:03d}", *n);
    }
    std::optional<SimStrings> ids;
    if (pkgids) ids = idList(answerText(*pkgids));
    auto root = CreateSim("SX", focus, ids).createRoot();
    std::string text = simDocumentText(*root);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace dzv
