#include "media/crcchecker.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "media/crc.h"
#include "media/filehandler.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> binaryDestinationsFromFiles(const std::optional<std::string>& pkgXml,
                                                                    const std::string& binaryInfoXml,
                                                                    const std::vector<std::string>& packageIds,
                                                                    const std::string& installDir,
                                                                    std::string& error) {
    // Hard requirements of each package (union over its binary sets).
    std::map<std::string, std::vector<std::string>> requirements;
    if (pkgXml) {
        auto doc = xml::parseFile(*pkgXml);
        if (!doc) {
            error = fmt::format("Unable to read {}: {}", *pkgXml, doc.error);
            return std::nullopt;
        }
        for (const xml::Element* info : doc.root->findall("PackageInfoList/pkginfo")) {
            auto id = info->get("pkgID");
            if (!id) continue;
            auto& list = requirements[*id];
            for (const xml::Element* r : info->findall("RequiresHard"))
                if (auto rid = r->get("pkgID"); rid && std::find(list.begin(), list.end(), *rid) == list.end())
                    list.push_back(*rid);
        }
    }
    // Requirements first, each package once; a cycle in the catalogue ends at the first repeat.
    std::vector<std::string> order;
    std::set<std::string> seen;
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
        if (!seen.insert(id).second) return;
        if (auto it = requirements.find(id); it != requirements.end())
            for (const auto& r : it->second) visit(r);
        order.push_back(id);
    };
    for (const auto& id : packageIds) visit(id);

    auto doc = xml::parseFile(binaryInfoXml);
    if (!doc) {
        error = fmt::format("Unable to read {}: {}", binaryInfoXml, doc.error);
        return std::nullopt;
    }
    const std::string home = stripSlashes(installDir);
    std::vector<std::string> out;
    std::set<std::string> listed;
    for (const auto& id : order) {
        for (const xml::Element* pkg : doc.root->iter()) {
            if (pkg->tag() != "Package" || pkg->get("pkgID") != id || !pkg->parent() ||
                pkg->parent()->tag() != "Binary_Info")
                continue;
            for (const xml::Element* b : pkg->findall("Binary")) {
                if (b->get("InstallFlag", "") != "Install") continue;
                std::string dest = replaceAll(b->get("InstallToPath", ""), "OvHomeDir", home);
                if (dest.empty()) continue;
                if (listed.insert(dest).second) out.push_back(dest);
            }
        }
    }
    return out;
}

BinaryDestinations defaultBinaryDestinations() {
    return [](const std::vector<std::string>& ids, const std::string& installDir,
              std::string& error) -> std::optional<std::vector<std::string>> {
        auto pick = [&](const char* name) -> std::optional<std::string> {
            if (const auto& media = facts().MEDIA_LOCATION; media && isFile(*media + "/" + name))
                return *media + "/" + name;
            std::string installed = stripSlashes(installDir) + "/installer/" + name;
            if (isFile(installed)) return installed;
            return std::nullopt;
        };
        auto binaryInfo = pick("BinaryInfo.xml");
        if (!binaryInfo) {
            error = "Unable to find the binary information file BinaryInfo.xml";
            return std::nullopt;
        }
        auto pkgXml = pick("pkg.xml");
        if (!pkgXml) getLog().info("No package catalogue found; package requirements are not followed");
        return binaryDestinationsFromFiles(pkgXml, *binaryInfo, ids, installDir, error);
    };
}

std::pair<int, std::vector<std::string>> CRCChecker(const std::string& instance,
                                                    const std::vector<std::string>& packageNames,
                                                    const BinaryDestinations& source) {
    UpdatesRegistry reg(instance);
    // Installed packages with their names.
    std::vector<std::pair<std::string, std::string>> installed;
    for (const auto& id : reg.getListOfInstalledPackages().value_or(std::vector<std::string>{}))
        installed.emplace_back(id, reg.getRegistry("Installer/Subsystems/" + id, "sPKGNAME").value_or(""));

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
        for (const auto& asked : packageNames) {
            auto it = std::find_if(installed.begin(), installed.end(), [&](const auto& p) {
                return p.second == asked || p.first == asked;
            });
            if (it == installed.end()) {
                getLog().error(fmt::format("Package {} is not installed", asked));
                return {5, {"Package is not installed"}};
            }
            if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) ids.push_back(it->first);
        }
    }

    const std::string installDir = reg.getRegistry("Base", "dORVANEHOME").value_or("");
    std::string error;
    auto destinations = source(ids, installDir, error);
    if (!destinations) {
        getLog().error(error);
        return {3, {error}};
    }

    std::map<std::string, TransactionEntry> ledger;
    for (auto& e : parseTransactions(*ledgerText)) ledger[e.key] = e;

    const bool odbcDisabled = exists(stripSlashes(installDir) + "/Base/libodbc.so.disable");
    struct Check {
        std::string path;
        std::string expected;
        std::optional<std::string> actual;  // known without reading the file (tar info file)
        std::string problem;                // a line already decided
        bool read = false;
    };
    std::vector<Check> checks;
    for (const auto& dest : *destinations) {
        const std::string name = baseName(dest);
        if (std::find(EXCLUSIONLIST_CRCCHECKER.begin(), EXCLUSIONLIST_CRCCHECKER.end(), name) !=
                EXCLUSIONLIST_CRCCHECKER.end() ||
            (odbcDisabled && name == "libodbc.so")) {
            getLog().debug(fmt::format("Skipping checksum verification of {}", dest));
            continue;
        }
        Check c{dest, "", std::nullopt, "", false};
        auto it = ledger.find(dest);
        if (it == ledger.end() || it->second.transactionId.empty()) {
            c.problem = fmt::format("{} : Missing information from registry ", dest);
        } else if (!it->second.checksum || it->second.checksum->empty()) {
            c.problem = fmt::format("{} : Missing checksum in the registry", dest);
        } else if (checksumsEqual(*it->second.checksum, IGNORE_CHECKSUM)) {
            continue;
        } else {
            c.expected = *it->second.checksum;
            if (exists(dest)) {
                if (isDirectory(dest)) continue;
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
    auto sums = computeCRCForFiles(toRead);

    std::vector<std::string> lines;
    std::size_t next = 0;
    for (auto& c : checks) {
        if (c.read) {
            c.actual = sums[next++];
            if (!c.actual) {
                std::string why;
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
        return {1, lines};
    }
    getLog().info(CRC_OK_TEXT);
    return {0, {CRC_OK_TEXT}};
}

}  // namespace dzv
