#include "runtime/write_worker.h"

#include <algorithm>
#include <system_error>

namespace ostrel {

WritePool::WritePool(size_t max_threads, std::chrono::milliseconds idle)
    : max_threads_(std::max<size_t>(max_threads, 1)), idle_(idle) {}

WritePool::~WritePool() {
    stop();
}

size_t WritePool::add_queue() {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.emplace_back();
    return queues_.size() - 1;
}

WritePool::Posted WritePool::post(size_t index, Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return Posted::Stopping;
        if (index >= queues_.size())
            return Posted::Full;
        Queue& queue = queues_[index];
        if (queue.jobs.size() >= kMaxQueued)
            return Posted::Full;
        queue.jobs.push_back(std::move(job));
        if (!queue.scheduled) {
            queue.scheduled = true;
            ready_.push_back(index);
        }
        // Every idle thread takes one ready queue; a queue beyond them gets a thread of its own
        // while the bound allows, else it waits for the next thread to finish its write.
        join_ended();
        if (live_ - busy_ < ready_.size() && live_ < max_threads_) {
            try {
                workers_.emplace_back();
                Worker* const self = &workers_.back();
                self->thread = std::thread([this, self] { run(self); });
                ++live_;
            } catch (std::system_error const&) {
                // No thread now: the write waits for one that is running, if any.
                workers_.pop_back();
                if (live_ == 0) {
                    queue.jobs.pop_back();
                    if (queue.jobs.empty()) {
                        queue.scheduled = false;
                        ready_.erase(std::find(ready_.begin(), ready_.end(), index));
                    }
                    return Posted::Full;
                }
            }
        }
    }
    wake_.notify_one();
    return Posted::Queued;
}

void WritePool::join_ended() {
    // A thread that ended set its flag under this lock as its last step; joining it takes no
    // longer than its return.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WritePool::close() {
    std::vector<std::deque<Job>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Queue& queue : queues_)
            if (!queue.jobs.empty())
                dropped.push_back(std::move(queue.jobs));
        for (Queue& queue : queues_)
            queue.jobs.clear();
        ready_.clear();
    }
    wake_.notify_all();
    // Destroyed here, outside the lock: a job may own a completion that posts elsewhere.
    dropped.clear();
}

void WritePool::stop() {
    close();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The nodes move with the list, so that a thread still running finds its own.
        workers.splice(workers.end(), workers_);
    }
    for (Worker& worker : workers) {
        if (worker.thread.get_id() == std::this_thread::get_id())
            worker.thread.detach();  // a job that stops its own pool
        else if (worker.thread.joinable())
            worker.thread.join();
    }
}

size_t WritePool::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

size_t WritePool::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void WritePool::run(Worker* self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        bool const woken =
            wake_.wait_for(lock, idle_, [this] { return stopping_ || !ready_.empty(); });
        if (!woken || stopping_) {
            --live_;
            self->ended = true;
            return;
        }
        size_t const index = ready_.front();
        ready_.pop_front();
        Job job = std::move(queues_[index].jobs.front());
        queues_[index].jobs.pop_front();
        ++busy_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own failures; nothing may end the thread unseen.
        }
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
        --busy_;
        // The controller's next write waits its turn behind the other ready controllers.
        Queue& queue = queues_[index];
        if (!queue.jobs.empty() && !stopping_)
            ready_.push_back(index);
        else
            queue.scheduled = false;
    }
}

}  // namespace ostrel
