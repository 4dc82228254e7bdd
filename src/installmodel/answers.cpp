/*
 * Holds a run's install answers. A fixed table of field names gives each field an initial value
 * and, optionally, a derivation from the instance's registry or the run state; values set
 * explicitly sit beside it. get resolves a field in order: a registry override for a few fields,
 * then the set value, then the derived value (kept when the field is marked store), then the
 * initial value. Names outside the table exist only once set. The process-wide object lives in the
 * run context; initialize replaces it and inputs() creates it on demand. Answer documents feed
 * set() through updateAnswersFromDocument.
 */
#include "installmodel/answers.h"

#include <functional>
#include <stdexcept>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

using Derive = std::function<std::optional<AnswerValue>(Answers&)>;

struct FieldDef {
    AnswerValue initial;
    // When the field is unset: the derived value, or nullopt for the initial one.
    Derive derive;
    // Keep a derived value on the object.
    bool store = false;
};

// Turns an absent string into None and a present one into text.
AnswerValue textOrNone(const std::optional<std::string>& v) { return v ? answerText(*v) : answerNone(); }

// Reads section/name from the registry when one is open.
Derive reg(std::string section, std::string name) {
    // Without an open registry this returns nullopt, so get falls back to the initial value. With
    // a registry, a missing value becomes None.
    return [section = std::move(section), name = std::move(name)](Answers& a) -> std::optional<AnswerValue> {
        if (!a.hasRegistry()) return std::nullopt;
        return textOrNone(a.registryValue(section, name));
    };
}

// The same below Machines/<clientName>.
Derive machineReg(std::string name) {
    // Reads clientName through text(), which may run that field's own derivation. A blank or
    // absent client name gives None without touching the registry.
    return [name = std::move(name)](Answers& a) -> std::optional<AnswerValue> {
        if (!a.hasRegistry()) return std::nullopt;
        auto client = a.text("clientName");
        if (!client || client->empty()) return answerNone();
        return textOrNone(a.registryValue("Machines/" + *client, name));
    };
}

// For a version like "5.2 (123)", the release is "5.2" and the build is "123". Without "(", the
// release is the whole trimmed value and there is no build. Without ")", the build runs to the end
// of the value.
std::optional<std::string> versionPart(Answers& a, bool build) {
    auto v = a.registryValue("Base", "sVERSION");
    if (!v) return std::nullopt;
    auto open = v->find('(');
    if (!build) return trim(v->substr(0, open));
    if (open == std::string::npos) return std::nullopt;
    auto close = v->find(')', open);
    return trim(v->substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
}

// First word of a binary-transactions ledger value (the checksum may follow).
std::optional<std::string> ledgerValue(Answers& a, const std::string& key) {
    auto v = a.registryValue("UpdateBinTransactions", key);
    if (!v) return std::nullopt;
    auto words = splitWords(*v);
    return words.empty() ? std::string() : words.front();
}

// Derives only during a resume install with a registry; otherwise the initial value stands.
Derive onResume(std::function<AnswerValue(Answers&)> f) {
    return [f = std::move(f)](Answers& a) -> std::optional<AnswerValue> {
        if (!runState().IS_RESUME_INSTALL || !a.hasRegistry()) return std::nullopt;
        return f(a);
    };
}

Derive constant(AnswerValue v) {
    return [v = std::move(v)](Answers&) -> std::optional<AnswerValue> { return v; };
}

const std::map<std::string, FieldDef>& fieldTable() {
    // Built once, on the first call; the function-local static is initialized safely even with
    // concurrent callers.
    static const std::map<std::string, FieldDef> table = [] {
        std::map<std::string, FieldDef> t;
        auto plain = [&](std::initializer_list<const char*> names, AnswerValue initial = {}) {
            for (const char* n : names) t[n] = FieldDef{initial, nullptr, false};
        };
        auto fromReg = [&](const char* n, const char* section, const char* value) {
            t[n] = FieldDef{answerNone(), reg(section, value), false};
        };

        // Instance and version.
        plain({"instance"});
        fromReg("installDir", "Base", "dORVANEHOME");
        fromReg("logDir", "EventManager", "dEVLOGDIR");  // registry wins: see Answers::get
        fromReg("appDataDir", "Base", "sConfigDir");
        t["jobResultsDir"] = FieldDef{answerNone(), machineReg("dJOBRESULTSDIR")};
        t["indexCacheDir"] = FieldDef{answerNone(), machineReg("dFSINDEXCACHE")};
        fromReg("version", "Base", "sVERSION");
        // Not stored, so release and build re-read sVERSION on every get.
        t["release"] = FieldDef{answerNone(), [](Answers& a) -> std::optional<AnswerValue> {
                                    if (!a.hasRegistry()) return std::nullopt;
                                    return textOrNone(versionPart(a, false));
                                }};
        t["build"] = FieldDef{answerNone(), [](Answers& a) -> std::optional<AnswerValue> {
                                  if (!a.hasRegistry()) return std::nullopt;
                                  return textOrNone(versionPart(a, true));
                              }};
        fromReg("productVersion", "", "sProductVersion");
        fromReg("mediaRevisonId", "UpdateBinTransactions", "RevisionId");
        // Stored after the first derivation, so later registry changes are not seen.
        t["featureReleaseVersion"] = FieldDef{
            answerNone(),
            [](Answers& a) -> std::optional<AnswerValue> {
                if (!a.hasRegistry()) return std::nullopt;
                return textOrNone(computeFeatureReleaseVersion(a.registryValue("Base", "sVERSION"),
                                                               ledgerValue(a, "SPTranID"),
                                                               ledgerValue(a, "UP_Transaction")));
            },
            true};
        t["oemId"] = FieldDef{answerNone(), reg("", "nCurrentOEMId"), true};
        fromReg("brandInsSubDirName", "Installer", "sbrandInsSubDirName");
        plain({"isCumulativeUpdatePack", "installOnlySP"}, answerBool(false));

        // Client and network.
        // The agents record the client's name in the instance root; an instance
        // of the core package alone has it only as its one Machines entry.
        t["clientName"] = FieldDef{answerNone(), [](Answers& a) -> std::optional<AnswerValue> {
                                       if (!a.hasRegistry()) return std::nullopt;
                                       if (auto v = a.registryValue("", "sPhysicalNodeName"); v && !v->empty())
                                           return answerText(*v);
                                       auto machines = a.registry()->getRegistrySubkeys("Machines");
                                       std::vector<std::string> names;
                                       for (const auto& n : machines.value_or(std::vector<std::string>{}))
                                           if (n != ".properties") names.push_back(n);
                                       if (names.size() == 1) return answerText(names.front());
                                       return answerNone();
                                   },
                                   false};
        t["clientHostName"] = FieldDef{answerNone(), machineReg("sHOSTNAME")};
        plain({"interfaceName"});
        t["preferredIPFamily"] = FieldDef{answerNone(),
                                          [](Answers& a) -> std::optional<AnswerValue> {
                                              if (!a.hasRegistry()) return std::nullopt;
                                              auto v = a.registryValue("Session", "nPreferredIPFamily");
                                              if (!v || trim(*v).empty()) return textOrNone(v);
                                              if (auto n = parseInt(trim(*v))) return answerInt(*n);
                                              return answerText(*v);
                                          },
                                          true};
        fromReg("nldPort", "Session", "nNLDPORT");
        fromReg("hmHostName", "HubMaster", "sHMHOSTNAME");
        fromReg("hmClientName", "HubMaster", "sHMCLIENTNAME");
        plain({"serverList", "hmtoclientenabled", "hmtoclientportnumber", "decoupledInstall"});
        // True only when nChatterFlag is exactly "1"; the result is stored.
        t["isInstanceDecoupled"] = FieldDef{answerNone(),
                                            [](Answers& a) -> std::optional<AnswerValue> {
                                                if (!a.hasRegistry()) return std::nullopt;
                                                return answerBool(a.registryValue("Session", "nChatterFlag") ==
                                                                  std::optional<std::string>("1"));
                                            },
                                            true};
        plain({"isFleetzoneAuthenticationEnabled", "fleetzoneUserName", "fleetzonePasswd", "encFleetzonePasswd",
               "fleetzoneDomainName", "authcode", "planId", "planName", "pkgsToRegister", "isFwConfig",
               "fwConnectionType", "hmTunnelPort", "clientTunnelPort", "proxyHostName", "proxyClientName",
               "proxyInfo", "certificatePath", "isFWHttpProxyConfig", "fwHttpProxyHostName",
               "fwHttpProxyTunnelPortNumber"});

        // Groups, permissions and packages.
        fromReg("unixGroup", "Base", "sOrvaneGroup");
        t["groupPermission"] = FieldDef{answerNone(), constant(answerText("7"))};
        t["otherPermission"] = FieldDef{answerNone(), constant(answerText("5"))};
        // A missing, empty or "None" registry value gives "775". Without a registry the initial
        // None stands.
        t["userPermissions"] = FieldDef{answerNone(),
                                        [](Answers& a) -> std::optional<AnswerValue> {
                                            if (!a.hasRegistry()) return std::nullopt;
                                            auto v = a.registryValue("Base", "sPermissions");
                                            if (!v || v->empty() || *v == "None") return answerText("775");
                                            return answerText(*v);
                                        },
                                        true};
        // True when the trimmed value parses as an integer of at least 1: "2" gives true, "abc" or
        // a missing value gives false.
        t["fileTypePermissionsEnabled"] =
            FieldDef{answerNone(),
                     [](Answers& a) -> std::optional<AnswerValue> {
                         if (!a.hasRegistry()) return std::nullopt;
                         auto v = a.registryValue("Installer", "nEnableFileTypePermissions");
                         auto n = v ? parseInt(trim(*v)) : std::nullopt;
                         return answerBool(n && *n >= 1);
                     },
                     true};
        // A comma-joined list of the installed packages. A registry error gives None. The value is
        // not stored, so each get asks the registry again.
        t["userSelectedPackages"] = FieldDef{answerNone(), [](Answers& a) -> std::optional<AnswerValue> {
                                                 if (!a.hasRegistry()) return std::nullopt;
                                                 try {
                                                     auto pkgs = a.registry()->getListOfInstalledPackages();
                                                     return pkgs ? answerText(join(*pkgs, ",")) : answerNone();
                                                 } catch (const RegistryError&) {
                                                     return answerNone();
                                                 }
                                             }};
        plain({"pkgsSelectedForInstall", "selectedRoles", "selectedRolesDisplayNames"}, answerList({}));
        plain({"uninstallPackages", "agentsForRestoreOnly", "globalFilters", "showRolesGroups", "rolesGroupsType",
               "selectedRolesGroups"});
        fromReg("configLaptop", "AppAgent", "sConfigLaptop");
        // Without a registry this yields false rather than the initial None. With one, any present
        // value other than "N" or "n" gives true, and a missing value gives false.
        t["hideApps"] = FieldDef{answerNone(), [](Answers& a) -> std::optional<AnswerValue> {
                                     if (!a.hasRegistry()) return answerBool(false);
                                     auto v = a.registryValue("AppAgent", "sHideUserApps");
                                     return answerBool(v && *v != "N" && *v != "n");
                                 }};
        t["expireUpdates"] = FieldDef{answerNone(),
                                      [](Answers& a) -> std::optional<AnswerValue> {
                                          if (!a.hasRegistry()) return std::nullopt;
                                          return answerBool(a.registryValue("UpdateFlags", "nDoNotBackupBinaries") ==
                                                            std::optional<std::string>("1"));
                                      },
                                      true};
        plain({"nlInstalledSQLDBPackagesList"}, answerList({}));  // registry wins: see Answers::get
        plain({"startRom"}, answerBool(false));

        // Shared install location.
        plain({"isSILServer", "isSILClient"}, answerBool(false));  // registry "1" wins: see Answers::get
        t["isSILInstance"] = FieldDef{answerNone(), constant(answerBool(false))};
        fromReg("silMountPath", "Installer", "sSILMountPath");
        fromReg("silExportPath", "Installer", "sSILExportPath");
        fromReg("silShareName", "Installer", "sSILExportPath");

        // Management server, fail-over and run flags.
        plain({"hmdbDir", "hmDRDir", "nlid"});
        // The field name is copied into a std::string for each lambda, because the registry key
        // being read is the field's own name. "1" or "True" gives true.
        for (const char* n : {"isFailOverInstallOnExistingProdHM", "isFailOverInstallOnNewHM"}) {
            std::string name = n;
            t[n] = FieldDef{answerNone(), onResume([name](Answers& a) {
                                auto v = a.registryValue("Installer", name);
                                return answerBool(v == std::optional<std::string>("1") ||
                                                  v == std::optional<std::string>("True"));
                            }),
                            true};
        }
        // An integer when the value parses, otherwise None.
        t["failOverType"] = FieldDef{answerNone(), onResume([](Answers& a) {
                                         auto v = a.registryValue("Installer", "failOverType");
                                         auto n = v ? parseInt(trim(*v)) : std::nullopt;
                                         return n ? answerInt(*n) : answerNone();
                                     }),
                                     true};
        // Non-empty text is kept; a missing or empty value becomes an empty list.
        t["standByHMPkgsSelected"] = FieldDef{answerNone(), onResume([](Answers& a) {
                                                  auto v = a.registryValue("Installer", "standByHMPkgsSelected");
                                                  return (v && !v->empty()) ? answerText(*v) : answerList({});
                                              }),
                                              true};
        // These flags are stored on their first get, so later changes to the run state are not
        // reflected.
        t["doNotPatchDB"] = FieldDef{
            answerNone(), [](Answers&) -> std::optional<AnswerValue> { return answerBool(runState().DONT_PATCH_DB); },
            true};
        t["dotNotStartServices"] = FieldDef{answerNone(),
                                            [](Answers&) -> std::optional<AnswerValue> {
                                                return answerBool(runState().DONT_START_SERVICES);
                                            },
                                            true};
        t["patchStandByHM"] = FieldDef{answerNone(),
                                       [](Answers&) -> std::optional<AnswerValue> {
                                           return answerBool(runState().PATCH_STANDBY_HM);
                                       },
                                       true};

        // Agent-specific fields.
        plain({"isDB2SharedLogDirectory", "dominoHomeDir", "addAnotherDominoPartition", "cdrType",
               "NLSBFSnapPartition", "tsaUser", "tsaPasswd", "sapMAXDBConfigPath", "sapExeDir", "pgsuperUserPasswd",
               "pgDBPort", "tomCatWebServicePort", "tomCatWebServiceURL", "contentStoreCacheDir", "edgeUser",
               "edgePwd", "edgeEncPwd", "edgeEndpoint", "jumpStartDir_SOL10UP6", "webSrvHostName",
               "webSrvClientName", "webSrvPort", "apachePort", "dm2_cache_dir"});
        fromReg("db2ArchivePath", "Db2Agent", "sDB2_ARCHIVE_PATH");
        fromReg("db2AuditErrorPath", "Db2Agent", "sDB2_AUDIT_ERROR_PATH");
        fromReg("db2RetrievePath", "Db2Agent", "sDB2_RETRIEVE_PATH");
        fromReg("cdrCacheDir", "CDR", "dCacheRootDir");
        fromReg("cdrCacheDirSize", "CDR", "nRolCacheMaxDiskSize");
        fromReg("postGresInstallDir", "OBJSRV", "InstallPath");
        fromReg("cassandraVersion", "Cassandra", "nCassandraMajorVersion");
        return t;
    }();
    return table;
}

bool isMaskedProperty(const std::string& name) {
    static const char* const names[] = {"fleetzonePasswd", "encFleetzonePasswd", "tsaPasswd", "pgsuperUserPasswd",
                                        "edgePwd",         "edgeEncPwd",         "authcode"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// "True"/"False"/"None" become true/false/none; other text is kept.
AnswerValue convertAnswer(const std::string& v) {
    if (v == "True") return answerBool(true);
    if (v == "False") return answerBool(false);
    if (v == "None") return answerNone();
    return answerText(v);
}

// The run's answers: a part of the run context.
struct RunAnswers {
    std::shared_ptr<Answers> answers;
};
std::shared_ptr<Answers>& globalAnswers() { return runContext().part<RunAnswers>().answers; }

}  // namespace

// ---- Answers -----------------------------------------------------------------

Answers::Answers(std::optional<std::string> instance) : instance_(std::move(instance)) {
    // The name is validated before a registry helper is made. Without an instance there is no
    // registry, so every registry-based derivation and override is inactive.
    if (instance_) {
        if (!isValidInstanceName(*instance_))
            throw std::invalid_argument("Invalid instance name [" + *instance_ +
                                        "]: it must be \"Instance\" followed by three digits");
        reg_ = std::make_unique<UnixRegistryHelper>(*instance_);
    }
    values_["instance"] = textOrNone(instance_);
}

Answers::~Answers() = default;

// Registry errors are logged as warnings and treated as absent values.
std::optional<std::string> Answers::registryValue(const std::string& section, const std::string& name) const {
    if (!reg_) return std::nullopt;
    try {
        return reg_->getRegistry(section, name);
    } catch (const RegistryError& e) {
        getLog().warning(std::string("Cannot read registry value ") + section + "/" + name + ": " + e.what());
        return std::nullopt;
    }
}

bool Answers::isField(const std::string& name) { return fieldTable().count(name) != 0; }

std::vector<std::string> Answers::fieldNames() {
    std::vector<std::string> out;
    for (const auto& [name, def] : fieldTable()) out.push_back(name);
    return out;
}

AnswerValue Answers::get(const std::string& name) {
    const auto& table = fieldTable();
    auto def = table.find(name);
    auto set = values_.find(name);
    // A name outside the table resolves only to a set value and throws out_of_range otherwise.
    if (def == table.end()) {
        if (set == values_.end()) throw std::out_of_range("Answers has no field named '" + name + "'");
        return set->second;
    }

    // Fields whose registry value wins over a set value.
    if (reg_) {
        if (name == "logDir") {
            if (auto v = registryValue("EventManager", "dEVLOGDIR")) return answerText(*v);
        } else if (name == "nlInstalledSQLDBPackagesList") {
            try {
                auto pkgs = reg_->getListOfSQLNLDBPkgsInstalled();
                return answerList(pkgs ? *pkgs : AnswerList{});
            } catch (const RegistryError&) {
                return answerList({});
            }
        } else if (name == "isSILServer" || name == "isSILClient") {
            if (registryValue("Installer", name == "isSILServer" ? "nSILServer" : "nSILClient") ==
                std::optional<std::string>("1")) {
                values_[name] = answerBool(true);
                return answerBool(true);
            }
        }
    }

    if (set != values_.end()) return set->second;
    if (def->second.derive) {
        if (auto v = def->second.derive(*this)) {
            if (def->second.store) values_[name] = *v;
            return *v;
        }
    }
    // Reached when there is no derivation or the derivation returned nullopt.
    return def->second.initial;
}

// None becomes nullopt. An unknown name that was never set throws out_of_range through get.
std::optional<std::string> Answers::text(const std::string& name) {
    AnswerValue v = get(name);
    if (isNone(v)) return std::nullopt;
    return toText(v);
}

// Text for installOnlySP becomes a bool: "2" gives true and any other text gives false. Values
// that are not text are stored as given.
void Answers::set(const std::string& name, AnswerValue value) {
    if (name == "installOnlySP") {
        if (const std::string* s = std::get_if<std::string>(&value)) value = answerBool(*s == "2");
    }
    values_[name] = std::move(value);
}

// Calls get on every table field, which can run derivations and store their results. Set names
// outside the table are not listed. Masked fields show SECRET_MASK unless they are None.
std::map<std::string, std::string> Answers::properties() {
    std::map<std::string, std::string> out;
    for (const auto& [name, def] : fieldTable()) {
        AnswerValue v = get(name);
        if (isMaskedProperty(name) && !isNone(v))
            out[name] = SECRET_MASK;
        else
            out[name] = isNone(v) ? "None" : toText(v);
    }
    return out;
}

// Pairs fields with values by index, and surplus values are ignored. A missing or blank value sets
// None. For example, fields {a,b,c} with values {"x"," "} give a="x", b=None and c=None.
void Answers::updateMultipleInputFields(const std::vector<std::string>& fieldList,
                                        const std::vector<std::string>& valueList) {
    for (std::size_t i = 0; i < fieldList.size(); ++i) {
        if (i < valueList.size() && !trim(valueList[i]).empty())
            set(fieldList[i], convertAnswer(valueList[i]));
        else
            set(fieldList[i], answerNone());
    }
}

// Walks every element that has an Id. The Ids of "pkg" elements are collected in document order
// and replace pkgsSelectedForInstall. A field Id takes its userAnswer only when that answer is
// non-empty. Other Ids spread their userAnswer over the names in their id list.
void Answers::updateAnswersFromDocument(const xml::Element& root) {
    AnswerList packages;
    for (const xml::Element* e : root.iter()) {
        auto id = e->get("Id");
        if (!id) continue;
        if (e->tag() == "pkg") packages.push_back(*id);
        std::string answer = e->get("userAnswer", "");
        if (isField(*id)) {
            if (!answer.empty()) set(*id, convertAnswer(answer));
            continue;
        }
        std::string idList = e->get(TAG_INPUT_IDLIST, "");
        if (!trim(idList).empty() && !answer.empty())
            updateMultipleInputFields(split(idList, INPUT_FIELD_NAME_SEP), split(answer, INPUT_FIELD_VALUE_SEP));
    }
    set("pkgsSelectedForInstall", answerList(packages));

    // properties() masks the table's secret fields; maskRegisteredSecrets also masks registered
    // secrets anywhere in the line.
    std::string line = "Answers rebuilt from the install document:";
    for (const auto& [name, value] : properties()) line += " " + name + "=" + value + ";";
    getLog().info(maskRegisteredSecrets(line));
}

// On a parse error the error is logged and false is returned, with the answers left untouched.
bool Answers::updateAnswersFromXML(const std::string& path) {
    auto doc = xml::parseFile(path);
    if (!doc) {
        getLog().error("Failed to parse the XML file " + path + ": " + doc.error);
        return false;
    }
    updateAnswersFromDocument(*doc.root);
    return true;
}

// ---- process-wide answers ------------------------------------------------------

Answers& initialize(std::optional<std::string> instance) {
    // Replaces any Answers already in the run context with a new object.
    getLog().info("Initializing answers with instance = " + instance.value_or("None"));
    globalAnswers() = std::make_unique<Answers>(std::move(instance));
    return *globalAnswers();
}

// Created on first use without an instance, and so without a registry.
Answers& inputs() {
    if (!globalAnswers()) globalAnswers() = std::make_unique<Answers>();
    return *globalAnswers();
}

// An invalid or absent name falls back to an instance-less Answers instead of letting the
// constructor throw.
Answers& initializeAnswers(const std::optional<std::string>& instance) {
    if (instance && isValidInstanceName(*instance)) return initialize(instance);
    return initialize(std::nullopt);
}

bool answersExist() {
    Answers& a = inputs();
    return a.instance().has_value() || (a.isSet("instance") && !isNone(a.get("instance")));
}

// Unknown, unset names give None instead of throwing.
AnswerValue answersField(const std::string& name) {
    try {
        return inputs().get(name);
    } catch (const std::out_of_range&) {
        return answerNone();
    }
}

// For example, version "11.2 (x)", SPTranID "SP24_a" and UP_Transaction "3_b" give "11.24.3".
// Every "SP" is removed from the part before the first "_". The hotfix part is read only when the
// service-pack part is not "0". Without a version the result is nullopt, and a release with no "."
// uses the whole release as the major part.
std::optional<std::string> computeFeatureReleaseVersion(const std::optional<std::string>& version,
                                                        const std::optional<std::string>& spTranId,
                                                        const std::optional<std::string>& upTransaction) {
    if (!version) return std::nullopt;
    std::string release = trim(version->substr(0, version->find('(')));
    std::string major = release.substr(0, release.find('.'));

    std::string sp = "0";
    if (spTranId) {
        std::string head = trim(spTranId->substr(0, spTranId->find('_')));
        head = replaceAll(head, "SP", "");
        if (!head.empty()) sp = head;
    }
    std::string hfp = "0";
    if (sp != "0" && upTransaction) {
        std::string head = trim(upTransaction->substr(0, upTransaction->find('_')));
        if (!head.empty()) hfp = head;
    }
    return major + "." + sp + "." + hfp;
}

}  // namespace dzv
