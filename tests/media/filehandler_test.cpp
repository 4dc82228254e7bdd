/*
 * Exercises the transfer layer of an install. It unpacks tar and gzip archives into an install
 * tree, refusing any member that would land outside it, and reads back the info files recording
 * where and what an archive unpacked. It also fills templates, installs brand and detect scripts,
 * copies the staged registry, and tests BinaryCopy's choice to copy, skip or record each binary
 * entry in the ledger. Archives are built with libarchive and gzip streams with zlib; the fixture
 * points the registry at a temporary tree and fills TransferSettings. Most calls fill a
 * TransferReport that applyToRun then applies to the shared run state, so run state is checked
 * only after that step.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "media/crc.h"
#include "media/filehandler.h"
#include "media/installmedia.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;
using Strings = std::vector<std::string>;

// One archive member for writeTar. data is written only for kind 'f', and link holds the target of
// a symbolic or hard link. mode applies to files, and to directories when changed from its
// default.
struct Member {
    std::string name;
    char kind = 'f';  // f file, d directory, s symbolic link, h hard link, c/b character/block device, p FIFO
    std::string data{};
    std::string link{};
    int mode = 0644;
};

// Writes a tar archive (gzip-compressed when the name ends in ".gz") holding
// exactly the given members, names stored as given.
void writeTar(const std::string& path, const std::vector<Member>& members) {
    // GNU tar format is used, and names are stored exactly as given, including ones with .. parts
    // or an absolute path. This is what lets the escape tests build refused members at all.
    struct archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    // Only .gz and .tgz names add the gzip filter; any other name gives an uncompressed tar.
    if (endsWith(path, ".gz") || endsWith(path, ".tgz")) archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        // A fixed modification time makes archives with equal members byte for byte the same
        // between runs.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (m.kind) {
            case 'd':
                archive_entry_set_filetype(e, AE_IFDIR);
                // The default 0644 stands for "unset" here, so a directory gets 0755 unless a mode
                // such as 0750 was given.
                archive_entry_set_perm(e, m.mode == 0644 ? 0755 : m.mode);
                break;
            case 's':
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.link.c_str());
                archive_entry_set_perm(e, 0777);
                break;
            case 'h':
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.link.c_str());
                archive_entry_set_perm(e, 0644);
                break;
            case 'c':
            case 'b':
                archive_entry_set_filetype(e, m.kind == 'c' ? AE_IFCHR : AE_IFBLK);
                archive_entry_set_rdev(e, m.kind == 'c' ? makedev(1, 3) : makedev(7, 0));
                archive_entry_set_perm(e, 0666);
                break;
            case 'p':
                archive_entry_set_filetype(e, AE_IFIFO);
                archive_entry_set_perm(e, 0666);
                break;
            default:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, m.mode);
                // The size must be in the header before data is written. Links, directories and
                // special files carry none.
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        }
        archive_write_header(a, e);
        if (m.kind == 'f' && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string gzipText(const std::string& data) {
    z_stream zs{};
    // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer rather than a
    // zlib wrapper.
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the whole input in one call, so a single deflate with Z_FINISH can
    // complete the stream into this buffer.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // total_out is the compressed length, so the spare capacity is cut off.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string crcOf(const std::string& data) { return formatChecksum(jamcrc(data)); }

// Every path below a directory, relative, sorted.
Strings treeOf(const std::string& dir) {
    Strings out;
    // recursive_directory_iterator does not follow directory links by default. A link therefore
    // shows up as a single entry and its target's contents are never listed, so a tree comparison
    // also reveals stray links.
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        facts().NLREG = tmp_ / "reg";
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "DEBUG"));
        // These run-state lists and flags are compared against exact values, so leftovers from an
        // earlier test are cleared first.
        runState().TAR_FILES_DELETE_LIST.clear();
        runState().installedBinariesFileType.clear();
        runState().IS_NL_BINARIES_PATCHED = false;
        fs::create_directories(home());
        settings_.installDir = home();
        settings_.instance = "Instance001";
        settings_.build = "80";
        settings_.version = "11.0.0";
        settings_.logDir = tmp_ / "log";
        settings_.serviceScript = "orvane";
        settings_.installUser = "root";
        settings_.clientHostName = "client1";
        // Both release files point at paths the tests never write, so the host's own release files
        // decide nothing.
        settings_.centosReleaseFile = tmp_ / "centos-release";
        settings_.redhatReleaseFile = tmp_ / "redhat-release";
    }
    void TearDown() override { run_.restore(); }
    std::string home(const std::string& rel = "") const {
        std::string h = tmp_ / "opt/p";
        return rel.empty() ? h : h + "/" + rel;
    }
    std::string ledgerText() const {
        // An absent ledger reads as the empty text.
        return readFile(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties").value_or("");
    }

    // Unpacks as an install does and applies the report to the run.
    bool extractApplied(const std::string& tar, const std::optional<std::string>& dir,
                        const std::optional<std::string>& checkSum) {
        TransferReport report;
        const bool ok = extractTarFile(tar, dir, checkSum, settings_, report);
        // The report is applied whether or not the call succeeded. A failed call is thus judged by
        // what it left in the run state too.
        applyToRun(report);
        return ok;
    }
    // Fills the template and applies the report to the run.
    bool fillApplied(const std::string& templatePath) {
        TransferReport report;
        const bool ok = replacetmplstrings(templatePath, settings_, report);
        applyToRun(report);
        return ok;
    }

    test::TempDir tmp_;
    test::ScopedRun run_;
    TransferSettings settings_;
};

// ---- Unpacking --------------------------------------------------------------

TEST_F(TransferTest, UnpackingTarGzWritesTheInfoFileAndQueuesTheArchive) {
    const std::string tgz = home("Base/foo.tar.gz");
    fs::create_directories(home("Base"));
    writeTar(tgz, {{"foo/", 'd'}, {"foo/a.txt", 'f', "alpha\n"}, {"foo/bin/tool", 'f', "#!/bin/sh\n", "", 0755},
                   {"foo/tool.lnk", 's', "", "bin/tool"}});
    // The given checksum is stored in the info file as it is; it need not match the archive.
    ASSERT_TRUE(extractApplied(tgz, home("Base"), "0x12345678"));

    EXPECT_EQ(readText(home("Base/foo/a.txt")), "alpha\n");
    EXPECT_EQ(modeOf(home("Base/foo/bin/tool")), 0755u);
    EXPECT_EQ(fs::read_symlink(home("Base/foo/tool.lnk")), "bin/tool");
    // Line one is the target directory and line two the checksum. Every member follows as named in
    // the archive, directories with their trailing slash.
    EXPECT_EQ(readText(home("Base/foo.tar.gz.nltarinfo")),
              home("Base") + "\n0x12345678\nfoo/\nfoo/a.txt\nfoo/bin/tool\nfoo/tool.lnk\n");
    // Only the archive, its info file and the members remain: no decompressed tar and no working
    // directory.
    EXPECT_EQ(treeOf(home("Base")), (Strings{"foo", "foo.tar.gz", "foo.tar.gz.nltarinfo", "foo/a.txt", "foo/bin",
                                             "foo/bin/tool", "foo/tool.lnk"}))
        << "no plain tar and no working directory are left";
    EXPECT_TRUE(fs::exists(tgz)) << "deleted at the end of the run, not here";
    // The run state holds the archive for deletion once the report is applied.
    EXPECT_EQ(runState().TAR_FILES_DELETE_LIST, Strings{tgz});
    // Every unpacked path is in the change list as created.
    for (const char* p : {"Base/foo/", "Base/foo/a.txt", "Base/foo/bin/", "Base/foo/tool.lnk"})
        EXPECT_TRUE(NLLL().contains(home(p))) << p;
}

// Every escaping shape is refused before anything is written: nothing appears
// outside (nor inside) the target, and the error names archive and member.
TEST_F(TransferTest, EscapingMembersAreRefusedBeforeAnythingIsWritten) {
    const std::string outside = tmp_ / "outside";
    fs::create_directories(outside);
    // A file outside every target, whose content and link count must survive each case.
    writeText(outside + "/victim", "keep\n");
    struct Case {
        const char* label;
        std::vector<Member> members;
        const char* badMember;
    } cases[] = {
        {"dotdot", {{"ok.txt", 'f', "x"}, {"../../../outside/evil", 'f', "x"}}, "../../../outside/evil"},
        {"inner dotdot", {{"a/../../outside/evil", 'f', "x"}}, "a/../../outside/evil"},
        {"absolute", {{"ok.txt", 'f', "x"}, {outside + "/evil", 'f', "x"}}, ""},
        {"through link", {{"lnk", 's', "", outside}, {"lnk/evil", 'f', "x"}}, "lnk/evil"},
        {"hard link absolute", {{"pw", 'h', "", outside + "/victim"}}, "pw"},
        {"hard link dotdot", {{"pw", 'h', "", "../../../outside/victim"}}, "pw"},
        {"hard link through link", {{"lnk", 's', "", outside}, {"pw", 'h', "", "lnk/victim"}}, "pw"},
        // Only files, directories and links: special files are refused.
        {"character device", {{"ok.txt", 'f', "x"}, {"null", 'c'}}, "null"},
        {"block device", {{"ok.txt", 'f', "x"}, {"loop0", 'b'}}, "loop0"},
        {"FIFO", {{"ok.txt", 'f', "x"}, {"pipe", 'p'}}, "pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = home("Esc");
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string tar = dir + "/escape.tar";
        writeTar(tar, c.members);
        // unpackArchive returns the raw result with its error text. extractApplied afterwards
        // checks that the install path refuses the same archive.
        auto res = unpackArchive(tar, dir);
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(contains(res.error, tar)) << res.error;
        // An empty badMember marks the absolute case, whose member name is only known at run time.
        std::string bad = *c.badMember ? c.badMember : outside + "/evil";
        EXPECT_TRUE(contains(res.error, bad)) << res.error;
        EXPECT_FALSE(extractApplied(tar, dir, "0x1"));
        // Even ok.txt, placed before the bad member, is absent. The whole member list must be
        // checked before anything is written.
        EXPECT_EQ(treeOf(dir), Strings{"escape.tar"});
        EXPECT_EQ(treeOf(outside), Strings{"victim"});
        EXPECT_EQ(readText(outside + "/victim"), "keep\n");
        // A link count of 1 shows no hard link member was pointed at the file.
        EXPECT_EQ(fs::hard_link_count(outside + "/victim"), 1u);
    }
}

// The compressed form is refused alike, and the message names the archive.
TEST_F(TransferTest, EscapingCompressedArchiveIsNamedInTheLog) {
    const std::string dir = home("Esc");
    fs::create_directories(dir);
    writeTar(dir + "/escape.tar.gz", {{"ok.txt", 'f', "x"}, {"../../../evil", 'f', "x"}});
    EXPECT_FALSE(extractApplied(dir + "/escape.tar.gz", dir, "0x1"));
    // The log line has the form "<archive>: member <name>", naming the compressed file, not a
    // decompressed copy.
    EXPECT_TRUE(contains(getLog().lastMessage(), dir + "/escape.tar.gz: member ../../../evil"))
        << getLog().lastMessage();
    EXPECT_EQ(treeOf(dir), Strings{"escape.tar.gz"});
    EXPECT_FALSE(fs::exists(tmp_ / "evil"));
}

// A compressed archive that turns out bad only at its end (a refused last
// member, or a cut-off stream) leaves the previous install exactly as it was:
// the old members are still there with their old content, nothing new and no
// working directory is left behind, and no info file is written.
TEST_F(TransferTest, LateFaultInCompressedArchiveLeavesPreviousInstallAlone) {
    const std::string dir = home("Base");
    // Large members mean much data is read and written before the fault appears at the end.
    const std::string big(300000, 'n');
    struct Case {
        const char* label;
        std::vector<Member> members;
        bool cut;
    } cases[] = {
        {"refused last member", {{"pkg/", 'd'}, {"pkg/a.txt", 'f', big}, {"../../evil", 'f', "x"}}, false},
        {"cut-off stream", {{"pkg/", 'd'}, {"pkg/a.txt", 'f', big}, {"pkg/b.txt", 'f', big}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        // An earlier install: pkg/a.txt with old content and pkg/old.txt, which the archive does
        // not hold.
        fs::create_directories(dir + "/pkg");
        writeText(dir + "/pkg/a.txt", "old a\n");
        writeText(dir + "/pkg/old.txt", "old\n");
        const std::string tgz = dir + "/pkg.tar.gz";
        writeTar(tgz, c.members);
        if (c.cut) {
            std::string bytes = readText(tgz);
            // Cutting the last 200 bytes removes the gzip trailer and part of the compressed data,
            // so the stream fails only near its end.
            writeText(tgz, bytes.substr(0, bytes.size() - 200));
        }
        EXPECT_FALSE(extractApplied(tgz, dir, "0x1"));
        // The old a.txt and old.txt stay, and no b.txt or working directory appears. New members
        // replace the old ones only once the whole stream has checked out.
        EXPECT_EQ(treeOf(dir), (Strings{"pkg", "pkg.tar.gz", "pkg/a.txt", "pkg/old.txt"}));
        EXPECT_EQ(readText(dir + "/pkg/a.txt"), "old a\n");
        // A failed unpack must not put the archive up for deletion.
        EXPECT_TRUE(runState().TAR_FILES_DELETE_LIST.empty());
        EXPECT_FALSE(fs::exists(tmp_ / "evil"));
    }
}

// Unpacking into a target that already holds files: directories that are not
// members keep what else lies in them, a directory member gets the archive's
// mode, a link at a member's place is replaced and never followed, hard links
// of the archive stay one file.
TEST_F(TransferTest, UnpackingIntoAnOccupiedTarget) {
    const std::string outside = tmp_ / "outside";
    fs::create_directories(outside);
    writeText(outside + "/victim", "keep\n");
    const std::string dir = home("Base");
    fs::create_directories(dir + "/lib");
    fs::create_directories(dir + "/etc");
    ::chmod((dir + "/etc").c_str(), 0700);
    writeText(dir + "/lib/mine.so", "mine");
    writeText(dir + "/etc/site.conf", "site");
    // A link at a member's place pointing outside. Writing through it would change the outside
    // file.
    fs::create_symlink(outside + "/victim", dir + "/tool.conf");
    writeTar(dir + "/NLDrill.tar", {{"lib/new.so", 'f', "new"},
                                    {"etc/", 'd', "", "", 0750},
                                    {"etc/app.conf", 'f', "app"},
                                    {"tool.conf", 'f', "tool"},
                                    {"lib/alias.so", 'h', "", "lib/new.so"}});
    ASSERT_TRUE(extractApplied(dir + "/NLDrill.tar", dir, "0x1"));  // overwrites, removes nothing
    EXPECT_EQ(readText(dir + "/lib/mine.so"), "mine");
    EXPECT_EQ(readText(dir + "/lib/new.so"), "new");
    EXPECT_EQ(readText(dir + "/etc/site.conf"), "site");
    EXPECT_EQ(modeOf(dir + "/etc"), 0750u);
    // The link is replaced by a plain file holding the member's data.
    EXPECT_FALSE(fs::is_symlink(dir + "/tool.conf"));
    EXPECT_EQ(readText(dir + "/tool.conf"), "tool");
    EXPECT_EQ(readText(outside + "/victim"), "keep\n");
    // equivalent compares device and inode, so both names must be one file.
    EXPECT_TRUE(fs::equivalent(dir + "/lib/alias.so", dir + "/lib/new.so"));
    EXPECT_EQ(treeOf(dir),
              (Strings{"NLDrill.tar", "NLDrill.tar.nltarinfo", "etc", "etc/app.conf", "etc/site.conf", "lib",
                       "lib/alias.so", "lib/mine.so", "lib/new.so", "tool.conf"}));
    // Changes are recorded against the target: created and updated alike.
    EXPECT_TRUE(NLLL().contains(dir + "/lib/new.so"));
    EXPECT_TRUE(NLLL().contains(dir + "/tool.conf"));
}

// A link already on disk inside the target is never written through.
TEST_F(TransferTest, ExistingLinkInTheTargetIsNotFollowed) {
    const std::string outside = tmp_ / "outside";
    fs::create_directories(outside);
    const std::string dir = home("Esc");
    fs::create_directories(dir);
    // A link planted before unpacking, not brought by the archive.
    fs::create_directory_symlink(outside, dir + "/planted");
    writeTar(dir + "/a.tar", {{"planted/evil", 'f', "x"}});
    auto res = unpackArchive(dir + "/a.tar", dir);
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(contains(res.error, "planted/evil")) << res.error;
    EXPECT_TRUE(fs::is_empty(outside));
}

// Below the install directory (a tree other users can write) a binary's
// destination never goes through a link that leaves the tree, whether an
// earlier archive brought it or a group member planted it; the step fails and
// names the path.
TEST_F(TransferTest, BinaryDestinationsNeverLeaveTheInstallTreeThroughALink) {
    // Registers the install directory for the beneath checks on binary destinations. forgetTrees
    // at the end undoes this for later tests.
    beneath::protectTree(home());
    const std::string outside = tmp_ / "etc-dir";
    fs::create_directories(outside);
    fs::create_directories(home("Base64"));
    const std::string src = tmp_ / "medium-file";
    writeText(src, "payload\n");
    BinaryCopy copy(settings_);

    // An archive member "x -> <outside>" followed by a binary entry Base64/x/file.
    writeTar(home("Base64/links.tar"), {{"x", 's', "", outside}});
    ASSERT_TRUE(extractApplied(home("Base64/links.tar"), home("Base64"), "0x1"));
    ASSERT_TRUE(fs::is_symlink(home("Base64/x")));
    // A destination whose path passes through x must fail, and the log must name the link, not
    // only the full destination.
    EXPECT_FALSE(copy.copyBinary(src, home("Base64/x/file"), "0x1", "EXEC"));
    EXPECT_TRUE(contains(getLog().lastMessage(), home("Base64/x"))) << getLog().lastMessage();
    // A missing directory below the link must fail too, rather than be created through it.
    EXPECT_FALSE(copy.copyBinary(src, home("Base64/x/sub/file"), "0x1", "EXEC"));
    // ... and a compressed one, unpacked on the way.
    const std::string gz = tmp_ / "medium-file.gz";
    writeText(gz, gzipText("payload\n"));
    // Gzip and tar sources take other copy paths, decompressing or unpacking on the way. Each must
    // refuse the same link.
    EXPECT_FALSE(copy.copyBinary(gz, home("Base64/x/unzipped"), "0x1", "EXEC"));
    writeTar(tmp_ / "more.tar", {{"m.txt", 'f', "m"}});
    EXPECT_FALSE(copy.copyBinary(tmp_ / "more.tar", home("Base64/x/more.tar"), "0x1", "EXEC"));
    EXPECT_TRUE(fs::is_empty(outside));

    // A group member's link in place of a whole directory of the payload.
    if (::geteuid() == 0) {
        // The real directory is moved aside and a link to outside takes its name. The first
        // component below the install directory is now the link itself.
        fs::rename(home("Base64"), home("Base64.real"));
        fs::create_directory_symlink(outside, home("Base64"));
        ASSERT_EQ(::lchown(home("Base64").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(copy.copyBinary(src, home("Base64/file"), "0x1", "EXEC"));
        EXPECT_TRUE(contains(getLog().lastMessage(), home("Base64"))) << getLog().lastMessage();
        EXPECT_TRUE(fs::is_empty(outside));
    }
    beneath::forgetTrees();
}

// "./" as first member: the target directory is neither removed nor re-moded,
// and what else lies in it stays.
TEST_F(TransferTest, DotSlashArchiveLeavesItsTargetDirectoryAlone) {
    const std::string dir = home("Gui");
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0750);
    writeText(dir + "/unrelated.conf", "mine\n");
    // The first member "./" asks for mode 0777 on the target itself.
    writeTar(dir + "/gui-res.tar", {{"./", 'd', "", "", 0777}, {"./gui-res/", 'd'}, {"./gui-res/icons.dat", 'f', "i"}});
    ASSERT_TRUE(extractApplied(dir + "/gui-res.tar", dir, "0xABCDEF01"));
    // The target keeps its 0750.
    EXPECT_EQ(modeOf(dir), 0750u);
    EXPECT_EQ(readText(dir + "/unrelated.conf"), "mine\n");
    EXPECT_EQ(readText(dir + "/gui-res/icons.dat"), "i");
    auto info = getTarDetailsFromInfoFile(dir + "/gui-res.tar.nltarinfo");
    ASSERT_TRUE(info);
    // Members are recorded with their "./" prefix, just as they are named in the archive.
    EXPECT_EQ(info->members, (Strings{"./", "./gui-res/", "./gui-res/icons.dat"}));
    // Removing by the info file leaves the target and the unrelated file.
    EXPECT_TRUE(removeTarMembersUsingInfoFile(dir + "/gui-res.tar.nltarinfo"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::exists(dir + "/unrelated.conf"));
    EXPECT_FALSE(fs::exists(dir + "/gui-res/icons.dat"));
}

// The archive name lists: which archives are unpacked, which keep old members,
// which keep the archive and get no info file.
TEST_F(TransferTest, ArchiveNameLists) {
    struct Case {
        std::string rel;  // archive below the install directory
        // unpacked: members appear; oldMemberKept: sub/old.txt survives; infoFile: an info file is
        // written; queued: the archive is put up for deletion.
        bool unpacked, oldMemberKept, infoFile, queued;
    } cases[] = {
        {"Base/plain.tar", true, false, true, true},
        {"Base/NLDrill.tar", true, true, true, true},          // overwrite list
        {"Base/wc-2.tar", true, true, true, true},            // overwrite pattern
        {"ContentAnalyzer/x/ca.tar", true, true, true, true},  // overwrite directory
        {"Base/gluster_rpms.tar", true, false, false, false},  // do-not-delete
        {"Base/mono.tgz", false, true, false, false},          // do-not-untar
        {"Base/dotnet-rhel-x64.tar.gz", false, true, false, false},  // no /etc/redhat-release here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        runState().TAR_FILES_DELETE_LIST.clear();
        const std::string dest = home(c.rel);
        // dir is the archive's own directory, for example home/Base for Base/wc-2.tar and
        // home/ContentAnalyzer/x for ContentAnalyzer/x/ca.tar. Its sub directory is rebuilt with
        // old.txt before each case.
        const std::string dir = dest.substr(0, dest.rfind('/'));
        fs::remove_all(dir + "/sub");
        fs::create_directories(dir + "/sub");
        writeText(dir + "/sub/old.txt", "old");
        const std::string src = tmp_ / ("medium/" + fs::path(c.rel).filename().string());
        fs::create_directories(tmp_ / "medium");
        // The archive on the medium always holds sub/ and sub/new.txt, so every difference between
        // cases comes from the destination name.
        writeTar(src, {{"sub/", 'd'}, {"sub/new.txt", 'f', "new"}});
        BinaryCopy copier(settings_);
        // The source sits on the medium under the same file name, since the lists are matched by
        // the destination's name and directory.
        ASSERT_TRUE(copier.copyBinary(src, dest, "0x0000CAFE", "TEXT"));
        const TransferReport report = copier.takeReport();
        // The unpacked-from record is in the report before applyToRun; the run state learns it
        // only by applying.
        EXPECT_EQ(report.unpackedFrom.count(dest), c.queued ? 1u : 0u) << "reported, applied with the report";
        applyToRun(report);
        // An archive deleted after unpacking is unpacked straight from the
        // medium: it is never written into the install directory.
        EXPECT_EQ(fs::exists(dest), !c.queued);
        EXPECT_EQ(unpackedStraightFrom(dest), c.queued ? std::optional<std::string>(src) : std::nullopt);
        EXPECT_EQ(fs::exists(dir + "/sub/new.txt"), c.unpacked);
        // For a plain archive old.txt is gone, so a directory member replaces what stood there.
        // The overwrite list, pattern and directory keep old members.
        EXPECT_EQ(fs::exists(dir + "/sub/old.txt"), c.oldMemberKept);
        EXPECT_EQ(fs::exists(dest + ".nltarinfo"), c.infoFile);
        EXPECT_EQ(runState().TAR_FILES_DELETE_LIST.size(), c.queued ? 1u : 0u);
        // Every case records its file type, even archives that were not unpacked.
        EXPECT_EQ(runState().installedBinariesFileType[dest].first, "TEXT");
    }
}

TEST_F(TransferTest, MetricsScriptsGoToTheirFixedDirectory) {
    fs::create_directories(home("Base"));
    writeTar(home("Base/NLMetricsScripts.tar"), {{"m.sh", 'f', "echo\n"}});
    ASSERT_TRUE(extractApplied(home("Base/NLMetricsScripts.tar"), home("Base"), "0x1"));
    // The members land in WebConsole/survey/scripts, whatever directory was passed.
    EXPECT_EQ(readText(home("WebConsole/survey/scripts/m.sh")), "echo\n");
    // The info file's first line records the directory actually used.
    EXPECT_EQ(getTarExtractedPathFromInfoFile(home("Base/NLMetricsScripts.tar.nltarinfo")),
              home("WebConsole/survey/scripts"));
}

TEST_F(TransferTest, DamagedArchiveFailsTheCopy) {
    fs::create_directories(home("Base"));
    writeTar(tmp_ / "good.tar.gz", {{"a.txt", 'f', std::string(100000, 'a')}});
    std::string bytes = readText(tmp_ / "good.tar.gz");
    // Half the compressed bytes give a stream that fails partway through.
    writeText(tmp_ / "bad.tar.gz", bytes.substr(0, bytes.size() / 2));
    BinaryCopy copier(settings_);
    EXPECT_FALSE(copier.copyBinary(tmp_ / "bad.tar.gz", home("Base/bad.tar.gz"), "0x1", "TEXT"));
    EXPECT_FALSE(fs::exists(home("Base/bad.tar.gz.nltarinfo")));
    // Neither an info file nor a decompressed tar is left after the failure.
    EXPECT_FALSE(fs::exists(home("Base/bad.tar")));
}

// ---- Tar information files ----------------------------------------------------

TEST_F(TransferTest, InfoFilesAreReadBackStrippingTrailingWhiteSpace) {
    // Carriage returns, tabs and spaces at line ends must all be stripped.
    writeText(tmp_ / "a.tar.nltarinfo", "/opt/p/Base  \r\n0xABCDEF01\t\nx/\r\nx/y.txt \n");
    auto info = getTarDetailsFromInfoFile(tmp_ / "a.tar.nltarinfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->extractedPath, "/opt/p/Base");
    EXPECT_EQ(info->checksum, "0xABCDEF01");
    EXPECT_EQ(info->members, (Strings{"x/", "x/y.txt"}));
    EXPECT_EQ(getTarCheckSumFromInfoFile(tmp_ / "a.tar.nltarinfo"), "0xABCDEF01");
    EXPECT_FALSE(getTarDetailsFromInfoFile(tmp_ / "missing.nltarinfo"));
    // A path comes back only when the archive's info file exists, formed by appending .nltarinfo.
    EXPECT_EQ(getSaveTarInfoFilePath(tmp_ / "a.tar"), std::optional<std::string>(tmp_ / "a.tar.nltarinfo"));
    EXPECT_FALSE(getSaveTarInfoFilePath(tmp_ / "b.tar"));
}

// A list read back that names something outside its directory removes nothing.
TEST_F(TransferTest, RemovalByInfoFileChecksTheWholeListFirst) {
    const std::string dir = home("Base");
    fs::create_directories(dir + "/x");
    writeText(dir + "/x/y.txt", "y");
    writeText(tmp_ / "outside.txt", "keep");
    // The last entry leads three levels up, out of the recorded directory.
    writeText(dir + "/a.tar.nltarinfo", dir + "\n0x1\nx/\nx/y.txt\n../../../outside.txt\n");
    // The escaping entry fails the whole call before the valid entries are removed.
    EXPECT_FALSE(removeTarMembersUsingInfoFile(dir + "/a.tar.nltarinfo"));
    EXPECT_TRUE(fs::exists(dir + "/x/y.txt"));
    EXPECT_TRUE(fs::exists(tmp_ / "outside.txt"));
    // A system directory as the recorded directory is refused too.
    writeText(dir + "/b.tar.nltarinfo", "/etc\n0x1\npasswd\n");
    EXPECT_FALSE(removeTarMembersUsingInfoFile(dir + "/b.tar.nltarinfo"));
    // A link on the way is not followed.
    fs::create_directory_symlink(tmp_.path(), dir + "/up");
    writeText(dir + "/c.tar.nltarinfo", dir + "\n0x1\nup/outside.txt\nx/y.txt\n");
    // up/outside.txt runs through a directory link and is skipped. The call still succeeds,
    // removing x/y.txt.
    EXPECT_TRUE(removeTarMembersUsingInfoFile(dir + "/c.tar.nltarinfo"));
    EXPECT_TRUE(fs::exists(tmp_ / "outside.txt"));
    EXPECT_FALSE(fs::exists(dir + "/x/y.txt"));
    // x/ is not in this list, so the directory stays while its listed file goes.
    EXPECT_TRUE(fs::is_directory(dir + "/x"));
}

TEST_F(TransferTest, PackingAgainFromAnInfoFileGivesGzipAndNoPlainTar) {
    const std::string dir = home("Base");
    fs::create_directories(dir + "/x");
    writeText(dir + "/x/y.txt", "why");
    writeText(dir + "/z.txt", "zed");
    writeText(dir + "/a.tar.gz.nltarinfo", dir + "\n0x1\nx/\nx/y.txt\nz.txt\n");
    // A .gz destination is written compressed and no plain tar is left beside it.
    ASSERT_TRUE(createTarUsingInfoFile(dir + "/a.tar.gz.nltarinfo", dir, tmp_ / "save/a.tar.gz"));
    EXPECT_FALSE(fs::exists(tmp_ / "save/a.tar"));
    EXPECT_EQ(getTarMemberList(tmp_ / "save/a.tar.gz"), (Strings{"x/", "x/y.txt", "z.txt"}));
    // A missing member fails unless ignored.
    writeText(dir + "/b.tar.nltarinfo", dir + "\n0x1\nz.txt\nmissing.txt\n");
    // missing.txt fails the call. Passing true as the last argument leaves it out and packs the
    // rest.
    EXPECT_FALSE(createTarUsingInfoFile(dir + "/b.tar.nltarinfo", dir, tmp_ / "save/b.tar"));
    EXPECT_TRUE(createTarUsingInfoFile(dir + "/b.tar.nltarinfo", dir, tmp_ / "save/b.tar", true));
    EXPECT_EQ(getTarMemberList(tmp_ / "save/b.tar"), Strings{"z.txt"});
    // Copying by the list keeps the relative paths, regular files only.
    ASSERT_TRUE(copyUsingTarInfoFile(dir + "/a.tar.gz.nltarinfo", tmp_ / "copy"));
    EXPECT_EQ(treeOf(tmp_ / "copy"), (Strings{"x", "x/y.txt", "z.txt"}));
}

// ---- gzip, templates, instance files ------------------------------------------

TEST_F(TransferTest, CompressedBinariesAreDecompressedAndTruncatedOnesFail) {
    // Three million bytes plus a short tail, so decompression runs through many buffers and the
    // tail shows the end arrived.
    std::string data = std::string(3'000'000, 'q') + "tail";
    writeText(tmp_ / "big.cfg.gz", gzipText(data));
    BinaryCopy copier(settings_);
    // The checksum given is that of the decompressed content.
    ASSERT_TRUE(copier.copyBinary(tmp_ / "big.cfg.gz", home("Base/big.cfg"), crcOf(data), "TEXT"));
    EXPECT_EQ(readText(home("Base/big.cfg")), data);
    std::string gz = gzipText(data);
    // Dropping the last 10 bytes removes the gzip trailer and a little data.
    writeText(tmp_ / "cut.cfg.gz", gz.substr(0, gz.size() - 10));
    EXPECT_FALSE(copier.copyBinary(tmp_ / "cut.cfg.gz", home("Base/cut.cfg"), "0x1", "TEXT"));
    EXPECT_FALSE(fs::exists(home("Base/cut.cfg"))) << "no truncated output is left";
    // The update placeholder is accepted as it is.
    writeText(tmp_ / "new.gz", "New file in the update\n");
    EXPECT_TRUE(extractGZFile(tmp_ / "new.gz", tmp_ / "new"));
    // Round trip through the compressor.
    ASSERT_TRUE(createZipFile(home("Base/big.cfg"), tmp_ / "again.gz"));
    ASSERT_TRUE(extractGZFile(tmp_ / "again.gz", tmp_ / "again"));
    EXPECT_EQ(readText(tmp_ / "again"), data);
}

TEST_F(TransferTest, TemplatesAreFilled) {
    fs::create_directories(home("Base"));
    // Each placeholder appears once, so each replacement can be seen in the output.
    writeText(home("Base/x.conf.tmpl"),
              "home=@@INSDIR@@/x\nbase=@@BASEDIR@@ inst=@@INSTANCE@@ reg=@@NLREG@@\n@@BUILD@@ @@VERSION@@ "
              "@@LOGDIR@@ @@SSCRIPT@@ @@ORVDIR@@");
    ASSERT_TRUE(fillApplied(home("Base/x.conf.tmpl")));
    // @@INSDIR@@ and @@ORVDIR@@ become the install directory, and @@BASEDIR@@ its Base. The output
    // is the template's path without .tmpl.
    EXPECT_EQ(readText(home("Base/x.conf")), "home=" + home() + "/x\nbase=" + home() + "/Base inst=Instance001 reg=" +
                                                 facts().NLREG + "\n80 11.0.0 " + settings_.logDir + " orvane " +
                                                 home());
    // The filled output is recorded as TEXTEXEC.
    EXPECT_EQ(runState().installedBinariesFileType[home("Base/x.conf")].first, "TEXTEXEC");
    writeText(home("Base/nlmongod.conf.tmpl"), "  bindIp: 127.0.0.1\nother: 127.0.0.1\n");
    ASSERT_TRUE(fillApplied(home("Base/nlmongod.conf.tmpl")));
    EXPECT_EQ(readText(home("Base/nlmongod.conf")), "  bindIp: localhost, client1\nother: 127.0.0.1\n");
}

TEST_F(TransferTest, CopiedFilesSetTheirPatchedFlags) {
    struct Case {
        const char* name;
        const char* flag;
    } cases[] = {{"Orvane.tmpl", "IS_ORVANE_PATCHED"},
                 {"nlpkgrm", "USR_FILES_PATCHED"},
                 {"console.tmpl", "IS_CONSOLE_PATCHED"}};
    BinaryCopy copier(settings_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runState().PATCHED_FLAGS.clear();
        // Each file holds a placeholder, so a template copy shows the filling.
        writeText(tmp_ / c.name, "#!/bin/sh\necho @@INSTANCE@@\n");
        ASSERT_TRUE(copier.copyBinary(tmp_ / c.name, home(std::string("Base/") + c.name), "0x1", "TEXTEXEC"));
        // The patched flags reach the run state only through the report.
        applyToRun(copier.takeReport());
        EXPECT_TRUE(runState().PATCHED_FLAGS[c.flag]);
    }
    // The service control script itself is made from its template.
    EXPECT_EQ(readText(home("Base/Orvane")), "#!/bin/sh\necho Instance001\n");
    // Cleared so later tests do not see these flags.
    runState().PATCHED_FLAGS.clear();
}

TEST_F(TransferTest, InstanceEnvironmentFile) {
    // Constructing a BinaryCopy is enough to write orvane_vm and create the installer directory.
    BinaryCopy copier(settings_);
    // Each variable is quoted and exported on its own line.
    EXPECT_EQ(readText(home("orvane_vm")),
              "ORVANE_VM=\"Instance001\"; export ORVANE_VM\nORVANE_INST=\"Instance001\"; export ORVANE_INST\n"
              "NLREG=\"" + facts().NLREG + "\"; export NLREG\nORVANE_USER=\"root\"; export ORVANE_USER\n");
    EXPECT_TRUE(fs::is_directory(home("installer")));
    TransferSettings bad = settings_;
    // A quote in the value would close the shell quoting. The file is refused and nothing is
    // written.
    bad.installUser = "x\"; rm -rf /; \"";
    EXPECT_FALSE(createvmfile(tmp_ / "vm2", bad));
    EXPECT_FALSE(fs::exists(tmp_ / "vm2"));
}

TEST_F(TransferTest, LibraryLinks) {
    fs::create_directories(home("Base/lib"));
    writeText(home("Base/lib/libodbc.so"), "so");
    writeText(home("Base/nlpkgrm"), "#!/bin/sh\n");
    BinaryCopy copier(settings_);
    EXPECT_TRUE(LinkLibODBC(home("Base/lib/libodbc.so")));
    // Both links are relative, so the tree still works when moved.
    EXPECT_EQ(fs::read_symlink(home("Base/lib/libodbc.so.2")), "libodbc.so");
    EXPECT_TRUE(createSymLinkForNLPKGRM(home("Base/nlpkgrm"), home()));
    EXPECT_EQ(fs::read_symlink(home("nlpkgrm")), "Base/nlpkgrm");
    // From installer the link goes one level up to reach Base.
    EXPECT_EQ(fs::read_symlink(home("installer/nlpkgrm")), "../Base/nlpkgrm");
}

// ---- Brand and detect scripts, staged registry -----------------------------------

// Saves and restores the run that the script functions read; every mode
// change is allowed meanwhile (the path filter has its own tests).
struct FactsGuard {
    // Its own ScopedRun, so facts changed in a test are restored when the guard goes out of scope.
    test::ScopedRun run;
    explicit FactsGuard(const std::string& dir) {
        // While the unlock switch file exists, mode changes are allowed. Resetting the caches
        // makes the next check see it.
        accessSettings().unlockSwitch = dir + "/unlock";
        writeText(accessSettings().unlockSwitch, "");
        resetAccessCaches();
    }
    ~FactsGuard() {
        run.restore();
        // Reset again so the switch decision is not kept after the file is gone.
        resetAccessCaches();
    }
};

TEST_F(TransferTest, BrandScriptsAreInstalledUnderTheBrandsNames) {
    FactsGuard guard(tmp_.path());
    writeText(home("Base/Orvane"), "#!/bin/sh\necho service\n");
    ::chmod(home("Base/Orvane").c_str(), 0750);
    const std::string sys = tmp_ / "usrbin";
    facts().USR_BIN_LOCATION = sys;
    struct Case {
        const char* label;
        std::string brand, oem;
        bool root, silClient, sysExists;
        Strings base, system;
    } cases[] = {
        {"plain brand", "acme", "5", true, false, true, {"Orvane", "acme"}, {"acme"}},
        {"maker's brand",
         "torvale",
         "1",
         true,
         false,
         true,
         {"Orvane", "nerolith", "torvale"},
         {"nerolith", "torvale"}},
        {"OEM 119",
         "acme",
         "119",
         true,
         false,
         true,
         {"Orvane", "acme", "nerolith", "torvale"},
         {"acme", "nerolith", "torvale"}},
        {"shared location client", "acme", "5", true, true, true, {"Orvane"}, {"acme"}},
        {"not the super-user", "acme", "5", false, false, true, {"Orvane", "acme"}, {}},
        {"no system directory", "acme", "5", true, false, false, {"Orvane", "acme"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Keeps only the service script between cases, so each case's brand copies are seen alone.
        for (const auto& e : treeOf(home("Base")))
            if (e != "Orvane") fs::remove(home("Base/" + e));
        fs::remove_all(sys);
        // For "no system directory" the directory is never created, and copyBrandFiles must not
        // create it.
        if (c.sysExists) fs::create_directories(sys);
        facts().IS_ROOT_USER = c.root;
        runState().IS_SIL_CLIENT = c.silClient;
        settings_.oemId = c.oem;
        // Succeeds in every case, including a non-root user and a missing system directory, where
        // system copies are left out.
        EXPECT_TRUE(copyBrandFiles(c.brand, settings_));
        EXPECT_EQ(treeOf(home("Base")), c.base);
        EXPECT_EQ(c.sysExists ? treeOf(sys) : Strings{}, c.system);
        for (const auto& n : c.system) {
            EXPECT_EQ(modeOf(sys + "/" + n), 0755u) << n;
            EXPECT_EQ(readText(sys + "/" + n), "#!/bin/sh\necho service\n");
        }
    }
    // A name that is not a plain file name installs nothing.
    facts().IS_ROOT_USER = true;
    // A brand name with a path part is refused, and nothing appears in or above Base.
    EXPECT_FALSE(copyBrandFiles("../evil", settings_));
    EXPECT_FALSE(fs::exists(home("evil")));
    EXPECT_FALSE(fs::exists(tmp_ / "evil"));
}

TEST_F(TransferTest, InstalledBrandingFilesFollowTheChosenBrand) {
    FactsGuard guard(tmp_.path());
    settings_.brandDetails = {{"BRAND_OI_ID", "14"},
                              {"BRAND_OI_NAME", "Acme Vault"},
                              {"BRAND_SSCRIPT", "acmevault"},
                              {"BRAND_SUPPORT_PHONE", "+1 555 0101"}};
    // Each key loses its BRAND_ prefix and is written quoted and exported on its own line.
    const std::string expected =
        "OI_ID=\"14\"; export OI_ID\nOI_NAME=\"Acme Vault\"; export OI_NAME\n"
        "SSCRIPT=\"acmevault\"; export SSCRIPT\nSUPPORT_PHONE=\"+1 555 0101\"; export SUPPORT_PHONE\n";
    // A new install: both branding files and the placeholder, readable as branding again.
    TransferReport written;
    ASSERT_TRUE(createInstallerFiles(settings_, written));
    // The file type sits in the report until applyToRun.
    EXPECT_TRUE(runState().installedBinariesFileType.count(home("branding")) == 0)
        << "the file type is reported, not written";
    applyToRun(written);
    EXPECT_EQ(readText(home("installer/branding")), expected);
    EXPECT_EQ(readText(home("branding")), expected);
    EXPECT_EQ(modeOf(home("branding")), 0755u);
    EXPECT_EQ(runState().installedBinariesFileType[home("branding")].first, "TEXTEXEC");
    EXPECT_EQ(
        readText(home("installer/pkginfo")),
        "\nDummy file being created for backward compatability. Please do not delete this, else registry "
        "will be deleted.\n");
    // The written text parses back: OI_ID becomes the OEM id 14 and SSCRIPT comes back under
    // BRAND_SSCRIPT.
    InstalledBranding back = parseInstalledBrandingText(readText(home("branding")));
    EXPECT_EQ(back.oemId, 14);
    EXPECT_EQ(*back.details.find("BRAND_SSCRIPT"), "acmevault");

    // A valid installed branding is kept; a missing copy in the install directory comes back.
    writeText(home("installer/branding"),
              "OI_ID=\"1\"; export OI_ID\nSSCRIPT=\"nerolith\"; export SSCRIPT\n");
    fs::remove(home("branding"));
    ASSERT_TRUE(createInstallerFiles(settings_, written));
    EXPECT_EQ(readText(home("installer/branding")),
              "OI_ID=\"1\"; export OI_ID\nSSCRIPT=\"nerolith\"; export SSCRIPT\n");
    EXPECT_EQ(readText(home("branding")), readText(home("installer/branding")));

    // The old maker's script name, or none that can be read, is written anew.
    for (const char* old :
         {"SSCRIPT=\"torvale\"; export SSCRIPT\n", "OI_ID=\"1\"; export OI_ID\n", "no form\n"}) {
        SCOPED_TRACE(old);
        writeText(home("installer/branding"), old);
        ASSERT_TRUE(createInstallerFiles(settings_, written));
        EXPECT_EQ(readText(home("installer/branding")), expected);
        EXPECT_EQ(readText(home("branding")), expected);
    }

    // Without the brand's details, or with a value a shell would expand, nothing is written.
    fs::remove(home("installer/branding"));
    fs::remove(home("branding"));
    TransferSettings unknown = settings_;
    unknown.brandDetails.clear();
    EXPECT_FALSE(createInstallerFiles(unknown, written));
    // $( would be expanded by a shell reading the file, so the value is refused like missing
    // details.
    unknown.brandDetails = {{"BRAND_SSCRIPT", "x$(reboot)"}};
    EXPECT_FALSE(createInstallerFiles(unknown, written));
    EXPECT_FALSE(fs::exists(home("installer/branding")));
    EXPECT_FALSE(fs::exists(home("branding")));
}

TEST_F(TransferTest, DetectScriptComesFromTheMarkedLines) {
    FactsGuard guard(tmp_.path());
    runState().IS_SIL_CLIENT = false;
    const std::string dzv = home("dodaziveva");
    // Only lines starting with #DTCT at the first column count, and the marker is stripped. Here
    // "#DTCT#!/bin/sh" and "#DTCTecho detected" give the two output lines, while the indented line
    // is ignored.
    writeText(dzv, "#!/bin/sh\n#DTCT#!/bin/sh\nexec ./x\n#DTCTecho detected\n  #DTCT not at the start\n");
    settings_.systemDetectDir = tmp_ / "localbin";
    fs::create_directories(settings_.systemDetectDir);
    facts().IS_ROOT_USER = true;
    ASSERT_TRUE(updateDetectScript(dzv, settings_));
    EXPECT_EQ(readText(home("installer/dtct")), "#!/bin/sh\necho detected\n");
    EXPECT_EQ(readText(home("installer/detect")), "#!/bin/sh\necho detected\n");
    EXPECT_EQ(modeOf(home("installer/detect")), 0755u);
    // As root the script is also installed into the system detect directory at 0755.
    EXPECT_EQ(readText(settings_.systemDetectDir + "/detect"), "#!/bin/sh\necho detected\n");
    EXPECT_EQ(modeOf(settings_.systemDetectDir + "/detect"), 0755u);
    // A user's copy goes to the home directory, created when missing.
    facts().IS_ROOT_USER = false;
    settings_.userHome = tmp_ / "home/user";
    ASSERT_TRUE(updateDetectScript(dzv, settings_));
    EXPECT_EQ(readText(tmp_ / "home/user/detect"), "#!/bin/sh\necho detected\n");
    // A missing home directory is created at 0755.
    EXPECT_EQ(modeOf(tmp_ / "home/user"), 0755u);
    // An unwritable destination is only logged.
    settings_.userHome = home("dodaziveva/not-a-dir");
    // The failure is only logged, and the call still succeeds.
    EXPECT_TRUE(updateDetectScript(dzv, settings_));
    EXPECT_TRUE(contains(getLog().lastMessage(), "it may reside on a read-only system"))
        << getLog().lastMessage();
    // Without marked lines there is no detect script to install.
    fs::remove(home("installer/detect"));
    writeText(dzv, "#!/bin/sh\n");
    settings_.userHome = tmp_ / "home/other";
    ASSERT_TRUE(updateDetectScript(dzv, settings_));
    // dtct is still written, empty, but no detect script is installed anywhere.
    EXPECT_EQ(readText(home("installer/dtct")), "");
    EXPECT_FALSE(fs::exists(home("installer/detect")));
    EXPECT_FALSE(fs::exists(tmp_ / "home/other/detect"));
}

TEST_F(TransferTest, StagedRegistryIsRebasedAndCopied) {
    const std::string img = home("Orvane/Instance001");
    const std::string real = facts().NLREG + "/Orvane/Instance001";
    // The image records the directory it was staged in; that prefix is rewritten to the install
    // directory.
    writeText(img + "/stagingDirectory", "/stage/img\n");
    fs::create_directories(img + "/UpdateBinTransactions");
    writeText(img + "/UpdateBinTransactions/.properties",
              "/stage/img/Base/a.so\tSP20_1\t0x1\n/stage/img/Base/b.so\tSP20_1\t0x2\n");
    fs::create_directories(home("Updates/U1"));
    // Files of update U1 below the install directory are rebased as well, keeping their own field
    // separators.
    writeText(home("Updates/U1/updPrevBinTransactions"), "/stage/img/Base/a.so SP20_0\n");
    writeText(home("Updates/U1/skippedFilesList"), "/stage/img/Base/b.so\n");
    fs::create_directories(img + "/Updates/1002/CumulativeUpdate");
    fs::create_directories(img + "/Updates/1002/UpdatePacks");
    fs::create_directories(img + "/Updates/1101/UpdatePacks");
    writeText(img + "/Updates/1002/.properties", "U1\n");
    writeText(img + "/Updates/1002/CumulativeUpdate/.properties", "1002 U1\n");
    writeText(img + "/Updates/1002/UpdatePacks/.properties", "U2 Required U1\nU3\n");
    writeText(img + "/Updates/1101/UpdatePacks/.properties", "U4\n");

    // 1301 has no image directory and is skipped. U1 to U3 are the update history that decides
    // which pack lists are copied.
    ASSERT_TRUE(transformAndCopyRegistryFiles({"1002", "1101", "1301"}, {"U1", "U2", "U3"}, settings_));
    const std::string rebased = home("Base/a.so") + "\tSP20_1\t0x1\n" + home("Base/b.so") + "\tSP20_1\t0x2\n";
    EXPECT_EQ(readText(img + "/UpdateBinTransactions/.properties"), rebased);
    EXPECT_EQ(readText(real + "/UpdateBinTransactions/.properties"), rebased);
    EXPECT_EQ(readText(home("Updates/U1/updPrevBinTransactions")), home("Base/a.so") + " SP20_0\n");
    EXPECT_EQ(readText(home("Updates/U1/skippedFilesList")), home("Base/b.so") + "\n");
    EXPECT_EQ(readText(real + "/Updates/1002/.properties"), "U1\n");
    EXPECT_EQ(readText(real + "/Updates/1002/CumulativeUpdate/.properties"), "1002 U1\n");
    EXPECT_EQ(readText(real + "/Updates/1002/UpdatePacks/.properties"), "U2 Required U1\nU3\n");
    // 1101's only pack list names U4, which is not in the history, so that list is not copied.
    EXPECT_FALSE(fs::exists(real + "/Updates/1101/UpdatePacks/.properties")) << "U4 is not in the history";
    EXPECT_FALSE(fs::exists(real + "/Updates/1301"));

    // A package id that would leave the registry is refused.
    EXPECT_FALSE(transformAndCopyRegistryFiles({"../../x"}, {}, settings_));
    // Without the image's ledger there is nothing to copy: a failure.
    fs::remove(img + "/UpdateBinTransactions/.properties");
    EXPECT_FALSE(transformAndCopyRegistryFiles({"1002"}, {}, settings_));
}

// During feature-release installs (and update runs) a copied driver binary
// marks its driver for the post-install driver reload.
TEST_F(TransferTest, CopiedDriverBinariesAreMarked) {
    // A second ScopedRun inside the test, so SERVICEPACK_INSTALL set here is undone even before
    // the fixture's restore.
    test::ScopedRun run;
    runState().IS_DRIVER_BINARY_PATCHED.clear();
    writeText(tmp_ / "nlblk.conf", "conf");
    BinaryCopy copier(settings_);
    // The destination's name nlblk.conf ties this copy to the driver named nlblk.
    ASSERT_TRUE(copier.copyBinary(tmp_ / "nlblk.conf", home("Base/nlblk.conf"), crcOf("conf"), "TEXT"));
    applyToRun(copier.takeReport());
    EXPECT_FALSE(runState().IS_DRIVER_BINARY_PATCHED["nlblk"])
        << "a plain install reloads every driver anyway";
    runState().SERVICEPACK_INSTALL = true;
    ASSERT_TRUE(copier.copyBinary(tmp_ / "nlblk.conf", home("Base/nlblk.conf"), crcOf("conf"), "TEXT"));
    EXPECT_FALSE(runState().IS_DRIVER_BINARY_PATCHED["nlblk"]) << "the mark is reported, not written";
    applyToRun(copier.takeReport());
    EXPECT_TRUE(runState().IS_DRIVER_BINARY_PATCHED["nlblk"]);
    // Only the driver matching the copied file is marked.
    EXPECT_FALSE(runState().IS_DRIVER_BINARY_PATCHED["nlfsf"]);
}

// ---- Copy, skip and re-copy decisions -------------------------------------------

TEST_F(TransferTest, InstallDecisionsByLedger) {
    struct Case {
        const char* label;
        std::optional<std::string> ledgerTid;  // nullopt: not in the ledger
        bool destExists;
        bool destMatches;  // the existing file has the entry's checksum
        std::string entryTid;
        bool archive;
        bool sourceMissing;
        // expectResult: installBinary's return; expectCopied: the destination now holds the new
        // content; expectRecorded: a ledger entry is pending.
        bool expectResult, expectCopied, expectRecorded;
    } cases[] = {
        {"no transaction id", std::nullopt, true, false, "", false, false, true, true, false},
        {"not in ledger", std::nullopt, false, false, "SP20_4011", false, false, true, true, true},
        {"installed lower", "SP20_4000", true, false, "SP20_4011", false, false, true, true, true},
        {"equal, same checksum", "SP20_4011", true, true, "SP20_4011", false, false, true, false, true},
        {"equal, changed file", "SP20_4011", true, false, "SP20_4011", false, false, true, true, true},
        {"equal, missing file", "SP20_4011", false, false, "SP20_4011", false, false, true, false, false},
        {"equal, archive", "SP20_4011", true, false, "SP20_4011", true, false, true, false, false},
        {"installed higher, same checksum", "SP20_5000", true, true, "SP20_4011", false, false, true, false, true},
        {"installed higher, changed file", "SP20_5000", true, false, "SP20_4011", false, false, true, false, false},
        {"installed higher, missing file", "SP20_5000", false, false, "SP20_4011", false, false, true, false, false},
        {"equal, changed file, copy fails", "SP20_4011", true, false, "SP20_4011", false, true, false, false, false},
        {"installed lower, copy fails", "SP20_4000", true, false, "SP20_4011", false, true, false, false, false},
    };
    const std::string media = "new content\n";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A running number gives each case its own file, so no case sees another's result.
        const std::string name = std::string("f") + std::to_string(n++) + (c.archive ? ".tar" : ".bin");
        const std::string src = tmp_ / ("medium/" + name);
        const std::string dest = home("Base/" + name);
        fs::create_directories(tmp_ / "medium");
        fs::create_directories(home("Base"));
        if (c.archive) writeTar(src, {{"m.txt", 'f', "m"}});
        else if (!c.sourceMissing) writeText(src, media);
        // For an archive the entry checksum is that of the archive bytes, as a binary list would
        // give it.
        const std::string entrySum = c.archive ? crcOf(readText(src)) : crcOf(media);
        // A matching destination holds exactly the medium's bytes; otherwise it holds different
        // text.
        const std::string old = c.destMatches ? (c.archive ? readText(src) : media) : "old content\n";
        if (c.destExists) writeText(dest, old);
        fs::remove(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties");
        // The ledger line's checksum is that of the existing content, so "same checksum" cases
        // match it.
        if (c.ledgerTid) UpdatesRegistry("Instance001").setTransactionID({{dest, *c.ledgerTid, crcOf(old)}});
        BinaryCopy copier(settings_);
        bool result = copier.installBinary({src, dest, entrySum, c.entryTid, "EXEC"});
        EXPECT_EQ(result, c.expectResult);
        // A destination that already held the medium's content does not count as copied.
        bool copied = fs::exists(dest) && !c.archive && readText(dest) == media && !(c.destExists && c.destMatches);
        // An archive is judged copied by its info file, since unpacking writes one.
        if (c.archive) copied = fs::exists(dest + ".nltarinfo");
        EXPECT_EQ(copied, c.expectCopied);
        auto pending = copier.pendingLedger();
        EXPECT_EQ(!pending.empty(), c.expectRecorded);
        if (c.expectRecorded) {
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0], (TransactionEntry{dest, c.entryTid, entrySum}));
        }
        applyToRun(copier.takeReport());
        // The run-wide "binaries patched" flag follows exactly whether this case copied.
        EXPECT_EQ(runState().IS_NL_BINARIES_PATCHED, c.expectCopied);
        runState().IS_NL_BINARIES_PATCHED = false;
    }
}

// The ledger is written once per flush, holding every recorded entry, even
// when many threads install at once.
TEST_F(TransferTest, LedgerIsWrittenOncePerFlushFromManyThreads) {
    fs::create_directories(tmp_ / "medium");
    const int files = 64;
    for (int i = 0; i < files; ++i) writeText(tmp_ / ("medium/f" + std::to_string(i)), "data" + std::to_string(i));
    // A ledger line without a checksum, which must survive the flush unchanged.
    UpdatesRegistry("Instance001").setTransactionID({{"SPTranID", "SP20_4011", std::nullopt}});
    BinaryCopy copier(settings_);
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < 16; ++t)
            pool.emplace_back([&, t] {
                // Thread t takes files t, t+16, t+32 and t+48: four of the 64 each, none twice.
                for (int i = t; i < files; i += 16) {
                    std::string s = "f" + std::to_string(i);
                    if (!copier.installBinary({tmp_ / ("medium/" + s), home("Base/" + s), crcOf("data" + std::to_string(i)),
                                               "SP20_4011", "LIB"}))
                        ++failures;
                }
            });
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(copier.pendingLedger().size(), static_cast<std::size_t>(files));
    // An entry without a checksum is written with two columns only.
    EXPECT_EQ(ledgerText(), "SPTranID\tSP20_4011\n") << "nothing written before the flush";
    ASSERT_TRUE(copier.flushLedger());
    auto entries = parseTransactions(ledgerText());
    // One line per file plus the line that was already there.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(files + 1));
    EXPECT_TRUE(copier.pendingLedger().empty());
    applyToRun(copier.takeReport());
    // One file type per installed file, the ledger line aside.
    EXPECT_EQ(runState().installedBinariesFileType.size(), static_cast<std::size_t>(files));
}

// Archives of different packages unpack side by side into the same
// directories while other files are copied there: every file arrives, none
// lands in a directory that another copy swapped away.
TEST_F(TransferTest, ArchivesAndFilesSideBySideIntoTheSameDirectories) {
    fs::create_directories(tmp_ / "medium");
    writeTar(tmp_ / "medium/a.tar", {{"lib/sub/deep/a", 'f', "a"}, {"lib/a", 'f', "a"}});
    writeTar(tmp_ / "medium/b.tar", {{"lib/sub/deep/b", 'f', "b"}, {"lib/b", 'f', "b"}});
    writeText(tmp_ / "medium/plain", "p");
    // A fresh directory each round, so the directories are created concurrently again and the race
    // repeats 20 times.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string dir = home("Base" + std::to_string(round));
        BinaryCopy copier(settings_);
        std::atomic<int> failures{0};
        {
            std::vector<std::jthread> pool;
            for (const char* n : {"a.tar", "b.tar"})
                pool.emplace_back([&, n] {
                    if (!copier.copyBinary(tmp_ / ("medium/" + std::string(n)), dir + "/" + n, "0x1", "TEXT"))
                        ++failures;
                });
            // The plain file goes into lib/sub/deep, which both archives also create.
            pool.emplace_back([&] {
                if (!copier.copyBinary(tmp_ / "medium/plain", dir + "/lib/sub/deep/plain", "0x1", "TEXT")) ++failures;
            });
        }
        EXPECT_EQ(failures, 0);
        for (const char* f : {"lib/a", "lib/b", "lib/sub/deep/a", "lib/sub/deep/b", "lib/sub/deep/plain"})
            EXPECT_TRUE(fs::is_regular_file(dir + "/" + f)) << f;
    }
}

// Entries installed side by side finish in any order: the ledger still lists
// them in the order of the binary list.
TEST_F(TransferTest, LedgerKeepsTheOrderOfTheBinaryList) {
    fs::create_directories(tmp_ / "medium");
    std::vector<std::string> order;
    for (const char* n : {"a", "b", "c"}) {
        writeText(tmp_ / (std::string("medium/") + n), n);
        order.push_back(home(std::string("Base/") + n));
    }
    BinaryCopy copier(settings_);
    // The order of the binary list is given up front. Entries are then recorded in that order,
    // however the installs complete.
    copier.setRecordOrder(order);
    // Installs run in reverse to show that completion order does not decide the ledger's order.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        ASSERT_TRUE(copier.installBinary({tmp_ / ("medium/" + baseName(*it)), *it, crcOf(baseName(*it)), "SP20_4011", "LIB"}));
    ASSERT_TRUE(copier.flushLedger());
    std::vector<std::string> keys;
    for (const auto& e : parseTransactions(ledgerText())) keys.push_back(e.key);
    EXPECT_EQ(keys, order);
}

// A newer runtime already installed is kept; only the ledger learns the entry.
TEST_F(TransferTest, NewerInstalledRuntimeIsKept) {
    fs::create_directories(home("jre/bin"));
    // The installed runtime reports version 17.0.9. The medium brings 17.0.2, older, then 21.0.1,
    // newer.
    writeText(home("jre/bin/java"), "#!/bin/sh\necho 'openjdk 17.0.9 2023-10-17'\n");
    fs::permissions(home("jre/bin/java"), fs::perms::owner_all);
    fs::create_directories(tmp_ / "medium");
    for (const char* version : {"17.0.2", "21.0.1"}) {
        SCOPED_TRACE(version);
        const std::string src = tmp_ / "medium/nljre.tar.gz";
        writeTar(src, {{"jre/", 'd'}, {"jre/release", 'f', std::string("IMPLEMENTOR=x\nJAVA_VERSION=\"") + version + "\"\n"}});
        // The release file is removed before each round, so its presence shows the medium's
        // runtime was unpacked.
        fs::remove(home("jre/release"));
        fs::remove(facts().NLREG + "/Orvane/Instance001/UpdateBinTransactions/.properties");
        BinaryCopy copier(settings_);
        ASSERT_TRUE(copier.installBinary({src, home("nljre.tar.gz"), "0x1", "SP20_4011", "TEXT"}));
        const bool newerOnMedium = std::string(version) == "21.0.1";
        EXPECT_EQ(fs::exists(home("jre/release")), newerOnMedium);
        EXPECT_EQ(fs::exists(home("nljre.tar.gz.nltarinfo")), newerOnMedium);
        // The ledger learns the entry whether or not the archive was unpacked.
        EXPECT_EQ(copier.pendingLedger().size(), 1u);
    }
}

TEST_F(TransferTest, RollBackCopiesSavedFilesAndSkipsNewOnes) {
    fs::create_directories(tmp_ / "save/Base");
    writeText(tmp_ / "save/Base/a.so", "saved a");
    writeText(home("installer/x"), "");
    BinaryCopy copier(settings_);
    writeText(home("Base/a.so"), "patched a");
    writeText(home("Base/new.so"), "new in update");
    // Saved files are found by their path relative to the install directory, so Base/a.so is taken
    // from save/Base/a.so.
    ASSERT_TRUE(copier.rollBackUninstall({{"", home("Base/a.so"), "0x1", "SP20_5000", "LIB"},
                                          {"", home("Base/new.so"), "0x2", "SP20_5000", "LIB"}},
                                         tmp_ / "save"));
    EXPECT_EQ(readText(home("Base/a.so")), "saved a");
    // new.so has no saved copy and stays as it is.
    EXPECT_EQ(readText(home("Base/new.so")), "new in update");
    // The save directory is removed once rolled back.
    EXPECT_FALSE(fs::exists(tmp_ / "save"));
}

// A medium from the independent generator, with an escaping archive and a
// "./" archive, installed entry by entry: everything but the escaping archive
// installs as the generator's manifest says, and nothing escapes.
TEST_F(TransferTest, GeneratedMediumInstallsAsItsManifestSays) {
    const std::string medium = tmp_ / "medium";
    // Runs the generator with both defects under a 120-second limit; its manifest says what must
    // result.
    auto gen = runCommand({"python3", std::string(DZV_SOURCE_DIR) + "/tools/testmedia/mkmedia.py", "--out", medium,
                           "--defect", "escaping-archive", "--defect", "dot-slash-archive"},
                          std::chrono::seconds(120));
    ASSERT_TRUE(gen.ok()) << gen.output << gen.error;
    auto manifest = nlohmann::json::parse(readText(medium + "/manifest.json"));
    // The binary set directory is named by the manifest's update_os_id.
    const std::string binset = medium + "/" + manifest["platform"]["update_os_id"].get<std::string>();
    auto doc = xml::parseFile(binset + "/BinaryInfo.xml");
    ASSERT_TRUE(doc) << doc.error;

    BinaryCopy copier(settings_);
    Strings failed;
    for (const xml::Element* b : doc.root->iter()) {
        // Only Install entries are installed, as in a real run.
        if (b->tag() != "Binary" || b->get("InstallFlag", "") != "Install") continue;
        // OvHomeDir in a destination stands for the install directory.
        BinaryEntry e{binset + "/" + b->get("SourcePath", ""), replaceAll(b->get("InstallToPath", ""), "OvHomeDir", home()),
                      b->get("UncompressedChecksum", ""), b->get("TransactionID", ""), b->get("FileType", "")};
        if (!copier.installBinary(e)) failed.push_back(e.destination);
    }
    ASSERT_TRUE(copier.flushLedger());
    const auto& escape = manifest["defects"]["escaping-archive"];
    // Of all entries, only the escaping archive fails.
    EXPECT_EQ(failed, Strings{home(escape["archive"].get<std::string>())});

    auto fill = [&](std::string text) { return replaceAll(std::move(text), "{INSTALL_DIR}", home()); };
    for (const auto& f : manifest["files"]) {
        const std::string origin = f["origin"];
        const std::string rel = f["path"];
        // Root files and everything of the escaping archive are left out of the comparison.
        if (origin == "root-file" || startsWith(rel, "AppAgent/FileSystemAgent/escape")) continue;
        SCOPED_TRACE(rel);
        ASSERT_TRUE(fs::exists(home(rel)));
        // Info file lines are compared with the install directory filled in for {INSTALL_DIR}.
        if (origin == "tarinfo") {
            std::string want;
            for (const auto& line : f["lines"]) want += fill(line.get<std::string>()) + "\n";
            EXPECT_EQ(readText(home(rel)), want);
        } else if (origin != "template-output" && !f["crc"].is_null()) {
            EXPECT_EQ(ComputeCRCForFile(home(rel)), f["crc"].get<std::string>());
        }
    }
    for (const auto& p : escape["must_not_exist"]) EXPECT_FALSE(fs::exists(fill(p.get<std::string>()))) << p;
    EXPECT_FALSE(fs::exists(home("AppAgent/FileSystemAgent/escape-ok.txt"))) << "refused before anything is written";
    // The file the escaping archive names must still have a single link.
    EXPECT_EQ(fs::hard_link_count(escape["must_not_be_linked_to"].get<std::string>()), 1u);
    // The ledger holds every recorded entry of the medium.
    for (const auto& [key, value] : manifest["ledger"]["files"].items()) {
        if (contains(key, "escape")) continue;
        EXPECT_TRUE(contains(ledgerText(), fill(key) + "\t" + value["transaction_id"].get<std::string>() + "\t" +
                                               value["checksum"].get<std::string>()))
            << key;
    }
}

// ---- Removal ------------------------------------------------------------------

TEST_F(TransferTest, RemovalNeverTouchesSystemDirectoriesAndKeepsExcludedNames) {
    // System directories are refused, with or without a trailing slash.
    EXPECT_FALSE(removeFile("/etc/"));
    EXPECT_FALSE(removeFile("/usr"));
    // A file that does not exist counts as removed.
    EXPECT_TRUE(removeFile(tmp_ / "missing"));
    fs::create_directories(home("Tree/keep"));
    fs::create_directories(home("Tree/gone/deeper"));
    writeText(home("Tree/keep/a"), "a");
    writeText(home("Tree/gone/deeper/b"), "b");
    writeText(home("Tree/c"), "c");
    // The excluded name keep survives with its contents, while everything else is removed.
    EXPECT_TRUE(removeDir(home("Tree"), {"keep"}));
    EXPECT_EQ(treeOf(home("Tree")), (Strings{"keep", "keep/a"}));
    // Unlike removeFile, removeDir fails on a missing directory.
    EXPECT_FALSE(removeDir(tmp_ / "missing"));
    // removeFile removes a whole directory as well.
    EXPECT_TRUE(removeFile(home("Tree")));
    EXPECT_FALSE(fs::exists(home("Tree")));
}

TEST_F(TransferTest, FileTypesFromTheArchiveList) {
    runState().ENABLE_FILETYPE_PERMISSIONS = 1;
    fs::create_directories(home("Base"));
    // filetypes.txt lists "./r/bin/tool EXEC", a blank line, "./ TEXT" and "/r/data.xml TEXT".
    // Both "./" and leading-slash paths resolve below the target.
    writeTar(home("Base/r.tar.gz"), {{"./filetypes.txt", 'f', "./r/bin/tool EXEC\n\n./ TEXT\n/r/data.xml TEXT\n"},
                                     {"r/", 'd'},
                                     {"r/bin/tool", 'f', "t"},
                                     {"r/data.xml", 'f', "d"},
                                     {"r/other", 'f', "o"}});
    ASSERT_TRUE(extractApplied(home("Base/r.tar.gz"), home("Base"), "0x1"));
    auto types = extractFileTypesFromTar(home("Base/r.tar.gz"), settings_);
    // Reset before the checks, so a failing expectation does not leave the switch on.
    runState().ENABLE_FILETYPE_PERMISSIONS = 0;
    EXPECT_EQ(types[home("Base/r/bin/tool")], std::optional<std::string>("EXEC"));
    EXPECT_EQ(types[home("Base/r/data.xml")], std::optional<std::string>("TEXT"));
    // at() requires r/other to be present, mapped to no type.
    EXPECT_EQ(types.at(home("Base/r/other")), std::nullopt);
    // The r directory gets no entry, not even from "./ TEXT".
    EXPECT_FALSE(types.count(home("Base/r")));
}

}  // namespace
}  // namespace dzv
