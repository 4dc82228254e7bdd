/*
 * Screens that choose what gets installed: the install option, roles groups, packages, laptop
 * backup, restore-only agents and the shared-location mount path. Each constructor or initialize()
 * sets a default, taken from the answer file in silent or action-only runs and from the previous
 * answer otherwise. render() builds the options with that default preselected. process() takes the
 * chosen index or check boxes, or keeps the default when ActionOnly, records the answer with
 * answerChanging(), hands it to the matching proc() method through apply(), and keeps it as the
 * new default only if that succeeds.
 */
#include "install/installui_selection.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "installmodel/permissions.h"
#include "installmodel/runcatalogue.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/tui.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

using namespace installui_detail;

// ---- roles groups -----------------------------------------------------------------------

InstallOptions::InstallOptions() {
    // Stays false when the catalogue throws, so an unreadable roles-group list skips the screen
    // rather than failing the run.
    bool hasGroups = false;
    try {
        hasGroups = hasPkgHelper() && !pkgHelper().getAvailableRolesGroup().empty();
    } catch (const std::exception& e) {
        getLog().warning(std::string("Cannot read the roles groups: ") + e.what());
    }
    // Besides skipping this screen, the RolesGroupsSelection navigator node is hidden, so the
    // group check boxes are not offered either.
    if (!runState().NEW_INSTANCE || !hasGroups) {
        skipScreen();
        if (hasInstallNavigator())
            if (xml::Element* roles = installNavigator().findNode("RolesGroupsSelection"))
                roles->set(NAV_ATTR_SHOW, NAV_FALSE);
        return;
    }
    // Choices are indexes into the keys in render(): 0 creates a new HM, 1 joins an existing one,
    // 2 is advanced selection. 0 is offered only on 64-bit Linux, when the new HM group is
    // available and no HM instance is found, and it is inserted first so it is listed at the top.
    choices_ = {1, 2};
    if (facts().is_linux_64 && pkgHelper().isNewHMRolesGrpAvailable() && !getHMInstalledInstance(""))
        choices_.insert(choices_.begin(), 0);
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        // Packages named by the answer file are installed as they are.
        default_ = !silentList("pkgs").empty() || silentList("selectedRolesGroups").empty() ? 2 : 1;
        return;
    }
    default_ = 1;
    // The parsed number is not checked against choices_; if it is not offered, render() preselects
    // nothing.
    if (auto n = parseInt(previousAnswer())) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> InstallOptions::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INSTALL_OPTIONS_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    const char* keys[] = {"CHOICE_CREATE_NEW_HM", "CHOICE_JOIN_EXISTING_HM", "CHOICE_ADVANCED_SELECTION"};
    for (int c : choices_) list->add_option(getLocalizedString(keys[c]), c == default_);
    return r;
}

bool InstallOptions::process(const Values& values) {
    if (skipped_) return true;
    int choice = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        // The index selects a position in choices_, not a choice value: with choices_ {1, 2},
        // index 0 means choice 1.
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= choices_.size())
            return fail(getLocalizedString("INSTALL_OPTIONS_TITLE"));
        choice = choices_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(choice));
    // On failure default_ keeps its earlier value, so the next render shows the last accepted
    // choice.
    if (!apply(proc().InstallOptions(choice, node))) return false;
    default_ = choice;
    return true;
}

RolesGroupsSelection::RolesGroupsSelection() { initialize(); }

void RolesGroupsSelection::initialize() {
    groupIds_.clear();
    // The order of groupIds_ fixes which id each check box stands for in process().
    if (hasPkgHelper()) groupIds_ = pkgHelper().getAvailableRolesGroup().keys();
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = silentList("selectedRolesGroups");
    } else {
        // Uses the same separator process() joins with, so a recorded answer round-trips.
        default_ = split(previousAnswer(), INPUT_FIELD_VALUE_SEP);
    }
}

std::unique_ptr<Render> RolesGroupsSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("ROLES_SELECTION_TILTE"));
    std::vector<std::shared_ptr<OptionModel>> boxes;
    const auto groups = pkgHelper().getAvailableRolesGroup();
    for (const auto& id : groupIds_) {
        // A group id missing from the catalogue is shown by its id.
        const RolesGroupInfo* info = groups.find(id);
        bool on = std::find(default_.begin(), default_.end(), id) != default_.end();
        boxes.push_back(std::make_shared<BoolOption>(info ? info->DisplayName : id, id, "", on));
    }
    r->add(std::make_shared<LongListBox>(boxes, 6));
    return r;
}

bool RolesGroupsSelection::process(const Values& values) {
    std::vector<std::string> chosen = default_;
    if (!ActionOnly) {
        chosen.clear();
        if (!values.empty() && values[0].isList()) {
            const auto& list = values[0].list();
            // Boxes map to ids by position; entries beyond either list's length are ignored.
            for (std::size_t i = 0; i < list.size() && i < groupIds_.size(); ++i)
                if (list[i].isTrue()) chosen.push_back(groupIds_[i]);
        }
    }
    // Also fails in an action-only run whose answer file lists no groups.
    if (chosen.empty()) return fail(getLocalizedString("NO_ROLES_GROUP_SELECTION_ERR"));
    answerChanging(join(chosen, INPUT_FIELD_VALUE_SEP));
    if (!apply(proc().RolesGroupsSelection(chosen, node))) return false;
    default_ = chosen;
    return true;
}

// ---- packages ---------------------------------------------------------------------------

PackageSelectionController::PackageSelectionController() { initialize(); }

void PackageSelectionController::initialize() {
    menuIds_.clear();
    softRequirements_.clear();
    forced_.clear();
    // The catalogue is loaded on demand; on error the menu stays empty and render() shows the
    // missing-package message.
    if (!hasPkgHelper()) {
        auto error = initializePkgHelper(runCatalogueContext());
        if (!error.empty()) getLog().error("Cannot read the package catalogue: " + error);
    }
    if (hasPkgHelper()) {
        if (auto menu = pkgHelper().getPkgMenuList()) {
            for (const auto& [id, entry] : *menu) {
                menuIds_.push_back(id);
                softRequirements_[id] = entry.RequiresSoft;
            }
        }
    }
    InstallerProcess& p = proc();
    const RunState& rs = runState();
    // Precedence: packages of the chosen roles groups, then the answer file's pkgs, then
    // installOnlySP (the installed packages), then recording on ROM. Each case makes the run
    // action-only.
    if (!p.selectedRolesGroupsDict.empty()) {
        for (const auto& [group, pkgs] : p.selectedRolesGroupsDict)
            for (const auto& pkg : pkgs) forced_.push_back(pkg);
        // Groups can share packages; duplicates are dropped, keeping the first occurrence's order.
        forced_ = getUniqListItemsWithSameOrder(forced_);
        if (facts().ROM && !rs.ROM_SELECTED_ROLES.empty()) forced_ = {FILESYSTEM_CORE_PKG};
        ActionOnly = true;
    } else if (isSilent() || ActionOnly) {
        forced_ = silentList("pkgs");
        ActionOnly = true;
    } else if (isTrue(inputs().get("installOnlySP"))) {
        if (hasPkgHelper()) forced_ = pkgHelper().getInstalledPkgIds();
        ActionOnly = true;
    } else if (rs.RECORD_ANSWERS && facts().ROM) {
        forced_ = {FILESYSTEM_CORE_PKG};
        ActionOnly = true;
    }
    selected_.clear();
    // The previous answer is the comma list process() records; entries are trimmed and empty ones
    // dropped.
    for (const auto& id : split(previousAnswer(), ","))
        if (!trim(id).empty()) selected_.insert(trim(id));
}

void PackageSelectionController::refreshBoxes() {
    // boxes_ and menuIds_ share indexes, so each box is set from the selection of the id at the
    // same position.
    for (std::size_t i = 0; i < boxes_.size() && i < menuIds_.size(); ++i)
        boxes_[i]->changeVal(selected_.count(menuIds_[i]) != 0, false);
}

void PackageSelectionController::onToggle(const std::string& pkg, bool checked) {
    if (checked) {
        selected_.insert(pkg);
        // Checking a package also selects its soft requirements that are on the menu and not
        // declined for it. Example: A soft-requires B; checking A selects B; unchecking B records
        // B as declined for A, so unchecking and rechecking A leaves B off.
        for (const auto& soft : softRequirements_[pkg])
            if (!declined_[pkg].count(soft) &&
                std::find(menuIds_.begin(), menuIds_.end(), soft) != menuIds_.end())
                selected_.insert(soft);
    } else {
        selected_.erase(pkg);
        // A soft requirement unchecked while the package needing it is selected stays unchecked.
        for (const auto& other : selected_) {
            const auto& soft = softRequirements_[other];
            // A decline is recorded only for packages still selected at that moment.
            if (std::find(soft.begin(), soft.end(), pkg) != soft.end()) declined_[other].insert(pkg);
        }
    }
    // Every box is refreshed, because one toggle can change several selections.
    refreshBoxes();
}

std::unique_ptr<Render> PackageSelectionController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("PACKAGE_SELECTION_TITLE"));
    r->disable_prev_button();
    boxes_.clear();
    if (menuIds_.empty()) {
        r->add(std::make_shared<SimpleText>(getLocalizedString("MEDIA_MISSING_PACKAGE_ERROR")));
        // With no packages on the menu only a message is shown, and AutoNext is set.
        AutoNext = true;
        return r;
    }
    std::vector<std::shared_ptr<OptionModel>> models;
    const auto& props = pkgHelper().packageProperties();
    for (const auto& id : menuIds_) {
        const PackageProperties* p = props.find(id);
        auto box = std::make_shared<BoolOption>(
            p ? p->DisplayName : id, id, "", selected_.count(id) != 0,
            [this](BoolOption&, bool state, const std::string& pkg) { onToggle(pkg, state); });
        boxes_.push_back(box);
        models.push_back(box);
    }
    r->add(std::make_shared<LongListBox>(models, 6));
    return r;
}

bool PackageSelectionController::process(const Values& values) {
    // In an action-only run the forced list is applied as it is.
    std::vector<std::string> pkgs = forced_;
    const std::string instance = runState().SETUP_INSTANCE.value_or("");
    if (!ActionOnly) {
        if (menuIds_.empty())
            return fail(
                formatLocalizedString("MEDIA_MISSING_PACKAGES_INSTALL_MESSAGE", {instance, instance}));
        pkgs.clear();
        if (!values.empty() && values[0].isList()) {
            const auto& list = values[0].list();
            for (std::size_t i = 0; i < list.size() && i < menuIds_.size(); ++i)
                if (list[i].isTrue()) pkgs.push_back(menuIds_[i]);
        } else {
            for (const auto& id : menuIds_)
                if (selected_.count(id)) pkgs.push_back(id);
        }
    }
    if (pkgs.empty()) return fail(getLocalizedString("PACKAGE_ALERT_MESSAGE"));
    std::string answer = join(pkgs, ",");
    // Action-only runs record no answer here.
    if (!ActionOnly) answerChanging(answer);
    if (!apply(proc().PackageSelectionController(pkgs, node))) return false;
    // The selection is resynced to what was applied, dropping anything checked but not submitted.
    if (!ActionOnly) selected_ = std::set<std::string>(pkgs.begin(), pkgs.end());
    return true;
}

LaptopandDesktopBackup::LaptopandDesktopBackup() {
    if (!runState().NEW_INSTANCE) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = truthy(silentArg("configlaptop"));
    } else {
        // Matches the "Y" or "N" that process() records.
        default_ = previousAnswer() == "Y";
    }
}

std::unique_ptr<Render> LaptopandDesktopBackup::render() {
    return yesNoRender(getLocalizedString("LAPTOP_PAGE_TITLE"), getLocalizedString("LAPTOP_MESSAGE"));
}

bool LaptopandDesktopBackup::process(const Values& values) {
    if (skipped_) return true;
    bool yes = choice(values);
    answerChanging(yes ? "Y" : "N");
    if (!apply(proc().LaptopandDesktopBackup(yes, node))) return false;
    default_ = yes;
    return true;
}

AgentsForRestoreOnly::AgentsForRestoreOnly() {
    // A recommended node runs unshown from the previous answer, before any answer-file argument is
    // considered.
    if (hasInstallNavigator() && installNavigator().isNodeRecommended(node)) {
        ActionOnly = true;
        default_ = truthy(previousAnswer());
    } else if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = truthy(silentArg("arestoreonly"));
    } else {
        // Compared with NAV_TRUE, the value process() records for yes.
        default_ = previousAnswer() == NAV_TRUE;
    }
}

std::unique_ptr<Render> AgentsForRestoreOnly::render() {
    return yesNoRender(getLocalizedString("AGENT_RESTORE_TITLE"),
                       getLocalizedString("AGENT_RESTORE_MESSAGE"));
}

bool AgentsForRestoreOnly::process(const Values& values) {
    bool yes = choice(values);
    answerChanging(yes ? NAV_TRUE : NAV_FALSE);
    if (!apply(proc().AgentsForRestoreOnly(yes, node))) return false;
    default_ = yes;
    return true;
}

MountPathLocationController::MountPathLocationController() {
    // Skipped unless this is a SIL server or client; either way the screen runs without being
    // shown.
    if (!proc().isSILServer && !proc().isSILClient) skipScreen();
    ActionOnly = true;
}

bool MountPathLocationController::process(const Values&) {
    if (skipped_) return true;
    // When not skipped this always fails with the not-available message.
    return fail(getLocalizedString("SIL_INSTALL_NOT_AVAILABLE"));
}

}  // namespace dzv
