#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ostrel {

// A mutex taken in the order it was asked for: a thread that lets go and asks again at once
// queues behind those already waiting, so that no caller of a shared line (the polling thread,
// a controller's write worker, a route check) waits behind more than one turn of each other.
// Meets BasicLockable, for std::lock_guard and std::unique_lock.
class FifoMutex {
public:
    FifoMutex() = default;
    FifoMutex(FifoMutex const&) = delete;
    FifoMutex& operator=(FifoMutex const&) = delete;

    void lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t const ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }
    // Callers waiting for their turn, the holder not counted.
    size_t waiting() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_ - serving_ - (next_ != serving_ ? 1 : 0);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;     // the ticket the next caller draws
    uint64_t serving_ = 0;  // the ticket that holds the mutex, or the next to
};

}  // namespace ostrel
