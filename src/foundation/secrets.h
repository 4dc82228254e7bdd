// Keeping secrets out of logs: one list of secret names drives the masking of
// logged command lines, XML documents, environments and free text. Secret
// values that the run learns (passwords typed or read from an answer file,
// authorization codes) are registered once and the log replaces them in every
// record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dzv {

inline constexpr const char* SECRET_MASK = "******";

// The secret names, as spelled in answer files, documents and the environment.
const std::vector<std::string>& secretNames();

// True for a name of the list (any case) and for a registry value name made of
// "p" followed by an upper-case letter (pAccessKey, pX).
bool isSecretName(std::string_view name);

// The arguments with the value of every secret option replaced by the mask:
// "-authcode X", "--authcode X", "-authcode=X" (option names any case).
std::vector<std::string> maskCommandLine(const std::vector<std::string>& args);
// The values of the secret options of a command line (to register them).
std::vector<std::string> secretCommandLineValues(const std::vector<std::string>& args);
// The same, joined by blanks.
std::string maskedCommandLineText(const std::vector<std::string>& args);

// XML text with the values of secret-named attributes and the text of
// secret-named elements masked. Works on the text itself, so a document that is
// not well-formed is masked as far as it can be and never rejected.
std::string maskXml(std::string_view text);

// "NAME=VALUE" lines with the value of every secret name masked.
std::vector<std::string> maskEnvironment(const std::vector<std::string>& lines);

// Text with every occurrence of each known secret value replaced by the mask
// (longer values first). Empty values are ignored.
std::string maskText(std::string_view text, const std::vector<std::string>& knownSecretValues);

// Process-wide set of secret values that must never be logged. Values shorter
// than 4 characters are ignored (they would mask ordinary text). Thread-safe.
void registerSecretValue(std::string_view value);
std::vector<std::string> registeredSecretValues();
// maskText with the registered values.
std::string maskRegisteredSecrets(std::string_view text);
// Forgets every registered value (tests).
void clearRegisteredSecretValues();

}  // namespace dzv
