/*
 * Keeps interrupted update installs and removals recoverable. Before a run changes an instance, a
 * JSON journal is written atomically as a marker in the update's directory (writeMarker); it
 * records every file, the file's previous ledger line and the bookkeeping texts.
 * recoverInterruptedRuns later reads each marker and, from the journal's operation and phase,
 * either finishes the run or rolls it back. Files are replaced by writing a hidden temporary
 * beside the destination and renaming it into place, and backups are hard links where possible,
 * else copies. Each rollback and finish removes the marker last, so a step that fails leaves the
 * journal for the next recovery.
 */
#include "updates/updatejournal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/faults.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "media/crc.h"
#include "registry/libregistry.h"

namespace dzv::updates {

namespace {

// 1 MiB buffer for the read and gzread copies in copyInto.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
// Temporaries are hidden beside their destination: /opt/i/bin/tool is written as
// /opt/i/bin/.tool.dzvupd. temporaryNameFor builds the same name, so rollback can remove a
// leftover temporary.
constexpr const char* TEMP_SUFFIX = ".dzvupd";

// The message reads "<what> <path>: <system error text>".
Outcome failed(const std::string& what, int err, const std::string& path) {
    return Outcome::refuse(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

// Location options that create the missing parent directories.
beneath::Options withParents() {
    beneath::Options o;
    o.createParents = true;
    return o;
}

Outcome fromFs(const FsResult& r) { return r.ok ? Outcome::accept() : Outcome::refuse(r.error); }

// Examples: "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops over short writes and retries on EINTR; any other error returns false and leaves errno set
// for the caller's message.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Renames `fromName` to `toName` inside the directory of `loc`.
// An existing file is exchanged with the new one (RENAME_EXCHANGE) and the
// old one's name removed: the replacement stays atomic, and ext4 does not
// force the new file's blocks out at the next journal commit (as it does for
// a rename over a file), so the small fsynced files that follow never wait
// for the update's bytes to reach the disk.
Outcome renameIn(const beneath::Location& loc, const std::string& fromName, const std::string& dest) {
    // An injected fault fails the rename before anything on disk changes.
    if (int e = injectedFault(FsOp::Rename, dest)) return failed("cannot rename into", e, dest);
    struct stat st {};
    // For an existing destination (links not followed), after the exchange fromName holds the old
    // file, so unlinking fromName completes the replacement.
    if (::fstatat(loc.dirfd(), loc.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::renameat2(loc.dirfd(), fromName.c_str(), loc.dirfd(), loc.leaf(), RENAME_EXCHANGE) == 0) {
            if (::unlinkat(loc.dirfd(), fromName.c_str(), 0) != 0) return failed("cannot remove", errno, dest);
            return Outcome::accept();
        }
        // EINVAL or ENOSYS means the exchange is not supported here, so the code falls back to a
        // plain rename; any other error refuses.
        if (errno != EINVAL && errno != ENOSYS) return failed("cannot rename into", errno, dest);
    }
    if (::renameat(loc.dirfd(), fromName.c_str(), loc.dirfd(), loc.leaf()) != 0)
        return failed("cannot rename into", errno, dest);
    return Outcome::accept();
}

// Copies the bytes of the open `in` into a fresh temporary beside `dest` and
// renames it into place.
Outcome copyInto(int in, gzFile gz, const std::string& dest, mode_t mode, std::string* crc) {
    // Parents of the destination are created. A stale temporary is unlinked first because the open
    // below uses O_EXCL and would otherwise fail.
    beneath::Location loc = beneath::locate(dest, withParents());
    if (!loc) return Outcome::refuse(loc.result.error);
    const std::string tmp = "." + loc.name + TEMP_SUFFIX;
    ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
    if (int e = injectedFault(FsOp::Copy, dest)) return failed("cannot write", e, dest);
    int fd = ::openat(loc.dirfd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed("cannot create", errno, loc.realParent + "/" + tmp);
    FileDescriptor out(fd);
    std::vector<char> buf(BUFFER_SIZE);
    Jamcrc sum;
    for (;;) {
        ssize_t n;
        // A non-null gz stream is the source and `in` is ignored; otherwise bytes are read from
        // `in`. Every failure unlinks the temporary.
        if (gz) {
            n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
            if (n < 0) {
                ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
                return Outcome::refuse(fmt::format("cannot decompress into {}", dest));
            }
        } else {
            n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int e = errno;
                ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
                return failed("cannot read for", e, dest);
            }
        }
        if (n == 0) break;
        // The checksum covers the bytes as written, which means the decompressed bytes when
        // gunzipping.
        if (crc) sum.update(buf.data(), static_cast<std::size_t>(n));
        if (!writeAll(out.get(), buf.data(), static_cast<std::size_t>(n))) {
            int e = errno;
            ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
            return failed("cannot write", e, dest);
        }
    }
    ::fchmod(out.get(), mode);
    // Not fsynced: like the binary transfer, a file's bytes are trusted to the
    // page cache; the rename makes the replacement whole against a killed
    // process, and the journal's own files are fsynced (writeFileAtomic).
    if (::close(out.release()) != 0) {
        int e = errno;
        ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
        return failed("cannot write", e, dest);
    }
    // A failed rename removes the temporary. The caller's crc string is set only after success, so
    // a failure leaves it unchanged.
    if (Outcome r = renameIn(loc, tmp, dest); !r) {
        ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
        return r;
    }
    // The checksum is written as 0x and eight uppercase hex digits: 0x1a2b becomes "0x00001A2B".
    if (crc) *crc = fmt::format("0x{:08X}", sum.value());
    return Outcome::accept();
}

// A plain file: the kernel copies the bytes (copy_file_range, as cp does)
// while the checksum is taken from a read-only mapping of the source.
Outcome copyPlain(int in, const std::string& src, const std::string& dest, mode_t mode, std::string* crc) {
    // A source that is not a regular file, or that fstat cannot read, goes through the buffered
    // copy.
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return copyInto(in, nullptr, dest, mode, crc);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    beneath::Location loc = beneath::locate(dest, withParents());
    if (!loc) return Outcome::refuse(loc.result.error);
    const std::string tmp = "." + loc.name + TEMP_SUFFIX;
    ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
    if (int e = injectedFault(FsOp::Copy, dest)) return failed("cannot write", e, dest);
    int fd = ::openat(loc.dirfd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed("cannot create", errno, loc.realParent + "/" + tmp);
    FileDescriptor out(fd);
    auto drop = [&](int e, const char* what) {
        ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
        return failed(what, e, dest);
    };
    if (crc) {
        Jamcrc sum;
        // The checksum is taken from the mapping before the copy starts. An empty file skips the
        // mmap, since a zero-length mapping fails, and yields the checksum of no bytes.
        if (size > 0) {
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
            if (map == MAP_FAILED) return drop(errno, "cannot read for");
            ::madvise(map, size, MADV_SEQUENTIAL);
            sum.update(map, size);
            ::munmap(map, size);
        }
        *crc = fmt::format("0x{:08X}", sum.value());
    }
    off_t inOff = 0;
    // copy_file_range advances inOff itself; the loop runs until the size fstat reported has been
    // copied.
    while (static_cast<std::size_t>(inOff) < size) {
        ssize_t n = ::copy_file_range(in, &inOff, out.get(), nullptr, size - static_cast<std::size_t>(inOff), 0);
        if (n < 0 && errno == EINTR) continue;
        // The fallback applies only while nothing has been copied. The temporary is dropped and
        // the source rewound, and copyInto starts again from offset 0 and recomputes the checksum;
        // the same errors after a partial copy refuse instead.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && inOff == 0) {
            // No in-kernel copy here: the ordinary way.
            out.reset();
            ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
            ::lseek(in, 0, SEEK_SET);
            return copyInto(in, nullptr, dest, mode, crc);
        }
        if (n < 0) return drop(errno, "cannot write");
        // A zero return before reaching the fstat size means the source got shorter during the
        // copy.
        if (n == 0) return drop(EIO, "the source shrank while writing");
    }
    ::fchmod(out.get(), mode);
    if (::close(out.release()) != 0) return drop(errno, "cannot write");
    if (Outcome r = renameIn(loc, tmp, dest); !r) {
        ::unlinkat(loc.dirfd(), tmp.c_str(), 0);
        return r;
    }
    (void)src;
    return Outcome::accept();
}

}  // namespace

// ---- Names and paths ----------------------------------------------------------

bool isSafeUpdateName(std::string_view name) {
    // A name must be a single component of letters, digits, '.', '_', '-' or '#': "fix-1.2#a"
    // passes, while "a/b" and ".." fail.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '#'))
            return false;
    return true;
}

// The path must be relative, with no empty, "." or ".." component and no control character. The
// loop runs up to rel.size(), so "bin/" and "bin//tool" fail on their empty component.
bool isSafeRelativePath(std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    for (char c : rel)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// A base of "/" avoids a double slash: ("/", "etc/x") gives "/etc/x".
std::optional<std::string> joinConfined(const std::string& base, std::string_view rel) {
    if (!isSafeRelativePath(rel)) return std::nullopt;
    return (base == "/" ? std::string() : base) + "/" + std::string(rel);
}

// Trailing slashes are trimmed from the base, so base "/opt/i/" and path "/opt/i/bin/t" give
// "bin/t". "/opt/ix/y" is rejected because the character after the prefix is not '/'.
std::optional<std::string> relativeBelow(const std::string& base, const std::string& path) {
    if (base.empty() || base.front() != '/' || path.size() <= base.size() + 1) return std::nullopt;
    std::string b = base;
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    if (path.compare(0, b.size(), b) != 0 || path[b.size()] != '/') return std::nullopt;
    std::string rel = path.substr(b.size() + 1);
    if (!isSafeRelativePath(rel)) return std::nullopt;
    return rel;
}

std::string updatesRoot(const std::string& installDir) { return installDir + "/" + UPDATES_DIR; }
std::string updateDirectory(const std::string& installDir, const std::string& update) {
    return updatesRoot(installDir) + "/" + update;
}
std::string saveDirectory(const std::string& installDir, const std::string& update) {
    return updateDirectory(installDir, update) + SAVE_SUFFIX;
}

// ---- The journal ----------------------------------------------------------------

std::string formatJournal(const Journal& j) {
    // One JSON object and a newline. Absent optional values are written as null, which
    // parseJournal reads back as empty.
    nlohmann::json doc;
    doc["operation"] = j.operation;
    doc["phase"] = j.phase;
    doc["update"] = j.update;
    doc["stepTime"] = j.stepTime;
    doc["packages"] = j.packages;
    doc["rootExisted"] = j.rootExisted;
    doc["updateDirExisted"] = j.updateDirExisted;
    doc["saveDirExisted"] = j.saveDirExisted;
    doc["removeWhole"] = j.removeWhole;
    doc["keepBackups"] = j.keepBackups;
    nlohmann::json files = nlohmann::json::array();
    for (const JournalFile& f : j.files) {
        nlohmann::json e{{"key", f.key}, {"rel", f.rel}, {"existed", f.existed}, {"backupExisted", f.backupExisted}};
        e["prevTid"] = f.prevTid ? nlohmann::json(*f.prevTid) : nlohmann::json(nullptr);
        e["prevChecksum"] = f.prevChecksum ? nlohmann::json(*f.prevChecksum) : nlohmann::json(nullptr);
        e["madeDirs"] = f.madeDirs;
        e["prevLine"] = f.prevLine ? nlohmann::json(*f.prevLine) : nlohmann::json(nullptr);
        files.push_back(std::move(e));
    }
    doc["files"] = std::move(files);
    nlohmann::json books = nlohmann::json::array();
    for (const auto& [name, text] : j.bookkeeping)
        books.push_back({{"name", name}, {"text", text ? nlohmann::json(*text) : nlohmann::json(nullptr)}});
    doc["bookkeeping"] = std::move(books);
    return doc.dump() + "\n";
}

// A missing required key or a wrong type throws and yields nullopt. rootExisted, removeWhole and
// keepBackups default to true, false and true when absent. The journal is rejected on an unsafe
// rel, madeDirs entry, bookkeeping name or update name, or on an operation other than install or
// remove.
std::optional<Journal> parseJournal(std::string_view text) {
    try {
        nlohmann::json doc = nlohmann::json::parse(text);
        Journal j;
        j.operation = doc.at("operation").get<std::string>();
        j.phase = doc.at("phase").get<std::string>();
        j.update = doc.at("update").get<std::string>();
        j.stepTime = doc.at("stepTime").get<std::string>();
        j.packages = doc.at("packages").get<std::vector<std::string>>();
        j.rootExisted = doc.value("rootExisted", true);
        j.updateDirExisted = doc.at("updateDirExisted").get<bool>();
        j.saveDirExisted = doc.at("saveDirExisted").get<bool>();
        j.removeWhole = doc.value("removeWhole", false);
        j.keepBackups = doc.value("keepBackups", true);
        for (const auto& e : doc.at("files")) {
            JournalFile f;
            f.key = e.at("key").get<std::string>();
            f.rel = e.at("rel").get<std::string>();
            f.existed = e.at("existed").get<bool>();
            f.backupExisted = e.at("backupExisted").get<bool>();
            if (!e.at("prevTid").is_null()) f.prevTid = e.at("prevTid").get<std::string>();
            if (!e.at("prevChecksum").is_null()) f.prevChecksum = e.at("prevChecksum").get<std::string>();
            if (e.contains("prevLine") && !e.at("prevLine").is_null()) f.prevLine = e.at("prevLine").get<std::string>();
            if (e.contains("madeDirs")) f.madeDirs = e.at("madeDirs").get<std::vector<std::string>>();
            if (!isSafeRelativePath(f.rel)) return std::nullopt;
            for (const auto& d : f.madeDirs)
                if (!isSafeRelativePath(d)) return std::nullopt;
            j.files.push_back(std::move(f));
        }
        for (const auto& e : doc.at("bookkeeping")) {
            std::optional<std::string> t;
            if (!e.at("text").is_null()) t = e.at("text").get<std::string>();
            const std::string name = e.at("name").get<std::string>();
            if (!isSafeUpdateName(name)) return std::nullopt;
            j.bookkeeping.emplace_back(name, std::move(t));
        }
        if (!isSafeUpdateName(j.update) || (j.operation != "install" && j.operation != "remove")) return std::nullopt;
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A remove journal lives under REMOVING_MARKER and any other under INSTALLING_MARKER, both inside
// the update's directory.
std::string markerPath(const std::string& installDir, const Journal& j) {
    return updateDirectory(installDir, j.update) + "/" +
           (j.operation == "remove" ? REMOVING_MARKER : INSTALLING_MARKER);
}

// Creates the update directory, then writes the journal atomically with mode 0600; the file's
// presence is what recoverInterruptedRuns looks for.
Outcome writeMarker(const std::string& installDir, const Journal& j) {
    const std::string dir = updateDirectory(installDir, j.update);
    if (FsResult r = beneath::makedirs(dir); !r) return fromFs(r);
    WriteResult w = writeFileAtomic(markerPath(installDir, j), formatJournal(j), 0600);
    return w.ok ? Outcome::accept() : Outcome::refuse(w.error);
}

Outcome removeMarker(const std::string& installDir, const Journal& j) {
    return removeIfPresent(markerPath(installDir, j));
}

// ---- File operations --------------------------------------------------------------

bool existsNoFollow(const std::string& path) {
    // Uses lstat, so a dangling symlink counts as present.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string temporaryNameFor(const std::string& dest) {
    return parentOf(dest) + "/." + leafOf(dest) + TEMP_SUFFIX;
}

// A hard link first, so the backup shares the file. On EXDEV, EPERM, EMLINK or EACCES a symlink is
// recreated with the same target and any other file is copied with its mode; other link errors
// refuse.
Outcome linkOrCopy(const std::string& from, const std::string& to) {
    beneath::Location src = beneath::locate(from);
    if (!src) return Outcome::refuse(src.result.error);
    beneath::Location dst = beneath::locate(to, withParents());
    if (!dst) return Outcome::refuse(dst.result.error);
    if (int e = injectedFault(FsOp::Copy, to)) return failed("cannot back up to", e, to);
    if (::linkat(src.dirfd(), src.leaf(), dst.dirfd(), dst.leaf(), 0) == 0) return Outcome::accept();
    const int err = errno;
    if (err != EXDEV && err != EPERM && err != EMLINK && err != EACCES) return failed("cannot back up to", err, to);
    struct stat st {};
    if (::fstatat(src.dirfd(), src.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed("cannot read", errno, from);
    if (S_ISLNK(st.st_mode)) {
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(src.dirfd(), src.leaf(), target.data(), target.size());
        if (n < 0) return failed("cannot read", errno, from);
        // readlinkat does not terminate the text, so the string is cut to the returned length.
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dst.dirfd(), dst.leaf()) != 0) return failed("cannot back up to", errno, to);
        return Outcome::accept();
    }
    int fd = ::openat(src.dirfd(), src.leaf(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed("cannot read", errno, from);
    FileDescriptor in(fd);
    return copyInto(in.get(), nullptr, to, st.st_mode & 07777, nullptr);
}

Outcome replaceFrom(const std::string& src, const std::string& dest, bool gunzip, mode_t mode, std::string* crc) {
    int fd = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed("cannot read", errno, src);
    FileDescriptor in(fd);
    if (!gunzip) return copyPlain(in.get(), src, dest, mode, crc);
    // gzdopen gets a duplicate, so gzclose closes that descriptor while FileDescriptor closes the
    // original.
    gzFile gz = gzdopen(::dup(in.get()), "rb");
    if (!gz) return Outcome::refuse(fmt::format("cannot decompress {}", src));
    gzbuffer(gz, 1 << 17);
    Outcome r = copyInto(-1, gz, dest, mode, crc);
    gzclose(gz);
    return r;
}

Outcome restoreFrom(const std::string& from, const std::string& to) {
    struct stat a {}, b {};
    // When source and destination are already the same inode, as after an earlier attempt's
    // rename, only a leftover temporary is removed.
    if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return removeIfPresent(temporaryNameFor(to));  // already in place (rename would do nothing)
    const std::string tmp = temporaryNameFor(to);
    if (Outcome r = removeIfPresent(tmp); !r) return r;
    // The source is linked or copied to the temporary and then renamed over the destination, so
    // the destination is replaced atomically and the source is kept.
    if (Outcome r = linkOrCopy(from, tmp); !r) return r;
    beneath::Location loc = beneath::locate(to, withParents());
    if (!loc) return Outcome::refuse(loc.result.error);
    Outcome r = renameIn(loc, leafOf(tmp), to);
    if (!r) removeIfPresent(tmp);
    return r;
}

Outcome removeIfPresent(const std::string& path) {
    // A missing path counts as removed, and so does one that vanishes before the unlink (ENOENT).
    if (!existsNoFollow(path)) return Outcome::accept();
    if (int e = injectedFault(FsOp::Unlink, path)) return failed("cannot remove", e, path);
    FsResult r = beneath::unlink(path);
    if (!r && r.errnum != ENOENT) return fromFs(r);
    return Outcome::accept();
}

// Walks upward while the directory is strictly longer than `stop` and begins with it, stopping at
// the first rmdir that fails; `stop` itself is never removed. For save/a/b with stop save it tries
// save/a/b, then save/a.
void pruneEmptyDirs(const std::string& dir, const std::string& stop) {
    std::string d = dir;
    while (d.size() > stop.size() && d.compare(0, stop.size(), stop) == 0) {
        if (!beneath::rmdir(d)) break;
        d = parentOf(d);
    }
}

// Lists each missing ancestor of `path` below `base`, deepest first: base /i, path /i/a/b/f with
// /i/a missing gives ["a/b", "a"]. removeEmptyLevels goes in that order.
std::vector<std::string> missingLevels(const std::string& base, const std::string& path) {
    std::vector<std::string> out;
    std::string d = parentOf(path);
    while (d.size() > base.size() && !existsNoFollow(d)) {
        if (auto rel = relativeBelow(base, d)) out.push_back(*rel);
        d = parentOf(d);
    }
    return out;
}

void removeEmptyLevels(const std::string& base, const std::vector<std::string>& rels) {
    for (const std::string& rel : rels)
        if (isSafeRelativePath(rel) && existsNoFollow(base + "/" + rel)) beneath::rmdir(base + "/" + rel);
}

// ---- The ledger --------------------------------------------------------------------

std::map<std::string, std::string> ledgerLines(const std::string& ledgerText) {
    // Maps each line's first word to the whole line. Blank lines are skipped, and emplace keeps
    // only the first line of a repeated key.
    std::map<std::string, std::string> out;
    for (const std::string& line : split(ledgerText, "\n")) {
        std::vector<std::string> words = splitWords(line);
        if (!words.empty()) out.emplace(words.front(), line);
    }
    return out;
}

// Gives each journaled key its previous line in the UpdateBinTransactions values file. That is
// prevLine as stored, else key, prevTid and prevChecksum joined by tabs; with no prevTid, or
// prevTid "SP0_0", the key's line goes. Other lines keep their place, and keys with no line yet
// are appended in key order.
Outcome restoreLedger(UpdatesRegistry& registry, const std::vector<JournalFile>& files) {
    try {
        std::map<std::string, const JournalFile*> byKey;
        for (const JournalFile& f : files) byKey.emplace(f.key, &f);
        if (byKey.empty()) return Outcome::accept();
        auto lineOf = [](const JournalFile& f) -> std::optional<std::string> {
            if (f.prevLine) return *f.prevLine;
            if (f.prevTid && *f.prevTid != "SP0_0")
                return f.key + "\t" + *f.prevTid + (f.prevChecksum ? "\t" + *f.prevChecksum : std::string());
            return std::nullopt;
        };
        const std::string file = registry.valuesFile("UpdateBinTransactions");
        const std::optional<std::string> old = readFile(file);
        std::vector<std::string> lines = split(old.value_or(""), "\n");
        // The empty piece after the final newline is dropped, so the rebuilt text, where each line
        // ends in "\n", gains no blank line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::set<std::string> handled;
        std::string text;
        for (const std::string& line : lines) {
            std::vector<std::string> words = splitWords(line);
            auto it = words.empty() ? byKey.end() : byKey.find(words.front());
            if (it == byKey.end()) {
                text += line + "\n";
                continue;
            }
            if (!handled.insert(it->first).second) continue;  // later lines of the key go
            if (auto l = lineOf(*it->second)) text += *l + "\n";
        }
        for (const auto& [key, f] : byKey)
            if (!handled.count(key))
                if (auto l = lineOf(*f)) text += *l + "\n";
        // An unchanged ledger is not rewritten.
        if (text == old.value_or("")) return Outcome::accept();
        if (FsResult r = beneath::makedirs(registry.keyDir("UpdateBinTransactions")); !r) return fromFs(r);
        WriteResult w = writeFileAtomic(file, text, 0644);
        return w.ok ? Outcome::accept() : Outcome::refuse(w.error);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
}

// ---- Rollback and recovery -------------------------------------------------------------

namespace {

// A bookkeeping file with saved text is rewritten to that text; one recorded as null did not exist
// before and is removed.
Outcome restoreBookkeeping(const std::string& dir, const Journal& j) {
    for (const auto& [name, text] : j.bookkeeping) {
        const std::string path = dir + "/" + name;
        if (text) {
            WriteResult w = writeFileAtomic(path, *text, 0644);
            if (!w.ok) return Outcome::refuse(w.error);
        } else if (Outcome r = removeIfPresent(path); !r) {
            return r;
        }
    }
    return Outcome::accept();
}

// Removes what is left in a directory this run made; never follows a link.
Outcome removeTreeIfPresent(const std::string& dir) {
    if (!existsNoFollow(dir)) return Outcome::accept();
    if (int e = injectedFault(FsOp::Remove, dir)) return failed("cannot remove", e, dir);
    return fromFs(beneath::removeTree(dir));
}

// Removes every entry of `dir` except `keep`.
Outcome removeAllBut(const std::string& dir, const std::string& keep) {
    // Names are collected before anything is removed, so the directory does not change while
    // readdir walks it. A directory that cannot be opened removes nothing and succeeds.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != keep) names.push_back(n);
        }
        ::closedir(d);
    }
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st {};
        // lstat, so a link is removed itself rather than followed; directories go through
        // removeTreeIfPresent.
        if (::lstat(p.c_str(), &st) != 0) continue;
        Outcome r = S_ISDIR(st.st_mode) ? removeTreeIfPresent(p) : removeIfPresent(p);
        if (!r) return r;
    }
    return Outcome::accept();
}

// Drops the lines of `update` from the update records and the update pack
// records of the packages (an interrupted install's records, whichever kind
// its records step wrote).
Outcome dropRecordLines(UpdatesRegistry& registry, const std::string& update, const std::vector<std::string>& packages) {
    // Covers each package's plain records file and its UpdatePacks one; a missing file is skipped.
    // Lines whose parsed update matches are dropped, the rest rejoined with "\n", and unchanged
    // files are left alone.
    try {
        for (const std::string& pkg : packages) {
            for (const char* sub : {"", "UpdatePacks"}) {
                const std::string file = registry.updateRecordsFile(pkg, sub);
                std::optional<std::string> text = readFile(file);
                if (!text) continue;
                std::string kept;
                for (const std::string& line : split(*text, "\n")) {
                    if (parseUpdateRecordLine(line).update == update) continue;
                    if (!kept.empty()) kept.push_back('\n');
                    kept += line;
                }
                if (kept == *text) continue;
                WriteResult w = writeFileAtomic(file, kept, 0644);
                if (!w.ok) return Outcome::refuse(w.error);
            }
        }
        return Outcome::accept();
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
}

}  // namespace

// Undoes an install in four stages: the files, then the ledger and records, then the backups and
// bookkeeping, then the save directory and the marker. Each stage runs only after the earlier ones
// succeed, so an interruption repeats the rollback from the journal.
Outcome rollBackInstall(const std::string& installDir, const Journal& j, UpdatesRegistry* registry) {
    const std::string upd = updateDirectory(installDir, j.update);
    const std::string save = saveDirectory(installDir, j.update);
    Outcome result;
    // 1. Every installed file back as it was (a file the run added goes).
    for (const JournalFile& f : j.files) {
        const std::string dest = installDir + "/" + f.rel;
        // A temporary left by an interrupted replacement is removed first.
        removeIfPresent(temporaryNameFor(dest));
        const std::string saved = save + "/" + f.rel;
        Outcome r;
        if (f.existed) {
            // The save copy, else the backup this run made (the same file).
            const std::string backup = upd + "/" + f.rel;
            // The save copy wins. The backup in the update directory is used only when this run
            // made it (backupExisted false); with neither present nothing is restored for that
            // file.
            if (existsNoFollow(saved)) r = restoreFrom(saved, dest);
            else if (!f.backupExisted && existsNoFollow(backup)) r = restoreFrom(backup, dest);
        } else {
            // A file the run added is removed, together with the parent directories the run
            // created for it.
            r = removeIfPresent(dest);
            if (r) removeEmptyLevels(installDir, f.madeDirs);
        }
        if (!r) {
            getLog().error("Rollback of {} failed: {}", dest, r.message);
            result = r;
        }
    }
    // Every file is attempted and the last failure kept. Any failure stops here, leaving the save
    // directory, backups and marker for a later recovery.
    if (!result) return result;  // the save directory and the marker stay for the next run
    // 2. The ledger lines and the records (written only in the records phase).
    if (registry) {
        if (Outcome r = restoreLedger(*registry, j.files); !r) return r;
        // Record lines are dropped only for the records phase, the only phase that writes them.
        if (j.phase == "records")
            if (Outcome r = dropRecordLines(*registry, j.update, j.packages); !r) return r;
    }
    // 3. The backups this run made; the update directory when the run made it.
    if (j.updateDirExisted) {
        for (const JournalFile& f : j.files) {
            // A backup that existed before is kept, and a file that was new had no backup made.
            if (f.backupExisted || !f.existed) continue;
            const std::string backup = upd + "/" + f.rel;
            if (Outcome r = removeIfPresent(backup); !r) return r;
            pruneEmptyDirs(parentOf(backup), upd);
        }
        if (Outcome r = restoreBookkeeping(upd, j); !r) return r;
    }
    // 4. The save directory (only what this run put there), then the marker.
    if (j.saveDirExisted) {
        for (const JournalFile& f : j.files) {
            const std::string saved = save + "/" + f.rel;
            if (Outcome r = removeIfPresent(saved); !r) return r;
            pruneEmptyDirs(parentOf(saved), save);
        }
    } else if (Outcome r = removeTreeIfPresent(save); !r) {
        return r;
    }
    // When the run made the update directory, it goes whole with the marker inside it; the updates
    // root is also tried with rmdir when the run made it.
    if (!j.updateDirExisted) {
        if (Outcome r = removeTreeIfPresent(upd); !r) return r;
        if (!j.rootExisted) beneath::rmdir(updatesRoot(installDir));
        return Outcome::accept();
    }
    return removeMarker(installDir, j);
}

// Finishes an install that reached the committed phase: the save copies go and, when keepBackups
// is false, everything in the update directory except the marker. The marker goes only after that,
// so an interruption repeats the finish.
Outcome finishInstall(const std::string& installDir, const Journal& j) {
    const std::string save = saveDirectory(installDir, j.update);
    if (j.saveDirExisted) {
        for (const JournalFile& f : j.files) {
            if (Outcome r = removeIfPresent(save + "/" + f.rel); !r) return r;
            pruneEmptyDirs(parentOf(save + "/" + f.rel), save);
        }
    } else if (Outcome r = removeTreeIfPresent(save); !r) {
        return r;
    }
    const std::string upd = updateDirectory(installDir, j.update);
    if (!j.keepBackups) {
        getLog().info("{} is maintenance release update. Removing backup directory: {}", j.update, upd);
        if (Outcome r = removeAllBut(upd, INSTALLING_MARKER); !r) return r;
    }
    if (Outcome r = removeMarker(installDir, j); !r) return r;
    if (!j.keepBackups) beneath::rmdir(upd);
    return Outcome::accept();
}

// Puts back each file the removal touched. A file with a save copy is restored from it, one that
// had not existed is removed, and one that existed but has no save copy is left as it is.
Outcome rollBackRemoval(const std::string& installDir, const Journal& j) {
    const std::string save = saveDirectory(installDir, j.update);
    Outcome result;
    for (const JournalFile& f : j.files) {
        const std::string dest = installDir + "/" + f.rel;
        removeIfPresent(temporaryNameFor(dest));
        const std::string saved = save + "/" + f.rel;
        Outcome r;
        if (existsNoFollow(saved))
            r = restoreFrom(saved, dest);
        else if (!f.existed)
            r = removeIfPresent(dest);  // the removal put back a file that had not been there
        if (!r) {
            getLog().error("Rollback of {} failed: {}", dest, r.message);
            result = r;
        }
    }
    if (!result) return result;
    if (j.saveDirExisted) {
        for (const JournalFile& f : j.files) {
            if (Outcome r = removeIfPresent(save + "/" + f.rel); !r) return r;
            pruneEmptyDirs(parentOf(save + "/" + f.rel), save);
        }
    } else if (Outcome r = removeTreeIfPresent(save); !r) {
        return r;
    }
    return removeMarker(installDir, j);
}

Outcome finishRemoval(const std::string& installDir, const Journal& j, UpdatesRegistry* registry,
                      const RecoveryHooks& hooks);

// With no updates root, or one that is a link or not a directory, there is nothing to recover and
// the call succeeds. The safe names are sorted, and for each the install marker is handled before
// the removal marker.
Outcome recoverInterruptedRuns(const std::string& installDir, UpdatesRegistry* registry, const RecoveryHooks& hooks) {
    const std::string root = updatesRoot(installDir);
    FileDescriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return Outcome::accept();
    std::vector<std::string> names;
    // fdopendir gets a duplicate, so closedir does not close the descriptor that `dir` owns.
    if (DIR* d = ::fdopendir(::dup(dir.get()))) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && isSafeUpdateName(n)) names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        for (const char* marker : {INSTALLING_MARKER, REMOVING_MARKER}) {
            const std::string path = root + "/" + name + "/" + marker;
            if (!existsNoFollow(path)) continue;
            std::optional<std::string> text = readFile(path);
            std::optional<Journal> j = text ? parseJournal(*text) : std::nullopt;
            // An unreadable journal, or one naming another update, refuses the whole recovery
            // rather than guessing.
            if (!j || j->update != name) {
                return Outcome::refuse(fmt::format("The journal {} cannot be read; the update {} was interrupted", path, name));
            }
            Outcome r;
            if (j->operation == "install" && j->phase == "committed") {
                getLog().info("The install of update {} was interrupted after its records; finishing it", name);
                r = finishInstall(installDir, *j);
            } else if (j->operation == "install") {
                getLog().info("The install of update {} was interrupted; rolling it back", name);
                // For the records phase the hook undoes the records first, and its failure skips
                // the file rollback.
                if (j->phase == "records" && hooks.undoInstallRecords) r = hooks.undoInstallRecords(*j);
                if (r) r = rollBackInstall(installDir, *j, registry);
            } else if (j->phase == "records") {
                getLog().info("The removal of update {} was interrupted after its files were restored; finishing it", name);
                r = finishRemoval(installDir, *j, registry, hooks);
            } else {
                getLog().info("The removal of update {} was interrupted; rolling it back", name);
                r = rollBackRemoval(installDir, *j);
            }
            // The first failure stops the recovery, and the remaining markers stay for a later
            // run.
            if (!r) return r;
        }
    }
    return Outcome::accept();
}

// Finishes a removal in a fixed order: the ledger, then the records through the hook, then the
// backups, the save copies and the marker. The update directory is removed last, and only for a
// whole removal.
Outcome finishRemoval(const std::string& installDir, const Journal& j, UpdatesRegistry* registry,
                      const RecoveryHooks& hooks) {
    const std::string upd = updateDirectory(installDir, j.update);
    const std::string save = saveDirectory(installDir, j.update);
    // Ledger, then records, then the history entry (the hook keeps that order).
    if (registry) {
        std::vector<JournalFile> back = j.files;
        if (Outcome r = restoreLedger(*registry, back); !r) return r;
    }
    if (hooks.finishRemovalRecords)
        if (Outcome r = hooks.finishRemovalRecords(j); !r) return r;
    // The backups go only now that every file is back.
    if (j.removeWhole) {
        // Everything of the update directory but the marker, then the marker.
        if (Outcome r = removeAllBut(upd, REMOVING_MARKER); !r) return r;
    }
    if (j.saveDirExisted) {
        for (const JournalFile& f : j.files) {
            if (Outcome r = removeIfPresent(save + "/" + f.rel); !r) return r;
            pruneEmptyDirs(parentOf(save + "/" + f.rel), save);
        }
    } else if (Outcome r = removeTreeIfPresent(save); !r) {
        return r;
    }
    if (Outcome r = removeMarker(installDir, j); !r) return r;
    if (j.removeWhole) beneath::rmdir(upd);
    return Outcome::accept();
}

}  // namespace dzv::updates
