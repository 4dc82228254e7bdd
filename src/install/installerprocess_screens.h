// The installer process's methods for the screens from the brand choice to the
// directories, group and permissions, the per-package screens, the summary and
// the completion screen: each checks the screen's answer, records it in the
// screen's navigator node and the answers, and saves the navigator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/answervalue.h"
#include "install/installerstate.h"

namespace dzv {

// The directories the directory screens decide.
enum class DirectoryKind { Install, AppData, Log, IndexCache };

class Answers;

// The actions of the per-package screens that the package screen inserts for
// a package (on any platform), in order; empty for a package without any.
std::vector<std::string> packageScreenActions(const std::string& pkg);

// The medium's build, release, version text, revision, product version and
// feature release: the version a new instance records. Throws MediaError.
void setMediaVersionAnswers(Answers& a);

// A resumed install whose navigator document shows the records of the base
// package (or another package that ends the rollback) written keeps the
// instance whatever happens next: clears ROLLBACK_INSTALL. True when so.
bool keepInstanceOnceBaseRecordsWritten();

class InstallScreenMethods : public virtual InstallerProcessState {
public:
    // ---- brand, task, instance ----
    // Takes the brand (an id the medium lacks falls back to 1), its names and
    // sub-directory, and creates the navigator's working file.
    ScreenResult OEMController(long long oemid, xml::Element* node);
    // 0 install, 1 custom package, 2 shared-location server, 3 client.
    ScreenResult createCustomPageController(int choice, xml::Element* node);
    // "New" or an instance name.
    ScreenResult InstancePageController(const std::string& instance, xml::Element* node, bool actionOnly);
    // 0 add packages, 2 only the feature release or updates.
    ScreenResult ChoiceForSPOrAddPkg(int choice, xml::Element* node);
    // 0 new management server, 1 join one, 2 advanced selection.
    ScreenResult InstallOptions(int choice, xml::Element* node);
    ScreenResult RolesGroupsSelection(const std::vector<std::string>& groupIds, xml::Element* node);

    // ---- packages ----
    ScreenResult PackageSelectionController(const std::vector<std::string>& pkgs, xml::Element* node);
    ScreenResult LaptopandDesktopBackup(bool configure, xml::Element* node);
    ScreenResult AgentsForRestoreOnly(bool restoreOnly, xml::Element* node);

    // ---- directories ----
    ScreenResult InstallationDirectoryController(const std::string& dir, xml::Element* node, bool actionOnly);
    ScreenResult AppDataDirectoryController(const std::string& dir, xml::Element* node, bool actionOnly);
    ScreenResult LogDirectoryController(const std::string& dir, xml::Element* node, bool actionOnly);
    ScreenResult IndexCacheDirectoryController(const std::string& dir, xml::Element* node, bool actionOnly);

    // ---- group and permissions ----
    ScreenResult InputUserGroupSelection(const std::string& group, xml::Element* node);
    // Group and other digits (0-7) of the permission mode "7<g><o>".
    ScreenResult SettingPermissionController(int groupDigit, int otherDigit, xml::Element* node);

    // ---- helpers the screens share ----
    // Records `answer` in the node (complete), in the answers field when given,
    // and saves the navigator.
    void recordAnswer(xml::Element* node, const std::string& answer,
                      const std::optional<std::string>& field = std::nullopt,
                      std::optional<AnswerValue> value = std::nullopt);
    // The whole megabytes the selected packages need (sum of SpaceReqd bytes).
    long long computeSelectedPkgSize();
    // The directory a directory screen will use for `dir` (brand sub-directory
    // and the kind's own sub-directory added).
    std::string effectiveDirectory(DirectoryKind kind, const std::string& dir) const;
    // After a resumed install adopted its document: the process fields that the
    // earlier run's screens had set, read back from the document and answers.
    void restoreStateFromDocument();
    // The summary's decisions: the job results directory (answer file's
    // jobdir, else below the application data or install directory) and the
    // registration and process-manager choices of the answer file.
    void applySummaryDecisions();
    // Packages of the current selection that other screens look at.
    std::vector<std::string> userSelectedPackages;
    // Roles still to be installed after the install (roles mode).
    std::vector<std::string> rolesToInstall;
    // Summary decisions for the registration and the services.
    bool autoRegisterEnabled = false;
    bool launchProcessManager = false;

private:
    ScreenResult directoryProcess(DirectoryKind kind, const std::string& dir, xml::Element* node,
                                  bool actionOnly);
    void applyBrand(long long oemid);
    void setInstanceChildScreens(xml::Element* instanceNode, bool existing);
    ScreenResult takeExistingInstance(const std::string& instance, xml::Element* node);
    ScreenResult takeNewInstance(const std::optional<std::string>& instance, xml::Element* node);
    void createPackageScreens(xml::Element* selectionNode, const std::vector<std::string>& pkgs);
    void createInstallRecords(const std::vector<std::string>& pkgs);
};

// The attribute of the log directory's node that keeps the full directory (the
// answer keeps the directory as typed).
inline constexpr const char* NAV_ATTR_FULL_PATH = "fullPath";

}  // namespace dzv
