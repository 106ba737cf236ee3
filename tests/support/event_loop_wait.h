#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>

#include "eventually.h"

// The bounded wait of tests whose condition comes about on the event loop: the loop runs between
// the polls, so timers, sockets and queued signals get their turn.
inline bool wait_until(std::function<bool()> const& done, int timeout_ms = 10000) {
    return eventually(done, std::chrono::milliseconds(timeout_ms),
                      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}
