/*
 * First install screens: brand, welcome, install task, instance (or an instance number when
 * recording answers), resume of an unfinished install, a non-current shared install location, and
 * the action for an existing instance. Most follow one pattern: the constructor picks a default
 * from the answer file or previous answer and may make the screen action-only; process() turns the
 * chosen index into a value, records it and applies it through the matching proc() method. The
 * resume screen differs: process() adopts a saved navigator document and reloads answers and
 * process state from it, and next() then continues at that document's first unfinished node
 * instead of the usual next screen.
 */
#include "install/installui_start.h"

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

// ---- brand, welcome, install task -----------------------------------------------------

OEMController::OEMController() {
    // On a MediaError ids_ stays empty, so default_ keeps 1 and the screen becomes action-only
    // below.
    try {
        for (const auto& [id, details] : installMedia().getAvailableOEMs()) ids_.push_back(id);
    } catch (const MediaError& e) {
        getLog().error(std::string("Cannot read the brands of the medium: ") + e.what());
    }
    // Precedence: a custom brand id, then the answer file (a numeric value, or text that parses as
    // a number), then the previous answer, then the first brand on the medium.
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
    // With one brand or a forced custom brand there is nothing to ask.
    if (ids_.size() < 2 || customOemId()) ActionOnly = true;
}

std::unique_ptr<Render> OEMController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("OEM_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("OEM_SELECTION_MESSAGE")));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    const auto& oems = installMedia().getAvailableOEMs();
    for (long long id : ids_) {
        // A brand without a BRAND_OI_NAME is listed by its numeric id.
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
        // The index selects a position in ids_, in the order the medium listed them.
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
    // Only fully silent runs pass this screen without showing it.
    if (isSilent()) ActionOnly = true;
}

std::unique_ptr<Render> WelcomeController::render() {
    std::string brand;
    // A MediaError or missing details leaves the brand name empty instead of failing the page.
    try {
        if (auto d = installMedia().getDetailsForOEM(proc().oemid))
            if (const std::string* n = d->find("BRAND_OI_NAME")) brand = *n;
    } catch (const MediaError&) {
    }
    // Same lookup for any detail key; a missing detail or a MediaError yields an empty string.
    auto detail = [&](const char* name) {
        try {
            if (auto d = installMedia().getDetailsForOEM(proc().oemid))
                if (const std::string* v = d->find(name)) return *v;
        } catch (const MediaError&) {
        }
        return std::string();
    };
    // ROM runs use the ROM_-prefixed title key.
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

// Only informational, so nothing is recorded or applied.
bool WelcomeController::process(const Values&) { return true; }

createCustomPageController::createCustomPageController() {
    const RunState& rs = runState();
    if (isSilent() || rs.SHARED_INSTALLER) {
        ActionOnly = true;
        // Shared installer or SIL client gives 3, SIL server gives 2, otherwise 0; these index the
        // keys in render().
        default_ = rs.SHARED_INSTALLER || rs.IS_SIL_CLIENT ? 3 : rs.IS_SIL_SERVER ? 2 : 0;
        return;
    }
    // 0 and 1 are always offered; 2 and 3 only when ENABLE_SIL is set.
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
    recording_ = runState().RECORD_ANSWERS;
    // Silent runs, and semi-silent runs already marked action-only, take the instance argument and
    // default to "New".
    if (mode.silent || (mode.semiSilent && ActionOnly)) {
        default_ = silentArg("instance").value_or("New");
        ActionOnly = true;
        return;
    }
    // The number field is shown whether or not instances exist, even if the run was marked
    // action-only before.
    if (recording_) {
        // Asked whether or not instances are installed here.
        ActionOnly = false;
        std::string prev = previousAnswer();
        // Accepts an answer like "Instance007": 11 characters, digits after position 8, giving
        // number_ "7".
        if (prev.size() == 11 && startsWith(prev, "Instance"))
            if (auto n = parseInt(prev.substr(8))) number_ = std::to_string(*n);
        return;
    }
    // The menu marks an instance whose upgrade is unfinished.
    for (const auto& inst : instances_) {
        // Marker files in the instance's registry directory flag an unfinished upgrade or install.
        const std::string key = instanceRegistryDir(inst);
        if (fs::exists(key + "/upgrade.xml")) unfinishedUpgrade_.insert(inst);
        if (fs::exists(key + "/install.xml")) unfinishedInstall_.insert(inst);
    }
    if (!previousAnswer().empty()) {
        std::string prev = previousAnswer();
        // The previous answer is kept only when the node marks it as an existing instance;
        // otherwise the default is "New".
        default_ = node && node->get(NAV_ATTR_EXISTING, NAV_FALSE) == NAV_TRUE ? prev : "New";
    }
    // With no instances installed, a new one is created without asking.
    if (instances_.empty()) ActionOnly = true;
}

std::unique_ptr<Render> InstancePageController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INSTANCE_PAGE_TITLE"));
    if (recording_) {
        r->add(std::make_shared<SimpleText>(getLocalizedString("INSTANCE_SELECT_CP_MESSAGE2")));
        r->add(std::make_shared<TextOption>(getLocalizedString("INSTANCE_SELECT_CP_NUM"), number_));
        return r;
    }
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // Option 0 is "New" and instance i is option i+1, which process() relies on.
    list->add_option(getLocalizedString("INSTANCE_CREATE_INSTANCE"), default_ == "New");
    for (const auto& inst : instances_) {
        std::string line = inst;
        if (unfinishedUpgrade_.count(inst)) line += " " + getLocalizedString("INSTANCE_UNFINISHED");
        list->add_option(line, inst == default_);
    }
    return r;
}

bool InstancePageController::processInstanceNumber(const Values& values) {
    const std::string text = textValue(values);
    // Only one or two digits are accepted, then the range 1 to 20: "05" gives "Instance005", while
    // "21" or "123" fail.
    auto n = isDigits(text) && text.size() <= 2 ? parseInt(text) : std::nullopt;
    if (!n || *n < 1 || *n > 20) return fail(getLocalizedString("CUSTOM_PKG_INSTANCE_NUM_ERR"));
    const std::string instance = fmt::format("Instance{:03d}", *n);
    proc().customPackageUserInstance = std::to_string(*n);
    answerChanging(instance);
    if (!apply(proc().InstancePageController(instance, node, ActionOnly))) return false;
    number_ = std::to_string(*n);
    default_ = instance;
    return true;
}

bool InstancePageController::process(const Values& values) {
    if (recording_ && !ActionOnly) return processInstanceNumber(values);
    std::string choice = default_;
    if (!ActionOnly) {
        auto i = indexValue(values);
        // The upper bound is inclusive because option 0 is "New": index n picks instances_[n-1].
        if (!i || *i < 0 || static_cast<std::size_t>(*i) > instances_.size())
            return fail(getLocalizedString("INSTANCE_PAGE_TITLE"));
        choice = *i == 0 ? std::string("New") : instances_[static_cast<std::size_t>(*i - 1)];
    }
    // An instance with an unfinished upgrade is upgraded, not installed into:
    // the upgrade is not part of this build.
    if (unfinishedUpgrade_.count(choice)) {
        // Both markers give the unfinished-upgrade error; the upgrade marker alone gives the
        // not-available message.
        if (unfinishedInstall_.count(choice)) return fail(formatLocalizedString("UNFINISHED_UPG_ERR", {choice}));
        getLog().error("Upgrading {} is not available in this build", choice);
        return fail(formatLocalizedString("UPGRADE_NOT_AVAILABLE", {choice}));
    }
    // A new instance records its name; re-choosing "New" keeps the walk.
    std::string prev = previousAnswer();
    // True when there is no node or the node does not mark an existing instance.
    bool prevNew = !node || node->get(NAV_ATTR_EXISTING, NAV_FALSE) != NAV_TRUE;
    // answerChanging() is skipped only when "New" is chosen again after a recorded answer for a
    // new instance; the first visit or picking an existing instance records it.
    if (!(choice == "New" && prevNew && !prev.empty())) answerChanging(choice);
    if (!apply(proc().InstancePageController(choice, node, ActionOnly))) return false;
    default_ = choice;
    return true;
}

CheckUnfinishedInstallController::CheckUnfinishedInstallController() {
    const auto& instance = runState().SETUP_INSTANCE;
    // Resume is looked for only outside ROM and answer recording, and only once an instance is
    // set.
    if (!facts().ROM && !runState().RECORD_ANSWERS && instance) resumePath_ = checkUnfinishedInstallation(*instance);
    if (!resumePath_) {
        skipScreen();
        return;
    }
    // Going back from here is blocked.
    noBack = true;
    // A silent run resumes as well: a killed install is finished by running it again.
    if (isSilent()) ActionOnly = true;
}

std::unique_ptr<Render> CheckUnfinishedInstallController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("RESUME_PAGE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // Resuming is the only option, preselected.
    list->add_option(getLocalizedString("RESUME_SELECT_MESSAGE"), true);
    return r;
}

bool CheckUnfinishedInstallController::process(const Values&) {
    // Without a resume path, or once already resumed, the screen just passes.
    if (!resumePath_ || resumed_) return true;
    XMLHandler& nav = installNavigator();
    // Remember the current working file before adoption so it can be deleted afterwards.
    std::string previous = nav.hasWorkingFile() ? nav.xmlFileLocation() : std::string();
    auto adopted = nav.useExistingInstanceXml(*resumePath_);
    // On failure nothing in this controller has changed and the adoption error is shown.
    if (!adopted) return fail(adopted.error);
    resumed_ = true;
    // The old node belongs to the replaced document, so it is looked up again in the adopted one.
    node = nav.findNode("CheckUnfinishedInstall");
    // The working file this run made up to here is replaced by the adopted document.
    if (!previous.empty() && previous != *resumePath_) {
        std::error_code ec;
        fs::remove(previous, ec);
    }
    RunState& rs = runState();
    rs.IS_RESUME_INSTALL = true;
    // Safe to dereference: resumePath_ is only set when SETUP_INSTANCE has a value.
    std::string instance = *rs.SETUP_INSTANCE;
    // Names the namespace-scope initialize() explicitly, because inside this class the bare name
    // refers to the member initialize().
    Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
    init(instance);
    // The answers the screens derived come first; the recorded ones win.
    proc().replayNetworkAnswers();
    inputs().updateAnswersFromDocument(nav.root());
    proc().restoreStateFromDocument();
    proc().restorePackageScreenAnswers();
    // The log moves only when the recorded logDir names an existing directory.
    if (auto logDir = inputs().text("logDir"); logDir && fs::is_directory(*logDir)) getLog().moveLog(*logDir);
    getLog().info("Resuming the unfinished install of " + instance + " from " + *resumePath_);
    // The resume may land past the installation (in the registration, say):
    // what the killed run left half-written goes here, whatever step comes next.
    try {
        proc().removeInterruptedRunLeftovers();
    } catch (const std::exception& e) {
        // The failure is returned with resumed_ already set, so calling process() again does not
        // adopt the document a second time.
        return fail(e.what());
    }
    return true;
}

std::shared_ptr<Controller> CheckUnfinishedInstallController::next() {
    // Without a resume the usual next screen follows.
    if (!resumed_) return InstallScreen::next();
    // Cached, so repeated calls return the same controller.
    if (nextController) return nextController;
    XMLHandler& nav = installNavigator();
    // The search for the next unfinished node starts from the root of the adopted document.
    nav.setCurrentNode(&nav.root());
    xml::Element* n = nav.getNextUnfinished();
    std::optional<std::string> action = n ? n->get(NAV_ATTR_ACTION) : std::nullopt;
    // An unfinished node without an action falls back to the navigator's next action; with no
    // action at all no controller is returned.
    if (n && !action) action = nav.getNextAction();
    if (!action) return nullptr;
    // The screens before the resume belong to the replaced document: no way back.
    nextController = controllerRegistry().create(*action);
    // The new controller is initialized here because it is created outside the normal walk.
    if (auto* s = dynamic_cast<InstallScreen*>(nextController.get())) s->initialize();
    return nextController;
}

ConfirmNonCurrentSilShareController::ConfirmNonCurrentSilShareController() {
    // Shown only when the launching share does not match the current one.
    if (!proc().isSilShareMismatch) skipScreen();
}

std::unique_ptr<Render> ConfirmNonCurrentSilShareController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("SIL_SHARE_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(formatLocalizedString(
        "SIL_SHARE_NOT_CURRENT_MSG",
        {proc().currentSilServerShareName.value_or(""), proc().installerLaunchedSilShareName.value_or("")})));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("ACCEPT_YES"));
    // "No" is preselected.
    list->add_option(getLocalizedString("ACCEPT_NO"), true);
    return r;
}

bool ConfirmNonCurrentSilShareController::process(const Values& values) {
    if (skipped_) return true;
    // Only an interactive pick of option 0 ("Yes") proceeds; in an action-only run this always
    // fails.
    bool yes = !ActionOnly && indexValue(values) == std::optional<std::int64_t>(0);
    if (!yes)
        return fail(formatLocalizedString("SIL_SHARE_NOT_CURRENT_ERROR",
                                          {proc().currentSilServerSharePath.value_or("")}));
    proc().useNonCurrentSilShare = true;
    // The answer is recorded directly as "yes" instead of through answerChanging().
    proc().recordAnswer(node, "yes");
    return true;
}

// ---- existing instance: what to do ---------------------------------------------------

ChoiceForSPOrAddPkg::ChoiceForSPOrAddPkg() {
    // Only for an existing instance.
    if (runState().NEW_INSTANCE) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        const std::string instance = runState().SETUP_INSTANCE.value_or("");
        std::vector<std::string> missing;
        // Compares the answer file's packages with what the instance has: none missing gives 2, a
        // missing HM failover package gives 3, other missing packages give 0.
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
    // Choice 2 is offered only with higher media or loose updates; render() labels it as a service
    // pack or as updates accordingly.
    if (proc().isHigherMedia.value_or(false) || proc().looseUpdatesExist) choices_.push_back(2);
    if (auto n = parseInt(previousAnswer())) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> ChoiceForSPOrAddPkg::render() {
    auto r = std::make_unique<Render>(getLocalizedString("CHOICE_PAGE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    for (int c : choices_) {
        // Any choice other than 0 or 1 gets the service-pack or updates label.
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
        // The index selects a position in choices_, not a choice value.
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= choices_.size())
            return fail(getLocalizedString("CHOICE_PAGE_TITLE"));
        choice = choices_[static_cast<std::size_t>(*i)];
    }
    answerChanging(std::to_string(choice));
    if (!apply(proc().ChoiceForSPOrAddPkg(choice, node))) return false;
    default_ = choice;
    return true;
}

}  // namespace dzv
