// Turning the install command line into silent-install arguments, and the
// small checks of option values that the dispatcher makes itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/argparse.h"
#include "installmodel/silentxml.h"

namespace dzv {

// The silent-install arguments record of the answer file reader.
using SilentArgs = SilentInstallArgs;

// A field of the record; none when never set.
inline AnswerValue fieldOf(const SilentArgs& args, const std::string& name) {
    auto it = args.fields.find(name);
    return it == args.fields.end() ? AnswerValue{} : it->second;
}

// Applies the command-line options over the fields read from the answer file.
// `rawArgs` are the words behind the sub-command (-overrideclientinfo counts
// only when the word itself stands there).
void applyInstallOptions(const ParsedArgs& opts, const std::vector<std::string>& rawArgs, SilentArgs& args);

// Merges -proxyclientname, -proxyhost and -tunnelport into clientProxyInfo.
// Returns the message to print, if any.
std::optional<std::string> mergeProxyOptions(const ParsedArgs& opts, bool semiSilentByMedium,
                                             SilentArgs& args);

// The trimmed comma-separated items that consist of digits only.
std::vector<std::string> digitItems(const std::string& commaList);


// A job id that makes a push job: anything but none, "" and "0".
bool isPushJobId(const AnswerValue& jobId);

// Resolves the -p value of install: "default", an existing path, a path
// relative to the medium's root, or else the medium's default.xml.
std::optional<std::string> resolveAnswerFile(const std::optional<std::string>& option,
                                             const std::optional<std::string>& mediaLocation);

// Permissions typed as octal digits (for example 755).
struct PermissionCheck {
    bool ok = false;
    std::string error;  // printed when !ok
};
PermissionCheck checkPermissions(long long typed);

}  // namespace dzv
