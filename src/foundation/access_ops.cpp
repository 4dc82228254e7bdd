// The guarded file operations: each logs its call, notes the state of the
// paths it affects, runs, and records in the change list what it created,
// updated or deleted. A failed operation still records what it changed before
// failing (a half-made tree must be known to a later undo).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "foundation/access.h"
#include "foundation/access_detail.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/faults.h"
#include "foundation/paths.h"
#include "foundation/strutil.h"

namespace dzv {

namespace fs = std::filesystem;
using namespace access_detail;

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    // Self-assignment is a no-op. Otherwise the held descriptor is closed and `o`'s is taken over.
    if (this != &o) reset(o.release());
    return *this;
}

void FileDescriptor::reset(int fd) {
    // Any held descriptor is closed first, so reset(-1) just closes.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// "/a", "/a/b", ... up to and including p (never "/").
std::vector<std::string> prefixesOf(const std::string& p) {
    // For example "/a/b/c" gives "/a", "/a/b", "/a/b/c". Empty components are skipped, so "/"
    // gives an empty list and "a//b" gives "/a", "/a/b".
    std::vector<std::string> out;
    std::string cur;
    for (const auto& c : split(p, "/")) {
        if (c.empty()) continue;
        cur += "/" + c;
        out.push_back(cur);
    }
    return out;
}

void logRunning(std::string_view name, const std::vector<std::string>& args) {
    nlacLog(3, "running: " + std::string(name) + " (" + argsText(args) + ", {})");
}

// The affected paths are stamped before the operation and compared after it, whether or not it
// succeeded. A partial change is therefore still recorded. An exception thrown by `op` skips the
// record.
template <class Op>
FsResult runGuarded(std::string_view name, const std::vector<std::string>& args,
                    const std::vector<std::string>& affected, Op&& op) {
    logRunning(name, args);
    ChangeTracker tracker;
    tracker.addAll(affected);
    FsResult r = op();
    tracker.record();
    return r;
}

FsResult errnoFail(std::string_view op, const std::string& path) { return fail(op, errno, path); }

// A failure of the walk below a tree: logged like any failure, its message (naming the path) kept.
FsResult refusal(std::string_view op, const FsResult& r) {
    // Keeps the walk's own message while logging through fail. An errnum of 0 becomes EPERM, so
    // every refusal carries an error number.
    FsResult out = fail(op, r.errnum ? r.errnum : EPERM, r.error);
    out.error = r.error;
    return out;
}

// Content keeps an existing target's mode (and owner when running as root). Mode copies the
// source's permission bits. ModeAndTimes also copies its access and modification times.
enum class CopyMeta { Content, Mode, ModeAndTimes };

// Copies a regular file's bytes (following a link as source) to `target`
// through a temporary file beside it that is renamed over the target.
FsResult copyData(std::string_view op, const std::string& src, const std::string& target, CopyMeta meta) {
    // The source is opened following a link; a directory is rejected with EISDIR.
    FileDescriptor in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return errnoFail(op, src);
    struct stat sst {};
    if (::fstat(in.get(), &sst) != 0) return errnoFail(op, src);
    if (S_ISDIR(sst.st_mode)) return fail(op, EISDIR, src);

    // The temporary file is made 0600 in the target's own directory, reached by the guarded walk.
    // The final rename then stays within one directory and replaces the target in one step, so a
    // reader never sees a half-written file.
    beneath::Location loc = beneath::locate(target);
    if (!loc) return refusal(op, loc.result);
    std::string tmpName;
    OpenResult created = beneath::createTemporary(loc, 0600, tmpName);
    if (!created) return refusal(op, created.result);
    FileDescriptor out = std::move(created.fd);
    // Every failure after the temporary exists removes it, so no stray file is left beside the
    // target.
    auto cleanup = [&](int err, const std::string& path) {
        ::unlinkat(loc.dirfd(), tmpName.c_str(), 0);
        return fail(op, err, path);
    };
    // Copies in 64 KiB blocks. EINTR is retried, and short writes are resumed at the unwritten
    // offset.
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup(errno, src);
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return cleanup(errno, target);
            }
            off += w;
        }
    }
    mode_t mode;
    struct stat dst {};
    // Content mode onto a missing or non-regular target uses 0666 less the umask; for example a
    // umask of 022 gives 0644.
    if (meta != CopyMeta::Content) {
        mode = sst.st_mode & 07777;
    } else if (::fstatat(loc.dirfd(), loc.leaf(), &dst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(dst.st_mode)) {
        mode = dst.st_mode & 07777;  // content only: an existing target keeps its mode
        if (::geteuid() == 0) (void)!::fchown(out.get(), dst.st_uid, dst.st_gid);
    } else {
        // umask can only be read by setting it, so the old value is put straight back.
        mode_t um = ::umask(0);
        ::umask(um);
        mode = 0666 & ~um;
    }
    // The final mode is applied only after all data is written; until then the file stays 0600.
    if (::fchmod(out.get(), mode) != 0) return cleanup(errno, target);
    if (meta == CopyMeta::ModeAndTimes) {
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        if (::futimens(out.get(), times) != 0) return cleanup(errno, target);
    }
    if (::renameat(loc.dirfd(), tmpName.c_str(), loc.dirfd(), loc.leaf()) != 0) return cleanup(errno, target);
    return {};
}

// Copies a link as a link.
FsResult copyLink(std::string_view op, const std::string& src, const std::string& target) {
    // The link's own text is read and recreated as a new link at the target; the link is not
    // followed.
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(src.c_str(), buf.data(), buf.size());
    if (n < 0) return errnoFail(op, src);
    buf.resize(static_cast<std::size_t>(n));
    if (FsResult r = beneath::symlink(buf, target); !r) return refusal(op, r);
    return {};
}

// Walks a source tree in copy order (a directory before its content). With
// follow=true links are copied as what they point to; a link back into a
// directory being copied is refused (ELOOP). Without `run`, only lists the
// target paths.
struct TreeCopy {
    // `symlinks` set copies links as links; otherwise links are followed through stat and their
    // content copied. `run` unset only lists the destinations. `targets` gets every destination in
    // copy order. `active` holds the device/inode of each directory on the current walk path.
    std::string_view op;
    bool symlinks;
    bool run;
    std::vector<std::string> targets;
    std::set<std::pair<dev_t, ino_t>> active;

    // Planning stays quiet; the real run logs its failure.
    FsResult bad(int err, const std::string& path) {
        if (run) return fail(op, err, path);
        FsResult r;
        r.ok = false;
        r.errnum = err;
        return r;
    }

    // The source is stat'ed following links, and a directory already on the walk path fails with
    // ELOOP. The target is made 0700 first so its contents can be written even when the source is
    // read-only. The real mode comes after the contents, and the times come last because filling
    // the directory changes its mtime. Names are sorted so the order is repeatable. A failed
    // planning walk stops early with a partial `targets`.
    FsResult dir(const std::string& src, const std::string& dst) {
        struct stat st {};
        if (::stat(src.c_str(), &st) != 0) return bad(errno, src);
        auto id = std::make_pair(st.st_dev, st.st_ino);
        if (active.count(id)) return bad(ELOOP, src);
        active.insert(id);
        targets.push_back(dst);
        if (run) {
            if (FsResult r = beneath::mkdir(dst, 0700); !r) return refusal(op, r);
        }
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) return bad(ec.value(), src);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            std::string s = src + "/" + n, d = dst + "/" + n;
            struct stat lst {};
            if (::lstat(s.c_str(), &lst) != 0) return bad(errno, s);
            FsResult r;
            if (S_ISLNK(lst.st_mode) && symlinks) {
                targets.push_back(d);
                if (run) r = copyLink(op, s, d);
            } else if (isDir(s)) {
                r = dir(s, d);
            } else {
                targets.push_back(d);
                if (run) r = copyData(op, s, d, CopyMeta::ModeAndTimes);
            }
            if (!r) return r;
        }
        active.erase(id);
        if (run) {
            if (FsResult r = beneath::chmod(dst, st.st_mode & 07777); !r) return refusal(op, r);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return {};
    }
};

// `target` is the resolved path used for tracking and faults. `written` is the path as given,
// walked so its links are checked. With intoDirectory and an existing directory, the file goes
// inside under the source's base name; for example copy("/x/f.txt", "/d") writes "/d/f.txt".
FsResult copyFamily(std::string_view name, const std::string& src, const std::string& dst, CopyMeta meta,
                    bool intoDirectory) {
    std::string target = resolvePath(dst);
    std::string written = normalizeAbsolute(dst);  // walked as asked, not through its resolution
    if (intoDirectory && isDir(target)) {
        target = resolvePath(target + "/" + baseName(resolvePath(src)));
        written += "/" + baseName(target);
    }
    return runGuarded(name, {src, dst}, {target}, [&] {
        // A non-zero injected errno fails the copy before anything on disk is touched.
        if (int e = injectedFault(FsOp::Copy, target)) return fail(name, e, target);
        return copyData(name, src, written, meta);
    });
}

}  // namespace

std::optional<std::string> archiveMemberTypeProblem(unsigned fileType, bool hardLink) {
    // A hard-link entry passes whatever its type; its names are checked separately. Regular files,
    // directories and symlinks pass; every other type gets a message.
    if (hardLink) return std::nullopt;
    switch (fileType) {
        case AE_IFREG:
        case AE_IFDIR:
        case AE_IFLNK:
            return std::nullopt;
        case AE_IFCHR:
            return std::string("a character device is not allowed in an archive");
        case AE_IFBLK:
            return std::string("a block device is not allowed in an archive");
        case AE_IFIFO:
            return std::string("a FIFO is not allowed in an archive");
        case AE_IFSOCK:
            return std::string("a socket is not allowed in an archive");
        default:
            return std::string("an entry of unknown type is not allowed in an archive");
    }
}

namespace {

bool checkMemberName(const std::string& name) {
    // Rejects empty and absolute names and any ".." component; "a/../b" fails while "a/..b"
    // passes.
    if (name.empty() || name[0] == '/') return false;
    for (const auto& c : split(name, "/"))
        if (c == "..") return false;
    return true;
}

}  // namespace

namespace guarded {

OpenResult open(const std::string& path, int flags, mode_t mode) {
    std::string rp = resolvePath(path);
    flags |= O_CLOEXEC;
    // Under a shared temporary directory, creating requires a new file, and any write access
    // refuses a link at the leaf.
    if (isUnderSharedTmp(rp)) {
        if (flags & O_CREAT) flags |= O_EXCL | O_NOFOLLOW;
        if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
    }
    OpenResult res;
    // Any create, truncate, append or write access goes through the guarded walk on the path as
    // given. Read-only opens use the resolved path directly.
    const bool writing = (flags & (O_CREAT | O_TRUNC | O_APPEND)) || (flags & O_ACCMODE) != O_RDONLY;
    res.result = runGuarded("open", {path}, {rp}, [&] {
        if (int e = injectedFault(FsOp::Open, rp)) return fail("open", e, rp);
        if (writing) {
            OpenResult o = beneath::open(path, flags, mode);
            if (!o) return refusal("open", o.result);
            res.fd = std::move(o.fd);
            return FsResult{};
        }
        int fd = ::open(rp.c_str(), flags, mode);
        if (fd < 0) return errnoFail("open", rp);
        res.fd.reset(fd);
        return FsResult{};
    });
    return res;
}

FsResult mkdir(const std::string& path, mode_t mode) {
    std::string rp = resolvePath(path);
    return runGuarded("mkdir", {path}, {rp}, [&] {
        if (int e = injectedFault(FsOp::Mkdir, rp)) return fail("mkdir", e, rp);
        if (FsResult r = beneath::mkdir(path, mode); !r) return refusal("mkdir", r);
        return FsResult{};
    });
}

FsResult makedirs(const std::string& path, mode_t mode, bool existOk) {
    std::string rp = resolvePath(path);
    // Each level is tracked, so every directory the call creates is recorded.
    auto levels = prefixesOf(rp);
    return runGuarded("makedirs", {path}, levels, [&] {
        if (int e = injectedFault(FsOp::Mkdir, rp)) return fail("makedirs", e, rp);
        // An empty level list means the root directory, which always exists.
        if (levels.empty()) return existOk ? FsResult{} : fail("makedirs", EEXIST, rp);
        // Only an existing directory is rejected here; any other existing entry is left to the
        // walk.
        if (!existOk && isDir(rp)) return fail("makedirs", EEXIST, rp);
        // Below a tree other users can write (and below a shared temporary
        // directory) the levels are made by a walk that follows only trusted links.
        if (FsResult r = beneath::makedirs(path, mode); !r) return refusal("makedirs", r);
        return FsResult{};
    });
}

FsResult remove(const std::string& path) {
    std::string rp = resolvePath(path);
    return runGuarded("remove", {path}, {rp}, [&] {
        if (int e = injectedFault(FsOp::Unlink, rp)) return fail("remove", e, rp);
        if (FsResult r = beneath::unlink(path); !r) return refusal("remove", r);
        return FsResult{};
    });
}

FsResult unlink(const std::string& path) {
    std::string rp = resolvePath(path);
    return runGuarded("unlink", {path}, {rp}, [&] {
        if (int e = injectedFault(FsOp::Unlink, rp)) return fail("unlink", e, rp);
        if (FsResult r = beneath::unlink(path); !r) return refusal("unlink", r);
        return FsResult{};
    });
}

FsResult symlink(const std::string& target, const std::string& linkPath) {
    std::string rp = resolvePath(linkPath);
    // The link text is stored as given, without being resolved, and this call has no injected
    // fault.
    return runGuarded("symlink", {target, linkPath}, {rp}, [&] {
        if (FsResult r = beneath::symlink(target, linkPath); !r) return refusal("symlink", r);
        return FsResult{};
    });
}

FsResult copy(const std::string& src, const std::string& dst) {
    // copy and copy2 place the file inside an existing directory; copyfile writes to dst itself.
    return copyFamily("copy", src, dst, CopyMeta::Mode, true);
}

FsResult copy2(const std::string& src, const std::string& dst) {
    return copyFamily("copy2", src, dst, CopyMeta::ModeAndTimes, true);
}

FsResult copyfile(const std::string& src, const std::string& dst) {
    return copyFamily("copyfile", src, dst, CopyMeta::Content, false);
}

FsResult rmtree(const std::string& path) {
    std::string rp = resolvePath(path);
    struct stat st {};
    // These early failures happen before runGuarded, so the call is logged here first to keep the
    // log in the order call, then failure.
    if (::lstat(rp.c_str(), &st) != 0) {
        logRunning("rmtree", {path});
        return errnoFail("rmtree", rp);
    }
    if (!S_ISDIR(st.st_mode)) {
        logRunning("rmtree", {path});
        return fail("rmtree", S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR, rp);  // never through a link
    }
    // The root and everything below are stamped before removal, so each deleted entry is recorded.
    std::vector<std::string> affected{rp};
    auto below = listTree(rp);
    affected.insert(affected.end(), below.begin(), below.end());
    return runGuarded("rmtree", {path}, affected, [&] {
        if (int e = injectedFault(FsOp::Remove, rp)) return fail("rmtree", e, rp);
        if (FsResult r = beneath::removeTree(path); !r) return refusal("rmtree", r);
        return FsResult{};
    });
}

FsResult move(const std::string& src, const std::string& dst) {
    std::string rs = resolvePath(src), rd = resolvePath(dst);
    std::string ld = normalizeAbsolute(dst);  // the target as asked, walked below its tree
    // An existing directory target receives the source under its base name; for example
    // move("/a/f", "/d") goes to "/d/f".
    if (isDir(rd)) {
        rd = resolvePath(rd + "/" + baseName(rs));
        ld += "/" + baseName(rs);
    }
    struct stat st {};
    bool srcIsDir = ::lstat(rs.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::vector<std::string> affected{rs};
    std::vector<std::string> below;
    if (srcIsDir) {
        below = listTree(rs);
        affected.insert(affected.end(), below.begin(), below.end());
    }
    affected.push_back(rd);
    // Mirrors the source tree under the target for tracking; for example "/s/x" with rs "/s"
    // becomes rd + "/x".
    for (const auto& b : below) affected.push_back(rd + b.substr(rs.size()));
    return runGuarded("move", {src, dst}, affected, [&]() -> FsResult {
        if (int e = injectedFault(FsOp::Rename, rd)) return fail("move", e, rd);
        // A missing source fails with ENOENT, and an existing target fails with EEXIST, so move
        // never overwrites.
        if (!existsNoFollow(rs)) return fail("move", ENOENT, rs);
        if (existsNoFollow(rd)) return fail("move", EEXIST, rd);
        FsResult renamed = beneath::rename(src, ld);
        if (renamed) return {};
        // Only a plain cross-device error falls back to copying. A refusal from the walk,
        // recognised by "Refusing" in its message, is never retried.
        if (renamed.errnum != EXDEV || renamed.error.find("Refusing") != std::string::npos)
            return refusal("move", renamed);
        // Another file system: copy, then remove the source.
        if (srcIsDir) {
            TreeCopy tc{"move", true, true, {}, {}};
            // The tree is copied with links kept as links. The source is removed only after the
            // whole copy succeeds, so a failed copy leaves the source intact.
            if (auto r = tc.dir(rs, ld); !r) return r;
            if (FsResult r = beneath::removeTree(src); !r) return refusal("move", r);
            return {};
        }
        struct stat lst {};
        FsResult r = ::lstat(rs.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)
                         ? copyLink("move", rs, ld)
                         : copyData("move", rs, ld, CopyMeta::ModeAndTimes);
        if (!r) return r;
        if (FsResult u = beneath::unlink(src); !u) return refusal("move", u);
        return {};
    });
}

FsResult copytree(const std::string& src, const std::string& dst, bool symlinks) {
    std::string rs = resolvePath(src), rd = resolvePath(dst);
    TreeCopy plan{"copytree", symlinks, false, {}, {}};
    // The planning walk only lists destinations for tracking, including the parent levels that may
    // be created.
    plan.dir(rs, rd);  // errors show again when the copy runs
    std::vector<std::string> affected = prefixesOf(dirName(rd));
    affected.insert(affected.end(), plan.targets.begin(), plan.targets.end());
    return runGuarded("copytree", {src, dst}, affected, [&]() -> FsResult {
        if (existsNoFollow(rd)) return fail("copytree", EEXIST, rd);
        // Missing parents are made 0755, and the copy is written to the path as given.
        if (FsResult r = beneath::makedirs(dirName(normalizeAbsolute(dst)), 0755); !r) return refusal("copytree", r);
        TreeCopy tc{"copytree", symlinks, true, {}, {}};
        return tc.dir(rs, normalizeAbsolute(dst));
    });
}

FsResult writeFileAtomic(const std::string& path, std::string_view content, mode_t newMode, mode_t keepMask) {
    std::string rp = resolvePath(path);
    return runGuarded("writeFileAtomic", {path}, {rp}, [&] {
        // errno is cleared so a stale value is not reported. If the writer leaves errno at 0, the
        // failure reports EIO and carries the writer's own message.
        errno = 0;
        auto w = dzv::writeFileAtomic(rp, content, newMode, keepMask);
        if (w) return FsResult{};
        int err = errno ? errno : EIO;
        FsResult r = fail("writeFileAtomic", err, rp);
        r.error = w.error;
        return r;
    });
}

FsResult extractall(const std::string& archivePath, const std::string& destDir) {
    std::string dest = resolvePath(destDir);
    auto badArchive = [&](const std::string& what) {
        FsResult r = fail("extractall", EINVAL, archivePath);
        r.error = what;
        return r;
    };
    // First pass: names only, checked before anything is written.
    std::vector<std::string> affected = prefixesOf(dest);
    {
        std::set<std::string> seen(affected.begin(), affected.end());
        struct archive* a = archive_read_new();
        archive_read_support_filter_all(a);
        archive_read_support_format_all(a);
        if (archive_read_open_filename(a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
            std::string msg = archive_error_string(a) ? archive_error_string(a) : "cannot open";
            archive_read_free(a);
            // The guarded run is never reached on these failures, so the call is logged first.
            logRunning("extractall", {archivePath, destDir});
            return badArchive(archivePath + ": " + msg);
        }
        struct archive_entry* e;
        int rc;
        // Only ARCHIVE_EOF ends the scan cleanly; any other stop, including a warning, rejects the
        // archive.
        while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
            const char* n = archive_entry_pathname(e);
            const char* hl = archive_entry_hardlink(e);
            std::string name = n ? n : "";
            if (!checkMemberName(name) || (hl && !checkMemberName(hl))) {
                archive_read_free(a);
                logRunning("extractall", {archivePath, destDir});
                return badArchive(archivePath + ": unsafe member " + name);
            }
            if (auto why = archiveMemberTypeProblem(archive_entry_filetype(e), hl != nullptr)) {
                archive_read_free(a);
                logRunning("extractall", {archivePath, destDir});
                return badArchive(archivePath + ": member " + name + ": " + *why);
            }
            for (const auto& p : prefixesOf(normalizeAbsolute(dest + "/" + name)))
                if (seen.insert(p).second) affected.push_back(p);
        }
        std::string msg =
            rc == ARCHIVE_EOF ? "" : (archive_error_string(a) ? archive_error_string(a) : "bad");
        archive_read_free(a);
        if (rc != ARCHIVE_EOF) {
            logRunning("extractall", {archivePath, destDir});
            return badArchive(archivePath + ": " + msg);
        }
    }
    return runGuarded("extractall", {archivePath, destDir}, affected, [&]() -> FsResult {
        // The target is reached without following an untrusted link; the
        // writer then works below its real path and refuses every link there.
        if (FsResult r = beneath::makedirs(destDir, 0755); !r) return refusal("extractall", r);
        std::string real;
        // Members are written below the directory's real path, reached by the guarded walk.
        if (FsResult r = beneath::realDirectory(destDir, real); !r) return refusal("extractall", r);
        struct archive* a = archive_read_new();
        archive_read_support_filter_all(a);
        archive_read_support_format_all(a);
        struct archive* w = archive_write_disk_new();
        // Times and permissions are restored; ".." paths and writing through links are refused by
        // the writer itself.
        archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        // Frees both handles on every exit from the second pass.
        auto done = [&](FsResult r) {
            archive_read_free(a);
            archive_write_free(w);
            return r;
        };
        if (archive_read_open_filename(a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
            return done(badArchive(archivePath + ": cannot open"));
        struct archive_entry* e;
        int rc;
        while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
            std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
            const char* hl0 = archive_entry_hardlink(e);
            // The archive may have changed since the first pass, so every check is repeated.
            if (!checkMemberName(name) || (hl0 && !checkMemberName(hl0)))  // the file may have changed
                return done(badArchive(archivePath + ": unsafe member " + name));
            if (auto why = archiveMemberTypeProblem(archive_entry_filetype(e), hl0 != nullptr))
                return done(badArchive(archivePath + ": member " + name + ": " + *why));
            // Member and hard-link names become absolute paths under the real directory.
            archive_entry_set_pathname(e, (real + "/" + name).c_str());
            if (const char* hl = archive_entry_hardlink(e))
                archive_entry_set_hardlink(e, (real + "/" + std::string(hl)).c_str());
            // Results below ARCHIVE_WARN are fatal; warnings are tolerated.
            if (archive_write_header(w, e) < ARCHIVE_WARN)
                return done(badArchive(archivePath + ": " + name + ": " + archive_error_string(w)));
            const void* buf;
            size_t size;
            la_int64_t off;
            int r;
            while ((r = archive_read_data_block(a, &buf, &size, &off)) == ARCHIVE_OK)
                if (archive_write_data_block(w, buf, size, off) < ARCHIVE_WARN)
                    return done(badArchive(archivePath + ": " + name + ": " + archive_error_string(w)));
            if (r != ARCHIVE_EOF)
                return done(badArchive(archivePath + ": " + name + ": " + archive_error_string(a)));
            if (archive_write_finish_entry(w) < ARCHIVE_WARN)
                return done(badArchive(archivePath + ": " + name + ": " + archive_error_string(w)));
        }
        if (rc != ARCHIVE_EOF) return done(badArchive(archivePath + ": " + archive_error_string(a)));
        return done(FsResult{});
    });
}

// ---- Mode and owner --------------------------------------------------------

namespace {

// Never through a link, and below a tree only by a walk that stays inside it.
FsResult chmodOne(const std::string& path, mode_t mode) {
    // A successful result is passed through unchanged; a failure is logged with the walk's
    // message.
    FsResult r = beneath::chmod(path, mode);
    return r.ok ? r : refusal("chmod", r);
}

FsResult chownOne(const std::string& path, uid_t uid, gid_t gid) {
    FsResult r = beneath::chown(path, uid, gid);
    return r.ok ? r : refusal("chown", r);
}

std::string octal(mode_t m) {
    char buf[16];
    // For example 0755 gives "0755" and 0 gives "00".
    std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(m));
    return buf;
}

}  // namespace

FsResult chmod(const std::string& path, mode_t mode) {
    std::string rp = resolvePath(path);
    // A filtered path is reported as skipped and nothing is changed. This call is not tracked in
    // the change list.
    if (!pathFilterAllows(rp, "chmod")) {
        FsResult r;
        r.skipped = true;
        return r;
    }
    nlacLog(2, "chmod (" + argsText({rp, octal(mode)}) + ")");
    return chmodOne(path, mode);
}

FsResult chown(const std::string& path, uid_t uid, gid_t gid) {
    std::string rp = resolvePath(path);
    // Ownership is filtered by the chmod lists.
    if (!pathFilterAllows(rp, "chmod")) {
        FsResult r;
        r.skipped = true;
        return r;
    }
    nlacLog(2, "chown (" + argsText({rp, std::to_string(uid), std::to_string(gid)}) + ")");
    return chownOne(path, uid, gid);
}

// Links and paths that vanish are skipped. Directories get dirMode and everything else fileMode,
// and a nullopt mode leaves that kind untouched. Each path passes the filter on its own. The walk
// continues after failures and returns the first one.
FsResult chmodTree(const std::string& root, std::optional<mode_t> dirMode, std::optional<mode_t> fileMode) {
    std::string rr = resolvePath(root);
    std::vector<std::string> all{rr};
    if (isDir(rr) && !std::filesystem::is_symlink(rr)) {
        auto below = listTree(rr);
        all.insert(all.end(), below.begin(), below.end());
    }
    FsResult first;
    for (const auto& p : all) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        auto m = S_ISDIR(st.st_mode) ? dirMode : fileMode;
        if (!m) continue;
        FsResult r = chmod(p, *m);
        if (!r && first.ok) first = r;
    }
    return first;
}

// Unlike chmodTree, every listed path goes to chown, links included. The walk continues after
// failures and returns the first one.
FsResult chownTree(const std::string& root, uid_t uid, gid_t gid) {
    std::string rr = resolvePath(root);
    std::vector<std::string> all{rr};
    if (isDir(rr) && !std::filesystem::is_symlink(rr)) {
        auto below = listTree(rr);
        all.insert(all.end(), below.begin(), below.end());
    }
    FsResult first;
    for (const auto& p : all) {
        FsResult r = chown(p, uid, gid);
        if (!r && first.ok) first = r;
    }
    return first;
}

}  // namespace guarded
}  // namespace dzv
