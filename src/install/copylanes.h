// Work in serial lanes spread over a small pool of threads: what is queued on
// one lane runs in the order queued, one item at a time; different lanes run
// side by side. The copy of an install gives each package a lane, so the
// archives of different packages unpack in parallel while the files of one
// package keep their order.
//
// The first failure (an item's message, or an exception's) is kept; once it
// is known nothing more that is queued starts. Every member may be called from
// any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dzv {

class CopyLanes {
public:
    // An item returns "" on success, else the message of its failure.
    using Work = std::function<std::string()>;

    // `workers`: threads at most (0: min(4, processors)); started on first use.
    explicit CopyLanes(unsigned workers = 0);
    // Drops what has not started and waits for what runs.
    ~CopyLanes();
    CopyLanes(const CopyLanes&) = delete;
    CopyLanes& operator=(const CopyLanes&) = delete;

    // Queues `work` on `lane` (dropped when a failure is already known).
    void submit(const std::string& lane, Work work);
    // Waits until everything queued on `lane` has run; the first failure ("" none).
    std::string waitLane(const std::string& lane);
    // Waits until everything queued has run or been dropped; the first failure.
    std::string waitAll();
    // The first failure so far ("" none).
    std::string failure() const;

private:
    struct Lane {
        std::deque<Work> queue;
        bool busy = false;
    };
    void run();
    void dropQueuedLocked();

    const unsigned workers_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Lane> lanes_;
    std::size_t outstanding_ = 0;  // queued or running
    std::string failure_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace dzv
