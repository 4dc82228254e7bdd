// The file helpers shared by the transfer modules (see transferio.h).
#include "media/transferio.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/transfersettings.h"

namespace dzv {

std::mutex& transferStateMutex() {
    static std::mutex mu;
    return mu;
}

namespace transferio {

// The run state is shared by every worker of a copy pool: each change made
// here goes through this lock.

bool lstatOk(const std::string& path, struct stat* st) {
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
    return !dir.empty() && dir[0] == '/' && normalizeAbsolute(dir) == stripSlashes(dir) && !isSystemDirectory(dir);
}

std::string fsError(const FsResult& r) { return r.error.empty() ? std::strerror(r.errnum) : r.error; }

// Records a path the installer is about to create or change.
void recordChange(const std::string& path, bool existed) {
    NLLL().update(path, existed ? ChangeKind::Updated : ChangeKind::Created);
}

bool openForReading(ArchiveReader& r, const std::string& path) {
    archive_read_support_filter_all(r.a);
    archive_read_support_format_all(r.a);
    return archive_read_open_filename(r.a, path.c_str(), IO_BUFFER_SIZE) == ARCHIVE_OK;
}

std::optional<std::string> readWholeFile(const std::string& path) { return dzv::readFile(path); }

// Text lines with trailing white space stripped.
std::vector<std::string> strippedLines(const std::string& text) {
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

bool hasControlChar(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return names;
    while (struct dirent* ent = ::readdir(d.get())) {
        std::string_view n = ent->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    return names;
}

}  // namespace transferio

}  // namespace dzv
