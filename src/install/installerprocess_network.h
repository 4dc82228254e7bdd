// The installer process's methods for the network, authentication and
// registration screens: each checks the screen's answer, records it in the
// screen's navigator node and the answers, and saves the navigator. Also the
// firewall configuration files of the server screen and the registration
// step that follows the installation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/installerstate.h"

namespace dzv {

namespace xml {
class Element;
}

// One management server (or proxy) of the server field: host and port as
// typed, an IPv6 host without its square brackets.
struct ServerEntry {
    std::string host;
    std::string port;
    bool operator==(const ServerEntry&) const = default;
};

// The server field split into its servers. `ok` false: `badPart` is the part
// that is not a server.
struct ServerListParse {
    bool ok = true;
    std::vector<ServerEntry> servers;
    std::string badPart;
};

// Splits the server field at ";", ",", blanks and line breaks. Each part is
// "[host]:port", "[host]", "host:port", "host" or a bare IPv6 address; a
// missing port is the default tunnel port. A port must be a number from 1 to
// 65535; a host may not be empty nor hold a character of the host-name set.
ServerListParse parseServerList(const std::string& text);

// "host:port", an IPv6 host in square brackets ("[fd00::1]:8600").
std::string serverEntryText(const ServerEntry& entry);
// The inverse of serverEntryText for one list item; nullopt when malformed.
std::optional<ServerEntry> parseServerEntry(const std::string& item);

// The content of FwConfig.txt: the incoming tunnel port and the outgoing routes
// of `clientName` to the servers, or the passive route when the management
// server opens the connection (`hmToClientPort` set).
std::string fwConfigText(const std::string& clientName, const std::vector<ServerEntry>& servers,
                         const std::optional<std::string>& hmToClientPort, const std::string& protocol);
// The lines appended to FwConfigInstall.txt for an HTTP proxy.
std::string fwHttpProxyText(const std::string& host, const std::string& port);

// The name checks of the host-name and client-name screens: nullopt when the
// name is accepted, else the localized message; `statusCode` names the push
// status to report with it (or stays empty).
std::optional<std::string> checkClientHostName(const std::string& name, std::string& statusCode);
std::optional<std::string> checkClientName(const std::string& name, std::string& statusCode);

// The port of the communications-port screen: nullopt when accepted, else the
// localized message.
std::optional<std::string> checkNldPort(const std::string& text);

// Stops a stand-alone network daemon started for the firewall configuration:
// kills NLFWD_PID when set, removes every NLFW* variable and sets
// standAlonefwcStarted to "no". Changes the environment: console thread only.
void stopStandAloneNLFWD();

// The package ids this run installs (the selected set, else the answers').
std::vector<std::string> packagesBeingInstalled(const InstallerProcessState& state);

class NetworkScreenMethods : public virtual InstallerProcessState {
public:
    // Whether the install is decoupled (answers' decoupledInstall "1"/true).
    static bool isDecoupled();

    ScreenResult InterfacesController(const std::string& interfaceName, xml::Element* node);
    ScreenResult ClientHostNameController(const std::string& name, xml::Element* node, bool actionOnly);
    ScreenResult ClientNameController(const std::string& name, xml::Element* node, bool actionOnly);
    ScreenResult NLDPortSelection(const std::string& port, xml::Element* node);
    ScreenResult FleetZoneGlobalFilterSelection(const std::string& value, xml::Element* node);
    // value: the server field; clientPort: the check box "the server connects to
    // this client". resolve: at least one server must resolve (interactive).
    ScreenResult ServerSelectionController(const std::string& value, bool clientPort, xml::Element* node,
                                           bool resolve);
    ScreenResult DecideFWHttpProxyConfig(bool useProxy, xml::Element* node);
    ScreenResult fwHttpProxyController(const std::string& host, const std::string& port, xml::Element* node,
                                       bool resolve);
    ScreenResult DecoupledInstall(bool decoupled, xml::Element* node, bool actionOnly);

    // A resumed install: the answers that the network screens derive from
    // their recorded answers (interface, server list and management-server
    // names, HTTP proxy), taken again from the navigator document without
    // name resolution. Runs before the document's own answers are applied.
    void replayNetworkAnswers();

    // Writes FwConfigInstall.txt (created empty when missing), FwConfig.txt and
    // the HTTP proxy lines from the answers, in the application data directory
    // or else <install dir>/Base. False (logged) when a file cannot be written.
    bool processServerFwConfigController(xml::Element* node);
    // The directory the firewall configuration files go to; nullopt when unknown.
    static std::optional<std::string> fwConfigDirectory();

    // The registration step after the installation; `actionOnly` is the screen's
    // silent flag (no waiting messages). Answers the message to report on failure.
    ScreenResult RegisterToHubmaster(xml::Element* node, bool actionOnly);

private:
    void applyLanguagePacks(const std::string& installDir, const std::string& instance);
    void runMultiPackageScripts(const std::string& installDir, const std::string& instance);
    void pushSuccessStatus();
};

}  // namespace dzv
