// The packages of the chosen roles groups that offer a choice among them.
#include <algorithm>
#include <set>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/installui_flows.h"
#include "media/packages.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace dzv {

namespace {

// The answer: "group:pkg,pkg" per group, joined by the value separator.
std::string encodeChoice(const std::vector<std::string>& groups,
                         const std::map<std::string, std::vector<std::string>>& chosen) {
    // Writes one part per group, in the order of groups. A group missing from chosen still appears
    // with an empty list. For example, groups {A,B} with A→{p1,p2} encode as "A:p1,p2", the
    // separator, then "B:".
    std::vector<std::string> parts;
    for (const auto& g : groups) {
        auto it = chosen.find(g);
        parts.push_back(g + ":" + (it == chosen.end() ? std::string() : join(it->second, ",")));
    }
    return join(parts, INPUT_FIELD_VALUE_SEP);
}

// Reverses encodeChoice. Parts without a colon are skipped, group names and packages are trimmed,
// and blank package entries are dropped. A group that appears twice keeps its last list.
std::map<std::string, std::vector<std::string>> decodeChoice(const std::string& answer) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& part : split(answer, INPUT_FIELD_VALUE_SEP)) {
        auto colon = part.find(':');
        if (colon == std::string::npos) continue;
        std::vector<std::string> pkgs;
        for (const auto& p : split(part.substr(colon + 1), ","))
            if (!trim(p).empty()) pkgs.push_back(trim(p));
        out[trim(part.substr(0, colon))] = pkgs;
    }
    return out;
}

}  // namespace

RolesGroupsPkgSelection::RolesGroupsPkgSelection() { initialize(); }

// Rebuilds all state from scratch each time. With no package helper or no selected roles groups,
// the screen is skipped and the members stay empty.
void RolesGroupsPkgSelection::initialize() {
    resetMode();
    groups_.clear();
    boxes_.clear();
    default_.clear();
    InstallerProcess& p = installProcessObj();
    if (!hasPkgHelper() || p.selectedRolesGroupsDict.empty()) {
        skipScreen();
        return;
    }
    // The groups in the order they were chosen.
    std::vector<std::string> order;
    // The order comes from the navigator's recorded group answer first. Selected groups it does
    // not mention are then appended in the dictionary's key order.
    if (hasInstallNavigator())
        if (auto chosen = installNavigator().getAttribute(NAV_ATTR_ANSWER, "RolesGroupsSelection"))
            order = split(*chosen, INPUT_FIELD_VALUE_SEP);
    for (const auto& [g, pkgs] : p.selectedRolesGroupsDict)
        if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
    const RolesGroups all = pkgHelper().getAvailableRolesGroup();
    for (const auto& g : order) {
        const RolesGroupInfo* info = all.find(g);
        // A group is kept only if it is in the available list, has showChildNodes "1" and is still
        // selected. render and process later look groups up in the available list on this basis.
        if (info && info->showChildNodes == "1" && p.selectedRolesGroupsDict.count(g)) groups_.push_back(g);
    }
    if (groups_.empty()) {
        skipScreen();
        return;
    }
    // Every package of a group at first; an earlier answer where it still fits.
    auto earlier = decodeChoice(previousAnswer());
    for (const auto& g : groups_) {
        const StringList pkgs = all.find(g)->PackageIDs;
        std::vector<std::string> on;
        auto it = earlier.find(g);
        for (const auto& pkg : pkgs)
            if (it == earlier.end() || std::find(it->second.begin(), it->second.end(), pkg) != it->second.end())
                on.push_back(pkg);
        default_[g] = on;
        // boxes_ is flat, in group order and then package order; process matches the submitted
        // list to it by index.
        for (const auto& pkg : pkgs) boxes_.emplace_back(g, pkg);
    }
}

// The title names all shown groups. Each box label uses the menu's display name when the menu
// knows the package. The label is prefixed with the group's display name only when more than one
// group is shown, and a box is ticked when its package is in the group's current default.
std::unique_ptr<Render> RolesGroupsPkgSelection::render() {
    const RolesGroups all = pkgHelper().getAvailableRolesGroup();
    std::vector<std::string> names;
    for (const auto& g : groups_) names.push_back(all.find(g)->DisplayName);
    auto r = std::make_unique<Render>(formatLocalizedString("ROLES_GROUP_PKG_SELECTION_TITLE", {join(names, ", ")}));
    auto menu = pkgHelper().getPkgMenuList();
    std::vector<std::shared_ptr<OptionModel>> boxes;
    for (const auto& [g, pkg] : boxes_) {
        std::string label = pkg;
        if (menu)
            if (const MenuEntry* e = menu->find(pkg)) label = e->DisplayName;
        if (groups_.size() > 1) label = all.find(g)->DisplayName + ": " + label;
        const auto& on = default_[g];
        boxes.push_back(
            std::make_shared<BoolOption>(label, pkg, "", std::find(on.begin(), on.end(), pkg) != on.end()));
    }
    r->add(std::make_shared<LongListBox>(boxes, 6));
    return r;
}

// A skipped screen succeeds without recording anything. In ActionOnly mode the defaults are taken
// as chosen. Otherwise every group starts empty and the first value's list of booleans is matched
// to boxes_ by index, with surplus entries on either side ignored.
bool RolesGroupsPkgSelection::process(const Values& values) {
    if (skipped_) return true;
    std::map<std::string, std::vector<std::string>> chosen = default_;
    if (!ActionOnly) {
        chosen.clear();
        for (const auto& g : groups_) chosen[g];
        if (!values.empty() && values[0].isList()) {
            const auto& list = values[0].list();
            for (std::size_t i = 0; i < list.size() && i < boxes_.size(); ++i)
                if (list[i].isTrue()) chosen[boxes_[i].first].push_back(boxes_[i].second);
        }
    }
    const RolesGroups all = pkgHelper().getAvailableRolesGroup();
    // Any group left with no package fails with that group's display name, before the answer or
    // the selection dictionary is touched.
    for (const auto& g : groups_)
        if (chosen[g].empty())
            return fail(formatLocalizedString("ROLES_GROUP_PKG_SELECTION_ERR", {all.find(g)->DisplayName}));
    const std::string answer = encodeChoice(groups_, chosen);
    answerChanging(answer);
    InstallerProcess& p = installProcessObj();
    // Only the shown groups are overwritten in the dictionary. The defaults take the choice so
    // that a later render shows it again.
    for (const auto& g : groups_) p.selectedRolesGroupsDict[g] = chosen[g];
    getLog().info("Packages chosen in the roles groups: {}", answer);
    p.recordAnswer(node, answer);
    default_ = chosen;
    return true;
}

}  // namespace dzv
