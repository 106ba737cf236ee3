#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// Runs the client writes of one channel's controllers on a few threads of the channel's own, so
// that a controller exchange (with its tries against a silent controller) never holds up the
// OPC UA server's thread. Each controller has a queue of its own: its writes run in the order they
// came, one at a time. A client's request posts its writes to one controller together, as one
// request of several jobs: at most kMaxQueued requests wait per controller, however many writes
// each holds, so that a Write of many values goes whole while a flood of requests is refused.
//
// The threads are bounded per channel: a serial line carries one exchange at a time, so its pool
// has one; an Ethernet channel's has up to kEthernetWorkers. A queue is served by at most one
// thread at a time, so a controller with long exchanges holds one thread, never more. A thread
// serves a queue for one turn: the rest of its request under way, kTurn writes at most, then the
// queue goes to the back and the thread takes the next ready one, so that no controller's queue
// keeps a thread while others wait (a long request is split into turns); and a write that
// finds every thread busy starts another, up to the bound. Thus up to kEthernetWorkers - 1
// controllers may hold a thread each with a long exchange while the writes to the others still
// find one. The threads start with the first write and end after kIdle without one.
class WritePool {
public:
    using Job = std::function<void()>;

    // Requests that may wait behind the one under way, per controller.
    static constexpr size_t kMaxQueued = 32;
    // The most writes of one request a thread makes for its controller before the others' turn.
    static constexpr size_t kTurn = 32;
    // The bound on the threads of an Ethernet channel.
    static constexpr size_t kEthernetWorkers = 8;
    // How long an idle thread waits for the next write before it ends.
    static constexpr std::chrono::seconds kIdle{10};

    enum class Posted {
        Queued,
        Full,      // kMaxQueued requests wait already: the jobs are dropped
        Stopping,  // the pool is stopping: the jobs are dropped
    };

    explicit WritePool(size_t max_threads, std::chrono::milliseconds idle = kIdle);
    // Stops the pool (see stop).
    ~WritePool();
    WritePool(WritePool const&) = delete;
    WritePool& operator=(WritePool const&) = delete;

    // A new queue, for one controller; its number is what `post` takes.
    size_t add_queue();
    // Queues the `jobs` of one request on `queue`, to run one after another in their order,
    // starting a thread when none is free and the bound allows; never waits for a job. Jobs that
    // are not queued are destroyed without running.
    Posted post(size_t queue, std::vector<Job> jobs);
    // A request of one job.
    Posted post(size_t queue, Job job);
    // From now on nothing is queued; the jobs that have not begun are dropped (destroyed without
    // running). Does not wait; `stop` then waits for the running jobs.
    void close();
    // close, then waits for the running jobs and ends the threads. Idempotent. From one of the
    // pool's own jobs (which cannot wait for itself) it closes only: the threads end by themselves
    // and the next stop from outside the pool, or the last of them, reaps them. The pool's state
    // lives as long as any of its threads, so that a job may even destroy the pool.
    void stop();

    // Threads that serve the pool now (ended ones not yet joined are not counted).
    size_t threads() const;
    // Jobs running now.
    size_t running() const;

private:
    struct State;

    // Shared with every thread of the pool.
    std::shared_ptr<State> state_;
};

// One controller's queue in its channel's pool: what the controller's variables post their client
// writes to. Copies share the queue.
class WriteQueue {
public:
    WriteQueue(std::shared_ptr<WritePool> pool, size_t index)
        : pool_(std::move(pool)), index_(index) {}
    WritePool::Posted post(WritePool::Job job) const { return pool_->post(index_, std::move(job)); }
    WritePool::Posted post(std::vector<WritePool::Job> jobs) const {
        return pool_->post(index_, std::move(jobs));
    }

private:
    std::shared_ptr<WritePool> pool_;
    size_t index_;
};

}  // namespace ostrel
