// The silent package configuration's decision: group and permissions from
// the arguments and the instance's current values.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include "pkgconfig/packageconfig.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

std::string existingGroup() {
    const group* g = ::getgrgid(::getgid());
    return g ? g->gr_name : "root";
}

TEST(PackageConfig, SilentDecisionTable) {
    test::ScopedRun run;
    const std::string g = existingGroup();
    struct Case {
        std::map<std::string, std::string> args;
        std::optional<std::string> currentGroup;
        bool fileType;
        bool ok;
        int decide;
        std::string group, perms;
    };
    const Case cases[] = {
        // -g alone: the group changes, the permissions are written back unchanged.
        {{{"orvanegroup", g}}, std::nullopt, false, true, 0, g, "775"},
        // -p alone: no group answer, the current group stays.
        {{{"permissions", "750"}}, g, false, true, 1, g, "750"},
        // "None" is no group.
        {{{"permissions", "750"}}, std::string("None"), false, true, 1, "", "750"},
        // a blank -g removes the group.
        {{{"orvanegroup", "  "}, {"permissions", "770"}}, g, false, true, 1, "", "770"},
        // file-type permissions: the permissions stay as they are.
        {{{"permissions", "700"}}, std::nullopt, true, true, 1, "", "775"},
        // an unknown group and out-of-range permissions are refused.
        {{{"orvanegroup", "no-such-group-dzv"}}, std::nullopt, false, false, 0, "", ""},
        {{{"permissions", "650"}}, std::nullopt, false, false, 1, "", ""},
        {{{"permissions", "778"}}, std::nullopt, false, false, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.begin()->second);
        PackageConfigChoice r = decidePackageConfig(c.args, c.currentGroup, "775", c.fileType);
        EXPECT_EQ(r.outcome.ok, c.ok) << r.outcome.message;
        if (!c.ok) {
            EXPECT_FALSE(r.outcome.message.empty());
            continue;
        }
        EXPECT_EQ(r.decideUnixGroup, c.decide);
        EXPECT_EQ(r.group, c.group);
        EXPECT_EQ(r.permissions, c.perms);
    }
}

}  // namespace
}  // namespace dzv
