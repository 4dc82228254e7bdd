/*
 * Builds and queries the upgrade table, a JSON object holding two navigator XML documents
 * ("conf_xml", "conf_recover_xml") and "upg_step", which maps each phase id to its operation
 * names. builtIn assembles the object from the helper functions. load prefers a replacement read
 * through readSwitchFile and falls back to builtIn. entry resolves names for navigatorDocument and
 * stepOperations. phasesOf parses a navigator document into PhaseEntry records and marks a phase
 * as a step when its first node's controller is not one of controllerClasses.
 */
#include "upgrade/upgradetable.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "foundation/logger.h"
#include "foundation/xmltree.h"

namespace dzv::upgrade {

namespace {

// Every generated node starts visible, not complete and with an empty answer. Without inner XML
// the node is self-closing.
std::string node(const std::string& id, const std::string& action, const std::string& inner = {}) {
    std::string attrs = fmt::format(R"(Id="{}" action="{}" showToUser="True" stepComplete="False" userAnswer="")",
                                    id, action);
    if (inner.empty()) return fmt::format("<Node {}/>", attrs);
    return fmt::format("<Node {}>{}</Node>", attrs, inner);
}

std::string phase(const std::string& id, const std::string& nodes) {
    return fmt::format(R"(<Phase Id="{}">{}</Phase>)", id, nodes);
}

std::string upgradeDocument() {
    // The PreUpgrade node is written out by hand because it carries existing="True" and
    // stepComplete="True", which node() cannot produce. Its children are the authentication,
    // backup-directory and resume prompts.
    std::string prepare =
        R"(<Node Id="instance" action="installui.UpgradePrepare" existing="True" showToUser="True" )"
        R"(stepComplete="True" userAnswer="">)" +
        node("authentication", "upgrade.ui.UpgradeAuth") + node("bkupdir", "upgrade.ui.UpgradeBkupDir") +
        node("checkunfinished", "upgrade.ui.UpgradeResume") + "</Node>";
    // phasesOf reports the phases in this order. Each step phase's Id matches a key of
    // builtInSteps, which is how stepOperations finds its operations; for example, the phase
    // "UpgradeBinaries" runs "upgrade_binaries".
    return R"(<UnixUpgrade mode="CLI">)" + phase("PreUpgrade", prepare) +
           phase("UpgradeAdvisor", node("upgradeAdvisor", "upgrade.ui.UpgradeAdvisor")) +
           phase("UpgradeBackup", node("upgradeBackup", "upgrade.ui.UpgradeBackup")) +
           phase("UpgradeBinaries", node("upgradeBinaries", "upgrade.ui.UpgradeBinaries")) +
           phase("UpgradeClientRegistry", node("upgradeClientRegistry", "upgrade.ui.UpgradeClientRegistry")) +
           phase("UpgradeNldb", node("upgradeNldb", "upgrade.ui.UpgradeNldb")) +
           phase("UpgradeHubMasterRegistry",
                 node("upgradeHubMasterRegistry", "upgrade.ui.UpgradeHubMasterRegistry")) +
           phase("Bye", node("upgradeComplete", "upgrade.ui.UpgradeDone")) + "</UnixUpgrade>";
}

// Of these four phases, only UpgradeRecover is a step; the controllers of Welcome, PreUpgrade and
// Bye are all in controllerClasses.
std::string recoverDocument() {
    return R"(<UnixUpgrade mode="CLI">)" + phase("Welcome", node("welcome", "upgrade.ui.UpgradeWelcome")) +
           phase("PreUpgrade", node("checkunfinished", "upgrade.ui.UpgradeResume")) +
           phase("UpgradeRecover", node("upgradeRecover", "upgrade.ui.UpgradeRecover")) +
           phase("Bye", node("upgradeComplete", "upgrade.ui.UpgradeDone")) + "</UnixUpgrade>";
}

// The lists are ordered, and a name may repeat: UpgradeRecover runs upgrade_set_permission twice.
nlohmann::json builtInSteps() {
    return {
        {"UpgradeAdvisor",
         {"upgrade_check_hubmaster_compatibility", "upgrade_check_platform_compatibility",
          "upgrade_check_software_compatibility", "upgrade_check_resource_compatibility",
          "upgrade_check_installmedia_compatibility", "upgrade_check_module_compatibility"}},
        {"UpgradeBackup", {"upgrade_stop_service", "upgrade_backup_instance"}},
        {"UpgradeBinaries", {"upgrade_binaries"}},
        {"UpgradeClientRegistry",
         {"upgrade_create_symbolic_link", "upgrade_install_loose_updates", "upgrade_set_permission",
          "upgrade_client_registry", "upgrade_client_config"}},
        {"UpgradeNldb", {"upgrade_repair_nldb", "upgrade_post_tasks"}},
        {"UpgradeHubMasterRegistry", {"upgrade_hubmaster_registry", "upgrade_set_permission", "upgrade_start_service"}},
        {"UpgradeRecover",
         {"upgrade_stop_service", "upgrade_recover_instance", "upgrade_set_permission", "upgrade_start_service",
          "upgrade_set_permission"}},
    };
}

// Controllers that are not steps: they prepare, ask, resume, greet or finish.
const std::set<std::string>& controllerClasses() {
    // The set is built once on first use. phasesOf compares the text after the last dot of an
    // action against it.
    static const std::set<std::string> names{"UpgradePrepare", "UpgradeAuth", "UpgradeBkupDir",
                                             "UpgradeResume",  "UpgradeDone", "UpgradeWelcome"};
    return names;
}

}  // namespace

UpgradeTable UpgradeTable::builtIn() {
    nlohmann::json data = nlohmann::json::object();
    data["conf_xml"] = upgradeDocument();
    data["conf_recover_xml"] = recoverDocument();
    data["upg_step"] = builtInSteps();
    return UpgradeTable(std::move(data), false);
}

UpgradeTable UpgradeTable::load(const SwitchPlace& place) {
    auto text = readSwitchFile(place, "upgrade.db");
    // An absent upgrade.db, or one that does not count as a switch file, gives the built-in table
    // whole; nothing is merged.
    if (!text) return builtIn();
    std::string path = place.dir + "/upgrade.db";
    // Parsing without exceptions yields a discarded value on bad JSON. Bad JSON and valid
    // non-object JSON then raise the same runtime_error.
    nlohmann::json data = nlohmann::json::parse(*text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        throw std::runtime_error(fmt::format("The upgrade table {} is not a JSON object", path));
    }
    getLog().info("Using the upgrade table {}", path);
    return UpgradeTable(std::move(data), true);
}

std::optional<nlohmann::json> UpgradeTable::entry(const std::string& name) const {
    // A top-level key wins over "para". With {"para":[["conf_xml","<...>"]]}, "conf_xml" resolves
    // through the list. Malformed pairs are skipped, and the first matching pair wins.
    if (auto it = data_.find(name); it != data_.end()) return *it;
    if (auto para = data_.find("para"); para != data_.end() && para->is_array()) {
        for (const auto& pair : *para) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[0].get<std::string>() == name) {
                return pair[1];
            }
        }
    }
    return std::nullopt;
}

std::string UpgradeTable::navigatorDocument(UpgradeType type) const {
    const char* name = type == UpgradeType::Recover ? "conf_recover_xml" : "conf_xml";
    auto value = entry(name);
    // A missing or non-string document throws, whereas stepOperations answers an empty list for
    // missing data.
    if (!value || !value->is_string()) {
        throw std::runtime_error(fmt::format("The upgrade table has no document {}", name));
    }
    std::string text = value->get<std::string>();
    std::string out;
    // CR and LF are dropped, so a document stored across several lines of a replacement file
    // becomes one line; other whitespace is kept.
    for (char c : text) {
        if (c != '\n' && c != '\r') out += c;
    }
    return out;
}

std::vector<std::string> UpgradeTable::stepOperations(const std::string& phase) const {
    auto steps = entry("upg_step");
    // A missing or non-object "upg_step", an unknown phase and a non-array value all give an empty
    // list. Non-string names are dropped.
    if (!steps || !steps->is_object()) return {};
    auto it = steps->find(phase);
    if (it == steps->end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& name : *it) {
        if (name.is_string()) out.push_back(name.get<std::string>());
    }
    return out;
}

std::vector<PhaseEntry> phasesOf(const std::string& navigatorXml) {
    auto parsed = xml::parseString(navigatorXml);
    if (!parsed) throw std::runtime_error("The upgrade document is not well-formed: " + parsed.error);
    if (parsed.root->tag() != "UnixUpgrade") {
        throw std::runtime_error("The upgrade document's root is " + parsed.root->tag() + ", not UnixUpgrade");
    }
    std::vector<PhaseEntry> out;
    // Only child elements named "Phase" count; any other children are skipped.
    for (xml::Element* ph : parsed.root->children()) {
        if (ph->tag() != "Phase") continue;
        PhaseEntry entry;
        entry.id = ph->get("Id", "");
        // A phase without children keeps an empty controller and so is never a step.
        if (ph->childCount() > 0) {
            std::string action = ph->child(0)->get("action", "");
            auto dot = action.rfind('.');
            // The controller is the text after the last dot of the first child's action, or the
            // whole action when there is no dot: "upgrade.ui.UpgradeResume" gives "UpgradeResume".
            entry.controller = dot == std::string::npos ? action : action.substr(dot + 1);
        }
        // "UpgradeResume" is in controllerClasses and so is not a step; "UpgradeBinaries" is not
        // in the set and so is a step.
        entry.isStep = !entry.controller.empty() && controllerClasses().count(entry.controller) == 0;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace dzv::upgrade
