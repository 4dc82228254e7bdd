// Which packages an uninstall removes: dependency refusals, hidden packages
// taken along, database packages, and the databases that go with a package.
#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "uninstall/selection.h"
#include "uninstall/uninstaller.h"

namespace dzv {
namespace {

// 1002 core; 1101 requires 1002; 1301 requires 1002 and hidden 1190; 1118
// requires hidden 1190 too; hidden 1191 required by 1101 only; 851 is a
// database package.
PackageFactsTable catalogue() {
    PackageFactsTable t;
    t["1002"] = {"Core", "FileSystemCore", true, {}};
    t["1101"] = {"FS Agent", "FileSystemAgent", true, {"1002", "1191"}};
    t["1301"] = {"Media Agent", "MediaAgent", true, {"1002", "1190"}};
    t["1118"] = {"Console", "Console", true, {"1190"}};
    t["1190"] = {"Hidden Lib", "HiddenLib", false, {}};
    t["1191"] = {"Hidden FS", "HiddenFS", false, {"1190"}};
    return t;
}

TEST(UninstallSelection, Table) {
    test::ScopedRun run;
    const std::vector<std::string> installed = {"1002", "1101", "1118", "1190", "1191", "1301", "851", "NLOvX"};
    struct Case {
        const char* what;
        std::vector<std::string> chosen;
        bool ok;
        std::vector<std::string> selected;
        bool all;
        const char* message;
    };
    const Case cases[] = {
        {"everything listed", {}, true, {"1002", "1101", "1118", "1301", "1190", "1191"}, true, ""},
        {"a leaf package alone", {"1118"}, true, {"1118"}, false, ""},
        {"a package another one needs", {"1002"}, false, {}, false, "FS Agent requires Core keep"},
        {"the core with everything needing it",
         {"1002", "1101", "1301"},
         true,
         {"1002", "1101", "1301", "1191"},
         false,
         ""},
        {"hidden package kept for a package that stays", {"1101"}, true, {"1101", "1191"}, false, ""},
        {"a database package alone goes nowhere", {"851"}, true, {}, false, ""},
        {"a package that is not installed", {"1305"}, false, {}, false, "Package 1305 is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackageSelection s = selectPackages(installed, catalogue(), c.chosen, "requires", "keep");
        ASSERT_EQ(s.outcome.ok, c.ok) << s.outcome.message;
        if (!c.ok) {
            EXPECT_EQ(s.outcome.message, c.message);
            continue;
        }
        EXPECT_EQ(s.selected, c.selected);
        EXPECT_EQ(s.allPackages, c.all);
    }
    // Listed: digits only, no database or hidden packages.
    EXPECT_EQ(listedPackages(installed, catalogue()), (std::vector<std::string>{"1002", "1101", "1118", "1301"}));
}

TEST(UninstallSelection, DatabasesOwnedByRemovedPackages) {
    // The management server owns its databases when their packages are installed.
    auto rows = databasesOwnedBy({"1020"}, {"1020", "851", "856", "858"});
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"HubMastr", "HistoryDB", "AuditDB"}));
    EXPECT_TRUE(databasesOwnedBy({"1101"}, {"1020", "851"}).empty());
    EXPECT_EQ(databasesOwnedBy({"1174"}, {"1174", "852"}).at(0).name, "DM2");
}

}  // namespace
}  // namespace dzv
