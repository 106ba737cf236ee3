#pragma once
// The clock that deadlines are read from: the steady clock, or in tests a fake one that the test
// steps, so that a deadline can be met without waiting for it. The server's loop wakes at each
// step of a fake clock (server_timers.h): a cycle due by then runs at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace opcua {

/// The steady clock itself, for what runs by real time whatever the server's clock says: a
/// client's own deadlines, the processor time a slice of work may take.
using RealTime = std::chrono::steady_clock;

class Clock {
public:
    using duration = RealTime::duration;
    using time_point = RealTime::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    /// Calls `stepped` (on the stepping thread) after each step of a clock that a test steps,
    /// for as long as the handle returned is kept; null for a clock that moves by itself.
    virtual std::shared_ptr<void> onStep(std::function<void()> /*stepped*/) const { return nullptr; }

    /// The steady clock, for every deadline outside a test.
    static const Clock& steady();
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return RealTime::now(); }
};

inline const Clock& Clock::steady() {
    static const SteadyClock clock;
    return clock;
}

/// A clock that stands still until it is stepped; any thread may read or step it.
class FakeClock final : public Clock {
public:
    time_point now() const override { return time_point(duration(ticks_.load())); }
    /// Steps it; whoever watches its steps (onStep) learns of it before this returns.
    void advance(duration step) {
        ticks_ += step.count();
        std::vector<std::shared_ptr<std::function<void()>>> live;
        {
            std::lock_guard lock(mutex_);
            for (const auto& watch : watches_)
                if (auto w = watch.lock()) live.push_back(std::move(w));
        }
        for (const auto& w : live) (*w)();
    }
    std::shared_ptr<void> onStep(std::function<void()> stepped) const override {
        auto watch = std::make_shared<std::function<void()>>(std::move(stepped));
        std::lock_guard lock(mutex_);
        std::vector<std::weak_ptr<std::function<void()>>> kept;
        for (auto& w : watches_)
            if (!w.expired()) kept.push_back(std::move(w));
        kept.push_back(watch);
        watches_ = std::move(kept);
        return watch;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<std::function<void()>>> watches_;
    // An hour in, so that a deadline left at the epoch has passed.
    std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

}  // namespace opcua
