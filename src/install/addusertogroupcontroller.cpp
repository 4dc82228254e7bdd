// Users to add to the management-server database's UNIX group.
#include <algorithm>
#include <chrono>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/installui_flows.h"
#include "installmodel/permissions.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace dzv {

namespace {

// A user name handed to the system's tools: what isValidGroupName allows.
bool isPlainUserName(const std::string& name) { return isValidGroupName(name); }

// Adds one user to the group with the platform's own tool, within a minute: chgrpmem on AIX takes
// the user before the group, usermod -a -G elsewhere takes the group before the user. A failure is
// logged with the runner's error and answers false.
bool addUserToGroup(const std::string& user, const std::string& group) {
    std::vector<std::string> argv = facts().is_aix ? std::vector<std::string>{"chgrpmem", "-m", "+", user, group}
                                                   : std::vector<std::string>{"usermod", "-a", "-G", group, user};
    auto r = runCommand(argv, std::chrono::seconds(60));
    if (!r.ok()) getLog().error("Could not add the user {} to the group {}: {}", user, group, r.error);
    return r.ok();
}

}  // namespace

// The screen is skipped unless the database install is on, the platform supports it and the
// install navigator recommends this node; otherwise the previous answer becomes the field's
// default.
AddUserToGroupController::AddUserToGroupController() {
    // Only with the management-server database on a platform that has it, once
    // its recommendations were accepted.
    const bool recommended = hasInstallNavigator() && node && installNavigator().isNodeRecommended(node);
    if (!runState().HMDB_INSTALL || !facts().is_mssql_supported || !recommended) {
        skipScreen();
        return;
    }
    default_ = previousAnswer();
}

std::unique_ptr<Render> AddUserToGroupController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("INPUT_UNIX_USER_TITLE"));
    r->add(std::make_shared<SimpleText>(formatLocalizedString("INPUT_UNIX_USER_MESSAGE", {HMDB_UNIX_GROUP})));
    r->add(std::make_shared<TextOption>(getLocalizedString("INPUT_UNIX_USER"), default_));
    return r;
}

bool AddUserToGroupController::process(const Values& values) {
    if (skipped_) return true;
    std::string text = default_;
    // Action-only runs, or input without a text value, fall back to the default, that is the
    // previous answer.
    if (!ActionOnly && !values.empty() && values[0].isText()) text = values[0].text();
    std::vector<std::string> users;
    // Splits on commas, trims, and drops empty and repeated names while keeping first-seen order:
    // " a, b,,a " gives {"a", "b"}.
    for (const auto& u : split(text, ","))
        if (!trim(u).empty() && std::find(users.begin(), users.end(), trim(u)) == users.end())
            users.push_back(trim(u));
    // Every name is checked before any is added, so one unknown user leaves the group unchanged.
    for (const auto& u : users)
        if (!isPlainUserName(u) || !pwd::getpwnam(u)) return fail(formatLocalizedString("USER_NOTFOUND_ERR", {u}));
    // An empty list skips the group check and changes nothing; the empty answer is still recorded
    // and logged as "none".
    if (!users.empty()) {
        auto group = validateInstallGroup(HMDB_UNIX_GROUP, true);
        if (!group) return fail(group.message);
        // Users are added one at a time; a failure stops at that user, and those before it stay in
        // the group.
        for (const auto& u : users)
            if (!addUserToGroup(u, HMDB_UNIX_GROUP))
                return fail(formatLocalizedString("USER_ADD_TO_GROUP_ERR", {u, HMDB_UNIX_GROUP}));
    }
    // The cleaned list is what gets recorded and shown again next time.
    const std::string answer = join(users, ",");
    installProcessObj().recordAnswer(node, answer);
    getLog().info("Users added to the group {}: {}", HMDB_UNIX_GROUP, answer.empty() ? "none" : answer);
    default_ = answer;
    return true;
}

}  // namespace dzv
