// The 4-, 5- and 7-series: the common blocks where the shared queries read them, and the
// models' own answers: states and values in parts (7M), with their own lengths (7ML, 7LL), the
// external channels (7ML), and regulator answers that carry only some algorithm records.

#include "ostrel_sim/sim_series.h"

#include <algorithm>
#include <cstring>

#include "ostrel_sim/sim_controller.h"

namespace ostrel::sim {

namespace {

constexpr uint8_t kGetStates = 0x84;
constexpr uint8_t kGetValues = 0x91;
constexpr uint8_t kGetExternals = 0x88;
constexpr uint8_t kGetRegulators = 0xF2;
constexpr uint8_t kSetRegulator = 0xF0;
constexpr uint8_t kAck = 0x21;

// How a model answers beyond the common blocks.
enum class Kind { Common, FourRegs, Cascade, Parts, Sized, SizedRegs, PartsRegs };

Kind kind_of(int code) {
    switch (code) {
        case 5:
        case 8:
            return Kind::FourRegs;
        case 21:
            return Kind::Cascade;
        case 9:
        case 12:
            return Kind::Parts;
        case 15:
            return Kind::PartsRegs;
        case 10:
        case 13:
            return Kind::Sized;
        case 11:
        case 14:
            return Kind::SizedRegs;
        default:
            return Kind::Common;
    }
}

void append_floats(Bytes& out, const float* floats, size_t n) {
    const size_t at = out.size();
    out.resize(at + 4 * n);
    std::memcpy(out.data() + at, floats, 4 * n);  // IEEE-754, little-endian like the controllers
}

// [command, count high, count low, bytes] or [command, count, floats]: `n` items from `from`.
Bytes counted_states(const std::vector<uint8_t>& states, size_t from, size_t n) {
    Bytes out(3 + n);
    out[0] = kGetStates;
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n & 0xFF);
    std::copy(states.begin() + from, states.begin() + from + n, out.begin() + 3);
    return out;
}
Bytes counted_values(uint8_t command, const std::vector<float>& values, size_t from, size_t n) {
    Bytes out{command, static_cast<uint8_t>(n)};
    append_floats(out, values.data() + from, n);
    return out;
}

// Whether regulator i's algorithm record follows it in the answer.
bool sends_alg(Kind kind, size_t i, size_t regs) {
    return kind == Kind::FourRegs ? i < regs / 2 : kind == Kind::Common ? true : i % 2 == 0;
}

Bytes regulators(const Controller& c, Kind kind) {
    const auto& s = static_cast<const SeriesState&>(*c.state);
    const size_t n = c.model().regs;
    Bytes out{kGetRegulators};
    for (size_t i = 0; i < n; ++i) {
        const auto record = s.regs.begin() + static_cast<std::ptrdiff_t>(i * SeriesState::kRecord);
        out.insert(out.end(), record, record + (sends_alg(kind, i, n) ? 49 : 28));
    }
    return out;
}

// [addr, 0xF0, regulator - 1, mask (4 bytes, little-endian), record image (49 bytes)]: the
// fields whose bit is set, variable v at bit v, in the order of the record.
bool set_regulator(Controller& c, const Bytes& r) {
    static constexpr size_t kOffset[16] = {0,  1,  2,  6,  10, 11, 15, 19,
                                           23, 27, 28, 29, 33, 37, 41, 45};
    static constexpr size_t kSize[16] = {1, 1, 4, 4, 1, 4, 4, 4, 4, 1, 1, 4, 4, 4, 4, 4};
    auto& s = static_cast<SeriesState&>(*c.state);
    if (r.size() < 7 + SeriesState::kRecord || r[2] >= c.model().regs) {
        return false;
    }
    const uint32_t mask = r[3] | r[4] << 8 | r[5] << 16 | static_cast<uint32_t>(r[6]) << 24;
    uint8_t* record = s.regs.data() + r[2] * SeriesState::kRecord;
    for (size_t v = 1; v < 16; ++v) {
        if (mask & (1u << v)) {
            std::memcpy(record + kOffset[v], r.data() + 7 + kOffset[v], kSize[v]);
        }
    }
    c.writes.push_back(r);
    return true;
}

bool answer(Controller& c, const Bytes& r, std::optional<Bytes>& out) {
    const Kind kind = kind_of(c.model().code);
    const uint8_t command = r[1];
    const bool parts = kind == Kind::Parts || kind == Kind::PartsRegs;
    const bool sized = kind == Kind::Sized || kind == Kind::SizedRegs;
    if (command == kGetStates && parts) {
        static constexpr size_t kFrom[] = {0, 188, 340}, kCount[] = {188, 152, 135};
        const uint8_t p = r.size() > 2 ? r[2] : 0xFF;
        out = p < 3 ? counted_states(c.states, kFrom[p], kCount[p]) : Controller::refused(command);
        return true;
    }
    if (command == kGetValues && parts) {
        static constexpr size_t kFrom[] = {0, 88, 152}, kCount[] = {88, 64, 64};
        const uint8_t p = r.size() > 2 ? r[2] : 0xFF;
        out = p < 3 ? counted_values(command, c.values, kFrom[p], kCount[p])
                    : Controller::refused(command);
        return true;
    }
    if (command == kGetStates && sized) {
        out = counted_states(c.states, 0, c.states.size());
        return true;
    }
    if (command == kGetValues && sized) {
        // The 7ML sends its external channels (from value 88) on a request of their own.
        out = counted_values(command, c.values, 0, kind == Kind::Sized ? 88 : c.values.size());
        return true;
    }
    if (command == kGetExternals && kind == Kind::Sized) {
        out = counted_values(command, c.values, 88, c.values.size() - 88);
        return true;
    }
    if (command == kGetRegulators && c.model().regs != 0) {
        out = regulators(c, kind);
        return true;
    }
    if (command == kSetRegulator && c.model().regs != 0) {
        out = set_regulator(c, r) ? Bytes{command, kAck} : Controller::refused(command);
        return true;
    }
    return false;
}

// Regulator r (from 0) configured, in mode 1, with the set-point 10 × (r + 1) and the valve
// open by 25 %, so that each regulator's fields tell which record they came from.
std::shared_ptr<ModelState> make_state() {
    auto s = std::make_shared<SeriesState>();
    s->regs.assign(8 * SeriesState::kRecord, 0);
    for (size_t i = 0; i < 8; ++i) {
        uint8_t* record = s->regs.data() + i * SeriesState::kRecord;
        const float task = 10.0f * static_cast<float>(i + 1), valve = 25.0f;
        record[0] = 1;
        record[1] = 1;
        std::memcpy(record + 2, &task, 4);
        std::memcpy(record + 6, &valve, 4);
    }
    return s;
}

ModelInfo row(const char* name, int code, Bytes version, size_t states, size_t values, size_t avgs,
              size_t logics, size_t regs, size_t output_state_base) {
    Bytes writes{0x03, 0x10, 0x12, 0x97};
    if (logics != 0) {
        writes.push_back(0xC3);
    }
    return {name,   code, std::move(version), states, 0,      values,    avgs,
            logics, regs, output_state_base,  writes, answer, make_state};
}

}  // namespace

std::vector<ModelInfo> series_models() {
    // Version answers as the controllers announce themselves; block sizes as their group
    // answers carry them; the state cell of output 1.
    return {
        row("Ostrel4L", 4, {'k', 0, 0, 'B'}, 36, 27, 0, 0, 1, 27),
        row("Ostrel4LL", 5, {'K', 0, 0, 'B'}, 49, 30, 0, 0, 4, 30),
        row("Ostrel4TL", 6, {'K', 0, 0, 'C'}, 61, 42, 0, 0, 0, 42),
        row("Ostrel4TLN", 7, {'K', 0, 0, 'c'}, 61, 42, 0, 0, 0, 42),
        row("Ostrel4WLN", 8, {'K', 0, 0, 'b'}, 49, 30, 0, 0, 4, 30),
        row("Ostrel7M", 9, {'N', 0, 0, 0}, 475, 216, 88, 475, 0, 340),
        row("Ostrel7ML", 10, {'M', 0, 0, 0}, 199, 112, 88, 0, 0, 88),
        row("Ostrel7LL", 11, {'P', 0, 0, 0}, 138, 64, 0, 0, 8, 64),
        row("Ostrel7_2M", 12, {'n', 0, 0, 0}, 475, 216, 88, 475, 0, 340),
        row("Ostrel7_2ML", 13, {'m', 0, 0, 0}, 199, 112, 88, 0, 0, 88),
        row("Ostrel7_2LL", 14, {'p', 0, 0, 0}, 138, 64, 0, 0, 8, 64),
        row("Ostrel7_2MW", 15, {'o', 0, 0, 0}, 475, 216, 88, 475, 8, 340),
        row("Ostrel5ML", 20, {'V', 1, 0, 0}, 46, 24, 24, 0, 0, 38),
        row("Ostrel5L", 21, {'V', 2, 0, 0}, 118, 40, 40, 0, 2, 54),
        row("Ostrel5TL", 22, {'V', 3, 0, 0}, 118, 40, 40, 0, 0, 54),
    };
}

}  // namespace ostrel::sim
