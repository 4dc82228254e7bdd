// The patched flags and the binary copier (see binarycopy.h).
#include "media/binarycopy.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/archives.h"
#include "media/crc.h"
#include "media/fileremoval.h"
#include "media/gzipfile.h"
#include "media/instancefiles.h"
#include "media/liblinks.h"
#include "media/ospackages.h"
#include "media/versioncompare.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Patched flags -------------------------------------------------------------

void setCopyFlags(const std::string& destPath, TransferReport& report) {
    // Matching uses only the base name of the destination, so the same file name gets the same
    // flag wherever in the tree it is copied.
    const std::string name = baseName(destPath);
    struct Rule {
        const StringList* names;
        const char* flag;
    };
    // Single names are wrapped in one-element lists so that they fit the rule table; these static
    // lists are built once, on the first call.
    static const StringList orvane = {ORVANE_FILE_NAME};
    static const StringList metrics = {NLMETRICS_TAR};
    static const StringList console = {"console.tmpl"};
    static const StringList jre = {NLJRE_FILE};
    // Order matters: the loop below stops at the first rule whose list holds the name, so a name
    // listed under two rules gets only the earlier rule's flag.
    const Rule rules[] = {
        {&MAC_EXPLORER_PLUGIN, "IS_EXPLORER_PLUGIN_PATCHED"},
        {&MAC_FSFDRIVER_BINARIESLIST, "ISMAC_FSFDRIVER_PATCHED"},
        {&orvane, "IS_ORVANE_PATCHED"},
        {&LAUNCH_BACKUP_MONITOR, "IS_LAUNCH_BACKUP_MONITOR_PATCHED"},
        {&PROCESS_MANAGER, "IS_PROCESS_MANAGER_PATCHED"},
        {&BACKUP_MONITOR, "IS_BACKUP_MONITOR_PATCHED"},
        {&EDGE_MONITOR, "IS_EDGE_MONITOR_PATCHED"},
        {&FINDER_SYNC_TOOL, "IS_FINDER_SYNC_TOOL_PATCHED"},
        {&WEBSCALE_STORAGE_TAR, "IS_WEBSCALE_STORAGE_TAR_PATCHED"},
        {&SAP_ARCHIVE_TAR, "IS_SAP_ARCHIVE_TAR_PATCHED"},
        {&USR_BINARIES, "USR_FILES_PATCHED"},
        {&ANACONDA_TAR, "IS_ANACONDA_PATCHED"},
        {&TORCH_TAR, "IS_TORCH_PATCHED"},
        {&OSXFUSE_PKG, "IS_OSXFUSE_PKG_PATCHED"},
        {&INSTALLER, "INSTALLER_PATCHED"},
        {&DEVPYSDK_POSTINSTALL_FILES, "IS_NLPYSDK_PATCHED"},
        {&TESTAUTOMATION_POSTINSTALL_FILES, "IS_TESTAUTOMATION_POSTINSTALL_FILE_PATCHED"},
        {&console, "IS_CONSOLE_PATCHED"},
        {&metrics, "IS_NLMETRICS_PATCHED"},
        {&DARWIN_INSTALL_SCRIPT, "IS_DARWIN_INSTALL_SCRIPT_PATCHED"},
        {&COMMAND_CENTER_LANG_PACK_FILES, "IS_COMMAND_CENTER_LANG_PACK_PATCHED"},
        {&REPORTS_LANG_PACK_FILES, "IS_REPORTS_LANG_PACK_PATCHED"},
        {&jre, "IS_NLJRE_BINARY_PATCHED"},
        {&HMDB_CLR_DLL, "IS_DBCLR_PATCHED"},
        {&DM2_CLR_DLL, "IS_DM2_DBCLR_PATCHED"},
        {&SELINUX_MA_TARGET_BINARIES, "IS_SELINUX_MA_PATCHED"},
        {&PREPOPULATEEVENTS_FILES, "IS_PREPOPULATEEVENTS_FILES_PATCHED"},
    };
    auto& flags = report.patchedFlags;
    // This check does not return, so an AIX device file can still pick up one more flag from the
    // checks below.
    if (inList(AIX_DEVICE_FILES_LIST, name)) flags.insert("AIX_DEVICE_FILE_PATCHED");
    // This is a substring test, so any name containing this text matches. It returns at once, so
    // the rule table is never consulted for such a name.
    if (contains(name, "nlmssql.tar")) {
        flags.insert("IS_MSSQL_PATCHED");
        return;
    }
    if (name == REDIS_SERVER_TAR) {
        flags.insert("IS_REDIS_SERVER_PATCHED");
        return;
    }
    for (const auto& rule : rules)
        if (inList(*rule.names, name)) {
            flags.insert(rule.flag);
            return;
        }
}

// ---- The binary copier -------------------------------------------------------

BinaryCopy::BinaryCopy(TransferSettings settings) : settings_(std::move(settings)), registry_(settings_.instance) {
    // An empty registry root falls back to the platform default from facts().
    if (settings_.registryRoot.empty()) settings_.registryRoot = facts().NLREG;
    const std::string home = stripSlashes(settings_.installDir);
    // With an empty install directory, neither the environment file nor the installer directory is
    // created.
    if (!home.empty()) {
        // The file is written only when nothing exists at that path and the run is not only
        // staging. A write failure is kept in setupError_ instead of being thrown, so construction
        // always completes and the caller must check setupError().
        if (!settings_.stageOnly && !lstatOk(home + "/orvane_vm") && !createvmfile(home + "/orvane_vm", settings_))
            setupError_ = fmt::format("Could not write the instance environment file {}", home + "/orvane_vm");
        guarded::makedirs(home + "/installer");
    }
}

BinaryCopy::~BinaryCopy() {
    try {
        // Destructors must not throw, so a registry exception is caught and logged. A false return
        // just leaves the entries in pending_.
        flushLedger();
    } catch (const std::exception& e) {
        getLog().error("Unable to write the transaction ledger: {}", e.what());
    }
}

// The ledger is loaded lazily, once, while mu_ is held, so concurrent installBinary calls wait for
// the first load. A missing file leaves the ledger empty but still sets loaded_, so the read is
// not retried. A later entry with the same key replaces an earlier one.
void BinaryCopy::loadLedger() {
    std::lock_guard lock(mu_);
    if (loaded_) return;
    if (auto text = readFile(registry_.valuesFile("UpdateBinTransactions")))
        for (auto& e : parseTransactions(*text)) ledger_[e.key] = e;
    loaded_ = true;
}

void BinaryCopy::record(const std::string& dest, const std::string& tid, const std::string& checksum) {
    std::lock_guard lock(mu_);
    // An empty checksum is stored as nullopt. The in-memory ledger is updated at once, so later
    // lookups in the same run see the new id before any flush.
    TransactionEntry e{dest, tid, checksum.empty() ? std::nullopt : std::optional<std::string>(checksum)};
    ledger_[dest] = e;
    pending_.push_back(std::move(e));
}

std::vector<TransactionEntry> BinaryCopy::pendingLedger() const {
    std::lock_guard lock(mu_);
    return pending_;
}

// Each destination ranks by its position in the list. For a duplicate destination, emplace keeps
// the first position.
void BinaryCopy::setRecordOrder(const std::vector<std::string>& destinations) {
    std::lock_guard lock(mu_);
    order_.clear();
    for (std::size_t i = 0; i < destinations.size(); ++i) order_.emplace(destinations[i], i);
}

bool BinaryCopy::flushLedger() {
    // flushMu_ serialises whole flushes. mu_ is held only while swapping and sorting, so record()
    // can keep queueing entries during the registry write.
    std::lock_guard flushLock(flushMu_);
    std::vector<TransactionEntry> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(pending_);
        // Destinations missing from order_ rank as order_.size(), after every listed one. The
        // stable sort keeps their record order. Example: order {a:0, b:1} and batch [x, b, a] have
        // ranks [2, 1, 0], which gives [a, b, x].
        auto rank = [this](const TransactionEntry& e) {
            auto it = order_.find(e.key);
            return it == order_.end() ? order_.size() : it->second;
        };
        std::stable_sort(batch.begin(), batch.end(),
                         [&](const TransactionEntry& a, const TransactionEntry& b) { return rank(a) < rank(b); });
    }
    // An empty batch succeeds without touching the registry.
    if (batch.empty()) return true;
    try {
        // A false return and a RegistryError both fall through to requeueing the batch.
        if (registry_.setTransactionID(batch)) return true;
    } catch (const RegistryError& e) {
        getLog().error("Unable to record transaction ids: {}", e.what());
    }
    std::lock_guard lock(mu_);  // keep them for a later attempt
    // The failed batch goes back in front of anything recorded meanwhile, so the next flush
    // retries it first; that flush sorts again by rank.
    pending_.insert(pending_.begin(), batch.begin(), batch.end());
    return false;
}

void BinaryCopy::note(const TransferReport& later) {
    // Empty reports return before taking the lock.
    if (later.empty()) return;
    std::lock_guard lock(mu_);
    report_.merge(later);
}

TransferReport BinaryCopy::takeReport() {
    std::lock_guard lock(mu_);
    // The report is swapped out for an empty one, so each noted item is handed over exactly once.
    return std::exchange(report_, TransferReport{});
}

std::optional<std::string> unpackedStraightFrom(const std::string& tarFilePath) {
    // The run state is read under its own mutex. The exact path is the key, and an unknown path
    // gives nullopt.
    std::lock_guard lock(transferStateMutex());
    const auto& sources = runState().unpackedArchiveSources;
    auto it = sources.find(tarFilePath);
    if (it == sources.end()) return std::nullopt;
    return it->second;
}

// The directory a copied archive is unpacked into; nullopt when it is not
// unpacked (not an archive, kept packed, or for another distribution).
static std::optional<std::string> archiveTarget(const std::string& dest, const TransferSettings& settings) {
    const std::string name = baseName(dest);
    // Names on the do-not-untar list are never unpacked, even though they are archives.
    if (!isArchiveName(dest) || inList(DONOT_UNTAR_LIST, name)) return std::nullopt;
    if (inList(DOTNET_BINARIES, name)) {
        bool skip = false;
        // A centos .NET archive needs the CentOS release file, and an rhel one needs the Red Hat
        // release file. If a name holds both words, the rhel test is assigned last and decides.
        if (contains(name, "centos")) skip = !lstatOk(settings.centosReleaseFile);
        if (contains(name, "rhel")) skip = !lstatOk(settings.redhatReleaseFile);
        if (skip) return std::nullopt;
    }
    // Archives unpack next to their destination by default. The rhel dependency archive instead
    // goes into a dependencies subdirectory on Red Hat.
    std::string outDir = dirName(dest);
    if (contains(name, "NL-dotnet-rhel-x64-dependencies") && lstatOk(settings.redhatReleaseFile))
        outDir += "/dependencies";
    return outDir;
}

static bool startsWithGzipMagic(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO. A failed open or a file shorter than two
    // bytes gives false. The bytes 0x1f 0x8b are the gzip magic number.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    unsigned char magic[2];
    return fd.valid() && ::read(fd.get(), magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

bool BinaryCopy::copyBinary(const std::string& src, const std::string& dest, const std::string& checkSum,
                            const std::string& fileType, const LandingTurn& turn) {
    // An empty turn means proceed at once. A turn that returns false is logged and stops the copy.
    auto inTurn = [&] {
        if (!turn || turn()) return true;
        getLog().info("The copy stopped before {} was written", dest);
        return false;
    };
    struct stat sst {};
    // stat follows symlinks, so a symlink to a directory also counts as a directory source.
    // Directory sources only create the destination; they get no follow-up actions, flags or file
    // type.
    if (::stat(src.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode)) {
        if (!inTurn()) return false;
        // isDirNoFollow does not follow symlinks, so a symlink at dest is not taken as an existing
        // directory and makedirs is attempted.
        if (!isDirNoFollow(dest)) {
            if (FsResult r = guarded::makedirs(dest); !r) {
                getLog().error("OSError creating directory {}: {}", dest, fsError(r));
                return false;
            }
        }
        return true;
    }
    const std::string destDir = dirName(dest);
    // The parent directory is created before the turn is awaited.
    if (FsResult r = guarded::makedirs(destDir); !r) {
        getLog().error("OSError creating directory {}: {}", destDir, fsError(r));
        return false;
    }
    // Where the archive is unpacked, and whether it is unpacked straight from
    // the source: an archive deleted after unpacking is never written here.
    const std::string name = baseName(dest);
    std::optional<std::string> unpackInto = archiveTarget(dest, settings_);
    // Example: source a.tar.gz to destination a.tar is decompressed; source a.tar.gz to
    // destination a.tar.gz is copied as is.
    const bool decompress = contains(baseName(src), ".gz") && baseName(src) != name;
    // Direct unpacking requires all of these: an unpack target, an archive not kept after
    // unpacking, real gzip data when decompression is needed, and a regular source file. The
    // destination file is then never written.
    const bool direct = unpackInto && !inList(DONOT_DELETE_TAR_FILES_LIST, name) &&
                        (!decompress || startsWithGzipMagic(src)) && isRegularFile(src);
    // Only an archive unpacked straight from the source does its reading
    // before its turn; anything else is written here in its turn.
    if (!direct && !inTurn()) return false;
    if (direct) {
        getLog().debug("Unpacking {} straight from {}", dest, src);
        TransferReport straight;
        straight.unpackedFrom[dest] = src;
        note(straight);
    } else if (decompress) {
        if (!extractGZFile(src, dest)) {
            getLog().error("Failed to extract the file:{}", src);
            return false;
        }
    } else {
        std::error_code ec;
        // equivalent() with an error_code gives false when either path is missing, so a first
        // install falls through to the copy.
        if (std::filesystem::equivalent(src, dest, ec)) {
            getLog().info("{} and {} are the same file", src, dest);
        } else if (FsResult r = guarded::copy2(src, dest); !r) {
            getLog().error("Failed to copy {} to {}: {}", src, dest, fsError(r));
            return false;
        }
    }
    {
        std::lock_guard lock(mu_);
        // The file type is recorded even for a direct unpack, whose destination never exists.
        report_.fileTypes[dest] = {fileType, false};
    }

    if (unpackInto) {
        TransferReport unpacked;
        // A direct unpack reads the source; otherwise the just-written destination is read. The
        // partial report is noted even when extraction fails.
        const bool ok = extractTarFileFrom(direct ? src : dest, dest, *unpackInto, checkSum, settings_, unpacked, turn);
        note(unpacked);
        if (!ok) return false;
        // Carried packages are installed only when the run is not only staging.
        if (!settings_.stageOnly && !installCarriedPackages(dest, *unpackInto)) return false;
    }

    // Only the first matching follow-up runs, so a .tmpl file never gets a library link.
    if (endsWith(dest, ".tmpl")) {
        if (!settings_.stageOnly) {
            TransferReport filled;
            const bool ok = replacetmplstrings(dest, settings_, filled);
            note(filled);
            if (!ok) return false;
        }
    } else if (endsWith(dest, "nlpkgrm")) {
        createSymLinkForNLPKGRM(dest, settings_.installDir);
    } else if (name == "libodbc.so" || name == "libodbc.dylib") {
        LinkLibODBC(dest);
    } else if (endsWith(dest, "dodaziveva")) {
        TransferReport written;
        createInstallerFiles(settings_, written);
        note(written);
    } else if (name == "libtirpc.so") {
        LinkLibtirpc(dest);
    } else if (name == "libssh2.so") {
        LinkLibssh2(dest);
    }
    {
        TransferReport flags;
        // Every copied file, including a direct unpack, is checked for patched flags.
        setCopyFlags(dest, flags);
        note(flags);
    }
    bool driverUpdate = false;
    {
        // The three run-state flags are read together under the state mutex. Any one of them marks
        // the destination as a driver binary.
        std::lock_guard lock(transferStateMutex());
        const RunState& rs = runState();
        driverUpdate = rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL || rs.SERVICEPACK_INSTALL;
    }
    if (driverUpdate) {
        TransferReport driver;
        driver.driverBinaries.push_back(dest);
        note(driver);
    }
    return true;
}

bool BinaryCopy::installCarriedPackages(const std::string& dest, const std::string& outDir) {
    const std::string name = baseName(dest);
    const bool redhat = lstatOk(settings_.redhatReleaseFile);
    if (contains(name, "NL-dotnet-rhel-x64-dependencies") && redhat) {
        if (!run_yum_localinstall_fromdir(outDir)) return false;
        // The unpacked dependency directory is removed only after yum installs from it.
        guarded::rmtree(outDir);
    } else if (contains(name, "nlmongodb_rpms")) {
        if (facts().is_at_least_redhat8_or_centos8) {
            // Strips ".tar.gz" (7 characters) or else the last 4 characters (such as ".tgz").
            // Example: /x/nlmongodb_rpms.tar.gz becomes /x/nlmongodb_rpms. When that is not a
            // directory, the unpack directory is used, and only a separate directory is removed
            // afterwards.
            std::string dir = dest.substr(0, dest.size() - (endsWith(dest, ".tar.gz") ? 7 : 4));
            if (!isDirNoFollow(dir)) dir = outDir;
            if (!install_rpm_as_localinstall(dir)) return false;
            if (dir != outDir) guarded::rmtree(dir);
        }
    } else if (contains(name, "nlmssql-drivers")) {
        // An unsupported platform counts as success, so the copy step continues.
        if (!facts().is_mssql_supported) {
            getLog().info("nlmssql-drivers is not supported on this platform");
            return true;
        }
        std::string dir = joinPath(outDir, "nlmssql-drivers");
        auto mm = versionMajorMinor(facts().distroVersion);
        // When the major version is at least 8 and an "8" subdirectory exists, RPMs install from
        // that subdirectory; otherwise from nlmssql-drivers itself.
        if (mm && mm->first >= 8 && isDirNoFollow(joinPath(dir, "8"))) dir = joinPath(dir, "8");
        if (!install_rpm_as_localinstall(dir)) return false;
    }
    return true;
}

bool BinaryCopy::rollBackUninstall(const std::vector<BinaryEntry>& filesList, const std::string& updateSaveDirectory) {
    // A failed copy sets ok to false but does not stop the loop.
    bool ok = true;
    for (const auto& f : filesList) {
        // Saved under its path relative to the install directory.
        const std::string home = stripSlashes(settings_.installDir) + "/";
        // Example: home /opt/app/ and destination /opt/app/Base/x give the saved path Base/x. A
        // destination outside home falls back to its base name.
        std::string rel = startsWith(f.destination, home) ? f.destination.substr(home.size()) : baseName(f.destination);
        // Names rejected by isSafeMemberName are skipped silently.
        if (!isSafeMemberName(rel)) continue;
        std::string saved = joinPath(stripSlashes(updateSaveDirectory), rel);
        if (!lstatOk(saved)) {
            getLog().info("Skipping rollback of new added file {}", f.destination);
            continue;
        }
        // No turn is passed, so rollback copies proceed at once.
        if (!copyBinary(saved, f.destination, IGNORE_CHECKSUM, f.fileType)) ok = false;
    }
    // The save directory is removed even when some copies failed.
    if (isDirNoFollow(updateSaveDirectory)) guarded::rmtree(updateSaveDirectory);
    return ok;
}

bool BinaryCopy::installBinary(const BinaryEntry& entry, const LandingTurn& turn) {
    const std::string& dest = entry.destination;
    getLog().debug("Installing {}", dest);
    // When the installed JRE is newer, nothing is copied; only the ledger entry is recorded, with
    // an empty id when the entry has none.
    if (contains(entry.source, NLJRE_FILE) && isInstalledJREVersionHigher(entry.source, settings_.installDir)) {
        record(dest, entry.transactionId.value_or(""), entry.checksum);
        return true;
    }
    auto copied = [&] {
        if (!copyBinary(entry.source, dest, entry.checksum, entry.fileType, turn)) return false;
        std::lock_guard lock(mu_);
        report_.binariesPatched = true;
        return true;
    };
    // An entry without a transaction id is always copied and never recorded in the ledger.
    if (!entry.transactionId || entry.transactionId->empty()) return copied();
    const std::string& tid = *entry.transactionId;

    loadLedger();
    std::optional<TransactionEntry> installed;
    {
        std::lock_guard lock(mu_);
        if (auto it = ledger_.find(dest); it != ledger_.end()) installed = it->second;
    }
    // A destination missing from the ledger, or present with an empty id, is copied and then
    // recorded.
    if (!installed || installed->transactionId.empty()) {
        getLog().debug(installed ? "File is present but transaction id is not found in the registry"
                                 : "File is not present in the transaction registry");
        if (!copied()) return false;
        record(dest, tid, entry.checksum);
        return true;
    }

    // Clean-ups of earlier layouts.
    const std::string home = stripSlashes(settings_.installDir);
    // These clean-ups depend on the installed id. Each waits for the turn before removing
    // anything, since removal changes the tree.
    if (contains(dest, "nlmongodb-linux-x86_64-rhel.tgz") &&
        inList({"SP22_3060124", "SP22_2989454", "SP23_3068890"}, installed->transactionId)) {
        if (turn && !turn()) return false;
        removeDir(home + "/MongoDB/Server", {"nlmongod.conf", "nlmongod.conf.tmpl"});
    }
    if (contains(dest, "nlmongod.conf.tmpl") && installed->transactionId == "SP22_2989454") {
        if (turn && !turn()) return false;
        removeFile(home + "/Base/nlmongod.conf", false);
        removeFile(home + "/Base/nlmongod.conf.tmpl", false);
    }

    // Result 2 copies, and 0 means equal ids. The default branch is any other result; its message
    // treats the installed id as higher.
    switch (compareTransactionIDs(installed->transactionId, tid)) {
        case 2:
            if (!copied()) return false;
            record(dest, tid, entry.checksum);
            return true;
        case 0: {
            // With equal ids, archives and missing files are left alone and are not recorded.
            if (isArchiveName(dest) || !lstatOk(dest)) return true;
            // A matching CRC only records the entry. A mismatch or a failed CRC recopies the file.
            auto sum = ComputeCRCForFile(dest);
            if (sum && checksumsEqual(*sum, entry.checksum)) {
                record(dest, tid, entry.checksum);
                return true;
            }
            // A failed copy of a changed file fails the step.
            if (!copied()) return false;
            record(dest, tid, entry.checksum);
            return true;
        }
        default: {
            getLog().info("Existing transid({}) is higher than media transid({}) for binary {}. "
                                      "Ignoring to copy.",
                                      installed->transactionId, tid, dest);
            // A missing file is not copied. An existing file with a matching checksum gets the
            // media's id recorded; on a mismatch it is only logged.
            if (!lstatOk(dest)) {
                getLog().info("File not found:{}", dest);
                return true;
            }
            auto sum = ComputeCRCForFile(dest);
            if (sum && checksumsEqual(*sum, entry.checksum))
                record(dest, tid, entry.checksum);
            else
                getLog().info("Checksums do not match for already existing binary {} existing {} new {}",
                                          dest, sum.value_or("None"), entry.checksum);
            return true;
        }
    }
}


}  // namespace dzv
