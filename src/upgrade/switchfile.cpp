/*
 * Decides whether a switch file counts, and reads it or waits on it. Each check first limits the
 * name to one path component. It then opens the file without following links and judges the open
 * descriptor with fstat, so the file it checks is the one it reads. switchPresent and
 * readSwitchFile apply the same ownership and mode rules. waitWhilePaused polls switchPresent on
 * the run's clock until the marker is gone or the check limit is reached.
 */
#include "upgrade/switchfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "foundation/clock.h"
#include "foundation/logger.h"

namespace dzv::upgrade {

namespace {

// A name that becomes one path component below the switch directory.
bool safeName(const std::string& name) {
    // Only letters, digits, '.', '_' and '-' are allowed, so '/' can never appear. For example,
    // "nldbg_pre_x" passes, while "../x" and "" are rejected.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// For example, mode 0644 owned by the running user passes. Mode 0664, or a file owned by another
// non-root user, fails.
bool acceptable(const struct stat& st, uid_t runningUid) {
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != runningUid) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return true;
}

// Closes the descriptor on every return path. Copying is deleted so that a descriptor is never
// closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SwitchPlace defaultSwitchPlace() {
    SwitchPlace place;
    // The other fields keep their defaults: "/tmp", checks every 5 seconds, at most 720 checks.
    place.runningUid = ::getuid();
    return place;
}

bool switchPresent(const SwitchPlace& place, const std::string& name) {
    if (!safeName(name)) return false;
    std::string path = place.dir + "/" + name;
    // O_PATH opens the name itself (no read, no side effect on a FIFO or a
    // device); O_NOFOLLOW makes a link fail to open.
    Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // An absent file, or a link (which O_NOFOLLOW refuses), counts as absent without any log line.
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // The warning is logged on each call, so every poll by waitWhilePaused logs it again.
    if (!acceptable(st, place.runningUid)) {
        getLog().warning("Ignoring the switch file {}: not a regular file of root or of the running "
                         "user that only its owner may write",
                         path);
        return false;
    }
    return true;
}

std::optional<std::string> readSwitchFile(const SwitchPlace& place, const std::string& name,
                                          std::size_t maxBytes) {
    if (!safeName(name)) return std::nullopt;
    std::string path = place.dir + "/" + name;
    // O_NONBLOCK: opening a FIFO planted under that name must not hang.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!acceptable(st, place.runningUid)) {
        getLog().warning("Ignoring the switch file {}: not a regular file of root or of the running "
                         "user that only its owner may write",
                         path);
        return std::nullopt;
    }
    // The size from fstat is checked before any data is read.
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        getLog().warning("Ignoring the switch file {}: larger than {} bytes", path, maxBytes);
        return std::nullopt;
    }
    std::string content;
    // The data is read in 64 KiB chunks from a buffer on the stack.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried. Any other read error makes the file not
            // count.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        // This check also catches a file that grew after the fstat size check.
        if (content.size() > maxBytes) return std::nullopt;
    }
    return content;
}

// The defaults give 720 checks of 5 seconds each, 3600 seconds in total. The limit is tested
// before each switchPresent call, so after the last check the marker is not checked again. The
// pause message is logged only on the first hit, and a return of 0 means the marker was absent
// from the start.
int waitWhilePaused(const SwitchPlace& place, const std::string& marker, const std::string& what) {
    int found = 0;
    while (found < place.pauseMaxChecks && switchPresent(place, marker)) {
        if (found == 0) {
            getLog().info("***Pausing before calling {}, please remove {}/{} to continue", what,
                          place.dir, marker);
        }
        ++found;
        sleepFor(std::chrono::seconds(place.pauseCheckSeconds));
    }
    if (found >= place.pauseMaxChecks) {
        getLog().warning("The pause marker {}/{} is still there after {} seconds; going on with {}",
                         place.dir, marker,
                         static_cast<long long>(place.pauseMaxChecks) * place.pauseCheckSeconds, what);
    }
    return found;
}

}  // namespace dzv::upgrade
