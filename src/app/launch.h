// The five launch functions: each starts one wizard family and then runs that
// family's finishing sequence, whatever way the wizard ended.
#pragma once

#include <cstdint>

#include <optional>
#include <string>
#include <string_view>

namespace dzv {

// Raised to end the run with an exit status; Deploy turns it into the
// process exit status. Not an exception of the std::exception family, so
// failure handlers never mistake it for a failure.
struct ExitRequest {
    int status = 0;
};
[[noreturn]] void exitWith(int status);

// One line on standard output, flushed.
void say(std::string_view line);

inline constexpr const char* SETUP_ERROR_FORMAT = "***SETUP_ERROR: |{}|";

void launchInstallUI();
// Runs the uninstall wizard family and its finishing sequence; false when the
// uninstall failed (an exception, a failed exit, or a push job's status that
// is not one of the uninstall success codes).
bool launchUninstallUI();
// QUNINSTALL_SUCCESS and its variants (reboot needed or under way, forced).
bool uninstallSucceeded(std::int64_t status);
void launchInstallUpdatesTUI(bool isSilentInstall = false, bool removeIntersectingDiagUpdates = false);
void launchUninstallUpdatesTUI(bool isSilentUninstall = false,
                               const std::optional<std::string>& pushConfigFilePath = std::nullopt,
                               const std::string& form = "");
void launchPackageConfigUI();

// Deletes the temporary status files ("*Status*.xml") of the installer
// folders under the answers' appDataDir and (unless the instance is a shared
// install location) installDir.
void deleteStatusFiles();

}  // namespace dzv
