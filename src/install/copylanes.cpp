#include "install/copylanes.h"

#include <algorithm>
#include <exception>

namespace dzv {

CopyLanes::CopyLanes(unsigned workers)
    : workers_(workers ? workers : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)) {}

CopyLanes::~CopyLanes() {
    {
        std::unique_lock lock(mu_);
        dropQueuedLocked();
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
}

void CopyLanes::submit(const std::string& lane, Work work) {
    {
        std::lock_guard lock(mu_);
        if (!failure_.empty()) return;
        lanes_[lane].queue.push_back(std::move(work));
        ++outstanding_;
        if (threads_.size() < workers_ && threads_.size() < lanes_.size()) threads_.emplace_back([this] { run(); });
    }
    cv_.notify_all();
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

void CopyLanes::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        Lane* ready = nullptr;
        cv_.wait(lock, [&] {
            if (stop_) return true;
            for (auto& [name, lane] : lanes_)
                if (!lane.busy && !lane.queue.empty()) {
                    ready = &lane;
                    return true;
                }
            return false;
        });
        if (!ready) return;  // stopped
        Work work = std::move(ready->queue.front());
        ready->queue.pop_front();
        ready->busy = true;
        lock.unlock();
        std::string error;
        try {
            error = work();
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "unexpected error";
        } catch (...) {
            error = "unexpected error";
        }
        lock.lock();
        ready->busy = false;
        --outstanding_;
        if (!error.empty() && failure_.empty()) {
            failure_ = std::move(error);
            dropQueuedLocked();
        }
        cv_.notify_all();
    }
}

}  // namespace dzv
