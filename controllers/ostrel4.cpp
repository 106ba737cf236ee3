#include "controllers/ostrel4.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

std::string two_digits(unsigned n) {
    return s_fmt("%02u", n);
}

// Outputs 1..8 "01".."08", 9 the sounder, then the number minus one.
std::string output_name_4(unsigned n) {
    if (n == 9)
        return "SND";
    return s_fmt("%02u", n < 9 ? n : n - 1);
}

// As output_name_4, with outputs 12..19 named L1..L8.
std::string output_name_4n(unsigned n) {
    return n >= 12 ? s_fmt("L%u", n - 11) : output_name_4(n);
}

// 36 inputs, 6 calculated parameters, 19 outputs named by `output`.
TagLayout layout_4tl(TagLayout::Namer const& output) {
    return TagLayout()
        .add_range(Device::InputTags, 1, 36, two_digits)
        .add_range(Device::CalcTags, 1, 6)
        .add_range(Device::OutputTags, 1, 19, output)
        .add(Device::GeneralTags, 1);
}

// 24 inputs, 6 calculated parameters, 4 regulators (only the first two with a special
// algorithm), 19 outputs named by `output`.
TagLayout layout_4ll(TagLayout::Namer const& output) {
    return TagLayout()
        .add_range(Device::InputTags, 1, 24, two_digits)
        .add_range(Device::CalcTags, 1, 6)
        .add_range(Device::RegulatorTags, 1, 2)
        .add_range(Device::RegulatorAlgOffTags, 3, 4)
        .add_range(Device::OutputTags, 1, 19, output)
        .add(Device::GeneralTags, 1);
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
    // Inputs 2..5; the fourth is labelled 13 on the unit. Input 1 and the inputs past 5 have
    // cells that the controller fills, but no point here.
    set_layout(TagLayout()
                   .add(InputTags, 2, "2")
                   .add(InputTags, 3, "3")
                   .add(InputTags, 4, "4")
                   .add(InputTags, 5, "13")
                   .add_range(CalcTags, 1, 3)
                   .add(RegulatorTags, 1)
                   .add_range(OutputTags, 1, 8)
                   .add(OutputTags, 9, "SND")
                   .add(GeneralTags, 1));
}

unsigned Ostrel4L::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 23;
    if (type == Tag::Output)
        return n + 26;
    return n - 1;
}

// ---- Ostrel4TL, Ostrel4TLN ------------------------------------------------------------------

Ostrel4TL::Ostrel4TL() {
    set_name("Ostrel4TL");
    type_ = Type::Ostrel4TL;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(61, 0);
    values_.assign(42, 0.0f);
    set_layout(layout_4tl(output_name_4));
}

unsigned Ostrel4TL::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 35;
    if (type == Tag::Output)
        return n + 41;
    return n - 1;
}

Ostrel4TLN::Ostrel4TLN() {
    set_name("Ostrel4TLN");
    type_ = Type::Ostrel4TLN;
    set_layout(layout_4tl(output_name_4n));
}

// ---- Ostrel4LL, Ostrel4WLN ------------------------------------------------------------------

Ostrel4LL::Ostrel4LL() {
    set_name("Ostrel4LL");
    type_ = Type::Ostrel4LL;
    states_.assign(49, 0);
    values_.assign(30, 0.0f);
    regs_.assign(4, Reg{});
    reg_algs_.assign(4, RegAlg{});
    set_layout(layout_4ll(output_name_4));
}

unsigned Ostrel4LL::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Calc)
        return n + 23;
    if (type == Tag::Output)
        return n + 29;
    return n - 1;
}

Ostrel4WLN::Ostrel4WLN() {
    set_name("Ostrel4WLN");
    type_ = Type::Ostrel4WLN;
    set_layout(layout_4ll(output_name_4n));
}

}  // namespace ostrel
