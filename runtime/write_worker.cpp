#include "runtime/write_worker.h"

namespace ostrel {

WriteWorker::WriteWorker() : thread_([this] { run(); }) {}

WriteWorker::~WriteWorker() {
    stop();
}

bool WriteWorker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WriteWorker::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    // Destroyed here, outside the lock: a job may own a completion that posts elsewhere.
    dropped.clear();
}

void WriteWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own failures; nothing may end the worker unseen.
        }
    }
}

}  // namespace ostrel
