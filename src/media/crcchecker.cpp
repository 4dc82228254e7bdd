/*
 * Checks an instance's installed files against the checksums that its binary transactions ledger
 * recorded. CRCChecker maps the asked names to installed ids and asks a BinaryDestinations source
 * for the files that those packages and their requirements install. It then sorts each file into
 * one of four groups: skipped, a problem already decided, a checksum taken from an archive's info
 * file, or a file to read. Only the last group is read, in one parallel batch, and the results are
 * matched back by position. defaultBinaryDestinations picks the directory holding the lists;
 * binaryDestinationsFromFiles reads them through the catalogue and the binary list readers.
 */
#include "media/crcchecker.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/platforminfo.h"
#include "foundation/strutil.h"
#include "media/binaryinfo.h"
#include "media/crc.h"
#include "media/filehandler.h"
#include "media/packages.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

}  // namespace

std::optional<std::vector<std::string>> binaryDestinationsFromFiles(
    const std::string& listsDir, const std::string& binarySetId, const std::vector<std::string>& packageIds,
    const std::string& installDir, std::string& error) {
    // Both lists lie directly in `listsDir`, as on a shared install location.
    // No install directory is given to the readers: a check writes nothing
    // and leaves no listed file out.
    CatalogueContext ctx;
    ctx.mediaRoot = listsDir;
    ctx.hostBinarySetId = binarySetId;
    ctx.sharedInstallClient = true;
    ctx.isHpux = facts().is_hp;
    ctx.realPlatformId = platform().REALPLAT_ID;
    ctx.installedPackages = [] { return StringList{}; };

    // The asked packages with everything they require, requirements first.
    StringList order;
    try {
        PkgXMLHelper catalogue(ctx);
        RequiredPkgList required = catalogue.getRequiredPkgList(packageIds);
        // When the requirements cannot be resolved, whether the result is not ok or CatalogueError
        // is thrown, order stays empty and falls back to the asked ids below.
        if (required.ok())
            for (const auto& [id, props] : required.packages) order.push_back(id);
    } catch (const CatalogueError& e) {
        getLog().warning("Package requirements are not followed: {}", e.what());
    }
    if (order.empty()) order = packageIds;
    // Asked ids missing from the resolved list are appended, so none is dropped; e.g. asked {A, C}
    // with resolved {B, A} gives {B, A, C}.
    for (const auto& id : packageIds)
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);

    const std::string home = stripSlashes(installDir);
    // Destinations begin with the OvHomeDir placeholder; that many characters are cut and the
    // stripped install directory takes their place, e.g. OvHomeDir/bin/tool becomes
    // <home>/bin/tool.
    const std::size_t placeholder = std::string_view(INSTALL_HOME_PLACEHOLDER).size();
    std::vector<std::string> out;
    std::set<std::string> listed;
    try {
        BinaryInfo binaries(ctx, order, binarySetId);
        for (const auto& id : order) {
            for (const auto& entry : binaries.getBinariesForPkg(id)) {
                std::string dest = home + entry.destination.substr(placeholder);
                // A destination shared by several packages is kept once, at its first position.
                if (listed.insert(dest).second) out.push_back(std::move(dest));
            }
        }
    } catch (const CatalogueError& e) {
        // This covers a CatalogueError from the BinaryInfo constructor as well as from
        // getBinariesForPkg.
        error = e.what();
        return std::nullopt;
    }
    return out;
}

BinaryDestinations defaultBinaryDestinations() {
    return [](const std::vector<std::string>& ids, const std::string& binarySetId,
              const std::string& installDir, std::string& error) -> std::optional<std::vector<std::string>> {
        std::optional<std::string> dir;
        // The medium's list is used over the installed copy; each is accepted only if
        // BinaryInfo.xml is a regular file there.
        if (const auto& media = facts().MEDIA_LOCATION;
            media && isRegularFile(*media + "/" + BINARY_INFO_FILENAME))
            dir = *media;
        else if (std::string installed = stripSlashes(installDir) + "/" + INSTALLER_SUBDIR;
                 isRegularFile(installed + "/" + BINARY_INFO_FILENAME))
            dir = installed;
        if (!dir) {
            error = "Unable to find the binary information file BinaryInfo.xml";
            return std::nullopt;
        }
        return binaryDestinationsFromFiles(*dir, binarySetId, ids, installDir, error);
    };
}

std::pair<int, std::vector<std::string>> CRCChecker(const std::string& instance,
                                                    const std::vector<std::string>& packageNames,
                                                    const BinaryDestinations& source) {
    UpdatesRegistry reg(instance);
    // Installed packages with their names.
    std::vector<std::pair<std::string, std::string>> installed;
    // A missing list of installed packages counts as empty; a package without sPKGNAME gets an
    // empty name and can then be matched only by its id.
    for (const auto& id : reg.getListOfInstalledPackages().value_or(std::vector<std::string>{}))
        installed.emplace_back(id, reg.getRegistry("Installer/Subsystems/" + id, "sPKGNAME").value_or(""));

    // The ledger is checked before the asked names, so a missing ledger gives code 2 even when a
    // name is also unknown.
    auto ledgerText = readFile(reg.valuesFile("UpdateBinTransactions"));
    if (!ledgerText) {
        std::string msg = "Transactions registry is missing from registry. Cannot verify checksums.";
        getLog().error(msg);
        return {2, {msg}};
    }

    std::vector<std::string> ids;
    if (packageNames.empty()) {
        for (const auto& [id, name] : installed) ids.push_back(id);
    } else {
        // Each asked entry may be a package name or an id; duplicates collapse into one id, and
        // the first unknown entry stops the check with code 5.
        for (const auto& asked : packageNames) {
            auto it = std::find_if(installed.begin(), installed.end(), [&](const auto& p) {
                return p.second == asked || p.first == asked;
            });
            if (it == installed.end()) {
                getLog().error("Package {} is not installed", asked);
                return {5, {"Package is not installed"}};
            }
            if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) ids.push_back(it->first);
        }
    }

    const std::string installDir = reg.getRegistry("Base", "dORVANEHOME").value_or("");
    std::string error;
    // The binary set the instance was installed from.
    const std::string binarySetId = reg.getRegistry("", "sBinarySetID").value_or(platform().BinarySetID);
    auto destinations = source(ids, binarySetId, installDir, error);
    if (!destinations) {
        getLog().error(error);
        return {3, {error}};
    }

    std::map<std::string, TransactionEntry> ledger;
    // A later ledger entry with the same key overwrites an earlier one, so the last one recorded
    // for a path is used.
    for (auto& e : parseTransactions(*ledgerText)) ledger[e.key] = e;

    // While the disable marker exists, libodbc.so is left out of the check.
    const bool odbcDisabled = existsNoFollow(stripSlashes(installDir) + "/Base/libodbc.so.disable");
    struct Check {
        std::string path;
        std::string expected;
        std::optional<std::string> actual;  // known without reading the file (tar info file)
        std::string problem;                // a line already decided
        bool read = false;
    };
    std::vector<Check> checks;
    for (const auto& dest : *destinations) {
        // Exclusions match on the base name, so a listed name is skipped in every directory.
        const std::string name = baseName(dest);
        if (std::find(EXCLUSIONLIST_CRCCHECKER.begin(), EXCLUSIONLIST_CRCCHECKER.end(), name) !=
                EXCLUSIONLIST_CRCCHECKER.end() ||
            (odbcDisabled && name == "libodbc.so")) {
            getLog().debug("Skipping checksum verification of {}", dest);
            continue;
        }
        Check c{dest, "", std::nullopt, "", false};
        auto it = ledger.find(dest);
        // A path with no ledger entry, or one with an empty transaction id, is reported without
        // reading the file.
        if (it == ledger.end() || it->second.transactionId.empty()) {
            c.problem = fmt::format("{} : Missing information from registry ", dest);
        } else if (!it->second.checksum || it->second.checksum->empty()) {
            c.problem = fmt::format("{} : Missing checksum in the registry", dest);
        } else if (checksumsEqual(*it->second.checksum, IGNORE_CHECKSUM)) {
            continue;
        } else {
            c.expected = *it->second.checksum;
            if (existsNoFollow(dest)) {
                // Directories are skipped; any other existing path is queued for the parallel
                // read.
                if (isDir(dest)) continue;
                c.read = true;
            } else if (isArchiveName(dest)) {
                auto sum = getTarCheckSumFromInfoFile(getTarInfoFileName(dest));
                if (!sum) c.problem = fmt::format("{} : File does not exist", dest);
                else if (checksumsEqual(*sum, IGNORE_CHECKSUM)) continue;
                else c.actual = *sum;
            } else {
                c.problem = fmt::format("{} : File does not exist", dest);
            }
        }
        checks.push_back(std::move(c));
    }

    std::vector<std::string> toRead;
    for (const auto& c : checks)
        if (c.read) toRead.push_back(c.path);
    // The sums come back in toRead's order, which is the order of the checks with read set, so the
    // counter below matches them up.
    auto sums = computeCRCForFiles(toRead);

    std::vector<std::string> lines;
    std::size_t next = 0;
    for (auto& c : checks) {
        if (c.read) {
            c.actual = sums[next++];
            if (!c.actual) {
                std::string why;
                // The batch keeps no error text, so the file is opened again only to learn why it
                // failed.
                fileJamcrc(c.path, &why);
                c.problem = fmt::format("{} : Unable to compute checksum: {}", c.path, why);
            }
        }
        if (!c.problem.empty()) {
            lines.push_back(c.problem);
        } else if (!checksumsEqual(c.expected, *c.actual)) {
            lines.push_back(fmt::format("{} : Checksum verification failed. Expected checkum: {} Computed checksum: {}",
                                        c.path, c.expected, *c.actual));
        }
    }
    if (!lines.empty()) {
        getLog().error("Checksum verification failed");
        for (const auto& l : lines) getLog().error(l);
        // Code 1 carries every failure line, in the order of the destinations.
        return {1, lines};
    }
    getLog().info(CRC_OK_TEXT);
    return {0, {CRC_OK_TEXT}};
}

}  // namespace dzv
