/*
 * Builds the tag layout and cell map of the regulating 7-series and polls its states and analog
 * values. The constructor sizes the buffers to the map: 138 state cells, 64 float values, eight
 * regulator and algorithm records. GetIdx turns a point into a cell, and each Update overload
 * requests, exchanges and takes one answer. It publishes and clears error_count_ only when all
 * three steps succeed.
 */
#include "controllers/ostrel7ll.h"

#include "controllers/ostrel7_modules.h"
#include "model/text_format.h"

namespace ostrel {

Ostrel7LL::Ostrel7LL() {
    set_name("Ostrel7LL");
    type_ = Type::Ostrel7LL;
    states_.assign(138, 0);
    values_.assign(64, 0.0f);
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
    TagLayout layout;
    for (unsigned m = 1; m <= 3; ++m)
        layout.add_channels(InputTags, 16 * m - 15, 16,
                            [m](unsigned c) { return s_fmt("%02u-%02u", m, c); });
    layout.add_channels(InputTags, 49, 8, [](unsigned c) { return s_fmt("04-%02u", c); });
    // Module 11 starts at point 57 and module 12 at 69, ending at 80.
    for (unsigned m = 11; m <= 12; ++m)
        layout.add_channels(InputTags, 12 * m - 75, 12,
                            [m](unsigned c) { return s_fmt("%02u-%02u", m, c); });
    layout.add_range(CalcTags, 1, 24, [](unsigned n) { return s_fmt("%02u", n); });
    for (unsigned r = 1; r <= 8; ++r)
        layout.add(r % 2 == 1 ? RegulatorTags : RegulatorAlgOffTags, r);
    layout.add_channels(OutputTags, 1, 4, [](unsigned c) { return s_fmt("1-%02u", c); });
    // Groups 2..4 start at points 5, 15 and 25, so outputs run 1..34.
    for (unsigned g = 2; g <= 4; ++g)
        layout.add_channels(OutputTags, 10 * g - 15, 10,
                            [g](unsigned c) { return s_fmt("%u-%02u", g, c); });
    layout.add(GeneralTags, 1);
    set_layout(std::move(layout));
}

bool Ostrel7LL::IsDsc(unsigned n) const {
    return ModuleChannelIsDiscrete(n, 80);  // modules 11 and 12
}

unsigned Ostrel7LL::GetIdx(Tag::Type type, int variable, unsigned n) const {
    if (type == Tag::Calc)
        return n + 39;
    if (type == Tag::Output)
        return n + 63;
    if (type != Tag::Input)
        return n - 1;
    bool const state = variable == 0 || IsDsc(n);
    if (!state && variable != 1)
        return n - 1;
    // State cells: analog channels 0..39 (the same numbers as their value cells), calcs 40..63,
    // outputs 64..97, then the discrete channels of modules 01..03 at 98..121, module 04 at
    // 122..129 and modules 11 and 12 at 130..137. Point 25 (module 02, channel 9) gives 90 + 8 + 8
    // = 106.
    if (n >= 1 && n <= 56) {
        unsigned const m = (n - 1) / 16, c = (n - 1) % 16;
        if (m == 3)
            return state ? c + 122 : n - 1;  // module 04
        return c <= 7 ? 8 * m + c : 90 + 8 * m + c;
    }
    if (n >= 57 && n <= 80) {
        unsigned const q = (n - 57) / 12, r = (n - 57) % 12;
        return r <= 7 ? 24 + 8 * q + r : 122 + 4 * q + r;
    }
    return n - 1;
}

bool Ostrel7LL::UpdateStates(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a) || !TakeStates(a))
        return false;
    UpdateStates(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Ostrel7LL::UpdateValues(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_ALL_ANALOG_VALUES);
    if (!Exchange(InternalTransmitter(), a) ||
        !TakeValues(a, CMD_GET_ALL_ANALOG_VALUES, 0, values_.size()))
        return false;
    UpdateValues(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

Ostrel7_2LL::Ostrel7_2LL() {
    set_name("Ostrel7_2LL");
    type_ = Type::Ostrel7_2LL;
}

}  // namespace ostrel
