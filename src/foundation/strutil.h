// Small string helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

std::string trim(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
bool icontains(std::string_view s, std::string_view needle);

// Splits on every occurrence of sep; keeps empty fields ("a,,b" -> a, "", b).
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Splits on runs of blanks and tabs; no empty fields.
std::vector<std::string> splitWords(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Whole-string decimal integer (optional leading '-' or '+'); nullopt on anything else.
std::optional<long long> parseInt(std::string_view s);
// Whole-string integer in the given base (digits only); nullopt on anything else.
std::optional<long long> parseIntBase(std::string_view s, int base);
bool isDigits(std::string_view s);

// Path texts (no file-system access): the last component; everything before it
// ("." without a slash, "/" for a top-level name); trailing slashes removed (not from "/").
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);
std::string stripSlashes(std::string dir);

}  // namespace dzv
