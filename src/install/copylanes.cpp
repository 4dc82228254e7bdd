#include "install/copylanes.h"

#include <algorithm>
#include <exception>

namespace dzv {

bool CopyLanes::Turn::wait() {
    std::unique_lock lock(lanes_.mu_);
    lanes_.cv_.wait(lock, [this] { return lanes_.turn_ == ticket_ || lanes_.stoppedLocked(); });
    return lanes_.turn_ == ticket_ && !lanes_.stoppedLocked();
}

CopyLanes::CopyLanes(unsigned workers)
    : workers_(workers ? workers : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

CopyLanes::~CopyLanes() {
    {
        std::unique_lock lock(mu_);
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
        lanes_[lane].queue.push_back({nextTicket_++, std::move(work)});
        ++outstanding_;
        if (threads_.size() < workers_ && threads_.size() < lanes_.size()) threads_.emplace_back([this] { run(); });
    }
    cv_.notify_all();
}

void CopyLanes::submitInTurn(Work work) {
    std::unique_lock lock(mu_);
    if (stoppedLocked()) return;
    inTurn_.emplace(nextTicket_++, std::move(work));
    ++outstanding_;
    runInTurnLocked(lock);
}

std::string CopyLanes::waitLane(const std::string& lane) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
        auto it = lanes_.find(lane);
        return it == lanes_.end() || (it->second.queue.empty() && !it->second.busy);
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
    cv_.notify_all();
}

void CopyLanes::runItem(std::unique_lock<std::mutex>& lock, Item& item) {
    lock.unlock();
    std::string error;
    try {
        Turn turn(*this, item.ticket);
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
        cv_.wait(lock, [&] { return turn_ == item.ticket || stoppedLocked(); });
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
        Item item{it->first, std::move(it->second)};
        inTurn_.erase(it);
        runItem(lock, item);
    }
}

void CopyLanes::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        // The ready lane whose next item was submitted first: the item holding
        // the turn never waits behind later ones for a thread.
        Lane* ready = nullptr;
        cv_.wait(lock, [&] {
            if (stop_) return true;
            ready = nullptr;
            for (auto& [name, lane] : lanes_)
                if (!lane.busy && !lane.queue.empty() &&
                    (!ready || lane.queue.front().ticket < ready->queue.front().ticket))
                    ready = &lane;
            return ready != nullptr;
        });
        if (stop_) return;
        Item item = std::move(ready->queue.front());
        ready->queue.pop_front();
        ready->busy = true;
        runItem(lock, item);
        ready->busy = false;
        cv_.notify_all();
        runInTurnLocked(lock);
    }
}

}  // namespace dzv
