/*
 * Implements the install screens that set how the client is known on the network and how it
 * reaches the management server. A screen's constructor or initialize() picks a default from
 * answer-file arguments, the previous answer, other answers or system queries. render() builds the
 * widgets, and process() takes either the submitted values or, when ActionOnly is set, the
 * default. Most screens record the answer with answerChanging() and pass it to the installer
 * process, failing the screen on refusal. State is shared through the inputs() answers, the
 * navigator's node attributes and installProcessObj() flags such as configuredInstance, so a
 * screen's flags can depend on what earlier screens processed. registerNetworkControllers() maps
 * screen names to the classes that build them.
 */
#include "install/installui_network.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installerprocess_network.h"
#include "installmodel/services.h"
#include "registry/instances.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {

namespace {

// True only for fully silent runs; several initializers take answer-file arguments only then, or
// when the screen itself is ActionOnly.
bool silentRun() { return installScreensMode().silent; }

// Accepts a bool, the strings "1", "true" or "yes" in any case, or the integer 1. Anything else is
// false, including an absent answer: "YES" gives true and 2 gives false.
bool answerTrue(const std::string& field) {
    AnswerValue v = inputs().get(field);
    if (auto b = asBool(v)) return *b;
    if (auto s = asString(v)) return *s == "1" || iequals(*s, "true") || iequals(*s, "yes");
    if (auto i = asInt(v)) return *i == 1;
    return false;
}

// Gives the trimmed text of an answer, or nullopt when it is absent, blank or the text "None", so
// callers can chain it as a fallback.
std::optional<std::string> answerOf(const std::string& field) {
    auto v = inputs().text(field);
    if (!v || trim(*v).empty() || *v == "None") return std::nullopt;
    return trim(*v);
}

bool onlyFeatureRelease() { return answerTrue("installOnlySP"); }

// A null node or a missing navigator yields false without querying the navigator.
bool recommended(const xml::Element* node) {
    return node && hasInstallNavigator() && installNavigator().isNodeRecommended(node);
}

// An index past the end or a None value gives ""; text is returned as it is and any other value
// goes through toText().
std::string valueText(const Values& values, std::size_t i) {
    if (i >= values.size() || values[i].isNone()) return "";
    if (values[i].isText()) return values[i].text();
    return values[i].toText();
}

// False for an index past the end.
bool valueTrue(const Values& values, std::size_t i) { return i < values.size() && values[i].isTrue(); }

// Only non-negative integers count as a selected index; text, None or negative values give
// nullopt, which callers treat as no selection.
std::optional<std::size_t> valueIndex(const Values& values, std::size_t i) {
    if (i >= values.size() || !values[i].isInt() || values[i].integer() < 0) return std::nullopt;
    return static_cast<std::size_t>(values[i].integer());
}

// Marks every node below `node` incomplete again (the walk visits them).
void reopenChildren(xml::Element* node) {
    // The c != node test leaves node's own state alone if iter() yields it. Only nodes that
    // already carry the attribute are reset.
    if (!node) return;
    for (xml::Element* c : node->iter())
        if (c != node && c->has(NAV_ATTR_COMPLETE)) c->set(NAV_ATTR_COMPLETE, NAV_FALSE);
}

// Marks the screens after `node` under the same parent complete (skipped).
void skipFollowingSiblings(xml::Element* node) {
    if (!node || !node->parent()) return;
    // Becomes true once node itself is passed, so earlier siblings and node are left untouched.
    bool after = false;
    for (xml::Element* s : node->parent()->children()) {
        if (s == node) {
            after = true;
            continue;
        }
        if (!after) continue;
        if (s->has(NAV_ATTR_COMPLETE)) s->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        // The navigator also skips the subtree of each later sibling, whether or not that sibling
        // carries the complete attribute.
        installNavigator().skipAllChildNodes(s);
    }
}

// Writes the navigator state back to its XML; without a navigator this does nothing.
void saveNavigator() {
    if (hasInstallNavigator()) installNavigator().updateXml();
}

// Yes is always option 0 and No option 1, and exactly one of them starts selected. Callers read
// index 0 as yes.
std::unique_ptr<Render> yesNoScreen(const std::string& title, const std::string& text, bool yes) {
    auto r = std::make_unique<Render>(title);
    r->add(std::make_shared<SimpleText>(text));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("ACCEPT_YES"), yes);
    list->add_option(getLocalizedString("ACCEPT_NO"), !yes);
    return r;
}

// Processes a screen's answer through the installer process and reports a
// refusal through the error routine.
bool report(InstallScreen& screen, const ScreenResult& r, bool silent) {
    // On refusal the result is whatever errorMessage() returns for this screen and silent flag.
    if (r) return true;
    return errorMessage(screen, silent, r.message);
}

}  // namespace

// ---- InterfacesController ----------------------------------------------------------

InterfacesController::InterfacesController() {
    Answers& a = inputs();
    // Set only when the answer is still empty: 1 without IPv6 support, otherwise the run state's
    // default family.
    if (isNone(a.get("preferredIPFamily"))) {
        long long family = hasIPV6() ? runState().DEFAULT_PREFERRED_INTERFACE : 1;
        a.set("preferredIPFamily", answerInt(family));
    }
    // Each pair is stored as (display name, address), and the display name falls back to the
    // address when the interface has no name.
    if (auto list = getListofInterfaces())
        for (const auto& [address, name] : *list)
            interfaces_.emplace_back(name.empty() ? address : name, address);
    // The host name counts as known when the answer file, the answers or the navigator's recorded
    // answer already hold one.
    bool hostKnown =
        silentArg("clienthostname") || answerOf("clientHostName") ||
        (hasInstallNavigator() &&
         !installNavigator().getAttribute(NAV_ATTR_ANSWER, "clientHostName").value_or("").empty());
    // With fewer than two interfaces, or a known host name, there is nothing to choose, so the
    // screen is processed without display.
    if (interfaces_.size() < 2 || hostKnown) ActionOnly = true;
}

std::unique_ptr<Render> InterfacesController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INTERFACES_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("MULTIPLE_INTERFACES_MESSAGE")));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    std::string previous = previousAnswer();
    bool any = false;
    for (const auto& [name, address] : interfaces_) {
        // Only the first interface whose name equals the previous answer is preselected, even if
        // names repeat.
        bool sel = !any && name == previous;
        any = any || sel;
        list->add_option(name + " " + address, sel);
    }
    // Without a match the first interface is selected, so an option is always selected when the
    // list is not empty.
    if (!any && !interfaces_.empty()) list->select_option(0);
    r->disable_prev_button();
    return r;
}

bool InterfacesController::process(const Values& values) {
    std::string chosen;
    if (ActionOnly) {
        // ActionOnly with exactly one interface picks it. With none, or with several but a known
        // host name, chosen stays empty.
        if (interfaces_.size() == 1) chosen = interfaces_.front().first;
    } else {
        auto i = valueIndex(values, 0);
        // A missing or out-of-range selection fails the screen with the page's own message.
        if (!i || *i >= interfaces_.size()) return fail(getLocalizedString("MULTIPLE_INTERFACES_MESSAGE"));
        chosen = interfaces_[*i].first;
    }
    // The answer is recorded before the installer process sees it, even if it is then refused.
    answerChanging(chosen);
    // ActionOnly doubles as the silent flag, so refusals on screens without display are reported
    // without one.
    return report(*this, installProcessObj().InterfacesController(chosen, node), ActionOnly);
}

// ---- NameScreen --------------------------------------------------------------------------

std::unique_ptr<Render> NameScreen::render() {
    // The subclass supplies the text keys, and the field is prefilled with default_.
    const Texts t = texts();
    auto r = std::make_unique<Render>(getLocalizedString(t.title));
    r->add(std::make_shared<SimpleText>(getLocalizedString(t.message)));
    r->add(std::make_shared<TextOption>(getLocalizedString(t.label), default_));
    return r;
}

bool NameScreen::process(const Values& values) {
    // Without display the default set by initialize() is used; otherwise the first field, trimmed.
    std::string name = ActionOnly ? default_ : trim(valueText(values, 0));
    answerChanging(name);
    auto r = check(name);
    if (r) {
        // Only an accepted name replaces default_; a refused one leaves the earlier default for
        // the next display.
        default_ = name;  // shown again after Back
        return true;
    }
    std::optional<std::string> status;
    // When the check leaves this push-job status in the run state, fail() also receives the status
    // name.
    if (runState().PUSH_JOB_STATUS == QINSTALL_FAILED_LONGER_CLIENT_NAME)
        status = std::string("QINSTALL_FAILED_LONGER_CLIENT_NAME");
    return fail(r.message, status);
}

// ---- ClientHostNameController -------------------------------------------------------

ClientHostNameController::ClientHostNameController() {
    // On a node the navigator recommends, the screen is processed without display.
    if (recommended(node)) ActionOnly = true;
    initialize();
}

void ClientHostNameController::initialize() {
    // Defaults by priority: the previous answer on a recommended node, then the answer-file host
    // name (silent or without display), then the previous answer, then the interfaceName answer,
    // and last the machine's host name.
    if (recommended(node) && !previousAnswer().empty()) {
        default_ = previousAnswer();
    } else if (auto v = silentArg("clienthostname"); v && (silentRun() || ActionOnly)) {
        default_ = *v;
    } else if (!previousAnswer().empty()) {
        default_ = previousAnswer();
    } else if (auto i = answerOf("interfaceName")) {
        default_ = *i;
    } else {
        default_ = getHostname();
    }
}

NameScreen::Texts ClientHostNameController::texts() const {
    return {"CLIENT_HOST_NAME_PAGE_TITLE", "CLIENT_HOST_NAME_MESSAGE", "CLIENT_HOST_NAME_LABEL"};
}

ScreenResult ClientHostNameController::check(const std::string& name) {
    return installProcessObj().ClientHostNameController(name, node, ActionOnly);
}

// ---- ClientNameController -------------------------------------------------------------

ClientNameController::ClientNameController() {
    if (recommended(node)) ActionOnly = true;
    initialize();
}

void ClientNameController::initialize() {
    // Same priority as the host-name screen, except the last fallback is the generated client
    // name.
    if (recommended(node) && !previousAnswer().empty()) {
        default_ = previousAnswer();
    } else if (auto v = silentArg("clientname"); v && (silentRun() || ActionOnly)) {
        default_ = *v;
    } else if (!previousAnswer().empty()) {
        default_ = previousAnswer();
    } else {
        default_ = getClientName();
        auto number = installProcessObj().instanceNumber;
        // A suffix is added only when the instance number is present and not 1. For example,
        // instance 3 gives "<name>_3", while instance 1 or none gives the bare name.
        if (number && *number != 1) default_ += "_" + std::to_string(*number);
    }
}

NameScreen::Texts ClientNameController::texts() const {
    return {"CLIENT_NAME_PAGE_TITLE", "CLIENT_NAME_MESSAGE", "CLIENT_NAME_LABEL"};
}

ScreenResult ClientNameController::check(const std::string& name) {
    return installProcessObj().ClientNameController(name, node, ActionOnly);
}

// ---- NLDPortSelection ---------------------------------------------------------------------

NLDPortSelection::NLDPortSelection() {
    // No going back from this screen; the first instance on the machine takes the port without
    // asking.
    allowBack = false;
    if (!ActionOnly && isThisFirstInstance()) ActionOnly = true;
    initialize();
}

void NLDPortSelection::initialize() {
    // The answer-file port is used only in silent runs and only when it parses to a positive
    // integer. For example, "0" or "abc" falls through to the later choices.
    if (auto v = silentArg("nldport"); v && silentRun()) {
        auto n = parseInt(*v);
        if (n && *n > 0) {
            default_ = *v;
            return;
        }
    }
    if (!previousAnswer().empty()) {
        default_ = previousAnswer();
        return;
    }
    int start = getDefaultNLDPort();
    // A standby node in a failover setup starts the search from its own default port.
    if (answerOf("failOverType") == std::optional<std::string>(std::to_string(FAILOVER_ON_STANDBYNODE)))
        start = getStandByFailOverInstDefaultNLDPort();
    auto port = getNextAvailablePort(start);
    // If no free port is found from start, start itself becomes the default and the failure is
    // logged as a warning.
    default_ = port ? std::to_string(*port.port) : std::to_string(start);
    if (!port) getLog().warning("No free communications port found: {}", port.error);
}

std::unique_ptr<Render> NLDPortSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("NLD_PORT_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("NLD_PORT_MESSAGE")));
    r->add(std::make_shared<TextOption>(getLocalizedString("NLD_PORT_LABEL"), default_));
    return r;
}

bool NLDPortSelection::process(const Values& values) {
    std::string port = ActionOnly ? default_ : trim(valueText(values, 0));
    // A port of "0" becomes 8400 only when answers are being recorded and files staged.
    if (port == "0" && runState().RECORD_ANSWERS && runState().STAGE_FILES) port = "8400";
    answerChanging(trim(port));
    // default_ keeps its old value unless the installer process accepts the port.
    if (!report(*this, installProcessObj().NLDPortSelection(port, node), ActionOnly)) return false;
    default_ = trim(port);
    return true;
}

// ---- FleetZoneGlobalFilterSelection ----------------------------------------------------------

FleetZoneGlobalFilterSelection::FleetZoneGlobalFilterSelection() {
    allowBack = false;
    // For a feature-release-only install the screen is skipped, and process() returns without
    // recording anything.
    if (onlyFeatureRelease()) {
        skip_ = true;
        ActionOnly = true;
    }
    if (auto v = silentArg("globalfilters"); v && (silentRun() || ActionOnly))
        default_ = *v;
    else if (!previousAnswer().empty())
        default_ = previousAnswer();
    else
        default_ = GLOBAL_FILTERS;
}

std::unique_ptr<Render> FleetZoneGlobalFilterSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("GLOBAL_FILTER_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("GLOBAL_FILTER_MESSAGE")));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // The stored answer maps to the options: "0" is the first, "1" the second, and any other value
    // the third.
    list->add_option(getLocalizedString("GLOBAL_FILTER_CELL_LEVEL"), default_ == "0");
    list->add_option(getLocalizedString("GLOBAL_FILTER_ALWAYS_USE"), default_ == "1");
    list->add_option(getLocalizedString("GLOBAL_FILTER_DONOT_USE"), default_ != "0" && default_ != "1");
    return r;
}

bool FleetZoneGlobalFilterSelection::process(const Values& values) {
    if (skip_) return true;
    std::string v = default_;
    if (!ActionOnly) {
        auto i = valueIndex(values, 0);
        // Options 0–2 become "0", "1" or "2"; a missing selection falls back to GLOBAL_FILTERS.
        v = i && *i < 3 ? std::to_string(*i) : GLOBAL_FILTERS;
    }
    answerChanging(v);
    if (!report(*this, installProcessObj().FleetZoneGlobalFilterSelection(v, node), ActionOnly)) return false;
    default_ = v;
    return true;
}

// ---- DecideToConfigure -------------------------------------------------------------------

DecideToConfigure::DecideToConfigure() { ActionOnly = true; }

std::unique_ptr<Render> DecideToConfigure::render() {
    return yesNoScreen(getLocalizedString("CONFIGURE_PAGE_TITLE"), getLocalizedString("CONFIGURE_MESSAGE"),
                       previousAnswer() != "No");
}

// Never displayed (the constructor sets ActionOnly); the submitted values are ignored and the
// decision comes only from the install state.
bool DecideToConfigure::process(const Values&) {
    auto& nav = installNavigator();
    auto& proc = installProcessObj();
    const RunState& rs = runState();
    std::string answer = "Yes";
    // For a feature-release-only install or a ROM fact, the whole configuration branch is skipped.
    if (onlyFeatureRelease() || facts().ROM) {
        answer = "No";
        nav.skipAllChildNodes(node);
    } else if (rs.HMDB_INSTALL && rs.IS_HM) {
        answer = "No";
        // For a database install on the management server itself, the skip is given HMDB_CFG_LIST.
        nav.skipAllChildNodes(node, HMDB_CFG_LIST);
    } else if (!rs.NEW_INSTANCE && inputs().hasRegistry()) {
        auto chatter = inputs().registryValue("Session", "nChatterFlag");
        // On an existing instance, any chatter flag other than "1" (including none) marks the
        // instance as registered. The answer still stays "Yes".
        if (!chatter || trim(*chatter) != "1") {
            getLog().info("The instance is registered with the management server already");
            // Later screens read this flag, several in their constructors, so it reaches only
            // screens constructed after this call.
            proc.configuredInstance = true;
            inputs().set("decoupledInstall", answerText("0"));
            nav.skipAllChildNodes(node);
        } else {
            reopenChildren(node);
        }
    } else {
        auto pkgs = packagesBeingInstalled(proc);
        // An empty package list never counts as only-independent, so its branch is reopened.
        bool onlyIndependent =
            !pkgs.empty() && std::all_of(pkgs.begin(), pkgs.end(),
                                         [](const std::string& p) { return isIndependentPackage(p); });
        if (onlyIndependent) {
            getLog().info("Only packages that run without services are installed: no registration screens");
            answer = "No";
            inputs().set("decoupledInstall", answerText("1"));
            nav.skipAllChildNodes(node);
        } else {
            reopenChildren(node);
        }
    }
    // The decision is stored on the node and saved in every branch, and the screen always
    // succeeds.
    node->set(NAV_ATTR_ANSWER, answer);
    saveNavigator();
    return true;
}

// ---- ServerSelectionController --------------------------------------------------------------

std::pair<std::string, bool> ServerSelectionController::fieldFromAnswerFile() {
    auto type = silentArg("firewallConnectionType");
    auto host = silentArg("hmhostname");
    auto port = silentArg("portNumber");
    // IPv6 literals, recognised by a colon, are bracketed so the port can follow: "fe80::1"
    // becomes "[fe80::1]".
    auto bracket = [](const std::string& h) { return h.find(':') != std::string::npos ? "[" + h + "]" : h; };
    // Connection type "0" gives host:port, with the default tunnel port when no port is given, or
    // "" without a host.
    if (type == std::optional<std::string>("0"))
        return {host ? bracket(*host) + ":" + port.value_or(DEFAULT_TUNNEL_PORT) : std::string(), false};
    // Type "1" gives only the port, with the client-port flag set.
    if (type == std::optional<std::string>("1")) return {port.value_or(DEFAULT_TUNNEL_PORT), true};
    // Type "2" joins the proxies as host:port entries separated by ";", skipping blank host names.
    if (type == std::optional<std::string>("2")) {
        std::vector<std::string> parts;
        if (installScreensMode().args)
            for (const auto& p : installScreensMode().args->clientProxyInfo) {
                std::string h = trim(p.hostName);
                if (h.empty()) continue;
                std::string pt = trim(p.portNumber);
                parts.push_back(bracket(h) + ":" + (pt.empty() ? std::string(DEFAULT_TUNNEL_PORT) : pt));
            }
        return {join(parts, ";"), false};
    }
    // Any other or absent type uses the host with the default tunnel port, or "" without a host.
    if (host) return {bracket(*host) + ":" + DEFAULT_TUNNEL_PORT, false};
    return {"", false};
}

ServerSelectionController::ServerSelectionController() {
    // An instance that is already registered needs no server, so the screen is skipped.
    if (installProcessObj().configuredInstance) {
        skip_ = true;
        ActionOnly = true;
    }
    initialize();
}

void ServerSelectionController::initialize() {
    if (silentRun() || ActionOnly) {
        std::tie(value_, clientPort_) = fieldFromAnswerFile();
        return;
    }
    // The previous answer has the form written by process(): the value, the separator, then "1"
    // when the field holds the client port.
    auto parts = split(previousAnswer(), INPUT_FIELD_VALUE_SEP);
    value_ = parts.empty() ? std::string() : parts[0];
    clientPort_ = parts.size() > 1 && parts[1] == "1";
}

std::unique_ptr<Render> ServerSelectionController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("SERVER_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("SERVER_MESSAGE")));
    auto field = r->add(std::make_shared<TextOption>(
        getLocalizedString(clientPort_ ? "CLIENT_PORT_INPUT_LBL" : "SERVER_INPUT_LBL"), value_));
    // The callback holds only a weak reference, so it does not keep the field alive; once the
    // field is gone it does nothing.
    std::weak_ptr<TextOption> weak = field;
    r->add(std::make_shared<BoolOption>(
        getLocalizedString("SERVER_CHKBOX_TXT"), "", "", clientPort_,
        [weak](BoolOption&, bool state, const std::string&) {
            if (auto f = weak.lock()) {
                // Ticking the box relabels the field for the client port and fills in the default
                // tunnel port; unticking clears it.
                if (state)
                    f->changeLabel(getLocalizedString("CLIENT_PORT_INPUT_LBL"), DEFAULT_TUNNEL_PORT);
                else
                    f->changeLabel(getLocalizedString("SERVER_INPUT_LBL"), "");
            }
        }));
    return r;
}

bool ServerSelectionController::process(const Values& values) {
    if (skip_) {
        // A skipped screen still records that the install is not decoupled.
        inputs().set("decoupledInstall", answerText("0"));
        return true;
    }
    std::string value = value_;
    bool clientPort = clientPort_;
    if (!ActionOnly) {
        value = trim(valueText(values, 0));
        // Value 1 is the check box: true means the field holds the client port.
        clientPort = valueTrue(values, 1);
    }
    answerChanging(value + INPUT_FIELD_VALUE_SEP + (clientPort ? "1" : "0"));
    // The last argument is true only for a displayed screen.
    auto r = installProcessObj().ServerSelectionController(value, clientPort, node, !ActionOnly);
    if (r) {
        // Only an accepted entry replaces what the next display shows.
        value_ = value;  // shown again after Back
        clientPort_ = clientPort;
        return true;
    }
    std::optional<std::string> status;
    // When this push-job status is in the run state after the call, fail() also receives the
    // status name.
    if (runState().PUSH_JOB_STATUS == QINSTALL_UNKNOWN_HM) status = std::string("QINSTALL_UNKNOWN_HM");
    return fail(r.message, status);
}

// ---- DecideFWHttpProxyConfig / fwHttpProxyController ---------------------------------------------

DecideFWHttpProxyConfig::DecideFWHttpProxyConfig() { initialize(); }

void DecideFWHttpProxyConfig::initialize() {
    // A registered instance, a decoupled install or a server-to-client connection needs no proxy
    // question.
    skip_ = installProcessObj().configuredInstance || NetworkScreenMethods::isDecoupled() ||
            answerTrue("hmtoclientenabled");
    if (skip_) ActionOnly = true;
    if (silentRun() || ActionOnly)
        default_ = silentArg("httpProxyHostName").has_value();
    else
        default_ = previousAnswer() == "yes";
}

std::unique_ptr<Render> DecideFWHttpProxyConfig::render() {
    return yesNoScreen(getLocalizedString("FW_HTTPPROXY_PAGE_TITLE"),
                       getLocalizedString("FW_HTTPPROXY_MESSAGE"), default_);
}

bool DecideFWHttpProxyConfig::process(const Values& values) {
    bool use = default_;
    if (skip_) {
        // A skipped screen always sends false, whatever the default.
        use = false;
    } else if (!ActionOnly) {
        auto i = valueIndex(values, 0);
        // Option 0 is Yes; no selection counts as No.
        use = i && *i == 0;
    }
    answerChanging(use ? "yes" : "no");
    if (!report(*this, installProcessObj().DecideFWHttpProxyConfig(use, node), ActionOnly)) return false;
    // The default is kept only for screens that are not skipped.
    if (!skip_) default_ = use;
    return true;
}

fwHttpProxyController::fwHttpProxyController() {
    // Without display the values come from the answer file, otherwise from the previous answer,
    // split as process() joins them.
    if (silentRun() || ActionOnly) {
        host_ = silentArg("httpProxyHostName").value_or("");
        port_ = silentArg("httpProxyPortNumber").value_or("");
    } else {
        auto parts = split(previousAnswer(), INPUT_FIELD_VALUE_SEP);
        if (!parts.empty()) host_ = parts[0];
        if (parts.size() > 1) port_ = parts[1];
    }
}

std::unique_ptr<Render> fwHttpProxyController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("FW_HTTPPROXY_PAGE_TITLE"));
    r->add(std::make_shared<TextOption>(getLocalizedString("FW_HTTPPROXY_HOSTNAME_ENTER_MESSAGE"), host_));
    r->add(std::make_shared<TextOption>(getLocalizedString("FW_HTTPPROXY_PORT_ENTER_MESSAGE"), port_));
    return r;
}

bool fwHttpProxyController::process(const Values& values) {
    std::string host = host_, port = port_;
    if (!ActionOnly) {
        host = trim(valueText(values, 0));
        port = trim(valueText(values, 1));
    }
    answerChanging(host + INPUT_FIELD_VALUE_SEP + port);
    // The proxy is resolved only on a displayed screen in a coupled install.
    bool resolve = !ActionOnly && !NetworkScreenMethods::isDecoupled();
    if (!report(*this, installProcessObj().fwHttpProxyController(host, port, node, resolve), ActionOnly))
        return false;
    host_ = host;
    port_ = port;
    return true;
}

// ---- processServerFwConfigController ------------------------------------------------------------

processServerFwConfigController::processServerFwConfigController() {
    // A screen that would be shown instead only displays its wait text and advances.
    if (!ActionOnly) dummyShow = true;
}

std::unique_ptr<Render> processServerFwConfigController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("SERVER_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("HUBMASTER_FW_WAIT_MESSAGE")));
    return r;
}

bool processServerFwConfigController::process(const Values&) {
    auto& proc = installProcessObj();
    // A registered instance or a recorded-answers run returns here, before the network daemon is
    // stopped.
    if (proc.configuredInstance) {
        getLog().info("Configured instance. Not creating FwConfig.txt");
        return true;
    }
    if (runState().RECORD_ANSWERS) {
        getLog().info("Custom package creation. Not creating FwConfig.txt");
        return true;
    }
    // The standalone network daemon is stopped before any configuration is written.
    stopStandAloneNLFWD();
    bool hasServers = false;
    if (auto l = asList(inputs().get("serverList"))) hasServers = !l->empty();
    // The firewall configuration is written only with a server-to-client connection or a non-empty
    // server list.
    if (answerTrue("hmtoclientenabled") || hasServers) {
        bool ok;
        {
            // The progress display lives in its own block, so it ends before any failure is shown.
            ShowProgress wait(getLocalizedString("HUBMASTER_FW_WAIT_MESSAGE"), ActionOnly);
            ok = proc.processServerFwConfigController(node);
        }
        if (!ok) return fail(getLocalizedString("FW_CONFIG_ERR"));
    }
    if (NetworkScreenMethods::isDecoupled()) {
        getLog().info("Decoupled install. Not checking connectivity");
        saveNavigator();
        return true;
    }
    const auto& mode = installScreensMode();
    bool decideConfig = silentArg("decideconfig") == std::optional<std::string>("1");
    // In silent runs, and in semi-silent runs with decideconfig set to "1", the step succeeds
    // unless an installed package on the named instance needs authentication.
    if (mode.silent || (mode.semiSilent && decideConfig)) {
        std::vector<std::string> installed;
        // Without a valid instance name the list stays empty, so no authentication is needed.
        if (auto inst = answerOf("instance"); inst && isValidInstanceName(*inst)) {
            for (const auto& p : packagesBeingInstalled(proc))
                if (isPackageInstalled(p, *inst)) installed.push_back(p);
        }
        bool authNeeded = std::any_of(installed.begin(), installed.end(), [](const std::string& p) {
            return std::find(AUTH_REQ_PKGS.begin(), AUTH_REQ_PKGS.end(), p) != AUTH_REQ_PKGS.end();
        });
        if (!authNeeded) {
            saveNavigator();
            return true;
        }
    }
    // Every other coupled path ends here with the screen failed.
    getLog().error(
        "Checking the connection to the management server through the network daemon is not "
        "available in this build");
    return fail(getLocalizedString("REGISTRATION_NOT_AVAILABLE"));
}

// ---- DecoupledInstall ---------------------------------------------------------------------------

DecoupledInstall::DecoupledInstall() : hiddenByMode_(ActionOnly) { initialize(); }

void DecoupledInstall::initialize() {
    auto& proc = installProcessObj();
    skip_ = proc.configuredInstance;
    bool hasServers = false;
    if (auto l = asList(inputs().get("serverList"))) hasServers = !l->empty();
    // With no server list and no server-to-client connection, the install is decoupled without
    // asking.
    forced_ = !hasServers && !answerTrue("hmtoclientenabled");
    if (skip_ || forced_) ActionOnly = true;
    if (silentRun() || hiddenByMode_)
        default_ = silentArg("decideconfig") == std::optional<std::string>("1");
    else
        default_ = previousAnswer() == "1";
}

std::unique_ptr<Render> DecoupledInstall::render() {
    return yesNoScreen(getLocalizedString("DECOUPLED_INSTALL"), getLocalizedString("DECOUPLED_INSTALL_MSG"),
                       default_);
}

bool DecoupledInstall::process(const Values& values) {
    if (skip_) {
        inputs().set("decoupledInstall", answerText("0"));
        return true;
    }
    bool decoupled = default_;
    if (!ActionOnly) {
        auto i = valueIndex(values, 0);
        // Option 0 is Yes, meaning decoupled; no selection means coupled.
        decoupled = i && *i == 0;
    }
    // A forced install stays decoupled whatever was selected.
    if (forced_) decoupled = true;
    // An authorization code from the run state or the answer file always makes the install
    // coupled, overriding even a forced choice.
    if (runState().AUTHCODE || silentArg("authcode")) {
        if (decoupled)
            getLog().info("An authorization code is given: the client registers during the install");
        decoupled = false;
    }
    answerChanging(decoupled ? "1" : "0");
    if (!report(*this, installProcessObj().DecoupledInstall(decoupled, node, ActionOnly), ActionOnly))
        return false;
    // A forced decision is not kept as the default.
    if (!forced_) default_ = decoupled;
    // The screens that talk to the management server have nothing to do now.
    if (decoupled) {
        skipFollowingSiblings(node);
        saveNavigator();
    }
    return true;
}

// ---- RegisterToHubmaster ----------------------------------------------------------------------------

RegisterToHubmaster::RegisterToHubmaster() {
    allowBack = false;
    const RunState& rs = runState();
    // Silent runs, instances already registered, feature-release-only installs and ROM facts
    // process the step without display; otherwise it shows only its progress text.
    if (silentRun() || rs.REGISTERED_TO_HM || onlyFeatureRelease() || facts().ROM)
        ActionOnly = true;
    else
        dummyShow = true;
}

std::unique_ptr<Render> RegisterToHubmaster::render() {
    // The page texts follow whether the install is decoupled.
    bool decoupled = NetworkScreenMethods::isDecoupled();
    auto r = std::make_unique<Render>(
        getLocalizedString(decoupled ? "DECOUPLED_INSTALL" : "REGISTRATION_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(
        getLocalizedString(decoupled ? "DECOUPLE_REGISTRY_MESSAGE" : "SIM_REGISTRATION_MESSAGE")));
    r->disable_prev_button();
    return r;
}

bool RegisterToHubmaster::process(const Values&) {
    // The installer process decides; on refusal its message fails the screen.
    auto r = installProcessObj().RegisterToHubmaster(node, ActionOnly);
    if (r) return true;
    return fail(r.message);
}

// ---- Screens that need the registration calls ----------------------------------------------------------

RegistrationCallScreen::RegistrationCallScreen(std::string screen) : screen_(std::move(screen)) {
    // Interactively a coupled install shows why it cannot go on, so the user may
    // go back and choose to install without registering.
    if (NetworkScreenMethods::isDecoupled() || installProcessObj().configuredInstance) ActionOnly = true;
}

std::unique_ptr<Render> RegistrationCallScreen::render() {
    auto r = std::make_unique<Render>(getLocalizedString("REGISTRATION_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("REGISTRATION_NOT_AVAILABLE")));
    return r;
}

bool RegistrationCallScreen::process(const Values&) {
    // The state is checked again here, so a decision made after construction is honoured.
    if (NetworkScreenMethods::isDecoupled() || installProcessObj().configuredInstance) {
        getLog().info("{}: nothing to do without registering now", screen_);
        return true;
    }
    getLog().error(
        "{}: the registration calls to the management server are not available in this build", screen_);
    // A coupled install on an unregistered instance always fails here, naming the screen in the
    // log.
    return fail(getLocalizedString("REGISTRATION_NOT_AVAILABLE"));
}

// ---- Registration
// -------------------------------------------------------------------------------------------

void registerNetworkControllers(ControllerRegistry& registry) {
    // Each screen is registered under its class name with the "installui." prefix.
    registry.add<InterfacesController>("installui.InterfacesController");
    registry.add<ClientHostNameController>("installui.ClientHostNameController");
    registry.add<ClientNameController>("installui.ClientNameController");
    registry.add<NLDPortSelection>("installui.NLDPortSelection");
    registry.add<FleetZoneGlobalFilterSelection>("installui.FleetZoneGlobalFilterSelection");
    registry.add<DecideToConfigure>("installui.DecideToConfigure");
    registry.add<ServerSelectionController>("installui.ServerSelectionController");
    registry.add<DecideFWHttpProxyConfig>("installui.DecideFWHttpProxyConfig");
    registry.add<fwHttpProxyController>("installui.fwHttpProxyController");
    registry.add<processServerFwConfigController>("installui.processServerFwConfigController");
    registry.add<DecoupledInstall>("installui.DecoupledInstall");
    registry.add<RegisterToHubmaster>("installui.RegisterToHubmaster");
    // These fifteen screens all map to RegistrationCallScreen, each with its own name for logging.
    for (const char* name :
         {"FleetzoneAuthInputController", "SimReadRequest", "SimInstallRequirements",
          "DecideNameConflictController", "ChangeClientNameController", "ConfigureWebConsole",
          "ConfigurePlan", "ConfigureClientGroup", "ConfigureSubClientPolicy", "ConfigureStoragePolicy",
          "hubmasterPerClientCertificate", "PerClientCertLocation", "OverrideClientInfo",
          "CreateLibraryController", "SimGetActiveHMClientInfo"}) {
        // The name is copied into a string the factory owns, and each call builds a new screen.
        std::string screen = name;
        registry.add("installui." + screen,
                     [screen] { return std::make_shared<RegistrationCallScreen>(screen); });
    }
}

}  // namespace dzv
