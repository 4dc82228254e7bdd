/*
 * Checks the key=value parser: which lines become pairs, how keys and values are trimmed and
 * unquoted, how another separator or a cut marker splits the text, and that loading refuses a
 * missing path or a directory.
 */
#include "foundation/kvfile.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace {

TEST(KvFile, ParsesPairsSkipsNoiseAndLaterLinesWin) {
    auto kv = dzv::KvFile::parse(
        "# comment=ignored\n"
        "VERSION=11.0.0\r\n"
        "  BUILD =  BUILD80  \n"
        "\n"
        "no equals sign\n"
        "ServicePack=\"32\"\n"
        "URL=http://x/?a=b\n"
        "=nameless\n"
        "EMPTY=\n"
        "VERSION=11.0.1\n"
        "   # indented comment\n");
    // The comment lines, the blank line, the line without '=' and the nameless key are absent;
    // VERSION keeps its later value, BUILD is trimmed on both sides, the quotes around 32 go, and
    // only the first '=' splits URL.
    std::map<std::string, std::string> expected = {
        {"VERSION", "11.0.1"}, {"BUILD", "BUILD80"}, {"ServicePack", "32"}, {"URL", "http://x/?a=b"}, {"EMPTY", ""}};
    EXPECT_EQ(kv.values(), expected);
    EXPECT_EQ(kv.get("BUILD"), "BUILD80");
    EXPECT_EQ(kv.get("missing"), std::nullopt);
    EXPECT_EQ(kv.getOr("missing", "N/A"), "N/A");
}

TEST(KvFile, OtherSeparatorsAndCutText) {
    auto kv = dzv::KvFile::parse("a=1;b=2 ;c=\"3\"", ";");
    EXPECT_EQ(kv.values(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    // The third argument cuts each value at '#', so 'b=x#y' keeps only x and the note after 1 is
    // dropped.
    auto cut = dzv::KvFile::parse("a=1 # note\nb=x#y\n", "\n", std::string("#"));
    EXPECT_EQ(cut.values(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}}));
}

TEST(KvFile, LoadsFilesAndRefusesWhatIsNotOne) {
    dzv::test::TempDir tmp;
    dzv::test::writeText(tmp / "version", "VERSION=11\nSPTranID=SP32_7\n");
    auto kv = dzv::KvFile::load(tmp / "version");
    ASSERT_TRUE(kv);
    EXPECT_EQ(kv->get("SPTranID"), "SP32_7");
    EXPECT_FALSE(dzv::KvFile::load(tmp / "missing"));
    EXPECT_FALSE(dzv::KvFile::load(tmp.path()));
}

}  // namespace
