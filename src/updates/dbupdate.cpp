/*
 * Installs and removes one database update in the SQL Server database of its first package through
 * a DbTool connection. InstallDBUpdate checks every file first, stops early when PatchDBPatches
 * already records the update, then works through the files in install order: a tracked object is
 * moved aside under its backup name, a trigger's old definition is saved, the OVDBVersions row is
 * renamed and the script runs, and the update row is written last. Each item goes on a done list
 * before it changes anything, and a failure undoes that list in reverse; a journal file keeps
 * which objects existed at the first attempt so a rerun can tell them from its own leftovers.
 * UninstallDBUpdate walks the recorded objects from the last back, restoring backups, saved
 * triggers and version rows, and rewrites the recorded list after each object so a stopped removal
 * resumes where it stood.
 */
#include "updates/dbupdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/atomicfile.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "mssql/hmdef.h"

namespace dzv::updates {

using mssql::DbTool;
using mssql::PatchedObject;
using mssql::PatchRow;

namespace {

// The object name of an update file: its name without the extension.
std::string objectNameOf(const std::string& fileName) {
    // The text after the last dot goes: "proc.v2.sql" gives "proc.v2". A name with no dot, or
    // whose only dot is its first character, is kept whole.
    std::string base = baseName(fileName);
    auto dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// stat follows symbolic links, so a link to a regular file passes; directories, missing paths and
// stat errors fail.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// When why is non-null it gets the reason on failure: set here for a package without a database
// definition, otherwise by connectionFromRegistry. withLegacy is passed on to the definition
// lookup.
std::optional<DbTool> dbToolForPackage(const UnixRegistryHelper& reg, const std::string& pkgid, std::string* why,
                                       bool withLegacy) {
    auto def = hmdef::dbForPackage(pkgid, withLegacy);
    if (!def) {
        if (why) *why = fmt::format("package {} owns no database", pkgid);
        return std::nullopt;
    }
    auto conn = mssql::connectionFromRegistry(reg, *def, why);
    if (!conn) return std::nullopt;
    return DbTool(std::move(*conn));
}

// ---- Install ---------------------------------------------------------------------------

struct InstallDBUpdate::Item {
    // object is the file name without its extension, backup the name the object is moved aside
    // under for this update number, source the script path.
    std::string object;
    std::string backup;
    std::string source;
    hmdef::ObjectType type;
    bool backupBefore = false;    // moved aside by an earlier, interrupted run
    bool existedBefore = false;   // the object existed when this run came to it
    bool renamed = false;         // this run moved it aside
    bool versionRenamed = false;  // this run renamed its OVDBVersions row
    // Set just before the script runs, so a script that fails halfway still counts, when undoing,
    // as having possibly created or changed the object.
    bool scriptStarted = false;
    std::optional<std::string> savedTrigger;  // the trigger's previous definition
    // True only when this run inserted the saved definition row; undo then deletes the update's
    // saved trigger definitions.
    bool triggerSavedByThisRun = false;
};

InstallDBUpdate::InstallDBUpdate(DbUpdate update, std::string stepTime, bool skipDBpatchinstall, DbTool tool,
                                 std::string journalDir)
    : update_(std::move(update)),
      stepTime_(std::move(stepTime)),
      skip_(skipDBpatchinstall),
      tool_(std::move(tool)),
      journalDir_(std::move(journalDir)) {}

// Each update number has its own hidden journal file in dir.
std::string InstallDBUpdate::journalPath(const std::string& dir, const std::string& number) {
    return stripSlashes(dir) + "/.dbupdate-" + number + ".journal";
}

// A journal is used only when every tracked item has a line in it. Malformed lines (not two
// tab-separated fields, an invalid name, a flag other than 0 or 1) are skipped, and a journal that
// does not cover all items is discarded and rebuilt from the database. The answer is written
// before anything changes, so a rerun after an interruption still sees what stood before the first
// attempt rather than the objects that attempt created. With no journal directory nothing is read
// or written.
std::optional<std::map<std::string, bool>> InstallDBUpdate::existedAtStart(const std::vector<Item>& items) {
    std::map<std::string, bool> existed;
    const std::string path = journalDir_.empty() ? std::string() : journalPath(journalDir_, update_.number);
    if (!path.empty()) {
        if (auto text = readFile(path)) {
            for (const auto& line : split(*text, "\n")) {
                auto f = split(line, "\t");
                if (f.size() == 2 && mssql::isValidIdentifier(f[0]) && (f[1] == "0" || f[1] == "1"))
                    existed[f[0]] = f[1] == "1";
            }
            bool complete = true;
            for (const auto& it : items)
                if (it.type.tracked && !existed.count(it.object)) complete = false;
            if (complete) {
                getLog().info("Resuming database update {} from its journal {}", update_.number, path);
                return existed;
            }
            existed.clear();
        }
    }
    // First run: what stands now (an object moved aside counts as existing).
    std::string text;
    for (const auto& it : items) {
        if (!it.type.tracked || existed.count(it.object)) continue;
        auto backup = tool_.objectExists(database_, it.backup);
        // The object itself is looked up only when no backup exists, since a present backup
        // already means it existed; either lookup failing stops the update.
        auto object = backup && !*backup ? tool_.objectExists(database_, it.object) : backup;
        if (!backup || !object) {
            error_ = fmt::format("cannot tell whether {} exists", it.object);
            return std::nullopt;
        }
        existed[it.object] = *backup || *object;
        // E.g. backup absent and object present writes the name, a tab and 1; both absent writes
        // 0.
        text += fmt::format("{}\t{}\n", it.object, existed[it.object] ? 1 : 0);
    }
    if (!path.empty()) {
        // Written with mode 0600; a write failure stops the update before any change.
        WriteResult w = writeFileAtomic(path, text, 0600);
        if (!w.ok) {
            error_ = fmt::format("cannot write the journal of the update: {}", w.error);
            return std::nullopt;
        }
    }
    return existed;
}

// Always returns false so callers can return fail(...) directly. error_ is set before the undo, so
// undo can append what it could not revert.
bool InstallDBUpdate::fail(std::string why, std::vector<Item>& done) {
    getLog().error("Database update {} failed: {}", update_.name, why);
    error_ = std::move(why);
    result_ = Result::Failed;
    undo(done);
    return false;
}

// Items are reverted newest first. An object this run moved aside gets its name back after
// whatever the script made under that name is dropped; an object new at the start is dropped if
// its script started; a trigger whose old definition this run saved is dropped and rebuilt from
// that text. An item moved aside by an earlier run has renamed unset and keeps its backup name.
// Every failure is collected and undo goes on, the list being appended to error_ at the end.
void InstallDBUpdate::undo(std::vector<Item>& done) {
    if (done.empty()) return;
    std::vector<std::string> left;
    auto note = [&](const Outcome& o) {
        if (!o.ok) left.push_back(o.message);
    };
    bool deleteScripts = false;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const std::string& kind = it->type.dropKind;
        if (it->renamed) {
            getLog().info("Undoing the update of {}: {} gets its name back", it->object, it->backup);
            if (!kind.empty()) note(tool_.dropObjectIfExists(database_, kind, it->object));
            note(tool_.renameObject(database_, it->backup, it->object));
        } else if (it->scriptStarted && !it->existedBefore && !kind.empty()) {
            getLog().info("Undoing the update of {}: the object it created is dropped", it->object);
            note(tool_.dropObjectIfExists(database_, kind, it->object));
        } else if (it->scriptStarted && it->triggerSavedByThisRun && it->savedTrigger) {
            getLog().info("Undoing the update of trigger {}: its previous definition is restored", it->object);
            note(tool_.dropObjectIfExists(database_, kind, it->object));
            mssql::SqlResult r = tool_.runScriptText(database_, *it->savedTrigger);
            if (!r.ok) left.push_back(fmt::format("could not restore trigger {}: {}", it->object, r.output));
        }
        if (it->versionRenamed) {
            // What the script added under the object's name goes; the moved row comes back.
            if (!tool_.execute(database_, mssql::sql::restoreVersionRow(it->object, it->backup), true).ok)
                left.push_back(fmt::format("OVDBVersions row {} not renamed back", it->backup));
        }
        // The saved definitions of the whole update are deleted once, after the loop, when any
        // item saved one in this run.
        if (it->triggerSavedByThisRun) deleteScripts = true;
    }
    if (deleteScripts && !tool_.execute(database_, mssql::sql::deleteTriggerScripts(update_.number)).ok)
        left.push_back("saved trigger definitions not deleted");
    if (!left.empty()) {
        error_ += "; not undone: " + join(left, "; ");
        getLog().error("Database update {}: could not undo everything: {}", update_.name, join(left, "; "));
    }
}

// result_ starts as Failed and error_ empty, so each early return leaves a failed result with its
// reason. The database is looked up from the first package without the legacy list, while the
// removal includes it.
bool InstallDBUpdate::installUpdate() {
    result_ = Result::Failed;
    error_.clear();
    std::vector<Item> done;
    try {
        if (update_.pkgs.empty()) return fail("the update names no database package", done);
        auto def = hmdef::dbForPackage(update_.pkgs.front(), false);
        if (!def) return fail(fmt::format("package {} owns no database", update_.pkgs.front()), done);
        database_ = def->name;
        if (!mssql::isValidPatchName(update_.number))
            return fail(fmt::format("refused update number \"{}\"", update_.number), done);

        // Every file is checked before anything runs.
        std::vector<DbUpdateFile> files = update_.files;
        // stable_sort keeps the listed order among files with equal installOrder.
        std::stable_sort(files.begin(), files.end(),
                         [](const DbUpdateFile& a, const DbUpdateFile& b) { return a.installOrder < b.installOrder; });
        std::vector<Item> items;
        for (const auto& f : files) {
            Item it;
            it.object = objectNameOf(f.name);
            auto type = hmdef::objectTypeByFlag(f.installFlag);
            if (!type) return fail(fmt::format("unknown install flag \"{}\" of {}", f.installFlag, f.name), done);
            it.type = *type;
            if (!mssql::isValidIdentifier(it.object))
                return fail(fmt::format("refused database object name of file \"{}\"", f.name), done);
            it.backup = hmdef::backupName(it.object, update_.number);
            if (it.type.tracked && !mssql::isValidIdentifier(it.backup))
                return fail(fmt::format("refused backup name {}", it.backup), done);
            it.source = f.source;
            // Outside skip mode each script must be an absolute path to a regular file; in skip
            // mode sources are not checked.
            if (!skip_ && (it.source.empty() || it.source[0] != '/' || !isRegularFile(it.source)))
                return fail(fmt::format("the script {} of {} is missing", f.source, f.name), done);
            items.push_back(std::move(it));
        }
        // An update without files passes only in skip mode.
        if (items.empty() && !skip_) return fail("the update carries no database objects for its package", done);

        // patchRow gives nothing when the table cannot be read and an empty inner value when the
        // update is not recorded; a recorded update returns true with AlreadyInstalled and changes
        // nothing.
        auto existing = tool_.patchRow(database_, update_.number);
        if (!existing) return fail(fmt::format("cannot read PatchDBPatches of {}", database_), done);
        if (existing->has_value()) {
            getLog().info("Database update {} is already installed in {}", update_.number, database_);
            result_ = Result::AlreadyInstalled;
            return true;
        }

        std::map<std::string, bool> existed;
        // In skip mode no journal is read or written and existed stays empty.
        if (!skip_) {
            auto e = existedAtStart(items);
            if (!e) return fail(error_, done);
            existed = std::move(*e);
        }

        std::vector<PatchedObject> objects;
        for (auto& item : items) {
            // Every object is listed in the update row, also in skip mode, where the row is
            // written without running any script and the result is Recorded.
            objects.push_back({item.type.number, item.object});
            if (skip_) {
                getLog().info("Skipping installation of database object [{}] in skipDBpatchinstall mode.", item.object);
                continue;
            }
            // The item goes on the done list before its first change, so a failure from here on
            // reverts it too. The reference stays valid because done grows again only in the next
            // iteration.
            done.push_back(item);
            Item& it = done.back();
            if (it.type.tracked) {
                auto backup = tool_.objectExists(database_, it.backup);
                if (!backup) return fail(fmt::format("cannot tell whether {} exists", it.backup), done);
                it.existedBefore = existed[it.object];
                // With the backup already present, renamed stays false, so undo leaves the earlier
                // run's backup in place.
                if (*backup) {
                    it.backupBefore = true;
                    getLog().info("{} exists from an interrupted install of update {}: {} is not moved again",
                                  it.backup, update_.number, it.object);
                } else {
                    auto exists = tool_.objectExists(database_, it.object);
                    if (!exists) return fail(fmt::format("cannot tell whether {} exists", it.object), done);
                    if (*exists && !it.existedBefore && !it.type.dropKind.empty()) {
                        // Made by an interrupted run of this update: made again by its script.
                        getLog().info("{} was made by an interrupted install of update {}: it is made again",
                                      it.object, update_.number);
                        Outcome o = tool_.dropObjectIfExists(database_, it.type.dropKind, it.object);
                        if (!o.ok) return fail(o.message, done);
                    }
                    // Only kinds marked movedAside are renamed to the backup; other existing
                    // objects stay under their name when the script runs.
                    if (*exists && it.existedBefore && it.type.movedAside) {
                        Outcome o = tool_.renameObject(database_, it.object, it.backup);
                        if (!o.ok) return fail(o.message, done);
                        it.renamed = true;
                    }
                }
            }
            // A definition saved by an earlier run of this update is preferred, as the live
            // trigger may already be this update's version. Undo rebuilds the trigger only when
            // this run saved it, and an empty live definition saves nothing.
            if (it.type.flag == "triggers" && it.existedBefore) {
                const std::string scriptName = it.object + ".sql";
                auto saved = tool_.savedTriggerScript(database_, update_.number, scriptName);
                if (!saved) return fail(fmt::format("cannot read the saved definition of {}", it.object), done);
                if (!saved->empty()) {
                    it.savedTrigger = *saved;  // saved by an earlier run: the original
                } else {
                    auto definition = tool_.triggerDefinition(database_, it.object);
                    if (!definition) return fail(fmt::format("cannot read the definition of {}", it.object), done);
                    if (!definition->empty()) {
                        // The definition goes into the insert as hex text from toHex.
                        mssql::SqlResult r = tool_.execute(
                            database_,
                            mssql::sql::insertTriggerScript(update_.number, scriptName, mssql::toHex(*definition)));
                        if (!r.ok) return fail(fmt::format("cannot save the definition of {}", it.object), done);
                        it.savedTrigger = *definition;
                        it.triggerSavedByThisRun = true;
                    }
                }
            }
            if (it.type.tracked) {
                // Guarded: a row already moved by an interrupted run stays as it is.
                if (!tool_.execute(database_, mssql::sql::renameVersionRow(it.object, it.backup)).ok)
                    return fail(fmt::format("cannot update OVDBVersions for {}", it.object), done);
                // Left false on an item resumed from an earlier run, so undo does not move back a
                // row that run renamed.
                it.versionRenamed = !it.backupBefore;
            }
            it.scriptStarted = true;
            mssql::SqlResult r = tool_.runScript(database_, it.source);
            if (!r.ok) return fail(fmt::format("the script of {} failed: {}", it.object, r.output), done);
        }

        // The row's last field is 2 for a cumulative update and 0 otherwise. The journal is
        // removed only after the row is stored and a failed unlink is ignored; a rerun then finds
        // the row and returns AlreadyInstalled.
        PatchRow row{update_.number, update_.pkgs.front(), stepTime_, update_.aliasName, objects,
                     update_.isCumulative ? 2 : 0};
        Outcome o = tool_.insertPatchRow(database_, row);
        if (!o.ok) return fail("Failed in updatePatchDBTable", done);
        if (!journalDir_.empty()) ::unlink(journalPath(journalDir_, update_.number).c_str());
        result_ = skip_ ? Result::Recorded : Result::Installed;
        getLog().info("Database update {} installed in {}", update_.number, database_);
        return true;
    } catch (const mssql::SqlValueError& e) {
        // A value refused by the SQL layer anywhere above fails the update and reverts the done
        // list like any other failed step.
        return fail(e.what(), done);
    }
}

// ---- Removal ---------------------------------------------------------------------------

UninstallDBUpdate::UninstallDBUpdate(std::string updateName, std::vector<std::string> pkgIds, DbTool tool)
    : update_(std::move(updateName)), pkgIds_(std::move(pkgIds)), tool_(std::move(tool)) {}

// The database is looked up from the first package with the legacy list included, and an update
// that is not recorded counts as removed. Objects are taken from the end of the recorded list,
// each dropped or restored, and the list is written back after every object; the saved trigger
// definitions and the row go only once the list is empty.
bool UninstallDBUpdate::uninstall_update() {
    error_.clear();
    auto failWith = [&](std::string why) {
        getLog().error("Removal of database update {} failed: {}", update_, why);
        error_ = std::move(why);
        return false;
    };
    try {
        if (pkgIds_.empty()) return failWith("no database package given");
        auto def = hmdef::dbForPackage(pkgIds_.front(), true);
        if (!def) return failWith(fmt::format("package {} owns no database", pkgIds_.front()));
        const std::string db = def->name;
        if (!mssql::isValidPatchName(update_)) return failWith(fmt::format("refused update number \"{}\"", update_));

        auto row = tool_.patchRow(db, update_);
        if (!row) return failWith(fmt::format("cannot read PatchDBPatches of {}", db));
        if (!row->has_value()) {
            getLog().warning("Database update {} is not recorded in {}: nothing to remove", update_, db);
            return true;
        }
        std::vector<PatchedObject> remaining = (*row)->objects;
        const std::string removedSuffix = "_NLremove_" + update_;
        // Blank names are dropped from the list in memory only; they leave the stored row when the
        // next object rewrites it.
        while (!remaining.empty()) {
            const PatchedObject obj = remaining.back();
            if (trim(obj.name).empty()) {
                remaining.pop_back();
                continue;
            }
            auto type = hmdef::objectTypeByNumber(obj.type);
            if (!type) return failWith(fmt::format("unknown object type {} of {}", obj.type, obj.name));
            // E.g. for update 123 an entry Foo_NLremove_123 is such a leftover; kinds without a
            // drop kind are only forgotten, not dropped.
            if (endsWith(obj.name, removedSuffix)) {
                // The update's version of an object already restored: dropped, then forgotten.
                if (!type->dropKind.empty()) {
                    Outcome o = tool_.dropObjectIfExists(db, type->dropKind, obj.name);
                    if (!o.ok) return failWith(o.message);
                }
                remaining.pop_back();
                Outcome o = tool_.updatePatchedObjects(db, update_, remaining);
                if (!o.ok) return failWith(o.message);
                continue;
            }
            getLog().info("Uninstalling {} {}", type->flag, obj.name);
            std::optional<std::string> pendingDrop;  // the update's version, dropped once the row is shortened
            // Untracked kinds are left as they are in the database and only taken off the recorded
            // list.
            if (type->tracked) {
                const std::string backup = hmdef::backupName(obj.name, update_);
                const std::string removed = obj.name + "_NLremove_" + update_;
                // A trigger is dropped and, when this update saved its old definition, rebuilt
                // from it and enabled; without a saved definition it was new and stays dropped.
                if (type->flag == "triggers") {
                    Outcome o = tool_.dropObjectIfExists(db, type->dropKind, obj.name);
                    if (!o.ok) return failWith(o.message);
                    auto saved = tool_.savedTriggerScript(db, update_, obj.name + ".sql");
                    if (!saved) return failWith(fmt::format("cannot read the saved definition of {}", obj.name));
                    if (!saved->empty()) {
                        mssql::SqlResult r = tool_.runScriptText(db, *saved);
                        if (!r.ok) return failWith(fmt::format("cannot restore trigger {}: {}", obj.name, r.output));
                        if (!tool_.execute(db, mssql::sql::enableTrigger(obj.name)).ok)
                            return failWith(fmt::format("cannot enable trigger {}", obj.name));
                    }
                } else {
                    auto hasBackup = tool_.objectExists(db, backup);
                    if (!hasBackup) return failWith(fmt::format("cannot tell whether {} exists", backup));
                    if (*hasBackup) {
                        // The update's version steps aside first, so that a removal stopped
                        // between the two renames never takes the old version for the new one.
                        auto present = tool_.objectExists(db, obj.name);
                        if (!present) return failWith(fmt::format("cannot tell whether {} exists", obj.name));
                        if (*present) {
                            Outcome o = tool_.renameObject(db, obj.name, removed);
                            if (!o.ok) return failWith(o.message);
                        }
                        Outcome o = tool_.renameObject(db, backup, obj.name);
                        if (!o.ok) return failWith(o.message);
                        pendingDrop = removed;
                    } else {
                        // No backup: either an earlier removal already restored the object and
                        // left the update's version stepped aside, or the object was new with the
                        // update and is dropped.
                        auto stepped = tool_.objectExists(db, removed);
                        if (!stepped) return failWith(fmt::format("cannot tell whether {} exists", removed));
                        if (*stepped) {
                            pendingDrop = removed;  // restored by a removal that stopped here
                        } else {
                            getLog().info(
                                "Old renamed {} does not exist [probably it was new when update got installed]",
                                backup);
                            if (!type->dropKind.empty()) {
                                Outcome o = tool_.dropObjectIfExists(db, type->dropKind, obj.name);
                                if (!o.ok) return failWith(o.message);
                            }
                        }
                    }
                }
                // The version row: the old one back for a replaced object, none for a new one.
                bool replaced = pendingDrop.has_value();
                // For triggers the saved definition decides, since pendingDrop is never set for
                // them.
                if (type->flag == "triggers") {
                    auto saved = tool_.savedTriggerScript(db, update_, obj.name + ".sql");
                    replaced = saved && !saved->empty();
                }
                const mssql::Statement versions = replaced ? mssql::sql::restoreVersionRow(obj.name, backup)
                                                           : mssql::sql::deleteVersionRow(obj.name);
                if (!tool_.execute(db, versions).ok)
                    return failWith(fmt::format("cannot restore the OVDBVersions row of {}", obj.name));
            }
            // The row keeps what is left to do, so that a removal run again goes on from here:
            // the object is done, or only the update's version stepped aside is left to drop.
            remaining.pop_back();
            // The stepped-aside version goes back on the list under its new name, so the next pass
            // meets it through the suffix check and drops it; e.g. restoring Foo for update 123
            // leaves Foo_NLremove_123 as the last entry.
            if (pendingDrop && !type->dropKind.empty()) remaining.push_back({obj.type, *pendingDrop});
            Outcome o = tool_.updatePatchedObjects(db, update_, remaining);
            if (!o.ok) return failWith(o.message);
            if (pendingDrop && type->dropKind.empty())
                getLog().warning("{} is kept: objects of kind {} are not dropped", *pendingDrop, type->flag);
        }
        // Saved trigger definitions go with the row (also those of a removal run before).
        if (!tool_.execute(db, mssql::sql::deleteTriggerScripts(update_)).ok)
            return failWith("cannot delete the saved trigger definitions");
        // The row goes last; a failure here leaves a row with an empty object list, which a rerun
        // takes straight to the deletions.
        Outcome o = tool_.deletePatchRow(db, update_);
        if (!o.ok) return failWith("Failed to delete update from DB");
        getLog().info("Update uninstalled successfully");
        return true;
    } catch (const mssql::SqlValueError& e) {
        return failWith(e.what());
    }
}

}  // namespace dzv::updates
