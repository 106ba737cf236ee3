#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel {

// Runs a channel's client writes one after another on a thread of its own, so that a controller
// exchange (with its tries against a silent controller) never holds up the OPC UA server's
// thread. One worker per channel keeps the order in which a channel's writes arrived.
class WriteWorker {
public:
    using Job = std::function<void()>;

    WriteWorker();
    // Stops the worker (see stop).
    ~WriteWorker();
    WriteWorker(WriteWorker const&) = delete;
    WriteWorker& operator=(WriteWorker const&) = delete;

    // Queues `job`; false (and the job dropped) once the worker is stopping.
    bool post(Job job);
    // Drops the jobs that have not begun, waits for the running one and ends the thread. The
    // dropped jobs are destroyed without running. Idempotent.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ostrel
