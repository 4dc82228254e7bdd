// The command line of `upgrade` and `recover`: the instance, -svc, -jobid, -p.
#include <map>

#include <gtest/gtest.h>

#include "upgrade/upgradeargs.h"

namespace dzv::upgrade {
namespace {

// The instance comes from the arguments: a bare number n becomes Instance00n, a full Instance name
// is taken as is, and a path given to -svc is searched for one. Otherwise ORVANE_INST is used in
// the same forms. Names with four digits, numbers that are too large and path-like values give no
// instance.
TEST(UpgradeArgs, Instance) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        std::optional<std::string> instance;
    };
    const Case cases[] = {
        {{"2"}, std::nullopt, "Instance002"},
        {{"Instance007"}, std::nullopt, "Instance007"},
        {{"-svc", "/opt/x/Instance003/installer"}, std::nullopt, "Instance003"},
        {{"5", "Instance004"}, std::nullopt, "Instance004"},  // the one naming an instance wins
        {{"foo"}, std::nullopt, std::nullopt},
        {{"foo"}, "Instance009", "Instance009"},
        {{}, "3", "Instance003"},
        {{}, "../../etc", std::nullopt},
        {{"Instance0012"}, std::nullopt, std::nullopt},
        {{"1000"}, std::nullopt, std::nullopt},
        {{"-jobid", "42"}, std::nullopt, std::nullopt},  // an option's value is not the instance
        {{"-p", "7"}, "Instance001", "Instance001"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.env) env["ORVANE_INST"] = *c.env;
        auto getEnv = [&](const std::string& k) -> std::optional<std::string> {
            auto it = env.find(k);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto parsed = parseUpgradeArgs(c.args, getEnv);
        EXPECT_EQ(parsed.instance, c.instance) << (c.args.empty() ? "<none>" : c.args.front());
    }
}

TEST(UpgradeArgs, Options) {
    // -svc sets configureStaged, -jobid sets pushJob and takes the next word as the id, and -p
    // takes the answer file. A null environment getter is accepted.
    auto a = parseUpgradeArgs({"Instance001", "-svc", "-jobid", "77", "-p", "/root/ans.xml"}, nullptr);
    EXPECT_TRUE(a.configureStaged);
    EXPECT_TRUE(a.pushJob);
    EXPECT_EQ(a.jobId, "77");
    EXPECT_EQ(a.answerFile, "/root/ans.xml");
    // A trailing -jobid with no value still marks a push job, with an empty id.
    auto b = parseUpgradeArgs({"1", "-jobid"}, nullptr);
    EXPECT_TRUE(b.pushJob);
    EXPECT_EQ(b.jobId, "");
    EXPECT_FALSE(b.answerFile.has_value());
    EXPECT_FALSE(b.configureStaged);
}

}  // namespace
}  // namespace dzv::upgrade
