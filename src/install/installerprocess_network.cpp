/*
 * Validates the answers of the network screens (interface, client host and client name, network
 * daemon port, server list, firewall proxy, decoupled mode), stores them in the shared answers,
 * records them in the install navigator, and later turns them into the firewall configuration
 * files and the final registration step. Each controller trims its input, checks it, and refuses
 * with a localized message when a check fails; otherwise it writes the answers and calls
 * recordNode so the navigator file is saved. On resume, replayNetworkAnswers passes the recorded
 * answers back through the same controllers, with name resolution off and no node.
 * processServerFwConfigController reads back the server, client-port and proxy answers that
 * ServerSelectionController and fwHttpProxyController wrote. RegisterToHubmaster needs installDir,
 * instance and decoupledInstall already set, and runs language packs, package scripts, registry
 * writes, permissions and services in that order.
 */
#include "install/installerprocess_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "registration/sim.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

// The process environment, walked by stopStandAloneNLFWD to find the daemon's variables by prefix.
extern char** environ;

namespace dzv {

namespace fs = std::filesystem;

namespace {

// Longest client or host name accepted, in bytes; a longer name also sets the
// QINSTALL_FAILED_LONGER_CLIENT_NAME job status.
constexpr std::size_t MAX_CLIENT_NAME_LENGTH = 62;

// Flags every byte up to and including space, as well as DEL. Because of the unsigned char
// parameter, bytes 0x80 and above are not flagged.
bool hasControlOrBlank(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Plain host-name check: not empty, no blank or control byte, and none of the characters the
// client host name forbids. Callers check IPv6 literals separately.
bool hostNameOk(const std::string& host) {
    return !host.empty() && !hasControlOrBlank(host) && !hasInvalidCharsInClientHostName(host);
}

// Normalizes a port to its decimal text within 1..PORT_HIGH_RANGE_NUMBER, so "0080" gives "80".
// "0", a parse failure or an out-of-range number gives nullopt.
std::optional<std::string> portText(const std::string& text) {
    if (!isDigits(text)) return std::nullopt;
    auto n = parseInt(text);
    if (!n || *n < 1 || *n > PORT_HIGH_RANGE_NUMBER) return std::nullopt;
    return std::to_string(*n);
}

// Records an accepted answer in the node and saves the navigator.
void recordNode(xml::Element* node, const std::string& answer) {
    // A null node comes from replayNetworkAnswers. In that case only the navigator file is saved
    // again.
    if (node) node->set(NAV_ATTR_ANSWER, answer);
    if (hasInstallNavigator()) installNavigator().updateXml();
}

// An answer stored as the literal "None" reads as unset, just like a missing or blank one. The
// text is trimmed.
std::optional<std::string> answerTextOf(const std::string& field) {
    auto v = inputs().text(field);
    if (!v || trim(*v).empty() || *v == "None") return std::nullopt;
    return trim(*v);
}

// Flag answers may be stored as a bool, a string or an integer. "1", "true" and "yes" (in any
// case) or the integer 1 count as true; anything else, including a missing answer, counts as
// false.
bool answerIsTrueText(const std::string& field) {
    AnswerValue v = inputs().get(field);
    if (auto b = asBool(v)) return *b;
    if (auto s = asString(v)) return *s == "1" || iequals(*s, "true") || iequals(*s, "yes");
    if (auto i = asInt(v)) return *i == 1;
    return false;
}

// Accepts the server list as a list or as a ";"-separated string, trimming each entry and dropping
// blanks: "a:1; ;b" gives ["a:1", "b"].
std::vector<std::string> serverItems() {
    AnswerValue v = inputs().get("serverList");
    std::vector<std::string> out;
    if (auto l = asList(v)) {
        for (const auto& s : *l)
            if (!trim(s).empty()) out.push_back(trim(s));
    } else if (auto s = asString(v)) {
        for (const auto& part : split(*s, ";"))
            if (!trim(part).empty()) out.push_back(trim(part));
    }
    return out;
}

std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// True when at least one of pkgs appears in table.
bool anyIn(const std::vector<std::string>& pkgs, const StringList& table) {
    return std::any_of(pkgs.begin(), pkgs.end(), [&](const std::string& p) {
        return std::find(table.begin(), table.end(), p) != table.end();
    });
}

// An unreadable registry or a missing list gives an empty result after a warning, so callers treat
// it as nothing installed.
std::vector<std::string> installedPackagesOf(const std::string& instance) {
    try {
        UnixRegistryHelper reg(instance);
        if (auto l = reg.getListOfInstalledPackages()) return *l;
    } catch (const std::exception& e) {
        getLog().warning("Cannot read the installed packages of {}: {}", instance, e.what());
    }
    return {};
}

}  // namespace

// ---- Server field --------------------------------------------------------------

ServerListParse parseServerList(const std::string& text) {
    // Splits on ";", ",", and whitespace, and skips empty parts, so "h1:8403;;  h2" yields two
    // parts. Empty text yields no parts, and the loop below never marks the parse as failed.
    ServerListParse out;
    std::string part;
    std::vector<std::string> parts;
    for (char c : text) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);

    for (const auto& p : parts) {
        auto entry = parseServerEntry(p);
        // One bad part fails the whole list: the servers are cleared and the part is returned for
        // the error message.
        if (!entry) {
            out.ok = false;
            out.badPart = p;
            out.servers.clear();
            return out;
        }
        out.servers.push_back(*entry);
    }
    return out;
}

std::optional<ServerEntry> parseServerEntry(const std::string& item) {
    // The port defaults to DEFAULT_TUNNEL_PORT when the entry gives none.
    std::string host, port = DEFAULT_TUNNEL_PORT;
    // Bracketed form "[host]" or "[host]:port". Anything after "]" other than ":port" is rejected.
    if (startsWith(item, "[")) {
        auto close = item.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = item.substr(1, close - 1);
        std::string rest = item.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
        // A colon inside the brackets means an IPv6 literal, which gets the IPv6 check instead of
        // the host-name check: "[::1]:99" gives host "::1" and port "99".
        bool v6 = host.find(':') != std::string::npos;
        if (v6 ? !isValidIPV6address(host) || hasControlOrBlank(host) : !hostNameOk(host))
            return std::nullopt;
    } else {
        // Without brackets: no colon means host only, one colon means host:port ("srv:8403"), and
        // two or more colons mean a bare IPv6 address with the default port.
        auto colons = std::count(item.begin(), item.end(), ':');
        if (colons == 0) {
            host = item;
        } else if (colons == 1) {
            auto colon = item.find(':');
            host = item.substr(0, colon);
            port = item.substr(colon + 1);
        } else {
            // A bare IPv6 address: it carries no port.
            if (!isValidIPV6address(item) || hasControlOrBlank(item)) return std::nullopt;
            host = item;
        }
        // Applies only to the zero- and one-colon cases, since the bare IPv6 case was checked
        // above.
        if (colons <= 1 && !hostNameOk(host)) return std::nullopt;
    }
    // The port is normalized here, so "srv:0080" is stored with port "80".
    auto p = portText(port);
    if (!p) return std::nullopt;
    return ServerEntry{host, *p};
}

std::string serverEntryText(const ServerEntry& entry) {
    // IPv6 hosts get brackets so the port colon stays unambiguous and the text parses back the
    // same: {"::1","8403"} gives "[::1]:8403".
    if (entry.host.find(':') != std::string::npos) return "[" + entry.host + "]:" + entry.port;
    return entry.host + ":" + entry.port;
}

// ---- Firewall configuration files --------------------------------------------------

std::string fwConfigText(const std::string& clientName, const std::vector<ServerEntry>& servers,
                         const std::optional<std::string>& hmToClientPort, const std::string& protocol) {
    // With a client port, the server connects in: the port is opened for incoming tunnels, the
    // server list is ignored, and one passive line targets the hub master macro.
    std::string out = "[incoming]\n";
    if (hmToClientPort) {
        out += fmt::format("tunnel_ports={}\n\n", *hmToClientPort);
        out += "[outgoing]\n";
        out += fmt::format("{} {} type=passive", clientName, FW_HUBMASTER_MACRO);
        return out;
    }
    // Otherwise no incoming port is opened, and each server gets a persistent route plus a proxy
    // line sending hub master traffic through that route.
    out += "tunnel_ports=0\n\n";
    out += "[outgoing]\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto& s = servers[i];
        // The first server uses FW_GATEWAY_MACRO. Later ones use numbered gateways, so three
        // servers give the macro, @@GATEWAY1@@ and @@GATEWAY2@@.
        if (i == 0) {
            out += fmt::format("{0} {1} type=persistent proto={2} nlfwd={3}:{4} \n{0} {5} proxy={1} \n",
                               clientName, FW_GATEWAY_MACRO, protocol, s.host, s.port, FW_HUBMASTER_MACRO);
        } else {
            out += fmt::format(
                "{0} @@GATEWAY{1}@@ type=persistent proto={2} nlfwd={3}:{4} \n"
                "{0} @@HUBMASTER@@ proxy=@@GATEWAY{1}@@ \n",
                clientName, i, protocol, s.host, s.port);
        }
    }
    return out;
}

std::string fwHttpProxyText(const std::string& host, const std::string& port) {
    // Starts with a newline so the section begins on its own line after the existing content of
    // the install file it is appended to.
    return "\n[http-proxy]\n" + fmt::format("host={}\nport={}\n", host, port);
}

// ---- Name and port checks ------------------------------------------------------------

std::optional<std::string> checkClientHostName(const std::string& name, std::string& statusCode) {
    // Returns the message to show, or nullopt when the name is accepted. statusCode is set only
    // for an overlong name. Checks run in order: blank, forbidden characters, a colon that is not
    // a valid IPv6 address, then length.
    statusCode.clear();
    if (trim(name).empty()) return getLocalizedString("CLIENT_HOST_NAME_ERROR");
    if (hasInvalidCharsInClientHostName(name) || hasControlOrBlank(name))
        return formatLocalizedString("INVALID_CHAR_HOSTNAME",
                                     {name, std::string(INVALID_CHARS_CLIENT_HOSTNAME)});
    if (name.find(':') != std::string::npos && !isValidIPV6address(name))
        return formatLocalizedString("INVALID_IPV6_ADDRESS", {name});
    if (name.size() > MAX_CLIENT_NAME_LENGTH) {
        statusCode = "QINSTALL_FAILED_LONGER_CLIENT_NAME";
        return formatLocalizedString("QINSTALL_FAILED_LONGER_CLIENT_NAME", {name});
    }
    return std::nullopt;
}

// Same checks as checkClientHostName, but with the client-name character set and no IPv6 case.
std::optional<std::string> checkClientName(const std::string& name, std::string& statusCode) {
    statusCode.clear();
    if (trim(name).empty()) return getLocalizedString("EMPTY_CLIENTNAME_ERR");
    if (hasInvalidCharsInClientName(name) || hasControlOrBlank(name))
        return formatLocalizedString("INVALID_CHAR_CLIENTNAME",
                                     {name, std::string(INVALID_CHARS_CLIENT_NAME)});
    if (name.size() > MAX_CLIENT_NAME_LENGTH) {
        statusCode = "QINSTALL_FAILED_LONGER_CLIENT_NAME";
        return formatLocalizedString("QINSTALL_FAILED_LONGER_CLIENT_NAME", {name});
    }
    return std::nullopt;
}

std::optional<std::string> checkNldPort(const std::string& text) {
    std::string t = trim(text);
    // Empty text or a numeric zero such as "00" gets the "no port number" message, as does text
    // with non-digits.
    if (t.empty() || (isDigits(t) && parseInt(t) == std::optional<long long>(0)))
        return getLocalizedString("NO_PORT_NUM_ERR_MSG");
    if (!isDigits(t)) return getLocalizedString("NO_PORT_NUM_ERR_MSG");
    auto n = parseInt(t);
    // parseInt fails on digit strings too long for its type, and those get the range message as
    // well.
    if (!n || *n > PORT_HIGH_RANGE_NUMBER) return formatLocalizedString("PORT_RANGE_ERR_MSG", {t});
    // A port already in use on this machine is refused, because the daemon is to listen on it.
    if (isPortNumberInUse(static_cast<int>(*n))) return formatLocalizedString("PORT_NUM_IN_USE", {t});
    return std::nullopt;
}

// ---- Stand-alone network daemon ------------------------------------------------------

void stopStandAloneNLFWD() {
    // The pid is passed to kill only when it is all digits. The kill gets up to 30 seconds, and a
    // failure is only logged.
    if (auto pid = envValue("NLFWD_PID")) {
        std::string p = trim(*pid);
        if (isDigits(p)) {
            auto r = runCommand({"kill", p}, std::chrono::seconds(30));
            if (!r.ok())
                getLog().warning("Could not stop the network daemon {}: {}", p, r.output);
        } else {
            getLog().warning("Ignoring NLFWD_PID that is not a process id: {}", p);
        }
    }
    // Names are collected before any is removed, so changing the environment does not disturb the
    // walk over environ. The removal includes NLFWD_PID itself.
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        std::string name(kv.substr(0, kv.find('=')));
        if (startsWith(name, "NLFW")) names.push_back(name);
    }
    for (const auto& n : names) changeEnvironment(n, std::nullopt);
    // Marks the daemon as stopped, so RegisterToHubmaster's "yes" test no longer matches.
    changeEnvironment("standAlonefwcStarted", std::string("no"));
}

std::vector<std::string> packagesBeingInstalled(const InstallerProcessState& state) {
    // The state's own selection wins. Otherwise the answer is read as a list or as a
    // comma-separated string.
    if (!state.selectedPkgDetails.empty()) return state.selectedPkgDetails;
    std::vector<std::string> out;
    AnswerValue v = inputs().get("pkgsSelectedForInstall");
    if (auto l = asList(v)) {
        out = *l;
    } else if (auto s = asString(v)) {
        for (const auto& p : split(*s, ","))
            if (!trim(p).empty()) out.push_back(trim(p));
    }
    return out;
}

// ---- Screen methods ----------------------------------------------------------------

bool NetworkScreenMethods::isDecoupled() {
    // A missing or unreadable answer means not decoupled, that is, registering.
    AnswerValue v = inputs().get("decoupledInstall");
    if (auto b = asBool(v)) return *b;
    if (auto s = asString(v)) return trim(*s) == "1";
    if (auto i = asInt(v)) return *i == 1;
    return false;
}

ScreenResult NetworkScreenMethods::InterfacesController(const std::string& interfaceName,
                                                        xml::Element* node) {
    // An empty interface is stored as None, which answerTextOf reads as unset.
    inputs().set("interfaceName", interfaceName.empty() ? answerNone() : answerText(interfaceName));
    recordNode(node, interfaceName);
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::ClientHostNameController(const std::string& name, xml::Element* node,
                                                            bool actionOnly) {
    std::string value = trim(name);
    std::string status;
    if (auto err = checkClientHostName(value, status)) {
        // Only an overlong name sets a status code. It changes the push job status only when
        // QINSTALL_CODES knows it.
        if (!status.empty())
            if (const auto* code = QINSTALL_CODES.find(status)) runState().PUSH_JOB_STATUS = *code;
        return ScreenResult::refuse(*err);
    }
    // The name must resolve only when the hub master package is being installed and this is not an
    // action-only call. A missing preferredIPFamily passes family 0.
    if (!actionOnly && contains(packagesBeingInstalled(*this), HM_PKG)) {
        auto family = asInt(inputs().get("preferredIPFamily"));
        auto r = name2IP(value, family ? static_cast<int>(*family) : 0);
        if (!r.ok) return ScreenResult::refuse(formatLocalizedString("HM_NAME_RESOLUTION_ERR", {value}));
    }
    inputs().set("clientHostName", answerText(value));
    recordNode(node, value);
    return ScreenResult::accept();
}

// The third parameter is accepted but not used here.
ScreenResult NetworkScreenMethods::ClientNameController(const std::string& name, xml::Element* node, bool) {
    std::string value = trim(name);
    std::string status;
    if (auto err = checkClientName(value, status)) {
        if (!status.empty())
            if (const auto* code = QINSTALL_CODES.find(status)) runState().PUSH_JOB_STATUS = *code;
        return ScreenResult::refuse(*err);
    }
    inputs().set("clientName", answerText(value));
    recordNode(node, value);
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::NLDPortSelection(const std::string& port, xml::Element* node) {
    if (auto err = checkNldPort(port)) return ScreenResult::refuse(*err);
    // checkNldPort has already ensured digits within range, so parseInt succeeds. Re-rendering
    // drops leading zeros.
    std::string value = std::to_string(*parseInt(trim(port)));
    inputs().set("nldPort", answerText(value));
    recordNode(node, value);
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::FleetZoneGlobalFilterSelection(const std::string& value,
                                                                  xml::Element* node) {
    std::string v = trim(value);
    // Any value other than "0", "1" or "2", including empty, falls back to GLOBAL_FILTERS.
    if (v != "0" && v != "1" && v != "2") v = GLOBAL_FILTERS;
    inputs().set("globalFilters", answerText(v));
    recordNode(node, v);
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::ServerSelectionController(const std::string& value, bool clientPort,
                                                             xml::Element* node, bool resolve) {
    std::string text = trim(value);
    Answers& a = inputs();
    // Client-port mode: the server reaches the client on this port. The server list is cleared and
    // the install is forced to register, not decoupled.
    if (clientPort) {
        if (!isDigits(text)) return ScreenResult::refuse(getLocalizedString("SERVER_PORT_ERROR"));
        auto p = portText(text);
        if (!p) return ScreenResult::refuse(formatLocalizedString("PORT_RANGE_ERR_MSG", {text}));
        a.set("hmtoclientenabled", answerBool(true));
        a.set("hmtoclientportnumber", answerText(*p));
        a.set("serverList", answerList({}));
        a.set("decoupledInstall", answerText("0"));
        text = *p;
    } else {
        // In server mode, a bare number is refused as a port typed into the server field.
        if (isDigits(text)) return ScreenResult::refuse(getLocalizedString("SERVER_PORT_ONLY_ERR"));
        auto parsed = parseServerList(text);
        if (!parsed.ok)
            return ScreenResult::refuse(formatLocalizedString("SERVER_NAME_INVALID", {parsed.badPart}));
        // One resolvable server is enough. Resolving is skipped on replay, so a resume needs no
        // name service.
        if (!parsed.servers.empty() && resolve) {
            auto family = asInt(a.get("preferredIPFamily"));
            bool any = std::any_of(parsed.servers.begin(), parsed.servers.end(), [&](const ServerEntry& s) {
                return name2IP(s.host, family ? static_cast<int>(*family) : 0).ok;
            });
            if (!any) {
                runState().PUSH_JOB_STATUS = QINSTALL_UNKNOWN_HM;
                return ScreenResult::refuse(getLocalizedString("SERVER_NAME_RESOLUTION_ERR"));
            }
            // Clears only the status this check set, so any other job status is kept.
            if (runState().PUSH_JOB_STATUS == QINSTALL_UNKNOWN_HM) runState().PUSH_JOB_STATUS = 0;
        }
        AnswerList items;
        for (const auto& s : parsed.servers) items.push_back(serverEntryText(s));
        a.set("hmtoclientenabled", answerBool(false));
        a.set("hmtoclientportnumber", answerNone());
        a.set("serverList", answerList(items));
        // An empty server list makes the install decoupled ("1").
        a.set("decoupledInstall", answerText(items.empty() ? "1" : "0"));
        if (items.empty()) getLog().info("No management server given: the install is decoupled");
    }
    // Both modes store the hub master macro as the server's names. RegisterToHubmaster writes them
    // to the registry.
    a.set("hmClientName", answerText(FW_HUBMASTER_MACRO));
    a.set("hmHostName", answerText(FW_HUBMASTER_MACRO));
    runState().SERVER_INFO = text;
    // The mode flag travels with the text so replay can choose the mode: "srv:8403" in server mode
    // is recorded as "srv:8403", the separator, then "0".
    recordNode(node, text + INPUT_FIELD_VALUE_SEP + (clientPort ? "1" : "0"));
    return ScreenResult::accept();
}

void NetworkScreenMethods::replayNetworkAnswers() {
    if (!hasInstallNavigator()) return;
    XMLHandler& nav = installNavigator();
    // Only nodes marked complete with a non-empty answer are replayed.
    auto recorded = [&](const char* key) -> std::optional<std::string> {
        const xml::Element* n = nav.findNode(key);
        if (!n || n->get(NAV_ATTR_COMPLETE, "") != NAV_TRUE) return std::nullopt;
        std::string answer = n->get(NAV_ATTR_ANSWER, "");
        if (answer.empty()) return std::nullopt;
        return answer;
    };
    auto check = [](const char* key, const ScreenResult& r) {
        if (!r)
            getLog().warning("The recorded answer of {} is not taken again: {}", key, r.message);
    };
    // The order matters: the proxy decision is replayed before the proxy values, so the values are
    // not cleared afterwards. A refused replay only logs a warning and leaves the answers as they
    // were.
    if (auto v = recorded("Interfaces")) check("Interfaces", InterfacesController(*v, nullptr));
    if (auto v = recorded("HubMasterrSelection")) {
        auto parts = split(*v, INPUT_FIELD_VALUE_SEP);
        // An answer without a separator is taken as server mode.
        const bool clientPort = parts.size() > 1 && trim(parts[1]) == "1";
        check("HubMasterrSelection", ServerSelectionController(parts.front(), clientPort, nullptr, false));
    }
    if (auto v = recorded("decideFWHttpProxy"))
        check("decideFWHttpProxy", DecideFWHttpProxyConfig(*v == "yes", nullptr));
    if (auto v = recorded("fwHttpProxy")) {
        auto parts = split(*v, INPUT_FIELD_VALUE_SEP);
        // The proxy answer must split into exactly host and port, or it is skipped.
        if (parts.size() == 2)
            check("fwHttpProxy", fwHttpProxyController(parts[0], parts[1], nullptr, false));
    }
}

ScreenResult NetworkScreenMethods::DecideFWHttpProxyConfig(bool useProxy, xml::Element* node) {
    inputs().set("isFWHttpProxyConfig", answerBool(useProxy));
    if (!useProxy) {
        inputs().set("fwHttpProxyHostName", answerNone());
        inputs().set("fwHttpProxyTunnelPortNumber", answerNone());
    }
    // Choosing the proxy marks its descendant screens incomplete again so they are asked, skipping
    // the node itself, which iter also yields. Declining skips them all.
    if (node && hasInstallNavigator()) {
        if (useProxy) {
            for (xml::Element* c : node->iter())
                if (c != node && c->has(NAV_ATTR_COMPLETE)) c->set(NAV_ATTR_COMPLETE, NAV_FALSE);
        } else {
            installNavigator().skipAllChildNodes(node);
        }
    }
    recordNode(node, useProxy ? "yes" : "no");
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::fwHttpProxyController(const std::string& host, const std::string& port,
                                                         xml::Element* node, bool resolve) {
    std::string h = trim(host), p = trim(port);
    if (h.empty()) return ScreenResult::refuse(getLocalizedString("FW_HTTPPROXY_HOST_EMPTY_ERR"));
    if (p.empty()) return ScreenResult::refuse(getLocalizedString("FW_HTTPPROXY_PORT_EMPTY_ERR"));
    // The host passes as a plain host name or as a valid IPv6 literal without blanks.
    if (!hostNameOk(h) && !(isValidIPV6address(h) && !hasControlOrBlank(h)))
        return ScreenResult::refuse(
            formatLocalizedString("INVALID_CHAR_HOSTNAME", {h, std::string(INVALID_CHARS_CLIENT_HOSTNAME)}));
    auto portOk = portText(p);
    if (!portOk) return ScreenResult::refuse(formatLocalizedString("PORT_RANGE_ERR_MSG", {p}));
    // Resolution here uses the default address family, unlike the server and host-name checks.
    if (resolve && !name2IP(h).ok)
        return ScreenResult::refuse(formatLocalizedString("HM_NAME_RESOLUTION_ERR", {h}));
    inputs().set("isFWHttpProxyConfig", answerBool(true));
    inputs().set("fwHttpProxyHostName", answerText(h));
    inputs().set("fwHttpProxyTunnelPortNumber", answerText(*portOk));
    recordNode(node, h + INPUT_FIELD_VALUE_SEP + *portOk);
    return ScreenResult::accept();
}

ScreenResult NetworkScreenMethods::DecoupledInstall(bool decoupled, xml::Element* node, bool actionOnly) {
    // Decoupling is refused when any package being installed is listed in NO_DECOUPLED_SUPPORT,
    // and the message depends on whether the call is action-only.
    if (decoupled) {
        std::vector<std::string> blocked;
        for (const auto& p : packagesBeingInstalled(*this))
            if (std::find(NO_DECOUPLED_SUPPORT.begin(), NO_DECOUPLED_SUPPORT.end(), p) !=
                NO_DECOUPLED_SUPPORT.end())
                blocked.push_back(p);
        if (!blocked.empty()) {
            getLog().error("Packages {} cannot be installed without registering", join(blocked, ","));
            return ScreenResult::refuse(actionOnly ? getLocalizedString("DECOUPLED_HM_ERR")
                                                   : getLocalizedString("NO_DECOUPLED_SUPPORT_MSG"));
        }
    }
    // Registering (not decoupled) is accepted only when configuredInstance is set.
    if (!decoupled && !configuredInstance) {
        // Registering during the install needs the registration calls, which
        // this build lacks: refuse now rather than after the whole install.
        getLog().error("Registering with the management server during the install is not available in this build");
        return ScreenResult::refuse(getLocalizedString("REGISTRATION_NOT_AVAILABLE"));
    }
    inputs().set("decoupledInstall", answerText(decoupled ? "1" : "0"));
    recordNode(node, decoupled ? "1" : "0");
    return ScreenResult::accept();
}

std::optional<std::string> NetworkScreenMethods::fwConfigDirectory() {
    // Tried in order: appDataDir, then installDir plus "/Base", then the Base dBASEHOME registry
    // value. nullopt when none is known.
    if (auto app = answerTextOf("appDataDir")) return *app;
    if (auto inst = answerTextOf("installDir")) return *inst + "/Base";
    if (auto base = inputs().registryValue("Base", "dBASEHOME"); base && !base->empty()) return *base;
    return std::nullopt;
}

bool NetworkScreenMethods::processServerFwConfigController(xml::Element*) {
    auto dir = fwConfigDirectory();
    if (!dir) {
        getLog().error("No directory known for the firewall configuration files");
        return false;
    }
    try {
        nlMakeDirs(*dir);
    } catch (const std::exception& e) {
        getLog().error("Cannot create {}: {}", *dir, e.what());
        return false;
    }
    const std::string installFile = *dir + "/FwConfigInstall.txt";
    const std::string configFile = *dir + "/FwConfig.txt";
    // The install file is created empty when missing, so the proxy section below can be appended
    // to it.
    if (!fs::exists(installFile)) {
        if (auto w = guarded::writeFileAtomic(installFile, ""); !w) {
            getLog().error(w.error);
            return false;
        }
    }
    auto items = serverItems();
    bool hmToClient = answerIsTrueText("hmtoclientenabled");
    auto clientPort = answerTextOf("hmtoclientportnumber");
    // With neither servers nor an enabled client port, there is nothing to route. The step
    // succeeds without writing FwConfig.txt and without setting isFwConfig.
    if (items.empty() && !(hmToClient && clientPort)) {
        getLog().info("server list and server port number are empty");
        return true;
    }
    std::vector<ServerEntry> servers;
    // Entries from the answers are parsed again, and one bad entry fails the step before anything
    // is written.
    for (const auto& item : items) {
        auto e = parseServerEntry(item);
        if (!e) {
            getLog().error("Invalid server entry in the answers: {}", item);
            return false;
        }
        servers.push_back(*e);
    }
    std::string client = answerTextOf("clientName").value_or("");
    // The client port is passed only when hm-to-client is enabled; otherwise the server routes are
    // written.
    std::string content =
        fwConfigText(client, servers, hmToClient ? clientPort : std::nullopt, runState().PROTOCOL_TYPE);
    if (auto w = guarded::writeFileAtomic(configFile, content); !w) {
        getLog().error(w.error);
        return false;
    }
    getLog().info("{} is created with content: \n{}", configFile, content);
    // isFwConfig later makes RegisterToHubmaster stop the stand-alone network daemon.
    inputs().set("isFwConfig", answerBool(true));
    if (answerIsTrueText("isFWHttpProxyConfig")) {
        auto host = answerTextOf("fwHttpProxyHostName");
        auto port = answerTextOf("fwHttpProxyTunnelPortNumber");
        if (host && port) {
            // The proxy section is appended to whatever the install file already holds.
            std::string existing = readFile(installFile).value_or("");
            if (auto w = guarded::writeFileAtomic(installFile, existing + fwHttpProxyText(*host, *port)); !w) {
                getLog().error(w.error);
                return false;
            }
        }
    }
    return true;
}

// ---- Registration step ----------------------------------------------------------------

void NetworkScreenMethods::applyLanguagePacks(const std::string& installDir, const std::string& instance) {
    auto pkgs = packagesBeingInstalled(*this);
    // Applies only when the web console package is among those being installed.
    if (!contains(pkgs, WEBCONSOLE_PKG)) return;
    const RunState& rs = runState();
    std::string mode;
    // For package installs, service packs and upgrades, "-all" is used when the web server package
    // is installed or being installed, and "-aw" otherwise.
    if (rs.PKG_INSTALL || rs.SERVICEPACK_INSTALL || rs.PKG_UPGRADE) {
        bool webServer =
            contains(installedPackagesOf(instance), WEB_SERVER_PKG) || contains(pkgs, WEB_SERVER_PKG);
        mode = webServer ? "-all" : "-aw";
    } else if (rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL) {
        auto flag = [&](const char* name) {
            auto it = rs.PATCHED_FLAGS.find(name);
            return it != rs.PATCHED_FLAGS.end() && it->second;
        };
        bool cc = flag("IS_COMMAND_CENTER_LANG_PACK_PATCHED");
        bool reports = flag("IS_REPORTS_LANG_PACK_PATCHED");
        if (cc && reports)
            mode = "-all";
        else if (cc)
            mode = "-aw";
        else if (reports)
            mode = "-r";
    }
    if (mode.empty()) return;
    std::string program = installDir + "/Base/nlApplyLanguagePacks";
    if (!fs::exists(program)) {
        getLog().warning("{} does not exist, language packs are not applied", program);
        return;
    }
    // The exit code is only logged, so a failing language pack tool does not stop registration.
    auto r = runIndependentCommand({program, mode, "-vm", instance});
    getLog().info("Applying the language packs ended with return code {}", r.exitCode);
}

void NetworkScreenMethods::runMultiPackageScripts(const std::string& installDir,
                                                  const std::string& instance) {
    // The clean script runs when any installed package is in NL_CLEAN_LIB_PKGS. The setup script
    // runs with INSTALL when a package being installed is in its table, and with UPDATE otherwise.
    auto installed = installedPackagesOf(instance);
    std::string clean = installDir + "/Base/" + WEBCONSOLE_CLEANLIBRARIES;
    if (fs::exists(clean) && anyIn(installed, NL_CLEAN_LIB_PKGS)) runIndependentCommand({clean});
    std::string setup = installDir + "/Base/" + WEBCONSOLE_SETUPWEBCONSOLE;
    if (fs::exists(setup)) {
        bool install = anyIn(packagesBeingInstalled(*this), NL_SETUP_WEBCONSOLE_SCRIPT_PKGS);
        runIndependentCommand({setup, install ? "INSTALL" : "UPDATE"});
    }
}

void NetworkScreenMethods::pushSuccessStatus() {
    RunState& rs = runState();
    // Only push package jobs carry a status. A seed job that is not an upgrade gets the base
    // package success, and an existing warning code is kept rather than overwritten.
    if (!rs.IS_PUSH_PACKAGE_JOB) return;
    if ((rs.SEED_JOB || rs.JOB_ID == "SEEDING") && !rs.PKG_UPGRADE) {
        rs.PUSH_JOB_STATUS = QINSTALL_BASE_PACKAGE_SUCCESS;
        return;
    }
    if (isInstallWarningCode(rs.PUSH_JOB_STATUS)) return;
    rs.PUSH_JOB_STATUS = rs.SERVICEPACK_INSTALL ? QUPDATE_SUCCESS : QINSTALL_SUCCESS;
}

ScreenResult NetworkScreenMethods::RegisterToHubmaster(xml::Element* node, bool actionOnly) {
    RunState& rs = runState();
    bool onlySP = answerIsTrueText("installOnlySP");
    // Recording answers, service-pack-only runs, roles-installer runs and already registered
    // clients accept without doing any work.
    if (rs.RECORD_ANSWERS || onlySP || facts().ROM || rs.REGISTERED_TO_HM) {
        getLog().info("Registration is not needed in this run");
        return ScreenResult::accept();
    }
    // The node is marked incomplete and saved first, so a run interrupted part way through repeats
    // this step when it resumes.
    if (node) {
        node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
        if (hasInstallNavigator()) installNavigator().updateXml();
    }
    auto installDir = answerTextOf("installDir");
    auto instance = answerTextOf("instance");
    // A missing directory, a missing instance or an invalid instance name all give the same
    // refusal.
    if (!installDir || !instance || !isValidInstanceName(*instance))
        return ScreenResult::refuse("Installation directory is not specified");
    bool decoupled = isDecoupled();

    applyLanguagePacks(*installDir, *instance);
    runMultiPackageScripts(*installDir, *instance);

    std::string line = "Answers:";
    // Logs every answer on one line as name=value pairs.
    for (const auto& [name, value] : inputs().properties()) line += " " + name + "=" + value + ";";
    getLog().info(line);

    // The daemon is stopped when a firewall configuration was written or a stand-alone daemon is
    // known to be running.
    if (answerIsTrueText("isFwConfig") || envValue("NLFWD_PID") ||
        envValue("standAlonefwcStarted") == std::optional<std::string>("yes"))
        stopStandAloneNLFWD();

    // The job's success status is set only once the work below has been done:
    // a later refusal must not leave a success behind.
    const std::string notAvailable = getLocalizedString("REGISTRATION_NOT_AVAILABLE");
    if (rs.IS_HM) {
        getLog().error("Registering the management server itself is not available in this build");
        return ScreenResult::refuse(notAvailable);
    }

    {
        ShowProgress wait(getLocalizedString("SIM_REGISTRATION_MESSAGE"), actionOnly);
        // The client request file is written inside the progress scope. A failure refuses before
        // anything reaches the registry.
        auto sim = createsimxml("IC");
        if (!sim.ok) {
            getLog().error("Could not write the install client request: {}", sim.error);
            return ScreenResult::refuse(getLocalizedString("SIM_IC_CREATE_ERR"));
        }
    }
    try {
        UnixRegistryHelper reg(*instance);
        auto hmClient = answerTextOf("hmClientName");
        auto hmHost = answerTextOf("hmHostName");
        if (hmClient) reg.setRegistry("HubMaster", "sHMCLIENTNAME", *hmClient);
        if (hmHost) reg.setRegistry("HubMaster", "sHMHOSTNAME", *hmHost);
        // Only a registering install sets the auto-register and hide-register values.
        if (!decoupled) {
            reg.setRegistry("Session", "nAutoRegister", 1);
            reg.setRegistry("Session", "nHideRegisterMe", std::string_view("1"));
        }
    } catch (const std::exception& e) {
        getLog().error("Could not write the management server names: {}", e.what());
        return ScreenResult::refuse(getLocalizedString("SIM_IC_CREATE_ERR"));
    }

    if (answerIsTrueText("isFailOverInstallOnExistingProdHM") || answerTextOf("failOverType")) {
        getLog().error("Fail-over installs of the management server are not available in this build");
        return ScreenResult::refuse(notAvailable);
    }

    // The decoupled registry is created only when configuredInstance is not set.
    if (!configuredInstance) {
        ShowProgress wait(getLocalizedString("DECOUPLE_REGISTRY_MESSAGE"), actionOnly);
        try {
            UnixRegistryHelper reg(*instance);
            PackageRecordInputs in;
            in.instance = *instance;
            PackageRegistry(reg, in).createDecoupledRegistry();
        } catch (const std::exception& e) {
            getLog().error("Could not write the decoupled registry: {}", e.what());
            return ScreenResult::refuse(getLocalizedString("SIM_IC_CREATE_ERR"));
        }
    }
    {
        ShowProgress wait(getLocalizedString("INSTALLATION_SETTING_PERMISSION"), actionOnly);
        setPermissions();
    }
    {
        ShowProgress wait(getLocalizedString("START_SERVICES"), actionOnly);
        if (!startServices())
            return ScreenResult::refuse("Failed to start services. Please check the log files.");
    }

    // A registering install is refused here, after its services have started, so its node stays
    // incomplete.
    if (!decoupled) {
        getLog().error(
            "Waiting for the registration with the management server is not available in this build; the "
            "client was installed and its services started, but it is not registered");
        return ScreenResult::refuse(notAvailable);
    }

    // The node is marked complete and saved before the success status is set, so the status never
    // gets ahead of the recorded step.
    if (node) {
        node->set(NAV_ATTR_ANSWER, "Complete");
        node->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    }
    if (hasInstallNavigator()) installNavigator().updateXml();
    pushSuccessStatus();
    getLog().info("Decoupled install: the client will register with the management server later");
    return ScreenResult::accept();
}

}  // namespace dzv
