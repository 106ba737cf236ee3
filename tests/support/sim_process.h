#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

// ostrel-sim started by a test: its printed lines are collected as they come, a test waits for
// the ones it needs (with a deadline), and the simulator is stopped (SIGTERM) with the object. Its
// standard error stays the test's, so that its complaints show in the test's output.
class SimProcess : public ChildProcess {
public:
    explicit SimProcess(std::vector<std::string> const& args)
        : ChildProcess(OSTREL_SIM_PATH, args, Options{SIGTERM, false}) {}

    // The TCP port of "listening 127.0.0.1:PORT", or the path of "pty PATH", once "ready".
    uint16_t port() {
        auto line = wait_line("listening ", kStart);
        if (!line)
            throw std::runtime_error("simulator did not start listening");
        await_ready();
        return static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    std::string pty() {
        auto line = wait_line("pty ", kStart);
        if (!line)
            throw std::runtime_error("simulator did not offer a pty");
        await_ready();
        return line->substr(4);
    }

private:
    // How long a start may take on a machine loaded twice over, sanitizers included.
    static constexpr std::chrono::seconds kStart{20};

    void await_ready() {
        if (!wait_line("ready", kStart))
            throw std::runtime_error("simulator did not say it is ready");
    }
};
