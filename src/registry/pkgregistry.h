// Package records: what each installed package writes into the instance's
// registry, the subsystem entry that makes a package count as installed, the
// refreshes after updates and feature releases, and the management server's
// registry and services.
//
// A package's records are first built as a RecordPlan (a list of key writes,
// line removals and directory creations) from PackageRecordInputs, then the
// whole plan is checked against the store's rules, and only then written. A
// value the store would refuse (a line break in a client name, a bad key name)
// therefore fails the package before any of its files is touched.
//
// Everything the records take from the run (answers, platform, brand, host
// facts, helpers of other modules) is gathered in PackageRecordInputs by
// packageRecordInputsFromRun() (install/recordinputs.h); tests build the
// inputs themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/answervalue.h"
#include "foundation/outcome.h"
#include "registry/libregistry.h"

namespace dzv {

namespace xml {
class Element;
}

// Everything the package records need from the run.
struct PackageRecordInputs {
    std::string instance = DEFAULT_REGISTRY_INSTANCE;

    // Answers.
    std::string installDir;
    std::optional<std::string> appDataDir;  // none or empty: not used
    std::string clientName;
    std::string hostName;
    std::string jobResultsDir;
    std::string indexCacheDir;
    std::string logDir;
    std::string version;
    std::string unixGroup;    // "" when none
    std::string permissions;  // sPermissions
    std::string oemId;
    std::string preferredIPFamily;
    std::string nldPort;
    std::string configLaptop;
    bool hideApps = false;
    std::optional<std::string> registrationAuthType;  // silent option nRegistrationAuthType
    bool isSILServer = false;
    bool isSILClient = false;
    std::optional<std::string> silExportPath;
    std::optional<std::string> silMountPath;
    std::string brandInsSubDirName;
    // Agents.
    std::string cdrCacheDir;
    std::string cdrCacheDirSize;
    std::string db2ArchivePath;
    std::string db2AuditErrorPath;
    std::string db2RetrievePath;
    std::string cassandraVersion;
    std::string databaseInstallDir;  // the archive agent's database install directory
    std::string jumpStartDirSol10Up6;
    std::string webServerHost;
    std::string webServerPort;
    std::string apachePort;
    std::string webCacheDir;  // the web server's cache directory; "" when none
    // Mail server partitions of the database, document and archiver agents.
    DominoMap lndbmap, lndocmap, lndmmap;
    std::string dominoVersion;

    // Platform information (sBinarySetID, ...) and bitness.
    std::string binarySetId;
    std::string realPlatformId;
    std::string mappedPlatformId;
    std::string compatPlatformId;
    std::string updateOsId;
    std::string bits;

    // Host.
    bool isLinux = false;
    bool isLinux64 = false;
    bool isAix = false;
    bool isSolaris = false;
    bool isSolarisBefore511 = false;
    bool isHpux = false;
    bool isDarwin = false;

    // Medium, brand and run settings.
    std::string brandProduct;                    // BRAND_PRODUCT of the chosen brand
    std::optional<std::string> nativePackageId;  // none: the run installs no native package
    bool autoRegister = false;                   // Session/nAutoRegister 1 in the base record
    bool launchProcessManager = false;           // Session/nShowRegister 1 in the base record

    // Helpers of other modules.
    // The catalogue's Name of a package; none when the catalogue does not list it.
    std::function<std::optional<std::string>(const std::string&)> packageName;
    // Current Unix time in seconds.
    std::function<std::int64_t()> now;
    // A new client password in the product's stored form; none when it cannot be made.
    std::function<std::optional<std::string>()> makeClientPassword;
    // Creates a directory with its parents; false on failure.
    std::function<bool(const std::string&)> makeDirectory;
    // The first port from `start` upward that is free.
    std::function<int(int start)> firstFreePort;
    // Makes the product's symbolic links before a package's records (may be unset).
    std::function<void()> makeSymLinks;
    // Creates a system service (name, binary); false on failure.
    std::function<bool(const std::string& name, const std::string& binary)> createService;
    // The user that owns a file (mail server partitions); none when unknown.
    std::function<std::optional<std::string>(const std::string& path)> fileOwner;
    // Adds a user to a group (AIX chgrpmem); false on failure.
    std::function<bool(const std::string& user, const std::string& group)> addUserToGroup;
    // Makes a directory group-writable; "" or the error text.
    std::function<std::string(const std::string& dir)> makeGroupWritable;
};

// ---------------------------------------------------------------------------
// Record plans.

struct RecordStep {
    enum class Kind {
        SetValues,         // key <- values (one rewrite of the key's values file)
        SetIfMissing,      // key <- values, each only when missing or empty
        RemoveLines,       // lines of key containing text are removed
        MakeDirectory,     // text: a directory to create
        AddNativePackage,  // text: the native package id, recorded for the instance
    };
    Kind kind = Kind::SetValues;
    std::string key;
    std::vector<RegistryEntry> values;
    std::string text;
    bool operator==(const RecordStep&) const = default;
};

class RecordPlan {
public:
    // Adds a value. Values of one key are written with one rewrite; a later
    // value of the same name replaces the earlier one.
    RecordPlan& set(const std::string& key, const std::string& name, const std::string& value);
    RecordPlan& set(const std::string& key, const std::string& name, long long value);
    RecordPlan& set(const std::string& key, const std::string& name, const char* value) {
        return set(key, name, std::string(value));
    }
    RecordPlan& setIfMissing(const std::string& key, const std::string& name, const std::string& value);
    RecordPlan& removeLines(const std::string& key, const std::string& text);
    RecordPlan& makeDirectory(const std::string& dir);
    RecordPlan& addNativePackage(const std::string& npkgId);
    RecordPlan& append(const RecordPlan& other);

    const std::vector<RecordStep>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }
    // The value the plan leaves for key/name (for checks); none when it sets none.
    std::optional<std::string> value(const std::string& key, const std::string& name) const;
    // Every (key, name, value) the plan sets, in step order.
    std::vector<std::pair<std::string, RegistryEntry>> values() const;

private:
    void add(RecordStep::Kind kind, const std::string& key, RegistryEntry entry);
    std::vector<RecordStep> steps_;
};

// Throws RegistryError when a step would be refused by the store (bad key
// path, value name or value); nothing is written.
void checkRecordPlan(const RecordPlan& plan, const UnixRegistryHelper& registry);
// Checks the whole plan, then performs it in order. Throws RegistryError (a
// refused value or a file-system failure) or std::runtime_error (a directory
// that cannot be made).
void applyRecordPlan(const RecordPlan& plan, UnixRegistryHelper& registry, const PackageRecordInputs& in);

// The library or entry-point value of a Library value name: a library
// ("sLN...", "sln...", "sLE...", "sLM..." and other names) is a file in
// <install>/Base with the platform's suffix; an entry point ("sLP..." or a
// name ending in "ENTRY", any case) is a symbol name.
std::string libraryValue(const std::string& name, const PackageRecordInputs& in);

// Packages whose records end the run's rollback mode: the base 1003, the
// file system core 1002 and the independent packages.
bool endsRollback(std::string_view pkgid);

// ---------------------------------------------------------------------------

class PackageRegistry {
public:
    PackageRegistry(UnixRegistryHelper& registry, PackageRecordInputs inputs);

    const PackageRecordInputs& inputs() const { return in_; }
    UnixRegistryHelper& registry() { return reg_; }

    // The values of one package's row (without the subsystem entry). Throws
    // RecordFailure when a value cannot be made (client password).
    RecordPlan packageValues(std::string_view pkgid) const;
    // The subsystem entry of a package.
    RecordPlan subsystemEntry(std::string_view pkgid) const;

    // Writes every record of one package: symbolic links, the package's
    // values, its subsystem entry; then marks `node` done (stepComplete
    // "True") and, for the packages of endsRollback(), ends the rollback mode
    // only now that the whole record is on disk. A refused value fails the
    // package before anything is written.
    Outcome createRegistry(std::string_view pkgid, xml::Element* node = nullptr);
    void registerSubsystem(std::string_view pkgid);

    void createDecoupledRegistry();
    void removeDecoupledRegistry();
    // Adds missing library entries after updates / after a feature release or
    // a package install; removes the entries a feature release drops.
    void updateRegistryInUpdates();
    void updateRegistryInSP();
    void deleteRegistryInSP();
    // Removes the ledger lines of the installed update pack.
    void deleteUpdatePackRegistry();
    // Renames the client: host name, sPhysicalNodeName and the client's keys.
    Outcome updateClientNameInRegistry(const std::string& clientName,
                                            const std::optional<std::string>& hostName = std::nullopt);
    Outcome createLotusNotesPartitionRegistry(const std::string& key, const DominoMap& partitions);
    void createWebConsoleRegistry();
    void createWebServerRegistry();
    void createHubmasterRegistry();
    RecordPlan hubmasterRegistry() const;
    bool createHubmasterService();

private:
    std::vector<std::string> installedPackages() const;
    bool isInstalled(std::string_view pkgid) const;

    UnixRegistryHelper& reg_;
    PackageRecordInputs in_;
};

// A record value that cannot be made; the message is the one to show.
class RecordFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Installed packages whose Installer/Subsystems/<id> holds sREG2HM.
std::vector<std::string> getPkgsReg2HM(const UnixRegistryHelper& registry);

}  // namespace dzv
