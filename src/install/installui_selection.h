// The screens that choose what is installed: install options, roles groups,
// the package selection, the laptop and restore-only questions and the
// shared install location's mount path.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/installui_base.h"

namespace dzv {

class BoolOption;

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

}  // namespace dzv
