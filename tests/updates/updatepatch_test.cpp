// The patch engine: backups made once and for real, confined map paths, and a
// journal that leaves the state before the run (or after it) whatever fails
// or wherever the process dies.
#include "updates/updatepatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/logger.h"
#include "media/crc.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using namespace dzv::updates;

namespace {

// Relative path -> "f:<bytes>" / "l:<target>" / "d" of a whole tree.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // A missing root gives an empty map. symlink_status is used, so a dangling link at the root
    // still counts as present.
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The link test comes before the directory test, so a link to a directory is recorded by
        // its target and not descended into.
        if (it->is_symlink()) out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "d";
        else out[rel] = "f:" + test::readText(it->path().string());
    }
    return out;
}

// Formats the jamcrc checksum of a text the way the ledger and checksum files store it.
std::string crcOf(const std::string& text) { return formatChecksum(jamcrc(text)); }

}  // namespace

class PatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry root must be set before the registry is constructed below, because
        // ledgerText reads its file under this root.
        facts().NLREG = tmp_ / "reg";
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "DEBUG"));
        // Tree protections are cleared in both SetUp and TearDown, so the planted-link test's
        // protection does not reach other tests.
        beneath::forgetTrees();
        fs::create_directories(home("Base"));
        fs::create_directories(tmp_ / "upd/Config");
        test::writeText(home("Base/a.so"), "old a");
        test::writeText(home("Base/b.so"), "old b");
        test::writeText(tmp_ / "upd/Config/update.ini", "NAME=Linux_X64_77\n");
        test::writeText(tmp_ / "upd/Config/UpdateFileInstallMap.xml", "<map/>");
        source("a.so", "new a");
        source("b.so", "new b");
        source("c.so", "new c");
        reg_ = std::make_unique<UpdatesRegistry>("Instance001");
        // Seeds the ledger with a.so and b.so at SP24_10: a.so with the checksum of "old a", b.so
        // with IGNORE_CHECKSUM. c.so has no entry, so a patch adds it.
        ledger().setTransactionID({{home("Base/a.so"), "SP24_10", crcOf("old a")},
                                  {home("Base/b.so"), "SP24_10", std::string(IGNORE_CHECKSUM)}});
    }
    void TearDown() override {
        beneath::forgetTrees();
        run_.restore();
    }
    std::string home(const std::string& rel = "") const {
        return rel.empty() ? tmp_ / "opt/p" : tmp_ / ("opt/p/" + rel);
    }
    // The backup folder that an install of Linux_X64_77 fills inside the install tree.
    std::string upd(const std::string& rel) const { return home("Updates/Linux_X64_77/" + rel); }
    void source(const std::string& name, const std::string& text) {
        test::writeText(tmp_ / ("upd/bin/" + name), text);
    }
    PatchFile file(const std::string& name) {
        std::string text = test::readText(tmp_ / ("upd/bin/" + name));
        // The checksum comes from the source file's current content, so calling source() again
        // changes later requests.
        return {"", tmp_ / ("upd/bin/" + name), home("Base/" + name), crcOf(text), "1"};
    }
    PatchRequest request(std::vector<std::string> names, std::vector<std::string> pkgs = {"1002"}) {
        PatchRequest r;
        r.installDir = home();
        r.updateName = "Linux_X64_77";
        r.transactionId = "SP24_77";
        for (const auto& n : names) r.files.push_back(file(n));
        r.descriptor = tmp_ / "upd/Config/update.ini";
        r.fileMap = tmp_ / "upd/Config/UpdateFileInstallMap.xml";
        r.stepTime = "1700000000.5";
        r.packages = std::move(pkgs);
        return r;
    }
    // Commit runs only when apply succeeded; otherwise apply's failure is returned.
    Outcome install(PatchRequest r) {
        UpdatePatch p(std::move(r), ledger());
        if (Outcome o = p.apply(); !o) return o;
        return p.commit();
    }
    std::string ledgerText() const {
        return readFile(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties").value_or("");
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
    std::unique_ptr<UpdatesRegistry> reg_;
    UpdatesRegistry& ledger() { return *reg_; }
};

TEST_F(PatchTest, ReplacesAddsAndKeepsRealBackupsAndItsBookkeeping) {
    ASSERT_TRUE(install(request({"a.so", "b.so", "c.so"})));
    EXPECT_EQ(test::readText(home("Base/a.so")), "new a");
    EXPECT_EQ(test::readText(home("Base/c.so")), "new c");
    EXPECT_EQ(test::readText(upd("Base/a.so")), "old a");
    // The ledger said IGNORE_CHECKSUM for b.so: its backup is still the real file.
    EXPECT_EQ(test::readText(upd("Base/b.so")), "old b");
    // c.so had no ledger entry, so it gets no backup and is recorded with SP0_0. The checksum file
    // lists only the replaced a.so and b.so.
    EXPECT_FALSE(fs::exists(upd("Base/c.so")));  // an added file has no backup, it is listed
    EXPECT_EQ(test::readText(upd(ADDED_FILES_FILE)), home("Base/c.so") + "\n");
    EXPECT_EQ(test::readText(upd(PREV_TRANSACTIONS_FILE)),
              home("Base/a.so") + " SP24_10\n" + home("Base/b.so") + " SP24_10\n" + home("Base/c.so") + " SP0_0\n");
    EXPECT_EQ(test::readText(upd(CHECKSUMS_FILE)),
              home("Base/a.so") + " " + crcOf("old a") + "\n" + home("Base/b.so") + " IGNORE_CHECKSUM\n");
    EXPECT_EQ(test::readText(upd(UPDATE_INI_FILE)), "NAME=Linux_X64_77\n");
    // After commit, neither the installing marker nor the .save folder is left behind.
    EXPECT_FALSE(fs::exists(upd(INSTALLING_MARKER)));
    EXPECT_FALSE(fs::exists(home("Updates/Linux_X64_77.save")));
    // Ledger lines are tab-separated path, transaction id and checksum of the new content.
    EXPECT_NE(ledgerText().find(home("Base/c.so") + "\tSP24_77\t" + crcOf("new c")), std::string::npos);
}

TEST_F(PatchTest, LowerOrEqualTransactionIdSkipsUnlessTheUpdateAlwaysPatches) {
    // a.so's ledger id equals the request's SP24_77, so a.so is skipped and reported, while b.so
    // at SP24_10 is patched.
    ledger().setTransactionID({{home("Base/a.so"), "SP24_77", crcOf("old a")}});
    UpdatePatch p(request({"a.so", "b.so"}), ledger());
    ASSERT_TRUE(p.apply());
    ASSERT_TRUE(p.commit());
    EXPECT_EQ(test::readText(home("Base/a.so")), "old a");
    EXPECT_EQ(p.report().skipped, std::vector<std::string>{home("Base/a.so")});
    EXPECT_EQ(test::readText(upd(SKIPPED_FILES_FILE)), home("Base/a.so") + "\n");

    PatchRequest always = request({"a.so"});
    always.patchAlways = true;
    ASSERT_TRUE(install(always));
    EXPECT_EQ(test::readText(home("Base/a.so")), "new a");
}

TEST_F(PatchTest, ASecondInstallKeepsTheFirstBackupAndSkipsFilesAlreadyNew) {
    ASSERT_TRUE(install(request({"a.so"}, {"1002"})));
    struct stat before {};
    ::stat(home("Base/a.so").c_str(), &before);
    // Another package of the same update: a.so is shared, b.so is its own.
    source("a.so", "new a");
    PatchRequest second = request({"a.so", "b.so"}, {"1101"});
    // The second request also carries a.so, whose source is unchanged from the first install, so
    // it is not written again, as the equal inode numbers show.
    second.patchAlways = true;  // the ledger would skip a.so anyway; the content decides
    UpdatePatch p(second, ledger());
    ASSERT_TRUE(p.apply());
    ASSERT_TRUE(p.commit());
    struct stat after {};
    ::stat(home("Base/a.so").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
    EXPECT_EQ(test::readText(upd("Base/a.so")), "old a");  // first backup wins
    EXPECT_EQ(test::readText(upd("Base/b.so")), "old b");
    // A changed file whose backup exists is patched, the backup stays the first one.
    test::writeText(home("Base/a.so"), "local change");
    PatchRequest third = request({"a.so"}, {"1301"});
    third.patchAlways = true;
    ASSERT_TRUE(install(third));
    EXPECT_EQ(test::readText(home("Base/a.so")), "new a");
    EXPECT_EQ(test::readText(upd("Base/a.so")), "old a");
    EXPECT_EQ(test::readText(upd(PREV_TRANSACTIONS_FILE)),
              home("Base/a.so") + " SP24_10\n" + home("Base/b.so") + " SP24_10\n");
}

// Fail the n-th write, link, rename or marker write of an install: the install
// tree (Updates included) and the ledger are back as they were.
TEST_F(PatchTest, AFailureAtAnyStepRollsBackToTheStateBefore) {
    const auto before = snapshot(home());
    const std::string ledgerBefore = ledgerText();
    for (FsOp op : {FsOp::Copy, FsOp::Rename, FsOp::AtomicWrite}) {
        // n grows until the n-th operation of this kind no longer exists in a full run. That run
        // must then succeed, and rolling back a committed patch must also succeed. Every earlier n
        // must fail and leave the tree and the ledger as before; 40 caps the loop.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " n " << n);
            faults().clear();
            faults().failNth(op, home(), n, ENOSPC);
            UpdatePatch p(request({"a.so", "b.so", "c.so"}), ledger());
            Outcome r = p.apply();
            if (r) r = p.commit();
            // Exactly one spent rule means the injected failure was reached during this run.
            const bool fired = faults().spentRules() == 1;
            faults().clear();
            if (!fired) {
                ASSERT_TRUE(r) << r.message;
                ASSERT_TRUE(p.rollback());  // committed: nothing to roll back
                break;
            }
            ASSERT_FALSE(r);
            SCOPED_TRACE(r.message);
            EXPECT_EQ(snapshot(home()), before);
            EXPECT_EQ(ledgerText(), ledgerBefore);
            ASSERT_LT(n, 40);
        }
        // Leave the tree as it was for the next operation kind.
        fs::remove_all(home("Updates"));
        test::writeText(home("Base/a.so"), "old a");
        test::writeText(home("Base/b.so"), "old b");
        fs::remove(home("Base/c.so"));
        test::writeText(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties", ledgerBefore);
    }
}

// A rollback of a second install removes only the backups that run made.
TEST_F(PatchTest, RollbackOfASecondInstallKeepsTheFirstBackups) {
    ASSERT_TRUE(install(request({"a.so"})));
    const auto before = snapshot(home());
    // The second install fails at its first copy to c.so. The state after the first install,
    // including its a.so backup, must survive the rollback.
    faults().failNth(FsOp::Copy, home("Base/c.so"), 1, EIO);
    PatchRequest second = request({"b.so", "c.so"}, {"1101"});
    EXPECT_FALSE(install(second));
    faults().clear();
    EXPECT_EQ(snapshot(home()), before);
}

// The process dies at each kill point in turn (a forked child); the next run
// rolls the interrupted install back and installs again: the end state is
// the one of an uninterrupted run.
TEST_F(PatchTest, AKilledInstallIsRolledBackAndTheRerunEndsAsAnUninterruptedOne) {
    const auto pristine = snapshot(tmp_ / "opt");
    const std::string ledgerPristine = ledgerText();
    ASSERT_TRUE(install(request({"a.so", "b.so", "c.so"})));
    const auto expected = snapshot(tmp_ / "opt");
    const std::string ledgerExpected = ledgerText();

    // Each round restores the pristine tree and ledger, then forks a child that exits with status
    // 9 at the k-th kill point. When k is past the last point, the child finishes with status 0
    // and the loop ends after checking that round.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "killed at point " << k);
        fs::remove_all(tmp_ / "opt");
        for (const auto& [rel, v] : pristine) {
            if (v == "d") fs::create_directories(tmp_ / ("opt/" + rel));
            else test::writeText(tmp_ / ("opt/" + rel), v.substr(2));
        }
        fs::remove(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties");
        test::writeText(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties", ledgerPristine);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The counter is atomic because worker threads also meet kill points.
            std::atomic<int> seen{0};  // kill points are met on the worker threads too
            PatchRequest r = request({"a.so", "b.so", "c.so"});
            r.killPoint = [&](const char*) {
                if (++seen == k) ::_exit(9);
            };
            UpdatePatch p(r, ledger());
            bool ok = p.apply() && p.commit();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        const bool killed = WEXITSTATUS(status) == 9;
        ASSERT_TRUE(killed || WEXITSTATUS(status) == 0);
        // The parent's rerun must recover whatever the child left and end with exactly the tree
        // and ledger of an uninterrupted install.
        ASSERT_TRUE(install(request({"a.so", "b.so", "c.so"})));
        EXPECT_EQ(snapshot(tmp_ / "opt"), expected);
        EXPECT_EQ(ledgerText(), ledgerExpected);
        if (!killed) break;
        ASSERT_LT(k, 40);
    }
}

TEST_F(PatchTest, MapPathsStayBelowTheirDirectories) {
    const std::string folder = tmp_ / "upd";
    fs::create_directories(tmp_ / "outside");
    test::writeText(tmp_ / "outside/secret", "s");
    fs::create_symlink(tmp_ / "outside/secret", tmp_ / "upd/bin/planted");
    struct Case {
        std::string source, to, name;
        bool ok;
    } cases[] = {
        {"bin/a.so", "OvHomeDir/Base", "a.so", true},
        {"bin/a.so", "OvHomeDir", "a.so.gz", true},
        {"../secret", "OvHomeDir/Base", "a.so", false},
        {"/etc/passwd", "OvHomeDir/Base", "a.so", false},
        {"bin/planted", "OvHomeDir/Base", "a.so", false},
        {"bin/a.so", "/etc", "a.so", false},
        {"bin/a.so", "OvHomeDir/../..", "a.so", false},
        {"bin/a.so", "OvHomeDirX/Base", "a.so", false},
        {"bin/a.so", "OvHomeDir/Base", "../a.so", false},
        {"bin/a.so", "OvHomeDir/Base", "x/a.so", false},
        {"bin/a.so", "OvHomeDir/Base", "..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.to + " " + c.name);
        std::string why;
        auto r = resolveMapEntry(home(), folder, c.source, c.to, c.name, &why);
        EXPECT_EQ(r.has_value(), c.ok) << why;
    }
    auto ok = resolveMapEntry(home(), folder, "bin/a.so", "OvHomeDir", "a.so.gz");
    ASSERT_TRUE(ok);
    // The ".gz" suffix is dropped from the name: "a.so.gz" installed to OvHomeDir resolves to
    // home("a.so").
    EXPECT_EQ(ok->dest, home("a.so"));
    EXPECT_FALSE(isSafeUpdateName("../x"));
    EXPECT_FALSE(isSafeUpdateName("a/b"));
    // A request naming a file outside the install directory is refused whole.
    PatchRequest r = request({"a.so"});
    // One destination outside the install directory makes the whole request fail, and the outside
    // file keeps its content.
    r.files[0].dest = tmp_ / "outside/secret";
    EXPECT_FALSE(install(r));
    EXPECT_EQ(test::readText(tmp_ / "outside/secret"), "s");
    r = request({"a.so"});
    // An update name of ".." is refused as well.
    r.updateName = "..";
    EXPECT_FALSE(install(r));
}

// A directory of the install tree replaced by a link that leads out of it is
// not followed: the update fails and nothing outside changes.
TEST_F(PatchTest, APlantedLinkInTheInstallTreeIsNotFollowed) {
    fs::create_directories(tmp_ / "outside");
    test::writeText(tmp_ / "outside/a.so", "outside");
    fs::rename(home("Base"), tmp_ / "base.real");
    fs::create_symlink(tmp_ / "outside", home("Base"));
    // Base is now a link to a directory outside the tree, and the install tree is marked protected
    // before the install runs.
    beneath::protectTree(home());
    EXPECT_FALSE(install(request({"a.so"})));
    EXPECT_EQ(test::readText(tmp_ / "outside/a.so"), "outside");
    EXPECT_EQ(fs::directory_iterator(tmp_ / "outside") == fs::directory_iterator(), false);
    // The outside directory still holds only its one file, so the install created nothing there.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "outside"), fs::directory_iterator()), 1);
}
