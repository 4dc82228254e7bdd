/*
 * Builds one ArgParser per sub-command from an option table. Small helpers fill an ArgOption and
 * return it by value, so modifiers such as withDefault, withChoices and requiredOpt nest around
 * them before add() applies its own defaults (false for flags, upper-cased dest as metavar). The
 * destination strings chosen here are the keys under which callers read ParsedArgs values. Each
 * parser function returns a fresh parser, and the top-level one takes the sub-command as its
 * single positional with a fixed usage text. subCommands lists the words accepted as sub-commands,
 * and secretDestinations lists the destinations of the password and authorization-code options.
 */
#include "app/commandline.h"

#include <algorithm>

#include "foundation/constants.h"

namespace dzv {

namespace {

// No default is set here; add() gives Flag options false when their default is none.
ArgOption flag(std::vector<std::string> names, std::string dest, std::string help, bool hidden = false) {
    ArgOption o;
    o.names = std::move(names);
    o.dest = std::move(dest);
    o.kind = ArgKind::Flag;
    o.help = std::move(help);
    o.hidden = hidden;
    return o;
}

ArgOption value(std::vector<std::string> names, std::string dest, std::string help, bool hidden = false) {
    ArgOption o;
    o.names = std::move(names);
    o.dest = std::move(dest);
    o.kind = ArgKind::Value;
    o.help = std::move(help);
    o.hidden = hidden;
    return o;
}

// Built on value() and only the kind changed, so an integer option shares all other settings;
// conversion to a number happens at parse time.
ArgOption integer(std::vector<std::string> names, std::string dest, std::string help, bool hidden = false) {
    ArgOption o = value(std::move(names), std::move(dest), std::move(help), hidden);
    o.kind = ArgKind::Int;
    return o;
}

// Takes and returns options by value, so this and the next two modifiers can wrap any helper call
// in any order.
ArgOption withDefault(ArgOption o, AnswerValue v) {
    o.defaultValue = std::move(v);
    return o;
}

ArgOption withChoices(ArgOption o, std::vector<std::string> choices) {
    o.choices = std::move(choices);
    return o;
}

ArgOption requiredOpt(ArgOption o) {
    o.required = true;
    return o;
}

// Used as the program name in each sub-command's usage and error lines.
std::string prog(const std::string& sub) { return std::string(PROGRAM_NAME) + " " + sub; }

}  // namespace

const std::vector<std::string>& subCommands() {
    // Built once on first call; isSubCommand compares whole words exactly, so case or prefix
    // variants are rejected.
    static const std::vector<std::string> names = {
        "install",       "upgrade",  "recover",       "uninstall",       "cleanup",  "installupdates",
        "removeupdates", "nlpkgchg", "custompackage", "restartservices", "checkcrc", "show_nldb"};
    return names;
}

bool isSubCommand(const std::string& word) {
    const auto& n = subCommands();
    return std::find(n.begin(), n.end(), word) != n.end();
}

ArgParser topLevelParser() {
    ArgParser p(PROGRAM_NAME, "Welcome to Unix deployment");
    // The first line starts with a space because usageText puts it directly after "usage:"; these
    // lines replace the generated usage, so the positional below does not appear in it.
    p.usage({" dodaziveva <command> [<args>]", "Following commands are available to use.",
             "    install             Installs packages",
             "    upgrade/reinstall   Upgrade packages(release/build upgrade or repair)",
             "    uninstall           Uninstalls packages",
             "    installupdates      Installs updates for installed packages",
             "    removeupdates       Remove updates for installed packages",
             "    nlpkgchg            Changes groups and permissions",
             "    custompackage       Creates a custom package"});
    p.positional("command", "Subcommand to run");
    return p;
}

ArgParser installParser() {
    ArgParser p(prog("install"), "Welcome to Unix Installer");
    // Both spellings, and "-i" of other parsers, write to "instance"; hidden options are left out
    // of usage and help but still parsed.
    p.add(value({"-upgrade", "-i"}, "instance", "Instance name or number (used with -sample-xml)", true));
    // Three spellings share "silentxmlfile"; "--xmlfile=/path" works through the "=" form.
    p.add(value({"-p", "-params", "--xmlfile"}, "silentxmlfile", "Answer file of the install"));
    p.add(flag({"-sample-xml"}, "samplexml", "Print a sample registration request and exit"));
    p.add(value({"-pkgids"}, "pkgids", "Comma-separated package ids", true));
    p.add(value({"--jobid", "-jobid"}, "jobID", "Job id of the install"));
    p.add(flag({"-silent"}, "silentinstall", "Silent install"));
    p.add(value({"-authcode"}, "authcode", "Authorization code for registration"));
    p.add(integer({"-planid"}, "plan_id", "Plan id"));
    p.add(value({"-plan"}, "plan_name", "Plan name"));
    p.add(flag({"-sharedinstaller"}, "sharedinstaller", "Shared installer", true));
    p.add(value({"-npkgid"}, "npkgid", "Native package id"));
    // A Value option compares choices as text only, so "01" is rejected here, unlike the numeric
    // matching of Int options.
    p.add(withChoices(value({"-display-interface-family"}, "interfaceFamily",
                            "Preferred interface family: 0 IPv6 and IPv4, 1 IPv4, 2 IPv6"),
                      {"0", "1", "2"}));
    p.add(flag({"-svc", "-configurestagedinstance"}, "configurestagedinstance", "Configure a staged instance",
               true));
    // Int kind, so a non-numeric value fails with "invalid int value".
    p.add(integer({"-stagedinstancetype"}, "stagedinstancetype", "Type of the staged instance", true));
    p.add(value({"-clienthost"}, "clienthost", "Client host name"));
    p.add(value({"-clientname"}, "clientname", "Client name"));
    p.add(value({"-hmhost"}, "hmhost", "Management server host name"));
    p.add(withChoices(value({"-decoupledinstall"}, "decoupledinstall", "Install as a decoupled client"),
                      {"0", "1"}));
    p.add(
        value({"-libraryname"}, "libraryname", "Name of the library to configure on the management server"));
    p.add(value({"-mountpath"}, "mountpath", "Mount path of the library"));
    p.add(flag({"-createsp"}, "createsp", "Create a default storage policy"));
    p.add(value({"-fleetzoneuser"}, "fleetzoneuser", "User registered on the management server"));
    p.add(value({"-fleetzonepassword"}, "fleetzonepassword", "Password of that user in plain text"));
    p.add(value({"-fleetzoneencpassword"}, "fleetzoneencpassword", "Password of that user, encrypted"));
    p.add(value({"-fleetzonedomain"}, "fleetzonedomain", "Domain of the user account"));
    p.add(withChoices(value({"-fwtype"}, "fwtype",
                            "Firewall type: 0 client opens the tunnel, 1 server opens the tunnel, "
                            "2 server reachable only through a proxy"),
                      {"0", "1", "2"}));
    p.add(value({"-tunnelport"}, "tunnelport", "Tunnel port on the client or proxy"));
    p.add(value({"-hmclientname"}, "hmclientname", "Client name of the management server"));
    p.add(value({"-proxyhost"}, "proxyhost", "Host name of the proxy"));
    p.add(
        value({"-proxyclientname"}, "proxyclientname", "Name of the proxy client on the management server"));
    p.add(value({"-httpproxyhost"}, "httpproxyhost", "HTTP proxy host"));
    p.add(value({"-httpproxyport"}, "httpproxyport", "HTTP proxy port"));
    p.add(value({"-certfile"}, "certfile", "Certificate location for per-client certificate authentication"));
    p.add(value({"-nldport"}, "nldport", "Port of the communications daemon on the client"));
    p.add(value({"-clientgroupname"}, "clientgroupname", "Client group to join on the management server"));
    p.add(flag({"-overrideclientinfo"}, "overrideclientinfo",
               "Override client information (host name, port) in case of a conflict"));
    p.add(
        value({"-customrolesprop"}, "customRolesProp", "Custom property saved in the client property table"));
    {
        // Built as an integer and then switched to OptionalInt: absent gives 0, a bare
        // "-enablefiletypepermissions" gives 1, and with a value gives that integer. A following
        // non-option word is always consumed as that value.
        ArgOption o = integer({"-enablefiletypepermissions"}, "enablefiletypepermissions",
                              "Enable file-type permissions");
        o.kind = ArgKind::OptionalInt;
        o.defaultValue = answerInt(0);
        o.constValue = 1;
        p.add(o);
    }
    p.add(value({"-dbPath"}, "dbPath", "Database path"));
    p.add(value({"-drPath"}, "drPath", "Disaster-recovery dump path"));
    p.add(value({"-saPassword"}, "saPassword", "Database administrator password"));
    p.add(value({"-nlidUser"}, "nlidUser", "Initial administrator account"));
    p.add(value({"-nlidPassword"}, "nlidPassword", "Password of the initial administrator account"));
    p.add(value({"-nlidEmail"}, "nlidEmail", "E-mail address of the initial administrator account"));
    p.add(flag({"-updateHMDB"}, "updateHMDB", "Update the management server database"));
    p.add(flag({"-recommend"}, "recommend", "Use recommended settings for the management server database"));
    p.add(flag({"-standardpaths-for-nativepkgs"}, "standardpathsfornativepkgs",
               "Add the brand sub-directory the standard way for native packages"));
    p.add(flag({"-donotadd-branddir-to-logpath"}, "donotaddbranddirtologpath",
               "Do not add the brand sub-directory to the log path"));
    p.add(flag({"-standbynode"}, "standbynode", "Stand-by management server install"));
    p.add(flag({"-activenodefailoverinstance"}, "activenodefailoverinstance",
               "Fail-over package install on the active server"));
    // An empty-text default makes text("selectedRoles") yield an empty string rather than nullopt
    // when the option is absent; has() still tells the two cases apart.
    p.add(withDefault(
        value({"-selectedRoles"}, "selectedRoles", "Comma-separated package ids for the roles installer"),
        answerText("")));
    p.add(flag({"-noStartSvc"}, "noStartSvc", "Do not start services"));
    p.add(flag({"-donotpatchdb"}, "donotpatchdb", "Do not patch the database"));
    p.add(flag({"-patchStandbyHM"}, "patchStandbyHM", "Patch the stand-by management server"));
    return p;
}

ArgParser uninstallParser() {
    ArgParser p(prog("uninstall"), "Welcome to Unix Installer");
    // Here "-p" also fills "silentxmlfile", but without the "--xmlfile" spelling the install
    // parser has.
    p.add(value({"-p", "-params"}, "silentxmlfile", "Answer file of a push uninstall"));
    p.add(value({"-jobid", "--jobid"}, "jobID", "Job id of the uninstall"));
    p.add(value({"-i", "-instance"}, "instance", "Instance to uninstall (All for every instance)"));
    p.add(value({"-npkgid"}, "npkgid", "Native package id whose instance is to be uninstalled"));
    p.add(flag({"-retainlogs"}, "retainlogs", "Keep the logs after uninstall"));
    // Shares its spellings with the install parser's staged-instance flag but writes to a
    // different destination.
    p.add(flag({"-svc", "-deconfigurestagedinstance"}, "deconfigurestagedinstance",
               "Deconfigure a staged instance"));
    return p;
}

ArgParser checkcrcParser() {
    ArgParser p(prog("checkcrc"));
    // Required, so a missing instance fails with "the following arguments are required:
    // -i/-instance/-inst/-focus"; spell joins the names in the order listed.
    p.add(requiredOpt(value({"-i", "-instance", "-inst", "-focus"}, "instance",
                            "Instance for which checksum verification has to be done")));
    // In this parser "-p" names packages; the same spelling means the answer file in install and
    // uninstall.
    p.add(value({"-p", "-pkgs"}, "packages", "Package name, or several separated by commas"));
    return p;
}

ArgParser installUpdatesParser() {
    ArgParser p(prog("installupdates"), "Welcome to Unix update installer");
    // With this default, text("instance") is never empty-handed; only has() shows whether
    // "--instance" was typed.
    p.add(withDefault(value({"--instance"}, "instance", "Instance for a silent update install"),
                      answerText("newinstance")));
    p.add(flag({"-Local"}, "Local", "Accepted for compatibility"));
    p.add(flag({"-autoupdate"}, "autoupdate", "Accepted for compatibility"));
    p.add(flag({"-silent"}, "silent", "Apply updates silently"));
    p.add(value({"-vm"}, "vm", "Instance being updated"));
    p.add(flag({"-rmvInterSectingDiag"}, "rmvInterSectingDiag", "Remove intersecting diagnostic updates"));
    p.add(flag({"-restartMacFinder"}, "restartMacFinder", "Restart the Finder after update"));
    p.add(flag({"-noStartSvc"}, "noStartSvc", "Do not start services"));
    p.add(flag({"-donotpatchdb"}, "donotpatchdb", "Do not patch the database"));
    return p;
}

ArgParser removeUpdatesParser() {
    ArgParser p(prog("removeupdates"), "Welcome to Unix update uninstaller");
    p.add(withDefault(value({"--instance"}, "instance", "Instance for a silent update removal"),
                      answerText("newinstance")));
    // A default text value stands for "not given" here, so callers can read "gui" without checking
    // has().
    p.add(withDefault(value({"-gui"}, "gui", "Answer file of a push removal"),
                      answerText("isNotPushRemovalOfUpdates")));
    p.add(flag({"-restartMacFinder"}, "restartMacFinder", "Restart the Finder after removal"));
    p.add(withDefault(value({"-form"}, "form", "Friendly update form number to remove"), answerText("")));
    p.add(flag({"-noStartSvc"}, "noStartSvc", "Do not start services"));
    p.add(flag({"-donotpatchdb"}, "donotpatchdb", "Do not patch the database"));
    return p;
}

ArgParser nlpkgchgParser() {
    ArgParser p(prog("nlpkgchg"));
    p.add(value({"-i", "-instance"}, "instance", "Instance Name"));
    p.add(value({"-g"}, "groupname", "Unix Group Name"));
    // Int kind, so "-p" must be a number the integer parser accepts; anything else ends the parse
    // with an error.
    p.add(integer({"-p"}, "permissions", "Unix permissions"));
    return p;
}

ArgParser restartServicesParser() {
    // Built without help, so "-h" and "--help" are ordinary unrecognized words and end in an
    // error.
    ArgParser p(prog("restartservices"), "", /*addHelp=*/false);
    // The only required option; any of its three spellings satisfies it.
    p.add(requiredOpt(value({"-vm", "-focus", "--instance"}, "instance", "Instance")));
    p.add(flag({"-restart"}, "restart", "Accepted for compatibility"));
    p.add(value({"-browserId"}, "browserId", "Request id of the management server"));
    p.add(value({"-cn"}, "cn", "Client name (accepted for compatibility)"));
    return p;
}

ArgParser customPackageParser() {
    ArgParser p(prog("custompackage"), "Welcome to Unix Installer");
    p.add(withDefault(integer({"-oemid"}, "oemid", "OEM id"), answerInt(DEFAULT_OEMID)));
    // Int kind with choices, so "07" is accepted as the choice "7" through the numeric match; the
    // default of 7 is not checked against the choices.
    p.add(withChoices(
        withDefault(integer({"-type"}, "type", "1: Create Reduced media, 7: Create a Docker image"),
                    answerInt(7)),
        {"1", "7"}));
    p.add(withDefault(value({"-stagingdirectory"}, "stagingdirectory", "Staging directory"),
                      answerText("/opt/customstage")));
    {
        // OneOrMore with a list default. Giving "-pkgs" replaces the whole default list rather
        // than adding to it, and at least one value must follow.
        ArgOption o = value({"-pkgs"}, "packages", "Package ids");
        o.kind = ArgKind::OneOrMore;
        o.defaultValue = answerList(DOCKERIZED_PACKAGES);
        p.add(o);
    }
    p.add(
        withDefault(value({"-name"}, "custompkgname", "Tag of the image"), answerText("nldockerimg:latest")));
    p.add(withDefault(value({"-baseos"}, "baseos", "Base OS image"), answerText("centos:latest")));
    {
        // The default is a one-item text list; given values are stored as text too, even though
        // they are ids.
        ArgOption o = value({"-binarysetids"}, "binarysetids", "Binary set ids");
        o.kind = ArgKind::OneOrMore;
        o.defaultValue = answerList({"18"});
        p.add(o);
    }
    p.add(flag({"-rom"}, "rom", "Start the roles installer after install"));
    p.add(value({"-ans-xml"}, "ansxml", "Seed answer file"));
    // Hidden, so it is parsed but never shown in usage or help.
    p.add(flag({"-noimage"}, "noimage", "Do not build an image", true));
    return p;
}

const std::vector<std::string>& secretDestinations() {
    // Built once on first call; these are destinations, not option spellings, so they match keys
    // of ParsedArgs values.
    static const std::vector<std::string> d = {"fleetzonepassword", "fleetzoneencpassword", "saPassword",
                                               "nlidPassword", "authcode"};
    return d;
}

}  // namespace dzv
