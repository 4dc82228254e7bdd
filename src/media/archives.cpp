// Archive names, member checks, member lists and unpacking (see archives.h).
#include "media/archives.h"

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
#include "media/tarinfo.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

namespace {

// Checks one member: name, hard-link target, and that it does not lie below a
// symbolic link member of the same archive. Returns the reason when refused.
std::optional<std::string> memberProblem(struct archive_entry* e, const std::set<std::string>& linkMembers) {
    const char* n = archive_entry_pathname(e);
    std::string name = n ? n : "";
    if (!isSafeMemberName(name)) return "unsafe member name";
    if (auto why = archiveMemberTypeProblem(archive_entry_filetype(e), archive_entry_hardlink(e) != nullptr))
        return why;
    if (const char* hl = archive_entry_hardlink(e)) {
        if (!isSafeMemberName(hl)) return fmt::format("unsafe hard link target {}", hl);
        std::string target = normalizeMemberName(hl);
        if (target.empty()) return "hard link to the target directory";
        for (auto pos = target.find('/'); pos != std::string::npos; pos = target.find('/', pos + 1))
            if (linkMembers.count(target.substr(0, pos))) return "hard link target below a symbolic link";
        if (linkMembers.count(target)) return "hard link to a symbolic link";
    }
    std::string rel = normalizeMemberName(name);
    for (auto pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1))
        if (linkMembers.count(rel.substr(0, pos))) return "member below a symbolic link";
    return std::nullopt;
}

// Pass over the headers only: every member checked, the names in order.
ExtractResult listCheckedMembers(const std::string& path, const std::string& archive) {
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
        if (archive_entry_filetype(e) == AE_IFLNK) linkMembers.insert(normalizeMemberName(name));
        res.members.push_back(std::move(name));
    }
    if (rc != ARCHIVE_EOF) {
        res.ok = false;
        res.error = fmt::format("Failed to extract {}. Error:{}", archive, r.error());
    }
    return res;
}

bool overwritesMembers(const std::string& archive, const TransferSettings& settings) {
    const std::string name = baseName(archive);
    if (inList(OVERWRITE_TAR_FILES, name)) return true;
    for (const auto& pattern : OVERWRITE_TAR_PATTERNS)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    if (!settings.installDir.empty()) {
        const std::string dir = normalizeAbsolute(dirName(archive));
        for (const auto& d : OVERWRITE_FILES_IN_DIRECTORIES) {
            std::string under = normalizeAbsolute(joinPath(stripSlashes(settings.installDir), d));
            if (dir == under || startsWith(dir, under + "/")) return true;
        }
    }
    return false;
}

// Removes `base`/`rel` (a directory as a whole tree, a link as the link) when
// it exists and no level on the way is a link.
bool removeBelow(const std::string& base, const std::string& rel, std::string& error) {
    if (rel.empty()) return true;  // never the base itself
    if (!noLinkBetween(base, rel)) {
        getLog().warning("Not removing {}: a directory on its path is a link", joinPath(base, rel));
        return true;
    }
    const std::string path = joinPath(base, rel);
    struct stat st {};
    if (!lstatOk(path, &st)) return true;
    FsResult r = S_ISDIR(st.st_mode) ? guarded::rmtree(path) : guarded::remove(path);
    if (!r) {
        error = fsError(r);
        return false;
    }
    return true;
}


}  // namespace

// ---- Names -------------------------------------------------------------------

bool isArchiveName(std::string_view path) {
    for (const auto& ext : VALID_TAR_FILE_EXTENSIONS)
        if (endsWith(path, ext)) return true;
    return false;
}

std::string getTarInfoFileName(const std::string& path) { return path + NLTARINFOFILE_EXTENSION; }

std::optional<std::string> getSaveTarInfoFilePath(const std::string& path) {
    if (!isArchiveName(path)) return std::nullopt;
    std::string info = getTarInfoFileName(path);
    if (!isRegularFile(info)) return std::nullopt;
    return info;
}

bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    for (const auto& part : split(name, "/"))
        if (part == "..") return false;
    return true;
}

std::string normalizeMemberName(std::string_view name) {
    std::vector<std::string> parts;
    for (auto& part : split(name, "/"))
        if (!part.empty() && part != ".") parts.push_back(part);
    return join(parts, "/");
}

// ---- Archives ----------------------------------------------------------------

std::optional<std::vector<std::string>> getTarMemberList(const std::string& path) {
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
    ~StagingDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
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
        if (archive_entry_filetype(e) == AE_IFLNK) linkMembers.insert(normalizeMemberName(name));
        res.members.push_back(name);
        const std::string rel = normalizeMemberName(name);
        const bool isDir = archive_entry_filetype(e) == AE_IFDIR;
        staged.push_back({name, rel, isDir});
        if (rel.empty()) continue;  // "./": the target directory itself keeps its mode and times
        archive_entry_set_pathname(e, (stage + "/" + rel).c_str());
        if (const char* hl = archive_entry_hardlink(e)) {
            const std::string target = normalizeMemberName(hl);
            archive_entry_set_hardlink(e, ((written.count(target) ? stage : dest) + "/" + target).c_str());
        }
        if (archive_write_header(w.a, e) < ARCHIVE_WARN)
            return failWith(fmt::format("Refusing to extract {}: member {}: {}", archive, name, w.error()));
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
        if (!m.isDir || !knownDirs.count(path)) recordChange(m.isDir ? path + "/" : path, lstatOk(path));
        if (m.isDir) knownDirs.insert(path);
    }
}

// Moves the staged entries below `stage`/`rel` to `dest`/`rel`, the way the
// archive writer would have put them there: a missing entry arrives whole (one
// rename), an existing directory receives the staged contents (and the mode
// and times of a directory member), anything else is replaced. A link in the
// target is never written through. The problem, naming the member, on failure.
std::optional<std::string> mergeStaged(const std::string& stage, const std::string& dest,
                                       const std::string& rel, const std::set<std::string>& memberDirs) {
    for (const auto& name : entriesOf(rel.empty() ? stage : stage + "/" + rel)) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string from = stage + "/" + r, to = dest + "/" + r;
        struct stat fs {
        }, ts{};
        if (!lstatOk(from, &fs)) return fmt::format("member {}: {}", r, std::strerror(errno));
        // The staged directory's contents join the existing directory `to`.
        auto joinDirectory = [&]() -> std::optional<std::string> {
            if (auto problem = mergeStaged(stage, dest, r, memberDirs)) return problem;
            if (memberDirs.count(r)) {
                const struct timespec times[2] = {fs.st_atim, fs.st_mtim};
                if (::fchmodat(AT_FDCWD, to.c_str(), fs.st_mode & 07777, 0) != 0 ||
                    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
                    return fmt::format("member {}: {}", r, std::strerror(errno));
            }
            return std::nullopt;
        };
        const bool existed = lstatOk(to, &ts);
        if (existed) {
            if (S_ISDIR(fs.st_mode) && S_ISDIR(ts.st_mode)) {
                if (auto problem = joinDirectory()) return problem;
                continue;
            }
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
            if (rm != 0) return fmt::format("member {}: cannot replace {}: {}", r, to, std::strerror(errno));
        }
        // Only a file or link replaces what is there in one step; anything
        // else arrives where nothing is, so a directory another copy of this
        // run has just made is joined, never swapped away from under it.
        const bool replacing = existed && !S_ISDIR(fs.st_mode) && !S_ISDIR(ts.st_mode);
        int moved = replacing ? ::rename(from.c_str(), to.c_str())
                              : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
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
    ExtractResult res;
    auto failWith = [&](std::string msg) {
        res.ok = false;
        res.error = std::move(msg);
        getLog().error(res.error);
        return res;
    };
    if (FsResult r = guarded::makedirs(destDir); !r)
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, fsError(r)));
    // Written below the real path of the target, reached without following
    // an untrusted link, so the link checks of the writer only ever look at
    // levels that belong to the archive.
    std::string dest;
    if (FsResult r = beneath::realDirectory(destDir, dest); !r)
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, fsError(r)));

    StagingDir stage;
    std::string error;
    if (!stage.create(dest, archive, error))
        return failWith(fmt::format("Failed to extract {}. Error:{}", archive, error));
    std::vector<StagedMember> staged;
    res = stageArchive(path, archive, stage.path(), dest, staged);
    if (!res) return failWith(res.error);
    if (turn && !turn()) {
        getLog().info("The copy stopped before {} was moved into place", archive);
        res.ok = false;
        res.error = fmt::format("Failed to extract {}: the copy stopped", archive);
        return res;
    }
    // Archives unpack side by side, but they land one at a time: two of them
    // never race for the same directory of the target.
    static std::mutex landing;
    std::lock_guard landingLock(landing);
    if (beforeMerge && !beforeMerge(res.members)) {
        res.ok = false;
        res.error = fmt::format("Failed to extract {}", archive);
        return res;
    }
    recordMemberChanges(dest, staged);
    std::set<std::string> memberDirs;
    for (const auto& m : staged)
        if (m.isDir && !m.rel.empty()) memberDirs.insert(m.rel);
    if (auto problem = mergeStaged(stage.path(), dest, "", memberDirs))
        return failWith(fmt::format("Refusing to extract {}: {}", archive, *problem));
    return res;
}

}  // namespace

ExtractResult unpackArchive(const std::string& archive, const std::string& destDir) {
    return unpackArchiveAs(archive, archive, destDir);
}

bool removeTarMembers(const std::string& tarFilePath) {
    auto listed = listCheckedMembers(tarFilePath, tarFilePath);
    if (!listed) {
        getLog().error(listed.error);
        return false;
    }
    const std::string base = dirName(tarFilePath);
    if (!acceptableTargetDir(normalizeAbsolute(base))) {
        getLog().error("Refusing to remove the members of {} from {}", tarFilePath, base);
        return false;
    }
    bool ok = true;
    for (const auto& m : listed.members) {
        std::string error;
        if (!removeBelow(base, normalizeMemberName(m), error)) {
            getLog().error("Failed to remove member {} of {}: {}", m, tarFilePath, error);
            ok = false;
        }
    }
    return ok;
}

bool extractTarFile(const std::string& tarFilePath, const std::optional<std::string>& outputDir,
                    const std::optional<std::string>& tarFileCheckSum, const TransferSettings& settings,
                    TransferReport& report) {
    return extractTarFileFrom(tarFilePath, tarFilePath, outputDir, tarFileCheckSum, settings, report);
}

bool extractTarFileFrom(const std::string& source, const std::string& tarFilePath,
                        const std::optional<std::string>& outputDir, const std::optional<std::string>& tarFileCheckSum,
                        const TransferSettings& settings, TransferReport& report, const LandingTurn& turn) {
    std::string out;
    if (baseName(tarFilePath) == NLMETRICS_TAR && !settings.installDir.empty())
        out = joinPath(stripSlashes(settings.installDir), NLMETRICS_TAR_EXTRACT_LOC);
    else if (outputDir)
        out = *outputDir;
    else
        out = std::filesystem::current_path().string();
    getLog().info("Extracting {} to {}", tarFilePath, out);
    if (!acceptableTargetDir(normalizeAbsolute(out))) {
        getLog().error("Refusing to extract {} into {}", tarFilePath, out);
        return false;
    }

    // Members of the previous install that bear the archive's names go first,
    // once the whole archive has been read without fault.
    BeforeMerge removeOld;
    if (!overwritesMembers(tarFilePath, settings)) {
        const std::string base = dirName(tarFilePath);
        if (!acceptableTargetDir(normalizeAbsolute(base))) {
            getLog().error("Refusing to remove the members of {} from {}", tarFilePath, base);
            return false;
        }
        removeOld = [base, &tarFilePath](const std::vector<std::string>& members) {
            for (const auto& m : members) {
                std::string error;
                if (!removeBelow(base, normalizeMemberName(m), error)) {
                    getLog().error("Failed to remove existing member {} of {}: {}", m, tarFilePath, error);
                    return false;
                }
            }
            return true;
        };
    } else {
        getLog().info("Overwrite and not delete existing members for {}", tarFilePath);
    }
    ExtractResult done = unpackArchiveAs(source, tarFilePath, out, removeOld, turn);
    if (!done) return false;

    if (inList(DONOT_DELETE_TAR_FILES_LIST, baseName(tarFilePath))) {
        getLog().info("Not deleting tar file {}", tarFilePath);
        return true;
    }
    if (tarFileCheckSum && lstatOk(source)) {
        std::string info = getTarInfoFileName(tarFilePath);
        if (!writeTarInfoFile(info, TarInfo{out, *tarFileCheckSum, done.members})) return false;
        getLog().info("Adding tar file {} to remove list", tarFilePath);
        report.queueArchive(tarFilePath);
    }
    return true;
}

std::map<std::string, std::optional<std::string>> extractFileTypesFromTar(const std::string& tarFilePath,
                                                                          const TransferSettings& settings) {
    std::map<std::string, std::optional<std::string>> types;
    const std::string name = baseName(tarFilePath);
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
            if (words.size() < 2 || words[0] == "./" || words[0] == ".") continue;
            std::string rel = words[0];
            while (!rel.empty() && (rel.front() == '.' || rel.front() == '/')) rel.erase(0, 1);
            if (rel.empty() || !isSafeMemberName(rel)) continue;
            listed[joinPath(out, normalizeMemberName(rel))] = words[1];
        }
    }
    for (const auto& m : members) {
        if (!isSafeMemberName(m)) continue;
        std::string rel = normalizeMemberName(m);
        if (rel.empty()) continue;
        std::string path = joinPath(out, rel);
        struct stat st {};
        if (!lstatOk(path, &st) || !S_ISREG(st.st_mode)) continue;
        auto it = listed.find(path);
        types[path] = it == listed.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    return types;
}

}  // namespace dzv
