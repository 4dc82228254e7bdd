/*
 * Protects install passwords in two ways. An in-process AES-256-CTR cipher is keyed by install key
 * and counter settings from the environment or a JSON settings file. The product's stored forms
 * are made by running an external encryption tool that writes its answer into a private result
 * file. Decryption prefers a DecryptPassword function loaded from a client library and falls back
 * to the tool. Clear values are registered with registerSecretValue and working copies are wiped
 * with OPENSSL_cleanse, while generated client passwords and XML secret masking are built on these
 * functions.
 */
#include "installmodel/passwords.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"

namespace dzv {

namespace fs = std::filesystem;

namespace {

using EnvFn = std::function<std::optional<std::string>(const std::string&)>;

std::optional<std::string> processEnv(const std::string& name) {
    // An unset variable gives nullopt, while a variable set to empty text gives an empty string.
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hexadecimal digit; callers treat it as invalid input.
    return -1;
}

// nullopt for text that is not hexadecimal of even length.
std::optional<std::string> decodeHex(std::string_view text) {
    // Both cases of digits are accepted, and each pair becomes one byte, high digit first. For
    // example, "0A" gives byte 10 and "ff" gives byte 255.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string encodeHex(std::string_view bytes) {
    // Writes two lowercase digits per byte, high nibble first, so byte 0xA5 becomes "a5" and the
    // output is twice the input length. decodeHex reverses it exactly.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

PasswordResult failure(std::string error) {
    PasswordResult r;
    r.error = std::move(error);
    return r;
}

PasswordResult success(std::string value) {
    PasswordResult r;
    r.ok = true;
    r.value = std::move(value);
    return r;
}

struct CipherKey {
    std::string key;      // 32 bytes
    std::string counter;  // 16 bytes
};

// The key and the initial counter, or the reason they are not usable.
std::pair<std::optional<CipherKey>, std::string> cipherKey() {
    // Exceptions from reading the settings, such as a malformed counter, become the returned
    // reason. installCounter has already checked the counter is 32 hex digits, so decoding it
    // gives the 16 bytes installCipher requires. The key's length is checked only by
    // installCipher.
    try {
        auto key = installKey();
        if (!key) return {std::nullopt, "The install key setting (NL_INSTALL_KEY or installKey) is missing"};
        auto counter = installCounter();
        if (!counter)
            return {std::nullopt,
                    "The install counter setting (NL_INSTALL_COUNTER or installCounter) is missing"};
        return {CipherKey{*key, *decodeHex(*counter)}, {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// Number of characters of UTF-8 text (bytes that do not continue a character).
std::size_t characterCount(std::string_view text) {
    // Counts every byte whose top two bits are not 10. For example, "ab" followed by a two-byte
    // character (bytes C3 A9) counts 3.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Where the tool leaves its result: encpwd.txt in the application-data
// directory when it has one, else in the install directory.
std::string resultFilePath(const InstanceDirs& dirs) {
    // A whitespace-only application-data directory counts as none.
    std::string dir = dirs.appDataDir ? trim(*dirs.appDataDir) : std::string();
    if (dir.empty()) dir = dirs.installDir;
    return dir + "/" + ENCRYPTION_RESULT_FILE;
}

bool pathPresent(const std::string& path) {
    // lstat is used so that a symbolic link counts as present even when its target is missing, and
    // the link itself is never followed.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The tool's result file for one call: created empty with owner-only access
// before the tool runs (so the tool writes the secret into a private file,
// never through a planted link), removed when the call ends whatever happened.
class ResultFile {
public:
    explicit ResultFile(std::string path) : path_(std::move(path)) {}
    // Runs on every exit path of the calling function, so the secret file is removed after success
    // and failure alike. A removal error can only be logged.
    ~ResultFile() {
        if (pathPresent(path_)) {
            auto r = guarded::remove(path_);
            if (!r) getLog().error("Could not remove {}: {}", path_, r.error);
        }
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // A left-over file (or link) of an interrupted run is removed first.
    bool prepare(std::string& error) {
        if (pathPresent(path_)) {
            if (auto r = guarded::remove(path_); !r) {
                error = "Could not remove the old result file: " + r.error;
                return false;
            }
        }
        // O_EXCL with O_NOFOLLOW makes creation fail if anything reappears at the path after the
        // removal above, instead of writing through it.
        auto opened = guarded::open(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!opened.result) {
            error = "Could not create the result file: " + opened.result.error;
            return false;
        }
        ::fchmod(opened.fd.get(), 0600);  // whatever the umask
        return true;
    }
    // The trimmed content; nullopt when it cannot be read or is empty.
    std::optional<std::string> read() const {
        // The raw text read from the file is wiped after trimming. The trimmed copy handed back is
        // not wiped.
        auto text = readFile(path_);
        if (!text) return std::nullopt;
        std::string value = trim(*text);
        OPENSSL_cleanse(text->data(), text->size());
        if (value.empty()) return std::nullopt;
        return value;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The tools are always looked up in the instance's base directory.
std::string toolPath(const InstanceDirs& dirs, const char* name) { return dirs.baseDir() + "/" + name; }

// The command line with "*****" in place of the password argument.
std::string maskedCommand(const std::vector<std::string>& argv, std::size_t passwordIndex) {
    std::vector<std::string> shown = argv;
    // An index past the end leaves every argument as it is. For example, argv {tool, -enc, secret}
    // with index 2 is shown as "tool -enc *****".
    if (passwordIndex < shown.size()) shown[passwordIndex] = PASSWORD_ARG_MASK;
    return join(shown, " ");
}

// Runs the tool with the secret at argv[secretIndex]; the result file's text.
PasswordResult runPasswordTool(const std::vector<std::string>& argv, std::size_t secretIndex,
                               const std::string& cmdToLog, const ResultFile& file,
                               const char* failureMessage) {
    // The runner's own output logging is turned off. The output reaches the log only below, after
    // masking, and only when cmdToLog is non-empty. The answer is taken from the result file,
    // never from the tool's output.
    CommandSpec spec;
    spec.argv = argv;
    spec.shownAs = cmdToLog;
    // The tool writes the secret to a fixed path: it ends with the installer, never
    // writing on (or truncating the file) while a later run uses that path.
    spec.ownProcessGroup = false;
    BaseCommandOptions opts;
    opts.logOutput = false;
    CommandResult r = runBaseCommand(std::move(spec), opts);
    if (!cmdToLog.empty()) {
        // The tool's own output, with the secret masked whatever its length.
        std::string output = maskText(r.output, {argv.at(secretIndex)});
        getLog().debug("result = {}, output = {}", r.exitCode, output);
    }
    if (!r.ok()) {
        getLog().error(failureMessage);
        // Distinguishes a tool that started and failed, shown with its exit code, from one that
        // could not be started at all.
        return failure(r.started ? fmt::format("{} ended with exit code {}", argv.at(0), r.exitCode)
                                 : fmt::format("{} could not be run", argv.at(0)));
    }
    auto value = file.read();
    if (!value) {
        getLog().error(failureMessage);
        getLog().error("{} left no result in {}", argv.at(0), file.path());
        return failure(fmt::format("{} left no result", argv.at(0)));
    }
    return success(std::move(*value));
}

}  // namespace

// ---- The installer's cipher ----------------------------------------------------------

std::optional<std::string> installCounter(const EnvFn& getEnv, const std::string& rundir) {
    // A non-empty NL_INSTALL_COUNTER environment value takes priority. Otherwise a non-empty
    // installCounter string in the settings file under rundir is used. A null getEnv or an empty
    // rundir skips that source. A missing file, missing key or JSON null gives nullopt, while an
    // unreadable file, a non-object document or a non-string value throws.
    std::optional<std::string> value;
    if (getEnv) {
        if (auto v = getEnv("NL_INSTALL_COUNTER"); v && !v->empty()) value = v;
    }
    if (!value && !rundir.empty()) {
        const std::string path = rundir + "/" + SETTINGS_FILE_RELPATH;
        std::error_code ec;
        if (fs::exists(path, ec)) {
            auto text = readFile(path);
            if (!text) throw std::runtime_error("Cannot read the settings file " + path);
            // Parsing with exceptions turned off turns malformed JSON into a discarded value,
            // which the next check reports as not an object.
            nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
            if (doc.is_discarded() || !doc.is_object())
                throw std::runtime_error("The settings file " + path + " is not a JSON object");
            auto it = doc.find("installCounter");
            if (it != doc.end() && !it->is_null()) {
                if (!it->is_string())
                    throw std::runtime_error("The setting installCounter in " + path + " is not a string");
                if (!it->get<std::string>().empty()) value = it->get<std::string>();
            }
        }
    }
    // Whatever its source, a counter must be 32 hex digits, that is 16 bytes once decoded, or the
    // call throws.
    if (value && (value->size() != 32 || !decodeHex(*value)))
        throw std::runtime_error("The install counter setting must be 32 hexadecimal digits");
    return value;
}

// Uses the process environment and the run directory from facts().
std::optional<std::string> installCounter() { return installCounter(processEnv, facts().RUNDIR); }

std::string installCipher(std::string_view key, std::string_view counter, std::string_view data) {
    // Counter mode XORs the data with a keystream, so the same call both encrypts and decrypts,
    // and the output has the input's length. Empty data returns empty without creating a context.
    if (key.size() != 32 || counter.size() != 16)
        throw std::invalid_argument("The install cipher needs a 32-byte key and a 16-byte counter");
    std::string out(data.size(), '\0');
    if (data.empty()) return out;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::runtime_error("Cannot create a cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(counter.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, k, iv) != 1)
        throw std::runtime_error("Cannot set up the install cipher");
    // OpenSSL's counter mode increments the whole 16-byte block as one big-endian number.
    std::size_t done = 0;
    while (done < data.size()) {
        // EVP_EncryptUpdate takes an int length, so the data is fed in pieces of at most 1 << 20
        // bytes (1 MiB). For example, 2.5 MiB runs as 1 MiB, 1 MiB and 0.5 MiB. The context
        // carries the keystream position across pieces, so the result matches one pass. A stream
        // mode returns exactly as many bytes as it is given, so any other count is treated as
        // failure.
        int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &outLen,
                              reinterpret_cast<const unsigned char*>(data.data() + done), chunk) != 1 ||
            outLen != chunk)
            throw std::runtime_error("The install cipher failed");
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

// Returns the ciphertext as lowercase hex, twice the password's byte length. The key copy is wiped
// once the cipher has run.
PasswordResult installEncrypt(std::string_view password) {
    auto [key, error] = cipherKey();
    if (!key) return failure(error);
    std::string bytes = installCipher(key->key, key->counter, password);
    std::string hex = encodeHex(bytes);
    OPENSSL_cleanse(key->key.data(), key->key.size());
    return success(std::move(hex));
}

PasswordResult installDecrypt(std::string_view password) {
    // The hex is checked before any key is read, so malformed input fails without touching the
    // settings. The clear text is registered as a secret before it is returned.
    auto bytes = decodeHex(password);
    if (!bytes) return failure("The encrypted password is not hexadecimal text of even length");
    auto [key, error] = cipherKey();
    if (!key) return failure(error);
    std::string clear = installCipher(key->key, key->counter, *bytes);
    OPENSSL_cleanse(key->key.data(), key->key.size());
    registerSecretValue(clear);
    return success(std::move(clear));
}

// ---- The product's stored forms --------------------------------------------------

PasswordResult encryptPassword(const std::string& passWord, const std::string& encVersion) {
    // An empty password or the text "None" counts as no password. It succeeds with an empty value
    // and runs no tool. Any real password is registered as a secret before it appears in argv.
    if (passWord.empty() || passWord == "None") {
        getLog().info("Paswword is empty");
        return success("");
    }
    registerSecretValue(passWord);
    auto dirs = currentInstanceDirs();
    if (!dirs) {
        getLog().error("Error in encypting password");
        return failure("The install directory of the instance is not known");
    }
    ResultFile file(resultFilePath(*dirs));
    std::vector<std::string> argv;
    std::size_t secretIndex = 0;
    const std::string tool = toolPath(*dirs, ENCRYPTION_TOOL);
    // The newer tool takes an operation type and encVersion, with the password at index 4. When
    // that tool is absent, the legacy tool takes "-enc" with the password at index 2. The index
    // tells the masking and runPasswordTool which argument to hide.
    if (pathPresent(tool)) {
        argv = {tool,      "-optype",  std::to_string(SIM_OPTYPE_ENCRYPT), encVersion, passWord,
                "-output", file.path()};
        secretIndex = 4;
    } else {
        argv = {toolPath(*dirs, LEGACY_ENCRYPTION_TOOL), "-enc", passWord, "-output", file.path()};
        secretIndex = 2;
    }
    std::string error;
    // The result file is prepared only after argv is built and just before the run. If preparation
    // fails, the tool never runs.
    if (!file.prepare(error)) {
        getLog().error("Error in encypting password");
        return failure(error);
    }
    return runPasswordTool(argv, secretIndex, maskedCommand(argv, secretIndex), file,
                           "Error in encypting password");
}

PasswordResult decryptPassword_legacy(const std::string& passWord) {
    // Passes the stored form at index 4. The empty log text keeps both the command line and the
    // tool's output out of the log. The decrypted value is registered as a secret.
    auto dirs = currentInstanceDirs();
    if (!dirs) {
        getLog().error("Error in decypting password");
        return failure("The install directory of the instance is not known");
    }
    ResultFile file(resultFilePath(*dirs));
    std::vector<std::string> argv = {toolPath(*dirs, ENCRYPTION_TOOL),
                                     "-optype",
                                     std::to_string(SIM_OPTYPE_DECRYPT),
                                     "-enc",
                                     passWord,
                                     "-output",
                                     file.path()};
    std::string error;
    if (!file.prepare(error)) {
        getLog().error("Error in decypting password");
        return failure(error);
    }
    // Nothing of this command reaches the log: an empty text stands for it.
    PasswordResult r = runPasswordTool(argv, 4, "", file, "Error in decypting password");
    if (r.value) registerSecretValue(*r.value);
    return r;
}

PasswordResult decryptPassword(const std::string& passWord) {
    auto dirs = currentInstanceDirs();
    if (!dirs) return failure("The install directory of the instance is not known");
    // The library name ends in the platform's shared-object suffix. A missing library, a failed
    // load or a missing DecryptPassword symbol each fall back to the tool.
    const std::string library = dirs->baseDir() + "/" + INSTALL_CLIENT_LIBRARY + "." + getSOType();
    if (!pathPresent(library)) {
        getLog().debug("{} not found, decrypting with the tool", library);
        return decryptPassword_legacy(passWord);
    }
    // The unique_ptr calls dlclose on every return path after a successful load.
    std::unique_ptr<void, int (*)(void*)> handle(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL),
                                                 &::dlclose);
    if (!handle) {
        const char* why = ::dlerror();
        getLog().debug("Could not load {}: {}; decrypting with the tool", library, why ? why : "");
        return decryptPassword_legacy(passWord);
    }
    using DecryptFn = int (*)(char*, unsigned long);
    auto fn = reinterpret_cast<DecryptFn>(::dlsym(handle.get(), "DecryptPassword"));
    if (!fn) {
        getLog().debug("{} has no function DecryptPassword", library);
        return decryptPassword_legacy(passWord);
    }
    ::setenv("ORVANE_INST", dirs->instance.c_str(), 1);
    ::setenv("NL_DB_ACCESS", passWord.c_str(), 1);
    // One byte more than the function is told, so the text always ends in a zero byte.
    std::vector<char> buffer(DECRYPT_BUFFER_SIZE + 1, '\0');
    getLog().debug("Calling cic.DecryptPassword for {}", dirs->instance);
    // The function gets its inputs from the ORVANE_INST and NL_DB_ACCESS variables set just above,
    // and writes its text into the buffer. strnlen stops at DECRYPT_BUFFER_SIZE, and the buffer is
    // wiped once its text has been copied.
    int ret = fn(buffer.data(), DECRYPT_BUFFER_SIZE);
    std::string clear(buffer.data(), ::strnlen(buffer.data(), DECRYPT_BUFFER_SIZE));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    registerSecretValue(clear);
    getLog().debug("cic.DecryptPassword ret={}({})", ret, clear.size());
    PasswordResult r;
    // Only a return value of 1 counts as success. On any other value, the result still carries the
    // buffer's text along with the error.
    r.ok = ret == 1;
    r.value = std::move(clear);
    if (!r.ok) r.error = fmt::format("DecryptPassword returned {}", ret);
    return r;
}

PasswordResult encryptFromV8toV3(const std::string& password) {
    // The conversion is an encryptPassword run with the ENC_V8_TO_V3 selector; this wrapper adds
    // only logging.
    PasswordResult r = encryptPassword(password, ENC_V8_TO_V3);
    if (r)
        getLog().debug("Sucessully converted key from V8 to V3 encryption");
    else
        getLog().error("Failed to convert password from V8 to V3");
    return r;
}

PasswordResult encryptFromV3toV8(const std::string& password) {
    // As above, with the ENC_V3_TO_V8 selector.
    PasswordResult r = encryptPassword(password, ENC_V3_TO_V8);
    if (r)
        getLog().debug("Sucessully converted key from V3 to V8 encryption");
    else
        getLog().error("Failed to convert password from V3 to V8");
    return r;
}

PasswordResult encryptRegistryFromV8toV3(const std::string& sRegistryPath, const std::string& sRegistryKey) {
    std::optional<std::string> stored = inputs().registryValue(sRegistryPath, sRegistryKey);
    // A missing, blank or "None" registry value succeeds with an empty value and runs no tool.
    if (!stored || trim(*stored).empty() || *stored == "None") return success("");
    PasswordResult r = encryptFromV8toV3(*stored);
    if (!r) {
        getLog().error("Failed to convert {}/{} to V3 encryption", sRegistryPath, sRegistryKey);
        // On failure the value is dropped, so the caller receives only the error.
        r.value.reset();
    }
    return r;
}

bool encryptExistingRegistryFromV3toV8() {
    auto dirs = currentInstanceDirs();
    if (!dirs) {
        getLog().error("Converting V3 password to V8 failed with error the install directory is not known");
        return false;
    }
    // One tool run converts every registry value from V3 to V8 at once. The run counts as failed
    // on a non-zero exit, a failed start or a timeout, and its output is then logged.
    CommandResult r = runBaseCommand({toolPath(*dirs, ENCRYPTION_TOOL), "-optype",
                                          std::to_string(SIM_OPTYPE_CONVERT_ALL_REG_FROM_V3_TO_V8)});
    if (r.exitCode != 0 || !r.started || r.timedOut) {
        getLog().error("Converting V3 password to V8 failed with error {}", r.output);
        return false;
    }
    return true;
}

// ---- Generated passwords --------------------------------------------------------------

namespace {

std::optional<std::string> newRandomPassword() {
    try {
        // Tries a random GUID first and a random string second. The result is nullopt only when
        // both throw.
        return getRandomGUID();
    } catch (const std::exception& e) {
        getLog().warning("Could not make a random GUID ({}), using a random string", e.what());
    }
    try {
        return getRandomString();
    } catch (const std::exception& e) {
        getLog().error("Could not make a random string: {}", e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> get_client_passwd() {
    // The generated clear password is encrypted with ENC_V8, and its copy is wiped right after. An
    // empty encrypted value is treated as failure like any error.
    auto clear = newRandomPassword();
    if (!clear) {
        getLog().error("Could not generate client password");
        return std::nullopt;
    }
    registerSecretValue(*clear);
    PasswordResult r = encryptPassword(*clear, ENC_V8);
    OPENSSL_cleanse(clear->data(), clear->size());
    if (!r || !r.value || r.value->empty()) {
        getLog().error("Could not generate client password");
        return std::nullopt;
    }
    return r.value;
}

std::optional<std::string> get_client_DB_passwd(const std::string& username,
                                                std::optional<std::string> password) {
    // Uses the caller's password or a generated one. The composite is the username's character
    // count in decimal, then the username, then the password. For example, user "ab" with password
    // "pw" gives "2abpw". Counting characters rather than bytes makes a multi-byte username count
    // each character once. Both the composite and the password are wiped after encryption.
    if (!password) password = newRandomPassword();
    if (!password) {
        getLog().error("Could not generate client password");
        return std::nullopt;
    }
    registerSecretValue(*password);
    std::string composite = std::to_string(characterCount(username)) + username + *password;
    registerSecretValue(composite);
    PasswordResult r = encryptPassword(composite, ENC_V8);
    OPENSSL_cleanse(composite.data(), composite.size());
    OPENSSL_cleanse(password->data(), password->size());
    if (!r || !r.value || r.value->empty()) {
        getLog().error("Could not generate client password");
        return std::nullopt;
    }
    return r.value;
}

// ---- Masking ------------------------------------------------------------------------

std::unique_ptr<xml::Element> replacePwdInTheXML(const std::string& inputXML, bool parseAsString) {
    // With parseAsString the text is the XML itself; otherwise it is a file path.
    xml::ParseResult parsed = parseAsString ? xml::parseString(inputXML) : xml::parseFile(inputXML);
    if (!parsed) {
        getLog().error("Failed to parse the XML file");
        return nullptr;
    }
    // A value of at most one character after trimming, such as "" or "x", is left unmasked.
    auto maskable = [](const std::string& value) { return characterCount(trim(value)) > 1; };
    parsed.root->walk([&](xml::Element& e) {
        // Iterates over a copy of the attributes so that e.set changing the element does not
        // disturb the loop.
        for (const auto& [name, value] : std::vector<xml::Element::Attribute>(e.attributes()))
            if (isSecretName(name) && maskable(value)) e.set(name, SECRET_MASK);
        if (isSecretName(e.tag()) && maskable(e.text())) e.setText(SECRET_MASK);
        return true;
    });
    // Returns the masked tree, which the caller owns; a parse failure gives nullptr.
    return std::move(parsed.root);
}

}  // namespace dzv
