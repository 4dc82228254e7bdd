/*
 * Tests secret masking: which names count as secret, and how their values become six asterisks in
 * command lines, XML, environment lines and free text. The last test covers a process-wide
 * registry of secret values, filled from several threads while being read.
 */
#include "foundation/secrets.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Args = std::vector<std::string>;

// The table pins the name rule: endings such as password, pwd or authcode in any case, a few fixed
// names like NL_DB_ACCESS, and a lowercase p followed by an uppercase letter. A match is by
// ending, so "passwords" and "sPASSWORDFILE" are not secret, and "p1" or "PAccessKey" are not.
TEST(Secrets, SecretNames) {
    struct Case {
        const char* name;
        bool secret;
    };
    const Case cases[] = {
        {"password", true},      {"PASSWORD", true},        {"encPassword", true},   {"plaintextpwd", true},
        {"edgePwd", true},       {"authCode", true},        {"authcode", true},      {"clientPassword", true},
        {"saPassword", true},    {"nlidPassword", true},    {"fleetzonepassword", true},
        {"fleetzoneEncPassword", true}, {"PGPASSWORD", true}, {"NL_DB_ACCESS", true},
        {"pAccessKey", true},    {"pX", true},              {"p", false},            {"pa", false},
        {"PAccessKey", false},   {"sPASSWORDFILE", false},  {"user", false},         {"", false},
        {"passwords", false},    {"p1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dzv::isSecretName(c.name), c.secret) << c.name;
}

// The value after a secret option is masked even if it starts with a dash ("-starts-with-dash").
// In the "=value" form only the text after the first '=' is replaced. A secret option with nothing
// after it is left alone. Words without a leading dash ("authcode") are not options.
TEST(Secrets, CommandLineMasking) {
    struct Case {
        Args in;
        Args out;
    };
    const Case cases[] = {
        {{"dodaziveva", "install", "-authcode", "AB12CD"}, {"dodaziveva", "install", "-authcode", "******"}},
        {{"-fleetzonepassword", "pw", "-fleetzoneuser", "admin"},
         {"-fleetzonepassword", "******", "-fleetzoneuser", "admin"}},
        {{"--fleetzoneencpassword", "enc", "-silent"}, {"--fleetzoneencpassword", "******", "-silent"}},
        {{"-saPassword=Secret", "-nlidPassword", "-starts-with-dash"},
         {"-saPassword=******", "-nlidPassword", "******"}},
        {{"--AUTHCODE=x=y", "-plan", "3"}, {"--AUTHCODE=******", "-plan", "3"}},
        {{"-authcode"}, {"-authcode"}},
        {{"-password", "pw", "-instance", "Instance001"}, {"-password", "******", "-instance", "Instance001"}},
        {{"authcode", "value", "-", "--"}, {"authcode", "value", "-", "--"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dzv::maskCommandLine(c.in), c.out) << dzv::maskedCommandLineText(c.in);
    // secretCommandLineValues returns the unmasked values in order. "--saPassword=Sa=1" splits at
    // the first '=', keeping "Sa=1" whole.
    EXPECT_EQ(dzv::secretCommandLineValues({"x", "-authcode", "AB12", "--saPassword=Sa=1", "-silent"}),
              (Args{"AB12", "Sa=1"}));
}

// Attribute and element values are masked with their quote style, spacing around '=', namespace
// prefix and CDATA wrapper kept. Empty, blank-only and self-closing values stay as they are.
// Comments, processing instructions and text outside tags are never touched.
TEST(Secrets, XmlMasking) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {R"(<a password="pw1" user="u"/>)", R"(<a password="******" user="u"/>)"},
        {R"(<a encPassword='x y' pAccessKey="k" plain="v">t</a>)",
         R"(<a encPassword='******' pAccessKey="******" plain="v">t</a>)"},
        {R"(<a password=""/>)", R"(<a password=""/>)"},
        {"<a\n  password = \"pw\"\n/>", "<a\n  password = \"******\"\n/>"},
        {R"(<r><authCode>ABC</authCode><user>me</user></r>)", R"(<r><authCode>******</authCode><user>me</user></r>)"},
        {R"(<r><ns:saPassword>s</ns:saPassword><x ns:password="p"/></r>)",
         R"(<r><ns:saPassword>******</ns:saPassword><x ns:password="******"/></r>)"},
        {R"(<password><![CDATA[se<cr>et]]></password>)", R"(<password><![CDATA[******]]></password>)"},
        {R"(<password>  </password>)", R"(<password>  </password>)"},
        {R"(<password/><user>u</user>)", R"(<password/><user>u</user>)"},
        {R"(<!-- password="keep" --><?xml version="1.0"?>)", R"(<!-- password="keep" --><?xml version="1.0"?>)"},
        // Broken input is masked as far as it goes and never rejected.
        {R"(<a password="unterminated)", R"(<a password="******)"},
        {R"(<a password="x" <b password="y">)", R"(<a password="******" <b password="******">)"},
        {R"(<password>open)", R"(<password>******)"},
        {"<", "<"},
        {"<<>>", "<<>>"},
        {"<a password=>", "<a password=>"},
        {"", ""},
        {"plain text, password=\"not xml\"", "plain text, password=\"not xml\""},
    };
    for (const auto& c : cases) EXPECT_EQ(dzv::maskXml(c.in), c.out) << c.in;
}

// Each line splits at its first '=', and a leading word like "export " before the name still
// counts. A line without '=' passes through unchanged. "A==" has the non-secret name "A", so it
// stays as is.
TEST(Secrets, EnvironmentMasking) {
    Args in = {"PATH=/bin", "PGPASSWORD=pg", "NL_DB_ACCESS=xx", "export password=abc", "pKey=k", "EMPTY", "A=="};
    Args out = {"PATH=/bin", "PGPASSWORD=******", "NL_DB_ACCESS=******", "export password=******", "pKey=******",
                "EMPTY", "A=="};
    EXPECT_EQ(dzv::maskEnvironment(in), out);
}

// Every occurrence becomes exactly six asterisks whatever its length. Longer values go first, so
// "abcdefabc" becomes two masks (12 stars) rather than "******def" leftovers. An empty value is
// skipped.
TEST(Secrets, TextMaskingReplacesLongerValuesFirst) {
    EXPECT_EQ(dzv::maskText("key abcdef and abc, abcdefabc", {"abc", "abcdef", ""}),
              "key ****** and ******, ************");
    EXPECT_EQ(dzv::maskText("nothing here", {}), "nothing here");
}

TEST(Secrets, RegisteredValuesAreMaskedAndShortOnesIgnored) {
    // The registry is process-wide, so it is cleared before and after to keep other tests
    // unaffected.
    dzv::clearRegisteredSecretValues();
    dzv::registerSecretValue("abc");  // too short: would mask ordinary words
    dzv::registerSecretValue("T0pS3cret");
    dzv::registerSecretValue("T0pS3cret");
    // The duplicate registration leaves one entry, and "abc" was dropped as too short.
    EXPECT_EQ(dzv::registeredSecretValues(), Args{"T0pS3cret"});
    EXPECT_EQ(dzv::maskRegisteredSecrets("abc T0pS3cret"), "abc ******");

    // Four threads each register 200 distinct values while masking concurrently. 4 × 200 plus the
    // earlier "T0pS3cret" gives the 801 expected below, so no registration may be lost.
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                dzv::registerSecretValue("value-" + std::to_string(t) + "-" + std::to_string(i));
                (void)dzv::maskRegisteredSecrets("value-0-0");
            }
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(dzv::registeredSecretValues().size(), 801u);
    EXPECT_EQ(dzv::maskRegisteredSecrets("x value-3-199 y"), "x ****** y");
    dzv::clearRegisteredSecretValues();
}

}  // namespace
