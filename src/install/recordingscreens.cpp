// Recording the answers of an install for a custom package: the shared-install
// location choice of the recorded package and the last screen, which writes
// the answer file. Building the package itself (its tar archive or native
// package) is not part of this build and is refused with a message; the
// recorded answer file is kept.
#include <filesystem>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "install/installerprocess.h"
#include "install/installui_flows.h"
#include "installmodel/answers.h"
#include "registration/sim.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

bool recording() { return runState().RECORD_ANSWERS; }

std::unique_ptr<Render> yesNo(const std::string& title, const std::string& text, bool yes) {
    auto r = std::make_unique<Render>(title);
    r->add(std::make_shared<SimpleText>(text));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("ACCEPT_YES"), yes);
    list->add_option(getLocalizedString("ACCEPT_NO"), !yes);
    return r;
}

// The option index of the values (0 yes), or nullopt.
std::optional<std::int64_t> choiceOf(const Values& values) {
    if (!values.empty() && values[0].isInt()) return values[0].integer();
    return std::nullopt;
}

}  // namespace

std::string& customPackageDirectory() {
    static std::string dir;
    return dir;
}

std::string recordedAnswerFilePath() {
    fs::path dir = customPackageDirectory().empty() ? fs::path(getDefaultInstallDirectory()) / "UnixCustomPackage"
                                                    : fs::path(customPackageDirectory());
    return (dir / "default.xml").string();
}

namespace {

// The recorded directories as the answer file gives them: the log directory as
// typed (a silent run adds the brand's sub-directory and Log_Files again), the
// job results directory without the brand's sub-directory and
// AppAgent/jobResults (a silent run adds them again; one it would not make
// again is left out).
void asAnswerFileDirectories(xml::Element& root) {
    const std::string sub = installProcessObj().installsubdir.value_or("");
    if (xml::Element* props = root.find("clientComposition/clientInfo/clientProps"))
        if (hasInstallNavigator())
            if (auto typed = installNavigator().getAttribute(NAV_ATTR_ANSWER, "logDirectory"); typed && !typed->empty())
                props->set("logFilesLocation", *typed);
    // A directory below the brand's sub-directory, given as the directory a
    // silent run adds it to; false when it is not one.
    auto asGiven = [&](xml::Element& e, const std::string& below) {
        const std::string path = e.get("path", "");
        const std::string suffix = (sub.empty() ? std::string() : "/" + sub) + "/" + below;
        if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        e.set("path", path.substr(0, path.size() - suffix.size()));
        return true;
    };
    if (xml::Element* client = root.find("clientComposition/clientInfo/client"))
        if (xml::Element* jobs = client->find("jobResulsDir"); jobs && !asGiven(*jobs, "AppAgent/jobResults"))
            client->detach(jobs);
    if (xml::Element* ma = root.find("clientComposition/components/mediaAgent"))
        if (xml::Element* cache = ma->find("indexCacheDirectory"); cache && !asGiven(*cache, "MediaAgent/IndexCache"))
            ma->detach(cache);
    // A decoupled install names no management server: the placeholder the
    // request gives it in record mode would be taken for one.
    if (isTrue(inputs().get("decoupledInstall")) || toText(inputs().get("decoupledInstall")) == "1")
        if (xml::Element* hm = root.find("HubMasterInfo")) root.detach(hm);
}

}  // namespace

std::string writeRecordedAnswerFile(const std::string& path) {
    getLog().info("Creating answers file for custom package");
    auto written = createsimxml("REC", path);
    if (!written.ok) return written.error.empty() ? "Could not write " + path : written.error;
    if (!updateDialogsForCustomPkg(path)) return "Could not write the screens of " + path;
    auto doc = xml::parseFile(path);
    if (!doc) return doc.error;
    asAnswerFileDirectories(*doc.root);
    return writeSimFile(*doc.root, path);
}

// ---- shared install location of the recorded package ----------------------------------

DecideIfSILInstanceForRecording::DecideIfSILInstanceForRecording() {
    if (!recording() || !facts().ENABLE_SIL) {
        skipScreen();
        return;
    }
    if (ActionOnly)
        default_ = silentArg("isSILServer") == std::optional<std::string>("1") ||
                   silentArg("isSILClient") == std::optional<std::string>("1");
    else if (!previousAnswer().empty())
        default_ = previousAnswer() == "yes";
}

std::unique_ptr<Render> DecideIfSILInstanceForRecording::render() {
    return yesNo(getLocalizedString("SIL_RECORDING_TITLE"), getLocalizedString("SIL_RECORDING_MESSAGE"), default_);
}

bool DecideIfSILInstanceForRecording::process(const Values& values) {
    if (skipped_) return true;
    bool yes = default_;
    if (!ActionOnly) {
        auto i = choiceOf(values);
        if (!i || *i < 0 || *i > 1) return fail(getLocalizedString("SIL_RECORDING_MESSAGE"));
        yes = *i == 0;
    }
    const std::string answer = yes ? "yes" : "no";
    answerChanging(answer);
    Answers& a = inputs();
    a.set("isSILInstance", answerBool(yes));
    if (!yes) {
        a.set("isSILServer", answerBool(false));
        a.set("isSILClient", answerBool(false));
    }
    installProcessObj().recordAnswer(node, answer);
    default_ = yes;
    return true;
}

DecideSILTypeForRecording::DecideSILTypeForRecording() { initialize(); }

void DecideSILTypeForRecording::initialize() {
    resetMode();
    if (!recording() || !facts().ENABLE_SIL || !isTrue(inputs().get("isSILInstance"))) {
        skipScreen();
        return;
    }
    if (ActionOnly)
        default_ = silentArg("isSILClient") == std::optional<std::string>("1") &&
                           silentArg("isSILServer") != std::optional<std::string>("1")
                       ? 1
                       : 0;
    else if (auto n = parseInt(previousAnswer()))
        default_ = *n == 1 ? 1 : 0;
}

std::unique_ptr<Render> DecideSILTypeForRecording::render() {
    auto r = std::make_unique<Render>(getLocalizedString("SIL_RECORDING_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    list->add_option(getLocalizedString("INSTALL_TASK_MSG_TEXT4"), default_ == 0);
    list->add_option(getLocalizedString("INSTALL_TASK_MSG_TEXT5"), default_ == 1);
    return r;
}

bool DecideSILTypeForRecording::process(const Values& values) {
    if (skipped_) return true;
    int type = default_;
    if (!ActionOnly) {
        auto i = choiceOf(values);
        if (!i || *i < 0 || *i > 1) return fail(getLocalizedString("SIL_RECORDING_TITLE"));
        type = static_cast<int>(*i);
    }
    answerChanging(std::to_string(type));
    Answers& a = inputs();
    a.set("isSILServer", answerBool(type == 0));
    a.set("isSILClient", answerBool(type == 1));
    installProcessObj().recordAnswer(node, std::to_string(type));
    default_ = type;
    return true;
}

// ---- the end of a recording run -----------------------------------------------------------

ProcessCustomPkgController::ProcessCustomPkgController() {
    if (!recording()) {
        skipScreen();
        return;
    }
    noBack = false;
}

std::unique_ptr<Render> ProcessCustomPkgController::render() {
    return yesNo(getLocalizedString("CUSTOM_PACKAGE_TAR_TITLE"), getLocalizedString("CUSTOM_PACKAGE_TAR_MESSAGE"),
                 default_);
}

bool ProcessCustomPkgController::process(const Values& values) {
    if (skipped_) return true;
    bool tar = default_;
    if (!ActionOnly) {
        auto i = choiceOf(values);
        if (!i || *i < 0 || *i > 1) return fail(getLocalizedString("CUSTOM_PACKAGE_TAR_MESSAGE"));
        tar = *i == 0;
    }
    default_ = tar;
    // The answers first: a package built later installs with them.
    const std::string path = recordedAnswerFilePath();
    if (auto err = writeRecordedAnswerFile(path); !err.empty()) {
        getLog().error("Could not record the answers in {}: {}", path, err);
        return fail(formatLocalizedString("NATIVE_PKG_CREATE_FAILED", {getLog().getLogFilePath()}));
    }
    if (hasInstallNavigator()) {
        XMLHandler& nav = installNavigator();
        for (auto [key, show] : {std::pair{"oem", NAV_FALSE}, {"welcome", NAV_TRUE}, {"createCustom", NAV_FALSE}})
            if (xml::Element* n = nav.findNode(key)) n->set(NAV_ATTR_SHOW, show);
    }
    getLog().info("The answers were recorded in {}", path);
    if (tar) {
        getLog().info("User choice for Tar file creation: Yes");
        getLog().error("Building the custom package's tar archive is not available in this build");
        return fail(formatLocalizedString("CUSTOM_PACKAGE_NOT_AVAILABLE", {path}));
    }
    getLog().info("User choice for Tar file creation: No");
    // A recording run makes no instance: its end is not a half-made one.
    runState().ROLLBACK_INSTALL = false;
    installProcessObj().recordAnswer(node, "No");
    message(formatLocalizedString("CUSTOM_PACKAGE_ANSWERS_RECORDED", {path}));
    return true;
}

}  // namespace dzv
