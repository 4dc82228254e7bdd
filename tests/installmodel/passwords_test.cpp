/*
 * Tests the installer's password helpers: the built-in AES-256 counter-mode cipher behind
 * installEncrypt and installDecrypt, calls to the product's tool under the instance's Base
 * directory, the instance library's DecryptPassword entry, generated client passwords, and masking
 * of passwords in XML. The PasswordsTest fixture points the run directory, registry root and logs
 * at a temporary directory. It sets the cipher key and counter through the environment and opens
 * Instance001 with its home recorded under Base/dORVANEHOME. Tool tests install an executable that
 * records one tab-separated line per call in the file named by DZV_STANDIN_LOG. Each test then
 * compares exact argument vectors and scans every log file for clear passwords.
 */
#include "installmodel/passwords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

// Used as ORVANE_INST, as the registry directory name under Orvane and as the instance that
// initialize opens.
const char* const INSTANCE = "Instance001";
// Test-only values of the two cipher settings.
const std::string TEST_KEY = "TestOnlyInstallKey-0123456789abc";
// The counter is 32 hex digits, one 16-byte block. The key is 32 printable characters whose bytes
// are the AES-256 key, which is why the openssl calls below pass hexOf(TEST_KEY) as -K.
const std::string TEST_COUNTER = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Turns each byte into two lowercase hex digits, high nibble first. For example, byte 0xA7 gives
// "a7", and an empty input gives an empty string.
std::string hexOf(std::string_view bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Reads the input two digits at a time, and a trailing odd digit is dropped: "abc" gives one byte
// from "ab". A pair that does not start with a hex digit makes std::stoi throw, so this is only
// used on the test's own constants.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The clear text inside the stand-in tool's stored form ("STANDIN" + hex).
std::string standinClear(const std::string& stored) {
    // EXPECT rather than ASSERT, so a wrong form is reported and the test goes on. The substring
    // starts at 7, the length of the "STANDIN" prefix.
    EXPECT_TRUE(startsWith(stored, "STANDIN")) << stored;
    return unhex(stored.substr(7));
}

// Runs the openssl command-line tool; its raw standard output.
std::string opensslOut(const std::vector<std::string>& args, const std::string& input) {
    // Standard error is kept apart, so output holds only the tool's raw bytes. A failed run is
    // reported, and its output, possibly empty, is still returned, so the caller's comparison
    // fails as well.
    CommandSpec spec;
    spec.argv = {"openssl"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinData = input;
    spec.mergeStderr = false;
    spec.timeout = std::chrono::seconds(30);
    CommandResult r = runCommand(spec);
    EXPECT_TRUE(r.ok()) << r.error << r.errorOutput;
    return r.output;
}

// Snapshots the named environment variables when built and restores them when destroyed. As a
// fixture member, it is built before SetUp changes anything and destroyed after TearDown, so each
// test leaves the process environment as it found it.
class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) {
        for (auto& n : names) {
            const char* v = std::getenv(n.c_str());
            // nullopt records "not set", so the destructor can unset the variable rather than set
            // it to an empty value.
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : saved_) {
            if (v)
                ::setenv(n.c_str(), v->c_str(), 1);
            else
                ::unsetenv(n.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PasswordsTest : public ::testing::Test {
protected:
    // Clears variables that would change the helpers' behaviour, such as a failure switch or
    // inherited cipher settings, before setting the test's own key, counter and instance name.
    void SetUp() override {
        for (const char* v :
             {"DZV_STANDIN_FAIL", "ORVANE_VM", "NL_INIT_ENV", "NL_INSTALL_KEY", "NL_INSTALL_COUNTER"})
            ::unsetenv(v);
        ::setenv("NL_INSTALL_KEY", TEST_KEY.c_str(), 1);
        ::setenv("NL_INSTALL_COUNTER", TEST_COUNTER.c_str(), 1);
        ::setenv("ORVANE_INST", INSTANCE, 1);
        // The run directory is where the settings.json fallback is looked for, and NLREG is the
        // registry root the helpers read.
        facts().RUNDIR = tmp_ / "rundir";
        facts().NLREG = tmp_ / "reg";
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));

        installDir_ = tmp_ / "inst";
        base_ = installDir_ + "/Base";
        fs::create_directories(base_);
        // The instance's registry directory is created before UnixRegistryHelper writes
        // Base/dORVANEHOME into it.
        fs::create_directories(facts().NLREG + "/Orvane/" + INSTANCE);
        UnixRegistryHelper reg(INSTANCE);
        reg.setRegistry("Base", "dORVANEHOME", installDir_);
        // Opened after dORVANEHOME is written, so the instance's home is installDir_, and
        // resultFile() therefore lies there.
        initialize(std::string(INSTANCE));

        // The recording file for tool calls. It starts absent, so standinCalls() is empty until a
        // tool runs.
        standinLog_ = tmp_ / "standin.log";
        ::setenv("DZV_STANDIN_LOG", standinLog_.c_str(), 1);
    }
    void TearDown() override {
        // Closes the instance and restores the run state so the next test starts from nothing.
        initialize(std::nullopt);
        run_.restore();
    }

    // Puts the recording tool under Base with the given name, which is where the helpers look for
    // the product's tool.
    void installStandin(const std::string& name) {
        test::writeExecutable(base_ + "/" + name, test::standinScript(name));
    }
    // Writes a custom /bin/sh tool under Base, used to observe argument lists, file modes or the
    // process group.
    void writeScript(const std::string& name, const std::string& body) {
        test::writeExecutable(base_ + "/" + name, "#!/bin/sh\n" + body);
    }
    std::vector<std::string> standinCalls() const { return test::readLines(standinLog_); }
    // Every log file written so far (main and debug log).
    std::string allLogs() const {
        std::string text;
        for (auto& e : fs::directory_iterator(tmp_ / "logs")) text += readText(e.path().string());
        return text;
    }
    // The default result path the tool is told to write, used when no application data directory
    // is set.
    std::string resultFile() const { return installDir_ + "/encpwd.txt"; }

    TempDir tmp_;
    // Lists every variable the tests or the code under test may set, including NL_DB_ACCESS, which
    // decryptPassword leaves set.
    EnvGuard env_{{"NL_INSTALL_KEY", "NL_INSTALL_COUNTER", "DZV_STANDIN_LOG", "DZV_STANDIN_FAIL",
                   "ORVANE_INST", "NL_DB_ACCESS", "ORVANE_VM", "NL_INIT_ENV", "DZV_TEST_DECRYPT"}};
    std::string installDir_, base_, standinLog_;
    test::ScopedRun run_;
};

// ---- The installer's cipher ----------------------------------------------------

TEST(InstallCipher, MatchesPublishedAesVectors) {
    // AES-256 block (FIPS 197, C.3): counter mode over zero bytes gives the block cipher's output.
    EXPECT_EQ(hexOf(installCipher(unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                  unhex("00112233445566778899aabbccddeeff"), std::string(16, '\0'))),
              "8ea2b7ca516745bfeafc49904b496089");
    // CTR-AES256.Encrypt (SP 800-38A, F.5.5): four blocks, the counter carrying into its 15th byte.
    const std::string key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    // With this counter, the last byte runs f0 through f3 over the four blocks, so the counter is
    // incremented once per block.
    const std::string ctr = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const std::string plain = unhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher =
        "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
        "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
    EXPECT_EQ(hexOf(installCipher(key, ctr, plain)), cipher);
    // Without padding: a partial last block uses the key stream's first bytes.
    EXPECT_EQ(hexOf(installCipher(key, ctr, plain.substr(0, 21))), cipher.substr(0, 42));
    // A 31-byte key is refused with std::invalid_argument rather than padded or truncated.
    EXPECT_THROW(installCipher(key.substr(1), ctr, plain), std::invalid_argument);
}

// The counter starts at all ff with fe in its last byte, so the second block uses all ff and the
// third block must wrap to all zero with no carry kept.
TEST(InstallCipher, CounterWrapsAroundModulo2To128) {
    // Key stream derived block by block with the openssl tool's ECB mode: counters ff..fe, ff..ff, 00..00.
    const std::string key(32, 'k');
    std::string counters =
        unhex(std::string(30, 'f') + "fe") + unhex(std::string(32, 'f')) + std::string(16, '\0');
    // ECB without padding encrypts each 16-byte counter on its own, which yields exactly the three
    // key-stream blocks counter mode should use.
    std::string stream = opensslOut({"enc", "-aes-256-ecb", "-nopad", "-nosalt", "-K", hexOf(key)}, counters);
    ASSERT_EQ(stream.size(), 48u);
    std::string data = "forty-eight bytes of data crossing the wrap! ok.";
    ASSERT_EQ(data.size(), 48u);
    std::string expected(48, '\0');
    // Counter mode is the data XORed byte by byte with the key stream, so this expected text needs
    // no cipher library of its own.
    for (int i = 0; i < 48; ++i) expected[i] = static_cast<char>(data[i] ^ stream[i]);
    // Only the first counter is passed, so installCipher must derive the next two blocks itself,
    // including the wrap.
    EXPECT_EQ(installCipher(key, counters.substr(0, 16), data), expected);
}

TEST_F(PasswordsTest, InstallEncryptAgreesWithOpensslCtrAndRoundTrips) {
    // The cases cover empty input, one byte, exactly one block, one byte over a block, shell
    // metacharacters, multi-byte UTF-8 and several blocks.
    const std::vector<std::string> cases = {"",
                                            "a",
                                            "exactly16bytes!!",
                                            "seventeen bytes!!",
                                            "pass word 'q' $x;y",
                                            "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac",
                                            std::string(100, 'z')};
    for (const auto& clear : cases) {
        SCOPED_TRACE(clear);
        PasswordResult enc = installEncrypt(clear);
        ASSERT_TRUE(enc.ok) << enc.error;
        // No padding and no nonce: the hex form is exactly twice the clear length, for example 17
        // bytes give 34 digits.
        EXPECT_EQ(enc.value->size(), 2 * clear.size());
        EXPECT_EQ(*enc.value, toLower(*enc.value));
        // openssl is not run for the empty case, which is checked only by length and round trip.
        if (!clear.empty()) {
            std::string expected = opensslOut(
                {"enc", "-aes-256-ctr", "-nosalt", "-K", hexOf(TEST_KEY), "-iv", TEST_COUNTER}, clear);
            EXPECT_EQ(*enc.value, hexOf(expected));
        }
        EXPECT_EQ(installEncrypt(clear).value, enc.value);  // no nonce: always the same
        PasswordResult dec = installDecrypt(*enc.value);
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_EQ(*dec.value, clear);
        // Decryption accepts uppercase hex, though encryption always produces lowercase.
        EXPECT_EQ(installDecrypt(toUpper(*enc.value)).value, clear);
    }
}

TEST_F(PasswordsTest, InstallDecryptRefusesTextThatIsNotEvenHex) {
    // Odd length, non-hex letters, an embedded space and non-ASCII bytes must all be rejected
    // before any decryption.
    for (const std::string bad : {"abc", "zz", "0g", "12 4", "\xff\xfe"}) {
        PasswordResult r = installDecrypt(bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_FALSE(r.value.has_value());
        EXPECT_TRUE(contains(r.error, "hexadecimal")) << r.error;
    }
    // A different key gives a different text, never an error: the form carries no check.
    std::string enc = *installEncrypt("secret-value").value;
    ::setenv("NL_INSTALL_KEY", "AnotherTestKey-0123456789abcdefg", 1);
    PasswordResult other = installDecrypt(enc);
    ASSERT_TRUE(other.ok);
    EXPECT_NE(*other.value, "secret-value");
    EXPECT_EQ(other.value->size(), std::string("secret-value").size());
}

TEST_F(PasswordsTest, MissingOrMalformedSettingsFailClearly) {
    struct Case {
        std::optional<std::string> key, counter;
        const char* message;
    };
    // Each case sets or clears both variables. Encryption and decryption must then fail with the
    // same message, so the settings are checked before the input is used. The inputs are a
    // five-character key, a four-digit counter, and a 32-character counter with no hex digits.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, TEST_COUNTER, "install key setting"},
             {TEST_KEY, std::nullopt, "install counter setting"},
             {"short", TEST_COUNTER, "32 printable ASCII"},
             {TEST_KEY, "0123", "32 hexadecimal digits"},
             {TEST_KEY, std::string(32, 'x'), "32 hexadecimal digits"},
         }) {
        if (c.key)
            ::setenv("NL_INSTALL_KEY", c.key->c_str(), 1);
        else
            ::unsetenv("NL_INSTALL_KEY");
        if (c.counter)
            ::setenv("NL_INSTALL_COUNTER", c.counter->c_str(), 1);
        else
            ::unsetenv("NL_INSTALL_COUNTER");
        for (PasswordResult r : {installEncrypt("abc"), installDecrypt("616263")}) {
            EXPECT_FALSE(r.ok) << c.message;
            EXPECT_FALSE(r.value.has_value());
            EXPECT_TRUE(contains(r.error, c.message)) << r.error;
        }
    }
    // The settings file of the installer directory serves when the environment has neither.
    ::unsetenv("NL_INSTALL_KEY");
    ::unsetenv("NL_INSTALL_COUNTER");
    // The fallback file sits at resources/config/settings.json under the run directory, with
    // installKey and installCounter entries.
    fs::create_directories(facts().RUNDIR + "/resources/config");
    writeText(facts().RUNDIR + "/resources/config/settings.json",
              R"({"installKey": ")" + TEST_KEY + R"(", "installCounter": ")" + TEST_COUNTER + R"("})");
    PasswordResult fromFile = installEncrypt("abc");
    ASSERT_TRUE(fromFile.ok) << fromFile.error;
    ::setenv("NL_INSTALL_KEY", TEST_KEY.c_str(), 1);
    ::setenv("NL_INSTALL_COUNTER", TEST_COUNTER.c_str(), 1);
    // Matching the environment-based result shows the file supplied the same key and counter.
    EXPECT_EQ(fromFile.value, installEncrypt("abc").value);
}

// ---- The product's tool -----------------------------------------------------------

TEST_F(PasswordsTest, EncryptAndDecryptThroughTheToolPassThePasswordAsOneLiteralArgument) {
    installStandin("VUVOvudIzurera");
    // The quote, $HOME, semicolon, backticks and double quotes would be expanded or split by a
    // shell, so an exact round trip shows the tool got one literal argument.
    const std::string pw = "it's a $HOME; `x` \"pw\"";
    PasswordResult enc = encryptPassword(pw);
    ASSERT_TRUE(enc.ok) << enc.error;
    EXPECT_EQ(standinClear(*enc.value), pw);
    PasswordResult dec = decryptPassword_legacy(*enc.value);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(*dec.value, pw);
    // Without the library, decryptPassword uses the tool.
    EXPECT_EQ(decryptPassword(*enc.value).value, pw);

    auto calls = standinCalls();
    ASSERT_EQ(calls.size(), 3u);
    // Encryption uses -optype 100 with -encV8, and legacy decryption uses -optype 101 with -enc
    // and the stored form. Both name the result file after -output. The third call, from
    // decryptPassword, is only counted.
    EXPECT_EQ(calls[0], "VUVOvudIzurera\t-optype\t100\t-encV8\t" + pw + "\t-output\t" + resultFile());
    EXPECT_EQ(calls[1], "VUVOvudIzurera\t-optype\t101\t-enc\t" + *enc.value + "\t-output\t" + resultFile());
    // The result file holding the secret is removed after each call.
    EXPECT_FALSE(fs::exists(resultFile()));

    std::string logs = allLogs();
    // The logged command keeps every argument except the password, which is replaced by five
    // asterisks.
    EXPECT_TRUE(contains(logs, "-optype 100 -encV8 ***** -output " + resultFile())) << logs;
    EXPECT_FALSE(contains(logs, pw));
    EXPECT_FALSE(contains(logs, *enc.value));  // the decryption's command is not logged either
    EXPECT_FALSE(contains(logs, "HOME;"));
}

// Each conversion runs the same tool, and only the flag before the value differs.
TEST_F(PasswordsTest, ConversionsPassTheirVersionFlag) {
    installStandin("VUVOvudIzurera");
    EXPECT_TRUE(encryptFromV8toV3("V8VALUE").ok);
    EXPECT_TRUE(encryptFromV3toV8("V3VALUE").ok);
    EXPECT_TRUE(encryptPassword("plain", ENC_PLAIN).ok);
    auto calls = standinCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(contains(calls[0], "\t-encV8ToV3\tV8VALUE\t"));
    EXPECT_TRUE(contains(calls[1], "\t-encV3ToV8\tV3VALUE\t"));
    EXPECT_TRUE(contains(calls[2], "\t-enc\tplain\t"));
    EXPECT_TRUE(contains(allLogs(), "Sucessully converted key from V8 to V3 encryption"));
    EXPECT_TRUE(contains(allLogs(), "Sucessully converted key from V3 to V8 encryption"));
}

TEST_F(PasswordsTest, EmptyValuesRunNoTool) {
    installStandin("VUVOvudIzurera");
    // Both the empty string and the literal "None" count as no value: each call succeeds with an
    // empty result and runs no tool.
    for (const std::string v : {"", "None"}) {
        for (PasswordResult r : {encryptPassword(v), encryptFromV8toV3(v), encryptFromV3toV8(v)}) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.value, std::optional<std::string>(""));
        }
    }
    // Registry values: missing, empty, "None".
    UnixRegistryHelper reg(INSTANCE);
    // pACCESS is never written, so the loop below covers a missing value as well as "None".
    reg.setRegistry("Database", "pEmpty", std::string("None"));
    // The instance is reopened so the newly written registry value is read.
    initialize(std::string(INSTANCE));
    for (const char* name : {"pACCESS", "pEmpty"}) {
        PasswordResult r = encryptRegistryFromV8toV3("Database", name);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, std::optional<std::string>(""));
    }
    EXPECT_TRUE(standinCalls().empty());
    EXPECT_TRUE(contains(allLogs(), "Paswword is empty"));

    reg.setRegistry("Database", "pACCESS", std::string("STANDIN616263"));
    initialize(std::string(INSTANCE));
    PasswordResult v3 = encryptRegistryFromV8toV3("Database", "pACCESS");
    ASSERT_TRUE(v3.ok);
    // The registry value itself is handed to the tool as the V8 value, and the recorded output is
    // its stored form.
    EXPECT_EQ(standinClear(*v3.value), "STANDIN616263");
}

TEST_F(PasswordsTest, ToolFailuresGiveFalseAndNeverLeaveTheResultFile) {
    installStandin("VUVOvudIzurera");
    ::setenv("DZV_STANDIN_FAIL", "VUVOvudIzurera", 1);
    for (PasswordResult r :
         {encryptPassword("pw-one"), encryptFromV8toV3("V8X"), decryptPassword_legacy("STANDIN00"),
          encryptRegistryFromV8toV3("Base", "dORVANEHOME")}) {
        // Each failure gives not ok, no value and a non-empty error, and the result file is still
        // removed.
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.value.has_value());
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(fs::exists(resultFile()));
    }
    EXPECT_FALSE(encryptExistingRegistryFromV3toV8());
    EXPECT_EQ(get_client_passwd(), std::nullopt);
    EXPECT_EQ(get_client_DB_passwd("admin", std::string("pw")), std::nullopt);
    std::string logs = allLogs();
    // These log lines are matched as the code writes them, letter for letter.
    for (const char* m :
         {"Error in encypting password", "Error in decypting password",
          "Failed to convert password from V8 to V3", "Failed to convert Base/dORVANEHOME to V3 encryption",
          "Converting V3 password to V8 failed with error", "Could not generate client password"})
        EXPECT_TRUE(contains(logs, m)) << m;

    // A stored value the tool cannot read (corrupted): the stand-in refuses it.
    ::unsetenv("DZV_STANDIN_FAIL");
    // Succeeds once the failure switch is cleared, so the false above came from the tool's
    // failure.
    EXPECT_TRUE(encryptExistingRegistryFromV3toV8());
    PasswordResult bad = decryptPassword_legacy("corrupted-value");
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(fs::exists(resultFile()));

    // A tool that exits 0 without writing a result.
    writeScript("VUVOvudIzurera", "exit 0\n");
    PasswordResult none = encryptPassword("pw-two");
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(contains(none.error, "left no result"));
    EXPECT_FALSE(fs::exists(resultFile()));

    // No tool at all: neither program exists.
    fs::remove(base_ + "/VUVOvudIzurera");
    // Without VUVOvudIzurera or nlsim under Base, encryption fails. decryptPassword also has no
    // library to fall back on.
    EXPECT_FALSE(encryptPassword("pw-three").ok);
    EXPECT_FALSE(decryptPassword("STANDIN00").ok);
}

TEST_F(PasswordsTest, OlderInstancesEncryptWithNlsimAndDecryptDoesNotFallBackToIt) {
    // Records its arguments and the result file's mode while it runs.
    writeScript("nlsim", "printf '%s\\n' \"$@\" > \"" + base_ +
                             "/args\"\n"
                             "stat -c %a \"$4\" > \"" +
                             base_ +
                             "/mode\"\n"
                             "printf '  OLD%s \\n' \"$2\" > \"$4\"\n");
    // No VUVOvudIzurera is installed here, so encryption runs nlsim.
    PasswordResult r = encryptPassword("pw-nl", ENC_V8_TO_V3);
    ASSERT_TRUE(r.ok) << r.error;
    // The surrounding spaces are trimmed from the result file's text.
    EXPECT_EQ(*r.value, "OLDpw-nl");
    // nlsim gets -enc, the value, -output and the path, with no -optype.
    EXPECT_EQ(readText(base_ + "/args"), "-enc\npw-nl\n-output\n" + resultFile() + "\n");
    // Mode 600 shows the result file is created owner-only before the tool writes into it.
    EXPECT_EQ(trim(readText(base_ + "/mode")), "600");
    EXPECT_FALSE(fs::exists(resultFile()));
    fs::remove(base_ + "/args");
    EXPECT_FALSE(decryptPassword_legacy("OLDpw-nl").ok);
    // No args file means legacy decryption never ran nlsim.
    EXPECT_FALSE(fs::exists(base_ + "/args"));
}

TEST_F(PasswordsTest, ResultFileGoesToTheApplicationDataDirectoryAndNeverThroughALink) {
    installStandin("VUVOvudIzurera");
    const std::string appData = tmp_ / "appdata";
    fs::create_directories(appData);
    // With appDataDir set, the result file is placed there instead of in the install directory.
    inputs().set("installDir", installDir_);
    inputs().set("appDataDir", appData);
    // A link planted where the result file goes must not redirect the secret.
    const std::string victim = tmp_ / "victim";
    writeText(victim, "untouched");
    // A symbolic link sits where the result file will be written, pointing at a file outside.
    fs::create_symlink(victim, appData + "/encpwd.txt");
    PasswordResult r = encryptPassword("pw-linked");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(contains(standinCalls().at(0), "\t-output\t" + appData + "/encpwd.txt"));
    // The link's target keeps its text, and afterwards neither a file nor a link is left at that
    // path.
    EXPECT_EQ(readText(victim), "untouched");
    EXPECT_FALSE(fs::exists(appData + "/encpwd.txt"));
    EXPECT_FALSE(fs::is_symlink(appData + "/encpwd.txt"));

    // A value of only spaces counts as unset, and the install directory is used.
    inputs().set("appDataDir", std::string("   "));  // blank: the install directory
    ASSERT_TRUE(encryptPassword("pw-blank").ok);
    EXPECT_TRUE(contains(standinCalls().at(1), "\t-output\t" + resultFile()));
}

// The tool writes the secret to the fixed result path: it runs in the installer's
// process group, so that a kill of the run's group ends it too instead of leaving
// it to write into (or empty) the result file of the next run. Both directions.
TEST_F(PasswordsTest, TheToolEndsWithTheInstallersProcessGroup) {
    writeScript("VUVOvudIzurera",
                "while [ \"$1\" != -output ]; do shift; done\n"
                "cut -d' ' -f5 /proc/$$/stat > \"$2\"\n");
    const std::string group = std::to_string(::getpgrp());
    PasswordResult enc = encryptPassword("pw-group");
    ASSERT_TRUE(enc.ok) << enc.error;
    // The tool's group equals the test process's group, so a kill of that group reaches the tool
    // too.
    EXPECT_EQ(*enc.value, group);
    PasswordResult dec = decryptPassword_legacy("STANDIN00");
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(*dec.value, group);
}

TEST_F(PasswordsTest, DecryptPasswordUsesTheInstanceLibrary) {
    // Skipped where no C compiler exists to build the shared library.
    if (::access("/usr/bin/cc", X_OK) != 0) GTEST_SKIP() << "no C compiler to build the test library";
    installStandin("VUVOvudIzurera");
    const std::string src = tmp_ / "lib.c";
    // The library's DecryptPassword writes "ORVANE_INST:NL_DB_ACCESS" into the buffer and returns
    // 1. Under DZV_TEST_DECRYPT=fail it returns 0 after writing, and under fill it fills the whole
    // buffer with no terminator.
    writeText(src, R"(#include <stdlib.h>
#include <string.h>
#include <stdio.h>
int DecryptPassword(char* buf, unsigned long size) {
    const char* mode = getenv("DZV_TEST_DECRYPT");
    if (mode && strcmp(mode, "fill") == 0) { memset(buf, 'x', size); return 1; }
    snprintf(buf, size, "%s:%s", getenv("ORVANE_INST"), getenv("NL_DB_ACCESS"));
    return mode && strcmp(mode, "fail") == 0 ? 0 : 1;
}
)");
    auto build = [&](const std::string& source, const std::string& out) {
        auto r = runCommand({"/usr/bin/cc", "-shared", "-fPIC", "-o", out, source}, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << r.output;
    };
    // The library is looked for under Base with this file name.
    const std::string lib = base_ + "/libNLInstallClient.so";
    build(src, lib);
    PasswordResult ok = decryptPassword("STORED-1");
    ASSERT_TRUE(ok.ok) << ok.error;
    // The stored value reaches the library through NL_DB_ACCESS, which decryptPassword sets before
    // the call.
    EXPECT_EQ(*ok.value, "Instance001:STORED-1");
    EXPECT_STREQ(std::getenv("NL_DB_ACCESS"), "STORED-1");  // stays set
    // The log holds the return code and the result's length. "Instance001:STORED-1" is 11 + 1 + 8
    // = 20 characters.
    EXPECT_TRUE(contains(allLogs(), "cic.DecryptPassword ret=1(20)"));

    ::setenv("DZV_TEST_DECRYPT", "fail", 1);
    PasswordResult failed = decryptPassword("STORED-2");
    EXPECT_FALSE(failed.ok);
    // A zero return gives not ok, but the buffer's text is still returned as the value.
    EXPECT_EQ(failed.value, std::optional<std::string>("Instance001:STORED-2"));

    ::setenv("DZV_TEST_DECRYPT", "fill", 1);  // no terminating zero within the size given
    PasswordResult full = decryptPassword("STORED-3");
    // With no terminator in the buffer, the value is the whole buffer of DECRYPT_BUFFER_SIZE
    // bytes.
    EXPECT_EQ(full.value->size(), DECRYPT_BUFFER_SIZE);

    // A library without the function, and one that cannot be loaded: the tool decrypts.
    writeText(src, "int SomethingElse(void) { return 0; }\n");
    build(src, lib);
    // A library without DecryptPassword, and a file that is not a library at all, both fall back
    // to the tool.
    EXPECT_EQ(decryptPassword("STANDIN616263").value, "abc");
    writeText(lib, "not a library");
    EXPECT_EQ(decryptPassword("STANDIN616263").value, "abc");
    EXPECT_FALSE(contains(allLogs(), "STORED-1"));
}

// ---- Generated passwords ------------------------------------------------------------

TEST_F(PasswordsTest, GeneratedPasswordsAreRandomStoredAndNeverLogged) {
    installStandin("VUVOvudIzurera");
    auto a = get_client_passwd();
    auto b = get_client_passwd();
    ASSERT_TRUE(a && b);
    std::string clearA = standinClear(*a);
    // Two generated passwords must differ, and each must have 36 characters.
    EXPECT_EQ(clearA.size(), 36u);  // a GUID
    EXPECT_NE(clearA, standinClear(*b));

    auto db = get_client_DB_passwd("mongoadmin12", std::string("s3cr3t-db"));
    ASSERT_TRUE(db);
    // The clear text is the user name's length, the user name and the password: "mongoadmin12" has
    // 12 characters, so "12mongoadmin12s3cr3t-db".
    EXPECT_EQ(standinClear(*db), "12mongoadmin12s3cr3t-db");
    auto generated = get_client_DB_passwd("admin");
    ASSERT_TRUE(generated);
    std::string clearDb = standinClear(*generated);
    // With no password given, the clear text is "5admin" followed by a 36-character generated
    // part, 42 characters in all.
    EXPECT_TRUE(startsWith(clearDb, "5admin"));
    EXPECT_EQ(clearDb.size(), 6u + 36u);

    std::string logs = allLogs();
    // substr(6) skips "5admin", leaving only the generated part, which must not appear in any log.
    for (const auto& secret : {clearA, standinClear(*b), std::string("s3cr3t-db"), clearDb.substr(6)})
        EXPECT_FALSE(contains(logs, secret)) << secret;
    auto registered = registeredSecretValues();
    // The generated password is in the registered secret list that log masking uses.
    EXPECT_NE(std::find(registered.begin(), registered.end(), clearA), registered.end());
}

TEST_F(PasswordsTest, NoClearPasswordReachesTheLog) {
    installStandin("VUVOvudIzurera");
    // A short password cannot be registered for masking: the command line itself hides it.
    for (const std::string pw : {"Zq9", "Unl0gged-Passw0rd!"}) {
        PasswordResult enc = encryptPassword(pw);
        ASSERT_TRUE(enc.ok);
        ASSERT_EQ(decryptPassword(*enc.value).value, pw);
        ASSERT_EQ(installDecrypt(*installEncrypt(pw).value).value, pw);
        std::string logs = allLogs();
        EXPECT_FALSE(contains(logs, pw)) << logs;
        // The hex form is checked too, since installEncrypt's output is the password's bytes XORed
        // and hex-encoded.
        EXPECT_FALSE(contains(logs, hexOf(pw)));
    }
    EXPECT_TRUE(contains(allLogs(), "*****"));
}

// ---- Masking ------------------------------------------------------------------------

TEST_F(PasswordsTest, MaskingReplacesPasswordsLongerThanOneCharacter) {
    // password and encPassword attributes are masked only when longer than one character after
    // trimming: "xy", "abcd" and " long " are masked, while "x", " x " and "" stay.
    const std::string doc =
        R"(<req><login user="u" password="xy" encPassword="abcd"/><a password="x"/><b password=" x "/>)"
        R"(<c encPassword=""/><d><e password=" long "/></d><f name="keep"/></req>)";
    // The second argument marks the first as XML text; the one-argument form below reads a file.
    auto root = replacePwdInTheXML(doc, true);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->find("login")->get("password"), "******");
    EXPECT_EQ(root->find("login")->get("encPassword"), "******");
    EXPECT_EQ(root->find("login")->get("user"), "u");
    EXPECT_EQ(root->find("a")->get("password"), "x");
    EXPECT_EQ(root->find("b")->get("password"), " x ");
    EXPECT_EQ(root->find("c")->get("encPassword"), "");
    EXPECT_EQ(root->find("d/e")->get("password"), "******");
    EXPECT_EQ(root->find("f")->get("name"), "keep");

    // From a file: the file is left as it was.
    const std::string path = tmp_ / "req.xml";
    writeText(path, doc);
    auto fromFile = replacePwdInTheXML(path);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->find("login")->get("password"), "******");
    // Masking works on the parsed tree, and the file on disk keeps its passwords.
    EXPECT_EQ(readText(path), doc);

    // An unterminated tag and a missing file both give nullptr, and the parse failure is logged.
    EXPECT_EQ(replacePwdInTheXML("<req password='xy'", true), nullptr);
    EXPECT_EQ(replacePwdInTheXML(tmp_ / "missing.xml"), nullptr);
    EXPECT_TRUE(contains(allLogs(), "Failed to parse the XML file"));
}

}  // namespace
