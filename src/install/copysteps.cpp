#include "install/copysteps.h"

#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "install/copylanes.h"

namespace dzv {

namespace {

struct CopyState {
    explicit CopyState(unsigned workers) : lanes(workers) {}
    std::unique_ptr<BinaryCopy> copier;  // outlives the lanes' work
    std::mutex mu;
    CopyLanes lanes;
    std::vector<std::string> order;  // the destinations in the order of the binary list
};

}  // namespace

void addCopySteps(std::vector<Command>& steps, std::vector<LanedBinary> binaries,
                  std::function<TransferSettings()> settingsOfRun, unsigned workers) {
    auto st = std::make_shared<CopyState>(workers);
    for (const auto& b : binaries) st->order.push_back(b.entry.destination);
    for (LanedBinary& lb : binaries) {
        steps.push_back(Command(
            "installBinary",
            [st, lb = std::move(lb), settingsOfRun](const Values&) -> Value {
                std::lock_guard lock(st->mu);
                auto stopped = [&]() -> std::optional<Value> {
                    auto f = st->lanes.failure();
                    if (f.empty()) return std::nullopt;
                    st->lanes.waitAll();  // nothing keeps writing once the step has failed
                    if (st->copier) applyToRun(st->copier->takeReport());  // what landed before the failure
                    return taskFailure(f);
                };
                if (auto f = stopped()) return *f;
                if (!st->copier) {
                    auto made = std::make_unique<BinaryCopy>(settingsOfRun());
                    // Nothing is copied into an instance its scripts could not run in.
                    if (!made->setupError().empty()) return taskFailure(made->setupError());
                    st->copier = std::move(made);
                    st->copier->setRecordOrder(st->order);
                }
                BinaryCopy* copier = st->copier.get();
                auto work = [copier, b = lb.entry](CopyLanes::Turn& turn) -> std::string {
                    if (copier->installBinary(b, [&turn] { return turn.wait(); })) return {};
                    return fmt::format("Failed to install {}", b.destination);
                };
                // An archive is read on its package's lane and lands in its
                // turn; anything else is done in its turn, on whichever thread
                // passes the turn on.
                if (isArchiveName(lb.entry.destination))
                    st->lanes.submit(lb.lane, std::move(work));
                else
                    st->lanes.submitInTurn(std::move(work));
                if (auto f = stopped()) return *f;
                return taskSuccess();
            },
            {}, "INSTALLATION_COPY_MESSAGE"));
    }
    steps.push_back(Command(
        "flushLedger",
        [st](const Values&) -> Value {
            std::lock_guard lock(st->mu);
            const std::string failed = st->lanes.waitAll();
            if (!st->copier) return failed.empty() ? taskSuccess() : taskFailure(failed);
            // The one place where the copy's report (patched flags, file
            // types, archives to delete, archives unpacked straight from the
            // medium, driver binaries) reaches the run state.
            applyToRun(st->copier->takeReport());
            if (!failed.empty()) return taskFailure(failed);
            bool ok = st->copier->flushLedger();
            st->copier.reset();
            return ok ? taskSuccess() : taskFailure("Could not record the installed binaries");
        },
        {}, "INSTALLATION_COPY_MESSAGE"));
}

}  // namespace dzv
