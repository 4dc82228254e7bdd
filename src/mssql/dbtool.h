// The database tool: the one way the installer talks to the management
// server's database engine, through the engine's command-line tool run by the
// run context's command runner (an argument vector, never a shell).
//
// Every SQL text sent is one of the fixed statements of `sql::` below. Values
// enter them only checked or quoted: identifiers must match a strict pattern
// and are bracket-quoted; string values are quoted with doubled quotes and may
// carry no control characters; numbers and hexadecimal texts are checked.
// A value that fails a check throws SqlValueError before anything runs.
//
// The password reaches the tool in its environment (SQLCMDPASSWORD), never on
// its command line, and is registered as a secret so that no log shows it.
// The tool runs with -X (no shell escapes from SQL text) and, for the fixed
// statements, -x (no variable substitution inside values).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/outcome.h"
#include "foundation/process.h"
#include "mssql/hmdef.h"

namespace dzv {
class UnixRegistryHelper;
}

namespace dzv::mssql {

// A value refused by the checks (the message names it, never a password).
class SqlValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Identifiers: a letter or "_", then letters, digits, "_" or "-"; at most 128 characters.
bool isValidIdentifier(std::string_view name);
// Update numbers as patch names: a letter or digit, then letters, digits, "_", "-" or "."; at most 128.
bool isValidPatchName(std::string_view name);
// "[name]" for a valid identifier; throws SqlValueError otherwise.
std::string quoteIdentifier(std::string_view name);
// "N'text'" with every quote doubled; throws SqlValueError for control characters (NUL, CR, LF, ...).
std::string quoteString(std::string_view text);
// The engine's own databases (master, model, msdb, tempdb, resource, any case).
bool isSystemDatabase(std::string_view name);

// Lower-case hexadecimal text of bytes, and back (nullopt for a malformed text).
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

// One item of an update's patched-object list.
struct PatchedObject {
    int type = 0;      // the type number of hmdef::objectTypes()
    std::string name;  // the object name
    bool operator==(const PatchedObject&) const = default;
};
// The stored form: the hexadecimal text of "<type>:<name>,..." ("0" for none).
std::string encodePatchedObjects(const std::vector<PatchedObject>& objects);
// Decodes the stored form ("0" and "" give none); nullopt when it is malformed.
std::optional<std::vector<PatchedObject>> decodePatchedObjects(std::string_view stored);

// One row of PatchDBPatches: an installed database update.
struct PatchRow {
    std::string name;       // PatchName: the update number
    std::string pkgid;      // the database package id
    std::string stepTime;   // the update run's step time (decimal text)
    std::string aliasName;  // ALIASNAME
    std::vector<PatchedObject> objects;
    int expired = 0;        // 2 for an update of a maintenance release pack
};

// A statement text made by the builders below and nothing else.
class Statement {
public:
    const std::string& text() const { return text_; }

private:
    explicit Statement(std::string text) : text_(std::move(text)) {}
    std::string text_;
    friend struct StatementMaker;
};

namespace sql {
Statement selectVersion();
// One row, "0" or "1": whether an object of that name exists.
Statement objectExists(std::string_view object);
Statement renameObject(std::string_view from, std::string_view to);
// `kind` is the drop kind of hmdef::objectTypes() ("PROCEDURE", "TRIGGER", "VIEW", "FUNCTION").
Statement dropObjectIfExists(std::string_view kind, std::string_view object);
Statement enableTrigger(std::string_view trigger);
// Renames the OVDBVersions row `from` to `to` unless a row `to` exists already.
Statement renameVersionRow(std::string_view from, std::string_view to);
Statement deleteVersionRow(std::string_view object);
// When a row `backup` exists: the row `object` is replaced by it (renamed back), in one transaction.
Statement restoreVersionRow(std::string_view object, std::string_view backup);
Statement insertPatchRow(const PatchRow& row);
Statement deletePatchRow(std::string_view patchName);
Statement selectPatchRows();
// Rewrites the patched-object list of an installed update (what is left to remove).
Statement updatePatchedObjects(std::string_view patchName, const std::vector<PatchedObject>& objects);
Statement selectPatchedObjects(std::string_view patchName);
// One row: the trigger's definition as hexadecimal text (empty output when there is none).
Statement triggerDefinitionHex(std::string_view trigger);
Statement insertTriggerScript(std::string_view patchName, std::string_view scriptName, std::string_view hex);
Statement selectTriggerScript(std::string_view patchName, std::string_view scriptName);
Statement deleteTriggerScripts(std::string_view patchName);
// Drops a database: recovered first when it is restoring, set to single user, dropped.
Statement dropDatabase(std::string_view database);
}  // namespace sql

// How to reach the engine.
struct DbConnection {
    std::string sqlcmd = hmdef::DEFAULT_SQLCMD;  // the command-line tool
    std::string server;                          // -S: the engine ("host,port" or a name)
    std::string login = hmdef::user_admin;       // -U
    std::string password;                        // given in SQLCMDPASSWORD
    std::string tmpDir;                          // private statement files (long statements)
    std::chrono::milliseconds statementTimeout{std::chrono::minutes(10)};
    std::chrono::milliseconds scriptTimeout{std::chrono::hours(2)};
};

// The result of one run of the tool.
struct SqlResult {
    bool ok = false;
    std::string output;  // trimmed
    // The output's non-empty lines split at "|" (the fixed statements' row form).
    std::vector<std::vector<std::string>> rows() const;
    explicit operator bool() const { return ok; }
};

// The connection to one of the instance's databases from its registry: the
// engine value and the administrative access value named by the database's
// row under `Database`, the tool from `SQL`/`Path`. Nullopt with `why` set when
// a value is missing or the access value does not decrypt.
std::optional<DbConnection> connectionFromRegistry(const UnixRegistryHelper& reg, const hmdef::DbDef& db,
                                                   std::string* why = nullptr);
// The password in a decrypted administrative access value: what follows the
// login name ("<two-digit length><login><password>").
std::optional<std::string> passwordFromAccessText(std::string_view text, std::string_view login = hmdef::user_admin);

class DbTool {
public:
    explicit DbTool(DbConnection conn);

    const DbConnection& connection() const { return conn_; }

    // The argument vector for a statement or a script file (no password in it).
    std::vector<std::string> statementArgv(const std::string& database, const std::string& text) const;
    std::vector<std::string> scriptArgv(const std::string& database, const std::string& file) const;

    // Runs a fixed statement in `database`. Failures are logged unless `quiet`.
    SqlResult execute(const std::string& database, const Statement& statement, bool quiet = false);
    // Runs an SQL script file (an absolute path) in `database`.
    SqlResult runScript(const std::string& database, const std::string& file);
    // Runs SQL text kept by the database itself (a saved trigger definition) as a
    // script, from a private temporary file removed afterwards.
    SqlResult runScriptText(const std::string& database, const std::string& text);

    // Whether an object exists; nullopt when the engine could not tell.
    std::optional<bool> objectExists(const std::string& database, std::string_view object);
    Outcome renameObject(const std::string& database, std::string_view from, std::string_view to);
    Outcome dropObjectIfExists(const std::string& database, std::string_view kind, std::string_view object);

    // The rows of PatchDBPatches; nullopt when they could not be read.
    std::optional<std::vector<PatchRow>> patchRows(const std::string& database);
    // One row, by patch name: nullopt when unreadable, an empty optional inside when absent.
    std::optional<std::optional<PatchRow>> patchRow(const std::string& database, std::string_view patchName);
    Outcome insertPatchRow(const std::string& database, const PatchRow& row);
    Outcome deletePatchRow(const std::string& database, std::string_view patchName);
    Outcome updatePatchedObjects(const std::string& database, std::string_view patchName,
                                 const std::vector<PatchedObject>& objects);

    // A trigger's current definition; nullopt when unreadable, "" when there is none.
    std::optional<std::string> triggerDefinition(const std::string& database, std::string_view trigger);
    // The definition saved for a trigger by an update; nullopt when unreadable, "" when none was saved.
    std::optional<std::string> savedTriggerScript(const std::string& database, std::string_view patchName,
                                                  std::string_view scriptName);

    // Drops one database of the definition table (the management database with
    // its companions). System databases and names outside the table are refused.
    Outcome dropDatabase(std::string_view database);

private:
    SqlResult run(const CommandSpec& spec, const std::string& shown, bool quiet);
    SqlResult runFromFile(const std::string& database, const std::string& text, bool statement,
                          const std::string& shown, bool quiet);
    CommandSpec baseSpec() const;
    DbConnection conn_;
};

// The installed database updates of one database package (`fetchDBUpdatesForPkg`):
// the rows of PatchDBPatches of the database it owns; nullopt with `why` when
// the package owns no database, no tool is given for it, or the rows cannot be read.
using ToolForDb = std::function<std::optional<DbTool>(const hmdef::DbDef& db, std::string* why)>;
std::optional<std::vector<PatchRow>> fetchDBUpdatesForPkg(const std::string& pkgId, const ToolForDb& toolFor,
                                                          std::string* why = nullptr);
// Whether every database of the given database packages answers (`verify_db_connectivity`);
// the first failure is logged "Verifying Connection to %s failed".
bool verify_db_connectivity(const std::vector<std::string>& dbPkgIds, const ToolForDb& toolFor);
// The tool of a database from the instance registry (connectionFromRegistry); `reg` must outlive it.
ToolForDb toolsFromRegistry(const UnixRegistryHelper& reg);

// What dropping the databases of removed packages did.
struct DropReport {
    std::vector<std::string> dropped;
    std::vector<std::string> failed;  // "<database>: <reason>"
    bool ok() const { return failed.empty(); }
};
// Drops every database that the definition table gives to one of `pkgIds`
// (nothing else), each through the tool `toolFor` gives for its row (none: that
// database fails with the reason set in `why`); goes on after a failure and
// reports each.
using ToolFor = ToolForDb;
DropReport dropDatabasesOfPackages(const std::vector<std::string>& pkgIds, const ToolFor& toolFor);
// The same with each database's connection from the instance registry.
DropReport dropDatabasesOfPackages(const UnixRegistryHelper& reg, const std::vector<std::string>& pkgIds);

}  // namespace dzv::mssql
