// Installing and removing a database update through the database tool: the
// round trip, the resume of an interrupted install, the undo of a failed one
// (every statement failed in turn), a removal failed at every statement and
// run again — against an engine kept in memory behind the command runner —
// and the same round trip through the stand-in of the engine's command-line
// tool (tools/testmedia/testmedia/sqlcmd.py, one sqlite file per database).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "foundation/process.h"
#include "foundation/strutil.h"
#include "mssql/dbtool.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"
#include "updates/dbupdate.h"

using namespace dzv;
using namespace dzv::updates;
namespace fs = std::filesystem;

namespace {

// An engine in memory behind the command runner: it answers the database
// tool's fixed statements and the test updates' object scripts as the
// stand-in tool does, counts statements, and fails the n-th one on request.
class FakeEngine : public CommandRunner {
public:
    // One database's state as the tool's statements leave it. Defaulted operator== lets a test
    // compare two snapshots, and copy-assigning a saved Db restores the state between runs.
    struct Db {
        std::map<std::string, std::string> objects;           // name -> definition
        // The first string joins package, step time, alias and the final flag with '|', as the
        // insert branch builds it; the second is the patched-objects hex.
        std::map<std::string, std::pair<std::string, std::string>> patches;  // name -> (pkg|time|alias|expired, objects hex)
        // Keyed by (patch name, script name). The value is the script text in hex, as inserted.
        std::map<std::pair<std::string, std::string>, std::string> scripts;  // (patch, script) -> hex
        // Maps a name recorded in OVDBVersions to its aliasname.
        std::map<std::string, std::string> versions;          // name -> aliasname
        bool operator==(const Db&) const = default;
    };
    // Keyed by database name; a run without -d addresses "master". operator[] creates an empty Db
    // on first use, so looking up a database never fails.
    std::map<std::string, Db> dbs;
    // 0 disables failing, because the first counted statement is numbered 1.
    int failAt = 0;      // fail this statement (1-based, counted from the last reset)
    // Example: failAt 3 with killed set fails statements 3, 4, 5 and on without running them.
    // Without killed, only statement 3 fails and the undo statements that follow really run.
    bool killed = false; // and every one after it (the run was killed: nothing it tries later happens)
    int statements = 0;
    // One entry per run() call. It is empty when the run got no SQLCMDPASSWORD override or the
    // override holds no value.
    std::vector<std::string> passwords;  // SQLCMDPASSWORD of each run
    // Set once any argument equals "-P", and never cleared.
    bool passwordOnCommandLine = false;

    // Renders one database as text. std::map iterates in key order, so two dumps are equal exactly
    // when the four maps hold the same entries. It uses dbs[name], so dumping an unknown name
    // creates an empty entry.
    std::string dump(const std::string& name = "HubMastr") {
        const Db& db = dbs[name];
        std::string s = "objects:\n";
        for (const auto& [k, v] : db.objects) s += "  " + k + " = " + v + "\n";
        s += "patches:\n";
        for (const auto& [k, v] : db.patches) s += "  " + k + " " + v.first + " " + v.second + "\n";
        s += "scripts:\n";
        for (const auto& [k, v] : db.scripts) s += "  " + k.first + " " + k.second + " " + v + "\n";
        s += "versions:\n";
        for (const auto& [k, v] : db.versions) s += "  " + k + " " + v + "\n";
        return s;
    }

    // Restarts the statement count and sets the failure point. It leaves killed and the databases
    // alone, so tests set killed themselves and clear it after the run.
    void reset(int failAtStatement = 0) {
        failAt = failAtStatement;
        statements = 0;
    }

    // Reads -d, -Q and -i, each only when a value follows it. The -Q text becomes one batch, and
    // an -i file is split into batches at lines whose trimmed text is GO. Each non-blank batch
    // then runs in order, and the first failure ends the run with exit code 1. Argument scanning
    // starts at index 1, so the program path itself is never looked at.
    CommandResult run(const CommandSpec& spec) override {
        std::string db = "master";
        std::optional<std::string> q, file;
        for (std::size_t i = 1; i < spec.argv.size(); ++i) {
            if (spec.argv[i] == "-P") passwordOnCommandLine = true;
            if (i + 1 < spec.argv.size()) {
                if (spec.argv[i] == "-d") db = spec.argv[i + 1];
                if (spec.argv[i] == "-Q") q = spec.argv[i + 1];
                if (spec.argv[i] == "-i") file = spec.argv[i + 1];
            }
        }
        auto pw = spec.envOverrides.find("SQLCMDPASSWORD");
        passwords.push_back(pw != spec.envOverrides.end() && pw->second ? *pw->second : "");
        // Example: the script "DROP PROCEDURE IF EXISTS [nlsp_Old]\nGO\nCREATE PROCEDURE ..."
        // gives two batches, the DROP and the CREATE, each counted as a statement of its own.
        std::vector<std::string> batches;
        if (q) batches.push_back(*q);
        if (file) {
            std::string cur;
            for (const auto& line : split(test::readText(*file), "\n")) {
                if (trim(line) == "GO") {
                    batches.push_back(cur);
                    cur.clear();
                } else {
                    cur += line + "\n";
                }
            }
            // The text after the last GO is a batch too. When it is blank it is skipped below, so
            // a trailing GO adds no statement.
            batches.push_back(cur);
        }
        std::string out;
        for (const auto& b : batches) {
            // Blank batches are not counted, so statement numbers cover only what the engine
            // executes.
            if (trim(b).empty()) continue;
            // The count is bumped before the comparison, so failAt n fails the n-th statement
            // since the last reset. With killed set, every later statement fails the same way
            // without touching the state.
            if (++statements == failAt || (killed && failAt > 0 && statements > failAt)) return test::RecordingCommandRunner::exited(1, "Msg 50000: injected failure");
            std::string err;
            // Returns the output gathered so far plus the error; later batches of this run are not
            // executed.
            if (!statement(db, trim(b), out, err)) return test::RecordingCommandRunner::exited(1, out + err);
        }
        return test::RecordingCommandRunner::exited(0, out);
    }

private:
    // Undoes the doubling of quotes inside a captured literal; for example o''x becomes o'x.
    static std::string unq(const std::string& s) { return replaceAll(s, "''", "'"); }

    // Matches the whole statement text against each known shape in turn and applies it to the
    // named database. Answer lines go to out; on failure a message goes to err and the result is
    // false. An unknown statement also fails the current test, so every new statement the tool
    // emits must be taught here.
    bool statement(const std::string& dbName, std::string text, std::string& out, std::string& err) {
        // An N'...' literal; its group captures the body, with doubled quotes allowed inside.
        static const std::string S = "N'((?:[^']|'')*)'";
        static const std::regex count("SELECT COUNT\\(\\*\\) FROM sys\\.sysobjects WHERE name = " + S);
        static const std::regex rename("EXEC sp_rename " + S + ", " + S);
        // With IF EXISTS (group 2), dropping a missing object succeeds; without it, dropping a
        // missing object fails, as checked below.
        static const std::regex drop("DROP (PROCEDURE|TRIGGER|VIEW|FUNCTION)( IF EXISTS)? \\[([^\\]]+)\\]");
        // The trailing [\s\S]* lets the match cover the whole multi-line text, which is then
        // stored as the object's definition. Group 1 marks OR ALTER, which may replace an existing
        // object.
        static const std::regex create("CREATE (OR ALTER )?(PROCEDURE|TRIGGER|VIEW|FUNCTION) \\[([^\\]]+)\\][\\s\\S]*");
        // The branch for this shape changes no state: the statement only has to succeed and be
        // counted.
        static const std::regex enable("EXEC nlsp_enable_trigger " + S);
        // The answer is the stored definition in upper-case hex on one line, or nothing when the
        // object is absent.
        static const std::regex defHex("SELECT CONVERT\\(varchar\\(max\\), CONVERT\\(varbinary\\(max\\), CONVERT\\("
                                       "varchar\\(max\\), definition\\)\\), 2\\) FROM sys\\.sql_modules WHERE "
                                       "object_id = OBJECT_ID\\(" + S + "\\)");
        // Groups used below: patch name (1), package (2), step time (3), alias (4), objects hex
        // (5) and a one-digit flag (6).
        static const std::regex insPatch("IF NOT EXISTS \\(SELECT 1 FROM PatchDBPatches WHERE PatchName = " + S +
                                         "\\) INSERT INTO PatchDBPatches VALUES \\(N'[^']*', 0, (\\d+), 0, 0, 0, " + S +
                                         ", " + S + ", CONVERT\\(varbinary\\(max\\), '([0-9a-f]*)'\\), (\\d)\\)");
        static const std::regex selPatch("SELECT PatchName, CONVERT\\(varchar\\(max\\), PatchedObjects\\) FROM "
                                         "PatchDBPatches WHERE PatchName = " + S);
        static const std::regex updPatch("UPDATE PatchDBPatches SET PatchedObjects = CONVERT\\(varbinary\\(max\\), "
                                         "'([0-9a-f]*)'\\) WHERE PatchName = " + S);
        static const std::regex delPatch("DELETE FROM PatchDBPatches WHERE PatchName = " + S);
        static const std::regex insScript("IF NOT EXISTS \\(SELECT 1 FROM PatchDBSQLScripts WHERE PatchName = " + S +
                                          " AND ScriptName = " + S + "\\) INSERT INTO PatchDBSQLScripts VALUES \\("
                                          "N'[^']*', N'TRIGGER', N'[^']*', CONVERT\\(varbinary\\(max\\), '([0-9a-f]*)'"
                                          "\\), 0\\)");
        static const std::regex selScript("SELECT CONVERT\\(varchar\\(max\\), ScriptCode\\) FROM PatchDBSQLScripts "
                                          "WHERE PatchName = " + S + " AND ScriptName = " + S);
        static const std::regex delScripts("DELETE FROM PatchDBSQLScripts WHERE PatchName = " + S);
        // The version row is renamed only when the new name is free and the old name exists, so
        // repeating the statement changes nothing.
        static const std::regex renVersion("IF NOT EXISTS \\(SELECT 1 FROM OVDBVersions WHERE name = " + S +
                                           "\\) UPDATE OVDBVersions SET name = " + S + ", aliasname = " + S +
                                           " WHERE name = " + S);
        // Applied only while the row named by group 1 exists. The rows named by groups 2 and 1 are
        // removed, and a row named by group 3 with the alias of group 4 is put in their place, all
        // in one step.
        static const std::regex restoreVersion(
            "BEGIN TRANSACTION; IF EXISTS \\(SELECT 1 FROM OVDBVersions WHERE name = " + S + "\\) BEGIN DELETE FROM "
            "OVDBVersions WHERE name = " + S + "; UPDATE OVDBVersions SET name = " + S + ", aliasname = " + S +
            " WHERE name = " + S + "; END; COMMIT TRANSACTION");
        static const std::regex delVersion("DELETE FROM OVDBVersions WHERE name = " + S);
        // The prefix is exactly 16 characters. Stripping it lets one set of patterns match
        // statements sent with or without it.
        if (startsWith(text, "SET NOCOUNT ON; ")) text = text.substr(16);
        // A script containing STANDIN_FAIL fails without changing anything.
        if (text.find("STANDIN_FAIL") != std::string::npos) {
            err = "script failed";
            return false;
        }
        Db& db = dbs[dbName];
        std::smatch m;
        if (std::regex_match(text, m, count)) {
            out += db.objects.count(unq(m[1])) ? "1\n" : "0\n";
        } else if (std::regex_match(text, m, rename)) {
            // Renaming fails when the source is missing or the target name is taken. A second move
            // aside of the same object therefore fails instead of overwriting the saved copy.
            if (!db.objects.count(unq(m[1])) || db.objects.count(unq(m[2]))) {
                err = "sp_rename: no such object or target exists";
                return false;
            }
            db.objects[unq(m[2])] = db.objects[unq(m[1])];
            db.objects.erase(unq(m[1]));
        } else if (std::regex_match(text, m, drop)) {
            if (!m[2].matched && !db.objects.count(m[3])) {
                err = "cannot drop: does not exist";
                return false;
            }
            db.objects.erase(m[3]);
        } else if (std::regex_match(text, m, create)) {
            // A plain CREATE of an existing name fails; CREATE OR ALTER replaces the existing
            // object.
            if (!m[1].matched && db.objects.count(m[3])) {
                err = "already an object named " + std::string(m[3]);
                return false;
            }
            db.objects[m[3]] = text;
        } else if (std::regex_match(text, m, enable)) {
        } else if (std::regex_match(text, m, defHex)) {
            auto it = db.objects.find(unq(m[1]));
            if (it != db.objects.end()) out += toUpper(mssql::toHex(it->second)) + "\n";
        } else if (std::regex_match(text, m, insPatch)) {
            // An existing row is kept as is, like the IF NOT EXISTS guard, so repeating the insert
            // changes nothing.
            if (!db.patches.count(unq(m[1])))
                db.patches[unq(m[1])] = {std::string(m[2]) + "|" + unq(m[3]) + "|" + unq(m[4]) + "|" + std::string(m[6]),
                                         m[5]};
        } else if (std::regex_match(text, m, selPatch)) {
            auto it = db.patches.find(unq(m[1]));
            // The answer line is "name|hex".
            if (it != db.patches.end()) out += it->first + "|" + it->second.second + "\n";
        } else if (std::regex_match(text, m, updPatch)) {
            auto it = db.patches.find(unq(m[2]));
            // Only an existing row is updated; a missing row is passed over without error.
            if (it != db.patches.end()) it->second.second = m[1];
        } else if (std::regex_match(text, m, delPatch)) {
            db.patches.erase(unq(m[1]));
        } else if (std::regex_match(text, m, insScript)) {
            // emplace keeps any script already stored for the same pair, like the statement's
            // guard.
            db.scripts.emplace(std::make_pair(unq(m[1]), unq(m[2])), m[3]);
        } else if (std::regex_match(text, m, selScript)) {
            auto it = db.scripts.find({unq(m[1]), unq(m[2])});
            if (it != db.scripts.end()) out += it->second + "\n";
        } else if (std::regex_match(text, m, delScripts)) {
            // Removes every script stored for the patch, whatever its script name.
            std::erase_if(db.scripts, [&](const auto& e) { return e.first.first == unq(m[1]); });
        } else if (std::regex_match(text, m, renVersion)) {
            if (!db.versions.count(unq(m[1])) && db.versions.count(unq(m[4]))) {
                db.versions.erase(unq(m[4]));
                db.versions[unq(m[2])] = unq(m[3]);
            }
        } else if (std::regex_match(text, m, restoreVersion)) {
            if (db.versions.count(unq(m[1]))) {
                db.versions.erase(unq(m[2]));
                db.versions.erase(unq(m[1]));
                db.versions[unq(m[3])] = unq(m[4]);
            }
        } else if (std::regex_match(text, m, delVersion)) {
            db.versions.erase(unq(m[1]));
        } else {
            err = "the fake engine does not know: " + text;
            ADD_FAILURE() << err;
            return false;
        }
        return true;
    }
};

// The quote in the password checks that it arrives unchanged. Tests compare each run's
// SQLCMDPASSWORD with this value and look for it on command lines.
const char* PASSWORD = "Db-Pass'1";

// Builds a database tool for the given program, with a fixed server, this password and the given
// temporary directory.
mssql::DbTool toolWith(const std::string& sqlcmd, const std::string& tmpDir) {
    mssql::DbConnection c;
    c.sqlcmd = sqlcmd;
    c.server = "127.0.0.1,1433";
    c.password = PASSWORD;
    c.tmpDir = tmpDir;
    return mssql::DbTool(c);
}

// The test update: a replaced procedure (its script in two batches), a new
// procedure, a replaced trigger and a replaced view.
DbUpdate testUpdate(const test::TempDir& dir) {
    // The number 77 gives both the patch row's name and the _NLupdate_77 suffix of the objects the
    // install moves aside.
    DbUpdate u;
    u.name = "LinuxX8664_SP32_77";
    u.number = "77";
    u.aliasName = "Fix of clients";
    u.pkgs = {"851"};
    // Writes each script into dir as upd_<name> with a trailing newline, and adds a file entry
    // with its install order and flag.
    auto add = [&](const std::string& name, int order, const std::string& flag, const std::string& text) {
        std::string path = dir / ("upd_" + name);
        test::writeText(path, text + "\n");
        u.files.push_back({name, path, order, flag});
    };
    // Given out of order: the install order decides.
    add("trg_Audit.sql", 3, "triggers", "CREATE OR ALTER TRIGGER [trg_Audit] ON x AS SELECT 'new trigger'");
    // This script holds two batches, a DROP and a CREATE, so it runs as two statements.
    add("nlsp_Old.sql", 1, "procedures",
        "DROP PROCEDURE IF EXISTS [nlsp_Old]\nGO\nCREATE PROCEDURE [nlsp_Old] AS SELECT 'new'");
    add("nlsp_New.sql", 2, "procedures", "CREATE PROCEDURE [nlsp_New] AS SELECT 'brand new'");
    add("v_Clients.sql", 4, "views", "DROP VIEW IF EXISTS [v_Clients]\nGO\nCREATE VIEW [v_Clients] AS SELECT 'new view'");
    return u;
}

// Members are built in declaration order. ScopedRun comes first, engine exists before scoped takes
// it, and dir exists before testUpdate writes its scripts there. SetUp then seeds HubMastr with
// the three old objects and nlsp_Old's version row, and records the result in before.
class DbUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeEngine::Db& db = engine->dbs["HubMastr"];
        db.objects["nlsp_Old"] = "CREATE PROCEDURE [nlsp_Old] AS SELECT 'old'";
        db.objects["trg_Audit"] = "CREATE TRIGGER [trg_Audit] ON x AS SELECT 'old trigger'";
        db.objects["v_Clients"] = "CREATE VIEW [v_Clients] AS SELECT 'old view'";
        db.versions["nlsp_Old"] = "nlsp_Old";
        // before is the state that every removal and every failed install must return to.
        before = engine->dump();
    }
    mssql::DbTool tool() { return toolWith("/opt/mssql-tools/bin/sqlcmd", dir.path()); }
    // The error of the last install is kept in lastError, so a later assertion can print it.
    bool install(const DbUpdate& u, bool skip = false) {
        InstallDBUpdate i(u, "1765960000.25", skip, tool(), dir.path());
        bool ok = i.installUpdate();
        lastError = i.error();
        return ok;
    }
    std::string lastError;
    bool remove() { return UninstallDBUpdate("77", {"851"}, tool()).uninstall_update(); }

    test::ScopedRun run;
    test::TempDir dir;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    test::ScopedCommandRunner scoped{engine};
    DbUpdate update = testUpdate(dir);
    std::string before;
};

}  // namespace

// A full install is checked object by object. A second install of the same update must find the
// row and change nothing, and the removal must return the database to the state recorded in SetUp.
TEST_F(DbUpdateTest, InstallThenRemoveRestoresEveryObject) {
    InstallDBUpdate i(update, "1765960000.25", false, tool(), dir.path());
    ASSERT_TRUE(i.installUpdate()) << i.error();
    EXPECT_EQ(i.result(), InstallDBUpdate::Result::Installed);
    const FakeEngine::Db& db = engine->dbs["HubMastr"];
    EXPECT_EQ(db.objects.at("nlsp_Old"), "CREATE PROCEDURE [nlsp_Old] AS SELECT 'new'");
    // The replaced procedure's old definition is kept under the _NLupdate_77 suffix; the view's
    // old definition is kept the same way below.
    EXPECT_EQ(db.objects.at("nlsp_Old_NLupdate_77"), "CREATE PROCEDURE [nlsp_Old] AS SELECT 'old'");
    EXPECT_EQ(db.objects.at("v_Clients_NLupdate_77"), "CREATE VIEW [v_Clients] AS SELECT 'old view'");
    EXPECT_TRUE(db.objects.count("nlsp_New"));
    EXPECT_FALSE(db.objects.count("trg_Audit_NLupdate_77"));  // a trigger is replaced in place, its text saved
    EXPECT_EQ(db.versions.count("nlsp_Old_NLupdate_77"), 1u);
    ASSERT_EQ(db.patches.count("77"), 1u);
    // Package, step time, alias and a final 0, joined as the fake stores them.
    EXPECT_EQ(db.patches.at("77").first, "851|1765960000.25|Fix of clients|0");
    // The decoded list follows the files' order values 1, 1, 3, 4, not the order in which
    // testUpdate gave the files.
    EXPECT_EQ(mssql::decodePatchedObjects(db.patches.at("77").second),
              (std::vector<mssql::PatchedObject>{{1, "nlsp_Old"}, {1, "nlsp_New"}, {3, "trg_Audit"}, {4, "v_Clients"}}));
    // The one saved script is the trigger's old text, in hex.
    ASSERT_EQ(db.scripts.size(), 1u);
    EXPECT_EQ(*mssql::fromHex(db.scripts.begin()->second), "CREATE TRIGGER [trg_Audit] ON x AS SELECT 'old trigger'");
    const std::string installed = engine->dump();

    // Installed again: the row is found and nothing runs.
    engine->reset();
    // A different step time; the dump check below shows the stored row still holds the first one.
    InstallDBUpdate again(update, "1765960099.5", false, tool());
    ASSERT_TRUE(again.installUpdate());
    EXPECT_EQ(again.result(), InstallDBUpdate::Result::AlreadyInstalled);
    // The single statement is the lookup that finds row 77.
    EXPECT_EQ(engine->statements, 1);
    EXPECT_EQ(engine->dump(), installed);

    ASSERT_TRUE(remove());
    EXPECT_EQ(engine->dump(), before);
    // Every run, the removal's included, received the password through the environment.
    for (const auto& p : engine->passwords) EXPECT_EQ(p, PASSWORD);
    EXPECT_FALSE(engine->passwordOnCommandLine);
}

// The state is set as after nlsp_Old was moved aside and rewritten and its version row renamed,
// but with no patch row. Moving it aside again would fail because the target name is taken, so the
// install must detect the saved copy.
TEST_F(DbUpdateTest, InterruptedInstallResumesWithoutMovingAsideAgain) {
    // A run stopped after moving nlsp_Old aside and running its script: no patch row.
    FakeEngine::Db& db = engine->dbs["HubMastr"];
    db.objects["nlsp_Old_NLupdate_77"] = db.objects["nlsp_Old"];
    db.objects["nlsp_Old"] = "CREATE PROCEDURE [nlsp_Old] AS SELECT 'new'";
    db.versions.erase("nlsp_Old");
    db.versions["nlsp_Old_NLupdate_77"] = "nlsp_Old_NLupdate_77";

    InstallDBUpdate i(update, "1765960000.25", false, tool(), dir.path());
    ASSERT_TRUE(i.installUpdate()) << i.error();
    EXPECT_EQ(i.result(), InstallDBUpdate::Result::Installed);
    // The saved copy still holds the old text, not the new one.
    EXPECT_EQ(db.objects.at("nlsp_Old_NLupdate_77"), "CREATE PROCEDURE [nlsp_Old] AS SELECT 'old'");
    EXPECT_TRUE(db.objects.count("nlsp_New"));  // the remaining scripts ran
    EXPECT_EQ(db.patches.count("77"), 1u);      // and the update is recorded
    ASSERT_TRUE(remove());
    EXPECT_EQ(engine->dump(), before);
}

// A clean install first counts its statements into total. Then for each n the database is reset to
// original, statement n fails, and the install must report Failed with an error and leave the
// state it started from. A clean install afterwards must reach exactly the installed state.
TEST_F(DbUpdateTest, FailedInstallUndoesItsOwnChangesAtEveryStatement) {
    const FakeEngine::Db original = engine->dbs["HubMastr"];
    engine->reset();
    ASSERT_TRUE(install(update));
    const int total = engine->statements;
    const std::string installed = engine->dump();
    ASSERT_GT(total, 20);
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("failed statement " + std::to_string(n));
        // The previous iteration's clean install changed the database, so it is put back first.
        engine->dbs["HubMastr"] = original;
        engine->reset(n);
        InstallDBUpdate i(update, "1765960000.25", false, tool(), dir.path());
        EXPECT_FALSE(i.installUpdate());
        EXPECT_EQ(i.result(), InstallDBUpdate::Result::Failed);
        EXPECT_FALSE(i.error().empty());
        // Clears the failure point so the next install runs without faults.
        engine->reset();
        EXPECT_EQ(engine->dump(), before);
        ASSERT_TRUE(install(update));
        EXPECT_EQ(engine->dump(), installed);
    }
}

// With killed set, the undo statements fail too, so the database is left half changed. The next
// install must complete from there, and the removal must still return to before.
TEST_F(DbUpdateTest, InstallKilledAtEveryStatementResumes) {
    // A run that ends at the n-th statement without undoing anything (killed) and is run again.
    const FakeEngine::Db original = engine->dbs["HubMastr"];
    engine->reset();
    ASSERT_TRUE(install(update));
    const int total = engine->statements;
    const std::string installed = engine->dump();
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("killed at statement " + std::to_string(n));
        engine->dbs["HubMastr"] = original;
        engine->reset(n);
        engine->killed = true;  // every statement after the n-th fails too: nothing is undone
        // The result is not checked: what matters is the state the run leaves behind.
        install(update);
        engine->killed = false;
        engine->reset();
        ASSERT_TRUE(install(update)) << lastError << "\n" << engine->dump();
        EXPECT_EQ(engine->dump(), installed);
        ASSERT_TRUE(remove());
        EXPECT_EQ(engine->dump(), before);
    }
}

// The removal's statements are counted once. Then each one is failed in turn, once plainly and
// once with killed set. After a failed removal the row must remain, and a second removal must
// always reach before.
TEST_F(DbUpdateTest, RemovalFailedAtAnyStatementFinishesWhenRunAgain) {
    ASSERT_TRUE(install(update));
    const FakeEngine::Db installed = engine->dbs["HubMastr"];
    engine->reset();
    ASSERT_TRUE(remove());
    const int total = engine->statements;
    for (int n = 1; n <= total; ++n) {
        for (bool killed : {false, true}) {
            SCOPED_TRACE("removal failed at statement " + std::to_string(n) + (killed ? " (killed)" : ""));
            engine->dbs["HubMastr"] = installed;
            engine->reset(n);
            engine->killed = killed;
            bool ok = remove();
            engine->killed = false;
            engine->reset();
            // The row check applies only when the removal reported failure.
            if (!ok) {
                EXPECT_EQ(engine->dbs["HubMastr"].patches.count("77"), 1u);  // still listed: can run again
            }
            ASSERT_TRUE(remove());
            EXPECT_EQ(engine->dump(), before);
        }
    }
}

// Each case changes one thing in a copy of the update. The install must fail with an error text
// before the engine counts any statement.
TEST_F(DbUpdateTest, NeverSucceedsHavingRunNothing) {
    struct Case {
        std::string what;
        std::function<void(DbUpdate&)> change;
    } cases[] = {
        {"no files", [](DbUpdate& u) { u.files.clear(); }},
        {"no database package", [](DbUpdate& u) { u.pkgs = {"1002"}; }},
        {"no package", [](DbUpdate& u) { u.pkgs.clear(); }},
        {"hostile object name", [](DbUpdate& u) { u.files[1].name = "x]; DROP DATABASE master;--.sql"; }},
        {"quote in object name", [](DbUpdate& u) { u.files[1].name = "o'x.sql"; }},
        {"unknown flag", [](DbUpdate& u) { u.files[1].installFlag = "shell"; }},
        {"missing script", [](DbUpdate& u) { u.files[3].source = "/nonexistent/v.sql"; }},
        {"relative script", [](DbUpdate& u) { u.files[3].source = "v.sql"; }},
        {"hostile number", [](DbUpdate& u) { u.number = "77'; --"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy, so each case starts from the full update.
        DbUpdate u = update;
        c.change(u);
        engine->reset();
        InstallDBUpdate i(u, "1765960000.25", false, tool());
        EXPECT_FALSE(i.installUpdate()) << c.what;
        EXPECT_EQ(engine->statements, 0) << c.what;  // refused before any statement
        EXPECT_FALSE(i.error().empty()) << c.what;
    }
    EXPECT_EQ(engine->dump(), before);
    // A hostile step time or alias is refused by the row's statement, and what ran is undone.
    DbUpdate u = update;
    // Unlike the cases above, this one is refused only at the row's statement, after objects were
    // already changed, so the check is that everything returns to before.
    u.aliasName = "a|b";
    EXPECT_FALSE(install(u));
    EXPECT_EQ(engine->dump(), before);

    // The recording-only mode writes the row and touches no object.
    const auto objects = engine->dbs["HubMastr"].objects;
    // The third argument, true, selects the recording-only mode, whose result is Recorded.
    InstallDBUpdate record(update, "1765960000.25", true, tool());
    ASSERT_TRUE(record.installUpdate());
    EXPECT_EQ(record.result(), InstallDBUpdate::Result::Recorded);
    EXPECT_EQ(engine->dbs["HubMastr"].objects, objects);
    EXPECT_EQ(engine->dbs["HubMastr"].patches.count("77"), 1u);
}

// The same round trip through the stand-in of the engine's command-line tool.
TEST(DbUpdateStandin, RoundTripThroughTheEngineToolStandin) {
    test::ScopedRun run;
    test::TempDir dir;
    const std::string standin = DZV_SOURCE_DIR "/tools/testmedia/testmedia/sqlcmd.py";
    const std::string state = dir / "state";
    test::ClearedEnvironment env({"DZV_SQLCMD_STATE", "DZV_SQLCMD_FAIL_AT", "DZV_SQLCMD_FAIL_MATCH",
                                  "DZV_SQLCMD_PASSWORD", "DZV_SQLCMD_LOG"});
    ::setenv("DZV_SQLCMD_STATE", state.c_str(), 1);
    ::setenv("DZV_SQLCMD_PASSWORD", PASSWORD, 1);
    // Creates HubMastr's database file in the state directory.
    ASSERT_TRUE(runCommand({standin, "--standin-create-db", "HubMastr"}).ok());
    const std::string seed = dir / "seed.sql";
    // The seed builds the same starting state as the fixture's SetUp.
    test::writeText(seed, "CREATE PROCEDURE [nlsp_Old] AS SELECT 'old'\nGO\n"
                          "CREATE TRIGGER [trg_Audit] ON x AS SELECT 'old trigger'\nGO\n"
                          "CREATE VIEW [v_Clients] AS SELECT 'old view'\nGO\n"
                          "INSERT INTO OVDBVersions VALUES ('nlsp_Old', 'nlsp_Old')\n");
    mssql::DbTool tool = toolWith(standin, dir.path());
    ASSERT_TRUE(tool.runScript("HubMastr", seed).ok);
    // Reads the four tables through the tool. The text is compared as a whole, not parsed.
    auto dump = [&] {
        const std::string file = dir / "dump.sql";
        test::writeText(file, "SELECT name, definition FROM sysobjects ORDER BY name\nGO\n"
                              "SELECT name, aliasname FROM OVDBVersions ORDER BY name\nGO\n"
                              "SELECT PatchName, c3, c8, CAST(PatchedObjects AS TEXT) FROM PatchDBPatches\nGO\n"
                              "SELECT PatchName, ScriptName FROM PatchDBSQLScripts\n");
        return tool.runScript("HubMastr", file).output;
    };
    const std::string before = dump();
    DbUpdate update = testUpdate(dir);

    // The third object's script fails: the run undoes its own changes.
    ::setenv("DZV_SQLCMD_FAIL_MATCH", "new trigger", 1);
    InstallDBUpdate failing(update, "1765960000.25", false, tool);
    EXPECT_FALSE(failing.installUpdate());
    ::unsetenv("DZV_SQLCMD_FAIL_MATCH");
    EXPECT_EQ(dump(), before);

    InstallDBUpdate install(update, "1765960000.25", false, tool);
    ASSERT_TRUE(install.installUpdate()) << install.error();
    const std::string installed = dump();
    // The dump prints each row's columns joined with '|'.
    EXPECT_NE(installed.find("nlsp_Old_NLupdate_77|CREATE PROCEDURE [nlsp_Old] AS SELECT 'old'"), std::string::npos)
        << installed;
    EXPECT_NE(installed.find("77|851|Fix of clients|" +
                             mssql::encodePatchedObjects({{1, "nlsp_Old"}, {1, "nlsp_New"}, {3, "trg_Audit"},
                                                          {4, "v_Clients"}})),
              std::string::npos)
        << installed;
    // Reading the rows back shows the step time and all four objects survived the round trip.
    auto rows = tool.patchRows("HubMastr");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].stepTime, "1765960000.25");
    EXPECT_EQ((*rows)[0].objects.size(), 4u);

    UninstallDBUpdate removal("77", {"851"}, tool);
    ASSERT_TRUE(removal.uninstall_update()) << removal.error();
    EXPECT_EQ(dump(), before);

    // Dropping the databases of removed packages: only theirs, through master.
    ASSERT_TRUE(runCommand({standin, "--standin-create-db", "DM2", "CacheDB"}).ok());
    // The provider hands back the same tool for every database. Of the databases present, only DM2
    // must be dropped; the CacheDB and HubMastr files stay.
    mssql::DropReport r = mssql::dropDatabasesOfPackages(
        {"852", "1020"}, [&](const hmdef::DbDef&, std::string*) -> std::optional<mssql::DbTool> { return tool; });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.dropped, std::vector<std::string>{"DM2"});
    EXPECT_FALSE(fs::exists(state + "/DM2.sqlite"));
    EXPECT_TRUE(fs::exists(state + "/CacheDB.sqlite"));
    EXPECT_TRUE(fs::exists(state + "/HubMastr.sqlite"));

    // What the stand-in was asked: never a password on its command line, always one in the environment.
    auto log = test::readLines(state + "/sqlcmd.log");
    ASSERT_FALSE(log.empty());
    for (const auto& line : log) {
        EXPECT_EQ(line.find("Db-Pass"), std::string::npos) << line;
        EXPECT_NE(line.find("\"password_given\": true"), std::string::npos) << line;
    }
}
