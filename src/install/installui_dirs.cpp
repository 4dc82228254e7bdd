/*
 * Directory, UNIX group and permission screens. Each screen's initialize() decides whether it is
 * shown and what its default is. A screen that does not apply calls skipScreen(). The default
 * comes from the answer file in silent, action-only or staged runs, otherwise from the node's
 * previous answer, otherwise from a computed fallback. process() validates the value and hands it
 * to the InstallerProcess method of the same name. On acceptance it keeps the value as the default
 * for a later revisit. The group screens must run in order because each reads process state the
 * one before it sets: GroupFromAnotherInstance skips the choice and input screens, and a
 * decideUnixGroup of "1" skips the input screen.
 */
#include "install/installui_dirs.h"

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

// ---- directories -------------------------------------------------------------------------

DirectoryScreen::DirectoryScreen(DirectoryKind kind) : kind_(kind) { initialize(); }

// Can run again after the construction call, so every branch assigns default_ anew.
void DirectoryScreen::initialize() {
    InstallerProcess& p = proc();
    // The application-data directory only applies to a shared-install-location server or client.
    if (kind_ == DirectoryKind::AppData && !p.isSILServer && !p.isSILClient) {
        skipScreen();
        return;
    }
    // In any of these modes the answer file decides, and the screen is processed without display.
    const bool fromAnswerFile = isSilent() || ActionOnly || runState().CONFIGURE_STAGED_INSTANCE;
    if (fromAnswerFile) ActionOnly = true;
    const bool root = facts().IS_ROOT_USER;
    std::optional<std::string> given;
    std::string fallback;
    switch (kind_) {
        case DirectoryKind::Install: {
            // Computed here because the install screen's text shows selectedPkgSize.
            p.computeSelectedPkgSize();
            given = silentArg("insdir");
            // The answer file's built-in default is a root location.
            if (given && !root && *given == "/opt") given.reset();
            fallback = getDefaultInstallDirectory();
            break;
        }
        case DirectoryKind::AppData:
            given = silentArg("appDataDir");
            // Falls back to the user install directory when one is set, otherwise the default
            // install directory.
            fallback = p.userInstallDir.value_or(getDefaultInstallDirectory());
            break;
        case DirectoryKind::Log:
            given = silentArg("logdir");
            // Same rule as the install directory: a non-root user ignores the root log location
            // and gets HOME/var/log.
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
            // Example: installDir "/opt/dzv/sub" with installsubdir "sub" gives "/opt/dzv". With
            // an empty sub, or a last component other than sub, the path is kept as it is.
            fallback = (!sub.empty() && home.filename() == sub ? home.parent_path() : home).string();
            break;
        }
    }
    // The answer-file value wins over the fallback; interactively the node's recorded answer wins,
    // and an empty one falls back.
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
            // The database variant of the message is used for an HMDB install unless
            // featureSwitchOn reports the given switch on.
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
    // The text field is pre-filled with the default chosen in initialize().
    r->add(std::make_shared<TextOption>(label, default_));
    return r;
}

bool DirectoryScreen::process(const Values& values) {
    // A skipped screen records nothing and always lets the wizard move on.
    if (skipped_) return true;
    std::string dir = ActionOnly ? default_ : textValue(values);
    // Whitespace-only input counts as empty. The error key depends on the kind, and the untrimmed
    // text is what reaches the process method.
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
    // On refusal, apply() reports the message and the screen stays; default_ is left unchanged.
    if (!apply(result)) return false;
    // Shown again after Back: the recorded directory.
    if (!ActionOnly) default_ = previousAnswer().empty() ? dir : previousAnswer();
    return true;
}

// ---- group and permissions --------------------------------------------------------------

DecideNewUnixGroupController::DecideNewUnixGroupController() { initialize(); }

// skipped_ is cleared first because an earlier run may have skipped the screen.
void DecideNewUnixGroupController::initialize() {
    skipped_ = false;
    auto [group, instance] = checkUnixGroupInOtherInstances();
    otherGroup_ = group;
    otherInstance_ = instance;
    // Shown only when database packages are selected and another instance already has a UNIX group
    // to reuse.
    if (selectedDbPackages().empty() || !otherGroup_) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        // Silently the answer is yes whenever the answer file has an orvanegroup entry at all,
        // whatever its value.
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
    // A skipped screen counts as no, so any earlier adopted group is cleared.
    bool yes = !skipped_ && choice(values);
    if (yes)
        p.GroupFromAnotherInstance = otherGroup_;
    else
        p.GroupFromAnotherInstance.reset();
    // Unlike the directory screens, the "0" answer is recorded even when skipped; only the change
    // notice and default_ are limited to a shown screen.
    if (!skipped_) answerChanging(yes ? "1" : "0");
    p.recordAnswer(node, yes ? "1" : "0");
    if (!skipped_) default_ = yes;
    return true;
}

ChoiceUserGroupSelection::ChoiceUserGroupSelection() { initialize(); }

void ChoiceUserGroupSelection::initialize() {
    skipped_ = false;
    dbPackages_ = !selectedDbPackages().empty();
    // Once another instance's group has been adopted, there is nothing to choose.
    if (proc().GroupFromAnotherInstance) {
        skipScreen();
        return;
    }
    if (isSilent() || ActionOnly) {
        ActionOnly = true;
        // Silently yes when the answer file names a group, or when the selected database packages
        // share a common group.
        default_ = silentArg("orvanegroup").has_value() ||
                   (dbPackages_ && get_common_unix_group(selectedDbPackages()).has_value());
    } else if (!previousAnswer().empty()) {
        // The answer encoding is inverted: a recorded "0" means yes.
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
        // A skipped choice is recorded as "0", the yes value.
        p.decideUnixGroup = "0";
        p.recordAnswer(node, "0");
        return true;
    }
    // Yes is recorded as "0" and no as "1". InputUserGroupSelection is skipped when
    // decideUnixGroup is "1".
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
    // Skipped when the user declined a group or one was adopted from another instance.
    if (p.decideUnixGroup == std::optional<std::string>("1") || p.GroupFromAnotherInstance) {
        skipScreen();
        return;
    }
    // The common group of the selected database packages, or none when none are selected.
    auto common = [&]() -> std::optional<std::string> {
        auto db = selectedDbPackages();
        return db.empty() ? std::nullopt : get_common_unix_group(db);
    };
    if (isSilent() || ActionOnly) ActionOnly = true;
    // Priority: the answer file's orvanegroup (in silent or action-only runs), then the previous
    // answer, then the packages' common group, then the SAP HANA default group if that package is
    // selected and the group exists, else empty. An empty action-only default fails the emptiness
    // check in process().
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
        // When skipped, the unixGroup answer still gets either the adopted group or an empty value
        // marked with answerNone().
        if (p.GroupFromAnotherInstance)
            p.recordAnswer(node, *p.GroupFromAnotherInstance, "unixGroup");
        else
            p.recordAnswer(node, "", "unixGroup", answerNone());
        return true;
    }
    std::string group = ActionOnly ? default_ : textValue(values);
    if (trim(group).empty()) return fail(getLocalizedString("INPUT_GROUP_EMPTY_ERR"));
    if (!ActionOnly) answerChanging(trim(group));
    // The process method receives the untrimmed text, while the change notice and the kept default
    // use the trimmed form.
    if (!apply(p.InputUserGroupSelection(group, node))) return false;
    default_ = trim(group);
    return true;
}

SettingPermissionController::SettingPermissionController() { initialize(); }

void SettingPermissionController::initialize() {
    skipped_ = false;
    Answers& a = inputs();
    // Skipped when file-type permissions are enabled by the run state or by the answers.
    if (runState().ENABLE_FILETYPE_PERMISSIONS > 0 || isTrue(a.get("fileTypePermissionsEnabled"))) {
        skipScreen();
        return;
    }
    dbPackages_ = !selectedDbPackages().empty();
    auto group = a.text("unixGroup");
    // An empty group or "None" counts as no group.
    hasGroup_ = group && !group->empty() && *group != "None";
    const bool recommended = hasInstallNavigator() && installNavigator().isNodeRecommended(node);
    if (recommended) {
        ActionOnly = true;
        std::string v = previousAnswer();
        // Digits come from a three-digit previous answer, ignoring the owner digit: "775" gives
        // group 7 and other 5. Otherwise the digits held from before stay.
        if (v.size() == 3 && isDigits(v)) {
            groupDigit_ = v[1] - '0';
            otherDigit_ = v[2] - '0';
        }
        return;
    }
    // Database packages without a group get 7 and 7. The screen then shows only a warning.
    if (dbPackages_ && !hasGroup_) {
        groupDigit_ = 7;
        otherDigit_ = 7;
        if (isSilent()) ActionOnly = true;
        return;
    }
    if (isSilent() || ActionOnly || facts().is_darwin) {
        ActionOnly = true;
        groupDigit_ = 5;
        // Silent defaults: group 5 (7 with database packages), other 0 when a group is set, else
        // 5. The answer file's groupperm and otherperm override them.
        otherDigit_ = hasGroup_ ? 0 : 5;
        if (dbPackages_) groupDigit_ = 7;
        auto digit = [](const char* name, int fallback) {
            if (auto v = silentArg(name)) {
                auto n = parseInt(*v);
                // Only 0 to 7 is accepted; any other value is logged and the default kept.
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
    // Other gets 7 only when configLaptop is exactly "Y".
    otherDigit_ = a.text("configLaptop") == std::optional<std::string>("Y") ? 7 : 5;
    std::string prev = previousAnswer();
    // A valid earlier answer overrides the box defaults, as on the recommended path.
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
    // A box is checked when its bit is set in the digit: 5 = 4|1 checks read and execute but not
    // write.
    auto box = [&](const char* key, int digit, int bit) {
        r->add(std::make_shared<BoolOption>(getLocalizedString(key), key, "", (digit & bit) != 0));
    };
    // With database packages the group boxes are omitted, so the values hold only the three other
    // boxes.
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
    // Values are read only when boxes were shown, which is an interactive run that is not the
    // database-without-group case.
    if (!ActionOnly && !(dbPackages_ && !hasGroup_)) {
        auto digitOf = [&](std::size_t first) {
            int d = 0;
            const int bits[] = {4, 2, 1};
            for (std::size_t i = 0; i < 3; ++i)
                if (first + i < values.size() && values[first + i].isTrue()) d |= bits[i];
            return d;
        };
        if (dbPackages_) {
            // Database packages always give the group full rights; only the other digit comes from
            // the boxes, at values 0 to 2.
            g = 7;
            o = digitOf(0);
        } else {
            g = digitOf(0);
            o = digitOf(3);
        }
    }
    // The owner is always 7: g=5 and o=0 give "750".
    std::string answer = fmt::format("7{}{}", g, o);
    answerChanging(answer);
    if (!apply(proc().SettingPermissionController(g, o, node))) return false;
    // The digits are kept only after the process method accepts them, so a refused answer is shown
    // again as the earlier defaults.
    groupDigit_ = g;
    otherDigit_ = o;
    return true;
}

}  // namespace dzv
