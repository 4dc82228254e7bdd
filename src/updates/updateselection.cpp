/*
 * Works out which updates from update media should be installed on an instance, and which
 * installed updates they conflict with. readInstanceUpdateState gathers the instance's version,
 * service pack, packages, per-package update records and the transaction IDs of installed update
 * copies. UpdateInfo reads each located update description against that state, and select()
 * narrows them to updatesToBeInstalled. installedUpdateFiles lists the destination files of
 * updates already installed. checkIntersectingDiagBinaries matches those files against the files
 * of pending updates, removes pending updates beaten by a higher transaction ID, and rewrites
 * info.updatesToBeInstalled.
 */
#include "updates/updateselection.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/strutil.h"
#include "media/versioncompare.h"
#include "mssql/dbtool.h"
#include "registry/libregistry.h"
#include "updates/updatehistory.h"

namespace dzv {

namespace {

// Linear search, so the cost grows with list length; the record lists here are searched this way
// many times.
bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Keeps first-insertion order and drops repeats, so result lists never name the same update twice.
void addUnique(std::vector<std::string>& v, const std::string& x) {
    if (!has(v, x)) v.push_back(x);
}

// The update names a record list holds, reduced to their numbers.
std::vector<std::string> numbersOf(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(updateNumberOf(n));
    return out;
}

// Lowercased text before the first underscore, or the whole ID when there is none, e.g. "SP3_12"
// gives "sp3".
std::string lowerSP(const std::string& tid) {
    auto u = tid.find('_');
    return toLower(u == std::string::npos ? tid : tid.substr(0, u));
}

}  // namespace

// A non-empty transaction ID wins; otherwise the third dot-separated field of the product version
// is converted and prefixed with "sp". With fewer than three fields, a failed conversion, or
// neither input, the result is the empty string, which no hotfix service pack requirement will
// match.
std::string installedSPOf(const std::optional<std::string>& spTranID, const std::optional<std::string>& productVersion) {
    if (spTranID && !spTranID->empty()) return lowerSP(*spTranID);
    if (productVersion) {
        auto f = split(*productVersion, ".");
        if (f.size() >= 3)
            if (auto sp = convertSPNumberToSPString(trim(f[2]))) return "sp" + toLower(*sp);
    }
    return "";
}

// Values passed in for spTranID and binarySetID override the registry; each other field comes from
// the registry, and missing values become empty strings.
InstanceUpdateState readInstanceUpdateState(const std::string& instance, const std::string& installDir,
                                            const std::optional<std::string>& spTranID,
                                            const std::optional<std::string>& binarySetID) {
    InstanceUpdateState s;
    s.installDir = installDir;
    UpdatesRegistry reg(instance);
    s.version = reg.getRegistry("Base", "sVERSION").value_or("");
    auto tid = spTranID;
    // The registry is queried only when no ID was passed; a passed empty ID is kept, and
    // installedSPOf then falls back to the product version.
    if (!tid) tid = reg.getTransactionID(std::vector<std::string>{"SPTranID"})["SPTranID"];
    s.installedSPTranID = tid.value_or("");
    s.installedSP = installedSPOf(tid, reg.getRegistry("", "sProductVersion"));
    s.binarySetID = binarySetID.value_or(reg.getRegistry("", "sBinarySetID").value_or(""));
    s.updateOSID = reg.getRegistry("", "sUpdateOSID").value_or("");
    // The environment variable is a fallback used only when the registry value is missing or
    // empty.
    if (s.updateOSID.empty())
        if (const char* e = std::getenv("UPDATEOS_ID")) s.updateOSID = e;
    if (auto pkgs = reg.getListOfInstalledPackages()) s.installedPackages = *pkgs;
    for (const auto& p : s.installedPackages) {
        // Database packages take their records only from their database, so packRecords and
        // cumulativeRecords stay empty for them. If the fetch fails, the package gets no record
        // entry at all and later looks as if nothing is installed on it.
        if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), p) != SQL_DB_PKGS.end()) {
            // A database package: the patch names recorded in its database.
            std::string why;
            auto rows = mssql::fetchDBUpdatesForPkg(p, mssql::toolsFromRegistry(reg), &why);
            if (!rows) {
                getLog().warning("Failed to fetch DB updates information for package {} {}", p, why);
                continue;
            }
            for (const auto& r : *rows) s.updateRecords[p].push_back(r.name);
            continue;
        }
        // Other packages get three lists: loose update records, pack records, and the names in the
        // package's cumulative update mapping file.
        s.updateRecords[p] = reg.getInstalledUpdatesForPkg(p, true);
        s.packRecords[p] = reg.getInstalledCUUpdatesForPkg(p);
        for (const auto& [name, entry] : reg.getUpdateMapping(reg.updateRecordsFile(p, "CumulativeUpdate")))
            s.cumulativeRecords[p].push_back(name);
    }
    const std::string updates = joinPath(installDir, "Updates");
    // Each installed copy under Updates is keyed by its directory name. Unsafe names and
    // directories without update.ini are ignored, and a read error only logs a warning, so one bad
    // copy does not stop the scan.
    for (const auto& name : listDir(updates)) {
        if (!isSafeUpdateDirName(name)) continue;
        std::string ini = joinPath(joinPath(updates, name), "update.ini");
        if (!isRegularFile(ini)) continue;
        try {
            std::map<std::string, std::string> known;
            s.installedCopyTransactionID[name] = readIni(ini, false, known).updTransactionID;
        } catch (const std::exception& e) {
            getLog().warning("Cannot read the installed copy {}: {}", ini, e.what());
        }
    }
    return s;
}

// ---- UpdateInfo -------------------------------------------------------------------

UpdateInfo::UpdateInfo(const std::string& location, InstanceUpdateState st, bool binaryOnly)
    : updateLocation(location), state(std::move(st)) {
    // The order matters: located items are read first, each update's PKGS is built from
    // installedPackages, and select() runs last. So updatesToBeInstalled is already filled when
    // the constructor returns.
    installedPackages = state.installedPackages;
    located = locateUpdates(location);
    if (located.layout == UpdateLayout::MaintenancePack) pack = readPackDescription(joinPath(located.location, "Config"));
    // One map is passed to every readIni call in the loop, so all items share it.
    std::map<std::string, std::string> known;
    for (const auto& item : located.items) {
        UpdateDescription d = readIni(item.ini, item.packUpdate, known);
        if (binaryOnly && d.isDatabaseUpdate()) {
            getLog().info("Skipping DB update {} in binary only mode update installation", d.NAME);
            continue;
        }
        d.XML_LOCATION = item.mapFile;
        d.updateFolder = item.folder;
        // PKGS keeps ALL_PKGS order but only packages installed on this instance. An update whose
        // packages are all absent is later rejected as "no installed package".
        for (const auto& p : d.ALL_PKGS)
            if (has(installedPackages, p)) d.PKGS.push_back(p);
        // Keyed by NUMBER, so a later item with the same number replaces the earlier one.
        updatesIniDict[d.NUMBER] = std::move(d);
    }
    select();
}

// A cumulative update counts as held only through pack records. Any other update also counts
// through loose records, matched by name or number, or through cumulative mapping names.
std::vector<std::string> UpdateInfo::packagesHolding(const UpdateDescription& upd) const {
    std::vector<std::string> out;
    for (const auto& p : installedPackages) {
        auto pr = state.packRecords.find(p);
        bool inPack = pr != state.packRecords.end() && has(pr->second, upd.NAME);
        auto ur = state.updateRecords.find(p);
        bool inLoose = ur != state.updateRecords.end() && (has(ur->second, upd.NAME) || has(ur->second, upd.NUMBER));
        auto cr = state.cumulativeRecords.find(p);
        inLoose = inLoose || (cr != state.cumulativeRecords.end() && has(cr->second, upd.NAME));
        if (upd.IS_CUMULATIVE_UPDATE ? inPack : (inPack || inLoose)) out.push_back(p);
    }
    return out;
}

void UpdateInfo::select() {
    std::vector<std::string> applicable;
    for (auto& [number, d] : updatesIniDict) {
        // The update version must compare equal to the instance version; an empty instance version
        // rejects every update.
        if (state.version.empty() || compareVersions(d.VERSION, state.version) != 0) {
            getLog().info("{} is not a compatible update", d.NAME);
            notSelectedReason[number] = "not compatible";
            continue;
        }
        if (d.PKGS.empty()) {
            notSelectedReason[number] = "no installed package";
            continue;
        }
        applicable.push_back(number);
    }
    getLog().info("ServicePack installed = {}", state.installedSP);

    // Names here are removed from the installed records in the third pass, so those updates are
    // judged not installed and are chosen again.
    std::vector<std::string> excludedNames;  // rebuilt updates and pack updates recorded as loose
    for (const auto& number : applicable) {
        UpdateDescription& d = updatesIniDict[number];
        std::vector<std::string> holding = packagesHolding(d);
        // A friendly update already held is compared with its installed copy by transaction ID; a
        // missing copy defaults to "SP0_0". A newer media ID marks it rebuilt, and clearing
        // holding makes its file list be computed as for an update not yet held.
        if ((d.updateType == updateType::Friendly || d.updateType == updateType::HotFixFriendly) &&
            !d.isDatabaseUpdate() && !holding.empty()) {
            auto it = state.installedCopyTransactionID.find(d.NAME);
            std::string old = it == state.installedCopyTransactionID.end() ? "SP0_0" : it->second;
            if (mapTIDToTuple(d.updTransactionID) > mapTIDToTuple(old)) {
                getLog().info("Update {} is rebuilt, old transactionID = {}, new transactionID = {}", d.NAME, old,
                              d.updTransactionID);
                addUnique(rebuiltFriendlyUpdates, d.NAME);
                addUnique(excludedNames, d.NAME);
                holding.clear();
            } else {
                getLog().info("Update {} is not rebuilt, old transactionID = {}, new transactionID = {}", d.NAME, old,
                              d.updTransactionID);
            }
        }
        // A cumulative update found among a package's loose records is flagged;
        // checkIntersectingDiagBinaries later reports it in movedToPack.
        if (d.IS_CUMULATIVE_UPDATE) {
            for (const auto& p : installedPackages) {
                auto ur = state.updateRecords.find(p);
                if (ur != state.updateRecords.end() && has(ur->second, d.NAME)) {
                    addUnique(CUUpdatesInstalledAsLooseUpdates, d.NAME);
                    addUnique(excludedNames, d.NAME);
                }
            }
        }
        d.FileList = getFilesListForUpdate(d, installedPackages, state.binarySetID, state.installDir, holding);
        // Only a present but empty list blocks an update, and only a non-cumulative, non-database
        // one; a list that is not set blocks nothing.
        if (!d.IS_CUMULATIVE_UPDATE && d.FileList && d.FileList->empty() && !d.isDatabaseUpdate()) {
            getLog().info("Files list in the update is empty");
            d.DO_NOT_INSTALL = true;
            notSelectedReason[number] = "empty file list";
        }
        // Hotfixes need their service pack to equal the installed one after lowercasing, e.g.
        // "SP3" matches "sp3" from lowerSP.
        if ((d.updateType == updateType::HotFix || d.updateType == updateType::HotFixFriendly) &&
            toLower(d.ServicePackHotFix) != state.installedSP) {
            getLog().info("Skipping {} since, required SP = {} is not installed. Installed SP = {}", d.NAME,
                          d.ServicePackHotFix, state.installedSP);
            d.DO_NOT_INSTALL = true;
            notSelectedReason[number] = "feature release";
        }
    }

    // Third pass: an update is chosen if at least one of its packages lacks its number among the
    // package's combined records, after excluded names are removed. For example, with PKGS {A, B},
    // if only A records update 12, then 12 is still needed for B.
    std::vector<std::string> chosen;
    for (const auto& number : applicable) {
        const UpdateDescription& d = updatesIniDict[number];
        if (d.DO_NOT_INSTALL) continue;
        bool needed = false;
        for (const auto& p : d.PKGS) {
            std::vector<std::string> names;
            if (auto it = state.updateRecords.find(p); it != state.updateRecords.end())
                names.insert(names.end(), it->second.begin(), it->second.end());
            if (auto it = state.packRecords.find(p); it != state.packRecords.end())
                names.insert(names.end(), it->second.begin(), it->second.end());
            if (auto it = state.cumulativeRecords.find(p); it != state.cumulativeRecords.end())
                names.insert(names.end(), it->second.begin(), it->second.end());
            std::vector<std::string> kept;
            for (auto& n : names)
                if (!has(excludedNames, n)) kept.push_back(n);
            // Records hold update names, so they are reduced to numbers before being compared with
            // the dictionary key.
            if (!has(numbersOf(kept), number)) needed = true;
        }
        if (needed) chosen.push_back(number);
        else notSelectedReason[number] = "already installed";
    }
    getLog().info("Installable updates:{}", join(chosen, ","));
    // keyType 1 always produces a value, so the dereference holds.
    updatesToBeInstalled = *sortUpdates(chosen, 1);
}

// Groups numbers by update type, treating numbers not in the dictionary as Official, and emits the
// groups in the order Official, HotFix, HotFixFriendly, Friendly; types outside these four are
// dropped. keyType 1 sorts by ascending sequence number, with a missing number treated as -1 and
// so placed first. keyType 2 sorts by descending transaction ID. The sorts are stable, so ties
// keep input order, and any other keyType returns nullopt.
std::optional<std::vector<std::string>> UpdateInfo::sortUpdates(const std::vector<std::string>& numbers,
                                                                int keyType) const {
    if (keyType != 1 && keyType != 2) return std::nullopt;
    std::map<int, std::vector<std::string>> groups;
    for (const auto& n : numbers) {
        auto it = updatesIniDict.find(n);
        groups[it == updatesIniDict.end() ? updateType::Official : it->second.updateType].push_back(n);
    }
    std::vector<std::string> out;
    for (int t : {updateType::Official, updateType::HotFix, updateType::HotFixFriendly, updateType::Friendly}) {
        auto& g = groups[t];
        if (keyType == 1) {
            std::stable_sort(g.begin(), g.end(), [t](const std::string& a, const std::string& b) {
                return sequenceNumber(a, t).value_or(-1) < sequenceNumber(b, t).value_or(-1);
            });
        } else {
            std::stable_sort(g.begin(), g.end(), [this](const std::string& a, const std::string& b) {
                return mapTIDToTuple(updatesIniDict.at(a).updTransactionID) >
                       mapTIDToTuple(updatesIniDict.at(b).updTransactionID);
            });
        }
        out.insert(out.end(), g.begin(), g.end());
    }
    return out;
}

// Names are returned in installation order because they follow updatesToBeInstalled.
std::vector<std::string> UpdateInfo::getAllUpdateNames() const {
    std::vector<std::string> out;
    for (const auto& n : updatesToBeInstalled) out.push_back(updatesIniDict.at(n).NAME);
    return out;
}

void UpdateInfo::recomputeFileList(const std::string& number) {
    auto& d = updatesIniDict.at(number);
    // Unlike select(), no holding list is passed here.
    d.FileList = getFilesListForUpdate(d, installedPackages, state.binarySetID, state.installDir);
}

// ---- conflicts --------------------------------------------------------------------

std::vector<InstalledUpdateFiles> installedUpdateFiles(const InstanceUpdateState& state,
                                                       const std::vector<std::pair<std::string, int>>& historyUpdates) {
    // Gives one entry per history update, except unsafe names, which get none. When update.ini is
    // missing or unreadable, the entry is kept with no destinations.
    std::vector<InstalledUpdateFiles> out;
    for (const auto& [name, type] : historyUpdates) {
        InstalledUpdateFiles f{name, type, {}};
        if (!isSafeUpdateDirName(name)) continue;
        const std::string dir = joinPath(joinPath(state.installDir, "Updates"), name);
        const std::string ini = joinPath(dir, "update.ini");
        if (isRegularFile(ini)) {
            try {
                std::map<std::string, std::string> known;
                UpdateDescription d = readIni(ini, false, known);
                d.XML_LOCATION = joinPath(dir, "UpdateFileInstallMap.xml");
                std::vector<std::string> pkgs;
                for (const auto& p : state.installedPackages) {
                    auto ur = state.updateRecords.find(p);
                    if (ur != state.updateRecords.end() && has(ur->second, name)) pkgs.push_back(p);
                }
                // Packages whose loose records name the update are used; if there are none, all
                // installed packages are used.
                if (pkgs.empty()) pkgs = state.installedPackages;
                std::vector<std::string> skipped;
                // Destinations listed in skippedFilesList, one per trimmed non-empty line, are
                // left out; a missing file yields no lines.
                std::ifstream in(joinPath(dir, "skippedFilesList"));
                for (std::string line; std::getline(in, line);)
                    if (!trim(line).empty()) skipped.push_back(trim(line));
                if (auto list = getFilesListForUpdate(d, pkgs, state.binarySetID, state.installDir)) {
                    for (const auto& file : *list)
                        if (!has(skipped, file.destination)) f.destinations.push_back(file.destination);
                }
            } catch (const std::exception& e) {
                getLog().warning("Cannot read the files of the installed update {}: {}", name, e.what());
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

ConflictResult checkIntersectingDiagBinaries(UpdateInfo& info, const ConflictInputs& in) {
    ConflictResult r;
    // byTid runs from the highest transaction ID down, so a lower rank means a newer update.
    auto byTid = *info.sortUpdates(info.updatesToBeInstalled, 2);
    auto rank = [&](const std::string& number) {
        return std::find(byTid.begin(), byTid.end(), number) - byTid.begin();
    };
    // Pairs (destination, update name) per kind: installed ones, then those to install.
    struct Pair {
        std::string file, name;
        std::optional<std::string> number;  // set for an update to install
    };
    // Keyed by update type, each list holds the installed updates' destinations first, then those
    // of pending updates.
    std::map<int, std::vector<Pair>> pairs;
    for (const auto& u : in.installed)
        for (const auto& d : u.destinations) pairs[u.type].push_back({d, u.name, std::nullopt});
    for (const auto& number : info.updatesToBeInstalled) {
        const auto& d = info.updatesIniDict.at(number);
        if (d.FileList)
            for (const auto& f : *d.FileList) pairs[d.updateType].push_back({f.destination, d.NAME, number});
    }

    if (in.packFeatureReleaseID) {
        for (const auto& [name, tid] : in.installedTransactionIDs) {
            // An installed update is queued for removal unless compareTransactionIDs returns 1 for
            // its ID against the pack's feature release ID, and only if its name is among the
            // installed names.
            if (compareTransactionIDs(tid, *in.packFeatureReleaseID) != 1 && in.installedNames.count(name)) {
                getLog().info("Installed update transaction id is lower than media transaction id. Adding to uninstall list.");
                addUnique(r.lowerOfficialToRemove, name);
            }
        }
    }

    for (const auto& number : byTid) {
        const auto& u = info.updatesIniDict.at(number);
        if (has(info.CUUpdatesInstalledAsLooseUpdates, u.NAME)) {
            getLog().info("Maintenance release update {} installed as loose update. Adding to list of updates to be moved "
                          "to maintenance release",
                          u.NAME);
            addUnique(r.movedToPack, u.NAME);
        }
        if (!u.FileList) continue;
        for (const auto& f : *u.FileList) {
            // Installed or pending files of Friendly, HotFix and HotFixFriendly kinds are checked;
            // HotFix files only against Official or Friendly updates. Official files are never
            // compared.
            for (int kind : {updateType::Friendly, updateType::HotFix, updateType::HotFixFriendly}) {
                if (kind == updateType::HotFix && u.updateType != updateType::Official &&
                    u.updateType != updateType::Friendly)
                    continue;
                for (const auto& p : pairs[kind]) {
                    if (p.file != f.destination || p.name == u.NAME) continue;
                    const bool installed = in.installedNames.count(p.name) > 0;
                    if (installed && !has(r.intersecting, p.name) && !has(r.expiredHotfixes, p.name)) {
                        // Only HotFix-kind matches can be reported as expired; every other
                        // installed match is reported as intersecting.
                        if (kind == updateType::HotFix && in.expired.count(p.name)) {
                            r.expiredHotfixes.push_back(p.name);
                        } else {
                            r.intersecting.push_back(p.name);
                            r.triples.emplace_back(f.destination, p.name, u.NAME);
                            if ((kind == updateType::Friendly && u.updateType == updateType::Friendly) ||
                                (kind == updateType::HotFixFriendly && u.updateType == updateType::HotFixFriendly))
                                r.diagOverDiag = true;
                        }
                    }
                    // A pending update sharing a file with a newer pending update is skipped. For
                    // example, with byTid [7, 3], update 3 matching a file of 7 gives rank 0 < 1,
                    // so 3 is skipped and the triple (file, name of 3, name of 7) is recorded.
                    if (p.number && rank(*p.number) < rank(number) && !has(r.skipped, number)) {
                        r.skipped.push_back(number);
                        r.triples.emplace_back(f.destination, u.NAME, p.name);
                    }
                }
            }
        }
    }

    std::vector<std::string> remaining;
    for (const auto& n : info.updatesToBeInstalled)
        if (!has(r.skipped, n)) remaining.push_back(n);
    // Updates that survive are put back into sequence order.
    info.updatesToBeInstalled = *info.sortUpdates(remaining, 1);
    std::vector<std::string> skippedNames;
    for (const auto& n : r.skipped) skippedNames.push_back(info.updatesIniDict.at(n).NAME);
    getLog().info("The following updates will be skipped: {}", join(skippedNames, ","));

    // Expired hotfixes fail the check before intersections are considered.
    if (!r.expiredHotfixes.empty()) {
        getLog().info("The following hotfixes are intersecting but have been expired, {}", join(r.expiredHotfixes, ","));
        r.ok = false;
        return r;
    }
    if (!r.intersecting.empty() || !r.skipped.empty()) {
        std::vector<std::string> t;
        for (const auto& [b, u, o] : r.triples) t.push_back(fmt::format("({}, {}, {})", b, u, o));
        getLog().info("Intersecting binaries found, intersectingBinariesList = [{}]", join(t, ", "));
        // Intersections are accepted only in silent mode with removal allowed, and never when a
        // diagnostic update would overwrite one of its own kind.
        r.ok = in.silent && in.removeIntersectingDiagUpdates && !r.diagOverDiag;
        return r;
    }
    getLog().info("No Intersecting diagnostic changes found, proceeding with updates installation");
    return r;
}

}  // namespace dzv
