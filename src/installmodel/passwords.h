// Password protection: the forms in which the installer keeps passwords and
// the conversions between them.
//
// * Clear text lives only in memory, in the environment of a child command
//   that needs it, and as the argument of the product's encryption tool (the
//   tool's only interface for it). Every clear password handled here is
//   registered with the log's secret masking first.
// * The installer's encrypted form (installEncrypt / installDecrypt): AES-256
//   in counter mode with the built-in install key and its initial counter,
//   lowercase hexadecimal, one byte of cipher text per byte of clear text.
//   Equal clear texts give equal encrypted texts (no nonce), so the form only
//   hides values from casual readers of answer files and navigator documents.
// * The product's stored forms (V8, V3, the tool's plain form) are made and
//   read by the product's tool and library in <install dir>/Base; this module
//   only calls them, always for the instance of the answers (inputs()).
//
// Expected failures (tool failed, missing key, bad input) come back as a
// PasswordResult with a message that never holds a secret; nothing here ends
// the run. The operations are meant for one thread at a time: the tool's
// result file has a fixed name, and decryptPassword changes the process
// environment.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/constants.h"

namespace dzv {

namespace xml {
class Element;
}

// The registration tool's password operations are SIM_OPTYPE_ENCRYPT,
// SIM_OPTYPE_DECRYPT and SIM_OPTYPE_CONVERT_ALL_REG_FROM_V3_TO_V8 (constants.h).

// Version flags of the encryption tool.
inline constexpr const char* ENC_V8 = "-encV8";
inline constexpr const char* ENC_V8_TO_V3 = "-encV8ToV3";
inline constexpr const char* ENC_V3_TO_V8 = "-encV3ToV8";
inline constexpr const char* ENC_PLAIN = "-enc";

inline constexpr const char* ENCRYPTION_TOOL = "VUVOvudIzurera";
inline constexpr const char* LEGACY_ENCRYPTION_TOOL = "nlsim";
inline constexpr const char* INSTALL_CLIENT_LIBRARY = "libNLInstallClient";
inline constexpr const char* ENCRYPTION_RESULT_FILE = "encpwd.txt";
// Mask shown in logged command lines in place of a password argument.
inline constexpr const char* PASSWORD_ARG_MASK = "*****";
// Size of the buffer handed to the library's DecryptPassword.
inline constexpr unsigned long DECRYPT_BUFFER_SIZE = 1024;

struct PasswordResult {
    bool ok = false;
    // The result; none when the tool failed. decryptPassword may give a text
    // together with ok == false (the library reported a failure).
    std::optional<std::string> value;
    std::string error;  // why it failed; never holds a secret
    explicit operator bool() const { return ok; }
};

// ---- The installer's cipher ----------------------------------------------------

// The 16-byte initial counter of the installer's cipher, a setting like the key:
// the environment variable NL_INSTALL_COUNTER if set, else the key
// "installCounter" of <RUNDIR>/resources/config/settings.json; 32 hexadecimal
// digits (big-endian). nullopt when neither has it; a value of the wrong shape
// throws std::runtime_error.
std::optional<std::string> installCounter();
std::optional<std::string> installCounter(
    const std::function<std::optional<std::string>(const std::string&)>& getEnv, const std::string& rundir);

// Lowercase hexadecimal of the encrypted bytes; "" for "". Fails only when the
// key or the counter setting is missing or malformed. Logs nothing.
PasswordResult installEncrypt(std::string_view password);
// The clear text of a value in the installer's encrypted form. Fails for a value
// that is not hexadecimal of even length (either case accepted) and for a
// missing key. Logs nothing.
PasswordResult installDecrypt(std::string_view password);

// The same with an explicit 32-byte key and 16-byte initial counter (raw bytes).
std::string installCipher(std::string_view key, std::string_view counter, std::string_view data);

// ---- The product's stored forms --------------------------------------------------

// The stored form of a clear password. "" and "None" give (true, "") without
// running anything. Runs <install dir>/Base/VUVOvudIzurera -optype 100 <flag>
// <password> -output <result file>, or, without that program,
// <install dir>/Base/nlsim -enc <password> -output <result file>.
PasswordResult encryptPassword(const std::string& passWord, const std::string& encVersion = ENC_V8);
// The clear text of a stored value through DecryptPassword of
// <install dir>/Base/libNLInstallClient.<so type>; sets ORVANE_INST and
// NL_DB_ACCESS in the process environment (they stay set). Without the library
// or its function, decryptPassword_legacy.
PasswordResult decryptPassword(const std::string& passWord);
// The clear text of a stored value through the tool (-optype 101).
PasswordResult decryptPassword_legacy(const std::string& passWord);

PasswordResult encryptFromV8toV3(const std::string& password);
PasswordResult encryptFromV3toV8(const std::string& password);
// The V3 form of a registry value of the answers' instance; a missing, empty
// or "None" value gives (true, "").
PasswordResult encryptRegistryFromV8toV3(const std::string& sRegistryPath, const std::string& sRegistryKey);
// Brings every password of the instance's registry to the V8 form (-optype 102).
bool encryptExistingRegistryFromV3toV8();

// ---- Generated passwords --------------------------------------------------------------

// A new random client password in the V8 form; none (logged) on failure.
std::optional<std::string> get_client_passwd();
// The database access composite (length of the user name in characters, the
// user name, the password) in the V8 form; a password is generated when none
// is given. None (logged) on failure.
std::optional<std::string> get_client_DB_passwd(const std::string& username,
                                                std::optional<std::string> password = std::nullopt);

// ---- Masking ------------------------------------------------------------------------

// The document (a file path, or with parseAsString the document's text) with
// its passwords masked: every attribute with a secret name (`password`,
// `encPassword`, ...) whose trimmed value is longer than one character becomes
// "******", and so does the text of an element with a secret name. Null (with
// the error "Failed to parse the XML file" logged) when it does not parse. The
// file itself is not changed.
std::unique_ptr<xml::Element> replacePwdInTheXML(const std::string& inputXML, bool parseAsString = false);

}  // namespace dzv
