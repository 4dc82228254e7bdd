// The fail-over install of the management server: the node type screen, the
// environment of the fail-over instance's install and the stand-by
// registration. Registering with the management server is not built yet, so
// an install that would need it is refused at the node type screen, before
// anything is installed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/installui_flows.h"
#include "installmodel/answers.h"
#include "registration/sim.h"
#include "registry/libregistry.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// The "failOverType" answer as an int; nullopt when it is absent or not a number.
std::optional<int> failOverTypeAnswer() {
    auto v = inputs().text("failOverType");
    if (!v) return std::nullopt;
    auto n = parseInt(*v);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

// A value of a "name=value; export name" line: no control characters, no
// quote or shell-special character the launcher would read differently.
bool plainShellValue(const std::string& v) {
    // Rejects control characters, DEL, both quotes, ';', '`', '$', '\\' and space: "/opt/media"
    // passes, "/opt/my media" does not. An empty value is refused too.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == ';' || c == '`' || c == '$' || c == '\\' ||
            c == ' ')
            return false;
    return !v.empty();
}

// Unset and set-but-empty both give "".
std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::string& failOverEnvironmentFile() {
    // A function-local static behind a reference: callers may reassign the path, and later calls
    // see the new one.
    static std::string path = "/tmp/.foi";
    return path;
}

// ---- node type ------------------------------------------------------------------------

FailoverNodeTypeSelection::FailoverNodeTypeSelection() : default_(HM_ON_ACTIVENODE) {
    // Skipped unless the input isFailOverInstallOnNewHM is true.
    if (!isTrue(inputs().get("isFailOverInstallOnNewHM"))) {
        skipScreen();
        return;
    }
    if (ActionOnly) {
        // In silent runs the type comes from the failOverInstallType argument; when it is absent
        // or not a number, -1 is used, which `process` refuses with FAIL_OVER_TYPE_ERR.
        auto given = silentArg("failOverInstallType");
        auto n = given ? parseInt(*given) : std::nullopt;
        default_ = n ? static_cast<int>(*n) : -1;
        return;
    }
    // Interactively, a numeric previous answer replaces the active-node default.
    if (auto n = parseInt(previousAnswer())) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> FailoverNodeTypeSelection::render() {
    auto r = std::make_unique<Render>(getLocalizedString("FAIL_OVER_NODE_TYPE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // Any default other than the stand-by type, -1 included, preselects the active node.
    list->add_option(getLocalizedString("FAIL_OVER_ACTIVE_NODE"), default_ != FAILOVER_ON_STANDBYNODE);
    list->add_option(getLocalizedString("FAIL_OVER_STANDBY_NODE"), default_ == FAILOVER_ON_STANDBYNODE);
    return r;
}

bool FailoverNodeTypeSelection::process(const Values& values) {
    if (skipped_) return true;
    int type = default_;
    if (!ActionOnly) {
        // The choice must be index 0 (active node) or 1 (stand-by node).
        if (values.empty() || !values[0].isInt() || values[0].integer() < 0 || values[0].integer() > 1)
            return fail(getLocalizedString("FAIL_OVER_NODE_TYPE_TITLE"));
        type = values[0].integer() == 0 ? HM_ON_ACTIVENODE : FAILOVER_ON_STANDBYNODE;
    }
    // Only a silent run can get here with another number.
    if (type != HM_ON_ACTIVENODE && type != FAILOVER_ON_STANDBYNODE)
        return fail(formatLocalizedString("FAIL_OVER_TYPE_ERR", {std::to_string(type)}));
    // Both node types end in a registration with the management server: the
    // active node's server registers itself, the stand-by node's fail-over
    // instance is registered again. Refused here, before anything is installed.
    getLog().error("Fail-over install of type {} refused: registering with the management server is not "
                   "available in this build",
                   type);
    // Every accepted type still ends in failure; the type is kept as the default so the screen
    // shows it again.
    default_ = type;
    return fail(getLocalizedString("FAILOVER_NOT_AVAILABLE"), std::string("QINSTALL_NOT_SUPPORTED"));
}

// ---- environment of the fail-over instance's install ------------------------------------

setupFailOverInstanceEnvironment::setupFailOverInstanceEnvironment() {
    const RunState& rs = runState();
    auto type = failOverTypeAnswer();
    // The screen runs when a stand-by server is patched in a push job, or for either known type,
    // and it takes no input.
    const bool patchStandBy = rs.PATCH_STANDBY_HM && rs.IS_PUSH_PACKAGE_JOB;
    if (!patchStandBy && type != HM_ON_ACTIVENODE && type != FAILOVER_ON_STANDBYNODE) {
        skipScreen();
        return;
    }
    ActionOnly = true;
}

bool setupFailOverInstanceEnvironment::process(const Values&) {
    if (skipped_) return true;
    const RunState& rs = runState();
    const std::string media = facts().MEDIA_LOCATION.value_or("");
    const std::string instance = inputs().instance().value_or("");
    auto type = failOverTypeAnswer();
    std::string content;
    // Every value that goes into the file is gathered here and checked before anything is written.
    std::vector<std::string> values{media, instance};
    if (type == HM_ON_ACTIVENODE || type == FAILOVER_ON_STANDBYNODE) {
        auto logDir = inputs().text("logDir");
        // Both node types need the log directory for their input file.
        if (!logDir || trim(*logDir).empty()) return fail("The log directory of the instance is not known");
        std::string input;
        if (type == HM_ON_ACTIVENODE) {
            // Only the active node's input file is written here; the stand-by node gets only its
            // path.
            input = (fs::path(*logDir) / "activeFailover-input.xml").string();
            std::vector<std::string> pkgs{HM_FAILOVER_PKG};
            auto doc = getActiveFailOverInstallInputXML(pkgs);
            if (auto err = writeSimFile(*doc, input); !err.empty()) return fail(err);
        } else {
            input = (fs::path(*logDir) / "standbyHM-input.xml").string();
        }
        values.push_back(input);
        // One "name=value; export name" line per variable; the last line, NL_FOI_TYPE, has no
        // trailing line break. `*type` is set on this branch.
        content = fmt::format("NL_MEDIA_DIR={}; export NL_MEDIA_DIR\nNL_FOI_INPUT_XML={}; export NL_FOI_INPUT_XML\n",
                              media, input);
        if (type == FAILOVER_ON_STANDBYNODE)
            content += fmt::format("NL_STANDBY_INST_FOCUS={}; export NL_STANDBY_INST_FOCUS\n", instance);
        content += fmt::format("NL_FOI_TYPE={}; export NL_FOI_TYPE", *type);
    } else {
        // Patching a stand-by management server in a push job.
        const std::string installDir = inputs().text("installDir").value_or("");
        // The argument string starts with a space and holds spaces, so it is single-quoted in the
        // file; only its parts, installDir and JOB_ID, go through plainShellValue.
        const std::string args = fmt::format(" -silent -standbynode -p {} -jobid {}",
                                             (fs::path(installDir) / "PushInstall" / "standbyHM-input.xml").string(),
                                             rs.JOB_ID);
        values.push_back(installDir);
        values.push_back(rs.JOB_ID);
        content = fmt::format(
            "NL_MEDIA_DIR={}; export NL_MEDIA_DIR\nPATCH_STANDBY_HM=yes; export PATCH_STANDBY_HM\n"
            "NL_STANDBY_INST_FOCUS={}; export NL_STANDBY_INST_FOCUS\n"
            "NL_PATCH_STANDBY_ARGS='{}'; export NL_PATCH_STANDBY_ARGS\n",
            media, instance, args);
    }
    // One bad value refuses the whole file, and the message names it.
    for (const auto& v : values)
        if (!plainShellValue(v)) return fail(fmt::format("Refusing to write the value [{}] to {}", v, failOverEnvironmentFile()));
    // Replaced whole, never written through a link planted in /tmp, never
    // handed to the owner of a file another user left there.
    const std::string& foi = failOverEnvironmentFile();
    struct stat st {};
    // lstat does not follow links: an existing path must be a regular file owned by root or by the
    // effective user, while a missing path is fine.
    if (::lstat(foi.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid())))
        return fail(fmt::format("Refusing to replace {}: it is not a file of this user", foi));
    // Written atomically with mode 0600, so the file is replaced whole.
    if (auto w = writeFileAtomic(foi, content, 0600, 0600); !w) return fail(w.error);
    getLog().info("Wrote the fail-over install environment {}", failOverEnvironmentFile());
    // The answer is recorded only when the screen has a node.
    if (node) installProcessObj().recordAnswer(node, "Complete");
    return true;
}

// ---- stand-by registration ----------------------------------------------------------------

registerStandByFailOverInstance::registerStandByFailOverInstance() {
    // Runs only for the stand-by node type, without input.
    if (failOverTypeAnswer() != FAILOVER_ON_STANDBYNODE) {
        skipScreen();
        return;
    }
    ActionOnly = true;
}

bool registerStandByFailOverInstance::process(const Values&) {
    if (skipped_) return true;
    std::string failover = envText("NL_STANDBY_INST_FOCUS");
    // An unset or empty variable falls back to a fixed instance name.
    if (failover.empty()) failover = "Instance002";
    const std::string standby = inputs().instance().value_or("");
    // Both names are checked before the registry is touched or any command runs.
    if (!isValidInstanceName(failover) || !isValidInstanceName(standby))
        return fail(fmt::format("Invalid instance names {} and {}", failover, standby));
    // Unless only the feature release is installed, the fail-over instance is
    // registered with the management server again: not built yet, refused
    // before anything is changed.
    if (!isTrue(inputs().get("installOnlySP"))) {
        getLog().error("Registering the stand-by fail-over instance with the management server is not available "
                       "in this build");
        return fail(getLocalizedString("FAILOVER_NOT_AVAILABLE"));
    }
    if (!createStandByHMPatchInfoFile(failover, standby)) {
        getLog().error("Creation of patch info file for standby HubMaster failed");
        return fail(getLocalizedString("FAILOVER_NOT_AVAILABLE"));
    }
    try {
        // setRegistry may throw; its message becomes the failure.
        UnixRegistryHelper(failover).setRegistry("Session", "nAutoRegister", std::string_view("5"));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The fail-over instance's services, started without the run's NL_START_SERVICE.
    const std::string base = UnixRegistryHelper(failover).getRegistry("Base", "dBASEHOME").value_or("");
    // A missing base directory fails before the environment is changed.
    if (base.empty()) return fail("The base directory of " + failover + " is not known");
    const std::string saved = envText("NL_START_SERVICE");
    // Whether the variable was set at all is kept apart from its value, so a set-but-empty value
    // is restored and an unset one stays unset.
    const bool hadValue = std::getenv("NL_START_SERVICE") != nullptr;
    ::unsetenv("NL_START_SERVICE");
    // The instance's start script lies under its base directory and is named by the brand script
    // name or a fallback; it gets ten minutes.
    auto r = runCommand({(fs::path(base) / installProcessObj().brandScriptName.value_or("Orvane")).string(),
                         "-instance", failover, "start"},
                        std::chrono::minutes(10));
    // Restored before the result is looked at, so success and failure both leave the environment
    // as it was.
    if (hadValue) ::setenv("NL_START_SERVICE", saved.c_str(), 1);
    // The command's error output is preferred in the message; the runner's error is used when
    // there is none.
    if (!r.ok())
        return fail(fmt::format("Failed to start services on fail over instance with erro {}:{}", r.exitCode,
                                trim(r.errorOutput.empty() ? r.error : r.errorOutput)));
    // Recorded only when the screen has a node, as in the environment screen.
    if (node) installProcessObj().recordAnswer(node, "Complete");
    return true;
}

}  // namespace dzv
