// The test wizard: four screens driven by a navigator document (testnav.xml):
// a name, a colour choice, a progress step whose task polls from 0 to 100,
// and a summary. The navigator document, with the answers, is written to the
// file named by --answers.
//
//   dzv_testwizard --answers OUT.xml --tui [--nav NAV.xml] [--poll-ms N]
//   dzv_testwizard --answers OUT.xml --silent ANSWERS.xml [--nav NAV.xml] [--poll-ms N]
//
// A silent answer file: <TestAnswers name="Alice" colour="blue"/>.
// Exit status 0 when the wizard ends normally, 1 when the run failed (a silent
// run prints the job status), 2 for a usage error.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/xmltree.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {
namespace {

// The order of COLOURS is the mapping from the radio index that ChoiceScreen receives to the
// colour it records.
const std::vector<std::string> COLOURS = {"red", "green", "blue"};
// Filled from the silent answer file before any screen is constructed. Screens read it only in
// silent mode.
std::map<std::string, std::string> g_silentAnswers;

// Common behaviour: bound to the navigator node current at construction;
// next() walks the navigator once and remembers the controller it made.
class TestScreen : public Controller {
public:
    TestScreen() {
        // The screen binds to whatever node is current when it is constructed. next() therefore
        // builds the following screen right after getNextAction moves the navigator.
        node = installNavigator().currentNode();
        // The silent flag is read once, at construction, so it must be set before the first screen
        // is created.
        ActionOnly = runState().SILENT_INSTALL;
    }
    std::shared_ptr<Controller> next() override {
        // The next screen is built once and cached, so going back and forward again reuses the
        // same instance.
        if (!nextController) {
            auto action = installNavigator().getNextAction();
            // When the navigator has no further action, there is no next screen.
            if (!action) return nullptr;
            nextController = controllerRegistry().create(*action);
            nextController->prevController = shared_from_this();
        }
        return nextController;
    }

protected:
    // Records the answer; a changed answer re-opens the walk from this screen.
    void record(const std::string& answer) {
        // The old answer is compared before it is overwritten. Only a changed answer with a walk
        // already made past this screen marks the nodes below as incomplete and drops the cached
        // next screen, so next() walks again.
        if (node->get(NAV_ATTR_ANSWER, "") != answer && nextController) {
            installNavigator().setBelowNodeAsIncomplete(node);
            nextController.reset();
        }
        node->set(NAV_ATTR_ANSWER, answer);
        node->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        installNavigator().setCurrentNode(node);
        // The navigator document is written out after each answer.
        installNavigator().updateXml();
    }
    std::string silentAnswer(const std::string& key) const {
        auto it = g_silentAnswers.find(key);
        // A missing key gives an empty text, which process() then rejects as no answer.
        return it == g_silentAnswers.end() ? std::string() : it->second;
    }
};

class NameScreen : public TestScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>("Your name");
        r->add(std::make_shared<SimpleText>("Please enter the name to record."));
        r->add(std::make_shared<TextOption>("Name", node->get(NAV_ATTR_ANSWER, "")));
        return r;
    }
    bool process(const Values& values) override {
        // In silent mode the answer comes from the answer file, otherwise from the first input
        // value's text. An empty name keeps the wizard on this screen.
        std::string name = ActionOnly ? silentAnswer("name") : (values.empty() ? "" : values[0].toText());
        if (name.empty()) {
            alert("A name is required.");
            return false;
        }
        record(name);
        return true;
    }
};

class ChoiceScreen : public TestScreen {
public:
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>("Your colour");
        auto list = r->add(std::make_shared<ExclusiveOptionList>());
        std::string current = node->get(NAV_ATTR_ANSWER, "");
        for (const auto& c : COLOURS) list->add_option(c, c == current);
        return r;
    }
    bool process(const Values& values) override {
        std::string colour;
        if (ActionOnly) {
            colour = silentAnswer("colour");
        } else if (!values.empty() && values[0].isInt() && values[0].integer() >= 0 &&
                   static_cast<std::size_t>(values[0].integer()) < COLOURS.size()) {
            colour = COLOURS[values[0].integer()];
        }
        // The same check also rejects a silent answer that is not one of the listed colours.
        if (std::find(COLOURS.begin(), COLOURS.end(), colour) == COLOURS.end()) {
            alert("Please choose a colour.");
            return false;
        }
        record(colour);
        return true;
    }
};

class WorkScreen : public TestScreen {
public:
    WorkScreen() {
        // The screen always takes no input and shows progress regardless of the silent flag.
        ActionOnly = true;
        showProgress = true;
    }
    std::unique_ptr<Render> render() override { return std::make_unique<Render>("Working"); }
    std::optional<TaskEntry> command() override {
        auto* n = node;
        // Starting at -25 makes the first poll report 0, and later polls go 25, 50, 75 and 100.
        // Polling stops at 100, so that is five calls.
        auto percent = std::make_shared<int>(-25);
        return TaskEntry(std::function<std::vector<Command>()>([n, percent] {
            return std::vector<Command>{
                Command("pollWork",
                        [percent](const Values&) {
                            *percent += 25;
                            return taskProgress(fmt::format("Working {}%", *percent), *percent);
                        },
                        {}, "Working"),
                Command("recordWork",
                        [n](const Values&) {
                            // The node pointer is captured by value, so this task writes "done"
                            // onto the work screen's own node and saves the document.
                            n->set(NAV_ATTR_ANSWER, "done");
                            installNavigator().updateXml();
                            return taskSuccess();
                        },
                        {}, "Recording"),
            };
        }));
    }
};

class SummaryScreen : public TestScreen {
public:
    std::unique_ptr<Render> render() override {
        auto& nav = installNavigator();
        auto r = std::make_unique<Render>("Summary");
        // The summary reads the answers stored on the navigator nodes "name" and "colour", and
        // shows an empty text when one is absent.
        r->add(std::make_shared<SimpleText>(fmt::format("Name: {}", nav.getAttribute(NAV_ATTR_ANSWER, "name").value_or(""))));
        r->add(std::make_shared<SimpleText>(
            fmt::format("Colour: {}", nav.getAttribute(NAV_ATTR_ANSWER, "colour").value_or(""))));
        r->set_next_button_label("Finish");
        return r;
    }
    bool process(const Values&) override {
        record("Complete");
        return true;
    }
    // Returning no next screen ends the walk here.
    std::shared_ptr<Controller> next() override { return nullptr; }
};

void registerTestControllers() {
    auto& reg = controllerRegistry();
    // The action names that the navigator returns are looked up in this registry by create().
    reg.add<NameScreen>("testwizard.NameScreen");
    reg.add<ChoiceScreen>("testwizard.ChoiceScreen");
    reg.add<WorkScreen>("testwizard.WorkScreen");
    reg.add<SummaryScreen>("testwizard.SummaryScreen");
}

bool readSilentAnswers(const std::string& path) {
    auto parsed = xml::parseFile(path);
    if (!parsed) {
        std::cerr << "cannot read " << path << ": " << parsed.error << "\n";
        return false;
    }
    // Every attribute of the root element becomes an answer key. A repeated key keeps the last
    // value.
    for (const auto& [k, v] : parsed.root->attributes()) g_silentAnswers[k] = v;
    return true;
}

int usage() {
    std::cerr << "usage: dzv_testwizard --answers OUT.xml (--tui | --silent ANSWERS.xml) [--nav NAV.xml] "
                 "[--poll-ms N]\n";
    return 2;
}

int run(int argc, char** argv) {
    std::string answers, silentFile, nav = DZV_TESTWIZARD_NAV;
    bool tui = false;
    int pollMs = 200;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Consumes the following argument, or gives an empty text when the option is last on the
        // command line.
        auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (args[i] == "--answers")
            answers = value();
        else if (args[i] == "--silent")
            silentFile = value();
        else if (args[i] == "--nav")
            nav = value();
        else if (args[i] == "--tui")
            tui = true;
        else if (args[i] == "--poll-ms")
            pollMs = std::atoi(value().c_str());
        else
            return usage();
    }
    // Exactly one of --tui and --silent must be given, because `tui == !silentFile.empty()` holds
    // when both or neither are given.
    if (answers.empty() || tui == !silentFile.empty()) return usage();
    // Making the path absolute gives parent_path() a real directory even when a bare file name is
    // passed.
    answers = std::filesystem::absolute(answers).string();
    // The run's facts, as at the product's start: texts come from the working
    // directory's resources.
    initRunFacts();

    auto logDir = std::filesystem::path(answers).parent_path().string();
    setLog(std::make_shared<UnixInstallLogger>(logDir, "testwizard.log", "DEBUG"));
    if (!silentFile.empty()) {
        if (!readSilentAnswers(silentFile)) return 1;
        // This is set before any screen exists, because each screen reads the flag in its
        // constructor.
        runState().SILENT_INSTALL = true;
    }

    setInstallNavigator(std::make_unique<XMLHandler>(nav));
    // The navigator document then lives at the answers path. On failure its error is printed and
    // the exit status is 1.
    if (auto moved = installNavigator().moveXMLFile(answers); !moved) {
        std::cerr << moved.error << "\n";
        return 1;
    }
    registerTestControllers();
    auto first = installNavigator().getNextAction();
    // A navigator with no first action cannot start the wizard.
    if (!first) return 1;

    WizardApplication app(controllerRegistry().create(*first));
    app.pollInterval = std::chrono::milliseconds(pollMs);
    // The console view is only asked for with --tui, and failing to get it exits with 1.
    if (tui && !app.set_view("tui")) {
        std::cerr << "no console views\n";
        return 1;
    }
    app.run();
    // A non-zero stop status means the run failed. The job status is then printed between bars.
    if (app.stopStatus) {
        std::printf("***SETUP_ERROR: |%lld|\n", static_cast<long long>(runState().PUSH_JOB_STATUS));
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace dzv

int main(int argc, char** argv) {
    // Any exception that escapes run() is reported and ends the program with 1.
    try {
        return dzv::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dzv_testwizard: %s\n", e.what());
        return 1;
    }
}
