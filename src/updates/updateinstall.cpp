/*
 * Drives one update run of an instance. UpdateInstallerProcess is called in a fixed order:
 * InstancePageController finds the instance, recovers interrupted runs and opens the history.
 * InitializeUpdateInstallController reads the update descriptions and checks the maintenance pack.
 * CheckIntersectingDiagBinariesController and CheckDiskSpaceController decide whether the run may
 * go on, and installTasks turns the remaining work into Commands that are run in sequence. The
 * steps share instance, installDir, startTime, the history handle, installUpdates, the removal
 * queues and the conflict result. A marker file under Updates carries startTime across a killed
 * run, and endRun deletes it; installUpdatesSilently drives the whole sequence and stops at the
 * first failure.
 */
#include "updates/updateinstall.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "media/versioncompare.h"
#include "mssql/dbtool.h"
#include "registry/libregistry.h"
#include "updates/dbupdate.h"
#include "updates/updatejournal.h"
#include "updates/updatepatch.h"
#include "updates/updateremoval.h"

namespace dzv {

namespace {

// Linear search. addUnique keeps the order of first insertion and drops repeats, so a removal
// queue filled from several sources holds each name only once.
bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }
void addUnique(std::vector<std::string>& v, const std::string& x) {
    if (!has(v, x)) v.push_back(x);
}

// lstat does not follow links, so a missing path, a symbolic link, a directory or any other
// non-regular file counts as 0 bytes in every size estimate below.
long long fileSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

// A name counts as an archive when it ends with one of these suffixes or contains ".tmpl"
// anywhere; CheckDiskSpaceController adds extra room for such destinations.
bool isArchiveName(const std::string& name) {
    return endsWith(name, ".tgz") || endsWith(name, ".tar.gz") || endsWith(name, ".tbz") || endsWith(name, "tar.bz2") ||
           endsWith(name, ".tar") || contains(name, ".tmpl");
}

// Bytes of every regular file below `dir` (no link followed).
long long treeSize(const std::string& dir) {
    // Recurses only into real directories (isDirNoFollow). A link to a directory goes to fileSize,
    // which returns 0 for it, so a linked tree is never counted twice or walked in a loop.
    long long total = 0;
    for (const auto& e : listDir(dir)) {
        std::string p = joinPath(dir, e);
        if (isDirNoFollow(p))
            total += treeSize(p);
        else
            total += fileSize(p);
    }
    return total;
}

// Integer division rounds down: 1572864 bytes (1.5 MiB) gives 1, and anything below 1048576 bytes
// gives 0.
long long toMB(long long bytes) { return bytes / 1048576; }

// Turns a step time into whole seconds, e.g. "12.75" -> 12.75 -> floor 12 -> "12". Text that stod
// cannot parse gives "0", so the std::stoll call on the result does not throw on bad input.
std::string stepSecondsText(const std::string& stepTime) {
    try {
        return std::to_string(static_cast<long long>(std::floor(std::stod(stepTime))));
    } catch (const std::exception&) {
        return "0";
    }
}

// How an interrupted run's records are undone or finished (records before the history entry).
updates::RecoveryHooks recoveryHooks(const std::string& instance, const std::string& installDir) {
    // Undoing the records of an interrupted install and finishing those of an interrupted removal
    // use the same drop of update records. The lambda captures instance and installDir by value,
    // so the hooks stay valid after this function returns.
    updates::RecoveryHooks h;
    auto drop = [instance, installDir](const updates::Journal& j) {
        return updates::dropUpdateRecords(instance, installDir, j);
    };
    h.undoInstallRecords = drop;
    h.finishRemovalRecords = drop;
    return h;
}

// The step of an update run that has begun its work: <install dir>/Updates/.updaterun holds
// its time until the run ends, so a run killed on the way is resumed in the same step.
std::string runMarkerPath(const std::string& installDir) { return joinPath(updates::updatesRoot(installDir), ".updaterun"); }

// Temporary files of whole-file writes (".<name>.tmp-<process id>") that a killed run left in the
// update directories and the instance's registry; a file whose process still runs is kept.
void removeWriteLeftovers(const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        if (!isDirNoFollow(root)) continue;
        // The error_code overloads make a directory that cannot be read end the walk of that root
        // quietly instead of throwing; directory_options::none leaves directory links unfollowed.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::none, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!isAtomicTempName(name)) continue;
            const std::string path = it->path().string();
            // Only regular files are deleted; a link with a matching name is left alone.
            if (!isRegularFileNoFollow(path)) continue;
            // The process id is the text after the last ".tmp-", e.g. ".x.tmp-4242" -> 4242. Text
            // that does not parse, a value of zero or below, and this process's own id all keep
            // the file.
            auto pid = parseInt(name.substr(name.rfind(".tmp-") + 5));
            if (!pid || *pid <= 0 || *pid == ::getpid()) continue;
            // Signal 0 only probes whether the process exists. EPERM means it exists under another
            // user, so its temporary file is kept too.
            if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM) continue;  // still running
            if (FsResult r = beneath::unlink(path); !r)
                getLog().warning("Cannot remove the leftover {}: {}", path, r.error);
            else
                getLog().info("Removed {} left by an interrupted run", path);
        }
    }
}

}  // namespace

// The settings live in the run context. When set, their removeUpdates, installDBUpdate and
// postUpdate hooks replace the built-in removal, database install and post-update steps below.
UpdateInstallSettings& updateInstallSettings() { return runContext().part<UpdateInstallSettings>(); }

// <medium>/<OS id>/LooseUpdates is used only when the id is non-empty, passes isSafeUpdateDirName
// and names an existing real directory. For example, medium "/m" and id "X" give
// "/m/X/LooseUpdates" when it exists; otherwise the medium itself is used.
std::string defaultUpdatesLocation(const std::string& medium, const std::string& updateOSID) {
    if (!updateOSID.empty() && isSafeUpdateDirName(updateOSID)) {
        std::string loose = joinPath(joinPath(medium, updateOSID), "LooseUpdates");
        if (isDirNoFollow(loose)) return loose;
    }
    return medium;
}

// Every entry this run writes shares this step time. InstancePageController replaces it with the
// time in a valid run marker when an earlier run was killed.
UpdateInstallerProcess::UpdateInstallerProcess(UpdateInstallOptions o) : options(std::move(o)) {
    startTime = formatStepTime(currentStepTime());
}

// ---- steps --------------------------------------------------------------------------

Outcome UpdateInstallerProcess::InstancePageController() {
    // Refuses unless the run state names a valid instance whose answers give an absolute install
    // directory that exists as a real directory.
    RunState& rs = runState();
    if (!rs.SETUP_INSTANCE || !isValidInstanceName(*rs.SETUP_INSTANCE)) {
        getLog().error("Instance cannot be determined. Please check if orvane_vm file is present in the installation "
                       "directory.");
        return Outcome::refuse("Instance cannot be determined");
    }
    instance = *rs.SETUP_INSTANCE;
    // An update run reads the instance's answers afresh; inside a package install they are the install's own.
    if (!rs.PKG_INSTALL || inputs().instance() != instance) initializeAnswers(instance);
    installDir = stripSlashes(inputs().text("installDir").value_or(""));
    if (installDir.empty() || installDir.front() != '/' || !isDirNoFollow(installDir))
        return Outcome::refuse(fmt::format("The install directory of {} is not known", instance));
    beneath::protectTree(installDir);
    beneath::protectTree(instanceRegistryDir(instance));
    setNLInstallUserTypeInfo();
    // Every update run first finishes or rolls back the update runs that a crash interrupted.
    UpdatesRegistry reg(instance);
    // Recovery runs before the history handle is created below, so the handle reads the file as
    // recovery left it. A failed recovery ends the run with its own outcome.
    if (Outcome r = updates::recoverInterruptedRuns(installDir, &reg, recoveryHooks(instance, installDir)); !r) {
        getLog().error("Cannot recover an interrupted update run: {}", r.message);
        return r;
    }
    // Stale temporary files are swept only after recovery, in the update directories and the
    // instance's registry directory.
    removeWriteLeftovers({updates::updatesRoot(installDir), instanceRegistryDir(instance)});
    try {
        // STAGE_FILES selects the installer directory's copy of the history. A history that cannot
        // be parsed refuses the step instead of throwing.
        updateHistoryHandle = std::make_unique<UpdateHistory>(installDir, runState().STAGE_FILES);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
    // A run that was killed after it began its work: this one goes on in the same step.
    if (auto text = readFile(runMarkerPath(installDir))) {
        std::string t = trim(*text);
        // A marker is trusted only when it is non-empty, shorter than 32 characters and made of
        // digits and dots, e.g. "1700000000.5". Anything else is ignored and the constructor's
        // time stays.
        bool valid = !t.empty() && t.size() < 32 &&
                     std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
        if (valid) {
            getLog().info("Resuming the interrupted update run of step {}", t);
            startTime = t;
        }
    }
    return Outcome::accept();
}

// Does nothing when InstancePageController never set installDir. Otherwise it deletes the marker
// so the next run starts a step of its own; the silent driver calls it after failures as well, so
// only a killed run is resumed.
void UpdateInstallerProcess::endRun() {
    if (installDir.empty()) return;
    const std::string marker = runMarkerPath(installDir);
    if (existsNoFollow(marker))
        if (FsResult r = beneath::unlink(marker); !r) getLog().warning("Cannot remove {}: {}", marker, r.error);
}

// Returns a localization key with a code in `code`, or nullopt when the pack applies. The checks
// run in this order: platform (3), staging skip, no feature-release transaction (2), installed
// feature release higher (1), no pack installed yet, then pack id comparison (2).
std::optional<std::string> UpdateInstallerProcess::packVersionCheck(int& code) {
    code = 0;
    if (!pack) return std::nullopt;
    UpdatesRegistry reg(instance);
    // The recorded OS id wins; the UPDATEOS_ID environment variable is used only when the registry
    // has none.
    std::string osid = reg.getRegistry("", "sUpdateOSID").value_or("");
    if (osid.empty())
        if (const char* e = std::getenv("UPDATEOS_ID")) osid = e;
    if (!osid.empty() && osid != pack->platform) {
        getLog().info("Installed maintenance release platform( {} ) is not same as media maintenance release ( {} ).", osid,
                      pack->platform);
        code = 3;
        return "HPK_PLATFORM_ERR";
    }
    if (runState().STAGE_FILES) {
        getLog().info("Ignoring version check with installed instance for custom package creation");
        return std::nullopt;
    }
    // A transaction id passed in the options takes precedence over the registry's SPTranID.
    auto installed = options.spTranID;
    if (!installed) installed = reg.getTransactionID(std::vector<std::string>{"SPTranID"})["SPTranID"];
    if (!installed || installed->empty()) {
        getLog().info("Feature release Transaction id is None. Maintenance release is not applicable");
        code = 2;
        return "CU_VERSION_CONFLICT";
    }
    if (compareTransactionIDs(*installed, pack->featureReleaseID()) == 1) {
        getLog().info("Installed feature release version is higher than media feature release version. Maintenance "
                      "release is not applicable.");
        code = 1;
        return "CU_SP_VERSION_CONFLICT";
    }
    auto up = reg.getTransactionID(std::vector<std::string>{"UP_Transaction"})["UP_Transaction"];
    // The literal text "None" counts as no installed pack, the same as a missing or empty value.
    if (!up || up->empty() || *up == "None") {
        getLog().info("There is no maintenance release installed yet.");
        installedPackIsLower = true;
        return std::nullopt;
    }
    // Pack ids are "<CU version>_<CU transaction>": the version decides, then the transaction.
    auto key = [](const std::string& id) {
        auto f = split(id, "_");
        return std::make_pair(parseInt(f.empty() ? "" : f[0]).value_or(0),
                              parseInt(f.size() > 1 ? f[1] : "").value_or(0));
    };
    if (key(*up) > key(pack->packID())) {
        getLog().info("Installed maintenance release version is higher than media maintenance release version. "
                      "Maintenance release is not applicable.");
        code = 2;
        return "CU_VERSION_CONFLICT";
    }
    // Equal keys leave installedPackIsLower false, so reapplying the installed pack does not queue
    // the diagnostic removals in InitializeUpdateInstallController.
    if (key(*up) < key(pack->packID())) installedPackIsLower = true;
    return std::nullopt;
}

// The int is the version-check code, and 0 for every other outcome.
std::pair<Outcome, int> UpdateInstallerProcess::InitializeUpdateInstallController() {
    updatesLocation = options.updatesLocation.value_or("");
    if (updatesLocation.empty()) {
        std::string osid = UnixRegistryHelper(instance).getRegistry("", "sUpdateOSID").value_or("");
        updatesLocation = defaultUpdatesLocation(facts().MEDIA_LOCATION.value_or(""), osid);
    }
    getLog().info("Installing updates from: {}. Please check UpdateInfo.log for more information.", updatesLocation);
    // Only a location that holds a maintenance pack sets `pack`; every later pack-specific step
    // checks it.
    if (auto p = findMaintenancePack(updatesLocation)) {
        pack = readPackDescription(joinPath(*p, "Config"));
        int code = 0;
        if (auto err = packVersionCheck(code)) return {Outcome::refuse(getLocalizedString(*err)), code};
    }
    // Database connectivity is checked only when database patches are not skipped, the run is not
    // binary-only, and at least one installed package is among SQL_DB_PKGS.
    if (!options.skipDBpatchinstall && !options.binaryOnly) {
        UnixRegistryHelper reg(instance);
        std::vector<std::string> dbPkgs;
        for (const auto& p : reg.getListOfInstalledPackages().value_or(std::vector<std::string>{}))
            if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), p) != SQL_DB_PKGS.end()) dbPkgs.push_back(p);
        if (!dbPkgs.empty() && !mssql::verify_db_connectivity(dbPkgs, mssql::toolsFromRegistry(reg))) {
            getLog().error("Failed to connect to databases");
            return {Outcome::refuse("Failed to connect to databases"), 0};
        }
    }
    try {
        InstanceUpdateState state =
            readInstanceUpdateState(instance, installDir, options.spTranID, options.binarySetID);
        // PACKAGES_TO_UPDATE, when set, replaces the installed package list, so only those
        // packages are considered for updates.
        if (auto only = runState().PACKAGES_TO_UPDATE) state.installedPackages = *only;
        installUpdates = std::make_unique<UpdateInfo>(updatesLocation, std::move(state), options.binaryOnly);
    } catch (const std::exception& e) {
        getLog().error("Cannot read the updates at {}: {}", updatesLocation, e.what());
        return {Outcome::refuse(e.what()), 0};
    }
    // Rebuilt friendly updates are queued for removal so they can be installed afresh;
    // installOneUpdate relies on them holding no packages by then.
    for (const auto& n : installUpdates->rebuiltFriendlyUpdates) addUnique(updatesToBeRemoved, n);
    // A maintenance pack over a lower (or no) pack: every installed diagnostic update goes first (queued).
    if (pack && installedPackIsLower) {
        auto diag = updateHistoryHandle->getListOfDiagUpdatesFromUpdatesHistoryXML();
        // Only the friendly and hotFixFriendly kinds are queued. Official and hotFix entries stay
        // for the conflict check to judge.
        std::vector<std::string> names = diag["friendly"];
        names.insert(names.end(), diag["hotFixFriendly"].begin(), diag["hotFixFriendly"].end());
        if (names.empty()) getLog().info("No diag updates present to uninstall");
        for (const auto& n : names) addUnique(updatesToBeRemoved, n);
    }
    return {Outcome::accept(), 0};
}

// Installation goes ahead only when at least one update is left to install.
bool UpdateInstallerProcess::ConfirmInstallationController() {
    if (installUpdates && !installUpdates->updatesToBeInstalled.empty()) return true;
    return false;
}

// With no descriptions it reports a bad directory. With exactly one it reports the first reason
// that applies: already held, service pack mismatch, platform mismatch, otherwise the package.
// With several it gives a generic message.
std::string UpdateInstallerProcess::nothingToInstallMessage() const {
    if (!installUpdates || installUpdates->updatesIniDict.empty()) return getLocalizedString("BAD_UPDATE_DIRECTORY");
    if (installUpdates->updatesIniDict.size() == 1) {
        const UpdateDescription& d = installUpdates->updatesIniDict.begin()->second;
        if (!installUpdates->packagesHolding(d).empty())
            return formatLocalizedString("UPDATE_ALREADY_INSTALLED", {d.NAME});
        // The description's service pack is lowered before the comparison; installedSP is compared
        // exactly as stored.
        if (!d.ServicePackHotFix.empty() && toLower(d.ServicePackHotFix) != installUpdates->state.installedSP)
            return formatLocalizedString("ERR_UPDATE_SP", {d.NAME, toUpper(d.ServicePackHotFix),
                                                           toUpper(installUpdates->state.installedSP)});
        if (!installUpdates->state.updateOSID.empty() && d.platform() != installUpdates->state.updateOSID)
            return formatLocalizedString("ERR_UPDATE_PLATFORM", {d.NAME, d.platform(), installUpdates->state.updateOSID});
        return formatLocalizedString("ERR_UPDATE_PACKAGE", {d.NAME});
    }
    return getLocalizedString("INSTALLABLE_UPDATES_NOT_FOUND");
}

// Gathers installed names from update and pack records, expired names from the history, each
// history entry with its kind, and the transaction ids of official entries only. The result is
// kept in `conflicts` for the disk check and the removal list.
const ConflictResult& UpdateInstallerProcess::CheckIntersectingDiagBinariesController() {
    ConflictInputs in;
    in.silent = options.silent;
    in.removeIntersectingDiagUpdates = options.removeIntersectingDiagUpdates;
    const InstanceUpdateState& st = installUpdates->state;
    for (const auto& [p, names] : st.updateRecords) in.installedNames.insert(names.begin(), names.end());
    for (const auto& [p, names] : st.packRecords) in.installedNames.insert(names.begin(), names.end());
    for (auto& n : updateHistoryHandle->getExpiredUpdates()) in.expired.insert(n);
    std::vector<std::pair<std::string, int>> historyUpdates;
    const std::pair<const char*, int> kinds[] = {{"official", updateType::Official},
                                                 {"friendly", updateType::Friendly},
                                                 {"hotFix", updateType::HotFix},
                                                 {"hotFixFriendly", updateType::HotFixFriendly}};
    // The map is a local copy read from disk, so operator[] on a missing category just yields an
    // empty list.
    auto diag = updateHistoryHandle->getListOfDiagUpdatesFromUpdatesHistoryXML();
    for (const auto& [cat, type] : kinds)
        for (const auto& n : diag[cat]) {
            historyUpdates.emplace_back(n, type);
            if (type == updateType::Official) {
                auto it = st.installedCopyTransactionID.find(n);
                if (it != st.installedCopyTransactionID.end()) in.installedTransactionIDs[n] = it->second;
            }
        }
    in.installed = installedUpdateFiles(st, historyUpdates);
    if (pack) in.packFeatureReleaseID = pack->featureReleaseID();
    conflicts = checkIntersectingDiagBinaries(*installUpdates, in);
    // Lower official updates join the removal queue. Updates now carried by the pack are queued
    // for movePackUpdatesRecordedAsLoose.
    for (const auto& n : conflicts.lowerOfficialToRemove) addUnique(updatesToBeRemoved, n);
    for (const auto& n : conflicts.movedToPack) addUnique(updatesToBeMovedToCUPack, n);
    // In a silent run a conflict also sets the job status that the caller reports.
    if (!conflicts.ok && options.silent) runState().PUSH_JOB_STATUS = QUPDATE_CONFLICTING_DIAG_UPDATE;
    return conflicts;
}

// The requirement is the largest single update, not the sum, since updates are applied one at a
// time. Per file it takes the larger of the current and new size, plus the new size again for an
// existing archive: a 30 MB file replaced by 50 MB needs 50, and 100 when it is an existing
// .tar.gz.
DiskCheck UpdateInstallerProcess::CheckDiskSpaceController() {
    DiskCheck d;
    long long largest = 0;
    for (const auto& number : installUpdates->updatesToBeInstalled) {
        const UpdateDescription& u = installUpdates->updatesIniDict.at(number);
        // A cumulative update counts no file map, matching installOneUpdate, which sends no file
        // map for it.
        long long sum = fileSize(u.INI_LOCATION) + (u.IS_CUMULATIVE_UPDATE ? 0 : fileSize(u.XML_LOCATION));
        if (u.FileList)
            for (const auto& f : *u.FileList) {
                long long current = fileSize(f.destination);
                sum += std::max(current, f.uncompressedSize);
                if (existsNoFollow(f.destination) && isArchiveName(f.destination)) sum += f.uncompressedSize;
            }
        largest = std::max(largest, sum);
    }
    // The queued removals restore their backups (the files being replaced are kept aside meanwhile).
    std::vector<std::string> removed = updatesToBeRemoved;
    removed.insert(removed.end(), conflicts.intersecting.begin(), conflicts.intersecting.end());
    for (const auto& n : removed)
        if (isSafeUpdateDirName(n)) largest = std::max(largest, 2 * treeSize(updates::updateDirectory(installDir, n)));
    d.requiredMB = toMB(largest);
    d.freeMB = getFreeSpace(installDir).value_or(0);
    getLog().info("Checking Disk space : free space = {} megabytes, space required = {} megabytes, location = {}",
                  d.freeMB, d.requiredMB, installDir);
    // Free space must be strictly greater than the rounded-down requirement.
    d.ok = d.freeMB > d.requiredMB;
    getLog().info(d.ok ? "Disk space check passed" : "Disk space check failed, not enough disk space!");
    return d;
}

// The queued removals plus intersecting diagnostic updates, without repeats, in the history's
// removal order. Empty input returns early without consulting the history.
std::vector<std::string> UpdateInstallerProcess::removalEntries() const {
    std::vector<std::string> names = updatesToBeRemoved;
    for (const auto& n : conflicts.intersecting) addUnique(names, n);
    if (names.empty()) return {};
    return updateHistoryHandle->sortUpdates(names);
}

// For each name: validate it, read its packages and origin, delete dependencies and registry
// records, then the history entry, and last the directory. The first failure refuses, and moves
// already done stay done.
Outcome UpdateInstallerProcess::movePackUpdatesRecordedAsLoose() {
    for (const auto& name : updatesToBeMovedToCUPack) {
        getLog().info("Trying to move update [{}] to HPK", name);
        if (!isSafeUpdateDirName(name)) return Outcome::refuse(fmt::format("Not a valid update name: {}", name));
        try {
            UpdatesRegistry reg(instance);
            auto pkgs = reg.getPackagesForInstalledUpdate(name);
            std::string dir = updates::updateDirectory(installDir, name);
            // The origin comes from the update's own update.ini and is passed on, since app-store
            // entries carry the #ASU marker in the history.
            int origin = isAppStoreUpdate(joinPath(dir, "update.ini")) ? APPSTORE_UPDATE : REGULAR_UPDATE;
            // Records before the history entry, the backup last.
            reg.deleteUpdateDependencies(name, pkgs);
            reg.deleteUpdateRegistry(name, pkgs);
            updateHistoryHandle->removeFromUpdatesHistoryXML(name, pkgs, origin);
            if (isDirNoFollow(dir))
                if (FsResult r = beneath::removeTree(dir); !r) return Outcome::refuse(r.error);
        } catch (const std::exception& e) {
            return Outcome::refuse(e.what());
        }
    }
    return Outcome::accept();
}

// Uses the settings hook when present, else the silent uninstaller. The history is reopened
// afterwards, failed removal or not, because the removal rewrites the file and the old handle
// would be stale.
Outcome UpdateInstallerProcess::runRemovals() {
    auto entries = removalEntries();
    if (entries.empty()) return Outcome::accept();
    getLog().info("The following updates will be removed: {}", join(entries, ","));
    Outcome r;
    if (auto& remove = updateInstallSettings().removeUpdates) {
        r = remove(entries);
    } else {
        // The removal sets a job status of its own: this run's stands.
        const auto status = runState().PUSH_JOB_STATUS;
        updates::SilentRemoval what;
        what.instance = instance;
        what.entries = entries;
        r = updates::uninstallUpdatesSilently(what);
        runState().PUSH_JOB_STATUS = status;
    }
    try {
        updateHistoryHandle = std::make_unique<UpdateHistory>(installDir, runState().STAGE_FILES);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
    return r;
}

// For each required update, the packages that must hold it are the requirement's own (or the
// update's PKGS when empty) that are installed. Every missing requirement is logged and collected
// before the single refusal, so the message lists them all.
Outcome UpdateInstallerProcess::checkIfRequiredUpdatesAreInstalled(const UpdateDescription& upd) {
    std::vector<std::string> missing;
    UpdatesObjectInfo info(instance, true);
    for (const auto& req : upd.requiredUpdates) {
        std::vector<std::string> needed;
        for (const auto& p : req.packages.empty() ? upd.PKGS : req.packages)
            if (has(installUpdates->installedPackages, p)) needed.push_back(p);
        auto holding = info.getPackagesForInstalledUpdate(req.name);
        std::vector<std::string> lacking;
        for (const auto& p : needed)
            if (!has(holding, p)) lacking.push_back(p);
        if (lacking.empty()) continue;
        if (holding.empty())
            getLog().error("The required update {} should be installed for the following packages: {}, before "
                           "attempting to install this update",
                           req.name, join(lacking, ","));
        else
            getLog().error("The required update {} is only installed for packages: {}, but needs to be installed for the "
                           "following packages: {} as well",
                           req.name, join(holding, ","), join(lacking, ","));
        missing.push_back(req.name);
    }
    if (missing.empty()) return Outcome::accept();
    return Outcome::refuse(formatLocalizedString("ERROR_REQUIRED_UPDATE", {upd.NAME, join(missing, "\n")}));
}

Outcome UpdateInstallerProcess::installOneUpdate(const UpdateDescription& upd) {
    // An update without a file list is accepted without touching the registry or history.
    if (!upd.FileList) {
        getLog().info("No files to handle in this update.skipping");
        return Outcome::accept();
    }
    UpdatesRegistry reg(instance);
    std::vector<std::string> holding =
        upd.IS_CUMULATIVE_UPDATE ? reg.getPackagesForInstalledCUUpdate(upd.NAME) : reg.getPackagesForInstalledUpdate(upd.NAME);
    // A rebuilt update was removed first: it holds nothing now.
    std::vector<std::string> newly;
    // Packages the update names that are installed but not yet recorded as holding it; only these
    // get registry and history records.
    for (const auto& p : upd.PKGS)
        if (!has(holding, p) && has(installUpdates->installedPackages, p)) newly.push_back(p);

    updates::PatchRequest req;
    req.installDir = installDir;
    req.updateName = upd.NAME;
    req.transactionId = upd.updTransactionID;
    // Friendly and hotFixFriendly updates are patched unconditionally.
    req.patchAlways = upd.updateType == updateType::Friendly || upd.updateType == updateType::HotFixFriendly;
    for (const auto& f : *upd.FileList) {
        // Files of database packages are left to installDatabaseUpdate.
        if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), f.package) != SQL_DB_PKGS.end()) continue;
        req.files.push_back(updates::PatchFile{f.destination, f.source, f.destination, f.checksum, f.fileType});
    }
    if (!upd.IS_CUMULATIVE_UPDATE) {
        req.descriptor = upd.INI_LOCATION;
        req.fileMap = upd.XML_LOCATION;
    }
    // Only non-cumulative updates keep backups and send their descriptor and file map.
    req.keepBackups = !upd.IS_CUMULATIVE_UPDATE;
    // The patch journal is tied to this run's step, so a resumed run finds it in the same step.
    req.stepTime = startTime;
    req.packages = newly;
    req.hooks = recoveryHooks(instance, installDir);
    updates::UpdatePatch patch(std::move(req), reg);
    // apply changes the files; the records are written inside commit's callback so they become
    // part of the commit. A failure there comes back as `done`.
    if (Outcome r = patch.apply(); !r) {
        getLog().error("Installation of {} update failed", upd.NAME);
        return r;
    }
    Outcome done = patch.commit([&]() -> Outcome {
        try {
            if (!newly.empty()) {
                if (upd.IS_CUMULATIVE_UPDATE)
                    reg.setCUPackUpdateRegistry(upd.NAME, newly);
                else
                    reg.setUpdateRegistry(upd.NAME, newly);
            }
            // A required-update link is recorded only for the requirement's installed packages,
            // and only when at least one remains.
            for (const auto& r : upd.requiredUpdates) {
                std::vector<std::string> pkgs;
                for (const auto& p : r.packages.empty() ? upd.PKGS : r.packages)
                    if (has(installUpdates->installedPackages, p)) pkgs.push_back(p);
                if (!pkgs.empty()) reg.setUpdateRequired(upd.NAME, r.name, pkgs);
            }
            // The history gets "<name>:<new packages>", e.g. "A:1 2", only for non-cumulative
            // updates with new packages. Any origin other than APPSTORE_UPDATE is recorded as
            // regular.
            if (!upd.IS_CUMULATIVE_UPDATE && !newly.empty())
                updateHistoryHandle->updateXMLForInstalledUpdate(upd.NAME + ":" + join(newly, " "), upd.updateType,
                                                                 startTime, upd.UpdateOrigin == APPSTORE_UPDATE
                                                                                 ? APPSTORE_UPDATE
                                                                                 : REGULAR_UPDATE);
            return Outcome::accept();
        } catch (const std::exception& e) {
            return Outcome::refuse(e.what());
        }
    });
    if (!done) {
        getLog().error("Installation of {} update failed", upd.NAME);
        return done;
    }
    // The console jar flag is set only when a jar was patched and "1118" is among the newly
    // recorded packages.
    if (patch.report().jarPatched && has(newly, "1118")) runState().FLEETZONE_CONSOLE_JAR_FILE_PATCHED = true;
    if (!patch.report().patched.empty()) runState().IS_NL_BINARIES_PATCHED = true;
    if (upd.IS_CUMULATIVE_UPDATE) {
        getLog().info("{} is maintenance release update. Removing backup directory: {}", upd.NAME,
                      updates::updateDirectory(installDir, upd.NAME));
    } else if ((upd.updateType == updateType::Official || upd.updateType == updateType::HotFix) &&
               trim(reg.getRegistry("UpdateFlags", "nDoNotBackupBinaries").value_or("")) == "1") {
        expireUpdates(*updateHistoryHandle, installDir, std::stoll(stepSecondsText(startTime)));
    } else {
        getLog().info("Not expiring update = {}", upd.NAME);
    }
    return Outcome::accept();
}

Outcome UpdateInstallerProcess::installDatabaseUpdate(const UpdateDescription& upd) {
    // An update with no packages is refused, since the database tool is picked from its first
    // package.
    if (upd.PKGS.empty()) return Outcome::refuse(fmt::format("The database update {} names no installed package", upd.NAME));
    updates::DbUpdate d;
    d.name = upd.NAME;
    d.number = upd.NUMBER;
    d.aliasName = upd.ALIASNAME;
    d.pkgs = upd.PKGS;
    d.isCumulative = upd.IS_CUMULATIVE_UPDATE;
    if (upd.FileList)
        for (const auto& f : *upd.FileList) {
            if (std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), f.package) == SQL_DB_PKGS.end()) continue;
            // Only files of SQL_DB_PKGS packages are taken. An install order that is not an
            // integer becomes 0.
            d.files.push_back({f.name, f.source, static_cast<int>(parseInt(f.installOrder).value_or(0)), f.installFlag});
        }
    UpdatesRegistry reg(instance);
    std::string why;
    auto tool = updates::dbToolForPackage(reg, upd.PKGS.front(), &why);
    if (!tool) return Outcome::refuse(fmt::format("The database update {} cannot be installed: {}", upd.NAME, why));
    // The journal of the database update lives in the update's directory until its patch row is written.
    const std::string dir = updates::updateDirectory(installDir, upd.NAME);
    // The update directory is created first because the database journal lives there.
    if (FsResult r = beneath::makedirs(dir); !r) return Outcome::refuse(r.error);
    updates::InstallDBUpdate install(std::move(d), startTime, options.skipDBpatchinstall, std::move(*tool), dir);
    if (!install.installUpdate()) {
        getLog().error("Installation of {} update failed: {}", upd.NAME, install.error());
        return Outcome::refuse(install.error());
    }
    return Outcome::accept();
}

Outcome UpdateInstallerProcess::finishWithoutUpdates() {
    // A run with nothing to install still succeeds and records the pack ids, so an applicable pack
    // is marked installed.
    setExitStatus(true);
    return storePackIds();
}

Outcome UpdateInstallerProcess::storePackIds() {
    if (!pack) return Outcome::accept();
    UpdatesRegistry reg(instance);
    // Stores the pack id and the friendly name with blanks turned into underscores ("CU 5" ->
    // "CU_5").
    if (!reg.setTransactionID({{"UP_Transaction", pack->packID(), std::nullopt},
                               {"sCUName", replaceAll(pack->cuFriendlyName, " ", "_"), std::nullopt}}))
        return Outcome::refuse("Cannot record the maintenance release");
    return Outcome::accept();
}

void UpdateInstallerProcess::setExitStatus(bool noUpdates) {
    RunState& rs = runState();
    rs.SUCCESSFUL_UPDATES = successfulUpdates;
    if (noUpdates) {
        getLog().info("No updates found to install, marking job status as SUCCESS");
        rs.PUSH_JOB_STATUS = QUPDATE_SUCCESS;
        return;
    }
    // Success only when every update planned for install succeeded; otherwise the status already
    // set stands.
    if (successfulUpdates.size() == installUpdates->updatesToBeInstalled.size()) rs.PUSH_JOB_STATUS = QUPDATE_SUCCESS;
}

std::vector<Command> UpdateInstallerProcess::installTasks() {
    std::vector<Command> tasks;
    // Wraps each step as a Command. A refusal with a message becomes a failure carrying that
    // message.
    auto step = [&tasks](const char* name, std::function<Outcome()> f, const char* key) {
        tasks.push_back(Command(
            name,
            [f](const Values&) -> Value {
                Outcome r = f();
                if (r) return taskSuccess();
                return r.message.empty() ? taskFailure() : taskFailure(r.message);
            },
            {}, key));
    };
    // With nothing to install, the only task is setting the exit status.
    if (installUpdates->updatesToBeInstalled.empty()) {
        getLog().info("All updates are either installed or not applicable.");
        step("setExitStatus", [this] { setExitStatus(true); return Outcome::accept(); }, "SETTING_EXIT_STATUS");
        return tasks;
    }
    step("beginRun",
         [this]() -> Outcome {
             // The marker is written atomically before any change is made, so a run killed after
             // this point resumes the same step.
             const std::string marker = runMarkerPath(installDir);
             if (FsResult r = beneath::makedirs(updates::updatesRoot(installDir)); !r) return Outcome::refuse(r.error);
             if (FsResult r = guarded::writeFileAtomic(marker, startTime + "\n", 0644); !r) return Outcome::refuse(r.error);
             return Outcome::accept();
         },
         "INSTALLING_UPDATE");
    if (options.manageServices)
        step("stopServices",
             [this] {
                 // The flag is set before stopping, so it is true even when stopping fails part
                 // way.
                 servicesStopped = true;
                 return stopServices() ? Outcome::accept() : Outcome::refuse("Failed to stop services");
             },
             "STOP_SERVICES");
    step("moveUpdatesToPack", [this] { return movePackUpdatesRecordedAsLoose(); }, "UNINSTALLING_UPDATE");
    step("removeUpdates", [this] { return runRemovals(); }, "UNINSTALLING_UPDATE");
    // One Command per update. The description is looked up by number when the Command runs, not
    // when it is built.
    for (const auto& number : installUpdates->updatesToBeInstalled) {
        step("installUpdate",
             [this, number]() -> Outcome {
                 const UpdateDescription& upd = installUpdates->updatesIniDict.at(number);
                 Outcome r;
                 if (upd.isDatabaseUpdate()) {
                     auto& db = updateInstallSettings().installDBUpdate;
                     r = db ? db(upd, startTime) : installDatabaseUpdate(upd);
                 } else {
                     // Required updates are checked only for file updates, not database ones.
                     if (r = checkIfRequiredUpdatesAreInstalled(upd); !r) return r;
                     r = installOneUpdate(upd);
                 }
                 // successfulUpdates drives setExitStatus and the run state's SUCCESSFUL_UPDATES.
                 if (r) successfulUpdates.push_back(upd.NAME);
                 return r;
             },
             "INSTALLING_UPDATE");
    }
    // Pack ids are stored after all installs. The silent driver stops at the first failed task, so
    // it never gets here after a failed update.
    step("storePackIds", [this] { return storePackIds(); }, "INSTALLING_UPDATE");
    step("setExitStatus", [this] { setExitStatus(false); return Outcome::accept(); }, "SETTING_EXIT_STATUS");
    if (options.manageServices) {
        step("postUpdate",
             [] {
                 Outcome r = Outcome::accept();
                 if (auto& post = updateInstallSettings().postUpdate) {
                     r = post();
                 } else if (!setPermissions()) {
                     r = Outcome::refuse("Failed to set the permissions");
                 }
                 if (!r) {
                     getLog().error("postupdate installation failed");
                     runState().SUMMARY_RESULT_MESSAGE = "UPDATEINSTALL_POSTUPDATE_ERR_MESSAGE";
                 }
                 return r;
             },
             "POST_UPDATE_TASKS");
        // installUpdatesSilently always sets silent, so its runs never start the services here.
        if (!options.silent)
            step("startServices",
                 [this] {
                     servicesStopped = false;
                     return startServices() ? Outcome::accept() : Outcome::refuse("Failed to start services");
                 },
                 "START_SERVICES");
    }
    return tasks;
}

// ---- the silent driver ---------------------------------------------------------------

bool installUpdatesSilently(const UpdateInstallOptions& opts) {
    // Saves UPDATE_INSTALL and the job status, forces silent mode, then runs the controllers in
    // order, stopping at the first that refuses. Exceptions are caught and logged as a failure.
    RunState& rs = runState();
    const bool wasUpdateInstall = rs.UPDATE_INSTALL;
    const auto statusBefore = rs.PUSH_JOB_STATUS;
    rs.UPDATE_INSTALL = true;
    UpdateInstallOptions o = opts;
    o.silent = true;
    UpdateInstallerProcess p(o);
    bool ok = true;
    auto fail = [&](const char* step, const std::string& why) {
        getLog().error("Failed function call {}{}", step, why.empty() ? "" : ": " + why);
        ok = false;
    };
    try {
        if (Outcome r = p.InstancePageController(); !r) {
            fail("InstancePageController", r.message);
        } else if (auto [r2, code] = p.InitializeUpdateInstallController(); !r2) {
            fail("InitializeUpdateInstallController", r2.message);
        } else if (!p.ConfirmInstallationController()) {
            getLog().info("No installable updates found");
            if (Outcome r = p.finishWithoutUpdates(); !r) fail("ConfirmInstallationController", r.message);
        } else if (!p.CheckIntersectingDiagBinariesController().ok) {
            fail("CheckIntersectingDiagBinariesController", "conflicting diagnostic updates");
        } else if (DiskCheck d = p.CheckDiskSpaceController(); !d.ok) {
            fail("CheckDiskSpaceController",
                 formatLocalizedString("MAKE_FREE_SPACE", {p.installDir, std::to_string(d.freeMB), std::to_string(d.requiredMB)}));
        } else {
            for (const Command& c : p.installTasks()) {
                getLog().info("{}", c.description);
                // The first failed Command ends the loop; its message, when there is one, becomes
                // the console error.
                TaskOutcome t = classifyTaskResult(c());
                if (t.kind == TaskOutcome::Failure) {
                    fail(c.name.c_str(), t.message);
                    if (!t.message.empty()) rs.CONSOLE_ERR_MSG = t.message;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        fail("installUpdatesSilently", e.what());
    }
    // Runs after every outcome, including a caught exception, so a failed run leaves no marker
    // behind.
    p.endRun();
    getLog().info(ok ? "Finished installUpdatesSilently() successfully"
                     : "Unable to finish installUpdatesSilently() successfully");
    rs.UPDATE_INSTALL = wasUpdateInstall;
    // A success status is cleared to 0 and an update failure becomes QINSTALL_FAILED.
    if (rs.PUSH_JOB_STATUS == QUPDATE_SUCCESS) rs.PUSH_JOB_STATUS = 0;
    if (rs.PUSH_JOB_STATUS == QUPDATE_FAILED) rs.PUSH_JOB_STATUS = QINSTALL_FAILED;
    // When the run is part of a package install (no service management) and succeeded, the status
    // from before the run is put back.
    if (!opts.manageServices && ok) rs.PUSH_JOB_STATUS = statusBefore;  // inside an install: its own status stands
    return ok;
}

}  // namespace dzv
