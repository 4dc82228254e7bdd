#include "foundation/atomicfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "foundation/beneath.h"
#include "foundation/faults.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

WriteResult fail(const std::string& what, const std::string& path) {
    return WriteResult{false, fmt::format("{} {}: {}", what, path, std::strerror(errno))};
}

}  // namespace

WriteResult writeFileAtomic(const std::string& path, std::string_view content, mode_t newMode,
                            mode_t keepMask) {
    // The directory is reached by the walk of the trees other users can write:
    // a link planted on the way is never followed.
    beneath::Location loc = beneath::locate(path);
    if (!loc) return WriteResult{false, loc.result.error};
    const std::string target = loc.realPath();
    const std::string tmpName = fmt::format(".{}.tmp-{}", loc.name, ::getpid());
    const std::string tmp = loc.realParent == "/" ? "/" + tmpName : loc.realParent + "/" + tmpName;
    auto failAt = [&](const std::string& what, const std::string& p) {
        WriteResult r = fail(what, p);
        ::unlinkat(loc.dirfd(), tmpName.c_str(), 0);
        return r;
    };

    // The old file (never through a link) gives the mode, owner and group.
    struct stat old {};
    bool hadOld = ::fstatat(loc.dirfd(), loc.leaf(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    mode_t mode = hadOld ? (old.st_mode & 07777 & keepMask) : newMode;

    ::unlinkat(loc.dirfd(), tmpName.c_str(), 0);  // a leftover of a crashed run with the same pid
    Fd out(::openat(loc.dirfd(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) return fail("cannot create", tmp);
    if (injectedFault(FsOp::AtomicWrite, target)) return failAt("cannot write", tmp);
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failAt("cannot write", tmp);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // open() applied the umask: set the intended mode (and the old owner) explicitly.
    if (::fchmod(out.fd, mode) != 0) return failAt("cannot chmod", tmp);
    if (hadOld && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(out.fd, old.st_uid, old.st_gid) == 0) {
            ::fchmod(out.fd, mode);  // chown may clear set-id bits
        }
    }
    if (::fsync(out.fd) != 0) return failAt("cannot sync", tmp);
    if (::renameat(loc.dirfd(), tmpName.c_str(), loc.dirfd(), loc.leaf()) != 0)
        return failAt("cannot rename over", target);
    Fd d(::openat(loc.dirfd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool isAtomicTempName(std::string_view n) {
    if (!startsWith(n, ".")) return false;
    auto pos = n.rfind(".tmp-");
    return pos != std::string_view::npos && pos > 1 && isDigits(n.substr(pos + 5));
}

}  // namespace dzv
