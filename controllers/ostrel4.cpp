#include "controllers/ostrel4.h"

#include "controllers/point_spans.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr Tag::Status kNew = Tag::Available;

// Outputs 1..8 "01".."08", 9 the sounder, then the number minus one.
std::string output_name_4(unsigned n) {
    if (n == 9)
        return "SND";
    return s_fmt("%02u", n < 9 ? n : n - 1);
}

}  // namespace

// ---- Ostrel4L -------------------------------------------------------------------------------

Ostrel4L::Ostrel4L() {
    set_name("Ostrel4L");
    type_ = Type::Ostrel4L;
    states_.assign(36, 0);
    values_.assign(27, 0.0f);
    regs_.assign(1, Reg{});
    reg_algs_.assign(1, RegAlg{});
}

void Ostrel4L::CreateTags() {
    // Inputs 2..5; the fourth is labelled 13 on the unit.
    unsigned const inputs[] = {2, 3, 4, 5};
    char const* const names[] = {"2", "3", "4", "13"};
    for (int i = 0; i < 4; ++i)
        CreateTags(InputTags, inputs[i], names[i], kNew, "", "");
    for (unsigned n = 1; n <= 3; ++n)
        CreateTags(CalcTags, n, "", kNew, "", "");
    CreateTags(RegulatorTags, 1, "", kNew, "", "");
    for (unsigned n = 1; n <= 9; ++n)
        CreateTags(OutputTags, n, n == 9 ? "SND" : std::to_string(n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

unsigned Ostrel4L::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 23;
    if (type == Tag::Output)
        return n + 26;
    return n - 1;
}

// Input 1 and the inputs past 5 have cells that the controller fills, but no point here.
bool Ostrel4L::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 2, 5},  {Tag::Calc, 1, 3},    {Tag::Regulator, 1, 1},
        {Tag::Output, 1, 9}, {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

// ---- Ostrel4TL, Ostrel4TLN ------------------------------------------------------------------

Ostrel4TL::Ostrel4TL() {
    set_name("Ostrel4TL");
    type_ = Type::Ostrel4TL;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(61, 0);
    values_.assign(42, 0.0f);
}

std::string Ostrel4TL::OutputName(unsigned n) const {
    return output_name_4(n);
}

void Ostrel4TL::CreateTags() {
    for (unsigned n = 1; n <= 36; ++n)
        CreateTags(InputTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned n = 1; n <= 6; ++n)
        CreateTags(CalcTags, n, "", kNew, "", "");
    for (unsigned n = 1; n <= 19; ++n)
        CreateTags(OutputTags, n, OutputName(n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

unsigned Ostrel4TL::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 35;
    if (type == Tag::Output)
        return n + 41;
    return n - 1;
}

bool Ostrel4TL::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 36},
        {Tag::Calc, 1, 6},
        {Tag::Output, 1, 19},
        {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

Ostrel4TLN::Ostrel4TLN() {
    set_name("Ostrel4TLN");
    type_ = Type::Ostrel4TLN;
}

std::string Ostrel4TLN::OutputName(unsigned n) const {
    return n >= 12 ? s_fmt("L%u", n - 11) : output_name_4(n);
}

// ---- Ostrel4LL, Ostrel4WLN ------------------------------------------------------------------

Ostrel4LL::Ostrel4LL() {
    set_name("Ostrel4LL");
    type_ = Type::Ostrel4LL;
    states_.assign(49, 0);
    values_.assign(30, 0.0f);
    regs_.assign(4, Reg{});
    reg_algs_.assign(4, RegAlg{});
}

std::string Ostrel4LL::OutputName(unsigned n) const {
    return output_name_4(n);
}

void Ostrel4LL::CreateTags() {
    for (unsigned n = 1; n <= 24; ++n)
        CreateTags(InputTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned n = 1; n <= 6; ++n)
        CreateTags(CalcTags, n, "", kNew, "", "");
    // Only the first two regulators carry a special algorithm.
    for (unsigned n = 1; n <= 4; ++n)
        CreateTags(n <= 2 ? RegulatorTags : RegulatorAlgOffTags, n, "", kNew, "", "");
    for (unsigned n = 1; n <= 19; ++n)
        CreateTags(OutputTags, n, OutputName(n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

unsigned Ostrel4LL::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 23;
    if (type == Tag::Output)
        return n + 29;
    return n - 1;
}

bool Ostrel4LL::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 24},  {Tag::Calc, 1, 6},    {Tag::Regulator, 1, 4},
        {Tag::Output, 1, 19}, {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

Ostrel4WLN::Ostrel4WLN() {
    set_name("Ostrel4WLN");
    type_ = Type::Ostrel4WLN;
}

std::string Ostrel4WLN::OutputName(unsigned n) const {
    return n >= 12 ? s_fmt("L%u", n - 11) : output_name_4(n);
}

}  // namespace ostrel
