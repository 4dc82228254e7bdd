// Questions about this machine that many steps ask: which instances exist and
// what the next one is called, which ports are taken, how much space a
// directory has and whether it may be used, plus small helpers for names,
// values and files. Every answer is computed anew from the registry tree
// (facts().NLREG) and the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

// ---- Instances -------------------------------------------------------------

// True for "Instance" followed by exactly three digits.
bool isValidInstanceName(const std::string& name);

// <NLREG>/Orvane
std::string instancesRoot();
// <NLREG>/Orvane/<instance>
std::string instanceRegistryDir(const std::string& instance);

// The instance directories under <NLREG>/Orvane, sorted by name. Only valid
// instance names are listed; files and temporary names are ignored.
// nullopt when the registry root does not exist or Orvane cannot be listed;
// an empty list when Orvane exists but holds no instance.
std::optional<std::vector<std::string>> getInstalledInstances();

struct NewInstance {
    std::string name;    // "Instance002"
    std::string number;  // "2"
};
// The first InstanceNNN (NNN from `start` to 998) without a registry directory;
// nullopt when all are taken or `start` is out of range.
std::optional<NewInstance> getNewInstance(int start = 1);

}  // namespace dzv
