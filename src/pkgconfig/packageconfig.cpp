#include "pkgconfig/packageconfig.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/answers.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "wizard/wizard.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

PackageConfigArgs& slot() { return runContext().part<PackageConfigArgs>(); }

bool isPermissionText(const std::string& p) {
    if (p.size() != 3) return false;
    for (char c : p)
        if (c < '0' || c > '7') return false;
    return p[0] == '7';
}

// A group as the answers hold it: none, "" and "None" are no group.
std::optional<std::string> groupOf(const std::optional<std::string>& g) {
    if (!g || g->empty() || *g == "None") return std::nullopt;
    return g;
}

// Silent failure of a screen: logged, then the run ends with a failure.
[[noreturn]] void refuse(const std::string& message) {
    getLog().error("{}", message);
    throw std::runtime_error(message);
}

}  // namespace

void setPackageConfigScreens(const std::optional<std::string>& instance,
                             const std::map<std::string, std::string>& args, bool silent) {
    slot() = PackageConfigArgs{instance, args, silent};
}

const PackageConfigArgs& packageConfigArgs() { return slot(); }

PackageConfigChoice decidePackageConfig(const std::map<std::string, std::string>& args,
                                        const std::optional<std::string>& currentGroup,
                                        const std::string& currentPermissions, bool fileTypePermissions) {
    PackageConfigChoice c;
    auto g = args.find("orvanegroup");
    if (g == args.end()) {
        c.decideUnixGroup = 1;
        c.group = groupOf(currentGroup).value_or("");
    } else {
        const std::string name = trim(g->second);
        c.decideUnixGroup = name.empty() ? 1 : 0;
        c.group = name;
    }
    if (!c.group.empty() && !grp::getgrnam(c.group)) {
        c.outcome = Outcome::refuse(formatLocalizedString("GROUP_NOTFOUND_ERR", {c.group}));
        return c;
    }
    auto p = args.find("permissions");
    if (fileTypePermissions || p == args.end())
        c.permissions = currentPermissions;
    else
        c.permissions = p->second;
    if (!isPermissionText(c.permissions)) {
        c.outcome = Outcome::refuse(fmt::format("Invalid permissions {}: three octal digits from 700 to 777 "
                                                "are expected",
                                                c.permissions));
        return c;
    }
    return c;
}

void runPackageConfigWizard() {
    const PackageConfigArgs& a = slot();
    if (!a.silent)
        throw std::runtime_error(
            "the interactive package configuration is not available in this build; give -g and/or -p");
    if (!a.instance || !isValidInstanceName(*a.instance))
        refuse(fmt::format("Invalid instance specified: {}", a.instance.value_or("")));
    const auto installed = getInstalledInstances();
    if (!installed || std::find(installed->begin(), installed->end(), *a.instance) == installed->end())
        refuse(fmt::format("Instance {} is not installed on this machine", *a.instance));

    Answers& in = initializeAnswers(*a.instance);
    const auto installDir = in.text("installDir");
    if (!installDir || !fs::path(*installDir).is_absolute())
        refuse(fmt::format("The install directory of {} is unknown", *a.instance));
    const bool fileType = isTrue(in.get("fileTypePermissionsEnabled"));
    const std::string current = in.text("userPermissions").value_or("");
    PackageConfigChoice c = decidePackageConfig(a.args, in.text("unixGroup"), current, fileType);
    if (!c.outcome) refuse(c.outcome.message);
    if (c.decideUnixGroup == 1 && a.args.count("orvanegroup"))
        getLog().info("User selected no to assing any group, removing existing group {}",
                      in.text("unixGroup").value_or(""));
    getLog().info("Permissions selected:{}", c.permissions);
    in.set("unixGroup", c.group.empty() ? answerNone() : answerText(c.group));
    in.set("userPermissions", answerText(c.permissions));

    // 1. The log goes to the instance's log directory.
    if (auto logDir = in.text("logDir"); logDir && fs::is_directory(*logDir))
        if (FsResult r = getLog().moveLog(*logDir); !r) getLog().warning("{}", r.error);
    // 2. The permission pass (links never followed, private files kept).
    getLog().info("{}", getLocalizedString("INSTALLATION_SETTING_PERMISSION"));
    setPermissions();
    // 3, 4. The registry.
    UnixRegistryHelper reg(*a.instance);
    reg.setRegistry("Base", "sOrvaneGroup", c.group.empty() ? std::string("None") : c.group);
    reg.setRegistry("Base", "sPermissions", c.permissions);
    // 5. The services.
    if (!restartServices()) refuse("The services could not be restarted; see the log for the reason");
    getLog().info("Sucessfully changed the group/access permissions.");
}

}  // namespace dzv
