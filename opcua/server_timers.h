#pragma once
// The server's timers: every cycle of its loop (publishing, sampling, housekeeping) waits here
// for the server's clock. One wait of the loop stands for all of them, armed for the earliest;
// a clock that a test steps wakes the loop at each step instead, so that what is due by then
// runs at once, without a real wait.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "opcua/clock.h"
#include "opcua/server_loop_gate.h"

namespace opcua::detail {

class Timers;

/// One timer of the loop, armed for one instant at a time; touched only on the loop's thread.
class Timer {
public:
    explicit Timer(Timers& timers) noexcept : timers_(&timers) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// `fn` runs on the loop once the server's clock reaches `due`, in place of what was armed.
    /// It may destroy this timer.
    void arm(Clock::time_point due, std::function<void()> fn);
    void cancel() noexcept;
    bool armed() const noexcept { return armed_; }
    Timers& timers() const noexcept { return *timers_; }

private:
    friend class Timers;
    using Queue = std::multimap<Clock::time_point, Timer*>;
    Timers* timers_;
    Queue::iterator at_{};
    bool armed_ = false;
    std::function<void()> fn_;
};

/// The due timers of one loop, earliest first.
class Timers {
public:
    Timers(boost::asio::io_context& io, const Clock& clock)
        : io_(io), clock_(clock), wake_(io), steps_(std::make_shared<LoopGate>(io)) {}
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    Clock::time_point now() const { return clock_.now(); }
    boost::asio::io_context& io() noexcept { return io_; }

    /// Starts waking the loop for what is due; called on the loop's thread before it runs.
    void start();
    /// No more wake-ups; the timers stay armed (a later start() runs them when due).
    void stop();
    /// Runs one timer due by now, and queues another turn of the loop for the next: the
    /// handlers waiting meanwhile (a Read among them) are served between two timers, as they
    /// would be between the completions of separate waits.
    void runDue();
    /// A timer is due by now: the loop has not run it yet.
    bool due() const { return !queue_.empty() && queue_.begin()->first <= now(); }

private:
    friend class Timer;
    void armed(Timer& timer);
    /// The wait of the loop for the earliest timer, unless one as early is under way.
    void wakeForEarliest();
    void turnSoon();

    boost::asio::io_context& io_;
    const Clock& clock_;
    Timer::Queue queue_;
    boost::asio::steady_timer wake_;
    Clock::time_point wakeAt_ = Clock::time_point::max();  // the wait under way is for then
    bool turnPending_ = false;                             // a runDue() is posted
    bool started_ = false;
    std::shared_ptr<LoopGate> steps_;                          // a stepped clock's wake-ups pass it
    std::shared_ptr<void> stepWatch_;                          // kept while the loop runs
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);  // seen by the posted turns
};

}  // namespace opcua::detail
