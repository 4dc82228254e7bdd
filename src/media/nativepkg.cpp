/*
 * Reads the instance's native package history from the registry and uses it to adjust the package
 * manager's database. nativepkgHistory returns the history file path and its lines, and both
 * updateRpmdb and cleanupRpmdb start from it. updateRpmdb takes the last line apart with
 * rpmdbTarget and passes the package name, new release and history path to the nlrpm script in the
 * run directory. cleanupRpmdb erases each line's package from the database only. Both log every
 * failure and return true, so callers never stop on them.
 */
#include "media/nativepkg.h"

#include <sstream>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/strutil.h"
#include "registry/libregistry.h"

namespace dzv {

std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> nativepkgHistory(
    const std::string& instance) {
    const std::string file = UnixRegistryHelper(instance).valuesFile("Installer/NativePackage");
    auto text = readFile(file);
    if (!text) {
        getLog().debug("This instance was not installed using rpm pkg. Skipping updating rpmdb.");
        return {std::nullopt, std::nullopt};
    }
    std::vector<std::string> lines = split(*text, "\n");
    if (!lines.empty()) lines.pop_back();  // the piece after the last line feed
    getLog().info("native package history: {}", join(lines, ","));
    return {file, lines};
}

std::optional<std::pair<std::string, std::string>> rpmdbTarget(const std::string& lastLine,
                                                               const std::string& newRelease) {
    // The first word of the line is the full package name. Split on "-", its last two parts are
    // version and release, and the rest form the name. For example, "pkg-a-1.0-5.el8 ok" gives
    // "pkg-a" with suffix "el8", so the new release becomes newRelease + ".el8".
    const auto words = split(trim(lastLine), " ");
    if (words.empty() || words[0].empty()) return std::nullopt;
    const auto parts = split(words[0], "-");
    if (parts.size() < 3) return std::nullopt;
    std::vector<std::string> nameParts(parts.begin(), parts.end() - 2);
    const std::string name = join(nameParts, "-");
    const std::string& last = parts.back();
    const auto dot = last.rfind('.');
    // A release part without a dot, such as "5", cannot be taken apart and yields nullopt.
    if (name.empty() || dot == std::string::npos) return std::nullopt;
    const std::string suffix = last.substr(dot + 1);
    // An all-digit suffix, as in release "5.3", means no distribution tag, so newRelease is used
    // unchanged.
    const bool digits = !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string::npos;
    return std::make_pair(name, digits ? newRelease : newRelease + "." + suffix);
}

bool updateRpmdb(const std::string& instance, const std::optional<std::string>& newRelease) {
    if (!newRelease || newRelease->empty()) {
        getLog().debug("New release is not set. Skipping updating rpmdb.");
        return true;
    }
    auto [file, lines] = nativepkgHistory(instance);
    // A missing history, or one with no lines, means there is nothing to update.
    if (!file || !lines || lines->empty()) return true;
    auto target = rpmdbTarget(lines->back(), *newRelease);
    if (!target) {
        getLog().debug("Failed to get rpm package name from registry. Skipping updating rpmdb.");
        return true;
    }
    getLog().info("New release to update rpmdb: {}", target->second);
    const std::string tool = facts().RUNDIR + "/nlrpm";
    if (!pathExists(tool)) {
        getLog().debug("{} does not exist. Skipping updating rpmdb.", tool);
        return true;
    }
    CommandSpec spec;
    // A non-zero exit of nlrpm is only logged at debug level.
    spec.argv = {"/bin/sh", tool, target->first, target->second, *file};
    CommandResult r = runCommand(spec);
    if (!r.ok()) {
        getLog().debug("Failed to update rpmdb");
        return true;
    }
    CommandSpec query;
    // The query's output is logged for diagnosis only, and its result is ignored.
    query.argv = {"rpm", "-qi", target->first};
    CommandResult q = runCommand(query);
    getLog().debug("{}", q.output);
    return true;
}

bool cleanupRpmdb(const std::string& instance) {
    auto [file, lines] = nativepkgHistory(instance);
    if (!lines) return true;
    for (const auto& line : *lines) {
        const auto words = split(trim(line), " ");
        if (words.empty() || words[0].empty()) continue;
        CommandSpec spec;
        // Each command's result is ignored, so one failed erase does not stop the rest.
        spec.argv = {"rpm", "-e", "--justdb", words[0]};
        runCommand(spec);
    }
    return true;
}

}  // namespace dzv
