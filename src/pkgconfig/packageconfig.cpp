/*
 * Changes the install group and file permissions of an installed instance, either silently from
 * arguments or through five console screens. setPackageConfigScreens stores the arguments in the
 * run context, and runPackageConfigWizard checks the instance and then either runs the screens or
 * calls decidePackageConfig. Both paths end in applyPackageConfig, which updates the answers,
 * moves the log, repeats the permission pass, writes the registry and restarts services. The
 * screens share their state through a ConfigScreens part of the run context, which
 * runPackageConfigScreens resets at each call.
 */
#include "pkgconfig/packageconfig.h"

#include <algorithm>
#include <array>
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
#include "media/installmedia.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "wizard/command.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/wizard.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// runPackageConfigWizard reads whatever setPackageConfigScreens last stored in this slot, so the
// setter must be called first.
PackageConfigArgs& slot() { return runContext().part<PackageConfigArgs>(); }

// Accepts exactly three characters, each from '0' to '7', with '7' first, which means 700 to 777.
// "750" passes; "650", "7550" and "78a" fail.
bool isPermissionText(const std::string& p) {
    if (p.size() != 3) return false;
    for (char c : p)
        if (c < '0' || c > '7') return false;
    return p[0] == '7';
}

// A group as the answers hold it: none, "" and "None" are no group.
std::optional<std::string> groupOf(const std::optional<std::string>& g) {
    // "None" is the placeholder that applyPackageConfig writes to the registry when there is no
    // group, so it is read back here as no group.
    if (!g || g->empty() || *g == "None") return std::nullopt;
    return g;
}

// Silent failure of a screen: logged, then the run ends with a failure.
[[noreturn]] void refuse(const std::string& message) {
    // The message is logged before the throw, so the reason reaches the log even if the caller
    // only reports the failure.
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
    // When no -g is given, the current group is kept. decideUnixGroup is still 1 in that case, so
    // c.group, not the flag, tells what will be applied.
    if (g == args.end()) {
        c.decideUnixGroup = 1;
        c.group = groupOf(currentGroup).value_or("");
    } else {
        const std::string name = trim(g->second);
        // The value is trimmed first. "  staff " becomes "staff" with decideUnixGroup 0, while a
        // blank value means no group, which removes the current one.
        c.decideUnixGroup = name.empty() ? 1 : 0;
        c.group = name;
    }
    // The group is checked with getgrnam before the permissions, so a refused group returns with
    // permissions still empty.
    if (!c.group.empty() && !grp::getgrnam(c.group)) {
        c.outcome = Outcome::refuse(formatLocalizedString("GROUP_NOTFOUND_ERR", {c.group}));
        return c;
    }
    auto p = args.find("permissions");
    // With file-type permissions, -p is ignored. The current value is still checked below, so
    // malformed recorded permissions are refused even when -p is absent.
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

namespace {

// The instance of the run, its answers initialised; throws when it is unknown.
Answers& openInstance(const PackageConfigArgs& a) {
    // Three checks run in order: the name's syntax, membership in the installed list, and an
    // absolute installDir in the freshly initialised answers. Each failure logs and throws through
    // refuse.
    if (!a.instance || !isValidInstanceName(*a.instance))
        refuse(fmt::format("Invalid instance specified: {}", a.instance.value_or("")));
    const auto installed = getInstalledInstances();
    if (!installed || std::find(installed->begin(), installed->end(), *a.instance) == installed->end())
        refuse(fmt::format("Instance {} is not installed on this machine", *a.instance));
    // runPackageConfigWizard calls this before either path. The screens and applyPackageConfig
    // then read the answers through inputs(), not through this reference.
    Answers& in = initializeAnswers(*a.instance);
    const auto installDir = in.text("installDir");
    if (!installDir || !fs::path(*installDir).is_absolute())
        refuse(fmt::format("The install directory of {} is unknown", *a.instance));
    return in;
}

// The change itself: log moved, permission pass, registry, services.
void applyPackageConfig(const std::string& instance, const std::string& group, const std::string& permissions) {
    // The answers are updated first, then the log is moved, then the permission pass runs, then
    // the registry is written, and the services are restarted last. A restart failure therefore
    // throws after the registry already holds the new values.
    Answers& in = inputs();
    getLog().info("Permissions selected:{}", permissions);
    // An empty group becomes the none answer here and "None" in the registry below, which is the
    // same convention that groupOf and runPackageConfigScreens read.
    in.set("unixGroup", group.empty() ? answerNone() : answerText(group));
    in.set("userPermissions", answerText(permissions));
    // The log is moved only when logDir is an existing directory. If the move fails, it is logged
    // as a warning and the change goes on.
    if (auto logDir = in.text("logDir"); logDir && fs::is_directory(*logDir))
        if (FsResult r = getLog().moveLog(*logDir); !r) getLog().warning("{}", r.error);
    getLog().info("{}", getLocalizedString("INSTALLATION_SETTING_PERMISSION"));
    // The permission pass runs after unixGroup and userPermissions have been set in the answers
    // above.
    setPermissions();
    UnixRegistryHelper reg(instance);
    reg.setRegistry("Base", "sOrvaneGroup", group.empty() ? std::string("None") : group);
    reg.setRegistry("Base", "sPermissions", permissions);
    if (!restartServices()) refuse("The services could not be restarted; see the log for the reason");
    getLog().info("Sucessfully changed the group/access permissions.");
}

}  // namespace

void runPackageConfigWizard() {
    const PackageConfigArgs& a = slot();
    Answers& in = openInstance(a);
    // The interactive path returns here. Its change is applied by the progress screen's task, and
    // failures come back as exceptions from runPackageConfigScreens.
    if (!a.silent) {
        runPackageConfigScreens(*a.instance);
        return;
    }
    const bool fileType = isTrue(in.get("fileTypePermissionsEnabled"));
    const std::string current = in.text("userPermissions").value_or("");
    PackageConfigChoice c = decidePackageConfig(a.args, in.text("unixGroup"), current, fileType);
    if (!c.outcome) refuse(c.outcome.message);
    // This is reached only when -g was given but blank, which is the case where an existing group
    // is removed on request.
    if (c.decideUnixGroup == 1 && a.args.count("orvanegroup"))
        getLog().info("User selected no to assing any group, removing existing group {}",
                      in.text("unixGroup").value_or(""));
    applyPackageConfig(*a.instance, c.group, c.permissions);
}

// ---- The screens ----------------------------------------------------------------

namespace {

// Run state shared by the screens. decideUnixGroup is 0 to assign a group and 1 for none. done is
// set only by a successful progress task, and failure holds the text of a failed one.
struct ConfigScreens {
    std::string instance;
    int decideUnixGroup = 1;
    std::string currentGroup, group, permissions, product;
    bool fileType = false;
    bool done = false;
    std::string failure;
};
ConfigScreens& cfg() { return runContext().part<ConfigScreens>(); }

// Registry names in screen order. Each screen's index_ is its position in this list, and next()
// creates the following screen by name.
const char* const CONFIG_STEPS[] = {"packageconfigui.ChoiceUserGroupSelection",
                                    "packageconfigui.InputUserGroupSelection",
                                    "packageconfigui.SettingPermissionController",
                                    "packageconfigui.ProgressBarController",
                                    "packageconfigui.InstallationCompleteController"};

class ConfigScreen : public Controller {
public:
    explicit ConfigScreen(int index) : index_(index) {}
    // The last screen returns nullptr. Each following screen is created once and linked back to
    // this one. When the user goes forward again, initialize() reruns so that ActionOnly and the
    // checkboxes reflect choices made since, for example after switching yes to no on the first
    // screen.
    std::shared_ptr<Controller> next() override {
        if (index_ + 1 >= static_cast<int>(std::size(CONFIG_STEPS))) return nullptr;
        if (!nextController) {
            nextController = controllerRegistry().create(CONFIG_STEPS[index_ + 1]);
            nextController->prevController = shared_from_this();
        } else if (auto* s = dynamic_cast<ConfigScreen*>(nextController.get())) {
            s->initialize();
        }
        return nextController;
    }
    virtual void initialize() {}

protected:
    int index_;
};

class ChoiceUserGroupSelection : public ConfigScreen {
public:
    ChoiceUserGroupSelection() : ConfigScreen(0) {}
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("CHOICE_UNIX_GROUP_PAGE_TITLE"));
        r->add(std::make_shared<SimpleText>(formatLocalizedString(
            "CHOICE_UNIX_GROUP_MESSAGE",
            {cfg().product, getOrvaneGroup().value_or(""), getDefaultOracleGroup()})));
        auto list = r->add(std::make_shared<ExclusiveOptionList>());
        // Option 0 is yes and option 1 is no. The option matching the current decideUnixGroup is
        // preselected.
        list->add_option(getLocalizedString("ACCEPT_YES"), cfg().decideUnixGroup == 0);
        list->add_option(getLocalizedString("ACCEPT_NO"), cfg().decideUnixGroup == 1);
        return r;
    }
    bool process(const Values& values) override {
        // Any index other than 0 counts as no. A missing or non-integer value leaves the earlier
        // choice unchanged.
        if (!values.empty() && values[0].isInt()) cfg().decideUnixGroup = values[0].integer() == 0 ? 0 : 1;
        return true;
    }
};

class InputUserGroupSelection : public ConfigScreen {
public:
    InputUserGroupSelection() : ConfigScreen(1) { initialize(); }
    // ActionOnly is set when the user chose no group and there is no current group to warn about
    // removing.
    void initialize() override { ActionOnly = cfg().decideUnixGroup == 1 && cfg().currentGroup.empty(); }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("INPUT_UNIX_GROUP_PAGE_TITLE"));
        if (cfg().decideUnixGroup == 1) {
            r->add(std::make_shared<SimpleText>(
                formatLocalizedString("CHOICE_UNIX_GROUP_NO_WARNING", {cfg().currentGroup, cfg().product})));
        } else {
            // The text field is prefilled with the group entered earlier, or with the current
            // group when nothing was entered yet.
            const std::string shown = cfg().group.empty() ? cfg().currentGroup : cfg().group;
            r->add(std::make_shared<TextOption>(getLocalizedString("INPUT_UNIX_GROUP_MESSAGE"), shown));
        }
        return r;
    }
    bool process(const Values& values) override {
        std::string group;
        // In the no branch, group stays empty, so cfg().group is cleared and the existing group is
        // removed when the change is applied.
        if (cfg().decideUnixGroup == 0) {
            group = values.empty() ? std::string() : trim(values[0].toText());
            if (group.empty()) {
                alert(getLocalizedString("INPUT_GROUP_EMPTY_ERR"));
                return false;
            }
        } else {
            getLog().info("User selected no to assing any group, removing existing group {}", cfg().currentGroup);
        }
        if (!group.empty() && !grp::getgrnam(group)) {
            alert(formatLocalizedString("GROUP_NOTFOUND_ERR", {group}));
            return false;
        }
        cfg().group = group;
        return true;
    }
};

class SettingPermissionController : public ConfigScreen {
public:
    SettingPermissionController() : ConfigScreen(2) { initialize(); }
    // Derives the six checkboxes from the group and other digits. The owner digit is ignored
    // because the output always starts with 7. For example, "750" gives group read and execute
    // with no write, and nothing for others. Text that is not three characters long falls back to
    // "755".
    void initialize() override {
        ActionOnly = cfg().fileType;
        const std::string p = cfg().permissions.size() == 3 ? cfg().permissions : "755";
        const int group = p[1] - '0', others = p[2] - '0';
        flags_ = {(group & 4) != 0, (group & 2) != 0, (group & 1) != 0,
                  (others & 4) != 0, (others & 2) != 0, (others & 1) != 0};
    }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("PERMISSION_PAGE_TITLE"),
                                          getLocalizedString("PERMISSION_MESSAGE"));
        const char* keys[] = {"PERMISSION_READ_GROUP", "PERMISSION_WRITE_GROUP", "PERMISSION_EXECUTE_GROUP",
                              "PERMISSION_READ_OTHER", "PERMISSION_WRITE_OTHER", "PERMISSION_EXECUTE_OTHER"};
        for (int i = 0; i < 6; ++i)
            r->add(std::make_shared<BoolOption>(getLocalizedString(keys[i]), std::string(), std::string(),
                                                flags_[i]));
        return r;
    }
    bool process(const Values& values) override {
        // With file-type permissions, the checkboxes are ignored and cfg().permissions is kept as
        // it was.
        if (ActionOnly) return true;
        for (std::size_t i = 0; i < 6 && i < values.size(); ++i)
            if (values[i].isBool()) flags_[i] = values[i].boolean();
        // The bools count as 0 or 1. Group read and execute plus others read give 5 and 4, which
        // produces "754".
        const int group = flags_[0] * 4 + flags_[1] * 2 + flags_[2];
        const int others = flags_[3] * 4 + flags_[4] * 2 + flags_[5];
        cfg().permissions = fmt::format("7{}{}", group, others);
        getLog().info("Permissions selected:{}", cfg().permissions);
        return true;
    }

private:
    std::array<bool, 6> flags_{};
};

class ProgressBarController : public ConfigScreen {
public:
    // This screen takes no input. It runs its task, shows progress, moves on by itself and cannot
    // be returned to.
    ProgressBarController() : ConfigScreen(3) {
        ActionOnly = true;
        AutoNext = true;
        showProgress = true;
        noReturn = true;
    }
    std::unique_ptr<Render> render() override {
        return std::make_unique<Render>(getLocalizedString("PACKAGE_CONFIG_CHG"));
    }
    std::optional<TaskEntry> command() override {
        // The task wraps applyPackageConfig. Exceptions, including those raised through refuse,
        // are caught and become a task failure. The text is kept in cfg().failure so that
        // runPackageConfigScreens can rethrow it once the view has closed.
        return TaskEntry(std::function<std::vector<Command>()>([] {
            return std::vector<Command>{Command(
                "applyPackageConfig",
                [](const Values&) {
                    try {
                        applyPackageConfig(cfg().instance, cfg().group, cfg().permissions);
                        cfg().done = true;
                        return taskSuccess();
                    } catch (const std::exception& e) {
                        cfg().failure = e.what();
                        return taskFailure(e.what());
                    }
                },
                {}, "INSTALLATION_SETTING_PERMISSION")};
        }));
    }
};

class InstallationCompleteController : public ConfigScreen {
public:
    InstallationCompleteController() : ConfigScreen(4) {}
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(getLocalizedString("PACKAGE_CONFIG_STATUS_TITLE"));
        r->add(std::make_shared<SimpleText>(getLocalizedString("PACKAGE_CONFIG_MESSAGE_SUCCESS")));
        // Previous and quit are disabled, and previous() returns nullptr, so the applied change
        // cannot be revisited from the final screen.
        r->disable_prev_button();
        r->disable_quit_button();
        r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
        return r;
    }
    bool process(const Values&) override { return true; }
    std::shared_ptr<Controller> previous() override { return nullptr; }
};

}  // namespace

void runPackageConfigScreens(const std::string& instance) {
    auto& reg = controllerRegistry();
    // The screens are registered only once, so later calls in the same process reuse the existing
    // entries.
    if (!reg.contains(CONFIG_STEPS[0])) {
        reg.add<ChoiceUserGroupSelection>(CONFIG_STEPS[0]);
        reg.add<InputUserGroupSelection>(CONFIG_STEPS[1]);
        reg.add<SettingPermissionController>(CONFIG_STEPS[2]);
        reg.add<ProgressBarController>(CONFIG_STEPS[3]);
        reg.add<InstallationCompleteController>(CONFIG_STEPS[4]);
    }
    Answers& in = inputs();
    ConfigScreens& c = cfg();
    // Resets the state so that done or failure left from an earlier run cannot decide this one.
    c = ConfigScreens{};
    c.instance = instance;
    c.currentGroup = in.text("unixGroup").value_or("");
    if (c.currentGroup == "None") c.currentGroup.clear();
    c.permissions = in.text("userPermissions").value_or("755");
    c.fileType = isTrue(in.get("fileTypePermissionsEnabled"));
    c.product = "the product";
    try {
        // The product name comes from the OEM's brand details when they can be found. Any
        // exception keeps "the product" and is logged only at debug level.
        if (auto oem = in.text("oemId"))
            if (auto details = installMedia().getDetailsForOEM(*oem))
                if (const auto* product = details->find("BRAND_PRODUCT")) c.product = *product;
    } catch (const std::exception& e) {
        getLog().debug("No brand details: {}", e.what());
    }
    // Yes is preselected when database packages are installed or a group already exists. Otherwise
    // no is preselected.
    c.decideUnixGroup = (isDBPackagesInstalled() || !c.currentGroup.empty()) ? 0 : 1;
    c.group = c.currentGroup;
    // Others may not write unless a database agent or a laptop client needs it.
    if (!isDBPackagesInstalled() && in.text("configLaptop").value_or("") != "Y" && c.permissions.size() == 3) {
        int others = (c.permissions[2] - '0') & ~2;
        c.permissions[2] = static_cast<char>('0' + others);
    }
    WizardApplication app(reg.create(CONFIG_STEPS[0]));
    app.silent = false;
    // Throws when the console view cannot be set.
    if (!app.set_view("tui")) throw std::runtime_error("The console view is not available");
    app.run();
    // A failure takes precedence over done. Quitting before the progress screen leaves both unset,
    // which leads to the second throw.
    if (!c.failure.empty()) throw std::runtime_error(c.failure);
    if (!c.done) throw std::runtime_error("the configuration was quit before anything changed");
}

}  // namespace dzv
