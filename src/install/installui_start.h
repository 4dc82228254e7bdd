// The first install screens: brand, welcome, install task, instance choice,
// resume of an unfinished install, shared install location check and what to
// do with an existing instance.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/installui_base.h"

namespace dzv {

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
    bool processInstanceNumber(const Values& values);

    std::vector<std::string> instances_;  // menu lines after "new instance"
    std::set<std::string> unfinishedUpgrade_, unfinishedInstall_;
    std::string default_ = "New";
    // Recording for a custom package: the number of the instance it installs.
    bool recording_ = false;
    std::string number_ = "1";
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

}  // namespace dzv
