#include "runtime/write_worker.h"

#include <system_error>

namespace ostrel {

WriteWorker::~WriteWorker() {
    stop();
}

WriteWorker::Posted WriteWorker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return Posted::Stopping;
        if (jobs_.size() >= kMaxQueued)
            return Posted::Full;
        jobs_.push_back(std::move(job));
        if (!serving_) {
            // A thread that ended for want of work set serving_ under this lock as its last
            // step; joining it takes no longer than its return.
            try {
                if (thread_.joinable())
                    thread_.join();
                thread_ = std::thread([this] { run(); });
                serving_ = true;
            } catch (std::system_error const&) {
                jobs_.pop_back();
                return Posted::Full;
            }
        }
    }
    wake_.notify_one();
    return Posted::Queued;
}

void WriteWorker::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    // Destroyed here, outside the lock: a job may own a completion that posts elsewhere.
    dropped.clear();
}

void WriteWorker::stop() {
    close();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void WriteWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool const woken =
            wake_.wait_for(lock, idle_, [this] { return stopping_ || !jobs_.empty(); });
        if (!woken || stopping_) {
            serving_ = false;
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own failures; nothing may end the worker unseen.
        }
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
}

}  // namespace ostrel
