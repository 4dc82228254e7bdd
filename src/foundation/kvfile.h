// Reader of "key=value" text files (the medium's "version" file, nllog.ini,
// /etc/os-release, ...).
//
// Every line holding "=" gives one pair: the name is the text before the first
// "=", trimmed; the value is the rest, trimmed and stripped of double quotes at
// both ends. Blank lines, lines without "=" and lines starting with '#' are
// ignored; a later line replaces an earlier one of the same name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dzv {

class KvFile {
public:
    KvFile() = default;

    // Reads a file; nullopt when it cannot be opened (missing, a directory, no access).
    static std::optional<KvFile> load(const std::string& path, std::optional<std::string> cutAt = std::nullopt);
    // Parses text split at `linefeed`. When `cutAt` is given, every line is first cut
    // at its first occurrence of that text (for trailing comments).
    static KvFile parse(std::string_view text, std::string_view linefeed = "\n",
                        std::optional<std::string> cutAt = std::nullopt);

    std::optional<std::string> get(const std::string& name) const;
    std::string getOr(const std::string& name, std::string fallback) const;
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    const std::map<std::string, std::string>& values() const { return values_; }
    bool empty() const { return values_.empty(); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace dzv
