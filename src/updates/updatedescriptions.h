// What an update location offers: its layout, the update descriptions
// (update.ini), the maintenance pack description, the file maps and the file
// list of each update.
//
// Everything here is read from the medium (outside input). Every path that a
// map or a description names is confined before it leaves this module: a
// source lies below the update's folder, a destination below the install
// directory, neither may be absolute or hold a ".." component, and an update
// name that becomes a directory name must be one plain name.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dzv {

// One file of an update's file list.
struct UpdateFile {
    std::string package;
    std::string name;              // Name on the medium (may end in ".gz")
    std::string source;            // absolute path on the medium
    std::string destination;       // absolute path below the install directory (database files: InstallToPath)
    std::string checksum;          // UncompressedChecksum (CheckSum for database files)
    long long sizeInBytes = 0;
    long long uncompressedSize = 0;  // UncompressedSize, else 4 x SizeInBytes
    std::string fileType;          // FileType, default TEXT
    std::string installOrder;      // database files
    std::string installFlag;       // database files
    bool operator==(const UpdateFile&) const = default;
};

// A required update: its name and the package ids ("-1" for an unknown name).
struct RequiredUpdate {
    std::string name;
    std::vector<std::string> packages;  // empty: the packages of the update itself
};

// One update description (update.ini) with its derived fields.
struct UpdateDescription {
    std::string NAME, NUMBER, ALIASNAME, VERSION;
    std::string REQUIRES = "None";
    std::string MaxMediaTransactionID, TransactionID;
    std::string ActiveSP = "SP0";
    bool IsHotFix = false;
    bool IsHotFixFriendly = false;
    std::string ServicePackHotFix;
    std::vector<std::string> DriverPkgs;
    bool isDriver = false;
    int UpdateOrigin = 2;                       // REGULAR_UPDATE
    std::vector<std::string> ALL_PKGS;          // package lines, in order
    std::map<std::string, std::string> packageIdsByName;
    std::vector<std::string> PKGS;              // ALL_PKGS that are installed
    int updateType = 1;                         // updateType::Official ...
    std::string updTransactionID;               // <ActiveSP>_<TransactionID>
    std::string INI_LOCATION;
    std::string XML_LOCATION;                   // file map (loose) or the pack's map
    bool IS_CUMULATIVE_UPDATE = false;
    std::optional<std::vector<UpdateFile>> FileList;  // none: no map
    bool DO_NOT_INSTALL = false;
    std::vector<RequiredUpdate> requiredUpdates;
    std::string updateFolder;                   // the folder its sources are relative to

    bool isDatabaseUpdate() const;              // a package of SQL_DB_PKGS
    bool isDiagnostic() const;                  // Friendly, HotFix or HotFixFriendly
    std::string platform() const;               // first "_" field of NAME
};

class UpdateDescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one update.ini. `knownPackages` gives ids of package names defined by
// descriptions read before (for REQUIRES); the description's own package lines
// are added to it. Throws UpdateDescriptionError when NAME, TransactionID or
// the driver packages line is missing, or NAME is not a plain name.
UpdateDescription readIni(const std::string& iniFile, bool isCUUpdate,
                          std::map<std::string, std::string>& knownPackages);

// The maintenance pack description (NLUpdatePack_Cumulative.ini).
struct PackDescription {
    std::string name;
    std::string platform;         // last "_" field of NAME
    std::string activeSP, maxMediaTransactionID, cuTransactionID, cuVersion, cuFriendlyName;
    std::string featureReleaseID() const { return activeSP + "_" + maxMediaTransactionID; }
    std::string packID() const { return cuVersion + "_" + cuTransactionID; }
};
std::optional<PackDescription> readPackDescription(const std::string& configDir);

// The layout of an update location.
enum class UpdateLayout { None, MaintenancePack, UpdatePack, SingleUpdate, LooseFolder };
struct LocatedUpdates {
    UpdateLayout layout = UpdateLayout::None;
    std::string location;         // the folder read (the pack's folder for a maintenance pack)
    // (ini file, is a pack update, folder the sources are relative to), in reading order.
    struct Item {
        std::string ini;
        bool packUpdate = false;
        std::string folder;
        std::string mapFile;
    };
    std::vector<Item> items;
};
// The maintenance pack folder of a location: the location itself or its newest CU<n>.
std::optional<std::string> findMaintenancePack(const std::string& location);
LocatedUpdates locateUpdates(const std::string& location);

// The file list of one update for the given installed packages (less the
// excluded ones), from its map; none when the map is missing. Entries that
// escape the update folder or the install directory throw UpdateDescriptionError.
std::optional<std::vector<UpdateFile>> getFilesListForUpdate(const UpdateDescription& upd,
                                                             const std::vector<std::string>& packages,
                                                             const std::string& binarySetID,
                                                             const std::string& installDir,
                                                             const std::vector<std::string>& excludePackages = {});

// A relative path from outside input, checked: not absolute, no "." or ".."
// component, no empty component, no control character. Nullopt when refused.
std::optional<std::string> confinedRelative(const std::string& rel);

}  // namespace dzv
