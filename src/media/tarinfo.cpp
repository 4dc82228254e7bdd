// Tar information files and the operations on the members they list (see tarinfo.h).
#include "media/tarinfo.h"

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
#include "media/gzipfile.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Tar information files ---------------------------------------------------

std::optional<TarInfo> getTarDetailsFromInfoFile(const std::string& infoPath) {
    if (!isRegularFile(infoPath)) return std::nullopt;
    auto text = readWholeFile(infoPath);
    if (!text) return std::nullopt;
    return parseTarInfo(*text);
}

// Lines are positional: the first is the unpack directory and the second the checksum, and either
// stays "" when the text is that short. The remaining lines are member names. For example,
// "/opt/x\nabc\n\nfoo/bar\n" gives directory "/opt/x", checksum "abc" and members ["foo/bar"]; the
// blank third line is dropped and the final newline adds no line.
TarInfo parseTarInfo(std::string_view text) {
    auto lines = strippedLines(std::string(text));
    TarInfo info;
    if (!lines.empty()) info.extractedPath = lines[0];
    if (lines.size() > 1) info.checksum = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (!lines[i].empty()) info.members.push_back(lines[i]);
    return info;
}

// Parses the whole file just to return one field, so a one-line file yields an empty checksum
// rather than nullopt.
std::optional<std::string> getTarCheckSumFromInfoFile(const std::string& infoPath) {
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return std::nullopt;
    return info->checksum;
}

std::optional<std::string> getTarExtractedPathFromInfoFile(const std::string& infoPath) {
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return std::nullopt;
    return info->extractedPath;
}

bool writeTarInfoFile(const std::string& infoPath, const TarInfo& info) {
    std::string text;
    // The directory and checksum are written first, always one line each, in the positional order
    // parseTarInfo reads back. Any control character, a newline included, would shift or split
    // lines, so it is refused.
    for (const std::string* line : {&info.extractedPath, &info.checksum}) {
        if (hasControlChar(*line)) {
            getLog().error("Refusing to write {}: a value holds a control character", infoPath);
            return false;
        }
        text += *line + "\n";
    }
    for (const auto& m : info.members) {
        if (hasControlChar(m)) {
            getLog().error("Refusing to write {}: member name holds a control character", infoPath);
            return false;
        }
        text += m + "\n";
    }
    // The write is atomic, so a reader never sees a half-written list; the file mode is 0644.
    FsResult r = guarded::writeFileAtomic(infoPath, text, 0644);
    if (!r) getLog().error("Failed to write tar info file {}: {}", infoPath, fsError(r));
    return r.ok;
}

// Lists the members of the archive actually at `tarFilePath`. When `originalTarFilePath` is given,
// the information file is named after that path instead.
std::optional<std::string> saveNLTarInfoFile(const std::string& tarFilePath, const std::string& extractedPath,
                                             const std::string& checksum,
                                             const std::optional<std::string>& originalTarFilePath) {
    auto members = getTarMemberList(tarFilePath);
    if (!members) return std::nullopt;
    // Writing happens only after the archive has been listed, so an unreadable archive leaves no
    // new information file.
    std::string infoPath = getTarInfoFileName(originalTarFilePath.value_or(tarFilePath));
    if (!writeTarInfoFile(infoPath, TarInfo{extractedPath, checksum, *members})) return std::nullopt;
    return infoPath;
}

// Reads a tar information file for an operation on its members: the
// recorded directory must be acceptable and every member name safe.
static std::optional<TarInfo> checkedInfo(const std::string& infoPath, std::string_view op) {
    // Both the recorded directory and every member name are checked before any member is touched.
    // One bad entry rejects the whole file, so nothing is half-processed.
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return std::nullopt;
    if (!acceptableTargetDir(info->extractedPath)) {
        getLog().error("Refusing to {} using {}: directory {} is not acceptable", op, infoPath,
                                   info->extractedPath);
        return std::nullopt;
    }
    for (const auto& m : info->members) {
        if (!isSafeMemberName(m)) {
            getLog().error("Refusing to {} using {}: unsafe member {}", op, infoPath, m);
            return std::nullopt;
        }
    }
    return info;
}

bool removeTarMembersUsingInfoFile(const std::string& infoPath) {
    // A missing information file means there is nothing to undo, so it counts as success.
    if (!isRegularFile(infoPath)) {
        getLog().info("Nothing to do as tar info file {} does not exists", infoPath);
        return true;
    }
    auto info = checkedInfo(infoPath, "remove members");
    if (!info) return false;
    bool ok = true;
    for (const auto& m : info->members) {
        std::string rel = normalizeMemberName(m);
        // Members whose name normalises to "" are skipped silently, as are members with a link
        // among their parent directories below the recorded directory.
        if (rel.empty() || !noLinkBetween(info->extractedPath, rel)) continue;
        std::string path = joinPath(info->extractedPath, rel);
        struct stat st {};
        // lstat is used, so a member that is itself a symlink is removed as a link and never
        // followed. Directories are left alone, since other members may still need them.
        if (!lstatOk(path, &st) || S_ISDIR(st.st_mode)) continue;
        FsResult r = guarded::remove(path);
        if (!r) {
            getLog().error("Failed to remove {}: {}", path, fsError(r));
            // A failed removal is logged and the loop carries on, so as many members as possible
            // are removed; the result reports the failure.
            ok = false;
        }
    }
    return ok;
}

bool createTarUsingInfoFile(const std::string& infoPath, const std::string& sourceDir,
                            const std::string& destTarFilePath, bool ignoreNonExistingFiles) {
    if (!isRegularFile(infoPath)) {
        getLog().error("The source tar info file {} does not exist", infoPath);
        return false;
    }
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return false;
    // Only the member names are checked here. Members are read from `sourceDir`, and the directory
    // recorded in the file is not used.
    for (const auto& m : info->members)
        if (!isSafeMemberName(m)) {
            getLog().error("Refusing to pack {} using {}: unsafe member {}", destTarFilePath, infoPath, m);
            return false;
        }
    const bool gz = endsWith(destTarFilePath, ".gz");
    // For "out/a.tar.gz" a plain tar "out/a.tar" is written first and compressed afterwards.
    const std::string tarPath = gz ? destTarFilePath.substr(0, destTarFilePath.size() - 3) : destTarFilePath;
    guarded::makedirs(dirName(destTarFilePath));
    guarded::makedirs(sourceDir);

    // Checked before writing, so recordChange can tell an updated tar from a newly created one.
    bool existed = lstatOk(tarPath);
    {
        ArchiveWriter w(archive_write_new());
        archive_write_set_format_pax_restricted(w.a);
        struct archive* rd = archive_read_disk_new();
        std::unique_ptr<struct archive, int (*)(struct archive*)> rdGuard(rd, archive_read_free);
        // Physical mode stores symlinks as links instead of reading their targets.
        archive_read_disk_set_symlink_physical(rd);
        archive_read_disk_set_standard_lookup(rd);
        recordChange(tarPath, existed);
        if (archive_write_open_filename(w.a, tarPath.c_str()) != ARCHIVE_OK) {
            getLog().error("Unable to create tar file {}: {}", tarPath, w.error());
            return false;
        }
        auto buf = std::make_unique<char[]>(IO_BUFFER_SIZE);
        for (const auto& m : info->members) {
            std::string rel = normalizeMemberName(m);
            std::string path = joinPath(stripSlashes(sourceDir), rel);
            struct stat st {};
            // A member that is missing, or that is reached through a linked parent directory, is
            // treated as not existing.
            if (!lstatOk(path, &st) || !noLinkBetween(stripSlashes(sourceDir), rel)) {
                if (ignoreNonExistingFiles) {
                    getLog().info("Ingoring non existing file {} for tar file creation", path);
                    continue;
                }
                getLog().error("Unable to create tar file as member file {} does not exists", path);
                // When a member is required, the partial tar is closed and deleted before
                // returning.
                archive_write_close(w.a);
                guarded::remove(tarPath);
                return false;
            }
            std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                                     archive_entry_free);
            archive_entry_copy_sourcepath(e.get(), path.c_str());
            archive_entry_copy_pathname(e.get(), m.c_str());
            archive_read_disk_entry_from_file(rd, e.get(), -1, &st);
            // The name is set again after the entry is filled from the file, so the archive stores
            // the listed member name and not the disk path.
            archive_entry_copy_pathname(e.get(), m.c_str());
            // Only results below ARCHIVE_WARN abort; warnings let the member through.
            if (archive_write_header(w.a, e.get()) < ARCHIVE_WARN) {
                getLog().error("Unable to add {} to {}: {}", path, tarPath, w.error());
                return false;
            }
            if (S_ISREG(st.st_mode)) {
                // O_NOFOLLOW makes the open fail if the path has been replaced by a link since the
                // lstat.
                FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                if (!fd.valid()) {
                    getLog().error("Unable to read {}: {}", path, std::strerror(errno));
                    return false;
                }
                for (;;) {
                    ssize_t n = ::read(fd.get(), buf.get(), IO_BUFFER_SIZE);
                    // Reads interrupted by a signal are retried. Zero (end of file) or any other
                    // error ends this member's data.
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    archive_write_data(w.a, buf.get(), static_cast<std::size_t>(n));
                }
            }
        }
        if (archive_write_close(w.a) != ARCHIVE_OK) {
            getLog().error("Unable to create tar file {}: {}", tarPath, w.error());
            return false;
        }
    }
    if (gz) {
        // The plain tar is deleted whether compression succeeds or not, so only the ".gz" can
        // remain.
        bool ok = createZipFile(tarPath, destTarFilePath);
        guarded::remove(tarPath);
        if (!ok) {
            getLog().error("Failed to create zip file {} using tar file {}", destTarFilePath, tarPath);
            return false;
        }
    }
    return true;
}

bool copyUsingTarInfoFile(const std::string& infoPath, const std::string& destDir,
                          const std::optional<std::string>& srcDir, bool ignoreNonExistingFiles) {
    auto info = checkedInfo(infoPath, "copy members");
    if (!info) return false;
    // Trailing slashes are stripped so that joinPath builds single-slash paths.
    const std::string from = stripSlashes(srcDir.value_or(info->extractedPath));
    for (const auto& m : info->members) {
        std::string rel = normalizeMemberName(m);
        if (rel.empty()) continue;
        std::string src = joinPath(from, rel);
        struct stat st {};
        // stat follows a final-component link, so a member that links to a regular file is copied
        // as that file's content. Linked parent directories still count as missing.
        if (!noLinkBetween(from, rel) || ::stat(src.c_str(), &st) != 0) {
            if (ignoreNonExistingFiles) continue;
            getLog().error("source file {} does not exist", src);
            return false;
        }
        // Directories and special files are skipped without error; their paths come into being
        // through the parents created for the files.
        if (!S_ISREG(st.st_mode)) continue;
        std::string dest = joinPath(stripSlashes(destDir), rel);
        // The parent directories are created for each file, keeping the member's relative path
        // under `destDir`.
        if (FsResult r = guarded::makedirs(dirName(dest)); !r) {
            getLog().error("Unable to create {}: {}", dirName(dest), fsError(r));
            return false;
        }
        // The first copy failure stops the run, and files already copied stay in place.
        if (FsResult r = guarded::copy2(src, dest); !r) {
            getLog().error("Unable to copy {} to {}: {}", src, dest, fsError(r));
            return false;
        }
    }
    return true;
}

}  // namespace dzv
