// The database tool: checks and quoting of every value that enters SQL text,
// the definition table's lookups, and the argument vectors and environment
// the engine's tool gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "mssql/dbtool.h"
#include "mssql/hmdef.h"
#include "foundation/constants.h"
#include "registry/libregistry.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"

using namespace dzv;
using namespace dzv::mssql;

// Each case gives a name and whether isValidIdentifier accepts it, and the same table drives
// quoteIdentifier, so checking and quoting are held to one rule. The cases mark the edges: 128
// characters pass and 129 fail, and a leading underscore and inner hyphens pass. A leading digit,
// a dot, a space, quotes, brackets, a line break, $( and an embedded NUL all fail.
TEST(DbToolQuoting, IdentifiersAcceptedOrRefused) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"nlsp_GetClients", true},
        {"HubMastr", true},
        {"_x", true},
        {"trg_Audit_NLupdate_11-HotFix-3", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"1abc", false},
        {"a]; DROP DATABASE master; --", false},
        {"a'b", false},
        {"a b", false},
        {"dbo.proc", false},
        {"a\nGO", false},
        {"$(SECRET)", false},
        {"a[b]", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidIdentifier(c.name), c.ok) << c.name;
        // Plain concatenation is the right expected form only because an accepted name holds no
        // ']' that bracket quoting would have to double.
        if (c.ok)
            EXPECT_EQ(quoteIdentifier(c.name), "[" + c.name + "]");
        else
            EXPECT_THROW(quoteIdentifier(c.name), SqlValueError) << c.name;
    }
}

// quoteString always gives an N'...' literal and doubles each single quote, so the value cannot
// close the literal early; a quote before a statement stays text inside the literal.
TEST(DbToolQuoting, StringsQuotedWithDoubledQuotesAndControlCharactersRefused) {
    EXPECT_EQ(quoteString("plain"), "N'plain'");
    EXPECT_EQ(quoteString(""), "N''");
    EXPECT_EQ(quoteString("O'Brien"), "N'O''Brien'");
    EXPECT_EQ(quoteString("'; DROP TABLE x; --"), "N'''; DROP TABLE x; --'");
    // Worked example: two quotes in, each doubled to two, gives four, and with the two delimiters
    // that makes six quotes after the N.
    EXPECT_EQ(quoteString("''"), "N''''''");
    // Tab, CR, LF, NUL and DEL are refused rather than quoted; the NUL case needs the length
    // constructor, since a plain literal would end at the NUL.
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\tb"), std::string("a\0b", 3),
                            std::string("\x7f")})
        EXPECT_THROW(quoteString(bad), SqlValueError);
}

// Every statement builder in sql checks each argument and throws SqlValueError while building, so
// a refused value never becomes statement text; the accepted cases show what the text then looks
// like.
TEST(DbToolQuoting, StatementsRefuseHostileValuesBeforeAnythingRuns) {
    EXPECT_THROW(sql::renameObject("ok", "x'; EXEC xp_cmdshell 'id"), SqlValueError);
    EXPECT_THROW(sql::dropObjectIfExists("TABLE", "x"), SqlValueError);  // only the object kinds of updates
    EXPECT_THROW(sql::dropObjectIfExists("PROCEDURE; DROP DATABASE HubMastr", "x"), SqlValueError);
    // System databases are refused whatever their letter case, as the MSDB case shows.
    EXPECT_THROW(sql::dropDatabase("master"), SqlValueError);
    EXPECT_THROW(sql::dropDatabase("MSDB"), SqlValueError);
    EXPECT_THROW(sql::insertTriggerScript("11", "t.sql", "zz"), SqlValueError);
    // A valid row to start from; each case below copies it and spoils exactly one field, so each
    // throw can only come from that field.
    PatchRow row{"11", "851", "1700000000.25", "alias", {{1, "nlsp_a"}}, 0};
    EXPECT_NO_THROW(sql::insertPatchRow(row));
    auto bad = row;
    // A package id with anything after the number is refused.
    bad.pkgid = "851 OR 1=1";
    EXPECT_THROW(sql::insertPatchRow(bad), SqlValueError);
    bad = row;
    // A step time with two decimal points is refused; the accepted form is seconds with one
    // fraction, as in the base row.
    bad.stepTime = "1.2.3";
    EXPECT_THROW(sql::insertPatchRow(bad), SqlValueError);
    bad = row;
    // Names in the object list follow the identifier rules of the first test, so a bracket and a
    // comment marker are refused.
    bad.objects = {{1, "x]--"}};
    EXPECT_THROW(sql::insertPatchRow(bad), SqlValueError);
    bad = row;
    // '|' is the column separator the tool is told to print with (-s| in the argv checked below),
    // and an alias holding it is refused.
    bad.aliasName = "a|b";
    EXPECT_THROW(sql::insertPatchRow(bad), SqlValueError);
    // A quote in the alias is quoted, never pasted.
    bad = row;
    bad.aliasName = "it's";
    EXPECT_NE(sql::insertPatchRow(bad).text().find("N'it''s'"), std::string::npos);
    // Both names go to sp_rename as N-literals; the new name has the form hmdef::backupName
    // builds, checked further down.
    EXPECT_EQ(sql::renameObject("a", "a_NLupdate_11").text(), "EXEC sp_rename N'a', N'a_NLupdate_11'");
}

// encodePatchedObjects writes each object as type:name, joins the pairs with commas and
// hex-encodes the text; an empty list is stored as "0". Decoding reverses this and keeps the list
// order (3 before 2 here). When the text is not hex or a pair does not parse, it gives no value
// rather than a partial list.
TEST(DbToolPatchedObjects, EncodeAndDecodeRoundTrip) {
    std::vector<PatchedObject> objs = {{1, "nlsp_a"}, {3, "trg_b"}, {2, "tbl"}};
    std::string stored = encodePatchedObjects(objs);
    EXPECT_EQ(stored, toHex("1:nlsp_a,3:trg_b,2:tbl"));
    EXPECT_EQ(decodePatchedObjects(stored), objs);
    // Hex digits are read in either case.
    EXPECT_EQ(decodePatchedObjects(dzv::toUpper(stored)), objs);
    EXPECT_EQ(encodePatchedObjects({}), "0");
    EXPECT_TRUE(decodePatchedObjects("0")->empty());
    // An empty column reads as an empty list, the same as "0", not as a failure.
    EXPECT_TRUE(decodePatchedObjects("")->empty());
    EXPECT_FALSE(decodePatchedObjects("zz"));
    // Valid hex whose pair has no numeric type is refused as a whole.
    EXPECT_FALSE(decodePatchedObjects(toHex("x:y")));
}

// The constants such as hmdef::DM2 are used as positions in NLDB, which works only while each
// row's index equals its position, as the loop checks.
TEST(DbDefinitionTable, LookupsOfTheRemovalAndTheUpdates) {
    ASSERT_EQ(hmdef::NLDB().size(), 8u);
    ASSERT_EQ(hmdef::NLDB_LEGACY().size(), 2u);
    for (std::size_t i = 0; i < hmdef::NLDB().size(); ++i) EXPECT_EQ(hmdef::NLDB()[i].index, int(i));
    EXPECT_EQ(hmdef::NLDB()[hmdef::DM2].pkgid, "852");
    EXPECT_EQ(hmdef::NLDB()[hmdef::DM2].acc_regkey, "pDM2ACCESS");
    struct Case {
        std::vector<std::string> pkgs;
        std::vector<std::string> dbs;
    } cases[] = {
        {{"851"}, {"HubMastr"}},
        {{"1020", "1002"}, {}},  // the server package itself owns no database
        {{"852", "851", "852"}, {"HubMastr", "DM2"}},  // table order, each once
        {{"858", "860", "856"}, {"HistoryDB", "AuditDB", "TemplateDB"}},
        {{"854", "855", "857", "859", "861"}, {"CacheDB", "ResourceMgrDB", "AppStudioDB", "NLCloud", "WFEngine"}},
        {{"853"}, {}},  // a database package id without a row
        {{}, {}},
    };
    // databasesOwnedByPackages returns rows in table order, each once, whatever the order and
    // repeats of the ids given. It includes legacy rows (AuditDB, TemplateDB) and skips ids
    // without a row, such as 1020, 1002 and 853.
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& d : hmdef::databasesOwnedByPackages(c.pkgs)) got.push_back(d.name);
        EXPECT_EQ(got, c.dbs) << join(c.pkgs, ",");
    }
    EXPECT_EQ(hmdef::dbForPackage("856")->name, "HistoryDB");
    // A second argument of false leaves legacy rows out: 858's AuditDB is found only by the
    // default call, and TemplateDB is found by name only when legacy rows are allowed.
    EXPECT_FALSE(hmdef::dbForPackage("858", false));
    EXPECT_EQ(hmdef::dbForPackage("858")->name, "AuditDB");
    EXPECT_TRUE(hmdef::dbByName("TemplateDB")->legacy);
    EXPECT_FALSE(hmdef::dbByName("TemplateDB", false));
    EXPECT_FALSE(hmdef::dbByName("master"));
    // Use differs from ownership: 1020 owns no database, yet it uses these five.
    std::vector<std::string> usedByServer;
    for (const auto& d : hmdef::databasesUsedByPackage("1020")) usedByServer.push_back(d.name);
    EXPECT_EQ(usedByServer, (std::vector<std::string>{"HubMastr", "HistoryDB", "CacheDB", "ResourceMgrDB", "AppStudioDB"}));
    // databasePackagesAmong keeps only ids that own a database, each once; a legacy owner such as
    // 858 counts only when the second argument is true.
    EXPECT_EQ(hmdef::databasePackagesAmong({"1002", "852", "858", "852"}), std::vector<std::string>{"852"});
    EXPECT_EQ(hmdef::databasePackagesAmong({"1002", "852", "858"}, true), (std::vector<std::string>{"852", "858"}));
    // Object kinds: what is moved aside, tracked and dropped.
    auto proc = hmdef::objectTypeByFlag("procedures");
    ASSERT_TRUE(proc);
    EXPECT_TRUE(proc->movedAside);
    EXPECT_EQ(proc->dropKind, "PROCEDURE");
    EXPECT_FALSE(hmdef::objectTypeByFlag("triggers")->movedAside);
    EXPECT_TRUE(hmdef::objectTypeByFlag("triggers")->tracked);
    EXPECT_FALSE(hmdef::objectTypeByFlag("TblScript")->tracked);
    EXPECT_FALSE(hmdef::objectTypeByFlag("Upgrade")->tracked);
    EXPECT_EQ(hmdef::objectTypeByNumber(5)->flag, "functions");
    // backupName appends _NLupdate_ and the update name: nlsp_a with update 11 gives
    // nlsp_a_NLupdate_11, the same target renameObject was given above.
    EXPECT_EQ(hmdef::backupName("nlsp_a", "11"), "nlsp_a_NLupdate_11");
}

namespace {

// The password holds a quote, so pasted into SQL text it would end a literal; the test below
// checks that it travels only through the environment. No login is set here: the argv shows the
// tool supplying sqladmin_nl itself.
DbConnection testConnection() {
    DbConnection c;
    c.sqlcmd = "/opt/tools/sqlcmd";
    c.server = "127.0.0.1,1433";
    c.password = "S3cret-Pass'word";
    c.tmpDir = "/tmp";
    return c;
}

}  // namespace

// The recording runner answers every command with exit 0 and "1", which objectExists reads as a
// count of one, hence true. The one recorded CommandSpec then shows exactly what would have been
// run.
TEST(DbToolRunner, PasswordOnlyInTheEnvironmentAndNeverLogged) {
    test::ScopedRun run;
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    runner->defaultResult = test::RecordingCommandRunner::exited(0, "1\n");
    test::ScopedCommandRunner scoped(runner);
    DbTool tool(testConnection());
    EXPECT_EQ(tool.objectExists("HubMastr", "nlsp_a"), std::optional<bool>(true));
    ASSERT_EQ(runner->commands().size(), 1u);
    const CommandSpec spec = runner->commands()[0];
    // In the expected argv, -h-1 drops column headers, -s| sets the column separator and -W trims
    // padding, so the output is the bare count; -x leaves any $(...) in the query unexpanded.
    EXPECT_EQ(spec.argv, (std::vector<std::string>{"/opt/tools/sqlcmd", "-b", "-X", "-x", "-S", "127.0.0.1,1433",
                                                   "-U", "sqladmin_nl", "-d", "HubMastr", "-a", "32767", "-Q",
                                                   "SET NOCOUNT ON; SELECT COUNT(*) FROM sys.sysobjects WHERE name = "
                                                   "N'nlsp_a'",
                                                   "-h-1", "-s|", "-W", "-k2"}));
    for (const auto& a : spec.argv) EXPECT_EQ(a.find("S3cret"), std::string::npos);
    // The password reaches the child only as SQLCMDPASSWORD among the environment overrides, and
    // LD_PRELOAD is listed there with no value.
    ASSERT_TRUE(spec.envOverrides.count("SQLCMDPASSWORD"));
    EXPECT_EQ(spec.envOverrides.at("SQLCMDPASSWORD"), std::optional<std::string>("S3cret-Pass'word"));
    EXPECT_TRUE(spec.envOverrides.count("LD_PRELOAD") && !spec.envOverrides.at("LD_PRELOAD"));
    // By this point the password is registered as a secret, so masking replaces it with six
    // asterisks wherever it appears in text.
    EXPECT_EQ(maskRegisteredSecrets("x S3cret-Pass'word y"), "x ****** y");
    EXPECT_TRUE(isSecretName("SQLCMDPASSWORD"));

    // Answers the tool cannot give are "unknown", never "absent".
    runner->defaultResult = test::RecordingCommandRunner::exited(1, "Login failed");
    // Both a nonzero exit and an exit-0 answer that is not a count lead to nullopt.
    EXPECT_EQ(tool.objectExists("HubMastr", "nlsp_a"), std::nullopt);
    runner->defaultResult = test::RecordingCommandRunner::exited(0, "garbage");
    EXPECT_EQ(tool.objectExists("HubMastr", "nlsp_a"), std::nullopt);
}

// dropDatabase refuses any name that is not a row of the definition table: the system databases in
// any case, an unknown name and one with brackets. It refuses before running anything, so no
// command is recorded.
TEST(DbToolRunner, DropsOnlyTheDatabasesOfTheTableAndNeverSystemOnes) {
    test::ScopedRun run;
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    test::ScopedCommandRunner scoped(runner);
    DbTool tool(testConnection());
    for (const char* refused : {"master", "TempDB", "msdb", "model", "Customers", "x]; --"})
        EXPECT_FALSE(tool.dropDatabase(refused).ok) << refused;
    EXPECT_TRUE(runner->commands().empty());

    // The factory is asked only for databases the packages own: 851 gives HubMastr and 852 gives
    // DM2, while 1020 and 1002 own none, hence two calls. DM2's missing access value becomes a
    // failed entry naming it, and only HubMastr is dropped.
    int asked = 0;
    DropReport r = dropDatabasesOfPackages({"1020", "851", "852", "1002"}, [&](const hmdef::DbDef& d, std::string* why)
                                                                               -> std::optional<DbTool> {
        ++asked;
        if (d.name == "DM2") {
            *why = "Database/pDM2ACCESS is not set";
            return std::nullopt;
        }
        return DbTool(testConnection());
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(r.dropped, std::vector<std::string>{"HubMastr"});
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_NE(r.failed[0].find("DM2"), std::string::npos);
    // The management database goes with its companions, each from master.
    std::vector<std::string> dropped;
    // Each recorded command connects to master, and its -Q text holds one DROP DATABASE; the three
    // companions come before HubMastr itself.
    for (const auto& c : runner->commands()) {
        auto d = std::find(c.argv.begin(), c.argv.end(), "-d");
        ASSERT_NE(d, c.argv.end());
        EXPECT_EQ(*(d + 1), "master");
        auto q = std::find(c.argv.begin(), c.argv.end(), "-Q");
        auto at = (q + 1)->find("DROP DATABASE [");
        // 15 is the length of "DROP DATABASE [", so the substring runs from just after the opening
        // bracket to the closing one; "DROP DATABASE [HubMastr]" gives HubMastr.
        dropped.push_back((q + 1)->substr(at + 15, (q + 1)->find(']', at) - at - 15));
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"HubMastr_Capture", "HubMastr_Merge", "HubMastr_Convert", "HubMastr"}));
}

// passwordFromAccessText returns whatever follows the login name sqladmin_nl, whatever precedes
// it. Nothing after the login gives an empty password, and text without the login gives nullopt.
TEST(DbToolRunner, AccessValueGivesThePasswordAfterTheLogin) {
    EXPECT_EQ(passwordFromAccessText("11sqladmin_nlpw"), std::optional<std::string>("pw"));
    EXPECT_EQ(passwordFromAccessText("11sqladmin_nl"), std::optional<std::string>(""));
    EXPECT_EQ(passwordFromAccessText("xxsqladmin_nlpw2"), std::optional<std::string>("pw2"));
    EXPECT_EQ(passwordFromAccessText("nothing here"), std::nullopt);
}

// connectionFromRegistry names a missing key in why, so setting keys one at a time shows the order
// for the DM2 row: sDM2INSTANCE first, then pDM2ACCESS. NLREG is pointed at the temporary
// directory first, so the helper writes there.
TEST(DbToolRunner, ConnectionFromTheRegistryNamesWhatIsMissing) {
    test::ScopedRun run;
    test::TempDir tmp;
    facts().NLREG = tmp / "NeroLithRegistry";
    UnixRegistryHelper reg("Instance001");
    const hmdef::DbDef dm2 = hmdef::NLDB()[hmdef::DM2];
    std::string why;
    EXPECT_FALSE(mssql::connectionFromRegistry(reg, dm2, &why));
    EXPECT_NE(why.find("sDM2INSTANCE"), std::string::npos) << why;
    reg.setRegistry("Database", "sDM2INSTANCE", "sqlhost,1433");
    EXPECT_FALSE(mssql::connectionFromRegistry(reg, dm2, &why));
    EXPECT_NE(why.find("pDM2ACCESS"), std::string::npos) << why;
    // The management database's values do not stand in for another database's.
    reg.setRegistry("Database", "sINSTANCE", "other,1433");
    reg.setRegistry("Database", "pACCESS", "x");
    EXPECT_FALSE(mssql::connectionFromRegistry(reg, dm2, &why));
    EXPECT_NE(why.find("pDM2ACCESS"), std::string::npos) << why;
}

TEST(DbToolRunner, InstalledUpdatesAndConnectivityOfDatabasePackages) {
    test::ScopedRun run;
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    test::ScopedCommandRunner scoped(runner);
    // Rows as the tool prints them: "|"-separated, the object list as binary (0x + hex of its hex text).
    const std::string objects = encodePatchedObjects({{1, "nlsp_a"}, {3, "trg_b"}});
    // Each line has ten |-separated columns. The test reads the name from the first, the package
    // id from the third, the step time from the seventh, the objects from the ninth and expired
    // from the tenth. A plain 0 in the object column gives an empty list.
    runner->defaultResult = test::RecordingCommandRunner::exited(
        0, "77|0|852|0|0|0|1765960000.25|Fix|0x" + toHex(objects) + "|0\nPreRelease-4|0|852|0|0|0|17.5|Pre|0|2\n");
    std::vector<std::string> asked;
    ToolForDb toolFor = [&](const hmdef::DbDef& d, std::string*) -> std::optional<DbTool> {
        asked.push_back(d.name);
        return DbTool(testConnection());
    };
    std::string why;
    auto rows = fetchDBUpdatesForPkg("852", toolFor, &why);
    ASSERT_TRUE(rows) << why;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "77");
    EXPECT_EQ((*rows)[0].pkgid, "852");
    EXPECT_EQ((*rows)[0].stepTime, "1765960000.25");
    EXPECT_EQ((*rows)[0].objects, (std::vector<PatchedObject>{{1, "nlsp_a"}, {3, "trg_b"}}));
    EXPECT_TRUE((*rows)[1].objects.empty());
    EXPECT_EQ((*rows)[1].expired, 2);
    // Only DM2, the one database 852 owns, was asked for a tool.
    EXPECT_EQ(asked, std::vector<std::string>{"DM2"});
    EXPECT_FALSE(fetchDBUpdatesForPkg("1002", toolFor, &why));  // owns no database
    runner->defaultResult = test::RecordingCommandRunner::exited(0, "77|0|852|garbage");
    // One short row makes the whole fetch give no value rather than a partial list.
    EXPECT_FALSE(fetchDBUpdatesForPkg("852", toolFor, &why));  // an unreadable row is no answer

    runner->defaultResult = test::RecordingCommandRunner::exited(0, "Stand-in SQL engine");
    // An exit 0 with any output passes.
    EXPECT_TRUE(verify_db_connectivity({"851", "852", "1002"}, toolFor));
    runner->defaultResult = test::RecordingCommandRunner::exited(1, "Login failed");
    EXPECT_FALSE(verify_db_connectivity({"851"}, toolFor));
    // A factory that cannot build a tool also fails the check.
    EXPECT_FALSE(verify_db_connectivity({"851"}, [](const hmdef::DbDef&, std::string* w) -> std::optional<DbTool> {
        *w = "no access value";
        return std::nullopt;
    }));
}
