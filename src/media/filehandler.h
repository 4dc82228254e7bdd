// Binary transfer: putting the package files of the medium into the install
// directory and keeping the bookkeeping that updates, repairs, checks and
// removals rely on.
//
// BinaryCopy decides per binary entry, from the instance's transaction ledger,
// whether the file must be copied; copies or decompresses it; unpacks archives
// and records their members in a tar information file ("<archive>.nltarinfo":
// the directory unpacked into, the archive's checksum, then the member names
// in archive order); runs the follow-up actions (templates, library links);
// and records the new transaction id and checksum.
//
// Archives never reach outside their target directory: every member name and
// hard-link target is checked before anything is written (relative, no "..",
// no member below a symbolic link of the same archive), extraction refuses to
// write through links, and a bad member fails the step naming the archive and
// the member. Member lists read back from tar information files pass the same
// check before anything is removed.
//
// Every file operation records what it created, changed or removed in the
// run's change list. Nothing here changes the working directory; every
// function and one BinaryCopy may be used from several threads at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/binaryinfo.h"
#include "registry/libregistry.h"

namespace dzv {

// ---- Settings of a transfer --------------------------------------------------

struct TransferSettings {
    std::string installDir;
    std::string instance;
    std::string registryRoot;  // the registry root (facts().NLREG when empty)
    std::string build;
    std::string version;
    std::string logDir;
    std::string serviceScript;  // the brand's service script name
    std::string installUser;
    std::string clientHostName;
    bool stageOnly = false;  // the run only stages files (no templates, no package installs)
    // Files whose presence tells the distribution (tests point them elsewhere).
    std::string centosReleaseFile = "/etc/centos-release";
    std::string redhatReleaseFile = "/etc/redhat-release";
    std::string oemId;  // the chosen brand's OEM id
    // Where the super-user's `detect` script goes; a user's goes to `userHome`
    // (empty: the running user's home directory).
    std::string systemDetectDir = "/usr/local/bin";
    std::string userHome;
    // The chosen brand's details ("BRAND_<name>" -> value, in the brand's
    // order), from which the installed branding file is written.
    std::vector<std::pair<std::string, std::string>> brandDetails;
};

// The turn of one entry of a copy whose entries are installed side by side:
// called before the entry first changes the target (once an archive has been
// read whole, before its members move into place), it blocks until the
// entries before it have landed, so the same path ends up as one entry after
// another would have left it. False when the copy stopped meanwhile: the
// entry then changes nothing and fails. Empty: no waiting.
using LandingTurn = std::function<bool()>;

// The lock of the run state's records that copies running in parallel
// change (the file type map, the archives to delete, the patched flags).
std::mutex& transferStateMutex();

// ---- Names -------------------------------------------------------------------

// Ends in ".tgz", ".tar" or ".tar.gz".
bool isArchiveName(std::string_view path);
// The path with ".nltarinfo" appended.
std::string getTarInfoFileName(const std::string& path);
// That name when the path is an archive name and the tar information file
// exists as a file.
std::optional<std::string> getSaveTarInfoFilePath(const std::string& path);
// A member name or hard-link target that may be written below a target
// directory: not empty, relative, without a ".." component.
bool isSafeMemberName(std::string_view name);
// The member name as a relative path: "./" prefixes, "." components, repeated
// and trailing "/" removed ("" for the target directory itself).
std::string normalizeMemberName(std::string_view name);

// ---- Tar information files ---------------------------------------------------

struct TarInfo {
    std::string extractedPath;
    std::string checksum;
    std::vector<std::string> members;
};

// The parts of a tar information file's text: trailing white space is
// stripped from every line; blank member lines are skipped.
TarInfo parseTarInfo(std::string_view text);
// The whole file (as parseTarInfo); nullopt when it is missing or unreadable.
std::optional<TarInfo> getTarDetailsFromInfoFile(const std::string& infoPath);
std::optional<std::string> getTarCheckSumFromInfoFile(const std::string& infoPath);
std::optional<std::string> getTarExtractedPathFromInfoFile(const std::string& infoPath);
// Writes the tar information file of `tarFilePath` (named after
// `originalTarFilePath` when given) from the archive's member list; the path
// written, nullopt when the archive cannot be listed or a value is refused.
std::optional<std::string> saveNLTarInfoFile(const std::string& tarFilePath, const std::string& extractedPath,
                                             const std::string& checksum,
                                             const std::optional<std::string>& originalTarFilePath = std::nullopt);
// Writes a tar information file from its parts (atomic; lines must not hold
// control characters).
bool writeTarInfoFile(const std::string& infoPath, const TarInfo& info);

// Removes every listed member that exists below the recorded directory and is
// not a directory. False when a listed name is unsafe (nothing is removed).
bool removeTarMembersUsingInfoFile(const std::string& infoPath);
// Packs the listed members found below `sourceDir` into `destTarFilePath`
// (".gz": gzip-compressed, no plain tar left behind).
bool createTarUsingInfoFile(const std::string& infoPath, const std::string& sourceDir,
                            const std::string& destTarFilePath, bool ignoreNonExistingFiles = false);
// Copies the listed regular files from `srcDir` (default: the recorded
// directory) to `destDir`, keeping their relative paths.
bool copyUsingTarInfoFile(const std::string& infoPath, const std::string& destDir,
                          const std::optional<std::string>& srcDir = std::nullopt,
                          bool ignoreNonExistingFiles = false);

// ---- Archives ----------------------------------------------------------------

// The member names in archive order; nullopt when the archive cannot be read
// (zip archives give nullopt as well).
std::optional<std::vector<std::string>> getTarMemberList(const std::string& path);

struct ExtractResult {
    bool ok = true;
    std::string error;  // names the archive and, for a refused member, the member
    std::vector<std::string> members;
    explicit operator bool() const { return ok; }
};

// Unpacks an archive (plain or compressed, read once) below `destDir`
// (created when missing); records each created or changed path. Every member
// is checked and the whole archive unpacked into a working directory inside
// the target before anything there changes, so a refused member or a damaged
// archive leaves the target as it was. A member "./" (the target itself) is
// listed but never re-created or re-moded.
ExtractResult unpackArchive(const std::string& archive, const std::string& destDir);

// Unpacks an archive as an install does: once the whole archive has been read
// without fault, removes the previous members unless the archive overwrites,
// moves the new ones into place, writes the tar information file when a
// checksum is given and queues the archive for deletion at the end of the
// run. False on a refused member, a damaged archive or a failed write.
bool extractTarFile(const std::string& tarFilePath, const std::optional<std::string>& outputDir,
                    const std::optional<std::string>& tarFileCheckSum, const TransferSettings& settings);
// extractTarFile for an archive whose bytes are read from `source` (for
// example the medium's file), as if they lay at `tarFilePath`: the previous
// members beside `tarFilePath` are replaced, its tar information file is
// written and it is queued for deletion (a queued path that was never
// written is simply not there to delete).
// `turn` is awaited once the archive has been read whole.
bool extractTarFileFrom(const std::string& source, const std::string& tarFilePath,
                        const std::optional<std::string>& outputDir, const std::optional<std::string>& tarFileCheckSum,
                        const TransferSettings& settings, const LandingTurn& turn = {});
// Removes the files and directory trees beside the archive that bear its
// member names (never the archive's own directory).
bool removeTarMembers(const std::string& tarFilePath);
// Unpacked member path -> file type (nullopt: unknown), from the archive's
// "filetypes.txt" when file-type permissions are enabled.
std::map<std::string, std::optional<std::string>> extractFileTypesFromTar(const std::string& tarFilePath,
                                                                          const TransferSettings& settings);

// ---- gzip --------------------------------------------------------------------

// gzip-compresses (level 5) / decompresses a file; an existing destination is
// replaced. A source holding the placeholder of an update backup succeeds.
bool createZipFile(const std::string& source, const std::string& dest);
bool extractGZFile(const std::string& source, const std::string& dest);

// ---- Instance files ----------------------------------------------------------

// Produces the template's output (the path without ".tmpl").
bool replacetmplstrings(const std::string& templatePath, const TransferSettings& settings);
// The instance environment file (ORVANE_VM, ORVANE_INST, NLREG, ORVANE_USER).
bool createvmfile(const std::string& path, const TransferSettings& settings);
// The `name="value"; export name` lines of the values; nullopt (logged) when
// a value cannot be written inside double quotes (quotes, "$", "`", "\\",
// control characters).
std::optional<std::string> shellAssignments(const std::vector<std::pair<std::string, std::string>>& values,
                                            const std::string& path);
// The installed branding file: one `name="value"; export name` line per
// detail of the brand, the name being the detail's name without its first
// "_"-separated part (BRAND_SSCRIPT -> SSCRIPT, BRAND_OI_ID -> OI_ID).
bool createBrandingFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& details);

// Makes sure that the install directory's branding files and `installer/pkginfo`
// placeholder exist: `installer/branding` is written from the brand's details
// when it is missing, when its SSCRIPT cannot be read or is "torvale", and
// copied to the install directory's `branding` then (and whenever that copy is
// missing). False when a file cannot be written or the brand's details are
// needed and unknown.
bool createInstallerFiles(const TransferSettings& settings);

// Installs the service control script `Base/Orvane` under the brand's script
// name (plus the maker's own names for those brands or OEM id 119): as
// `Base/<name>` (not on a client of a shared install location) and, when the
// process runs as the super-user and the system command directory is
// writable, there with mode 0755. False when a copy failed or a name is not
// a plain file name.
bool copyBrandFiles(const std::string& brandName, const TransferSettings& settings);
// Writes `installer/dtct` from the lines of the dodaziveva script that begin
// with "#DTCT" (without those five characters; not on a client of a shared
// install location) and installs a non-empty one as `installer/detect` and as
// `detect` in the system's or the user's directory, mode 0755. A failure of
// that last copy is logged only.
bool updateDetectScript(const std::string& dodazivevaPath, const TransferSettings& settings);
// Brings the registry files of a staged image configured in place (below
// `<install dir>/Orvane/<instance>`) into the real registry: the staging
// directory recorded in the image is replaced by the install directory in the
// ledgers, then the transaction ledger and, per package, the update records,
// cumulative update content and (when every update they name is among
// `installedUpdates`, the updates of the update history) the update pack
// records are copied. False when any copy fails.
bool transformAndCopyRegistryFiles(const std::vector<std::string>& pkgIDs,
                                   const std::vector<std::string>& installedUpdates,
                                   const TransferSettings& settings);

// ---- Links -------------------------------------------------------------------

bool LinkLibODBC(const std::string& installedFile);
bool LinkLibtirpc(const std::string& installedFile);
bool LinkLibssh2(const std::string& installedFile);
bool createSymLinkForNLPKGRM(const std::string& installedFile, const std::string& installDir);

// ---- Removal -----------------------------------------------------------------

// Removes a file, an archive with its members, or a directory tree; never a
// system directory. A missing target succeeds.
bool removeFile(const std::string& target, bool removeTarFileMembers = true);
// Empties a directory except the excluded names; false when the path is
// missing or a file, else whether anything was kept.
bool removeDir(const std::string& dirname, const std::vector<std::string>& excludeFiles = {});

// ---- Packages carried by archives ---------------------------------------------

// Installs every "*rpm" file of the directory with yum from the local cache
// (no shell; the directory is the child's working directory). False, logged,
// when yum fails.
bool install_rpm_as_localinstall(const std::string& dir);
// Keeps the packages that "rpmtoOSmap.xml" lists for this distribution's major
// version, removes the other files and installs the kept ones. Does nothing
// (true) while updates are being removed.
bool run_yum_localinstall_fromdir(const std::string& dir);

// True when the instance's runtime (jre/bin/java) reports a newer version
// than the JAVA_VERSION the runtime archive carries.
bool isInstalledJREVersionHigher(const std::string& jreArchive, const std::string& installDir);

// The file an archive of this run was unpacked from, when it was unpacked
// straight from the medium and so never written at `tarFilePath`.
std::optional<std::string> unpackedStraightFrom(const std::string& tarFilePath);

// Sets the run's "patched" flags that the copied file's name calls for.
void setCopyFlags(const std::string& destPath);

// ---- The binary copier -------------------------------------------------------
// Binary entries (BinaryEntry) come from the binary list (media/binaryinfo.h).

class BinaryCopy {
public:
    // Writes the instance environment file when missing (not when only
    // staging) and creates the install directory's `installer` directory.
    explicit BinaryCopy(TransferSettings settings);
    // Writes what is still pending of the ledger.
    ~BinaryCopy();
    BinaryCopy(const BinaryCopy&) = delete;
    BinaryCopy& operator=(const BinaryCopy&) = delete;

    const TransferSettings& settings() const { return settings_; }

    // Installs one binary entry; false when the step must stop. `turn` is
    // awaited before the entry first changes the install tree.
    bool installBinary(const BinaryEntry& entry, const LandingTurn& turn = {});
    // Copies one file with its follow-up actions (`turn` as above).
    bool copyBinary(const std::string& src, const std::string& dest, const std::string& checkSum,
                    const std::string& fileType, const LandingTurn& turn = {});
    // Copies each saved file back from `updateSaveDirectory` (checksum not
    // checked); files that were new in the update are skipped. Then removes
    // the save directory.
    bool rollBackUninstall(const std::vector<BinaryEntry>& filesList, const std::string& updateSaveDirectory);
    // Writes the recorded ledger entries (atomic, one rewrite); called once per
    // package and at the end. False when the write failed.
    bool flushLedger();
    // Entries recorded and not yet written.
    std::vector<TransactionEntry> pendingLedger() const;
    // The order of the binary list: entries installed side by side are
    // written to the ledger in this order of their destinations, as one
    // after another would have been (others follow in the order recorded).
    void setRecordOrder(const std::vector<std::string>& destinations);

private:
    bool installCarriedPackages(const std::string& dest, const std::string& outDir);
    void loadLedger();
    void record(const std::string& dest, const std::string& tid, const std::string& checksum);

    TransferSettings settings_;
    UpdatesRegistry registry_;
    mutable std::mutex mu_;  // the ledger copy and the pending entries
    bool loaded_ = false;
    std::map<std::string, TransactionEntry> ledger_;
    std::vector<TransactionEntry> pending_;
    std::map<std::string, std::size_t> order_;
    std::mutex flushMu_;  // one ledger rewrite at a time
};

}  // namespace dzv
