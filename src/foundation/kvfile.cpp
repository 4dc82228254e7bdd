/*
 * Turns key=value text into a sorted map. parse does the line work, load adds a regular-file check
 * and the read, and get and getOr look values up.
 */
#include "foundation/kvfile.h"

#include <sys/stat.h>

#include "foundation/atomicfile.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

// Removes every leading and trailing double quote, not one matched pair: ""a"" gives a, and a
// value of only quotes becomes empty.
std::string stripQuotes(std::string v) {
    size_t b = v.find_first_not_of('"');
    if (b == std::string::npos) return {};
    size_t e = v.find_last_not_of('"');
    return v.substr(b, e - b + 1);
}

}  // namespace

KvFile KvFile::parse(std::string_view text, std::string_view linefeed, std::optional<std::string> cutAt) {
    KvFile kv;
    if (linefeed.empty()) linefeed = "\n";
    for (std::string line : split(text, linefeed)) {
        // An empty cutAt is ignored, since it would be found at position 0 and erase every line.
        if (cutAt && !cutAt->empty()) {
            size_t c = line.find(*cutAt);
            if (c != std::string::npos) line.erase(c);
        }
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string name = trim(std::string_view(t).substr(0, eq));
        if (name.empty()) continue;
        kv.values_[name] = stripQuotes(trim(std::string_view(t).substr(eq + 1)));
    }
    return kv;
}

std::optional<KvFile> KvFile::load(const std::string& path, std::optional<std::string> cutAt) {
    struct stat st {};
    // A path that exists but is not a regular file, such as a directory, gives nullopt just like a
    // missing one.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto text = readFile(path);
    if (!text) return std::nullopt;
    return parse(*text, "\n", std::move(cutAt));
}

std::optional<std::string> KvFile::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string KvFile::getOr(const std::string& name, std::string fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::move(fallback) : it->second;
}

}  // namespace dzv
