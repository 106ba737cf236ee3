#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "controller_line.h"
#include "controllers/ostrel300/ostrel300.h"

// An Ostrel300 whose counters, group bitmap and route monitor a test reads.
class Exposed300 : public ostrel::Ostrel300 {
public:
    // Runs when the controller goes, before the destructor of Ostrel300 itself.
    ~Exposed300() override {
        if (on_destroy)
            on_destroy();
    }

    using Ostrel300::error_count_;
    using Ostrel300::general_tags_;
    using Ostrel300::groups_enabled_;
    using Ostrel300::node_monitor_;
    using Ostrel300::skip_count_;
    using Ostrel300::table_valid_;
    using Ostrel300::table_values_;

    std::function<void()> on_destroy;
};

inline Bytes version300() {
    return {'q', 3, 0, 0};
}

// A 300 controller on a serial channel whose transmitter is scripted. By default the controller
// answers as a healthy one: every group switched on, each channel's value its global group
// index × 100 + place, state 0, five regulators of configuration 1 per group, the processor
// state, every table block, 200 memory cells, and every write acknowledged.
struct Line300 : ControllerLine<Exposed300> {
    Line300() : ControllerLine(std::make_unique<Exposed300>(), version300()) {
        device->CreateTags();
        groups.fill(0xFF);
        // Reserve route 1 over the same line, for tests that put the controller on it.
        channel.set_reserve_transmitters(device, {channel.serial_transmitter()});
        otherwise = [this](Bytes const& r) { return healthy_answer(r); };
    }

    std::optional<Bytes> healthy_answer(Bytes const& r) const {
        switch (r[1]) {
            case 0x84: {
                Bytes a{0x84};
                a.insert(a.end(), groups.begin(), groups.end());
                return a;
            }
            case 0x91:
                return group_answer(static_cast<unsigned>(r[2] << 8 | r[3]));
            case 0xF2:
                return regulator_answer(r[2]);
            case 0x87:
                return Bytes{0x87, 0, 0, 0x50, 0x08};
            case 0x89:  // 12:30:00 on 2 March 2026
                return Bytes{0x89, 12, 30, 0, 2, 2, 0x07, 0xEA};
            case 0xF5: {
                Bytes a{0xF5, r[2], r[3], r[4]};
                for (unsigned c = r[3]; c <= r[4]; ++c)
                    put_float(a, static_cast<float>(r[2] * 1000 + c));
                return a;
            }
            case 0x99: {
                Bytes a{0x99, 200, 0};
                for (int i = 0; i < 25; ++i)
                    a.push_back(static_cast<uint8_t>(i));
                return a;
            }
            case 0x12:
            case 0x14:
            case 0x9A:
            case 0xF0:
            case 0xF4:
                return Bytes{r[1], 0x21};
            default:
                return std::nullopt;
        }
    }

    static unsigned channels_in(unsigned g) {
        return ostrel::Ostrel300::CHANNELS_IN_GROUP_TABLE[g / 40];
    }
    Bytes group_answer(unsigned g, std::optional<unsigned> records = {}) const {
        unsigned const n = records.value_or(channels_in(g));
        Bytes a{0x91, 0, 0, static_cast<uint8_t>(n)};
        for (unsigned i = 0; i < n; ++i) {
            put_float(a, static_cast<float>(g * 100 + i));
            auto const s = states.find(g * 100 + i);
            uint16_t const w = s != states.end() ? s->second : 0;
            a.push_back(static_cast<uint8_t>(w & 0xFF));
            a.push_back(static_cast<uint8_t>(w >> 8));
        }
        return a;
    }
    Bytes regulator_answer(unsigned k) const {
        Bytes a(262, 0);
        a[0] = 0xF2;
        for (unsigned i = 0; i < 5; ++i) {
            ostrel::Ostrel300::Reg300 r{};
            r.task = static_cast<float>(k * 10 + i);
            r.valve = 30.0f;
            r.conf = 1;
            r.mode = 1;
            auto const m = regulators.find(5 * k + i + 1);
            if (m != regulators.end())
                r = m->second;
            std::memcpy(a.data() + 2 + 52 * i, &r, 52);
        }
        return a;
    }

    std::array<uint8_t, 23> groups{};
    std::map<unsigned, uint16_t> states;                       // g × 100 + place → state
    std::map<unsigned, ostrel::Ostrel300::Reg300> regulators;  // number → record
};
