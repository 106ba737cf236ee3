#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` until it holds or `timeout` has passed; the last answer is returned. The one
// bounded wait for a condition that no event announces. Between two polls it runs `between`, or
// sleeps 5 ms when none is given.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::function<void()> const& between = {}) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
