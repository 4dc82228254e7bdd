// The install screens of the network and registration part: how the new
// client is known on the network (interface, host name, client name,
// communications port), how it reaches the management server (server list,
// HTTP proxy, firewall configuration, or a decoupled install), and the
// registration step after the installation. Each screen hands its answer to
// the installer process's method of the same name (installerprocess_network.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/installerstate.h"
#include "install/installscreens.h"

namespace dzv {

class BoolOption;
class TextOption;

class InterfacesController : public InstallScreen {
public:
    InterfacesController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::vector<std::pair<std::string, std::string>> interfaces_;  // (name, address)
};

// A screen that asks one name (the client's host name or client name): its
// texts, and the installer process's check that records it.
class NameScreen : public InstallScreen {
public:
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

protected:
    struct Texts {
        const char* title;
        const char* message;
        const char* label;
    };
    virtual Texts texts() const = 0;
    virtual ScreenResult check(const std::string& name) = 0;
    std::string default_;
};

class ClientHostNameController : public NameScreen {
public:
    ClientHostNameController();
    void initialize() override;

private:
    Texts texts() const override;
    ScreenResult check(const std::string& name) override;
};

class ClientNameController : public NameScreen {
public:
    ClientNameController();
    void initialize() override;

private:
    Texts texts() const override;
    ScreenResult check(const std::string& name) override;
};

class NLDPortSelection : public InstallScreen {
public:
    NLDPortSelection();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::string default_;
};

class FleetZoneGlobalFilterSelection : public InstallScreen {
public:
    FleetZoneGlobalFilterSelection();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool skip_ = false;
    std::string default_;
};

class DecideToConfigure : public InstallScreen {
public:
    DecideToConfigure();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class ServerSelectionController : public InstallScreen {
public:
    ServerSelectionController();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

    // The field and the check box as the answer file gives them (silent runs).
    static std::pair<std::string, bool> fieldFromAnswerFile();

private:
    bool skip_ = false;
    std::string value_;
    bool clientPort_ = false;
};

class DecideFWHttpProxyConfig : public InstallScreen {
public:
    DecideFWHttpProxyConfig();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool skip_ = false;
    bool default_ = false;
};

class fwHttpProxyController : public InstallScreen {
public:
    fwHttpProxyController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::string host_, port_;
};

// The progress step that writes the firewall configuration and checks that the
// management server can be reached; it advances by itself.
class processServerFwConfigController : public InstallScreen {
public:
    processServerFwConfigController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class DecoupledInstall : public InstallScreen {
public:
    DecoupledInstall();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    bool skip_ = false;
    bool forced_ = false;  // no server given: decoupled without asking
    bool default_ = false;
    bool hiddenByMode_ = false;  // silent, or hidden by the answer file
};

// The registration step after the installation (a progress step that advances
// by itself; processed without display in silent runs).
class RegisterToHubmaster : public InstallScreen {
public:
    RegisterToHubmaster();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

// The screens that talk to the management server (authentication, plans,
// client groups, policies, certificates, name conflicts). A decoupled install
// or an already configured instance passes them without display; a coupled
// install stops with a clear message (shown on the screen in an interactive
// run), as the registration calls they need are not part of this build.
class RegistrationCallScreen : public InstallScreen {
public:
    explicit RegistrationCallScreen(std::string screen);
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    std::string screen_;
};

}  // namespace dzv
