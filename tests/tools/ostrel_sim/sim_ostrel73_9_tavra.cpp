// The 7.3, 9-series, DravoD, EF and Tavra controllers of the simulator.

#include "ostrel_sim/sim_ostrel73_9_tavra.h"

#include <cstring>

#include "ostrel_sim/sim_controller.h"

namespace ostrel::sim {

namespace {

// The second byte of the answer to each accepted write, after the echoed command byte.
constexpr uint8_t kAck = 0x21;
// One regulator pair: its 28-byte regulator record followed by its 21-byte algorithm record, 49
// bytes in all; the last entry of kFields, offset 45 and size 4, ends exactly at 49.
constexpr size_t kRecord = 28 + 21;
// Model codes, matching the code column of the rows below, that choose the 7.3 parts and the cell
// layouts of outputs and calculated parameters.
constexpr int kCode73 = 28, kCode9N = 2, kCode9MN = 23, kCodeEFL = 25, kCodeEFML = 26;

// A configured regulator: CONF 1, MODE 1, TASK 20.0, VALVE 50.0, GRP 1, Ko..Td 1..4, Tf 5,
// algorithm 1 with q, D and the level limit 0.5, 0.25 and 1.5.
Bytes default_record() {
    // Bytes 41 to 48, the last two fields, stay zero.
    Bytes r(kRecord, 0);
    auto put = [&r](size_t at, float f) { std::memcpy(&r[at], &f, 4); };
    r[0] = 1;
    r[1] = 1;
    put(2, 20.0f);
    put(6, 50.0f);
    r[10] = 1;
    put(11, 1.0f);
    put(15, 2.0f);
    put(19, 3.0f);
    put(23, 4.0f);
    r[27] = 5;
    r[28] = 1;
    put(29, 0.5f);
    put(33, 0.25f);
    put(37, 1.5f);
    return r;
}

// Offset and size of each parameter bit of the regulator write's mask in a record pair.
struct Field {
    size_t offset, size;
};
// Bit b of the 0xF0 mask selects entry b. The entries are contiguous, each offset being the
// previous offset plus its size, so together they cover all 49 bytes. Bit 0 (CONF) is applied like
// any other bit, and mask bits 16 to 31 select nothing.
constexpr Field kFields[] = {{0, 1},  {1, 1},  {2, 4},  {6, 4},  {10, 1}, {11, 4},
                             {15, 4}, {19, 4}, {23, 4}, {27, 1}, {28, 1}, {29, 4},
                             {33, 4}, {37, 4}, {41, 4}, {45, 4}};

// The 7.3's parts: the count and the first cell of each.
struct Part {
    size_t count, offset;
};
// The counts sum to the 7.3's table sizes: 80+200+160+160+128 = 728 states and 80+80+80+64+64 =
// 368 values. Every count fits in the one count byte of the answer.
constexpr Part kStateParts[] = {{80, 0}, {200, 80}, {160, 280}, {160, 440}, {128, 600}};
constexpr Part kValueParts[] = {{80, 0}, {80, 80}, {80, 160}, {64, 240}, {64, 304}};

// Logs the whole request in c.writes, then answers [command, 0x21].
Bytes accepted(Controller& c, const Bytes& request) {
    c.writes.push_back(request);
    return {request[1], kAck};
}

std::optional<Bytes> part_answer(Controller& c, const Bytes& request) {
    const bool states = request[1] == 0x84;
    // The size is checked before index 2 is read, so a request with no part index is refused, and
    // so is a part index above 4. For example, states part 1 answers [0x84, 200, cells 80..279].
    if (request.size() < 3 || request[2] > 4) {
        return Controller::refused(request[1]);
    }
    const Part p = (states ? kStateParts : kValueParts)[request[2]];
    Bytes out{request[1], static_cast<uint8_t>(p.count)};
    if (states) {
        out.insert(out.end(), c.states.begin() + p.offset, c.states.begin() + p.offset + p.count);
    } else {
        const size_t at = out.size();
        out.resize(at + 4 * p.count);
        // Values go out as raw 4-byte floats in the simulator's own byte order, 4 × count bytes
        // after the two header bytes.
        std::memcpy(&out[at], &c.values[p.offset], 4 * p.count);
    }
    return out;
}

// The state cell that SET_OUT with output index `i` sets; SIZE_MAX for none.
size_t output_cell(const Controller& c, size_t i) {
    // 9N outputs take three state bytes each, so output 2 sets cell 158. The 9MN's first 48
    // outputs are single cells from 122, and the others use three-byte steps: output 48 maps to
    // cell 170. Other models add the index to output_state_base, so output 3 of the 9 is cell 75.
    switch (c.model().code) {
        case kCode9N:
            return 152 + 3 * i;  // the P1 byte
        case kCode9MN:
            return i < 48 ? 122 + i : 26 + 3 * i;
        default:
            return c.model().output_state_base + i;
    }
}

// The value cell of calculated parameter (analog output) index `i`.
size_t calc_cell(const Controller& c, size_t i) {
    // The 7.3's calculated parameters follow the 80 values of its first part, the EF models'
    // follow 16 values, and other models start at value 0.
    switch (c.model().code) {
        case kCode73:
            return 80 + i;
        case kCodeEFL:
        case kCodeEFML:
            return 16 + i;
        default:
            return i;
    }
}

}  // namespace

// `count` copies of the default pair back to back, so records.size() is count × 49.
RegulatorState::RegulatorState(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Bytes r = default_record();
        records.insert(records.end(), r.begin(), r.end());
    }
}

// True means `out` holds this model's answer, and false passes the request to the common handling.
// The 7.3 parts and the 0xF2 read are answered before c.takes is consulted; only the writes are
// gated by it.
bool ostrel73_9_tavra_answer(Controller& c, const Bytes& request, std::optional<Bytes>& out) {
    const uint8_t command = request[1];
    if (request[0] == 0xFF) {
        return false;  // broadcasts: the common handling
    }
    // Null for models built without a regulator factory. Those models skip the 0xF2 branch and
    // refuse 0xF0.
    auto* regs = dynamic_cast<RegulatorState*>(c.state.get());
    if (c.model().code == kCode73 && (command == 0x84 || command == 0x91)) {
        out = part_answer(c, request);
        return true;
    }
    if (command == 0xF2 && regs) {
        out = Bytes{command};
        // For the 7.3 the answer is 1 + 8 × 49 = 393 bytes: the command and then every pair.
        out->insert(out->end(), regs->records.begin(), regs->records.end());
        return true;
    }
    if (!c.takes(command)) {
        return false;
    }
    switch (command) {
        case 0x12: {  // SET_OUT [addr, 0x12, index, value]
            // A request shorter than four bytes gives SIZE_MAX, which always fails the bound below
            // and is refused.
            const size_t cell = request.size() >= 4 ? output_cell(c, request[2]) : SIZE_MAX;
            if (cell >= c.states.size()) {
                out = Controller::refused(command);
                return true;
            }
            c.states[cell] = request[3];
            out = accepted(c, request);
            return true;
        }
        case 0x97: {  // [addr, 0x97, index, float]
            // Seven bytes are needed: address, command, index and the 4-byte float. The float is
            // copied raw into its cell.
            const size_t cell = request.size() >= 7 ? calc_cell(c, request[2]) : SIZE_MAX;
            if (cell >= c.values.size()) {
                out = Controller::refused(command);
                return true;
            }
            std::memcpy(&c.values[cell], &request[3], 4);
            out = accepted(c, request);
            return true;
        }
        case 0xF0: {  // [addr, 0xF0, index, mask (4), record pair image (49)]
            // 7 + 49 = 56 bytes are required. The index must be below the record count, so the
            // EF_L with its 98 bytes takes only index 0 or 1.
            const size_t index = request.size() >= 7 + kRecord ? request[2] : SIZE_MAX;
            if (!regs || index >= regs->records.size() / kRecord) {
                out = Controller::refused(command);
                return true;
            }
            uint32_t mask = 0;
            std::memcpy(&mask, &request[3], 4);
            for (size_t bit = 0; bit < std::size(kFields); ++bit) {
                if (mask & (1u << bit)) {
                    const Field f = kFields[bit];
                    // The image in the request mirrors one pair, starting at byte 7, so each
                    // selected field is read at the same offset it is written to.
                    std::memcpy(&regs->records[index * kRecord + f.offset], &request[7 + f.offset],
                                f.size);
                }
            }
            out = accepted(c, request);
            return true;
        }
        default:
            return false;
    }
}

namespace {

// Used as the state factory in a ModelInfo row. N matches that row's regs column: 2 for the EF_L,
// 1 for the Tavra and 8 for the 7.3.
template <size_t N>
std::shared_ptr<ModelState> make_regulators() {
    return std::make_shared<RegulatorState>(N);
}

}  // namespace

std::vector<ModelInfo> ostrel73_9_tavra_models() {
    const auto hook = &ostrel73_9_tavra_answer;
    const std::vector<uint8_t> writes{0x03, 0x10, 0x12};
    const std::vector<uint8_t> writes_calc{0x03, 0x10, 0x12, 0x97};
    const std::vector<uint8_t> writes_reg{0x03, 0x10, 0x12, 0x97, 0xF0};
    std::vector<ModelInfo> rows;
    // name, code, version, states, states16, values, avgs, logics, regs, output base, writes
    rows.push_back({"Ostrel9", 1, {'J', 0, 0, 'A'}, 142, 0, 24, 0, 0, 0, 72, writes, hook});
    rows.push_back({"Ostrel9N", kCode9N, {'R', 0, 0, 0}, 227, 0, 0, 0, 0, 0, 152, writes, hook});
    rows.push_back({"Ostrel9WD", 3, {'Y', 0, 0x86, 'A'}, 42, 0, 0, 0, 0, 0, 36, writes, hook});
    rows.push_back({"Ostrel9MN", kCode9MN, {'W', 0, 0, 0}, 245, 0, 48, 0, 0, 0, 122, writes, hook});
    rows.push_back(
        {"OstrelDravoD", 24, {'U', 0xF0, 0, 0}, 40, 0, 8, 0, 0, 0, 24, {0x03, 0x12}, hook});
    rows.push_back({"OstrelEF_L",
                    kCodeEFL,
                    {'v', 2, 0, 0},
                    118,
                    0,
                    40,
                    40,
                    0,
                    2,
                    54,
                    writes_reg,
                    hook,
                    &make_regulators<2>});
    rows.push_back(
        {"OstrelEF_ML", kCodeEFML, {'v', 1, 0, 0}, 46, 0, 24, 24, 0, 0, 38, writes_calc, hook});
    rows.push_back({"OstrelTavra",
                    18,
                    {'T', 0, 0, 'a'},
                    8,
                    0,
                    5,
                    0,
                    0,
                    1,
                    5,
                    {0x03, 0x10, 0x12, 0xF0},
                    hook,
                    &make_regulators<1>});
    rows.push_back({"OstrelTavra_IP", 19, {'T', 0, 0, 'f'}, 4, 0, 1, 0, 0, 0, 1, writes, hook});
    // The 728 states and 368 values are exactly the sums of kStateParts and kValueParts, which
    // part_answer relies on to stay in bounds.
    rows.push_back({"Ostrel7_3",
                    kCode73,
                    {'Q', 0, 0, 0},
                    728,
                    0,
                    368,
                    72,
                    0,
                    8,
                    440,
                    writes_reg,
                    hook,
                    &make_regulators<8>});
    return rows;
}

}  // namespace ostrel::sim
