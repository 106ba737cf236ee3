#include "controllers/ostrel7ll.h"

#include "controllers/ostrel7_modules.h"
#include "controllers/point_spans.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr Tag::Status kNew = Tag::Available;

}  // namespace

Ostrel7LL::Ostrel7LL() {
    set_name("Ostrel7LL");
    type_ = Type::Ostrel7LL;
    states_.assign(138, 0);
    values_.assign(64, 0.0f);
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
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

bool Ostrel7LL::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 80},  {Tag::Calc, 1, 24},   {Tag::Regulator, 1, 8},
        {Tag::Output, 1, 34}, {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

void Ostrel7LL::CreateTags() {
    for (unsigned m = 1; m <= 3; ++m)
        for (unsigned c = 1; c <= 16; ++c)
            CreateTags(InputTags, 16 * (m - 1) + c, s_fmt("%02u-%02u", m, c), kNew, "", "");
    for (unsigned c = 1; c <= 8; ++c)
        CreateTags(InputTags, 48 + c, s_fmt("04-%02u", c), kNew, "", "");
    for (unsigned m = 11; m <= 12; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            CreateTags(InputTags, 57 + 12 * (m - 11) + (c - 1), s_fmt("%02u-%02u", m, c), kNew, "",
                       "");
    for (unsigned n = 1; n <= 24; ++n)
        CreateTags(CalcTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned r = 1; r <= 8; ++r)
        CreateTags(r % 2 == 1 ? RegulatorTags : RegulatorAlgOffTags, r, "", kNew, "", "");
    for (unsigned c = 1; c <= 4; ++c)
        CreateTags(OutputTags, c, s_fmt("1-%02u", c), kNew, "", "");
    for (unsigned g = 2; g <= 4; ++g)
        for (unsigned c = 1; c <= 10; ++c)
            CreateTags(OutputTags, 4 + 10 * (g - 2) + c, s_fmt("%u-%02u", g, c), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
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
