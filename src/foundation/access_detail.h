// Internal helpers shared by the access sources (not for other modules).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/access.h"

namespace dzv::access_detail {

double nowSeconds();

// What an affected path looked like: lstat, never following a link.
struct Stamp {
    bool exists = false;
    bool isDir = false;
    struct timespec mtime {};
    ino_t ino = 0;
    dev_t dev = 0;
};
Stamp stampOf(const std::string& path);

// The affected paths of one operation and their state before it ran.
class ChangeTracker {
public:
    void add(const std::string& resolvedPath);
    void addAll(const std::vector<std::string>& paths);
    // Compares with the state now and records created/updated/deleted in NLLL().
    void record() const;

private:
    std::vector<std::string> paths_;
    std::vector<Stamp> before_;
};

// Logs "<op> failed with error #<errno>: <strerror>" and returns the failed result.
FsResult fail(std::string_view op, int err, const std::string& path);

// "('a', 'b')" for the "running:" message.
std::string argsText(const std::vector<std::string>& args);

// Lexically normalised absolute path (no link resolution).
std::string normalizeAbsolute(const std::string& path);

// Every path below a directory (not the directory itself), parents first, links not followed.
std::vector<std::string> listTree(const std::string& dir);

bool isUnderSharedTmp(const std::string& resolvedPath);
bool isSharedTmpRoot(const std::string& path);

// A switch file under a shared temporary directory counts only when it is a
// regular file owned by root or by the running user.
bool switchFilePresent(const std::string& path);

}  // namespace dzv::access_detail
