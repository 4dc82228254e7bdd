// The screens of the update installer (installupdates without -silent). Each
// screen is a step of the shared UpdateInstallerProcess; nothing on the
// instance changes before the progress screen.
#include <fmt/format.h>

#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/services.h"
#include "updates/updateinstall.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/wizard.h"

namespace dzv {

namespace {

// Passed, with each screen's localized title, to every Render that screen() builds.
constexpr const char* INTRO = "Updates Installer";

// Shared by all screens through the run context. runInstallUpdatesWizard resets it before each
// wizard run, so an earlier run's failure or pack code does not leak into this one.
struct UpdateWizardState {
    std::shared_ptr<UpdateInstallerProcess> process;
    std::string failure;   // why the run cannot go on (shown by the summary)
    int packCode = 0;      // the maintenance pack's version check
    bool ran = false;      // the progress screen started the work
};
// proc() dereferences the process without a check, so screens may use it only after
// runInstallUpdatesWizard has created the process.
UpdateWizardState& wizardState() { return runContext().part<UpdateWizardState>(); }
UpdateInstallerProcess& proc() { return *wizardState().process; }

// Declared ahead because UpdateScreen::next needs it before the screen classes exist; it creates a
// screen from its registered name.
std::shared_ptr<Controller> make(const char* name);

class UpdateScreen : public Controller {
public:
    // Builds the following screen on first call and caches it, linking it back through
    // prevController. nextName is therefore consulted only once until resetFollowing drops the
    // cache, and a nullptr name ends the wizard.
    std::shared_ptr<Controller> next() override {
        if (!nextController) {
            const char* n = nextName();
            if (!n) return nullptr;
            nextController = make(n);
            nextController->prevController = shared_from_this();
        }
        return nextController;
    }

protected:
    // The registered name of the screen that follows, or nullptr on a last screen.
    virtual const char* nextName() = 0;
    // Forgets the following screens (their decision may change).
    void resetFollowing() { nextController.reset(); }
};

// A fresh screen with the localized title and INTRO.
std::unique_ptr<Render> screen(const std::string& titleKey) {
    return std::make_unique<Render>(getLocalizedString(titleKey), INTRO);
}

// An empty list adds nothing, not even its heading; each name is indented by four spaces under the
// heading.
void addList(Render& r, const std::string& headingKey, const std::vector<std::string>& names) {
    if (names.empty()) return;
    r.add(std::make_shared<SimpleText>(getLocalizedString(headingKey)));
    for (const auto& n : names) r.add(std::make_shared<SimpleText>("    " + n));
}

// A screen with no page of its own that runs the instance step and, only when that succeeds, the
// initialization. It records any failure message and always returns true; nextName does the
// routing.
class InstancePageController : public UpdateScreen {
public:
    InstancePageController() { ActionOnly = true; }
    bool process(const Values&) override {
        auto& st = wizardState();
        Outcome r = proc().InstancePageController();
        if (r) {
            // packCode is set only when the instance step succeeded; otherwise it keeps the 0 that
            // runInstallUpdatesWizard reset it to, so an instance failure goes straight to the
            // summary.
            auto [r2, code] = proc().InitializeUpdateInstallController();
            r = r2;
            st.packCode = code;
        }
        if (!r) st.failure = r.message;
        return true;
    }
    const char* nextName() override {
        auto& st = wizardState();
        if (st.failure.empty()) return "updateinstallui.ConfirmInstallationController";
        // With no failure the run goes on to confirmation. A failure with pack code 2 shows the
        // version-check screen, and a failure with code 0 shows the summary.
        return st.packCode ? "updateinstallui.InitializeUpdateInstallController" : "updateinstallui.SummaryController";
    }
};

// A dead end that shows the failure: next and back are disabled, quit is relabelled Finish,
// process refuses and no screen follows.
class InitializeUpdateInstallController : public UpdateScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CU_VERSION_CHECK_PAGE");
        r->add(std::make_shared<SimpleText>(wizardState().failure));
        r->disable_next_button();
        r->disable_prev_button();
        r->set_quit_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
        return r;
    }
    bool process(const Values&) override { return false; }
    const char* nextName() override { return nullptr; }
};

class ConfirmInstallationController : public UpdateScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CONFIRMATION_UPDATE_INSTALL_TITLE");
        // Asked again in process, so both the page and the decision follow the process's current
        // answer.
        if (!proc().ConfirmInstallationController()) {
            r->add(std::make_shared<SimpleText>(proc().nothingToInstallMessage()));
            r->disable_next_button();
            r->disable_prev_button();
            r->set_quit_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
            return r;
        }
        r->add(std::make_shared<SimpleText>(getLocalizedString("CONFIRMATION_TEXT_INSTALL")));
        std::vector<std::shared_ptr<OptionModel>> rows;
        for (const auto& n : proc().installUpdates->getAllUpdateNames()) rows.push_back(std::make_shared<SimpleText>(n));
        r->add(std::make_shared<LongListBox>(rows, 6));
        r->disable_prev_button();
        return r;
    }
    // Stays on this screen when there is nothing to install. Because the conflict outcome may
    // differ on a new attempt, the cached next screen is dropped before the check runs.
    bool process(const Values&) override {
        if (!proc().ConfirmInstallationController()) return false;
        resetFollowing();
        conflict_ = !proc().CheckIntersectingDiagBinariesController().ok;
        // The disk check runs here only without a conflict; the conflict screen runs its own disk
        // check once the user accepts.
        if (!conflict_) {
            DiskCheck d = proc().CheckDiskSpaceController();
            // The alert shows the install directory and the free and required megabytes, and
            // returning false keeps the user here.
            if (!d.ok) {
                alert(formatLocalizedString("MAKE_FREE_SPACE", {proc().installDir, std::to_string(d.freeMB),
                                                                std::to_string(d.requiredMB)}));
                return false;
            }
        }
        return true;
    }
    const char* nextName() override {
        return conflict_ ? "updateinstallui.CheckIntersectingDiagBinariesController" : "updateinstallui.ProgressBarController";
    }

private:
    bool conflict_ = false;
};

// Lists the skipped updates (mapped to their NAME through updatesIniDict.at, which throws for a
// name it lacks) and the intersecting updates that will be uninstalled. When expired hotfixes
// exist there is no yes/no choice and next is disabled, so the only way out is to quit.
class CheckIntersectingDiagBinariesController : public UpdateScreen {
public:
    std::unique_ptr<Render> render() override {
        const ConflictResult& c = proc().conflicts;
        auto r = screen("PRE_INSTALL_CHECK");
        r->add(std::make_shared<SimpleText>(getLocalizedString("FOUND_INTERSECTING_BINARIES")));
        if (c.expiredHotfixes.empty()) {
            r->add(std::make_shared<SimpleText>(getLocalizedString("CONTINUE_CONFIRM_TEXT")));
            choice_ = r->add(std::make_shared<ExclusiveOptionList>());
            choice_->add_option(getLocalizedString("ACCEPT_YES"));
            choice_->add_option(getLocalizedString("ACCEPT_NO"), true);
        }
        std::vector<std::string> skipped;
        for (const auto& n : c.skipped) skipped.push_back(proc().installUpdates->updatesIniDict.at(n).NAME);
        addList(*r, "CONFLICTING_BINARIES_SKIP", skipped);
        addList(*r, "CONFLICTING_BINARIES_UNINSTALL", c.intersecting);
        if (!c.expiredHotfixes.empty()) {
            addList(*r, "CONFLICTING_EXPIRED_HOTFIX", c.expiredHotfixes);
            r->add(std::make_shared<SimpleText>(getLocalizedString("UPGRADE_SP")));
            r->disable_next_button();
        }
        return r;
    }
    bool process(const Values& values) override {
        // Expired hotfixes always block, whatever was answered.
        if (!proc().conflicts.expiredHotfixes.empty()) return false;
        // Yes was added first, so only integer 0 accepts. An empty answer, a non-integer or No
        // alerts and stays on the screen.
        bool yes = !values.empty() && values[0].isInt() && values[0].integer() == 0;
        if (!yes) {
            alert(getLocalizedString("CUSTOM_PACKAGE_COPY_MINIDVD_SUMMARY_ERROR"));
            return false;
        }
        DiskCheck d = proc().CheckDiskSpaceController();
        if (!d.ok) {
            alert(formatLocalizedString("MAKE_FREE_SPACE", {proc().installDir, std::to_string(d.freeMB),
                                                            std::to_string(d.requiredMB)}));
            return false;
        }
        return true;
    }
    const char* nextName() override { return "updateinstallui.ProgressBarController"; }

private:
    std::shared_ptr<ExclusiveOptionList> choice_;
};

// Runs the destructive work as the wizard's task list, with no way back once it has started.
class ProgressBarController : public UpdateScreen {
public:
    ProgressBarController() {
        ActionOnly = true;
        AutoNext = true;
        showProgress = true;
        noReturn = true;
        noBack = true;
    }
    std::unique_ptr<Render> render() override { return screen("INSTALLING_UPDATE"); }
    std::optional<TaskEntry> command() override {
        return TaskEntry(std::function<std::vector<Command>()>([] {
            // Set when the closure runs, before the tasks are built, so runInstallUpdatesWizard
            // knows work began even if every task fails.
            wizardState().ran = true;
            return proc().installTasks();
        }));
    }
    bool process(const Values&) override { return true; }
    const char* nextName() override { return "updateinstallui.SummaryController"; }
};

// Shows one of three results: the failure text, the successful updates with the run's result
// message, or UPDATE_COMPLETE_MESSAGE_TWO when nothing was installed.
class SummaryController : public UpdateScreen {
public:
    SummaryController() { noBack = true; }
    std::unique_ptr<Render> render() override {
        RunState& rs = runState();
        auto r = screen("SUMMARY_TITLE");
        auto& st = wizardState();
        auto* p = st.process.get();
        if (!st.failure.empty()) {
            r->add(std::make_shared<SimpleText>(st.failure));
        } else if (p && !p->successfulUpdates.empty()) {
            r->add(std::make_shared<SimpleText>(getLocalizedString(rs.SUMMARY_RESULT_MESSAGE)));
            for (const auto& n : p->successfulUpdates) r->add(std::make_shared<SimpleText>("    " + n));
            if (rs.SUMMARY_MESSAGE) {
                std::vector<std::string> words;
                // SUMMARY_MESSAGE holds space-separated keys that are localized one by one; "A B"
                // becomes the text of A, a space, then the text of B.
                for (auto& w : splitWords(*rs.SUMMARY_MESSAGE)) words.push_back(getLocalizedString(w));
                r->add(std::make_shared<SimpleText>(join(words, " ")));
            }
        } else {
            r->add(std::make_shared<SimpleText>(getLocalizedString("UPDATE_COMPLETE_MESSAGE_TWO")));
        }
        r->disable_prev_button();
        r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
        return r;
    }
    bool process(const Values&) override { return true; }
    const char* nextName() override { return nullptr; }
};

std::shared_ptr<Controller> make(const char* name) { return controllerRegistry().create(name); }

// Registration happens once: a second call finds the first name already registered and returns.
void registerUpdateInstallControllers() {
    auto& reg = controllerRegistry();
    if (reg.contains("updateinstallui.InstancePageController")) return;
    reg.add<InstancePageController>("updateinstallui.InstancePageController");
    reg.add<InitializeUpdateInstallController>("updateinstallui.InitializeUpdateInstallController");
    reg.add<ConfirmInstallationController>("updateinstallui.ConfirmInstallationController");
    reg.add<CheckIntersectingDiagBinariesController>("updateinstallui.CheckIntersectingDiagBinariesController");
    reg.add<ProgressBarController>("updateinstallui.ProgressBarController");
    reg.add<SummaryController>("updateinstallui.SummaryController");
}

}  // namespace

// Marks the run as an update install, builds a fresh non-silent process and resets the shared
// state, then runs the console wizard. Afterwards it closes the run's history step, restarts
// services the run left stopped and sets the exit status.
void runInstallUpdatesWizard(bool skipDBpatchinstall) {
    RunState& rs = runState();
    rs.UPDATE_INSTALL = true;
    registerUpdateInstallControllers();
    UpdateInstallOptions o;
    o.silent = false;
    o.skipDBpatchinstall = skipDBpatchinstall;
    auto& st = wizardState();
    st.process = std::make_shared<UpdateInstallerProcess>(o);
    st.failure.clear();
    st.packCode = 0;
    st.ran = false;
    WizardApplication app(make("updateinstallui.InstancePageController"));
    app.silent = false;
    // Throws before any step runs when the console view cannot be set.
    if (!app.set_view("tui")) throw std::runtime_error("The console view is not available");
    app.run();
    st.process->endRun();
    // A run that failed on its way leaves the services as it found them.
    if (st.process->servicesStopped && !startServices()) getLog().error("Failed to start services. Please check the log files.");
    // The run's status: a failure, or work begun and not every update installed (a Quit before
    // the work leaves the instance as it was).
    const auto& p = *st.process;
    // Complete only when the update information exists and the counts match: with 3 to install and
    // 2 successful the run is incomplete, and if the work began the status becomes EXIT_FAILED. A
    // quit before the work with no failure leaves the status untouched.
    const bool complete = p.installUpdates && p.successfulUpdates.size() == p.installUpdates->updatesToBeInstalled.size();
    if (!st.failure.empty() || (st.ran && !complete)) rs.EXIT_STATUS = EXIT_FAILED;
}

}  // namespace dzv
