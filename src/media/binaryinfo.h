// The binary list of a binary set (BinaryInfo.xml): the files each package
// installs, where they come from on the medium and where they go.
//
// The list lies in the binary set's directory on the medium (in the medium
// root for a client of a shared install location); an installed instance
// keeps a copy in <install dir>/installer. Each Binary names its source
// relative to the binary set's directory and its destination below the
// placeholder OvHomeDir (the install directory). Both are checked before they
// are handed on: a source must stay inside the binary set's directory and a
// destination inside the install directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/packages.h"

namespace dzv {

inline constexpr const char* INSTALL_HOME_PLACEHOLDER = "OvHomeDir";
inline constexpr const char* ROOT_FILE_CHECKSUM = "ROOT";
inline constexpr int BINARY_INFO_UPDATE_ATTEMPTS = 10;

// One file to install: (source on the medium, destination, checksum,
// transaction id, file type).
struct BinaryEntry {
    std::string source;
    std::string destination;
    std::string checksum;
    std::optional<std::string> transactionId;
    std::string fileType;
    bool operator==(const BinaryEntry&) const = default;
};

class BinaryInfo {
public:
    // Finds the catalogue (medium, else the install directory's copy), the
    // binary set's directory name and processors, and the binary list.
    // Throws CatalogueError when there is no catalogue, it cannot be read, or
    // it does not name a usable directory for the binary set.
    BinaryInfo(CatalogueContext context, StringList pkglist,
               std::optional<std::string> binarySetId = std::nullopt);
    ~BinaryInfo();
    BinaryInfo(const BinaryInfo&) = delete;
    BinaryInfo& operator=(const BinaryInfo&) = delete;

    const std::string& pkgXmlPath() const { return pkgXmlPath_; }
    const std::string& binaryInfoPath() const { return binaryInfoPath_; }
    const std::string& binarySetId() const { return binarySetId_; }
    const std::string& updateOSId() const { return updateOsId_; }
    const StringList& processors() const { return processors_; }

    // The files of one package (destinations keep the OvHomeDir placeholder),
    // each once. A package missing from the list gives none (logged). Also
    // copies pkg.xml and BinaryInfo.xml into <install dir>/installer when it
    // lacks them. Throws CatalogueError when the list cannot be read or an
    // entry's source or destination would lead outside the medium or the
    // install directory.
    std::vector<BinaryEntry> getBinariesForPkg(const std::string& pkgid);
    // The files of all packages plus the medium's root files for the
    // installer directory, destinations in the install directory. Throws
    // CatalogueError as above, and when the install directory is not an
    // absolute path.
    std::vector<BinaryEntry> getAllBinariesList();
    // Refreshes <install dir>/installer/BinaryInfo.xml with the medium's
    // entries of the given packages (10 attempts, then a plain copy). False
    // when even the copy failed.
    bool updateBinaryInformation(const StringList& packageIDs);

private:
    const xml::Element& document();
    std::vector<xml::Element*> binaryInfoSections(const xml::Element& root) const;
    std::string mediumBinaryInfoPath() const;
    void ensureInstallerCopies();
    std::string installDirChecked() const;

    CatalogueContext ctx_;
    StringList pkglist_;
    std::string binarySetId_;
    std::string pkgXmlPath_;
    std::string updateOsId_;
    StringList processors_;
    std::string binaryInfoPath_;
    std::unique_ptr<xml::Element> doc_;
};

// Marks a driver as replaced (runState().IS_DRIVER_BINARY_PATCHED) when
// `fileName` (a copied file's name) begins with or equals one of the driver's
// files. The copier reports such files (TransferReport::driverBinaries);
// applyToRun marks them.
void updateDriverBinaryInfo(const std::string& fileName);

}  // namespace dzv
