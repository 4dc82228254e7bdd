// The product's file-based registry.
//
// One tree per instance under <registry root>/Orvane/InstanceNNN. A key is a
// directory; its values sit in the key's ".properties" file, one "name value"
// line per value. UnixRegistryHelper reads and writes keys and values;
// UpdatesRegistry adds the bookkeeping files of installed updates and the
// ledger of installed binaries; NativePackageIndex keeps Orvane/.properties.
//
// The layout and the line format are shared with the product's services and
// with scripts, so readers accept everything older writers produced
// (duplicate names, blank lines, tabs, names without a value) and writers
// produce the plain "name value\n" form.
//
// Every rewrite is atomic (writeFileAtomic): a crash leaves the old or the new
// file. Values that would break the line format are refused with
// RegistryError; see checkedRegistryValue. Key names, instance names and
// package ids that become path components are checked the same way.
//
// A handle captures the registry root (facts().NLREG) when it is constructed
// and keeps addressing that tree even after the root is re-pointed.
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dzv {

// Refused input (a bad name, key path or value) or a file-system failure
// (no permission, disk full). The message names the offending input or path.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* REGISTRY_VALUES_FILE = ".properties";
inline constexpr const char* REGISTRY_INSTANCES_DIR = "Orvane";
inline constexpr const char* DEFAULT_REGISTRY_INSTANCE = "Instance001";

// ---------------------------------------------------------------------------
// Checks for names that become path components or words of a line.

// "Instance" followed by three digits.
bool isValidInstanceName(std::string_view name);
// A package id: decimal digits only, not empty.
bool isValidPackageId(std::string_view id);
// A key name (one component of a key path): [A-Za-z0-9._-]+, not "." or "..".
bool isValidKeyName(std::string_view name);
// A word of a registry line (value name, update name, ledger key or field):
// not empty, no white space, no control character.
bool isValidRegistryWord(std::string_view word);

// The value text as it will be stored: runs of blanks, tabs, VT and FF become
// one blank and the ends are trimmed (the reader would do exactly that), while
// CR, LF and every other control character are refused with RegistryError
// naming `name`.
std::string checkedRegistryValue(std::string_view name, std::string_view value);

// ---------------------------------------------------------------------------
// The values-file format (pure functions, no file access).

struct RegistryEntry {
    std::string name;
    std::string value;
    bool operator==(const RegistryEntry&) const = default;
};

// Every non-blank line, in file order, duplicates kept: the first white-space
// separated field is the name, the other fields joined by one blank the value
// (empty for a name alone). Blanks, tabs, CR, VT and FF separate fields.
std::vector<RegistryEntry> parseValuesLines(std::string_view text);
// True when a line's name is a secret name (pCntInfo, password, ...): such a
// values file is written 0600 (an existing one keeps at most 0660) and the
// permission passes never widen it.
bool valuesTextHoldsSecret(std::string_view text);
// One entry per name, in the order of each name's first line, holding the
// value of its last line (the last line wins).
std::vector<RegistryEntry> parseValues(std::string_view text);
// "name value\n" per entry.
std::string formatValues(const std::vector<RegistryEntry>& entries);
// The white-space separated fields of one line.
std::vector<std::string> registryFields(std::string_view line);
// The lines of a text split at "\n"; the piece after the last "\n" counts
// when it is not empty. Lines keep their other characters.
std::vector<std::string> registryLines(std::string_view text);

// One line of a package's update records: "U" or "U Required By D1 D2".
struct UpdateRecordLine {
    std::string update;                   // text before the first "Required", trimmed
    std::vector<std::string> requiredBy;  // words after it, without "Required" and "By"
    bool hasRequired = false;             // the line contains "Required"
};
UpdateRecordLine parseUpdateRecordLine(std::string_view line);
// "U" or "U Required By D1 D2" (no line end).
std::string formatUpdateRecordLine(std::string_view update, const std::vector<std::string>& requiredBy);

// Update name -> (number of lines naming it, dependents of all those lines),
// in the order of each name's first line. Blank lines are skipped.
struct UpdateMappingEntry {
    int count = 0;
    std::vector<std::string> dependents;
    bool operator==(const UpdateMappingEntry&) const = default;
};
using UpdateMapping = std::vector<std::pair<std::string, UpdateMappingEntry>>;
UpdateMapping parseUpdateMapping(std::string_view text);

// One entry of the binary transactions ledger: key (an installed file's
// absolute path or SPTranID, RevisionId, HighestUpdTranID, UP_Transaction),
// transaction id and optional checksum.
struct TransactionEntry {
    std::string key;
    std::string transactionId;
    std::optional<std::string> checksum;
    bool operator==(const TransactionEntry&) const = default;
};
// Reads a ledger: per key (last line wins, order of first line) the second
// field and, for lines of three or more fields, the third. Blank lines skipped.
std::vector<TransactionEntry> parseTransactions(std::string_view text);
// "key\ttid\n" or "key\ttid\tchecksum\n" per entry.
std::string formatTransactions(const std::vector<TransactionEntry>& entries);
// The ledger text with the given entries set: a key's first line is replaced
// by the entry (its later lines dropped), new keys are appended, and every
// other line is kept exactly as it stands (plain values whose text holds
// blanks, such as sCUName, included).
std::string updateTransactionLines(std::string_view text, const std::vector<TransactionEntry>& entries);

// ---------------------------------------------------------------------------

class UnixRegistryHelper {
public:
    // Throws RegistryError when `instance` is not "Instance" and three digits.
    explicit UnixRegistryHelper(std::string instance = DEFAULT_REGISTRY_INSTANCE);
    virtual ~UnixRegistryHelper() = default;
    UnixRegistryHelper(const UnixRegistryHelper&) = default;
    UnixRegistryHelper& operator=(const UnixRegistryHelper&) = default;

    const std::string& instance() const { return instance_; }
    // The registry root captured at construction.
    const std::string& registryRoot() const { return root_; }
    // The instance root: <registry root>/Orvane/<instance>.
    const std::string& NLREG() const { return instanceRoot_; }

    // Directory of a key ("" is the instance root) and its values file. Key
    // paths are names joined by "/" (empty components are ignored); each name
    // must pass isValidKeyName, else RegistryError.
    std::string keyDir(std::string_view keyPath) const;
    std::string valuesFile(std::string_view keyPath) const;
    bool keyExists(std::string_view keyPath) const;

    // Sets one value, creating the key when missing; the rest of the values
    // file is kept (duplicate names collapse to one line). Throws RegistryError
    // on a refused name or value or a file-system failure.
    void setRegistry(std::string_view keyPath, std::string_view name, std::string_view value);
    template <std::integral T>
    void setRegistry(std::string_view keyPath, std::string_view name, T value) {
        if constexpr (std::same_as<T, bool>)
            setRegistry(keyPath, name, std::string_view(value ? "True" : "False"));
        else
            setRegistry(keyPath, name, std::string_view(std::to_string(value)));
    }

    // Sets several values of one key with a single rewrite (same checks; the
    // whole batch is refused before anything is written).
    void setRegistryValues(std::string_view keyPath, const std::vector<RegistryEntry>& values);

    // The value, or nullopt when the values file or the name is missing.
    std::optional<std::string> getRegistry(std::string_view keyPath, std::string_view name) const;
    // All values of a key (last line wins); empty when the file is missing.
    std::vector<RegistryEntry> getRegistryValues(std::string_view keyPath) const;
    // (name, value) pairs whose name matches the ECMAScript regular expression
    // `pattern` from its first character, in file order. Throws RegistryError
    // for a bad pattern.
    std::vector<std::pair<std::string, std::string>> getRegistryRe(std::string_view keyPath,
                                                                   const std::string& pattern) const;
    // Removes every line that contains `text` anywhere (name or value). The
    // file is rewritten atomically; nothing happens when it is missing.
    void deleteRegistry(std::string_view keyPath, std::string_view text);
    // Names of the key directory's entries (subkeys and the values file),
    // sorted; nullopt when the key is missing. Temporary files are skipped.
    std::optional<std::vector<std::string>> getRegistrySubkeys(std::string_view keyPath) const;

    // Package ids under Installer/Subsystems (without NLOvNull, the values file
    // and names that are not package ids), sorted; or PACKAGES_TO_UPDATE of
    // the run state when set. nullopt when neither exists.
    std::optional<std::vector<std::string>> getListOfInstalledPackages() const;
    // The installed packages that are management-server database packages.
    std::optional<std::vector<std::string>> getListOfSQLNLDBPkgsInstalled() const;
    // File path -> file type from Installer/AdditionalBinPermissions.
    std::map<std::string, std::string> getAllExtraBinaryFileTypes() const;

protected:
    // The file's text, nullopt when it does not exist; RegistryError on any
    // other failure to read.
    std::optional<std::string> readValuesText(const std::string& file) const;
    // Atomic whole-file replacement; RegistryError on failure.
    void writeValuesText(const std::string& file, std::string_view text) const;
    // Creates the key directory with its parents.
    void makeKey(std::string_view keyPath) const;
    // Directory entries without temporary files, sorted; nullopt when missing.
    std::optional<std::vector<std::string>> listDir(const std::string& dir) const;

private:
    std::string instance_;
    std::string root_;
    std::string instanceRoot_;
};

using PackageList = std::optional<std::vector<std::string>>;

class UpdatesRegistry : public UnixRegistryHelper {
public:
    using UnixRegistryHelper::UnixRegistryHelper;

    // Package lists default (nullopt) to the installed packages. Update names
    // must pass isValidRegistryWord and package ids isValidPackageId, else
    // RegistryError.

    // Appends `update` to Updates/<pkg>/.properties of each listed installed
    // package unless a line already names it.
    void setUpdateRegistry(std::string_view update, const PackageList& packages = std::nullopt);
    // The same on Updates/<pkg>/UpdatePacks/.properties.
    void setCUPackUpdateRegistry(std::string_view update, const PackageList& packages = std::nullopt);
    // Rewrites Updates/<pkg>/CumulativeUpdate/.properties of each installed
    // package in the map with its hotfix names, one a line, in list order.
    void setCURegistry(const std::map<std::string, std::vector<std::string>>& hotfixesByPackage);
    // Records that `update` depends on `requiredUpdate` ("R Required By ... U").
    // Throws RegistryError when a listed package has no update records file.
    void setUpdateRequired(std::string_view update, std::string_view requiredUpdate,
                           const PackageList& packages = std::nullopt);
    // Dependents of `update` over the packages' records, in package order.
    std::vector<std::string> getDependentUpdates(std::string_view update,
                                                 const PackageList& packages = std::nullopt) const;
    // Removes `update` from the dependents of every line.
    void deleteUpdateDependencies(std::string_view update, const PackageList& packages = std::nullopt);
    // Removes the lines whose first field is `update`.
    void deleteUpdateRegistry(std::string_view update, const PackageList& packages = std::nullopt);
    // Removes the update pack records file of every installed package.
    void deleteUpdatePackRegistryForInstalledPkgs();

    std::vector<std::string> getInstalledUpdatesForPkg(std::string_view package,
                                                       bool excludeCUUpdates = false) const;
    std::vector<std::string> getInstalledCUUpdatesForPkg(std::string_view package) const;
    bool isInstalledAsLooseUpdate(std::string_view update) const;
    std::vector<std::string> getPackagesForInstalledUpdate(std::string_view update) const;
    std::vector<std::string> getPackagesForInstalledCUUpdate(std::string_view update) const;
    // Whole text of Updates/ServicePack/.properties; `package` selects nothing.
    std::optional<std::string> getInstalledServicePackForPackage(std::string_view package = {}) const;

    // Merges entries into UpdateBinTransactions/.properties (tab-separated).
    // Fields are trimmed; a field with inner white space or a control
    // character is refused with RegistryError before anything is written.
    bool setTransactionID(const std::vector<TransactionEntry>& entries);
    // Line key -> transaction id / checksum for every line containing one of
    // `files`; each requested name that is not a key is added with nullopt.
    std::map<std::string, std::optional<std::string>> getTransactionID(
        const std::vector<std::string>& files) const;
    std::map<std::string, std::optional<std::string>> getTransactionID(const std::string& file) const {
        return getTransactionID(std::vector<std::string>{file});
    }
    std::map<std::string, std::optional<std::string>> getCheckSum(
        const std::vector<std::string>& files) const;
    std::map<std::string, std::optional<std::string>> getCheckSum(const std::string& file) const {
        return getCheckSum(std::vector<std::string>{file});
    }
    std::map<std::string, std::string> getAllInstalledTransactionIds() const;

    // Mapping of one update records file (a path); empty when it is missing.
    UpdateMapping getUpdateMapping(const std::string& fileName) const;
    bool isUpdateRegistryCorrupt() const;
    // Rewrites every installed package's update records with one line per
    // update, lines joined by "\n" without a final line end.
    void fixUpdateRegistry();
    // True when a line of an installed package's update records contains
    // "<sp>_<sp>-HotFix".
    bool isHotFixInstalled(std::string_view servicePack) const;

    // Path of Updates/<pkg>/[sub/].properties; RegistryError for a bad id.
    std::string updateRecordsFile(std::string_view package, std::string_view sub = {}) const;

private:
    void appendUpdate(std::string_view update, const PackageList& packages, std::string_view sub);
    std::vector<std::string> packagesOrInstalled(const PackageList& packages) const;
    std::vector<std::string> updateKeys() const;
    bool fileNamesUpdate(const std::string& file, std::string_view update) const;
    std::map<std::string, std::optional<std::string>> lookupTransactions(
        const std::vector<std::string>& files, size_t field) const;
};

// The native package index, <registry root>/Orvane/.properties: one line per
// native package install, "<native package id> <instance>".
class NativePackageIndex {
public:
    NativePackageIndex();  // captures facts().NLREG
    explicit NativePackageIndex(std::string registryRoot);

    const std::string& path() const { return path_; }
    // Every non-blank line as (id, instance) in file order, duplicates kept;
    // nullopt when the file is missing.
    std::optional<std::vector<RegistryEntry>> entries() const;
    // The instances of all lines whose id equals `npkgId`.
    std::vector<std::string> instancesOf(std::string_view npkgId) const;
    // Appends "<id> <instance>" unless that very line is present already.
    // RegistryError for a bad id or instance name.
    void add(std::string_view npkgId, std::string_view instance);
    // Keeps the non-blank lines whose id differs; nothing when the file is missing.
    void remove(std::string_view npkgId);

private:
    std::string path_;
};

}  // namespace dzv
