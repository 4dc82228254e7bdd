#include "install/installui.h"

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

namespace {

InstallerProcess& proc() { return installProcessObj(); }

bool isSilent() { return installScreensMode().silent; }

// The option index of the first value, when it is one.
std::optional<std::int64_t> indexValue(const Values& values, std::size_t i = 0) {
    if (i < values.size() && values[i].isInt()) return values[i].integer();
    return std::nullopt;
}

std::string textValue(const Values& values, std::size_t i = 0) {
    if (i < values.size() && values[i].isText()) return trim(values[i].text());
    return {};
}

// "1", "true", "yes", "y" in any letter case.
bool truthy(const std::optional<std::string>& v) {
    if (!v) return false;
    std::string t = toLower(trim(*v));
    return t == "1" || t == "true" || t == "yes" || t == "y";
}

// A silent setting that is a list (or one comma-separated text) as ids.
std::vector<std::string> silentList(const std::string& name) {
    AnswerValue v = silentValue(name);
    std::vector<std::string> out;
    if (auto list = asList(v)) {
        out = *list;
    } else if (!isNone(v)) {
        out = split(toText(v), ",");
    }
    std::vector<std::string> cleaned;
    for (auto& s : out)
        if (!trim(s).empty()) cleaned.push_back(trim(s));
    return cleaned;
}

std::vector<std::string> selectedDbPackages() { return user_selected_db_packages(proc().selectedPkgDetails); }

std::string productName() { return proc().brandProductName.value_or(""); }

}  // namespace

// ---- shared ---------------------------------------------------------------------

bool InstallUiScreen::apply(const ScreenResult& result) {
    if (result) return true;
    return fail(result.message);
}

std::unique_ptr<Render> YesNoScreen::yesNoRender(const std::string& title, const std::string& text) const {
    auto r = std::make_unique<Render>(title);
    r->add(std::make_shared<SimpleText>(text));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("ACCEPT_YES"), default_);
    list->add_option(getLocalizedString("ACCEPT_NO"), !default_);
    return r;
}

bool YesNoScreen::choice(const Values& values) const {
    if (ActionOnly) return default_;
    auto i = indexValue(values);
    return i ? *i == 0 : default_;
}

std::string installationTimeLine(long long elapsedSeconds) {
    if (elapsedSeconds < 0) elapsedSeconds = 0;
    const char* colour = elapsedSeconds > 20 * 60 ? "green" : "yellow";
    return fmt::format("Installation completed in {{{}}}{}{{end}} minutes and {{{}}}{}{{end}} seconds.",
                       colour, elapsedSeconds / 60, colour, elapsedSeconds % 60);
}

// ---- brand, welcome, install task -----------------------------------------------------

OEMController::OEMController() {
    try {
        for (const auto& [id, details] : installMedia().getAvailableOEMs()) ids_.push_back(id);
    } catch (const MediaError& e) {
        getLog().error(std::string("Cannot read the brands of the medium: ") + e.what());
    }
    if (customOemId()) {
        default_ = *customOemId();
    } else if (isSilent() || installScreensMode().semiSilent) {
        AnswerValue v = silentValue("oemid");
        if (auto n = asInt(v))
            default_ = *n;
        else if (auto t = silentArg("oemid"); t && parseInt(*t))
            default_ = *parseInt(*t);
    } else if (auto n = parseInt(previousAnswer())) {
        default_ = *n;
    } else if (!ids_.empty()) {
        default_ = ids_.front();
    }
    if (ids_.size() < 2 || customOemId()) ActionOnly = true;
}

std::unique_ptr<Render> OEMController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("OEM_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("OEM_SELECTION_MESSAGE")));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    const auto& oems = installMedia().getAvailableOEMs();
    for (long long id : ids_) {
        const std::string* name = oems.at(id).find("BRAND_OI_NAME");
        list->add_option(name ? *name : std::to_string(id), id == default_);
    }
    r->disable_prev_button();
    return r;
}

bool OEMController::process(const Values& values) {
    long long id = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= ids_.size())
            return fail(getLocalizedString("OEM_SELECTION_MESSAGE"));
        id = ids_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(id));
    if (!apply(proc().OEMController(id, node))) return false;
    default_ = id;
    return true;
}

WelcomeController::WelcomeController() {
    if (isSilent()) ActionOnly = true;
}

std::unique_ptr<Render> WelcomeController::render() {
    std::string brand;
    try {
        if (auto d = installMedia().getDetailsForOEM(proc().oemid))
            if (const std::string* n = d->find("BRAND_OI_NAME")) brand = *n;
    } catch (const MediaError&) {
    }
    auto detail = [&](const char* name) {
        try {
            if (auto d = installMedia().getDetailsForOEM(proc().oemid))
                if (const std::string* v = d->find(name)) return *v;
        } catch (const MediaError&) {
        }
        return std::string();
    };
    const char* prefix = facts().ROM ? "ROM_" : "";
    auto r =
        std::make_unique<Render>(formatLocalizedString(std::string(prefix) + "WELCOME_PAGE_TITLE", {brand}));
    r->add(std::make_shared<SimpleText>(formatLocalizedString(
        "WELCOME_STRING_SUPPORT",
        {detail("BRAND_SUPPORT_URL"), detail("BRAND_SUPPORT_EMAIL"), detail("BRAND_SUPPORT_PHONE")})));
    r->add(std::make_shared<SimpleText>(
        formatLocalizedString("WELCOME_TEMP_NOTICE_STRING", {productName(), getLog().getLogFilePath()})));
    r->disable_prev_button();
    return r;
}

bool WelcomeController::process(const Values&) { return true; }

createCustomPageController::createCustomPageController() {
    const RunState& rs = runState();
    if (isSilent() || rs.SHARED_INSTALLER) {
        ActionOnly = true;
        default_ = rs.SHARED_INSTALLER || rs.IS_SIL_CLIENT ? 3 : rs.IS_SIL_SERVER ? 2 : 0;
        return;
    }
    choices_ = {0, 1};
    if (facts().ENABLE_SIL) {
        choices_.push_back(2);
        choices_.push_back(3);
    }
    if (auto n = parseInt(previousAnswer())) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> createCustomPageController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INSTALL_TASK"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    const char* keys[] = {"INSTALL_TASK_MSG_TEXT1", "INSTALL_TASK_MSG_TEXT2", "INSTALL_TASK_MSG_TEXT4",
                          "INSTALL_TASK_MSG_TEXT5"};
    for (int c : choices_) list->add_option(getLocalizedString(keys[c]), c == default_);
    return r;
}

bool createCustomPageController::process(const Values& values) {
    int choice = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= choices_.size())
            return fail(getLocalizedString("INSTALL_TASK"));
        choice = choices_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(choice));
    if (!apply(proc().createCustomPageController(choice, node))) return false;
    default_ = choice;
    return true;
}

// ---- instance and resume --------------------------------------------------------------

InstancePageController::InstancePageController() {
    instances_ = getInstalledInstances().value_or(std::vector<std::string>{});
    const auto& mode = installScreensMode();
    if (mode.silent || (mode.semiSilent && ActionOnly)) {
        default_ = silentArg("instance").value_or("New");
        ActionOnly = true;
        return;
    }
    if (!previousAnswer().empty()) {
        std::string prev = previousAnswer();
        default_ = node && node->get(NAV_ATTR_EXISTING, NAV_FALSE) == NAV_TRUE ? prev : "New";
    }
    if (instances_.empty()) ActionOnly = true;
}

std::unique_ptr<Render> InstancePageController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INSTANCE_PAGE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("INSTANCE_CREATE_INSTANCE"), default_ == "New");
    for (const auto& inst : instances_) list->add_option(inst, inst == default_);
    return r;
}

bool InstancePageController::process(const Values& values) {
    std::string choice = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        if (!i || *i < 0 || static_cast<std::size_t>(*i) > instances_.size())
            return fail(getLocalizedString("INSTANCE_PAGE_TITLE"));
        choice = *i == 0 ? std::string("New") : instances_[static_cast<std::size_t>(*i - 1)];
    }
    // A new instance records its name; re-choosing "New" keeps the walk.
    std::string prev = previousAnswer();
    bool prevNew = !node || node->get(NAV_ATTR_EXISTING, NAV_FALSE) != NAV_TRUE;
    if (!(choice == "New" && prevNew && !prev.empty())) answerChanging(choice);
    if (!apply(proc().InstancePageController(choice, node, ActionOnly))) return false;
    default_ = choice;
    return true;
}

CheckUnfinishedInstallController::CheckUnfinishedInstallController() {
    const auto& instance = runState().SETUP_INSTANCE;
    if (!facts().ROM && instance) resumePath_ = checkUnfinishedInstallation(*instance);
    if (!resumePath_) {
        skipScreen();
        return;
    }
    noBack = true;
    // A silent run resumes as well: a killed install is finished by running it again.
    if (isSilent()) ActionOnly = true;
}

std::unique_ptr<Render> CheckUnfinishedInstallController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("RESUME_PAGE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("RESUME_SELECT_MESSAGE"), true);
    return r;
}

bool CheckUnfinishedInstallController::process(const Values&) {
    if (!resumePath_ || resumed_) return true;
    XMLHandler& nav = installNavigator();
    std::string previous = nav.hasWorkingFile() ? nav.xmlFileLocation() : std::string();
    auto adopted = nav.useExistingInstanceXml(*resumePath_);
    if (!adopted) return fail(adopted.error);
    resumed_ = true;
    node = nav.findNode("CheckUnfinishedInstall");
    // The working file this run made up to here is replaced by the adopted document.
    if (!previous.empty() && previous != *resumePath_) {
        std::error_code ec;
        fs::remove(previous, ec);
    }
    RunState& rs = runState();
    rs.IS_RESUME_INSTALL = true;
    std::string instance = *rs.SETUP_INSTANCE;
    Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
    init(instance);
    // The answers the screens derived come first; the recorded ones win.
    proc().replayNetworkAnswers();
    inputs().updateAnswersFromDocument(nav.root());
    proc().restoreStateFromDocument();
    if (auto logDir = inputs().text("logDir"); logDir && fs::is_directory(*logDir)) getLog().moveLog(*logDir);
    getLog().info("Resuming the unfinished install of " + instance + " from " + *resumePath_);
    // The resume may land past the installation (in the registration, say):
    // what the killed run left half-written goes here, whatever step comes next.
    try {
        proc().removeInterruptedRunLeftovers();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return true;
}

std::shared_ptr<Controller> CheckUnfinishedInstallController::next() {
    if (!resumed_) return InstallScreen::next();
    if (nextController) return nextController;
    XMLHandler& nav = installNavigator();
    nav.setCurrentNode(&nav.root());
    xml::Element* n = nav.getNextUnfinished();
    std::optional<std::string> action = n ? n->get(NAV_ATTR_ACTION) : std::nullopt;
    if (n && !action) action = nav.getNextAction();
    if (!action) return nullptr;
    // The screens before the resume belong to the replaced document: no way back.
    nextController = controllerRegistry().create(*action);
    if (auto* s = dynamic_cast<InstallScreen*>(nextController.get())) s->initialize();
    return nextController;
}

ConfirmNonCurrentSilShareController::ConfirmNonCurrentSilShareController() {
    if (!proc().isSilShareMismatch) skipScreen();
}

std::unique_ptr<Render> ConfirmNonCurrentSilShareController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("SIL_SHARE_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(formatLocalizedString(
        "SIL_SHARE_NOT_CURRENT_MSG",
        {proc().currentSilServerShareName.value_or(""), proc().installerLaunchedSilShareName.value_or("")})));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("ACCEPT_YES"));
    list->add_option(getLocalizedString("ACCEPT_NO"), true);
    return r;
}

bool ConfirmNonCurrentSilShareController::process(const Values& values) {
    if (skipped_) return true;
    bool yes = !ActionOnly && indexValue(values) == std::optional<std::int64_t>(0);
    if (!yes)
        return fail(formatLocalizedString("SIL_SHARE_NOT_CURRENT_ERROR",
                                          {proc().currentSilServerSharePath.value_or("")}));
    proc().useNonCurrentSilShare = true;
    proc().recordAnswer(node, "yes");
    return true;
}

// ---- existing instance: what to do ---------------------------------------------------

ChoiceForSPOrAddPkg::ChoiceForSPOrAddPkg() {
    if (runState().NEW_INSTANCE) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        const std::string instance = runState().SETUP_INSTANCE.value_or("");
        std::vector<std::string> missing;
        for (const auto& p : silentList("pkgs"))
            if (!isPackageInstalled(p, instance)) missing.push_back(p);
        if (missing.empty())
            default_ = 2;
        else if (std::find(missing.begin(), missing.end(), HM_FAILOVER_PKG) != missing.end())
            default_ = 3;
        else
            default_ = 0;
        return;
    }
    choices_ = {0, 1};
    if (proc().isHigherMedia.value_or(false) || proc().looseUpdatesExist) choices_.push_back(2);
    if (auto n = parseInt(previousAnswer())) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> ChoiceForSPOrAddPkg::render() {
    auto r = std::make_unique<Render>(getLocalizedString("CHOICE_PAGE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    for (int c : choices_) {
        std::string key = c == 0   ? "CHOICE_ADD_PACKAGE"
                          : c == 1 ? "CHOICE_REPAIR_INSTANCE"
                                   : (proc().isHigherMedia.value_or(false) ? "CHOICE_INSTALL_SP"
                                                                           : "CHOICE_INSTALL_UPDATES");
        list->add_option(getLocalizedString(key), c == default_);
    }
    return r;
}

bool ChoiceForSPOrAddPkg::process(const Values& values) {
    if (skipped_) return true;
    int choice = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= choices_.size())
            return fail(getLocalizedString("CHOICE_PAGE_TITLE"));
        choice = choices_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(choice));
    if (!apply(proc().ChoiceForSPOrAddPkg(choice, node))) return false;
    default_ = choice;
    return true;
}

// ---- roles groups -----------------------------------------------------------------------

InstallOptions::InstallOptions() {
    bool hasGroups = false;
    try {
        hasGroups = hasPkgHelper() && !pkgHelper().getAvailableRolesGroup().empty();
    } catch (const std::exception& e) {
        getLog().warning(std::string("Cannot read the roles groups: ") + e.what());
    }
    if (!runState().NEW_INSTANCE || !hasGroups) {
        skipScreen();
        if (hasInstallNavigator())
            if (xml::Element* roles = installNavigator().findNode("RolesGroupsSelection"))
                roles->set(NAV_ATTR_SHOW, NAV_FALSE);
        return;
    }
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
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= choices_.size())
            return fail(getLocalizedString("INSTALL_OPTIONS_TITLE"));
        choice = choices_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(choice));
    if (!apply(proc().InstallOptions(choice, node))) return false;
    default_ = choice;
    return true;
}

RolesGroupsSelection::RolesGroupsSelection() { initialize(); }

void RolesGroupsSelection::initialize() {
    groupIds_.clear();
    if (hasPkgHelper()) groupIds_ = pkgHelper().getAvailableRolesGroup().keys();
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = silentList("selectedRolesGroups");
    } else {
        default_ = split(previousAnswer(), INPUT_FIELD_VALUE_SEP);
    }
}

std::unique_ptr<Render> RolesGroupsSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("ROLES_SELECTION_TILTE"));
    std::vector<std::shared_ptr<OptionModel>> boxes;
    const auto groups = pkgHelper().getAvailableRolesGroup();
    for (const auto& id : groupIds_) {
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
            for (std::size_t i = 0; i < list.size() && i < groupIds_.size(); ++i)
                if (list[i].isTrue()) chosen.push_back(groupIds_[i]);
        }
    }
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
    if (!p.selectedRolesGroupsDict.empty()) {
        for (const auto& [group, pkgs] : p.selectedRolesGroupsDict)
            for (const auto& pkg : pkgs) forced_.push_back(pkg);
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
    for (const auto& id : split(previousAnswer(), ","))
        if (!trim(id).empty()) selected_.insert(trim(id));
}

void PackageSelectionController::refreshBoxes() {
    for (std::size_t i = 0; i < boxes_.size() && i < menuIds_.size(); ++i)
        boxes_[i]->changeVal(selected_.count(menuIds_[i]) != 0, false);
}

void PackageSelectionController::onToggle(const std::string& pkg, bool checked) {
    if (checked) {
        selected_.insert(pkg);
        for (const auto& soft : softRequirements_[pkg])
            if (!declined_[pkg].count(soft) &&
                std::find(menuIds_.begin(), menuIds_.end(), soft) != menuIds_.end())
                selected_.insert(soft);
    } else {
        selected_.erase(pkg);
        // A soft requirement unchecked while the package needing it is selected stays unchecked.
        for (const auto& other : selected_) {
            const auto& soft = softRequirements_[other];
            if (std::find(soft.begin(), soft.end(), pkg) != soft.end()) declined_[other].insert(pkg);
        }
    }
    refreshBoxes();
}

std::unique_ptr<Render> PackageSelectionController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("PACKAGE_SELECTION_TITLE"));
    r->disable_prev_button();
    boxes_.clear();
    if (menuIds_.empty()) {
        r->add(std::make_shared<SimpleText>(getLocalizedString("MEDIA_MISSING_PACKAGE_ERROR")));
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
    if (!ActionOnly) answerChanging(answer);
    if (!apply(proc().PackageSelectionController(pkgs, node))) return false;
    if (!ActionOnly) selected_ = std::set<std::string>(pkgs.begin(), pkgs.end());
    return true;
}

// ---- yes/no screens ---------------------------------------------------------------------

LaptopandDesktopBackup::LaptopandDesktopBackup() {
    if (!runState().NEW_INSTANCE) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = truthy(silentArg("configlaptop"));
    } else {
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
    if (hasInstallNavigator() && installNavigator().isNodeRecommended(node)) {
        ActionOnly = true;
        default_ = truthy(previousAnswer());
    } else if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = truthy(silentArg("arestoreonly"));
    } else {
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
    if (!proc().isSILServer && !proc().isSILClient) skipScreen();
    ActionOnly = true;
}

bool MountPathLocationController::process(const Values&) {
    if (skipped_) return true;
    return fail(getLocalizedString("SIL_INSTALL_NOT_AVAILABLE"));
}

// ---- directories -------------------------------------------------------------------------

DirectoryScreen::DirectoryScreen(DirectoryKind kind) : kind_(kind) { initialize(); }

void DirectoryScreen::initialize() {
    InstallerProcess& p = proc();
    if (kind_ == DirectoryKind::AppData && !p.isSILServer && !p.isSILClient) {
        skipScreen();
        return;
    }
    const bool fromAnswerFile = isSilent() || ActionOnly || runState().CONFIGURE_STAGED_INSTANCE;
    if (fromAnswerFile) ActionOnly = true;
    const bool root = facts().IS_ROOT_USER;
    std::optional<std::string> given;
    std::string fallback;
    switch (kind_) {
        case DirectoryKind::Install: {
            p.computeSelectedPkgSize();
            given = silentArg("insdir");
            // The answer file's built-in default is a root location.
            if (given && !root && *given == "/opt") given.reset();
            fallback = getDefaultInstallDirectory();
            break;
        }
        case DirectoryKind::AppData:
            given = silentArg("appDataDir");
            fallback = p.userInstallDir.value_or(getDefaultInstallDirectory());
            break;
        case DirectoryKind::Log:
            given = silentArg("logdir");
            if (given && !root && *given == "/var/log") given.reset();
            if (facts().is_darwin)
                fallback = p.userInstallDir.value_or(getDefaultInstallDirectory());
            else
                fallback = root ? std::string("/var/log") : (fs::path(facts().HOME) / "var/log").string();
            break;
        case DirectoryKind::IndexCache: {
            given = silentArg("indexcachedir");
            // The install directory without the brand sub-directory, which the
            // screen adds (an existing instance's directory is not empty, so
            // the sub-directory would be added a second time).
            fs::path home(inputs().text("installDir").value_or(getDefaultInstallDirectory()));
            while (home.has_relative_path() && !home.has_filename()) home = home.parent_path();
            const std::string sub = p.installsubdir.value_or("");
            fallback = (!sub.empty() && home.filename() == sub ? home.parent_path() : home).string();
            break;
        }
    }
    if (fromAnswerFile) {
        default_ = given.value_or(fallback);
    } else {
        default_ = previousAnswer();
        if (default_.empty()) default_ = fallback;
    }
}

std::unique_ptr<Render> DirectoryScreen::render() {
    InstallerProcess& p = proc();
    const std::string sub = p.installsubdir.value_or("");
    std::string title, text, label;
    switch (kind_) {
        case DirectoryKind::Install: {
            title = getLocalizedString("INSTALL_DIRECTORY_PAGE_TITLE");
            bool nldb = runState().HMDB_INSTALL && !featureSwitchOn("/tmp/nlpkgadd_unlock_nfs_nldb");
            text =
                formatLocalizedString(nldb ? "INSTALL_DIRECTORY_MESSAGE_NLDB" : "INSTALL_DIRECTORY_MESSAGE",
                                      {productName(), std::to_string(p.selectedPkgSize), sub, sub});
            label = getLocalizedString("INSTALL_DIRECTORY");
            break;
        }
        case DirectoryKind::AppData:
            title = getLocalizedString("APPDATA_DIRECTORY_PAGE_TITLE");
            text = formatLocalizedString("APPDATA_DIRECTORY_MESSAGE", {sub});
            label = getLocalizedString("APPDATA_DIRECTORY");
            break;
        case DirectoryKind::Log:
            title = getLocalizedString("LOG_DIRECTORY_PAGE_TITLE");
            text = formatLocalizedString("LOG_DIRECTORY_MESSAGE", {sub});
            label = getLocalizedString("LOG_DIRECTORY");
            break;
        case DirectoryKind::IndexCache:
            title = getLocalizedString("INDEX_CACHE_PAGE_TITLE");
            text = getLocalizedString("INDEX_CACHE_MESSAGE");
            label = getLocalizedString("INDEX_CACHE_DIRECTORY");
            break;
    }
    auto r = std::make_unique<Render>(title);
    r->add(std::make_shared<SimpleText>(text));
    r->add(std::make_shared<TextOption>(label, default_));
    return r;
}

bool DirectoryScreen::process(const Values& values) {
    if (skipped_) return true;
    std::string dir = ActionOnly ? default_ : textValue(values);
    if (trim(dir).empty()) {
        const char* key = kind_ == DirectoryKind::Install   ? "INSTALLDIR_EMPTY_ERR"
                          : kind_ == DirectoryKind::AppData ? "APPDATA_DIR_EMPTY_ERR"
                          : kind_ == DirectoryKind::Log     ? "LOGDIR_EMPTY_ERR"
                                                            : "INDEX_CACHE_EMPTY_ERR";
        return fail(getLocalizedString(key));
    }
    InstallerProcess& p = proc();
    ScreenResult result;
    switch (kind_) {
        case DirectoryKind::Install:
            result = p.InstallationDirectoryController(dir, node, ActionOnly);
            break;
        case DirectoryKind::AppData:
            result = p.AppDataDirectoryController(dir, node, ActionOnly);
            break;
        case DirectoryKind::Log:
            result = p.LogDirectoryController(dir, node, ActionOnly);
            break;
        case DirectoryKind::IndexCache:
            result = p.IndexCacheDirectoryController(dir, node, ActionOnly);
            break;
    }
    if (!apply(result)) return false;
    // Shown again after Back: the recorded directory.
    if (!ActionOnly) default_ = previousAnswer().empty() ? dir : previousAnswer();
    return true;
}

// ---- group and permissions --------------------------------------------------------------

DecideNewUnixGroupController::DecideNewUnixGroupController() { initialize(); }

void DecideNewUnixGroupController::initialize() {
    skipped_ = false;
    auto [group, instance] = checkUnixGroupInOtherInstances();
    otherGroup_ = group;
    otherInstance_ = instance;
    if (selectedDbPackages().empty() || !otherGroup_) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = silentArg("orvanegroup").has_value();
    } else {
        default_ = previousAnswer() == "1";
    }
}

std::unique_ptr<Render> DecideNewUnixGroupController::render() {
    return yesNoRender(
        getLocalizedString("UNIX_GROUP_PAGE_TITLE"),
        formatLocalizedString("CHOICE_NEW_UNIX_GROUP_MSG",
                              {otherGroup_.value_or(""), otherInstance_.value_or(""), productName()}));
}

bool DecideNewUnixGroupController::process(const Values& values) {
    InstallerProcess& p = proc();
    bool yes = !skipped_ && choice(values);
    if (yes)
        p.GroupFromAnotherInstance = otherGroup_;
    else
        p.GroupFromAnotherInstance.reset();
    if (!skipped_) answerChanging(yes ? "1" : "0");
    p.recordAnswer(node, yes ? "1" : "0");
    if (!skipped_) default_ = yes;
    return true;
}

ChoiceUserGroupSelection::ChoiceUserGroupSelection() { initialize(); }

void ChoiceUserGroupSelection::initialize() {
    skipped_ = false;
    dbPackages_ = !selectedDbPackages().empty();
    if (proc().GroupFromAnotherInstance) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        default_ = silentArg("orvanegroup").has_value() ||
                   (dbPackages_ && get_common_unix_group(selectedDbPackages()).has_value());
    } else if (!previousAnswer().empty()) {
        default_ = previousAnswer() == "0";
    } else {
        default_ = dbPackages_;
    }
}

std::unique_ptr<Render> ChoiceUserGroupSelection::render() {
    std::string text;
    if (dbPackages_) text = getLocalizedString("CHOICE_UNIX_GROUP_MESSAGE_DB") + "\n";
    text += formatLocalizedString("CHOICE_UNIX_GROUP_MESSAGE",
                                  {productName(), getOrvaneGroup().value_or(""), getDefaultOracleGroup()});
    return yesNoRender(getLocalizedString("UNIX_GROUP_PAGE_TITLE"), text);
}

bool ChoiceUserGroupSelection::process(const Values& values) {
    InstallerProcess& p = proc();
    if (skipped_) {
        p.decideUnixGroup = "0";
        p.recordAnswer(node, "0");
        return true;
    }
    const bool yes = choice(values);
    std::string answer = yes ? "0" : "1";
    answerChanging(answer);
    p.decideUnixGroup = answer;
    p.recordAnswer(node, answer);
    default_ = yes;
    return true;
}

InputUserGroupSelection::InputUserGroupSelection() { initialize(); }

void InputUserGroupSelection::initialize() {
    skipped_ = false;
    InstallerProcess& p = proc();
    if (p.decideUnixGroup == std::optional<std::string>("1") || p.GroupFromAnotherInstance) {
        skipScreen();
        return;
    }
    auto common = [&]() -> std::optional<std::string> {
        auto db = selectedDbPackages();
        return db.empty() ? std::nullopt : get_common_unix_group(db);
    };
    if (isSilent() || ActionOnly) ActionOnly = true;
    if (auto g = silentArg("orvanegroup"); g && (isSilent() || ActionOnly))
        default_ = *g;
    else if (!previousAnswer().empty())
        default_ = previousAnswer();
    else if (auto c = common())
        default_ = *c;
    else if (std::find(p.selectedPkgDetails.begin(), p.selectedPkgDetails.end(), SAP_HANA_PKG) !=
                 p.selectedPkgDetails.end() &&
             checkIfGroupExists(std::string(SAP_HANA_DEFAULT_GROUP_NAME)))
        default_ = SAP_HANA_DEFAULT_GROUP_NAME;
    else
        default_.clear();
}

std::unique_ptr<Render> InputUserGroupSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("UNIX_GROUP_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("INPUT_UNIX_GROUP_MESSAGE")));
    r->add(std::make_shared<TextOption>(getLocalizedString("UNIX_GROUP_LABEL"), default_));
    return r;
}

bool InputUserGroupSelection::process(const Values& values) {
    InstallerProcess& p = proc();
    if (skipped_) {
        if (p.GroupFromAnotherInstance)
            p.recordAnswer(node, *p.GroupFromAnotherInstance, "unixGroup");
        else
            p.recordAnswer(node, "", "unixGroup", answerNone());
        return true;
    }
    std::string group = ActionOnly ? default_ : textValue(values);
    if (trim(group).empty()) return fail(getLocalizedString("INPUT_GROUP_EMPTY_ERR"));
    if (!ActionOnly) answerChanging(trim(group));
    if (!apply(p.InputUserGroupSelection(group, node))) return false;
    default_ = trim(group);
    return true;
}

SettingPermissionController::SettingPermissionController() { initialize(); }

void SettingPermissionController::initialize() {
    skipped_ = false;
    Answers& a = inputs();
    if (runState().ENABLE_FILETYPE_PERMISSIONS > 0 || isTrue(a.get("fileTypePermissionsEnabled"))) {
        skipScreen();
        return;
    }
    dbPackages_ = !selectedDbPackages().empty();
    auto group = a.text("unixGroup");
    hasGroup_ = group && !group->empty() && *group != "None";
    const bool recommended = hasInstallNavigator() && installNavigator().isNodeRecommended(node);
    if (recommended) {
        ActionOnly = true;
        std::string v = previousAnswer();
        if (v.size() == 3 && isDigits(v)) {
            groupDigit_ = v[1] - '0';
            otherDigit_ = v[2] - '0';
        }
        return;
    }
    if (dbPackages_ && !hasGroup_) {
        groupDigit_ = 7;
        otherDigit_ = 7;
        if (isSilent()) ActionOnly = true;
        return;
    }
    if (isSilent() || ActionOnly || facts().is_darwin) {
        ActionOnly = true;
        groupDigit_ = 5;
        otherDigit_ = hasGroup_ ? 0 : 5;
        if (dbPackages_) groupDigit_ = 7;
        auto digit = [](const char* name, int fallback) {
            if (auto v = silentArg(name)) {
                auto n = parseInt(*v);
                if (n && *n >= 0 && *n <= 7) return static_cast<int>(*n);
                getLog().warning("Ignoring the invalid {} value [{}] of the answer file", name, *v);
            }
            return fallback;
        };
        groupDigit_ = digit("groupperm", groupDigit_);
        otherDigit_ = digit("otherperm", otherDigit_);
        return;
    }
    // The boxes: all set, other-write only with laptop backup.
    groupDigit_ = dbPackages_ ? 7 : 7;
    otherDigit_ = a.text("configLaptop") == std::optional<std::string>("Y") ? 7 : 5;
    std::string prev = previousAnswer();
    if (prev.size() == 3 && isDigits(prev)) {
        groupDigit_ = prev[1] - '0';
        otherDigit_ = prev[2] - '0';
    }
}

std::unique_ptr<Render> SettingPermissionController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("PERMISSION_PAGE_TITLE"));
    if (dbPackages_ && !hasGroup_) {
        r->add(std::make_shared<SimpleText>(getLocalizedString("NOGROUP_PERM_WARNING")));
        return r;
    }
    r->add(std::make_shared<SimpleText>(getLocalizedString("PERMISSION_MESSAGE")));
    auto box = [&](const char* key, int digit, int bit) {
        r->add(std::make_shared<BoolOption>(getLocalizedString(key), key, "", (digit & bit) != 0));
    };
    if (!dbPackages_) {
        box("PERMISSION_READ_GROUP", groupDigit_, 4);
        box("PERMISSION_WRITE_GROUP", groupDigit_, 2);
        box("PERMISSION_EXECUTE_GROUP", groupDigit_, 1);
    }
    box("PERMISSION_READ_OTHER", otherDigit_, 4);
    box("PERMISSION_WRITE_OTHER", otherDigit_, 2);
    box("PERMISSION_EXECUTE_OTHER", otherDigit_, 1);
    return r;
}

bool SettingPermissionController::process(const Values& values) {
    if (skipped_) return true;
    int g = groupDigit_, o = otherDigit_;
    if (!ActionOnly && !(dbPackages_ && !hasGroup_)) {
        auto digitOf = [&](std::size_t first) {
            int d = 0;
            const int bits[] = {4, 2, 1};
            for (std::size_t i = 0; i < 3; ++i)
                if (first + i < values.size() && values[first + i].isTrue()) d |= bits[i];
            return d;
        };
        if (dbPackages_) {
            g = 7;
            o = digitOf(0);
        } else {
            g = digitOf(0);
            o = digitOf(3);
        }
    }
    std::string answer = fmt::format("7{}{}", g, o);
    answerChanging(answer);
    if (!apply(proc().SettingPermissionController(g, o, node))) return false;
    groupDigit_ = g;
    otherDigit_ = o;
    return true;
}

// ---- summary and completion ---------------------------------------------------------------

SummaryController::SummaryController() {
    if (isSilent())
        ActionOnly = true;
    else
        dummyShow = true;
}

std::unique_ptr<Render> SummaryController::render() {
    Answers& a = inputs();
    auto r = std::make_unique<Render>(getLocalizedString("SUMMARY_PAGE_TITLE"));
    std::string text = formatLocalizedString(
        "SUMMARY_MESSAGE", {a.text("instance").value_or(""), a.text("installDir").value_or(""),
                            a.text("logDir").value_or(""), join(proc().selectedPkgDetails, ", ")});
    r->add(std::make_shared<SimpleText>(text));
    return r;
}

bool SummaryController::process(const Values&) {
    InstallerProcess& p = proc();
    p.applySummaryDecisions();
    p.recordAnswer(node, "");
    return true;
}

InstallationCompleteController::InstallationCompleteController() {
    allowBack = false;
    noBack = true;
    // The last screen: the wizard ends without the quit sequence, which would
    // mark the finished document incomplete again.
    callQuit = false;
    if (isSilent() || (!proc().rolesToInstall.empty() && runState().IS_PUSH_PACKAGE_JOB)) ActionOnly = true;
}

std::unique_ptr<Render> InstallationCompleteController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("COMPLETE_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(formatLocalizedString("COMPLETE_PAGE_MESSAGE", {productName()})));
    if (runState().IMPORT_CERT_SCRIPT_FAILED)
        r->add(std::make_shared<SimpleText>(getLocalizedString("IMPORT_CERT_FAILED_NOTE")));
    r->disable_prev_button();
    r->disable_quit_button();
    r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
    return r;
}

bool InstallationCompleteController::process(const Values&) {
    InstallerProcess& p = proc();
    Answers& a = inputs();
    RunState& rs = runState();
    if (node) {
        node->set(NAV_ATTR_ANSWER, "Complete");
        node->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    }
    std::string base = (p.isSILServer || p.isSILClient) ? a.text("appDataDir").value_or("")
                                                        : a.text("installDir").value_or("");
    if (hasInstallNavigator() && !base.empty()) {
        const std::string installerDir = (fs::path(base) / INSTALLER_SUBDIR).string();
        if (auto made = guarded::makedirs(installerDir); !made) getLog().warning(made.error);
        auto moved = installNavigator().moveToInstallRecord(installerDir);
        if (!moved)
            getLog().error("Cannot keep the install record: " + moved.error);
        else
            getLog().info("Install record: " + moved.path);
    }
    if (!isInstallWarningCode(rs.PUSH_JOB_STATUS)) {
        if (rs.SERVICEPACK_INSTALL)
            rs.PUSH_JOB_STATUS = QUPDATE_SUCCESS;
        else if (rs.SEED_JOB)
            rs.PUSH_JOB_STATUS = QINSTALL_BASE_PACKAGE_SUCCESS;
        else
            rs.PUSH_JOB_STATUS = QINSTALL_SUCCESS;
    }
    if (rs.INSTALL_START_TIME > 0) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        std::string line = installationTimeLine(now - rs.INSTALL_START_TIME);
        getLog().info(line);
        if (ActionOnly) {
            // Colours only on a terminal; a job's captured output stays plain.
            const bool tty = ::isatty(STDOUT_FILENO) != 0;
            std::string shown = replaceAll(replaceAll(replaceAll(line, "{green}", tty ? "\033[92m" : ""), "{yellow}",
                                                      tty ? "\033[93m" : ""),
                                           "{end}", tty ? "\033[0m" : "");
            std::cout << shown << std::endl;
        }
    }
    return true;
}

// ---- registration -------------------------------------------------------------------------

// The console window's header: the chosen brand's name and the version of the
// answers (a new instance takes the medium's), else the medium's.
void connectConsoleHeaderSource() {
    auto& header = consoleHeaderSource();
    header.brandName = [](const std::string& oemid) -> std::string {
        auto id = parseInt(oemid);
        if (!id) return {};
        try {
            if (auto d = installMedia().getDetailsForOEM(*id))
                if (const std::string* name = d->find("BRAND_OI_NAME")) return *name;
        } catch (const MediaError&) {
        }
        return {};
    };
    header.mediaVersion = []() -> std::string {
        auto v = inputs().text("featureReleaseVersion");
        if (v && !trim(*v).empty() && *v != "None") return *v;
        try {
            return installMedia().getFeatureReleaseVersion();
        } catch (const MediaError&) {
            return {};
        }
    };
    header.makingContainerImage = [] { return IS_MAKING_DOCKER_IMG; };
}

void registerInstallUiControllers(ControllerRegistry& registry) {
    connectConsoleHeaderSource();
    auto add = [&](const char* name, ControllerFactory f) {
        std::string action = std::string("installui.") + name;
        if (!registry.contains(action)) registry.add(action, std::move(f));
    };
#define DZV_INSTALLUI(C) add(#C, [] { return std::make_shared<C>(); })
    DZV_INSTALLUI(OEMController);
    DZV_INSTALLUI(WelcomeController);
    DZV_INSTALLUI(createCustomPageController);
    DZV_INSTALLUI(InstancePageController);
    DZV_INSTALLUI(CheckUnfinishedInstallController);
    DZV_INSTALLUI(ConfirmNonCurrentSilShareController);
    DZV_INSTALLUI(ChoiceForSPOrAddPkg);
    DZV_INSTALLUI(InstallOptions);
    DZV_INSTALLUI(RolesGroupsSelection);
    DZV_INSTALLUI(PackageSelectionController);
    DZV_INSTALLUI(LaptopandDesktopBackup);
    DZV_INSTALLUI(AgentsForRestoreOnly);
    DZV_INSTALLUI(MountPathLocationController);
    DZV_INSTALLUI(InstallationDirectoryController);
    DZV_INSTALLUI(AppDataDirectoryController);
    DZV_INSTALLUI(LogDirectoryController);
    DZV_INSTALLUI(IndexCacheDirectoryController);
    DZV_INSTALLUI(DecideNewUnixGroupController);
    DZV_INSTALLUI(ChoiceUserGroupSelection);
    DZV_INSTALLUI(InputUserGroupSelection);
    DZV_INSTALLUI(SettingPermissionController);
    DZV_INSTALLUI(SummaryController);
    DZV_INSTALLUI(InstallationCompleteController);
#undef DZV_INSTALLUI
}

}  // namespace dzv
