#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "../model/scripted_transmitter.h"
#include "controllers/ostrel300/ostrel300.h"
#include "runtime/channel.h"

// An Ostrel300 whose counters and group bitmap a test reads.
class Probe300 : public ostrel::Ostrel300 {
public:
    using Ostrel300::error_count_;
    using Ostrel300::general_tags_;
    using Ostrel300::groups_enabled_;
    using Ostrel300::skip_count_;
    using Ostrel300::table_valid_;
    using Ostrel300::table_values_;
};

// The status code and the scalar value a tag was last published with.
inline uint32_t code(ostrel::Tag const* t) {
    return t->value_.getStatus().get();
}
template <class T>
T scalar(ostrel::Tag const* t) {
    return t->value_.getValue().getScalar<T>();
}
constexpr uint32_t kBad = 0x80000000U;

inline void put_float(Bytes& out, float f) {
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    out.insert(out.end(), raw, raw + 4);
}

inline Bytes version300() {
    return {'q', 3, 0, 0};
}

// A 300 controller on a serial channel whose transmitter is scripted. By default the controller
// answers as a healthy one: every group switched on, each channel's value its global group
// index × 100 + place, state 0, five regulators of configuration 1 per group, the processor
// state, every table block, 200 memory cells, and every write acknowledged.
struct Fixture300 {
    using Handler = std::function<std::optional<Bytes>(Bytes const&)>;

    Fixture300() {
        channel.type_ = ostrel::Channel::Serial;
        auto tx = std::make_shared<ScriptedTransmitter>();
        main = tx.get();
        channel.serial_transmitter_ = tx;
        device = new Probe300;
        channel.add_child(device);
        device->set_error_try_count(1);
        device->CreateTags();
        groups.fill(0xFF);
        // Reserve route 1 over the same line, for tests that put the controller on it.
        channel.reserve_transmitters_[device] = {tx};
        main->set_script([this](Bytes const& r) { return answer(r); });
    }

    // Prepares the polling maps and the route monitor, as a channel start does.
    void start() {
        device->ClearItems();
        device->SplitTags();
        device->Start();
    }

    ostrel::Tag* find(int type, int variable, unsigned number) {
        for (size_t i = 0; i < device->tags_count(); ++i) {
            ostrel::Tag* t = device->tag(i);
            if (t && t->type_ == type && t->variable_ == variable && t->number_ == number)
                return t;
        }
        return nullptr;
    }
    ostrel::Tag* activate(int type, int variable, unsigned number) {
        ostrel::Tag* t = find(type, variable, number);
        if (t)
            t->status_ = ostrel::Tag::Active;
        return t;
    }

    std::optional<Bytes> answer(Bytes const& r) {
        if (silent || r.size() < 2)
            return std::nullopt;
        auto const custom = handlers.find(r[1]);
        if (custom != handlers.end())
            return custom->second(r);
        switch (r[1]) {
            case 0x86:
                return version300();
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

    ostrel::Channel channel;
    ScriptedTransmitter* main = nullptr;
    Probe300* device = nullptr;  // owned by the channel
    std::array<uint8_t, 23> groups{};
    std::map<unsigned, uint16_t> states;                       // g × 100 + place → state
    std::map<unsigned, ostrel::Ostrel300::Reg300> regulators;  // number → record
    std::map<uint8_t, Handler> handlers;                       // by command byte
    bool silent = false;
};
