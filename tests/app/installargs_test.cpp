/*
 * Checks the helpers that turn install options into answers. applyInstallOptions lays command-line
 * values over the SilentArgs fields an answer file filled, and mergeProxyOptions folds proxy
 * options into clientProxyInfo. Smaller tests cover role id lists, XML character checks, push job
 * ids, finding the answer file and permission values. Tests build SilentArgs directly and use
 * TempDir directories with written files.
 */
#include "app/installargs.h"
#include "foundation/utils.h"
#include "app/commandline.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace dzv {
namespace {
using test::TempDir;
using test::writeText;

// Parses with the install parser and records a test failure, without stopping, when parsing fails;
// it returns the parsed args either way.
ParsedArgs opts(const std::vector<std::string>& args) {
    auto r = installParser().parse(args);
    EXPECT_EQ(r.status, ParseOutcome::Status::Ok) << r.text;
    return r.args;
}

// Builds SilentArgs that hold only the given fields, as an answer file would have filled them.
SilentArgs withFields(std::map<std::string, AnswerValue> f) {
    SilentArgs a;
    a.fields = std::move(f);
    return a;
}

TEST(InstallOptions, OverrideOnlyWhenGivenWithValue) {
    SilentArgs a = withFields({{"clientname", answerText("fromfile")},
                               {"hmhostname", answerText("hm.file")},
                               {"libraryName", answerText("lib-from-file")},
                               {"saPassword", answerText("filepw")}});
    // applyInstallOptions receives both the parsed args and the raw words. -fwtype "1" sets
    // firewallConnectionType and also turns on enableFirewallConfig, and -pkgids is split on
    // commas into a list.
    std::vector<std::string> raw = {"-clientname", "",  "-hmhost", "hm.cli",
                                    "-fwtype",     "1", "-pkgids", "1101,1002"};
    applyInstallOptions(opts(raw), raw, a);
    EXPECT_EQ(asString(a.fields["clientname"]), "fromfile");  // empty value keeps the file's
    EXPECT_EQ(asString(a.fields["hmhostname"]), "hm.cli");
    EXPECT_EQ(asString(a.fields["firewallConnectionType"]), "1");
    EXPECT_EQ(asString(a.fields["enableFirewallConfig"]), "1");
    EXPECT_EQ(asList(a.fields["pkgs"]), (AnswerList{"1101", "1002"}));
    // "Always" fields: not given means none or false.
    EXPECT_TRUE(isNone(a.fields["libraryName"]));
    EXPECT_TRUE(isNone(a.fields["saPassword"]));
    EXPECT_EQ(asBool(a.fields["createStoragePolicy"]), false);
    EXPECT_EQ(asBool(a.fields["updateHMDB"]), false);
    // overrideClientInfo is absent after the first call, not set to false.
    EXPECT_FALSE(a.fields.count("overrideClientInfo"));

    // A second call on the same SilentArgs: now that the flags are given they turn true, and
    // createStoragePolicy flips from the first call's false.
    std::vector<std::string> raw2 = {"-overrideclientinfo", "-createsp", "-recommend", "-mountpath",
                                     "/mnt/x"};
    applyInstallOptions(opts(raw2), raw2, a);
    EXPECT_EQ(asBool(a.fields["overrideClientInfo"]), true);
    EXPECT_EQ(asBool(a.fields["createStoragePolicy"]), true);
    EXPECT_EQ(asBool(a.fields["recommend"]), true);
    EXPECT_EQ(asString(a.fields["mountPath"]), "/mnt/x");
}

TEST(InstallOptions, ProxyMerge) {
    const std::string incomplete = "Ignoring incomplete firewall proxy information provided via command line";
    {  // an existing list: the first triple takes the given members, the rest stays
        SilentArgs a;
        a.clientProxyInfo = {{"c1", "h1", "1"}, {"c2", "h2", "2"}};
        // mergeProxyOptions returns an optional message; an empty result means there is nothing to
        // print.
        auto msg = mergeProxyOptions(opts({"-proxyhost", "hX"}), false, a);
        EXPECT_FALSE(msg);
        // Only the host of the first triple changes to "hX"; c1, port 1 and the second triple
        // stay.
        EXPECT_EQ(a.clientProxyInfo, (std::vector<ProxyTriple>{{"c1", "hX", "1"}, {"c2", "h2", "2"}}));
    }
    {  // all three given
        SilentArgs a;
        EXPECT_FALSE(mergeProxyOptions(
            opts({"-proxyclientname", "c", "-proxyhost", "h", "-tunnelport", "8403"}), false, a));
        // With no list yet, three given members make one triple in the order client, host, port.
        EXPECT_EQ(a.clientProxyInfo, (std::vector<ProxyTriple>{{"c", "h", "8403"}}));
    }
    {  // semi-silent medium whose answer file shows fwProxy
        SilentArgs a;
        a.dialogDict["fwProxy"] = true;
        // Passing true while dialogDict shows fwProxy accepts a host alone, with empty client and
        // port.
        EXPECT_FALSE(mergeProxyOptions(opts({"-proxyhost", "h"}), true, a));
        EXPECT_EQ(a.clientProxyInfo, (std::vector<ProxyTriple>{{"", "h", ""}}));
    }
    {  // incomplete: host alone prints; tunnel port alone is dropped silently
        SilentArgs a;
        EXPECT_EQ(mergeProxyOptions(opts({"-proxyhost", "h"}), false, a), incomplete);
        EXPECT_TRUE(a.clientProxyInfo.empty());
        EXPECT_FALSE(mergeProxyOptions(opts({"-tunnelport", "8403"}), false, a));
        EXPECT_TRUE(a.clientProxyInfo.empty());
        // With fwProxy false, semi-silent mode again needs all three members, so a client name
        // alone gives the message. An empty host counts as not given and prints nothing.
        a.dialogDict["fwProxy"] = false;
        EXPECT_EQ(mergeProxyOptions(opts({"-proxyclientname", "c"}), true, a), incomplete);
        EXPECT_FALSE(mergeProxyOptions(opts({"-proxyhost", ""}), false, a));
    }
}

TEST(InstallOptions, SelectedRolesKeepDigitItems) {
    // Items are split on commas and trimmed, and only items made entirely of digits are kept, so
    // "x", "12a" and empty pieces drop out.
    EXPECT_EQ(digitItems("1002, x,1003"), (std::vector<std::string>{"1002", "1003"}));
    EXPECT_EQ(digitItems(" 1101 ,,12a, 7"), (std::vector<std::string>{"1101", "7"}));
    EXPECT_TRUE(digitItems("").empty());
}

TEST(InstallOptions, XmlCharacters) {
    // Tab, newline and well-formed multibyte UTF-8 pass, while the control byte 0x01 fails.
    EXPECT_FALSE(hasInvalidXMLChar("key=value\twith\nlines \xC3\xA9 \xE2\x82\xAC"));
    EXPECT_TRUE(
        hasInvalidXMLChar(std::string("a\x01"
                              "b")));
    EXPECT_TRUE(hasInvalidXMLChar("\xEF\xBF\xBE"));      // U+FFFE
    EXPECT_TRUE(hasInvalidXMLChar("\xED\xA0\x80"));      // a surrogate
    EXPECT_TRUE(hasInvalidXMLChar("\xF0\x9F\x98\x80"));  // beyond U+FFFD
    EXPECT_TRUE(hasInvalidXMLChar("\xC3"));              // cut short
    EXPECT_TRUE(hasInvalidXMLChar("\xC0\xAF"));          // overlong
}

TEST(InstallOptions, PushJobIds) {
    // None, the empty text and "0" are not push job ids; a number such as "1234" and the text
    // "SEEDING" are.
    EXPECT_FALSE(isPushJobId(answerNone()));
    EXPECT_FALSE(isPushJobId(answerText("")));
    EXPECT_FALSE(isPushJobId(answerText("0")));
    EXPECT_TRUE(isPushJobId(answerText("1234")));
    EXPECT_TRUE(isPushJobId(answerText("SEEDING")));
}

TEST(InstallOptions, AnswerFileResolution) {
    // A path that exists is used as given, and a relative name is looked up in the medium.
    // "default", a missing name or no name fall back to the medium's default.xml once that file
    // exists, and to nullopt before.
    TempDir media;
    TempDir other;
    const std::string m = media.path();
    writeText(other.path() + "/given.xml", "<a/>");
    writeText(m + "/rel.xml", "<a/>");
    EXPECT_EQ(resolveAnswerFile(std::string("default"), m), std::nullopt);
    EXPECT_EQ(resolveAnswerFile(std::nullopt, m), std::nullopt);
    EXPECT_EQ(resolveAnswerFile(other.path() + "/given.xml", m), other.path() + "/given.xml");
    EXPECT_EQ(resolveAnswerFile(std::string("rel.xml"), m), m + "/rel.xml");
    EXPECT_EQ(resolveAnswerFile(std::string("missing.xml"), m), std::nullopt);
    writeText(m + "/default.xml", "<a/>");
    EXPECT_EQ(resolveAnswerFile(std::string("default"), m), m + "/default.xml");
    EXPECT_EQ(resolveAnswerFile(std::string("missing.xml"), m), m + "/default.xml");
    EXPECT_EQ(resolveAnswerFile(std::nullopt, m), m + "/default.xml");
    // Without a medium only a path that exists as given counts.
    EXPECT_EQ(resolveAnswerFile(std::string("rel.xml"), std::nullopt), std::nullopt);
    EXPECT_EQ(resolveAnswerFile(other.path() + "/given.xml", std::nullopt), other.path() + "/given.xml");
}

TEST(InstallOptions, Permissions) {
    struct Case {
        long long typed;
        bool ok;
        const char* error;
    };
    // 750, 755, 777 and 700 pass. 650 and 0, whose first digit is below 7, fail with the root
    // message. 778, 1000 and -750 are rejected as invalid.
    for (const Case& c : {Case{750, true, ""}, Case{755, true, ""}, Case{777, true, ""}, Case{700, true, ""},
                          Case{650, false, "Error: root user needs full permissions."},
                          Case{0, false, "Error: root user needs full permissions."},
                          Case{778, false, "Error: Invalid permissions specified"},
                          Case{1000, false, "Error: Invalid permissions specified"},
                          Case{-750, false, "Error: Invalid permissions specified"}}) {
        PermissionCheck r = checkPermissions(c.typed);
        EXPECT_EQ(r.ok, c.ok) << c.typed;
        EXPECT_EQ(r.error, c.error) << c.typed;
    }
}

}  // namespace
}  // namespace dzv
