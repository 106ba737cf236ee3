#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` until it holds or `timeout` has passed; the last answer is returned. The one
// bounded wait for a condition that no event announces.
inline bool eventually(std::function<bool()> const& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
