#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "opcua/clock.h"
#include "runtime/link.h"

// A link over bytes held in memory: reads take from `input`, writes are recorded, and every
// call is logged by name, so tests can see what a transmitter or a receiver did on the wire.
class ScriptedLink : public ostrel::Link {
public:
    using Bytes = std::vector<uint8_t>;

    explicit ScriptedLink(Bytes bytes = {}) : input(bytes.begin(), bytes.end()) {
        name_ = "scripted";
    }

    void open() override { calls.push_back("open"); }
    void close() override { calls.push_back("close"); }
    void reset() override {
        calls.push_back("reset");
        failed = false;
    }
    bool broken() const override { return failed; }
    void discard_input() override {
        calls.push_back("discard");
        input.clear();
    }
    // The line's guard: logged with its length in milliseconds; what arrived is dropped, and
    // what `during_guard` feeds meanwhile.
    size_t drain_for(Clock::duration time) override {
        calls.push_back(
            "guard " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()));
        if (!during_guard.empty())
            feed(std::exchange(during_guard, {}));
        size_t const dropped = input.size();
        input.clear();
        return dropped;
    }
    bool write(const void* data, size_t n) override {
        calls.push_back("write");
        auto p = static_cast<const uint8_t*>(data);
        writes.emplace_back(p, p + n);
        if (on_write) {
            on_write(writes.back());
        }
        return true;
    }
    // Like a serial read: whatever is there up to `n` is taken; true only for all `n`.
    bool read(void* data, size_t n) override {
        size_t count = std::min(n, input.size());
        std::copy_n(input.begin(), count, static_cast<uint8_t*>(data));
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(count));
        consumed += count;
        return count == n;
    }

    void feed(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    std::deque<uint8_t> input;
    size_t consumed = 0;
    bool failed = false;  // broken until reset
    std::vector<std::string> calls;
    std::vector<Bytes> writes;
    std::function<void(const Bytes& frame)> on_write;
    Bytes during_guard;  // arrives during the next guard
};

// A serial line's scripted link whose guard takes its time on the fake clock, as on the wire.
class TimedLink : public ScriptedLink {
public:
    explicit TimedLink(opcua::FakeClock& clock) : clock_(clock) {}
    size_t drain_for(Clock::duration time) override {
        size_t const dropped = ScriptedLink::drain_for(time);
        clock_.advance(time);
        return dropped;
    }

private:
    opcua::FakeClock& clock_;
};
