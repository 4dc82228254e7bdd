// The run context: every process-wide setting, hook table and run-state
// object of one run, in one object owned by the program and reached through
// runContext().
//
// Layered design. A foundation type cannot name the types of higher layers,
// so the context holds two kinds of parts:
//   - the foundation's own parts by value (facts, run state, platform, host
//     paths, access settings and hooks, the file-system fault table, the
//     clock);
//   - one part per higher layer's settings or hook struct, or slot of a run
//     object (answers, catalogue, medium, installer process, held by
//     shared_ptr), kept by type: runContext().part<ServiceSettings>() is
//     created on first use (from `make`, or value-initialised) and lives as
//     long as the context.
// Each layer keeps its struct and its named accessor (serviceSettings(),
// wizardHooks(), ...), which is a thin forwarder into the context; the
// program wires them at start-up (app/wiring.cpp), nothing else owns them.
//
// Copying a context copies every part (a snapshot); assigning one back puts
// the values in place, so references handed out earlier stay valid (a part
// the snapshot did not have yet goes back to its initial value). The test
// fixture ScopedRun (tests/support) is built on this.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/access.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/utils.h"

namespace dzv {

class RunContext {
public:
    RunFacts facts;              // facts()
    RunState state;              // runState()
    Platform platform;           // platform()
    HostPaths hostPaths;         // hostPaths()
    AccessSettings access;       // accessSettings()
    AccessHooks accessHooks;     // accessHooks()
    FaultTable faults;           // faults(): empty in the program
    std::shared_ptr<Clock> clock;  // runClock(): null is the system clock

    RunContext() = default;
    RunContext(const RunContext& o);
    RunContext& operator=(const RunContext& o);
    ~RunContext() = default;

    // The part of type T (a higher layer's settings or hooks).
    template <class T>
    T& part(T (*make)() = nullptr) {
        const std::size_t slot = slotOf<T>();
        {
            std::lock_guard lk(partsMu_);
            if (auto it = parts_.find(slot); it != parts_.end()) return static_cast<Part<T>&>(*it->second).value;
        }
        // Made outside the lock: `make` may reach other parts. The first one in wins.
        auto made = std::make_unique<Part<T>>(make);
        std::lock_guard lk(partsMu_);
        auto it = parts_.emplace(slot, std::move(made)).first;
        return static_cast<Part<T>&>(*it->second).value;
    }

private:
    struct PartBase {
        virtual ~PartBase() = default;
        virtual std::unique_ptr<PartBase> clone() const = 0;
        virtual void assignFrom(const PartBase& o) = 0;
        virtual void reset() = 0;
    };
    template <class T>
    struct Part final : PartBase {
        T (*make)();
        T value;
        explicit Part(T (*m)()) : make(m), value(m ? m() : T{}) {}
        Part(const Part&) = default;
        std::unique_ptr<PartBase> clone() const override { return std::make_unique<Part>(*this); }
        void assignFrom(const PartBase& o) override { value = static_cast<const Part&>(o).value; }
        void reset() override { value = make ? make() : T{}; }
    };

    static std::size_t newSlot();
    template <class T>
    static std::size_t slotOf() {
        static const std::size_t slot = newSlot();
        return slot;
    }

    mutable std::mutex partsMu_;
    std::map<std::size_t, std::unique_ptr<PartBase>> parts_;
};

// The program's one run context (never destroyed: static destructors at exit
// may still read it).
RunContext& runContext();

}  // namespace dzv
