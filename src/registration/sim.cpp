/*
 * Builds an XML request tree that describes this client, its instance and its packages, shaped by
 * a request mode. Values come from the answers, the instance registry, the run state and a
 * SimSources set of hooks. simSources() creates those hooks once per run context from
 * simSourcesFromRun; they cover the package catalogue, screen answers, password conversion, the
 * environment and OS facts. The CreateSim constructor normalises the mode and opens the registry,
 * then createRoot assembles the tree from node builders that branch on mode_, record_ and registry
 * values. Mode "SX" instead yields a sample tree of empty values.
 */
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
// Sources

namespace {
// The run's catalogue, read from the medium on first need.
bool catalogueReady() {
    // The load is attempted once per process. Because tried is static, a failed load is not
    // retried. Success means initializePkgHelper returned an empty result and a helper now exists.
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

// Each hook returns nullopt, an empty list or its input when the source fails, rather than
// throwing, so the builders can test the result and carry on.
SimSources simSourcesFromRun() {
    SimSources s;
    s.packageName = [](const std::string& id) -> std::optional<std::string> {
        if (!catalogueReady()) return std::nullopt;
        const auto* p = pkgHelper().properties(id);
        if (!p) return std::nullopt;
        // The display name is preferred. The package's Name is used when the display name is
        // empty.
        return p->DisplayName.empty() ? p->Name : p->DisplayName;
    };
    s.requiredPackages = [](const SimStrings& ids) -> SimStrings {
        // On empty input, a missing catalogue or a failed resolution, the ids are returned
        // unchanged, so a sample still lists what was asked for.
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
    // A navigator lookup that throws is treated the same as a missing answer.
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
        // A failed conversion gives nullopt. A successful one with no value gives an empty string.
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
        // This source always reports an empty domain, which clientAuthenticationNode then stores
        // as the domain answer.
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
    // The CPU count and byte order are read once, when the sources are built, and kept as text.
    s.cpuCount = std::to_string(getCPUCount());
    s.byteOrder = getByteOrder();
    return s;
}

SimSources& simSources() { return runContext().part<SimSources>(simSourcesFromRun); }

// ---------------------------------------------------------------------------
// CreateSim

namespace {
const std::set<std::string>& knownModes() {
    // "REC" is accepted here but becomes "IC" with record_ set, so no later test ever sees "REC".
    static const std::set<std::string> modes{"RR", "IR", "IC", "UR", "UC", "UP", "SU", "SX", "REC"};
    return modes;
}
}  // namespace

CreateSim::CreateSim(std::string requestMode, std::optional<std::string> instance,
                     std::optional<SimStrings> pkgIds)
    : mode_(std::move(requestMode)), pkgIds_(std::move(pkgIds)) {
    // An unknown mode throws before any answer or registry is read.
    if (!knownModes().count(mode_)) throw std::invalid_argument("unknown request mode '" + mode_ + "'");
    if (mode_ == "REC") {
        mode_ = "IC";
        record_ = true;
    }
    // Sample mode keeps the instance passed in and reads neither the answers nor the registry. In
    // every other mode, that argument is ignored.
    if (mode_ == "SX") {
        instance_ = std::move(instance);
        return;
    }
    // The instance comes from the answers' instance, or else from a non-empty "instance" text
    // answer.
    instance_ = inputs().instance();
    if (!instance_) {
        auto t = inputs().text("instance");
        if (t && !t->empty()) instance_ = *t;
    }
    // Record runs and runs without an instance open no registry. reg() then yields "" everywhere
    // and installed_ stays empty, so hmInstalled() is false.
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

// An answer field that is absent yields "" instead of throwing.
std::string CreateSim::ans(const std::string& field) {
    try {
        return attrText(inputs().get(field));
    } catch (const std::out_of_range&) {
        return {};
    }
}

// Any registry error yields nullopt, the same result as having no registry.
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

// Reads from the section named after the physical node, so client "node1" reads "Machines/node1".
// An empty or invalid key name yields "".
std::string CreateSim::machineValue(const std::string& name) const {
    auto client = regOpt("", "sPhysicalNodeName");
    if (!client || client->empty() || !isValidKeyName(*client)) return {};
    return reg("Machines/" + *client, name);
}

// The result rests on installed_, which stays empty without a registry, so it is false in record
// runs.
bool CreateSim::hmInstalled() const { return contains(installed_, "1020"); }

std::unique_ptr<Element> CreateSim::createRoot() {
    if (mode_ == "SX") return sampleRoot();
    auto& rs = runState();
    auto root = elem(ROOT_TAG);
    // Focus is "New" when no instance is known.
    root->set("Focus", instance_.value_or("New"));
    root->set("LocaleID", "0");
    std::string oem = ans("oemId");
    root->set("OEMID", oem.empty() ? std::to_string(DEFAULT_OEMID) : oem);
    // The default operation type covers IC and UP, and therefore also REC, which was turned into
    // IC.
    int op = SIM_OPTYPE_INSTALL_CLIENT;
    if (mode_ == "RR") op = SIM_OPTYPE_READ_REQUEST;
    if (mode_ == "IR") op = SIM_OPTYPE_INSTALL_REQUIREMENTS;
    if (mode_ == "UR") op = SIM_OPTYPE_UNINSTALL_REQUIREMENTS;
    if (mode_ == "UC") op = SIM_OPTYPE_UNINSTALL_CLIENT;
    if (mode_ == "SU") op = SIM_OPTYPE_JOB_STATUS;
    root->set("Operationtype", std::to_string(op));
    root->set("RemoteClient", hmInstalled() ? "0" : "1");

    // Flags come from the run state, and blank flags become "0". "UP" always overrides them with
    // "16".
    std::string flags = rs.REQUEST_FLAG.value_or("");
    if (trim(flags).empty()) flags = "0";
    if (mode_ == "UP") flags = "16";
    bool failover = rs.FAILOVER_ACTIVE_INSTALL || rs.HM_STANDBY_INSTALL;
    try {
        failover = failover || answerIsTrue(inputs().get("isFailOverInstallOnExistingProdHM"));
    } catch (const std::out_of_range&) {
    }
    // Failover client installs OR in the validation bit and store the result back in the run
    // state, so later requests carry it too. Flags that are not a number are treated as 0, with a
    // warning.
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

    // Children are appended in this order. Authentication and organisation are omitted for UR and
    // UC, the User node appears only when hmInstalled(), and install flags only for IC and UP.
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
    // With no user in the answers, a client that already has a GUID in the registry gets no
    // authentication node. Otherwise the logged-in account is used and written back into the
    // answers.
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
    // Record runs blank the plain password and carry the encrypted answer instead.
    if (record_) {
        acc->set("password", "");
        std::string enc = ans("encFleetzonePasswd");
        acc->set("encPassword", enc);
    } else {
        std::string pw;
        if (!stored.empty()) {
            auto converted = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
            // If the conversion fails, the whole node is dropped, so the request carries no
            // authentication at all.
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
    // Record runs write macro placeholders for both names. Otherwise each name comes from the
    // answer, then the registry, and for RR finally a dummy client name or the host from the
    // selection screen, which is saved to the answers.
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
    // networkGateway is set only for IC, and only when the run state holds non-empty server info.
    if (mode_ == "IC" && runState().SERVER_INFO && !runState().SERVER_INFO->empty())
        node->set("networkGateway", *runState().SERVER_INFO);
    return node;
}

std::unique_ptr<Element> CreateSim::silShareNode() {
    auto& rs = runState();
    // The server type wins when both flags are set: silType 1 for a server, 2 for a client. With
    // neither flag set, the node is omitted.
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
    // RR uses fixed dummy names, record runs use empty ones, and all other modes read the
    // registry.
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
    // The GUID is left out in record runs and whenever the registry has none. The latter case is
    // only logged.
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
    // Record runs take the path from the answers. Other runs take it from the machine's registry
    // section.
    return elem("jobResulsDir", {{"path", record_ ? ans("jobResultsDir") : machineValue("dJOBRESULTSDIR")}});
}

std::unique_ptr<Element> CreateSim::osInfoNode() {
    auto& src = simSources();
    const auto os = src.osInfo ? src.osInfo() : std::map<std::string, std::string>{};
    // OS keys missing from the detected facts become empty attributes rather than being left out.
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
    // full excludes RR, UR and UC. Those modes get only the client entity, plus osInfo for RR.
    bool full = !modeIn({"RR", "UR", "UC"});
    if (full) {
        if (mode_ != "IR") {
            // The registry is tried under pCntInfo and then pCNTINFO. If conversion fails, the
            // error is logged and the stored value is set as-is.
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
    // osInfo is skipped for UR, UC and record runs. versionInfo is also skipped for RR.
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
    // UpdatesCacheLocation is added only for IC on SIL instances whose nChatterFlag is "1". Other
    // SIL instances just log.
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
    // Splits the answer on the field separator and skips blank parts, so the parts "A", " " and
    // "B" give two clientGroups nodes, A and B.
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
    // clientProps is added only outside RR, UR and UC, and client groups only for IC.
    if (!modeIn({"RR", "UR", "UC"})) node->append(clientPropsNode());
    if (mode_ == "IC")
        for (auto& g : clientGroupsNode()) node->append(std::move(g));
    return node;
}

std::unique_ptr<Element> CreateSim::clientErrorNode() {
    auto& rs = runState();
    // ErrorCode is always present. ErrorString is added only when it is non-empty.
    auto node = elem("clientError", {{"ErrorCode", std::to_string(rs.PUSH_JOB_STATUS)}});
    if (!rs.PUSH_JOB_STATUS_ERROR_STRING.empty()) node->set("ErrorString", rs.PUSH_JOB_STATUS_ERROR_STRING);
    return node;
}

std::unique_ptr<Element> CreateSim::clientRolesNode() {
    auto& src = simSources();
    auto& rs = runState();
    auto node = elem("clientRoles");
    bool selected1002 = false;
    // Record runs check the user's selected packages for "1002", while IC runs check
    // registerList_. bLaptopBackup is set only when "1002" is among them.
    if (record_) selected1002 = contains(idList(inputs().get("userSelectedPackages")), "1002");
    if (mode_ == "IC" && !record_) selected1002 = contains(registerList_, "1002");
    if (selected1002) {
        auto laptop = src.screenAnswer ? src.screenAnswer("configLaptop") : std::nullopt;
        node->set("bLaptopBackup", laptop && *laptop == "Y" ? "1" : "0");
    }
    // customRolesProp is always written in record runs. Other runs write it only when it is
    // non-empty.
    if (record_ || !rs.CUSTOM_ROLES_PROPERTY.empty()) node->set("customRolesProp", rs.CUSTOM_ROLES_PROPERTY);
    node->set("bRemoteCache", rs.CLIENT_ROLE_REMOTE_CACHE);
    node->set("bNetworkProxy", rs.CLIENT_ROLE_GATEWAY);
    return node;
}

std::unique_ptr<Element> CreateSim::clientCompositionNode() {
    auto node = elem("clientComposition");
    appendIf(*node, silShareNode());
    node->append(clientInfoNode());
    // Components are omitted for RR and SU. Patch information is added only for IC and UP runs
    // that have an instance and are not recording.
    if (!modeIn({"RR", "SU"})) appendIf(*node, componentsNode());
    if ((mode_ == "IC" || mode_ == "UP") && !record_ && instance_)
        appendIf(*node, patchInformationNode(*instance_));
    if (mode_ == "IC" || mode_ == "SU") node->append(clientErrorNode());
    if ((mode_ == "IC" || mode_ == "IR") && simSources().overwriteClientInfo)
        node->set("overWriteClientHostName", "1");
    node->append(clientRolesNode());
    return node;
}


// ---- flags and organisation ----

std::unique_ptr<Element> CreateSim::firewallInstallNode() {
    // There are three shapes. With no servers and no hm-to-client, the node has empty placeholders
    // and one empty proxyInfo. Hm-to-client gives type 1 with its port. Otherwise type 2 gives one
    // proxyInfo per server entry.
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
    // encryptedTunnel is set only in record runs on these paths.
    if (record_) node->set("encryptedTunnel", "1");
    if (hmToClient) {
        node->set("firewallConnectionType", "1");
        node->set("portNumber", ans("hmtoclientportnumber"));
        return node;
    }
    node->set("firewallConnectionType", "2");
    node->set("portNumber", "");
    for (const auto& s : servers) {
        // Each serverList item may hold several ';'-separated entries. Blank entries are skipped,
        // and each remaining entry is split into a host and a port.
        for (const auto& entry : split(s, ";")) {
            std::string e = trim(entry);
            if (e.empty()) continue;
            auto [host, port] = splitHostPort(e);
            node->appendNew("proxyInfo", {{"hostName", host}, {"portNumber", port}});
        }
    }
    // When no entry produced a proxyInfo, an empty one is added so the node keeps its shape.
    if (node->childCount() == 0) node->appendNew("proxyInfo", {{"hostName", ""}, {"portNumber", ""}});
    return node;
}

std::unique_ptr<Element> CreateSim::sqlInstallNode() {
    auto node = elem("sqlInstall");
    std::string dir = ans("hmdbDir");
    if (!dir.empty()) node->set("sqlDataFilePath", dir);
    // The SA password is taken from the environment, not from the answers.
    node->appendNew("sqlSaUserAccount", {{"password", envText("MSSQL_SA_ACCESS")}});
    return node;
}

std::unique_ptr<Element> CreateSim::installFlagsNode() {
    auto node = elem("installFlags");
    // An upgrade request carries only upgradeMode and none of the other install flags.
    if (mode_ == "UP") {
        node->set("upgradeMode", "1");
        return node;
    }
    auto& rs = runState();
    node->set("install32Base", "0");
    node->set("allowMultipleInstances", "0");
    node->set("decoupledInstall", ans("decoupledInstall"));
    node->set("enableFileTypePermissions", std::to_string(rs.ENABLE_FILETYPE_PERMISSIONS));
    // unixGroup is blank in record runs unless the user chose to record answers.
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
    // Drops roles that are already installed and writes the filtered list back to the answers. For
    // example, selected {a,b} with b installed gives "a".
    for (const auto& r : idList(inputs().get("selectedRoles")))
        if (!contains(installed_, r)) roles.push_back(r);
    inputs().set("selectedRoles", answerList(roles));
    node->set("selectedRoles", join(roles, ","));
    if (record_) node->set("selectedRolesGroups", join(idList(inputs().get("selectedRolesGroups")), ","));
    // Services are started and stopped unless the environment value is "no", compared
    // case-insensitively.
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
    // Builds a fixed skeleton of empty values. Its packages are the given ids expanded with their
    // required packages, or the whole offered menu when no ids are given.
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
        // Switches temporarily to a record-mode IC sample so that addPackageExtras produces the
        // full record shape. The saved mode and record flag are restored right after.
        bool savedRecord = record_;
        std::string savedMode = mode_;
        record_ = sample_ = true;
        mode_ = "IC";
        addPackageExtras(scratch, id, pkgs);
        record_ = savedRecord;
        sample_ = false;
        mode_ = savedMode;
        // iter() yields scratch itself, which is skipped. Every attribute value of the extras is
        // then blanked.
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

}  // namespace dzv
