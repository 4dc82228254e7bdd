/*
 * Copies the parsed install options over the fields read from the answer file, and resolves the
 * few option values that the dispatcher checks itself. Most options replace a field only when they
 * carry a non-empty value. A small set always overwrite their field, and flags become explicit
 * booleans. The proxy options are merged into the first proxy triple, or they build a new one. The
 * remaining helpers are pure checks on comma lists, answer values, paths and typed permissions.
 */
#include "app/installargs.h"

#include <filesystem>

#include "foundation/paths.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

// The option's text value when it was given and is not empty.
std::optional<std::string> nonEmpty(const ParsedArgs& opts, const std::string& dest) {
    auto v = opts.text(dest);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace

void applyInstallOptions(const ParsedArgs& opts, const std::vector<std::string>& rawArgs, SilentArgs& args) {
    auto& f = args.fields;
    // Options that override the answer file only when given with a value.
    static const std::vector<std::pair<const char*, const char*>> whenGiven = {
        {"clientname", "clientname"},
        {"hmhost", "hmhostname"},
        {"decoupledinstall", "decideconfig"},
        {"clienthost", "clienthostname"},
        {"fleetzoneuser", "fleetzone_user"},
        {"fleetzonepassword", "fleetzone_plainTextPwd"},
        {"fleetzoneencpassword", "fleetzone_encPwd"},
        {"fleetzonedomain", "fleetzone_domainName"},
        {"fwtype", "firewallConnectionType"},
        {"certfile", "certificatePath"},
        {"proxyclientname", "proxyClientName"},
        {"proxyhost", "proxyHostName"},
        {"tunnelport", "portNumber"},
        {"hmclientname", "hmname"},
        {"httpproxyhost", "httpProxyHostName"},
        {"httpproxyport", "httpProxyPortNumber"},
        {"nldport", "nldport"},
        {"clientgroupname", "clientgroupname"},
        {"dbPath", "dbPath"},
        {"drPath", "drPath"},
        {"nlidUser", "nlidUser"},
        {"nlidEmail", "nlidEmail"},
    };
    // An absent or empty option leaves the answer file's value in place, so an option given as ""
    // cannot clear a field.
    for (const auto& [dest, field] : whenGiven)
        if (auto v = nonEmpty(opts, dest)) f[field] = answerText(*v);
    // Any non-empty firewall type also switches firewall configuration on.
    if (nonEmpty(opts, "fwtype")) f["enableFirewallConfig"] = answerText("1");
    if (auto v = nonEmpty(opts, "pkgids")) f["pkgs"] = answerList(split(*v, ","));

    // The raw words are scanned instead of the parser result, so the flag counts only when it is
    // spelled exactly as -overrideclientinfo.
    for (const auto& w : rawArgs)
        if (w == "-overrideclientinfo") f["overrideClientInfo"] = answerBool(true);

    // Options that always set their field (not given: none, or false for flags).
    auto always = [&](const char* dest, const char* field) {
        // Unlike whenGiven, these always overwrite the answer file's value: with none when the
        // option is absent or empty.
        auto v = opts.text(dest);
        f[field] = v && !v->empty() ? answerText(*v) : answerNone();
    };
    always("libraryname", "libraryName");
    always("mountpath", "mountPath");
    always("saPassword", "saPassword");
    always("nlidPassword", "nlidPassword");
    // A flag that is not given becomes an explicit false, so the answer file can never switch
    // these on.
    f["createStoragePolicy"] = answerBool(opts.flag("createsp"));
    f["updateHMDB"] = answerBool(opts.flag("updateHMDB"));
    f["recommend"] = answerBool(opts.flag("recommend"));
}

std::optional<std::string> mergeProxyOptions(const ParsedArgs& opts, bool semiSilentByMedium,
                                             SilentArgs& args) {
    auto client = nonEmpty(opts, "proxyclientname");
    auto host = nonEmpty(opts, "proxyhost");
    auto port = nonEmpty(opts, "tunnelport");
    // When none of the three options is given, the record is left untouched.
    if (!client && !host && !port) return std::nullopt;
    // An existing triple, usually from the answer file, takes only the options that were given,
    // field by field. Any further triples stay as they are.
    if (!args.clientProxyInfo.empty()) {
        ProxyTriple& first = args.clientProxyInfo.front();
        if (client) first.clientName = *client;
        if (host) first.hostName = *host;
        if (port) first.portNumber = *port;
        return std::nullopt;
    }
    // With no triple yet, a new one is built only from all three options together.
    if (client && host && port) {
        args.clientProxyInfo = {ProxyTriple{*client, *host, *port}};
        return std::nullopt;
    }
    auto fw = args.dialogDict.find("fwProxy");
    // A semi-silent medium whose dialog dict has a truthy fwProxy also accepts a partial triple,
    // with the missing parts as empty strings.
    if (semiSilentByMedium && fw != args.dialogDict.end() && fw->second) {
        args.clientProxyInfo = {ProxyTriple{client.value_or(""), host.value_or(""), port.value_or("")}};
        return std::nullopt;
    }
    // If only the port was given, the options are dropped without any message. A lone client or
    // host gets the warning.
    if (client || host)
        return std::string("Ignoring incomplete firewall proxy information provided via command line");
    return std::nullopt;
}

std::vector<std::string> digitItems(const std::string& commaList) {
    std::vector<std::string> out;
    for (const auto& item : split(commaList, ",")) {
        std::string t = trim(item);
        // Empty items and items holding anything but digits are dropped. For example "12, x,7"
        // gives ["12","7"].
        if (!t.empty() && isDigits(t)) out.push_back(t);
    }
    return out;
}

bool isPushJobId(const AnswerValue& jobId) {
    std::string t = toText(jobId);
    return !isNone(jobId) && !t.empty() && t != "0";
}

std::optional<std::string> resolveAnswerFile(const std::optional<std::string>& option,
                                             const std::optional<std::string>& media) {
    std::optional<std::string> mediaDefault;
    if (media && pathExists(*media + "/default.xml")) mediaDefault = *media + "/default.xml";
    // With no option, or with "default", the medium's default.xml is used. This is nullopt when
    // there is no medium or no such file.
    if (!option || *option == "default") return mediaDefault;
    // An existing path as typed takes precedence over the same name relative to the medium root.
    // Anything else falls back to the medium default.
    if (!option->empty() && pathExists(*option)) return *option;
    if (media && !option->empty() && pathExists(*media + "/" + *option)) return *media + "/" + *option;
    return mediaDefault;
}

PermissionCheck checkPermissions(long long typed) {
    // The decimal digits of the typed number are read as octal. For example, 755 gives "755",
    // which is 0755 and is accepted. 644 gives 0644, which is below 0700 and is refused. 789 does
    // not parse as octal and is reported as invalid.
    const std::string digits = std::to_string(typed);
    auto octal = typed < 0 ? std::nullopt : parseIntBase(digits, 8);
    // Negative numbers and values above 0777 are invalid.
    if (!octal || *octal < 0 || *octal > 0777) return {false, "Error: Invalid permissions specified"};
    // Every value from 0700 to 0777 gives the owner read, write and execute, so anything lower is
    // refused.
    if (*octal < 0700) return {false, "Error: root user needs full permissions."};
    return {true, ""};
}

}  // namespace dzv
