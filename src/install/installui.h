// The install screens from the brand choice to the directories, UNIX group and
// permissions, the per-package screens of this part, the summary and the
// completion screen. Each screen decides at construction (and again in
// initialize(), when the screen before it made it) whether it is shown and
// what its default is; its processing hands the answer to the installer
// process's method of the same name.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/installerprocess_screens.h"
#include "install/installscreens.h"

namespace dzv {

class BoolOption;
class InstallerProcess;

// What the screens of this part share on top of InstallScreen.
class InstallUiScreen : public InstallScreen {
protected:
    // Accepts or reports the process method's refusal through the error routine.
    bool apply(const ScreenResult& result);
    // Processed without display and without recording (the screen does not apply).
    void skipScreen() {
        ActionOnly = true;
        skipped_ = true;
    }
    bool skipped_ = false;
};

class OEMController : public InstallUiScreen {
public:
    OEMController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<long long> ids_;
    long long default_ = 1;
};

class WelcomeController : public InstallUiScreen {
public:
    WelcomeController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class createCustomPageController : public InstallUiScreen {
public:
    createCustomPageController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<int> choices_;
    int default_ = 0;
};

class InstancePageController : public InstallUiScreen {
public:
    InstancePageController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<std::string> instances_;  // menu lines after "new instance"
    std::string default_ = "New";
};

class CheckUnfinishedInstallController : public InstallUiScreen {
public:
    CheckUnfinishedInstallController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    // After a resume: the first unfinished screen of the adopted document.
    std::shared_ptr<Controller> next() override;

private:
    std::optional<std::string> resumePath_;
    bool resumed_ = false;
};

class ConfirmNonCurrentSilShareController : public InstallUiScreen {
public:
    ConfirmNonCurrentSilShareController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class ChoiceForSPOrAddPkg : public InstallUiScreen {
public:
    ChoiceForSPOrAddPkg();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<int> choices_;
    int default_ = 0;
};

class InstallOptions : public InstallUiScreen {
public:
    InstallOptions();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<int> choices_;
    int default_ = 2;
};

class RolesGroupsSelection : public InstallUiScreen {
public:
    RolesGroupsSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<std::string> groupIds_;
    std::vector<std::string> default_;
};

class PackageSelectionController : public InstallUiScreen {
public:
    PackageSelectionController();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

    // The ids of the menu, in display order (for tests and the summary).
    const std::vector<std::string>& menuIds() const { return menuIds_; }
    // The check boxes of the last render(), in menu order.
    const std::vector<std::shared_ptr<BoolOption>>& boxes() const { return boxes_; }

private:
    void onToggle(const std::string& pkg, bool checked);
    void refreshBoxes();

    std::vector<std::string> menuIds_;
    std::map<std::string, std::vector<std::string>> softRequirements_;
    std::vector<std::string> forced_;  // the selection of an action-only run
    std::set<std::string> selected_;
    std::map<std::string, std::set<std::string>> declined_;  // package -> soft requirements unchecked
    std::vector<std::shared_ptr<BoolOption>> boxes_;
};

// A yes/no screen whose answer is a truth value.
class YesNoScreen : public InstallUiScreen {
protected:
    std::unique_ptr<Render> yesNoRender(const std::string& title, const std::string& text) const;
    // The choice from the values (index 0 yes), or the default when action-only.
    bool choice(const Values& values) const;
    bool default_ = false;
};

class LaptopandDesktopBackup : public YesNoScreen {
public:
    LaptopandDesktopBackup();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class AgentsForRestoreOnly : public YesNoScreen {
public:
    AgentsForRestoreOnly();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class MountPathLocationController : public InstallUiScreen {
public:
    MountPathLocationController();
    bool process(const Values& values) override;
};

// The common pattern of the directory screens.
class DirectoryScreen : public InstallUiScreen {
public:
    explicit DirectoryScreen(DirectoryKind kind);
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    const std::string& defaultDirectory() const { return default_; }

private:
    DirectoryKind kind_;
    std::string default_;
};

class InstallationDirectoryController : public DirectoryScreen {
public:
    InstallationDirectoryController() : DirectoryScreen(DirectoryKind::Install) {}
};
class AppDataDirectoryController : public DirectoryScreen {
public:
    AppDataDirectoryController() : DirectoryScreen(DirectoryKind::AppData) {}
};
class LogDirectoryController : public DirectoryScreen {
public:
    LogDirectoryController() : DirectoryScreen(DirectoryKind::Log) {}
};
class IndexCacheDirectoryController : public DirectoryScreen {
public:
    IndexCacheDirectoryController() : DirectoryScreen(DirectoryKind::IndexCache) {}
};

class DecideNewUnixGroupController : public YesNoScreen {
public:
    DecideNewUnixGroupController();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::optional<std::string> otherGroup_, otherInstance_;
};

class ChoiceUserGroupSelection : public YesNoScreen {
public:
    ChoiceUserGroupSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool dbPackages_ = false;
};

class InputUserGroupSelection : public InstallUiScreen {
public:
    InputUserGroupSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::string default_;
};

class SettingPermissionController : public InstallUiScreen {
public:
    SettingPermissionController();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool dbPackages_ = false;
    bool hasGroup_ = false;
    int groupDigit_ = 5, otherDigit_ = 5;
};

class SummaryController : public InstallUiScreen {
public:
    SummaryController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class InstallationCompleteController : public InstallUiScreen {
public:
    InstallationCompleteController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    std::shared_ptr<Controller> next() override { return nullptr; }
};

// "Installation completed in ... minutes and ... seconds." for an elapsed time,
// with the colour tags: green above 20 minutes, yellow otherwise.
std::string installationTimeLine(long long elapsedSeconds);

}  // namespace dzv
