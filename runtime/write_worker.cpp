#include "runtime/write_worker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel {

struct WritePool::State {
    struct Queue {
        // Requests in the order they came, the one under way first, each its jobs in order.
        std::deque<std::deque<Job>> requests;
        // In ready_ or being served: then no other thread takes it.
        bool scheduled = false;
        // The first request has had a turn and waits for its next: it is under way.
        bool begun = false;
    };
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    State(size_t max_threads, std::chrono::milliseconds idle)
        : max_threads_(max_threads), idle_(idle) {}

    // Runs when the pool and every thread have let go of the state: after a stop from outside
    // the pool nothing is left to join; otherwise the last thread destroys it, which is itself
    // (detached: it only returns from here) while the others have ended.
    ~State() {
        for (Worker& worker : workers_) {
            if (worker.thread.get_id() == std::this_thread::get_id())
                worker.thread.detach();
            else if (worker.thread.joinable())
                worker.thread.join();
        }
    }

    // The body of one thread; `self` keeps the state alive until the thread has returned.
    static void run(std::shared_ptr<State> self, Worker* worker);
    // Joins the threads that ended for want of work; under the lock.
    void join_ended();
    // Whether the calling thread is one of the pool's; under the lock.
    bool on_own_thread() const;

    size_t const max_threads_;
    std::chrono::milliseconds const idle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Queue> queues_;
    // Queues with jobs that no thread serves, in the order they became ready.
    std::deque<size_t> ready_;
    std::list<Worker> workers_;
    size_t live_ = 0;  // threads that have not ended
    size_t busy_ = 0;  // of them, those running a job
    bool stopping_ = false;
};

WritePool::WritePool(size_t max_threads, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>(std::max<size_t>(max_threads, 1), idle)) {}

WritePool::~WritePool() {
    stop();
}

size_t WritePool::add_queue() {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    state_->queues_.emplace_back();
    return state_->queues_.size() - 1;
}

WritePool::Posted WritePool::post(size_t index, Job job) {
    std::vector<Job> jobs;
    jobs.push_back(std::move(job));
    return post(index, std::move(jobs));
}

WritePool::Posted WritePool::post(size_t index, std::vector<Job> jobs) {
    State& s = *state_;
    if (jobs.empty())
        return Posted::Queued;
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (s.stopping_)
            return Posted::Stopping;
        if (index >= s.queues_.size())
            return Posted::Full;
        State::Queue& queue = s.queues_[index];
        // The request under way (taken, or begun and split into turns) is not counted.
        size_t const waiting = queue.requests.size() - (queue.begun ? 1 : 0);
        if (waiting >= kMaxQueued)
            return Posted::Full;
        queue.requests.emplace_back(std::make_move_iterator(jobs.begin()),
                                    std::make_move_iterator(jobs.end()));
        if (!queue.scheduled) {
            queue.scheduled = true;
            s.ready_.push_back(index);
        }
        // Every idle thread takes one ready queue; a queue beyond them gets a thread of its own
        // while the bound allows, else it waits for the next thread to finish its write.
        s.join_ended();
        if (s.live_ - s.busy_ < s.ready_.size() && s.live_ < s.max_threads_) {
            try {
                s.workers_.emplace_back();
                State::Worker* const worker = &s.workers_.back();
                worker->thread = std::thread(&State::run, state_, worker);
                ++s.live_;
            } catch (std::system_error const&) {
                // No thread now: the write waits for one that is running, if any.
                s.workers_.pop_back();
                if (s.live_ == 0) {
                    queue.requests.pop_back();
                    if (queue.requests.empty()) {
                        queue.scheduled = false;
                        s.ready_.erase(std::find(s.ready_.begin(), s.ready_.end(), index));
                    }
                    return Posted::Full;
                }
            }
        }
    }
    s.wake_.notify_one();
    return Posted::Queued;
}

void WritePool::State::join_ended() {
    // A thread that ended set its flag under this lock as its last step but for letting go of
    // the state; joining it takes no longer than its return.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

bool WritePool::State::on_own_thread() const {
    return std::any_of(workers_.begin(), workers_.end(), [](Worker const& w) {
        return w.thread.get_id() == std::this_thread::get_id();
    });
}

void WritePool::close() {
    State& s = *state_;
    std::vector<std::deque<std::deque<Job>>> dropped;
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.stopping_ = true;
        for (State::Queue& queue : s.queues_)
            if (!queue.requests.empty())
                dropped.push_back(std::move(queue.requests));
        for (State::Queue& queue : s.queues_) {
            queue.requests.clear();
            queue.begun = false;
        }
        s.ready_.clear();
    }
    s.wake_.notify_all();
    // Destroyed here, outside the lock: a job may own a completion that posts elsewhere.
    dropped.clear();
}

void WritePool::stop() {
    close();
    State& s = *state_;
    std::list<State::Worker> workers;
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        // A job cannot wait for itself, nor for another that may be stopping the pool as well:
        // the threads are left to end, each holding the state.
        if (s.on_own_thread())
            return;
        // The nodes move with the list, so that a thread still running finds its own.
        workers.splice(workers.end(), s.workers_);
    }
    for (State::Worker& worker : workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

size_t WritePool::threads() const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return state_->live_;
}

size_t WritePool::running() const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return state_->busy_;
}

void WritePool::State::run(std::shared_ptr<State> self, Worker* worker) {
    State& s = *self;
    std::unique_lock<std::mutex> lock(s.mutex_);
    for (;;) {
        bool const woken =
            s.wake_.wait_for(lock, s.idle_, [&s] { return s.stopping_ || !s.ready_.empty(); });
        if (!woken || s.stopping_) {
            --s.live_;
            worker->ended = true;
            lock.unlock();
            return;  // `self` goes last: the state may end with it
        }
        size_t const index = s.ready_.front();
        s.ready_.pop_front();
        ++s.busy_;
        // One turn: the request's next writes, one at a time, until it ends, the turn is over or
        // the pool stops.
        for (size_t made = 0; made < kTurn && !s.stopping_; ++made) {
            Queue& queue = s.queues_[index];
            std::deque<Job>& request = queue.requests.front();
            Job job = std::move(request.front());
            request.pop_front();
            bool const last = request.empty();
            if (last) {
                queue.requests.pop_front();
                queue.begun = false;
            } else {
                queue.begun = true;
            }
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job answers its own failures; nothing may end the thread unseen.
            }
            job = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            if (last)
                break;
        }
        --s.busy_;
        // The controller's next writes wait their turn behind the other ready controllers.
        Queue& queue = s.queues_[index];
        if (!queue.requests.empty() && !s.stopping_)
            s.ready_.push_back(index);
        else
            queue.scheduled = false;
    }
}

}  // namespace ostrel
