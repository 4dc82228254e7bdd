// Installing and removing one database update: its object scripts run in the
// database that its database package owns, replaced objects moved aside under
// their backup names, and its row in PatchDBPatches written last (removed
// last), all through the database tool.
//
// An install that stopped part-way (objects already moved aside, no patch row)
// is resumed: an object whose backup exists is not moved again, its script
// runs. Before its first change an install writes a journal of which objects
// existed (in the update's own directory); a resumed run reads it, so that an
// object the interrupted run created is never taken for an old version. A failed install undoes what it did itself (its own renames, the
// objects its scripts created, saved trigger definitions) and leaves the
// earlier run's backups as the point to resume from. An install never reports
// success without having run the update's scripts or found its patch row.
//
// A removal takes the objects back one at a time and shortens the patch row's
// object list after each, so that a removal stopped part-way and run again
// never drops an object it has already restored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mssql/dbtool.h"

namespace dzv {
class UnixRegistryHelper;
}

namespace dzv::updates {

// One SQL file of a database update.
struct DbUpdateFile {
    std::string name;         // the file name; the object name is the name without extension
    std::string source;       // absolute path of the script on the medium or in the update's folder
    int installOrder = 0;
    std::string installFlag;  // "procedures", "triggers", "views", "functions", "TblScript", "Upgrade", ...
};

// The description of a database update (the fields of an update description it uses).
struct DbUpdate {
    std::string name;        // NAME
    std::string number;      // NUMBER: the patch name in the database
    std::string aliasName;   // ALIASNAME
    std::vector<DbUpdateFile> files;
    std::vector<std::string> pkgs;  // PKGS: the first one is the database package
    bool isCumulative = false;      // IS_CUMULATIVE_UPDATE
};

// The tool for the database a database package owns, connected from the
// instance registry; nullopt with `why` when the package has no database or
// the connection values are missing.
std::optional<mssql::DbTool> dbToolForPackage(const UnixRegistryHelper& reg, const std::string& pkgid,
                                              std::string* why, bool withLegacy = false);

class InstallDBUpdate {
public:
    enum class Result { Installed, AlreadyInstalled, Recorded, Failed };

    // `stepTime` is the update run's step time (decimal text); with
    // `skipDBpatchinstall` only the patch row is written. `journalDir` (the
    // update's directory below the instance's Updates, or any directory that
    // outlives the run) holds the journal ".dbupdate-<number>.journal" until the
    // patch row is written; empty: the journal lives in memory only.
    InstallDBUpdate(DbUpdate update, std::string stepTime, bool skipDBpatchinstall, mssql::DbTool tool,
                    std::string journalDir = {});
    // The journal file of an update number in a directory.
    static std::string journalPath(const std::string& dir, const std::string& number);

    bool installUpdate();
    Result result() const { return result_; }
    // Why it failed (and what could not be undone), for the log and the screen.
    const std::string& error() const { return error_; }

private:
    struct Item;
    bool fail(std::string why, std::vector<Item>& done);
    void undo(std::vector<Item>& done);
    // Which tracked objects existed before the update's first run; nullopt with error_ on failure.
    std::optional<std::map<std::string, bool>> existedAtStart(const std::vector<Item>& items);

    DbUpdate update_;
    std::string stepTime_;
    bool skip_;
    mssql::DbTool tool_;
    std::string journalDir_;
    std::string database_;
    Result result_ = Result::Failed;
    std::string error_;
};

class UninstallDBUpdate {
public:
    // `updateName` is the update number (the patch name); the first package id is the database package.
    UninstallDBUpdate(std::string updateName, std::vector<std::string> pkgIds, mssql::DbTool tool);

    bool uninstall_update();
    const std::string& error() const { return error_; }

private:
    std::string update_;
    std::vector<std::string> pkgIds_;
    mssql::DbTool tool_;
    std::string error_;
};

}  // namespace dzv::updates
