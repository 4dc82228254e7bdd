// The install screens of the roles-group packages, the web server's cache, the
// database group's users, the fail-over install and the recording of answers
// for a custom package. One class per screen; each follows the pattern of the
// other install screens (installui.h): it decides in its constructor whether it
// is shown, takes its default from its node's earlier answer or the answer
// file, validates, and records in its node and the answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/installerstate.h"
#include "install/installscreens.h"

namespace dzv {

class BoolOption;
class ControllerRegistry;

// Base of the screens below (what InstallUiScreen gives the older screens).
class FlowScreen : public InstallScreen {
protected:
    FlowScreen() : baseActionOnly_(ActionOnly) {}
    // Back to the mode decided at construction (for initialize()).
    void resetMode() {
        ActionOnly = baseActionOnly_;
        skipped_ = false;
    }
    bool apply(const ScreenResult& result) { return result ? true : fail(result.message); }
    // Processed without display and without recording (the screen does not apply).
    void skipScreen() {
        ActionOnly = true;
        skipped_ = true;
    }
    bool skipped_ = false;
    const bool baseActionOnly_;
};

// The packages of the chosen roles groups that let the user pick among them
// (showChildNodes "1"): one check box per package, all checked at first.
class RolesGroupsPkgSelection : public FlowScreen {
public:
    RolesGroupsPkgSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

    // (group id, package id) of each check box, in display order.
    const std::vector<std::pair<std::string, std::string>>& boxes() const { return boxes_; }

private:
    std::vector<std::string> groups_;  // groups with child choices, in the order chosen
    std::vector<std::pair<std::string, std::string>> boxes_;
    std::map<std::string, std::vector<std::string>> default_;  // group -> packages checked
};

// The web server's cache directory (dm2_cache_dir).
class WebCacheDirController : public FlowScreen {
public:
    WebCacheDirController();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    const std::string& defaultDirectory() const { return default_; }

private:
    std::string default_;
};

// Users to add to the management-server database's group.
class AddUserToGroupController : public FlowScreen {
public:
    AddUserToGroupController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::string default_;
};

// The node type of a fail-over install on a new management server.
class FailoverNodeTypeSelection : public FlowScreen {
public:
    FailoverNodeTypeSelection();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    int default_;  // HM_ON_ACTIVENODE or FAILOVER_ON_STANDBYNODE
};

// Progress step of a fail-over install: the input document and the launcher's
// environment file for the fail-over instance's install.
class setupFailOverInstanceEnvironment : public FlowScreen {
public:
    setupFailOverInstanceEnvironment();
    bool process(const Values& values) override;
};

// Progress step of a fail-over install on the stand-by node.
class registerStandByFailOverInstance : public FlowScreen {
public:
    registerStandByFailOverInstance();
    bool process(const Values& values) override;
};

// Recording a custom package with the shared-install-location feature: whether
// the package installs a shared-location instance...
class DecideIfSILInstanceForRecording : public FlowScreen {
public:
    DecideIfSILInstanceForRecording();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool default_ = false;
};

// ... and which type (server or client).
class DecideSILTypeForRecording : public FlowScreen {
public:
    DecideSILTypeForRecording();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    int default_ = 0;  // 0 server, 1 client
};

// The last screen of a recording run: writes the recorded answer file and asks
// whether to build the package's tar archive.
class ProcessCustomPkgController : public FlowScreen {
public:
    ProcessCustomPkgController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    // A recording run ends here.
    std::shared_ptr<Controller> next() override { return skipped_ ? FlowScreen::next() : nullptr; }

private:
    bool default_ = true;
};

// The directory of the custom package a recording run records for; empty (the
// default) means UnixCustomPackage in the default install directory.
std::string& customPackageDirectory();
// The answer file a recording run writes: default.xml in that directory.
std::string recordedAnswerFilePath();
// Writes the recorded answer file (0600, replaced whole). Empty or the error.
std::string writeRecordedAnswerFile(const std::string& path);

// The launcher's environment file of a fail-over install (/tmp/.foi).
std::string& failOverEnvironmentFile();

void registerFlowControllers(ControllerRegistry& registry);

}  // namespace dzv
