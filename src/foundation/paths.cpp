/*
 * Path text helpers and stat-based file-type look-ups. joinPath and joinUnlessAbsolute both leave
 * the separator rule to appendToDir. Every look-up goes through statOf, which picks stat or lstat,
 * so any failed call reads as false. listDir uses error codes instead of exceptions, and
 * isSameOrBelow compares paths lexically without touching the disk.
 */
#include "foundation/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace dzv {

std::string joinPath(std::string_view a, std::string_view b) {
    // An empty b returns a unchanged, unlike appendToDir, which would add a trailing slash ("a" +
    // "" stays "a").
    if (b.empty()) return std::string(a);
    return appendToDir(a, b);
}

std::string appendToDir(std::string_view dir, std::string_view name) {
    std::string r(dir);
    // No separator is added for an empty dir, so "" + "b" gives "b", and none when dir already
    // ends in "/".
    if (!r.empty() && r.back() != '/') r += '/';
    r += name;
    return r;
}

std::string joinUnlessAbsolute(std::string_view dir, std::string_view file) {
    if (!file.empty() && file.front() == '/') return std::string(file);
    return appendToDir(dir, file);
}

namespace {

// follow selects stat (links resolved) or lstat (the link itself); any failure, such as a missing
// path or a denied search permission, gives false.
bool statOf(const std::string& path, bool follow, struct stat& st) {
    return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

}  // namespace

bool pathExists(const std::string& path) {
    struct stat st {};
    return statOf(path, true, st);
}

bool isDir(const std::string& path) {
    struct stat st {};
    return statOf(path, true, st) && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return statOf(path, true, st) && S_ISREG(st.st_mode);
}

bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return statOf(path, false, st);
}

bool isDirNoFollow(const std::string& path) {
    struct stat st {};
    return statOf(path, false, st) && S_ISDIR(st.st_mode);
}

bool isRegularFileNoFollow(const std::string& path) {
    struct stat st {};
    return statOf(path, false, st) && S_ISREG(st.st_mode);
}

bool isLink(const std::string& path) {
    struct stat st {};
    return statOf(path, false, st) && S_ISLNK(st.st_mode);
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep iteration from throwing; a directory that cannot be opened, or a
    // failure part-way, ends the loop with the names read so far.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool isSameOrBelow(const fs::path& child, const fs::path& parent) {
    auto c = child.lexically_normal(), p = parent.lexically_normal();
    auto ci = c.begin(), pi = p.begin();
    // Each parent component must equal the child's at the same place, so "/a/bc" is not below
    // "/a/b". Example: parent "/a/b/" normalizes to "/","a","b","", and that final empty component
    // ends the loop, so child "/a/b/c" gives true.
    for (; pi != p.end(); ++pi, ++ci) {
        if (pi->empty() && std::next(pi) == p.end()) break;  // trailing "/" of the parent
        if (ci == c.end() || *ci != *pi) return false;
    }
    return true;
}

}  // namespace dzv
