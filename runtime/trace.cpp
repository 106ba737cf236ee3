#include "runtime/trace.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

class TracePrinter {
public:
    ~TracePrinter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void push(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || lines_.size() >= kMaxWaiting) {
                return;
            }
            lines_.push_back(std::move(line));
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
        }
        wake_.notify_one();
    }

private:
    static constexpr size_t kMaxWaiting = 4096;

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
            if (lines_.empty()) {
                return;  // stopping, and everything printed
            }
            std::deque<std::string> batch;
            batch.swap(lines_);
            lock.unlock();
            for (const std::string& line : batch) {
                std::fputs(line.c_str(), stdout);
                std::fputc('\n', stdout);
            }
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool stopping_ = false;
    std::thread thread_;
};

TracePrinter& printer() {
    static TracePrinter instance;
    return instance;
}

std::atomic<unsigned long long> traced{0};

}  // namespace

void trace_line(std::string line) {
    ++traced;
    printer().push(std::move(line));
}

unsigned long long trace_count() {
    return traced;
}

}  // namespace ostrel
