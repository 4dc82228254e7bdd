/*
 * Checks the command-line parsers built by installParser, customPackageParser and the other parser
 * factories. Each test runs ArgParser::parse on a word list, then reads the ParseOutcome: its
 * status, its parsed args (through text, flag, integer, list, get and has) and its text. The cases
 * cover option spellings that share one destination, values attached with "=", defaults, integer
 * and choice checks, options with an optional value, one-or-more lists, error messages with exit
 * status 2 and usage text, refused abbreviations, help text that hides some options, and the
 * top-level command word.
 */
#include "app/argparse.h"
#include "app/commandline.h"

#include <gtest/gtest.h>

namespace dzv {
namespace {

// Lets each test pass a brace list of literals, which becomes the vector handed to parse.
ParseOutcome parseWith(const ArgParser& p, std::vector<std::string> args) { return p.parse(args); }

TEST(ArgParser, SpellingsShareOneDestination) {
    const ArgParser p = installParser();
    // Each spelling is followed by its value as a separate word. All three must land under the one
    // key "silentxmlfile", and has() must report it as set.
    for (const char* spelling : {"-p", "-params", "--xmlfile"}) {
        auto r = parseWith(p, {spelling, "/tmp/a.xml"});
        ASSERT_EQ(r.status, ParseOutcome::Status::Ok) << spelling << r.text;
        EXPECT_EQ(r.args.text("silentxmlfile"), "/tmp/a.xml");
        EXPECT_TRUE(r.args.has("silentxmlfile"));
    }
    // The "=" form joins the value to the option word, so a value that starts with a dash
    // ("-dash") is taken as a value. The error case "-p", "-silent" below shows that a separate
    // dash word is refused as a value.
    auto r = parseWith(p, {"--xmlfile=/tmp/b.xml", "-fleetzonepassword=-dash"});
    ASSERT_EQ(r.status, ParseOutcome::Status::Ok) << r.text;
    EXPECT_EQ(r.args.text("silentxmlfile"), "/tmp/b.xml");
    EXPECT_EQ(r.args.text("fleetzonepassword"), "-dash");
}

TEST(ArgParser, FlagsValuesAndDefaults) {
    // An empty value given for -selectedRoles is kept as "" rather than dropped. Options that
    // never appear take their defaults: createsp false, plan_name none, enablefiletypepermissions
    // 0.
    auto r = parseWith(installParser(), {"-silent", "-jobid", "SEEDING", "-selectedRoles", ""});
    ASSERT_EQ(r.status, ParseOutcome::Status::Ok) << r.text;
    EXPECT_TRUE(r.args.flag("silentinstall"));
    EXPECT_FALSE(r.args.flag("createsp"));
    EXPECT_EQ(r.args.text("jobID"), "SEEDING");
    EXPECT_EQ(r.args.text("selectedRoles"), "");
    EXPECT_TRUE(isNone(r.args.get("plan_name")));
    EXPECT_EQ(r.args.integer("enablefiletypepermissions"), 0);

    // A parser given no words still fills its defaults, here instance "newinstance" and gui
    // "isNotPushRemovalOfUpdates".
    auto u = parseWith(installUpdatesParser(), {});
    EXPECT_EQ(u.args.text("instance"), "newinstance");
    auto g = parseWith(removeUpdatesParser(), {});
    EXPECT_EQ(g.args.text("gui"), "isNotPushRemovalOfUpdates");
}

TEST(ArgParser, IntegersChoicesAndOptionalValue) {
    const ArgParser p = installParser();
    EXPECT_EQ(parseWith(p, {"-planid", "12"}).args.integer("plan_id"), 12);
    // A negative number after -planid is read as its value, not as an option word. A -fwtype value
    // stays text ("2") because it is a choice, listed as {0,1,2} in the help.
    EXPECT_EQ(parseWith(p, {"-planid", "-3"}).args.integer("plan_id"), -3);
    EXPECT_EQ(parseWith(p, {"-fwtype", "2"}).args.text("fwtype"), "2");
    // The value is optional: the option alone, or followed by another option such as -silent,
    // reads 1; followed by "5" it reads 5.
    EXPECT_EQ(parseWith(p, {"-enablefiletypepermissions"}).args.integer("enablefiletypepermissions"), 1);
    EXPECT_EQ(
        parseWith(p, {"-enablefiletypepermissions", "-silent"}).args.integer("enablefiletypepermissions"), 1);
    EXPECT_EQ(parseWith(p, {"-enablefiletypepermissions", "5"}).args.integer("enablefiletypepermissions"), 5);

    auto c = parseWith(customPackageParser(), {"-type", "1"});
    ASSERT_EQ(c.status, ParseOutcome::Status::Ok) << c.text;
    EXPECT_EQ(c.args.integer("type"), 1);
    // When -type is absent, it reads the default 7.
    EXPECT_EQ(parseWith(customPackageParser(), {}).args.integer("type"), 7);
}

TEST(ArgParser, OneOrMoreValues) {
    const ArgParser p = customPackageParser();
    // Each list option collects the words that follow it until the next option word. So
    // "-binarysetids" ends the -pkgs list, and "-rom" ends the -binarysetids list.
    auto r = parseWith(p, {"-pkgs", "1301", "1140", "-binarysetids", "18", "19", "-rom"});
    ASSERT_EQ(r.status, ParseOutcome::Status::Ok) << r.text;
    EXPECT_EQ(r.args.list("packages"), (std::vector<std::string>{"1301", "1140"}));
    EXPECT_EQ(r.args.list("binarysetids"), (std::vector<std::string>{"18", "19"}));
    EXPECT_TRUE(r.args.flag("rom"));
    auto d = parseWith(p, {});
    // With no words given, both lists and the staging directory take their built-in defaults.
    EXPECT_EQ(d.args.list("packages"),
              (std::vector<std::string>{"1301", "1140", "1208", "1209", "1136", "1305", "1153"}));
    EXPECT_EQ(d.args.list("binarysetids"), (std::vector<std::string>{"18"}));
    EXPECT_EQ(d.args.text("stagingdirectory"), "/opt/customstage");
}

TEST(ArgParser, ErrorsExitWithTwoAndUsage) {
    struct Case {
        ArgParser parser;
        std::vector<std::string> args;
        std::string message;
    };
    // Each case gives a parser, its words and a fragment expected in the message. Cases cover a
    // bad int, a bad choice, a missing value, an explicit value on a flag, extra words, a missing
    // required option, and -h refused by restartServicesParser as an unknown word.
    const std::vector<Case> cases = {
        {installParser(), {"-planid", "x"}, "argument -planid: invalid int value: 'x'"},
        {installParser(), {"-fwtype", "3"}, "invalid choice: '3'"},
        {installParser(), {"-decoupledinstall", "2"}, "invalid choice"},
        {installParser(), {"-p"}, "argument -p/-params/--xmlfile: expected one argument"},
        {installParser(), {"-p", "-silent"}, "expected one argument"},
        {installParser(), {"-silent=1"}, "ignored explicit argument"},
        {installParser(), {"-enablefiletypepermissions", "x"}, "invalid int value"},
        {installParser(), {"extra"}, "unrecognized arguments: extra"},
        {customPackageParser(), {"-pkgs"}, "expected at least one argument"},
        {customPackageParser(), {"-type", "3"}, "invalid choice"},
        {nlpkgchgParser(), {"-p", "7x5"}, "invalid int value"},
        {checkcrcParser(), {}, "the following arguments are required: -i/-instance/-inst/-focus"},
        {restartServicesParser(), {"-h", "-vm", "Instance001"}, "unrecognized arguments: -h"},
    };
    for (const auto& c : cases) {
        auto r = c.parser.parse(c.args);
        EXPECT_EQ(r.status, ParseOutcome::Status::Error) << c.message;
        EXPECT_EQ(r.exitStatus(), 2);
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        // rfind from position 0 can only match at the start, so this checks that the text begins
        // with "usage: ".
        EXPECT_EQ(r.text.rfind("usage: ", 0), 0u) << r.text;
    }
}

TEST(ArgParser, NoAbbreviations) {
    const ArgParser p = installParser();
    // A prefix of a longer option is refused, never completed to its unique match. "-ins" fails
    // for checkcrc even though it starts "-instance".
    for (const char* word : {"-par", "--xml", "-sil", "-fleetzonepass", "-selected"}) {
        auto r = parseWith(p, {word, "v"});
        EXPECT_EQ(r.status, ParseOutcome::Status::Error) << word;
    }
    EXPECT_EQ(parseWith(checkcrcParser(), {"-ins", "Instance001"}).status, ParseOutcome::Status::Error);
}

TEST(ArgParser, HelpShowsVisibleOptionsOnly) {
    // Help gives exit status 0. Its text must hold the welcome banner and the -fwtype choices, and
    // must leave out each of the hidden options listed.
    auto r = parseWith(installParser(), {"-h"});
    ASSERT_EQ(r.status, ParseOutcome::Status::Help);
    EXPECT_EQ(r.exitStatus(), 0);
    EXPECT_NE(r.text.find("Welcome to Unix Installer"), std::string::npos);
    EXPECT_NE(r.text.find("-fwtype {0,1,2}"), std::string::npos);
    for (const char* hidden :
         {"-pkgids", "-sharedinstaller", "-configurestagedinstance", "-stagedinstancetype", "-upgrade"})
        EXPECT_EQ(r.text.find(hidden), std::string::npos) << hidden;
    // Hidden options are still accepted.
    EXPECT_EQ(parseWith(installParser(), {"-svc", "-pkgids", "1101"}).status, ParseOutcome::Status::Ok);
    EXPECT_EQ(parseWith(customPackageParser(), {"--help"}).status, ParseOutcome::Status::Help);
}

TEST(TopLevel, FirstWordAndUsage) {
    // The top-level parser stores the first word as "command" and fails when given no words. Its
    // help text must begin with the fixed usage line and the command-list line.
    const ArgParser top = topLevelParser();
    auto r = top.parse({"install"});
    ASSERT_EQ(r.status, ParseOutcome::Status::Ok);
    EXPECT_EQ(r.args.text("command"), "install");
    EXPECT_EQ(top.parse({}).status, ParseOutcome::Status::Error);
    auto h = top.parse({"-h"});
    ASSERT_EQ(h.status, ParseOutcome::Status::Help);
    EXPECT_EQ(
        h.text.rfind("usage: dodaziveva <command> [<args>]\nFollowing commands are available to use.\n", 0),
        0u);
    EXPECT_TRUE(isSubCommand("show_nldb"));
    EXPECT_FALSE(isSubCommand("reinstall"));
}

}  // namespace
}  // namespace dzv
