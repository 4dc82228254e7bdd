/*
 * Takes installed updates out of an instance. removeUpdate settles interrupted runs first, then
 * writes a "files" journal marker listing each file that filesToRestore picks. It links each
 * current file into the save directory, then deletes added files or puts checksummed backups back,
 * and rolls back on the first failure. It then writes a "records" marker and hands the journal to
 * finishRemoval with the records hook. removeEntry builds that request from history and registry,
 * or sends a database update to the database tool, and uninstallUpdatesSilently chains
 * prepareRemoval, listRemovalEntries, checkRemovalDiskSpace, removeEntry per entry and postUpdate,
 * leaving the push-job status failed until all pass.
 */
#include "updates/updateremoval.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/paths.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "media/crc.h"
#include "mssql/dbtool.h"
#include "registry/libregistry.h"
#include "updates/dbupdate.h"
#include "updates/postupdate.h"
#include "updates/updatehistory.h"
#include "updates/updatepatch.h"

namespace dzv::updates {

namespace {

// First word -> second word of each line (the first line of a key wins), in order.
std::vector<std::pair<std::string, std::string>> keyedLines(const std::optional<std::string>& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    if (!text) return out;
    for (const std::string& line : split(*text, "\n")) {
        std::vector<std::string> w = splitWords(line);
        // Blank lines give no words and are skipped; a repeated key keeps its first value, so "a
        // 1\na 2" yields only (a, 1).
        if (w.empty() || !seen.insert(w[0]).second) continue;
        // A line holding only a key maps it to an empty string; words past the second are dropped.
        out.emplace_back(w[0], w.size() > 1 ? w[1] : "");
    }
    return out;
}

// The keys of keyedLines as a set; absent text gives an empty set.
std::set<std::string> keysOf(const std::optional<std::string>& text) {
    std::set<std::string> out;
    for (auto& [k, v] : keyedLines(text)) out.insert(k);
    return out;
}

// True when every element of `all` appears in `given`; an empty `all` is always covered, and extra
// elements in `given` don't matter.
bool covers(const std::vector<std::string>& given, const std::vector<std::string>& all) {
    return std::all_of(all.begin(), all.end(),
                       [&](const std::string& p) { return std::find(given.begin(), given.end(), p) != given.end(); });
}

}  // namespace

std::map<std::string, std::vector<std::string>> mapFilesByPackage(const std::string& mapFile,
                                                                  const std::string& binarySetId,
                                                                  const std::string& installDir) {
    std::map<std::string, std::vector<std::string>> out;
    xml::ParseResult doc = xml::parseFile(mapFile);
    // A file that doesn't parse gives an empty map, so a partial removal in filesToRestore then
    // restores nothing.
    if (!doc) return out;
    for (const xml::Element* set : doc.root->iter()) {
        // Only the UpdBinarySet whose ID equals binarySetId counts; every other set is skipped.
        if (set->tag() != "UpdBinarySet" || set->get("ID", "") != binarySetId) continue;
        for (const xml::Element* pkg : set->children()) {
            if (pkg->tag() != "UpdPackage") continue;
            const std::string id = pkg->get("ID", "");
            for (const xml::Element* bin : pkg->children()) {
                // Only binaries flagged Install name an installed file; other flags are left out.
                if (bin->tag() != "UpdBinary" || bin->get("InstallFlag", "") != "Install") continue;
                // The installed path comes from resolveMapEntry against installDir; an entry it
                // can't resolve is dropped, and only its dest is kept so it can be compared with
                // the ledger keys in filesToRestore.
                auto paths = resolveMapEntry(installDir, "/", "x", bin->get("InstallToPath", ""), bin->get("Name", ""));
                if (paths) out[id].push_back(paths->dest);
            }
        }
    }
    return out;
}

std::vector<std::string> filesToRestore(const RemovalRequest& req) {
    const std::string upd = updateDirectory(req.installDir, req.updateName);
    // The prior-transactions file lists the patched files; its keys are the candidates and the
    // result keeps their file order.
    const auto patched = keyedLines(readFile(upd + "/" + PREV_TRANSACTIONS_FILE));
    // Files listed as skipped were never replaced, so nothing is restored for them.
    const std::set<std::string> skipped = keysOf(readFile(upd + "/" + SKIPPED_FILES_FILE));
    std::optional<std::set<std::string>> only;
    // A restriction applies only when some installed package is not being removed; an empty
    // package list, or one covering installedFor, restores every patched file.
    if (!req.packages.empty() && !covers(req.packages, req.installedFor)) {
        // Some packages stay patched: only files no staying package names.
        auto byPkg = mapFilesByPackage(upd + "/" + UPDATE_MAP_FILE, req.binarySetId, req.installDir);
        std::set<std::string> mine, staying;
        // Example: packages {A}, installedFor {A, B}, map A:{f, g}, B:{g} gives mine {f, g},
        // staying {g}, only {f}, so g stays patched for B. A map package in neither list adds to
        // neither set.
        for (const auto& [pkg, files] : byPkg) {
            const bool removed = std::find(req.packages.begin(), req.packages.end(), pkg) != req.packages.end();
            const bool installed = std::find(req.installedFor.begin(), req.installedFor.end(), pkg) != req.installedFor.end();
            for (const auto& f : files) {
                if (removed) mine.insert(f);
                else if (installed) staying.insert(f);
            }
        }
        only.emplace();
        for (const auto& f : mine)
            if (!staying.count(f)) only->insert(f);
    }
    std::vector<std::string> out;
    for (const auto& [key, tid] : patched) {
        if (skipped.count(key)) continue;
        // With a restriction a patched key must also be in `only`; a map file that was never
        // patched is not added.
        if (only && !only->count(key)) continue;
        out.push_back(key);
    }
    return out;
}

Outcome removeUpdate(const RemovalRequest& req, UpdatesRegistry& registry) {
    // Calls the test hook, when set, at each named point so a test can stop the run there and
    // check recovery.
    auto kill = [&](const char* point) {
        if (req.killPoint) req.killPoint(point);
    };
    // The update name becomes a directory name, so a name isSafeUpdateName rejects is refused
    // before anything is touched.
    if (!isSafeUpdateName(req.updateName))
        return Outcome::refuse(fmt::format("The update name \"{}\" cannot name a directory", req.updateName));
    beneath::protectTree(req.installDir);
    // When the caller's hooks carry no finishRemovalRecords, req.records fills it, so a removal
    // left in its records phase is finished the same way as this one.
    RecoveryHooks hooks = req.hooks;
    if (!hooks.finishRemovalRecords) hooks.finishRemovalRecords = req.records;
    // Interrupted runs are settled first; this run's marker is written only after that succeeds.
    if (Outcome r = recoverInterruptedRuns(req.installDir, &registry, hooks); !r) return r;

    const std::string upd = updateDirectory(req.installDir, req.updateName);
    const std::string save = saveDirectory(req.installDir, req.updateName);
    // Whole means no packages named or every installed package named; the journal keeps it for the
    // records step.
    const bool whole = req.packages.empty() || covers(req.packages, req.installedFor);
    getLog().info("Uninstalling update:{}, for {}", req.updateName, join(req.packages, " "));

    Journal j;
    j.operation = "remove";
    j.phase = "files";
    j.update = req.updateName;
    // An empty package list stands for every package the update is installed for.
    j.packages = req.packages.empty() ? req.installedFor : req.packages;
    j.rootExisted = true;
    j.updateDirExisted = existsNoFollow(upd);
    j.saveDirExisted = existsNoFollow(save);
    j.removeWhole = whole;
    std::set<std::string> added;
    std::map<std::string, std::string> sums;
    // An expired update has no backups, so the journal lists no files and only the records go.
    if (!req.expired) {
        const auto prev = keyedLines(readFile(upd + "/" + PREV_TRANSACTIONS_FILE));
        std::map<std::string, std::string> prevTid(prev.begin(), prev.end());
        added = keysOf(readFile(upd + "/" + ADDED_FILES_FILE));
        for (auto& [k, v] : keyedLines(readFile(upd + "/" + CHECKSUMS_FILE))) sums[k] = v;
        const std::map<std::string, std::string> lines = ledgerLines(readFile(upd + "/" + PREV_LEDGER_LINES_FILE).value_or(""));
        for (const std::string& key : filesToRestore(req)) {
            // A key that doesn't resolve below installDir refuses the whole removal before the
            // marker is written, so nothing has changed yet.
            std::optional<std::string> rel = relativeBelow(req.installDir, key);
            if (!rel)
                return Outcome::refuse(
                    fmt::format("The file {} of update {} is not below the install directory", key, req.updateName));
            JournalFile f;
            f.key = key;
            f.rel = *rel;
            // Whether the file exists now decides whether it is saved before being replaced.
            f.existed = existsNoFollow(key);
            f.backupExisted = true;
            // The previous transaction id, checksum and ledger line are each copied only when
            // recorded for this key.
            if (prevTid.count(key)) f.prevTid = prevTid[key];
            if (sums.count(key)) f.prevChecksum = sums[key];
            if (auto l = lines.find(key); l != lines.end()) f.prevLine = l->second;
            j.files.push_back(std::move(f));
        }
    }
    // The marker with the full file list is on disk before any file changes, so a crash during the
    // loop can be rolled back from it.
    if (Outcome r = writeMarker(req.installDir, j); !r) return r;
    kill("journal");

    for (const JournalFile& f : j.files) {
        // Destination and backup share the path relative to installDir: one in installDir, one in
        // the update directory.
        const std::string dest = req.installDir + "/" + f.rel;
        const std::string backup = upd + "/" + f.rel;
        Outcome r;
        // The current file is kept in the save directory first so rollBackRemoval can put it back;
        // a file that doesn't exist has nothing to save.
        if (f.existed) r = linkOrCopy(dest, save + "/" + f.rel);
        kill("saved");
        // A file the update added is deleted rather than restored.
        if (r && added.count(f.key)) {
            r = removeIfPresent(dest);
        } else if (r && existsNoFollow(backup)) {
            auto want = sums.find(f.key);
            // Only a recorded checksum starting with "0x" is checked; a backup that hashes
            // differently, or can't be read, refuses.
            if (want != sums.end() && startsWith(want->second, "0x")) {
                std::optional<std::string> have = ComputeCRCForFile(backup);
                if (!have || !checksumsEqual(*have, want->second))
                    r = Outcome::refuse(fmt::format("The backup {} has checksum {}, {} was recorded", backup,
                                                    have.value_or("unreadable"), want->second));
            } else {
                getLog().info("Ignoring checksum for newly patched binary {}", dest);
            }
            // The backup is put in place only when the checksum step passed.
            if (r) r = restoreFrom(backup, dest);
        } else if (r) {
            getLog().warning("No backup of {} in {}; the file stays as it is", dest, upd);
        }
        kill("restored");
        // The first failure rolls every file back from the save directory and returns that
        // failure; a rollback that doesn't finish is left to the next run's recovery.
        if (!r) {
            getLog().error("Removal of update {} failed: {}", req.updateName, r.message);
            if (Outcome back = rollBackRemoval(req.installDir, j); !back)
                getLog().error("The rollback of the removal of {} did not finish ({}); the next run finishes it",
                               req.updateName, back.message);
            return r;
        }
    }
    // Directory levels the update made for the files it added, when empty now.
    std::vector<std::string> dirs;
    // Each non-blank line of the added-directories file, trimmed, is a directory level the update
    // created.
    for (const std::string& line : split(readFile(upd + "/" + ADDED_DIRS_FILE).value_or(""), "\n"))
        if (!trim(line).empty()) dirs.push_back(trim(line));
    // Levels are pruned only when the update added files, since only those could have needed them.
    if (!added.empty()) removeEmptyLevels(req.installDir, dirs);
    // From the "records" marker on, a crash is finished forward rather than rolled back; if the
    // marker can't be written, the files are rolled back and the failure returned.
    j.phase = "records";
    if (Outcome r = writeMarker(req.installDir, j); !r) {
        rollBackRemoval(req.installDir, j);
        return r;
    }
    kill("records");
    RecoveryHooks finish;
    // Runs req.records, or accepts when there is none, then hits the "recorded" test point so
    // tests can stop between the records and the rest of finishRemoval.
    finish.finishRemovalRecords = [&](const Journal& jj) {
        Outcome r = req.records ? req.records(jj) : Outcome::accept();
        kill("recorded");
        return r;
    };
    return finishRemoval(req.installDir, j, &registry, finish);
}

std::vector<std::string> fixUninstallationOrder(const std::vector<std::string>& entries) {
    std::map<std::string, std::set<std::string>> taken;
    std::vector<std::string> kept;
    // Scanning from the end means the latest entry naming a package of an update keeps it and
    // earlier entries lose it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto colon = it->find(':');
        const std::string name = trim(it->substr(0, colon));
        std::vector<std::string> pkgs;
        // An entry with no colon gives no packages and is dropped, as is one whose packages were
        // all taken by later entries.
        if (colon != std::string::npos)
            for (const std::string& p : splitWords(it->substr(colon + 1)))
                if (taken[name].insert(p).second) pkgs.push_back(p);
        if (pkgs.empty()) continue;
        kept.push_back(name + ":" + join(pkgs, " "));
    }
    // Reversing puts the kept entries back in their original relative order.
    std::reverse(kept.begin(), kept.end());
    if (kept != entries)
        getLog().info("Fixed uninstallation order. \nCurrent uninstallation order = {} \nCorrected Uninstallion order = {}",
                      join(entries, ","), join(kept, ","));
    return kept;
}

}  // namespace dzv::updates

// ---- The records and the silent removal -------------------------------------------

namespace dzv::updates {

Outcome dropUpdateRecords(const std::string& instance, const std::string& installDir, const Journal& j) {
    try {
        UpdatesRegistry reg(instance);
        // Dependencies are deleted under the full name and, when it differs, under the number
        // updateNumberOf derives from it.
        const std::string number = updateNumberOf(j.update);
        reg.deleteUpdateDependencies(j.update, j.packages);  // dependents are recorded by name
        if (number != j.update) reg.deleteUpdateDependencies(number, j.packages);
        reg.deleteUpdateRegistry(j.update, j.packages);
        UpdateHistory history(installDir);
        history.removeFromUpdatesHistoryXML(j.update, j.packages, REGULAR_UPDATE);
        return Outcome::accept();
    } catch (const std::exception& e) {
        return Outcome::refuse(fmt::format("Cannot drop the records of update {}: {}", j.update, e.what()));
    }
}

std::optional<PushConfig> parsePushConfigFile(const std::string& path) {
    std::optional<std::string> text = readFile(path);
    // A missing or unreadable file gives no config; a readable one always gives one, possibly with
    // every field empty.
    if (!text) return std::nullopt;
    PushConfig c;
    for (const std::string& raw : split(*text, "\n")) {
        const std::string line = trim(raw);
        // Lines without a colon are ignored, as are unknown keys; the value is everything after
        // the first colon.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // One trailing colon is dropped before trimming: "UPDATE_NAMES:U1,U2:1002:" gives
        // "U1,U2:1002", split into "U1" and "U2:1002".
        if (!value.empty() && value.back() == ':') value.pop_back();
        value = trim(value);
        // A repeated key overwrites the scalar fields but appends more entries for UPDATE_NAMES.
        if (key == "INSTANCE") c.instance = value;
        else if (key == "JOBID") c.jobId = value;
        else if (key == "RETRACTTILLTIME") c.timeStep = value;
        else if (key == "UPDATE_NAMES")
            for (const std::string& e : split(value, ","))
                if (!trim(e).empty()) c.entries.push_back(trim(e));
    }
    return c;
}

std::optional<InstanceUpdateFacts> instanceUpdateFacts(const std::string& instance) {
    try {
        UnixRegistryHelper reg(instance);
        auto dir = reg.getRegistry("Base", "dORVANEHOME");
        // No install directory means no facts; an absent binary set id becomes an empty string.
        if (!dir || dir->empty()) return std::nullopt;
        return InstanceUpdateFacts{stripSlashes(*dir), reg.getRegistry("", "sBinarySetID").value_or("")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecoveryHooks removalHooks(const std::string& instance, const std::string& installDir) {
    RecoveryHooks hooks;
    // Both hooks drop the update's records; instance and installDir are captured by value so the
    // hooks outlive this call.
    hooks.undoInstallRecords = [instance, installDir](const Journal& j) { return dropUpdateRecords(instance, installDir, j); };
    hooks.finishRemovalRecords = hooks.undoInstallRecords;
    return hooks;
}

Outcome prepareRemoval(const std::string& instance, InstanceUpdateFacts& facts) {
    std::optional<InstanceUpdateFacts> inst = instanceUpdateFacts(instance);
    if (!inst) return Outcome::refuse(fmt::format("The install directory of {} is not known", instance));
    // facts is filled before recovery runs, so the caller has them even when recovery refuses.
    facts = *inst;
    try {
        UpdatesRegistry registry(instance);
        beneath::protectTree(facts.installDir);
        return recoverInterruptedRuns(facts.installDir, &registry, removalHooks(instance, facts.installDir));
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
}

Outcome addDatabaseRecords(const std::string& instance, UpdateHistory& history) {
    // A run that does not patch databases adds nothing and accepts.
    if (runState().DONT_PATCH_DB) return Outcome::accept();
    UnixRegistryHelper reg(instance);
    auto dbPkgs = reg.getListOfSQLNLDBPkgsInstalled();
    if (!dbPkgs) return Outcome::accept();
    for (const std::string& pkg : *dbPkgs) {
        std::string why;
        auto rows = mssql::fetchDBUpdatesForPkg(pkg, mssql::toolsFromRegistry(reg), &why);
        // The first package whose rows can't be fetched refuses; rows of earlier packages stay in
        // the history.
        if (!rows) {
            getLog().error("Failed to fetch DB updates information for package {} {}", pkg, why);
            return Outcome::refuse(fmt::format("Failed to fetch DB updates information for package {}", pkg));
        }
        for (const mssql::PatchRow& row : *rows) {
            DBPatchRecord rec;
            rec.upd_name = row.name;
            // A row without its own package id is filed under the package that was queried.
            rec.upd_pkgid = row.pkgid.empty() ? pkg : row.pkgid;
            rec.upd_steptime = row.stepTime;
            rec.upd_aliasname = row.aliasName;
            rec.upd_expired = std::to_string(row.expired);
            // Rows are keyed by patch name, so a later row with the same name replaces an earlier
            // one.
            history.dbUpdatesInfo[row.name] = rec;
        }
    }
    return Outcome::accept();
}

Outcome listRemovalEntries(const SilentRemoval& what, const std::string& installDir, std::vector<std::string>& entries) {
    try {
        UpdateHistory history(installDir);
        // Database records are added only when an instance is named, and their failure refuses.
        if (!what.instance.empty())
            if (Outcome r = addDatabaseRecords(what.instance, history); !r) return r;
        entries.clear();
        // Only the first selector set is used, in the order all, time step, entries, packages,
        // form; none set refuses.
        if (what.all) {
            entries = history.getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, REGULAR_UPDATE);
        } else if (!what.timeStep.empty()) {
            entries = history.getUpdatesListBasedOnStepTime(what.timeStep, REGULAR_UPDATE);
            getLog().info("Point in time step choosen:{}", what.timeStep);
        } else if (!what.entries.empty()) {
            // Plain names are ordered by history.sortUpdates; entries already naming packages
            // follow in the order given.
            std::vector<std::string> names;
            for (const std::string& e : what.entries)
                if (e.find(':') == std::string::npos) names.push_back(e);
            for (const std::string& e : history.sortUpdates(names)) entries.push_back(e);
            for (const std::string& e : what.entries)
                if (e.find(':') != std::string::npos) entries.push_back(e);
            getLog().info("Removing the following updates: {}", join(what.entries, ","));
        } else if (!what.packages.empty()) {
            entries = history.getAllUpdatesForPackage(what.packages);
            getLog().info("Retrieved the following updates to be uninstalled {} for the following packages {}",
                          join(entries, ","), join(what.packages, " "));
        } else if (!what.form.empty()) {
            // Diagnostic entries match when the form number appears anywhere in the entry.
            for (const std::string& e : history.getDiagnosticUpdates(REGULAR_UPDATE))
                if (contains(e, what.form)) entries.push_back(e);
            getLog().info("Removing the update with Form number: {}", what.form);
        } else {
            return Outcome::refuse("One of all updates, a time step, update names, packages or a form is required");
        }
        // Every list goes through the order repair before it is returned.
        entries = fixUninstallationOrder(entries);
        return Outcome::accept();
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
}

Outcome removeEntry(const std::string& instance, const InstanceUpdateFacts& inst, const std::string& entry) {
    try {
        UpdatesRegistry registry(instance);
        const RecoveryHooks hooks = removalHooks(instance, inst.installDir);
        auto colon = entry.find(':');
        const std::string name = trim(entry.substr(0, colon));
        const std::vector<std::string> pkgs =
            colon == std::string::npos ? std::vector<std::string>{} : splitWords(entry.substr(colon + 1));
        // A database update (its package owns a management-server database)
        // is taken out of its database through the database tool.
        if (!pkgs.empty() && std::find(SQL_DB_PKGS.begin(), SQL_DB_PKGS.end(), pkgs.front()) != SQL_DB_PKGS.end()) {
            std::string why;
            auto tool = dbToolForPackage(registry, pkgs.front(), &why);
            if (!tool) return Outcome::refuse(fmt::format("Cannot reach the database of package {}: {}", pkgs.front(), why));
            UninstallDBUpdate db(updateNumberOf(name), pkgs, *tool);
            if (!db.uninstall_update()) return Outcome::refuse(db.error());
            return Outcome::accept();
        }
        UpdateHistory history(inst.installDir);
        std::vector<std::string> installedFor;
        // The packages the update is installed for, from every history record of it, each once in
        // first-seen order.
        for (const std::string& text : history.getAllPackagesForUpdate(name))
            for (const std::string& p : splitWords(text))
                if (std::find(installedFor.begin(), installedFor.end(), p) == installedFor.end()) installedFor.push_back(p);
        // Any update still depending on this one for these packages refuses the removal.
        std::vector<std::string> dependents = registry.getDependentUpdates(name, pkgs);
        if (!dependents.empty())
            return Outcome::refuse(fmt::format(
                "The following update(s): {} are dependent on update {}, please uninstall the dependent updates first!",
                join(dependents, " "), name));
        const auto expired = history.getExpiredUpdates();
        RemovalRequest req;
        req.installDir = inst.installDir;
        req.updateName = name;
        req.packages = pkgs;
        req.installedFor = installedFor;
        req.binarySetId = inst.binarySetId;
        // An update listed as expired is removed without restoring files.
        req.expired = std::find(expired.begin(), expired.end(), name) != expired.end();
        req.records = hooks.finishRemovalRecords;
        req.hooks = hooks;
        return removeUpdate(req, registry);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
}

namespace {

// Sums regular file sizes below dir in bytes; lstat means symbolic links are neither followed nor
// counted, and entries that can't be stat'ed are skipped.
long long backupTreeSize(const std::string& dir) {
    long long total = 0;
    for (const auto& e : listDir(dir)) {
        const std::string p = joinPath(dir, e);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += backupTreeSize(p);
        else if (S_ISREG(st.st_mode)) total += st.st_size;
    }
    return total;
}

}  // namespace

Outcome checkRemovalDiskSpace(const std::string& installDir, const std::vector<std::string>& entries) {
    long long largest = 0;
    for (const std::string& entry : entries) {
        auto colon = entry.find(':');
        const std::string name = trim(entry.substr(0, colon));
        // Names isSafeUpdateDirName rejects have no update directory to measure.
        if (!isSafeUpdateDirName(name)) continue;  // database updates keep no backup directory
        // Only the largest update's need counts: a 300 MiB backup tree needs 600 MiB.
        largest = std::max(largest, 2 * backupTreeSize(updateDirectory(installDir, name)));
    }
    // Bytes become whole megabytes, rounded down: 629145600 bytes gives 600.
    const long long requiredMB = largest / 1048576;
    // Unknown free space counts as 0, which always refuses since the need is never negative.
    const long long freeMB = getFreeSpace(installDir).value_or(0);
    getLog().info("Checking Disk space : free space = {} megabytes, space required = {} megabytes, location = {}",
                  freeMB, requiredMB, installDir);
    // Free space equal to the need also refuses.
    if (freeMB <= requiredMB) {
        getLog().error("Disk space check failed, not enough disk space!");
        return Outcome::refuse(formatLocalizedString("MAKE_FREE_SPACE",
                                                     {installDir, std::to_string(freeMB), std::to_string(requiredMB)}));
    }
    getLog().info("Disk space check passed");
    return Outcome::accept();
}

Outcome uninstallUpdatesSilently(const SilentRemoval& what, std::vector<std::string>* removed) {
    RunState& rs = runState();
    // The status starts as failed so every early return below leaves it failed.
    rs.PUSH_JOB_STATUS = QUPDATE_UNDO_UPDATES_FAILED;
    InstanceUpdateFacts inst;
    if (Outcome r = prepareRemoval(what.instance, inst); !r) return r;
    std::vector<std::string> entries;
    if (Outcome r = listRemovalEntries(what, inst.installDir, entries); !r) return r;
    if (entries.empty()) {
        getLog().info("No updates found to uninstall, marking job status as SUCCESS");
        rs.PUSH_JOB_STATUS = QUPDATE_UNDO_UPDATES_SUCCESS;
        return Outcome::accept();
    }
    if (Outcome r = checkRemovalDiskSpace(inst.installDir, entries); !r) return r;
    getLog().info("The following updates will be removed: {}", join(entries, ","));
    std::size_t done = 0;
    for (const std::string& entry : entries) {
        // The first entry that fails stops the run; entries before it stay removed.
        if (Outcome r = removeEntry(what.instance, inst, entry); !r) {
            getLog().error("All updates to remove = {}, sucessfulUpdates = {}, list lengths = {} {}", join(entries, ","),
                           done, entries.size(), done);
            return r;
        }
        ++done;
        // Only the name part before the colon is reported.
        if (removed) removed->push_back(trim(entry.substr(0, entry.find(':'))));
    }
    getLog().info("All updates to remove = {}, sucessfulUpdates = {}, list lengths = {} {}", join(entries, ","), done,
                  entries.size(), done);
    // The restored files get the tasks that follow an update run (permissions, package scripts, commands).
    if (Outcome r = postUpdate(); !r) {
        getLog().error("postupdate uninstallation failed");
        return Outcome::refuse(r.message.empty() ? "postupdate uninstallation failed" : r.message);
    }
    rs.PUSH_JOB_STATUS = QUPDATE_UNDO_UPDATES_SUCCESS;
    return Outcome::accept();
}

}  // namespace dzv::updates
