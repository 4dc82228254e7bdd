/*
 * Exercises the guarded file operations and the change list they write to. The AccessTest fixture
 * points every access setting at a fresh temporary directory and resets the list, hooks, caches
 * and log before each test. The tests cover what each operation records, failures and refusals,
 * archive extraction, history and text forms, saving with rotation of old documents, undoing
 * created paths, permission passes that must not follow links, access lists read from XML together
 * with the path filter built on them, and the group and passwd file readers.
 */
#include "foundation/access.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

// Keeps only each record's path, so comparisons ignore order and repeated records.
std::set<std::string> pathsOf(const std::vector<ChangeRecord>& v) {
    std::set<std::string> s;
    for (const auto& r : v) s.insert(r.path);
    return s;
}

// lstat reports the link itself rather than its target; the mask 07777 keeps the permission,
// setuid, setgid and sticky bits.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A fresh change list, private log, private settings and an empty access list.
class AccessTest : public ::testing::Test {
protected:
    // tmpAcXml names a file that is never created, so access lists read the default ac.xml, an
    // empty AccessControl element, unless a test rewrites it.
    void SetUp() override {
        NLLL().reset();
        accessSettings() = AccessSettings{};
        accessSettings().changeListDir = tmp / "saved";
        accessSettings().tmpAcXml = tmp / "no-tmp-ac.xml";
        accessSettings().defaultAcXml = tmp / "ac.xml";
        accessSettings().unlockSwitch = tmp / "unlock";
        // Resetting the hooks means no answer, registry or commit hook set by an earlier test is
        // still in effect.
        accessHooks() = AccessHooks{};
        writeText(tmp / "ac.xml", "<AccessControl/>");
        // Called after ac.xml is written, so the next access-list call parses the file again
        // instead of reusing a cached result.
        resetAccessCaches();
        fs::create_directories(tmp / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp / "logs", std::string("test")));
        root = tmp / "w";
        fs::create_directories(root);
        // The path filter decides differently during an uninstall, so each test starts with it
        // off.
        runState().PKG_UNINSTALL = false;
    }
    void TearDown() override {
        NLLL().reset();
        run_.restore();
        resetAccessCaches();
        setLog(nullptr);
    }
    test::ScopedRun run_;
    // Joins root and a relative path with '/'; for example, p("a/b") gives root + "/a/b".
    std::string p(const std::string& rel) const { return root + "/" + rel; }
    // Main and debug log together.
    std::string logText() const {
        // Both files are read, because some messages may go to only one of them.
        return readText(getLog().getLogFilePath()) +
               readText(getLog().logLocation() + "/" + getLog().debugFileName());
    }

    TempDir tmp;
    std::string root;
};

// ---- Change list records per operation ---------------------------------------

struct OpCase {
    const char* name;
    std::function<void(const std::string&)> setup;
    std::function<FsResult(const std::string&)> run;
    // Directory records end in a slash, as in "d/" for mkdir, so an expected set tells directories
    // from files.
    std::set<std::string> created, updated, deleted;  // relative to the work dir
};

TEST_F(AccessTest, EachOperationRecordsWhatItChanged) {
    auto file = [](const std::string& path, const std::string& text = "x") { writeText(path, text); };
    const std::vector<OpCase> cases = {
        {"copy into existing directory records the new file only",
         [&](const std::string& r) {
             file(r + "/src");
             // dir already exists, so copy places the file inside it as dir/src, and dir itself is
             // neither created nor updated.
             fs::create_directories(r + "/dir");
         },
         [](const std::string& r) { return guarded::copy(r + "/src", r + "/dir"); },
         {"dir/src"},
         {},
         {}},
        {"copy over an existing file is an update",
         [&](const std::string& r) {
             // An existing destination turns the copy into an update, with no creation recorded.
             file(r + "/src", "new");
             file(r + "/dst", "old");
         },
         [](const std::string& r) { return guarded::copy(r + "/src", r + "/dst"); },
         {},
         {"dst"},
         {}},
        {"copyfile",
         [&](const std::string& r) { file(r + "/src"); },
         [](const std::string& r) { return guarded::copyfile(r + "/src", r + "/dst"); },
         {"dst"},
         {},
         {}},
        {"copy2",
         [&](const std::string& r) { file(r + "/src"); },
         [](const std::string& r) { return guarded::copy2(r + "/src", r + "/dst"); },
         {"dst"},
         {},
         {}},
        {"mkdir",
         [](const std::string&) {},
         [](const std::string& r) { return guarded::mkdir(r + "/d"); },
         {"d/"},
         {},
         {}},
        {"remove",
         [&](const std::string& r) { file(r + "/f"); },
         [](const std::string& r) { return guarded::remove(r + "/f"); },
         {},
         {},
         {"f"}},
        {"unlink of a link removes the link, not its target",
         [&](const std::string& r) {
             file(r + "/t");
             // Only the link is removed and recorded; t stays on disk and has no record.
             fs::create_symlink(r + "/t", r + "/l");
         },
         [](const std::string& r) { return guarded::unlink(r + "/l"); },
         {},
         {},
         {"l"}},
        {"symlink to a directory is recorded as the link",
         [](const std::string& r) { fs::create_directories(r + "/d"); },
         [](const std::string& r) { return guarded::symlink(r + "/d", r + "/l"); },
         {"l"},
         {},
         {}},
        {"rmtree records the tree",
         [&](const std::string& r) { file(r + "/t/a/f"); },
         [](const std::string& r) { return guarded::rmtree(r + "/t"); },
         {},
         {},
         {"t/", "t/a/", "t/a/f"}},
        {"move of a file",
         [&](const std::string& r) { file(r + "/a"); },
         [](const std::string& r) { return guarded::move(r + "/a", r + "/b"); },
         {"b"},
         {},
         {"a"}},
        {"move of a directory into an existing directory",
         [&](const std::string& r) {
             // Because into exists, s moves to into/s, and every path of the moved tree is
             // recorded twice: deleted at the old place and created at the new one.
             file(r + "/s/f");
             fs::create_directories(r + "/into");
         },
         [](const std::string& r) { return guarded::move(r + "/s", r + "/into"); },
         {"into/s/", "into/s/f"},
         {},
         {"s/", "s/f"}},
        {"copytree creates missing parents of the target too",
         [&](const std::string& r) { file(r + "/s/d/f"); },
         [](const std::string& r) { return guarded::copytree(r + "/s", r + "/x/y"); },
         {"x/", "x/y/", "x/y/d/", "x/y/d/f"},
         {},
         {}},
        {"writeFileAtomic new",
         [](const std::string&) {},
         [](const std::string& r) { return guarded::writeFileAtomic(r + "/n", "v"); },
         {"n"},
         {},
         {}},
        {"writeFileAtomic existing",
         [&](const std::string& r) { file(r + "/n", "old"); },
         [](const std::string& r) { return guarded::writeFileAtomic(r + "/n", "new"); },
         {},
         {"n"},
         {}},
        {"open creating",
         [](const std::string&) {},
         [](const std::string& r) { return guarded::open(r + "/o", O_WRONLY | O_CREAT, 0600).result; },
         {"o"},
         {},
         {}},
    };
    // Each case gets its own work directory and an empty change list, so records from one case
    // cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        NLLL().reset();
        c.setup(work.path());
        ::usleep(20000);  // a rewrite must get a new time stamp
        FsResult r = c.run(work.path());
        // FsResult converts to false on failure, and error carries the message that is printed.
        ASSERT_TRUE(r) << r.error;
        // Turns expected names into absolute paths; for example, "dir/src" becomes work.path() +
        // "/dir/src".
        auto rel = [&](std::set<std::string> s) {
            std::set<std::string> out;
            for (const auto& x : s) out.insert(work.path() + "/" + x);
            return out;
        };
        EXPECT_EQ(pathsOf(NLLL().created()), rel(c.created));
        EXPECT_EQ(pathsOf(NLLL().updated()), rel(c.updated));
        EXPECT_EQ(pathsOf(NLLL().deleted()), rel(c.deleted));
    }
}

TEST_F(AccessTest, MakedirsRecordsEveryCreatedLevelAndNotTheExistingOne) {
    fs::create_directories(p("a"));
    // a already exists, so only b and c are new levels.
    ASSERT_TRUE(guarded::makedirs(p("a/b/c")));
    EXPECT_TRUE(fs::is_directory(p("a/b/c")));
    auto created = NLLL().created();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].path, p("a/b/"));  // parents first, so undo (newest first) takes the leaf first
    EXPECT_EQ(created[1].path, p("a/b/c/"));
    EXPECT_TRUE(NLLL().updated().empty());
    // The existing level gets no history entry at all, not just no creation record.
    EXPECT_EQ(NLLL().history().count(p("a/")), 0u);

    // Again: everything exists, nothing new is recorded; existOk=false fails.
    ASSERT_TRUE(guarded::makedirs(p("a/b/c")));
    EXPECT_EQ(NLLL().created().size(), 2u);
    // The third argument is existOk; with false, an existing leaf fails with EEXIST even though
    // nothing would change.
    FsResult again = guarded::makedirs(p("a/b/c"), 0755, false);
    EXPECT_FALSE(again);
    EXPECT_EQ(again.errnum, EEXIST);
}

TEST_F(AccessTest, FailuresCarryTheErrorAndAreLogged) {
    // mkdir does not make missing parents; the error text names the path, and a failure records
    // nothing.
    FsResult r = guarded::mkdir(p("missing/d"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.errnum, ENOENT);
    EXPECT_NE(r.error.find(p("missing/d")), std::string::npos);
    EXPECT_EQ(NLLL().size(), 0u);

    writeText(p("file"), "x");
    // ENOTDIR comes from a path component that is a regular file.
    r = guarded::makedirs(p("file/sub"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.errnum, ENOTDIR);

    fs::create_symlink(p("elsewhere"), p("link"));
    r = guarded::rmtree(p("link"));  // never removes through a link
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::is_symlink(p("link")));
    // The failure is written to the log with its error number.
    EXPECT_NE(logText().find("rmtree failed with error #"), std::string::npos);
}

TEST_F(AccessTest, FailedCopytreeStillRecordsWhatItCreated) {
    writeText(p("s/a/f"), "x");
    fs::create_directories(p("s/b"));
    fs::create_symlink(p("nowhere"), p("s/b/dangling"));  // followed when copying: fails there
    FsResult r = guarded::copytree(p("s"), p("t"));
    EXPECT_FALSE(r);
    auto created = pathsOf(NLLL().created());
    // Paths made before the failing member keep their creation records, so undo can still remove
    // them.
    EXPECT_TRUE(created.count(p("t/")));
    EXPECT_TRUE(created.count(p("t/a/f")));
}

TEST_F(AccessTest, CopytreeRefusesLinkCyclesAndCanKeepLinks) {
    writeText(p("s/f"), "x");
    // The link points back to s itself, so following it would copy without end; copytree stops
    // with ELOOP.
    fs::create_symlink(p("s"), p("s/loop"));
    FsResult r = guarded::copytree(p("s"), p("t"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.errnum, ELOOP);
    // The third argument keeps links as links, so the cycle is copied as a link and the copy
    // succeeds.
    ASSERT_TRUE(guarded::copytree(p("s"), p("u"), true));
    EXPECT_TRUE(fs::is_symlink(p("u/loop")));
    EXPECT_EQ(readText(p("u/f")), "x");
}

TEST_F(AccessTest, OpenUnderSharedTmpNeverReusesOrFollows) {
    // Listing root as a shared temp directory puts every path under it under the stricter open and
    // makedirs rules.
    accessSettings().sharedTmpDirs = {root};
    writeText(p("exists"), "x");
    fs::create_symlink(p("victim"), p("planted"));
    // With O_CREAT, an existing file is refused with EEXIST even when O_TRUNC is given, and its
    // content stays as it was.
    auto a = guarded::open(p("exists"), O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.result.errnum, EEXIST);
    EXPECT_EQ(readText(p("exists")), "x");
    // Opening through a planted link is refused, and the link's target is never created.
    auto b = guarded::open(p("planted"), O_WRONLY);
    EXPECT_FALSE(b);
    EXPECT_FALSE(fs::exists(p("victim")));
    // Directories made there follow only links of root or the running user.
    fs::create_directories(p("victimdir"));
    fs::create_directory_symlink(p("victimdir"), p("dirlink"));
    // dirlink belongs to the running user, so makedirs follows it and creates sub in victimdir.
    EXPECT_TRUE(guarded::makedirs(p("dirlink/sub")));
    EXPECT_TRUE(fs::is_directory(p("victimdir/sub")));
    // Only root can give the link another owner; makedirs must then refuse to follow it, name the
    // link in its error and create nothing behind it.
    if (::geteuid() == 0) {
        fs::create_directory_symlink(p("victimdir"), p("otherslink"));
        ASSERT_EQ(::lchown(p("otherslink").c_str(), 65534, 65534), 0);
        FsResult d = guarded::makedirs(p("otherslink/sub2"));
        EXPECT_FALSE(d);
        EXPECT_NE(d.error.find(p("otherslink")), std::string::npos) << d.error;
        EXPECT_FALSE(fs::exists(p("victimdir/sub2")));
    }
    auto c = guarded::open(p("fresh"), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(c);
    // The created file is opened with the requested mode 0600, unchanged.
    EXPECT_TRUE(c.fd.valid());
    EXPECT_EQ(modeOf(p("fresh")), 0600u);
}

// ---- Archives -----------------------------------------------------------------

void makeTar(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // In a void helper, ASSERT returns only from makeTar; the calling test goes on.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

TEST_F(AccessTest, ExtractallRecordsMembersAndImplicitParents) {
    // The member top/sub/f implies the directories top and top/sub, which are not members of their
    // own.
    makeTar(tmp / "good.tar", {{"top/sub/f", "1"}, {"g", "2"}});
    FsResult r = guarded::extractall(tmp / "good.tar", p("dest"));
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(readText(p("dest/top/sub/f")), "1");
    // dest and every implied parent are recorded as created directories, each with a trailing
    // slash.
    EXPECT_EQ(pathsOf(NLLL().created()),
              (std::set<std::string>{p("dest/"), p("dest/top/"), p("dest/top/sub/"), p("dest/top/sub/f"),
                                     p("dest/g")}));
}

TEST_F(AccessTest, ExtractallRefusesEscapingMembersBeforeWriting) {
    // Three ways out of the target: a parent reference, an absolute path, and a path that climbs
    // past its start after a descent.
    for (const char* bad : {"../escape", "/abs/file", "a/../../b"}) {
        SCOPED_TRACE(bad);
        // The harmless member "ok" comes first, so a missing dest proves that every member was
        // checked before anything was written.
        makeTar(tmp / "bad.tar", {{"ok", "1"}, {bad, "2"}});
        FsResult r = guarded::extractall(tmp / "bad.tar", p("dest"));
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find(bad), std::string::npos);
        EXPECT_FALSE(fs::exists(p("dest")));
    }
    // None of the three escape attempts wrote outside the target.
    EXPECT_FALSE(fs::exists(p("escape")));
    // Only files, directories and links: a FIFO or device member is refused too.
    for (unsigned type : {AE_IFIFO, AE_IFCHR, AE_IFBLK}) {
        SCOPED_TRACE(type);
        struct archive* a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        ASSERT_EQ(archive_write_open_filename(a, (tmp / "special.tar").c_str()), ARCHIVE_OK);
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, "special");
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, 0666);
        archive_write_header(a, e);
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
        FsResult r = guarded::extractall(tmp / "special.tar", p("dest"));
        EXPECT_FALSE(r);
        // The error names the refused member.
        EXPECT_NE(r.error.find("special"), std::string::npos) << r.error;
        EXPECT_FALSE(fs::exists(p("dest")));
    }
}

// ---- History, queries, text forms --------------------------------------------

TEST_F(AccessTest, HistoryAndQueries) {
    writeText(p("f"), "x");
    ASSERT_TRUE(guarded::remove(p("f")));
    ASSERT_TRUE(guarded::writeFileAtomic(p("f"), "y"));
    std::string h = NLLL().history().at(p("f"));
    // The history keeps one entry per event, in order and separated by ';': a time in seconds with
    // six decimal places, then d, c or u.
    EXPECT_TRUE(std::regex_match(h, std::regex(R"(\d+\.\d{6}d;\d+\.\d{6}c)"))) << h;

    // += records a creation and %= an update; the empty path is ignored.
    NLLL() += p("g");
    NLLL() %= p("g");
    NLLL() += "";  // nothing
    EXPECT_TRUE(std::regex_match(NLLL().history().at(p("g")), std::regex(R"(\d+\.\d{6}c;\d+\.\d{6}u)")));
    // f and g were created, g was updated and f was deleted, giving the counts 2, 1 and 1.
    EXPECT_EQ(NLLL().toString(), "[Live List:2 created;1 updated;1 deteted]");
    // size and at count created records; at takes a negative index from the end and returns an
    // empty result when out of range.
    EXPECT_EQ(NLLL().size(), 2u);
    EXPECT_EQ(NLLL().at(0)->path, p("f"));
    EXPECT_EQ(NLLL().at(-1)->path, p("g"));
    EXPECT_FALSE(NLLL().at(2));
    // Only a recorded creation has a creation time.
    EXPECT_TRUE(NLLL().creationTime(p("g")));
    EXPECT_FALSE(NLLL().creationTime(p("nope")));

    ASSERT_TRUE(guarded::mkdir(p("d")));
    EXPECT_TRUE(NLLL().contains(p("d")));  // recorded as "d/"
    EXPECT_FALSE(NLLL().contains(p("other")));
    // Once disabled, contains reports true for any path.
    NLLL().disable();
    EXPECT_TRUE(NLLL().contains(p("other")));

    auto j = nlohmann::json::parse(NLLL().dump());
    // The dump is JSON; created holds f, g and d.
    EXPECT_EQ(j["created"].size(), 3u);
    EXPECT_EQ(j["history"][p("g")], NLLL().history().at(p("g")));
}

TEST_F(AccessTest, CreatedPathsAreOnlyThoseTheRunBroughtIntoExistence) {
    writeText(p("pre"), "x");
    ASSERT_TRUE(guarded::remove(p("pre")));
    // pre's history begins with a deletion, so creating it again does not count it as brought into
    // existence by the run.
    ASSERT_TRUE(guarded::writeFileAtomic(p("pre"), "again"));  // existed before the run
    ASSERT_TRUE(guarded::makedirs(p("n/m")));
    ASSERT_TRUE(guarded::writeFileAtomic(p("n/m/f"), "x"));
    ASSERT_TRUE(guarded::writeFileAtomic(p("n/m/f"), "y"));  // an update of a created file
    // Newest first, and n/m/f appears once even though it was also updated.
    EXPECT_EQ(NLLL().createdPaths(), (std::vector<std::string>{p("n/m/f"), p("n/m/"), p("n/")}));
}

// ---- Saving and rotation -----------------------------------------------------

TEST_F(AccessTest, SavedDocumentFormatAndCommit) {
    NLLL() += p("a");
    std::map<std::string, std::string> committed;
    accessHooks().commitHistory = [&](const std::map<std::string, std::string>& h) { committed = h; };
    // exit saves the list into changeListDir, names the document in nllog.ini and hands the
    // history to the commitHistory hook.
    NLLL().exit();
    std::string dir = accessSettings().changeListDir;
    auto ini = readText(dir + "/nllog.ini");
    std::smatch m;
    // The document name is a version-4 UUID in lowercase hex, and the file is named after it.
    ASSERT_TRUE(std::regex_search(ini, m, std::regex("UUID=([0-9a-f-]+)")));
    std::string uuid = m[1];
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    std::string doc = readText(dir + "/" + uuid);
    // The document starts with the created array, indented by two spaces per level, and each
    // record is an array whose first element is the path.
    EXPECT_EQ(doc.rfind("{\n  \"created\":[\n    [\n      \"" + p("a") + "\",\n", 0), 0u) << doc;
    EXPECT_NE(doc.find("\"updated\":[],"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(doc)["history"][p("a")], NLLL().history().at(p("a")));
    EXPECT_EQ(committed, NLLL().history());
    // The log names the document saved for this run.
    EXPECT_NE(logText().find("installuuid: " + uuid), std::string::npos);
    // A failing commit is ignored.
    accessHooks().commitHistory = [](const auto&) { throw std::runtime_error("registry gone"); };
    // commit returns its argument even when the hook throws.
    EXPECT_EQ(NLLL().commit("u"), "u");
}

TEST_F(AccessTest, DisabledListSavesNothing) {
    NLLL() += p("a");
    NLLL().disable();
    NLLL().exit();
    // Not even the change-list directory is created.
    EXPECT_FALSE(fs::exists(accessSettings().changeListDir));
}

struct RotationCase {
    const char* name;
    std::string max;  // "" : no MAX_LOG_NUM line
    int existing;
    std::size_t keptAfter;  // names in UUID after one save
    int removedOld;         // oldest files removed
};

TEST_F(AccessTest, RotationKeepsTheNewestDocuments) {
    // Traces: with a maximum of 8 and eight names listed, saving a ninth removes the oldest and
    // keeps 8 names ending with the new one; with 3 listed, all stay and 4 are kept; with 0, both
    // listed documents are removed and the UUID line disappears, though the new document itself is
    // still written.
    const std::vector<RotationCase> cases = {
        {"eight kept, ninth drops the oldest", "8", 8, 8, 1},
        {"default maximum is eight", "", 8, 8, 1},
        {"below the maximum nothing is removed", "8", 3, 4, 0},
        {"zero keeps no names and removes the listed ones", "0", 2, 0, 2},
        {"a bad number counts as the default", "x", 8, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        accessSettings().changeListDir = d.path();
        std::vector<std::string> names;
        for (int i = 0; i < c.existing; ++i) {
            names.push_back(newUuid4());
            writeText(d / names.back(), "{}");
        }
        std::string ini = c.max.empty() ? "" : "MAX_LOG_NUM=" + c.max + "\n";
        std::string list;
        // Names are joined with commas, oldest first, so names[0] is the one rotation removes
        // first.
        for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
        writeText(d / "nllog.ini", ini + "UUID=" + list + "\n");
        auto uuid = NLLL().save();
        ASSERT_TRUE(uuid);
        EXPECT_TRUE(fs::exists(d / *uuid));
        // Exactly the first removedOld names are gone, and all the others remain.
        for (int i = 0; i < c.existing; ++i) EXPECT_EQ(fs::exists(d / names[i]), i >= c.removedOld) << i;
        auto kv = readText(d / "nllog.ini");
        std::smatch m;
        if (c.keptAfter == 0) {
            EXPECT_EQ(kv.find("UUID="), std::string::npos) << kv;
        } else {
            ASSERT_TRUE(std::regex_search(kv, m, std::regex("UUID=([^\n]*)")));
            std::string kept = m[1];
            // The number of kept names is one more than the number of commas.
            EXPECT_EQ(std::count(kept.begin(), kept.end(), ',') + 1, static_cast<long>(c.keptAfter));
            EXPECT_TRUE(kept.ends_with(*uuid));
        }
    }
}

TEST_F(AccessTest, RotationNeverDeletesOutsideItsDirectory) {
    TempDir d;
    accessSettings().changeListDir = d / "ac";
    writeText(d / "precious", "keep");
    // Both listed names reach outside the directory; with a maximum of 1 they would be rotated
    // away, yet the file behind ../precious must survive.
    writeText(d / "ac/nllog.ini", "MAX_LOG_NUM=1\nUUID=../precious,/etc/passwd\n");
    ASSERT_TRUE(NLLL().save());
    EXPECT_EQ(readText(d / "precious"), "keep");
}

// ---- Undo ------------------------------------------------------------------------

TEST_F(AccessTest, UndoRemovesOnlyCreatedPathsNewestFirst) {
    writeText(p("keep/old"), "pre-existing");
    // keep was made by writeText and is not recorded, so only keep/new and keep/new/deep belong to
    // the run.
    ASSERT_TRUE(guarded::makedirs(p("keep/new/deep")));
    ASSERT_TRUE(guarded::makedirs(p("a/b")));
    writeText(tmp / "src", "x");
    ASSERT_TRUE(guarded::copy(tmp / "src", p("a/b")));
    ASSERT_TRUE(guarded::makedirs(p("busy")));
    // The foreign file has no record, so undo must leave it and everything that holds it.
    writeText(p("busy/foreign"), "not ours");  // made by someone else

    UndoReport rep = undoCreated();
    // Removal goes newest first: the copied file, then a/b/ and a/, then keep/new/deep/ and
    // keep/new/. busy/ was created last, but it is refused because it is not empty.
    EXPECT_EQ(rep.removed, (std::vector<std::string>{p("a/b/src"), p("a/b/"), p("a/"), p("keep/new/deep/"),
                                                     p("keep/new/")}));
    EXPECT_EQ(rep.refused, (std::vector<std::string>{p("busy/")}));
    EXPECT_EQ(readText(p("keep/old")), "pre-existing");
    EXPECT_TRUE(fs::exists(p("busy/foreign")));
    // root itself was never recorded, so it stays.
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(fs::exists(p("a")));
    std::string log = logText();
    EXPECT_NE(log.find("Removed " + p("a/b/src")), std::string::npos);
    EXPECT_NE(log.find("Not removing " + p("busy/") + ": directory not empty"), std::string::npos);
    // Removals are recorded; a second undo has nothing left to do.
    EXPECT_TRUE(pathsOf(NLLL().deleted()).count(p("a/")));
    // A second undo finds nothing left, because every removal was recorded as a deletion.
    EXPECT_TRUE(undoCreated().removed.empty());
}

TEST_F(AccessTest, UndoRefusesSystemDirectoriesAndShortPaths) {
    // The paths are only recorded with += and never created; all six must be refused, including
    // the one that reduces to /etc/.
    for (const char* bad : {"/usr/", "/etc/", "/var/", "/dzv-one-component", "/", "/opt/x/../../etc/"})
        NLLL() += bad;
    UndoReport rep = undoCreated();
    EXPECT_TRUE(rep.removed.empty());
    EXPECT_EQ(rep.refused.size(), 6u);
    EXPECT_TRUE(fs::is_directory("/usr"));
    EXPECT_NE(logText().find("Not removing /usr/: system directory"), std::string::npos);
    EXPECT_NE(logText().find("Not removing /dzv-one-component: fewer than two path components"),
              std::string::npos);
    EXPECT_TRUE(isSystemDirectory("/lib64/"));
    // Only the listed system directories match; an ordinary path such as /opt/app does not.
    EXPECT_FALSE(isSystemDirectory("/opt/app"));
}

TEST_F(AccessTest, UndoLeavesAPathThatChangedKind) {
    ASSERT_TRUE(guarded::mkdir(p("d")));
    fs::remove(p("d"));
    writeText(p("d"), "now a file made by someone else");
    // d was recorded as a directory but is now a file, so undo leaves it in place.
    UndoReport rep = undoCreated();
    EXPECT_TRUE(rep.removed.empty());
    EXPECT_TRUE(fs::exists(p("d")));
}

// ---- Permission passes never follow links ------------------------------------

TEST_F(AccessTest, PermissionPassesDoNotFollowPlantedLinks) {
    NLLL().disable();  // every path counts as the run's
    writeText(p("outside/secret"), "s");
    ::chmod(p("outside/secret").c_str(), 0600);
    ::chmod(p("outside").c_str(), 0700);
    writeText(p("tree/f"), "x");
    fs::create_symlink(p("outside/secret"), p("tree/filelink"));
    fs::create_symlink(p("outside"), p("tree/dirlink"));

    // The tree directory and file f get the new modes, while the targets of both links keep
    // theirs.
    ASSERT_TRUE(guarded::chmodTree(p("tree"), 0777, 0666));
    EXPECT_EQ(modeOf(p("tree/f")), 0666u);
    EXPECT_EQ(modeOf(p("outside/secret")), 0600u);
    EXPECT_EQ(modeOf(p("outside")), 0700u);
    // chmod on a link is skipped instead of changing the target.
    EXPECT_TRUE(guarded::chmod(p("tree/filelink"), 0777).skipped);
    EXPECT_EQ(modeOf(p("outside/secret")), 0600u);

    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    ASSERT_TRUE(guarded::chownTree(p("tree"), 4321, 4321));
    struct stat st {};
    ASSERT_EQ(::lstat(p("tree/filelink").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);  // the link itself
    ASSERT_EQ(::lstat(p("tree/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    // Neither link target changes owner; they keep uid 0 from being created by the root-run test.
    for (const char* target : {"outside/secret", "outside"}) {
        ASSERT_EQ(::lstat(p(target).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << target;
    }
}

// ---- Access lists and the path filter ------------------------------------------

TEST_F(AccessTest, AccessListsFromXml) {
    // Placeholders in braces come from the answer hook, or from the registryValue hook for the
    // Key__Name form; _root takes the parent of the answer, so "/var/log/app/" gives
    // "/var/log/keep"; unresolved names become _not_in_registry_ or _not_defined_; only sets whose
    // binarySetId is "any" or BINARYSET_ID count, and a File directly under the root is ignored.
    writeText(tmp / "ac.xml", R"(<AccessControl>
  <Binaries binarySetId="any"><Group>
    <File path="{installDir}/Base/*" chmod="1"/>
    <File path="/opt/shared" chmod="0" delete="0"/>
    <File path="{logDir_root}/keep" delete="1"/>
    <File path="{Installer__sSomething}/x" chmod="1"/>
    <File path="{Installer__sMissing}/y" chmod="1"/>
    <File path="{nosuch}/z" chmod="1"/>
  </Group></Binaries>
  <Binaries binarySetId="9"><File path="/only/set9" chmod="1"/></Binaries>
  <Binaries binarySetId="7"><File path="/only/set7" chmod="1"/></Binaries>
  <File path="/directly/under/root" chmod="1"/>
</AccessControl>)");
    ::setenv("BINARYSET_ID", "7", 1);
    accessHooks().answer = [](const std::string& n) -> std::optional<std::string> {
        if (n == "installDir") return "/opt/app";
        if (n == "logDir") return "/var/log/app/";
        return std::nullopt;
    };
    accessHooks().registryValue = [](const std::string& key,
                                     const std::string& name) -> std::optional<std::string> {
        if (key == "Installer" && name == "sSomething") return "/reg";
        return std::nullopt;
    };
    // chmod="1" entries go to NLWL, chmod="0" to NLBL, delete="1" to NLWD and delete="0" to NLBD,
    // so /opt/shared lands in both NLBL and NLBD.
    EXPECT_EQ(NLWL().list(), (std::vector<std::string>{"/opt/app/Base/*", "/reg/x", "_not_in_registry_/y",
                                                       "_not_defined_/z", "/only/set7"}));
    EXPECT_EQ(NLWL().size(), 5u);
    EXPECT_EQ(NLWL().list_slash_asterisk(), (std::vector<std::string>{"/opt/app/Base/*"}));
    EXPECT_EQ(NLBL().list(), (std::vector<std::string>{"/opt/shared"}));
    EXPECT_EQ(NLWD().list(), (std::vector<std::string>{"/var/log/keep"}));
    EXPECT_EQ(NLBD().list(), (std::vector<std::string>{"/opt/shared"}));
    EXPECT_EQ(NLWL().type(), "whitelist");
    EXPECT_EQ(NLBD().type(), "blacklist");

    struct Probe {
        const char* path;
        bool in;
    };
    for (const auto& pr : std::vector<Probe>{{"/opt/app/Base", true},
                                             {"/opt/app/Base/bin/x", true},
                                             {"/opt/app/BaseX", false},
                                             {"/opt/app", false},
                                             {"/reg/x", true},
                                             {"/only/set9", false},
                                             {"/directly/under/root", false}}) {
        EXPECT_EQ(NLWL().contains(pr.path), pr.in) << pr.path;
    }
    EXPECT_TRUE(NLBL().contains("/opt/shared"));
    ::unsetenv("BINARYSET_ID");
}

TEST_F(AccessTest, PathFilterDecisions) {
    // both is listed with delete="0" and delete="1", giving the path a conflicting pair of
    // entries.
    writeText(tmp / "ac.xml", R"(<AC><B binarySetId="any">
  <File path=")" + p("allowed") + R"(" chmod="1" delete="1"/>
  <File path=")" + p("denied") + R"(" chmod="0" delete="0"/>
  <File path=")" + p("both") + R"(" delete="0"/>
  <File path=")" + p("both") + R"(" delete="1"/>
</B></AC>)");
    for (const char* f : {"touched", "untouched", "allowed", "denied", "both"}) writeText(p(f), "x");
    // Marking a path updated counts it as changed by this run, which the filter then weighs.
    NLLL() %= p("touched");
    NLLL() %= p("denied");

    struct Case {
        const char* path;
        const char* op;
        bool uninstall;
        bool allowed;
    };
    // Touched or whitelisted paths may be chmodded, but a blacklist entry blocks chmod even on a
    // touched path; the touched denied path may be deleted except during an uninstall, where its
    // blacklist entry wins; untouched may be deleted during an uninstall; both is allowed; rename
    // is refused even for a touched path.
    const std::vector<Case> cases = {
        {"touched", "chmod", false, true},   {"untouched", "chmod", false, false},
        {"allowed", "chmod", false, true},   {"denied", "chmod", false, false},
        {"denied", "delete", false, true},   {"denied", "delete", true, false},
        {"untouched", "delete", true, true}, {"both", "delete", true, true},
        {"touched", "rename", false, false},
    };
    for (const auto& c : cases) {
        runState().PKG_UNINSTALL = c.uninstall;
        EXPECT_EQ(pathFilterAllows(p(c.path), c.op), c.allowed)
            << c.path << " " << c.op << " " << c.uninstall;
    }
    runState().PKG_UNINSTALL = false;

    ::chmod(p("untouched").c_str(), 0644);
    // A refusal by the filter reports ok and skipped and leaves the mode unchanged.
    FsResult r = guarded::chmod(p("untouched"), 0777);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.skipped);
    EXPECT_EQ(modeOf(p("untouched")), 0644u);

    // While the unlock switch file exists, the filter allows even blacklisted paths.
    writeText(accessSettings().unlockSwitch, "");
    EXPECT_TRUE(pathFilterAllows(p("denied"), "chmod"));
    ASSERT_TRUE(guarded::chmod(p("untouched"), 0640));
    EXPECT_EQ(modeOf(p("untouched")), 0640u);
}

TEST_F(AccessTest, AccessListSourcesAndFailures) {
    fs::remove(tmp / "ac.xml");
    // Without ac.xml, both the lists and the filter throw instead of allowing or refusing
    // silently.
    EXPECT_THROW(NLWL().list(), std::runtime_error);
    EXPECT_THROW(pathFilterAllows(p("x"), "chmod"), std::runtime_error);

    writeText(tmp / "ac.xml", "<AC><B binarySetId='any'><File path='/from/default' chmod='1'/></B>");
    // Without the reset, the next call would not read the rewritten file.
    resetAccessCaches();
    EXPECT_THROW(NLWL().list(), std::runtime_error);  // not well-formed

    // The shared-temp override counts when it is a regular file, never through a link.
    writeText(tmp / "ac.xml", "<AC><B binarySetId='any'><File path='/from/default' chmod='1'/></B></AC>");
    writeText(tmp / "real-tmp.xml", "<AC><B binarySetId='any'><File path='/from/tmp' chmod='1'/></B></AC>");
    accessSettings().tmpAcXml = tmp / "tmp-ac.xml";
    // The override reached through a link is ignored, so the default list is read.
    fs::create_symlink(tmp / "real-tmp.xml", tmp / "tmp-ac.xml");
    resetAccessCaches();
    EXPECT_EQ(NLWL().list(), (std::vector<std::string>{"/from/default"}));
    fs::remove(tmp / "tmp-ac.xml");
    // As a regular file, the override replaces the default list.
    fs::copy_file(tmp / "real-tmp.xml", tmp / "tmp-ac.xml");
    resetAccessCaches();
    EXPECT_EQ(NLWL().list(), (std::vector<std::string>{"/from/tmp"}));
}

// ---- Group and passwd readers ----------------------------------------------------

TEST(UserDbReaders, GroupFileOddities) {
    // Lines with too few or too many fields, a non-numeric gid, an empty gid or a leading # are
    // dropped; spaces around names and members are trimmed, a trailing comma adds no member, and
    // the \r of a CRLF ending is removed; duplicate names stay in getgrall.
    auto g = Group::parse(
        "root:x:0:\n"
        "\n"
        "  wheel:x:10: alice , bob ,\n"
        "ab\n"
        "# comment line here\n"
        "bad:x:notanumber:\n"
        "toomany:x:11:a:b\n"
        "wheel:x:12:carol\n"
        "other:x:10:dave\n"
        "+:::\n"
        "last:x:20:eve\r\n");
    ASSERT_TRUE(g);
    std::vector<std::string> names;
    for (const auto& e : g->getgrall()) names.push_back(e.gr_name);
    EXPECT_EQ(names, (std::vector<std::string>{"root", "wheel", "wheel", "other", "last"}));
    EXPECT_EQ(g->getgrnam("wheel")->gr_gid, 10);   // first for a name wins
    EXPECT_EQ(g->getgrgid(10)->gr_name, "wheel");  // first for an id wins
    EXPECT_EQ(g->getgrnam("wheel")->gr_mem, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(g->getgrnam("root")->gr_mem.empty());
    EXPECT_EQ(g->getgrgid(20)->gr_mem, (std::vector<std::string>{"eve"}));
    EXPECT_FALSE(g->getgrgid(99));
    EXPECT_FALSE(g->getgrnam("bad"));
    // With no usable line, parse returns an empty result instead of an empty database.
    EXPECT_FALSE(Group::parse("\n\nab\n"));
    EXPECT_FALSE(Group::read("/nonexistent/group"));
}

TEST(UserDbReaders, PasswdFileOddities) {
    // short, neg (a negative uid) and six (too few fields) are dropped, leaving root, both svc
    // lines and nologin.
    auto u = User::parse(
        "root:x:0:0:root:/root:/bin/bash\n"
        "\n"
        "short\n"
        "svc:x:1001:1001:Service, Account:/home/svc:/bin/sh\n"
        "neg:x:-1:0:::\n"
        "six:x:5:5:g:/h\n"
        "svc:x:1002:1002::/other:/bin/false\n"
        "nologin:x:1003:1003:::\n");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->getpwall().size(), 4u);
    auto svc = u->getpwnam("svc");
    ASSERT_TRUE(svc);
    EXPECT_EQ(svc->pw_uid, 1001);
    // A comma inside the gecos field stays part of it.
    EXPECT_EQ(svc->pw_gecos, "Service, Account");
    EXPECT_EQ(svc->pw_dir, "/home/svc");
    // An empty shell field is kept as an empty string.
    EXPECT_EQ(u->getpwuid(1003)->pw_shell, "");
    EXPECT_FALSE(u->getpwnam("neg"));
    EXPECT_FALSE(u->getpwnam("six"));
    EXPECT_FALSE(u->getpwuid(4242));
}

TEST_F(AccessTest, LookupsFallBackToTheFiles) {
    writeText(tmp / "group", "staff:x:50:ann\n");
    writeText(tmp / "passwd", "ann:x:500:50:Ann:/home/ann:/bin/sh\n");
    accessSettings().groupFile = tmp / "group";
    accessSettings().passwdFile = tmp / "passwd";
    // With true, lookups read the files set in accessSettings instead of the system database.
    setUseFileUserDatabase(true);
    EXPECT_EQ(grp::getgrnam("staff")->gr_gid, 50);
    EXPECT_EQ(grp::getgrall().size(), 1u);
    EXPECT_FALSE(grp::getgrgid(0));
    EXPECT_EQ(pwd::getpwuid(500)->pw_name, "ann");
    EXPECT_EQ(pwd::getpwall().size(), 1u);
    setUseFileUserDatabase(false);
    // With false, the system database answers, so it knows uid 0 but not the file-only user ann.
    EXPECT_EQ(pwd::getpwuid(0)->pw_uid, 0);
    EXPECT_FALSE(pwd::getpwnam("ann"));
    setUseFileUserDatabase(std::nullopt);
    EXPECT_TRUE(grp::getgrgid(0));  // this machine's database answers for id 0
}

}  // namespace
}  // namespace dzv
