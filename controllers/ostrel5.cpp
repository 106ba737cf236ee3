#include "controllers/ostrel5.h"

#include "controllers/point_spans.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr Tag::Status kNew = Tag::Available;

// n + offset in unsigned arithmetic, as the cell numbers are computed.
unsigned shift(unsigned n, int offset) {
    return n + static_cast<unsigned>(offset);
}

// Where the small (5ML) and the large (5L, 5TL) buffer layouts put outputs and the inputs 17..20,
// 21..30 and 31.., as offsets from the point number.
struct Layout {
    int output, discrete17, discrete21, external;
};
constexpr Layout kSmall{37, 17, 3, -11};
constexpr Layout kLarge{53, 33, 19, 1};

unsigned cell(Device const& d, Layout const& l, Tag::Type type, int variable, unsigned n) {
    if (type == Tag::Calc)
        return n + 15;
    if (type == Tag::Output)
        return shift(n, l.output);
    if (type != Tag::Input)
        return n - 1;
    if (variable == 0 || d.IsDsc(n)) {  // state cell
        if (n <= 16)
            return n - 1;
        if (n <= 20)
            return shift(n, l.discrete17);
        if (n <= 30)
            return shift(n, l.discrete21);
        return shift(n, l.external);
    }
    if (variable == 1 || variable == 5)  // value and average cells share one layout
        return n <= 30 ? n - 1 : shift(n, l.external);
    return n - 1;
}

// Inputs 21..30 and the external inputs 31.., common to all three models.
void create_fdb(Device& d, unsigned lastExternal) {
    for (unsigned n = 21; n <= 22; ++n)
        d.CreateTags(Device::InputTags, n, s_fmt("F%u", n - 20), kNew, "", "");
    for (unsigned n = 23; n <= 30; ++n)
        d.CreateTags(Device::InputTags, n, s_fmt("D%u", n - 22), kNew, "", "");
    for (unsigned n = 31; n <= lastExternal; ++n)
        d.CreateTags(Device::InputAvgTags, n, s_fmt("B%u", n - 30), kNew, "", "");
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
}

void Ostrel5ML::CreateTags() {
    for (unsigned n = 1; n <= 8; ++n)
        CreateTags(InputAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    create_fdb(*this, 34);
    for (unsigned n = 1; n <= 4; ++n)
        CreateTags(CalcAvgTags, n, "", kNew, "", "");
    for (unsigned n = 1; n <= 8; ++n)
        CreateTags(OutputTags, n, std::to_string(n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

unsigned Ostrel5ML::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(*this, kSmall, type, variable, n);
}

// Inputs 9..20 (5ML) and 10..20 (5L) are points without tags: the layouts keep their cells.
bool Ostrel5ML::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 34},
        {Tag::Calc, 1, 4},
        {Tag::Output, 1, 8},
        {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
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
}

void Ostrel5L::CreateTags() {
    for (unsigned n = 1; n <= 8; ++n)
        CreateTags(InputAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(InputSHAvgTags, 9, "01", kNew, "", "");
    create_fdb(*this, 38);
    for (unsigned n = 1; n <= 16; ++n)
        CreateTags(CalcAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(O5LRegulatorTags, 1, "", kNew, "", "");
    CreateTags(O5LRegulatorTags2, 2, "", kNew, "", "");
    for (unsigned n = 1; n <= 64; ++n)
        CreateTags(OutputTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

unsigned Ostrel5L::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(*this, kLarge, type, variable, n);
}

bool Ostrel5L::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 38},  {Tag::Calc, 1, 16},   {Tag::Regulator, 1, 2},
        {Tag::Output, 1, 64}, {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

// ---- Ostrel5TL ------------------------------------------------------------------------------

Ostrel5TL::Ostrel5TL() {
    set_name("Ostrel5TL");
    type_ = Type::Ostrel5TL;
    keep_tags_types({0, 1, 2, 4, 5});
    size_large(states_, values_, avgs_);
}

void Ostrel5TL::CreateTags() {
    for (unsigned n = 1; n <= 8; ++n)
        CreateTags(InputAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned n = 9; n <= 16; ++n)
        CreateTags(InputSHAvgTags, n, s_fmt("%02u", n - 8), kNew, "", "");
    for (unsigned n = 17; n <= 20; ++n)
        CreateTags(InputSHTags, n, s_fmt("%02u", n - 8), kNew, "", "");
    create_fdb(*this, 38);
    for (unsigned n = 1; n <= 16; ++n)
        CreateTags(CalcAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned n = 1; n <= 64; ++n)
        CreateTags(OutputTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(GeneralTags2, 1, "", kNew, "", "");
}

unsigned Ostrel5TL::GetIdx(Tag::Type type, int variable, unsigned n) const {
    return cell(*this, kLarge, type, variable, n);
}

bool Ostrel5TL::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 38},
        {Tag::Calc, 1, 16},
        {Tag::Output, 1, 64},
        {Tag::General, 1, 1},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

}  // namespace ostrel
