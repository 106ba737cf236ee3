/*
 * Maps the 5-series controllers' points onto their state, value and average buffers and builds
 * each model's tag layout. Each GetIdx passes its IsDsc result and one of two offset sets to cell.
 * In the state buffer, cell puts inputs 1..16 first, then calculated parameters, external inputs,
 * inputs 21..30, inputs 17..20 and the outputs. The value and average buffers hold only inputs
 * 1..16, calculated parameters and external inputs. Each constructor sizes the buffers to match
 * those offsets.
 */
#include "controllers/ostrel5.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

// n + offset in unsigned arithmetic, as the cell numbers are computed.
unsigned shift(unsigned n, int offset) {
    // A negative offset wraps around and so subtracts: with the small layout's external offset
    // -11, input 31 gives cell 20.
    return n + static_cast<unsigned>(offset);
}

// Where the small (5ML) and the large (5L, 5TL) buffer layouts put outputs and the inputs 17..20,
// 21..30 and 31.., as offsets from the point number.
struct Layout {
    // Each field is added to the point number; output, discrete17 and discrete21 index only the
    // state buffer, while external indexes every buffer.
    int output, discrete17, discrete21, external;
};
constexpr Layout kSmall{37, 17, 3, -11};
// Calculated 1..16 at 16..31, external 31..38 at 32..39, inputs 21..30 at 40..49, 17..20 at
// 50..53, outputs 1..64 at 54..117, hence 118 states and 40 values in size_large.
constexpr Layout kLarge{53, 33, 19, 1};

// Calculated parameters sit at n + 15 after the 16 input cells in both layouts. A discrete input
// takes the state path for every variable, so its value tag reads its state byte.
unsigned cell(bool discrete, Layout const& l, Tag::Type type, int variable, unsigned n) {
    if (type == Tag::Calc)
        return n + 15;
    if (type == Tag::Output)
        return shift(n, l.output);
    if (type != Tag::Input)
        return n - 1;
    if (variable == 0 || discrete) {  // state cell
        if (n <= 16)
            return n - 1;
        if (n <= 20)
            return shift(n, l.discrete17);
        if (n <= 30)
            return shift(n, l.discrete21);
        return shift(n, l.external);
    }
    // Large layout: input 35 gives 36 for value and average alike, input 12 gives 11.
    if (variable == 1 || variable == 5)  // value and average cells share one layout
        return n <= 30 ? n - 1 : shift(n, l.external);
    return n - 1;
}

std::string two_digits(unsigned n) {
    return s_fmt("%02u", n);
}

// Inputs 21..30 and the external inputs 31.., common to all three models.
TagLayout& add_fdb(TagLayout& layout, unsigned lastExternal) {
    // 5ML passes 34 (B1..B4), 5L and 5TL pass 38 (B1..B8); the F and D numbering restarts, so
    // input 23 is D1.
    return layout
        .add_range(Device::InputTags, 21, 22, [](unsigned n) { return s_fmt("F%u", n - 20); })
        .add_range(Device::InputTags, 23, 30, [](unsigned n) { return s_fmt("D%u", n - 22); })
        .add_range(Device::InputAvgTags, 31, lastExternal,
                   [](unsigned n) { return s_fmt("B%u", n - 30); });
}

void size_large(std::vector<uint8_t>& states, std::vector<float>& values,
                std::vector<float>& avgs) {
    states.assign(118, 0);
    values.assign(40, 0.0f);
    avgs.assign(40, 0.0f);
}

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;

}  // namespace

// ---- Ostrel5ML ------------------------------------------------------------------------------

Ostrel5ML::Ostrel5ML() {
    set_name("Ostrel5ML");
    type_ = Type::Ostrel5ML;
    keep_tags_types({0, 1, 2, 4, 5});
    states_.assign(46, 0);
    values_.assign(24, 0.0f);
    avgs_.assign(24, 0.0f);
    // Inputs 9..20 are points without tags: the layouts keep their cells.
    TagLayout layout;
    layout.add_range(InputAvgTags, 1, 8, two_digits);
    add_fdb(layout, 34)
        .add_range(CalcAvgTags, 1, 4)
        .add_range(OutputTags, 1, 8)
        .add(GeneralTags, 1);
    set_layout(std::move(layout));
}

unsigned Ostrel5ML::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(IsDsc(n), kSmall, type, variable, n);
}

// ---- Ostrel5L -------------------------------------------------------------------------------

// One folder "REG" for both loops; "Kо"/"Kп" begin with a Latin K.
TagItems const Ostrel5L::O5LRegulatorTags = {
    {3, 0, DT::Byte, R, "REG", "CONF", "Конфигурация регулятора"},
    {3, 1, DT::Byte, RW, "REG", "MODE", "Режим регулятора"},
    {3, 3, DT::Float, RW, "REG", "VALVE", "Процент открытия клапана регулятора"},
    {3, 16, DT::Float, RW, "REG", "VALVE-CL", "Процент закрытия клапана регулятора"},
    {3, 10, DT::Byte, RW, "REG", "Alg", "Тип спец. алг. регулятора"},
    {3, 11, DT::Float, RW, "REG", "Alg-q", "q спец. алгоритма регулятора"},
    {3, 12, DT::Float, RW, "REG", "Alg-D", "D спец. алгоритма регулятора"},
    {3, 13, DT::Float, RW, "REG", "Alg-ogr", "Ограничение уровня спец. алгоритма регулятора"},
    {3, 2, DT::Float, RW, "REG", "MAIN_LOOP-TASK", "Задание регулятора основного контура"},
    {3, 4, DT::Byte, RW, "REG", "MAIN_LOOP-GRP", "Группа коэфф. регулятора основного контура"},
    {3, 5, DT::Float, RW, "REG", "MAIN_LOOP-Ko", "K\u043e регулятора основного контура"},
    {3, 6, DT::Float, RW, "REG", "MAIN_LOOP-Kp", "K\u043f регулятора основного контура"},
    {3, 7, DT::Float, RW, "REG", "MAIN_LOOP-Ti", "Ти регулятора основного контура"},
    {3, 8, DT::Float, RW, "REG", "MAIN_LOOP-Td", "Тд регулятора основного контура"},
    {3, 9, DT::Byte, RW, "REG", "MAIN_LOOP-Tf", "Тф регулятора основного контура"},
};

// Only the loop variables 2 and 4..9 are repeated under the same REG folder, so regulator 2 gets
// no CONF, MODE, VALVE or Alg tags.
TagItems const Ostrel5L::O5LRegulatorTags2 = {
    {3, 2, DT::Float, RW, "REG", "SUP_LOOP-TASK", "Задание регулятора внешнего контура"},
    {3, 4, DT::Byte, RW, "REG", "SUP_LOOP-GRP", "Группа коэфф. регулятора внешнего контура"},
    {3, 5, DT::Float, RW, "REG", "SUP_LOOP-Ko", "K\u043e регулятора внешнего контура"},
    {3, 6, DT::Float, RW, "REG", "SUP_LOOP-Kp", "K\u043f регулятора внешнего контура"},
    {3, 7, DT::Float, RW, "REG", "SUP_LOOP-Ti", "Ти регулятора внешнего контура"},
    {3, 8, DT::Float, RW, "REG", "SUP_LOOP-Td", "Тд регулятора внешнего контура"},
    {3, 9, DT::Byte, RW, "REG", "SUP_LOOP-Tf", "Тф регулятора внешнего контура"},
};

Ostrel5L::Ostrel5L() {
    set_name("Ostrel5L");
    type_ = Type::Ostrel5L;
    size_large(states_, values_, avgs_);
    regs_.assign(2, Reg{});
    reg_algs_.assign(2, RegAlg{});
    // Inputs 10..20 are points without tags.
    TagLayout layout;
    // Input 9 is named 01 within its own InputSHAvgTags group, apart from inputs 1..8.
    layout.add_range(InputAvgTags, 1, 8, two_digits).add(InputSHAvgTags, 9, "01");
    add_fdb(layout, 38)
        .add_range(CalcAvgTags, 1, 16, two_digits)
        .add(O5LRegulatorTags, 1)
        .add(O5LRegulatorTags2, 2)
        .add_range(OutputTags, 1, 64, two_digits)
        .add(GeneralTags, 1);
    set_layout(std::move(layout));
}

unsigned Ostrel5L::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(IsDsc(n), kLarge, type, variable, n);
}

// ---- Ostrel5TL ------------------------------------------------------------------------------

Ostrel5TL::Ostrel5TL() {
    set_name("Ostrel5TL");
    type_ = Type::Ostrel5TL;
    keep_tags_types({0, 1, 2, 4, 5});
    size_large(states_, values_, avgs_);
    TagLayout layout;
    // Inputs 9..20 share one numbering 01..12 by subtracting 8; the discrete 17..20 use the table
    // without averages.
    layout.add_range(InputAvgTags, 1, 8, two_digits)
        .add_range(InputSHAvgTags, 9, 16, [](unsigned n) { return two_digits(n - 8); })
        .add_range(InputSHTags, 17, 20, [](unsigned n) { return two_digits(n - 8); });
    add_fdb(layout, 38)
        .add_range(CalcAvgTags, 1, 16, two_digits)
        .add_range(OutputTags, 1, 64, two_digits)
        .add(GeneralTags2, 1);
    set_layout(std::move(layout));
}

unsigned Ostrel5TL::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(IsDsc(n), kLarge, type, variable, n);
}

}  // namespace ostrel
