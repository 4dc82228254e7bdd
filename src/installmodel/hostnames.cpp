// Names and interfaces of the machine: the client and host names, loop-back
// checks, the interface family and the list of interfaces.

#include "installmodel/services.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"
#include "installmodel/services_detail.h"

namespace dzv {

namespace fs = std::filesystem;
using namespace services_detail;

// ---- Names and interfaces ----------------------------------------------------------

namespace {

// getaddrinfo with AI_CANONNAME returns the first result's canonical name. It gives nullopt on
// lookup failure or an empty name, and the result list is freed before returning.
std::optional<std::string> canonicalName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    std::optional<std::string> out;
    if (res->ai_canonname && *res->ai_canonname) out = std::string(res->ai_canonname);
    ::freeaddrinfo(res);
    return out;
}

// Text is parsed as IPv4, then IPv6; text that is neither is treated as a host name and resolved
// forward.
std::optional<std::string> reverseName(const std::string& address) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        return canonicalName(address);
    }
    char hostBuf[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail here instead of returning its numeric form.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostBuf, sizeof hostBuf, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(hostBuf);
}

// The last buffer byte stays zero, so the name is terminated even if truncated; failure gives "".
std::string systemHostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

// The hostname command gets a 30-second limit; stderr is kept out of the output so error text
// cannot become the name.
std::optional<std::string> hostnameCommand() {
    CommandSpec spec;
    spec.argv = {"hostname"};
    spec.timeout = std::chrono::seconds(30);
    spec.mergeStderr = false;
    CommandResult r = runCommand(spec);
    if (!r.ok()) return std::nullopt;
    std::string s = trim(r.output);
    if (s.empty()) return std::nullopt;
    return s;
}

// A none value, an unknown field or any exception from the answers all give nullopt.
std::optional<std::string> answerText(const char* name) {
    try {
        return inputs().text(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Built on first use from the three lookups above and kept in the run context, so later calls
// share one object.
HostNameSource& hostNameSource() {
    return runContext().part<HostNameSource>(
        [] { return HostNameSource{systemHostName, canonicalName, reverseName}; });
}

// macOS uses scutil's LocalHostName when it prints something. Otherwise, or on failure, the system
// host name is cut at its first dot, so "build7.lab.local" gives "build7".
std::string getClientName() {
    if (facts().is_darwin) {
        CommandSpec spec;
        spec.argv = {"scutil", "--get", "LocalHostName"};
        spec.timeout = std::chrono::seconds(30);
        spec.mergeStderr = false;
        CommandResult r = runCommand(spec);
        if (r.ok() && !trim(r.output).empty()) return trim(r.output);
    }
    std::string name = hostNameSource().systemHostName();
    return name.substr(0, name.find('.'));
}

std::string getHostname() {
    auto& src = hostNameSource();
    // configLaptop counts as set for "true" or "yes" in any case, or "1"; then the hostname
    // command's output wins when it succeeds.
    auto laptop = answerText("configLaptop");
    if (laptop && (iequals(*laptop, "true") || *laptop == "1" || iequals(*laptop, "yes")))
        if (auto h = hostnameCommand(); h && !h->empty()) return *h;
    if (auto f = src.fqdn(src.systemHostName()); f && !f->empty()) return *f;
    if (auto h = hostnameCommand(); h && !h->empty()) return *h;
    getLog().error("Could not determine client host name");
    return "";
}

// Three-way result: -1 when the name does not resolve, 1 when any address starts "127." (IPv4) or
// "::1" (IPv6), 0 otherwise.
int isHostNameLoopBack(const std::string& name) {
    ResolveResult r = name2IP(name);
    if (!r.ok) {
        getLog().info("Unable determine if {} is resolves to localhost", name);
        return -1;
    }
    for (const auto& a : r.addresses) {
        if (a.family == IpFamily::V4 && startsWith(a.address, "127.")) return 1;
        if (a.family == IpFamily::V6 && startsWith(a.address, "::1")) return 1;
    }
    return 0;
}

std::optional<std::string> getClientHostName(const std::optional<std::string>& ip) {
    auto& src = hostNameSource();
    // A given IP is returned as is; failing reverse resolution is only logged.
    if (ip && !ip->empty()) {
        if (!src.addrName(*ip)) getLog().info("Given IP address doesnt resolve to a name");
        return *ip;
    }
    auto name = src.fqdn(src.systemHostName());
    if (!name || name->empty()) name = src.systemHostName();
    // Both loop-back (1) and unresolvable (-1) names give nullopt.
    if (isHostNameLoopBack(*name) != 0) {
        getLog().info("hostname resolves to loop back address");
        return std::nullopt;
    }
    return name;
}

// The environment wins only when both variables are set. Otherwise preferredIPFamily "1" gives
// ("1","4"), "2" gives ("2","6"), and anything else ("0",""). The result is exported for later
// calls and child processes.
std::pair<std::string, std::string> setInterfaceFamily() {
    auto force = envVar("force_ipv4");
    auto suffix = envVar("ip_suffix");
    if (force && suffix) return {*force, *suffix};
    std::pair<std::string, std::string> out{"0", ""};
    auto fam = answerText("preferredIPFamily");
    if (fam && trim(*fam) == "1") out = {"1", "4"};
    if (fam && trim(*fam) == "2") out = {"2", "6"};
    ::setenv("force_ipv4", out.first.c_str(), 1);
    ::setenv("ip_suffix", out.second.c_str(), 1);
    return out;
}

namespace {

// Runs the helper from the package binary directory with LC_MESSAGES=C and a two-minute limit. A
// start failure, timeout, nonzero exit or "ERR" in the output gives nullopt.
std::optional<std::vector<std::string>> interfaceAddresses(const std::string& program) {
    RunOptions o;
    o.dirpath = getPackageBinaryDir();
    EnvMap env = currentEnvironment();
    env["LC_MESSAGES"] = "C";
    o.env = env;
    o.timeout = std::chrono::minutes(2);
    CommandResult r = runInstallerCommand({"./" + program}, o);
    if (!r.started || r.timedOut || r.exitCode != 0 || contains(r.output, "ERR")) {
        getLog().error("Could not determine interfaces.");
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (auto& word :
         splitWords(replaceAll(replaceAll(replaceAll(r.output, "OK", " "), "\n", " "), "\r", " ")))
        if (!startsWith(toLower(word), "fe80")) out.push_back(word);
    return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> getListofInterfaces() {
    auto [force, suffix] = setInterfaceFamily();
    // The suffix picks get_iflist, get_iflist4 or get_iflist6.
    auto addrs = interfaceAddresses("get_iflist" + suffix);
    if (!addrs) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : *addrs) {
        auto name = hostNameSource().addrName(a);
        if (!name) getLog().info("Unable to resolve {} to a name", a);
        // The name is left empty when lookup fails or just echoes the address.
        out.emplace_back(a, (name && *name != a) ? *name : "");
    }
    return out;
}

bool hasIPV6() {
    auto addrs = interfaceAddresses("get_iflist6");
    return addrs && !addrs->empty();
}

// True when the instance list cannot be read or is empty, or when every installed instance equals
// this answers' instance. Without an instance, any installed one gives false.
bool isThisFirstInstance() {
    auto instances = getInstalledInstances();
    if (!instances) return true;
    std::optional<std::string> mine = inputs().instance();
    for (const auto& i : *instances)
        if (!mine || i != *mine) return false;
    return true;
}

// Uses the same test: no other installed instance.
bool isLastInstance() { return isThisFirstInstance(); }

}  // namespace dzv
