// The directory screens, the UNIX group screens and the permissions screen.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/installui_base.h"

namespace dzv {

// The common pattern of the directory screens.
class DirectoryScreen : public InstallUiScreen {
public:
    // Runs initialize() at once, so the default exists before the first render().
    explicit DirectoryScreen(DirectoryKind kind);
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    // The default or last accepted directory.
    const std::string& defaultDirectory() const { return default_; }

private:
    // Selects the answer-file key, the fallback, the texts and the process method that receives
    // the answer.
    DirectoryKind kind_;
    std::string default_;
};

// Each subclass only fixes the kind, so the screens can be made without arguments.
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
    // The group and the instance that uses it, as found by checkUnixGroupInOtherInstances(); both
    // are shown in the message.
    std::optional<std::string> otherGroup_, otherInstance_;
};

class ChoiceUserGroupSelection : public YesNoScreen {
public:
    ChoiceUserGroupSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    // Whether any database package is selected; it adds the database note to the text.
    bool dbPackages_ = false;
};

class InputUserGroupSelection : public InstallUiScreen {
public:
    InputUserGroupSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    // The group offered in the text field, and after acceptance the trimmed group.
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
    // Digits 0 to 7 built from read=4, write=2 and execute=1, for the group and for other users.
    // The owner digit is always 7.
    int groupDigit_ = 5, otherDigit_ = 5;
};

}  // namespace dzv
