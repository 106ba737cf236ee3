/*
 * Builds the layout and cell map of the modular 7-series and polls it. UpdateStates sets
 * old_layout_ from the length of each states answer, and GetIdx reads it on every call, so the
 * same point names a different state cell in the 179-cell layout. UpdateValues takes two answers
 * into one buffer: analog values and calcs from cell 0, then the external channels from cell 88.
 */
#include "controllers/ostrel7ml.h"

#include "controllers/ostrel7_modules.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

// No state answer carries this cell, so StateCarried refuses it.
constexpr unsigned kNoCell = 0xFFFFFFFFU;
constexpr size_t kExternalsAt = 88;  // values of B01..B24

// Module and channel of inputs 1..48 (16 channels a module) and 57..116 (12 a module), from 0.
struct ModuleChannel {
    unsigned module, channel;
};
ModuleChannel channel_16(unsigned n) {
    return {(n - 1) / 16, (n - 1) % 16};
}
ModuleChannel channel_12(unsigned n) {
    return {(n - 57) / 12, (n - 57) % 12};
}

}  // namespace

Ostrel7ML::Ostrel7ML() {
    set_name("Ostrel7ML");
    type_ = Type::Ostrel7ML;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(199, 0);
    values_.assign(112, 0.0f);
    avgs_.assign(88, 0.0f);
    TagLayout layout;
    // Analog channels get averaged tags, discrete ones plain input tags.
    auto input = [this, &layout](unsigned n, std::string name) {
        layout.add(IsDsc(n) ? InputTags : InputAvgTags, n, std::move(name));
    };
    for (unsigned m = 1; m <= 3; ++m)
        for (unsigned c = 1; c <= 16; ++c)
            input(16 * (m - 1) + c, s_fmt("%02u-%02u", m, c));
    for (unsigned c = 1; c <= 8; ++c)
        input(48 + c, s_fmt("04-%02u", c));
    for (unsigned m = 11; m <= 15; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            input(57 + 12 * (m - 11) + (c - 1), s_fmt("%02u-%02u", m, c));
    layout.add_range(InputTags, 117, 140, [](unsigned n) { return s_fmt("B%02u", n - 116); })
        .add_range(CalcAvgTags, 1, 24, [](unsigned n) { return s_fmt("%02u", n); })
        .add_channels(OutputTags, 1, 5, [](unsigned c) { return s_fmt("1-%02u", c); });
    // Group 1 holds outputs 1..5 and groups 2..4 start at 6, 16 and 26, giving 35 outputs.
    for (unsigned g = 2; g <= 4; ++g)
        layout.add_channels(OutputTags, 10 * g - 14, 10,
                            [g](unsigned c) { return s_fmt("%u-%02u", g, c); });
    layout.add(GeneralTags, 1);
    set_layout(std::move(layout));
}

bool Ostrel7ML::IsDsc(unsigned n) const {
    return ModuleChannelIsDiscrete(n, 116);  // modules 11..15
}

unsigned Ostrel7ML::GetIdx(Tag::Type type, int variable, unsigned n) const {
    bool const old = old_layout_.load();
    unsigned const d = old ? 15 : 35;  // where the discrete inputs begin, less 88
    if (type == Tag::Calc)
        return n + 63;
    // New layout: outputs 1..35 at 88..122. Old layout: outputs 1..10 at 88..97 and 16..20 at
    // 98..102, the rest no cell.
    if (type == Tag::Output) {
        if (old && n > 10)
            return n >= 16 && n <= 20 ? n + 82 : kNoCell;
        return n + 87;
    }
    if (type != Tag::Input)
        return n - 1;
    bool const state = variable == 0 || IsDsc(n);
    if (!state && variable != 1 && variable != 5)
        return n - 1;
    // Analog channels and calcs fill cells 0..87 in both layouts. New-layout discrete cells are
    // modules 01..03 at 123..146, module 04 at 147..154, modules 11..15 at 155..174 and B01..B24
    // at 175..198, each 20 lower in the old. Point 66 (module 11, channel 10) maps to 112 + 35 + 9
    // = 156, or 136 old.
    if (n >= 1 && n <= 48) {
        ModuleChannel const c = channel_16(n);
        return c.channel <= 7 ? 8 * c.module + c.channel : 80 + d + 8 * c.module + c.channel;
    }
    if (n >= 49 && n <= 56)
        return state ? 112 + d + (n - 49) : n - 1;
    if (n >= 57 && n <= 116) {
        ModuleChannel const c = channel_12(n);
        return c.channel <= 7 ? 24 + 8 * c.module + c.channel : 112 + d + 4 * c.module + c.channel;
    }
    // The values of B01..B24 lie at 88..111, the cells the externals answer fills.
    if (n >= 117 && n <= 140)
        return state ? n + 23 + d : n - 29;
    return n - 1;
}

bool Ostrel7ML::UpdateStates(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a))
        return false;
    std::optional<size_t> const n = TakeStates(a);
    if (!n)
        return false;
    // Set together with the cells it describes, so that the layout never names other bytes.
    old_layout_ = *n == kOldLayoutStates;
    UpdateStates(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Ostrel7ML::UpdateValues(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_ALL_ANALOG_VALUES);
    if (!Exchange(InternalTransmitter(), a) ||
        !TakeValues(a, CMD_GET_ALL_ANALOG_VALUES, 0, values_.size()))
        return false;
    // If this second exchange fails, nothing is published, but the values from the first answer
    // stay taken.
    a = Request(CMD_GET_EXTERNALS);
    if (!Exchange(InternalTransmitter(), a) ||
        !TakeValues(a, CMD_GET_EXTERNALS, kExternalsAt, values_.size() - kExternalsAt))
        return false;
    UpdateValues(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

Ostrel7_2ML::Ostrel7_2ML() {
    set_name("Ostrel7_2ML");
    type_ = Type::Ostrel7_2ML;
}

}  // namespace ostrel
