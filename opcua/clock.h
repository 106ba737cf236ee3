#pragma once
// The clock that deadlines are read from: the steady clock, or in tests a fake one that the test
// steps, so that a deadline can be met without waiting for it.

#include <atomic>
#include <chrono>
#include <cstdint>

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
    void advance(duration step) { ticks_ += step.count(); }

private:
    // An hour in, so that a deadline left at the epoch has passed.
    std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

}  // namespace opcua
