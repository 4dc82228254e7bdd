/*
 * Holds the fault rules a test arms and answers the chokepoints under one mutex, while an atomic
 * flag mirrors whether any rule exists so the inline fast path can skip the lock. failNth and
 * failAll append rules. check walks them in the order they were added. firedPaths and spentRules
 * report afterwards on the count-limited rules.
 */
#include "foundation/faults.h"

#include <algorithm>

#include <cerrno>

#include "foundation/runcontext.h"

namespace dzv {

FaultTable::FaultTable(const FaultTable& o) {
    std::lock_guard lk(o.mu_);
    rules_ = o.rules_;
    armed_.store(!rules_.empty());
}

// The rules are copied under the source's lock first, and only then is this table's lock taken, so
// the two mutexes are never held together.
FaultTable& FaultTable::operator=(const FaultTable& o) {
    if (this == &o) return *this;
    std::vector<Rule> copy;
    {
        std::lock_guard lk(o.mu_);
        copy = o.rules_;
    }
    std::lock_guard lk(mu_);
    rules_ = std::move(copy);
    armed_.store(!rules_.empty());
    return *this;
}

void FaultTable::failNth(FsOp op, std::string prefix, int n, int err) {
    std::lock_guard lk(mu_);
    // A count below 1 becomes 1, so it can never turn into the every-call marker 0.
    rules_.push_back(Rule{op, std::move(prefix), n < 1 ? 1 : n, err});
    armed_.store(true);
}

void FaultTable::failAll(FsOp op, std::string prefix, int err) {
    std::lock_guard lk(mu_);
    rules_.push_back(Rule{op, std::move(prefix), 0, err});
    armed_.store(true);
}

void FaultTable::clear() {
    std::lock_guard lk(mu_);
    rules_.clear();
    armed_.store(false);
}

namespace {
bool atOrBelow(const std::string& path, const std::string& prefix) {
    if (prefix.empty() || prefix == "/") return true;
    std::string p = prefix;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // With prefix "/x/" this matches "/x" and "/x/a" but not "/xy".
    return path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/');
}
}  // namespace

int FaultTable::check(FsOp op, const std::string& path) {
    std::lock_guard lk(mu_);
    for (Rule& r : rules_) {
        if (r.spent || r.op != op || !atOrBelow(path, r.prefix)) continue;
        // Only a rule whose op and path both match counts the call. The first rule that fires ends
        // the walk, so rules after it do not count this call.
        ++r.seen;
        if (r.nth == 0 || r.seen == r.nth) {
            if (r.nth != 0) {
                r.spent = true;
                r.firedAt = path;
            }
            errno = r.err;
            return r.err;
        }
    }
    return 0;
}

FaultTable& faults() { return runContext().faults; }

std::vector<std::string> FaultTable::firedPaths() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const Rule& r : rules_)
        if (r.spent) out.push_back(r.firedAt);
    return out;
}

int FaultTable::spentRules() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(rules_.begin(), rules_.end(), [](const Rule& r) { return r.spent; }));
}

}  // namespace dzv
