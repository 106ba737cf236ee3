#include "controllers/ostrel7.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr Tag::Status kNew = Tag::Available;

}  // namespace

Ostrel7M::Ostrel7M() {
    set_name("Ostrel7M");
    type_ = Type::Ostrel7M;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(475, 0);
    values_.assign(216, 0.0f);
    avgs_.assign(88, 0.0f);
    logics_.assign(475, 0);
}

bool Ostrel7M::IsDsc(unsigned n) const {
    if (n >= 1 && n <= 48)
        return (n - 1) / 8 % 2 == 1;  // channels 9..16 of modules 01..03
    if (n >= 49 && n <= 56)
        return true;
    if (n >= 57 && n <= 152)
        return (n - 57) % 12 >= 8;  // channels 9..12 of modules 11..15 and 21..23
    return n >= 153 && n <= 188;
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
    return external ? n - 101 : n - 1;
}

void Ostrel7M::CreateTags() {
    auto input = [this](unsigned n, std::string const& name, bool avgAllowed) {
        CreateTags(avgAllowed && !IsDsc(n) ? InputAvgLogicTags : InputLogicTags, n, name, kNew, "",
                   "");
    };
    for (unsigned m = 1; m <= 3; ++m)
        for (unsigned c = 1; c <= 16; ++c)
            input(16 * (m - 1) + c, s_fmt("%02u-%02u", m, c), true);
    for (unsigned c = 1; c <= 8; ++c)
        input(48 + c, s_fmt("04-%02u", c), false);
    for (unsigned m = 11; m <= 15; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            input(57 + 12 * (m - 11) + (c - 1), s_fmt("%02u-%02u", m, c), true);
    for (unsigned m = 21; m <= 23; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            input(117 + 12 * (m - 21) + (c - 1), s_fmt("%02u-%02u", m, c), false);
    for (unsigned m = 31; m <= 33; ++m)
        for (unsigned c = 1; c <= 12; ++c)
            input(153 + 12 * (m - 31) + (c - 1), s_fmt("%02u-%02u", m, c), false);
    for (unsigned n = 189; n <= 316; ++n)
        CreateTags(InputTags, n, s_fmt("B%03u", n - 188), kNew, "", "");
    for (unsigned n = 1; n <= 24; ++n)
        CreateTags(CalcAvgLogicTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned c = 1; c <= 5; ++c)
        CreateTags(OutputLogicTags, c, s_fmt("1-%02u", c), kNew, "", "");
    for (unsigned m = 2; m <= 4; ++m)
        for (unsigned c = 1; c <= 10; ++c)
            CreateTags(OutputLogicTags, 6 + 10 * (m - 2) + (c - 1), s_fmt("%u-%02u", m, c), kNew,
                       "", "");
    for (unsigned m = 5; m <= 9; ++m)
        for (unsigned c = 1; c <= 20; ++c)
            CreateTags(OutputLogicTags, 36 + 20 * (m - 5) + (c - 1), s_fmt("%u-%02u", m, c), kNew,
                       "", "");
    CreateTags(GeneralTags2, 1, "", kNew, "", "");
}

Ostrel7ML::Ostrel7ML() {
    set_name("Ostrel7ML");
    type_ = Type::Ostrel7ML;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(199, 0);
    values_.assign(112, 0.0f);
    avgs_.assign(88, 0.0f);
}

Ostrel7LL::Ostrel7LL() {
    set_name("Ostrel7LL");
    type_ = Type::Ostrel7LL;
    states_.assign(138, 0);
    values_.assign(64, 0.0f);
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
}

Ostrel7_2M::Ostrel7_2M() {
    set_name("Ostrel7_2M");
    type_ = Type::Ostrel7_2M;
}

Ostrel7_2ML::Ostrel7_2ML() {
    set_name("Ostrel7_2ML");
    type_ = Type::Ostrel7_2ML;
}

Ostrel7_2LL::Ostrel7_2LL() {
    set_name("Ostrel7_2LL");
    type_ = Type::Ostrel7_2LL;
}

Ostrel7_2MW::Ostrel7_2MW() {
    set_name("Ostrel7_2MW");
    type_ = Type::Ostrel7_2MW;
    keep_tags_types({0, 1, 2, 3, 4, 5});
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
}

}  // namespace ostrel
