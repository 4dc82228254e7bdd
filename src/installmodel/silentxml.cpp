/*
 * Reads an XML answer file into a SilentInstallArgs record: a map of named answers plus dedicated
 * members for the Domino instance maps, the firewall proxies and the dialog switches.
 * parseDocument starts from SILENT_DEFAULT and runs the readers in a fixed order. Each reader
 * writes record fields, run-state flags, facts or, in one case, the installer's own environment.
 * It then turns blank text into none, registers secret values and checks paths, names and ports,
 * throwing AnswerFileError on bad input. SilentXMLParser reads the file, and parseText logs the
 * finished record with secrets masked.
 */
#include "installmodel/silentxml.h"

#include <cstdlib>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "installmodel/passwords.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

using xml::Element;

// Record fields with a member of their own instead of an entry of `fields`.
bool isStructuredField(const std::string& name) {
    // These five answers live in members of their own, so set() refuses them and defaults() leaves
    // them out of `fields`.
    return name == "dialogDict" || name == "clientProxyInfo" || name == "lndbmap" || name == "lndocmap" ||
           name == "lndmmap";
}

// Secret fields of the record, beyond the names the common secret list knows.
bool isSecretField(const std::string& name) {
    // A name counts as secret if it is in this list or the common secret list knows it;
    // registerSecrets and maskedForLog both decide by this.
    static const char* const extra[] = {"fleetzone_pwd", "fleetzone_encPwd", "fleetzone_plainTextPwd",
                                        "groupwisedb_pwd", "oes_pwd",        "nlidAccess",
                                        "saAccess",        "edgePwd",        "authcode"};
    for (const char* n : extra)
        if (name == n) return true;
    return isSecretName(name);
}

// Answers that name directories the install creates or uses.
const char* const kDirectoryFields[] = {
    "insdir",       "logdir",      "appDataDir",   "jobdir",     "indexcachedir", "cdrlogdir",
    "dc_cache_dir", "silMountPath", "unixTempDirectory", "dbPath", "drPath", "postGresInstallDir",
    "db2_archive",  "db2_retrieve", "db2_audit",   "sapexepath", "jumpstartdir"};

// A missing element and a missing attribute both give none, so callers need not test the element
// first.
AnswerValue attr(const Element* e, std::string_view name) {
    if (!e) return answerNone();
    auto v = e->get(name);
    return v ? answerText(*v) : answerNone();
}

std::string attrOr(const Element* e, std::string_view name, std::string_view fallback) {
    if (!e) return std::string(fallback);
    return e->get(name, fallback);
}

// Copies attributes of `e` into fields: (attribute, field) pairs. Absent
// attributes give none.
void copyAttrs(SilentInstallArgs& args, const Element* e,
               std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Every pair is written, so an absent attribute (or a null `e`) overwrites the default or an
    // earlier reader's value with none.
    for (const auto& [a, f] : pairs) args.set(f, attr(e, a));
}

// "/opt/app//" becomes "/opt/app", and "/" becomes "", which checkRecord then skips as an empty
// Domino path.
std::string stripTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Trimmed comma-separated items that are all digits.
AnswerList digitItems(const std::string& text) {
    // Example: " 3, 12 ,x" gives ["3", "12"]; "x" is dropped because it is not all digits.
    AnswerList out;
    for (const auto& item : split(text, ",")) {
        std::string t = trim(item);
        if (isDigits(t)) out.push_back(t);
    }
    return out;
}

bool hasControlChar(std::string_view s) {
    // The unsigned cast keeps bytes 0x80 and above (UTF-8) allowed; tab and newline are rejected
    // like any byte below 0x20.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// ---- checks of answers that become paths or names -------------------------

void checkDirectory(const std::string& field, const std::string& value) {
    // Control characters are tested first, and unlike the later messages this one leaves the value
    // out of the text.
    if (hasControlChar(value))
        throw AnswerFileError("Invalid value for " + field + " in the answer file: the path contains control characters");
    if (!startsWith(value, "/"))
        throw AnswerFileError("Path [" + value +
                              "] does not start with root(/), please prvoide absolute path names starting with "
                              "root(/).");
    // Empty components from "//" or a trailing "/" pass; "/opt/./x" and "/opt/../x" are rejected,
    // while "/opt/.x" is accepted.
    for (const auto& comp : split(value, "/")) {
        if (comp == "." || comp == "..")
            throw AnswerFileError("Path [" + value + "] given for " + field +
                                  " is not a normalised path: \".\" and \"..\" are not allowed");
    }
}

bool isValidComponentName(std::string_view s) {
    // Example: "client_01.a-b" passes; "my client", "." and "" fail.
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void checkPort(const std::string& field, const std::string& value) {
    // The value is trimmed first, so " 8400 " passes; "0" and "65536" are out of range and throw.
    auto n = parseInt(trim(value));
    if (!n || *n < 1 || *n > 65535)
        throw AnswerFileError("Invalid port [" + value + "] given for " + field +
                              " in the answer file: a port is a number from 1 to 65535");
}

// Runs after blankTextToNone, so only fields that still hold text are checked; the first failing
// check throws and ends parsing.
void checkRecord(const SilentInstallArgs& args) {
    for (const char* f : kDirectoryFields)
        if (auto v = args.text(f)) checkDirectory(f, *v);
    for (const auto* m : {&args.lndbmap, &args.lndocmap, &args.lndmmap}) {
        for (const auto& [n, inst] : *m) {
            // Empty Domino paths are allowed: an instanceList element without binaryPath or path
            // is not an error here.
            if (!inst.home.empty()) checkDirectory("the Domino binary path", inst.home);
            if (!inst.data.empty()) checkDirectory("the Domino data path", inst.data);
        }
    }
    if (auto v = args.text("clientname"); v && !isValidComponentName(*v))
        throw AnswerFileError("Invalid client name [" + *v +
                              "] in the answer file: only letters, digits, \".\", \"_\" and \"-\" are allowed");
    for (const char* f : {"nldport", "portNumber", "httpProxyPortNumber"})
        if (auto v = args.text(f)) checkPort(f, *v);
    // Proxy entries with a blank port are skipped; any other port must be 1..65535.
    for (const auto& p : args.clientProxyInfo)
        if (!trim(p.portNumber).empty()) checkPort("the firewall proxy port", p.portNumber);
}

// ---- readers, in the order parse() applies them ---------------------------

void readInstanceDetails(SilentInstallArgs& args, const Element& root) {
    // Focus is required; readPackages relies on the "instance" field written here, so this reader
    // has to run first.
    auto focus = root.get("Focus");
    if (!focus)
        throw AnswerFileError("The answer file has no Focus attribute on its document element; it must name "
                              "an instance or be \"New\"");
    if (*focus != "New" && !isValidInstanceName(*focus))
        throw AnswerFileError("Invalid instance name [" + *focus +
                              "] in the answer file: Focus must be \"New\" or \"Instance\" followed by three digits");
    args.set("instance", answerText(*focus));
    args.set("JobID", answerText(root.get("JobID", "0")));
    // OEMID: absent, "0" or blank gives the integer 1; " 7 " gives 7; text that is not a number is
    // kept as text.
    std::string oem = root.get("OEMID", "0");
    if (oem == "0" || trim(oem).empty()) {
        args.set("oemid", answerInt(1));
    } else if (auto n = parseInt(trim(oem))) {
        args.set("oemid", answerInt(*n));
    } else {
        args.set("oemid", answerText(oem));
    }
}

void readSharedInstallLocation(SilentInstallArgs& args, const Element& root) {
    // Both are cleared on every parse, whether or not a shared install location is given.
    args.set("mountPath", answerNone());
    args.set("currentShareName", answerNone());
    const Element* e = root.find("clientComposition/sharedInstallLocation");
    if (!e) return;
    std::string type = e->get("silType", "");
    // Only silType "1" or "2" records anything; any other value leaves the sil fields at their
    // defaults.
    if (type != "1" && type != "2") return;
    args.set("silType", answerInt(type == "1" ? 1 : 2));
    args.set("silMountPath", attr(e, "silMountPath"));
    // The currentShareName attribute is stored under silShareName; the currentShareName field
    // stays none.
    args.set("silShareName", attr(e, "currentShareName"));
}

void readClientAuthentication(SilentInstallArgs& args, const Element& root) {
    // Without this element the fleetzone fields keep their defaults; present, each missing
    // attribute becomes none.
    const Element* e = root.find("ClientAuthentication/userAccountToLogin");
    if (!e) return;
    copyAttrs(args, e,
              {{"userName", "fleetzone_user"},
               {"password", "fleetzone_pwd"},
               {"domainName", "fleetzone_domainName"},
               {"encPassword", "fleetzone_encPwd"},
               {"plainTextPwd", "fleetzone_plainTextPwd"}});
}

// Each block runs only when its element exists, so a missing section keeps the defaults and a
// present one sets missing attributes to none.
void readSimple(SilentInstallArgs& args, const Element& root) {
    if (const Element* e = root.find("HubMasterInfo/HubmasterHostInfo"))
        copyAttrs(args, e, {{"hostName", "hmhostname"}, {"clientName", "hmname"}});
    if (const Element* e = root.find("clientComposition/clientInfo/client/clientEntity"))
        copyAttrs(args, e, {{"clientName", "clientname"}, {"hostName", "clienthostname"}});
    if (const Element* e = root.find("clientComposition/clientInfo/client/jobResulsDir"))
        copyAttrs(args, e, {{"path", "jobdir"}});
    if (const Element* e = root.find("clientComposition/clientInfo/client")) {
        copyAttrs(args, e, {{"installDirectory", "insdir"}, {"appDataLoc", "appDataDir"}, {"nldPort", "nldport"}});
        // The certificate is recorded only when it holds more than white space.
        if (auto cert = e->get("clientCertificate"); cert && !trim(*cert).empty())
            args.set("clientCertificate", answerText(*cert));
    }
    // Each clientGroups element with a clientGroupName adds one entry; without any,
    // clientgroupname keeps its default.
    AnswerList groups;
    for (const Element* g : root.findall("clientComposition/clientInfo/clientGroups"))
        if (auto name = g->get("clientGroupName")) groups.push_back(*name);
    if (!groups.empty()) args.set("clientgroupname", answerList(groups));
    if (const Element* e = root.find("clientComposition/clientInfo/clientProps"))
        copyAttrs(args, e, {{"logFilesLocation", "logdir"}});
    if (const Element* e = root.find("clientComposition/components/cdrDriver"))
        copyAttrs(args, e, {{"logFileLocation", "cdrlogdir"}, {"RolCacheMaxDiskSize", "cdr_cache_size"}});
    // Without commonInfo, globalfilters becomes the integer 2 and useexistingSPpolicy keeps its
    // default.
    if (const Element* e = root.find("clientComposition/components/commonInfo"))
        copyAttrs(args, e, {{"globalFilters", "globalfilters"}, {"useExistingStoragePolicy", "useexistingSPpolicy"}});
    else
        args.set("globalfilters", answerInt(2));
    if (const Element* e = root.find("organizationProperties")) copyAttrs(args, e, {{"authCode", "authcode"}});
    if (const Element* e = root.find("clientComposition/components/commonInfo/subclientPlanToUse"))
        copyAttrs(args, e, {{"planName", "plan"}});
    if (const Element* e = root.find("clientComposition/components/commonInfo/storagePolicyToUse"))
        copyAttrs(args, e, {{"storagePolicyName", "spname"}, {"storagePolicyId", "spid"}});
    if (const Element* e = root.find("clientComposition/components/dataClassification"))
        copyAttrs(args, e, {{"dcCacheLocation", "dc_cache_dir"}});
    if (const Element* e = root.find("clientComposition/components/db2"))
        copyAttrs(args, e,
                  {{"db2ArchivePath", "db2_archive"},
                   {"db2RetrievePath", "db2_retrieve"},
                   {"db2AuditErrorPath", "db2_audit"}});
    if (const Element* e = root.find("clientComposition/components/objectServer"))
        copyAttrs(args, e,
                  {{"postGresInstallDir", "postGresInstallDir"},
                   {"edgeUser", "edgeUser"},
                   {"edgePwd", "edgePwd"},
                   {"edgeEndpoint", "edgeEndpoint"},
                   {"objSrvWebServicePort", "tomCatWebServicePort"},
                   {"objSrvWebServiceURL", "tomCatWebServiceURL"}});
}

// The role switches go into the run state, not into the record; configlaptop is set (none when
// absent) whenever clientRoles exists.
void readClientRoles(SilentInstallArgs& args, const Element& root) {
    const Element* e = root.find("clientComposition/clientRoles");
    if (!e) return;
    args.set("configlaptop", attr(e, "bLaptopBackup"));
    RunState& rs = runState();
    if (auto v = e->get("customRolesProp")) rs.CUSTOM_ROLES_PROPERTY = *v;
    if (auto v = e->get("bRemoteCache")) rs.CLIENT_ROLE_REMOTE_CACHE = *v;
    if (auto v = e->get("bNetworkProxy")) rs.CLIENT_ROLE_GATEWAY = *v;
}

void readAgents(SilentInstallArgs& args, const Element& root) {
    // The subclient policy is read only under an existing fileSystem component.
    if (root.find("clientComposition/components/fileSystem")) {
        if (const Element* e = root.find("clientComposition/components/fileSystem/selectedSubclientPolicy"))
            copyAttrs(args, e, {{"subclientPolicyName", "scpname"}, {"subclientPolicyId", "scpid"}});
    }
    if (const Element* e = root.find("clientComposition/components/groupwiseDB"))
        copyAttrs(args, e, {{"userName", "groupwisedb_user"}, {"password", "groupwisedb_pwd"}});

    // Numbers the instances from 1 in document order, so the second instanceList element becomes
    // key 2.
    auto domino = [&](const char* path) {
        DominoMap m;
        int n = 1;
        for (const Element* e : root.findall(path)) {
            m[n++] = DominoInstance{stripTrailingSlashes(e->get("binaryPath", "")), e->get("instanceName", ""),
                                    stripTrailingSlashes(e->get("path", ""))};
        }
        return m;
    };
    // The three maps are replaced on every parse, empty when the component is absent.
    args.lndbmap = domino("clientComposition/components/lotusNotesDB/instanceList");
    args.lndocmap = domino("clientComposition/components/lotusNotesDoc/instanceList");
    args.lndmmap = domino("clientComposition/components/lotusNotesDataArchiver/instanceList");

    if (const Element* e = root.find("clientComposition/components/mediaAgent/indexCacheDirectory"))
        copyAttrs(args, e, {{"path", "indexcachedir"}});
    if (const Element* e = root.find("clientComposition/components/oracleSAP"))
        copyAttrs(args, e, {{"sapExeDirectory", "sapexepath"}});
    if (const Element* e = root.find("clientComposition/components/kestrel"))
        copyAttrs(args, e, {{"jumpStartDir", "jumpstartdir"}});
    // oes_user and oes_pwd are always written; "" from an absent element becomes none in
    // blankTextToNone.
    const Element* novell = root.find("clientComposition/components/novellFS/userAccount");
    args.set("oes_user", answerText(attrOr(novell, "userName", "")));
    std::string oesPassword = attrOr(novell, "password", "");
    // A recorded answer file gives the password in the installer's encrypted form.
    if (const std::string enc = attrOr(novell, "encPassword", ""); oesPassword.empty() && !enc.empty()) {
        PasswordResult clear = installDecrypt(enc);
        if (clear.ok && clear.value)
            oesPassword = *clear.value;
        else
            getLog().error("Could not decrypt the password of the network file system account: {}", clear.error);
    }
    args.set("oes_pwd", answerText(oesPassword));
}

// A name such as "New" that is not a valid instance gives no packages; a registry error is logged
// and also gives an empty list.
std::vector<std::string> installedPackagesOf(const std::string& instance) {
    if (!isValidInstanceName(instance)) return {};
    try {
        UnixRegistryHelper reg(instance);
        if (auto pkgs = reg.getListOfInstalledPackages()) return *pkgs;
    } catch (const RegistryError& e) {
        getLog().warning(std::string("Cannot read the installed packages of ") + instance + ": " + e.what());
    }
    return {};
}

// With no componentInfo elements the packages already installed for the instance are used instead.
void readPackages(SilentInstallArgs& args, const Element& root) {
    auto comps = root.findall("clientComposition/components/componentInfo");
    if (comps.empty()) {
        args.set("pkgs", answerList(installedPackagesOf(toText(args.get("instance")))));
        return;
    }
    AnswerList pkgs;
    for (const Element* c : comps) {
        auto id = c->get("ComponentId");
        // Blank ComponentIds are skipped and ids are trimmed, so " 51 " is recorded as "51".
        if (!id || trim(*id).empty()) continue;
        // This component is always dropped, with a log line, even when the answer file asks for
        // it.
        if (trim(*id) == "1307") {
            getLog().info("Ignoring network storage server package");
            continue;
        }
        pkgs.push_back(trim(*id));
    }
    args.set("pkgs", answerList(pkgs));
}

void readFirewall(SilentInstallArgs& args, const Element& root) {
    // Without firewallInstall the firewall fields, protocol and proxy list keep their defaults.
    const Element* fw = root.find("installFlags/firewallInstall");
    if (!fw) return;
    for (const char* n : {"enableFirewallConfig", "certificatePath", "firewallConnectionType", "firewallConfigFile",
                          "portNumber", "httpProxyHostName", "httpProxyPortNumber"})
        args.set(n, attr(fw, n));
    // encryptedTunnel defaults to "1"; only the exact value "0" switches the run state's protocol
    // to "raw".
    if (fw->get("encryptedTunnel", "1") == "0") runState().PROTOCOL_TYPE = "raw";
    args.set("proxyClientName", answerNone());
    args.set("proxyHostName", answerNone());
    // The proxy list is rebuilt from the proxyInfo elements, one entry each, missing attributes as
    // "".
    args.clientProxyInfo.clear();
    for (const Element* p : fw->findall("proxyInfo"))
        args.clientProxyInfo.push_back(
            ProxyTriple{p->get("clientName", ""), p->get("hostName", ""), p->get("portNumber", "")});
}

// Absent, "" and "0" are false; anything else, "1", "2" or "yes", is true.
bool trueUnlessAbsentEmptyOrZero(const std::optional<std::string>& v) { return v && !v->empty() && *v != "0"; }

void readInstallFlags(SilentInstallArgs& args, const Element& root) {
    RunState& rs = runState();
    // These answers are reset before the copy below, so they never keep a SILENT_DEFAULT value.
    args.set("registrationAuthType", answerNone());
    args.set("dotNotStartServices", answerNone());
    args.set("doNotPatchDB", answerNone());
    args.set("patchStandbyHM", answerNone());
    args.set("enablefiletypepermissions", answerText("0"));

    const Element* f = root.find("installFlags");
    auto get = [&](const char* name) -> std::optional<std::string> {
        return f ? f->get(name) : std::nullopt;
    };
    // `f` may be null: without installFlags every field in this list becomes none.
    copyAttrs(args, f,
              {{"numberOfStreams", "numofstreams"},
               {"unixGroup", "orvanegroup"},
               {"unixGroupAccess", "groupperm"},
               {"unixOtherAccess", "otherperm"},
               {"restoreOnlyAgents", "arestoreonly"},
               {"decoupledInstall", "decideconfig"},
               {"install32Base", "install32bit"},
               {"silServer", "isSILServer"},
               {"silClient", "isSILClient"},
               {"allowMultipleInstances", "allowMultipleInstances"},
               {"allowNewerHubmaster", "allowNewerHubmaster"},
               {"autoRegister", "autoRegister"},
               {"launchProcessManager", "launchProcessManager"},
               {"forceIPV4", "forceIPV4"},
               {"loadWAToKernel", "loadWA"},
               {"unixTempDirectory", "unixTempDirectory"},
               {"removeIntersectingDiag", "removeIntersectingDiag"},
               {"registrationAuthType", "registrationAuthType"},
               {"hideApps", "hideApps"},
               {"failOverInstallType", "failOverInstallType"}});

    // preferredIPFamily defaults to 1, and an unparsable value also gives 1.
    if (auto n = parseInt(trim(get("preferredIPFamily").value_or("1"))))
        rs.DEFAULT_PREFERRED_INTERFACE = static_cast<int>(*n);
    else
        rs.DEFAULT_PREFERRED_INTERFACE = 1;
    // A forceIPV4 of "0", "1" or "2" overrides it: preferredIPFamily="1" with forceIPV4="2" gives
    // 2. The value is checked first, so parseInt cannot fail here.
    if (auto v = get("forceIPV4"); v && (*v == "0" || *v == "1" || *v == "2"))
        rs.DEFAULT_PREFERRED_INTERFACE = static_cast<int>(*parseInt(*v));

    auto override = get("overrideClientInfo");
    // Absent gives none, so a later step can tell "not given" from false.
    args.set("overrideClientInfo", override ? answerBool(trueUnlessAbsentEmptyOrZero(override)) : answerNone());

    // The flag is only ever cleared here, when the attribute is missing or empty; a given value
    // leaves the run state as it is.
    if (auto v = get("removeIntersectingDiag"); !v || v->empty()) rs.REMOVE_INTERSECT_DIAG = false;

    auto hpk = get("HPKNumberToBeInstalled");
    // An absent HPK number is recorded as the integer 0, not as none.
    args.set("HPKNumberToBeInstalled", hpk ? answerText(*hpk) : answerInt(0));

    // Only the exact text "1" counts, and these flags are only ever turned on here.
    if (get("noStartSvc") == std::optional<std::string>("1")) rs.DONT_START_SERVICES = true;
    if (get("doNotPatchDB") == std::optional<std::string>("1")) rs.DONT_PATCH_DB = true;
    if (get("patchStandbyHM").value_or("0") == "1") rs.PATCH_STANDBY_HM = true;
    // setenv overwrites any earlier value; startServiceSuppressed reads this variable, so services
    // stay stopped for the rest of the run.
    if (rs.PATCH_STANDBY_HM || rs.DONT_START_SERVICES) ::setenv("NL_START_SERVICE", "no", 1);

    // The hide-applications switch is only ever turned on here, so that the
    // switch file still counts when the answer file says nothing.
    if (trueUnlessAbsentEmptyOrZero(get("hideApps"))) facts().HIDE_USER_APPS = true;

    args.set("overrideUnixGroupAndPermissions",
             answerBool(trueUnlessAbsentEmptyOrZero(get("overrideUnixGroupAndPermissions"))));

    // Only a positive integer changes the setting; "0" or non-numbers leave the run-state value.
    if (auto v = get("enableFileTypePermissions")) {
        auto n = parseInt(trim(*v));
        if (n && *n > 0) rs.ENABLE_FILETYPE_PERMISSIONS = *n;
    }
    // Roles already chosen in the run state win over the answer file; selectedRolesGroups is
    // always written, as an empty list when absent.
    if (auto v = get("selectedRoles"); v && rs.ROM_SELECTED_ROLES.empty()) rs.ROM_SELECTED_ROLES = digitItems(*v);
    args.set("selectedRolesGroups", answerList(get("selectedRolesGroups") ? digitItems(*get("selectedRolesGroups"))
                                                                            : AnswerList{}));
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

void readDialogs(SilentInstallArgs& args, const Element& root) {
    args.dialogDict.clear();
    // In ROM mode the dialog switches come only from romDialogMap, and the Dialogs elements are
    // ignored.
    if (facts().ROM) {
        args.dialogDict = romDialogMap();
        return;
    }
    for (const Element* d : root.findall("Dialogs")) {
        auto name = d->get("name");
        if (!name) continue;
        // A dialog is shown unless show is exactly "False" ("false" still shows it); a later
        // element with the same name overrides an earlier one.
        args.dialogDict[*name] = d->get("show", "") != "False";
    }
    // The ROM dialog set is also the fallback when the file names no dialogs, NL_START_ROM is
    // "yes" and NL_SH_CLI mentions nlpkgadd.
    if (args.dialogDict.empty() && envOr("NL_START_ROM", "") == "yes" && contains(envOr("NL_SH_CLI", ""), "nlpkgadd"))
        args.dialogDict = romDialogMap();
}

void readLate(SilentInstallArgs& args, const Element& root) {
    if (const Element* e = root.find("clientComposition/components/cassInfo"))
        copyAttrs(args, e, {{"version", "cassandraVersion"}});

    args.set("web_cache_dir", answerNone());
    auto servers = root.findall("clientComposition/components/commonInfo/availableWebServers");
    AnswerValue port;
    // The loop keeps the port of the last availableWebServers element, which is stored only when a
    // dm2WebServer child is found.
    for (const Element* s : servers) port = attr(s, "webSitePortNumber");
    if (const Element* w = root.find("clientComposition/components/commonInfo/availableWebServers/dm2WebServer")) {
        copyAttrs(args, w, {{"clientName", "web_server_client_name"}, {"hostName", "web_server_host_name"}});
        args.set("web_server_port", port);
    }

    // nlidAccess and saAccess are secret fields, so they are masked in the log.
    if (const Element* e = root.find("clientComposition/components/hubmaster/hmdbInfo"))
        copyAttrs(args, e, {{"HubmastrDBdumpPath", "drPath"}});
    if (const Element* e = root.find("clientComposition/components/hubmaster/hmdbInfo/FleetZoneUser"))
        copyAttrs(args, e, {{"userName", "nlidUser"}, {"email", "nlidEmail"}, {"password", "nlidAccess"}});
    if (const Element* e = root.find("installFlags/sqlInstall")) copyAttrs(args, e, {{"sqlDataFilePath", "dbPath"}});
    if (const Element* e = root.find("installFlags/sqlInstall/sqlSaUserAccount"))
        copyAttrs(args, e, {{"password", "saAccess"}});
}

void blankTextToNone(SilentInstallArgs& args) {
    // Only text values are touched: "  " becomes none, while integers, booleans and lists stay as
    // they are.
    for (auto& [name, value] : args.fields)
        if (const std::string* s = std::get_if<std::string>(&value); s && trim(*s).empty()) value = answerNone();
}

void registerSecrets(const SilentInstallArgs& args) {
    // Runs after blanking, so empty secrets are never registered, and before parseText logs the
    // record.
    for (const auto& [name, value] : args.fields)
        if (isSecretField(name))
            if (const std::string* s = std::get_if<std::string>(&value)) registerSecretValue(*s);
}

SilentInstallArgs parseDocument(const Element& root) {
    // The reader order matters: readPackages needs the instance, later readers may overwrite
    // earlier fields, and the checks see only final, blanked values.
    SilentInstallArgs args = SilentInstallArgs::defaults();
    readInstanceDetails(args, root);
    readSharedInstallLocation(args, root);
    readClientAuthentication(args, root);
    readSimple(args, root);
    readClientRoles(args, root);
    readAgents(args, root);
    readPackages(args, root);
    readFirewall(args, root);
    readInstallFlags(args, root);
    readDialogs(args, root);
    readLate(args, root);
    blankTextToNone(args);
    registerSecrets(args);
    checkRecord(args);
    return args;
}

}  // namespace

// ---- SilentInstallArgs -----------------------------------------------------

SilentInstallArgs SilentInstallArgs::defaults() {
    SilentInstallArgs args;
    // Structured names in SILENT_DEFAULT are skipped because those members keep their own default
    // state; the fields are written directly, without set().
    for (const auto& [name, value] : SILENT_DEFAULT)
        if (!isStructuredField(name)) args.fields[name] = value;
    return args;
}

const AnswerValue& SilentInstallArgs::get(const std::string& name) const {
    // A missing name returns a reference to this static none, which stays valid after the call.
    static const AnswerValue none;
    auto it = fields.find(name);
    return it == fields.end() ? none : it->second;
}

void SilentInstallArgs::set(const std::string& name, AnswerValue value) {
    // Writing a structured name here is a programming error, so it throws logic_error rather than
    // AnswerFileError.
    if (isStructuredField(name))
        throw std::logic_error("silent argument '" + name + "' has a member of its own; set it there");
    fields[name] = std::move(value);
}

std::optional<std::string> SilentInstallArgs::text(const std::string& name) const { return asString(get(name)); }

bool SilentInstallArgs::isBlank(const std::string& name) const {
    const AnswerValue& v = get(name);
    // Integers, booleans and lists are never blank; only none or white-space text is.
    if (isNone(v)) return true;
    const std::string* s = std::get_if<std::string>(&v);
    return s && trim(*s).empty();
}

std::map<std::string, std::string> SilentInstallArgs::maskedForLog() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : fields)
        out[name] = (isSecretField(name) && !isNone(value)) ? std::string(SECRET_MASK) : toText(value);
    return out;
}

std::map<std::string, bool> romDialogMap() {
    std::map<std::string, bool> out;
    // makeRomDialog is told whether NL_START_ROM is "yes", and each of its values is reduced to a
    // boolean by isTrue.
    for (const auto& [name, value] : makeRomDialog(envOr("NL_START_ROM", "") == "yes")) out[name] = isTrue(value);
    return out;
}

// ---- SilentXMLParser -------------------------------------------------------

SilentXMLParser::SilentXMLParser(std::string path) : path_(std::move(path)) {}

bool SilentXMLParser::isValidXML() {
    // Checks only that the file reads and is well formed; parse() reads the file again and does
    // the real work.
    auto content = readFile(path_);
    if (!content || !xml::isWellFormed(*content)) {
        getLog().error("Failed to parse the XML file");
        return false;
    }
    getLog().info("Input XML:" + maskXml(*content));
    return true;
}

SilentInstallArgs SilentXMLParser::parse() {
    auto content = readFile(path_);
    // An unreadable file throws, where isValidXML only logs and returns false.
    if (!content) throw AnswerFileError("Cannot read the answer file " + path_);
    return parseText(*content);
}

SilentInstallArgs SilentXMLParser::parseText(const std::string& xmlText) {
    auto doc = xml::parseString(xmlText);
    if (!doc) {
        getLog().error("Failed to parse the XML file");
        // The parser's error text goes into the exception; the log gets only the short message.
        throw AnswerFileError("Failed to parse the XML file: " + doc.error);
    }
    SilentInstallArgs args = parseDocument(*doc.root);
    std::string line = "Silent install arguments:";
    // maskedForLog returns a map sorted by name, so the line reads like " clientname=c1;
    // insdir=/opt/x;".
    for (const auto& [name, value] : args.maskedForLog()) line += " " + name + "=" + value + ";";
    getLog().debug(line);
    return args;
}

}  // namespace dzv
