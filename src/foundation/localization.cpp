/*
 * Looks up user-facing texts by key in two lazily loaded maps, one for English and one for the
 * chosen language, kept behind one process-wide mutex. getLocale picks the locale from the
 * environment, and loadMaps fills whichever map is still empty from the file languageFilePath
 * names. getLocalizedString prefers the language text with escapes decoded by decodeEscapes, then
 * the raw English text, then the key itself. getEnglishStringForMsg maps a shown text back to its
 * English one, fillPlaceholders substitutes arguments afterwards, and resetLocalizedStrings
 * empties both maps so the next lookup reads the files again.
 */
#include "foundation/localization.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

struct LanguageMaps {
    std::mutex mutex;
    std::map<std::string, std::string> english;
    std::map<std::string, std::string> language;
};

LanguageMaps& maps() {
    static LanguageMaps m;
    return m;
}

// Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 takes the two-byte branch:
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character names language files use; others stay as written.
const std::map<std::string, unsigned long>& characterNames() {
    static const std::map<std::string, unsigned long> names = {
        {"NO-BREAK SPACE", 0xA0},
        {"COPYRIGHT SIGN", 0xA9},
        {"REGISTERED SIGN", 0xAE},
        {"DEGREE SIGN", 0xB0},
        {"BULLET", 0x2022},
        {"EN DASH", 0x2013},
        {"EM DASH", 0x2014},
        {"HORIZONTAL ELLIPSIS", 0x2026},
        {"TRADE MARK SIGN", 0x2122},
        {"RIGHTWARDS ARROW", 0x2192},
        {"LEFT-POINTING DOUBLE ANGLE QUOTATION MARK", 0xAB},
        {"RIGHT-POINTING DOUBLE ANGLE QUOTATION MARK", 0xBB},
        {"LATIN SMALL LETTER E WITH ACUTE", 0xE9},
        {"LATIN SMALL LETTER E WITH GRAVE", 0xE8},
        {"LATIN SMALL LETTER A WITH GRAVE", 0xE0},
        {"LATIN SMALL LETTER C WITH CEDILLA", 0xE7},
        {"LATIN SMALL LETTER U WITH DIAERESIS", 0xFC},
        {"LATIN SMALL LETTER O WITH DIAERESIS", 0xF6},
        {"LATIN SMALL LETTER A WITH DIAERESIS", 0xE4},
        {"LATIN SMALL LETTER SHARP S", 0xDF},
    };
    return names;
}

std::map<std::string, std::string> loadFile(const std::string& extension) {
    auto content = readFile(languageFilePath(extension));
    if (!content) return {};
    return parseLanguageFile(*content);
}

// Loads whichever map is still empty (a missing file is tried again next time).
void loadMaps(LanguageMaps& m, const std::string& localeCode) {
    // English is loaded even when another language is chosen, because it is the fallback for keys
    // the language file lacks.
    if (m.english.empty()) m.english = loadFile(languageExtdict.at("en_US"));
    if (m.language.empty()) {
        // A locale code absent from languageExtdict leaves the language map empty, so every lookup
        // falls through to English.
        if (const std::string* ext = languageExtdict.find(localeCode)) m.language = loadFile(*ext);
    }
}

std::optional<std::string> envLocaleCode() {
    // The first variable with a non-empty value decides, even when it names C or POSIX; the later
    // variables are then not consulted.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == '\0') continue;
        std::string code(v);
        // LANGUAGE may list several locales separated by ':'; only the first is used.
        if (std::string_view(var) == "LANGUAGE") code = code.substr(0, code.find(':'));
        // Encoding and modifier are cut off: "de_DE.UTF-8@euro" becomes "de_DE".
        code = code.substr(0, code.find_first_of(".@"));
        if (code.empty() || code == "C" || code == "POSIX") return std::nullopt;
        return code;
    }
    return std::nullopt;
}

}  // namespace

std::string languageFilePath(const std::string& extension) {
    std::string loc = facts().LOCALIZED_STRING_LOCATION;
    if (loc.empty()) loc = facts().RUNDIR + "/resources/locale/UnixInstallerMessages.%s";
    // The first "%s" is replaced by the extension, or failing that the first "{}". A location with
    // neither gets "." and the extension appended.
    if (auto p = loc.find("%s"); p != std::string::npos) return loc.replace(p, 2, extension);
    if (auto p = loc.find("{}"); p != std::string::npos) return loc.replace(p, 2, extension);
    return loc + "." + extension;
}

std::pair<std::string, std::string> getLocale() {
    const std::pair<std::string, std::string> english{"en_US", "utf-8"};
    if (!facts().ENABLE_LOCALIZATION) return english;
    auto code = envLocaleCode();
    if (!code) return english;
    const std::string* encoding = encodingDict.find(*code);
    // A locale must appear in both encodingDict and languageExtdict, else English is used.
    if (encoding == nullptr || !languageExtdict.contains(*code)) return english;
    return {*code, *encoding};
}

std::map<std::string, std::string> parseLanguageFile(std::string_view content) {
    std::map<std::string, std::string> result;
    for (const auto& raw : split(content, "\n")) {
        std::string line = trim(raw);
        // The length test runs on the trimmed line before a byte-order mark is removed, so the
        // mark's three bytes count toward it.
        if (line.size() <= 2 || startsWith(line, "#") || startsWith(line, "--")) continue;
        if (startsWith(line, "\xEF\xBB\xBF")) line.erase(0, 3);
        auto end = line.find_first_of(" \t");
        std::string key = line.substr(0, end);
        if (key.empty()) continue;
        // A key with no whitespace after it maps to an empty text, and a repeated key keeps the
        // last line's text.
        result[key] = end == std::string::npos ? std::string() : trim(std::string_view(line).substr(end));
    }
    return result;
}

std::string decodeEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[i + 1];
        // Reads exactly n hex digits after the escape letter. Too few digits, a non-hex digit or a
        // value above 0x10FFFF fails; the backslash is then kept, and the following characters are
        // copied as plain text.
        auto hexRun = [&](size_t n) -> std::optional<unsigned long> {
            if (i + 2 + n > s.size()) return std::nullopt;
            for (size_t k = 0; k < n; ++k)
                if (!isHex(s[i + 2 + k])) return std::nullopt;
            auto v = parseIntBase(s.substr(i + 2, n), 16);
            if (!v || *v > 0x10FFFF) return std::nullopt;
            return static_cast<unsigned long>(*v);
        };
        switch (c) {
            case 'U':
            case 'u':
            case 'x': {
                size_t n = c == 'U' ? 8 : c == 'u' ? 4 : 2;
                if (auto cp = hexRun(n)) {
                    appendUtf8(out, *cp);
                    i += 1 + n;
                } else {
                    out += '\\';
                }
                continue;
            }
            case 'N': {
                if (i + 2 < s.size() && s[i + 2] == '{') {
                    auto close = s.find('}', i + 3);
                    if (close != std::string_view::npos) {
                        // The name is matched case-insensitively by upper-casing it. An unknown
                        // name or a missing '}' keeps the backslash, and the rest is copied as
                        // text.
                        auto it = characterNames().find(toUpper(s.substr(i + 3, close - i - 3)));
                        if (it != characterNames().end()) {
                            appendUtf8(out, it->second);
                            i = close;
                            continue;
                        }
                    }
                }
                out += '\\';
                continue;
            }
            case '\\':
                out += '\\';
                break;
            case '\'':
                out += '\'';
                break;
            case '"':
                out += '"';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            default:
                // Takes up to three octal digits starting right after the backslash, so \101 gives
                // 'A' and \0 gives a NUL byte. i is left on the last digit used.
                if (c >= '0' && c <= '7') {
                    unsigned long cp = 0;
                    size_t k = i + 1;
                    for (size_t n = 0; n < 3 && k < s.size() && s[k] >= '0' && s[k] <= '7'; ++n, ++k)
                        cp = cp * 8 + static_cast<unsigned long>(s[k] - '0');
                    appendUtf8(out, cp);
                    i = k - 1;
                    continue;
                }
                out += '\\';  // unknown escape: kept as written
                continue;
        }
        // A simple escape spans two characters: this moves i onto the escape letter, and the
        // loop's increment passes it.
        ++i;
    }
    return out;
}

std::string fillPlaceholders(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            char c = text[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Once the arguments run out, further %s and %d stay as written, and any other letter
            // after '%' is copied as is. With args {"a"}, "%s-%s" gives "a-%s".
            if ((c == 's' || c == 'd') && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string getLocalizedString(const std::string& key) {
    auto locale = getLocale();
    auto& m = maps();
    std::string englishText;
    {
        std::lock_guard lock(m.mutex);
        loadMaps(m, locale.first);
        // Only language texts go through decodeEscapes; the English fallback is returned as
        // stored.
        if (auto it = m.language.find(key); it != m.language.end()) return decodeEscapes(it->second);
        auto it = m.english.find(key);
        // A key found in neither map comes back unchanged, and no debug line is logged for it.
        if (it == m.english.end()) return key;
        englishText = it->second;
    }
    getLog().debug("No language string found for key ({}) for locale ({})", key, locale.first);
    return englishText;
}

std::string formatLocalizedString(const std::string& key, const std::vector<std::string>& args) {
    return fillPlaceholders(getLocalizedString(key), args);
}

std::string getEnglishStringForMsg(const std::string& msg) {
    auto locale = getLocale();
    // Under en_US the message is already English, so the files are not even loaded.
    if (locale.first == "en_US") return msg;
    auto& m = maps();
    std::lock_guard lock(m.mutex);
    loadMaps(m, locale.first);
    // Searches the language map linearly by text, comparing both the stored and the decoded form.
    // When two texts match, the first key in key order wins.
    for (const auto& [key, text] : m.language) {
        if (text != msg && decodeEscapes(text) != msg) continue;
        auto it = m.english.find(key);
        return it == m.english.end() ? msg : it->second;
    }
    return msg;
}

void resetLocalizedStrings() {
    auto& m = maps();
    std::lock_guard lock(m.mutex);
    m.english.clear();
    m.language.clear();
}

}  // namespace dzv
