// The arguments of `upgrade` and `recover` on the command line:
//   [<instance>] [-svc] [-jobid <id>] [-p <answer file>]
// The instance is the first argument containing "Instance", else the first
// argument that is not an option or an option's value: a number n stands for
// Instance<n, three digits>; a text containing "Instance" and three digits for
// that instance. Without one, the environment variable ORVANE_INST names it.
// Every instance name is checked: "Instance" and exactly three digits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dzv::upgrade {

struct UpgradeArgs {
    std::optional<std::string> instance;  // nullopt: "The instance is not correctly specified"
    bool configureStaged = false;         // -svc
    bool pushJob = false;                 // -jobid given
    std::string jobId;                    // empty when -jobid was last
    std::optional<std::string> answerFile;  // -p
};

UpgradeArgs parseUpgradeArgs(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const std::string&)>& getEnv);

// "Instance" and three digits found in `text` ("Instance002", "/x/Instance002/y"),
// or a number 0..999 ("2" -> "Instance002"); nullopt otherwise.
std::optional<std::string> instanceFromText(const std::string& text);

}  // namespace dzv::upgrade
