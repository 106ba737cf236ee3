#include "controllers/ostrel_tavra.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel RW = kReadWrite;

}  // namespace

// "Kо"/"Kп" begin with a Latin K.
TagItems const OstrelTavra::TavraRegulatorTags = {
    {3, 1, DT::Byte, RW, "REG", "MODE", "Режим регулятора"},
    {3, 2, DT::Float, RW, "REG", "TASK", "Задание регулятора"},
    {3, 3, DT::Float, RW, "REG", "VALVE", "Процент открытия клапана регулятора"},
    {3, 4, DT::Byte, RW, "REG", "GRP", "Группа коэфф. регулятора"},
    {3, 5, DT::Float, RW, "REG", "Ko", "K\u043e регулятора"},
    {3, 6, DT::Float, RW, "REG", "Kp", "K\u043f регулятора"},
    {3, 7, DT::Float, RW, "REG", "Ti", "Ти регулятора"},
    {3, 8, DT::Float, RW, "REG", "Td", "Тд регулятора"},
    {3, 9, DT::Byte, RW, "REG", "Tf", "Тф регулятора"},
    {3, 10, DT::Byte, RW, "REG", "Alg", "Тип спец. алг. регулятора"},
    {3, 11, DT::Float, RW, "REG", "Alg-q", "q спец. алгоритма регулятора"},
    {3, 12, DT::Float, RW, "REG", "Alg-D", "D спец. алгоритма регулятора"},
    {3, 13, DT::Float, RW, "REG", "Alg-ogr", "Ограничение уровня спец. алгоритма регулятора"},
};

OstrelTavra::OstrelTavra() {
    set_name("OstrelTavra");
    type_ = Type::OstrelTavra;
    keep_tags_types({0, 1, 3, 4, 5});
    states_.assign(8, 0);
    values_.assign(5, 0.0f);
}

OstrelTavra_IP::OstrelTavra_IP() {
    set_name("OstrelTavra_IP");
    type_ = Type::OstrelTavra_IP;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(4, 0);
    values_.assign(1, 0.0f);
}

}  // namespace ostrel
