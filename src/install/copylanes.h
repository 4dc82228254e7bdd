// Work in lanes spread over a small pool of threads, whose changes land in
// the order submitted. What is queued on one lane starts in the order queued,
// one item at a time: the next starts once the one before has finished or
// waits for its turn. Different lanes run side by side. The copy of an
// install gives each package a lane, so the archives of different packages
// unpack in parallel, one package's one after another.
//
// Every item holds a turn, in the order of submission: an item that changes
// the target waits for its turn (`Turn::wait`) once its expensive part is
// done, so whatever lands in the same place lands as it would one item after
// another. An item submitted with `submitInTurn` does all its work in its turn
// and holds no thread while it waits: the item that passes the turn on runs it.
// An item waiting for its turn parks its thread and leaves its lane and its
// place among the `workers` to the next item (3 x `workers` items at most are
// started and unfinished, the one holding the turn aside); the item holding the
// turn always starts, and a free thread takes the ready item submitted first,
// so the turn always moves on.
//
// A failure (an item's message, or an exception's) is taken in its item's
// turn, so the failure kept is that of the first failing item in the order of
// submission, every item before it has finished and nothing after it changes
// anything: once it is known nothing more that is queued starts, and items
// waiting for their turn are told to give up. Every member may be called from
// any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dzv {

class CopyLanes {
    struct Lane;

public:
    // The turn of one item.
    class Turn {
    public:
        // Blocks until every item submitted before this one has finished;
        // false when the work stopped meanwhile (a failure, or the lanes are
        // going away): the item must then change nothing.
        bool wait();

    private:
        friend class CopyLanes;
        Turn(CopyLanes& lanes, std::uint64_t ticket, Lane* lane) : lanes_(lanes), ticket_(ticket), lane_(lane) {}
        CopyLanes& lanes_;
        std::uint64_t ticket_;
        Lane* lane_;                 // the item's lane (nullptr: an in-turn item)
        bool laneReleased_ = false;  // the lane's next item may start
    };

    // An item returns "" on success, else the message of its failure.
    using Work = std::function<std::string(Turn&)>;

    // `workers`: items at work at once (0: min(4, processors)); threads are
    // started when needed.
    explicit CopyLanes(unsigned workers = 0);
    // Drops what has not started, tells waiting items to give up and waits
    // for what runs.
    ~CopyLanes();
    CopyLanes(const CopyLanes&) = delete;
    CopyLanes& operator=(const CopyLanes&) = delete;

    // Queues `work` on `lane` (dropped when a failure is already known).
    void submit(const std::string& lane, Work work);
    // Runs `work` in its turn, on the thread that passes the turn on (this
    // one when the turn is already there); dropped when a failure is known.
    void submitInTurn(Work work);
    // Waits until everything queued on `lane` has run; the first failure ("" none).
    std::string waitLane(const std::string& lane);
    // Waits until everything submitted has run or been dropped; the first failure.
    std::string waitAll();
    // The first failure so far ("" none).
    std::string failure() const;

private:
    struct Item {
        std::uint64_t ticket;
        Work work;
    };
    struct Lane {
        std::deque<Item> queue;
        bool busy = false;        // its current item has not finished nor started waiting
        std::size_t running = 0;  // started, not finished
    };
    void run();
    // Runs `item` on this thread (the lock released meanwhile); its failure
    // is taken in its turn.
    void runItem(std::unique_lock<std::mutex>& lock, Item& item, Turn& turn);
    // Waits until `turn` has come or the work stopped; a waiting item leaves
    // its lane and its place among the workers meanwhile.
    void awaitTurnLocked(std::unique_lock<std::mutex>& lock, Turn& turn);
    // The ready lane whose next item was submitted first, when that item may
    // start now.
    Lane* startableLocked();
    // Starts a thread when an item may start and no thread is free.
    void spawnIfNeededLocked();
    // Marks `ticket` finished and moves the turn on.
    void finishLocked(std::uint64_t ticket);
    // Runs the in-turn items whose turn has come.
    void runInTurnLocked(std::unique_lock<std::mutex>& lock);
    bool stoppedLocked() const { return !failure_.empty() || closing_; }
    void dropQueuedLocked();

    const unsigned workers_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Lane> lanes_;
    std::map<std::uint64_t, Work> inTurn_;  // submitInTurn's items, waiting for their turn
    std::uint64_t nextTicket_ = 0;          // the next item submitted
    std::uint64_t turn_ = 0;                // the first item not finished
    std::set<std::uint64_t> finishedAhead_;  // finished items after `turn_`
    std::size_t outstanding_ = 0;            // queued, waiting or running
    std::size_t active_ = 0;                 // lane items started and not waiting for their turn
    std::size_t waiting_ = 0;                // lane items waiting for their turn
    std::size_t idle_ = 0;                   // threads free to take an item
    std::string failure_;
    bool closing_ = false;  // the destructor runs: waiting items give up
    bool stop_ = false;     // the threads end
    std::vector<std::thread> threads_;
};

}  // namespace dzv
