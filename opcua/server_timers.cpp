#include "opcua/server_timers.h"

#include <boost/asio/post.hpp>

namespace opcua::detail {

void Timer::arm(Clock::time_point due, std::function<void()> fn) {
    cancel();
    fn_ = std::move(fn);
    at_ = timers_->queue_.emplace(due, this);
    armed_ = true;
    timers_->armed(*this);
}

void Timer::cancel() noexcept {
    if (!armed_) return;
    timers_->queue_.erase(at_);
    armed_ = false;
    fn_ = nullptr;
}

Timers::~Timers() {
    stop();
    // The timers left go first or after: neither touches the other again.
    for (auto& [due, timer] : queue_) timer->armed_ = false;
}

void Timers::start() {
    started_ = true;
    // A stepped clock moves only when the test steps it: each step is a turn of the loop. The
    // gate drops the steps that come once the loop has stopped, or this service has gone.
    steps_->open();
    stepWatch_ = clock_.onStep([gate = steps_, this, alive = std::weak_ptr<char>(alive_)] {
        gate->post([this, alive] {
            if (!alive.expired()) turnSoon();
        });
    });
    wakeAt_ = Clock::time_point::max();
    if (!queue_.empty()) turnSoon();
}

void Timers::stop() {
    started_ = false;
    steps_->close();
    stepWatch_.reset();
    wake_.cancel();
    wakeAt_ = Clock::time_point::max();
}

void Timers::armed(Timer& timer) {
    if (started_ && timer.at_ == queue_.begin()) wakeForEarliest();
}

void Timers::wakeForEarliest() {
    if (!started_ || queue_.empty() || turnPending_) return;
    const Clock::time_point due = queue_.begin()->first;
    if (due <= now()) {
        turnSoon();
        return;
    }
    // A stepped clock wakes the loop itself; a real wait would only look at it for nothing.
    if (stepWatch_ || due >= wakeAt_) return;
    wakeAt_ = due;
    // Re-armed, the wait under way completes as aborted: only the newest one's handler counts.
    wake_.expires_after(due - now());
    wake_.async_wait([this, alive = std::weak_ptr<char>(alive_)](const boost::system::error_code& ec) {
        if (ec || alive.expired()) return;
        wakeAt_ = Clock::time_point::max();
        runDue();
    });
}

void Timers::turnSoon() {
    if (turnPending_) return;
    turnPending_ = true;
    boost::asio::post(io_, [this, alive = std::weak_ptr<char>(alive_)] {
        if (alive.expired()) return;
        turnPending_ = false;
        runDue();
    });
}

void Timers::runDue() {
    if (!started_) return;
    if (queue_.empty() || queue_.begin()->first > now()) {
        wakeForEarliest();
        return;
    }
    Timer& timer = *queue_.begin()->second;
    queue_.erase(queue_.begin());
    timer.armed_ = false;
    auto fn = std::move(timer.fn_);
    timer.fn_ = nullptr;
    // `fn` may destroy the timer (its owner goes), never this service, which lives as long as
    // the loop.
    fn();
    wakeForEarliest();
}

}  // namespace opcua::detail
