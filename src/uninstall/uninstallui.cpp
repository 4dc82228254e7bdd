/*
 * Drives the interactive uninstall as a chain of seven console wizard screens. Each screen is made
 * from the controller registry by its name in STEPS and makes its successor on first use. The
 * screens share one UninstallScreens record in the run context: the instance screen loads an
 * UnInstallerProcess into it, the selection and package screens store the choice and packages and
 * call prepare before anything is removed, the progress screen runs execute as a task and records
 * success or the failure text, and the summary screen sets the push-job status.
 * runUninstallScreens registers the screens, clears the record, runs the wizard and afterwards
 * turns a failure or a quit into an exception.
 */
#include "uninstall/uninstallui.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/answers.h"
#include "media/installmedia.h"
#include "registry/instances.h"
#include "uninstall/uninstaller.h"
#include "wizard/command.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/wizard.h"

namespace dzv {

namespace {

// The state the screens share for one run.
struct UninstallScreens {
    // Set only after load succeeded on the instance screen; every later screen dereferences it
    // unchecked, which holds because they are reached only through that screen.
    std::shared_ptr<UnInstallerProcess> process;
    int choice = 0;  // 0 some packages, 1 all, 2 all locally
    std::vector<std::string> chosen;
    // removed turns true only when execute returned, and failure holds the exception text of a
    // failed execute; runUninstallScreens reads both once the wizard has ended.
    bool removed = false;
    std::string failure;
};
// One record per run context; runUninstallScreens overwrites it with a fresh one before each
// wizard run.
UninstallScreens& screens() { return runContext().part<UninstallScreens>(); }

// The order here is the screen order: each constructor passes its own index and next() creates the
// name at index + 1, so these names and the constructor indices must stay in step.
const char* const STEPS[] = {"uninstallui.InstancePageController", "uninstallui.WelcomeController",
                             "uninstallui.UninstallSelection",
                             "uninstallui.PackageSelectionController", "uninstallui.ConfirmController",
                             "uninstallui.ShowUninstallationController", "uninstallui.SummaryController"};

// Screens walk the fixed list: each makes its successor once and keeps it.
class UninstallScreen : public Controller {
public:
    explicit UninstallScreen(int index) : index_(index) {}
    // The successor is created once and cached, so going back and forward again reuses the same
    // screen object with its state, and its prevController points back here for the way back. The
    // last index yields nullptr.
    std::shared_ptr<Controller> next() override {
        if (!nextController) {
            if (index_ + 1 >= static_cast<int>(std::size(STEPS))) return nullptr;
            nextController = controllerRegistry().create(STEPS[index_ + 1]);
            nextController->prevController = shared_from_this();
        }
        return nextController;
    }

protected:
    int index_;
};

class InstancePageController : public UninstallScreen {
public:
    // When SETUP_INSTANCE is set only that instance is offered, otherwise every installed
    // instance, or none when the lookup gives nothing. With zero or one entry ActionOnly is set,
    // and process then keeps index 0 whatever the values say.
    InstancePageController() : UninstallScreen(0) {
        auto installed = getInstalledInstances().value_or(std::vector<std::string>{});
        instances_ = installed;
        if (runState().SETUP_INSTANCE) instances_ = {*runState().SETUP_INSTANCE};
        ActionOnly = instances_.size() <= 1;
    }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("INSTANCE_PAGE_TITLE"));
        r->add(std::make_shared<SimpleText>(getLocalizedString("UNINSTALL_INSTANCE_EXISTING_INSTANCE")));
        auto list = r->add(std::make_shared<ExclusiveOptionList>());
        for (std::size_t i = 0; i < instances_.size(); ++i) list->add_option(instances_[i], i == chosen_);
        return r;
    }
    // The index is taken only when it is an integer inside the list; anything else keeps the
    // earlier choice, e.g. with three instances a value of 5 leaves chosen_ at 0. A load failure
    // shows its message and keeps the user here without storing the process.
    bool process(const Values& values) override {
        if (instances_.empty()) {
            alert("No instances are found on this machine.");
            return false;
        }
        if (!ActionOnly && !values.empty() && values[0].isInt() && values[0].integer() >= 0 &&
            static_cast<std::size_t>(values[0].integer()) < instances_.size())
            chosen_ = static_cast<std::size_t>(values[0].integer());
        const std::string instance = instances_[chosen_];
        runState().SETUP_INSTANCE = instance;
        auto p = std::make_shared<UnInstallerProcess>(instance);
        try {
            p->load();
        } catch (const std::exception& e) {
            alert(e.what());
            return false;
        }
        screens().process = std::move(p);
        // Only the later screen objects are dropped; the choice and chosen packages in the shared
        // record are kept.
        nextController.reset();  // another instance: the later screens start again
        return true;
    }

private:
    std::vector<std::string> instances_;
    std::size_t chosen_ = 0;
};

// The welcome screen: the vendor and its support contacts (the instance's
// brand on the medium), and where this run writes its log.
class WelcomeController : public UninstallScreen {
public:
    WelcomeController() : UninstallScreen(1) {}
    std::unique_ptr<Render> render() override {
        // The OEM id comes from the input oemId when it parses as an integer, else DEFAULT_OEMID.
        // A brand that cannot be read is only logged, and the texts are then built with empty
        // details.
        long long oem = DEFAULT_OEMID;
        if (auto t = inputs().text("oemId"))
            if (auto n = parseInt(*t)) oem = *n;
        std::optional<BrandDetails> brand;
        try {
            brand = installMedia().getDetailsForOEM(oem);
        } catch (const std::exception& e) {
            getLog().warning("The brand details of OEM {} cannot be read: {}", oem, e.what());
        }
        // Empty string when there is no brand or the brand lacks the key.
        auto detail = [&](const char* name) {
            const std::string* v = brand ? brand->find(name) : nullptr;
            return v ? *v : std::string();
        };
        auto r = std::make_unique<Render>(getLocalizedString("UNINSTALL_WELCOME_PAGE_TITLE"));
        r->add(std::make_shared<SimpleText>(formatLocalizedString("WELCOME_STRING_INTRO", {detail("BRAND_VENDOR")})));
        r->add(std::make_shared<SimpleText>(formatLocalizedString(
            "WELCOME_STRING_SUPPORT",
            {detail("BRAND_SUPPORT_URL"), detail("BRAND_SUPPORT_EMAIL"), detail("BRAND_SUPPORT_PHONE")})));
        r->add(std::make_shared<SimpleText>(
            formatLocalizedString("UNINSTALL_WELCOME_TEMP_NOTICE_STRING", {getLog().getLogFilePath()})));
        r->disable_prev_button();
        return r;
    }
    bool process(const Values&) override { return true; }
};

class UninstallSelection : public UninstallScreen {
public:
    UninstallSelection() : UninstallScreen(2) {}
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("UNINSTALL_SELECTION_TITLE"),
                                          getLocalizedString("SELECTION_MESSAGE"));
        auto list = r->add(std::make_shared<ExclusiveOptionList>());
        const int choice = screens().choice;
        list->add_option(getLocalizedString("UNINSTALL_PACKAGES_MESSAGES"), choice == 0);
        list->add_option(getLocalizedString("UNINSTALL_ALL"), choice == 1);
        list->add_option(getLocalizedString("UNINSTALL_ALL_LOCALLY"), choice == 2);
        return r;
    }
    // A non-integer or out-of-range value counts as 0. Choices 1 and 2 run prepare here with an
    // empty package list, and a refusal shows its message and stays on this screen; choice 0
    // leaves the check to the package screen.
    bool process(const Values& values) override {
        int choice = 0;
        if (!values.empty() && values[0].isInt()) choice = static_cast<int>(values[0].integer());
        if (choice < 0 || choice > 2) choice = 0;
        screens().choice = choice;
        if (choice != 0) {
            // All packages: the checks run here, before anything changes.
            Outcome o = screens().process->prepare({}, choice);
            if (!o) {
                alert(o.message);
                return false;
            }
        }
        return true;
    }
};

class PackageSelectionController : public UninstallScreen {
public:
    // ActionOnly is fixed from the choice when this screen is first made: for choices 1 and 2
    // process accepts without reading the ticks, prepare having already run on the selection
    // screen.
    PackageSelectionController() : UninstallScreen(3) { ActionOnly = screens().choice != 0; }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("PACKAGE_PAGE_TITLE"),
                                          getLocalizedString("UNINSTALL_PACKAGE_SELECTION_MESSAGE"));
        const auto& p = *screens().process;
        // listed_ is rebuilt on each render, so a value's position in process maps to the package
        // shown at that position; the ticks come back from the stored selection.
        listed_ = p.listedPackages();
        for (const auto& id : listed_) {
            bool on = std::find(screens().chosen.begin(), screens().chosen.end(), id) != screens().chosen.end();
            r->add(std::make_shared<BoolOption>(p.displayName(id), std::string(), std::string(), on));
        }
        return r;
    }
    // Ticks are matched by position, and non-boolean values or values beyond the list are ignored.
    // The selection is stored before the checks, so a refused or empty choice is shown again with
    // the same ticks.
    bool process(const Values& values) override {
        if (ActionOnly) return true;
        std::vector<std::string> chosen;
        for (std::size_t i = 0; i < values.size() && i < listed_.size(); ++i)
            if (values[i].isBool() && values[i].boolean()) chosen.push_back(listed_[i]);
        screens().chosen = chosen;
        if (chosen.empty()) {
            alert(getLocalizedString("SELECT_PACKAGE_UNINSTALL"));
            return false;
        }
        Outcome o = screens().process->prepare(chosen, 0);
        if (!o) {
            alert(o.message);
            return false;
        }
        return true;
    }

private:
    std::vector<std::string> listed_;
};

// The summary: instance, chosen packages, hidden packages that go along.
std::string summaryText(const UnInstallerProcess& p) {
    // Packages listed in hiddenSelected go under the dependent heading, the rest under selected.
    // Labels are padded to the longest label plus two before ":  ", so values start after width +
    // 5 characters, and further values of one key are indented to that column; e.g. with a longest
    // label of 20, each value starts after 25 characters.
    std::vector<std::string> visible, hidden;
    for (const auto& id : p.selectedPackages()) {
        const auto& h = p.hiddenSelected();
        (std::find(h.begin(), h.end(), id) != h.end() ? hidden : visible).push_back(p.displayName(id));
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
        {getLocalizedString("INSTANCE"), {p.instance()}},
        {getLocalizedString("SUMMARY_PACKAGE_SELECTED"), visible},
        {getLocalizedString("SUMMARY_PACKAGE_DEPENDENT"), hidden.empty() ? std::vector<std::string>{"NA"} : hidden},
        {getLocalizedString("SUMMARY_THIRD_PARTY_PACKAGE"), {"NA"}}};
    std::size_t width = 0;
    for (const auto& e : entries) width = std::max(width, e.first.size());
    std::string out;
    for (const auto& [key, values] : entries) {
        out += key + std::string(width + 2 - key.size(), ' ') + ":  ";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += "\n" + std::string(width + 5, ' ');
            out += values[i];
        }
        out += "\n\n";
    }
    return out;
}

class ConfirmController : public UninstallScreen {
public:
    ConfirmController() : UninstallScreen(4) {}
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("SUMMARY_TITLE"),
                                          getLocalizedString("UNINSTALL_SUMMARY_MESSAGE"));
        r->add(std::make_shared<SimpleText>(summaryText(*screens().process)));
        return r;
    }
    bool process(const Values&) override { return true; }
};

class ShowUninstallationController : public UninstallScreen {
public:
    // The screen runs by itself and cannot be left: its one command calls execute, sets removed
    // only when that returns, and on an exception stores the text for runUninstallScreens as well
    // as failing the task with it.
    ShowUninstallationController() : UninstallScreen(5) {
        ActionOnly = true;
        AutoNext = true;
        showProgress = true;
        noReturn = true;
    }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("UNINSTALLATION_PAGE_TITLE"));
        r->disable_quit_button();
        return r;
    }
    std::optional<TaskEntry> command() override {
        return TaskEntry(std::function<std::vector<Command>()>([] {
            return std::vector<Command>{Command(
                "uninstall",
                [](const Values&) {
                    try {
                        screens().process->execute();
                        screens().removed = true;
                        return taskSuccess();
                    } catch (const std::exception& e) {
                        screens().failure = e.what();
                        return taskFailure(e.what());
                    }
                },
                {}, "UNINSTALLATION_PAGE_TITLE")};
        }));
    }
};

class SummaryController : public UninstallScreen {
public:
    SummaryController() : UninstallScreen(6) {}
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("UNINSTALL_COMPLETE_PAGE_TITLE"));
        r->add(std::make_shared<SimpleText>(getLocalizedString("UNINSTALL_COMPLETE_MESSAGE")));
        r->disable_prev_button();
        r->disable_quit_button();
        r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
        return r;
    }
    // The success status is set only when the user finishes here; next and previous give nullptr,
    // so the wizard ends at this screen with no way back.
    bool process(const Values&) override {
        runState().PUSH_JOB_STATUS = QUNINSTALL_SUCCESS;
        return true;
    }
    std::shared_ptr<Controller> next() override { return nullptr; }
    std::shared_ptr<Controller> previous() override { return nullptr; }
};

// Registration runs once: the first name being present is taken to mean all seven are registered.
void registerScreens() {
    auto& reg = controllerRegistry();
    if (reg.contains(STEPS[0])) return;
    reg.add<InstancePageController>(STEPS[0]);
    reg.add<WelcomeController>(STEPS[1]);
    reg.add<UninstallSelection>(STEPS[2]);
    reg.add<PackageSelectionController>(STEPS[3]);
    reg.add<ConfirmController>(STEPS[4]);
    reg.add<ShowUninstallationController>(STEPS[5]);
    reg.add<SummaryController>(STEPS[6]);
}

}  // namespace

// The record is reset first so flags from an earlier run cannot count. After the wizard a stored
// failure is rethrown without setting the status here, while a run in which execute never returned
// is marked QUNINSTALL_FAILED and reported as quit.
void runUninstallScreens() {
    registerScreens();
    screens() = UninstallScreens{};
    WizardApplication app(controllerRegistry().create(STEPS[0]));
    app.silent = false;
    if (!app.set_view("tui")) throw std::runtime_error("The console view is not available");
    app.run();
    UninstallScreens& s = screens();
    if (!s.failure.empty()) throw std::runtime_error(s.failure);
    if (!s.removed) {
        runState().PUSH_JOB_STATUS = QUNINSTALL_FAILED;
        throw std::runtime_error("The uninstall was quit before anything was removed");
    }
}

}  // namespace dzv
