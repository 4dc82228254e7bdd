/*
 * Builds SQL statement texts from checked and quoted values and runs them through sqlcmd for a
 * connection read from the registry. Each sql:: builder validates its inputs, throwing
 * SqlValueError on refusal, and wraps the text in a Statement through make(). DbTool::execute
 * passes short statements on the command line and longer ones through a private temporary file.
 * The login password goes in the environment and is registered so logs mask it. Answers come back
 * as "|"-separated rows that rows() splits. These rows feed the update records in PatchDBPatches,
 * saved trigger scripts in PatchDBSQLScripts and the dropping of a package's databases.
 */
#include "mssql/dbtool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "installmodel/passwords.h"
#include "registry/libregistry.h"

namespace dzv::mssql {

// Every Statement in this file is built through make() below and then this struct, so the text of
// each one comes from the sql:: builders.
struct StatementMaker {
    static Statement make(std::string text) { return Statement(std::move(text)); }
};

namespace {

// Upper length for identifiers and update names alike.
constexpr std::size_t MAX_IDENTIFIER = 128;
// Statements longer than this go to the tool in a private file rather than on its command line.
constexpr std::size_t MAX_INLINE_STATEMENT = 8000;

Statement make(std::string text) { return StatementMaker::make(std::move(text)); }

// A refused value as a message shows it: quoted, control characters escaped, cut short.
std::string shown(std::string_view v) {
    std::string out = "\"";
    for (unsigned char c : v.substr(0, 80)) {
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    if (v.size() > 80) out += "...";
    return out + "\"";
}

std::string checkedDigits(std::string_view v, const char* what) {
    // At most 18 digits, so the value always fits a signed 64-bit column. It is placed in the
    // INSERT unquoted, so digits are the only characters allowed.
    if (v.empty() || v.size() > 18 || !isDigits(v)) throw SqlValueError(fmt::format("{} is not a number", what));
    return std::string(v);
}

std::string checkedHex(std::string_view v) {
    // The text goes inside '...' of a CONVERT, so only an even number of hexadecimal digits
    // passes.
    if (v.empty() || v.size() % 2 != 0 || !fromHex(v)) throw SqlValueError("not a hexadecimal text");
    return std::string(v);
}

// The step time: decimal digits with at most one point.
std::string checkedDecimal(std::string_view v) {
    bool point = false;
    if (v.empty() || v.size() > 40) throw SqlValueError("step time is not a decimal number");
    for (char c : v) {
        // A second "." falls through to the digit test and is refused: "12.5" passes, "1.2.3" does
        // not.
        if (c == '.' && !point) point = true;
        else if (c < '0' || c > '9') throw SqlValueError("step time is not a decimal number");
    }
    return std::string(v);
}

std::string checkedKind(std::string_view kind) {
    // The kind is placed unquoted after DROP, so it must equal a non-empty dropKind listed by
    // hmdef::objectTypes().
    for (const auto& t : hmdef::objectTypes())
        if (!t.dropKind.empty() && t.dropKind == kind) return std::string(kind);
    throw SqlValueError("unknown object kind " + shown(kind));
}

}  // namespace

// ---- Checks and quoting --------------------------------------------------------------

bool isValidIdentifier(std::string_view name) {
    // The first character must be a letter or "_", the rest letters, digits, "_" or "-". An
    // accepted name never contains "]" or a quote, so the brackets added by quoteIdentifier need
    // no escaping.
    if (name.empty() || name.size() > MAX_IDENTIFIER) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    return true;
}

std::string quoteIdentifier(std::string_view name) {
    if (!isValidIdentifier(name))
        throw SqlValueError("refused database object name " + shown(name));
    return "[" + std::string(name) + "]";
}

// Gives an N'...' Unicode literal with each quote doubled: O'Neil becomes N'O''Neil'. A control
// character is refused outright, and other bytes pass through unchanged.
std::string quoteString(std::string_view text) {
    std::string out = "N'";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) throw SqlValueError("refused a value with a control character");
        if (c == '\'') out += '\'';
        out += static_cast<char>(c);
    }
    out += '\'';
    return out;
}

bool isValidPatchName(std::string_view name) {
    if (name.empty() || name.size() > MAX_IDENTIFIER) return false;
    // Update names start with a letter or digit and may also contain "_", "-" and ".".
    if (!std::isalnum(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

namespace {
std::string checkedPatchName(std::string_view name) {
    if (!isValidPatchName(name)) throw SqlValueError("refused update number " + shown(name));
    return std::string(name);
}
}  // namespace

bool isSystemDatabase(std::string_view name) {
    // Compared without regard to case, so "MASTER" and "TempDB" are refused as well.
    for (const char* s : {"master", "model", "msdb", "tempdb", "resource", "mssqlsystemresource"})
        if (iequals(name, s)) return true;
    return false;
}

// Lower-case, two digits per byte: "A:" gives "413a". fromHex reverses it.
std::string toHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
    // An odd length or any non-hexadecimal digit gives nullopt rather than a partial result; both
    // letter cases are accepted.
    if (hex.size() % 2 != 0) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string encodePatchedObjects(const std::vector<PatchedObject>& objects) {
    // An empty list is stored as "0", which decodePatchedObjects reads back as empty. Otherwise
    // {type 1, name "t1"} becomes "1:t1" and then its hexadecimal text "313a7431".
    if (objects.empty()) return "0";
    std::vector<std::string> items;
    for (const auto& o : objects) items.push_back(fmt::format("{}:{}", o.type, o.name));
    return toHex(join(items, ","));
}

// Blank items are skipped. An item without ":" or with a non-numeric type refuses the whole value,
// and the name is everything after the first ":".
std::optional<std::vector<PatchedObject>> decodePatchedObjects(std::string_view stored) {
    std::string s = trim(stored);
    std::vector<PatchedObject> out;
    if (s.empty() || s == "0") return out;
    auto text = fromHex(s);
    if (!text) return std::nullopt;
    for (const auto& item : split(*text, ",")) {
        std::string t = trim(item);
        if (t.empty()) continue;
        auto colon = t.find(':');
        if (colon == std::string::npos) return std::nullopt;
        auto type = parseInt(t.substr(0, colon));
        if (!type) return std::nullopt;
        out.push_back({static_cast<int>(*type), t.substr(colon + 1)});
    }
    return out;
}

// ---- The fixed statements ------------------------------------------------------------

namespace sql {

// SET NOCOUNT ON keeps "rows affected" lines out of the output, so rows() sees only result rows.
Statement selectVersion() { return make("SET NOCOUNT ON; SELECT @@VERSION"); }

Statement objectExists(std::string_view object) {
    // The identifier check only throws on a bad name; its result is unused, and the name goes into
    // the query as a string literal.
    quoteIdentifier(object);
    return make(fmt::format("SET NOCOUNT ON; SELECT COUNT(*) FROM sys.sysobjects WHERE name = {}",
                            quoteString(object)));
}

Statement renameObject(std::string_view from, std::string_view to) {
    quoteIdentifier(from);
    quoteIdentifier(to);
    return make(fmt::format("EXEC sp_rename {}, {}", quoteString(from), quoteString(to)));
}

Statement dropObjectIfExists(std::string_view kind, std::string_view object) {
    return make(fmt::format("DROP {} IF EXISTS {}", checkedKind(kind), quoteIdentifier(object)));
}

Statement enableTrigger(std::string_view trigger) {
    quoteIdentifier(trigger);
    return make(fmt::format("EXEC nlsp_enable_trigger {}", quoteString(trigger)));
}

Statement renameVersionRow(std::string_view from, std::string_view to) {
    quoteIdentifier(from);
    quoteIdentifier(to);
    // `from` is {0} and `to` is {1}. The row is renamed only if no row already carries the new
    // name, so the table never gets two rows with it.
    return make(fmt::format("IF NOT EXISTS (SELECT 1 FROM OVDBVersions WHERE name = {1}) "
                            "UPDATE OVDBVersions SET name = {1}, aliasname = {1} WHERE name = {0}",
                            quoteString(from), quoteString(to)));
}

Statement deleteVersionRow(std::string_view object) {
    quoteIdentifier(object);
    return make(fmt::format("DELETE FROM OVDBVersions WHERE name = {}", quoteString(object)));
}

Statement restoreVersionRow(std::string_view object, std::string_view backup) {
    quoteIdentifier(object);
    quoteIdentifier(backup);
    // Runs only when the backup row exists: it deletes the object's row and renames the backup to
    // the object's name inside one transaction. Without a backup row nothing changes.
    return make(fmt::format("BEGIN TRANSACTION; IF EXISTS (SELECT 1 FROM OVDBVersions WHERE name = {1}) BEGIN "
                            "DELETE FROM OVDBVersions WHERE name = {0}; "
                            "UPDATE OVDBVersions SET name = {0}, aliasname = {0} WHERE name = {1}; END; "
                            "COMMIT TRANSACTION",
                            quoteString(object), quoteString(backup)));
}

Statement insertPatchRow(const PatchRow& row) {
    checkedPatchName(row.name);
    // rows() splits the tool's output on "|", so an alias containing it would shift the columns
    // that parsePatchRow reads back.
    if (row.aliasName.find('|') != std::string::npos) throw SqlValueError("refused an alias name with \"|\"");
    for (const auto& o : row.objects) quoteIdentifier(o.name);
    const std::string name = quoteString(row.name);
    const std::string objects = encodePatchedObjects(row.objects);
    if (objects != "0") checkedHex(objects);
    if (row.expired != 0 && row.expired != 2) throw SqlValueError("expired is 0 or 2");
    // The VALUES order (name, 0, pkgid, 0, 0, 0, step time, alias, objects, expired) matches the
    // cell positions parsePatchRow reads. IF NOT EXISTS keeps the first row when a name is
    // inserted twice.
    return make(fmt::format(
        "IF NOT EXISTS (SELECT 1 FROM PatchDBPatches WHERE PatchName = {0}) "
        "INSERT INTO PatchDBPatches VALUES ({0}, 0, {1}, 0, 0, 0, {2}, {3}, CONVERT(varbinary(max), '{4}'), {5})",
        name, checkedDigits(row.pkgid, "package id"), quoteString(checkedDecimal(row.stepTime)),
        quoteString(row.aliasName), objects, row.expired));
}

Statement deletePatchRow(std::string_view patchName) {
    checkedPatchName(patchName);
    return make(fmt::format("DELETE FROM PatchDBPatches WHERE PatchName = {}", quoteString(patchName)));
}

Statement selectPatchRows() { return make("SET NOCOUNT ON; SELECT * FROM PatchDBPatches"); }

Statement updatePatchedObjects(std::string_view patchName, const std::vector<PatchedObject>& objects) {
    checkedPatchName(patchName);
    for (const auto& o : objects) quoteIdentifier(o.name);
    std::string hex = encodePatchedObjects(objects);
    if (hex != "0") checkedHex(hex);
    // The hexadecimal text is stored as bytes of that text, so reading the column back as varchar
    // gives the same text for decodePatchedObjects.
    return make(fmt::format("UPDATE PatchDBPatches SET PatchedObjects = CONVERT(varbinary(max), '{}') "
                            "WHERE PatchName = {}",
                            hex, quoteString(patchName)));
}

Statement selectPatchedObjects(std::string_view patchName) {
    checkedPatchName(patchName);
    return make(fmt::format(
        "SET NOCOUNT ON; SELECT PatchName, CONVERT(varchar(max), PatchedObjects) FROM PatchDBPatches "
        "WHERE PatchName = {}",
        quoteString(patchName)));
}

Statement triggerDefinitionHex(std::string_view trigger) {
    quoteIdentifier(trigger);
    // Style 2 of CONVERT gives the definition's bytes as hexadecimal text without "0x", which
    // hexCell decodes.
    return make(fmt::format(
        "SET NOCOUNT ON; SELECT CONVERT(varchar(max), CONVERT(varbinary(max), CONVERT(varchar(max), definition)), 2) "
        "FROM sys.sql_modules WHERE object_id = OBJECT_ID({})",
        quoteString(trigger)));
}

Statement insertTriggerScript(std::string_view patchName, std::string_view scriptName, std::string_view hex) {
    checkedPatchName(patchName);
    // The script is stored as the bytes of its hexadecimal text; selectTriggerScript reads it back
    // as varchar, and hexCell decodes it.
    return make(fmt::format(
        "IF NOT EXISTS (SELECT 1 FROM PatchDBSQLScripts WHERE PatchName = {0} AND ScriptName = {1}) "
        "INSERT INTO PatchDBSQLScripts VALUES ({0}, N'TRIGGER', {1}, CONVERT(varbinary(max), '{2}'), 0)",
        quoteString(patchName), quoteString(scriptName), checkedHex(hex)));
}

Statement selectTriggerScript(std::string_view patchName, std::string_view scriptName) {
    checkedPatchName(patchName);
    return make(fmt::format(
        "SET NOCOUNT ON; SELECT CONVERT(varchar(max), ScriptCode) FROM PatchDBSQLScripts "
        "WHERE PatchName = {} AND ScriptName = {}",
        quoteString(patchName), quoteString(scriptName)));
}

Statement deleteTriggerScripts(std::string_view patchName) {
    checkedPatchName(patchName);
    return make(fmt::format("DELETE FROM PatchDBSQLScripts WHERE PatchName = {}", quoteString(patchName)));
}

Statement dropDatabase(std::string_view database) {
    if (isSystemDatabase(database)) throw SqlValueError("refused to drop a system database " + shown(database));
    const std::string id = quoteIdentifier(database);
    const std::string str = quoteString(database);
    // Does nothing when DB_ID finds no such database. A database in state 1 (RESTORING) is first
    // recovered. SINGLE_USER WITH ROLLBACK IMMEDIATE then ends other sessions so that DROP
    // DATABASE is not blocked.
    return make(fmt::format(
        "IF DB_ID({1}) IS NOT NULL BEGIN "
        "IF (SELECT state FROM sys.databases WHERE name = {1}) = 1 RESTORE DATABASE {0} WITH RECOVERY; "
        "ALTER DATABASE {0} SET SINGLE_USER WITH ROLLBACK IMMEDIATE; "
        "DROP DATABASE {0}; END",
        id, str));
}

}  // namespace sql

// ---- Results and connections ---------------------------------------------------------

std::vector<std::vector<std::string>> SqlResult::rows() const {
    std::vector<std::vector<std::string>> out;
    // Each non-blank line is one row and each "|"-separated cell is trimmed: "a | 1" gives {"a",
    // "1"}. This matches the -h-1 -s| -W output flags.
    for (const auto& line : split(output, "\n")) {
        std::string t = trim(line);
        if (t.empty()) continue;
        std::vector<std::string> cols;
        for (const auto& c : split(t, "|")) cols.push_back(trim(c));
        out.push_back(std::move(cols));
    }
    return out;
}

std::optional<std::string> passwordFromAccessText(std::string_view text, std::string_view login) {
    // Two forms are read. The first is a two-digit length, the login, then the password: with
    // login "sa", "02sa" followed by the password. Otherwise the text after the first occurrence
    // of the login is taken, and with no occurrence the result is nullopt.
    if (text.size() >= 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1]))) {
        std::size_t n = static_cast<std::size_t>((text[0] - '0') * 10 + (text[1] - '0'));
        if (text.size() >= 2 + n && text.substr(2, n) == login) return std::string(text.substr(2 + n));
    }
    auto at = text.find(login);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(at + login.size()));
}

std::optional<DbConnection> connectionFromRegistry(const UnixRegistryHelper& reg, const hmdef::DbDef& db,
                                                   std::string* why) {
    // On failure the reason is written to `why` only when the caller passed one.
    auto fail = [&](std::string m) -> std::optional<DbConnection> {
        if (why) *why = std::move(m);
        return std::nullopt;
    };
    DbConnection c;
    auto server = reg.getRegistry(hmdef::DATABASE_KEY, db.inst_regkey);
    if (!server || trim(*server).empty())
        return fail(fmt::format("{}/{} is not set for database {}", hmdef::DATABASE_KEY, db.inst_regkey, db.name));
    c.server = trim(*server);
    auto access = reg.getRegistry(hmdef::DATABASE_KEY, db.acc_regkey);
    if (!access || trim(*access).empty())
        return fail(fmt::format("{}/{} is not set for database {}", hmdef::DATABASE_KEY, db.acc_regkey, db.name));
    PasswordResult clear = decryptPassword(trim(*access));
    if (!clear.ok || !clear.value) return fail(fmt::format("Error decrypting {}", db.acc_regkey));
    auto password = passwordFromAccessText(*clear.value);
    if (!password) return fail(fmt::format("{} does not hold the {} login", db.acc_regkey, hmdef::user_admin));
    c.password = *password;
    // Without a SQL/Path record, c.sqlcmd keeps the value DbConnection gives it.
    if (auto path = reg.getRegistry("SQL", "Path"); path && !trim(*path).empty())
        c.sqlcmd = stripSlashes(trim(*path)) + "/sqlcmd";
    c.tmpDir = facts().NL_TMP_DIR;
    return c;
}

// ---- The tool --------------------------------------------------------------------------

DbTool::DbTool(DbConnection conn) : conn_(std::move(conn)) {
    // Registering the password lets maskRegisteredSecrets hide it in every command line and error
    // logged below.
    if (!conn_.password.empty()) registerSecretValue(conn_.password);
}

std::vector<std::string> DbTool::statementArgv(const std::string& database, const std::string& text) const {
    // The database name is checked here and throws when refused. -x turns off sqlcmd's
    // scripting-variable substitution, so "$(" in a statement stays literal. -X turns off sqlcmd's
    // own commands. -b makes an SQL error a failing exit code.
    quoteIdentifier(database);
    return {conn_.sqlcmd, "-b", "-X", "-x", "-S", conn_.server, "-U", conn_.login, "-d", database,
            "-a", "32767", "-Q", text, "-h-1", "-s|", "-W", "-k2"};
}

std::vector<std::string> DbTool::scriptArgv(const std::string& database, const std::string& file) const {
    quoteIdentifier(database);
    // Unlike statementArgv, this has no -x, so scripting variables in the file are substituted,
    // and no output formatting flags.
    if (file.empty() || file[0] != '/') throw SqlValueError("a script path must be absolute");
    return {conn_.sqlcmd, "-b", "-X", "-S", conn_.server, "-U", conn_.login, "-d", database,
            "-a", "32767", "-i", file};
}

CommandSpec DbTool::baseSpec() const {
    CommandSpec spec;
    // The password reaches sqlcmd through SQLCMDPASSWORD, never through argv, so the command line
    // never holds it.
    spec.envOverrides["SQLCMDPASSWORD"] = conn_.password;
    spec.envOverrides["LD_PRELOAD"] = std::nullopt;
    // When LD_LIBRARY_PATH is set, /usr/lib64 is put in front of it.
    if (const char* lib = std::getenv("LD_LIBRARY_PATH"); lib && *lib)
        spec.envOverrides["LD_LIBRARY_PATH"] = std::string("/usr/lib64:") + lib;
    // Error text from sqlcmd then lands in the output that run() returns.
    spec.mergeStderr = true;
    return spec;
}

SqlResult DbTool::run(const CommandSpec& spec, const std::string& shown, bool quiet) {
    getLog().debug("Running {}", maskRegisteredSecrets(shown));
    CommandResult r = runCommand(spec);
    SqlResult out;
    out.ok = r.ok();
    out.output = trim(r.output);
    if (!out.ok) {
        // On failure, output is replaced by the reason: the start error, "timed out", or sqlcmd's
        // own output, which holds the SQL error because stderr is merged.
        std::string why = !r.started ? r.error : r.timedOut ? std::string("timed out") : out.output;
        out.output = why;
        // quiet lowers the failure log to debug, for probes such as objectExists.
        if (quiet)
            getLog().debug("Failed to execute query with error: {}", maskRegisteredSecrets(why));
        else
            getLog().error("Failed to execute query with error: {}", maskRegisteredSecrets(why));
    }
    return out;
}

SqlResult DbTool::execute(const std::string& database, const Statement& statement, bool quiet) {
    const std::string& text = statement.text();
    // Up to 8000 characters go inline with -Q. Longer texts go through a file, and the log shows
    // only their first 200 characters and the length.
    if (text.size() <= MAX_INLINE_STATEMENT) {
        CommandSpec spec = baseSpec();
        spec.argv = statementArgv(database, text);
        spec.timeout = conn_.statementTimeout;
        return run(spec, fmt::format("{} (in {})", text, database), quiet);
    }
    return runFromFile(database, text, true,
                       fmt::format("{}... ({} characters, in {})", text.substr(0, 200), text.size(), database), quiet);
}

SqlResult DbTool::runFromFile(const std::string& database, const std::string& text, bool statement,
                              const std::string& shownAs, bool quiet) {
    // A private file that only this run can have made.
    std::string dir = conn_.tmpDir.empty() ? facts().NL_TMP_DIR : conn_.tmpDir;
    // The directory is the connection's tmpDir, then facts().NL_TMP_DIR, then /tmp.
    if (dir.empty()) dir = "/tmp";
    std::string tmpl = stripSlashes(dir) + "/.dzv-sql-XXXXXX.sql";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkstemps fills in the XXXXXX while keeping the 4-character ".sql" suffix, and creates the
    // file new, so no existing file is reused.
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        SqlResult r;
        r.output = fmt::format("cannot create a statement file in {}: {}", dir, std::strerror(errno));
        getLog().error("Failed to execute query with error: {}", r.output);
        return r;
    }
    const std::string file(name.data());
    std::string body = text + "\n";
    bool written = true;
    // Loops until every byte is written, retrying interrupted and partial writes. Any other error
    // marks the file unusable.
    for (std::size_t off = 0; off < body.size();) {
        ssize_t n = ::write(fd, body.data() + off, body.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            written = false;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) written = false;
    SqlResult r;
    if (!written) {
        r.output = fmt::format("cannot write the statement file {}", file);
        getLog().error("Failed to execute query with error: {}", r.output);
    } else {
        CommandSpec spec = baseSpec();
        spec.argv = scriptArgv(database, file);
        if (statement) {
            // Index 3 puts "-x" right after "-X", as in statementArgv. The appended output flags
            // make rows() read a long statement's answer the same way as an inline one.
            spec.argv.insert(spec.argv.begin() + 3, "-x");
            spec.argv.insert(spec.argv.end(), {"-h-1", "-s|", "-W", "-k2"});
            spec.timeout = conn_.statementTimeout;
        } else {
            spec.timeout = conn_.scriptTimeout;
        }
        r = run(spec, shownAs, quiet);
    }
    ::unlink(file.c_str());
    return r;
}

SqlResult DbTool::runScriptText(const std::string& database, const std::string& text) {
    // Script text runs without -x and under scriptTimeout, unlike a long statement.
    return runFromFile(database, text, false, fmt::format("saved script ({} characters, in {})", text.size(), database),
                       false);
}

SqlResult DbTool::runScript(const std::string& database, const std::string& file) {
    CommandSpec spec = baseSpec();
    spec.argv = scriptArgv(database, file);
    spec.timeout = conn_.scriptTimeout;
    // The file is the caller's and stays in place; scriptArgv requires an absolute path.
    return run(spec, fmt::format("script {} (in {})", file, database), false);
}

// Three answers: true or false from the COUNT, or nullopt when the query failed or did not give
// exactly one numeric cell.
std::optional<bool> DbTool::objectExists(const std::string& database, std::string_view object) {
    SqlResult r = execute(database, sql::objectExists(object), true);
    if (!r.ok) return std::nullopt;
    auto rows = r.rows();
    if (rows.size() != 1 || rows[0].size() != 1) return std::nullopt;
    auto n = parseInt(rows[0][0]);
    if (!n) return std::nullopt;
    return *n > 0;
}

Outcome DbTool::renameObject(const std::string& database, std::string_view from, std::string_view to) {
    SqlResult r = execute(database, sql::renameObject(from, to));
    if (!r.ok) return Outcome::refuse(fmt::format("Could not rename {} to {}: {}", from, to, r.output));
    return Outcome::accept();
}

Outcome DbTool::dropObjectIfExists(const std::string& database, std::string_view kind, std::string_view object) {
    SqlResult r = execute(database, sql::dropObjectIfExists(kind, object));
    if (!r.ok) return Outcome::refuse(fmt::format("Could not drop {} {}: {}", kind, object, r.output));
    return Outcome::accept();
}

namespace {

std::optional<PatchRow> parsePatchRow(const std::vector<std::string>& cols) {
    // Cells are read by position in the order insertPatchRow writes them; fewer than 10 cells
    // refuses the row.
    if (cols.size() < 10) return std::nullopt;
    PatchRow row;
    row.name = cols[0];
    row.pkgid = cols[2];
    row.stepTime = cols[6];
    row.aliasName = cols[7];
    std::string stored = cols[8];
    // SELECT * shows the varbinary column as "0x" plus hexadecimal. Decoding that layer gives the
    // stored text, such as "0" or "313a7431", which decodePatchedObjects then reads.
    if (startsWith(stored, "0x") || startsWith(stored, "0X")) {
        auto text = fromHex(stored.substr(2));
        if (!text) return std::nullopt;
        stored = *text;
    }
    auto objects = decodePatchedObjects(stored);
    if (!objects) return std::nullopt;
    row.objects = std::move(*objects);
    // An unreadable expired cell counts as 0.
    row.expired = static_cast<int>(parseInt(cols[9]).value_or(0));
    return row;
}

}  // namespace

std::optional<std::vector<PatchRow>> DbTool::patchRows(const std::string& database) {
    SqlResult r = execute(database, sql::selectPatchRows());
    if (!r.ok) return std::nullopt;
    std::vector<PatchRow> out;
    for (const auto& cols : r.rows()) {
        auto row = parsePatchRow(cols);
        // One unreadable row refuses the whole result, so callers never act on part of the table.
        if (!row) {
            getLog().error("Unreadable row of PatchDBPatches in {}: {}", database, join(cols, "|"));
            return std::nullopt;
        }
        out.push_back(std::move(*row));
    }
    return out;
}

// The outer nullopt means the query failed or the row was unreadable; an empty inner value means
// no such update row. Only name and objects are filled.
std::optional<std::optional<PatchRow>> DbTool::patchRow(const std::string& database, std::string_view patchName) {
    SqlResult r = execute(database, sql::selectPatchedObjects(patchName));
    if (!r.ok) return std::nullopt;
    auto rows = r.rows();
    if (rows.empty()) return std::optional<PatchRow>{};
    if (rows[0].size() != 2) return std::nullopt;
    auto objects = decodePatchedObjects(rows[0][1]);
    if (!objects) return std::nullopt;
    PatchRow row;
    row.name = rows[0][0];
    row.objects = std::move(*objects);
    return std::optional<PatchRow>(std::move(row));
}

Outcome DbTool::insertPatchRow(const std::string& database, const PatchRow& row) {
    SqlResult r = execute(database, sql::insertPatchRow(row));
    if (!r.ok) return Outcome::refuse(fmt::format("Failed in updatePatchDBTable: {}", r.output));
    return Outcome::accept();
}

Outcome DbTool::deletePatchRow(const std::string& database, std::string_view patchName) {
    SqlResult r = execute(database, sql::deletePatchRow(patchName));
    if (!r.ok) return Outcome::refuse(fmt::format("Failed to delete update from DB: {}", r.output));
    return Outcome::accept();
}

Outcome DbTool::updatePatchedObjects(const std::string& database, std::string_view patchName,
                                     const std::vector<PatchedObject>& objects) {
    SqlResult r = execute(database, sql::updatePatchedObjects(patchName, objects));
    if (!r.ok) return Outcome::refuse(fmt::format("Could not update the patch record of {}: {}", patchName, r.output));
    return Outcome::accept();
}

namespace {

// A one-cell hexadecimal answer decoded; "" for no row.
std::optional<std::string> hexCell(const SqlResult& r) {
    if (!r.ok) return std::nullopt;
    auto rows = r.rows();
    if (rows.empty()) return std::string();
    if (rows.size() != 1 || rows[0].size() != 1) return std::nullopt;
    std::string v = rows[0][0];
    if (v == "NULL") return std::string();
    if (startsWith(v, "0x") || startsWith(v, "0X")) {
        auto inner = fromHex(v.substr(2));
        if (!inner) return std::nullopt;
        v = *inner;
    }
    return fromHex(v);
}

}  // namespace

std::optional<std::string> DbTool::triggerDefinition(const std::string& database, std::string_view trigger) {
    return hexCell(execute(database, sql::triggerDefinitionHex(trigger)));
}

std::optional<std::string> DbTool::savedTriggerScript(const std::string& database, std::string_view patchName,
                                                      std::string_view scriptName) {
    return hexCell(execute(database, sql::selectTriggerScript(patchName, scriptName)));
}

Outcome DbTool::dropDatabase(std::string_view database) {
    // Refused before any connection: system databases, invalid names, and below, names
    // hmdef::dbByName does not know.
    if (isSystemDatabase(database) || !isValidIdentifier(database)) {
        getLog().error("Refused to drop the database {}", shown(database));
        return Outcome::refuse("Refused to drop the database " + shown(database));
    }
    auto def = hmdef::dbByName(database);
    if (!def) {
        getLog().error("Refused to drop the database {}: not a database of the product", database);
        return Outcome::refuse(fmt::format("Refused to drop the database {}: not a database of the product", database));
    }
    std::vector<std::string> names;
    // HubMastr takes its management companions with it, and they are dropped before it. The loop
    // stops at the first failure, and databases already dropped stay dropped.
    if (def->name == "HubMastr") names = hmdef::managementCompanions();
    names.push_back(def->name);
    for (const auto& n : names) {
        getLog().info("Dropping database {}", n);
        // The statements run from master, since SQL Server cannot drop the database a session is
        // using.
        SqlResult r = execute("master", sql::dropDatabase(n));
        if (!r.ok) return Outcome::refuse(fmt::format("Could not drop the database {}: {}", n, r.output));
    }
    return Outcome::accept();
}

// Each database is handled on its own: a missing tool or a failed drop is recorded in failed, and
// the loop goes on.
DropReport dropDatabasesOfPackages(const std::vector<std::string>& pkgIds, const ToolFor& toolFor) {
    DropReport report;
    for (const auto& def : hmdef::databasesOwnedByPackages(pkgIds)) {
        std::string why;
        std::optional<DbTool> tool = toolFor(def, &why);
        if (!tool) {
            getLog().error("Cannot drop the database {}: {}", def.name, why);
            report.failed.push_back(fmt::format("{}: {}", def.name, why));
            continue;
        }
        Outcome o = tool->dropDatabase(def.name);
        if (o.ok)
            report.dropped.push_back(def.name);
        else
            report.failed.push_back(fmt::format("{}: {}", def.name, o.message));
    }
    return report;
}

ToolForDb toolsFromRegistry(const UnixRegistryHelper& reg) {
    // The returned function holds `reg` by reference, so `reg` must outlive every call to it.
    return [&reg](const hmdef::DbDef& def, std::string* why) -> std::optional<DbTool> {
        auto conn = connectionFromRegistry(reg, def, why);
        if (!conn) return std::nullopt;
        return DbTool(std::move(*conn));
    };
}

DropReport dropDatabasesOfPackages(const UnixRegistryHelper& reg, const std::vector<std::string>& pkgIds) {
    return dropDatabasesOfPackages(pkgIds, toolsFromRegistry(reg));
}

std::optional<std::vector<PatchRow>> fetchDBUpdatesForPkg(const std::string& pkgId, const ToolForDb& toolFor,
                                                          std::string* why) {
    // When the package owns no database, `why` says so; a missing tool leaves `why` as toolFor set
    // it.
    auto def = hmdef::dbForPackage(pkgId, true);
    if (!def) {
        if (why) *why = fmt::format("package {} owns no database", pkgId);
        return std::nullopt;
    }
    auto tool = toolFor(*def, why);
    if (!tool) return std::nullopt;
    auto rows = tool->patchRows(def->name);
    if (!rows && why) *why = fmt::format("cannot read PatchDBPatches of {}", def->name);
    return rows;
}

bool verify_db_connectivity(const std::vector<std::string>& dbPkgIds, const ToolForDb& toolFor) {
    // Packages without a database are skipped. The first database that cannot be reached or does
    // not answer SELECT @@VERSION makes the result false, and an empty list gives true.
    for (const auto& pkg : dbPkgIds) {
        auto def = hmdef::dbForPackage(pkg, true);
        if (!def) continue;
        std::string why;
        auto tool = toolFor(*def, &why);
        if (!tool || !tool->execute(def->name, sql::selectVersion()).ok) {
            getLog().error("Verifying Connection to {} failed{}", def->name, why.empty() ? "" : ": " + why);
            return false;
        }
    }
    return true;
}

}  // namespace dzv::mssql
