/*
 * Tests message lookup: parsing language files into key-to-text maps, decoding backslash escapes,
 * filling %s placeholders, choosing a locale from the environment and the localization switch, and
 * falling back from the chosen language file to the English file and then to the key itself. The
 * fixture points the message location into a temporary directory and drops cached strings around
 * each test. A last test scans the source tree and requires an English text for every literal key
 * passed to a lookup.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;

// Language files in a temporary installer directory; localization switch and
// locale variables restored afterwards.
class Localization : public ::testing::Test {
protected:
    void SetUp() override {
        // The cleared environment covers the four locale variables; it sits in an optional so
        // TearDown can end it before the cached strings are dropped.
        env_.emplace(std::vector<std::string>(std::begin(kLocaleVars), std::end(kLocaleVars)));
        // The %s is filled with a language extension, so 'tab' gives the same path that
        // writeLanguage("tab", ...) writes.
        facts().LOCALIZED_STRING_LOCATION = dir_ / "resources/locale/UnixInstallerMessages.%s";
        facts().ENABLE_LOCALIZATION = false;
        // Without this, strings cached by an earlier test would answer lookups here.
        resetLocalizedStrings();
    }
    void TearDown() override {
        run_.restore();
        env_.reset();
        resetLocalizedStrings();
    }
    void writeLanguage(const std::string& ext, const std::string& text) {
        test::writeText(dir_ / ("resources/locale/UnixInstallerMessages." + ext), text);
    }

    static constexpr const char* kLocaleVars[] = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"};
    test::TempDir dir_;
    test::ScopedRun run_;
    std::optional<test::ClearedEnvironment> env_;
};

TEST(LanguageFile, ParsesKeysTextsCommentsAndShortLines) {
    auto m = parseLanguageFile(
        "\xEF\xBB\xBF"
        "FIRST   first text  \n"
        "  # a comment\n"
        "-- another comment\n"
        "AB\n"
        "ABC\n"
        "  \n"
        "KEY\twith\ttabs inside\r\n"
        "DUP one\n"
        "DUP two\n");
    // The two comment styles, the blank line and the two-letter AB are absent while ABC is kept
    // with an empty text; only the whitespace right after the key separates it, so the inner tabs
    // stay; trailing spaces and the carriage return are trimmed, and the later DUP wins.
    std::map<std::string, std::string> expected = {
        {"FIRST", "first text"}, {"ABC", ""}, {"KEY", "with\ttabs inside"}, {"DUP", "two"}};
    EXPECT_EQ(m, expected);
}

TEST(LanguageFile, DecodesEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf\\u00e9", "caf\xC3\xA9"},
        {"\\U0001F600", "\xF0\x9F\x98\x80"},
        {"\\x41\\101\\7", "AA\x07"},
        {"a\\nb\\tc\\\\d\\'e\\\"f", "a\nb\tc\\d'e\"f"},
        {"\\N{DEGREE SIGN}", "\xC2\xB0"},
        {"\\N{NO SUCH NAME}", "\\N{NO SUCH NAME}"},
        {"\\u12", "\\u12"},            // too few digits: kept as written
        {"\\q and %s", "\\q and %s"},  // unknown escape kept
        {"trailing\\", "trailing\\"},
    };
    // The malformed, unknown and unnamed escapes and a lone trailing backslash must all come out
    // exactly as written.
    for (const auto& c : cases) EXPECT_EQ(decodeEscapes(c.in), c.out) << c.in;
}

TEST(LanguageFile, FillsPlaceholdersInOrder) {
    EXPECT_EQ(fillPlaceholders("%s is used in instance %s (100%%)", {"/opt", "Instance001"}),
              "/opt is used in instance Instance001 (100%)");
    // With fewer values than %s markers, the unfilled markers stay as they are.
    EXPECT_EQ(fillPlaceholders("%s and %s", {"one"}), "one and %s");
}

TEST_F(Localization, MissingKeyShowsAsTheKeyAndMissingFileIsLoadedLater) {
    EXPECT_EQ(getLocalizedString("NEXT_BUTTON_TEXT"), "NEXT_BUTTON_TEXT");
    // The file did not exist at the first lookup; it is read once it appears.
    writeLanguage("tab", "NEXT_BUTTON_TEXT Next\n");
    EXPECT_EQ(getLocalizedString("NEXT_BUTTON_TEXT"), "Next");
    // An unknown key serves as its own format, so its placeholder is still filled.
    EXPECT_EQ(formatLocalizedString("UNKNOWN_%s", {"x"}), "UNKNOWN_x");
}

TEST_F(Localization, LocaleSelectionFollowsTheSwitchAndTheTable) {
    struct Case {
        bool enabled;
        const char* var;
        const char* value;
        const char* expected;
    } cases[] = {
        {false, "LANG", "fr_FR.UTF-8", "en_US"},
        {true, "LANG", "fr_FR.UTF-8", "fr_FR"},
        {true, "LC_ALL", "de_DE@euro", "de_DE"},
        {true, "LANG", "xx_YY", "en_US"},
        {true, "LANG", "C", "en_US"},
        {true, "LANGUAGE", "ja_JP:en_US", "ja_JP"},
        {true, nullptr, nullptr, "en_US"},
    };
    // All four variables are cleared each round so one case's variable cannot decide the next;
    // with the switch off LANG is ignored, text after @ is cut, unknown codes and C fall back to
    // en_US, and LANGUAGE gives its first listed entry.
    for (const auto& c : cases) {
        for (const char* v : kLocaleVars) ::unsetenv(v);
        if (c.var) ::setenv(c.var, c.value, 1);
        facts().ENABLE_LOCALIZATION = c.enabled;
        auto [code, encoding] = getLocale();
        EXPECT_EQ(code, c.expected) << (c.var ? c.value : "(unset)");
        EXPECT_EQ(encoding, "utf-8");
    }
}

TEST_F(Localization, SwitchedOffUsesEnglishAndNeverTheFrenchFile) {
    writeLanguage("tab", "TITLE Welcome caf\\u00e9\n");
    writeLanguage("frn", "TITLE Bienvenue\n");
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    facts().ENABLE_LOCALIZATION = false;
    // The English file doubles as the language file: its escapes are decoded.
    EXPECT_EQ(getLocalizedString("TITLE"), "Welcome caf\xC3\xA9");
    // With the switch off the English text maps back to itself.
    EXPECT_EQ(getEnglishStringForMsg("Welcome caf\xC3\xA9"), "Welcome caf\xC3\xA9");
}

TEST_F(Localization, FrenchTextDecodedEnglishFallbackAsWritten) {
    writeLanguage("tab", "TITLE Welcome\nONLY_EN Fianc\\u00e9\n");
    writeLanguage("frn", "TITLE Bienvenue \\u00e0 vous\n");
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    facts().ENABLE_LOCALIZATION = true;
    EXPECT_EQ(getLocalizedString("TITLE"), "Bienvenue \xC3\xA0 vous");
    // A key found only in the English file comes back with its escape undecoded, while the French
    // text's escape was decoded.
    EXPECT_EQ(getLocalizedString("ONLY_EN"), "Fianc\\u00e9");
    EXPECT_EQ(getLocalizedString("NOWHERE"), "NOWHERE");
    // The log gets the English text of a French message; unknown messages pass through.
    EXPECT_EQ(getEnglishStringForMsg("Bienvenue \xC3\xA0 vous"), "Welcome");
    EXPECT_EQ(getEnglishStringForMsg("quelque chose"), "quelque chose");
}

// Every key the code looks up must have an English text in the shipped file.
TEST(ShippedMessages, EveryKeyUsedInTheSourcesHasAnEnglishText) {
    const fs::path root = DZV_SOURCE_DIR;
    std::ifstream in(root / "resources/locale/UnixInstallerMessages.tab", std::ios::binary);
    ASSERT_TRUE(in) << "resources/locale/UnixInstallerMessages.tab is missing";
    std::stringstream ss;
    ss << in.rdbuf();
    auto known = parseLanguageFile(ss.str());

    // Only a literal string as first argument is matched, so keys built at run time are not
    // checked; group 1 is the key.
    const std::regex use(R"((?:getLocalizedString|formatLocalizedString)\s*\(\s*"([^"]+)\")");
    std::set<std::string> missing;
    size_t uses = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream f(entry.path());
        std::string line;
        for (int no = 1; std::getline(f, line); ++no) {
            auto first = line.find_first_not_of(" \t");
            // Lines starting with // or * are comment text, so keys named only in comments are not
            // required.
            if (first != std::string::npos && (line.compare(first, 2, "//") == 0 || line[first] == '*'))
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), use), end; it != end; ++it) {
                ++uses;
                if (!known.count((*it)[1]))
                    missing.insert((*it)[1].str() + "  (" + fs::relative(entry.path(), root).string() + ":" +
                                   std::to_string(no) + ")");
            }
        }
    }
    // Guards against a pattern or path that matches nothing, which would let the check pass
    // without checking anything.
    EXPECT_GT(uses, 0u);
    std::string list;
    for (const auto& m : missing) list += "  " + m + "\n";
    EXPECT_TRUE(missing.empty())
        << "keys without an English text in resources/locale/UnixInstallerMessages.tab:\n"
        << list;
}

}  // namespace
}  // namespace dzv
