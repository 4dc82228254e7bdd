/*
 * Implements copying and assignment of the run context and hands out its part slots. A copy clones
 * every part of the source while holding the source's lock. An assignment overwrites existing
 * parts in place, resets the parts the source lacks, and clones the parts only the source has.
 */
#include "foundation/runcontext.h"

#include <atomic>

namespace dzv {

RunContext::RunContext(const RunContext& o)
    : facts(o.facts),
      state(o.state),
      platform(o.platform),
      hostPaths(o.hostPaths),
      access(o.access),
      accessHooks(o.accessHooks),
      faults(o.faults),
      clock(o.clock) {
    std::lock_guard lk(o.partsMu_);
    for (const auto& [slot, p] : o.parts_) parts_.emplace(slot, p->clone());
}

RunContext& RunContext::operator=(const RunContext& o) {
    // Without this check, scoped_lock would lock the same mutex twice.
    if (this == &o) return *this;
    facts = o.facts;
    state = o.state;
    platform = o.platform;
    hostPaths = o.hostPaths;
    access = o.access;
    accessHooks = o.accessHooks;
    faults = o.faults;
    clock = o.clock;
    std::scoped_lock lk(partsMu_, o.partsMu_);
    // Values go in place: references to a part stay valid.
    for (auto& [slot, p] : parts_) {
        auto it = o.parts_.find(slot);
        if (it != o.parts_.end())
            p->assignFrom(*it->second);
        else
            p->reset();
    }
    for (const auto& [slot, p] : o.parts_)
        if (!parts_.count(slot)) parts_.emplace(slot, p->clone());
    return *this;
}

std::size_t RunContext::newSlot() {
    // One counter is shared by every slotOf<T>(): each type's static slot takes the next number
    // once, so distinct types get distinct slots.
    static std::atomic<std::size_t> next{0};
    return next++;
}

RunContext& runContext() {
    static auto* context = new RunContext;
    return *context;
}

}  // namespace dzv
