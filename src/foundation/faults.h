// Test-only fault injection at the guarded file-system chokepoint.
//
// A test arms a rule such as "the 3rd atomic write below /x fails with
// ENOSPC" (faults().failNth(FsOp::AtomicWrite, "/x", 3, ENOSPC)); the
// chokepoints (writeFileAtomic and the guarded:: operations) ask the table
// before their system call and fail as the system would, with errno set. The
// program never arms a rule: an empty table costs one relaxed atomic load.
// The table lives in the run context (foundation/runcontext.h), so a test's
// ScopedRun clears it again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace dzv {

enum class FsOp { AtomicWrite, Open, Mkdir, Unlink, Rename, Copy, Remove };

class FaultTable {
public:
    FaultTable() = default;
    FaultTable(const FaultTable& o);
    FaultTable& operator=(const FaultTable& o);

    // The n-th (1-based, counted from now) `op` on a path at or below `prefix`
    // fails with `err`; the rule then stays spent.
    void failNth(FsOp op, std::string prefix, int n, int err);
    // Every `op` at or below `prefix` fails with `err` from now on.
    void failAll(FsOp op, std::string prefix, int err);
    void clear();
    bool empty() const { return !armed_.load(std::memory_order_relaxed); }
    // How many failNth rules have fired (a test tells a run that met its
    // fault from one that ended before the n-th operation).
    int spentRules() const;
    // The paths the failNth rules failed, in the order they fired.
    std::vector<std::string> firedPaths() const;

    // At a chokepoint: counts the call and returns the errno it must fail
    // with, or 0 to go on.
    int check(FsOp op, const std::string& path);

private:
    struct Rule {
        FsOp op;
        std::string prefix;
        int nth;  // 0: every call
        int err;
        int seen = 0;
        bool spent = false;
        std::string firedAt{};  // the path of a spent failNth rule
    };
    mutable std::mutex mu_;
    std::vector<Rule> rules_;
    std::atomic<bool> armed_{false};
};

// The run's fault table (a part of runContext()).
FaultTable& faults();

// At a chokepoint: 0 to go on, else the errno to fail with (errno is set too).
inline int injectedFault(FsOp op, const std::string& path) {
    FaultTable& t = faults();
    return t.empty() ? 0 : t.check(op, path);
}

}  // namespace dzv
