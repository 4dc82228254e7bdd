/*
 * Moves installer media into an install target and keeps the records needed to undo or repeat that
 * work. Archives are checked member by member and unpacked in one pass into a hidden staging
 * directory inside the target. Only then are they merged into place, one archive at a time under a
 * process-wide landing lock, optionally after the old copies of their members are removed. A tar
 * info file beside each archive records the target, a checksum and the member names, so the
 * members can later be removed, copied or packed again; gzip data is inflated and deflated with
 * zlib, templates get their tokens replaced, and helper links, detect scripts and registry files
 * are written. BinaryCopy decides per binary, from a ledger of transaction ids, whether to copy,
 * then runs copyBinary, whose name-based follow-up steps set flags in the shared run state; every
 * change to that run state, and to the map of archives unpacked straight from their source, is
 * made under transferStateMutex.
 */
#include "media/filehandler.h"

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
#include "foundation/xmltree.h"
#include "media/crc.h"
#include "media/versioncompare.h"

namespace dzv {

// A function-local static, so the mutex is built on first use whatever the order of static
// initialisation. runStateMutex below hands out this same object, so code reaching it through
// either name is serialised against the other.
std::mutex& transferStateMutex() {
    static std::mutex mu;
    return mu;
}

namespace {

// Bytes per read and write when files are copied, compressed or unpacked.
constexpr std::size_t IO_BUFFER_SIZE = std::size_t{1} << 20;
// Leading text of a placeholder file in the media. After a failure, extractGZFile and
// createZipFile check for it and treat the source as a plain file rather than as compressed data.
constexpr const char* UPDATE_PLACEHOLDER_TEXT = "New file in the update";

// The run state is shared by every worker of a copy pool: each change made
// here goes through this lock.
std::mutex& runStateMutex() { return transferStateMutex(); }

// Uses lstat, so a symbolic link is reported as the link itself. The out parameter is written even
// on failure, with a zeroed struct, so callers must check the result before reading st_mode.
bool lstatOk(const std::string& path, struct stat* st = nullptr) {
    struct stat s {};
    bool ok = ::lstat(path.c_str(), &s) == 0;
    if (st) *st = s;
    return ok;
}

bool inList(const StringList& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The absolute, normalised form of an absolute path ("." and ".." resolved
// textually); "" for a relative path.
std::string normalizeAbsolute(const std::string& path) {
    // Worked example: "/opt//a/./b/../c/" yields opt, a, b, .., c once empty and "." parts are
    // dropped; the ".." pops b, and the result is "/opt/a/c". A ".." at the root is dropped, so
    // "/../x" gives "/x", and "/" alone gives "/".
    if (path.empty() || path[0] != '/') return {};
    std::vector<std::string> parts;
    for (auto& part : split(path, "/")) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return "/" + join(parts, "/");
}

// True when every directory level of `base`/`rel` below `base`, except the
// last component, is a real directory (not a link): removing or reading the
// path can then never reach outside `base`.
bool noLinkBetween(const std::string& base, const std::string& rel) {
    // The loop stops one part short of the end, so the final entry may itself be a link and is
    // then handled as a link by the caller. Example: base "/h" and rel "a/b/f" check "/h/a" and
    // "/h/a/b"; empty parts from doubled slashes are skipped.
    auto parts = split(rel, "/");
    std::string cur = base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        cur = joinPath(cur, parts[i]);
        if (!isDirNoFollow(cur)) return false;
    }
    return true;
}

// A directory that the installer may unpack into, remove from or record as
// the target of an archive: absolute, normalised, not a system directory.
bool acceptableTargetDir(const std::string& dir) {
    // The normalised form must equal the stripSlashes form, so a path with "." or ".." components,
    // which normalises to something else, is refused even when it would resolve inside an allowed
    // tree.
    return !dir.empty() && dir[0] == '/' && normalizeAbsolute(dir) == stripSlashes(dir) && !isSystemDirectory(dir);
}

// Prefers the message carried by the result and falls back to the text of its saved errno.
std::string fsError(const FsResult& r) { return r.error.empty() ? std::strerror(r.errnum) : r.error; }

// Records a path the installer is about to create or change.
void recordChange(const std::string& path, bool existed) {
    NLLL().update(path, existed ? ChangeKind::Updated : ChangeKind::Created);
}

// Owns one libarchive read handle for the life of the object. error() returns the handle's last
// message, or a fixed text when libarchive has none.
struct ArchiveReader {
    struct archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    std::string error() const { return archive_error_string(a) ? archive_error_string(a) : "unknown error"; }
};

// Takes ownership of a write handle made by the caller, either for writing an archive file or for
// writing to disk, and frees it on destruction.
struct ArchiveWriter {
    struct archive* a;
    explicit ArchiveWriter(struct archive* w) : a(w) {}
    ~ArchiveWriter() { archive_write_free(a); }
    std::string error() const { return archive_error_string(a) ? archive_error_string(a) : "unknown error"; }
};

// Every compression filter and archive format libarchive supports is enabled, so a compressed tar
// is read directly without a separate decompression step. Reads go in 1 MiB blocks.
bool openForReading(ArchiveReader& r, const std::string& path) {
    archive_read_support_filter_all(r.a);
    archive_read_support_format_all(r.a);
    return archive_read_open_filename(r.a, path.c_str(), IO_BUFFER_SIZE) == ARCHIVE_OK;
}

// Checks one member: name, hard-link target, and that it does not lie below a
// symbolic link member of the same archive. Returns the reason when refused.
std::optional<std::string> memberProblem(struct archive_entry* e, const std::set<std::string>& linkMembers) {
    // linkMembers holds the normalised names of symbolic-link members seen earlier in the same
    // pass, so only links that come before this member count. The checks run in this order: name,
    // member type, hard-link target, then the path prefixes of the member itself.
    const char* n = archive_entry_pathname(e);
    std::string name = n ? n : "";
    if (!isSafeMemberName(name)) return "unsafe member name";
    if (auto why = archiveMemberTypeProblem(archive_entry_filetype(e), archive_entry_hardlink(e) != nullptr))
        return why;
    if (const char* hl = archive_entry_hardlink(e)) {
        if (!isSafeMemberName(hl)) return fmt::format("unsafe hard link target {}", hl);
        std::string target = normalizeMemberName(hl);
        if (target.empty()) return "hard link to the target directory";
        // Each prefix ending before a slash is tested. Target "a/b/c" checks "a" and "a/b", so a
        // hard link cannot reach a file through a linked directory from the archive.
        for (auto pos = target.find('/'); pos != std::string::npos; pos = target.find('/', pos + 1))
            if (linkMembers.count(target.substr(0, pos))) return "hard link target below a symbolic link";
        if (linkMembers.count(target)) return "hard link to a symbolic link";
    }
    // The member's full name is not among the prefixes tested, so a link member does not refuse
    // itself; only later members below it are refused.
    std::string rel = normalizeMemberName(name);
    for (auto pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1))
        if (linkMembers.count(rel.substr(0, pos))) return "member below a symbolic link";
    return std::nullopt;
}

// Pass over the headers only: every member checked, the names in order.
ExtractResult listCheckedMembers(const std::string& path, const std::string& archive) {
    // Only headers are read; libarchive skips each member's data on the next header call. The
    // first refused member stops the pass, and a pass that ends with anything other than
    // end-of-archive is reported as a damaged archive. Names are kept as stored, not normalised.
    ExtractResult res;
    ArchiveReader r;
    if (!openForReading(r, path)) {
        res.ok = false;
        res.error = fmt::format("Failed to extract {}. Error:{}", archive, r.error());
        return res;
    }
    std::set<std::string> linkMembers;
    struct archive_entry* e;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        if (auto why = memberProblem(e, linkMembers)) {
            res.ok = false;
            res.error = fmt::format("Refusing to extract {}: member {}: {}", archive, name, *why);
            return res;
        }
        // Registered after the member passed its own checks, so later members that lie below this
        // link are refused by memberProblem.
        if (archive_entry_filetype(e) == AE_IFLNK) linkMembers.insert(normalizeMemberName(name));
        res.members.push_back(std::move(name));
    }
    if (rc != ARCHIVE_EOF) {
        res.ok = false;
        res.error = fmt::format("Failed to extract {}. Error:{}", archive, r.error());
    }
    return res;
}

// True means the archive's current members are left in place and overwritten on unpack instead of
// being removed first. The basename is compared against a fixed list and then against fnmatch
// patterns; without an install directory only those two tests apply.
bool overwritesMembers(const std::string& archive, const TransferSettings& settings) {
    const std::string name = baseName(archive);
    if (inList(OVERWRITE_TAR_FILES, name)) return true;
    for (const auto& pattern : OVERWRITE_TAR_PATTERNS)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    if (!settings.installDir.empty()) {
        const std::string dir = normalizeAbsolute(dirName(archive));
        for (const auto& d : OVERWRITE_FILES_IN_DIRECTORIES) {
            std::string under = normalizeAbsolute(joinPath(stripSlashes(settings.installDir), d));
            // The "/" appended to the prefix keeps a sibling such as "<dir>2" from matching
            // "<dir>". Both sides are normalised, so spelling differences in the paths do not
            // matter.
            if (dir == under || startsWith(dir, under + "/")) return true;
        }
    }
    return false;
}

// Removes `base`/`rel` (a directory as a whole tree, a link as the link) when
// it exists and no level on the way is a link.
bool removeBelow(const std::string& base, const std::string& rel, std::string& error) {
    if (rel.empty()) return true;  // never the base itself
    // A link on the way counts as nothing to remove: a warning is logged and true returned, so the
    // caller carries on with the other members.
    if (!noLinkBetween(base, rel)) {
        getLog().warning(fmt::format("Not removing {}: a directory on its path is a link", joinPath(base, rel)));
        return true;
    }
    const std::string path = joinPath(base, rel);
    struct stat st {};
    // An entry lstat cannot see is taken as already gone. Because lstat is used, a directory is
    // removed as a whole tree, while a link to a directory is removed as the link only.
    if (!lstatOk(path, &st)) return true;
    FsResult r = S_ISDIR(st.st_mode) ? guarded::rmtree(path) : guarded::remove(path);
    if (!r) {
        error = fsError(r);
        return false;
    }
    return true;
}

std::optional<std::string> readWholeFile(const std::string& path) { return dzv::readFile(path); }

// Text lines with trailing white space stripped.
std::vector<std::string> strippedLines(const std::string& text) {
    // Example: the lines "a " and "", then "b" followed by a carriage return, give {"a", "", "b"}.
    // The carriage return counts as white space, a final newline adds no empty last line, and
    // empty text gives an empty list.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// Bytes below 0x20, newline and tab among them, and DEL count; bytes of 0x80 and above pass
// because of the unsigned cast. Used where a newline in a value would break a line-based or shell
// file.
bool hasControlChar(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Writes an open file descriptor completely.
bool writeAll(int fd, const void* data, std::size_t size) {
    // Repeats after short writes and after EINTR. On any other error it returns false with errno
    // still set by write, which callers put in their message. A zero size returns true at once.
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool startsWithPlaceholder(const std::string& source) {
    // A single read of at most 64 bytes is checked, so only a file that begins with the
    // placeholder text counts. An unreadable or empty file counts as not a placeholder.
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buf[64];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    return n > 0 && startsWith(std::string_view(buf, static_cast<std::size_t>(n)), UPDATE_PLACEHOLDER_TEXT);
}

// A new file for writing at `dest` (an existing one is removed first).
OpenResult createOutput(const std::string& dest, mode_t mode) {
    // Removing first means a link at dest is replaced rather than written through, and the new
    // file gets the given mode instead of the old file's. The removal result is not checked; a
    // failure shows up in the open.
    if (lstatOk(dest)) guarded::remove(dest);
    return guarded::open(dest, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// Declared ahead because inflateFile, defined next, calls it.
bool inflateToFd(const std::string& source, int outFd, const std::string& dest, std::string& error);

bool inflateFile(const std::string& source, const std::string& dest, std::string& error) {
    // The output is created before the input is opened, so a missing source still leaves an empty
    // dest, which extractGZFile then removes.
    OpenResult out = createOutput(dest, 0644);
    if (!out) {
        error = fsError(out.result);
        return false;
    }
    return inflateToFd(source, out.fd.get(), dest, error);
}

// Decompresses `source` (gzip, several members allowed) into `outFd`.
bool inflateToFd(const std::string& source, int outFd, const std::string& dest, std::string& error) {
    // Accepts only gzip framing (window bits 15 plus 16). Concatenated gzip members are inflated
    // one after another into the same output. The input must end exactly at the end of a member,
    // and an empty input is an error because no stream was seen.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        error = fmt::format("{}: {}", std::strerror(errno), source);
        return false;
    }
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    z_stream zs{};
    // The returns before the guard below is set up skip inflateEnd, which is only needed after a
    // successful init.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        error = "inflateInit2 failed";
        return false;
    }
    // From here, every return path ends the stream through this guard.
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* z) { inflateEnd(z); });
    auto inBuf = std::make_unique<unsigned char[]>(IO_BUFFER_SIZE);
    auto outBuf = std::make_unique<unsigned char[]>(IO_BUFFER_SIZE);
    bool sawStream = false, ended = false;
    for (;;) {
        ssize_t n = ::read(in.get(), inBuf.get(), IO_BUFFER_SIZE);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = fmt::format("{}: {}", std::strerror(errno), source);
            return false;
        }
        if (n == 0) break;
        zs.next_in = inBuf.get();
        zs.avail_in = static_cast<uInt>(n);
        // The inner loop runs until this read's bytes are used up. Each pass empties a fresh 1 MiB
        // output buffer to the descriptor before inflating again.
        while (zs.avail_in > 0) {
            if (ended) {  // another gzip member follows
                inflateReset(&zs);
                ended = false;
            }
            zs.next_out = outBuf.get();
            zs.avail_out = static_cast<uInt>(IO_BUFFER_SIZE);
            int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR is not fatal: it only means no progress was possible with the current
            // buffers, which happens when the input runs out mid-stream.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                error = fmt::format("{}: {}", source, zs.msg ? zs.msg : "invalid compressed data");
                return false;
            }
            sawStream = true;
            std::size_t have = IO_BUFFER_SIZE - zs.avail_out;
            if (have && !writeAll(outFd, outBuf.get(), have)) {
                error = fmt::format("{}: {}", std::strerror(errno), dest);
                return false;
            }
            // After Z_STREAM_END with bytes still left, the next pass resets for the following
            // member. A Z_BUF_ERROR that produced nothing sends the loop back to read more input.
            if (rc == Z_STREAM_END) ended = true;
            else if (rc == Z_BUF_ERROR && have == 0) break;
        }
    }
    // Example: a gzip file cut off halfway inflates what it can, then reaches end of file with
    // ended still false and fails here; extractGZFile then removes the partial output.
    if (!sawStream || !ended) {
        error = fmt::format("{}: unexpected end of compressed data", source);
        return false;
    }
    return true;
}

}  // namespace

// ---- Names -------------------------------------------------------------------

bool isArchiveName(std::string_view path) {
    // A suffix match against the listed extensions, so a multi-part extension is compared whole.
    for (const auto& ext : VALID_TAR_FILE_EXTENSIONS)
        if (endsWith(path, ext)) return true;
    return false;
}

// The info file sits beside the archive and is named by appending the extension to the full path.
std::string getTarInfoFileName(const std::string& path) { return path + NLTARINFOFILE_EXTENSION; }

// Gives nullopt both for a name that is not an archive and for an archive with no regular info
// file next to it.
std::optional<std::string> getSaveTarInfoFilePath(const std::string& path) {
    if (!isArchiveName(path)) return std::nullopt;
    std::string info = getTarInfoFileName(path);
    if (!isRegularFile(info)) return std::nullopt;
    return info;
}

bool isSafeMemberName(std::string_view name) {
    // Example: "./a//b" and "a/..b" pass, while "/a", "a/../b" and ".." fail. Only a whole ".."
    // component is refused; the NUL test matters for string_view input that carries one.
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    for (const auto& part : split(name, "/"))
        if (part == "..") return false;
    return true;
}

std::string normalizeMemberName(std::string_view name) {
    // Drops empty and "." parts but does not resolve "..", so callers check isSafeMemberName
    // first. Example: "./a//b/" becomes "a/b", and "./" becomes the empty string, which stands for
    // the target directory itself.
    std::vector<std::string> parts;
    for (auto& part : split(name, "/"))
        if (!part.empty() && part != ".") parts.push_back(part);
    return join(parts, "/");
}

// ---- Tar information files ---------------------------------------------------

std::optional<TarInfo> getTarDetailsFromInfoFile(const std::string& infoPath) {
    // Gives nullopt when the file is missing or unreadable; any readable text parses, even an
    // empty one.
    if (!isRegularFile(infoPath)) return std::nullopt;
    auto text = readWholeFile(infoPath);
    if (!text) return std::nullopt;
    return parseTarInfo(*text);
}

TarInfo parseTarInfo(std::string_view text) {
    // Line one is the directory the archive was unpacked into, line two the checksum, and the rest
    // are member names, with blank member lines dropped. Trailing white space is stripped from
    // every line, so a member name ending in a space does not survive the round trip.
    auto lines = strippedLines(std::string(text));
    TarInfo info;
    if (!lines.empty()) info.extractedPath = lines[0];
    if (lines.size() > 1) info.checksum = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (!lines[i].empty()) info.members.push_back(lines[i]);
    return info;
}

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
    // Fields are written in the order parseTarInfo reads them. A control character, above all a
    // newline, would shift every following line when read back, so the whole write is refused
    // instead.
    for (const std::string* line : {&info.extractedPath, &info.checksum}) {
        if (hasControlChar(*line)) {
            getLog().error(fmt::format("Refusing to write {}: a value holds a control character", infoPath));
            return false;
        }
        text += *line + "\n";
    }
    for (const auto& m : info.members) {
        if (hasControlChar(m)) {
            getLog().error(fmt::format("Refusing to write {}: member name holds a control character", infoPath));
            return false;
        }
        text += m + "\n";
    }
    // The atomic write leaves either the old file or the complete new one, never a partial info
    // file.
    FsResult r = guarded::writeFileAtomic(infoPath, text, 0644);
    if (!r) getLog().error(fmt::format("Failed to write tar info file {}: {}", infoPath, fsError(r)));
    return r.ok;
}

std::optional<std::string> saveNLTarInfoFile(const std::string& tarFilePath, const std::string& extractedPath,
                                             const std::string& checksum,
                                             const std::optional<std::string>& originalTarFilePath) {
    // The member names come from the archive at tarFilePath, but the info file is named after
    // originalTarFilePath when one is given.
    auto members = getTarMemberList(tarFilePath);
    if (!members) return std::nullopt;
    std::string infoPath = getTarInfoFileName(originalTarFilePath.value_or(tarFilePath));
    if (!writeTarInfoFile(infoPath, TarInfo{extractedPath, checksum, *members})) return std::nullopt;
    return infoPath;
}

// Reads a tar information file for an operation on its members: the
// recorded directory must be acceptable and every member name safe.
static std::optional<TarInfo> checkedInfo(const std::string& infoPath, std::string_view op) {
    // op is used only in log messages. The recorded directory must pass acceptableTargetDir and
    // every member must be a safe relative name before any caller touches a path built from them.
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return std::nullopt;
    if (!acceptableTargetDir(info->extractedPath)) {
        getLog().error(fmt::format("Refusing to {} using {}: directory {} is not acceptable", op, infoPath,
                                   info->extractedPath));
        return std::nullopt;
    }
    for (const auto& m : info->members) {
        if (!isSafeMemberName(m)) {
            getLog().error(fmt::format("Refusing to {} using {}: unsafe member {}", op, infoPath, m));
            return std::nullopt;
        }
    }
    return info;
}

bool removeTarMembersUsingInfoFile(const std::string& infoPath) {
    // A missing info file means nothing is recorded for removal, which counts as success.
    if (!isRegularFile(infoPath)) {
        getLog().info(fmt::format("Nothing to do as tar info file {} does not exists", infoPath));
        return true;
    }
    auto info = checkedInfo(infoPath, "remove members");
    if (!info) return false;
    bool ok = true;
    for (const auto& m : info->members) {
        std::string rel = normalizeMemberName(m);
        // Members whose path runs through a link, directories and entries that no longer exist are
        // all skipped without error, so only files and links are removed and every directory
        // stays. A failed removal is logged and the loop goes on; the result reports whether any
        // failed.
        if (rel.empty() || !noLinkBetween(info->extractedPath, rel)) continue;
        std::string path = joinPath(info->extractedPath, rel);
        struct stat st {};
        if (!lstatOk(path, &st) || S_ISDIR(st.st_mode)) continue;
        FsResult r = guarded::remove(path);
        if (!r) {
            getLog().error(fmt::format("Failed to remove {}: {}", path, fsError(r)));
            ok = false;
        }
    }
    return ok;
}

bool createTarUsingInfoFile(const std::string& infoPath, const std::string& sourceDir,
                            const std::string& destTarFilePath, bool ignoreNonExistingFiles) {
    // Unlike checkedInfo, only the member names are checked: the recorded directory is not used,
    // because members are read from sourceDir.
    if (!isRegularFile(infoPath)) {
        getLog().error(fmt::format("The source tar info file {} does not exist", infoPath));
        return false;
    }
    auto info = getTarDetailsFromInfoFile(infoPath);
    if (!info) return false;
    for (const auto& m : info->members)
        if (!isSafeMemberName(m)) {
            getLog().error(fmt::format("Refusing to pack {} using {}: unsafe member {}", destTarFilePath, infoPath, m));
            return false;
        }
    // For a ".gz" destination the tar is first written beside it without the suffix, then
    // compressed to the destination, and the plain tar is removed.
    const bool gz = endsWith(destTarFilePath, ".gz");
    const std::string tarPath = gz ? destTarFilePath.substr(0, destTarFilePath.size() - 3) : destTarFilePath;
    guarded::makedirs(dirName(destTarFilePath));
    guarded::makedirs(sourceDir);

    // Sampled before the writer opens the file, so the change is recorded as created or updated
    // correctly.
    bool existed = lstatOk(tarPath);
    {
        ArchiveWriter w(archive_write_new());
        archive_write_set_format_pax_restricted(w.a);
        // The disk reader only fills each entry's metadata. Physical symlink mode stores a link as
        // a link rather than its target, and the standard lookup fills user and group names from
        // the ids.
        struct archive* rd = archive_read_disk_new();
        std::unique_ptr<struct archive, int (*)(struct archive*)> rdGuard(rd, archive_read_free);
        archive_read_disk_set_symlink_physical(rd);
        archive_read_disk_set_standard_lookup(rd);
        recordChange(tarPath, existed);
        if (archive_write_open_filename(w.a, tarPath.c_str()) != ARCHIVE_OK) {
            getLog().error(fmt::format("Unable to create tar file {}: {}", tarPath, w.error()));
            return false;
        }
        auto buf = std::make_unique<char[]>(IO_BUFFER_SIZE);
        for (const auto& m : info->members) {
            std::string rel = normalizeMemberName(m);
            std::string path = joinPath(stripSlashes(sourceDir), rel);
            struct stat st {};
            // A member that is missing, or that lies below a link in sourceDir, counts as absent.
            // With ignoreNonExistingFiles it is skipped; otherwise the half-written tar is closed
            // and deleted.
            if (!lstatOk(path, &st) || !noLinkBetween(stripSlashes(sourceDir), rel)) {
                if (ignoreNonExistingFiles) {
                    getLog().info(fmt::format("Ingoring non existing file {} for tar file creation", path));
                    continue;
                }
                getLog().error(fmt::format("Unable to create tar file as member file {} does not exists", path));
                archive_write_close(w.a);
                guarded::remove(tarPath);
                return false;
            }
            std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                                     archive_entry_free);
            archive_entry_copy_sourcepath(e.get(), path.c_str());
            archive_entry_copy_pathname(e.get(), m.c_str());
            // The metadata comes from the lstat result just taken, with no descriptor, so a link
            // member is described as a link.
            archive_read_disk_entry_from_file(rd, e.get(), -1, &st);
            // Set again after the disk metadata is read, so the stored name is exactly the name
            // from the info file.
            archive_entry_copy_pathname(e.get(), m.c_str());
            // ARCHIVE_WARN, for example for metadata the format cannot hold, is accepted; only
            // worse results fail.
            if (archive_write_header(w.a, e.get()) < ARCHIVE_WARN) {
                getLog().error(fmt::format("Unable to add {} to {}: {}", path, tarPath, w.error()));
                return false;
            }
            if (S_ISREG(st.st_mode)) {
                // O_NOFOLLOW makes the open fail if the member was replaced by a link after the
                // lstat above. Data is streamed in 1 MiB blocks.
                FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                if (!fd.valid()) {
                    getLog().error(fmt::format("Unable to read {}: {}", path, std::strerror(errno)));
                    return false;
                }
                for (;;) {
                    ssize_t n = ::read(fd.get(), buf.get(), IO_BUFFER_SIZE);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    archive_write_data(w.a, buf.get(), static_cast<std::size_t>(n));
                }
            }
        }
        // Closing writes the end-of-archive blocks, so a write error detected only then still
        // fails the call.
        if (archive_write_close(w.a) != ARCHIVE_OK) {
            getLog().error(fmt::format("Unable to create tar file {}: {}", tarPath, w.error()));
            return false;
        }
    }
    if (gz) {
        bool ok = createZipFile(tarPath, destTarFilePath);
        guarded::remove(tarPath);
        if (!ok) {
            getLog().error(fmt::format("Failed to create zip file {} using tar file {}", destTarFilePath, tarPath));
            return false;
        }
    }
    return true;
}

bool copyUsingTarInfoFile(const std::string& infoPath, const std::string& destDir,
                          const std::optional<std::string>& srcDir, bool ignoreNonExistingFiles) {
    // Source files come from srcDir when given, else from the recorded directory; the recorded
    // directory must be acceptable either way.
    auto info = checkedInfo(infoPath, "copy members");
    if (!info) return false;
    const std::string from = stripSlashes(srcDir.value_or(info->extractedPath));
    for (const auto& m : info->members) {
        std::string rel = normalizeMemberName(m);
        if (rel.empty()) continue;
        std::string src = joinPath(from, rel);
        struct stat st {};
        // stat follows a final link, so a member that is a link to a regular file is copied as the
        // file's contents.
        if (!noLinkBetween(from, rel) || ::stat(src.c_str(), &st) != 0) {
            if (ignoreNonExistingFiles) continue;
            getLog().error(fmt::format("source file {} does not exist", src));
            return false;
        }
        // Only regular files are copied; directories and other kinds are skipped, and parent
        // levels are created as the files inside them need them.
        if (!S_ISREG(st.st_mode)) continue;
        std::string dest = joinPath(stripSlashes(destDir), rel);
        if (FsResult r = guarded::makedirs(dirName(dest)); !r) {
            getLog().error(fmt::format("Unable to create {}: {}", dirName(dest), fsError(r)));
            return false;
        }
        if (FsResult r = guarded::copy2(src, dest); !r) {
            getLog().error(fmt::format("Unable to copy {} to {}: {}", src, dest, fsError(r)));
            return false;
        }
    }
    return true;
}

// ---- Archives ----------------------------------------------------------------

std::optional<std::vector<std::string>> getTarMemberList(const std::string& path) {
    // A ".zip" name is refused by its suffix, although the reader itself could open one. Names are
    // returned as stored, "./" and directory entries included; a damaged archive gives nullopt
    // rather than a partial list.
    if (endsWith(path, ".zip")) return std::nullopt;
    ArchiveReader r;
    if (!openForReading(r, path)) return std::nullopt;
    std::vector<std::string> names;
    struct archive_entry* e;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK)
        names.emplace_back(archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
    if (rc != ARCHIVE_EOF) return std::nullopt;
    return names;
}

namespace {

// A fresh directory inside the target that an archive is unpacked into before
// its members are moved into place. Removed, without following links, when
// it goes out of scope; it is never recorded as a change of the run.
class StagingDir {
public:
    StagingDir() = default;
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    // std::filesystem::remove_all removes a link inside the stage as a link, never its target.
    // Errors are ignored because a destructor cannot report them.
    ~StagingDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // mkdtemp replaces the six X characters and creates the directory with mode 0700. Example:
    // archive "/m/pkg.tar" in process 42 gives "<parent>/.pkg.tar.tmp-42-" plus six random
    // characters. The basename is cut to 100 characters so the component stays within the usual
    // 255-byte name limit.
    bool create(const std::string& parent, const std::string& archive, std::string& error) {
        std::string name = baseName(archive).substr(0, 100);
        std::string pattern = fmt::format("{}/.{}.tmp-{}-XXXXXX", parent, name, ::getpid());
        if (!::mkdtemp(pattern.data())) {
            error = fmt::format("{}: {}", std::strerror(errno), parent);
            return false;
        }
        path_ = pattern;
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One member as seen while staging: name as stored for reports, rel normalised for paths (empty
// for the target directory itself), and whether it is a directory.
struct StagedMember {
    std::string name;  // as stored
    std::string rel;   // normalised
    bool isDir = false;
};

// Unpacks the archive at `path` in one pass into `stage`, checking every
// member before it is written. Hard links to earlier members are made inside
// the stage; others point at `dest`, where the archive lands.
ExtractResult stageArchive(const std::string& path, const std::string& archive, const std::string& stage,
                           const std::string& dest, std::vector<StagedMember>& staged) {
    // The writer's secure options refuse ".." in paths and refuse to write through a link, and
    // times and permission bits from the archive are restored. Members are appended to staged and
    // res.members as they are read, so on failure both hold a partial list, which the caller
    // discards.
    ExtractResult res;
    auto failWith = [&](std::string msg) {
        res.ok = false;
        res.error = std::move(msg);
        return res;
    };
    ArchiveReader r;
    if (!openForReading(r, path))
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, r.error()));
    ArchiveWriter w(archive_write_disk_new());
    archive_write_disk_set_options(w.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    std::set<std::string> linkMembers;
    std::set<std::string> written;  // members already in the stage
    struct archive_entry* e;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        if (auto why = memberProblem(e, linkMembers))
            return failWith(fmt::format("Refusing to extract {}: member {}: {}", archive, name, *why));
        // Same link bookkeeping as listCheckedMembers: a member below an earlier link member is
        // refused before anything of it is written.
        if (archive_entry_filetype(e) == AE_IFLNK) linkMembers.insert(normalizeMemberName(name));
        res.members.push_back(name);
        const std::string rel = normalizeMemberName(name);
        const bool isDir = archive_entry_filetype(e) == AE_IFDIR;
        staged.push_back({name, rel, isDir});
        if (rel.empty()) continue;  // "./": the target directory itself keeps its mode and times
        // Each member is written under an absolute path inside the stage, so nothing reaches the
        // target during this pass.
        archive_entry_set_pathname(e, (stage + "/" + rel).c_str());
        // Example: if member "b" is a hard link to "a" and "a" was written earlier in this pass,
        // the link points at "<stage>/a"; otherwise it points at "<dest>/a", an entry already in
        // the target.
        if (const char* hl = archive_entry_hardlink(e)) {
            const std::string target = normalizeMemberName(hl);
            archive_entry_set_hardlink(e, ((written.count(target) ? stage : dest) + "/" + target).c_str());
        }
        if (archive_write_header(w.a, e) < ARCHIVE_WARN)
            return failWith(fmt::format("Refusing to extract {}: member {}: {}", archive, name, w.error()));
        // Empty members and directories have no data. The block API carries offsets, so holes in
        // sparse files stay holes.
        if (archive_entry_size(e) > 0) {
            const void* buf;
            size_t size;
            la_int64_t off;
            int dr;
            while ((dr = archive_read_data_block(r.a, &buf, &size, &off)) == ARCHIVE_OK)
                if (archive_write_data_block(w.a, buf, size, off) < ARCHIVE_WARN)
                    return failWith(
                        fmt::format("Failed to extract {}. Error:{}: {}", archive, name, w.error()));
            if (dr != ARCHIVE_EOF)
                return failWith(fmt::format("Failed to extract {}. Error:{}: {}", archive, name, r.error()));
        }
        if (archive_write_finish_entry(w.a) < ARCHIVE_WARN)
            return failWith(fmt::format("Failed to extract {}. Error:{}: {}", archive, name, w.error()));
        // Only a member that was written in full counts as available to later hard links.
        written.insert(rel);
    }
    if (rc != ARCHIVE_EOF) return failWith(fmt::format("Failed to extract {}. Error:{}", archive, r.error()));
    // Directory modes and times are applied here, before anything moves.
    if (archive_write_close(w.a) < ARCHIVE_WARN)
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, w.error()));
    return res;
}

// Records the members about to land in `dest`: each as created or updated,
// parent levels that do not exist yet as created.
void recordMemberChanges(const std::string& dest, const std::vector<StagedMember>& staged) {
    // knownDirs starts with dest, so the target itself is never recorded. Example: for rel
    // "a/b/f", with dest/a present and dest/a/b absent, "dest/a/b/" is recorded as created, then f
    // as created or updated by whether it exists; a later member "a/b" is not recorded again.
    std::set<std::string> knownDirs{dest};
    for (const auto& m : staged) {
        if (m.rel.empty()) continue;
        const std::string path = dest + "/" + m.rel;
        for (auto pos = m.rel.find('/'); pos != std::string::npos; pos = m.rel.find('/', pos + 1)) {
            std::string dir = dest + "/" + m.rel.substr(0, pos);
            if (knownDirs.count(dir)) continue;
            if (!lstatOk(dir)) NLLL().update(dir + "/", ChangeKind::Created);
            knownDirs.insert(dir);
        }
        // The trailing slash marks a directory in the record. Existence is sampled now, before the
        // merge changes it.
        if (!m.isDir || !knownDirs.count(path)) recordChange(m.isDir ? path + "/" : path, lstatOk(path));
        if (m.isDir) knownDirs.insert(path);
    }
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    // An unreadable directory gives an empty list; the order is whatever readdir returns.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return names;
    while (struct dirent* ent = ::readdir(d.get())) {
        std::string_view n = ent->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    return names;
}

// Moves the staged entries below `stage`/`rel` to `dest`/`rel`, the way the
// archive writer would have put them there: a missing entry arrives whole (one
// rename), an existing directory receives the staged contents (and the mode
// and times of a directory member), anything else is replaced. A link in the
// target is never written through. The problem, naming the member, on failure.
std::optional<std::string> mergeStaged(const std::string& stage, const std::string& dest,
                                       const std::string& rel, const std::set<std::string>& memberDirs) {
    // Walks the stage depth first; rel is the path below both roots, empty at the top. Each staged
    // entry either moves whole, joins an existing directory, or replaces what is there. The first
    // problem stops the walk, and entries already moved stay moved.
    for (const auto& name : entriesOf(rel.empty() ? stage : stage + "/" + rel)) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string from = stage + "/" + r, to = dest + "/" + r;
        struct stat fs {
        }, ts{};
        // lstat of the staged entry. Its mode and times are what a directory member applies to an
        // existing target directory.
        if (!lstatOk(from, &fs)) return fmt::format("member {}: {}", r, std::strerror(errno));
        // The staged directory's contents join the existing directory `to`.
        auto joinDirectory = [&]() -> std::optional<std::string> {
            if (auto problem = mergeStaged(stage, dest, r, memberDirs)) return problem;
            // Applied after the contents are merged, because moving entries into the directory
            // changes its times again. When an existing directory is joined, only directories that
            // were archive members pass on their mode and times; the 07777 mask keeps the setuid,
            // setgid and sticky bits.
            if (memberDirs.count(r)) {
                const struct timespec times[2] = {fs.st_atim, fs.st_mtim};
                if (::fchmodat(AT_FDCWD, to.c_str(), fs.st_mode & 07777, 0) != 0 ||
                    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
                    return fmt::format("member {}: {}", r, std::strerror(errno));
            }
            return std::nullopt;
        };
        // The target is examined with lstat, so a link in the target is seen as a link and never
        // followed.
        const bool existed = lstatOk(to, &ts);
        if (existed) {
            if (S_ISDIR(fs.st_mode) && S_ISDIR(ts.st_mode)) {
                if (auto problem = joinDirectory()) return problem;
                continue;
            }
            // An empty staged directory may replace a link: the link is unlinked below and the
            // directory moved in. A non-empty one would put members behind the link, so it is
            // refused, naming its first entry.
            if (S_ISDIR(fs.st_mode) && S_ISLNK(ts.st_mode)) {
                auto inside = entriesOf(from);
                if (!inside.empty())
                    return fmt::format("member {}/{}: cannot extract through the symbolic link {}", r,
                                       inside.front(), to);
            }
            // A directory is replaced only when empty; a file or link always.
            int rm = S_ISDIR(ts.st_mode)   ? ::rmdir(to.c_str())
                     : S_ISDIR(fs.st_mode) ? ::unlink(to.c_str())
                                           : 0;
            // By types: a target directory is removed with rmdir, which fails when it holds
            // anything, so a staged file never replaces a non-empty directory. A staged directory
            // over a file or link unlinks it. A file or link over a file or link removes nothing,
            // because the rename below replaces it in one step.
            if (rm != 0) return fmt::format("member {}: cannot replace {}: {}", r, to, std::strerror(errno));
        }
        // Only a file or link replaces what is there in one step; anything
        // else arrives where nothing is, so a directory another copy of this
        // run has just made is joined, never swapped away from under it.
        const bool replacing = existed && !S_ISDIR(fs.st_mode) && !S_ISDIR(ts.st_mode);
        // RENAME_NOREPLACE makes the move fail with EEXIST if something appeared at the target
        // after the checks above, instead of replacing it.
        int moved = replacing ? ::rename(from.c_str(), to.c_str())
                              : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        // EINVAL means the filesystem does not support the flag, so a plain rename is used.
        if (moved != 0 && !replacing && errno == EINVAL) moved = ::rename(from.c_str(), to.c_str());
        if (moved != 0) {
            const int err = errno;
            // A directory that another copy of this run made meanwhile: the
            // staged contents join it.
            if ((err == ENOTEMPTY || err == EEXIST) && S_ISDIR(fs.st_mode) && isDirNoFollow(to)) {
                if (auto problem = joinDirectory()) return problem;
                continue;
            }
            // A mount point inside the target: copied across, then removed.
            if (err != EXDEV)
                return fmt::format("member {}: cannot move it into {}: {}", r, dest, std::strerror(err));
            if (FsResult moved = guarded::move(from, to); !moved)
                return fmt::format("member {}: cannot move it into {}: {}", r, dest, fsError(moved));
        }
    }
    return std::nullopt;
}

// Runs between unpacking and moving into place, with the member names; false
// stops the extraction (the hook logs why).
using BeforeMerge = std::function<bool(const std::vector<std::string>& members)>;

// Unpacks the archive at `path` (read once, compressed or not) below
// `destDir`; messages name it `archive`. Every member is checked and the
// whole archive unpacked into a staging directory inside the target before
// anything in the target changes, so a refused member or a damaged archive
// leaves the target as it was. `turn` is awaited once the archive is staged.
ExtractResult unpackArchiveAs(const std::string& path, const std::string& archive, const std::string& destDir,
                              const BeforeMerge& beforeMerge = {}, const LandingTurn& turn = {}) {
    // failWith also logs the message, which the failure results relayed from stageArchive are not.
    // The steps run in this order: make the target, resolve its real path, stage, wait for the
    // turn, take the landing lock, run beforeMerge, record changes, merge.
    ExtractResult res;
    auto failWith = [&](std::string msg) {
        res.ok = false;
        res.error = std::move(msg);
        getLog().error(res.error);
        return res;
    };
    // makedirs comes first because a directory that does not exist yet has no real path to
    // resolve.
    if (FsResult r = guarded::makedirs(destDir); !r)
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, fsError(r)));
    // Written below the real path of the target, reached without following
    // an untrusted link, so the link checks of the writer only ever look at
    // levels that belong to the archive.
    std::string dest;
    if (FsResult r = beneath::realDirectory(destDir, dest); !r)
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, fsError(r)));

    // The stage lives inside the real target, so the moves are renames within one filesystem
    // except across mount points. Its destructor removes whatever is left in it on every return
    // path, the successful one included.
    StagingDir stage;
    std::string error;
    if (!stage.create(dest, archive, error))
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, error));
    std::vector<StagedMember> staged;
    // A refused member or a damaged archive returns here; only the stage has been written, and the
    // destructor removes it.
    res = stageArchive(path, archive, stage.path(), dest, staged);
    if (!res) return failWith(res.error);
    // A stop is logged as information, not as an error, and the staged copy is discarded.
    if (turn && !turn()) {
        getLog().info(fmt::format("The copy stopped before {} was moved into place", archive));
        res.ok = false;
        res.error = fmt::format("Failed to extract {}: the copy stopped", archive);
        return res;
    }
    // Archives unpack side by side, but they land one at a time: two of them
    // never race for the same directory of the target.
    static std::mutex landing;
    // A function-local static, so merges are serialised across every thread of the process while
    // staging above runs in parallel.
    std::lock_guard landingLock(landing);
    // beforeMerge sees the member list only after the archive is fully staged, so old members are
    // removed only once the new archive is known to be complete.
    if (beforeMerge && !beforeMerge(res.members)) {
        res.ok = false;
        res.error = fmt::format("Failed to extract {}", archive);
        return res;
    }
    // Changes are recorded before the merge, while lstat still shows which entries already exist.
    recordMemberChanges(dest, staged);
    std::set<std::string> memberDirs;
    for (const auto& m : staged)
        if (m.isDir && !m.rel.empty()) memberDirs.insert(m.rel);
    // memberDirs lets mergeStaged tell archive directories from parent levels the disk writer made
    // on its own.
    if (auto problem = mergeStaged(stage.path(), dest, "", memberDirs))
        return failWith(fmt::format("Refusing to extract {}: {}", archive, *problem));
    return res;
}

}  // namespace

// No hook and no turn: nothing is removed beforehand, and the merge starts as soon as staging
// ends.
ExtractResult unpackArchive(const std::string& archive, const std::string& destDir) {
    return unpackArchiveAs(archive, archive, destDir);
}

bool removeTarMembers(const std::string& tarFilePath) {
    // Every member is checked before anything is removed, so a damaged or refused archive removes
    // nothing.
    auto listed = listCheckedMembers(tarFilePath, tarFilePath);
    if (!listed) {
        getLog().error(listed.error);
        return false;
    }
    // Members are removed from the archive's own directory. A directory member is removed as a
    // whole tree, unlike in removeTarMembersUsingInfoFile, which leaves directories; the "./"
    // member normalises to empty and removeBelow ignores it.
    const std::string base = dirName(tarFilePath);
    if (!acceptableTargetDir(normalizeAbsolute(base))) {
        getLog().error(fmt::format("Refusing to remove the members of {} from {}", tarFilePath, base));
        return false;
    }
    bool ok = true;
    for (const auto& m : listed.members) {
        std::string error;
        if (!removeBelow(base, normalizeMemberName(m), error)) {
            getLog().error(fmt::format("Failed to remove member {} of {}: {}", m, tarFilePath, error));
            ok = false;
        }
    }
    return ok;
}

bool extractTarFile(const std::string& tarFilePath, const std::optional<std::string>& outputDir,
                    const std::optional<std::string>& tarFileCheckSum, const TransferSettings& settings) {
    return extractTarFileFrom(tarFilePath, tarFilePath, outputDir, tarFileCheckSum, settings);
}

bool extractTarFileFrom(const std::string& source, const std::string& tarFilePath,
                        const std::optional<std::string>& outputDir, const std::optional<std::string>& tarFileCheckSum,
                        const TransferSettings& settings, const LandingTurn& turn) {
    // Target, in order of precedence: the metrics archive goes to its fixed place below the
    // install directory when one is set, otherwise outputDir, otherwise the working directory.
    std::string out;
    if (baseName(tarFilePath) == NLMETRICS_TAR && !settings.installDir.empty())
        out = joinPath(stripSlashes(settings.installDir), NLMETRICS_TAR_EXTRACT_LOC);
    else if (outputDir)
        out = *outputDir;
    else
        out = std::filesystem::current_path().string();
    getLog().info(fmt::format("Extracting {} to {}", tarFilePath, out));
    // Judged on the normalised form; a relative target normalises to the empty string and is
    // refused.
    if (!acceptableTargetDir(normalizeAbsolute(out))) {
        getLog().error(fmt::format("Refusing to extract {} into {}", tarFilePath, out));
        return false;
    }

    // Members of the previous install that bear the archive's names go first,
    // once the whole archive has been read without fault.
    BeforeMerge removeOld;
    // The old members are removed from the archive's own directory, which may differ from out, so
    // that directory must be acceptable too before any unpacking starts.
    if (!overwritesMembers(tarFilePath, settings)) {
        const std::string base = dirName(tarFilePath);
        if (!acceptableTargetDir(normalizeAbsolute(base))) {
            getLog().error(fmt::format("Refusing to remove the members of {} from {}", tarFilePath, base));
            return false;
        }
        // The reference to tarFilePath is used only while this call runs, because the hook runs
        // inside unpackArchiveAs below. The first failed removal stops the merge, so new members
        // never land over a half-removed old set.
        removeOld = [base, &tarFilePath](const std::vector<std::string>& members) {
            for (const auto& m : members) {
                std::string error;
                if (!removeBelow(base, normalizeMemberName(m), error)) {
                    getLog().error(
                        fmt::format("Failed to remove existing member {} of {}: {}", m, tarFilePath, error));
                    return false;
                }
            }
            return true;
        };
    } else {
        getLog().info(fmt::format("Overwrite and not delete existing members for {}", tarFilePath));
    }
    // source is what is read; tarFilePath names the archive in messages and picks its info file
    // and list entries.
    ExtractResult done = unpackArchiveAs(source, tarFilePath, out, removeOld, turn);
    if (!done) return false;

    // Archives on this list get no info file and are never added to the delete list.
    if (inList(DONOT_DELETE_TAR_FILES_LIST, baseName(tarFilePath))) {
        getLog().info(fmt::format("Not deleting tar file {}", tarFilePath));
        return true;
    }
    // The info file is written only when a checksum was given and the source still exists. It
    // records out and the member names as stored, so removeTarMembersUsingInfoFile and
    // copyUsingTarInfoFile can act on them later.
    if (tarFileCheckSum && lstatOk(source)) {
        std::string info = getTarInfoFileName(tarFilePath);
        if (!writeTarInfoFile(info, TarInfo{out, *tarFileCheckSum, done.members})) return false;
        getLog().info(fmt::format("Adding tar file {} to remove list", tarFilePath));
        std::lock_guard lock(runStateMutex());
        auto& list = runState().TAR_FILES_DELETE_LIST;
        // Several copy workers may reach this point, so the archive is added once, under the
        // shared lock.
        if (std::find(list.begin(), list.end(), tarFilePath) == list.end()) list.push_back(tarFilePath);
    }
    return true;
}

std::map<std::string, std::optional<std::string>> extractFileTypesFromTar(const std::string& tarFilePath,
                                                                          const TransferSettings& settings) {
    std::map<std::string, std::optional<std::string>> types;
    const std::string name = baseName(tarFilePath);
    // Nothing is unpacked here: headers are read to list the members, and only the permissions
    // list member's data is read, when that feature is on. Types are reported only for members
    // that already exist on disk as regular files under out, with nullopt where the list names no
    // type.
    if (inList(DONOT_UNTAR_LIST, name)) return types;
    std::string out = dirName(tarFilePath);
    if (name == NLMETRICS_TAR && !settings.installDir.empty())
        out = joinPath(stripSlashes(settings.installDir), NLMETRICS_TAR_EXTRACT_LOC);
    ArchiveReader r;
    if (!openForReading(r, tarFilePath)) return types;
    std::vector<std::string> members;
    std::optional<std::string> listText;
    struct archive_entry* e;
    while (archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
        std::string m = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        members.push_back(m);
        // Only a regular-file member whose normalised name equals the permissions list name is
        // read; a later copy of it replaces an earlier one.
        if (runState().ENABLE_FILETYPE_PERMISSIONS && normalizeMemberName(m) == TAR_FILE_PERMISSIONS_FILE &&
            archive_entry_filetype(e) == AE_IFREG) {
            std::string text;
            const void* buf;
            size_t size;
            la_int64_t off;
            while (archive_read_data_block(r.a, &buf, &size, &off) == ARCHIVE_OK)
                text.append(static_cast<const char*>(buf), size);
            listText = std::move(text);
        }
    }
    std::map<std::string, std::string> listed;
    if (listText) {
        for (const auto& line : strippedLines(*listText)) {
            auto words = splitWords(line);
            // Each line holds a path and a type word. Lines with fewer than two words, and entries
            // for the top directory itself, are ignored.
            if (words.size() < 2 || words[0] == "./" || words[0] == ".") continue;
            std::string rel = words[0];
            while (!rel.empty() && (rel.front() == '.' || rel.front() == '/')) rel.erase(0, 1);
            // Leading dots and slashes are stripped first, so "./bin/x" and "/bin/x" both become
            // "bin/x", and "../x" becomes "x" as well.
            if (rel.empty() || !isSafeMemberName(rel)) continue;
            // Keys are full paths under out, matching the keys built for the members below.
            listed[joinPath(out, normalizeMemberName(rel))] = words[1];
        }
    }
    for (const auto& m : members) {
        if (!isSafeMemberName(m)) continue;
        std::string rel = normalizeMemberName(m);
        if (rel.empty()) continue;
        std::string path = joinPath(out, rel);
        struct stat st {};
        // lstat is used, so a member that landed as a link is not reported.
        if (!lstatOk(path, &st) || !S_ISREG(st.st_mode)) continue;
        auto it = listed.find(path);
        types[path] = it == listed.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    return types;
}

// ---- gzip --------------------------------------------------------------------

bool extractGZFile(const std::string& source, const std::string& dest) {
    std::string error;
    if (inflateFile(source, dest, error)) return true;
    if (lstatOk(dest)) guarded::remove(dest);  // never leave a truncated output behind
    // A placeholder source is not gzip data, so it is copied unchanged in place of the inflated
    // file.
    if (startsWithPlaceholder(source)) {
        getLog().info("Dummy file is copied as initial installation does not have the file.");
        return guarded::copy2(source, dest).ok;
    }
    getLog().error(fmt::format("Exception raised at extractGZFile:{}", error));
    return false;
}

bool createZipFile(const std::string& source, const std::string& dest) {
    // On failure the partial output is removed. A placeholder source then counts as success with
    // no output written, whereas extractGZFile copies the placeholder.
    auto fail = [&](const std::string& error) {
        if (lstatOk(dest)) guarded::remove(dest);
        if (startsWithPlaceholder(source)) {
            getLog().info("Dummy file is copied as initial installation does not have the file.");
            return true;
        }
        getLog().error(fmt::format("Exception raised at createZipFile:{}", error));
        return false;
    };
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail(fmt::format("{}: {}", std::strerror(errno), source));
    OpenResult out = createOutput(dest, 0644);
    if (!out) return fail(fsError(out.result));
    z_stream zs{};
    // Compression level 5, gzip framing (window bits 15 plus 16), memory level 8.
    if (deflateInit2(&zs, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("deflateInit2 failed");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* z) { deflateEnd(z); });
    constexpr std::size_t CHUNK = 65536;
    auto inBuf = std::make_unique<unsigned char[]>(CHUNK);
    auto outBuf = std::make_unique<unsigned char[]>(CHUNK);
    // A read of zero bytes sets last, which turns the final deflate call into Z_FINISH, so an
    // empty source still yields a valid empty gzip stream.
    for (bool last = false; !last;) {
        ssize_t n = ::read(in.get(), inBuf.get(), CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("{}: {}", std::strerror(errno), source));
        }
        last = n == 0;
        zs.next_in = inBuf.get();
        zs.avail_in = static_cast<uInt>(n);
        // deflate is called again until it leaves room in the output buffer, which means it has
        // taken all the input given; with Z_FINISH that also means the trailer is written.
        do {
            zs.next_out = outBuf.get();
            zs.avail_out = CHUNK;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            if (!writeAll(out.fd.get(), outBuf.get(), CHUNK - zs.avail_out))
                return fail(fmt::format("{}: {}", std::strerror(errno), dest));
        } while (zs.avail_out == 0);
    }
    return true;
}

// ---- Instance files ----------------------------------------------------------

bool replacetmplstrings(const std::string& templatePath, const TransferSettings& settings) {
    // Only ".tmpl" names are handled. The output drops those five characters, so
    // "/h/Base/x.conf.tmpl" is written as "/h/Base/x.conf".
    if (!endsWith(templatePath, ".tmpl")) return false;
    auto text = readWholeFile(templatePath);
    if (!text) {
        getLog().error(fmt::format("Unable to read template {}", templatePath));
        return false;
    }
    const std::string home = stripSlashes(settings.installDir);
    const std::string reg = settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot;
    // Tokens are replaced in list order on each line, so text produced by an earlier replacement
    // is seen by the later ones.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"@@NLREG@@", reg},           {"@@INSTANCE@@", settings.instance}, {"@@BUILD@@", settings.build},
        {"@@VERSION@@", settings.version}, {"@@INSDIR@@", home},          {"@@ORVDIR@@", home},
        {"@@LOGDIR@@", settings.logDir}, {"@@BASEDIR@@", home + "/Base"}, {"@@SSCRIPT@@", settings.serviceScript}};
    const std::string outPath = templatePath.substr(0, templatePath.size() - 5);
    const bool mongo = baseName(outPath) == MONGODB_CONF_FILENAME;
    std::string result;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        // Each line keeps its newline, so the output has the template's line endings, and a
        // missing final newline stays missing.
        std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        for (const auto& [token, value] : tokens) line = replaceAll(std::move(line), token, value);
        // For the MongoDB config only, a line holding "bindIp:" has the loopback address widened
        // to "localhost, " followed by the client host name.
        if (mongo && contains(line, "bindIp:"))
            line = replaceAll(std::move(line), "127.0.0.1", "localhost, " + settings.clientHostName);
        result += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Written with mode 0755, then recorded in the run state as a text executable under the shared
    // lock.
    FsResult r = guarded::writeFileAtomic(outPath, result, 0755);
    if (!r) {
        getLog().error(fmt::format("Unable to write {}: {}", outPath, fsError(r)));
        return false;
    }
    std::lock_guard lock(runStateMutex());
    runState().installedBinariesFileType[outPath] = {"TEXTEXEC", false};
    return true;
}

std::optional<std::string> shellAssignments(const std::vector<std::pair<std::string, std::string>>& values,
                                            const std::string& path) {
    // Each value goes inside double quotes, where only a quote, backslash, dollar sign or
    // backquote keeps its meaning, so values holding those or control characters are refused and
    // no value can end the quoting. Example: NLREG with value /r gives the line NLREG="/r"; export
    // NLREG. Names are not checked.
    std::string text;
    for (const auto& [name, value] : values) {
        if (hasControlChar(value) || value.find('"') != std::string::npos || value.find('\\') != std::string::npos ||
            value.find('$') != std::string::npos || value.find('`') != std::string::npos) {
            getLog().error(fmt::format("Refusing to write {}: the value of {} cannot be quoted", path, name));
            return std::nullopt;
        }
        text += fmt::format("{}=\"{}\"; export {}\n", name, value, name);
    }
    return text;
}

bool createvmfile(const std::string& path, const TransferSettings& settings) {
    // The instance name fills both of the first two variables.
    const std::string reg = settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot;
    auto text = shellAssignments({{"ORVANE_VM", settings.instance},
                                  {"ORVANE_INST", settings.instance},
                                  {"NLREG", reg},
                                  {"ORVANE_USER", settings.installUser}},
                                 path);
    if (!text) return false;
    if (FsResult r = guarded::makedirs(dirName(path)); !r) {
        getLog().error(fmt::format("Unable to create {}: {}", dirName(path), fsError(r)));
        return false;
    }
    FsResult r = guarded::writeFileAtomic(path, *text, 0644);
    if (!r) getLog().error(fmt::format("Unable to write {}: {}", path, fsError(r)));
    return r.ok;
}

// ---- Brand and detect scripts ----------------------------------------------------

// A copy of `src` at `dest` with the given mode (atomic replacement).
static bool installCopy(const std::string& src, const std::string& dest, std::optional<mode_t> mode) {
    FsResult r = guarded::copy(src, dest);
    if (r && mode) r = guarded::chmod(dest, *mode);
    if (!r) getLog().error(fmt::format("Unable to copy {} to {}: {}", src, dest, fsError(r)));
    return r.ok;
}

static bool writableDirectory(const std::string& dir) {
    // access checks against the real user and group ids; isDirNoFollow rejects a link to a
    // directory.
    return isDirNoFollow(dir) && ::access(dir.c_str(), W_OK) == 0;
}

bool copyBrandFiles(const std::string& brandName, const TransferSettings& settings) {
    // The list holds brandName, plus every name in NLLT_BRAND_NAMES when brandName is one of them
    // or the OEM id equals the given value; no name is added twice.
    std::vector<std::string> names{brandName};
    if (inList(NLLT_BRAND_NAMES, brandName) || settings.oemId == "119")
        for (const auto& n : NLLT_BRAND_NAMES)
            if (!inList(names, n)) names.push_back(n);
    const std::string base = joinPath(stripSlashes(settings.installDir), "Base");
    const std::string script = base + "/Orvane";
    const std::string sysDir = stripSlashes(facts().USR_BIN_LOCATION);
    const bool toSystem = facts().IS_ROOT_USER && writableDirectory(sysDir);
    bool ok = true;
    for (const auto& name : names) {
        // Each name becomes a file name in up to two directories, so one that is not a plain key
        // name is skipped and the call reports failure, while the other names are still installed.
        if (!isValidKeyName(name)) {
            getLog().error(
                fmt::format("Refusing to install the service script as '{}': not a plain file name", name));
            ok = false;
            continue;
        }
        // SIL clients get no copy in Base, and "Orvane" is the script itself, so it is not copied
        // onto itself.
        if (!runState().IS_SIL_CLIENT && name != "Orvane" &&
            !installCopy(script, base + "/" + name, std::nullopt))
            ok = false;
        // The copy into the system binary directory is made only for root when that directory is a
        // writable real directory, and it gets mode 0755.
        if (toSystem && !installCopy(script, sysDir + "/" + name, 0755)) ok = false;
    }
    return ok;
}

// Unless the client is SIL, the detect script is rebuilt from the "#DTCT" lines of the given file
// with that prefix cut off, so "#DTCTecho hi" becomes "echo hi"; a non-empty result is also copied
// to installer/detect. An existing non-empty dtct is then copied to the system detect directory
// for root, or to the user's home otherwise. Failure there is only a warning, and the call still
// returns true.
bool updateDetectScript(const std::string& dodazivevaPath, const TransferSettings& settings) {
    const std::string installer = joinPath(stripSlashes(settings.installDir), "installer");
    const std::string dtct = installer + "/dtct";
    if (!runState().IS_SIL_CLIENT) {
        auto text = readWholeFile(dodazivevaPath);
        if (!text) {
            getLog().error(fmt::format("Unable to read {}", dodazivevaPath));
            return false;
        }
        std::string out;
        for (const auto& line : split(*text, "\n"))
            if (startsWith(line, "#DTCT")) out += line.substr(5) + "\n";
        guarded::makedirs(installer);
        if (FsResult r = guarded::writeFileAtomic(dtct, out, 0755); !r) {
            getLog().error(fmt::format("Unable to write {}: {}", dtct, fsError(r)));
            return false;
        }
        if (!out.empty() && !installCopy(dtct, installer + "/detect", 0755)) return false;
    }
    struct stat st {};
    // stat follows a link. A missing, non-regular or empty dtct leaves the outside copy alone.
    if (::stat(dtct.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    std::string dir;
    if (facts().IS_ROOT_USER) {
        dir = settings.systemDetectDir;
    } else {
        dir = !settings.userHome.empty() ? settings.userHome : facts().HOME;
        if (!dir.empty() && !isDirNoFollow(dir)) guarded::makedirs(dir, 0755);
    }
    const std::string target = joinPath(stripSlashes(dir), "detect");
    if (dir.empty() || !guarded::copy(dtct, target) || !guarded::chmod(target, 0755))
        getLog().warning(fmt::format("Unable to update {}; it may reside on a read-only system.", target));
    return true;
}

// ---- Staged registry transfer ------------------------------------------------------

namespace {

// Fills the "<INSTANCE>" and "<PKGID>" placeholders of a path pattern; with no package id the
// latter is replaced by nothing.
std::string registryFile(const char* pattern, const std::string& instance, const std::string& pkgId = "") {
    return replaceAll(replaceAll(pattern, "<INSTANCE>", instance), "<PKGID>", pkgId);
}

// Replaces every occurrence of `from` by `to` in the file, when it exists.
bool replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    // A missing file is success, and unchanged text is not rewritten, so the file keeps its mode
    // and times; a rewritten file gets mode 0644.
    if (!isRegularFile(path)) return true;
    auto text = readWholeFile(path);
    if (!text) {
        getLog().error(fmt::format("Unable to read {}", path));
        return false;
    }
    std::string changed = replaceAll(*text, from, to);
    if (changed == *text) return true;
    FsResult r = guarded::writeFileAtomic(path, changed, 0644);
    if (!r) getLog().error(fmt::format("Unable to write {}: {}", path, fsError(r)));
    return r.ok;
}

// Copies a registry file of the image to the same place in the real registry.
bool copyRegistryFile(const std::string& from, const std::string& to) {
    // Content is copied with an atomic write at 0644, not the source's mode, after the target's
    // parent levels are created.
    auto text = readWholeFile(from);
    if (!text) {
        getLog().error(fmt::format("Unable to read {}", from));
        return false;
    }
    guarded::makedirs(dirName(to));
    FsResult r = guarded::writeFileAtomic(to, *text, 0644);
    if (!r)
        getLog().error(fmt::format("Unable to copy {} to {}: {}", from, to, fsError(r)));
    else
        getLog().info(fmt::format("Copied {} to {}", from, to));
    return r.ok;
}

}  // namespace

bool transformAndCopyRegistryFiles(const std::vector<std::string>& pkgIDs,
                                   const std::vector<std::string>& installedUpdates,
                                   const TransferSettings& settings) {
    // The image is the registry copy inside the install directory; the real registry is the
    // configured root, or the platform default when none is set.
    const std::string home = stripSlashes(settings.installDir);
    const std::string realRoot =
        stripSlashes(settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot);
    // The instance name and package ids become parts of paths, so they are validated before any
    // path is built.
    if (!isValidInstanceName(settings.instance) || !acceptableTargetDir(home)) {
        getLog().error(fmt::format("Refusing to transfer the registry of instance '{}' below '{}'",
                                   settings.instance, settings.installDir));
        return false;
    }
    auto image = [&](const char* pattern, const std::string& pkg = "") {
        return home + "/" + registryFile(pattern, settings.instance, pkg);
    };
    auto real = [&](const char* pattern, const std::string& pkg = "") {
        return realRoot + "/" + registryFile(pattern, settings.instance, pkg);
    };

    // The image's ledgers name the directory it was staged in.
    std::string staging;
    // The image's ledgers may name the directory it was staged in. When that differs from the
    // install directory, every occurrence is rewritten to the install directory before anything is
    // copied.
    if (auto text = readWholeFile(image(STAGING_DIRECTORY_FILE))) staging = trim(*text);
    if (staging.empty()) {
        getLog().info(fmt::format("No staging directory is recorded in {}", image(STAGING_DIRECTORY_FILE)));
    } else if (stripSlashes(staging) != home) {
        // The transaction id file and each update directory's ledger files are rewritten; the "...
        // && ok" order in the loop gives every file its rewrite even after one has failed.
        bool ok = replaceInFile(image(TRANSACTION_ID_FILE), staging, home);
        const std::string updates = home + "/Updates";
        if (isDirNoFollow(updates))
            for (const auto& name : entriesOf(updates))
                if (isDirNoFollow(updates + "/" + name))
                    for (const char* file : {"updPrevBinTransactions", "updCheckSums", "skippedFilesList"})
                        ok = replaceInFile(updates + "/" + name + "/" + file, staging, home) && ok;
        // Any failed rewrite stops the transfer before the real registry is touched.
        if (!ok) return false;
    }
    // The transaction id file must copy; the per-package files below are copied only when present.
    if (!copyRegistryFile(image(TRANSACTION_ID_FILE), real(TRANSACTION_ID_FILE))) return false;

    for (const auto& pkg : pkgIDs) {
        if (!isValidPackageId(pkg)) {
            getLog().error(fmt::format("Refusing to transfer the update records of package '{}'", pkg));
            return false;
        }
        for (const char* pattern : {UPDATES_REGISTRY_FILE, CUMULATIVE_UPDATES_REGISTRY_FILE})
            if (isRegularFile(image(pattern, pkg)) &&
                !copyRegistryFile(image(pattern, pkg), real(pattern, pkg)))
                return false;
        const std::string packs = image(CUPACK_UPDATES_REGISTRY_FILE, pkg);
        if (!isRegularFile(packs)) continue;
        auto text = readWholeFile(packs);
        if (!text) {
            getLog().error(fmt::format("Unable to read {}", packs));
            return false;
        }
        // A package's cumulative pack record is copied only when every update it names is
        // installed. Each line names the text before "Required", trimmed, so a line "U1 Required
        // ..." names "U1", and blank lines name nothing.
        bool allInstalled = true;
        for (const auto& line : split(*text, "\n")) {
            std::string update = trim(line.substr(0, line.find("Required")));
            if (!update.empty() && !inList(installedUpdates, update)) allInstalled = false;
        }
        if (!allInstalled) {
            getLog().info(fmt::format("Not copying file = {}", packs));
            continue;
        }
        if (!copyRegistryFile(packs, real(CUPACK_UPDATES_REGISTRY_FILE, pkg))) return false;
    }
    return true;
}

// ---- Links -------------------------------------------------------------------

// A link `name` in `dir` to the relative `target`, replacing a link of that name.
static bool linkIn(const std::string& dir, const std::string& name, const std::string& target) {
    // An existing entry that is not a link is left alone and counts as success; an existing link
    // is removed and made again. The target is relative, so it resolves inside dir.
    const std::string path = joinPath(dir, name);
    struct stat st {};
    if (lstatOk(path, &st)) {
        if (!S_ISLNK(st.st_mode)) {
            getLog().info(fmt::format("{} exists and is not a link; left as it is", path));
            return true;
        }
        guarded::remove(path);
    }
    FsResult r = guarded::symlink(target, path);
    if (!r) getLog().error(fmt::format("Unable to link {} to {}: {}", path, target, fsError(r)));
    return r.ok;
}

// Both version-suffixed names point at the unversioned library beside them, in the suffix form of
// the platform; the second link is made only when the first succeeds.
bool LinkLibODBC(const std::string& installedFile) {
    const std::string dir = dirName(installedFile);
    if (facts().is_darwin)
        return linkIn(dir, "libodbc.1.dylib", "libodbc.dylib") && linkIn(dir, "libodbc.2.dylib", "libodbc.dylib");
    return linkIn(dir, "libodbc.so.1", "libodbc.so") && linkIn(dir, "libodbc.so.2", "libodbc.so");
}

// Example: "/l/libtirpc.so" gets the link "/l/libtirpc.so.0", which points at "libtirpc.so".
bool LinkLibtirpc(const std::string& installedFile) {
    return linkIn(dirName(installedFile), baseName(installedFile) + ".0", baseName(installedFile));
}

bool LinkLibssh2(const std::string& installedFile) {
    return linkIn(dirName(installedFile), baseName(installedFile) + ".1", baseName(installedFile));
}

// installedFile must lie under installDir and exist. Example: home "/h" and file "/h/Base/nlpkgrm"
// make "/h/nlpkgrm" point at "Base/nlpkgrm" and "/h/installer/nlpkgrm" point at "../Base/nlpkgrm".
// An existing link of that name is kept as it is; a non-link is removed first.
bool createSymLinkForNLPKGRM(const std::string& installedFile, const std::string& installDir) {
    const std::string home = stripSlashes(installDir);
    if (!startsWith(installedFile, home + "/") || !lstatOk(installedFile)) return false;
    const std::string rel = installedFile.substr(home.size() + 1);
    bool ok = true;
    for (const auto& [dir, target] : {std::pair{home, rel}, std::pair{home + "/installer", "../" + rel}}) {
        const std::string path = dir + "/nlpkgrm";
        struct stat st {};
        if (lstatOk(path, &st)) {
            if (S_ISLNK(st.st_mode)) continue;
            guarded::remove(path);
        }
        if (!isDirNoFollow(dir)) guarded::makedirs(dir);
        if (FsResult r = guarded::symlink(target, path); !r) {
            getLog().error(fmt::format("Unable to link {}: {}", path, fsError(r)));
            ok = false;
        }
    }
    return ok;
}

// ---- Removal -----------------------------------------------------------------

bool removeFile(const std::string& target, bool removeTarFileMembers) {
    // System directories are refused with false; a path that does not exist counts as success.
    const std::string t = stripSlashes(target);
    if (isSystemDirectory(t)) {
        getLog().info(fmt::format("{} is part of exclude list. Not deleting", target));
        return false;
    }
    struct stat st {};
    if (!lstatOk(t, &st)) {
        getLog().info(fmt::format("{} doesnt exist", target));
        return true;
    }
    // For an archive, its members are removed from its directory first, and the result of that
    // does not stop the removal of the archive itself. Names ending in "tar.bz2" or "tbz" are
    // included here besides the archive extensions.
    if (removeTarFileMembers && (isArchiveName(t) || endsWith(t, "tar.bz2") || endsWith(t, "tbz")))
        removeTarMembers(t);
    FsResult r;
    if (S_ISDIR(st.st_mode)) {
        const auto& keep = runState().PRODUCTIONDATADIR;
        getLog().info(fmt::format("Deleting directory: {} excluding: {}", target, keep.value_or("None")));
        // When the production data directory is this directory or lies below it, removeDir keeps
        // every entry named like its last component, together with the directories above such an
        // entry, and removes the rest; when it is this directory itself, nothing is removed.
        // Either way the call reports success.
        if (keep && !keep->empty() && (startsWith(*keep, t + "/") || *keep == t)) {
            removeDir(t, {baseName(stripSlashes(*keep))});
            return true;
        }
        r = guarded::rmtree(t);
    } else {
        r = guarded::remove(t);
    }
    if (!r) {
        getLog().error(fmt::format("Exception : {}", fsError(r)));
        return false;
    }
    return true;
}

// Removes the contents of dir except entries whose names are in excludeFiles, at any depth; dir
// itself always stays. Returns true when something was kept, so a parent keeps this directory too;
// a subdirectory that kept nothing is removed as a whole tree. A link or non-directory gives
// false.
bool removeDir(const std::string& dirname, const std::vector<std::string>& excludeFiles) {
    const std::string dir = stripSlashes(dirname);
    if (!isDirNoFollow(dir)) return false;
    if (inList(excludeFiles, baseName(dir))) return true;
    bool kept = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        if (inList(excludeFiles, name)) {
            kept = true;
            continue;
        }
        if (isDirNoFollow(path)) {
            if (removeDir(path, excludeFiles)) {
                kept = true;
                continue;
            }
            guarded::rmtree(path);
        } else {
            guarded::remove(path);
        }
    }
    return kept;
}

// ---- Packages carried by archives ---------------------------------------------

bool install_rpm_as_localinstall(const std::string& dir) {
    // Every file whose name ends in "rpm" is passed, sorted into a stable order, to yum in
    // cache-only mode, with the EULA variable set through env. Names are relative, so the command
    // runs in dir, with a one-hour timeout; its output is logged at debug level.
    std::vector<std::string> rpms;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (endsWith(e.path().filename().string(), "rpm")) rpms.push_back(e.path().filename().string());
    std::sort(rpms.begin(), rpms.end());
    CommandSpec spec;
    spec.argv = {"/usr/bin/env", "ACCEPT_EULA=Y", "yum", "-C", "localinstall", "-y"};
    spec.argv.insert(spec.argv.end(), rpms.begin(), rpms.end());
    spec.env = std::map<std::string, std::string>{};
    spec.cwd = dir;
    spec.timeout = std::chrono::hours(1);
    CommandResult r = runCommand(spec);
    getLog().debug(fmt::format("yum localinstall in {}: exit {}: {}", dir, r.exitCode, r.output));
    if (!r.ok()) {
        getLog().error("Failed to install required RPM's. Please check installdbg.log.");
        return false;
    }
    return true;
}

bool run_yum_localinstall_fromdir(const std::string& dir) {
    // During an update uninstall nothing is installed, and the call succeeds.
    if (runState().UPDATE_UNINSTALL) return true;
    auto doc = xml::parseFile(joinPath(dir, "rpmtoOSmap.xml"));
    if (!doc) {
        getLog().error("Could not find rpm to os mapping XML file");
        return false;
    }
    // Only the major number of the distribution version is compared with each OS element's
    // version. If it cannot be parsed, the major is empty and matches OS elements whose version is
    // empty or missing.
    auto mm = versionMajorMinor(facts().distroVersion);
    const std::string major = mm ? std::to_string(mm->first) : "";
    std::set<std::string> keep;
    for (const xml::Element* os : doc.root->iter())
        if (os->tag() == "OS" && os->get("version", "") == major)
            for (const xml::Element* rpm : os->findall("rpm"))
                if (auto name = rpm->get("name"); name && isSafeMemberName(*name)) keep.insert(*name);
    std::error_code ec;
    // Every regular file not listed for this release is removed, the mapping XML itself included
    // unless it is listed; the remaining files are installed.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (keep.count(name) || !e.is_regular_file()) continue;
        guarded::remove(e.path().string());
        getLog().info(fmt::format("{} file is removed as it is not part of rpm list for this distribution", name));
    }
    getLog().info(fmt::format("Installing dotnet RPM's from {}", dir));
    return install_rpm_as_localinstall(dir);
}

// A version text as integers ("17.0.2" -> 17, 0, 2); other characters separate.
static std::vector<long long> versionNumbers(const std::string& v) {
    // Runs of digits become numbers and anything else separates them; the appended dot flushes the
    // last run. Example: "17.0.2+8" gives 17, 0, 2, 8. Vectors compare element by element, so {17,
    // 0, 2} is above {17, 0}, and 11 is above 8 as numbers.
    std::vector<long long> out;
    std::string digits;
    for (char c : v + ".") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!digits.empty()) {
            out.push_back(parseInt(digits).value_or(0));
            digits.clear();
        }
    }
    return out;
}

// True means the installed runtime is newer than the one in the archive, so it must not be
// patched. Any failure along the way gives false, and the archive is then installed. The installed
// version is the second word of the first output line of "java --version".
bool isInstalledJREVersionHigher(const std::string& jreArchive, const std::string& installDir) {
    const std::string java = joinPath(stripSlashes(installDir), "jre/bin/java");
    if (!isRegularFile(java)) return false;
    CommandResult run = runCommand({java, "--version"}, std::chrono::seconds(60));
    if (!run.ok()) return false;
    auto words = splitWords(run.output.substr(0, run.output.find('\n')));
    if (words.size() < 2) return false;
    const std::string installed = words[1];

    // The archive's contents, line by line, up to the first JAVA_VERSION= line.
    ArchiveReader r;
    if (!openForReading(r, jreArchive)) return false;
    std::optional<std::string> media;
    struct archive_entry* e;
    // Member data is scanned as text, across all members, up to the first line containing
    // "JAVA_VERSION="; a partial line carries across data blocks but starts afresh with each
    // member. Example: JAVA_VERSION="17.0.9" gives 17.0.9.
    while (!media && archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
        std::string line;
        const void* buf;
        size_t size;
        la_int64_t off;
        while (!media && archive_read_data_block(r.a, &buf, &size, &off) == ARCHIVE_OK) {
            std::string_view chunk(static_cast<const char*>(buf), size);
            while (!media && !chunk.empty()) {
                auto nl = chunk.find('\n');
                line.append(chunk.substr(0, nl));
                // Only the last 4096 bytes of a long line are kept, which bounds memory on binary
                // data without newlines.
                if (line.size() > 4096) line.erase(0, line.size() - 4096);
                // A line is tested only once its newline is seen, so a last line without one is
                // not.
                if (nl == std::string_view::npos) break;
                if (auto pos = line.find("JAVA_VERSION="); pos != std::string::npos)
                    media = replaceAll(trim(line.substr(pos + 13)), "\"", "");
                line.clear();
                chunk.remove_prefix(nl + 1);
            }
        }
    }
    if (!media) return false;
    // Equal versions also give false, so the archive is installed.
    if (versionNumbers(installed) > versionNumbers(*media)) {
        getLog().info(fmt::format("Installed JRE version {} is higher than media version {}. Do not patch installed JRE.",
                                  installed, *media));
        return true;
    }
    return false;
}

// ---- Patched flags -------------------------------------------------------------

void setCopyFlags(const std::string& destPath) {
    // Sets run-state flags from the destination's basename. The AIX flag is set alongside any
    // other. An MSSQL or Redis match ends the call; otherwise the first rule in the table whose
    // list holds the name sets its flag, so rule order decides between lists that share a name.
    const std::string name = baseName(destPath);
    struct Rule {
        const StringList* names;
        const char* flag;
    };
    static const StringList orvane = {ORVANE_FILE_NAME};
    static const StringList metrics = {NLMETRICS_TAR};
    static const StringList console = {"console.tmpl"};
    static const StringList jre = {NLJRE_FILE};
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
    std::lock_guard lock(runStateMutex());
    auto& flags = runState().PATCHED_FLAGS;
    if (inList(AIX_DEVICE_FILES_LIST, name)) flags["AIX_DEVICE_FILE_PATCHED"] = true;
    if (contains(name, "nlmssql.tar")) {
        flags["IS_MSSQL_PATCHED"] = true;
        return;
    }
    if (name == REDIS_SERVER_TAR) {
        flags["IS_REDIS_SERVER_PATCHED"] = true;
        return;
    }
    for (const auto& rule : rules)
        if (inList(*rule.names, name)) {
            flags[rule.flag] = true;
            return;
        }
}

// ---- The binary copier -------------------------------------------------------

BinaryCopy::BinaryCopy(TransferSettings settings) : settings_(std::move(settings)), registry_(settings_.instance) {
    // registry_ is built from settings_.instance in the initialiser list, which relies on
    // settings_ being declared before registry_ in the class. The VM file is written only when
    // missing, and never in stage-only mode.
    if (settings_.registryRoot.empty()) settings_.registryRoot = facts().NLREG;
    const std::string home = stripSlashes(settings_.installDir);
    if (!home.empty()) {
        if (!settings_.stageOnly && !lstatOk(home + "/orvane_vm")) createvmfile(home + "/orvane_vm", settings_);
        guarded::makedirs(home + "/installer");
    }
}

BinaryCopy::~BinaryCopy() {
    try {
        // Pending ledger entries are written on destruction. Exceptions are logged here because a
        // destructor must not throw; flushLedger itself catches only RegistryError.
        flushLedger();
    } catch (const std::exception& e) {
        getLog().error(fmt::format("Unable to write the transaction ledger: {}", e.what()));
    }
}

void BinaryCopy::loadLedger() {
    std::lock_guard lock(mu_);
    // Loaded once per object. When readFile returns nothing the ledger stays empty but still
    // counts as loaded, so later calls do not retry.
    if (loaded_) return;
    if (auto text = readFile(registry_.valuesFile("UpdateBinTransactions")))
        for (auto& e : parseTransactions(*text)) ledger_[e.key] = e;
    loaded_ = true;
}

void BinaryCopy::record(const std::string& dest, const std::string& tid, const std::string& checksum) {
    std::lock_guard lock(mu_);
    // An empty checksum is stored as no checksum. The ledger is updated at once, so a later
    // installBinary for the same destination sees this id, while the pending list holds what
    // flushLedger must still write.
    TransactionEntry e{dest, tid, checksum.empty() ? std::nullopt : std::optional<std::string>(checksum)};
    ledger_[dest] = e;
    pending_.push_back(std::move(e));
}

std::vector<TransactionEntry> BinaryCopy::pendingLedger() const {
    std::lock_guard lock(mu_);
    return pending_;
}

// Example: order {b, a} turns pending entries [a, c, b] into [b, a, c]. Listed destinations go by
// position, and unlisted ones follow all of them in their recorded order.
void BinaryCopy::setRecordOrder(const std::vector<std::string>& destinations) {
    std::lock_guard lock(mu_);
    order_.clear();
    for (std::size_t i = 0; i < destinations.size(); ++i) order_.emplace(destinations[i], i);
}

bool BinaryCopy::flushLedger() {
    // flushMu_ keeps two flushes from running at once; mu_ is held only while the batch is taken,
    // so records can continue during the registry write.
    std::lock_guard flushLock(flushMu_);
    std::vector<TransactionEntry> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(pending_);
        auto rank = [this](const TransactionEntry& e) {
            auto it = order_.find(e.key);
            return it == order_.end() ? order_.size() : it->second;
        };
        std::stable_sort(batch.begin(), batch.end(),
                         [&](const TransactionEntry& a, const TransactionEntry& b) { return rank(a) < rank(b); });
    }
    if (batch.empty()) return true;
    try {
        if (registry_.setTransactionID(batch)) return true;
    } catch (const RegistryError& e) {
        getLog().error(fmt::format("Unable to record transaction ids: {}", e.what()));
    }
    // A failed batch goes back in front of the entries recorded meanwhile, so the next flush
    // writes them in their original order.
    std::lock_guard lock(mu_);  // keep them for a later attempt
    pending_.insert(pending_.begin(), batch.begin(), batch.end());
    return false;
}

// Maps a destination archive path to the source it was unpacked from without being written at the
// destination; guarded by runStateMutex.
static std::map<std::string, std::string>& unpackedArchiveSources() {
    static std::map<std::string, std::string> sources;  // under runStateMutex()
    return sources;
}

std::optional<std::string> unpackedStraightFrom(const std::string& tarFilePath) {
    std::lock_guard lock(runStateMutex());
    const auto& sources = unpackedArchiveSources();
    auto it = sources.find(tarFilePath);
    if (it == sources.end()) return std::nullopt;
    return it->second;
}

// The directory a copied archive is unpacked into; nullopt when it is not
// unpacked (not an archive, kept packed, or for another distribution).
static std::optional<std::string> archiveTarget(const std::string& dest, const TransferSettings& settings) {
    // A DOTNET archive naming a distribution is skipped when that distribution's release file is
    // missing; if the name holds both words, the rhel test decides. The rhel dependencies archive
    // is unpacked into a "dependencies" subdirectory on a Red Hat host; any other archive is
    // unpacked beside itself.
    const std::string name = baseName(dest);
    if (!isArchiveName(dest) || inList(DONOT_UNTAR_LIST, name)) return std::nullopt;
    if (inList(DOTNET_BINARIES, name)) {
        bool skip = false;
        if (contains(name, "centos")) skip = !lstatOk(settings.centosReleaseFile);
        if (contains(name, "rhel")) skip = !lstatOk(settings.redhatReleaseFile);
        if (skip) return std::nullopt;
    }
    std::string outDir = dirName(dest);
    if (contains(name, "NL-dotnet-rhel-x64-dependencies") && lstatOk(settings.redhatReleaseFile))
        outDir += "/dependencies";
    return outDir;
}

static bool startsWithGzipMagic(const std::string& path) {
    // Checks the two gzip identification bytes. O_NONBLOCK keeps the open from waiting on a FIFO,
    // and a short read fails the test.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    unsigned char magic[2];
    return fd.valid() && ::read(fd.get(), magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// A directory source only makes sure dest exists as a real directory. For a file, dest's parent is
// created, then the file is decompressed, copied, or, for a directly unpacked archive, not written
// at all; its type is recorded and the name-based follow-up steps run. turn is awaited before
// anything is written in the target, except that a direct archive is read and staged first and
// waits inside the unpack.
bool BinaryCopy::copyBinary(const std::string& src, const std::string& dest, const std::string& checkSum,
                            const std::string& fileType, const LandingTurn& turn) {
    auto inTurn = [&] {
        if (!turn || turn()) return true;
        getLog().info(fmt::format("The copy stopped before {} was written", dest));
        return false;
    };
    struct stat sst {};
    // stat follows a link, so a link to a directory counts as a directory source.
    if (::stat(src.c_str(), &sst) == 0 && S_ISDIR(sst.st_mode)) {
        if (!inTurn()) return false;
        if (!isDirNoFollow(dest)) {
            if (FsResult r = guarded::makedirs(dest); !r) {
                getLog().error(fmt::format("OSError creating directory {}: {}", dest, fsError(r)));
                return false;
            }
        }
        return true;
    }
    const std::string destDir = dirName(dest);
    if (FsResult r = guarded::makedirs(destDir); !r) {
        getLog().error(fmt::format("OSError creating directory {}: {}", destDir, fsError(r)));
        return false;
    }
    // Where the archive is unpacked, and whether it is unpacked straight from
    // the source: an archive deleted after unpacking is never written here.
    const std::string name = baseName(dest);
    std::optional<std::string> unpackInto = archiveTarget(dest, settings_);
    // Example: source "lib.so.gz" for dest "lib.so" is decompressed; a source whose basename
    // equals dest's is copied as it is, even when it ends in ".gz".
    const bool decompress = contains(baseName(src), ".gz") && baseName(src) != name;
    // A direct unpack needs an archive that is unpacked and then deleted, a regular source file,
    // and real gzip data when the source name looks compressed; a placeholder text file fails that
    // test and takes the normal path.
    const bool direct = unpackInto && !inList(DONOT_DELETE_TAR_FILES_LIST, name) &&
                        (!decompress || startsWithGzipMagic(src)) && isRegularFile(src);
    // Only an archive unpacked straight from the source does its reading
    // before its turn; anything else is written here in its turn.
    if (!direct && !inTurn()) return false;
    if (direct) {
        getLog().debug(fmt::format("Unpacking {} straight from {}", dest, src));
        std::lock_guard lock(runStateMutex());
        // Recorded so that unpackedStraightFrom can tell later steps where the archive's bytes
        // are, since dest is never written.
        unpackedArchiveSources()[dest] = src;
    } else if (decompress) {
        if (!extractGZFile(src, dest)) {
            getLog().error(fmt::format("Failed to extract the file:{}", src));
            return false;
        }
    } else {
        std::error_code ec;
        if (std::filesystem::equivalent(src, dest, ec)) {
            getLog().info(fmt::format("{} and {} are the same file", src, dest));
        } else if (FsResult r = guarded::copy2(src, dest); !r) {
            getLog().error(fmt::format("Failed to copy {} to {}: {}", src, dest, fsError(r)));
            return false;
        }
    }
    {
        std::lock_guard lock(runStateMutex());
        runState().installedBinariesFileType[dest] = {fileType, false};
    }

    if (unpackInto) {
        // A direct archive is read from the source, any other from the copy just written. Packages
        // carried by the archive are installed only outside stage-only mode.
        if (!extractTarFileFrom(direct ? src : dest, dest, *unpackInto, checkSum, settings_, turn)) return false;
        if (!settings_.stageOnly && !installCarriedPackages(dest, *unpackInto)) return false;
    }

    // Follow-up steps by name: only the first matching branch runs, and only the template step can
    // fail the copy.
    if (endsWith(dest, ".tmpl")) {
        if (!settings_.stageOnly && !replacetmplstrings(dest, settings_)) return false;
    } else if (endsWith(dest, "nlpkgrm")) {
        createSymLinkForNLPKGRM(dest, settings_.installDir);
    } else if (name == "libodbc.so" || name == "libodbc.dylib") {
        LinkLibODBC(dest);
    } else if (endsWith(dest, "dodaziveva")) {
        createInstallerFiles(settings_);
    } else if (name == "libtirpc.so") {
        LinkLibtirpc(dest);
    } else if (name == "libssh2.so") {
        LinkLibssh2(dest);
    }
    setCopyFlags(dest);
    {
        std::lock_guard lock(runStateMutex());
        const RunState& rs = runState();
        // Driver binary information is updated only for update installs, uninstalls and service
        // packs, with the run state read under the shared lock.
        if (rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL || rs.SERVICEPACK_INSTALL) updateDriverBinaryInfo(dest);
    }
    return true;
}

bool BinaryCopy::installCarriedPackages(const std::string& dest, const std::string& outDir) {
    // Each branch installs the RPMs unpacked from one kind of archive; an archive matching none
    // succeeds with nothing to do.
    const std::string name = baseName(dest);
    const bool redhat = lstatOk(settings_.redhatReleaseFile);
    if (contains(name, "NL-dotnet-rhel-x64-dependencies") && redhat) {
        if (!run_yum_localinstall_fromdir(outDir)) return false;
        guarded::rmtree(outDir);
    } else if (contains(name, "nlmongodb_rpms")) {
        if (facts().is_at_least_redhat8_or_centos8) {
            // Example: "/x/nlmongodb_rpms.tar.gz" loses seven characters and
            // "/x/nlmongodb_rpms.tgz" four, both giving "/x/nlmongodb_rpms". When no such
            // directory exists the unpack directory is used, and only a derived directory is
            // removed afterwards.
            std::string dir = dest.substr(0, dest.size() - (endsWith(dest, ".tar.gz") ? 7 : 4));
            if (!isDirNoFollow(dir)) dir = outDir;
            if (!install_rpm_as_localinstall(dir)) return false;
            if (dir != outDir) guarded::rmtree(dir);
        }
    } else if (contains(name, "nlmssql-drivers")) {
        if (!facts().is_mssql_supported) {
            getLog().info("nlmssql-drivers is not supported on this platform");
            return true;
        }
        std::string dir = joinPath(outDir, "nlmssql-drivers");
        auto mm = versionMajorMinor(facts().distroVersion);
        // On a major release of 8 or more, an "8" subdirectory is preferred when present.
        if (mm && mm->first >= 8 && isDirNoFollow(joinPath(dir, "8"))) dir = joinPath(dir, "8");
        if (!install_rpm_as_localinstall(dir)) return false;
    }
    return true;
}

// Each file's saved copy is looked up under its path relative to the install directory, or under
// its basename when it lies outside. A missing copy means the file was new in the update, so it is
// skipped. The save directory is removed even when some restores failed.
bool BinaryCopy::rollBackUninstall(const std::vector<BinaryEntry>& filesList, const std::string& updateSaveDirectory) {
    bool ok = true;
    for (const auto& f : filesList) {
        // Saved under its path relative to the install directory.
        const std::string home = stripSlashes(settings_.installDir) + "/";
        std::string rel = startsWith(f.destination, home) ? f.destination.substr(home.size()) : baseName(f.destination);
        if (!isSafeMemberName(rel)) continue;
        std::string saved = joinPath(stripSlashes(updateSaveDirectory), rel);
        if (!lstatOk(saved)) {
            getLog().info(fmt::format("Skipping rollback of new added file {}", f.destination));
            continue;
        }
        if (!copyBinary(saved, f.destination, IGNORE_CHECKSUM, f.fileType)) ok = false;
    }
    if (isDirNoFollow(updateSaveDirectory)) guarded::rmtree(updateSaveDirectory);
    return ok;
}

// Decides from the ledger whether the media copy replaces what is installed, and records the
// media's transaction id whenever the installed file is known to match it. An entry with no
// transaction id is always copied and never recorded.
bool BinaryCopy::installBinary(const BinaryEntry& entry, const LandingTurn& turn) {
    const std::string& dest = entry.destination;
    getLog().debug(fmt::format("Installing {}", dest));
    // A newer installed runtime is kept, but its ledger entry is still set to the media's id.
    if (contains(entry.source, NLJRE_FILE) && isInstalledJREVersionHigher(entry.source, settings_.installDir)) {
        record(dest, entry.transactionId.value_or(""), entry.checksum);
        return true;
    }
    // Any successful copy marks the binaries as patched in the run state.
    auto copied = [&] {
        if (!copyBinary(entry.source, dest, entry.checksum, entry.fileType, turn)) return false;
        std::lock_guard lock(runStateMutex());
        runState().IS_NL_BINARIES_PATCHED = true;
        return true;
    };
    if (!entry.transactionId || entry.transactionId->empty()) return copied();
    const std::string& tid = *entry.transactionId;

    // The ledger is read once, then looked up under mu_ because other workers record concurrently;
    // a copy of the entry is taken so the lock is not held during the copy.
    loadLedger();
    std::optional<TransactionEntry> installed;
    {
        std::lock_guard lock(mu_);
        if (auto it = ledger_.find(dest); it != ledger_.end()) installed = it->second;
    }
    // No ledger entry, or one without an id, means the installed state is unknown, so the media
    // copy is written.
    if (!installed || installed->transactionId.empty()) {
        getLog().debug(installed ? "File is present but transaction id is not found in the registry"
                                 : "File is not present in the transaction registry");
        if (!copied()) return false;
        record(dest, tid, entry.checksum);
        return true;
    }

    // Clean-ups of earlier layouts.
    const std::string home = stripSlashes(settings_.installDir);
    // For ledgers holding one of the listed ids, files of an earlier layout are removed first, in
    // this copy's turn; a stopped turn ends the install with false.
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

    // Result 2 copies; result 0 checks the installed file's CRC and copies only when it differs;
    // every other result keeps the installed file.
    switch (compareTransactionIDs(installed->transactionId, tid)) {
        case 2:
            if (!copied()) return false;
            record(dest, tid, entry.checksum);
            return true;
        case 0: {
            // Archives are not checked by CRC here, and a missing destination is not copied;
            // neither is recorded.
            if (isArchiveName(dest) || !lstatOk(dest)) return true;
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
            getLog().info(fmt::format("Existing transid({}) is higher than media transid({}) for binary {}. "
                                      "Ignoring to copy.",
                                      installed->transactionId, tid, dest));
            if (!lstatOk(dest)) {
                getLog().info(fmt::format("File not found:{}", dest));
                return true;
            }
            auto sum = ComputeCRCForFile(dest);
            // The media id is recorded only when the installed file's CRC matches the media
            // checksum; otherwise only a message is logged.
            if (sum && checksumsEqual(*sum, entry.checksum))
                record(dest, tid, entry.checksum);
            else
                getLog().info(fmt::format("Checksums do not match for already existing binary {} existing {} new {}",
                                          dest, sum.value_or("None"), entry.checksum));
            return true;
        }
    }
}

}  // namespace dzv
