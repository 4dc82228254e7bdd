// The client setup request: the components of the client and the extras
// each package adds to them.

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

// ---- components ----

SimStrings CreateSim::getComponents2Register(const SimStrings& pkgsToInstall) {
    // With record_ set, or with no registry, every requested package is kept. Otherwise packages
    // already registered are dropped, so [1002, 1101] with 1002 registered gives [1101].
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

// Gives an empty subclientPlanToUse element when hmInstalled() is true; otherwise it fills in
// whatever plan identity can be found.
std::unique_ptr<Element> CreateSim::subclientPlanToUseNode() {
    auto node = elem("subclientPlanToUse");
    if (hmInstalled()) return node;
    auto& rs = runState();
    std::string id = ans("planId");
    std::string name = ans("planName");
    // Answers take precedence over run state, and id and name are filled independently, so an
    // answered name can sit beside an id taken from run state.
    if (id.empty() && rs.PLAN_ID) id = std::to_string(*rs.PLAN_ID);
    if (name.empty() && rs.PLAN_NAME) name = *rs.PLAN_NAME;
    if (!id.empty() || !name.empty()) {
        if (!id.empty()) node->set("planId", id);
        if (!name.empty()) node->set("planName", name);
    } else {
        auto& src = simSources();
        auto plan = src.screenAnswer ? src.screenAnswer("ConfigurePlan") : std::nullopt;
        // The answer must be longer than one character; a single-character answer leaves the
        // element without attributes.
        if (plan && plan->size() > 1) node->set("planName", *plan);
    }
    return node;
}

std::unique_ptr<Element> CreateSim::storagePolicyToUseNode() {
    auto node = elem("storagePolicyToUse");
    // With the management server installed, the policy is always id 1 named NL_DEFAULT and screen
    // answers are ignored.
    if (hmInstalled()) {
        node->set("storagePolicyId", "1");
        node->set("storagePolicyName", "NL_DEFAULT");
        return node;
    }
    auto& src = simSources();
    auto sp = src.screenAnswer ? src.screenAnswer("ConfigureStoragePolicy") : std::nullopt;
    // As with the plan, a storage policy answer of one character or less is ignored.
    if (sp && sp->size() > 1) node->set("storagePolicyName", *sp);
    return node;
}

std::unique_ptr<Element> CreateSim::commonInfoNode() {
    // The plan child comes before the storage policy child, in that order.
    auto node = elem("commonInfo", {{"globalFilters", GLOBAL_FILTERS}});
    node->append(subclientPlanToUseNode());
    node->append(storagePolicyToUseNode());
    return node;
}

std::unique_ptr<Element> CreateSim::componentInfoNode(const std::string& pkgId, const std::string& name) {
    // In UP mode the entry carries only the id and name.
    auto node = elem("componentInfo", {{"ComponentId", pkgId}, {"ComponentName", name}});
    if (mode_ == "UP") return node;
    node->set("clientSidePackage", "1");
    node->set("osType", "Unix");
    // In UR and UC modes the entry is marked for removal as well.
    if (modeIn({"UR", "UC"})) node->set("removePackage", "1");
    return node;
}

// Builds the components element for the current mode_. In UP mode it lists the installed packages.
// In UR and UC it lists the packages to uninstall. In the other modes it lists the selected
// packages. Each listed package may be followed by its extras when mode_ is IC.
std::unique_ptr<Element> CreateSim::componentsNode() {
    auto& src = simSources();
    auto node = elem("components");
    // Without a packageName source every name is absent, which drops every package from the
    // element.
    auto nameOf = [&](const std::string& id) { return src.packageName ? src.packageName(id) : std::nullopt; };
    auto required = [&](const SimStrings& ids) {
        // Without a requiredPackages source the ids pass through unchanged.
        return src.requiredPackages ? src.requiredPackages(ids) : ids;
    };

    if (mode_ == "UP") {
        for (const auto& id : required(installed_))
            if (auto name = nameOf(id)) node->append(componentInfoNode(id, *name));
        return node;
    }
    // In IC mode the commonInfo element comes first, ahead of any componentInfo.
    if (mode_ == "IC") node->append(commonInfoNode());

    SimStrings pkgs;
    if (modeIn({"UR", "UC"})) {
        // Only all-digit ids from the uninstall answer are kept.
        for (const auto& id : idList(inputs().get("uninstallPackages")))
            if (isDigits(id)) pkgs.push_back(id);
    } else {
        pkgs = required(idList(inputs().get("userSelectedPackages")));
        if (modeIn({"IC", "IR", "RR"}) && !record_) {
            // The filtered list is also written back to the pkgsToRegister input, so later readers
            // see only the packages not yet registered.
            pkgs = getComponents2Register(pkgs);
            inputs().set("pkgsToRegister", answerList(pkgs));
        }
    }
    // registerList_ keeps every chosen id, including ids later skipped below because they have no
    // name.
    registerList_ = pkgs;
    for (const auto& id : pkgs) {
        auto name = nameOf(id);
        // A package without a name gets neither an entry nor extras.
        if (!name) continue;
        node->append(componentInfoNode(id, *name));
        // In IC mode, selecting 1101 without 1002 adds a 1002 entry right after it, with an empty
        // name if none is known. No extras are added for this injected 1002 entry.
        if (mode_ == "IC" && id == "1101" && !contains(pkgs, "1002")) {
            node->append(componentInfoNode("1002", nameOf("1002").value_or("")));
            getLog().info(
                "File system package is selected for install, added entry for file system core in "
                "componentsnode");
        }
        // Extras follow each package's own entry as siblings inside the components element.
        if (mode_ == "IC") addPackageExtras(*node, id, pkgs);
    }
    return node;
}

// Appends the elements a given package needs to components. With record_ set, most values come
// from answers or are left empty. Otherwise they come from the registry and machine values. A
// failed password encryption or conversion logs an error and leaves no element for that package.
void CreateSim::addPackageExtras(Element& components, const std::string& id, const SimStrings& pkgs) {
    auto& src = simSources();
    auto screen = [&](const char* key) { return src.screenAnswer ? src.screenAnswer(key) : std::nullopt; };
    // The client name is read only without record_; it is the prefix of the edcGroups instance
    // names.
    std::string client = record_ ? std::string() : reg("", "sPhysicalNodeName");
    std::string hostName = record_ ? ans("clientHostName") : machineValue("sHOSTNAME");
    // For client "nodeA" and suffix "_DefaultOracleInstance" the instanceName is
    // "nodeA_DefaultOracleInstance"; with record_ set it is empty.
    auto edc = [&](const char* type, const char* suffix) {
        components.appendNew("edcGroups",
                             {{"instanceType", type}, {"instanceName", record_ ? "" : client + suffix}});
    };
    // An answered port takes precedence over the registry value Session/nAPACHEPORT.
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
        // With sample_ set the element is written even without a screen answer, and the policy
        // name is then empty.
        if (scp || sample_) {
            auto* fsn = components.appendNew("fileSystem");
            fsn->appendNew("selectedSubclientPolicy", {{"subclientPolicyName", scp.value_or("")}});
        }
    } else if (id == "1156") {
        components.appendNew("indexGateway", {{"webAliasName", DEFAULT_INDEXGATEWAY_WEB_ALIAS_NAME},
                                              {"webSitePort", record_ ? "" : reg("IndexGateway", "nPort")}});
    } else if (id == "1051" || id == "1052" || id == "1053") {
        // Each id chooses both its tag and its own instance map from inputs. Each map entry
        // becomes one instanceList, and the map keys are not written.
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
        // Only with record_ set and cdrType "2" are both cache attributes left empty.
        bool destination = record_ && ans("cdrType") == "2";
        components.appendNew("cdrDriver",
                             {{"logFileLocation", destination ? "" : ans("cdrCacheDir")},
                              {"RolCacheMaxDiskSize", destination ? "" : ans("cdrCacheDirSize")}});
    } else if (id == "1121") {
        std::string pw = ans("tsaPasswd");
        if (record_) {
            // A recorded answer file keeps the password in the installer's encrypted form only.
            std::string enc;
            // An empty password is recorded as an empty encPassword without calling the encryptor.
            if (!pw.empty()) {
                auto e = src.recordPassword ? src.recordPassword(pw) : std::nullopt;
                // If encryption fails, no novellFS element is appended at all.
                if (!e) {
                    getLog().error("Failed to encrypt the password of the network file system account");
                    return;
                }
                enc = *e;
            }
            auto* n = components.appendNew("novellFS");
            // The plain password attribute is always empty in this branch; only encPassword
            // carries the value.
            n->appendNew("userAccount", {{"userName", ans("tsaUser")}, {"password", ""}, {"encPassword", enc}});
            return;
        }
        // Without record_, the agent-encrypted form replaces the plain password in the password
        // attribute.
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
        // The web service URL and port are always written; the edge settings are added only with
        // record_ set.
        auto* n =
            components.appendNew("objectServer", {{"objSrvWebServiceURL", ans("tomCatWebServiceURL")},
                                                  {"objSrvWebServicePort", ans("tomCatWebServicePort")}});
        if (record_) {
            n->set("postGresInstallDir", ans("postGresInstallDir"));
            n->set("edgeUser", ans("edgeUser"));
            std::string enc = ans("edgeEncPwd");
            // An already encrypted answer takes precedence. The plain password is encrypted only
            // when no encrypted answer exists, and if both are empty edgePwd is written empty.
            if (enc.empty() && !ans("edgePwd").empty()) {
                auto e = src.recordPassword ? src.recordPassword(ans("edgePwd")) : std::nullopt;
                if (!e) {
                    getLog().error("Failed to encrypt the object store password");
                    // Detaching removes the half-built objectServer, so a failure leaves no
                    // partial element behind.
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
        // Package 1205 gets a group unless record_ is set, though sample_ still forces it.
        if (!record_ || sample_) edc("10", "_DefaultOracleSAPInstance");
    } else if (id == "1128") {
        edc("8", "_DefaultTSMInstance");
        edc("1", "_DefaultNetBackupInstance");
    } else if (id == KESTREL_PKG) {
        const auto& f = facts();
        // Outside Solaris this package adds nothing.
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
            // An unanswered version is written as "2".
            components.appendNew("cassInfo", {{"version", v.empty() ? "2" : v}});
        }
    } else if (id == "1212") {
        components.appendNew("sqlAgent", {{"instanceAutoDiscovery", "1"}});
    } else if (id == "1135") {
        if (record_) {
            // Both ports are packed into one number as web + 100000 × apache; web 81 with apache
            // 8080 gives 808000081. A port that does not parse counts as 0.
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
        // Each attribute name is also the registry value name under MessageQueue; with record_ set
        // every value is empty.
        for (const char* v : {"messagequeueAMQPPort", "messagequeueDataDir", "messagequeueMQTTPort",
                              "messagequeueMaxJvm", "messagequeueMinJvm", "messagequeueStompPort",
                              "messagequeueTCPPort", "messagequeueWSPort", "messagequeueWebconsolePort"})
            n->set(v, record_ ? "" : reg("MessageQueue", v));
    } else if (id == "1174") {
        // With install directory "/opt/x", dm2DataFileInstallPath becomes "/opt/x/Data/DM2".
        std::string install = record_ ? ans("installDir") : reg("Base", "dORVANEHOME");
        auto* n = components.appendNew("dm2WebService", {{"xmlViewWebAlias", "xmlview"},
                                                         {"searchSvcWebAlias", "SearchSvc"},
                                                         {"dm2WebSitePort", DEFAULT_WEBSERVER_PORT},
                                                         {"dm2DataFileInstallPath", install + "/Data/DM2"},
                                                         {"apachePortNumber", DEFAULT_APACHE_PORT}});
        std::string access;
        if (!record_) {
            std::string stored = reg("Database", "pACCESS");
            // A stored value that is empty or "None" leaves pAccess empty without conversion.
            if (!stored.empty() && stored != "None") {
                auto c = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
                if (!c) {
                    getLog().error("Failed to convert Database/pACCESS to V3 encryption");
                    // The dm2WebService element is already attached, so it is detached to leave
                    // nothing for this package.
                    components.detach(n);
                    return;
                }
                access = *c;
            }
        }
        // With host "h" the server name is "h\Nerolith".
        n->appendNew("sqlServerInfo", {{"sqlServerName", hostName + "\\Nerolith"}, {"pAccess", access}});
    } else if (id == "1604") {
        std::string access;
        if (!record_) {
            std::string stored = reg("Database", "pMongoAccess");
            if (!stored.empty() && stored != "None") {
                auto c = src.toServerPassword ? src.toServerPassword(stored) : std::nullopt;
                if (!c) {
                    getLog().error("Failed to convert Database/pMongoAccess to V3 encryption");
                    // Nothing has been appended yet, so returning is enough to leave no
                    // mongoDBInfo element.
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
        // Skipped when hmdbDir is unanswered, unless sample_ is set.
        if (ans("hmdbDir").empty() && !sample_) return;
        auto parts = split(ans("nlid"), ",");
        // Padding to three fields lets "name" alone yield an empty email instead of reading past
        // the end.
        parts.resize(std::max<std::size_t>(parts.size(), 3));
        // "name,email,password": the password is the rest, so it may hold commas.
        std::string name = parts[0], email = parts[1];
        std::string pw;
        {
            std::string nlid = ans("nlid");
            auto first = nlid.find(',');
            auto second = first == std::string::npos ? std::string::npos : nlid.find(',', first + 1);
            // For "bob,b@x,p,w" the password is "p,w". With fewer than two commas it stays empty.
            if (second != std::string::npos) pw = nlid.substr(second + 1);
        }
        // The password is converted only without record_.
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
        // Skipped when installOnlySP is true, unless sample_ is set.
        if (answerIsTrue(inputs().get("installOnlySP")) && !sample_) return;
        auto* n = components.appendNew("diagnosticsAndUsageServer");
        // With record_ set, reporting is always off and both survey sites are empty.
        if (record_) {
            n->set("hubmastrMetricsReportingServerEnabled", "0");
            n->set("surveyDownloadSite", "");
            n->set("surveyUploadSite", "");
        } else {
            n->set("hubmastrMetricsReportingServerEnabled", "1");
            // Survey sites are set only when 1135 is installed already or is in this request.
            if (contains(installed_, "1135") || contains(pkgs, "1135")) {
                n->set("surveyDownloadSite", "http://" + hostName + "/downloads/sqlscripts/");
                n->set("surveyUploadSite", "http://" + hostName + "/webconsole/");
            }
        }
    }
}

}  // namespace dzv
