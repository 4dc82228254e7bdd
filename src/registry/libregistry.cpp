/*
 * Stores a registry as directories and text files: each key is a directory under the instance
 * root, and its values live in a values file of lines holding a name and a value. The free
 * functions split file text into lines and white-space separated fields, and parse and format
 * three line shapes: plain values, update records such as "KB1 Required By KB2 KB3", and
 * transaction lines of key, id and an optional checksum. UnixRegistryHelper maps key paths to
 * directories after checking each segment, reads values files through readTextIfExists and
 * replaces whole files through writeTextAtomic. UpdatesRegistry uses the same key, read and write
 * methods for per-package update records under Updates/<package>, its UpdatePacks and
 * CumulativeUpdate subkeys, and the UpdateBinTransactions key. NativePackageIndex keeps one values
 * file beside the instance directories that pairs native package ids with instance names.
 */
#include "registry/libregistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"

namespace dzv {

namespace fs = std::filesystem;

namespace {

// Mode for ordinary values files: owner writes, everyone reads.
constexpr mode_t kValuesFileMode = 0644;
// A values file holding a secret name: new 0600; an existing one keeps at
// most owner and group read and write.
constexpr mode_t kSecretValuesFileMode = 0600;
constexpr mode_t kSecretValuesFileKeep = 0660;
// Key paths below the instance root; the subkeys of kSubsystemsKey are package ids, and each
// package's update records sit under kUpdatesKey/<package>.
constexpr const char* kSubsystemsKey = "Installer/Subsystems";
constexpr const char* kUpdatesKey = "Updates";
constexpr const char* kTransactionsKey = "UpdateBinTransactions";
constexpr const char* kUpdatePacksSub = "UpdatePacks";
constexpr const char* kCumulativeSub = "CumulativeUpdate";

// Field separators for registryFields; '\n' is absent because registryLines has already split on
// it, and '\r' is present so the CR of a CRLF line is dropped like a blank.
bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// ASCII control codes and DEL; bytes from 0x80 up are not control, so UTF-8 text passes.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
// White space inside a line that the reader turns into field separators.
bool isBlankLike(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Guards names, update names, ids and checksums before they are written; tab counts as a control
// character here, so it is refused too.
void checkWord(std::string_view what, std::string_view word) {
    if (!isValidRegistryWord(word))
        throw RegistryError(
            fmt::format("invalid {} '{}': it must be one word without white space or control "
                        "characters",
                        what, word));
}

// Runs before a package id becomes a key path segment, so a value like "../x" never reaches
// keyDir.
void checkPackageId(std::string_view id) {
    if (!isValidPackageId(id))
        throw RegistryError(fmt::format("invalid package id '{}': only decimal digits are allowed", id));
}

// Takes the errno value from the caller, which saves it before any later call can change it.
std::string fsError(std::string_view what, const std::string& path, int err) {
    return fmt::format("{} {}: {}", what, path, std::strerror(err));
}

// Whole-file replacement, recorded in the change list.
void writeTextAtomic(const std::string& file, std::string_view text) {
    // The whole text is parsed again, and one line with a secret name is enough to switch the file
    // to the secret mode.
    const bool secret = valuesTextHoldsSecret(text);
    auto r = secret ? guarded::writeFileAtomic(file, text, kSecretValuesFileMode, kSecretValuesFileKeep)
                    : guarded::writeFileAtomic(file, text, kValuesFileMode);
    // The message from writeFileAtomic is preferred; only when it is empty is one built from the
    // saved errno.
    if (!r) throw RegistryError(r.error.empty() ? fsError("cannot write", file, r.errnum) : r.error);
}

void makeDirs(const std::string& dir) {
    auto r = guarded::makedirs(dir, 0755, true);
    if (!r) throw RegistryError(fmt::format("cannot create registry key {}: {}", dir, r.error));
}

// Update names of a text's lines (update records, update packs, cumulative content).
std::vector<std::string> updateNamesOf(std::string_view text) {
    // Blank lines give an empty update name and are skipped; a "Required By" tail is dropped, so
    // "KB1 Required By KB2" yields "KB1".
    std::vector<std::string> names;
    for (const auto& line : registryLines(text)) {
        auto rec = parseUpdateRecordLine(line);
        if (!rec.update.empty()) names.push_back(std::move(rec.update));
    }
    return names;
}

// A missing file or a missing directory on the path gives nullopt, which callers treat as an
// absent key; any other open or read error throws.
std::optional<std::string> readTextIfExists(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw RegistryError(fsError("cannot read", file, errno));
    }
    std::string text;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read cut short by a signal is retried, not reported.
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            throw RegistryError(fsError("cannot read", file, err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks

bool isValidInstanceName(std::string_view name) {
    // "Instance" is 8 characters, so exactly three digits must follow: "Instance007" passes,
    // "Instance07" and "Instance0007" fail on length.
    return name.size() == 11 && startsWith(name, "Instance") && isDigits(name.substr(8));
}

// The empty check is explicit so that an empty id is never accepted as an all-digit string.
bool isValidPackageId(std::string_view id) { return !id.empty() && isDigits(id); }

// Only letters, digits, '.', '_' and '-' are allowed, and "." and ".." are refused, so a segment
// cannot name the current or parent directory; "..." is still a valid name.
bool isValidKeyName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// Refuses only space and control characters (tab included); any other byte, non-ASCII ones too, is
// allowed.
bool isValidRegistryWord(std::string_view word) {
    if (word.empty()) return false;
    return std::none_of(word.begin(), word.end(),
                        [](char c) { return c == ' ' || isControl(static_cast<unsigned char>(c)); });
}

// First pass refuses every control character except tab, VT and FF, so '\n' and '\r' can never
// split one value across lines. Second pass folds blank runs to one space and drops leading and
// trailing blanks: "  a\t\tb  " becomes "a b", the same value parseValuesLines rebuilds on the
// next read.
std::string checkedRegistryValue(std::string_view name, std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (isControl(u) && !isBlankLike(c)) {
            throw RegistryError(fmt::format(
                "refusing registry value of '{}': it contains a line break or control character (0x{:02x})",
                name, static_cast<unsigned>(u)));
        }
    }
    std::string out;
    out.reserve(value.size());
    bool pendingBlank = false;
    for (char c : value) {
        if (isBlankLike(c)) {
            // A blank only becomes a space once a later non-blank follows, which is how trailing
            // blanks vanish; with out still empty, leading blanks never set the flag.
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Formats

std::vector<std::string> registryFields(std::string_view line) {
    // Splits on runs of isFieldSpace characters; an empty or all-blank line gives no fields.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isFieldSpace(line[i])) ++i;
        size_t b = i;
        while (i < line.size() && !isFieldSpace(line[i])) ++i;
        if (i > b) out.emplace_back(line.substr(b, i - b));
    }
    return out;
}

// Splits on '\n' only: "a\n\nb" gives "a", "", "b"; a final newline adds no empty line, so "a\n"
// gives just "a", and empty text gives nothing.
std::vector<std::string> registryLines(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.emplace_back(text.substr(pos));
            break;
        }
        out.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

bool valuesTextHoldsSecret(std::string_view text) {
    for (const auto& e : parseValuesLines(text))
        if (isSecretName(e.name)) return true;
    return false;
}

// First field is the name and the rest are joined with single spaces, so "port\t 80  x" reads as
// port = "80 x"; a lone name gets an empty value, and repeated names are all kept in file order.
std::vector<RegistryEntry> parseValuesLines(std::string_view text) {
    std::vector<RegistryEntry> out;
    for (const auto& line : registryLines(text)) {
        auto f = registryFields(line);
        if (f.empty()) continue;
        RegistryEntry e{std::move(f[0]), {}};
        for (size_t i = 1; i < f.size(); ++i) {
            if (i > 1) e.value += ' ';
            e.value += f[i];
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Repeated names collapse to one entry at the first position holding the last value: "a 1\nb 2\na
// 3" gives a=3, b=2.
std::vector<RegistryEntry> parseValues(std::string_view text) {
    std::vector<RegistryEntry> out;
    std::unordered_map<std::string, size_t> index;
    for (auto& e : parseValuesLines(text)) {
        auto [it, fresh] = index.emplace(e.name, out.size());
        if (fresh)
            out.push_back(std::move(e));
        else
            out[it->second].value = std::move(e.value);
    }
    return out;
}

// Each entry becomes "name value\n"; an empty value writes "name \n", which parses back to an
// empty value.
std::string formatValues(const std::vector<RegistryEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += e.name;
        out += ' ';
        out += e.value;
        out += '\n';
    }
    return out;
}

// The update is the trimmed text before the first "Required" anywhere in the line, and pos + 8
// skips that word's length; the remaining words other than "Required" and "By" are the dependents.
// "KB1 Required By KB2 KB3" gives update "KB1" and dependents KB2, KB3.
UpdateRecordLine parseUpdateRecordLine(std::string_view line) {
    UpdateRecordLine r;
    auto pos = line.find("Required");
    r.hasRequired = pos != std::string_view::npos;
    r.update = trim(line.substr(0, pos));
    if (r.hasRequired) {
        for (auto& w : registryFields(line.substr(pos + 8)))
            if (w != "Required" && w != "By") r.requiredBy.push_back(std::move(w));
    }
    return r;
}

// Inverse of parseUpdateRecordLine: with no dependents the line is just the update name, so
// "Required By" never appears with an empty list.
std::string formatUpdateRecordLine(std::string_view update, const std::vector<std::string>& requiredBy) {
    if (requiredBy.empty()) return std::string(update);
    return fmt::format("{} Required By {}", update, join(requiredBy, " "));
}

// Groups lines by update name in first-seen order; count is the number of lines naming the update,
// and dependents gather from all of them with repeats kept, so isUpdateRegistryCorrupt and
// fixUpdateRegistry can see duplicated lines.
UpdateMapping parseUpdateMapping(std::string_view text) {
    UpdateMapping out;
    std::unordered_map<std::string, size_t> index;
    for (const auto& line : registryLines(text)) {
        if (registryFields(line).empty()) continue;
        auto rec = parseUpdateRecordLine(line);
        auto [it, fresh] = index.emplace(rec.update, out.size());
        if (fresh) out.emplace_back(rec.update, UpdateMappingEntry{});
        auto& entry = out[it->second].second;
        entry.count++;
        for (auto& d : rec.requiredBy) entry.dependents.push_back(std::move(d));
    }
    return out;
}

// Fields 0, 1 and 2 are key, id and checksum, and further fields are ignored; a later line with
// the same key replaces the whole entry but keeps the first position.
std::vector<TransactionEntry> parseTransactions(std::string_view text) {
    std::vector<TransactionEntry> out;
    std::unordered_map<std::string, size_t> index;
    for (const auto& line : registryLines(text)) {
        auto f = registryFields(line);
        if (f.empty()) continue;
        TransactionEntry e{f[0], f.size() > 1 ? f[1] : std::string(), std::nullopt};
        if (f.size() > 2) e.checksum = f[2];
        auto [it, fresh] = index.emplace(e.key, out.size());
        if (fresh)
            out.push_back(std::move(e));
        else
            out[it->second] = std::move(e);
    }
    return out;
}

// Tab separated; the checksum field is written only when set, matching what parseTransactions
// reads back.
std::string formatTransactions(const std::vector<TransactionEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += e.key;
        out += '\t';
        out += e.transactionId;
        if (e.checksum) {
            out += '\t';
            out += *e.checksum;
        }
        out += '\n';
    }
    return out;
}

// Rewrites the text so each given key keeps the place of its first line with the new entry, its
// later lines are dropped, other lines stay verbatim and blank lines vanish; keys not yet present
// are appended in given order. "a\t1\nb\t2\na\t3\n" with {a, 9} gives "a\t9\nb\t2\n".
std::string updateTransactionLines(std::string_view text, const std::vector<TransactionEntry>& entries) {
    // The last entry given for a key wins.
    std::vector<TransactionEntry> updates;
    for (const auto& e : entries) {
        auto it = std::find_if(updates.begin(), updates.end(), [&](const auto& u) { return u.key == e.key; });
        if (it != updates.end())
            *it = e;
        else
            updates.push_back(e);
    }
    std::vector<bool> written(updates.size(), false);
    std::string out;
    for (const auto& line : registryLines(text)) {
        auto f = registryFields(line);
        if (f.empty()) continue;
        auto it = std::find_if(updates.begin(), updates.end(), [&](const auto& u) { return u.key == f[0]; });
        if (it == updates.end()) {
            // Another value (a plain value such as a name with blanks, too) stays as it is.
            out += line;
            out += '\n';
            continue;
        }
        const auto i = static_cast<std::size_t>(it - updates.begin());
        if (written[i]) continue;  // an older line of the same key
        written[i] = true;
        out += formatTransactions({*it});
    }
    for (std::size_t i = 0; i < updates.size(); ++i)
        if (!written[i]) out += formatTransactions({updates[i]});
    return out;
}

// ---------------------------------------------------------------------------
// UnixRegistryHelper

UnixRegistryHelper::UnixRegistryHelper(std::string instance)
    : instance_(std::move(instance)), root_(facts().NLREG) {
    // Checked before instanceRoot_ is built, so the name can only add one fixed-shape path
    // segment.
    if (!isValidInstanceName(instance_))
        throw RegistryError(
            fmt::format("invalid instance name '{}': expected Instance and three digits", instance_));
    // Instance root is <root>/<REGISTRY_INSTANCES_DIR>/<instance>; every key directory lies below
    // it.
    instanceRoot_ = joinPath(joinPath(root_, REGISTRY_INSTANCES_DIR), instance_);
}

// Splits the key path on '/' and skips empty segments, so "A//B/" equals "A/B" and an empty path
// yields the instance root itself. An empty root is refused here, on every key access, not in the
// constructor.
std::string UnixRegistryHelper::keyDir(std::string_view keyPath) const {
    if (root_.empty()) throw RegistryError("the registry root is not set");
    std::string dir = instanceRoot_;
    for (const auto& part : split(keyPath, "/")) {
        if (part.empty()) continue;
        if (!isValidKeyName(part))
            throw RegistryError(
                fmt::format("invalid registry key '{}' in '{}': key names are made of letters, "
                            "digits, '.', '_' and '-' and are not '.' or '..'",
                            part, keyPath));
        dir = joinPath(dir, part);
    }
    return dir;
}

std::string UnixRegistryHelper::valuesFile(std::string_view keyPath) const {
    return joinPath(keyDir(keyPath), REGISTRY_VALUES_FILE);
}

// stat follows symlinks; any stat failure, missing or not, reads as false.
bool UnixRegistryHelper::keyExists(std::string_view keyPath) const {
    struct stat st {};
    return ::stat(keyDir(keyPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every values file read of the helper and of the update records goes through this one method.
std::optional<std::string> UnixRegistryHelper::readValuesText(const std::string& file) const {
    return readTextIfExists(file);
}

// Every values file write goes through this method, so the secret-mode choice of writeTextAtomic
// applies to all of them.
void UnixRegistryHelper::writeValuesText(const std::string& file, std::string_view text) const {
    writeTextAtomic(file, text);
}

void UnixRegistryHelper::makeKey(std::string_view keyPath) const { makeDirs(keyDir(keyPath)); }

// Missing directory or parent gives nullopt, other errors throw; names of in-progress atomic
// writes are hidden and the rest are sorted for a stable order. Plain files, such as the values
// file, are listed too.
std::optional<std::vector<std::string>> UnixRegistryHelper::listDir(const std::string& dir) const {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return std::nullopt;
        throw RegistryError(fmt::format("cannot list {}: {}", dir, ec.message()));
    }
    std::vector<std::string> names;
    // increment reports errors through ec, which ends the loop; the check after the loop turns
    // that into a throw.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (!isAtomicTempName(n)) names.push_back(std::move(n));
    }
    if (ec) throw RegistryError(fmt::format("cannot list {}: {}", dir, ec.message()));
    std::sort(names.begin(), names.end());
    return names;
}

void UnixRegistryHelper::setRegistry(std::string_view keyPath, std::string_view name,
                                     std::string_view value) {
    setRegistryValues(keyPath, {{std::string(name), std::string(value)}});
}

// All names and values are checked before anything on disk changes, so one bad entry leaves the
// key untouched. Then the key directory is made, known names are updated in place, new ones
// appended in given order (a repeated input name keeps its last value), and the whole file is
// rewritten, which also collapses repeated lines already on disk.
void UnixRegistryHelper::setRegistryValues(std::string_view keyPath,
                                           const std::vector<RegistryEntry>& values) {
    std::vector<RegistryEntry> checked;
    for (const auto& v : values) {
        checkWord("registry value name", v.name);
        checked.push_back({v.name, checkedRegistryValue(v.name, v.value)});
    }
    std::string dir = keyDir(keyPath);
    std::string file = joinPath(dir, REGISTRY_VALUES_FILE);
    makeDirs(dir);
    std::vector<RegistryEntry> entries;
    if (auto text = readValuesText(file)) entries = parseValues(*text);
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].name, i);
    for (const auto& v : checked) {
        auto [it, fresh] = index.emplace(v.name, entries.size());
        if (fresh)
            entries.push_back(v);
        else
            entries[it->second].value = v.value;
    }
    writeValuesText(file, formatValues(entries));
    // Secret values are logged as SECRET_MASK, never in clear.
    for (const auto& v : checked)
        getLog().info("Registry item added : {}={}", joinPath(dir, v.name),
                                  isSecretName(v.name) ? std::string(SECRET_MASK) : v.value);
}

// Scans raw lines so the last line with the name wins, as in parseValues; nullopt when the file or
// the name is absent, and a name with no value gives an empty string.
std::optional<std::string> UnixRegistryHelper::getRegistry(std::string_view keyPath,
                                                           std::string_view name) const {
    auto text = readValuesText(valuesFile(keyPath));
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    for (auto& e : parseValuesLines(*text))
        if (e.name == name) found = std::move(e.value);
    return found;
}

std::vector<RegistryEntry> UnixRegistryHelper::getRegistryValues(std::string_view keyPath) const {
    auto text = readValuesText(valuesFile(keyPath));
    return text ? parseValues(*text) : std::vector<RegistryEntry>{};
}

// match_continuous anchors the match at the start of the name but not at its end, so the pattern
// is a prefix test: "Port" matches "PortNumber". A bad pattern becomes a RegistryError.
std::vector<std::pair<std::string, std::string>> UnixRegistryHelper::getRegistryRe(
    std::string_view keyPath, const std::string& pattern) const {
    std::regex re;
    try {
        re = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        throw RegistryError(fmt::format("invalid registry name pattern '{}': {}", pattern, e.what()));
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : getRegistryValues(keyPath)) {
        if (std::regex_search(e.name, re, std::regex_constants::match_continuous))
            out.emplace_back(std::move(e.name), std::move(e.value));
    }
    return out;
}

// Drops every line in which text occurs anywhere, whether in the name or in the value; blank lines
// are kept. An absent file is left absent, but an existing one is rewritten even when nothing
// matched.
void UnixRegistryHelper::deleteRegistry(std::string_view keyPath, std::string_view text) {
    std::string file = valuesFile(keyPath);
    auto content = readValuesText(file);
    if (!content) return;
    std::string kept;
    for (const auto& line : registryLines(*content)) {
        if (contains(line, text)) continue;
        kept += line;
        kept += '\n';
    }
    writeValuesText(file, kept);
}

std::optional<std::vector<std::string>> UnixRegistryHelper::getRegistrySubkeys(
    std::string_view keyPath) const {
    return listDir(keyDir(keyPath));
}

// A PACKAGES_TO_UPDATE list in the run state is returned as it is; otherwise the subkey names of
// Installer/Subsystems, skipping "NLOvNull", the values file and any name that is not all digits
// (with a warning). nullopt means the Subsystems key itself is missing.
std::optional<std::vector<std::string>> UnixRegistryHelper::getListOfInstalledPackages() const {
    if (const auto& chosen = runState().PACKAGES_TO_UPDATE) return *chosen;
    auto names = listDir(keyDir(kSubsystemsKey));
    if (!names) return std::nullopt;
    std::vector<std::string> pkgs;
    for (auto& n : *names) {
        if (n == "NLOvNull" || n == REGISTRY_VALUES_FILE) continue;
        if (!isValidPackageId(n)) {
            getLog().warning("Ignoring registry entry {} of {}: not a package id", n, kSubsystemsKey);
            continue;
        }
        pkgs.push_back(std::move(n));
    }
    return pkgs;
}

// Keeps installed packages that appear in SQL_DB_PKGS, in the order of the installed list.
std::optional<std::vector<std::string>> UnixRegistryHelper::getListOfSQLNLDBPkgsInstalled() const {
    auto installed = getListOfInstalledPackages();
    if (!installed) return std::nullopt;
    std::vector<std::string> out;
    for (auto& p : *installed)
        if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), p) != SQL_DB_PKGS.end()) out.push_back(p);
    return out;
}

// First field maps to second field, later fields are ignored and a repeated key keeps its last
// value; an absent file gives an empty map.
std::map<std::string, std::string> UnixRegistryHelper::getAllExtraBinaryFileTypes() const {
    std::map<std::string, std::string> out;
    auto text = readValuesText(valuesFile("Installer/AdditionalBinPermissions"));
    if (!text) return out;
    for (const auto& line : registryLines(*text)) {
        auto f = registryFields(line);
        if (f.empty()) continue;
        out[f[0]] = f.size() > 1 ? f[1] : std::string();
    }
    return out;
}

// ---------------------------------------------------------------------------
// UpdatesRegistry

std::string UpdatesRegistry::updateRecordsFile(std::string_view package, std::string_view sub) const {
    // The key is "Updates/<package>" or "Updates/<package>/<sub>"; the package id is checked first
    // because it becomes a path segment.
    checkPackageId(package);
    std::string key = fmt::format("{}/{}", kUpdatesKey, package);
    if (!sub.empty()) key = fmt::format("{}/{}", key, sub);
    return valuesFile(key);
}

// An explicit list is checked and returned as given, installed or not; without one, the installed
// list is used, empty when the Subsystems key is missing.
std::vector<std::string> UpdatesRegistry::packagesOrInstalled(const PackageList& packages) const {
    if (packages) {
        for (const auto& p : *packages) checkPackageId(p);
        return *packages;
    }
    return getListOfInstalledPackages().value_or(std::vector<std::string>{});
}

// Only packages that are also installed get a record. Existing lines are trimmed and blank ones
// dropped; if a line already names the update, the file is not touched at all, otherwise the
// update is appended, the key made and the file rewritten.
void UpdatesRegistry::appendUpdate(std::string_view update, const PackageList& packages,
                                   std::string_view sub) {
    checkWord("update name", update);
    // Read once, before the loop, so every package is checked against the same list.
    auto installed = getListOfInstalledPackages().value_or(std::vector<std::string>{});
    for (const auto& pkg : packagesOrInstalled(packages)) {
        if (std::find(installed.begin(), installed.end(), pkg) == installed.end()) continue;
        std::string file = updateRecordsFile(pkg, sub);
        std::vector<std::string> lines;
        bool present = false;
        if (auto text = readValuesText(file)) {
            for (const auto& raw : registryLines(*text)) {
                std::string line = trim(raw);
                if (line.empty()) continue;
                // Compares the parsed name, so "KB1 Required By KB2" counts as KB1 being present.
                if (parseUpdateRecordLine(line).update == update) present = true;
                lines.push_back(std::move(line));
            }
        }
        if (present) continue;
        lines.emplace_back(update);
        std::string key = fmt::format("{}/{}", kUpdatesKey, pkg);
        makeKey(sub.empty() ? key : fmt::format("{}/{}", key, sub));
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        writeValuesText(file, out);
        getLog().info("Created registry {} in {}, for successful update", update, file);
    }
}

void UpdatesRegistry::setUpdateRegistry(std::string_view update, const PackageList& packages) {
    appendUpdate(update, packages, {});
}

void UpdatesRegistry::setCUPackUpdateRegistry(std::string_view update, const PackageList& packages) {
    appendUpdate(update, packages, kUpdatePacksSub);
}

// Every package id and name is checked before any write. For each installed package the
// CumulativeUpdate file is replaced wholesale with the given names, one per line; an empty list
// leaves an empty file.
void UpdatesRegistry::setCURegistry(
    const std::map<std::string, std::vector<std::string>>& hotfixesByPackage) {
    for (const auto& [pkg, names] : hotfixesByPackage) {
        checkPackageId(pkg);
        for (const auto& n : names) checkWord("hotfix name", n);
    }
    auto installed = getListOfInstalledPackages().value_or(std::vector<std::string>{});
    for (const auto& [pkg, names] : hotfixesByPackage) {
        if (std::find(installed.begin(), installed.end(), pkg) == installed.end()) continue;
        makeKey(fmt::format("{}/{}/{}", kUpdatesKey, pkg, kCumulativeSub));
        std::string out;
        for (const auto& n : names) out += n + "\n";
        writeValuesText(updateRecordsFile(pkg, kCumulativeSub), out);
    }
}

// Adds update as a dependent of requiredUpdate on every line naming requiredUpdate, never twice on
// one line; other lines are kept verbatim, blank ones included. A missing records file throws
// after earlier packages were already rewritten, and a file without requiredUpdate is rewritten
// with the same lines.
void UpdatesRegistry::setUpdateRequired(std::string_view update, std::string_view requiredUpdate,
                                        const PackageList& packages) {
    checkWord("update name", update);
    checkWord("update name", requiredUpdate);
    auto pkgs = packagesOrInstalled(packages);
    for (const auto& pkg : pkgs) {
        std::string file = updateRecordsFile(pkg);
        auto text = readValuesText(file);
        if (!text) throw RegistryError(fmt::format("update records file missing: {}", file));
        std::string out;
        for (const auto& line : registryLines(*text)) {
            auto rec = parseUpdateRecordLine(line);
            if (rec.update == requiredUpdate) {
                if (std::find(rec.requiredBy.begin(), rec.requiredBy.end(), update) == rec.requiredBy.end())
                    rec.requiredBy.emplace_back(update);
                out += fmt::format("{} Required By {}\n", requiredUpdate, join(rec.requiredBy, " "));
            } else {
                out += line + "\n";
            }
        }
        writeValuesText(file, out);
    }
    getLog().info("Set update {} is Required By {} in the registry for packges {}",
                              requiredUpdate, update, join(pkgs, ","));
}

// Dependents are concatenated over all packages and all lines naming the update, without removing
// repeats.
std::vector<std::string> UpdatesRegistry::getDependentUpdates(std::string_view update,
                                                              const PackageList& packages) const {
    std::vector<std::string> out;
    for (const auto& pkg : packagesOrInstalled(packages)) {
        auto text = readValuesText(updateRecordsFile(pkg));
        if (!text) continue;
        for (const auto& line : registryLines(*text)) {
            auto rec = parseUpdateRecordLine(line);
            if (rec.update == update) out.insert(out.end(), rec.requiredBy.begin(), rec.requiredBy.end());
        }
    }
    return out;
}

// A line is rewritten only if it holds "Required" and the update text somewhere; then only
// dependents exactly equal to the update are removed. "KB1 Required By KB2 KB3" loses KB2 to "KB1
// Required By KB3", and "KB1 Required By KB2" becomes plain "KB1".
void UpdatesRegistry::deleteUpdateDependencies(std::string_view update, const PackageList& packages) {
    for (const auto& pkg : packagesOrInstalled(packages)) {
        std::string file = updateRecordsFile(pkg);
        auto text = readValuesText(file);
        if (!text) continue;
        std::string out;
        for (const auto& line : registryLines(*text)) {
            if (contains(line, "Required") && contains(line, update)) {
                auto rec = parseUpdateRecordLine(line);
                std::erase(rec.requiredBy, std::string(update));
                out += formatUpdateRecordLine(rec.update, rec.requiredBy) + "\n";
            } else {
                out += line + "\n";
            }
        }
        writeValuesText(file, out);
        getLog().info("Deleted update dependencies for {} in {}", update, file);
    }
}

// Drops lines whose first field equals the update exactly, so deleting KB1 removes "KB1 Required
// By KB2" while deleting KB2 leaves it.
void UpdatesRegistry::deleteUpdateRegistry(std::string_view update, const PackageList& packages) {
    for (const auto& pkg : packagesOrInstalled(packages)) {
        std::string file = updateRecordsFile(pkg);
        auto text = readValuesText(file);
        if (!text) continue;
        std::string out;
        for (const auto& line : registryLines(*text)) {
            auto f = registryFields(line);
            if (!f.empty() && f[0] == update) continue;
            out += line + "\n";
        }
        writeValuesText(file, out);
    }
}

// lstat checks presence without following links, so a dangling symlink still counts as present;
// packages without the file are skipped.
void UpdatesRegistry::deleteUpdatePackRegistryForInstalledPkgs() {
    for (const auto& pkg : packagesOrInstalled(std::nullopt)) {
        std::string file = updateRecordsFile(pkg, kUpdatePacksSub);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) continue;
        auto r = guarded::remove(file);
        if (!r) throw RegistryError(fmt::format("cannot remove {}: {}", file, r.error));
    }
}

// Names from the main records file, then those of UpdatePacks unless excluded; CumulativeUpdate is
// not read here.
std::vector<std::string> UpdatesRegistry::getInstalledUpdatesForPkg(std::string_view package,
                                                                    bool excludeCUUpdates) const {
    std::vector<std::string> out;
    if (auto text = readValuesText(updateRecordsFile(package))) out = updateNamesOf(*text);
    if (!excludeCUUpdates) {
        auto cu = getInstalledCUUpdatesForPkg(package);
        out.insert(out.end(), cu.begin(), cu.end());
    }
    return out;
}

std::vector<std::string> UpdatesRegistry::getInstalledCUUpdatesForPkg(std::string_view package) const {
    auto text = readValuesText(updateRecordsFile(package, kUpdatePacksSub));
    return text ? updateNamesOf(*text) : std::vector<std::string>{};
}

// Subdirectories of Updates with valid key names, whatever their names look like; stat follows
// symlinks, so a link to a directory counts.
std::vector<std::string> UpdatesRegistry::updateKeys() const {
    std::vector<std::string> keys;
    auto names = listDir(keyDir(kUpdatesKey));
    if (!names) return keys;
    for (auto& n : *names) {
        if (n == REGISTRY_VALUES_FILE || !isValidKeyName(n)) continue;
        struct stat st {};
        if (::stat(joinPath(keyDir(kUpdatesKey), n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            keys.push_back(std::move(n));
    }
    return keys;
}

bool UpdatesRegistry::fileNamesUpdate(const std::string& file, std::string_view update) const {
    auto text = readValuesText(file);
    if (!text) return false;
    auto names = updateNamesOf(*text);
    return std::find(names.begin(), names.end(), update) != names.end();
}

// Looks in the main and CumulativeUpdate files of every Updates subkey; UpdatePacks is not
// consulted.
bool UpdatesRegistry::isInstalledAsLooseUpdate(std::string_view update) const {
    for (const auto& key : updateKeys()) {
        std::string base = fmt::format("{}/{}", kUpdatesKey, key);
        if (fileNamesUpdate(valuesFile(base), update) ||
            fileNamesUpdate(valuesFile(base + "/" + kCumulativeSub), update))
            return true;
    }
    return false;
}

// A package is added once for each of its three files that names the update, so it can appear up
// to three times.
std::vector<std::string> UpdatesRegistry::getPackagesForInstalledUpdate(std::string_view update) const {
    std::vector<std::string> out;
    for (const auto& key : updateKeys()) {
        std::string base = fmt::format("{}/{}", kUpdatesKey, key);
        for (const char* sub : {"", kCumulativeSub, kUpdatePacksSub}) {
            // The empty sub stands for the package key itself.
            std::string k = *sub ? base + "/" + sub : base;
            if (fileNamesUpdate(valuesFile(k), update)) out.push_back(key);
        }
    }
    return out;
}

// A missing UpdatePacks file is only logged at info level and the scan goes on.
std::vector<std::string> UpdatesRegistry::getPackagesForInstalledCUUpdate(std::string_view update) const {
    std::vector<std::string> out;
    for (const auto& key : updateKeys()) {
        std::string file = valuesFile(fmt::format("{}/{}/{}", kUpdatesKey, key, kUpdatePacksSub));
        auto text = readValuesText(file);
        if (!text) {
            getLog().info("Registry file missing: {}", file);
            continue;
        }
        auto names = updateNamesOf(*text);
        if (std::find(names.begin(), names.end(), update) != names.end()) out.push_back(key);
    }
    return out;
}

// Returns the raw text of the Updates/ServicePack values file, or nullopt when it is absent.
std::optional<std::string> UpdatesRegistry::getInstalledServicePackForPackage(std::string_view) const {
    return readValuesText(valuesFile(fmt::format("{}/ServicePack", kUpdatesKey)));
}

// Trims and checks every entry before the key is made, so a bad entry changes nothing; the merge
// is done by updateTransactionLines. Failures throw, so a return is always true.
bool UpdatesRegistry::setTransactionID(const std::vector<TransactionEntry>& entries) {
    std::vector<TransactionEntry> clean;
    for (const auto& e : entries) {
        TransactionEntry c{trim(e.key), trim(e.transactionId), std::nullopt};
        checkWord("transaction key", c.key);
        checkWord(fmt::format("transaction id of {}", c.key), c.transactionId);
        if (e.checksum) {
            c.checksum = trim(*e.checksum);
            checkWord(fmt::format("checksum of {}", c.key), *c.checksum);
        }
        clean.push_back(std::move(c));
    }
    makeKey(kTransactionsKey);
    std::string file = valuesFile(kTransactionsKey);
    for (const auto& e : clean) {
        if (e.checksum)
            getLog().info("Transaction id {} chksum {} is set for {}", e.transactionId,
                                      *e.checksum, e.key);
        else
            getLog().info("Transaction id {} is set for {}", e.transactionId, e.key);
    }
    // An absent file reads as empty text, so the first call writes only the new entries.
    writeValuesText(file, updateTransactionLines(readValuesText(file).value_or(""), clean));
    return true;
}

// A line is picked when any requested name occurs anywhere in it, and the result is keyed by that
// line's first field; field 1 is the id, 2 the checksum, nullopt if short. Files {"bin/a"} with
// line "bin/a.so\t7" give "bin/a.so" = "7" and "bin/a" = nullopt.
std::map<std::string, std::optional<std::string>> UpdatesRegistry::lookupTransactions(
    const std::vector<std::string>& files, size_t field) const {
    std::map<std::string, std::optional<std::string>> out;
    auto text = readValuesText(valuesFile(kTransactionsKey));
    if (!text) return out;
    for (const auto& line : registryLines(*text)) {
        auto f = registryFields(line);
        if (f.empty()) continue;
        bool wanted =
            std::any_of(files.begin(), files.end(), [&](const auto& n) { return contains(line, n); });
        if (!wanted) continue;
        out[f[0]] = f.size() > field ? std::optional<std::string>(f[field]) : std::nullopt;
    }
    // try_emplace fills a nullopt only for requested names not already set by a line.
    for (const auto& n : files) out.try_emplace(n, std::nullopt);
    return out;
}

std::map<std::string, std::optional<std::string>> UpdatesRegistry::getTransactionID(
    const std::vector<std::string>& files) const {
    return lookupTransactions(files, 1);
}

std::map<std::string, std::optional<std::string>> UpdatesRegistry::getCheckSum(
    const std::vector<std::string>& files) const {
    return lookupTransactions(files, 2);
}

std::map<std::string, std::string> UpdatesRegistry::getAllInstalledTransactionIds() const {
    std::map<std::string, std::string> out;
    auto text = readValuesText(valuesFile(kTransactionsKey));
    if (!text) return out;
    // Built on parseTransactions, so a repeated key reports its last id.
    for (auto& e : parseTransactions(*text)) out[e.key] = e.transactionId;
    return out;
}

// Takes a full file path, not a key path; an absent file gives an empty mapping.
UpdateMapping UpdatesRegistry::getUpdateMapping(const std::string& fileName) const {
    auto text = readValuesText(fileName);
    return text ? parseUpdateMapping(*text) : UpdateMapping{};
}

// Corrupt means some update name sits on more than one line of a package's main records file.
bool UpdatesRegistry::isUpdateRegistryCorrupt() const {
    for (const auto& pkg : packagesOrInstalled(std::nullopt)) {
        for (const auto& [name, entry] : getUpdateMapping(updateRecordsFile(pkg)))
            if (entry.count > 1) return true;
    }
    return false;
}

// Rewrites each package's main file with one line per update in first-seen order, dependents
// merged from all its lines and repeats removed, blank lines dropped. "KB1\nKB1 Required By
// KB2\nKB1 Required By KB2 KB3" becomes "KB1 Required By KB2 KB3". Files that were not corrupt are
// rewritten too.
void UpdatesRegistry::fixUpdateRegistry() {
    for (const auto& pkg : packagesOrInstalled(std::nullopt)) {
        std::string file = updateRecordsFile(pkg);
        auto text = readValuesText(file);
        if (!text) continue;
        std::vector<std::string> lines;
        for (auto& [name, entry] : parseUpdateMapping(*text)) {
            std::vector<std::string> distinct;
            for (auto& d : entry.dependents)
                if (std::find(distinct.begin(), distinct.end(), d) == distinct.end()) distinct.push_back(d);
            lines.push_back(formatUpdateRecordLine(name, distinct));
        }
        // The result has no final newline; registryLines reads it the same either way.
        std::string out = join(lines, "\n");
        writeValuesText(file, out);
        getLog().info("Fixed update registry for {}. New registry is,\n{}", file, out);
    }
}

bool UpdatesRegistry::isHotFixInstalled(std::string_view servicePack) const {
    // For "SP2" the text searched is "SP2_SP2-HotFix", matched as a substring anywhere in a line
    // of the main records files.
    std::string needle = fmt::format("{}_{}-HotFix", servicePack, servicePack);
    for (const auto& pkg : packagesOrInstalled(std::nullopt)) {
        auto text = readValuesText(updateRecordsFile(pkg));
        if (!text) continue;
        for (const auto& line : registryLines(*text))
            if (contains(line, needle)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// NativePackageIndex

NativePackageIndex::NativePackageIndex() : NativePackageIndex(facts().NLREG) {}

// One shared values file sits directly in the instances directory, beside the instance
// subdirectories; an empty root is refused after path_ is built.
NativePackageIndex::NativePackageIndex(std::string registryRoot)
    : path_(joinPath(joinPath(registryRoot, REGISTRY_INSTANCES_DIR), REGISTRY_VALUES_FILE)) {
    if (registryRoot.empty()) throw RegistryError("the registry root is not set");
}

// Raw lines with repeats kept, since one id may pair with several instances.
std::optional<std::vector<RegistryEntry>> NativePackageIndex::entries() const {
    auto text = readTextIfExists(path_);
    if (!text) return std::nullopt;
    return parseValuesLines(*text);
}

// Every instance paired with the id, in file order; an absent file gives an empty list.
std::vector<std::string> NativePackageIndex::instancesOf(std::string_view npkgId) const {
    std::vector<std::string> out;
    for (auto& e : entries().value_or(std::vector<RegistryEntry>{}))
        if (e.name == npkgId) out.push_back(std::move(e.value));
    return out;
}

// Checks both words, then does nothing if the exact pair exists; otherwise it appends the pair,
// first adding a newline if the text lacks one, creates the parent directory and replaces the
// file.
void NativePackageIndex::add(std::string_view npkgId, std::string_view instance) {
    checkWord("native package id", npkgId);
    if (!isValidInstanceName(instance))
        throw RegistryError(
            fmt::format("invalid instance name '{}': expected Instance and three digits", instance));
    std::string text = readTextIfExists(path_).value_or(std::string());
    for (const auto& e : parseValuesLines(text))
        if (e.name == npkgId && e.value == instance) return;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += fmt::format("{} {}\n", npkgId, instance);
    makeDirs(fs::path(path_).parent_path().string());
    writeTextAtomic(path_, text);
}

// Drops every line for the id, and blank lines too; an absent file is a no-op, but an existing one
// is rewritten even when no line matched.
void NativePackageIndex::remove(std::string_view npkgId) {
    auto text = readTextIfExists(path_);
    if (!text) return;
    std::string out;
    for (const auto& line : registryLines(*text)) {
        auto f = registryFields(line);
        if (f.empty() || f[0] == npkgId) continue;
        out += line + "\n";
    }
    writeTextAtomic(path_, out);
}

}  // namespace dzv
