#pragma once
// A client beside a benchmark's attack: it connects once and reads the server's clock every
// period until stopped, timing each read.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"

namespace bench {

class ClockReader {
public:
    ClockReader(const std::string& url, std::chrono::milliseconds period)
        : thread_([this, url, period] { run(url, period); }) {}
    ~ClockReader() { stop(); }
    ClockReader(const ClockReader&) = delete;
    ClockReader& operator=(const ClockReader&) = delete;

    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    /// Once stopped: "  `who`: the reads, how many failed, their median and longest time".
    void print(const char* who) {
        std::sort(times_.begin(), times_.end());
        if (!times_.empty())
            std::printf("  %s: %zu, %d failed, median %.1f ms, max %.1f ms\n", who, times_.size(),
                        failed_, times_[times_.size() / 2], times_.back());
    }

private:
    void run(const std::string& url, std::chrono::milliseconds period) {
        opcua::ClientConfig config;
        config.timeout = std::chrono::seconds(30);
        opcua::Client client(config);
        try {
            client.connect(url);
        } catch (const opcua::BadStatus&) {
            ++failed_;
            return;
        }
        while (running_) {
            const auto start = std::chrono::steady_clock::now();
            try {
                if (opcua::services::readAttribute(client, opcua::NodeId(0, 2258U),
                                                   opcua::AttributeId::Value)
                        .getStatus()
                        .isBad())
                    ++failed_;
            } catch (const opcua::BadStatus&) {
                ++failed_;
            }
            times_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            std::this_thread::sleep_for(period);
        }
    }

    std::atomic<bool> running_{true};
    std::vector<double> times_;
    int failed_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace bench
