#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel {

// Runs one controller's client writes one after another, in the order they came, on a thread of
// its own, so that a controller exchange (with its tries against a silent controller) never holds
// up the OPC UA server's thread, nor the writes to any other controller. The thread is started by
// the first write and ends after a while without writes; the queue is bounded.
class WriteWorker {
public:
    using Job = std::function<void()>;

    // Writes that may wait behind the one under way.
    static constexpr size_t kMaxQueued = 32;
    // How long an idle thread waits for the next write before it ends.
    static constexpr std::chrono::seconds kIdle{10};

    enum class Posted {
        Queued,
        Full,      // kMaxQueued writes are waiting already: the job is dropped
        Stopping,  // the worker is stopping: the job is dropped
    };

    explicit WriteWorker(std::chrono::milliseconds idle = kIdle) : idle_(idle) {}
    // Stops the worker (see stop).
    ~WriteWorker();
    WriteWorker(WriteWorker const&) = delete;
    WriteWorker& operator=(WriteWorker const&) = delete;

    // Queues `job`, starting the thread when none runs; never waits for a job. A job that is
    // not queued is destroyed without running.
    Posted post(Job job);
    // From now on nothing is queued; the jobs that have not begun are dropped (destroyed without
    // running). Does not wait; `stop` then waits for the running job.
    void close();
    // close, then waits for the running job and ends the thread. Idempotent.
    void stop();

private:
    void run();

    std::chrono::milliseconds const idle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // True while thread_ serves the queue; an ended thread is joined by the next post.
    bool serving_ = false;
    std::thread thread_;
};

}  // namespace ostrel
