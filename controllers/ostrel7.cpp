/*
 * Maps the modular 7M-family controller's points onto its buffers, builds its tag layout and reads
 * states and values in three fixed parts each. The state bytes hold inputs 1..188, calculated
 * parameters, the 128 external channels and then the outputs. The value floats hold eight cells
 * per analog input module, then calculated parameters, then external channels. ModuleLayout
 * numbers points module by module; 7_2MW rebuilds the layout with regulators.
 */
#include "controllers/ostrel7.h"

#include <cstring>

#include "controllers/counted_answer.h"
#include "controllers/ostrel7_modules.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

// One part of a block read in parts: its number of items and the first cell it fills.
struct Part {
    size_t count, at;
};
// The state parts total 475 bytes and the value parts 216 floats, exactly the buffer sizes.
constexpr Part kStateParts[] = {{188, 0}, {152, 188}, {135, 340}};
constexpr Part kValueParts[] = {{88, 0}, {64, 88}, {64, 152}};

}  // namespace

Ostrel7M::Ostrel7M() {
    set_name("Ostrel7M");
    type_ = Type::Ostrel7M;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(475, 0);
    values_.assign(216, 0.0f);
    avgs_.assign(88, 0.0f);
    logics_.assign(475, 0);
    set_layout(ModuleLayout(false));
}

bool Ostrel7M::IsDsc(unsigned n) const {
    // Modules 21..23 and 31..33 are discrete: the value block has no cells for them, and
    // reading one as analog would show an external channel's value.
    return ModuleChannelIsDiscrete(n, 116) || (n >= 117 && n <= 188);
}

unsigned Ostrel7M::GetIdx(Tag::Type type, int variable, unsigned n) const {
    bool const stateCell = variable == 0 || variable == 6;
    if (type == Tag::Calc)
        return stateCell ? n + 187 : n + 63;
    if (type == Tag::Output)
        return n + 339;
    if (type != Tag::Input)
        return n - 1;
    bool const external = n >= 189 && n <= 316;
    if (stateCell)
        return external ? n + 23 : n - 1;
    if ((variable != 1 && variable != 5) || IsDsc(n))
        return n - 1;
    if (n >= 1 && n <= 48)
        return 8 * ((n - 1) / 16) + (n - 1) % 16;
    if (n >= 57 && n <= 116)
        return 24 + 8 * ((n - 57) / 12) + (n - 57) % 12;
    // External values follow: 189 gives 88, 316 gives 215.
    return external ? n - 101 : n - 1;
}

TagLayout Ostrel7M::ModuleLayout(bool regulators) const {
    TagLayout layout;
    auto input = [this, &layout](unsigned n, std::string name, TagItems const& analog,
                                 TagItems const& discrete) {
        layout.add(IsDsc(n) ? discrete : analog, n, std::move(name));
    };
    auto module_channel = [](unsigned m, unsigned c) { return s_fmt("%02u-%02u", m, c); };
    for (unsigned m = 1; m <= 3; ++m)
        for (unsigned c = 1; c <= 16; ++c)
            input(16 * (m - 1) + c, module_channel(m, c), InputAvgLogicTags, InputLogicTags);
    layout.add_channels(InputLogicTags, 49, 8, [](unsigned c) { return s_fmt("04-%02u", c); });
    for (unsigned m = 11; m <= 15; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            input(57 + 12 * (m - 11) + (c - 1), module_channel(m, c), InputAvgLogicTags,
                  regulators ? InputTags : InputLogicTags);
    // After 23 the step is 8, reaching 31; module 22 channel 1 is number 117 + 12 = 129.
    for (unsigned m = 21; m <= 33; m += m == 23 ? 8 : 1)  // modules 21..23, then 31..33
        for (unsigned c = 1; c <= 12; ++c)
            layout.add(InputLogicTags, (m < 31 ? 117 : 153) + 12 * (m % 10 - 1) + (c - 1),
                       module_channel(m, c));
    layout.add_range(InputTags, 189, 316, [](unsigned n) { return s_fmt("B%03u", n - 188); })
        .add_range(CalcAvgLogicTags, 1, 24, [](unsigned n) { return s_fmt("%02u", n); });
    for (unsigned r = 1; regulators && r <= 8; ++r)
        layout.add(r % 2 == 1 ? RegulatorTags : RegulatorAlgOffTags, r);
    // Outputs run on consecutively: module 1 is 1..5, modules 2..4 start at 6, 16, 26, modules
    // 5..9 at 36 up to 135.
    layout.add_channels(OutputLogicTags, 1, 5, [](unsigned c) { return s_fmt("1-%02u", c); });
    for (unsigned m = 2; m <= 4; ++m)
        layout.add_channels(OutputLogicTags, 10 * m - 14, 10,
                            [m](unsigned c) { return s_fmt("%u-%02u", m, c); });
    for (unsigned m = 5; m <= 9; ++m)
        layout.add_channels(OutputLogicTags, 20 * m - 64, 20,
                            [m](unsigned c) { return s_fmt("%u-%02u", m, c); });
    layout.add(GeneralTags2, 1);
    return layout;
}

bool Ostrel7M::UpdateStates(std::list<Tag*>& tags) {
    for (uint8_t p = 0; p < 3; ++p) {
        Part const& part = kStateParts[p];
        std::vector<uint8_t> a = Request(CMD_GET_STATES);
        // The part index goes out as an extra byte. A failing part returns at once, leaving
        // earlier parts copied and nothing published.
        a.push_back(p);
        if (!Exchange(InternalTransmitter(), a) ||
            CountedItems(a, CMD_GET_STATES, 2, 1, part.count) != part.count)
            return false;
        // State data begins at byte 3 of the answer, value data at byte 2.
        std::memcpy(states_.data() + part.at, a.data() + 3, part.count);
    }
    UpdateStates(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Ostrel7M::UpdateValues(std::list<Tag*>& tags) {
    for (uint8_t p = 0; p < 3; ++p) {
        Part const& part = kValueParts[p];
        std::vector<uint8_t> a = Request(CMD_GET_ALL_ANALOG_VALUES);
        a.push_back(p);
        if (!Exchange(InternalTransmitter(), a) ||
            CountedItems(a, CMD_GET_ALL_ANALOG_VALUES, 1, sizeof(float), part.count) != part.count)
            return false;
        std::memcpy(values_.data() + part.at, a.data() + 2, part.count * sizeof(float));
    }
    UpdateValues(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

Ostrel7_2M::Ostrel7_2M() {
    set_name("Ostrel7_2M");
    type_ = Type::Ostrel7_2M;
}

Ostrel7_2MW::Ostrel7_2MW() {
    set_name("Ostrel7_2MW");
    type_ = Type::Ostrel7_2MW;
    keep_tags_types({0, 1, 2, 3, 4, 5});
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
    set_layout(ModuleLayout(true));
}

}  // namespace ostrel
