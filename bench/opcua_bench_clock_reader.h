#pragma once
// A client beside a benchmark's attack: it connects once and reads the server's clock every
// period until stopped, timing each read.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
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
    /// Once stopped: the reads that were Good within `ms` milliseconds, and all the reads.
    std::pair<std::size_t, std::size_t> goodWithin(double ms) const {
        std::size_t good = 0;
        for (std::size_t i = 0; i < times_.size(); ++i)
            good += good_[i] && times_[i] <= ms ? 1 : 0;
        return {good, times_.size()};
    }
    /// Once stopped: "  `who`: the reads, how many failed, their median and longest time".
    void print(const char* who) const {
        std::vector<double> sorted = times_;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty())
            std::printf("  %s: %zu, %d failed, median %.1f ms, max %.1f ms\n", who, sorted.size(),
                        failed_, sorted[sorted.size() / 2], sorted.back());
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
            bool good = false;
            try {
                good = opcua::services::readAttribute(client, opcua::NodeId(0, 2258U),
                                                      opcua::AttributeId::Value)
                           .getStatus()
                           .isGood();
            } catch (const opcua::BadStatus&) {
            }
            failed_ += good ? 0 : 1;
            good_.push_back(good);
            times_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            std::this_thread::sleep_for(period);
        }
    }

    std::atomic<bool> running_{true};
    std::vector<double> times_;
    std::vector<bool> good_;
    int failed_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace bench
