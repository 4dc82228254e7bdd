// Update removal: every replaced file back byte for byte, added files gone,
// ledger, records and history restored; the backups go only once every file
// is back; a failure or a crash at any point leaves a state from which the
// removal (or nothing) is complete.
#include "updates/updateremoval.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "updates/updatehistory.h"
#include "updates/updatepatch.h"

namespace fs = std::filesystem;
using namespace dzv;
using namespace dzv::updates;

namespace {

// Maps each path under root, relative to it, to a tag: "d" for a directory, "l:" plus the target
// for a symlink, and "f:" plus the full contents for a file. Two snapshots are therefore equal
// only when the structure, the link targets and the bytes all match. A root that does not exist
// gives an empty map.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The symlink test comes first because is_directory follows links, so a link to a
        // directory would otherwise be recorded as "d".
        if (it->is_symlink()) out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "d";
        else out[rel] = "f:" + test::readText(it->path().string());
    }
    return out;
}

// The tree less an empty Updates directory (made by the first update, kept).
std::map<std::string, std::string> tree(const std::string& root) {
    // "Updates" is dropped only when it is a directory with nothing beneath it. If even one backup
    // file is left under "Updates/", the key stays and the comparison with pristine_ fails.
    auto t = snapshot(root);
    if (t.count("Updates") && t["Updates"] == "d" &&
        std::none_of(t.begin(), t.end(), [](auto& e) { return e.first.rfind("Updates/", 0) == 0; }))
        t.erase("Updates");
    return t;
}

std::string crcOf(const std::string& text) { return formatChecksum(jamcrc(text)); }

// Must equal the NAME line written to update.ini in SetUp. History entries are this name, a colon
// and the package ids.
const char* NAME = "Linux_X64_77";

}  // namespace

// Every test starts from one instance: a registry under the temp dir, a home with Base/a.so and
// Base/b.so, and an update of three files for packages 1002 and 1101. It also holds snapshots of
// the tree, ledger and records taken before anything is installed, and every removal is checked
// against them.
class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the registry root into the temp dir, so every ledger and record read or write in
        // these tests lands there.
        facts().NLREG = tmp_ / "reg";
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "DEBUG"));
        // Cleared in SetUp and again in TearDown so that each test starts with none remembered.
        beneath::forgetTrees();
        for (const char* p : {"1002", "1101"})
            test::writeText(tmp_ / (std::string("reg/Orvane/Instance001/Installer/Subsystems/") + p + "/.properties"),
                            "sPKGNAME x\n");
        // ORVANEHOME points the instance at home(). Binary set 16 selects the UpdBinarySet with
        // the same id in the file map.
        test::writeText(tmp_ / "reg/Orvane/Instance001/Base/.properties", "dORVANEHOME " + home() + "\n");
        test::writeText(tmp_ / "reg/Orvane/Instance001/.properties", "sBinarySetID 16\n");
        fs::create_directories(home("Base"));
        test::writeText(home("Base/a.so"), "old a");
        test::writeText(home("Base/b.so"), "old b");
        test::writeText(tmp_ / "upd/Config/update.ini", "NAME=Linux_X64_77\n");
        // a.so is listed under both packages, while b.so and c.so are listed only under 1101. c.so
        // goes to Base/new, which does not exist yet. Removing 1101 alone must therefore leave
        // a.so patched and drop both c.so and Base/new.
        test::writeText(tmp_ / "upd/Config/UpdateFileInstallMap.xml",
                        "<UpdateMap><UpdBinarySet ID=\"16\">"
                        "<UpdPackage ID=\"1002\"><UpdBinary Name=\"a.so\" InstallToPath=\"OvHomeDir/Base\" InstallFlag=\"Install\"/></UpdPackage>"
                        "<UpdPackage ID=\"1101\"><UpdBinary Name=\"a.so\" InstallToPath=\"OvHomeDir/Base\" InstallFlag=\"Install\"/>"
                        "<UpdBinary Name=\"b.so\" InstallToPath=\"OvHomeDir/Base\" InstallFlag=\"Install\"/>"
                        "<UpdBinary Name=\"c.so\" InstallToPath=\"OvHomeDir/Base/new\" InstallFlag=\"Install\"/></UpdPackage>"
                        "</UpdBinarySet></UpdateMap>");
        test::writeText(tmp_ / "upd/bin/a.so", "new a");
        test::writeText(tmp_ / "upd/bin/b.so", "new b");
        test::writeText(tmp_ / "upd/bin/c.so", "new c");
        reg_ = std::make_unique<UpdatesRegistry>("Instance001");
        // The ledger starts with a transaction for a.so that carries its real checksum and one for
        // b.so with IGNORE_CHECKSUM. A removal must bring back exactly this text.
        reg_->setTransactionID({{home("Base/a.so"), "SP24_10", crcOf("old a")},
                                {home("Base/b.so"), "SP24_10", std::string(IGNORE_CHECKSUM)}});
        // Constructed before the snapshot, so pristine_ holds the history as the instance has it
        // with no update installed.
        UpdateHistory h(home());  // the empty history, as an instance has it
        pristine_ = snapshot(home());
        ledgerPristine_ = ledgerText();
        recordsPristine_ = recordsText();
    }
    void TearDown() override {
        faults().clear();
        beneath::forgetTrees();
        run_.restore();
    }
    std::string home(const std::string& rel = "") const {
        return rel.empty() ? tmp_ / "opt/p" : tmp_ / ("opt/p/" + rel);
    }
    std::string ledgerText() const {
        // A file that is not there reads as "", so two absent ledgers compare equal.
        return readFile(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties").value_or("");
    }
    std::string recordsText() const {
        // The record files of both packages are joined by "|" so that one comparison covers both.
        // A file that is not there contributes an empty side.
        return readFile(facts().NLREG + "/Orvane/Instance001/Updates/1002/.properties").value_or("") + "|" +
               readFile(facts().NLREG + "/Orvane/Instance001/Updates/1101/.properties").value_or("");
    }
    // Installs the update for both packages with its records and history entry.
    void installUpdate() {
        PatchRequest r;
        r.installDir = home();
        r.updateName = NAME;
        r.transactionId = "SP24_77";
        for (const char* n : {"a.so", "b.so", "c.so"}) {
            // c.so is the only file sent to Base/new; the other two replace existing Base files.
            const std::string dest = std::string(n) == "c.so" ? home("Base/new/c.so") : home(std::string("Base/") + n);
            r.files.push_back({"", tmp_ / (std::string("upd/bin/") + n), dest, "", "1"});
        }
        r.descriptor = tmp_ / "upd/Config/update.ini";
        r.fileMap = tmp_ / "upd/Config/UpdateFileInstallMap.xml";
        // A fixed step time, the same one the commit callback writes to the history.
        r.stepTime = "1700000000.5";
        r.packages = {"1002", "1101"};
        UpdatePatch p(r, *reg_);
        ASSERT_TRUE(p.apply());
        // As part of the commit, the callback writes the update records for both packages and the
        // history entry "Linux_X64_77:1002 1101". A successful install therefore leaves all three
        // in place.
        ASSERT_TRUE(p.commit([&] {
            reg_->setUpdateRegistry(NAME, std::vector<std::string>{"1002", "1101"});
            UpdateHistory h(home());
            h.updateXMLForInstalledUpdate(std::string(NAME) + ":1002 1101", 1, "1700000000.5");
            return Outcome::accept();
        }));
        // The exact post-install state that the failure and kill tests demand whenever the update
        // is still listed.
        installed_ = snapshot(home());
    }
    // Builds a removal of NAME. The whole-removal tests pass no packages, while the partial test
    // names them. installedFor lists the packages the update is installed for right now. The same
    // records callback serves both the normal finish and the undo of an install during recovery.
    RemovalRequest request(std::vector<std::string> pkgs = {}) {
        RemovalRequest q;
        q.installDir = home();
        q.updateName = NAME;
        q.packages = std::move(pkgs);
        q.installedFor = {"1002", "1101"};
        q.binarySetId = "16";
        q.records = [this](const Journal& j) { return dropUpdateRecords("Instance001", home(), j); };
        q.hooks.finishRemovalRecords = q.records;
        q.hooks.undoInstallRecords = q.records;
        return q;
    }
    std::vector<std::string> historyEntries() {
        return UpdateHistory(home()).getUpdatesListBasedOnStepTime();
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
    std::unique_ptr<UpdatesRegistry> reg_;
    std::map<std::string, std::string> pristine_, installed_;
    std::string ledgerPristine_, recordsPristine_;
};

TEST_F(RemovalTest, AWholeRemovalPutsEverythingBackByteForByte) {
    installUpdate();
    ASSERT_EQ(historyEntries(), std::vector<std::string>{std::string(NAME) + ":1002 1101"});
    ASSERT_NE(recordsText(), recordsPristine_);
    ASSERT_TRUE(removeUpdate(request(), *reg_));
    EXPECT_EQ(tree(home()), pristine_);
    EXPECT_EQ(ledgerText(), ledgerPristine_);
    EXPECT_EQ(recordsText(), recordsPristine_);
    EXPECT_TRUE(historyEntries().empty());
}

// After removing 1101 alone, a.so stays new, b.so reverts and c.so goes. a.so's backup is kept for
// the later removal of 1002.
TEST_F(RemovalTest, RemovingSomePackagesKeepsSharedFilesPatchedAndTheBackups) {
    installUpdate();
    ASSERT_TRUE(removeUpdate(request({"1101"}), *reg_));
    EXPECT_EQ(test::readText(home("Base/a.so")), "new a");  // 1002 still holds the update
    EXPECT_EQ(test::readText(home("Base/b.so")), "old b");
    EXPECT_FALSE(fs::exists(home("Base/new/c.so")));
    EXPECT_TRUE(fs::exists(home("Updates/Linux_X64_77/Base/a.so")));
    EXPECT_EQ(historyEntries(), std::vector<std::string>{std::string(NAME) + ":1002"});
    // Then the rest: the instance is as before the install.
    auto q = request({"1002"});
    // 1101 no longer holds the update, so only 1002 is named as installed for the second run.
    q.installedFor = {"1002"};
    ASSERT_TRUE(removeUpdate(q, *reg_));
    EXPECT_EQ(tree(home()), pristine_);
    EXPECT_EQ(ledgerText(), ledgerPristine_);
    EXPECT_TRUE(historyEntries().empty());
}

// Fail the n-th link, write, rename or removal: the removal fails, every file
// is as the update left it, the backups and the records are all still there.
TEST_F(RemovalTest, AFailureWhileRestoringLeavesTheUpdateInstalledAndComplete) {
    installUpdate();
    const std::string ledgerInstalled = ledgerText();
    const auto entries = historyEntries();
    // For each kind of operation, n counts up, and each run fails the n-th such operation under
    // Base with EIO. Once n exceeds the number the removal performs, the rule never fires and the
    // removal succeeds with a pristine tree. The loop then moves on to the next kind.
    for (FsOp op : {FsOp::Copy, FsOp::Rename, FsOp::Unlink}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " n " << n);
            faults().clear();
            faults().failNth(op, home("Base"), n, EIO);
            Outcome r = removeUpdate(request(), *reg_);
            // The rule counts as spent only when the n-th matching operation actually took place.
            const bool fired = faults().spentRules() == 1;
            faults().clear();
            if (!fired) {
                ASSERT_TRUE(r) << r.message;
                EXPECT_EQ(tree(home()), pristine_);
                break;
            }
            ASSERT_FALSE(r);
            EXPECT_EQ(snapshot(home()), installed_);
            EXPECT_EQ(ledgerText(), ledgerInstalled);
            EXPECT_EQ(historyEntries(), entries);
            // Bounds the inner loop in case the injected failure keeps firing.
            ASSERT_LT(n, 30);
        }
        // The last run of the inner loop succeeded and took the update off, so it is installed
        // again for the next kind.
        installUpdate();
    }
}

// The records go before the history entry: a failure between them leaves the
// update listed, and running the removal again finishes it.
TEST_F(RemovalTest, RecordsGoBeforeTheHistorySoAFailedRemovalStaysListable) {
    installUpdate();
    // The first atomic write under the records directory fails with ENOSPC. The removal must stop
    // before the history entry goes.
    faults().failNth(FsOp::AtomicWrite, facts().NLREG + "/Orvane/Instance001/Updates", 1, ENOSPC);
    EXPECT_FALSE(removeUpdate(request(), *reg_));
    ASSERT_EQ(faults().spentRules(), 1);
    faults().clear();
    EXPECT_EQ(historyEntries(), std::vector<std::string>{std::string(NAME) + ":1002 1101"});
    ASSERT_TRUE(removeUpdate(request(), *reg_));
    EXPECT_EQ(tree(home()), pristine_);
    EXPECT_EQ(recordsText(), recordsPristine_);
    EXPECT_TRUE(historyEntries().empty());
}

// A save directory that was there before the run keeps what it had.
TEST_F(RemovalTest, ASaveDirectoryThatExistedKeepsItsOwnFiles) {
    installUpdate();
    test::writeText(home("Updates/Linux_X64_77.save/keep.txt"), "mine");
    ASSERT_TRUE(removeUpdate(request(), *reg_));
    EXPECT_EQ(test::readText(home("Updates/Linux_X64_77.save/keep.txt")), "mine");
    // Only the removal's own Base content leaves the save directory; keep.txt, which was there
    // before the run, stays.
    EXPECT_FALSE(fs::exists(home("Updates/Linux_X64_77.save/Base")));
}

// The process dies at each kill point of a removal; the next run finishes or
// rolls back, and a removal run again ends where an uninterrupted one ends.
TEST_F(RemovalTest, AKilledRemovalIsFinishedOrRolledBackByTheNextRun) {
    // Each round rebuilds the pristine instance, installs the update and kills a forked child at
    // the k-th kill point of a removal. The parent then runs recovery and, if the update is still
    // listed, a full removal. The loop ends with the first k the child survives, once every kill
    // point has been tried.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "killed at point " << k);
        fs::remove_all(home());
        // Here pristine_ holds only directories and files; cutting the two-character "f:" prefix
        // gives the content back.
        for (const auto& [rel, v] : pristine_) {
            if (v == "d") fs::create_directories(home(rel));
            else test::writeText(home(rel), v.substr(2));
        }
        // The ledger is written back to its pristine text before each install.
        test::writeText(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties", ledgerPristine_);
        installUpdate();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The counter is shared by every thread of the child, so the k-th point met anywhere
            // in the removal ends the process with status 9.
            std::atomic<int> seen{0};  // kill points are met on the worker threads too
            RemovalRequest q = request();
            q.killPoint = [&](const char*) {
                if (++seen == k) ::_exit(9);
            };
            ::_exit(removeUpdate(q, *reg_) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        const bool killed = WEXITSTATUS(status) == 9;
        // Only status 9 counts as a kill. Status 1, a removal that failed on its own, fails the
        // test.
        ASSERT_TRUE(killed || WEXITSTATUS(status) == 0);
        auto q = request();
        // Recovery runs in the parent with the same hooks the child's request carried.
        ASSERT_TRUE(recoverInterruptedRuns(home(), reg_.get(), q.hooks));
        const auto left = historyEntries();
        EXPECT_TRUE(left.empty() || snapshot(home()) == installed_) << "an update still listed is whole";
        if (!left.empty()) {
            ASSERT_TRUE(removeUpdate(q, *reg_));
        }
        EXPECT_EQ(tree(home()), pristine_);
        EXPECT_EQ(ledgerText(), ledgerPristine_);
        EXPECT_EQ(recordsText(), recordsPristine_);
        // The child reached the end of the removal, so every kill point before that end has been
        // exercised.
        if (!killed) break;
        ASSERT_LT(k, 40);
    }
}

// Entries are read from the end, and each update's package is kept once, at its last occurrence.
// An earlier entry loses any package already taken and is dropped when none is left. Take
// {"U1:1002", "U2:1002", "U1:1002"}: the last U1:1002 and U2:1002 are kept, and the first U1:1002
// has nothing left, so it goes.
TEST(RemovalOrder, EachUpdatesPackagesAreTakenOnceFromTheEnd) {
    using V = std::vector<std::string>;
    test::ScopedRun run;
    struct Case {
        V in, out;
    } cases[] = {
        {{"U1:1002 1101", "U1:1101"}, {"U1:1002", "U1:1101"}},
        {{"U1:1002", "U2:1002", "U1:1002"}, {"U2:1002", "U1:1002"}},
        {{"U1:1002 1101", "U2:1101"}, {"U1:1002 1101", "U2:1101"}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fixUninstallationOrder(c.in), c.out);
}
