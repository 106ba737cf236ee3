#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel {

// Which route a controller talks over: the main route, or reserve route `current` (-1: none
// chosen yet). The polling thread changes it while the server thread reads it for writes, so the
// two fields live in one atomic word and are always seen together.
class DeviceRoute {
public:
    struct State {
        bool use_reserve = false;
        int current_reserve = -1;  // index into the reserve routes, -1 none
    };

    State get() const noexcept { return decode(word_.load(std::memory_order_acquire)); }
    void set(State s) noexcept { word_.store(encode(s), std::memory_order_release); }

    bool use_reserve() const noexcept { return get().use_reserve; }
    int current_reserve() const noexcept { return get().current_reserve; }
    void set_use_reserve(bool on) noexcept {
        update([on](State& s) { s.use_reserve = on; });
    }
    void set_current_reserve(int index) noexcept {
        update([index](State& s) { s.current_reserve = index; });
    }

private:
    // Bit 8: reserve on; bits 0..7: current_reserve + 1 (0 meaning -1).
    static uint32_t encode(State s) noexcept {
        uint32_t const idx = static_cast<uint32_t>(s.current_reserve + 1) & 0xFFU;
        return (s.use_reserve ? 0x100U : 0U) | idx;
    }
    static State decode(uint32_t w) noexcept {
        return {(w & 0x100U) != 0, static_cast<int>(w & 0xFFU) - 1};
    }
    template <class F>
    void update(F change) noexcept {
        uint32_t old = word_.load(std::memory_order_relaxed);
        for (;;) {
            State s = decode(old);
            change(s);
            if (word_.compare_exchange_weak(old, encode(s), std::memory_order_acq_rel))
                return;
        }
    }

    std::atomic<uint32_t> word_{encode(State{})};
};

}  // namespace ostrel
