/*
 * Hands out one ticket per submitted item, from a counter shared by lane items and in-turn items;
 * `turn_` is the lowest unfinished ticket. Threads are started on demand and loop in `run`, taking
 * the startable lane item with the lowest ticket. In-turn items run on whichever thread moves the
 * turn onto them. All state sits behind `mu_`, and one condition variable is broadcast on every
 * change for every kind of wait. A lane item that waits for its turn gives back its lane and its
 * worker slot.
 */
#include "install/copylanes.h"

#include <algorithm>
#include <exception>

namespace dzv {

namespace {

// Lane items that may wait for their turn, per worker.
constexpr std::size_t WAITING_PER_WORKER = 2;

}  // namespace

// After the wait either the turn is here or the work stopped; a stop answers false even when the
// turn has also come.
bool CopyLanes::Turn::wait() {
    std::unique_lock lock(lanes_.mu_);
    lanes_.awaitTurnLocked(lock, *this);
    return lanes_.turn_ == ticket_ && !lanes_.stoppedLocked();
}

void CopyLanes::awaitTurnLocked(std::unique_lock<std::mutex>& lock, Turn& turn) {
    auto come = [&] { return turn_ == turn.ticket_ || stoppedLocked(); };
    // With the turn already here nothing changes: the item stays in `active_` and its lane stays
    // busy. Otherwise the lane is released once only (`laneReleased_` prevents repeating it when a
    // failed item waits again in `runItem`), and the item moves from `active_` to `waiting_`,
    // which may start a thread for the slot it frees.
    if (come()) return;
    // Only a lane item can be here: an in-turn item always holds its turn.
    if (!turn.laneReleased_) {
        turn.lane_->busy = false;
        turn.laneReleased_ = true;
    }
    --active_;
    ++waiting_;
    spawnIfNeededLocked();
    cv_.notify_all();
    cv_.wait(lock, come);
    --waiting_;
    ++active_;
}

CopyLanes::Lane* CopyLanes::startableLocked() {
    Lane* ready = nullptr;
    for (auto& [name, lane] : lanes_)
        if (!lane.busy && !lane.queue.empty() && (!ready || lane.queue.front().ticket < ready->queue.front().ticket))
            ready = &lane;
    if (!ready) return nullptr;
    // The item holding the turn always starts; others while there is room.
    if (ready->queue.front().ticket == turn_) return ready;
    // With 4 workers, at most 4 items are at work and at most 12 are started and unfinished.
    if (active_ < workers_ && active_ + waiting_ < workers_ * (1 + WAITING_PER_WORKER)) return ready;
    return nullptr;
}

void CopyLanes::spawnIfNeededLocked() {
    // Busy threads: at most `workers` at work, one more holding the turn and
    // the waiting ones.
    if (idle_ > 0 || threads_.size() > workers_ * (1 + WAITING_PER_WORKER) || !startableLocked()) return;
    // Counted before the thread runs, so a second call in the meantime does not start another.
    ++idle_;  // counted free until it takes an item
    threads_.emplace_back([this] { run(); });
}

CopyLanes::CopyLanes(unsigned workers)
    : workers_(workers ? workers : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

CopyLanes::~CopyLanes() {
    {
        std::unique_lock lock(mu_);
        // `closing_` makes `stoppedLocked` true: new submissions are dropped and waiting turns
        // return false. `stop_` is set only once nothing is outstanding, so running items and the
        // in-turn items their threads pick up finish first.
        closing_ = true;
        dropQueuedLocked();
        cv_.notify_all();
        cv_.wait(lock, [this] { return outstanding_ == 0; });
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void CopyLanes::dropQueuedLocked() {
    for (auto& [name, lane] : lanes_) {
        // Dropped items never reach `finishLocked`, so their count is taken off `outstanding_`
        // here.
        outstanding_ -= lane.queue.size();
        lane.queue.clear();
    }
    outstanding_ -= inTurn_.size();
    inTurn_.clear();
}

void CopyLanes::submit(const std::string& lane, Work work) {
    {
        std::lock_guard lock(mu_);
        if (stoppedLocked()) return;
        // The lane is created on first use.
        lanes_[lane].queue.push_back({nextTicket_++, std::move(work)});
        ++outstanding_;
        spawnIfNeededLocked();
    }
    cv_.notify_all();
}

void CopyLanes::submitInTurn(Work work) {
    std::unique_lock lock(mu_);
    if (stoppedLocked()) return;
    inTurn_.emplace(nextTicket_++, std::move(work));
    ++outstanding_;
    // Runs on the caller when the turn is already here, together with any in-turn items that
    // follow it; otherwise it is left for the thread that finishes the item before it.
    runInTurnLocked(lock);
}

std::string CopyLanes::waitLane(const std::string& lane) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
        auto it = lanes_.find(lane);
        // A lane never used counts as done.
        return it == lanes_.end() || (it->second.queue.empty() && it->second.running == 0);
    });
    return failure_;
}

std::string CopyLanes::waitAll() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return outstanding_ == 0; });
    return failure_;
}

std::string CopyLanes::failure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

void CopyLanes::finishLocked(std::uint64_t ticket) {
    --outstanding_;
    if (ticket == turn_) {
        ++turn_;
        while (finishedAhead_.erase(turn_)) ++turn_;
    } else {
        finishedAhead_.insert(ticket);
    }
    spawnIfNeededLocked();  // the item now holding the turn may start at once
    cv_.notify_all();
}

void CopyLanes::runItem(std::unique_lock<std::mutex>& lock, Item& item, Turn& turn) {
    lock.unlock();
    std::string error;
    try {
        error = item.work(turn);
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "unexpected error";
    } catch (...) {
        error = "unexpected error";
    }
    item.work = nullptr;  // what it holds goes before the turn moves on
    lock.lock();
    if (!error.empty()) {
        // Taken in the item's turn: a failure of an item submitted earlier wins.
        awaitTurnLocked(lock, turn);
        if (failure_.empty()) {
            failure_ = std::move(error);
            dropQueuedLocked();
        }
    }
    finishLocked(item.ticket);
}

void CopyLanes::runInTurnLocked(std::unique_lock<std::mutex>& lock) {
    while (!stoppedLocked()) {
        auto it = inTurn_.find(turn_);
        if (it == inTurn_.end()) return;
        // The work is moved out before the map entry is erased.
        Item item{it->first, std::move(it->second)};
        inTurn_.erase(it);
        Turn turn(*this, item.ticket, nullptr);
        runItem(lock, item, turn);
    }
}

void CopyLanes::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        Lane* ready = nullptr;
        // `ready` is set inside the predicate; its final, true evaluation leaves it pointing at
        // the lane to take.
        cv_.wait(lock, [&] { return stop_ || (ready = startableLocked()) != nullptr; });
        if (stop_) return;
        --idle_;
        Item item = std::move(ready->queue.front());
        ready->queue.pop_front();
        ready->busy = true;
        ++ready->running;
        ++active_;
        spawnIfNeededLocked();  // for what this thread leaves
        Turn turn(*this, item.ticket, ready);
        runItem(lock, item, turn);
        --active_;
        --ready->running;
        // The lane was already released when the item waited for its turn.
        if (!turn.laneReleased_) ready->busy = false;
        cv_.notify_all();
        // This thread's finish may have brought the turn to in-turn items, so it runs them before
        // it counts as idle again.
        runInTurnLocked(lock);
        ++idle_;
    }
}

}  // namespace dzv
