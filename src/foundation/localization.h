// Texts shown to the user, looked up by key in the language files
// resources/locale/UnixInstallerMessages.<extension> of the installer directory
// (facts().LOCALIZED_STRING_LOCATION). English is always loaded; another
// language only when localization is switched on (facts().ENABLE_LOCALIZATION).
// A key missing everywhere shows as the key itself.
//
// Every literal key passed to getLocalizedString or formatLocalizedString must
// have an English text in UnixInstallerMessages.tab (a unit test checks).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dzv {

// (locale code, encoding): ("en_US", "utf-8") unless localization is on and the
// environment (LC_ALL, LC_CTYPE, LANG, LANGUAGE) names a locale of languageExtdict.
std::pair<std::string, std::string> getLocale();

// The text for a key: the chosen language's text with escape sequences decoded,
// else the English text as stored, else the key.
std::string getLocalizedString(const std::string& key);
// getLocalizedString(key) with each "%s" (or "%d") filled by the next argument, in order.
std::string formatLocalizedString(const std::string& key, const std::vector<std::string>& args);
// The English text of an already localized message (for the log); `msg` when unknown.
std::string getEnglishStringForMsg(const std::string& msg);

// Fills "%s"/"%d" placeholders in order; "%%" gives "%"; extra placeholders stay as written.
std::string fillPlaceholders(std::string_view text, const std::vector<std::string>& args);

// The language file format: one entry a line; lines beginning with "#" or "--" and
// lines of two characters or fewer are ignored; the key is the first word (a leading
// byte-order mark removed), the text the rest of the line, trimmed. Later lines win.
std::map<std::string, std::string> parseLanguageFile(std::string_view content);
// Decodes \U........ \u.... \x.. \ooo \N{NAME} and \\ \' \" \a \b \f \n \r \t \v.
// A malformed or unknown escape is kept as written.
std::string decodeEscapes(std::string_view text);
// Path of the language file for an extension.
std::string languageFilePath(const std::string& extension);

// Forgets the loaded maps (next lookup reloads them).
void resetLocalizedStrings();

}  // namespace dzv
