// The settings of a transfer of package files into an install directory, and
// the lock of the run state's records that the transfer functions change.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dzv {

struct TransferSettings {
    std::string installDir;
    std::string instance;
    std::string registryRoot;  // the registry root (facts().NLREG when empty)
    std::string build;
    std::string version;
    std::string logDir;
    std::string serviceScript;  // the brand's service script name
    std::string installUser;
    std::string clientHostName;
    bool stageOnly = false;  // the run only stages files (no templates, no package installs)
    // Files whose presence tells the distribution (tests point them elsewhere).
    std::string centosReleaseFile = "/etc/centos-release";
    std::string redhatReleaseFile = "/etc/redhat-release";
    std::string oemId;  // the chosen brand's OEM id
    // Where the super-user's `detect` script goes; a user's goes to `userHome`
    // (empty: the running user's home directory).
    std::string systemDetectDir = "/usr/local/bin";
    std::string userHome;
    // The chosen brand's details ("BRAND_<name>" -> value, in the brand's
    // order), from which the installed branding file is written.
    std::vector<std::pair<std::string, std::string>> brandDetails;
};

// The turn of one entry of a copy whose entries are installed side by side:
// called before the entry first changes the target (once an archive has been
// read whole, before its members move into place), it blocks until the
// entries before it have landed, so the same path ends up as one entry after
// another would have left it. False when the copy stopped meanwhile: the
// entry then changes nothing and fails. Empty: no waiting.
using LandingTurn = std::function<bool()>;

// The lock of the run state's records that a transfer changes (taken by
// applyToRun, the one place that writes them, and by their readers).
std::mutex& transferStateMutex();

}  // namespace dzv
