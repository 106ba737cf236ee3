#include "ostrel_sim/sim_300.h"

#include <cstring>
#include <string>

#include "ostrel_sim/sim_controller.h"

namespace ostrel::sim {

namespace {

constexpr uint8_t kAck = 0x21;
constexpr unsigned kChannels = 1680;
constexpr unsigned kRegulators = 100;
constexpr unsigned kFirstChannel[4] = {0, 640, 960, 1360};
constexpr unsigned kPerGroup[4] = {16, 8, 10, 8};

float read_float(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
void put_float(Bytes& out, float f) {
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    out.insert(out.end(), raw, raw + 4);
}

// The byte offset of a regulator field in its 52-byte record, by the field code of a write.
int regulator_offset(uint32_t code, size_t& width) {
    width = 4;
    static const int floats[] = {-1, -1, 0, 4, -1, 8, 12, 16, 20, -1, -1, 24, 28, 32, 36, 40};
    static const int bytes[] = {44, 45, -1, -1, 46, -1, -1, -1, -1, 47, 48};
    if (code < 16 && floats[code] >= 0)
        return floats[code];
    width = 1;
    return code < 11 ? bytes[code] : -1;
}

std::shared_ptr<ModelState> make_state(size_t memory_cells) {
    auto s = std::make_shared<State300>();
    s->groups.fill(0xFF);
    s->groups[22] = 0x0F;  // regulator groups 16..19; bits beyond 19 stay clear
    s->regulators.resize(kRegulators);
    for (unsigned r = 0; r < kRegulators; ++r) {
        auto& rec = s->regulators[r];
        rec.fill(0);
        float const task = static_cast<float>(r + 1);
        float const valve = 30.0f;
        std::memcpy(rec.data(), &task, 4);
        std::memcpy(rec.data() + 4, &valve, 4);
        rec[44] = 1;  // CONF: switched on
        rec[45] = 1;  // MODE
    }
    s->memory.resize(memory_cells);
    for (size_t i = 0; i < memory_cells; ++i)
        s->memory[i] = i % 3 == 0 ? 1 : 0;  // cells 1, 4, 7, ... set
    return s;
}

std::optional<Bytes> group_answer(Controller& c, State300& s, unsigned g) {
    if (g >= 160)
        return Bytes{0x91, '?'};
    auto const fault = s.group_faults.find(g);
    GroupFault const f = fault != s.group_faults.end() ? fault->second : GroupFault::None;
    if (f == GroupFault::Fail)
        return std::nullopt;
    if (f == GroupFault::Question)
        return Bytes{0x91, '?'};
    unsigned const kind = g / 40;
    unsigned const first = kFirstChannel[kind] + (g % 40) * kPerGroup[kind];
    unsigned const n = f == GroupFault::Short ? kPerGroup[kind] / 2 : kPerGroup[kind];
    Bytes out{static_cast<uint8_t>(f == GroupFault::Malformed ? 0x92 : 0x91),
              static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g & 0xFF),
              static_cast<uint8_t>(n)};
    for (unsigned i = 0; i < n; ++i) {
        put_float(out, c.values[first + i]);
        uint16_t const w = c.states16[first + i];
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// The place of output write [.., g high, g low, c high, c low, ..] in the channel list, or -1.
int output_index(const Bytes& r, unsigned first_group, unsigned kind) {
    if (r.size() < 7)
        return -1;
    unsigned const g = r[2] << 8 | r[3];
    unsigned const c = r[4] << 8 | r[5];
    if (g < first_group || g >= first_group + 40 || c >= kPerGroup[kind])
        return -1;
    return static_cast<int>(kFirstChannel[kind] + (g - first_group) * kPerGroup[kind] + c);
}

bool answer300(Controller& c, const Bytes& r, std::optional<Bytes>& out) {
    auto* s = dynamic_cast<State300*>(c.state.get());
    if (!s || r[0] == 0xFF)
        return false;
    uint8_t const cmd = r[1];
    auto refuse = [&] {
        out = Controller::refused(cmd);
        return true;
    };
    auto ack = [&] {
        c.writes.push_back(r);
        out = Bytes{cmd, kAck};
        return true;
    };
    switch (cmd) {
        case 0x84:
            out = Bytes{0x84};
            out->insert(out->end(), s->groups.begin(), s->groups.end());
            return true;
        case 0x91:
            if (r.size() < 4)
                return refuse();
            out = group_answer(c, *s, static_cast<unsigned>(r[2] << 8 | r[3]));
            return true;
        case 0xF2: {
            if (r.size() < 3 || r[2] >= kRegulators / 5)
                return refuse();
            out = Bytes{0xF2, r[2]};
            for (unsigned i = 0; i < 5; ++i) {
                auto const& rec = s->regulators[r[2] * 5u + i];
                out->insert(out->end(), rec.begin(), rec.end());
            }
            return true;
        }
        case 0x87:
            out = Bytes{0x87, 0, 0, 0x40, 0x00};  // locks enabled, one processor module
            return true;
        case 0xF5: {
            auto const t = s->tables.find(r.size() >= 5 ? r[2] + 1u : 0u);
            if (t == s->tables.end())
                return refuse();
            out = Bytes{0xF5, r[2], r[3], r[4]};
            for (unsigned cell = r[3]; cell <= r[4]; ++cell)
                put_float(*out, cell < t->second.size() ? t->second[cell] : 0.0f);
            return true;
        }
        case 0x99: {
            if (s->memory.empty())
                return refuse();
            size_t const bits = s->memory.size();
            out = Bytes{0x99, static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>(bits >> 8)};
            out->resize(3 + (bits + 7) / 8, 0);
            for (size_t i = 0; i < bits; ++i)
                if (s->memory[i])
                    (*out)[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            return true;
        }
        case 0x12:
        case 0x14: {
            bool const discrete = cmd == 0x12;
            int const i = output_index(r, discrete ? 80 : 120, discrete ? 2 : 3);
            unsigned const g = r.size() >= 4 ? (r[2] << 8 | r[3]) : 0;
            if (i < 0 || (discrete ? r.size() != 7 : r.size() != 10) ||
                !(s->groups[g / 8] >> (g % 8) & 1))
                return refuse();
            c.values[static_cast<size_t>(i)] = discrete ? (r[6] ? 1.0f : 0.0f) : read_float(&r[6]);
            return ack();
        }
        case 0xF0: {
            if (r.size() != 59 || r[2] >= kRegulators)
                return refuse();
            uint32_t const code = r[3] | r[4] << 8 | r[5] << 16 | static_cast<uint32_t>(r[6]) << 24;
            size_t width = 0;
            int const at = regulator_offset(code, width);
            if (at < 0 || at == 44)  // no field, or the read-only configuration
                return refuse();
            std::memcpy(s->regulators[r[2]].data() + at, &r[7 + at], width);
            return ack();
        }
        case 0xF4: {
            auto const t = s->tables.find(r.size() == 9 ? r[2] + 1u : 0u);
            if (t == s->tables.end() || r[3] != r[4] || r[3] >= t->second.size())
                return refuse();
            t->second[r[3]] = read_float(&r[5]);
            return ack();
        }
        case 0x9A: {
            size_t const n = r.size() == 5 ? (r[2] | r[3] << 8) : SIZE_MAX;
            if (n >= s->memory.size() || r[4] > 1)
                return refuse();
            s->memory[n] = r[4];
            return ack();
        }
        default:
            return false;
    }
}

ModelInfo row300(const char* name, int code, Bytes version, std::shared_ptr<ModelState> (*make)()) {
    ModelInfo m{};
    m.name = name;
    m.code = code;
    m.version = std::move(version);
    m.states16 = kChannels;
    m.values = kChannels;
    m.writes = {0x12, 0x14, 0x9A, 0xF0, 0xF4};
    m.answer = answer300;
    m.make_state = make;
    return m;
}

// The operator panel: the same channel groups and output writes, 72 accounting values and the
// acknowledgement instead of regulators, tables and memory cells.
ModelInfo panel_row() {
    ModelInfo m = row300("Ostrel300Panel", 17, {'q', 6, 0, 0}, [] { return make_state(0); });
    m.avgs = 72;
    m.writes = {0x10, 0x12, 0x14};
    return m;
}

}  // namespace

std::vector<ModelInfo> ostrel300_models() {
    // 1680 channels in 160 groups, 100 regulators, tables and memory cells; the 563 variant
    // holds 800 memory cells and says so in its version answer.
    return {row300("Ostrel300", 16, {'q', 3, 0, 0}, [] { return make_state(200); }),
            row300("Ostrel300_563", 27, {'q', 3, 0, 0, 0, '!'}, [] { return make_state(800); }),
            panel_row()};
}

void apply_300_options(Controller& controller, const Options300& options) {
    auto* s = dynamic_cast<State300*>(controller.state.get());
    if (!s)
        return;
    for (unsigned g : options.groups_off)
        if (g < 160)
            s->groups[g / 8] &= static_cast<uint8_t>(~(1u << (g % 8)));
    for (unsigned k : options.reg_groups_off)
        if (k < 20)
            s->groups[20 + k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
    s->group_faults = options.group_faults;
    for (auto [table, cells] : options.tables) {
        std::vector<float>& v = s->tables[table];
        v.resize(cells);
        for (unsigned i = 0; i < cells; ++i)
            v[i] = static_cast<float>(table * 1000 + i + 1);  // table 2, cell 5: 2005
    }
}

bool parse_group_fault(const std::string& text, GroupFault& fault) {
    if (text == "fail")
        fault = GroupFault::Fail;
    else if (text == "short")
        fault = GroupFault::Short;
    else if (text == "malformed")
        fault = GroupFault::Malformed;
    else if (text == "question")
        fault = GroupFault::Question;
    else
        return false;
    return true;
}

}  // namespace ostrel::sim
