/*
 * Reads update descriptions and file maps from an update medium. locateUpdates chooses one of four
 * layouts for a location and lists, for each update, its ini file, whether it is cumulative, its
 * folder and its file map. readIni turns each ini into an UpdateDescription and fills a
 * knownPackages map shared across calls, which DRIVERPKGS and REQUIRES resolution rely on, so the
 * order in which ini files are read matters. getFilesListForUpdate reads the file map for one
 * binary set and a set of packages. Every path taken from the medium passes through
 * confinedRelative before it is joined below a root.
 */
#include "updates/updatedescriptions.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "updates/updatehistory.h"

namespace dzv {

namespace {

constexpr const char* CU_MAP = "Config/CumulativeUpdatePackInstallMap.xml";
constexpr const char* UPDATE_MAP = "UpdateFileInstallMap.xml";

// Strips one trailing carriage return, so CRLF files read like LF files; a file that cannot be
// opened yields no lines.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Returns the trimmed text after the first '=', or an empty string when the line has none;
// '[ActiveSP]= SP2 ' gives 'SP2'.
std::string valueOf(const std::string& line) {
    auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
}

// "[1002:FileSystemCore]" -> (id, name).
std::optional<std::pair<std::string, std::string>> packageLine(const std::string& line) {
    // Tries each '[' in turn and matches only when one or more digits are followed by ':', so
    // '[ActiveSP]=x' is skipped and '[x][12:Core]' gives ("12","Core"); a missing ']' takes the
    // rest of the line as the name.
    auto open = line.find('[');
    while (open != std::string::npos) {
        size_t i = open + 1;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i > open + 1 && i < line.size() && line[i] == ':') {
            auto close = line.find(']', i);
            std::string id = line.substr(open + 1, i - open - 1);
            std::string name = trim(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
            return std::make_pair(id, name);
        }
        open = line.find('[', open + 1);
    }
    return std::nullopt;
}

long long toNumber(const std::string& text) {
    auto v = parseInt(trim(text));
    // Text that cannot be parsed, and negative values, count as 0.
    return v && *v >= 0 ? *v : 0;
}

// A path of the medium (or the tree) joined below `root`; nullopt when refused.
std::optional<std::string> below(const std::string& root, const std::string& rel) {
    auto r = confinedRelative(rel);
    if (!r) return std::nullopt;
    // An empty relative path yields the root itself; callers that need a file below the root must
    // check for that.
    return r->empty() ? root : joinPath(root, *r);
}

}  // namespace

// Refuses absolute paths, control characters, DEL, backslashes and any '..' part, and drops empty
// and '.' parts: 'a/./b//c' gives 'a/b/c', while './/.' gives an empty string, which means the
// root itself.
std::optional<std::string> confinedRelative(const std::string& rel) {
    if (rel.empty()) return std::string();
    if (rel.front() == '/') return std::nullopt;
    for (char c : rel)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    std::vector<std::string> parts;
    for (auto& p : split(rel, "/")) {
        if (p.empty() || p == ".") continue;  // "a//b", "a/./b": harmless, dropped
        if (p == "..") return std::nullopt;
        parts.push_back(p);
    }
    return join(parts, "/");
}

// ---- descriptions -----------------------------------------------------------------

bool UpdateDescription::isDatabaseUpdate() const {
    // The update counts as a database update when any of its packages is listed in SQL_DB_PKGS.
    return std::any_of(ALL_PKGS.begin(), ALL_PKGS.end(), [](const std::string& p) {
        return std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), p) != SQL_DB_PKGS.end();
    });
}

// Every type other than Official counts as diagnostic, including HotFix, HotFixFriendly and
// Friendly.
bool UpdateDescription::isDiagnostic() const { return updateType != updateType::Official; }

// The platform is the part of NAME before the first '_', or the whole name when there is no '_'.
std::string UpdateDescription::platform() const {
    auto u = NAME.find('_');
    return u == std::string::npos ? NAME : NAME.substr(0, u);
}

UpdateDescription readIni(const std::string& iniFile, bool isCUUpdate,
                          std::map<std::string, std::string>& knownPackages) {
    if (!isRegularFile(iniFile)) throw UpdateDescriptionError(fmt::format("Cannot read {}", iniFile));
    UpdateDescription d;
    bool haveName = false, haveTid = false, haveDriver = false;
    std::string driverText;
    for (const auto& line : readLines(iniFile)) {
        // Package lines add each id to ALL_PKGS once and map name to id both here and in the
        // caller's knownPackages; a later line with the same name replaces the earlier id.
        if (auto pkg = packageLine(line)) {
            if (std::find(d.ALL_PKGS.begin(), d.ALL_PKGS.end(), pkg->first) == d.ALL_PKGS.end())
                d.ALL_PKGS.push_back(pkg->first);
            d.packageIdsByName[pkg->second] = pkg->first;
            knownPackages[pkg->second] = pkg->first;
            continue;
        }
        // Only NAME= has to start the line; the other keys are found anywhere in it, and the first
        // test that matches wins.
        if (startsWith(line, "NAME=")) {
            d.NAME = valueOf(line);
            haveName = true;
        } else if (contains(line, "ALIASNAME=")) {
            d.ALIASNAME = valueOf(line);
        } else if (contains(line, "VERSION=")) {
            d.VERSION = valueOf(line);
        } else if (contains(line, "REQUIRES]=")) {
            d.REQUIRES = valueOf(line);
        } else if (contains(line, "[MaxMediaTransactionID]=")) {
            d.MaxMediaTransactionID = valueOf(line);
        } else if (contains(line, "[TransactionID]=")) {
            d.TransactionID = valueOf(line);
            // A TransactionID line with an empty value leaves haveTid false, so the ini is refused
            // below.
            haveTid = !d.TransactionID.empty();
        } else if (contains(line, "[ActiveSP]")) {
            std::string v = valueOf(line);
            // An empty value becomes SP0, which prefixes updTransactionID: SP0 and 1234 give
            // 'SP0_1234'.
            d.ActiveSP = v.empty() ? "SP0" : v;
        } else if (contains(line, "IsHotFixFriendly")) {
            d.IsHotFixFriendly = iequals(valueOf(line), "yes");
        } else if (contains(line, "IsHotFix]")) {
            d.IsHotFix = iequals(valueOf(line), "yes");
        } else if (contains(line, "ServicePackHotFix")) {
            d.ServicePackHotFix = valueOf(line);
        } else if (contains(line, "DRIVERPKGS]")) {
            driverText = valueOf(line);
            haveDriver = true;
        } else if (contains(line, "ContentType]")) {
            std::string v = valueOf(line);
            // Any ContentType other than AppStoreBin or DB counts as a regular update.
            d.UpdateOrigin = v == "AppStoreBin" ? APPSTORE_UPDATE : v == "DB" ? DB_UPDATE : REGULAR_UPDATE;
        }
    }
    if (!haveName || d.NAME.empty()) throw UpdateDescriptionError(fmt::format("{} has no NAME", iniFile));
    if (!haveTid) throw UpdateDescriptionError(fmt::format("{} has no TransactionID", iniFile));
    if (!haveDriver) throw UpdateDescriptionError(fmt::format("{} has no DRIVERPKGS line", iniFile));
    // At least three '_' parts are required, because the REQUIRES names below are built from the
    // first two.
    if (!isSafeUpdateDirName(d.NAME) || split(d.NAME, "_").size() < 3)
        throw UpdateDescriptionError(fmt::format("{}: the update name '{}' is not a valid update name", iniFile, d.NAME));
    d.NUMBER = updateNumberOf(d.NAME);
    // Unknown driver names are dropped, yet isDriver is set whenever the value is neither empty
    // nor None.
    if (!iequals(driverText, "None") && !driverText.empty()) {
        for (auto& n : split(driverText, ",")) {
            auto it = knownPackages.find(trim(n));
            if (it != knownPackages.end()) d.DriverPkgs.push_back(it->second);
        }
        d.isDriver = true;
    }
    // HotFixFriendly takes precedence over HotFix, which takes precedence over a 'prerelease'
    // number (in any case).
    if (d.IsHotFixFriendly)
        d.updateType = updateType::HotFixFriendly;
    else if (d.IsHotFix)
        d.updateType = updateType::HotFix;
    else if (icontains(d.NUMBER, "prerelease"))
        d.updateType = updateType::Friendly;
    else
        d.updateType = updateType::Official;
    d.updTransactionID = d.ActiveSP + "_" + d.TransactionID;
    d.INI_LOCATION = iniFile;
    d.IS_CUMULATIVE_UPDATE = isCUUpdate;
    // REQUIRES: "<number>[;<package name>,...]" items separated by ":".
    if (!iequals(d.REQUIRES, "None") && !d.REQUIRES.empty()) {
        auto f = split(d.NAME, "_");
        for (auto& item : split(d.REQUIRES, ":")) {
            std::string t = trim(item);
            if (t.empty()) continue;
            RequiredUpdate r;
            auto semi = t.find(';');
            std::string number = trim(t.substr(0, semi));
            // Keeps this update's first two name parts: with NAME 'lin_core_1500', the item
            // '1400;Core,Db' becomes 'lin_core_1400' with the ids of Core and Db, and an unknown
            // package gives '-1'.
            r.name = f[0] + "_" + f[1] + "_" + number;
            if (semi != std::string::npos) {
                for (auto& n : split(t.substr(semi + 1), ",")) {
                    std::string name = trim(n);
                    if (name.empty()) continue;
                    auto it = knownPackages.find(name);
                    r.packages.push_back(it == knownPackages.end() ? "-1" : it->second);
                }
            }
            d.requiredUpdates.push_back(std::move(r));
        }
    }
    return d;
}

std::optional<PackDescription> readPackDescription(const std::string& configDir) {
    std::string file = joinPath(configDir, "NLUpdatePack_Cumulative.ini");
    // Without the pack ini there is no description. Here the platform is the last '_' part of the
    // name, unlike UpdateDescription::platform, which takes the first.
    if (!isRegularFile(file)) return std::nullopt;
    PackDescription p;
    for (const auto& line : readLines(file)) {
        if (startsWith(line, "NAME=")) {
            p.name = valueOf(line);
            auto f = split(p.name, "_");
            p.platform = f.empty() ? "" : f.back();
        } else if (startsWith(line, "[ActiveSP]")) {
            p.activeSP = valueOf(line);
        } else if (startsWith(line, "[MaxMediaTransactionID]")) {
            p.maxMediaTransactionID = valueOf(line);
        } else if (startsWith(line, "[CUTransactionID]")) {
            p.cuTransactionID = valueOf(line);
        } else if (startsWith(line, "[CUVersion]")) {
            p.cuVersion = valueOf(line);
        } else if (startsWith(line, "[CUFriendlyName]")) {
            p.cuFriendlyName = valueOf(line);
        }
    }
    return p;
}

// ---- layouts ----------------------------------------------------------------------

std::optional<std::string> findMaintenancePack(const std::string& location) {
    // The location itself when it holds the cumulative map, otherwise its latest CU folder when
    // that folder holds one.
    if (isRegularFile(joinPath(location, CU_MAP))) return location;
    auto cu = getLatestCUFolder(location);
    if (cu && isRegularFile(joinPath(*cu, CU_MAP))) return cu;
    return std::nullopt;
}

LocatedUpdates locateUpdates(const std::string& location) {
    LocatedUpdates out;
    // Takes each subfolder of Updates with a safe name and a Config/update.ini as a non-cumulative
    // item with its own file map; other entries are skipped.
    auto looseFolder = [&](const std::string& folder) {
        std::string updates = joinPath(folder, "Updates");
        if (!isDirNoFollow(updates)) return;
        for (const auto& name : listDir(updates)) {
            std::string dir = joinPath(updates, name);
            if (!isDirNoFollow(dir)) continue;
            if (!isSafeUpdateDirName(name)) {
                getLog().warning("Skipping the update folder {}: not a valid update name", dir);
                continue;
            }
            std::string ini = joinPath(dir, "Config/update.ini");
            if (!isRegularFile(ini)) continue;
            out.items.push_back({ini, false, dir, joinPath(dir, std::string("Config/") + UPDATE_MAP)});
        }
    };
    auto listed = [&](const std::string& folder) {
        std::vector<std::string> names;
        // One update name per line; a missing Updates.txt gives no names.
        for (auto& l : readLines(joinPath(folder, "Config/Updates.txt"))) {
            std::string n = trim(l);
            if (n.empty()) continue;
            if (!isSafeUpdateDirName(n)) {
                getLog().warning("Skipping the listed update '{}': not a valid update name", n);
                continue;
            }
            names.push_back(n);
        }
        return names;
    };

    // Checked first: a maintenance pack's listed updates have their ini files under UpdateINI and
    // share the pack's map; loose Updates folders in the pack are added after them.
    if (auto pack = findMaintenancePack(location)) {
        out.layout = UpdateLayout::MaintenancePack;
        out.location = *pack;
        for (const auto& n : listed(*pack)) {
            std::string ini = joinPath(*pack, "UpdateINI/" + n + ".ini");
            if (!isRegularFile(ini)) continue;
            out.items.push_back({ini, true, *pack, joinPath(*pack, CU_MAP)});
        }
        looseFolder(*pack);
        return out;
    }
    out.location = location;
    std::string configIni = joinPath(location, "Config/update.ini");
    bool packIni = isRegularFile(joinPath(location, "Config/NLUpdatePack_Update.ini"));
    bool typePack = false;
    if (isRegularFile(configIni))
        for (auto& l : readLines(configIni))
            if (startsWith(trim(l), "TYPE") && valueOf(l) == "UPDATEPACK") typePack = true;
    // Either the pack ini or a TYPE=UPDATEPACK line marks an update pack. This test has to come
    // before the single-update test, which looks at the same update.ini.
    if (packIni || typePack) {
        out.layout = UpdateLayout::UpdatePack;
        for (const auto& n : listed(location)) {
            std::string dir = joinPath(location, "Updates/" + n);
            if (!isDirNoFollow(dir)) {
                getLog().info("Update directory path {} does not exist, skipping", dir);
                continue;
            }
            std::string ini = joinPath(dir, "Config/update.ini");
            if (!isRegularFile(ini)) continue;
            out.items.push_back({ini, false, dir, joinPath(dir, std::string("Config/") + UPDATE_MAP)});
        }
        return out;
    }
    if (isRegularFile(configIni)) {
        out.layout = UpdateLayout::SingleUpdate;
        out.items.push_back({configIni, false, location, joinPath(location, std::string("Config/") + UPDATE_MAP)});
        return out;
    }
    // With no ini at all, an Updates folder makes the location a loose folder; otherwise the
    // layout keeps its default and the list stays empty.
    if (isDirNoFollow(joinPath(location, "Updates"))) {
        out.layout = UpdateLayout::LooseFolder;
        looseFolder(location);
    }
    return out;
}

// ---- file lists -------------------------------------------------------------------

std::optional<std::vector<UpdateFile>> getFilesListForUpdate(const UpdateDescription& upd,
                                                             const std::vector<std::string>& packages,
                                                             const std::string& binarySetID,
                                                             const std::string& installDir,
                                                             const std::vector<std::string>& excludePackages) {
    if (upd.XML_LOCATION.empty() || !isRegularFile(upd.XML_LOCATION)) return std::nullopt;
    auto parsed = xml::parseFile(upd.XML_LOCATION);
    if (!parsed) throw UpdateDescriptionError(fmt::format("Cannot read the file map {}: {}", upd.XML_LOCATION, parsed.error));
    const xml::Element* scope = parsed.root.get();
    // A cumulative map describes several updates: the last UPUpdate whose UpdName equals NAME is
    // used, and when none matches the list is empty.
    if (upd.IS_CUMULATIVE_UPDATE) {
        scope = nullptr;
        for (const xml::Element* u : parsed.root->findall("UPUpdate"))
            if (u->get("UpdName", "") == upd.NAME) scope = u;
        if (!scope) return std::vector<UpdateFile>{};
    }
    const std::string sourceRoot = dirName(dirName(upd.XML_LOCATION));
    std::set<std::string> exclude(excludePackages.begin(), excludePackages.end());
    std::vector<UpdateFile> out;
    auto refuse = [&](const std::string& what, const std::string& value) {
        throw UpdateDescriptionError(
            fmt::format("The file map {} of update {} names {} '{}' that leaves its tree", upd.XML_LOCATION, upd.NAME, what,
                        value));
    };
    for (const xml::Element* set : scope->findall("UpdBinarySet")) {
        if (set->get("ID", "") != binarySetID) continue;
        for (const xml::Element* pkg : set->findall("UpdPackage")) {
            const std::string id = pkg->get("ID", "");
            if (std::find(packages.begin(), packages.end(), id) == packages.end() || exclude.count(id)) continue;
            const bool database = std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), id) != SQL_DB_PKGS.end();
            for (const xml::Element* b : pkg->findall("UpdBinary")) {
                UpdateFile f;
                f.package = id;
                f.name = b->get("Name", "");
                if (!isSafeUpdateDirName(f.name)) refuse("the file name", f.name);
                auto src = below(sourceRoot, b->get("SourcePath", ""));
                // A source that resolves to the root itself (an empty or '.' path) is refused,
                // just like one that leaves the tree.
                if (!src || *src == sourceRoot) refuse("the source", b->get("SourcePath", ""));
                f.source = *src;
                f.sizeInBytes = toNumber(b->get("SizeInBytes", "0"));
                f.installOrder = b->get("InstallOrder", "");
                f.installFlag = b->get("InstallFlag", "");
                // Database files keep InstallToPath and CheckSum as given, with no flag filter;
                // other files are taken only when InstallFlag is 'Install'.
                if (database) {
                    f.destination = b->get("InstallToPath", "");
                    f.checksum = b->get("CheckSum", "");
                } else {
                    if (f.installFlag != "Install") continue;
                    std::string to = b->get("InstallToPath", "");
                    if (to != "OvHomeDir" && !startsWith(to, "OvHomeDir/")) refuse("the destination", to);
                    // The OvHomeDir prefix maps to installDir: 'OvHomeDir/bin' gives 'bin', and
                    // plain 'OvHomeDir' gives '', which is installDir itself.
                    std::string rel = to.substr(std::string_view("OvHomeDir").size());
                    if (!rel.empty()) rel.erase(0, 1);  // the "/" after OvHomeDir
                    auto dir = below(installDir, rel);
                    if (!dir) refuse("the destination", to);
                    std::string name = f.name;
                    // A .gz file is installed under its name without the suffix, so 'tool.gz'
                    // lands as 'tool'; a name that is only '.gz' is refused.
                    if (endsWith(name, ".gz")) name.resize(name.size() - 3);
                    if (name.empty()) refuse("the file name", f.name);
                    f.destination = joinPath(*dir, name);
                    f.checksum = b->get("UncompressedChecksum", "");
                    auto us = b->get("UncompressedSize");
                    // Without UncompressedSize, the size is estimated as four times the compressed
                    // size: 1000 bytes gives 4000.
                    f.uncompressedSize = us ? toNumber(*us) : 4 * f.sizeInBytes;
                    f.fileType = b->get("FileType", "TEXT");
                }
                // Files that compare equal are kept once, in the order first seen.
                if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
            }
        }
    }
    return out;
}

}  // namespace dzv
