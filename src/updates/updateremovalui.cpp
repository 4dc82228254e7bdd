// The screens of the update removal (removeupdates without -gui or -form):
// the kind of removal, the point in time or the diagnostic updates, the
// confirmation, the progress and the summary. Nothing on the instance changes
// before the progress screen.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "foundation/constants.h"
#include "foundation/exitstatus.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/services.h"
#include "registry/libregistry.h"
#include "updates/postupdate.h"
#include "updates/updatehistory.h"
#include "updates/updateremoval.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/wizard.h"

namespace dzv {

namespace {

constexpr const char* INTRO = "Updates Uninstaller";
// Prefix of every controller name registered here; make looks controllers up under it.
constexpr const char* GROUP = "uninstallupdatesui.";

// State shared by every screen of one wizard run, kept in the run context.
struct RemovalWizardState {
    std::string instance;
    updates::InstanceUpdateFacts facts;
    std::string failure;                 // why the run cannot go on (shown by the summary)
    std::vector<std::string> available;  // history entries of regular updates
    int type = -1;                       // 0 diagnostic, 1 undo last, 2 all, 3 point in time
    std::vector<std::string> entries;    // the removal list
    std::vector<std::string> removed;    // names removed, in order
    // Set when the progress screen builds its tasks; after that an incomplete removal makes the
    // run fail.
    bool attempted = false;
};
// Each call returns the same run-context part, so screens share state without passing it.
RemovalWizardState& st() { return runContext().part<RemovalWizardState>(); }

std::shared_ptr<Controller> make(const std::string& name) { return controllerRegistry().create(GROUP + name); }

class RemovalScreen : public Controller {
public:
    // The next screen is created once and cached with this one as its previous, so back and
    // forward keep it until resetFollowing clears it; a null nextName ends the chain.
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
    virtual const char* nextName() = 0;
    // Called after a choice changes so the next screen is rebuilt from the new state.
    void resetFollowing() { nextController.reset(); }
};

std::unique_ptr<Render> screen(const std::string& titleKey) {
    return std::make_unique<Render>(getLocalizedString(titleKey), INTRO);
}

void finishOnly(Render& r, const std::string& textKey) {
    r.add(std::make_shared<SimpleText>(getLocalizedString(textKey)));
    r.disable_next_button();
    r.set_quit_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
}

// Reads the first value as the chosen option index; no value or a non-integer fails.
bool chose(const Values& values, int& index) {
    if (values.empty() || !values[0].isInt()) return false;
    index = static_cast<int>(values[0].integer());
    return true;
}

// The history of the instance with the updates recorded in its databases.
UpdateHistory history() {
    UpdateHistory h(st().facts.installDir);
    // Throws with the message of addDatabaseRecords when database records can't be read; callers
    // catch it and show or log it.
    if (Outcome r = updates::addDatabaseRecords(st().instance, h); !r) throw std::runtime_error(r.message);
    return h;
}

// Fills st().entries with the removal list for the selector, for the wizard's instance.
Outcome list(updates::SilentRemoval what) {
    what.instance = st().instance;
    return updates::listRemovalEntries(what, st().facts.installDir, st().entries);
}

class InstancePageController : public RemovalScreen {
public:
    InstancePageController() { ActionOnly = true; }
    // Always returns true: a failure is stored and nextName sends the run straight to the summary.
    bool process(const Values&) override {
        auto& s = st();
        if (s.instance.empty()) {
            s.failure = "Instance cannot be determined. Please check if orvane_vm file is present in the installation directory.";
            getLog().error(s.failure);
            return true;
        }
        if (Outcome r = updates::prepareRemoval(s.instance, s.facts); !r) {
            s.failure = r.message;
            return true;
        }
        try {
            // An empty list makes the next screen offer only Finish.
            s.available = history().getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, REGULAR_UPDATE);
        } catch (const std::exception& e) {
            s.failure = e.what();
        }
        return true;
    }
    const char* nextName() override { return st().failure.empty() ? "ChooseRemoveUpdatesType" : "SummaryController"; }
};

class ChooseRemoveUpdatesType : public RemovalScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CHOOSE_UNINSTALL_UPDATE_TYPE");
        if (st().available.empty()) {
            finishOnly(*r, "UPDATES_NOT_FOUND");
            r->disable_prev_button();
            return r;
        }
        auto choice = r->add(std::make_shared<ExclusiveOptionList>());
        const char* keys[] = {"UNINSTALL_DIAG_UPDATES", "UNINSTALL_UNDO_LASTPOT", "UNINSTALL_ALLUPDATES",
                              "UNINSTALL_POINT_IN_TIME"};
        // Preselects the last choice, or the first option before any choice.
        for (int i = 0; i < 4; ++i) choice->add_option(getLocalizedString(keys[i]), i == std::max(st().type, 0));
        r->disable_prev_button();
        return r;
    }
    bool process(const Values& values) override {
        auto& s = st();
        if (s.available.empty()) return false;
        int type = 0;
        if (!chose(values, type) || type < 0 || type > 3) return false;
        getLog().info("Uninstall type selected:{}", type);
        s.type = type;
        // A new choice discards later screens and the old list, so a previous removal list never
        // carries over.
        resetFollowing();
        s.entries.clear();
        if (type == 1 || type == 2) {
            updates::SilentRemoval what;
            try {
                UpdateHistory h = history();
                // Undo last lists by the latest time step and all by the earliest; listing by a
                // step takes that step and later ones.
                auto step = type == 1 ? h.getLatestTimeStep(REGULAR_UPDATE) : h.getEarliestTimeStep(REGULAR_UPDATE);
                if (!step) {
                    alert(getLocalizedString(type == 1 ? "UNINSTALL_UNDO_ERROR" : "UPDATES_NOT_FOUND"));
                    return false;
                }
                what.timeStep = std::to_string(*step);
            } catch (const std::exception& e) {
                alert(e.what());
                return false;
            }
            getLog().info(type == 1 ? "Undoing last update operation" : "Uninstalling all available updates");
            if (Outcome r = list(what); !r) {
                alert(r.message);
                return false;
            }
        }
        // For types 0 and 3 the list stays empty here; the next screen fills it.
        return true;
    }
    const char* nextName() override {
        switch (st().type) {
            case 0: return "ChooseDiagUpdate";
            case 3: return "ChoosePointInTimeStep";
            default: return "ConfirmInstallationController";
        }
    }
};

class ChoosePointInTimeStep : public RemovalScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CHOOSE_TIME_STEP_TITLE");
        steps_.clear();
        try {
            for (const auto& [seconds, date] : history().getAvailableSteps(REGULAR_UPDATE))
                steps_.insert(steps_.begin(), {seconds, date});  // newest first
        } catch (const std::exception& e) {
            getLog().error("{}", e.what());
        }
        if (steps_.empty()) {
            finishOnly(*r, "UPDATES_NOT_FOUND");
            return r;
        }
        r->add(std::make_shared<SimpleText>(getLocalizedString("SELECT_POINTINTIME")));
        auto choice = r->add(std::make_shared<ExclusiveOptionList>());
        for (std::size_t i = 0; i < steps_.size(); ++i) choice->add_option(steps_[i].second, i == 0);
        return r;
    }
    bool process(const Values& values) override {
        int i = 0;
        if (steps_.empty() || !chose(values, i) || i < 0 || static_cast<std::size_t>(i) >= steps_.size()) return false;
        updates::SilentRemoval what;
        what.timeStep = std::to_string(steps_[i].first);
        getLog().info("Point in time removal of updates is enabled");
        if (Outcome r = list(what); !r) {
            alert(r.message);
            return false;
        }
        resetFollowing();
        return true;
    }
    const char* nextName() override { return "ConfirmInstallationController"; }

private:
    std::vector<std::pair<long long, std::string>> steps_;
};

class ChooseDiagUpdate : public RemovalScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CHOOSE_UPDATES_TITLE");
        names_.clear();
        try {
            for (const auto& e : history().getDiagnosticUpdates(REGULAR_UPDATE)) {
                // Diagnostic entries are reduced to update names, each shown once.
                std::string n = entryName(e);
                if (std::find(names_.begin(), names_.end(), n) == names_.end()) names_.push_back(n);
            }
        } catch (const std::exception& e) {
            getLog().error("{}", e.what());
        }
        if (names_.empty()) {
            finishOnly(*r, "UPDATES_NOT_FOUND");
            return r;
        }
        r->add(std::make_shared<SimpleText>(getLocalizedString("CHOOSE_UPDATES_MESSAGE")));
        std::vector<std::shared_ptr<OptionModel>> boxes;
        for (const auto& n : names_) boxes.push_back(std::make_shared<BoolOption>(n, n));
        r->add(std::make_shared<LongListBox>(boxes, 6));
        return r;
    }
    bool process(const Values& values) override {
        std::vector<std::string> chosen;
        if (!values.empty() && values[0].isList()) {
            const auto& l = values[0].list();
            // Checkbox values line up with names_ by index; extra values are ignored.
            for (std::size_t i = 0; i < l.size() && i < names_.size(); ++i)
                if (l[i].isTrue()) chosen.push_back(names_[i]);
        }
        if (chosen.empty()) {
            alert(getLocalizedString("CHOOSE_UPDATES_ERROR"));
            return false;
        }
        try {
            UpdatesRegistry reg(st().instance);
            for (const auto& n : chosen) {
                std::vector<std::string> missing;
                // Each dependent must itself be chosen, by full name or by a chosen name whose
                // number equals it; any other dependent refuses the choice.
                for (const auto& d : reg.getDependentUpdates(n))
                    if (std::none_of(chosen.begin(), chosen.end(), [&](const std::string& c) {
                            return c == d || updateNumberOf(c) == d;
                        }))
                        missing.push_back(d);
                if (!missing.empty()) {
                    getLog().info("Uninstallation of {} is not possible, required updates: {} are present", n,
                                  join(missing, ","));
                    alert(formatLocalizedString("REQUIRES_UPDATE", {join(missing, ", "), n}));
                    return false;
                }
            }
        } catch (const std::exception& e) {
            alert(e.what());
            return false;
        }
        updates::SilentRemoval what;
        what.entries = chosen;
        if (Outcome r = list(what); !r) {
            alert(r.message);
            return false;
        }
        resetFollowing();
        return true;
    }
    const char* nextName() override { return "ConfirmInstallationController"; }

private:
    std::vector<std::string> names_;
};

class ConfirmInstallationController : public RemovalScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = screen("CONFIRMATION_UPDATE_UNINSTALL_TITLE");
        if (st().entries.empty()) {
            finishOnly(*r, "UPDATES_NOT_FOUND");
            return r;
        }
        r->add(std::make_shared<SimpleText>(getLocalizedString("CONFIRMATION_TEXT_UNINSTALL")));
        // The entries as lines of text: the Yes/No choice stays the screen's one input.
        for (const auto& e : st().entries) r->add(std::make_shared<SimpleText>("    " + e));
        r->add(std::make_shared<SimpleText>(getLocalizedString("CONTINUE_REMOVAL_TEXT")));
        auto choice = r->add(std::make_shared<ExclusiveOptionList>());
        choice->add_option(getLocalizedString("ACCEPT_YES"), true);
        choice->add_option(getLocalizedString("ACCEPT_NO"));
        return r;
    }
    bool process(const Values& values) override {
        // Starts at 1 (No), so a screen with no integer value is not confirmed; the last integer
        // value wins and 0 is Yes.
        int i = 1;
        if (st().entries.empty()) return false;
        for (const auto& v : values)
            if (v.isInt()) i = static_cast<int>(v.integer());
        if (i != 0) {
            alert(getLocalizedString("UNINSTALL_NOT_CONFIRMED"));
            return false;
        }
        // The disk check runs on confirmation, before the progress screen changes anything.
        if (Outcome r = updates::checkRemovalDiskSpace(st().facts.installDir, st().entries); !r) {
            alert(r.message);
            return false;
        }
        return true;
    }
    const char* nextName() override { return "ProgressBarController"; }
};

class ProgressBarController : public RemovalScreen {
public:
    ProgressBarController() {
        ActionOnly = true;
        AutoNext = true;  // advances by itself once every task has run
        showProgress = true;
        noReturn = true;
        noBack = true;
    }
    std::unique_ptr<Render> render() override { return screen("UNINSTALLING_UPDATE"); }
    std::optional<TaskEntry> command() override {
        // The tasks are built only when this function runs, so they use the entries as confirmed.
        return TaskEntry(std::function<std::vector<Command>()>([] {
            std::vector<Command> tasks;
            auto step = [&tasks](const char* name, std::function<Outcome()> f, const char* key) {
                tasks.push_back(Command(
                    name,
                    [f](const Values&) -> Value {
                        Outcome r = f();
                        if (r) return taskSuccess();
                        return r.message.empty() ? taskFailure() : taskFailure(r.message);
                    },
                    {}, key));
            };
            auto& s = st();
            s.attempted = true;
            getLog().info("The following updates will be removed: {}", join(s.entries, ","));
            step("stopServices", [] {
                // Services that fail to stop only log a warning; the removal goes on.
                if (!stopServices()) getLog().warning("The services could not all be stopped before the update removal");
                return Outcome::accept();
            }, "STOP_SERVICES");
            for (const auto& entry : s.entries)
                step("removeUpdate", [entry]() -> Outcome {
                    auto& s = st();
                    Outcome r = updates::removeEntry(s.instance, s.facts, entry);
                    if (r) s.removed.push_back(entryName(entry));
                    return r;
                }, "UNINSTALLING_UPDATE");
            step("postUpdate", [] {
                // postUpdate is skipped when nothing was removed.
                if (st().removed.empty()) return Outcome::accept();
                Outcome r = updates::postUpdate();
                if (!r) getLog().error("postupdate uninstallation failed");
                return r;
            }, "POST_UPDATE_TASKS");
            step("setExitStatus", [] {
                auto& s = st();
                // Success only when every listed entry was removed.
                const bool all = s.removed.size() == s.entries.size();
                getLog().info("All updates to remove = {}, sucessfulUpdates = {}, list lengths = {} {}",
                              join(s.entries, ","), join(s.removed, ","), s.entries.size(), s.removed.size());
                runState().PUSH_JOB_STATUS = all ? QUPDATE_UNDO_UPDATES_SUCCESS : QUPDATE_UNDO_UPDATES_FAILED;
                return Outcome::accept();
            }, "SETTING_EXIT_STATUS");
            return tasks;
        }));
    }
    // There is no input to read; the screen advances on its own.
    bool process(const Values&) override { return true; }
    const char* nextName() override { return "SummaryController"; }
};

class SummaryController : public RemovalScreen {
public:
    SummaryController() { noBack = true; }
    std::unique_ptr<Render> render() override {
        auto r = screen("SUMMARY_TITLE");
        auto& s = st();
        // A failure from the first screen wins over any result; removed names are then shown each
        // once, in removal order.
        if (!s.failure.empty()) {
            r->add(std::make_shared<SimpleText>(s.failure));
        } else if (!s.removed.empty()) {
            r->add(std::make_shared<SimpleText>(getLocalizedString("UPDATEUNINSATLL_COMPLETE_MESSAGE")));
            std::vector<std::shared_ptr<OptionModel>> rows;
            std::set<std::string> seen;
            for (const auto& n : s.removed)
                if (seen.insert(n).second) rows.push_back(std::make_shared<SimpleText>(n));
            r->add(std::make_shared<LongListBox>(rows, 6));
        } else {
            r->add(std::make_shared<SimpleText>(getLocalizedString("UPDATE_COMPLETE_MESSAGE_TWO")));
        }
        r->disable_prev_button();
        r->disable_next_button();
        r->set_quit_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
        return r;
    }
    // The summary never advances and has no next screen.
    bool process(const Values&) override { return false; }
    const char* nextName() override { return nullptr; }
};

void registerRemovalControllers() {
    auto& reg = controllerRegistry();
    // A second registration is skipped, so another wizard run in the same process reuses the
    // controllers.
    if (reg.contains(std::string(GROUP) + "InstancePageController")) return;
    reg.add<InstancePageController>(std::string(GROUP) + "InstancePageController");
    reg.add<ChooseRemoveUpdatesType>(std::string(GROUP) + "ChooseRemoveUpdatesType");
    reg.add<ChoosePointInTimeStep>(std::string(GROUP) + "ChoosePointInTimeStep");
    reg.add<ChooseDiagUpdate>(std::string(GROUP) + "ChooseDiagUpdate");
    reg.add<ConfirmInstallationController>(std::string(GROUP) + "ConfirmInstallationController");
    reg.add<ProgressBarController>(std::string(GROUP) + "ProgressBarController");
    reg.add<SummaryController>(std::string(GROUP) + "SummaryController");
}

}  // namespace

void runUninstallUpdatesWizard(bool) {
    RunState& rs = runState();
    rs.UPDATE_UNINSTALL = true;
    registerRemovalControllers();
    auto& s = st();
    // State from any earlier run is discarded before the first screen.
    s = RemovalWizardState{};
    s.instance = rs.SETUP_INSTANCE.value_or("");
    WizardApplication app(make("InstancePageController"));
    app.silent = false;
    // Only the console view is used; without it the run throws.
    if (!app.set_view("tui")) throw std::runtime_error("The console view is not available");
    app.run();
    const bool complete = s.removed.size() == s.entries.size();
    // The run fails when the first screen failed or a removal started and didn't remove every
    // entry; quitting before the progress screen leaves the exit status alone.
    if (!s.failure.empty() || (s.attempted && !complete)) rs.EXIT_STATUS = EXIT_FAILED;
}

}  // namespace dzv
